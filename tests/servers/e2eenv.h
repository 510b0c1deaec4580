/* What the end-to-end tests' environments set up and take down alike:
 * sessionwin.h's pieces and the memory checker's verdict at the end. For
 * GoogleTest programs only. */
#ifndef PARLOVI_TESTS_E2EENV_H
#define PARLOVI_TESTS_E2EENV_H

#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "sessionwin.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <string>

/* What every such environment starts with: Qt kept off GLib's default
 * context, which thread 1 runs; the memory checker; the test's anchor
 * block, the texts of messages dropped with their window freed as the
 * program frees them, and the window stack and progress bar classes.
 * False when a class could not be registered. */
inline bool openTestGui(HAB *hab)
{
    setenv("QT_NO_GLIB", "1", 1);
    initializeMemoryChecker(debugf);
    *hab = pmTestHab();
    freeTextsOfDroppedMessages();
    return initWindowStacks(*hab) &&
           WinRegisterClass(*hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS);
}

/* Ends the memory checker and fails the test unless its report, which it
 * prints, finds nothing left. */
inline void expectNoLeaks()
{
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

#endif
