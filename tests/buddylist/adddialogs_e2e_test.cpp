// The add dialogs end to end: real libpurple on a thread 1 of its own with
// the real command channel, a private prosody on loopback, and the test's
// main thread as the GUI thread. alice signs in; a group typed into the
// add-group dialog and a buddy typed into the add-buddy dialog reach
// libpurple's list, the buddy list window (through thread 1's node
// messages) and alice's roster on the server, read by an independent
// XMPP peer signed in as alice.
//
// The tests run in order and share one session.
#include "internal.h"
#include "winstack/stacktest.h"
#include "servers/liveblocks.h"

#include "adddialogs.h"
#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmmenu.h"
#include "pmsem.h"
#include "purplelock.h"
#include "thread1.h"
#include "resources.h"
#include "windowstacks.h"
#include "e2eenv.h"
#include "xmppserver.h"

#include <purple.h>

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";

std::string userDir;

/* [SECTION] The GUI side: a session manager and a buddy list that answer
 * as the real ones do */

HAB hab;
HWND smFrame;
PurpleAccount *accountAdded;
int accountConnected = -1;

/* What the buddy list window was told: "group NAME" or "buddy NAME". */
std::vector<std::string> nodesSeen;

std::string nodeText(PurpleBlistNode *node)
{
    if (PURPLE_BLIST_NODE_IS_BUDDY(node))
        return std::string("buddy ") + purple_buddy_get_name((PurpleBuddy *)node);
    if (PURPLE_BLIST_NODE_IS_GROUP(node))
        return std::string("group ") + purple_group_get_name((PurpleGroup *)node);
    return "other";
}

MRESULT EXPENTRY buddyListProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_NEWNODE:
    case WM_UPDATEBUDDY:
    case WM_REMOVEBUDDY: {
        PurpleLockGuard lock;
        if (msg == WM_NEWNODE)
            nodesSeen.push_back(nodeText((PurpleBlistNode *)mp1));
        if (mp2)
            DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_NEWCONV:
    case WM_XFERADD:
    case WM_XFERDESTROY:
        if (mp2)
            DosPostEventSem((HEV)mp2);
        return 0;
    case WM_WRITECONV:
        checkedFree(mp1);
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

BuddyListWindowData *blistData;

/* What the session manager does with WM_NEWBLIST: a buddy list window
 * with the program's background menu, bound to libpurple's list. */
void createBuddyList(PurpleBuddyList *list)
{
    WindowStackCreate *stack = allocWindowStackCreate(0, sizeof(BuddyListWindowData), TRUE,
                                                      buddyListProc, 8, 8, 0, nullptr, 0);
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Buddy List", 0, 0, 0,
                                    &client);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(stack), 0);
    blistData = (BuddyListWindowData *)stack->userData;
    blistData->blist = list;
    blistData->hwndMenuBackground = WinLoadMenu(client, NULLHANDLE, 1000);
    blistFrameWin = frame;
    blistClientWin = client;
    list->ui_data = (gpointer)client;
}

MRESULT EXPENTRY sessionManagerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_NEWBLIST: {
        PurpleLockGuard lock;
        createBuddyList((PurpleBuddyList *)mp1);
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_ACCOUNTUPDATE:
        accountAdded = (PurpleAccount *)mp1;
        return 0;
    case WM_ACCOUNTSTATUS:
        accountConnected = (int)LONGFROMMP(mp2);
        return 0;
    case WM_PROGRESSTEXT:
        checkedFree(mp1);
        return 0;
    case WM_REQUESTINPUT:
    case WM_REQUESTACTION:
    case WM_REQUESTFILE:
        ADD_FAILURE() << "unexpected request: " << refuseRequest(mp1, mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* Pumps the GUI until done() holds or ms have passed. */
void pumpOnce()
{
    thread1::pumpMessages(hab);
}

bool pumpUntil(const std::function<bool()> &done, int ms = 10000)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

void pump(int ms = 5)
{
    pumpUntil([] { return false; }, ms);
}

/* [SECTION] alice's roster on the server, read by her second resource */

XmppPeer aliceProbe;

/* The roster changes a moment after libpurple has written its request. */
std::map<std::string, std::string> serverRosterWith(const std::string &jid)
{
    return peerRosterWhen(
        &aliceProbe, [&](const std::map<std::string, std::string> &r) { return r.count(jid) > 0; },
        [] { pump(); });
}

/* [SECTION] The environment */

class EndToEndEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        hab = openTestQueue();
        registerParloviResources();
        ASSERT_TRUE(initWindowStacks(hab));
        WinRegisterClass(hab, "Add Dialogs E2E Manager", sessionManagerProc, 0, 8);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        HWND client = 0;
        smFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Add Dialogs E2E Manager",
                                     "Session Manager", 0, 0, 0, &client);
        smFrameWin = smFrame;
        smClientWin = client;
        ASSERT_NE(startProsody({aliceUser, bobUser}), 0) << prosodyFailure();
        ASSERT_TRUE(startXmppPeer(&aliceProbe, aliceUser, "probe"));
        ASSERT_NE(waitForPeerLine(&aliceProbe, "ready", 10000, nullptr), "") << "alice's probe did not sign in";
        userDir = makeUserDir("adddialogs-e2e");
        ASSERT_NE(userDir, "");
        ASSERT_EQ(chdir(userDir.c_str()), 0);
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
    }
    void TearDown() override
    {
        HWND blistFrame = blistFrameWin.exchange(0);
        blistClientWin = 0;
        smFrameWin = smClientWin = 0;
        thread1::stop(pumpOnce);
        if (blistFrame)
            WinDestroyWindow(blistFrame);
        if (smFrame)
            WinDestroyWindow(smFrame);
        stopXmppPeer(&aliceProbe);
        stopProsody();
        removeTree(userDir);
        /* Thread 1 freed every text the dialogs handed it. */
        expectNoLiveBlocksFrom({"adddialogs.cpp"});
        WinTerminate(hab);
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EndToEndEnvironment);

/* [SECTION] Input */

/* The user's click, and what it sets off handled. */
void press(HWND hwnd)
{
    click(hwnd);
    pump(40);
}

void typeInto(HWND hwnd, const char *keys)
{
    press(hwnd);
    for (const char *k = keys; *k; k++)
        QTest::keyClick(windowOf(hwnd), *k);
    pump(40);
}

std::string textOf(HWND hwnd)
{
    char buf[256] = "";
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

bool seenNode(const std::string &text)
{
    for (const std::string &s : nodesSeen)
        if (s == text)
            return true;
    return false;
}

/* [SECTION] Tests */

TEST(AddDialogsEndToEnd, AliceSignsIn)
{
    ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup(aliceName),
                   (uintptr_t)checkedStrdup(aliceUser.password.c_str()),
                   (uintptr_t)checkedStrdup("prpl-jabber"));
    ASSERT_TRUE(pumpUntil([] { return accountAdded != nullptr; })) << "no account";
    {
        /* What the session editor sets in an existing account. */
        PurpleLockGuard lock;
        pointAtLocalServer(accountAdded);
    }
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)accountAdded);
    ASSERT_TRUE(pumpUntil([] { return accountConnected == 1; }, 20000)) << "alice did not sign in";
    ASSERT_TRUE(blistData) << "no buddy list window";
}

TEST(AddDialogsEndToEnd, AGroupTypedIntoTheDialogReachesLibpurpleAndTheBuddyList)
{
    ASSERT_TRUE(blistData);
    HWND frame = createAddGroupDialog(blistData);
    ASSERT_NE(frame, 0u);
    pump(100);
    typeInto(frameControl(frame, 2), "Friends");
    press(frameControl(frame, 4));
    ASSERT_TRUE(pumpUntil([] { return seenNode("group Friends"); })) << "no WM_NEWNODE for the group";
    {
        PurpleLockGuard lock;
        PurpleGroup *group = purple_find_group("Friends");
        ASSERT_TRUE(group);
        EXPECT_EQ(((PurpleBlistNode *)group)->parent, nullptr);
    }
    press(frameControl(frame, 5));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 2000));
    EXPECT_EQ(blistData->hwndNewGroupFrame, 0u);
}

TEST(AddDialogsEndToEnd, ABuddyTypedIntoTheDialogReachesLibpurpleAndTheServerRoster)
{
    ASSERT_TRUE(blistData);
    HWND frame = createAddBuddyDialog(blistData);
    ASSERT_NE(frame, 0u);
    pump(100);
    EXPECT_EQ(textOf(frameControl(frame, 5)), aliceName);
    EXPECT_EQ(textOf(frameControl(frame, 6)), "prpl-jabber");
    ASSERT_EQ(textOf(frameControl(frame, 8)), "Friends");
    typeInto(frameControl(frame, 2), "bob@localhost");
    press(frameControl(frame, 10));
    ASSERT_TRUE(pumpUntil([] { return seenNode("buddy bob@localhost"); })) << "no WM_NEWNODE for bob";
    {
        PurpleLockGuard lock;
        PurpleBuddy *bob = purple_find_buddy(accountAdded, "bob@localhost");
        ASSERT_TRUE(bob);
        EXPECT_STREQ(purple_group_get_name(purple_buddy_get_group(bob)), "Friends");
    }
    auto roster = serverRosterWith("bob@localhost");
    ASSERT_EQ(roster.count("bob@localhost"), 1u) << "bob is not on alice's roster";
    EXPECT_NE(roster["bob@localhost"].find(" Friends"), std::string::npos) << roster["bob@localhost"];
    windowOf(frame)->close();
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 2000));
    EXPECT_EQ(blistData->hwndNewBuddyFrame, 0u);
}

} // namespace
