/* What the end-to-end tests' environments set up and take down alike:
 * sessionwin.h's pieces and the memory checker's verdict at the end. For
 * GoogleTest programs only. */
#ifndef PARLOVI_TESTS_E2EENV_H
#define PARLOVI_TESTS_E2EENV_H

#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "purplelock.h"
#include "sessionwin.h"
#include "startup.h"

#include <purple.h>

#include <gtest/gtest.h>

#include <string>

/* What every such environment starts with: the memory checker, the test's
 * anchor block, the texts of messages dropped with their window freed as
 * the program frees them, and the window stack and progress bar classes
 * (the window system keeps Qt off GLib's default context before main).
 * False when a class could not be registered. */
inline bool openTestGui(HAB *hab)
{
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
    /* What thread 1 posted last is handled, or dropped with its window. */
    pmPump(50);
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

/* An account as the session manager shows it: its record, the record's
 * text, whether it is marked in use; and whether libpurple has it
 * connected. */
inline AccountRecord *recordOf(PurpleAccount *a)
{
    PurpleLockGuard lock;
    return (AccountRecord *)a->ui_data;
}

inline std::string recordText(PurpleAccount *a)
{
    PurpleLockGuard lock;
    AccountRecord *r = (AccountRecord *)a->ui_data;
    return r && r->core.pszIcon ? r->core.pszIcon : "";
}

inline bool inUse(PurpleAccount *a)
{
    AccountRecord *r = recordOf(a);
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

inline bool connected(PurpleAccount *a)
{
    PurpleLockGuard lock;
    return purple_account_is_connected(a);
}

#endif
