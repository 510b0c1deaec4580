// Group chats end to end over IRC against a private ngircd on loopback:
// the real thread 1 runs libpurple and the channel, the test's thread is
// the GUI thread with the stand-in buddy list, alice signs in with
// libpurple's IRC protocol; bob (the channel's operator) and carol are
// clients in other processes speaking the protocol over plain sockets.
// The tests run in order, one channel's life: alice joins and sees the
// topic and the members, lines and actions go both ways, a bad command
// shows an error and sends nothing, a second channel is open at once, a
// nick change and a part show in the list and as system lines, bob's
// kick leaves alice's window open and read-only, and carol's quit shows in
// the other channel with her reason.
#include "imwine2e.h"
#include "sessionwin.h"

#include "chatdialogs.h"
#include "pmspin.h"

#include <algorithm>
#include <regex>

using namespace imwine2e;

namespace {

const char aliceName[] = "alice@127.0.0.1";

/* [SECTION] The peers */

/* Prints "join NICK CHANNEL" for every join it sees, "said NICK TARGET
 * JSON-TEXT" for every PRIVMSG it gets; reads "raw LINE", sent as it
 * stands, anything else ends it. */
const char peerBody[] = R"PY(
def command(word, rest):
    if word != "raw":
        return False
    s.sendall((rest + "\r\n").encode())
    return True

def received(who, parts):
    if len(parts) > 2 and parts[1] == "JOIN":
        print("join", who, parts[2].lstrip(":"), flush=True)
    elif len(parts) > 3 and parts[1] == "PRIVMSG":
        print("said", who, parts[2], json.dumps(parts[3][1:]), flush=True)
)PY";

ChildProcess bob;
ChildProcess carol;
PurpleAccount *alice;

/* [SECTION] The environment */

class ChatIrcEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("chat-irc"));
        ASSERT_NE(startNgircd(), 0) << ngircdFailure();
        ASSERT_NO_FATAL_FAILURE(startIrcPeer(&bob, peerBody, "bob", "bob"));
        ASSERT_NO_FATAL_FAILURE(startIrcPeer(&carol, peerBody, "carol", "carol"));
        ASSERT_EQ(bob.expect("ready", 15000, pumpAWhile), "ready");
        ASSERT_EQ(carol.expect("ready", 15000, pumpAWhile), "ready");
        /* The first to join a channel is its operator. */
        bob.command("raw JOIN #room");
        ASSERT_EQ(bob.expect("join bob", 15000, pumpAWhile), "join bob #room");
        bob.command("raw TOPIC #room :Welcome <b>here</b> & \xE2\x80\xAE" "back");
        carol.command("raw JOIN #room");
        ASSERT_EQ(carol.expect("join carol", 15000, pumpAWhile), "join carol #room");
        openStandInBuddyList();
        ASSERT_TRUE(thread1::start(userDir, false, pumpAWhile));
        ASSERT_NO_FATAL_FAILURE(signInToNgircd(aliceName, &alice));
    }
    void TearDown() override
    {
        closeConversationWindows();
        stopThread1();
        bob.stop(pumpAWhile);
        carol.stop(pumpAWhile);
        stopNgircd();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ChatIrcEnvironment);

/* [SECTION] Helpers */

/* What the join dialog sends for a channel. */
void joinChannel(const char *channel)
{
    PurpleConnection *gc;
    {
        PurpleLockGuard lock;
        gc = purple_account_get_connection(alice);
    }
    char *keys[] = {(char *)checkedStrdup("channel")};
    char *values[] = {(char *)checkedStrdup(channel)};
    ASSERT_TRUE(ipcSendJoinChat(gc, 1, keys, values));
}

HWND chatWindow(const char *name)
{
    for (PurpleConversation *conv : conversations()) {
        PurpleLockGuard lock;
        if (purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT &&
            g_ascii_strcasecmp(purple_conversation_get_name(conv), name) == 0 && conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
    }
    return 0;
}

std::string transcriptOf(const char *name)
{
    return imwine2e::transcriptOf(chatWindow(name));
}

bool transcriptHas(const char *name, const std::string &part)
{
    return transcriptOf(name).find(part) != std::string::npos;
}

std::vector<std::string> membersOf(const char *name)
{
    return imwine2e::membersOf(chatWindow(name));
}

/* Types a line in the chat's entry field and presses Enter. */
void typeLine(const char *name, const char *line)
{
    imwine2e::typeLine(stackControl(chatWindow(name), IM_ID_ENTRY), line);
}

/* [SECTION] Tests */

/* The join dialog asks for the fields IRC's protocol gives, refuses an
 * empty channel and joins with what was typed. */
TEST(ChatIrcE2e, JoinDialogAsksForTheProtocolsFields)
{
    HWND frame = createJoinChatDialog();
    ASSERT_NE(frame, 0u);
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    EXPECT_EQ(windowText(frame), "Join Chat");
    char account[256] = "";
    WinSendMsg(stackControl(client, 2), SPBM_QUERYVALUE, MPFROMP(account),
               MPFROM2SHORT(sizeof account, SPBQ_DONOTUPDATE));
    EXPECT_EQ(std::string(account), std::string(aliceName) + " (IRC)");
    EXPECT_EQ(windowText(stackControl(client, 10)), "Channel:");
    EXPECT_EQ(windowText(stackControl(client, 12)), "Password:");
    click(stackControl(client, 42));
    pmPump(50);
    EXPECT_TRUE(WinIsWindow(0, frame)) << "an empty channel was taken";
    EXPECT_EQ(windowText(stackControl(client, 40)), "Please fill in Channel:");
    EXPECT_EQ(createJoinChatDialog(), frame) << "a second dialog opened";
    HWND channel = stackControl(client, 11);
    WinSetFocus(HWND_DESKTOP, channel);
    typeText(channel, "#room");
    click(stackControl(client, 42));
    pmPump(50);
    EXPECT_FALSE(WinIsWindow(0, frame));
    ASSERT_TRUE(pumpUntil([] { return chatWindow("#room") != 0; })) << "no window for #room";
}

TEST(ChatIrcE2e, JoinShowsTopicAndMembersWithRanks)
{
    ASSERT_TRUE(pumpUntil([] { return chatWindow("#room") != 0; })) << "no window for #room";
    HWND client = chatWindow("#room");
    /* Peers' lines that came before the window was active are counted in
     * front of the name. */
    EXPECT_TRUE(std::regex_match(windowText(WinQueryWindow(client, QW_PARENT)),
                                 std::regex("(\\([0-9]+\\) )?#room")))
        << windowText(WinQueryWindow(client, QW_PARENT));
    EXPECT_TRUE(pumpUntil([] { return membersOf("#room").size() == 3; }));
    EXPECT_EQ(membersOf("#room"), (std::vector<std::string>{"@bob", "alice", "carol"}));
    EXPECT_TRUE(pumpUntil([&] {
        return windowText(stackControl(client, CHAT_ID_TOPIC)) == "Welcome <b>here</b> & back";
    })) << windowText(stackControl(client, CHAT_ID_TOPIC));
    EXPECT_TRUE(WinIsWindowEnabled(stackControl(client, CHAT_ID_TOPIC)));
}

TEST(ChatIrcE2e, LinesAndActionsBothWays)
{
    ASSERT_NE(chatWindow("#room"), 0u);
    bob.command("raw PRIVMSG #room :hello alice & <all>");
    EXPECT_TRUE(pumpUntil([] {
        return transcriptHas("#room", "[<b>bob</b>]: <#c00000><b>hello alice & <<all></b><br>");
    })) << transcriptOf("#room");
    bob.command("raw PRIVMSG #room :\x01" "ACTION waves <here>\x01");
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#room", "* <b>bob</b> waves <<here><br>"); }))
        << transcriptOf("#room");
    typeLine("#room", "hi <bob> & all");
    EXPECT_EQ(bob.expect("said alice", 15000, pumpAWhile), "said alice #room \"hi <bob> & all\"");
    typeLine("#room", "/me smiles");
    EXPECT_EQ(bob.expect("said alice", 15000, pumpAWhile),
              "said alice #room \"\\u0001ACTION smiles\\u0001\"");
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#room", "* <b>alice</b> smiles<br>"); }))
        << transcriptOf("#room");
}

TEST(ChatIrcE2e, UnknownCommandShowsErrorAndSendsNothing)
{
    ASSERT_NE(chatWindow("#room"), 0u);
    typeLine("#room", "/nosuchcommand at all");
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#room", "<#bf0000>"); }))
        << transcriptOf("#room");
    typeLine("#room", "//slash kept");
    /* The next line bob gets is the one after the bad command. */
    EXPECT_EQ(bob.expect("said alice", 15000, pumpAWhile), "said alice #room \"/slash kept\"");
}

TEST(ChatIrcE2e, SecondChannelAtOnce)
{
    carol.command("raw JOIN #other");
    ASSERT_EQ(carol.expect("join carol", 15000, pumpAWhile), "join carol #other");
    joinChannel("#other");
    ASSERT_TRUE(pumpUntil([] { return chatWindow("#other") != 0; })) << "no window for #other";
    EXPECT_NE(chatWindow("#other"), chatWindow("#room"));
    carol.command("raw PRIVMSG #other :only here");
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#other", "only here"); }));
    EXPECT_FALSE(transcriptHas("#room", "only here"));
    EXPECT_TRUE(pumpUntil([] { return membersOf("#other").size() == 2; }));
}

TEST(ChatIrcE2e, NickChangeAndPartShowInListAndLines)
{
    ASSERT_NE(chatWindow("#room"), 0u);
    bob.command("raw NICK bobby");
    EXPECT_TRUE(pumpUntil([] {
        return membersOf("#room") == std::vector<std::string>{"@bobby", "alice", "carol"};
    }));
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#room", "<#7f7f7f><i>bob is now known as bobby"); }))
        << transcriptOf("#room");
    carol.command("raw PART #room :bye");
    EXPECT_TRUE(pumpUntil([] {
        return membersOf("#room") == std::vector<std::string>{"@bobby", "alice"};
    }));
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#room", "<#7f7f7f><i>carol left the room"); }))
        << transcriptOf("#room");
}

TEST(ChatIrcE2e, DoubleClickedMemberOpensAConversation)
{
    HWND client = chatWindow("#room");
    ASSERT_NE(client, 0u);
    HWND list = stackControl(client, CHAT_ID_MEMBERS);
    ASSERT_EQ(membersOf("#room").front(), "@bobby");
    WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(CHAT_ID_MEMBERS, LN_ENTER), MPFROMHWND(list));
    EXPECT_TRUE(pumpUntil([] {
        for (PurpleConversation *conv : conversations()) {
            PurpleLockGuard lock;
            if (purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_IM &&
                g_ascii_strcasecmp(purple_conversation_get_name(conv), "bobby") == 0 &&
                conv->ui_data)
                return true;
        }
        return false;
    })) << "no conversation with bobby";
}

TEST(ChatIrcE2e, KickedUserKeepsReadOnlyWindow)
{
    HWND client = chatWindow("#room");
    ASSERT_NE(client, 0u);
    bob.command("raw KICK #room alice :enough");
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)); }));
    EXPECT_EQ(chatWindow("#room"), client);
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(client, QW_PARENT)));
    std::string t = transcriptOf("#room");
    EXPECT_NE(t.find("kicked"), std::string::npos) << t;
    EXPECT_NE(t.find("You are no longer in this chat."), std::string::npos) << t;
    /* The other channel goes on. */
    carol.command("raw PRIVMSG #other :still here");
    EXPECT_TRUE(pumpUntil([] { return transcriptHas("#other", "still here"); }));
}

TEST(ChatIrcE2e, PeerQuitShowsInListAndLines)
{
    ASSERT_NE(chatWindow("#other"), 0u);
    carol.command("raw QUIT :gone <b>home</b>");
    EXPECT_TRUE(pumpUntil([] { return membersOf("#other") == std::vector<std::string>{"alice"}; }));
    EXPECT_TRUE(pumpUntil([] {
        return transcriptHas("#other", "<#7f7f7f><i>carol left the room (quit: ") &&
               transcriptHas("#other", "gone <<b>home<</b>");
    })) << transcriptOf("#other");
}

} // namespace
