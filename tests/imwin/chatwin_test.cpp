// The group chat window under libpurple's chat calls made on a thread of
// their own, as thread 1 makes them: joining opens a window titled by the
// chat; members listed by rank then name with their flags and following
// renames, parts and flag changes; the topic shown as text and set from its
// line; lines typed and sent to the chat; leaving makes the window
// read-only, signing out keeps it for the next join, closing it ends the
// chat.
#include "imwintest.h"
#include "servers/liveblocks.h"

#include "pmlistbox.h"
#include "sessionwin.h"

#include <algorithm>

using namespace imwintest;

namespace {

// Runs libpurple's chat calls on thread 1 and checks what the chat window shows and which commands
// it sends back. A test joins a chat through the fixture, changes it with onLoop1, lets the GUI
// settle, and then reads the controls' text or the recorded commands. The environment's account
// and connection are shared by all the tests, while the conversation and the command record belong
// to one test at a time. Joining has to come first, since the other helpers work on the
// conversation it stores.
class ChatEnvironment : public ImEnvironment {
protected:
    const char *folder() const override { return "chatwin"; }
    void addAccount() override
    {
        purple_set_blist(purple_blist_new());
        /* A connected IRC account without a network, as the IM window's
         * tests have: chats open only on a connection. */
        account = purple_account_new("me", "prpl-irc");
        connect();
        // With chat logging off, the lines written by the tests leave no log files behind.
        purple_prefs_set_bool("/purple/logging/log_chats", FALSE);
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ChatEnvironment);

/* Work on thread 1, then what its loop does when idle: member changes
 * are handed over then. */
void onLoop1(const std::function<void()> &work)
{
    onThread1([&] {
        work();
        // FALSE makes each turn return at once when nothing is ready, so the loop ends as soon as
        // the idle work has run and doesn't wait for timers that aren't due.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
}

// The title belongs to the frame, which is the parent of the client window the tests hold.
std::string frameTitle(HWND client)
{
    return windowText(WinQueryWindow(client, QW_PARENT));
}

class ChatWindow : public ::testing::Test {
protected:
    // Tests count commands exactly, for example one IPC_SEND_CHAT, so those of an earlier test
    // must not be in the record.
    void SetUp() override { commands().clear(); }
    void TearDown() override
    {
        // A test that ended its own conversation sets conv to null, and a conversation may have no
        // window; both are passed over here. Destroying the frame takes the client with it.
        if (conv) {
            HWND client = clientOf(conv);
            if (client)
                WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
        }
        settle(40);
    }
    /* The server says the user joined: libpurple opens the chat. */
    HWND join(const char *name, int id = 7)
    {
        // The id is what the server's later calls name the chat by, so a test that makes the user
        // leave has to pass the same one. The result is read on the next line, which relies on the
        // work having finished by then.
        onLoop1([&] { conv = serv_got_joined_chat(ChatEnvironment::connection, id, name); });
        // A fatal assertion can't be used here, because it returns without a value and this method
        // returns a window.
        EXPECT_NE(conv, nullptr);
        settle(30);
        return clientOf(conv);
    }
    PurpleConvChat *chat() { return purple_conversation_get_chat_data(conv); }
    // Adds members to the joined chat, each with its PURPLE_CBFLAGS_ bits; join has to have set
    // conv before.
    void add(const std::vector<std::pair<const char *, int>> &who)
    {
        onLoop1([&] {
            // The two lists run in parallel: the flags at one position belong to the name at the
            // same position. Names are borrowed from the caller and flags are packed into the
            // pointers, so only the list links are freed afterwards.
            GList *names = nullptr, *flags = nullptr;
            for (auto &w : who) {
                names = g_list_append(names, (gpointer)w.first);
                flags = g_list_append(flags, GINT_TO_POINTER(w.second));
            }
            // The last argument says these are not new arrivals, so they are added as people
            // already in the room and no entry lines are written.
            purple_conv_chat_add_users(chat(), names, nullptr, flags, FALSE);
            g_list_free(names);
            g_list_free(flags);
        });
        settle(30);
    }
    // Set by join and used by chat, add and TearDown; a test that ends the chat must clear it.
    PurpleConversation *conv = nullptr;
};

TEST_F(ChatWindow, JoinOpensWindowTitledByTheChat)
{
    HWND client = join("#parlovi");
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(client, QW_PARENT)));
    EXPECT_EQ(frameTitle(client), "#parlovi");
    EXPECT_EQ(imWindowConversation(client), conv);
    EXPECT_TRUE(membersOf(client).empty());
    EXPECT_TRUE(WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)));
}

/* "View Log..." opens the log window on the chat's logs. */
TEST_F(ChatWindow, ViewLogOpensTheChatsLogs)
{
    HWND client = join("#logged");
    click(stackControl(client, IM_ID_VIEWLOG));
    settle(30);
    std::vector<Command> asked = commandsOf(IPC_LIST_LOGS);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "#logged");
    EXPECT_EQ(asked[0].state, (uintptr_t)LOG_OF_CHAT);
    HWND logs = activeWindowTitled("Conversations in #logged");
    EXPECT_EQ(windowText(logs), "Conversations in #logged");
    // This window is separate from the chat's frame, which is all TearDown destroys, so the test
    // has to close it itself.
    WinDestroyWindow(logs);
}

TEST_F(ChatWindow, MembersSortedByRankThenNameAndFollowChanges)
{
    HWND client = join("#ranks");
    // The order given is neither by rank nor by name. The member with both operator and voice
    // shows only the higher mark, "@op", and Bob landing between alice and idle shows that case
    // doesn't count in the sorting. Being away adds a suffix but no rank.
    add({{"zed", 0},
         {"Bob", 0},
         {"alice", 0},
         {"voiced", PURPLE_CBFLAGS_VOICE},
         {"half", PURPLE_CBFLAGS_HALFOP},
         {"op", PURPLE_CBFLAGS_OP | PURPLE_CBFLAGS_VOICE},
         {"boss", PURPLE_CBFLAGS_FOUNDER},
         {"idle", PURPLE_CBFLAGS_AWAY}});
    EXPECT_EQ(membersOf(client), (std::vector<std::string>{"~boss", "@op", "%half", "+voiced",
                                                          "alice", "Bob", "idle (away)", "zed"}));
    // All four changes are made in one go, before the idle work hands them over. Of eight members
    // seven remain: zed moves up as aaron, half is gone, alice rises to "@alice" ahead of "@op",
    // and typing only adds a suffix to Bob.
    onLoop1([&] {
        purple_conv_chat_rename_user(chat(), "zed", "aaron");
        purple_conv_chat_remove_user(chat(), "half", nullptr);
        purple_conv_chat_user_set_flags(chat(), "alice", PURPLE_CBFLAGS_OP);
        purple_conv_chat_user_set_flags(chat(), "Bob", PURPLE_CBFLAGS_TYPING);
    });
    settle(40);
    EXPECT_EQ(membersOf(client), (std::vector<std::string>{"~boss", "@alice", "@op", "+voiced",
                                                          "aaron", "Bob (typing)", "idle (away)"}));
}

/* A peer's nick and topic are text: markup, controls, direction marks and
 * 4,000 characters neither become markup nor break a line. */
TEST_F(ChatWindow, HostileNicksAndTopicShowAsText)
{
    HWND client = join("#bad");
    std::string longNick(4000, 'x');
    // The literal is split before "evil" because a hex escape takes every hex digit after it, and
    // the "e" would become part of the last byte. In the list the newline and the control
    // character each turn into a space, giving "a b ", while the direction mark disappears.
    add({{"<b>bold</b>", 0}, {"a\nb\x01", 0}, {"\xE2\x80\xAE" "evil", 0}, {longNick.c_str(), 0}});
    std::vector<std::string> shown = membersOf(client);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "<b>bold</b>"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "a b "), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "evil"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), longNick), shown.end());
    // Carriage return and newline become one space each and the direction mark is dropped, so two
    // spaces stand between "red" and the run of 4,000 letters.
    std::string topic = "<#ff0000>red\r\n\xE2\x80\x8F" + std::string(4000, 't');
    onLoop1([&] { purple_conv_chat_set_topic(chat(), "op", topic.c_str()); });
    settle(40);
    EXPECT_EQ(windowText(stackControl(client, CHAT_ID_TOPIC)), "<#ff0000>red  " + std::string(4000, 't'));
    onLoop1([&] {
        // The sender's name is plain text but the message is HTML, so "&lt;" is first read as "<".
        // In the transcript's markup a literal "<" is written twice, which is why both the name
        // and the message show "<<".
        purple_conv_chat_write(chat(), "<i>x</i>", "hello &lt;#00ff00&gt;", PURPLE_MESSAGE_RECV,
                               time(nullptr));
    });
    settle(30);
    std::string t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    EXPECT_NE(t.find("[<b><<i>x<</i></b>]: <#00007f>hello <<#00ff00><br>"), std::string::npos) << t;
}

TEST_F(ChatWindow, OwnNickLinesStandOutSystemLinesTheirOwn)
{
    HWND client = join("#lines");
    onLoop1([&] {
        // The nick must be set before the lines are written, since libpurple looks for it in each
        // message to mark those that name the user. "hello me" is therefore expected in the bold,
        // coloured form.
        purple_conv_chat_set_nick(chat(), "me");
        purple_conv_chat_write(chat(), "bob", "hello me", PURPLE_MESSAGE_RECV, time(nullptr));
        purple_conv_chat_write(chat(), "bob", "/me waves", PURPLE_MESSAGE_RECV, time(nullptr));
        purple_conversation_write(conv, nullptr, "bob left", PURPLE_MESSAGE_SYSTEM, time(nullptr));
    });
    settle(30);
    std::string t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    EXPECT_NE(t.find("<#7f0000>[<b>bob</b>]: <#c00000><b>hello me</b><br>"), std::string::npos) << t;
    EXPECT_NE(t.find("<#7f007f>* <b>bob</b> waves<br>"), std::string::npos) << t;
    EXPECT_NE(t.find("<#7f7f7f><i>bob left</i><br>"), std::string::npos) << t;
}

TEST_F(ChatWindow, EnterSendsToTheChatAndTopicLineSetsTopic)
{
    HWND client = join("#send");
    HWND entry = stackControl(client, IM_ID_ENTRY);
    WinSetFocus(HWND_DESKTOP, entry);
    typeText(entry, "hi <all>");
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    settle(30);
    std::vector<Command> sent = commandsOf(IPC_SEND_CHAT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, (void *)chat());
    // The length of 15 counts the 14 visible characters and the terminating zero, which is part of
    // the text recorded for this command. The typed angle brackets arrive escaped because the chat
    // is sent HTML. The topic further down is compared without a zero and is plain text.
    EXPECT_EQ(sent[0].text, std::string("hi &lt;all&gt;", 15));
    EXPECT_EQ(windowText(entry), "");

    HWND topic = stackControl(client, CHAT_ID_TOPIC);
    ASSERT_TRUE(WinIsWindowEnabled(topic));
    WinSetWindowText(topic, "new topic");
    WinSetFocus(HWND_DESKTOP, topic);
    QTest::keyClick(windowOf(topic), Qt::Key_Return);
    settle(30);
    std::vector<Command> set = commandsOf(IPC_SET_CHAT_TOPIC);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].word, (void *)conv);
    EXPECT_EQ(set[0].text, "new topic");
    // The record isn't cleared between the two halves, so the one command here is still the line
    // sent from the entry field.
    EXPECT_TRUE(commandsOf(IPC_SEND_CHAT).size() == 1) << "Enter in the topic line sent a line";
}

TEST_F(ChatWindow, DoubleClickedMemberAsksForAConversation)
{
    HWND client = join("#talk");
    add({{"bob", 0}});
    HWND list = stackControl(client, CHAT_ID_MEMBERS);
    // The notification names only the control and the event, not a member, so the item has to be
    // selected first for the window to know who is meant.
    WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(CHAT_ID_MEMBERS, LN_ENTER), MPFROMHWND(list));
    settle(30);
    std::vector<Command> asked = commandsOf(IPC_CHAT_MEMBER_IM);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].word, (void *)conv);
    EXPECT_EQ(asked[0].text, "bob");
}

TEST_F(ChatWindow, LeftChatStaysOpenReadOnly)
{
    HWND client = join("#kicked", 9);
    // The id must equal the one passed to join, as libpurple finds the chat to leave by its
    // number.
    onLoop1([&] { serv_got_chat_left(ChatEnvironment::connection, 9); });
    settle(30);
    ASSERT_EQ(clientOf(conv), client);
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(client, QW_PARENT)));
    EXPECT_FALSE(WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)));
    EXPECT_FALSE(WinIsWindowEnabled(stackControl(client, IM_ID_SEND)));
    EXPECT_FALSE(WinIsWindowEnabled(stackControl(client, CHAT_ID_TOPIC)));
    std::string t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    EXPECT_NE(t.find("<i>You are no longer in this chat.</i>"), std::string::npos) << t;
    // A click on the disabled button must do nothing, so the record is expected to hold no line
    // sent to the chat.
    click(stackControl(client, IM_ID_SEND));
    settle(20);
    EXPECT_TRUE(commandsOf(IPC_SEND_CHAT).empty());
}

// A connection that goes leaves the window open and saying so; joined
// again, libpurple's chat is the same one and the window serves it.
TEST_F(ChatWindow, SigningOutKeepsTheWindowForTheNextJoin)
{
    HWND client = join("#back", 11);
    // The connection isn't really closed; the two steps of a sign-off are played by hand. Their
    // order decides the order of the lines looked for below: "Disconnected." first, then the
    // notice about having left. Marking the chat as left is also what lets the next join take it
    // up again.
    onLoop1([&] {
        purple_signal_emit(purple_connections_get_handle(), "signing-off",
                           ChatEnvironment::connection);
        purple_conv_chat_left(PURPLE_CONV_CHAT(conv));
    });
    settle(40);
    ASSERT_EQ(clientOf(conv), client);
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(client, QW_PARENT)));
    EXPECT_TRUE(commandsOf(IPC_DESTROY_CONV).empty());
    EXPECT_FALSE(WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)));
    std::string t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    // The position serves as the start of the later searches, which proves order as well as
    // presence. If the line is missing, those searches start past the end and fail too.
    size_t gone = t.find("<i>Disconnected.</i>");
    EXPECT_NE(gone, std::string::npos) << t;
    EXPECT_NE(t.find("<i>You are no longer in this chat.</i>", gone), std::string::npos) << t;
    PurpleConversation *again = nullptr;
    // The server gives a new id, 12 in place of 11, but the name is the same, and libpurple finds
    // the chat that was left by its name.
    onLoop1([&] { again = serv_got_joined_chat(ChatEnvironment::connection, 12, "#back"); });
    settle(40);
    EXPECT_EQ(again, conv);
    EXPECT_EQ(clientOf(conv), client);
    EXPECT_TRUE(WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)));
    EXPECT_TRUE(WinIsWindowEnabled(stackControl(client, IM_ID_SEND)));
    t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    EXPECT_NE(t.find("<i>You are back in this chat.</i>", gone), std::string::npos) << t;
}

TEST_F(ChatWindow, ClosingTheWindowEndsTheChat)
{
    HWND client = join("#closed");
    click(stackControl(client, IM_ID_CLOSE));
    settle(40);
    ASSERT_EQ(commandsOf(IPC_DESTROY_CONV).size(), 1u);
    // The conversation has ended by now, so its pointer is only compared and must not be followed.
    EXPECT_EQ(commandsOf(IPC_DESTROY_CONV)[0].word, (void *)conv);
    // The list belongs to libpurple and is read here outside thread 1, so the lock is held until
    // the test body ends.
    PurpleLockGuard lock;
    EXPECT_EQ(g_list_find(purple_get_chats(), conv), nullptr);
    // Keeps TearDown from looking up a window through a conversation that no longer exists.
    conv = nullptr;
}

} // namespace
