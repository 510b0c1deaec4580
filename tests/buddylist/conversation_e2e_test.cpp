// Conversations through the real buddy list window, end to end against a
// private prosody on loopback: the real thread 1 runs libpurple and the
// channel, the test's main thread is the GUI thread with the real session
// manager, which builds the real buddy list window; alice signs in, and bob,
// her buddy, is an independent slixmpp peer in another process. bob's
// message goes from libpurple through the bridge to the buddy list window,
// which opens the conversation window and writes the line there; bob's
// record shows the conversation in use; what alice types reaches bob; a
// closed window ends the conversation, and bob's next message opens a new
// one. The server killed and started again, the window stays through the
// lost connection, refuses a line meanwhile and sends it once alice is
// back by herself.
#include "internal.h"
#include "thread1.h"
#include "platform/pmtest.h"

#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "massroster.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmprofile.h"
#include "purpleharness.h"
#include "purplelock.h"
#include "signin.h"
#include "stfviewer.h"
#include "ui.h"
#include "windowstacks.h"
#include "e2eenv.h"
#include "xmppserver.h"

#include <purple.h>

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";

/* [SECTION] The GUI thread's loop */

/* The program's loop in small: every queued message is dispatched. */
void pumpQueue()
{
    thread1::pumpMessages(hab, 2, 0);
}

XmppPeer bob;

std::string bobSays()
{
    return waitForPeerLine(&bob, "message ", 15000, pumpQueue);
}

/* alice's roster on the server lists bob, so that he is her buddy, and
 * bob's lists alice, so that he is told when she is online. */
bool writeRosters()
{
    return writeRoster("alice", {{"bob@localhost", "Friends", "Bob"}}) &&
           writeRoster("bob", {{"alice@localhost", "", ""}});
}

/* [SECTION] The environment */

PurpleAccount *alice;

class ConversationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("conv-e2e"));
        ASSERT_TRUE(ROVARegister(hab));
        ASSERT_NE(startProsody({aliceUser, bobUser}), 0) << prosodyFailure();
        ASSERT_TRUE(writeRosters());
        ASSERT_TRUE(startXmppPeer(&bob, bobUser, "peer"));
        ASSERT_EQ(waitForPeerLine(&bob, "ready", 15000, pumpQueue), "ready") << "bob did not sign in";
        ASSERT_TRUE(thread1::start(userDir, false, pumpOnce));
        ASSERT_NO_FATAL_FAILURE(openManager());

        alice = thread1::createXmppAccount(aliceName, aliceUser.password, pumpOnce);
        ASSERT_NE(alice, nullptr);
        ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice);
        ASSERT_TRUE(pumpUntil([] {
            PurpleLockGuard lock;
            return purple_account_is_connected(alice) && blistClientWin &&
                   WinIsWindowVisible(blistFrameWin);
        })) << "alice did not sign in, or her buddy list is not shown";
        /* Connected is not yet available: a line bob sent before the server
         * has alice's presence would be refused. */
        ASSERT_EQ(waitForPeerLine(&bob, "available alice@localhost", 15000, pumpQueue),
                  "available alice@localhost")
            << "bob never saw alice online";
    }
    void TearDown() override
    {
        closeConversationWindows();
        pumpUntil([] { return conversations().empty(); }, 2000);
        stopThread1();
        stopXmppPeer(&bob);
        stopProsody();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ConversationEnvironment);

/* [SECTION] Helpers */

/* The window of alice's conversation with bob, 0 while there is none. */
HWND bobWindow()
{
    return conversationWindow("bob@localhost");
}

std::string transcript()
{
    HWND viewer = stackControl(bobWindow(), IM_ID_TRANSCRIPT);
    return viewer ? windowText(viewer) : std::string();
}

BuddyRecord *bobRecord()
{
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(alice, "bob@localhost");
    return b ? (BuddyRecord *)((PurpleBlistNode *)b)->ui_data : nullptr;
}

bool bobMarkedInUse()
{
    BuddyRecord *r = bobRecord();
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

const char bobLine[] = "]: <#00007f>";

/* [SECTION] The test */

TEST(ConversationEndToEnd, PeerMessageOpensTheWindowThroughTheBuddyList)
{
    ASSERT_TRUE(pumpUntil([] { return bobRecord() && bobRecord()->inserted; })) << "bob is not listed";
    EXPECT_FALSE(bobMarkedInUse());

    // bob's first line opens a window, shown, with the line in it.
    ASSERT_TRUE(sendToPeer(&bob, "send alice@localhost one <two> & three"));
    ASSERT_TRUE(pumpUntil([] { return transcript().find("one") != std::string::npos; }))
        << "no window with bob's line";
    HWND client = bobWindow();
    HWND frame = WinQueryWindow(client, QW_PARENT);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_NE(transcript().find(std::string(bobLine) + "one <<two> & three<br>"), std::string::npos)
        << transcript();
    ASSERT_TRUE(pumpUntil(bobMarkedInUse)) << "bob's record does not show the conversation";
    EXPECT_EQ(bobRecord()->hwndConvFrame, frame);
    EXPECT_EQ(bobRecord()->hwndConvClient, client);

    // The next line goes to the same window, after the first.
    ASSERT_TRUE(sendToPeer(&bob, "send alice@localhost second line"));
    ASSERT_TRUE(pumpUntil([] { return transcript().find("second line") != std::string::npos; }));
    EXPECT_EQ(bobWindow(), client);
    EXPECT_EQ(conversations().size(), 1u);
    EXPECT_LT(transcript().find("one <<two>"), transcript().find("second line"));

    // What alice types reaches bob and her transcript.
    HWND entry = stackControl(client, IM_ID_ENTRY);
    WinSetWindowText(entry, "hello <bob>");
    click(stackControl(client, IM_ID_SEND));
    EXPECT_EQ(bobSays(), "message alice@localhost hello <bob>");
    EXPECT_TRUE(pumpUntil([] { return transcript().find("hello <<bob><br>") != std::string::npos; }))
        << transcript();

    // Closed, the window ends the conversation and bob's mark goes.
    click(stackControl(client, IM_ID_CLOSE));
    ASSERT_TRUE(pumpUntil([] { return conversations().empty(); })) << "the conversation stayed";
    EXPECT_FALSE(WinIsWindow(hab, frame));
    EXPECT_FALSE(bobMarkedInUse());

    // bob's next line opens a new window with only that line.
    ASSERT_TRUE(sendToPeer(&bob, "send alice@localhost back again"));
    ASSERT_TRUE(pumpUntil([] { return transcript().find("back again") != std::string::npos; }))
        << "no new window";
    EXPECT_EQ(transcript().find("second line"), std::string::npos);
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(bobWindow(), QW_PARENT)));
    EXPECT_TRUE(pumpUntil(bobMarkedInUse));
}

// The connection lost under an open window: the window stays and says so,
// a line sent meanwhile is refused there and stays typed; the account back
// by itself, the same window sends it to bob and takes his answer, and
// bob's record is marked in use by it again.
TEST(ConversationEndToEnd, WindowOutlastsALostConnection)
{
    thread1::run([] {
        purple_prefs_add_none("/parlovi");
        purple_prefs_add_int(RECONNECT_FIRST_PREF, RECONNECT_FIRST_DEFAULT);
        purple_prefs_set_int(RECONNECT_FIRST_PREF, 1);
    }, pumpOnce);
    ASSERT_TRUE(sendToPeer(&bob, "send alice@localhost before the fault"));
    ASSERT_TRUE(pumpUntil([] { return transcript().find("before the fault") != std::string::npos; }));
    HWND client = bobWindow();
    HWND frame = WinQueryWindow(client, QW_PARENT);
    ASSERT_TRUE(pumpUntil(bobMarkedInUse));

    killProsody();
    ASSERT_TRUE(pumpUntil([] { return !connected(alice); })) << "alice stayed connected";
    pumpQueue();
    ASSERT_TRUE(WinIsWindow(hab, frame)) << "the window closed with the connection";
    EXPECT_EQ(bobWindow(), client);
    EXPECT_TRUE(pumpUntil([] { return transcript().find("<i>Disconnected.</i>") != std::string::npos; }))
        << transcript();

    HWND entry = stackControl(client, IM_ID_ENTRY);
    WinSetWindowText(entry, "typed while away");
    click(stackControl(client, IM_ID_SEND));
    EXPECT_TRUE(pumpUntil([] {
        return transcript().find("Not sent: the account is not connected.") != std::string::npos;
    })) << transcript();
    EXPECT_EQ(windowText(entry), "typed while away");

    stopXmppPeer(&bob);
    ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    ASSERT_TRUE(pumpUntil([] { return connected(alice); }, 30000)) << "alice not back by herself";
    EXPECT_TRUE(pumpUntil([] { return transcript().find("<i>Connected again.</i>") != std::string::npos; }))
        << transcript();
    ASSERT_TRUE(startXmppPeer(&bob, bobUser, "peer"));
    ASSERT_EQ(waitForPeerLine(&bob, "ready", 15000, pumpQueue), "ready") << "bob did not sign in again";

    click(stackControl(client, IM_ID_SEND));
    EXPECT_EQ(bobSays(), "message alice@localhost typed while away");
    EXPECT_TRUE(pumpUntil([] { return windowText(stackControl(bobWindow(), IM_ID_ENTRY)).empty(); }));
    ASSERT_TRUE(sendToPeer(&bob, "send alice@localhost after the fault"));
    ASSERT_TRUE(pumpUntil([] { return transcript().find("after the fault") != std::string::npos; }));
    EXPECT_EQ(bobWindow(), client);
    EXPECT_EQ(conversations().size(), 1u);
    EXPECT_TRUE(pumpUntil([&] { return bobMarkedInUse() && bobRecord()->hwndConvClient == client; }))
        << "bob's record does not show the conversation again";
}

} // namespace
