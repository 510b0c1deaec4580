/* The libpurple bridge against real libpurple and a real prosody on
 * loopback: thread 1 runs libpurple in a GLib loop of its own, the test's
 * main thread is the GUI thread, and recording windows stand in for the
 * session manager, the buddy list, the progress window, conversation and
 * request windows, answering every handshake as the real ones do. */
#include "bridge.h"
#include "debug.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmsem.h"
#include "purpletext.h"
#include "purplelock.h"
#include "thread1.h"
#include "xmppserver.h"
#include "sessionwin.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

/* [SECTION] Thread 1: libpurple in its GLib loop */

std::string userDir;
// Set once in SetUp on the test's main thread, whose message queue pumpOnce serves through it.
HAB hab;

// Handed to the thread1 helpers as the work to do while they wait. Without it the main thread
// would stand still, no handshake would be answered, and thread 1 and the test would wait for each
// other.
void pumpOnce()
{
    thread1::pumpMessages(hab, 2, 0);
}

/* Pumps the GUI until flag or ms have passed; FALSE on the time-out. */
bool pumpUntil(const std::atomic<bool> &flag, int ms = 5000)
{
    return thread1::pumpUntil([&] { return flag.load(); }, pumpOnce, ms);
}

// The flag is never set, so this runs for the full ms and the time-out result of pumpUntil is the
// normal end. Use it to let posted messages arrive that no handshake waits for.
void pmPump(int ms)
{
    std::atomic<bool> never{false};
    pumpUntil(never, ms);
}

/* Runs work on thread 1 while the GUI keeps answering. */
void onThread1(const std::function<void()> &work)
{
    // A failed ASSERT leaves only this helper. The calling test runs on, so variables filled by
    // work may still hold their start values.
    ASSERT_TRUE(thread1::run(work, pumpOnce, 10000)) << "thread 1 did not finish its work";
}

/* [SECTION] The GUI side: recording windows that answer like the real ones */

struct Seen {
    HWND hwnd = 0;
    ULONG msg = 0;
    // For comparison only: after WM_WRITECONV and WM_PROGRESSTEXT it points at memory the recorder
    // has already freed. Read text and more instead.
    MPARAM mp1 = nullptr;
    MPARAM mp2 = nullptr;
    std::string text;   /* what the message carried, read while it was valid */
    // For WM_WRITECONV the name and the alias. For a request seven fixed texts, from primary at 0
    // to filename at 6, then the action labels from 7 on.
    std::vector<std::string> more;
    // Two uses: the message flags of a WM_WRITECONV, or the number of actions of a request.
    ULONG flags = 0;
    time_t mtime = 0;
    BOOL masked = FALSE;
    PurpleConversation *conv = nullptr;
};

// Messages in the order they were handled. The window procedures add to it and the tests read it,
// both on the GUI thread, so it has no lock; work given to thread 1 must not touch it.
std::vector<Seen> seen;

Seen seenNow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Seen s;
    s.hwnd = hwnd;
    s.msg = msg;
    s.mp1 = mp1;
    s.mp2 = mp2;
    return s;
}
// Grows over all tests and keeps the handles of frames already destroyed, so only back(), the
// request opened last, is of use to a test.
std::vector<HWND> requestFrames;
std::vector<HWND> convFrames;

// Takes the part of a conversation window that libpurple closes. mp1 is the conversation and mp2
// the semaphore on which thread 1 waits inside purple_conversation_destroy.
MRESULT EXPENTRY convWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_DESTROYCONV) {
        seen.push_back(seenNow(hwnd, msg, mp1, mp2));
        PurpleConversation *conv = (PurpleConversation *)mp1;
        {
            PurpleLockGuard lock;
            conv->ui_data = nullptr;
        }
        // The last moment at which conv is valid: thread 1 goes on from here and libpurple frees
        // the conversation. The binding in ui_data must therefore be cleared before this post.
        DosPostEventSem((HEV)mp2);
        // The message goes to the client window; destroying its parent, the frame, takes the
        // client along.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The client owns the request record through window pointer 0. Freeing it in WM_DESTROY and not in
// WM_CLOSE covers every way the window can go, and frees it once.
MRESULT EXPENTRY requestWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CLOSE:
        seen.push_back(seenNow(hwnd, msg, mp1, mp2));
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY:
        freeBundleOfJoy((BundleOfJoy *)WinQueryWindowPtr(hwnd, 0));
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND makeFrame(const char *cls, HWND *client)
{
    return openPlainFrame(cls, "Bridge test", client);
}

/* The session manager, the buddy list and the progress window in one. */
MRESULT EXPENTRY recorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // System messages are neither recorded nor locked for. This also matters for WM_NEWBLIST,
    // which opens another window of this class while the lock is held: the creation messages
    // re-enter here and leave before the guard.
    if (msg < WM_USER)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    Seen s = seenNow(hwnd, msg, mp1, mp2);
    // Held until the return, because the cases below read and write libpurple's own nodes, list
    // and conversations while thread 1 may be running.
    PurpleLockGuard lock;
    switch (msg) {
    case WM_NEWBLIST: {
        HWND client = 0;
        blistFrameWin = makeFrame("Bridge Recorder", &client);
        // Both window handles and the list's ui_data are set before the post, so thread 1 finds
        // them in place when it wakes.
        blistClientWin = client;
        ((PurpleBuddyList *)mp1)->ui_data = (gpointer)client;
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_NEWNODE:
    case WM_UPDATEBUDDY:
    case WM_REMOVEBUDDY:
        // Read before the post: once thread 1 is released it may free a node that is being
        // removed. mp2 is null for gathered changes that nobody waits for one by one.
        s.text = nodeText((PurpleBlistNode *)mp1);
        DosPostEventSem((HEV)mp2);
        break;
    case WM_NEWCONV: {
        PurpleConversation *conv = (PurpleConversation *)mp1;
        HWND client = 0;
        HWND frame = makeFrame("Bridge Conversation", &client);
        convFrames.push_back(frame);
        // The client window, not the frame, is the conversation's binding. The handshake test
        // reads it back from here to find the window it destroys.
        conv->ui_data = (gpointer)client;
        s.conv = conv;
        s.text = str(purple_conversation_get_name(conv));
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_WRITECONV: {
        WriteConvRecord *line = (WriteConvRecord *)mp1;
        s.conv = line->conv;
        s.text = str(line->message);
        s.more = {str(line->name), str(line->alias)};
        s.flags = line->flags;
        s.mtime = line->mtime;
        // The record belongs to the receiver. Its texts have been copied into s by now, so nothing
        // recorded depends on it except the bare pointer in mp1.
        checkedFree(line);
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_PROGRESSTEXT:
        s.text = str((const char *)mp1);
        // This message carries no semaphore: the sender does not wait, and the string is the
        // receiver's to free.
        checkedFree(mp1);
        break;
    case WM_REQUESTINPUT:
    case WM_REQUESTACTION:
    case WM_REQUESTFILE:
    case WM_REQUESTFOLDER: {
        BundleOfJoy *b = (BundleOfJoy *)mp1;
        HEV done = b->done_sem;
        s.text = str(b->title);
        // The order is fixed, since tests pick by index: 6 is the filename, and the labels pushed
        // below start at 7. A missing text is recorded as "(null)".
        s.more = {str(b->primary), str(b->secondary), str(b->default_value), str(b->ok_text),
                  str(b->cancel_text), str(b->who), str(b->filename)};
        for (ULONG i = 0; i < b->action_count; i++)
            s.more.push_back(str(b->action_labels[i]));
        s.masked = b->masked;
        s.flags = b->action_count;
        HWND client = 0;
        HWND frame = makeFrame("Bridge Request", &client);
        // From here the request window owns the record and frees it when it is destroyed.
        WinSetWindowPtr(client, 0, b);
        requestFrames.push_back(frame);
        *(HWND *)mp2 = frame;
        // mp2 points at the requester's own variable, so the frame must be stored there before
        // this post; the requester reads it as soon as it wakes and returns it as the request's
        // handle.
        DosPostEventSem(done);
        break;
    }
    case WM_XFERADD:
    case WM_XFERDESTROY:
        DosPostEventSem((HEV)mp2);
        break;
    }
    // Added only after the semaphore was posted, so thread 1 may already be running again. No test
    // can miss the entry, as tests look at seen on this same thread.
    seen.push_back(s);
    return 0;
}

// Returns copies, so a result stays valid while further pumping makes seen grow.
std::vector<Seen> seenOf(ULONG msg)
{
    std::vector<Seen> out;
    for (const Seen &s : seen)
        if (s.msg == msg)
            out.push_back(s);
    return out;
}

/* [SECTION] The environment: GUI, thread 1, prosody, two signed-in accounts */

PurpleAccount *alice;
// Both accounts are made by tests and then shared: alice by LoginReportsProgressAndStatus, bob by
// ReceivedImOpensAConversationAndWritesTheLine. Later tests build on them, so the order of the
// tests in the file matters; with the login test filtered out, alice stays null and the ASSERTs on
// it fail.
PurpleAccount *bob;
HWND smFrame, progressFrame;

// Calls libpurple, so run it through onThread1. "alice" becomes alice@localhost/parlovi with the
// password alice-pw, which must match the users given to startProsody.
PurpleAccount *newAccount(const char *user)
{
    std::string name = std::string(user) + "@localhost/parlovi";
    PurpleAccount *a = purple_account_new(name.c_str(), "prpl-jabber");
    purple_account_set_password(a, (std::string(user) + "-pw").c_str());
    pointAtLocalServer(a);
    purple_accounts_add(a);
    return a;
}

class BridgeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        hab = openTestQueue();
        WinRegisterClass(hab, "Bridge Recorder", recorderProc, 0, 8);
        WinRegisterClass(hab, "Bridge Conversation", convWindowProc, 0, 8);
        WinRegisterClass(hab, "Bridge Request", requestWindowProc, 0, 8);
        // The windows that receive the bridge's messages must exist before thread 1 starts, and
        // their classes before the windows.
        openStandInManagerAndProgress("Bridge Recorder", "Bridge test", &smFrame, &progressFrame);
        ASSERT_NE(startProsody({{"alice", "alice-pw"}, {"bob", "bob-pw"}}), 0) << prosodyFailure();
        userDir = makeUserDir("purple");
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        onThread1([] {
            // This already opens a buddy-list window through WM_NEWBLIST, before any test runs.
            // The test of the first list has to take that window away again to see the message.
            os2_new_blist(purple_get_blist());
            purple_blist_load();
        });
    }
    void TearDown() override
    {
        forgetProgramWindows();
        thread1::stop(pumpOnce);
        stopProsody();
        // Only after thread 1 has stopped, since libpurple keeps its files in this directory while
        // it runs.
        runCommand({"rm", "-rf", userDir});
        WinTerminate(hab);
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

class Bridge : public ::testing::Test {
protected:
    // Only the recorded messages start afresh. Accounts, buddies, conversations and windows live
    // on from test to test.
    void SetUp() override { seen.clear(); }
};

void connectAndWait(PurpleAccount *a)
{
    onThread1([a] {
        purple_account_set_enabled(a, PARLOVI_UI, TRUE);
        purple_account_connect(a);
    });
    std::atomic<bool> connected{false};
    QElapsedTimer timer;
    timer.start();
    // Looks for status 1 of this very account, because with bob's login alice is online too and
    // may report as well. An ASSERT that fails below leaves only this helper, not the test.
    while (!connected && timer.elapsed() < 10000) {
        pmPump(20);
        for (const Seen &s : seenOf(WM_ACCOUNTSTATUS))
            if (s.mp1 == (MPARAM)a && s.mp2 == MPFROMLONG(1))
                connected = true;
    }
    ASSERT_TRUE(connected) << "no WM_ACCOUNTSTATUS with 1";
}

/* [SECTION] Tests */

TEST_F(Bridge, UiInformationIsWhatLibpurpleReports)
{
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {{"name", "Parlovi for OS/2"},
                 {"version", "0.0.1"},
                 {"website", PARLOVI_WEBSITE},
                 {"dev_website", PARLOVI_WEBSITE},
                 {"client_type", "pc"}};
    for (const Case &c : cases) {
        std::string got;
        onThread1([&] {
            GHashTable *info = purple_core_get_ui_info();
            // Copied into a string on thread 1, so the comparison on the GUI thread does not touch
            // libpurple's table.
            got = str((const char *)g_hash_table_lookup(info, c.key));
        });
        EXPECT_EQ(got, c.value) << c.key;
    }
}

TEST_F(Bridge, FirstListAsksTheSessionManagerForTheBuddyListWindow)
{
    /* Start as before the first login: no buddy-list window, no binding. */
    if (blistFrameWin)
        WinDestroyWindow(blistFrameWin);
    blistFrameWin = blistClientWin = 0;
    // The binding must go along with the window handles; otherwise the list would still name the
    // window just destroyed.
    onThread1([] { purple_get_blist()->ui_data = NULL; });
    onThread1([] { os2_new_blist(purple_get_blist()); });
    ASSERT_EQ(seenOf(WM_NEWBLIST).size(), 1u);
    EXPECT_NE(blistClientWin.load(), 0u);
    HWND bound = 0;
    onThread1([&] { bound = (HWND)purple_get_blist()->ui_data; });
    EXPECT_EQ(bound, blistClientWin.load());
    /* With the window in place the list is bound without a message. */
    onThread1([] { os2_new_blist(purple_get_blist()); });
    // Still one, not two: seen has not been cleared since the first call, so a second WM_NEWBLIST
    // would show up here.
    EXPECT_EQ(seenOf(WM_NEWBLIST).size(), 1u);
}

TEST_F(Bridge, LoginReportsProgressAndStatus)
{
    ASSERT_NE(blistClientWin.load(), 0u) << "needs the buddy list of the test before";
    alice = nullptr;
    onThread1([] { alice = newAccount("alice"); });
    connectAndWait(alice);
    std::vector<Seen> ranges = seenOf(WM_PROGRESSRANGE), texts = seenOf(WM_PROGRESSTEXT);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0].hwnd, progressClientWin.load());
    EXPECT_GT((uintptr_t)ranges[0].mp1, 1u);
    // Each login step is reported as a range, a position and a text. If there are three ranges,
    // there must be three positions and three texts.
    EXPECT_EQ(seenOf(WM_PROGRESSPOS).size(), ranges.size());
    ASSERT_EQ(texts.size(), ranges.size());
    EXPECT_NE(texts[0].text, "");
    std::vector<Seen> status = seenOf(WM_ACCOUNTSTATUS);
    EXPECT_EQ(status.back().hwnd, smClientWin.load());
    std::vector<Seen> vis = seenOf(WM_SETVISBLIST);
    ASSERT_FALSE(vis.empty());
    EXPECT_EQ(vis.back().mp1, MPFROMLONG(1));
    EXPECT_EQ(vis.back().hwnd, blistClientWin.load());
}

TEST_F(Bridge, BuddyAddedBecomesNodesAndUpdates)
{
    ASSERT_TRUE(alice);
    onThread1([] {
        PurpleGroup *g = purple_group_new("Friends");
        purple_blist_add_group(g, NULL);
        PurpleBuddy *b = purple_buddy_new(alice, "bob@localhost", NULL);
        purple_blist_add_buddy(b, NULL, g, NULL);
        purple_account_add_buddy(alice, b);
    });
    // Node changes are gathered and handed over later, so the end of the work on thread 1 does not
    // mean that they have arrived.
    pmPump(100);
    std::vector<std::string> nodes;
    for (const Seen &s : seenOf(WM_NEWNODE)) {
        EXPECT_EQ(s.hwnd, blistClientWin.load());
        nodes.push_back(s.text);
    }
    // Searched by text and not by position, since libpurple puts a contact node of its own between
    // the group and the buddy.
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), "group Friends"), nodes.end());
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), "buddy bob@localhost"), nodes.end());
    bool updated = false;
    for (const Seen &s : seenOf(WM_UPDATEBUDDY))
        updated |= s.text == "buddy bob@localhost";
    EXPECT_TRUE(updated);
}

/* Where in seen the first message msg with text is, or -1. */
int seenAt(ULONG msg, const std::string &text)
{
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].msg == msg && seen[i].text == text)
            return (int)i;
    return -1;
}

std::string crowdName(int i)
{
    return "crowd" + std::to_string(i) + "@localhost";
}

/* Forty buddies added in one go, each updated twice: their creations and
 * changes go over together, in order, one update per buddy, with a single
 * handshake before thread 1's loop runs anything else. */
TEST_F(Bridge, NodeChangesMadeTogetherGoOverTogetherInOrder)
{
    ASSERT_TRUE(alice);
    const int crowd = 40;
    onThread1([] {
        PurpleGroup *g = purple_group_new("Crowd");
        purple_blist_add_group(g, NULL);
        for (int i = 0; i < crowd; i++) {
            PurpleBuddy *b = purple_buddy_new(alice, crowdName(i).c_str(), NULL);
            purple_blist_add_buddy(b, NULL, g, NULL);
            purple_blist_alias_buddy(b, "Someone");
        }
    });
    /* The next piece of work runs after the changes were handed over. */
    onThread1([] {});
    int handshakes = 0;
    // A message that carries a semaphore in mp2 is one thread 1 waits for. The group, forty
    // buddies and forty updates make at least 81 messages, and just one of them may have it.
    for (const Seen &s : seen)
        if ((s.msg == WM_UPDATEBUDDY || s.msg == WM_NEWNODE) && s.mp2)
            handshakes++;
    EXPECT_EQ(handshakes, 1) << "gathered changes are waited for once";
    int group = seenAt(WM_NEWNODE, "group Crowd");
    ASSERT_GE(group, 0);
    for (int i = 0; i < crowd; i++) {
        std::string buddy = "buddy " + crowdName(i);
        // A message that is missing gives -1 and fails the comparisons below too: group is at
        // least 0, so -1 as created is not above it, and -1 as updated is not above created.
        int created = seenAt(WM_NEWNODE, buddy), updated = seenAt(WM_UPDATEBUDDY, buddy);
        EXPECT_LT(group, created) << buddy;
        EXPECT_LT(created, updated) << buddy;
        int updates = 0;
        for (const Seen &s : seenOf(WM_UPDATEBUDDY))
            updates += s.text == buddy;
        EXPECT_EQ(updates, 1) << buddy;
    }
}

/* libpurple frees a node once its removal returns: the changes gathered
 * before are handled first, while the node still lives, within the same
 * handshake as the removal. */
TEST_F(Bridge, RemovalHandsOverTheChangesBeforeIt)
{
    ASSERT_TRUE(alice);
    onThread1([] {
        // libpurple hands back the group of this name if the list already has one, so the test
        // works with or without the crowd of the test before.
        PurpleGroup *g = purple_group_new("Crowd");
        purple_blist_add_group(g, NULL);
        PurpleBuddy *b = purple_buddy_new(alice, "fleeting@localhost", NULL);
        purple_blist_add_buddy(b, NULL, g, NULL);
        purple_blist_alias_buddy(b, "Fleeting");
        purple_blist_remove_buddy(b);
    });
    int updated = seenAt(WM_UPDATEBUDDY, "buddy fleeting@localhost");
    int removed = seenAt(WM_REMOVEBUDDY, "buddy fleeting@localhost");
    ASSERT_GE(updated, 0) << "the update was not handled before the removal returned";
    ASSERT_GE(removed, 0);
    EXPECT_LT(updated, removed);
    // Nothing waited for the update by itself. The semaphore of the removal, which is queued
    // behind it, covers both, so both are handled before the node is freed.
    EXPECT_EQ(seen[updated].mp2, nullptr);
    EXPECT_NE(seen[removed].mp2, nullptr);
}

TEST_F(Bridge, ReceivedImOpensAConversationAndWritesTheLine)
{
    ASSERT_TRUE(alice);
    bob = nullptr;
    onThread1([] { bob = newAccount("bob"); });
    connectAndWait(bob);
    // Drops what bob's login brought, so that the lines found below come from this one message.
    seen.clear();
    time_t before = time(nullptr);
    onThread1([] {
        // Both accounts live in this process, so one message yields two lines: a sent one in bob's
        // conversation and a received one in alice's. The address ends in the resource that
        // newAccount gave alice.
        PurpleConversation *c =
            purple_conversation_new(PURPLE_CONV_TYPE_IM, bob, "alice@localhost/parlovi");
        purple_conv_im_send(PURPLE_CONV_IM(c), "Hello from bob");
    });
    QElapsedTimer timer;
    timer.start();
    Seen line{};
    bool found = false;
    while (!found && timer.elapsed() < 5000) {
        pmPump(20);
        for (const Seen &s : seen)
            if (s.msg == WM_WRITECONV && (s.flags & PURPLE_MESSAGE_RECV)) {
                // Kept as a copy, because seen may be moved in memory when it grows during later
                // pumping.
                line = s;
                found = true;
            }
    }
    ASSERT_TRUE(found) << "alice got no line";
    const Seen *received = &line;
    EXPECT_EQ(received->hwnd, blistClientWin.load());
    EXPECT_EQ(received->text, "Hello from bob");
    // Compares the beginning only: the sender may come with a resource, as in
    // bob@localhost/parlovi.
    EXPECT_EQ(received->more[0].rfind("bob@localhost", 0), 0u) << received->more[0];
    EXPECT_GE(received->mtime, before);
    EXPECT_LE(received->mtime, time(nullptr));
    /* alice's conversation was opened for this line before it was written. */
    bool opened = false;
    for (const Seen &s : seenOf(WM_NEWCONV))
        opened |= s.conv == received->conv;
    EXPECT_TRUE(opened);
    PurpleAccount *owner = nullptr;
    onThread1([&] { owner = purple_conversation_get_account(received->conv); });
    EXPECT_EQ(owner, alice);
    /* bob's own line came back as a sent line to his conversation. */
    bool echoed = false;
    for (const Seen &s : seenOf(WM_WRITECONV))
        echoed |= (s.flags & PURPLE_MESSAGE_SEND) && s.text == "Hello from bob";
    EXPECT_TRUE(echoed);
}

/* A request whose record the test reads back, and whose default value must
 * reach the window but only reach the log when the entry is not masked. */
struct InputCase {
    const char *name;
    gboolean masked;
    bool defaultLogged;
};

// libpurple turns down an input request without an OK callback. No button is pressed in the test,
// so the callback has nothing to do.
void inputAnswered(void *, const char *) {}

class BridgeInput : public Bridge, public ::testing::WithParamInterface<InputCase> {};

TEST_P(BridgeInput, RequestReachesTheSessionManagerAndClosesItsWindow)
{
    const InputCase &c = GetParam();
    // Made distinct for each case, such as default-masked-Zq7, so that a hit in the log can only
    // be this value.
    std::string secret = std::string("default-") + c.name + "-Zq7";
    void *handle = nullptr;
    testing::internal::CaptureStdout();
    onThread1([&] {
        handle = purple_request_input(alice, "Title", "Primary", "Secondary", secret.c_str(),
                                      FALSE, c.masked, NULL, "OK", G_CALLBACK(inputAnswered), "Cancel",
                                      G_CALLBACK(inputAnswered), alice,
                                      "peer@localhost", NULL, NULL);
    });
    // The capture ends before the first ASSERT, which could otherwise leave the test with stdout
    // still redirected.
    std::string log = testing::internal::GetCapturedStdout();
    std::vector<Seen> requests = seenOf(WM_REQUESTINPUT);
    ASSERT_EQ(requests.size(), 1u);
    const Seen &r = requests[0];
    EXPECT_EQ(r.hwnd, smClientWin.load());
    EXPECT_EQ(r.text, "Title");
    EXPECT_EQ(r.more, (std::vector<std::string>{"Primary", "Secondary", secret, "OK", "Cancel",
                                                "peer@localhost", "(null)"}));
    EXPECT_EQ(r.masked, c.masked);
    // Checks both directions: the plain value must be found in the log and the masked one must
    // not. A log that stayed empty would thus fail the plain case.
    EXPECT_EQ(log.find(secret) != std::string::npos, c.defaultLogged) << log;
    ASSERT_EQ((HWND)handle, requestFrames.back());
    onThread1([&] { purple_request_close(PURPLE_REQUEST_INPUT, handle); });
    pmPump(50);
    std::vector<Seen> closes = seenOf(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    // The recorded window is the client. It has no parent any more once the frame was destroyed,
    // which shows that WM_CLOSE was acted on and not just received.
    EXPECT_EQ(WinQueryWindow(closes[0].hwnd, QW_PARENT), 0u) << "the request window is gone";
}

INSTANTIATE_TEST_SUITE_P(Masking, BridgeInput,
                         ::testing::Values(InputCase{"plain", FALSE, true},
                                           InputCase{"masked", TRUE, false}),
                         [](const auto &info) { return std::string(info.param.name); });

void actionOne(void *, int) {}
void actionTwo(void *, int) {}
void actionThree(void *, int) {}

TEST_F(Bridge, ActionRequestCarriesEveryLabelAndCallbackInOrder)
{
    void *handle = nullptr;
    onThread1([&] {
        // The 3 is the number of label and callback pairs that follow. The arguments are variadic,
        // so the compiler does not check the two against each other; change them together.
        handle = purple_request_action(alice, "Authorise", "bob wants to add you", NULL, 1, alice,
                                       "bob@localhost", NULL, NULL, 3, "Allow",
                                       G_CALLBACK(actionOne), "Deny", G_CALLBACK(actionTwo),
                                       "Later", G_CALLBACK(actionThree));
    });
    std::vector<Seen> requests = seenOf(WM_REQUESTACTION);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, 3u);
    // Skips the seven fixed texts that the recorder stores for every request, which leaves the
    // labels alone.
    std::vector<std::string> labels(requests[0].more.begin() + 7, requests[0].more.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Allow", "Deny", "Later"}));
    EXPECT_EQ((HWND)handle, requestFrames.back());
    onThread1([&] { purple_request_close(PURPLE_REQUEST_ACTION, handle); });
    pmPump(50);
    EXPECT_EQ(seenOf(WM_CLOSE).size(), 1u);
}

int folderCancels;
void folderCancelled(void *, const char *dirname)
{
    // Counts only calls without a folder name. The function serves as both the OK and the Cancel
    // callback below, and a call with a name would leave the count as it is.
    folderCancels += dirname == nullptr;
}

TEST_F(Bridge, FolderRequestOpensAWindowAndWaitsForItsAnswer)
{
    folderCancels = 0;
    void *handle = nullptr;
    onThread1([&] {
        handle = purple_request_folder(alice, "Folder", "/tmp", G_CALLBACK(folderCancelled),
                                       G_CALLBACK(folderCancelled), alice, "bob@localhost", NULL,
                                       NULL);
    });
    EXPECT_EQ(folderCancels, 0) << "answered before the user saw it";
    std::vector<Seen> requests = seenOf(WM_REQUESTFOLDER);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "Folder");
    EXPECT_EQ(requests[0].more[6], "/tmp");
    EXPECT_EQ((HWND)handle, requestFrames.back());
    onThread1([&] { purple_request_close(PURPLE_REQUEST_FOLDER, handle); });
    pmPump(50);
    EXPECT_EQ(seenOf(WM_CLOSE).size(), 1u);
    // Closing the request from libpurple's side is no answer by the user, so the cancel callback
    // must not have run.
    EXPECT_EQ(folderCancels, 0);
}

/* The conversation window goes after the post of WM_DESTROYCONV and before
 * the GUI dispatches it: the message is dropped, and thread 1 goes on. */
TEST_F(Bridge, HandshakeToAWindowDestroyedAfterThePostReleasesThread1)
{
    PurpleConversation *conv = nullptr;
    onThread1([&] {
        conv = purple_conversation_new(PURPLE_CONV_TYPE_IM, alice, "carol@localhost");
    });
    ASSERT_TRUE(conv);
    HWND convClient = 0;
    onThread1([&] { convClient = (HWND)conv->ui_data; });
    ASSERT_NE(convClient, 0u);
    // Posted directly and not through onThread1, which would pump and so dispatch WM_DESTROYCONV.
    // The task is a local variable and must stay in place until done is set.
    thread1::Task t;
    t.work = [conv] { purple_conversation_destroy(conv); };
    thread1::post(&t);
    /* Thread 1 has posted and waits now; the GUI has dispatched nothing. */
    QThread::msleep(100);
    EXPECT_FALSE(t.done);
    WinDestroyWindow(WinQueryWindow(convClient, QW_PARENT));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(pumpUntil(t.done, 3000)) << "thread 1 still waits for a window that is gone";
    // The 3000 above only bounds the wait. Being released within 1000 ms shows that the loss of
    // the window itself ends the handshake.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(seenOf(WM_DESTROYCONV).empty());
}

TEST_F(Bridge, DisconnectDisablesTheAccountAndReportsIt)
{
    ASSERT_TRUE(bob);
    gboolean enabled = TRUE;
    onThread1([&] {
        purple_account_disconnect(bob);
        enabled = purple_account_get_enabled(bob, PARLOVI_UI);
    });
    // The status is posted without a handshake, so it may arrive after the work on thread 1 has
    // ended.
    pmPump(50);
    EXPECT_FALSE(enabled);
    std::vector<Seen> status = seenOf(WM_ACCOUNTSTATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].mp1, (MPARAM)bob);
    EXPECT_EQ(status[0].mp2, MPFROMLONG(0));
}

} // namespace
