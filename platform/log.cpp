/*
 * Passes each format and its arguments to the function last set, or prints them to standard
 * output, flushed at once.
 */
#include "pmlog.h"

#include <atomic>
#include <stdio.h>

static std::atomic<PFNPMLOG> logFunction{nullptr};

void pmSetLogFunction(PFNPMLOG fn)
{
    logFunction.store(fn);
}

void pmLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    PFNPMLOG fn = logFunction.load();
    if (fn) {
        fn(format, args);
    } else {
        vfprintf(stdout, format, args);
        fflush(stdout);
    }
    va_end(args);
}
