/* A conversation or chat window for a picture test: the window system
 * with window stacks and the viewer, and a frame of the program's window
 * flags holding the list made for its title, placed and shown. Call it in
 * ASSERT_NO_FATAL_FAILURE. */
#ifndef PARLOVI_TESTS_SHOTWINDOW_H
#define PARLOVI_TESTS_SHOTWINDOW_H

#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "stfviewer.h"
#include "windowstacks.h"

#include <gtest/gtest.h>

struct ShotWindow {
    HWND frame = 0;
    HWND client = 0;
};

inline void openShotWindow(WindowStackCreate *(*make)(HINI, PCSZ), PCSZ title, LONG x, LONG y,
                           LONG cx, LONG cy, ShotWindow *w)
{
    initializeMemoryChecker(debugf);
    HAB hab = pmTestHab();
    ASSERT_TRUE(initWindowStacks(hab));
    ASSERT_TRUE(ROVARegister(hab));

    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                  FCF_TASKLIST;
    w->frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK, title, 0, 0, 0,
                                  &w->client);
    ASSERT_NE(w->frame, 0u);
    WindowStackCreate *list = make(0, title);
    ASSERT_NE(list, nullptr);
    WinSetWindowPos(w->frame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(w->client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(w->frame, TRUE);
}

#endif
