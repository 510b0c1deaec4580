/* The checked allocator: every block of the program's own code comes from
 * here and goes back here.
 *
 * Call sites use the macros below, which add the source file and line:
 *
 *     char *s = checkedStrdup(text);
 *     Row *r = (Row *)checkedCalloc(count, sizeof(Row));
 *     buf = (char *)checkedRealloc(buf, newSize);
 *     checkedFree(s);
 *     MEM_CHECK_ACCESS(buf, 256);
 *
 * A block from here is released only with checkedFree or resized with
 * checkedRealloc: the caller's address lies 8 bytes inside the run-time
 * allocation. Memory from libpurple or GLib is released with their own
 * functions, never with checkedFree.
 *
 * The leak report shows the text of a leaked block that ends in a zero.
 * Mark a block that holds a password or other masked input with
 * markSecretBlock, so that its text never reaches the log. */
#ifndef MEMORYCHECK_H
#define MEMORYCHECK_H

#include "pmtypes.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* printf-style report function; debugf in the program. */
typedef int (*MemPrintFunc)(const char *format, ...);

typedef struct MemTracerRecord {
    void *address;        /* the caller's address; never null in a used record */
    int32_t allocLine;
    const char *allocFile; /* referenced, not copied */
    int32_t freeLine;      /* 0 while live */
    const char *freeFile;  /* null while live: set exactly when released */
    uint32_t msStamp;      /* millisecond counter at the last allocation or release */
    int32_t size;          /* bytes the caller asked for */
    time_t allocTime;
    time_t freeTime;       /* 0 while live */
} MemTracerRecord;

/* Capacity of the block table. */
#define MEM_TRACER_CAPACITY 0x100000

/* The largest block: its size fits a record, and size + 16 fits size_t. */
#define MEM_MAX_BLOCK_SIZE ((size_t)INT32_MAX)

/* All of these are guarded by memMutex (recursive). */
extern MemTracerRecord *memTracer;
extern LONG numMemTracers;
extern LONG allocMemTracers;
extern HMTX memMutex;
extern MemPrintFunc printFunc;

/* First thing of the program, before anything allocates. Ends the process
 * with status 999 when the table or the mutex cannot be had. */
void initializeMemoryChecker(MemPrintFunc print);
/* Last thing of the program, when no other thread allocates any more:
 * prints the leak report and dismantles the checker. */
void shutdownMemoryChecker(void);

void *hijacked_malloc(size_t size, const char *file, int line);
void *hijacked_calloc(size_t count, size_t size, const char *file, int line);
void *hijacked_strdup(const char *string, const char *file, int line);
void *hijacked_realloc(void *block, size_t size, const char *file, int line);
void hijacked_free(void *block, const char *file, int line);

/* mode 0: a new block; 1: resize oldBlock (null: a new block); 2: a new
 * zeroed block. */
void *CHECKED_MALLOC_TRACER(size_t size, const char *file, int line, int mode, void *oldBlock);
/* mode 0: release the storage; 1: record the release only, the storage
 * being taken over by a reallocation. */
void CHECKED_FREE_TRACER(void *block, const char *file, int line, int mode);
/* Reports an access of length bytes at address that leaves a live block,
 * touches a released one or memory never handed out, and damaged guards. */
void MEM_ACCESS_CHECKER(const void *address, size_t length, const char *file, int line);

/* The leak report leaves out the text of this live block. */
void markSecretBlock(void *block);

#define checkedMalloc(size) hijacked_malloc((size), __FILE__, __LINE__)
#define checkedCalloc(count, size) hijacked_calloc((count), (size), __FILE__, __LINE__)
#define checkedStrdup(string) hijacked_strdup((string), __FILE__, __LINE__)
#define checkedRealloc(block, size) hijacked_realloc((block), (size), __FILE__, __LINE__)
#define checkedFree(block) hijacked_free((block), __FILE__, __LINE__)
#define MEM_CHECK_ACCESS(address, length) MEM_ACCESS_CHECKER((address), (length), __FILE__, __LINE__)

/* Seams for the tests: the millisecond counter of the stamps, and the
 * run-time heap check (0: intact; this run-time library has none that is
 * cheap, so the heap counts as intact). */
extern ULONG (*memMsCounter)(void);
extern int (*memHeapCheck)(void);

#endif
