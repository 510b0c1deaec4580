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

struct StackWindow {
    HWND frame = 0;
    HWND client = 0;
};

/* The program's way: an empty client, the frame placed, then the list. */
inline StackWindow openStackWindow(PCSZ title, WindowStackCreate *list, LONG x, LONG y, LONG cx,
                                   LONG cy)
{
    StackWindow w;
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
    w.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, title, WS_VISIBLE, 0, 0,
                                 &w.client);
    EXPECT_NE(w.frame, 0u);
    WinSetWindowPos(w.frame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(w.client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(w.frame, TRUE);
    return w;
}

inline SWP placeOf(HWND hwnd)
{
    SWP swp = {};
    WinQueryWindowPos(hwnd, &swp);
    return swp;
}

/* The control with that id in the stack that is the frame's client, or 0. */
inline HWND frameControl(HWND frame, USHORT id)
{
    return stackControl(WinWindowFromID(frame, FID_CLIENT), id);
}

#endif
