/* The memory checker's blocks still allocated, for tests that a command or
 * a window gives back all it took: all of them, or those of the program's
 * sources whose path holds a part such as "imwin/" or "xferrow.cpp". */
#ifndef PARLOVI_TESTS_LIVEBLOCKS_H
#define PARLOVI_TESTS_LIVEBLOCKS_H

#include "memorycheck.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string.h>
#include <string>

inline LONG liveBlocks()
{
    LONG live = 0;
    for (LONG i = 0; i < numMemTracers; i++)
        if (memTracer[i].address && !memTracer[i].freeFile)
            live++;
    return live;
}

/* Whether a live block was allocated in one of the sources named by parts;
 * no parts: any source. */
inline bool liveFrom(const MemTracerRecord &r, std::initializer_list<const char *> parts)
{
    if (!r.address || r.freeFile)
        return false;
    if (parts.size() == 0)
        return true;
    for (const char *part : parts)
        if (r.allocFile && strstr(r.allocFile, part))
            return true;
    return false;
}

inline LONG liveBlocksFrom(std::initializer_list<const char *> parts)
{
    LONG live = 0;
    for (LONG i = 0; i < numMemTracers; i++)
        if (liveFrom(memTracer[i], parts))
            live++;
    return live;
}

/* Fails the test once for every such block, naming its size and origin. */
inline void expectNoLiveBlocksFrom(std::initializer_list<const char *> parts)
{
    for (LONG i = 0; i < numMemTracers; i++) {
        const MemTracerRecord &r = memTracer[i];
        if (liveFrom(r, parts))
            ADD_FAILURE() << "leaked: " << r.size << " bytes from "
                          << (r.allocFile ? r.allocFile : "?") << ":" << r.allocLine;
    }
}

/* Ends the memory checker; fails the test unless its report, caught from
 * standard output, finds nothing left. */
inline void expectCleanLeakReport()
{
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

#endif
