// The buddy list's actions under real input on the offscreen platform: the
// three popup menus and their items, double clicks, removals with their
// confirmations and the commands they write, renaming in place, sending a
// file by menu and by drop, and the status dialog. The commands written to
// the channel are read back from its other end; IPC_SET_STATUS is run as
// thread 1 would.
#include "buddytest.h"
#include "servers/liveblocks.h"

#include "actions.h"
#include "ipc.h"
#include "pmdrag.h"
#include "pmfiledlg.h"
#include "pmmsgbox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>

using namespace buddytest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

/* One command read back from the channel; checked strings are copied and
 * freed as thread 1 would. */
struct Sent {
    ULONG code;
    std::vector<uintptr_t> words;
    std::string text; /* the checked string of the command, if any */
    std::string name; /* the checked buddy name of IPC_SEND_FILE */
    bool operator==(const Sent &o) const { return code == o.code && words == o.words; }
};

void PrintTo(const Sent &s, std::ostream *os)
{
    *os << "{" << s.code;
    for (uintptr_t w : s.words)
        *os << ", 0x" << std::hex << w << std::dec;
    *os << " \"" << s.text << "\"}";
}

/* Words per command, and the indexes of the checked string and of the
 * checked name thread 1 frees (-1: none). */
struct Layout {
    ULONG code;
    size_t words;
    int owned;
    int ownedName;
};
const Layout layouts[] = {
    {IPC_CREATE_CONV, 1, -1, -1},        {IPC_REMOVE_BUDDY_SERVER, 2, -1, -1},
    {IPC_REMOVE_BUDDY_LOCAL, 2, -1, -1}, {IPC_REMOVE_GROUP, 1, -1, -1},
    {IPC_SEND_FILE, 3, 2, 1},            {IPC_SET_ALIAS, 2, 1, -1},
    {IPC_SET_STATUS, 2, 1, -1},          {IPC_JOIN_CHAT_NODE, 1, -1, -1},
    {IPC_SET_CHAT_AUTOJOIN, 2, -1, -1},  {IPC_REMOVE_CHAT, 1, -1, -1},
};

bool readable()
{
    pollfd p = {ipc_socks[0], POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

std::vector<Sent> readCommands()
{
    std::vector<Sent> out;
    while (readable()) {
        Sent s{};
        if (!ipcReadHead(ipc_socks[0], &s.code, NULL))
            break;
        const Layout *layout = nullptr;
        for (const Layout &l : layouts)
            if (l.code == s.code)
                layout = &l;
        if (!layout) {
            ADD_FAILURE() << "unexpected command " << s.code;
            break;
        }
        s.words.resize(layout->words);
        for (uintptr_t &w : s.words)
            EXPECT_TRUE(ipcReadFully(ipc_socks[0], &w, sizeof w));
        if (layout->owned >= 0 && s.words[size_t(layout->owned)]) {
            char *text = (char *)s.words[size_t(layout->owned)];
            s.text = text;
            checkedFree(text);
        }
        if (layout->ownedName >= 0 && s.words[size_t(layout->ownedName)]) {
            char *name = (char *)s.words[size_t(layout->ownedName)];
            s.name = name;
            checkedFree(name);
        }
        out.push_back(s);
    }
    return out;
}

Sent sent(ULONG code, std::vector<uintptr_t> words, std::string text = "")
{
    return Sent{code, std::move(words), std::move(text), ""};
}

uintptr_t word(const void *p)
{
    return (uintptr_t)p;
}

/* A visible top-level of the window system with that object name. */
template <class W> W *openTopLevel(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            if (W *t = qobject_cast<W *>(w))
                return t;
    return nullptr;
}

QMessageBox *openBox()
{
    return openTopLevel<QMessageBox>("pmMessageBox");
}

/* What a message box showed. */
struct BoxSeen {
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton focused = QMessageBox::NoButton;
    std::vector<QMessageBox::StandardButton> buttons;
};

/* Answers the next count message boxes as they open, each with its own
 * key (Qt::Key_Y presses Yes, Qt::Key_N No; other keys go to the box),
 * noting what each showed. */
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<int> keys) : keys(std::move(keys))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    std::vector<BoxSeen> seen;

private:
    void poll()
    {
        QMessageBox *box = openBox();
        if (!box || seen.size() >= keys.size() || box == last)
            return;
        last = box;
        BoxSeen s;
        s.title = box->windowTitle().toStdString();
        s.text = box->text().toStdString();
        s.icon = box->icon();
        s.focused = box->standardButton(qobject_cast<QAbstractButton *>(box->focusWidget()));
        for (QAbstractButton *b : box->buttons())
            s.buttons.push_back(box->standardButton(b));
        int key = keys[seen.size()];
        seen.push_back(s);
        if (key == Qt::Key_Y)
            box->button(QMessageBox::Yes)->click();
        else if (key == Qt::Key_N)
            box->button(QMessageBox::No)->click();
        else
            QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(key));
    }
    std::vector<int> keys;
    QTimer timer;
    QMessageBox *last = nullptr;
};

std::string plain(QString menuText)
{
    return menuText.remove(QLatin1Char('&')).toStdString();
}

class Actions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        /* Every presence shown. */
        PrfWriteProfileData(iniFile, "Buddy List", "Buddy Filter", NULL, 0);
        alice.create("alice@localhost/actions");
        alice.setConnected(true);
        friends = addGroup("Friends");
        bob = addBuddy(alice.account, "bob@localhost", friends);
        carol = addBuddy(alice.account, "carol@localhost", friends);
        setStatus(bob, "available");
        setStatus(carol, "offline");
        createBuddyListWin(purple_get_blist());
        ASSERT_NE(blistClientWin.load(), 0u);
        target() = Target{0, nullptr, blistClientWin};
        {
            PurpleLockGuard lock;
            for (PurpleBlistNode *n = purple_blist_get_root(); n; n = purple_blist_node_next(n, TRUE))
                WinSendMsg(blistClientWin, WM_UPDATEBUDDY, MPFROMP(n), 0);
        }
        WinSendMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
        pmPump(50);
        ASSERT_TRUE(shown(bob));
        readCommands();
    }
    void TearDown() override
    {
        target() = Target{};
        if (blistFrameWin)
            WinDestroyWindow(blistFrameWin);
        pmPump(20);
        clearList();
        alice.destroy();
        EXPECT_TRUE(readCommands().empty()) << "commands left unread";
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        /* Every text, buffer and request the actions made was freed, by
         * them or by the command's reader. */
        expectNoLiveBlocksFrom({"actions.cpp", "setstatus.cpp"});
    }

    BuddyListWindowData *data() { return buddyListData(blistClientWin); }
    /* A chat kept in "Friends", its row shown. */
    PurpleChat *addChat(const char *alias)
    {
        PurpleChat *chat;
        {
            PurpleLockGuard lock;
            GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
            g_hash_table_insert(components, g_strdup("room"), g_strdup("lobby"));
            g_hash_table_insert(components, g_strdup("server"), g_strdup("conference.localhost"));
            chat = purple_chat_new(alice.account, alias, components);
            purple_blist_add_chat(chat, friends, NULL);
        }
        pmPump(50);
        EXPECT_TRUE(shown(chat));
        return chat;
    }
    HWND cnr()
    {
        return stackControl(blistClientWin, BL_ID_CONTAINER);
    }
    bool shown(void *node, RECTL *rcl = nullptr)
    {
        RECTL r;
        BuddyRecord *record = recordOf(node);
        QUERYRECORDRECT q = {sizeof q, record ? &record->core : nullptr, CMA_TEXT};
        bool ok = record && WinSendMsg(cnr(), CM_QUERYRECORDRECT, MPFROMP(&r), MPFROMP(&q));
        if (rcl)
            *rcl = r;
        return ok;
    }
    QPoint windowPoint(LONG x, LONG y)
    {
        QWidget *w = pmWidget(cnr());
        return w->mapTo(w->window(), QPoint(x, w->height() - 1 - y));
    }
    QPoint pointOf(void *node)
    {
        RECTL r{};
        EXPECT_TRUE(shown(node, &r));
        return windowPoint((r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2);
    }
    QPoint emptyPoint() { return windowPoint(pmWidget(cnr())->width() / 2, 4); }

    void rightClick(QPoint at)
    {
        QTest::mouseClick(windowOf(cnr()), Qt::RightButton, {}, at);
        pmPump(40);
    }
    QMenu *popup(HWND menu) { return qobject_cast<QMenu *>(pmWidget(menu)); }
    /* The popup's item with that command, clicked with the mouse. */
    void choose(HWND menu, int id)
    {
        QMenu *m = popup(menu);
        ASSERT_TRUE(m && m->isVisible()) << "menu not open";
        QAction *chosen = nullptr;
        for (QAction *a : m->actions())
            if (a->data().toInt() == id || plain(a->text()) == itemText(id))
                chosen = a;
        ASSERT_NE(chosen, nullptr);
        QPoint at = m->actionGeometry(chosen).center();
        QTest::mouseMove(m->windowHandle(), at);
        QTest::mouseClick(m->windowHandle(), Qt::LeftButton, {}, at);
        pmPump(40);
    }
    /* Right-click on node (null: the empty area), then the item. */
    void command(void *node, HWND menu, int id)
    {
        rightClick(node ? pointOf(node) : emptyPoint());
        choose(menu, id);
    }
    static std::string itemText(int id)
    {
        switch (id) {
        case 1004: return "Add Buddy...";
        case 1005: return "Add Group...";
        case 1006: return "Set status...";
        case 1007: return "Remove buddy (server-side)";
        case 1008: return "Remove buddy (local list)";
        case 1009: return "Remove entire group";
        case 1010: return "Send File...";
        case 1011: return "Set Alias/Nickname...";
        case 1132: return "Join Chat...";
        case 1232: return "New Message...";
        case 1233: return "View Log...";
        case 1534: return "Join";
        case 1535: return "Auto-join";
        case 1536: return "Set Alias...";
        case 1537: return "Remove chat";
        case 1538:
        case 1539: return "Add Chat...";
        }
        return "";
    }

    Account alice;
    PurpleGroup *friends = nullptr;
    PurpleBuddy *bob = nullptr, *carol = nullptr;
};

// [SECTION] Popup menus

// Each entry's menu with its items in order; the buddy and group menus
// keep the record they were opened for; Escape ends the menu, which the
// window hides.
TEST_F(Actions, EachEntryGetsItsMenu)
{
    enum Where { Empty, Buddy, Group, Chat };
    const struct {
        Where where;
        HWND BuddyListWindowData::*menu;
        std::vector<std::string> items;
    } cases[] = {
        {Empty, &BuddyListWindowData::hwndMenuBackground,
         {"Add Buddy...", "Add Group...", "Add Chat...", "Join Chat...", "Set status...",
          "New Message..."}},
        {Buddy, &BuddyListWindowData::hwndMenuBuddy,
         {"Send File...", "Set Alias/Nickname...", "View Log...", "Remove buddy (server-side)",
          "Remove buddy (local list)", "Get Info"}},
        {Group, &BuddyListWindowData::hwndMenuGroup, {"Add Chat...", "Remove entire group"}},
        {Chat, &BuddyListWindowData::hwndMenuChat,
         {"Join", "View Log...", "Auto-join", "Set Alias...", "Remove chat"}},
    };
    PurpleChat *lobby = addChat("Lobby");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        void *const nodes[] = {nullptr, bob, friends, lobby};
        void *node = nodes[c.where];
        rightClick(node ? pointOf(node) : emptyPoint());
        HWND menu = data()->*c.menu;
        QMenu *m = popup(menu);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->isVisible());
        std::vector<std::string> items;
        for (QAction *a : m->actions())
            if (!a->isSeparator()) {
                items.push_back(plain(a->text()));
                EXPECT_TRUE(a->isEnabled()) << items.back();
            }
        EXPECT_EQ(items, c.items);
        if (node) {
            EXPECT_EQ(WinQueryWindowPtr(menu, QWL_USER), (void *)recordOf(node));
        }
        for (HWND other : {data()->hwndMenuBackground, data()->hwndMenuBuddy, data()->hwndMenuGroup,
                           data()->hwndMenuChat}) {
            if (other != menu) {
                EXPECT_FALSE(popup(other)->isVisible());
            }
        }
        QTest::keyClick(m->windowHandle(), Qt::Key_Escape);
        pmPump(30);
        EXPECT_FALSE(m->isVisible());
    }
    EXPECT_TRUE(readCommands().empty());
}

// [SECTION] Conversations

// A double click on a buddy asks for its conversation, every time; on a
// group or the empty area nothing is sent.
TEST_F(Actions, DoubleClickOpensConversationsWithBuddiesOnly)
{
    const struct {
        const char *name;
        void *node;
        bool sends;
    } cases[] = {
        {"buddy", bob, true},
        {"buddy again", bob, true},
        {"group", friends, false},
        {"empty area", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        log.start();
        QTest::mouseDClick(windowOf(cnr()), Qt::LeftButton, {}, c.node ? pointOf(c.node) : emptyPoint());
        pmPump(40);
        std::string logged = log.stop();
        EXPECT_NE(logged.find("Double-click buddy in buddy list!\n"), std::string::npos);
        std::vector<Sent> got = readCommands();
        if (c.sends) {
            EXPECT_EQ(got, (std::vector<Sent>{sent(IPC_CREATE_CONV, {word(recordOf(bob))})}));
            EXPECT_NE(logged.find("Asking thread 1 to create the conversation.\n"), std::string::npos);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

// [SECTION] Chats

// A chat's entry: a double click or Join joins it; Auto-join shows and
// flips the node's setting; Set Alias edits the row in place; Remove asks
// first. Each is one command that names the record.
TEST_F(Actions, ChatEntryJoinsAutoJoinsRenamesAndIsRemoved)
{
    PurpleChat *lobby = addChat("Lobby");
    BuddyRecord *r = recordOf(lobby);
    QTest::mouseDClick(windowOf(cnr()), Qt::LeftButton, {}, pointOf(lobby));
    pmPump(40);
    command(lobby, data()->hwndMenuChat, BL_CMD_CHAT_JOIN);
    EXPECT_EQ(readCommands(), (std::vector<Sent>{sent(IPC_JOIN_CHAT_NODE, {word(r)}),
                                                 sent(IPC_JOIN_CHAT_NODE, {word(r)})}));
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "auto-joined" : "not auto-joined");
        {
            PurpleLockGuard lock;
            purple_blist_node_set_bool((PurpleBlistNode *)lobby, CHAT_AUTOJOIN_SETTING, on);
        }
        rightClick(pointOf(lobby));
        QAction *item = nullptr;
        for (QAction *a : popup(data()->hwndMenuChat)->actions())
            if (plain(a->text()) == "Auto-join")
                item = a;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isChecked(), on);
        choose(data()->hwndMenuChat, BL_CMD_CHAT_AUTOJOIN);
        EXPECT_EQ(readCommands(), (std::vector<Sent>{sent(IPC_SET_CHAT_AUTOJOIN, {word(r), !on})}));
    }
    command(lobby, data()->hwndMenuChat, BL_CMD_CHAT_ALIAS);
    QTest::keyClick(windowOf(cnr()), Qt::Key_A, Qt::ControlModifier);
    for (const char *t = "Hall"; *t; t++)
        QTest::keyClick(windowOf(cnr()), *t);
    QTest::keyClick(windowOf(cnr()), Qt::Key_Return);
    pmPump(40);
    std::vector<Sent> renamed = readCommands();
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0], sent(IPC_SET_ALIAS, {word(r), renamed[0].words[1]}));
    EXPECT_EQ(renamed[0].text, "Hall");
    for (int key : {Qt::Key_N, Qt::Key_Y}) {
        BoxAnswerer boxes({key});
        command(lobby, data()->hwndMenuChat, BL_CMD_CHAT_REMOVE);
        pmPump(60);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Removing chat: Hall");
        EXPECT_EQ(boxes.seen[0].focused, QMessageBox::No);
        std::vector<Sent> want;
        if (key == Qt::Key_Y)
            want.push_back(sent(IPC_REMOVE_CHAT, {word(r)}));
        EXPECT_EQ(readCommands(), want);
    }
}

// [SECTION] Removals

// A buddy is removed only after Yes; the box asks with its title, text,
// the query icon and No as the default button.
TEST_F(Actions, BuddyRemovalsAskFirst)
{
    const std::string server =
        "You are about to remove this buddy from your server-stored buddy list.  Are you sure?";
    const std::string local = "You are about to remove this buddy from your local buddy list.  Are you sure?";
    const struct {
        const char *name;
        int id;
        int key;
        bool removes;
    } cases[] = {
        {"server, Yes", BL_CMD_REMOVE_SERVER, Qt::Key_Y, true},
        {"server, No", BL_CMD_REMOVE_SERVER, Qt::Key_N, false},
        {"server, Enter takes the default", BL_CMD_REMOVE_SERVER, Qt::Key_Return, false},
        {"local, Yes", BL_CMD_REMOVE_LOCAL, Qt::Key_Y, true},
        {"local, Escape", BL_CMD_REMOVE_LOCAL, Qt::Key_Escape, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer boxes({c.key});
        command(bob, data()->hwndMenuBuddy, c.id);
        pmPump(60);
        ASSERT_EQ(boxes.seen.size(), 1u);
        const BoxSeen &box = boxes.seen[0];
        EXPECT_EQ(box.title, "Removing buddy: bob@localhost");
        EXPECT_EQ(box.text, c.id == BL_CMD_REMOVE_SERVER ? server : local);
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.focused, QMessageBox::No);
        EXPECT_EQ(box.buttons.size(), 2u);
        ULONG code = c.id == BL_CMD_REMOVE_SERVER ? IPC_REMOVE_BUDDY_SERVER : IPC_REMOVE_BUDDY_LOCAL;
        std::vector<Sent> want;
        if (c.removes)
            want.push_back(sent(code, {word(recordOf(bob)), word(recordOf(friends))}));
        EXPECT_EQ(readCommands(), want);
    }
}

// A group with buddies is removed after one confirmation: a server
// removal for each buddy, in the tree's order, then the group. An empty
// group goes without a question.
TEST_F(Actions, GroupRemovalSendsItsBuddiesFirst)
{
    PurpleBuddy *dave = addBuddy(alice.account, "dave@localhost", friends);
    setStatus(dave, "away");
    PurpleGroup *empty = addGroup("Emptied");
    PurpleBuddy *erin = addBuddy(alice.account, "erin@localhost", empty);
    setStatus(erin, "available");
    pmPump(40);
    ASSERT_TRUE(shown(carol)) << "offline buddies shown";
    std::vector<BuddyRecord *> children;
    for (BuddyRecord *r = query(cnr(), recordOf(friends), CMA_FIRSTCHILD); r; r = query(cnr(), r, CMA_NEXT))
        children.push_back(r);
    ASSERT_EQ(children.size(), 3u);
    uintptr_t group = word(recordOf(friends));

    {
        BoxAnswerer boxes({Qt::Key_N});
        command(friends, data()->hwndMenuGroup, BL_CMD_REMOVE_GROUP);
        pmPump(60);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Removing group: Friends");
        EXPECT_EQ(boxes.seen[0].text, "You are about to remove an entire group of buddies!  Are you sure?");
        EXPECT_EQ(boxes.seen[0].focused, QMessageBox::No);
        EXPECT_TRUE(readCommands().empty());
    }
    {
        BoxAnswerer boxes({Qt::Key_Y});
        command(friends, data()->hwndMenuGroup, BL_CMD_REMOVE_GROUP);
        pmPump(60);
        EXPECT_EQ(boxes.seen.size(), 1u);
        std::vector<Sent> want;
        for (BuddyRecord *r : children)
            want.push_back(sent(IPC_REMOVE_BUDDY_SERVER, {word(r), group}));
        want.push_back(sent(IPC_REMOVE_GROUP, {group}));
        EXPECT_EQ(readCommands(), want);
    }
    /* Emptied while its menu is open. */
    {
        BoxAnswerer boxes({Qt::Key_Y});
        rightClick(pointOf(empty));
        {
            PurpleLockGuard lock;
            purple_blist_remove_buddy(erin);
        }
        pmPump(20);
        choose(data()->hwndMenuGroup, BL_CMD_REMOVE_GROUP);
        pmPump(60);
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_EQ(readCommands(), (std::vector<Sent>{sent(IPC_REMOVE_GROUP, {word(recordOf(empty))})}));
    }
}

// A buddy removed while its menu is open, or while its removal box is
// open, is forgotten by the menu: its commands then do nothing.
TEST_F(Actions, RemovedRecordIsForgottenByItsMenu)
{
    rightClick(pointOf(carol));
    EXPECT_EQ(WinQueryWindowPtr(data()->hwndMenuBuddy, QWL_USER), (void *)recordOf(carol));
    {
        PurpleLockGuard lock;
        purple_blist_remove_buddy(carol);
    }
    pmPump(20);
    EXPECT_EQ(WinQueryWindowPtr(data()->hwndMenuBuddy, QWL_USER), nullptr);
    LogCapture log;
    log.start();
    BoxAnswerer none({});
    choose(data()->hwndMenuBuddy, BL_CMD_REMOVE_LOCAL);
    pmPump(40);
    EXPECT_NE(log.stop().find("Popup menu for buddy but I don't know who!\n"), std::string::npos);
    EXPECT_TRUE(readCommands().empty());

    /* Removed while the box asks: the Yes that follows sends nothing. */
    PurpleBuddy *dave = addBuddy(alice.account, "dave@localhost", friends);
    setStatus(dave, "available");
    pmPump(40);
    QTimer removeThenYes;
    removeThenYes.setInterval(10);
    QObject::connect(&removeThenYes, &QTimer::timeout, [&] {
        if (QMessageBox *box = openBox()) {
            removeThenYes.stop();
            {
                PurpleLockGuard lock;
                purple_blist_remove_buddy(dave);
            }
            box->button(QMessageBox::Yes)->click();
        }
    });
    removeThenYes.start();
    command(dave, data()->hwndMenuBuddy, BL_CMD_REMOVE_SERVER);
    pmPump(60);
    EXPECT_FALSE(removeThenYes.isActive()) << "no box";
    EXPECT_TRUE(readCommands().empty());
}

// [SECTION] Renaming

// "Set Alias/Nickname..." opens the editor: a new text goes to thread 1
// in the buffer given for it; a cancelled or unchanged edit sends
// nothing, and a group keeps its text.
TEST_F(Actions, RenamingInPlace)
{
    const struct {
        const char *name;
        void *node;
        const char *typed;
        Qt::Key end;
        bool sends;
    } cases[] = {
        {"new text", bob, "Robert", Qt::Key_Return, true},
        {"cancelled", bob, "Bobby", Qt::Key_Escape, false},
        {"unchanged", bob, nullptr, Qt::Key_Return, false},
        {"group", friends, "Pals", Qt::Key_Return, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuddyRecord *r = recordOf(c.node);
        const char *before = r->core.pszTree;
        if (c.node == bob) {
            command(bob, data()->hwndMenuBuddy, BL_CMD_SET_ALIAS);
        } else {
            WinSetFocus(HWND_DESKTOP, cnr());
            QTest::mouseClick(windowOf(cnr()), Qt::LeftButton, Qt::AltModifier, pointOf(c.node));
            pmPump(40);
        }
        if (c.typed) {
            QTest::keyClick(windowOf(cnr()), Qt::Key_A, Qt::ControlModifier);
            for (const char *t = c.typed; *t; t++)
                QTest::keyClick(windowOf(cnr()), *t);
        }
        QTest::keyClick(windowOf(cnr()), c.end);
        pmPump(40);
        std::vector<Sent> got = readCommands();
        if (c.sends) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, (ULONG)IPC_SET_ALIAS);
            EXPECT_EQ(got[0].words[0], word(r));
            EXPECT_EQ(got[0].text, c.typed);
            /* Thread 1 frees its copy; the row shows its own until
             * libpurple's update. */
            EXPECT_STREQ(r->core.pszTree, c.typed);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(r->core.pszTree, before);
        }
    }
}

// [SECTION] Sending files

QFileDialog *openFileDialog()
{
    return openTopLevel<QFileDialog>("pmFileDialog");
}

struct DialogSeen {
    bool seen = false;
    std::string title, ok;
};

/* Looks at the file dialog once it opens, then chooses path with Enter,
 * or cancels it when path is empty. */
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::string path) : path(std::move(path))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QFileDialog *d = openFileDialog();
            if (!d || look.seen)
                return;
            look.seen = true;
            look.title = d->windowTitle().toStdString();
            if (auto *buttons = d->findChild<QDialogButtonBox *>())
                for (QAbstractButton *b : buttons->buttons())
                    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                        look.ok = b->text().toStdString();
            if (this->path.empty()) {
                QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
                return;
            }
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(this->path));
            QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        });
        timer.start();
    }
    DialogSeen look;

private:
    std::string path;
    QTimer timer;
};

std::string makeFile(const std::string &name, const std::string &contents)
{
    char *cwd = getcwd(nullptr, 0);
    std::string path = std::string(cwd) + "/" + name;
    free(cwd);
    std::ofstream(path) << contents;
    return path;
}

// "Send File..." asks with the file dialog; a chosen file goes to thread
// 1 with the connection and the buddy's name; a cancel, or a buddy whose
// account has no connection, sends nothing.
TEST_F(Actions, SendFileByMenu)
{
    std::string file = makeFile("menu file.txt", "by menu");
    const struct {
        const char *name;
        bool choose;
        bool connected;
    } cases[] = {
        {"chosen", true, true},
        {"cancelled", false, true},
        {"no connection", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rightClick(pointOf(bob));
        if (!c.connected)
            alice.setConnected(false);
        DialogAnswerer dialog(c.choose ? file : "");
        LogCapture log;
        log.start();
        choose(data()->hwndMenuBuddy, BL_CMD_SEND_FILE);
        pmPump(100);
        std::string logged = log.stop();
        EXPECT_TRUE(dialog.look.seen);
        EXPECT_EQ(dialog.look.title, "Select the file to send...");
        EXPECT_EQ(dialog.look.ok, "Send");
        std::vector<Sent> got = readCommands();
        if (c.choose && c.connected) {
            PurpleLockGuard lock;
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, (ULONG)IPC_SEND_FILE);
            EXPECT_EQ(got[0].words[0], word(alice.gc));
            EXPECT_EQ(got[0].name, "bob@localhost");
            EXPECT_EQ(got[0].text, file);
            EXPECT_NE(logged.find("User selected file " + file + " to send to bob@localhost.\n"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(got.empty());
        }
        if (!c.connected)
            alice.setConnected(true);
    }
}

// [SECTION] Drops

class Dropper {
public:
    explicit Dropper(const std::vector<std::string> &paths)
    {
        QList<QUrl> urls;
        for (const std::string &p : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        mime.setUrls(urls);
    }
    /* Enter and move over at in window; whether Qt was told the drop is taken. */
    bool over(QWindow *window, QPoint at)
    {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(window, &move);
        return move.isAccepted() && move.dropAction() == Qt::CopyAction;
    }
    bool drop(QWindow *window, QPoint at)
    {
        over(window, at);
        QDropEvent e(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, {});
        QCoreApplication::sendEvent(window, &e);
        return e.isAccepted();
    }
    void leave(QWindow *window)
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(window, &e);
    }

private:
    QMimeData mime;
};

// Files may be dropped on a buddy who is online, nowhere else.
TEST_F(Actions, DropsAllowedOnOnlineBuddiesOnly)
{
    ASSERT_TRUE(shown(carol));
    std::string file = makeFile("over.txt", "x");
    const struct {
        const char *name;
        void *node;
        bool allowed;
    } cases[] = {
        {"online buddy", bob, true},
        {"offline buddy", carol, false},
        {"group", friends, false},
        {"empty area", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dropper d({file});
        EXPECT_EQ(d.over(windowOf(cnr()), c.node ? pointOf(c.node) : emptyPoint()), c.allowed);
        d.leave(windowOf(cnr()));
        pmPump(20);
    }
    EXPECT_TRUE(readCommands().empty());
}

// Each dropped file is confirmed on its own, asking with its full path and
// the buddy's name; Yes sends it, No drops it; an unreadable file is
// logged and never asked about.
TEST_F(Actions, DroppedFilesAreConfirmedOneByOne)
{
    std::string first = makeFile("first.txt", "1");
    std::string second = makeFile("second file.txt", "2");
    /* Gone by the time of the drop. */
    std::string unreadable = makeFile("gone.txt", "3");
    ASSERT_EQ(unlink(unreadable.c_str()), 0);
    BoxAnswerer boxes({Qt::Key_Y, Qt::Key_N});
    LogCapture log;
    log.start();
    Dropper d({first, unreadable, second});
    EXPECT_TRUE(d.drop(windowOf(cnr()), pointOf(bob)));
    pmPump(150);
    std::string logged = log.stop();
    /* Each box dispatches the next file's message, so the later box
     * opens over the earlier one. */
    ASSERT_EQ(boxes.seen.size(), 2u);
    std::vector<std::string> asked;
    for (const BoxSeen &box : boxes.seen) {
        asked.push_back(box.text);
        EXPECT_EQ(box.title, "Confirm file transfer...");
        EXPECT_EQ(box.focused, QMessageBox::Yes);
        EXPECT_EQ(box.icon, QMessageBox::Question);
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"Send file " + first + " to user bob@localhost?",
                                               "Send file " + second + " to user bob@localhost?"}));
    std::string accepted = boxes.seen[0].text.find(first) != std::string::npos ? first : second;
    EXPECT_NE(logged.find("Unable to read the dropped file:  " + unreadable + "\n"), std::string::npos);
    EXPECT_NE(logged.find("Attempting to read file:  " + first + "\n"), std::string::npos);
    EXPECT_EQ(logged.find("//"), std::string::npos) << "the folder's \"/\" doubled";
    std::vector<Sent> got = readCommands();
    ASSERT_EQ(got.size(), 1u);
    PurpleLockGuard lock;
    EXPECT_EQ(got[0].code, (ULONG)IPC_SEND_FILE);
    EXPECT_EQ(got[0].words[0], word(alice.gc));
    EXPECT_EQ(got[0].name, "bob@localhost");
    EXPECT_EQ(got[0].text, accepted);
}

// A drop on a buddy without connection is not taken.
TEST_F(Actions, DropWithoutConnectionDoesNothing)
{
    std::string file = makeFile("nowhere.txt", "x");
    QPoint at = pointOf(bob);
    alice.setConnected(false);
    BoxAnswerer boxes({Qt::Key_Y});
    Dropper d({file});
    d.drop(windowOf(cnr()), at);
    pmPump(60);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(readCommands().empty());
    alice.setConnected(true);
}

// [SECTION] Status

QWidget *statusDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String("Set status..."))
            return w;
    return nullptr;
}

// "Set status..." opens the dialog: the presence stepped with the arrow
// keys, a message typed, "Set" has thread 1 activate the saved status;
// "Cancel" sends nothing.
TEST_F(Actions, SetStatusDialog)
{
    const struct {
        const char *name;
        int downs; /* arrow steps from "Available" */
        const char *message;
        bool set;
        PurpleStatusPrimitive primitive;
    } cases[] = {
        {"away with a message", 1, "out for lunch", true, PURPLE_STATUS_AWAY},
        {"do not disturb", 2, "", true, PURPLE_STATUS_UNAVAILABLE},
        {"extended away", 4, "gone", true, PURPLE_STATUS_EXTENDED_AWAY},
        {"cancelled", 3, "nothing", false, PURPLE_STATUS_AVAILABLE},
        {"available", 0, "back", true, PURPLE_STATUS_AVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        command(nullptr, data()->hwndMenuBackground, BL_CMD_SET_STATUS);
        pmPump(40);
        QWidget *dialog = statusDialog();
        ASSERT_NE(dialog, nullptr);
        QWindow *w = dialog->windowHandle();
        for (int i = 0; i < c.downs; i++)
            QTest::keyClick(w, Qt::Key_Up);
        QTest::keyClick(w, Qt::Key_Tab);
        for (const char *t = c.message; *t; t++)
            QTest::keyClick(w, *t);
        pmPump(20);
        QPushButton *button = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == (c.set ? "Set" : "Cancel"))
                button = b;
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, button->mapTo(dialog, button->rect().center()));
        pmPump(40);
        EXPECT_EQ(statusDialog(), nullptr) << "the dialog stays open";
        if (!c.set) {
            EXPECT_FALSE(readable());
            continue;
        }
        /* The command as thread 1 reads it. */
        ULONG code = 0;
        uint64_t stamp = 0;
        uintptr_t primitive = 0, message = 0;
        ASSERT_TRUE(ipcReadHead(ipc_socks[0], &code, &stamp));
        ASSERT_TRUE(ipcReadFully(ipc_socks[0], &primitive, sizeof primitive));
        ASSERT_TRUE(ipcReadFully(ipc_socks[0], &message, sizeof message));
        EXPECT_EQ(code, (ULONG)IPC_SET_STATUS);
        EXPECT_EQ(primitive, (uintptr_t)c.primitive);
        ASSERT_NE(message, 0u);
        EXPECT_STREQ((const char *)message, c.message);
        int relay[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, relay), 0);
        ASSERT_EQ(write(relay[1], &code, sizeof code), (ssize_t)sizeof code);
        ASSERT_EQ(write(relay[1], &stamp, sizeof stamp), (ssize_t)sizeof stamp);
        ASSERT_EQ(write(relay[1], &primitive, sizeof primitive), (ssize_t)sizeof primitive);
        ASSERT_EQ(write(relay[1], &message, sizeof message), (ssize_t)sizeof message);
        {
            PurpleLockGuard lock;
            plv_communicate_to_thread1(NULL, relay[0], PURPLE_INPUT_READ);
            PurpleSavedStatus *now = purple_savedstatus_get_current();
            EXPECT_EQ(purple_savedstatus_get_type(now), c.primitive);
            const char *m = purple_savedstatus_get_message(now);
            EXPECT_STREQ(m ? m : "", c.message);
        }
        close(relay[0]);
        close(relay[1]);
    }
}

} // namespace
