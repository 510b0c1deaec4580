/* What the conversation and chat windows' end-to-end tests set up and take
 * down alike: the real thread 1 against a local server, the test's thread
 * the GUI thread with the stand-in buddy list, the user's folder, alice's
 * sign-in, the windows of her conversations, the peers that speak IRC, and
 * the memory checker's verdict at the end. */
#ifndef IMWIN_E2E_H
#define IMWIN_E2E_H

#include "imwintest.h"
#include "childprocess.h"
#include "e2eenv.h"
#include "ircserver.h"
#include "thread1.h"

#include <functional>
#include <string>
#include <vector>

namespace imwine2e {

using namespace imwintest;
using e2e::closeConversationWindows;
using e2e::closeGui;
using e2e::conversations;
using e2e::conversationWindow;
using e2e::userDir;

inline void pumpAWhile()
{
    pmPump(2);
}

inline bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pumpAWhile, ms);
}

/* The window classes, the viewer's among them, and the user's folder
 * "NAME", entered, with the profile opened in it. */
inline void openGui(const char *name)
{
    initializeMemoryChecker(debugf);
    HAB hab = pmTestHab();
    ASSERT_TRUE(initWindowStacks(hab));
    ASSERT_TRUE(ROVARegister(hab));
    ASSERT_TRUE(enterUserDir(hab, name, &userDir));
}

/* The account signed in as the session manager asks, and connected. */
inline void signIn(PurpleAccount *account)
{
    ASSERT_TRUE(ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account));
    ASSERT_TRUE(pumpUntil([account] {
        PurpleLockGuard lock;
        return (bool)purple_account_is_connected(account);
    })) << "alice did not sign in";
}

/* name on the local ngircd, signed in. libpurple's own limit on lines (a
 * short burst, then a line every 2 s) would stretch a burst of lines over
 * minutes; no interval lifts it, and burst, when not 0, sets the burst. */
inline void signInToNgircd(const char *name, PurpleAccount **account, int burst = 0)
{
    {
        PurpleLockGuard lock;
        *account = purple_account_new(name, "prpl-irc");
        purple_account_set_int(*account, "port", ngircdPort());
        purple_account_set_int(*account, "ratelimit-interval", 0);
        if (burst)
            purple_account_set_int(*account, "ratelimit-burst", burst);
        purple_accounts_add(*account);
    }
    signIn(*account);
}

/* An IRC client of ircPeerScriptWith(body) on the local ngircd as nick,
 * registered. */
inline void startIrcPeer(ChildProcess *peer, const char *body, const char *nick,
                         const char *realName)
{
    ASSERT_TRUE(peer->start({"/usr/bin/python3", "-c", ircPeerScriptWith(body),
                             std::to_string(ngircdPort()), nick, realName}));
}

/* What the closed windows posted is taken in, the buddy list goes and
 * thread 1 ends. */
inline void stopThread1()
{
    pmPump(100);
    closeBuddyList();
    thread1::stop(pumpAWhile);
}

/* window() once it is there, opened by the peer's command when no test
 * before opened it. */
inline void openWindowBy(ChildProcess *peer, const char *command, HWND (*window)())
{
    if (!window()) {
        peer->command(command);
        ASSERT_TRUE(pumpUntil([window] { return window() != 0; }));
    }
}

/* The text of a conversation's transcript; "" without a window. */
inline std::string transcriptOf(HWND client)
{
    HWND viewer = client ? stackControl(client, IM_ID_TRANSCRIPT) : 0;
    return viewer ? windowText(viewer) : std::string();
}

/* Types the line in the entry field and presses Enter. */
inline void typeLine(HWND entry, const char *line)
{
    WinSetFocus(HWND_DESKTOP, entry);
    typeText(entry, line);
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
}

inline bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace imwine2e

#endif
