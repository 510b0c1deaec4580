/* The messaging core end to end: the test's main thread is the GUI thread
 * and writes commands into the real channel; thread 1 runs the real
 * dispatcher and real libpurple against a private prosody; recording
 * windows stand in for the session manager and the buddy list and answer
 * every handshake as the real ones will, keeping a BuddyRecord per node.
 * An independent slixmpp peer is bob, who receives alice's messages, and a
 * second one signs in as alice to read her roster on the server.
 *
 * The tests run in order and share one session: an account is created and
 * signed in, groups and buddies come and go, and the account is
 * disconnected and removed at the end. */
#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmsem.h"
#include "purpletext.h"
#include "purplelock.h"
#include "thread1.h"
#include "xmppserver.h"
#include "sessionwin.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Accounts the private server is started with. The client signs in under the name with the
// resource /parlovi, while bob sees his messages come from the bare alice@localhost.
const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";

// Thread 1's data directory, made before it starts and removed after it has stopped.
std::string userDir;

/* [SECTION] The GUI side: recording windows that answer like the real ones */

struct Seen {
    // One message as a recording window got it. The raw parameters are kept for comparing; what
    // mp1 points to may be freed by the time a test looks, so anything to be read later is copied
    // into text, flags and conv.
    HWND hwnd = 0;
    ULONG msg = 0;
    MPARAM mp1 = nullptr;
    MPARAM mp2 = nullptr;
    std::string text; /* what the message carried, read while it was valid */
    ULONG flags = 0;
    PurpleConversation *conv = nullptr;
};

// Grows through the whole run and is touched only on the GUI thread, by the window procedures and
// the tests, so it needs no lock. A push_back may move the elements: a pointer to one is good only
// until messages are pumped again.
std::vector<Seen> seen;
HAB hab;
HWND smFrame, progressFrame;

/* The buddy list's records, one per node, kept to the end so that a
 * command that names one never meets freed memory. */
std::map<PurpleBlistNode *, std::unique_ptr<BuddyRecord>> records;

HWND makeFrame(const char *cls, HWND *client)
{
    return openPlainFrame(cls, "E2E test", client);
}

// Stands in for a conversation window. The window's tie to the conversation is cut under the lock
// and the window destroyed before the event in mp2 is posted, because thread 1 goes on from there
// and may free the conversation.
MRESULT EXPENTRY convWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_DESTROYCONV) {
        Seen s;
        s.hwnd = hwnd;
        s.msg = msg;
        s.conv = (PurpleConversation *)mp1;
        seen.push_back(s);
        PurpleLockGuard lock;
        s.conv->ui_data = nullptr;
        // Destroying the frame takes this client window with it, so hwnd is not used after this
        // line.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* The session manager, the buddy list and the progress window in one.
 * While thread 1 waits in a handshake, libpurple's objects may be read. */
MRESULT EXPENTRY recorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The window system's own messages are passed on before the lock is taken; only the program's
    // messages carry libpurple objects.
    if (msg < WM_USER)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    PurpleLockGuard lock;
    Seen s;
    s.hwnd = hwnd;
    s.msg = msg;
    s.mp1 = mp1;
    s.mp2 = mp2;
    // Where mp2 is an event, thread 1 waits for it. Such a case must post it on every path, and
    // only after it has finished with the objects, or thread 1 stays blocked or frees them too
    // early.
    switch (msg) {
    case WM_NEWBLIST: {
        HWND client = 0;
        // Opens a second window of this same class, so buddy list messages arrive in this
        // procedure too but with blistClientWin as their hwnd; the tests tell the two receivers
        // apart by that. The list gets its ui_data before thread 1 continues.
        blistFrameWin = makeFrame("E2E Recorder", &client);
        blistClientWin = client;
        ((PurpleBuddyList *)mp1)->ui_data = (gpointer)client;
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_NEWNODE: {
        PurpleBlistNode *node = (PurpleBlistNode *)mp1;
        s.text = nodeText(node);
        // The lookup makes an empty entry for a new node. A node that is announced again keeps its
        // first record, so the pointers that tests and commands hold stay good.
        std::unique_ptr<BuddyRecord> &record = records[node];
        if (!record) {
            record = std::make_unique<BuddyRecord>();
            record->node = node;
            // Borrowed from libpurple, not copied: the text lives as long as the buddy does, and
            // the record must not free it.
            record->core.pszTree = (PSZ)(PURPLE_BLIST_NODE_IS_BUDDY(node)
                                             ? purple_buddy_get_name((PurpleBuddy *)node)
                                             : "");
            node->ui_data = record.get();
        }
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_UPDATEBUDDY:
        s.text = nodeText((PurpleBlistNode *)mp1);
        DosPostEventSem((HEV)mp2);
        break;
    case WM_REMOVEBUDDY: {
        PurpleBlistNode *node = (PurpleBlistNode *)mp1;
        // Read now, because the node may be gone once thread 1 is released.
        s.text = nodeText(node);
        auto found = records.find(node);
        // The record stays in the map with its node set to null, and the node loses its pointer to
        // the record, so neither side leads to the other any more.
        if (found != records.end())
            found->second->node = nullptr;
        node->ui_data = nullptr;
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_NEWCONV: {
        PurpleConversation *conv = (PurpleConversation *)mp1;
        HWND client = 0;
        makeFrame("E2E Conversation", &client);
        // The client handle in ui_data is what binds the conversation to its window; the test that
        // closes the window reads it back from here.
        conv->ui_data = (gpointer)client;
        s.conv = conv;
        s.text = str(purple_conversation_get_name(conv));
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_WRITECONV: {
        // The receiver owns this record: its fields are copied out, then it is freed, and only
        // then is thread 1 released.
        WriteConvRecord *line = (WriteConvRecord *)mp1;
        s.conv = line->conv;
        s.text = str(line->message);
        s.flags = line->flags;
        checkedFree(line);
        DosPostEventSem((HEV)mp2);
        break;
    }
    case WM_PROGRESSTEXT:
        // A one-way message: no event to post, and the string belongs to the receiver, who frees
        // it after copying.
        s.text = str((const char *)mp1);
        checkedFree(mp1);
        break;
    case WM_REQUESTINPUT:
    case WM_REQUESTACTION:
    case WM_REQUESTFILE:
        /* Nothing here asks; should libpurple ask, thread 1 must go on. */
        s.text = refuseRequest(mp1, mp2);
        break;
    }
    // Thread 1 may be running again by now, which does no harm, as it never touches seen.
    seen.push_back(s);
    return 0;
}

void pumpOnce()
{
    thread1::pumpMessages(hab);
}

/* Pumps the GUI until done() holds or ms have passed. */
bool pumpUntil(const std::function<bool()> &done, int ms = 10000)
{
    // Windows answer thread 1 only while messages are dispatched here. Waiting in a test without
    // pumping would block both threads as soon as a handshake comes up.
    return thread1::pumpUntil(done, pumpOnce, ms);
}

void pump()
{
    // A condition that never holds makes this a plain 5 ms of dispatching. It is handed to the
    // peer helpers as the thing to do while they wait for the server, so that handshakes are still
    // answered.
    pumpUntil([] { return false; }, 5);
}

/* The first message seen since index from that matches. */
const Seen *seenSince(size_t from, const std::function<bool(const Seen &)> &match)
{
    // The result points into seen and is to be used before the next pump; it is null when nothing
    // matches.
    for (size_t i = from; i < seen.size(); i++)
        if (match(seen[i]))
            return &seen[i];
    return nullptr;
}

const Seen *waitForSeen(size_t from, const std::function<bool(const Seen &)> &match,
                        int ms = 10000)
{
    // The condition only says that a match exists, so the search is repeated for the result, which
    // is null after a timeout.
    pumpUntil([&] { return seenSince(from, match) != nullptr; }, ms);
    return seenSince(from, match);
}

// Keeps the order of arrival and any duplicates, so a test can compare the whole list and notice a
// message too many.
std::vector<std::string> textsOf(size_t from, ULONG msg)
{
    std::vector<std::string> out;
    for (size_t i = from; i < seen.size(); i++)
        if (seen[i].msg == msg)
            out.push_back(seen[i].text);
    return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

/* Commands are written once the handler of the last one has had its
 * chance to run: thread 1 handles them in order, so a no-op callback that
 * has run means everything before it has too. */
std::atomic<bool> flushed;
// Runs on thread 1 while the GUI thread polls, hence the atomic flag.
void markFlushed(void *)
{
    flushed = true;
}

void flushChannel()
{
    // Reset before the command is written; afterwards it could wipe out the answer. The wait
    // pumps, because a command ahead of this one may itself be waiting for a window to answer.
    // Once this returns without a failure, a test may also conclude that a message was not sent.
    flushed = false;
    ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)markFlushed, (uintptr_t)0);
    ASSERT_TRUE(pumpUntil([] { return flushed.load(); })) << "thread 1 did not reach the end of the channel";
}

char *checked(const char *s)
{
    // Commands hand their strings over to thread 1, which frees them with the checked allocator; a
    // literal must not be passed in their place. One that is never freed shows up in the leak
    // report at the end of the run.
    return (char *)checkedStrdup(s);
}

/* [SECTION] The peers */

XmppPeer bobPeer, aliceProbe;

/* alice's roster on the server: jid → "SUBSCRIPTION GROUPS NAME". */
std::map<std::string, std::string> serverRoster()
{
    // Asked through a second sign-in of alice's, so the answer is what the server holds and not
    // libpurple's own idea of it.
    return peerRoster(&aliceProbe, pump);
}

/* Asks the server until done(roster) holds; the roster changes a moment
 * after libpurple has written its request. */
std::map<std::string, std::string> serverRosterWhen(
    const std::function<bool(const std::map<std::string, std::string> &)> &done)
{
    return peerRosterWhen(&aliceProbe, done, pump);
}

/* [SECTION] The environment */

class EndToEndEnvironment : public ::testing::Environment {
public:
    // The order matters: the windows exist before thread 1 can send to them, and the server runs
    // and both peers are signed in before the program starts, so no early message is missed.
    void SetUp() override
    {
        hab = openTestQueue();
        WinRegisterClass(hab, "E2E Recorder", recorderProc, 0, 8);
        WinRegisterClass(hab, "E2E Conversation", convWindowProc, 0, 8);
        openStandInManagerAndProgress("E2E Recorder", "E2E test", &smFrame, &progressFrame);
        ASSERT_NE(startProsody({aliceUser, bobUser}), 0) << prosodyFailure();
        ASSERT_TRUE(startXmppPeer(&bobPeer, bobUser, "peer"));
        ASSERT_NE(waitForPeerLine(&bobPeer, "ready", 10000, nullptr), "") << "bob's peer did not sign in";
        ASSERT_TRUE(startXmppPeer(&aliceProbe, aliceUser, "probe"));
        ASSERT_NE(waitForPeerLine(&aliceProbe, "ready", 10000, nullptr), "") << "alice's probe did not sign in";
        userDir = makeUserDir("e2e");
        // Started last, with pumpOnce to keep the GUI answering while it comes up.
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
    }
    void TearDown() override
    {
        // The program's window handles go first, then thread 1, then the peers and the server it
        // talks to. The records are cleared after thread 1 has ended, since nodes may point to
        // them until then.
        forgetProgramWindows();
        thread1::stop(pumpOnce);
        stopXmppPeer(&aliceProbe);
        stopXmppPeer(&bobPeer);
        stopProsody();
        removeTree(userDir);
        records.clear();
        WinTerminate(hab);
        /* Every string that went through the channel was freed by its new owner. */
        testing::internal::CaptureStdout();
        // Last of all, when the owners of checked memory have gone. The checker's report goes to
        // standard output, so it is captured around this call.
        shutdownMemoryChecker();
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EndToEndEnvironment);

/* [SECTION] Tests */

PurpleAccount *alice;
// Both accounts are set by the first test, used by the later ones and set back to null once
// removed. carol has no password and never signs in.
PurpleAccount *carol;

// Each test starts by noting how long seen is and looks only at what came after, so messages from
// earlier tests do not count.
class Channel : public ::testing::Test {
protected:
    size_t from = 0;
    void SetUp() override { from = seen.size(); }

    BuddyRecord *recordOf(PurpleBlistNode *node)
    {
        // Null for a node that was never announced, and for a null node. Commands take this record
        // and not the node itself.
        auto found = records.find(node);
        return found == records.end() ? nullptr : found->second.get();
    }
    PurpleBlistNode *buddyNode(const char *name)
    {
        // The lock covers the lookup only. The node can be used after it because thread 1 removes
        // nodes only when a test's command tells it to. alice must be set by then.
        PurpleLockGuard lock;
        return (PurpleBlistNode *)purple_find_buddy(alice, name);
    }
    PurpleBlistNode *groupNode(const char *name)
    {
        PurpleLockGuard lock;
        return (PurpleBlistNode *)purple_find_group(name);
    }
};

// One account to create and what is expected of it; account points to the global that receives the
// result for the later tests.
struct NewAccountCase {
    const char *name;
    const char *password;
    gboolean remembers;
    PurpleAccount **account;
};

TEST_F(Channel, NewAccountIsAddedAndListedInTheSessionManager)
{
    const NewAccountCase cases[] = {{aliceName, "alice-pw", TRUE, &alice},
                                    {"carol@localhost/parlovi", "", FALSE, &carol}};
    for (const NewAccountCase &c : cases) {
        size_t at = seen.size();
        // Three strings follow: name, password and protocol, each handed over for thread 1 to
        // free.
        ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checked(c.name), (uintptr_t)checked(c.password),
                       (uintptr_t)checked("prpl-jabber"));
        const Seen *listed = waitForSeen(at, [](const Seen &s) { return s.msg == WM_ACCOUNTUPDATE; });
        ASSERT_TRUE(listed) << c.name << ": no WM_ACCOUNTUPDATE";
        EXPECT_EQ(listed->hwnd, smClientWin.load());
        EXPECT_EQ(listed->mp2, MPFROMLONG(1));
        PurpleAccount *account = (PurpleAccount *)listed->mp1;
        // Taken only after the wait: thread 1 needs the lock to carry out the command, so holding
        // it while pumping would stall the test.
        PurpleLockGuard lock;
        EXPECT_EQ(purple_accounts_find(c.name, "prpl-jabber"), account) << c.name;
        EXPECT_EQ(purple_account_get_remember_password(account), c.remembers) << c.name;
        // str() gives "(null)" for a null pointer. For carol the empty password is thus expected
        // to be stored as none at all, and not remembered.
        EXPECT_EQ(str(purple_account_get_password(account)), c.remembers ? c.password : "(null)");
        EXPECT_FALSE(purple_account_get_enabled(account, PARLOVI_UI)) << c.name;
        *c.account = account;
    }
}

TEST_F(Channel, LoginCreatesTheBuddyListAndSignsIn)
{
    ASSERT_TRUE(alice);
    {
        /* What the session editor sets in an existing account. */
        PurpleLockGuard lock;
        // Must come before the login, or the account would look for its server at the default
        // place.
        pointAtLocalServer(alice);
        ASSERT_NE(purple_get_blist(), nullptr);
        EXPECT_EQ(purple_get_blist()->ui_data, nullptr)
            << "the first login of a run gives the list its window";
    }
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice);
    const Seen *status = waitForSeen(from, [](const Seen &s) { return s.msg == WM_ACCOUNTSTATUS; });
    ASSERT_TRUE(status) << "no WM_ACCOUNTSTATUS";
    EXPECT_EQ(status->hwnd, smClientWin.load());
    EXPECT_EQ(status->mp1, (MPARAM)alice);
    EXPECT_EQ(status->mp2, MPFROMLONG(1));
    const Seen *newList = seenSince(from, [](const Seen &s) { return s.msg == WM_NEWBLIST; });
    ASSERT_TRUE(newList);
    EXPECT_EQ(newList->hwnd, smClientWin.load());
    // Both pointers lead into seen and nothing was pumped between the two searches, so the lower
    // address is the earlier message: the list has its window before the account is reported as
    // signed in.
    EXPECT_LT(newList, status);
    EXPECT_TRUE(seenSince(from, [](const Seen &s) { return s.msg == WM_PROGRESSTEXT; }));
    PurpleLockGuard lock;
    EXPECT_TRUE(purple_account_is_connected(alice));
    EXPECT_TRUE(purple_account_get_enabled(alice, PARLOVI_UI));
    EXPECT_EQ((HWND)purple_get_blist()->ui_data, blistClientWin.load());
    PurpleSavedStatus *current = purple_savedstatus_get_current();
    ASSERT_TRUE(current);
    EXPECT_EQ(purple_savedstatus_get_type(current), PURPLE_STATUS_AVAILABLE);
}

TEST_F(Channel, NewGroupIsAddedOnceAtTheRoot)
{
    ipcSendCommand(IPC_NEW_GROUP, 1, (uintptr_t)checked("Friends"));
    flushChannel();
    std::vector<std::string> nodes = textsOf(from, WM_NEWNODE);
    // The whole list is compared, so a second announcement of the group or any stray node fails
    // too.
    EXPECT_EQ(nodes, std::vector<std::string>{"group Friends"});
    const Seen *node = seenSince(from, [](const Seen &s) { return s.msg == WM_NEWNODE; });
    ASSERT_TRUE(node);
    EXPECT_EQ(node->hwnd, blistClientWin.load());
    PurpleBlistNode *group = groupNode("Friends");
    ASSERT_TRUE(group);
    EXPECT_TRUE(recordOf(group));
    {
        PurpleLockGuard lock;
        EXPECT_EQ(group->parent, nullptr);
    }
    /* A second one of the same name adds nothing. */
    size_t again = seen.size();
    ipcSendCommand(IPC_NEW_GROUP, 1, (uintptr_t)checked("Friends"));
    flushChannel();
    EXPECT_TRUE(textsOf(again, WM_NEWNODE).empty());
    // The same node as before, so the group was not replaced by a new one of that name.
    EXPECT_EQ(groupNode("Friends"), group);
}

TEST_F(Channel, NewBuddyIsListedAndOnTheServerRoster)
{
    ASSERT_TRUE(groupNode("Friends"));
    // The strings are the buddy, the account, its protocol and the group, in that order.
    ipcSendCommand(IPC_NEW_BUDDY, 4, (uintptr_t)checked("bob@localhost"), (uintptr_t)checked(aliceName),
                   (uintptr_t)checked("prpl-jabber"), (uintptr_t)checked("Friends"));
    ASSERT_TRUE(waitForSeen(from, [](const Seen &s) {
        return s.msg == WM_UPDATEBUDDY && s.text == "buddy bob@localhost";
    })) << "no WM_UPDATEBUDDY for bob";
    flushChannel();
    EXPECT_TRUE(contains(textsOf(from, WM_NEWNODE), "buddy bob@localhost"));
    // The group was announced by the test before; adding a buddy to it must not list it a second
    // time.
    EXPECT_FALSE(contains(textsOf(from, WM_NEWNODE), "group Friends"));
    PurpleBlistNode *bob = buddyNode("bob@localhost");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(recordOf(bob));
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_group_get_name(purple_buddy_get_group((PurpleBuddy *)bob)), "Friends");
    }
    auto roster = serverRosterWhen([](const auto &r) { return r.count("bob@localhost") > 0; });
    ASSERT_EQ(roster.count("bob@localhost"), 1u);
    // The groups stand between the subscription and the name, so a blank comes before them.
    EXPECT_NE(roster["bob@localhost"].find(" Friends"), std::string::npos) << roster["bob@localhost"];
}

TEST_F(Channel, NewBuddyInAMissingGroupCreatesTheGroupFirst)
{
    ipcSendCommand(IPC_NEW_BUDDY, 4, (uintptr_t)checked("dave@localhost"), (uintptr_t)checked(aliceName),
                   (uintptr_t)checked("prpl-jabber"), (uintptr_t)checked("Work"));
    flushChannel();
    std::vector<std::string> nodes = textsOf(from, WM_NEWNODE);
    auto group = std::find(nodes.begin(), nodes.end(), "group Work");
    ASSERT_NE(group, nodes.end());
    // The GUI needs the parent before the child, so the group's position in the list must be the
    // lower one.
    EXPECT_LT(group, std::find(nodes.begin(), nodes.end(), "buddy dave@localhost"));
    PurpleBlistNode *dave = buddyNode("dave@localhost");
    ASSERT_TRUE(dave);
    PurpleLockGuard lock;
    EXPECT_STREQ(purple_group_get_name(purple_buddy_get_group((PurpleBuddy *)dave)), "Work");
}

TEST_F(Channel, NewBuddyOfAnUnknownAccountAddsNothing)
{
    ipcSendCommand(IPC_NEW_BUDDY, 4, (uintptr_t)checked("erin@localhost"),
                   (uintptr_t)checked("nobody@localhost/parlovi"), (uintptr_t)checked("prpl-jabber"),
                   (uintptr_t)checked("Strangers"));
    flushChannel();
    EXPECT_TRUE(textsOf(from, WM_NEWNODE).empty());
    // The group is not made either: the account is looked up before anything is added. The four
    // strings must be freed all the same, which the leak report at the end confirms.
    EXPECT_FALSE(groupNode("Strangers"));
}

TEST_F(Channel, AliasIsSetLocallyInTheRecordAndOnTheServer)
{
    PurpleBlistNode *bob = buddyNode("bob@localhost");
    ASSERT_TRUE(bob);
    BuddyRecord *record = recordOf(bob);
    ASSERT_TRUE(record);
    /* The row's text is the GUI's own: thread 1 frees its copy of the new
     * one and asks for the row's update instead of writing into it. */
    PSZ shown = record->core.pszTree;
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)record, (uintptr_t)checked("Bobby"));
    flushChannel();
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_buddy_get_local_buddy_alias((PurpleBuddy *)bob), "Bobby");
        // Compares the pointers, not the texts: even an equal text in a new place would mean that
        // thread 1 had written to the record.
        EXPECT_EQ(record->core.pszTree, shown) << "thread 1 wrote the row's text";
    }
    EXPECT_TRUE(waitForSeen(from, [](const Seen &s) {
        return s.msg == WM_UPDATEBUDDY && s.text == "buddy bob@localhost";
    })) << "no update for the row";
    auto roster = serverRosterWhen([](const auto &r) {
        auto bobItem = r.find("bob@localhost");
        // The name is the last part of the value, so the alias is its ending; " Bobby" is six
        // characters. The length is tested first because size() - 6 would wrap round on a shorter
        // value.
        return bobItem != r.end() && bobItem->second.size() >= 6 &&
               bobItem->second.compare(bobItem->second.size() - 6, 6, " Bobby") == 0;
    });
    EXPECT_EQ(roster.count("bob@localhost"), 1u);
    EXPECT_NE(roster["bob@localhost"].find(" Bobby"), std::string::npos) << roster["bob@localhost"];
}

// Opened by the next test, written to by the two after it, and null again once its window has been
// closed.
PurpleConversation *conv;

TEST_F(Channel, CreateConvOpensAConversationWithTheBuddy)
{
    PurpleBlistNode *bob = buddyNode("bob@localhost");
    ASSERT_TRUE(bob);
    ipcSendCommand(IPC_CREATE_CONV, 1, (uintptr_t)recordOf(bob));
    const Seen *opened = waitForSeen(from, [](const Seen &s) { return s.msg == WM_NEWCONV; });
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->hwnd, blistClientWin.load());
    EXPECT_EQ(opened->text, "bob@localhost");
    conv = opened->conv;
    PurpleLockGuard lock;
    EXPECT_EQ(purple_conversation_get_account(conv), alice);
    EXPECT_EQ(purple_conversation_get_type(conv), PURPLE_CONV_TYPE_IM);
    EXPECT_EQ(purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, "bob@localhost", alice), conv);
}

std::string longText()
{
    std::string text;
    // Each piece carries the offset at which it starts, so a part that is lost, doubled or out of
    // place makes the text differ. The result is a little over 100,000 characters.
    while (text.size() < 100000)
        text += "a line pasted at length " + std::to_string(text.size()) + ";";
    return text;
}

TEST_F(Channel, SendImReachesThePeerAndEchoesInTheConversation)
{
    ASSERT_TRUE(conv);
    /* The long one is more than the socket takes at once. */
    const std::string texts[] = {"Hello Bob", longText()};
    for (const std::string &text : texts) {
        size_t at = seen.size();
        PurpleConvIm *im;
        const char *sender;
        {
            PurpleLockGuard lock;
            im = purple_conversation_get_im_data(conv);
            // The name to show for alice's own lines: her alias, or her username when she has
            // none.
            sender = purple_account_get_alias(alice) ? purple_account_get_alias(alice)
                                                     : purple_account_get_username(alice);
        }
        ipcSendIm(im, sender, text.c_str());
        // Pumps while it waits, since the echo to the conversation window is a handshake that
        // thread 1 has to get past.
        std::string got = waitForPeerLine(&bobPeer, "message ", 10000, pump);
        EXPECT_EQ(got, "message alice@localhost " + text);
        const Seen *echo = waitForSeen(at, [](const Seen &s) {
            // The send flag separates alice's own echoed line from anything that comes in.
            return s.msg == WM_WRITECONV && (s.flags & PURPLE_MESSAGE_SEND);
        });
        ASSERT_TRUE(echo) << text.size() << " bytes: no echo";
        EXPECT_EQ(echo->conv, conv);
        EXPECT_EQ(echo->text, text);
    }
}

TEST_F(Channel, PeerReplyIsWrittenToTheConversation)
{
    ASSERT_TRUE(conv);
    // An order to bob's peer, which sends the text to alice from outside; only the receiving side
    // runs through the program.
    sendToPeer(&bobPeer, std::string("send ") + aliceName + " Hello Alice");
    const Seen *line = waitForSeen(from, [](const Seen &s) {
        return s.msg == WM_WRITECONV && (s.flags & PURPLE_MESSAGE_RECV);
    });
    ASSERT_TRUE(line) << "alice got no line";
    EXPECT_EQ(line->conv, conv);
    EXPECT_EQ(line->text, "Hello Alice");
}

TEST_F(Channel, DestroyConvOfAnUnboundConversationPostsNothing)
{
    ASSERT_TRUE(conv);
    HWND client;
    {
        /* What the closing conversation window does before it writes. */
        PurpleLockGuard lock;
        // The handle is saved before the tie is cut, since it is needed to destroy the window.
        // With ui_data null, thread 1 finds no window to notify when it destroys the conversation.
        client = (HWND)conv->ui_data;
        conv->ui_data = nullptr;
    }
    WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
    ipcSendCommand(IPC_DESTROY_CONV, 1, (uintptr_t)conv);
    flushChannel();
    EXPECT_FALSE(seenSince(from, [](const Seen &s) { return s.msg == WM_DESTROYCONV; }));
    PurpleLockGuard lock;
    EXPECT_EQ(purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, "bob@localhost", alice), nullptr);
    // The conversation no longer exists, so later code must not reach it through this pointer.
    conv = nullptr;
}

TEST_F(Channel, RemoveBuddyLocalLeavesTheServerRosterAlone)
{
    PurpleBlistNode *dave = buddyNode("dave@localhost");
    ASSERT_TRUE(dave);
    // dave has to be on the server before he is removed here, or finding him there afterwards
    // would prove nothing about the removal.
    auto before = serverRosterWhen([](const auto &r) { return r.count("dave@localhost") > 0; });
    ASSERT_EQ(before.count("dave@localhost"), 1u);
    /* No group record: the buddy goes all the same. */
    ipcSendCommand(IPC_REMOVE_BUDDY_LOCAL, 2, (uintptr_t)recordOf(dave), (uintptr_t)0);
    flushChannel();
    EXPECT_TRUE(contains(textsOf(from, WM_REMOVEBUDDY), "buddy dave@localhost"));
    EXPECT_FALSE(buddyNode("dave@localhost"));
    // Time for a wrongly sent removal to reach the server before the roster is read.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(serverRoster().count("dave@localhost"), 1u);
}

TEST_F(Channel, RemoveBuddyServerTakesItOffTheServerRosterToo)
{
    PurpleBlistNode *bob = buddyNode("bob@localhost");
    PurpleBlistNode *friends = groupNode("Friends");
    ASSERT_TRUE(bob && friends);
    ipcSendCommand(IPC_REMOVE_BUDDY_SERVER, 2, (uintptr_t)recordOf(bob), (uintptr_t)recordOf(friends));
    flushChannel();
    EXPECT_TRUE(contains(textsOf(from, WM_REMOVEBUDDY), "buddy bob@localhost"));
    EXPECT_FALSE(buddyNode("bob@localhost"));
    auto roster = serverRosterWhen([](const auto &r) { return r.count("bob@localhost") == 0; });
    EXPECT_EQ(roster.count("bob@localhost"), 0u);
    // Still there from the test before, which removed him locally only: the command took off the
    // one buddy it named.
    EXPECT_EQ(roster.count("dave@localhost"), 1u);
}

TEST_F(Channel, RemoveGroupTakesTheEmptyGroupOut)
{
    PurpleBlistNode *work = groupNode("Work");
    ASSERT_TRUE(work);
    ipcSendCommand(IPC_REMOVE_GROUP, 1, (uintptr_t)recordOf(work));
    flushChannel();
    // Groups leave through the same message as buddies; the text tells them apart. Work is empty
    // because dave was its only buddy.
    EXPECT_TRUE(contains(textsOf(from, WM_REMOVEBUDDY), "group Work"));
    EXPECT_FALSE(groupNode("Work"));
    EXPECT_TRUE(groupNode("Friends"));
}

TEST_F(Channel, DisconnectSignsOutAndReportsIt)
{
    ASSERT_TRUE(alice);
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)alice);
    const Seen *status = waitForSeen(from, [](const Seen &s) { return s.msg == WM_ACCOUNTSTATUS; });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->hwnd, smClientWin.load());
    EXPECT_EQ(status->mp1, (MPARAM)alice);
    // The same message as at sign-in, where mp2 was 1; 0 means signed out.
    EXPECT_EQ(status->mp2, MPFROMLONG(0));
    PurpleLockGuard lock;
    EXPECT_FALSE(purple_account_is_connected(alice));
    EXPECT_FALSE(purple_account_get_enabled(alice, PARLOVI_UI));
}

TEST_F(Channel, RemoveAccountForgetsTheAccounts)
{
    ASSERT_TRUE(alice && carol);
    {
        PurpleLockGuard lock;
        // Exactly the two from the first test, so the failed commands in between added no account.
        ASSERT_EQ(g_list_length(purple_accounts_get_all()), 2u);
    }
    ipcSendCommand(IPC_REMOVE_ACCOUNT, 1, (uintptr_t)carol);
    ipcSendCommand(IPC_REMOVE_ACCOUNT, 1, (uintptr_t)alice);
    flushChannel();
    PurpleLockGuard lock;
    EXPECT_EQ(purple_accounts_find(aliceName, "prpl-jabber"), nullptr);
    EXPECT_EQ(purple_accounts_find("carol@localhost/parlovi", "prpl-jabber"), nullptr);
    EXPECT_EQ(purple_accounts_get_all(), nullptr);
    // Cleared because the accounts are freed; tests that need one assert that it is set before
    // they use it.
    alice = carol = nullptr;
}

TEST_F(Channel, QuitEndsLibpurpleAndTheLoop)
{
    /* As the GUI thread does before it writes IPC_QUIT. */
    smFrameWin = smClientWin = blistFrameWin = blistClientWin = 0;
    // With the handles at 0 before the command is written, thread 1 has no window to address while
    // libpurple shuts down, and so none to wait for.
    progressFrameWin = progressClientWin = 0;
    // Has to be the last command of the run: the loop that reads the channel ends with it, so this
    // test must stay behind the others.
    ipcWriteCode(IPC_QUIT);
    ASSERT_TRUE(pumpUntil([] { return thread1::ended.load(); })) << "thread 1's loop did not end";
    EXPECT_EQ(loop.load(), nullptr);
    EXPECT_EQ(purple_get_core(), nullptr);
}

} // namespace
