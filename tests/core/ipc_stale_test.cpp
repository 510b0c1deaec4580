/* Commands whose objects went between the GUI's write and thread 1's read:
 * real libpurple (no account signed in), the test's thread as thread 1.
 * Each object is made, named in a command, then freed as libpurple or the
 * GUI frees it; the dispatcher must drop the command without touching it
 * (the address sanitizer sees any use) and free what the command owned.
 * The same commands on live objects still do their work. */
#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "liveblocks.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "purplelock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/* [SECTION] Fixture */

std::string userDir;

// One libpurple core, one command channel and one user directory serve every test in the program:
// googletest calls SetUp before the first test and TearDown after the last. State therefore
// carries over from test to test, so each test has to remove the accounts, groups and records it
// made.
class PurpleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        // mkdtemp replaces the X's in place, so the template has to be a writable array. The
        // result is copied to userDir because the array ends with SetUp, while TearDown still
        // needs the path.
        char dir[] = "/tmp/ipc_stale_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        userDir = dir;
        // A socket pair buffers what is written, so a command can be sent and its object freed on
        // this same thread before dispatchOne reads the command from end 0.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        // Taken once and held until TearDown, because the test's thread acts as thread 1 for the
        // whole run. The tests call libpurple directly and never take the lock themselves.
        purpleLock();
        // Has to come before purple_core_init, which already reads settings from the user
        // directory. Otherwise the run would use the real profile of whoever starts it.
        purple_util_set_user_dir(userDir.c_str());
        installUiOps();
        ASSERT_TRUE(purple_core_init(PARLOVI_UI));
        purple_blist_load();
    }
    void TearDown() override
    {
        // The core quits under the lock and before the count below, so checked blocks released
        // during shutdown are not taken for leaks. The directory is removed last, since libpurple
        // may still save files while quitting.
        purple_core_quit();
        purpleUnlock();
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        EXPECT_EQ(liveBlocks(), 0) << "checked blocks left at exit";
        expectCleanLeakReport();
        std::string remove = "rm -rf '" + userDir + "'";
        EXPECT_EQ(system(remove.c_str()), 0);
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new PurpleEnvironment);

/* Runs one command from the channel and returns its log; the channel must
 * be empty after it, or the command was read out of step. */
std::string dispatchOne()
{
    testing::internal::CaptureStdout();
    // Called directly, as an event loop would call its input handler for a readable descriptor. No
    // loop runs in these tests, so nothing reads the channel except this call.
    plv_communicate_to_thread1(nullptr, ipc_socks[0], PURPLE_INPUT_READ);
    std::string log = testing::internal::GetCapturedStdout();
    // With a timeout of 0, poll returns at once with the number of readable descriptors. If a
    // dropped command left one of its arguments unread, poll would return 1 here, and the next
    // dispatch would start in the middle of the old command.
    pollfd p = {ipc_socks[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "bytes left behind the command";
    return log;
}

PurpleAccount *newAccount(const char *name)
{
    // The account is only put in libpurple's list, not enabled or connected, so nothing goes over
    // the network. The list owns it from then on, and purple_accounts_delete both removes and
    // frees it.
    PurpleAccount *account = purple_account_new(name, "prpl-jabber");
    purple_accounts_add(account);
    return account;
}

/* An account with a connection, which conversations need: it connects
 * to a port where nothing listens, and stays connecting while the test
 * runs no loop. */
PurpleAccount *connectingAccount(const char *name)
{
    PurpleAccount *account = newAccount(name);
    // Without a password libpurple would ask for one instead of starting the login, and there
    // would be no connection.
    purple_account_set_password(account, "unused");
    purple_account_set_string(account, "connect_server", "127.0.0.1");
    purple_account_set_int(account, "port", 9);
    // purple_account_connect does nothing for an account that is not enabled for the running UI,
    // so this comes first. The server and port are set earlier still, because the login reads them
    // as it starts.
    purple_account_set_enabled(account, PARLOVI_UI, TRUE);
    purple_account_connect(account);
    EXPECT_NE(purple_account_get_connection(account), nullptr);
    return account;
}

PurpleConversation *newConversation(PurpleAccount *account)
{
    PurpleConversation *conv =
        purple_conversation_new(PURPLE_CONV_TYPE_IM, account, "peer@localhost");
    EXPECT_NE(conv, nullptr);
    return conv;
}

/* The GUI's record of a node, as the buddy list window makes it. */
BuddyRecord *attachRecord(PurpleBlistNode *node)
{
    // The block is zeroed, which LiveCommands relies on when it expects the row's text to be still
    // null. It counts in liveBlocks until checkedFree.
    BuddyRecord *record = (BuddyRecord *)checkedCalloc(1, sizeof(BuddyRecord));
    record->node = node;
    node->ui_data = record;
    return record;
}

/* The list window lets a record go, and then frees it, when its node
 * goes. */
BuddyRecord *detachRecord(PurpleBlistNode *node)
{
    BuddyRecord *record = (BuddyRecord *)node->ui_data;
    // The record is reported gone while it is still allocated and before its node is removed. It
    // is returned rather than freed, so the caller can remove the node first, or reuse the block
    // as the address test does.
    ipcObjectGone(record);
    node->ui_data = NULL;
    return record;
}

void removeBuddyAndRecord(PurpleBuddy *buddy)
{
    // The record is fetched first, because the node holding the pointer is freed by the next call.
    // It is null when the list window's clearing was already played out, and then there is nothing
    // left to free.
    BuddyRecord *record = detachRecord((PurpleBlistNode *)buddy);
    purple_blist_remove_buddy(buddy);
    if (record)
        checkedFree(record);
}

// A null buddy or group means that the test has already removed it, and removeContact then skips
// it. The records are kept here as well as in the nodes, so their addresses outlast the nodes.
struct Contact {
    PurpleAccount *account;
    PurpleGroup *group;
    PurpleBuddy *buddy;
    BuddyRecord *groupRecord;
    BuddyRecord *buddyRecord;
};

Contact newContact(PurpleAccount *account)
{
    Contact c;
    c.account = account;
    c.group = purple_group_new("Friends");
    purple_blist_add_group(c.group, NULL);
    c.buddy = purple_buddy_new(c.account, "peer@localhost", NULL);
    // With no contact given, libpurple makes one, so the buddy sits two levels below the group:
    // group, contact, buddy. The contact node in between gets no record.
    purple_blist_add_buddy(c.buddy, NULL, c.group, NULL);
    c.groupRecord = attachRecord((PurpleBlistNode *)c.group);
    c.buddyRecord = attachRecord((PurpleBlistNode *)c.buddy);
    return c;
}

void removeContact(Contact *c)
{
    // The order matters: libpurple does not remove a group that still has children, and deleting
    // the account would take its remaining buddies out of the list before their records were
    // detached.
    if (c->buddy)
        removeBuddyAndRecord(c->buddy);
    if (c->group) {
        detachRecord((PurpleBlistNode *)c->group);
        purple_blist_remove_group(c->group);
        checkedFree(c->groupRecord);
    }
    purple_accounts_delete(c->account);
}

/* Writers of cases: the command is written while its object lives, then
 * the object goes. */
std::function<void()> thenAccountGoes(ULONG code)
{
    // Nothing happens while the table of cases is built; the object is made when the case runs.
    // The code is captured by value because the closure outlives this call.
    return [code] {
        PurpleAccount *a = newAccount("gone@localhost");
        // The number after the command code is the count of arguments that follow, here one: the
        // address of the account.
        ipcSendCommand(code, 1, (uintptr_t)a);
        purple_accounts_delete(a);
    };
}

std::function<void()> thenContactGoes(void (*write)(const Contact &))
{
    // The writer is a plain function pointer, so the lambdas given to it can capture nothing and
    // get all they need from the contact. Buddy, group, both records and account are gone when
    // this returns.
    return [write] {
        Contact c = newContact(newAccount("me@localhost"));
        write(c);
        removeContact(&c);
    };
}

std::function<void()> thenConversationGoes(void (*write)(PurpleConversation *))
{
    return [write] {
        PurpleAccount *a = connectingAccount("me@localhost");
        PurpleConversation *conv = newConversation(a);
        write(conv);
        // The conversation goes before its account, so the command's pointer is stale by the
        // conversation's own end and not just through the account's removal.
        purple_conversation_destroy(conv);
        purple_accounts_delete(a);
    };
}

/* A chat kept in the list, with its record, removed after the write. */
std::function<void()> thenChatGoes(void (*write)(BuddyRecord *record))
{
    return [write] {
        PurpleAccount *a = newAccount("me@localhost");
        PurpleGroup *g = purple_group_new("Rooms");
        purple_blist_add_group(g, NULL);
        // The table frees its keys and values with g_free, so both must be g_strdup copies and not
        // literals or checked strings. The chat takes the table over and frees it with itself.
        GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(components, g_strdup("room"), g_strdup("lobby"));
        PurpleChat *chat = purple_chat_new(a, "Lobby", components);
        purple_blist_add_chat(chat, g, NULL);
        BuddyRecord *record = attachRecord((PurpleBlistNode *)chat);
        write(record);
        // Same order as for a buddy: report the record, remove the node, free the record. The
        // group follows, as it must be empty to be removed.
        detachRecord((PurpleBlistNode *)chat);
        purple_blist_remove_chat(chat);
        checkedFree(record);
        purple_blist_remove_group(g);
        purple_accounts_delete(a);
    };
}

/* The checked strings of one field pair, for IPC_JOIN_CHAT and IPC_ADD_CHAT. */
char *pairKey[1], *pairValue[1];
void checkedPair(void)
{
    // The strings pass to the command, which has them freed once it is dispatched. Both arrays
    // must therefore be filled anew before each ipcSendAddChat; a second send without this would
    // pass freed pointers.
    pairKey[0] = (char *)checkedStrdup("room");
    pairValue[0] = (char *)checkedStrdup("lobby");
}

/* libpurple frees a request's data once it has closed the request. */
std::function<void()> thenRequestWithdrawn(void (*write)(void *data, void *handle))
{
    return [write] {
        // No memory lies behind the handle, so it can only serve to tell requests apart. The data
        // is a real block, so a use after the g_free below is seen.
        void *data = g_malloc0(64), *handle = (void *)0x7001;
        ipcRequestOpened(handle, data);
        write(data, handle);
        ipcRequestClosed(handle);
        g_free(data);
    };
}

// Shared by both callbacks, so it has to be reset before each dispatch. A plain bool is enough,
// since the dispatcher runs on the test's own thread.
bool called;
void actionAnswered(void *, int) { called = true; }
void textAnswered(void *, const char *) { called = true; }

/* [SECTION] Stale commands */

struct StaleCase {
    const char *name;
    /* Makes the object, writes the command, frees the object. */
    std::function<void()> writeThenFree;
    // Searched for anywhere in the captured output, so other log lines do not matter. Where the
    // start of a line is not fixed, as for closing a conversation, only its end is given.
    const char *dropped; /* the dispatcher's line */
};

// Each row runs on its own: write and free, dispatch once, then check the log line, the callback
// flag, the block count and the account list. A row must leave nothing behind, or it would upset
// the rows after it.
TEST(StaleCommands, AreDroppedWithoutTouchingWhatWentAndFreeWhatTheyOwned)
{
    const StaleCase cases[] = {
        {"login of a deleted account",
         thenAccountGoes(IPC_LOGIN),
         "Login:  The account is gone.\n"},
        {"logout of a deleted account",
         thenAccountGoes(IPC_DISCONNECT_ACCOUNT),
         "Disconnect Account:  The account is gone.\n"},
        {"removal of a deleted account",
         thenAccountGoes(IPC_REMOVE_ACCOUNT),
         "Remove Account:  The account is gone already.\n"},
        {"alias of a removed buddy",
         thenContactGoes([](const Contact &c) {
             // The alias text is a checked block that belongs to the command, so dropping the
             // command must free it although the alias is never set.
             ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)c.buddyRecord,
                            (uintptr_t)checkedStrdup("New name"));
         }),
         "Set alias:  The buddy is gone.\n"},
        {"conversation with a removed buddy",
         thenContactGoes([](const Contact &c) {
             ipcSendCommand(IPC_CREATE_CONV, 1, (uintptr_t)c.buddyRecord);
         }),
         "Create conversation:  The buddy is gone.\n"},
        {"server removal of a removed buddy",
         thenContactGoes([](const Contact &c) {
             ipcSendCommand(IPC_REMOVE_BUDDY_SERVER, 2, (uintptr_t)c.buddyRecord,
                            (uintptr_t)c.groupRecord);
         }),
         "Remove buddy:  The buddy or its group is gone.\n"},
        {"local removal of a removed buddy",
         thenContactGoes([](const Contact &c) {
             // No group is named here, so the missing buddy alone has to cause the drop.
             ipcSendCommand(IPC_REMOVE_BUDDY_LOCAL, 2, (uintptr_t)c.buddyRecord, (uintptr_t)0);
         }),
         "Remove buddy:  The buddy or its group is gone.\n"},
        {"removal of a removed group",
         thenContactGoes([](const Contact &c) {
             ipcSendCommand(IPC_REMOVE_GROUP, 1, (uintptr_t)c.groupRecord);
         }),
         "Remove group:  The group is gone.\n"},
        {"message into a closed conversation",
         thenConversationGoes([](PurpleConversation *conv) {
             // This command names the IM data and not the conversation. That data is freed
             // together with the conversation, so its address goes stale at the same moment.
             ipcSendIm(purple_conversation_get_im_data(conv), "me", "hello");
         }),
         "Send IM:  The conversation is gone.\n"},
        {"closing a closed conversation",
         thenConversationGoes([](PurpleConversation *conv) {
             ipcSendCommand(IPC_DESTROY_CONV, 1, (uintptr_t)conv);
         }),
         "is gone already.\n"},
        {"file for a connection that went",
         [] {
             PurpleAccount *a = connectingAccount("me@localhost");
             ipcSendCommand(IPC_SEND_FILE, 3, (uintptr_t)purple_account_get_connection(a),
                            (uintptr_t)checkedStrdup("peer@localhost"),
                            (uintptr_t)checkedStrdup("/tmp/some file"));
             // Disconnecting frees the connection while the account still lives, so the connection
             // itself is what the command finds missing. Both strings of the command must be
             // freed.
             purple_account_disconnect(a);
             purple_accounts_delete(a);
         },
         "Send File:  The connection is gone.\n"},
        {"joining a removed chat",
         thenChatGoes([](BuddyRecord *r) { ipcSendCommand(IPC_JOIN_CHAT_NODE, 1, (uintptr_t)r); }),
         "Join chat:  The chat is gone.\n"},
        {"auto-join of a removed chat",
         thenChatGoes([](BuddyRecord *r) {
             ipcSendCommand(IPC_SET_CHAT_AUTOJOIN, 2, (uintptr_t)r, (uintptr_t)1);
         }),
         "Auto-join:  The chat is gone.\n"},
        {"removal of a removed chat",
         thenChatGoes([](BuddyRecord *r) { ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)r); }),
         "Remove chat:  The chat is gone.\n"},
        {"alias of a removed chat",
         thenChatGoes([](BuddyRecord *r) {
             // One command renames buddies and chats alike, naming only the record. Once the
             // record is gone its kind cannot be read from it, so the line speaks of a buddy here
             // too.
             ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)r, (uintptr_t)checkedStrdup("Hall"));
         }),
         "Set alias:  The buddy is gone.\n"},
        {"chat added for a deleted account",
         [] {
             PurpleAccount *a = newAccount("gone@localhost");
             checkedPair();
             // Four checked strings travel with this command: group, alias, key and value. All
             // four must be freed when the missing account stops it.
             ipcSendAddChat(a, (char *)checkedStrdup("Rooms"), (char *)checkedStrdup("Lobby"), 1,
                            pairKey, pairValue);
             purple_accounts_delete(a);
         },
         "Add chat:  The account is gone.\n"},
        {"action answer to a withdrawn request",
         thenRequestWithdrawn([](void *data, void *handle) {
             ipcSendActionCallback(actionAnswered, data, 0, handle);
         }),
         "Execute callback:  The request was withdrawn.\n"},
        {"input answer to a withdrawn request",
         thenRequestWithdrawn([](void *data, void *handle) {
             ipcSendInputCallback(textAnswered, data, handle, "secret");
         }),
         "Execute callback:  The request was withdrawn.\n"},
        {"file answer to a withdrawn request",
         thenRequestWithdrawn([](void *data, void *) {
             // A file answer carries no handle, so only the address of the data ties it to its
             // request.
             ipcSendFileCallback(textAnswered, data, "/tmp/received");
         }),
         "Execute callback:  The file request was withdrawn.\n"},
    };
    for (const StaleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the case makes anything. For the alias of a removed buddy the test makes
        // three checked blocks: two records and the alias text. removeContact frees the records,
        // so the count returns to this value only if the dispatcher frees the text.
        LONG before = liveBlocks();
        called = false;
        c.writeThenFree();
        std::string log = dispatchOne();
        EXPECT_NE(log.find(c.dropped), std::string::npos) << log;
        // Matters for the input answer, whose text is "secret": what a user typed must not reach
        // the log, even when the answer is dropped.
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        EXPECT_FALSE(called);
        EXPECT_EQ(liveBlocks(), before) << "the command's own blocks were not freed";
        EXPECT_EQ(purple_accounts_get_all(), nullptr);
    }
}

/* A record the dispatcher has seen alive, then freed by the GUI: with its
 * node's removal, or as the list window clears its records and leaves the
 * nodes. */
TEST(StaleCommands, RecordsSeenAliveBeforeTheyWentAreDropped)
{
    const struct {
        const char *name;
        bool removeNode;
    } cases[] = {{"node removed", true}, {"records cleared", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Contact contact = newContact(newAccount("me@localhost"));
        // This first rename succeeds, so the dispatcher has already resolved the record once.
        // Anything it kept from that must not let the second command through after the record is
        // freed.
        ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)contact.buddyRecord,
                       (uintptr_t)checkedStrdup("Seen"));
        dispatchOne();
        ASSERT_STREQ(purple_buddy_get_alias_only(contact.buddy), "Seen");
        ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)contact.buddyRecord,
                       (uintptr_t)checkedStrdup("Late"));
        if (c.removeNode) {
            removeBuddyAndRecord(contact.buddy);
            contact.buddy = NULL;
        } else {
            // The buddy stays in the list without a record, so its alias can still be read
            // afterwards: it must be "Seen" and not "Late".
            checkedFree(detachRecord((PurpleBlistNode *)contact.buddy));
        }
        std::string log = dispatchOne();
        EXPECT_NE(log.find("Set alias:  The buddy is gone.\n"), std::string::npos) << log;
        if (contact.buddy) {
            EXPECT_STREQ(purple_buddy_get_alias_only(contact.buddy), "Seen");
        }
        removeContact(&contact);
    }
}

/* A buddy that stays, named with a group that went: its removal would
 * take the wrong group, so it is dropped too and the buddy stays. */
TEST(StaleCommands, RemovalWithAGroupThatWentLeavesTheBuddy)
{
    Contact c = newContact(newAccount("me@localhost"));
    PurpleGroup *other = purple_group_new("Others");
    purple_blist_add_group(other, NULL);
    BuddyRecord *otherRecord = attachRecord((PurpleBlistNode *)other);
    // Both records are alive at the time of writing, but the buddy is in "Friends" and not in the
    // group named here. Only the other group goes before the dispatch.
    ipcSendCommand(IPC_REMOVE_BUDDY_LOCAL, 2, (uintptr_t)c.buddyRecord, (uintptr_t)otherRecord);
    detachRecord((PurpleBlistNode *)other);
    purple_blist_remove_group(other);
    checkedFree(otherRecord);
    std::string log = dispatchOne();
    EXPECT_NE(log.find("Remove buddy:  The buddy or its group is gone.\n"), std::string::npos)
        << log;
    EXPECT_EQ(purple_find_buddy(c.account, "peer@localhost"), c.buddy);
    removeContact(&c);
}

/* An object freed after the command was written, and its address given
 * to a new one before the command is read: the new one is not the one
 * the command named, though it is alive. */
TEST(StaleCommands, ANewObjectAtTheAddressOfOneThatWentIsNotTakenForIt)
{
    Contact c = newContact(newAccount("me@localhost"));
    PurpleBuddy *other = purple_buddy_new(c.account, "other@localhost", NULL);
    purple_blist_add_buddy(other, NULL, c.group, NULL);
    BuddyRecord *record = c.buddyRecord;
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)record, (uintptr_t)checkedStrdup("Late"));
    // The reuse is staged instead of left to the allocator: the record is reported gone but not
    // freed, then tied to the other buddy. Its memory stays valid, so the address sanitizer would
    // see nothing, and only the other buddy's alias can show a mistake.
    detachRecord((PurpleBlistNode *)c.buddy);
    purple_blist_remove_buddy(c.buddy);
    // removeContact now cleans up the other buddy and, through its ui_data, the reused record.
    c.buddy = other;
    record->node = (PurpleBlistNode *)other;
    ((PurpleBlistNode *)other)->ui_data = record;
    std::string log = dispatchOne();
    EXPECT_NE(log.find("Set alias:  The buddy is gone.\n"), std::string::npos) << log;
    // The other buddy was made without an alias. A dispatcher that asked only whether some live
    // record has this address would have set "Late" on it.
    EXPECT_EQ(purple_buddy_get_alias_only(other), nullptr);
    removeContact(&c);

    /* libpurple's request data and the window handles are reused alike. */
    const struct {
        const char *name;
        void (*answer)(void *data, void *handle);
        const char *dropped;
    } answers[] = {
        {"file answer",
         [](void *data, void *) { ipcSendFileCallback(textAnswered, data, "/tmp/received"); },
         "Execute callback:  The file request was withdrawn.\n"},
        {"action answer",
         [](void *data, void *handle) { ipcSendActionCallback(actionAnswered, data, 0, handle); },
         "Execute callback:  The request was withdrawn.\n"},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        void *data = g_malloc0(64), *handle = (void *)0x7002;
        ipcRequestOpened(handle, data);
        a.answer(data, handle);
        // The answer belongs to the first opening. The same handle and data are opened again
        // before the dispatch, so comparing addresses alone would find an open request and run the
        // callback.
        ipcRequestClosed(handle);
        ipcRequestOpened(handle, data);
        called = false;
        std::string answered = dispatchOne();
        EXPECT_NE(answered.find(a.dropped), std::string::npos) << answered;
        EXPECT_FALSE(called);
        ipcRequestClosed(handle);
        g_free(data);
    }
}

/* [SECTION] The same commands on live objects */

TEST(LiveCommands, StillDoTheirWork)
{
    // The account needs a connection because the test opens a conversation below. The steps build
    // on each other and take the contact apart piece by piece, so removeContact is not called at
    // the end.
    Contact c = newContact(connectingAccount("me@localhost"));
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)c.buddyRecord, (uintptr_t)checkedStrdup("Pal"));
    dispatchOne();
    EXPECT_STREQ(purple_buddy_get_alias_only(c.buddy), "Pal");
    // The record came zeroed from attachRecord. Renaming must change only libpurple's buddy, as
    // the row's text in the record is not thread 1's to write.
    EXPECT_EQ(c.buddyRecord->core.pszTree, nullptr) << "thread 1 wrote the row's text";

    ipcSendCommand(IPC_CREATE_CONV, 1, (uintptr_t)c.buddyRecord);
    dispatchOne();
    PurpleConversation *conv =
        purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, "peer@localhost", c.account);
    ASSERT_NE(conv, nullptr);
    ipcSendCommand(IPC_DESTROY_CONV, 1, (uintptr_t)conv);
    dispatchOne();
    EXPECT_EQ(purple_get_conversations(), nullptr);

    // The command removes the buddy from the list but leaves its record, which the test then frees
    // in the list window's place. The group's record is handled the same way below.
    BuddyRecord *buddyRecord = c.buddyRecord;
    ipcSendCommand(IPC_REMOVE_BUDDY_LOCAL, 2, (uintptr_t)buddyRecord, (uintptr_t)c.groupRecord);
    dispatchOne();
    EXPECT_EQ(purple_find_buddy(c.account, "peer@localhost"), nullptr);
    checkedFree(buddyRecord);
    c.buddy = NULL;

    BuddyRecord *groupRecord = c.groupRecord;
    ipcSendCommand(IPC_REMOVE_GROUP, 1, (uintptr_t)groupRecord);
    dispatchOne();
    EXPECT_EQ(purple_find_group("Friends"), nullptr);
    checkedFree(groupRecord);
    c.group = NULL;

    /* A chat added, marked for auto-join, renamed and removed. */
    checkedPair();
    // No group "Rooms" exists yet, so the dispatcher has to make it. The alias is null, so the
    // chat's name comes from its components, the value "lobby".
    ipcSendAddChat(c.account, (char *)checkedStrdup("Rooms"), NULL, 1, pairKey, pairValue);
    dispatchOne();
    PurpleGroup *rooms = purple_find_group("Rooms");
    ASSERT_NE(rooms, nullptr);
    // Chats hang directly below their group, without the contact level that buddies have, so the
    // first child should be the chat itself.
    PurpleChat *chat = (PurpleChat *)((PurpleBlistNode *)rooms)->child;
    ASSERT_TRUE(chat && PURPLE_BLIST_NODE_IS_CHAT((PurpleBlistNode *)chat));
    EXPECT_EQ(purple_chat_get_account(chat), c.account);
    EXPECT_STREQ(purple_chat_get_name(chat), "lobby");
    BuddyRecord *chatRecord = attachRecord((PurpleBlistNode *)chat);
    ipcSendCommand(IPC_SET_CHAT_AUTOJOIN, 2, (uintptr_t)chatRecord, (uintptr_t)1);
    dispatchOne();
    EXPECT_TRUE(purple_blist_node_get_bool((PurpleBlistNode *)chat, CHAT_AUTOJOIN_SETTING));
    // The alias differs from the component's value only in its capital letter, and EXPECT_STREQ
    // heeds case. "Lobby" thus proves that the alias was set, and "lobby" after the next command
    // that it was cleared.
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)chatRecord, (uintptr_t)checkedStrdup("Lobby"));
    dispatchOne();
    EXPECT_STREQ(purple_chat_get_name(chat), "Lobby");
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)chatRecord, (uintptr_t)checkedStrdup(""));
    dispatchOne();
    EXPECT_STREQ(purple_chat_get_name(chat), "lobby") << "an emptied alias shows the name again";
    ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)chatRecord);
    dispatchOne();
    EXPECT_EQ(((PurpleBlistNode *)rooms)->child, nullptr);
    checkedFree(chatRecord);
    // Removing the last chat leaves the empty group in the list, so the test takes it out itself.
    purple_blist_remove_group(rooms);

    ipcSendCommand(IPC_REMOVE_ACCOUNT, 1, (uintptr_t)c.account);
    dispatchOne();
    EXPECT_EQ(purple_accounts_get_all(), nullptr);
}

TEST(LiveCommands, AnswersToOpenRequestsAreCalled)
{
    void *data = g_malloc0(64), *handle = (void *)0x7004;
    // The closures hold data and handle by reference, which works because they run only inside
    // this function. Input and file answers share one callback, as both hand over a text.
    const std::vector<std::function<void()>> answers = {
        [&] { ipcSendActionCallback(actionAnswered, data, 1, handle); },
        [&] { ipcSendInputCallback(textAnswered, data, handle, "typed"); },
        [&] { ipcSendFileCallback(textAnswered, data, "/tmp/chosen"); },
    };
    for (const auto &answer : answers) {
        // Each answer gets an opening of its own, though handle and data stay the same. This is
        // the counterpart of the reuse test: an answer written after the reopening belongs to the
        // current request and must run its callback.
        ipcRequestOpened(handle, data);
        called = false;
        answer();
        dispatchOne();
        EXPECT_TRUE(called);
        ipcRequestClosed(handle);
    }
    g_free(data);
}

} // namespace
