/* Event and mutex semaphores, threads, the millisecond counter and the
 * double-byte lead-byte query. Every call may come from any thread.
 *
 * Semaphores are private to the process and unnamed. Their handles are
 * checked: a closed or unknown handle gives ERROR_INVALID_HANDLE. */
#ifndef PM_SEM_H
#define PM_SEM_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* [SECTION] Return codes */
#ifndef NO_ERROR
#define NO_ERROR 0
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87
#endif
#define ERROR_TOO_MANY_SEMAPHORES 100
#define ERROR_TOO_MANY_SEM_REQUESTS 103
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_INVALID_NAME 123
#define ERROR_NOT_OWNER 288
#define ERROR_THREAD_NOT_TERMINATED 294
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_ALREADY_POSTED 299
#define ERROR_ALREADY_RESET 300
#define ERROR_SEM_BUSY 301
#define ERROR_INVALID_THREADID 309
#define ERROR_TIMEOUT 640

/* [SECTION] Semaphores */
#define SEM_INDEFINITE_WAIT ((ULONG)0xFFFFFFFF)
#define SEM_IMMEDIATE_RETURN ((ULONG)0)
/* Accepted and ignored: every semaphore is shared by the threads of the
 * process, and there is no other process to share with. */
#define DC_SEM_SHARED 0x01

/* An event semaphore stays posted until it is reset: a post that comes
 * before the wait is not lost, and a wait on a posted semaphore returns at
 * once. name must be null. */
APIRET DosCreateEventSem(PCSZ name, PHEV phev, ULONG attr, BOOL posted);
/* ERROR_ALREADY_POSTED when it was posted already; the post still counts. */
APIRET DosPostEventSem(HEV hev);
/* ERROR_TIMEOUT when it is not posted within timeout milliseconds. */
APIRET DosWaitEventSem(HEV hev, ULONG timeout);
/* *count = the posts since the last reset (count may be null).
 * ERROR_ALREADY_RESET when it was not posted. */
APIRET DosResetEventSem(HEV hev, PULONG count);
/* ERROR_SEM_BUSY while a thread waits on it. */
APIRET DosCloseEventSem(HEV hev);

/* A mutex semaphore is recursive: its owner may request it again and
 * releases it as often as it requested it. name must be null. */
APIRET DosCreateMutexSem(PCSZ name, PHMTX phmtx, ULONG attr, BOOL owned);
/* ERROR_TIMEOUT when another thread still owns it after timeout ms. */
APIRET DosRequestMutexSem(HMTX hmtx, ULONG timeout);
/* ERROR_NOT_OWNER when the calling thread does not own it. */
APIRET DosReleaseMutexSem(HMTX hmtx);
/* ERROR_SEM_BUSY while it is owned or a thread waits for it. */
APIRET DosCloseMutexSem(HMTX hmtx);

/* [SECTION] Threads */
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

/* Starts fn(arg) on a new thread and returns its id (the number
 * pmThreadId gives on that thread), or -1. stack is ignored; stackSize is
 * a lower bound. Every thread started here should be waited for with
 * DosWaitThread, which releases it. */
int _beginthread(void (*fn)(void *), void *stack, unsigned stackSize, void *arg);
/* DCWW_WAIT returns once thread *tid has ended; DCWW_NOWAIT returns
 * ERROR_THREAD_NOT_TERMINATED while it runs. Only threads started with
 * _beginthread can be waited for, each by one caller, and not by itself:
 * other ids give ERROR_INVALID_THREADID. */
APIRET DosWaitThread(PULONG tid, ULONG option);
/* A small number for the calling thread, for log lines: 1 for the
 * process's main thread, then 2, 3... in the order threads first ask or
 * are started by _beginthread. */
ULONG pmThreadId(void);

/* [SECTION] System values */
/* A millisecond counter from a monotonic clock. It wraps around after
 * 2^32 ms: compute intervals as unsigned differences. */
#define QSV_MS_COUNT 14

/* Writes the ULONG values first..last into buf (cb bytes). Only
 * QSV_MS_COUNT is known; other values give ERROR_INVALID_PARAMETER. */
APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb);

/* [SECTION] National language support */
typedef struct _COUNTRYCODE {
    ULONG country;  /* 0: the current one */
    ULONG codepage; /* 0: the current one */
} COUNTRYCODE, *PCOUNTRYCODE;

/* The lead-byte ranges of double-byte characters: pairs of low and high
 * byte, ended by a pair of zeros. The program's text is UTF-8, which has
 * no lead bytes, so the list is always empty: the buffer (cb bytes, at
 * least 2) is filled with zeros. countryCode is ignored. */
APIRET DosQueryDBCSEnv(ULONG cb, void *countryCode, PCHAR buf);

#ifdef __cplusplus
}
#endif

#endif
