// Chats kept in the buddy list, end to end against a private prosody with
// its MUC component on loopback: the real thread 1 runs libpurple and the
// channel, the test's main thread is the GUI thread with the real session
// manager and the real buddy list. alice adds a room through "Add Chat",
// sees it under its group with the chat icon, joins it with Enter, marks it
// for auto-join and finds it joined again at her next sign-in; libpurple
// keeps the node, its components and the mark in blist.xml. The row is
// marked in use while the chat's window is open and the chat goes on; the
// window is titled by the chat's alias.
// libpurple's own request to add a chat opens the same dialog filled in, as
// a group's popup does with its group; a removed chat leaves the list.
// The session manager's Session menu opens the join dialog.
#include "imwin/imwintest.h"

#include "actions.h"
#include "buddylist.h"
#include "chatdialogs.h"
#include "e2eenv.h"
#include "thread1.h"
#include "xmppserver.h"

#include <fstream>
#include <sstream>


namespace {

using namespace e2e;

const ServerUser aliceUser{"alice", "alice-pw"};
const char aliceName[] = "alice@localhost/parlovi";
const char muc[] = "conference.localhost";

PurpleAccount *alice;

bool signedIn()
{
    PurpleLockGuard lock;
    return purple_account_is_connected(alice);
}

class ChatNodesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("chatnodes-e2e"));
        ProsodyOptions options;
        options.extra = std::string("Component \"") + muc + "\" \"muc\"\n" +
                        "    muc_room_locking = false\n";
        ASSERT_NE(startProsodyWith({aliceUser}, options), 0) << prosodyFailure();
        ASSERT_TRUE(thread1::start(userDir, false, pumpOnce));
        ASSERT_NO_FATAL_FAILURE(openManager());
        alice = thread1::createXmppAccount(aliceName, aliceUser.password, pumpOnce);
        ASSERT_NE(alice, nullptr);
        ASSERT_TRUE(ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice));
        ASSERT_TRUE(pumpUntil([] { return signedIn() && blistClientWin.load() != 0; }))
            << "alice did not sign in";
    }
    void TearDown() override
    {
        HWND dialog = blistClientWin ? createAddChatDialog(nullptr) : 0;
        if (dialog)
            WinDestroyWindow(dialog);
        closeSession();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ChatNodesEnvironment);

/* [SECTION] Helpers */

HWND container()
{
    WindowStackItem *item = WinWindowStackFromID(blistClientWin, BL_ID_CONTAINER);
    return item ? item->hwnd : 0;
}

/* alice's chat node of the room, signed in or not. */
PurpleChat *findChat(const std::string &room)
{
    PurpleLockGuard lock;
    for (PurpleBlistNode *n = purple_blist_get_root(); n; n = purple_blist_node_next(n, TRUE)) {
        if (!PURPLE_BLIST_NODE_IS_CHAT(n) || purple_chat_get_account((PurpleChat *)n) != alice)
            continue;
        const char *name = (const char *)g_hash_table_lookup(
            purple_chat_get_components((PurpleChat *)n), "room");
        if (name && room == name)
            return (PurpleChat *)n;
    }
    return nullptr;
}

BuddyRecord *chatRecord(const std::string &room)
{
    PurpleChat *chat = findChat(room);
    PurpleLockGuard lock;
    return chat ? (BuddyRecord *)((PurpleBlistNode *)chat)->ui_data : nullptr;
}

bool shownOnScreen(BuddyRecord *r)
{
    RECTL rcl;
    QUERYRECORDRECT q = {sizeof q, r ? &r->core : nullptr, CMA_TEXT};
    return r && WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)) != 0;
}

std::string parentText(BuddyRecord *r)
{
    MRESULT parent = WinSendMsg(container(), CM_QUERYRECORD, MPFROMP(r),
                                MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
    return parent && parent != (MRESULT)-1 && ((BuddyRecord *)parent)->core.pszTree
               ? ((BuddyRecord *)parent)->core.pszTree
               : "";
}

/* The chat window of the room, or 0. */
HWND roomWindow(const std::string &room)
{
    PurpleLockGuard lock;
    PurpleConversation *conv = purple_find_conversation_with_account(
        PURPLE_CONV_TYPE_CHAT, (room + "@" + muc).c_str(), alice);
    return conv && !purple_conv_chat_has_left(PURPLE_CONV_CHAT(conv))
               ? (HWND)(uintptr_t)conv->ui_data
               : 0;
}

std::string frameTitle(const std::string &room)
{
    HWND window = roomWindow(room);
    return window ? windowText(WinQueryWindow(window, QW_PARENT)) : "";
}

bool markedInUse(const std::string &room)
{
    BuddyRecord *r = chatRecord(room);
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

QPoint pointOf(BuddyRecord *r)
{
    RECTL rcl{};
    QUERYRECORDRECT q = {sizeof q, r ? &r->core : nullptr, CMA_TEXT};
    EXPECT_TRUE(r && WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)));
    QWidget *w = pmWidget(container());
    return w->mapTo(w->window(), QPoint((rcl.xLeft + rcl.xRight) / 2,
                                        w->height() - 1 - (rcl.yBottom + rcl.yTop) / 2));
}

/* Right-click on the record, then the popup item with that text (without
 * its mnemonic marker). */
void chooseFromPopup(BuddyRecord *r, HWND menu, const char *text)
{
    QTest::mouseClick(windowOf(container()), Qt::RightButton, {}, pointOf(r));
    pumpUntil([] { return false; }, 50);
    ASSERT_NO_FATAL_FAILURE(clickPopupItem(menu, text));
    pumpUntil([] { return false; }, 50);
}

/* The dialog's rows for XMPP: room, server, handle, password, then the
 * alias and the group; each row's entry follows its label. */
enum Row { Room, Server, Handle, Password, Alias, Group };

HWND rowEntry(HWND dialog, Row row)
{
    return stackControl(WinWindowFromID(dialog, FID_CLIENT), (USHORT)(10 + 2 * row + 1));
}

std::string blistFile()
{
    std::ifstream in(userDir + "/blist.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* [SECTION] Tests */

TEST(ChatNodesEndToEnd, AddedChatIsShownJoinedAndAutoJoinedAtSignIn)
{
    HWND dialog = createAddChatDialog(nullptr);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(windowText(dialog), "Add Chat");
    EXPECT_EQ(windowText(rowEntry(dialog, Group)), "Chats");
    const struct {
        Row row;
        const char *text;
    } typed[] = {{Room, "lounge"}, {Server, muc}, {Handle, "alice"}, {Alias, "The lounge"},
                 {Group, "Rooms"}};
    for (const auto &t : typed)
        WinSetWindowText(rowEntry(dialog, t.row), t.text);
    click(stackControl(WinWindowFromID(dialog, FID_CLIENT), 42));
    ASSERT_TRUE(pumpUntil([] {
        BuddyRecord *r = chatRecord("lounge");
        return r && r->inserted && shownOnScreen(r);
    })) << "the chat is not shown";
    EXPECT_FALSE(WinIsWindow(hab, dialog));
    BuddyRecord *r = chatRecord("lounge");
    EXPECT_STREQ(r->core.pszTree, "The lounge");
    EXPECT_EQ(r->core.hptrIcon, buddyListData(blistClientWin)->chatIcon);
    EXPECT_EQ(parentText(r), "Rooms");

    // Enter on the row joins the room.
    WinSetFocus(HWND_DESKTOP, container());
    WinSendMsg(container(), CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_CURSORED));
    QTest::keyClick(windowOf(container()), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([] { return roomWindow("lounge") != 0; })) << "Enter did not join";
    EXPECT_TRUE(pumpUntil([] { return markedInUse("lounge"); })) << "the open chat is not marked";
    EXPECT_EQ(chatRecord("lounge")->hwndConvClient, roomWindow("lounge"));

    // The window is titled by the chat's alias, and follows a new one.
    EXPECT_TRUE(pumpUntil([] { return frameTitle("lounge") == "The lounge"; }))
        << frameTitle("lounge");
    ASSERT_TRUE(thread1::run([] { purple_blist_alias_chat(findChat("lounge"), "Lounge"); },
                             pumpOnce));
    EXPECT_TRUE(pumpUntil([] { return frameTitle("lounge") == "Lounge"; })) << frameTitle("lounge");
    ASSERT_TRUE(thread1::run([] { purple_blist_alias_chat(findChat("lounge"), "The lounge"); },
                             pumpOnce));

    // Marked for auto-join, it is joined again at the next sign-in, after
    // its window was closed and the account signed out.
    ASSERT_TRUE(ipcSendCommand(IPC_SET_CHAT_AUTOJOIN, 2, (uintptr_t)r, (uintptr_t)1));
    ASSERT_TRUE(pumpUntil([] {
        PurpleLockGuard lock;
        return (bool)purple_blist_node_get_bool((PurpleBlistNode *)findChat("lounge"),
                                                CHAT_AUTOJOIN_SETTING);
    }));
    HWND window = roomWindow("lounge");
    WinPostMsg(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([] { return roomWindow("lounge") == 0; })) << "the window stayed";
    EXPECT_FALSE(markedInUse("lounge")) << "a closed chat is still marked";
    ASSERT_TRUE(ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)alice));
    ASSERT_TRUE(pumpUntil([] { return !signedIn(); }));
    ASSERT_NE(findChat("lounge"), nullptr) << "signing out removed the chat";
    EXPECT_TRUE(pumpUntil([] { return !shownOnScreen(chatRecord("lounge")); }))
        << "a chat of a signed-out account is shown";
    ASSERT_TRUE(ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice));
    ASSERT_TRUE(pumpUntil([] { return signedIn(); }));
    EXPECT_TRUE(pumpUntil([] { return roomWindow("lounge") != 0; })) << "not joined at sign-in";
    EXPECT_TRUE(pumpUntil([] { return shownOnScreen(chatRecord("lounge")); }));
    EXPECT_TRUE(pumpUntil([] { return markedInUse("lounge"); })) << "the auto-joined chat";

    // libpurple's own file keeps the node with its components and the mark.
    EXPECT_TRUE(pumpUntil([] {
        std::string saved = blistFile();
        return saved.find("<component name='room'>lounge</component>") != std::string::npos &&
               saved.find("<setting name='autojoin' type='bool'>1</setting>") != std::string::npos &&
               saved.find("<alias>The lounge</alias>") != std::string::npos;
    }, 10000)) << blistFile();

    // alice leaves with a command: the window stays to be read, the row is
    // no longer in use.
    window = roomWindow("lounge");
    ASSERT_NE(window, 0u);
    WinSetWindowText(stackControl(window, IM_ID_ENTRY), "/part");
    click(stackControl(window, IM_ID_SEND));
    EXPECT_TRUE(pumpUntil([] { return roomWindow("lounge") == 0; })) << "alice is still in";
    EXPECT_TRUE(WinIsWindow(hab, window));
    EXPECT_TRUE(pumpUntil([] { return !markedInUse("lounge"); })) << "a chat left is marked";
    WinPostMsg(window, WM_CLOSE, 0, 0);
    pumpUntil([] { return false; }, 100);
}

TEST(ChatNodesEndToEnd, LibpurplesRequestFillsTheDialogAndRemovedChatGoes)
{
    ASSERT_TRUE(thread1::run(
        [] {
            PurpleGroup *rooms = purple_group_new("Rooms");
            purple_blist_add_group(rooms, NULL);
            purple_blist_request_add_chat(alice, rooms, "Side room",
                                          (std::string("side@") + muc).c_str());
        },
        pumpOnce));
    /* The request is queued already: the dialog it opens is the open one. */
    pumpUntil([] { return false; }, 100);
    HWND dialog = createAddChatDialog(nullptr);
    ASSERT_NE(dialog, 0u);
    const struct {
        Row row;
        const char *text;
    } filled[] = {{Room, "side"}, {Server, muc}, {Alias, "Side room"}, {Group, "Rooms"}};
    for (const auto &f : filled)
        EXPECT_EQ(windowText(rowEntry(dialog, f.row)), f.text) << f.row;
    click(stackControl(WinWindowFromID(dialog, FID_CLIENT), 42));
    ASSERT_TRUE(pumpUntil([] { return shownOnScreen(chatRecord("side")); }));
    EXPECT_EQ(parentText(chatRecord("side")), "Rooms");

    // "Add Chat..." of the group's popup starts in that group.
    BuddyRecord *rooms;
    {
        PurpleLockGuard lock;
        rooms = (BuddyRecord *)((PurpleBlistNode *)purple_find_group("Rooms"))->ui_data;
    }
    chooseFromPopup(rooms, buddyListData(blistClientWin)->hwndMenuGroup, "Add Chat...");
    dialog = createAddChatDialog(nullptr);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(windowText(rowEntry(dialog, Group)), "Rooms");
    WinSetWindowText(rowEntry(dialog, Room), "corner");
    WinSetWindowText(rowEntry(dialog, Server), muc);
    click(stackControl(WinWindowFromID(dialog, FID_CLIENT), 42));
    ASSERT_TRUE(pumpUntil([] { return shownOnScreen(chatRecord("corner")); }));
    EXPECT_EQ(parentText(chatRecord("corner")), "Rooms");
    ASSERT_TRUE(ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)chatRecord("corner")));

    ASSERT_TRUE(ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)chatRecord("side")));
    EXPECT_TRUE(pumpUntil([] { return findChat("side") == nullptr; })) << "the chat stayed";
}

TEST(ChatNodesEndToEnd, SessionMenuOpensTheJoinDialog)
{
    WinPostMsg(WinWindowFromID(smFrame, FID_CLIENT), WM_COMMAND, MPFROMSHORT(CMD_JOIN_CHAT),
               MPFROM2SHORT(CMDSRC_MENU, TRUE));
    QWidget *dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("Join Chat"))
                dialog = w;
        return dialog != nullptr;
    }, 5000)) << "no join dialog";
    HWND frame = createJoinChatDialog();
    EXPECT_EQ(pmWidget(frame)->window(), dialog->window());
    WinDestroyWindow(frame);
}

// A room already joined and then kept in the list: its new row is marked in
// use by the open window from the start.
TEST(ChatNodesEndToEnd, ChatKeptWhileItsWindowIsOpenIsMarkedAtOnce)
{
    ASSERT_TRUE(thread1::run(
        [] {
            GHashTable *c = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
            g_hash_table_insert(c, g_strdup("room"), g_strdup("nook"));
            g_hash_table_insert(c, g_strdup("server"), g_strdup(muc));
            g_hash_table_insert(c, g_strdup("handle"), g_strdup("alice"));
            serv_join_chat(purple_account_get_connection(alice), c);
            g_hash_table_destroy(c);
        },
        pumpOnce));
    ASSERT_TRUE(pumpUntil([] { return roomWindow("nook") != 0; })) << "not joined";

    HWND dialog = createAddChatDialog(nullptr);
    ASSERT_NE(dialog, 0u);
    WinSetWindowText(rowEntry(dialog, Room), "nook");
    WinSetWindowText(rowEntry(dialog, Server), muc);
    WinSetWindowText(rowEntry(dialog, Handle), "alice");
    click(stackControl(WinWindowFromID(dialog, FID_CLIENT), 42));
    ASSERT_TRUE(pumpUntil([] { return shownOnScreen(chatRecord("nook")); })) << "not kept";
    EXPECT_TRUE(markedInUse("nook")) << "the open chat's new row is not marked";
    EXPECT_EQ(chatRecord("nook")->hwndConvClient, roomWindow("nook"));

    HWND window = roomWindow("nook");
    WinPostMsg(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([] { return roomWindow("nook") == 0; })) << "the window stayed";
    EXPECT_TRUE(pumpUntil([] { return !markedInUse("nook"); }));
    ASSERT_TRUE(ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)chatRecord("nook")));
    EXPECT_TRUE(pumpUntil([] { return findChat("nook") == nullptr; })) << "the chat stayed";
}

} // namespace
