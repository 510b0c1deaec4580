/* For tests of windows built as window stacks: the window system with
 * stacks registered, and a control found through the frame the test holds. */
#ifndef PARLOVI_TESTS_STACKTEST_H
#define PARLOVI_TESTS_STACKTEST_H

#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmwin.h"
#include "windowstacks.h"

#include <gtest/gtest.h>

/* The anchor block, once the memory checker runs and the stack class is
 * registered. */
inline HAB stackHab()
{
    static HAB hab = [] {
        initializeMemoryChecker(debugf);
        HAB h = pmTestHab();
        EXPECT_TRUE(initWindowStacks(h));
        return h;
    }();
    return hab;
}

/* The control with that id in the stack that is the frame's client, or 0. */
inline HWND frameControl(HWND frame, USHORT id)
{
    return stackControl(WinWindowFromID(frame, FID_CLIENT), id);
}

#endif
