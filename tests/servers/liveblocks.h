/* The memory checker's blocks still allocated, for tests that a command or
 * a window gives back all it took. */
#ifndef PARLOVI_TESTS_LIVEBLOCKS_H
#define PARLOVI_TESTS_LIVEBLOCKS_H

#include "memorycheck.h"

inline LONG liveBlocks()
{
    LONG live = 0;
    for (LONG i = 0; i < numMemTracers; i++)
        if (memTracer[i].address && !memTracer[i].freeFile)
            live++;
    return live;
}

#endif
