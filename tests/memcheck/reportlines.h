/* A report function for the memory checker or the debug log that keeps
 * each line it is given, formatted, in order. */
#ifndef PARLOVI_TESTS_REPORTLINES_H
#define PARLOVI_TESTS_REPORTLINES_H

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

inline std::vector<std::string> reports;

inline int recordReport(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char buf[1024];
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    reports.push_back(buf);
    return n;
}

#endif
