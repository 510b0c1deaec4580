// Group chats end to end over XMPP against a private prosody with its MUC
// component: the real thread 1 runs libpurple and the channel, the test's
// thread is the GUI thread with stand-ins for the buddy list and the
// session manager (which shows libpurple's requests in the real request
// windows); olive, a slixmpp peer, owns the rooms. alice joins with a
// nickname and sees the subject and the occupants with their roles; a
// nickname taken opens no chat window but a notice that says so; olive's
// invitation is a request whose Accept joins and whose Decline does not;
// olive destroys a room and alice's window stays, read-only; the server
// killed and started again, a room kept for auto-join is joined again in
// the same window.
#include "imwine2e.h"
#include "notices.h"
#include "sessionwin.h"

#include "purpleharness.h"
#include "signin.h"
#include "ui.h"
#include "xmppserver.h"

#include <algorithm>

using namespace imwine2e;

namespace {

const ServerUser aliceUser{"alice", "alicepw"};
const ServerUser oliveUser{"olive", "olivepw"};
const char muc[] = "conference.localhost";

/* [SECTION] olive */

/* Reads "join ROOM NICK", "subject ROOM TEXT", "say ROOM TEXT",
 * "invite ROOM JID", "destroy ROOM"; prints "joined ROOM", "occupant ROOM
 * NICK" for each other occupant that comes, "said ROOM NICK TEXT". */
const char oliveBody[] = R"PY(
class Peer(BasePeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.register_plugin("xep_0045")
        self.add_event_handler("groupchat_message", self.groupchat)
        self.add_event_handler("groupchat_presence", self.occupant)

    def groupchat(self, msg):
        if msg["body"]:
            self.say("said", msg["from"].bare, msg["from"].resource, msg["body"])

    def occupant(self, presence):
        room = presence["from"].bare
        nick = presence["from"].resource
        if presence["type"] != "unavailable" and nick != self.nicks.get(room):
            self.say("occupant", room, nick)

    nicks = {}

    def command(self):
        line = sys.stdin.readline()
        word, _, rest = line.rstrip("\n").partition(" ")
        room, _, arg = rest.partition(" ")
        if word == "join":
            self.nicks[room] = arg
            asyncio.ensure_future(self.join(room, arg))
        elif word == "subject":
            self.plugin["xep_0045"].set_subject(room, arg)
        elif word == "say":
            self.send_message(mto=room, mbody=arg, mtype="groupchat")
        elif word == "invite":
            self.plugin["xep_0045"].invite(room, arg)
            self.say("invited", room)
        elif word == "destroy":
            asyncio.ensure_future(self.destroy(room))
        else:
            self.quit()

    async def join(self, room, nick):
        await self.plugin["xep_0045"].join_muc_wait(room, nick, maxstanzas=0)
        self.say("joined", room)

    async def destroy(self, room):
        await self.plugin["xep_0045"].destroy(room, "closing")
        self.say("destroyed", room)
)PY";

XmppPeer olive;
PurpleAccount *alice;

/* [SECTION] The stand-in session manager */

std::vector<HWND> requestWindows;
std::vector<HWND> noticeWindows;

MRESULT EXPENTRY pmStandInSessionManager(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_NOTICE: {
        /* libpurple's word on a taken nickname, among others. The window
         * is noted before thread 1 goes on and reads its handle. */
        NoticeRecord *notice = (NoticeRecord *)mp1;
        HWND *result = notice->result, shown = 0;
        notice->result = &shown;
        HEV mine = 0;
        DosCreateEventSem(NULL, &mine, 0, FALSE);
        createNoticeWindow(notice, mine);
        DosWaitEventSem(mine, SEM_INDEFINITE_WAIT);
        DosCloseEventSem(mine);
        if (shown)
            noticeWindows.push_back(shown);
        if (result)
            *result = shown;
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_REQUESTACTION:
        requestWindows.push_back(openRequestWindow(mp1, mp2, createPurpleRequestAction));
        return 0;
    case WM_NEWBLIST:
        DosPostEventSem((HEV)mp2);
        return 0;
    case WM_ACCOUNTFAILED:
        /* A lost connection, tried again by itself. */
        dropAccountFailure(mp1);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] The environment */

class ChatXmppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("chat-xmpp"));
        ProsodyOptions options;
        options.extra = std::string("Component \"") + muc + "\" \"muc\"\n" +
                        "    muc_room_locking = false\n";
        ASSERT_NE(startProsodyWith({aliceUser, oliveUser}, options), 0) << prosodyFailure();
        ASSERT_TRUE(startPeerWith(&olive, oliveBody, oliveUser, "peer", {}));
        ASSERT_NE(waitForPeerLine(&olive, "ready", 15000, pumpAWhile), "");
        openStandInBuddyList();
        WindowStackCreate *list =
            allocWindowStackCreate(0, 0, TRUE, pmStandInSessionManager, 0, 0, 0, nullptr, 0);
        ULONG flags = FCF_TITLEBAR;
        HWND client = 0;
        smFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Sessions", 0, 0, 0,
                                     &client);
        WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
        smFrameWin = smFrame;
        smClientWin = client;
        ASSERT_TRUE(thread1::start(userDir, false, pumpAWhile));
        alice = thread1::createXmppAccount("alice@localhost/parlovi", aliceUser.password,
                                           pumpAWhile);
        ASSERT_NE(alice, nullptr);
        ASSERT_NO_FATAL_FAILURE(signIn(alice));
    }
    void TearDown() override
    {
        closeConversationWindows();
        for (const std::vector<HWND> *windows : {&requestWindows, &noticeWindows})
            for (HWND window : *windows)
                if (WinIsWindow(0, window))
                    WinDestroyWindow(window);
        stopThread1();
        smFrameWin = smClientWin = 0;
        WinDestroyWindow(smFrame);
        stopXmppPeer(&olive);
        stopProsody();
        closeGui();
    }
    HWND smFrame = 0;
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ChatXmppEnvironment);

/* [SECTION] Helpers */

std::string roomJid(const char *room)
{
    return std::string(room) + "@" + muc;
}

/* What the join dialog sends for XMPP's fields. */
void joinRoom(const char *room, const char *nick)
{
    PurpleConnection *gc;
    {
        PurpleLockGuard lock;
        gc = purple_account_get_connection(alice);
    }
    const char *pairs[][2] = {{"room", room}, {"server", muc}, {"handle", nick}};
    char *keys[3], *values[3];
    for (int i = 0; i < 3; i++) {
        keys[i] = (char *)checkedStrdup(pairs[i][0]);
        values[i] = (char *)checkedStrdup(pairs[i][1]);
    }
    ASSERT_TRUE(ipcSendJoinChat(gc, 3, keys, values));
}

HWND roomWindow(const char *room)
{
    std::string jid = roomJid(room);
    for (PurpleConversation *conv : conversations()) {
        PurpleLockGuard lock;
        if (purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT &&
            g_ascii_strcasecmp(purple_conversation_get_name(conv), jid.c_str()) == 0 &&
            conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
    }
    return 0;
}

std::string transcriptOf(const char *room)
{
    return imwine2e::transcriptOf(roomWindow(room));
}

std::vector<std::string> membersOf(const char *room)
{
    return imwine2e::membersOf(roomWindow(room));
}

/* [SECTION] Tests */

TEST(ChatXmppE2e, JoinWithNicknameShowsSubjectAndRoles)
{
    std::string room = roomJid("plans");
    ASSERT_TRUE(sendToPeer(&olive, "join " + room + " olive"));
    ASSERT_NE(waitForPeerLine(&olive, "joined", 15000, pumpAWhile), "");
    ASSERT_TRUE(sendToPeer(&olive, "subject " + room + " Plans for <b>today</b>"));
    joinRoom("plans", "Alice A.");
    ASSERT_TRUE(pumpUntil([] { return roomWindow("plans") != 0; })) << "no window for the room";
    HWND client = roomWindow("plans");
    EXPECT_TRUE(pumpUntil([] { return membersOf("plans").size() == 2; }));
    /* The owner is the founder; a participant may speak, as a voiced member. */
    EXPECT_EQ(membersOf("plans"), (std::vector<std::string>{"~olive", "+Alice A."}));
    EXPECT_TRUE(pumpUntil([&] {
        return windowText(stackControl(client, CHAT_ID_TOPIC)) == "Plans for <b>today</b>";
    })) << windowText(stackControl(client, CHAT_ID_TOPIC));
    ASSERT_TRUE(sendToPeer(&olive, "say " + room + " hello Alice A."));
    EXPECT_TRUE(pumpUntil([] {
        return transcriptOf("plans").find("[<b>olive</b>]: <#c00000><b>hello Alice A.</b>") !=
               std::string::npos;
    })) << transcriptOf("plans");
    typeLine(stackControl(client, IM_ID_ENTRY), "hi olive");
    EXPECT_EQ(waitForPeerLine(&olive, "said " + room + " Alice", 15000, pumpAWhile),
              "said " + room + " Alice A. hi olive");
}

/* The texts of a request's or notice's window: its title, then its first
 * two controls (the primary and secondary texts). */
std::string windowTexts(HWND frame)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    return windowText(frame) + "\n" + windowText(stackControl(client, 1)) + "\n" +
           windowText(stackControl(client, 2));
}

TEST(ChatXmppE2e, NicknameTakenIsReportedAndOpensNoWindow)
{
    std::string room = roomJid("busy");
    ASSERT_TRUE(sendToPeer(&olive, "join " + room + " taken"));
    ASSERT_NE(waitForPeerLine(&olive, "joined", 15000, pumpAWhile), "");
    size_t before = noticeWindows.size();
    joinRoom("busy", "taken");
    ASSERT_TRUE(pumpUntil([&] { return noticeWindows.size() > before; })) << "nothing was shown";
    std::string notice = windowTexts(noticeWindows.back());
    EXPECT_TRUE(WinIsWindowVisible(noticeWindows.back()));
    EXPECT_NE(notice.find("busy"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Conflict"), std::string::npos) << notice;
    EXPECT_EQ(roomWindow("busy"), 0u);
    PurpleLockGuard lock;
    EXPECT_EQ(purple_find_conversation_with_account(PURPLE_CONV_TYPE_CHAT, roomJid("busy").c_str(),
                                                    alice),
              nullptr);
}

// Each invitation is a request naming the room, with Accept and Decline;
// only Accept joins.
TEST(ChatXmppE2e, InvitationAcceptedJoinsAndDeclinedDoesNot)
{
    std::string room = roomJid("party");
    ASSERT_TRUE(sendToPeer(&olive, "join " + room + " olive"));
    ASSERT_NE(waitForPeerLine(&olive, "joined", 15000, pumpAWhile), "");
    const struct {
        USHORT button;
        bool joins;
    } cases[] = {{5, false}, {4, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joins ? "Accept" : "Decline");
        size_t before = requestWindows.size();
        ASSERT_TRUE(sendToPeer(&olive, "invite " + room + " alice@localhost"));
        ASSERT_TRUE(pumpUntil([&] { return requestWindows.size() > before; })) << "no request";
        HWND frame = requestWindows.back();
        HWND client = WinWindowFromID(frame, FID_CLIENT);
        EXPECT_NE(windowTexts(frame).find(room), std::string::npos) << windowTexts(frame);
        EXPECT_EQ(windowText(stackControl(client, 4)), "~Accept");
        EXPECT_EQ(windowText(stackControl(client, 5)), "~Decline");
        click(stackControl(client, c.button));
        EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(0, frame); })) << "the request stayed";
        if (c.joins) {
            EXPECT_TRUE(pumpUntil([&] { return roomWindow("party") != 0; }))
                << "the invitation did not join";
            EXPECT_NE(waitForPeerLine(&olive, "occupant " + room, 15000, pumpAWhile), "");
        } else {
            pumpUntil([] { return false; }, 1500);
            EXPECT_EQ(roomWindow("party"), 0u);
        }
    }
}

TEST(ChatXmppE2e, RoomDestroyedByItsOwnerLeavesWindowReadOnly)
{
    HWND client = roomWindow("plans");
    ASSERT_NE(client, 0u);
    ASSERT_TRUE(sendToPeer(&olive, "destroy " + roomJid("plans")));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindowEnabled(stackControl(client, IM_ID_ENTRY)); }))
        << transcriptOf("plans");
    EXPECT_EQ(roomWindow("plans"), client);
    EXPECT_NE(transcriptOf("plans").find("You are no longer in this chat."), std::string::npos)
        << transcriptOf("plans");
}

// The server killed under a joined room kept in the list for auto-join:
// the window stays, left; the account back by itself joins again into the
// same window, and what alice says there reaches the room.
TEST(ChatXmppE2e, LostConnectionLeavesTheWindowForTheAutoJoin)
{
    thread1::run([] {
        purple_prefs_add_none("/parlovi");
        purple_prefs_add_int(RECONNECT_FIRST_PREF, RECONNECT_FIRST_DEFAULT);
        purple_prefs_set_int(RECONNECT_FIRST_PREF, 1);
        GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(components, g_strdup("room"), g_strdup("den"));
        g_hash_table_insert(components, g_strdup("server"), g_strdup(muc));
        g_hash_table_insert(components, g_strdup("handle"), g_strdup("alice"));
        PurpleChat *chat = purple_chat_new(alice, nullptr, components);
        purple_blist_add_chat(chat, nullptr, nullptr);
        purple_blist_node_set_bool((PurpleBlistNode *)chat, CHAT_AUTOJOIN_SETTING, TRUE);
    }, pumpAWhile);
    joinRoom("den", "alice");
    ASSERT_TRUE(pumpUntil([] { return roomWindow("den") != 0; })) << "no window for the room";
    HWND client = roomWindow("den");
    HWND entry = stackControl(client, IM_ID_ENTRY);

    killProsody();
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindowEnabled(entry); })) << transcriptOf("den");
    EXPECT_EQ(roomWindow("den"), client);
    std::string t = transcriptOf("den");
    size_t gone = t.find("<i>Disconnected.</i>");
    EXPECT_NE(gone, std::string::npos) << t;
    EXPECT_NE(t.find("You are no longer in this chat.", gone), std::string::npos) << t;

    stopXmppPeer(&olive);
    ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    ASSERT_TRUE(pumpUntil([] {
        PurpleLockGuard lock;
        return (bool)purple_account_is_connected(alice);
    }, 30000)) << "alice not back by herself";
    EXPECT_TRUE(pumpUntil([&] { return WinIsWindowEnabled(entry); })) << "not joined again";
    EXPECT_EQ(roomWindow("den"), client);
    EXPECT_NE(transcriptOf("den").find("You are back in this chat.", gone), std::string::npos)
        << transcriptOf("den");
    ASSERT_TRUE(startPeerWith(&olive, oliveBody, oliveUser, "peer", {}));
    ASSERT_NE(waitForPeerLine(&olive, "ready", 15000, pumpAWhile), "");
    std::string room = roomJid("den");
    ASSERT_TRUE(sendToPeer(&olive, "join " + room + " olive"));
    ASSERT_NE(waitForPeerLine(&olive, "joined", 15000, pumpAWhile), "");
    WinSetWindowText(entry, "back in the den");
    click(stackControl(client, IM_ID_SEND));
    EXPECT_EQ(waitForPeerLine(&olive, "said " + room + " alice", 15000, pumpAWhile),
              "said " + room + " alice back in the den");
}

} // namespace
