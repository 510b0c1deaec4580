/* What the end-to-end tests' environments set up and take down alike:
 * sessionwin.h's pieces and the memory checker's verdict at the end. For
 * GoogleTest programs only. */
#ifndef PARLOVI_TESTS_E2EENV_H
#define PARLOVI_TESTS_E2EENV_H

#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "sessionwin.h"

#include <gtest/gtest.h>

#include <string>

/* What every such environment starts with: Qt kept off GLib's default
 * context, which thread 1 runs; the memory checker; the test's anchor
 * block and the window stack and progress bar classes. False when a class
 * could not be registered. */
inline void freeDroppedProgressText(HWND, ULONG, MPARAM mp1, MPARAM)
{
    if (mp1)
        checkedFree(mp1);
}

inline bool openTestGui(HAB *hab)
{
    setenv("QT_NO_GLIB", "1", 1);
    initializeMemoryChecker(debugf);
    *hab = pmTestHab();
    /* As the program does: a progress text whose window went first (a
     * sign-in still under way as the test ends) is freed where it is
     * dropped. */
    pmOnDroppedMsg(WM_PROGRESSTEXT, freeDroppedProgressText);
    return initWindowStacks(*hab) &&
           WinRegisterClass(*hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS);
}

/* Ends the memory checker and fails the test unless its report, which it
 * prints, finds nothing left. */
inline void expectNoLeaks()
{
    /* What thread 1 posted last is handled, or dropped with its window. */
    pmPump(50);
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

#endif
