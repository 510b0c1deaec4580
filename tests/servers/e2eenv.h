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
#include "thread1.h"

#include <purple.h>

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

/* The item of the shown popup menu whose text, without its mnemonic
 * marker, is text, clicked; fails the test when the menu is not shown or
 * has no such item. */
inline void clickPopupItem(HWND menu, const char *text)
{
    QMenu *m = qobject_cast<QMenu *>(pmWidget(menu));
    ASSERT_TRUE(m && m->isVisible());
    for (QAction *a : m->actions())
        if (a->text().remove(QLatin1Char('&')) == QLatin1String(text)) {
            QPoint p = m->actionGeometry(a).center();
            QTest::mouseMove(m->windowHandle(), p);
            QTest::mouseClick(m->windowHandle(), Qt::LeftButton, {}, p);
            return;
        }
    FAIL() << "no item " << text;
}

/* [SECTION] The session of a test with the real session manager */

namespace e2e {

inline HAB hab;
inline std::string userDir;
inline HWND smFrame;
/* How long pumpUntil waits unless it is told: a test that waits on
 * reconnects or slow servers sets more. */
inline int waitMs = 15000;

/* The program's loop in small, the GUI thread's turn while it waits. */
inline void pumpOnce()
{
    thread1::pumpMessages(hab);
}

inline bool pumpUntil(const std::function<bool()> &done, int ms = waitMs)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

inline void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

/* openTestGui, and the user's folder "/tmp/parlovi-NAME.*" entered with
 * the profile opened in it. */
inline void openGui(const char *name)
{
    ASSERT_TRUE(openTestGui(&hab));
    ASSERT_TRUE(enterUserDir(hab, name, &userDir));
}

/* The program's session manager, shown, in smFrame. */
inline void openManager()
{
    smFrame = openSessionManager();
    ASSERT_NE(smFrame, 0u);
}

inline std::vector<PurpleConversation *> conversations()
{
    PurpleLockGuard lock;
    std::vector<PurpleConversation *> all;
    for (GList *l = purple_get_conversations(); l; l = l->next)
        all.push_back((PurpleConversation *)l->data);
    return all;
}

/* Destroys the frame of every conversation that has a window. */
inline void closeConversationWindows()
{
    for (PurpleConversation *conv : conversations()) {
        HWND client;
        {
            PurpleLockGuard lock;
            client = (HWND)(uintptr_t)conv->ui_data;
        }
        if (client)
            WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
    }
}

/* The window of the conversation whose name starts with name, 0 while
 * there is none. */
inline HWND conversationWindow(const char *name)
{
    for (PurpleConversation *conv : conversations()) {
        PurpleLockGuard lock;
        if (g_str_has_prefix(purple_conversation_get_name(conv), name) && conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
    }
    return 0;
}

/* The frames shown with that title, the oldest first. */
inline std::vector<HWND> shownFrames(const char *title)
{
    std::vector<HWND> frames;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (frame && w->isVisible() && w->windowTitle() == QLatin1String(title))
            frames.push_back(frame);
    }
    return frames;
}

inline HWND shownFrame(const char *title)
{
    std::vector<HWND> frames = shownFrames(title);
    return frames.empty() ? 0 : frames.front();
}

/* The buddy list and the session manager closed, then thread 1 ended. */
inline void stopThread1()
{
    closeBuddyListAndManager(smFrame);
    thread1::stop(pumpOnce);
}

/* The profile closed, the user's folder removed, and the memory checker's
 * verdict. */
inline void closeGui()
{
    closeIni();
    removeTree(userDir);
    expectNoLeaks();
}

/* A whole set-up for a test that needs no peer: openGui, prosody with the
 * users, thread 1 keeping conversation logs, and the session manager. */
inline void openSession(const char *name, const std::vector<ServerUser> &users,
                        const ProsodyOptions &options = {})
{
    ASSERT_NO_FATAL_FAILURE(openGui(name));
    ASSERT_NE(startProsodyWith(users, options), 0) << prosodyFailure();
    ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
    ASSERT_NO_FATAL_FAILURE(openManager());
}

/* What openSession set up, taken down. */
inline void closeSession()
{
    stopThread1();
    stopProsody();
    closeGui();
}

} // namespace e2e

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
