/* The user's hands on the running program, for the driver thread of
 * runProgramChild: every step goes through the program's own windows on
 * its GUI thread, as clicks and typing would. */
#ifndef PARLOVI_TESTS_PROGRAMDRIVER_H
#define PARLOVI_TESTS_PROGRAMDRIVER_H

#include "harnessthreads.h"
#include "internal.h"

#include "buddylist.h"
#include "imwin.h"
#include "parlovi.h"
#include "pmbutton.h"
#include "pmcontainer.h"
#include "pmlistbox.h"
#include "purplelock.h"
#include "startup.h"
#include "ui.h"
#include "windowstacks.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

/* The session manager's and the session editor's control ids. */
enum : USHORT {
    SM_CONTAINER = 1,
    SM_START = 3,
    SM_NEW = 4,
    SM_DISCONNECT = 1027,
    SE_NAME = 2,
    SE_PASSWORD = 4,
    SE_SAVE_PASSWORD = 5,
    SE_PROTOCOLS = 7,
    SE_SAVE = 11,
};

inline HWND stackControl(HWND stack, USHORT id)
{
    WindowStackItem *item = stack ? WinWindowStackFromID(stack, id) : nullptr;
    return item ? item->hwnd : 0;
}

inline void pushButton(HWND client, USHORT id)
{
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

/* GUI thread: the titles of the shown top-level windows. */
inline std::vector<std::string> shownWindowTitles()
{
    std::vector<std::string> titles;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            titles.push_back(w->windowTitle().toStdString());
    return titles;
}

/* GUI thread: the shown frame with that title, or 0. */
inline HWND shownFrame(const std::string &title)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (frame && w->isVisible() && w->windowTitle().toStdString() == title)
            return frame;
    }
    return 0;
}

/* An XMPP account made in the session editor from the session manager's
 * New, with its password remembered (an empty one: none, asked for at
 * sign-in), then pointed at the local server; null when libpurple did not
 * get it. */
inline PurpleAccount *newAccountThroughEditor(const std::string &name, const std::string &password)
{
    bool filled = false;
    onGuiThread([&] {
        pushButton(smClientWin, SM_NEW);
        HWND editor = WinWindowFromID(shownFrame("Account Settings"), FID_CLIENT);
        HWND protocols = stackControl(editor, SE_PROTOCOLS);
        if (!protocols)
            return;
        WinSetWindowText(stackControl(editor, SE_NAME), name.c_str());
        WinSetWindowText(stackControl(editor, SE_PASSWORD), password.c_str());
        WinSendMsg(stackControl(editor, SE_SAVE_PASSWORD), BM_SETCHECK,
                   MPFROMSHORT(password.empty() ? 0 : 1), 0);
        LONG count = LONGFROMMR(WinSendMsg(protocols, LM_QUERYITEMCOUNT, 0, 0));
        for (LONG i = 0; i < count; i++) {
            char text[64] = "";
            WinSendMsg(protocols, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
            if (std::string(text) == "XMPP") {
                WinSendMsg(protocols, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
                filled = true;
            }
        }
        if (filled)
            pushButton(editor, SE_SAVE);
    });
    PurpleAccount *account = nullptr;
    if (!filled || !waitInPurple([&] {
            return (account = purple_accounts_find(name.c_str(), "prpl-jabber")) != nullptr;
        }, harnessPatienceMs))
        return nullptr;
    onThread1([&] { useLocalServer(account); });
    return account;
}

/* GUI thread: the account's record in the session manager, or null. */
inline AccountRecord *recordOf(PurpleAccount *account)
{
    PurpleLockGuard lock;
    return g_list_find(purple_accounts_get_all(), account) ? (AccountRecord *)account->ui_data
                                                           : nullptr;
}

/* The session manager shows the account in use (connected or connecting). */
inline bool shownInUse(PurpleAccount *account)
{
    bool inUse = false;
    onGuiThread([&] {
        AccountRecord *r = recordOf(account);
        inUse = r && (r->core.flRecordAttr & CRA_INUSE);
    });
    return inUse;
}

/* Selects the account alone in the session manager and gives the command:
 * SM_START connects, SM_DISCONNECT disconnects. */
inline void commandOnAccount(PurpleAccount *account, USHORT command)
{
    onGuiThread([&] {
        HWND cnr = stackControl(smClientWin, SM_CONTAINER);
        AccountRecord *r = recordOf(account);
        if (!cnr || !r)
            return;
        MRESULT other = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                                   MPFROMLONG(CRA_SELECTED));
        while (other && other != (MRESULT)-1) {
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(other), MPFROM2SHORT(FALSE, CRA_SELECTED));
            other = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                               MPFROMLONG(CRA_SELECTED));
        }
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
        if (command == SM_START)
            pushButton(smClientWin, SM_START);
        else
            WinSendMsg(smClientWin, WM_COMMAND, MPFROMSHORT(command),
                       MPFROM2SHORT(CMDSRC_MENU, FALSE));
    });
}

inline bool purpleConnected(PurpleAccount *account)
{
    return waitInPurple([&] { return purple_account_is_connected(account); }, 0);
}

/* [SECTION] The buddy list and conversations */

/* The buddy's record in the buddy list, or null. */
inline BuddyRecord *recordOfBuddy(PurpleAccount *a, const char *who)
{
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(a, who);
    return b ? (BuddyRecord *)((PurpleBlistNode *)b)->ui_data : nullptr;
}

inline bool buddyOnline(PurpleAccount *a, const char *who)
{
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(a, who);
    return b && purple_presence_is_online(purple_buddy_get_presence(b));
}

/* GUI thread: a command of the buddy's popup menu, as if chosen on it. */
inline void buddyMenuCommand(BuddyRecord *record, USHORT command)
{
    WinSetWindowPtr(buddyListData(blistClientWin)->hwndMenuBuddy, QWL_USER, record);
    WinSendMsg(blistClientWin, WM_COMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

/* The buddy double-clicked in the buddy list: the IM window's client once
 * it is open, or 0. */
inline HWND openChatWith(BuddyRecord *record)
{
    onGuiThread([&] {
        HWND cnr = stackControl(blistClientWin, BL_ID_CONTAINER);
        NOTIFYRECORDENTER enter = {cnr, 0, &record->core};
        WinSendMsg(blistClientWin, WM_CONTROL, MPFROM2SHORT(BL_ID_CONTAINER, CN_ENTER),
                   MPFROMP(&enter));
    });
    HWND chat = 0;
    waitUntil([&] {
        onGuiThread([&] { chat = record->hwndConvClient; });
        return chat != 0;
    }, harnessPatienceMs);
    return chat;
}

/* A line typed into the IM window's entry field and sent with Send. */
inline void sendLine(HWND chat, const char *text)
{
    onGuiThread([&] {
        WinSetWindowText(stackControl(chat, IM_ID_ENTRY), text);
        pushButton(chat, IM_ID_SEND);
    });
}

inline bool transcriptShows(HWND chat, const char *text)
{
    bool shown = false;
    onGuiThread([&] {
        HWND transcript = stackControl(chat, IM_ID_TRANSCRIPT);
        std::vector<char> all(WinQueryWindowTextLength(transcript) + 1);
        WinQueryWindowText(transcript, (LONG)all.size(), all.data());
        shown = strstr(all.data(), text) != nullptr;
    });
    return shown;
}

/* [SECTION] Checks made in the child, judged in the parent */

/* Tells the parent one finding: "check WHAT 1|0 DETAIL". */
inline bool checkInChild(const std::string &what, bool ok, const std::string &detail = "")
{
    askParent("check " + what + (ok ? " 1 " : " 0 ") + detail);
    return ok;
}

/* The parent's side: records every check, answers "ok", and hands other
 * requests to serve. */
struct ChildChecks {
    std::vector<std::string> passed;
    std::vector<std::string> failed;
    std::function<std::string(const std::string &)> serve;

    ParentHandler handler()
    {
        return [this](const std::string &request) {
            if (request.rfind("check ", 0) != 0)
                return serve ? serve(request) : std::string("unknown");
            std::string rest = request.substr(6);
            size_t blank = rest.find(' ');
            std::string what = rest.substr(0, blank);
            bool ok = blank != std::string::npos && rest.compare(blank + 1, 1, "1") == 0;
            (ok ? passed : failed).push_back(ok ? what : rest);
            return std::string("ok");
        };
    }
};

/* A private prosody with these users for the whole test program. */
class ProsodyEnvironment : public ::testing::Environment {
public:
    explicit ProsodyEnvironment(std::vector<ServerUser> users) : users(std::move(users)) {}
    void SetUp() override { ASSERT_NE(startProsody(users), 0) << prosodyFailure(); }
    void TearDown() override { stopProsody(); }

private:
    std::vector<ServerUser> users;
};

/* The parent's side of a run with bob, a slixmpp peer that takes files
 * into the run's folder "inbox" and sends his lines to buddy. Requests:
 * "start-bob", "bob-says LINE" (waits for a line of bob's that starts
 * so), "bob-send TEXT", "kill-bob". */
struct PeerParent {
    PeerParent(ServerUser user, std::string buddy) : user(std::move(user)), buddy(std::move(buddy)) {}

    ServerUser user;
    std::string buddy;
    ChildChecks checks;
    XmppPeer bob;
    std::string inbox;

    std::string serve(const std::string &request)
    {
        if (request == "start-bob") {
            if (!startFilePeer(&bob, user, "peer", inbox, buddy))
                return "failed";
            return waitForPeerLine(&bob, "ready", harnessPatienceMs, nullptr) != "" ? "ok" : "failed";
        }
        if (request.rfind("bob-says ", 0) == 0)
            return waitForPeerLine(&bob, request.substr(9), harnessPatienceMs, nullptr);
        if (request.rfind("bob-send ", 0) == 0) {
            sendToPeer(&bob, "send " + buddy + " " + request.substr(9));
            return waitForPeerLine(&bob, "sent", harnessPatienceMs, nullptr);
        }
        if (request == "kill-bob")
            killPeer(&bob);
        return "ok";
    }

    ProgramRun run(const std::string &dir, void (*driver)())
    {
        inbox = dir + "/inbox";
        mkdir(inbox.c_str(), 0700);
        checks.serve = [this](const std::string &r) { return serve(r); };
        ProgramRun result = runProgramChild(dir, parloviMain, driver, checks.handler(), 240000);
        stopXmppPeer(&bob);
        return result;
    }
};

/* The program ended by itself through its whole shutdown, with no leak in
 * its report. */
inline void expectOrderlyEnd(const ProgramRun &run)
{
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.log;
    std::string missing;
    EXPECT_TRUE(linesInOrder(run.log,
                             {"Message loop has quit.\n", "Telling libpurple to quit now.\n",
                              "g_main_loop_run has returned.\n",
                              "C main() function in thread 1 has ended normally.\n",
                              "NO MEMORY LEAKS WERE FOUND.\n"},
                             &missing))
        << "missing or out of order: " << missing << "\n"
        << run.log;
}

/* The parent's verdict on a run: every check passed, in this order, and
 * the program ended in order. */
inline void expectCleanRun(const ProgramRun &run, const ChildChecks &checks,
                           const std::vector<std::string> &expected)
{
    expectOrderlyEnd(run);
    EXPECT_EQ(checks.failed, std::vector<std::string>()) << run.log;
    EXPECT_EQ(checks.passed, expected);
}

#endif
