/* Where the window system writes its own log lines. The program points this
 * at its logger at start; until then lines go to standard output. */
#ifndef PM_LOG_H
#define PM_LOG_H

#include <stdarg.h>

typedef void (*PFNPMLOG)(const char *format, va_list args);

void pmSetLogFunction(PFNPMLOG fn);
void pmLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
