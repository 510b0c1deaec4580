/* Private profiles: a file of applications, each holding keys with binary
 * values of any length. Applications and keys keep the order in which they
 * were first written; names are case-sensitive. Every write reaches the file
 * before the call returns.
 *
 * Opening a file that is already open returns the same handle and counts the
 * opens; each open wants its close. A closed or unknown handle makes every
 * call fail with FALSE (PrfOpenProfile aside, which returns 0). */
#ifndef PM_PROFILE_H
#define PM_PROFILE_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a missing file. A file that cannot be read or parsed is logged and
 * taken as empty; 0 only when the file can be neither read nor created. */
HINI PrfOpenProfile(HAB hab, PCSZ file);
BOOL PrfCloseProfile(HINI hini);

/* *size = the number of bytes PrfQueryProfileData would give with a buffer
 * large enough. A null key asks for the application's key names, each
 * zero-terminated, the list ended by an empty name; a null application asks
 * for the list of application names in the same form. FALSE when the
 * application or key does not exist. */
BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, PULONG size);

/* Copies at most *size bytes of the value (or name list) into buffer and
 * sets *size to the number copied; the rest of the buffer is left as it was.
 * FALSE when the application or key does not exist. */
BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buffer, PULONG size);

/* Stores size bytes under app/key, replacing a value in its place. A null
 * data pointer deletes the key, or with a null key the whole application;
 * an application whose last key is deleted is gone. FALSE when nothing could
 * be stored, or there was nothing to delete. */
BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, const void *data, ULONG size);

#ifdef __cplusplus
}
#endif

#endif
