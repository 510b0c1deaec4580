// Menu bars and popup menus loaded from the program's resources.
#include "internal.h"
#include "pmmenu.h"
#include "msgseq.h"
#include "pmtest.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ties the hexadecimal value passed to WinPopupMenu to the six named flags. If a header changed
// one of the constants, the build would stop here instead of the tests popping menus up with a
// different set of flags.
static_assert((PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 |
               PU_MOUSEBUTTON3 | PU_KEYBOARD) == 0x3C6);
constexpr ULONG popupFlags = 0x3C6;

// The menu whose window pointer the probe reads. It is global because the probe is a plain
// function that cannot reach the fixture. popUp() sets it for popups, and the menu bar test sets
// it by hand.
HWND shownMenu;

// Window procedure of the test client. It ends the two messages under test here with 0, so they do
// not go on to default processing; the tests see them through the MsgSequence that watches the
// client.
MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
    case WM_MENUEND:
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The menu's QWL_USER when a command or the menu's end arrived.
intptr_t menuPointerAtArrival(HWND, ULONG msg, MPARAM, MPARAM)
{
    // The pointer is read while the message is being handled, so the value noted with it shows
    // what a program would find at that moment, not after the menu has closed. Messages of other
    // kinds note 0.
    return msg == WM_COMMAND || msg == WM_MENUEND ? (intptr_t)WinQueryWindowPtr(shownMenu, QWL_USER) : 0;
}

// One entry of a menu as the user sees it: level, id and Qt text;
// separators have the text "-".
struct Entry {
    int level;
    int id;
    std::string text;
    bool operator==(const Entry &) const = default;
};

void PrintTo(const Entry &e, std::ostream *os)
{
    *os << "{" << e.level << ", " << e.id << ", \"" << e.text << "\"}";
}

// Lists a menu depth first, an item ahead of the contents of its submenu, so a flat vector with
// levels describes the whole tree. Submenu 380 at level 1, for example, is followed by its item
// 382 at level 2. Entries are appended, so callers start with an empty vector.
void walk(const QWidget *menu, int level, std::vector<Entry> *out)
{
    for (QAction *a : menu->actions()) {
        if (a->isSeparator()) {
            // A separator is listed with id 0 whatever id it was given: the one inserted below as
            // 901 appears as {1, 0, "-"}.
            out->push_back({level, 0, "-"});
            continue;
        }
        out->push_back({level, a->data().toInt(), a->text().toStdString()});
        if (QMenu *sub = a->menu<QMenu *>())
            walk(sub, level + 1, out);
    }
}

// Finds an item by its id, through Qt and without the menu messages under test. The first search
// covers child objects at any depth and so reaches items in submenus. The second covers actions
// that are shown in the menu without being its child objects. The result is null if neither finds
// the id, and the first match if an id occurs twice.
QAction *actionOf(const QWidget *menu, int id)
{
    const QList<QAction *> actions = menu->findChildren<QAction *>();
    for (QAction *a : actions)
        if (!a->isSeparator() && a->data().toInt() == id)
            return a;
    for (QAction *a : menu->actions())
        if (a->data().toInt() == id)
            return a;
    return nullptr;
}

// Gives null for a menu bar, whose widget is a QMenuBar and not a QMenu.
QMenu *popupOf(HWND menu)
{
    return qobject_cast<QMenu *>(pmWidget(menu));
}

// Gives each test a fresh frame with the menu bar and a client whose messages are recorded. A test
// acts on a menu, calls settle() so that posted messages arrive, and then reads received() or
// opening(). Whatever was recorded since the last seq.clear() counts, so tests with several steps
// clear between them.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // The fixture is set up again for each test, but a class is registered once per process;
        // the static keeps the result of that single call for later tests.
        static BOOL registered =
            WinRegisterClass(hab, "Menu Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MENU;
        // The 1 before &client is the resource id. With FCF_MENU set, the frame loads its menu bar
        // from the menu with that id, which the first test compares entry by entry.
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Menu Test Client", "Menu test",
                                   WS_VISIBLE, 0, 1, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        seq.watch(client);
        seq.probe(menuPointerAtArrival);
        // Showing and sizing the window produces messages of its own. They are let through first
        // and then cleared, so that a test starts with an empty record.
        settle();
        seq.clear();
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
        // The variable outlives the fixture, so it is reset to keep the next test from starting
        // with the handle of a destroyed menu.
        shownMenu = 0;
    }

    void settle() { pmSettle(client); }

    // Builds a new list on each call. Tests rely on the order of arrival, with index 0 the
    // earliest message.
    std::vector<SeenMsg> received() const { return seq.of({WM_COMMAND, WM_MENUEND}); }
    // The submenus announced by WM_INITMENU: id and menu window.
    std::vector<std::pair<int, HWND>> opening() const
    {
        std::vector<std::pair<int, HWND>> all;
        for (const SeenMsg &m : seq.of(WM_INITMENU))
            all.push_back({SHORT1FROMMP(m.mp1), HWNDFROMMP(m.mp2)});
        return all;
    }

    // Pops the menu up at the middle of the screen for the client.
    void popUp(HWND menu)
    {
        // Set ahead of the call because popping up a menu that is already open ends its first
        // showing, and the probe needs the handle when that WM_MENUEND comes.
        shownMenu = menu;
        LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
        LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        // Presentation Manager counts y from the bottom of the screen. On a 1200 by 900 screen the
        // point is (400, 600), which is 299 pixels below the top in Qt's terms and leaves room for
        // the menu to the right and below. A failed ASSERT leaves this helper but not the test
        // that called it.
        ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client, menu, cx / 3, cy * 2 / 3, 0, popupFlags));
        ASSERT_TRUE(popupOf(menu)->isVisible());
    }

    HWND frame = 0;
    HWND client = 0;
    MsgSequence seq;
};

TEST_F(MenuTest, MenusHoldTheirTemplatesItems)
{
    // The order is that of walk(): titles on the bar have level 0, their items level 1 and the
    // entry inside "Account Ac&tions" level 2. The mnemonic mark is Qt's "&".
    const std::vector<Entry> bar = {
        {0, 1012, "&Session"},
        {1, 1016, "&Connect to Existing Account..."},
        {1, 1027, "&Disconnect from Account..."},
        {1, 1132, "&Join Chat..."},
        {1, 380, "Account Ac&tions"},
        {2, 382, "(none)"},
        {1, 0, "-"},
        {1, 1015, "&New Account..."},
        {1, 1017, "&Account Settings..."},
        {1, 1018, "&Remove Selected Account(s)"},
        {1, 0, "-"},
        {1, 1026, "Exit Parlovi"},
        {0, 1013, "&Program Settings"},
        {1, 1019, "Check for &Updates..."},
        {1, 1020, "Program &Startup..."},
        {1, 1021, "Colors..."},
        {1, 1022, "Fonts..."},
        {1, 1433, "&Plug-ins..."},
        {1, 1235, "Con&versations..."},
        {1, 1023, "Sound..."},
        {0, 1014, "&Help"},
        {1, 1024, "&About Parlovi"},
        {1, 1025, "Online &Help..."},
    };
    const std::vector<Entry> background = {
        {0, 1004, "Add &Buddy..."}, {0, 1005, "Add &Group..."},  {0, 1538, "Add &Chat..."},
        {0, 1132, "&Join Chat..."}, {0, 1006, "&Set status..."}, {0, 1232, "&New Message..."}};
    // Later tests use this menu too: they choose 1029, fill submenu 381 and delete its sole entry
    // 383. A change to the resource affects them as well.
    const std::vector<Entry> account = {{0, 1028, "&Connect to account"},
                                        {0, 1031, "&Disconnect from account"},
                                        {0, 381, "Account Ac&tions"},
                                        {1, 383, "(none)"},
                                        {0, 0, "-"},
                                        {0, 1029, "&Account Settings..."},
                                        {0, 1030, "&Remove Account"}};
    HWND menuBar = WinWindowFromID(frame, FID_MENU);
    // The popups are loaded while this table is built. Menu 1003 is loaded twice, with the desktop
    // and with the client as first argument, to show that this argument becomes the owner.
    const struct {
        ULONG id;
        HWND menu;
        HWND owner;
        bool isBar;
        const std::vector<Entry> &entries;
    } cases[] = {
        {1, menuBar, frame, true, bar},
        {1000, WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1000), HWND_DESKTOP, false, background},
        {1003, WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1003), HWND_DESKTOP, false, account},
        {1003, WinLoadMenu(client, NULLHANDLE, 1003), client, false, account},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(c.menu, 0u);
        char className[8] = "";
        WinQueryClassName(c.menu, sizeof className, className);
        // "#4" is the name form of the system's numbered menu class, WC_MENU. Bar and popups share
        // it, although their Qt widgets differ in type.
        EXPECT_STREQ(className, "#4");
        EXPECT_EQ(WinQueryWindow(c.menu, QW_OWNER), c.owner);
        QWidget *w = pmWidget(c.menu);
        EXPECT_EQ(qobject_cast<QMenuBar *>(w) != nullptr, c.isBar);
        EXPECT_EQ(qobject_cast<QMenu *>(w) != nullptr, !c.isBar);
        std::vector<Entry> entries;
        walk(w, 0, &entries);
        EXPECT_EQ(entries, c.entries);
        // findChildren goes down into submenus, so this covers nested items as well as the top
        // level.
        for (QAction *a : w->findChildren<QAction *>())
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        // The bar belongs to the frame and goes with it in TearDown; the loaded popups have to be
        // destroyed here.
        if (!c.isBar)
            WinDestroyWindow(c.menu);
    }
    EXPECT_GT(pmWidget(menuBar)->height(), 0);
}

TEST_F(MenuTest, TemplateTextsAndAttributesAreKept)
{
    // The first field is the level: item 4 at level 1 lies in the submenu opened by item 3 just
    // above it. The texts try the ways "~" and "&" can occur.
    static const MENUTEMPLATEITEM items[] = {
        {0, 1, MIS_TEXT, 0, "Salt & ~Pepper"},
        {0, 2, MIS_TEXT, MIA_DISABLED, "Off"},
        {0, 3, MIS_TEXT | MIS_SUBMENU, 0, "~More"},
        {1, 4, MIS_TEXT, MIA_DISABLED, "Deep"},
        {0, 5, MIS_TEXT, 0, "Tilde at the end~"},
        {0, 6, MIS_TEXT, 0, "A ~~ is a ~Tilde"},
    };
    // The last number is the count of items and has to be kept in step with the array above.
    static const RESOURCEENTRY entries[] = {{RT_MENU, 9, items, 6}};
    const HMODULE module = 0x6D65;
    ASSERT_TRUE(pmRegisterResources(module, entries, 1));
    // The module is registered but has no menu 10, so loading must give 0 and not some other menu.
    EXPECT_EQ(WinLoadMenu(HWND_DESKTOP, module, 10), 0u);
    HWND menu = WinLoadMenu(HWND_DESKTOP, module, 9);
    ASSERT_NE(menu, 0u);
    std::vector<Entry> shown;
    walk(pmWidget(menu), 0, &shown);
    // "~" before a letter becomes Qt's "&", and a literal "&" is doubled so that Qt does not take
    // it as a mnemonic: "Salt & ~Pepper" gives "Salt && &Pepper". "~~" stands for one tilde, and a
    // tilde with nothing after it stays as it is.
    const std::vector<Entry> expected = {{0, 1, "Salt && &Pepper"},
                                         {0, 2, "Off"},
                                         {0, 3, "&More"},
                                         {1, 4, "Deep"},
                                         {0, 5, "Tilde at the end~"},
                                         {0, 6, "A ~ is a &Tilde"}};
    EXPECT_EQ(shown, expected);
    const struct {
        USHORT id;
        ULONG attr;
    } attrs[] = {{1, 0}, {2, MIA_DISABLED}, {3, 0}, {4, MIA_DISABLED}, {5, 0}};
    for (const auto &a : attrs) {
        SCOPED_TRACE(a.id);
        // TRUE in the first parameter makes the search include submenus, without which item 4
        // would be missed. The second parameter is a mask, and the answer holds the bits selected
        // by it.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(a.id, TRUE),
                                        MPFROMSHORT(MIA_DISABLED | MIA_CHECKED))),
                  a.attr);
    }
    WinDestroyWindow(menu);
}

TEST_F(MenuTest, SetItemAttrDisablesAndEnablesItems)
{
    HWND menuBar = WinWindowFromID(frame, FID_MENU);
    HWND account = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1003);
    // "found" tells whether the message, with the given submenu search, should reach the item.
    // Item 1015 lies below "&Session", so it is reached with TRUE and missed with FALSE; 1013 is
    // on the bar itself and needs no search.
    const struct {
        const char *name;
        HWND menu;
        USHORT id;
        BOOL submenus;
        bool found;
    } cases[] = {
        {"bar, item of a submenu", menuBar, 1015, TRUE, true},
        {"bar, item of a submenu, not searched", menuBar, 1015, FALSE, false},
        {"bar, a submenu itself", menuBar, 1013, FALSE, true},
        {"popup, top item", account, 1031, FALSE, true},
        {"popup, top item, submenus searched", account, 1028, TRUE, true},
        {"popup, no such item", account, 4711, TRUE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Null for 4711, which is in no menu. For 1015 without the submenu search the action does
        // exist, which lets the test show that a failed message left it alone.
        QAction *action = actionOf(pmWidget(c.menu), c.id);
        // Searches submenus whatever the case says, so it reports the item's real state even when
        // the message being tested did not look that deep.
        auto attr = [&] {
            return LONGFROMMR(WinSendMsg(c.menu, MM_QUERYITEMATTR, MPFROM2SHORT(c.id, TRUE),
                                         MPFROMSHORT(MIA_DISABLED)));
        };
        // The second parameter is a mask followed by the new value of the masked bits:
        // (MIA_DISABLED, MIA_DISABLED) sets the bit, and (MIA_DISABLED, 0) further down clears it.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(c.menu, MM_SETITEMATTR, MPFROM2SHORT(c.id, c.submenus),
                                        MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED))),
                  c.found ? TRUE : FALSE);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(c.menu, MM_ISITEMVALID, MPFROM2SHORT(c.id, c.submenus), 0)),
                  c.found ? TRUE : FALSE);
        if (action) {
            // A reached item is now disabled; one that was missed must still be enabled.
            EXPECT_EQ(action->isEnabled(), !c.found);
            EXPECT_EQ(attr(), c.found ? (ULONG)MIA_DISABLED : 0u);
        }
        // Also puts the menu back for the next case: the first two share item 1015 on the same
        // bar, and the second expects to find it enabled.
        WinSendMsg(c.menu, MM_SETITEMATTR, MPFROM2SHORT(c.id, c.submenus),
                   MPFROM2SHORT(MIA_DISABLED, 0));
        if (action) {
            EXPECT_TRUE(action->isEnabled());
            EXPECT_EQ(attr(), 0u);
        }
    }
    WinDestroyWindow(account);
}

enum How { Trigger, MouseLeft, MouseRight, MouseMiddle, Keyboard };

// Picks an item of an open popup in one of the ways a user or program can. The menu must be
// visible, since the mouse and key events go to its native window. Keyboard choice works for items
// of the menu's own level, not for those in submenus.
void choose(HWND menu, How how, int id)
{
    QMenu *m = popupOf(menu);
    QAction *a = actionOf(m, id);
    ASSERT_NE(a, nullptr);
    // The geometry is relative to the menu, which is a window of its own, so the point can be used
    // for window events without mapping.
    QPoint at = m->actionGeometry(a).center();
    switch (how) {
    case Trigger:
        a->trigger();
        break;
    case MouseLeft:
    case MouseRight:
    case MouseMiddle: {
        Qt::MouseButton button = how == MouseLeft    ? Qt::LeftButton
                                 : how == MouseRight ? Qt::RightButton
                                                     : Qt::MiddleButton;
        QTest::mouseMove(m->windowHandle(), at);
        QTest::mouseClick(m->windowHandle(), button, {}, at);
        break;
    }
    case Keyboard:
        // One Down for each entry up to the wanted one, with separators not counted because the
        // selection passes over them. For 1029 in menu 1003 that is 1028, 1031, 381 and 1029, so
        // four presses. A disabled item on the way would upset the count.
        for (QAction *next : m->actions()) {
            if (next->isSeparator())
                continue;
            QTest::keyClick(m->windowHandle(), Qt::Key_Down);
            if (next == a)
                break;
        }
        QTest::keyClick(m->windowHandle(), Qt::Key_Return);
        break;
    }
}

// The menu ends before the command arrives; both find the record the
// program stored in the menu's window pointer, popup after popup.
TEST_F(MenuTest, ChoiceGivesMenuEndThenOneCommand)
{
    // byMouse is the flag expected in the high half of the command's second parameter. It is TRUE
    // for all three buttons and FALSE for the keyboard and a direct trigger.
    const struct {
        const char *name;
        How how;
        bool byMouse;
    } cases[] = {
        {"triggered", Trigger, false},   {"left button", MouseLeft, true},
        {"right button", MouseRight, true}, {"middle button", MouseMiddle, true},
        {"keyboard", Keyboard, false},
    };
    HWND menu = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1003);
    // Only the addresses matter. The same menu is popped up with one record and then the other, so
    // a pointer kept from the earlier popup would show up as a mismatch.
    int records[2];
    for (const auto &c : cases) {
        for (int &record : records) {
            SCOPED_TRACE(std::string(c.name) + ", popup " + std::to_string(&record - records));
            ASSERT_TRUE(WinSetWindowPtr(menu, QWL_USER, &record));
            seq.clear();
            popUp(menu);
            // Opening the menu must not by itself send an end or a command.
            EXPECT_TRUE(received().empty());
            choose(menu, c.how, 1029);
            settle();
            ASSERT_EQ(received().size(), 2u);
            EXPECT_EQ(received()[0].msg, (ULONG)WM_MENUEND);
            // The end message carries the id of the menu resource and the handle of the popup,
            // whereas the command carries the id of the chosen item.
            EXPECT_EQ(SHORT1FROMMP(received()[0].mp1), 1003);
            EXPECT_EQ(HWNDFROMMP(received()[0].mp2), menu);
            EXPECT_EQ(received()[0].noted, (intptr_t)&record);
            EXPECT_EQ(received()[1].msg, (ULONG)WM_COMMAND);
            EXPECT_EQ(SHORT1FROMMP(received()[1].mp1), 1029);
            EXPECT_EQ(SHORT1FROMMP(received()[1].mp2), CMDSRC_MENU);
            EXPECT_EQ(SHORT2FROMMP(received()[1].mp2), c.byMouse ? TRUE : FALSE);
            EXPECT_EQ(received()[1].noted, (intptr_t)&record);
            EXPECT_FALSE(popupOf(menu)->isVisible());
        }
    }
    WinDestroyWindow(menu);
}

TEST_F(MenuTest, PopupOpensAtTheDesktopPointAndStaysOnScreen)
{
    HWND menu = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1001);
    QMenu *m = popupOf(menu);
    LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    // The y coordinate is turned over between the two systems: with a height of 900 the point is
    // 900 - 1 - 200 = 699 from the bottom, which is row 200 from the top in Qt.
    ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client, menu, 100, cy - 1 - 200, 0, popupFlags));
    EXPECT_EQ(m->geometry().topLeft(), QPoint(100, 200));
    // A point at the bottom right corner, where a menu opening to the right and down would run off
    // the screen. The two constrain flags must move it back inside. The menu is still open from
    // the call before.
    ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client, menu, cx - 2, 1, 0, popupFlags));
    EXPECT_TRUE(m->isVisible());
    EXPECT_TRUE(QRect(0, 0, cx, cy).contains(m->geometry()));
    WinDestroyWindow(menu);
}

TEST_F(MenuTest, HidingOrDestroyingAPopupIsHarmless)
{
    enum Close { Hide, Destroy, Escape, PopUpAgain };
    // menuEnds is the number of WM_MENUEND messages the client should get. Closing an open popup
    // gives one, hiding a closed one gives none, and destroying gives none even while it is open.
    // Popping up again gives one, for the first showing, while the second stays open.
    const struct {
        const char *name;
        Close close;
        bool open;
        size_t menuEnds;
    } cases[] = {
        {"hidden while open", Hide, true, 1},     {"hidden when closed", Hide, false, 0},
        {"destroyed while open", Destroy, true, 0}, {"destroyed when closed", Destroy, false, 0},
        {"Escape", Escape, true, 1},              {"popped up again", PopUpAgain, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND menu = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, 1002);
        seq.clear();
        if (c.open)
            popUp(menu);
        switch (c.close) {
        case Hide:
            EXPECT_TRUE(WinShowWindow(menu, FALSE));
            break;
        case Destroy:
            EXPECT_TRUE(WinDestroyWindow(menu));
            // Checked before settling: the handle must be invalid as soon as the call returns.
            EXPECT_FALSE(WinIsWindow(pmTestHab(), menu));
            break;
        case Escape:
            QTest::keyClick(popupOf(menu)->windowHandle(), Qt::Key_Escape);
            break;
        case PopUpAgain:
            popUp(menu);
            break;
        }
        settle();
        EXPECT_EQ(received().size(), c.menuEnds);
        // No way of closing in this table chooses an item, so a WM_COMMAND here would be wrong.
        for (const SeenMsg &r : received())
            EXPECT_EQ(r.msg, (ULONG)WM_MENUEND);
        if (c.close != Destroy) {
            EXPECT_EQ(popupOf(menu)->isVisible(), c.close == PopUpAgain);
            WinDestroyWindow(menu);
        }
        // Lets messages caused by destroying the menu arrive now; otherwise they could come after
        // the next case's clear and be counted there.
        settle();
    }
}

TEST_F(MenuTest, MenuBarCommandsReachTheClient)
{
    HWND menuBar = WinWindowFromID(frame, FID_MENU);
    ASSERT_NE(menuBar, 0u);
    int record = 0;
    ASSERT_TRUE(WinSetWindowPtr(menuBar, QWL_USER, &record));
    // The bar is not opened through popUp(), so the probe is pointed at it by hand.
    shownMenu = menuBar;
    auto *bar = qobject_cast<QMenuBar *>(pmWidget(menuBar));
    ASSERT_NE(bar, nullptr);

    actionOf(bar, 1024)->trigger();
    settle();
    // One message in all: a choice from the bar brings the command without the WM_MENUEND that a
    // popup sends first.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].msg, (ULONG)WM_COMMAND);
    EXPECT_EQ(SHORT1FROMMP(received()[0].mp1), 1024);
    EXPECT_EQ(SHORT1FROMMP(received()[0].mp2), CMDSRC_MENU);
    EXPECT_EQ(SHORT2FROMMP(received()[0].mp2), FALSE);
    EXPECT_EQ(received()[0].noted, (intptr_t)&record);

    // With the mouse: open "~Session" on the bar, then take "Exit Parlovi".
    seq.clear();
    QWindow *frameWindow = bar->window()->windowHandle();
    // The bar lies inside the frame's native window, which receives the click, so the point is
    // mapped from the bar to that window.
    QPoint onBar = bar->mapTo(bar->window(), bar->actionGeometry(actionOf(bar, 1012)).center());
    QTest::mouseClick(frameWindow, Qt::LeftButton, {}, onBar);
    settle();
    QMenu *session = actionOf(bar, 1012)->menu<QMenu *>();
    ASSERT_TRUE(session->isVisible());
    ASSERT_EQ(opening().size(), 1u);
    // The announcement names the submenu by its id but carries the handle of the bar, not one for
    // the submenu.
    EXPECT_EQ(opening()[0], std::make_pair(1012, menuBar));
    QPoint onItem = session->actionGeometry(actionOf(session, 1026)).center();
    QTest::mouseMove(session->windowHandle(), onItem);
    QTest::mouseClick(session->windowHandle(), Qt::LeftButton, {}, onItem);
    settle();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(SHORT1FROMMP(received()[0].mp1), 1026);
    EXPECT_EQ(SHORT2FROMMP(received()[0].mp2), TRUE);
    EXPECT_FALSE(session->isVisible());
}

// Items put into a template's submenu at run time: where they go, their
// choice, the submenu's opening announced, and their removal by id.
TEST_F(MenuTest, InsertedItemsAreChosenAndDeletedByTheirIds)
{
    HWND menu = WinLoadMenu(client, NULLHANDLE, 1003);
    ASSERT_NE(menu, 0u);
    // The answer is the number of items left in the menu that held the deleted one. "(none)" was
    // alone in submenu 381, so 0 remain, and the submenu itself stays for the inserts below.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(383, TRUE), 0)), 0);
    // The rows build on each other, and index is the position each new item gets. The submenu
    // grows from First to First, Third, then First, separator, Third, and at last Zeroth, First,
    // separator, Third. The last two rows fail because 1029 is an ordinary item and 777 does not
    // exist.
    const struct {
        SHORT position;
        USHORT style;
        USHORT attr;
        USHORT id;
        USHORT submenu;
        const char *text;
        LONG index;
    } inserts[] = {
        {MIT_END, MIS_TEXT, 0, 900, 381, "~First", 0},
        {MIT_END, MIS_TEXT, 0, 902, 381, "Third & last", 1},
        {1, MIS_SEPARATOR, 0, 901, 381, nullptr, 1},
        {0, MIS_TEXT, MIA_DISABLED, 899, 381, "Zeroth", 0},
        {MIT_END, MIS_TEXT, 0, 903, 1029, "Not a submenu", MIT_ERROR},
        {MIT_END, MIS_TEXT, 0, 904, 777, "No such item", MIT_ERROR},
    };
    for (const auto &i : inserts) {
        MENUITEM item = {i.position, i.style, i.attr, i.id, i.submenu};
        EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(i.text))),
                  i.index)
            << i.id;
    }
    QMenu *sub = actionOf(popupOf(menu), 381)->menu<QMenu *>();
    std::vector<Entry> shown;
    walk(sub, 1, &shown);
    const std::vector<Entry> expected = {
        {1, 899, "Zeroth"}, {1, 900, "&First"}, {1, 0, "-"}, {1, 902, "Third && last"}};
    EXPECT_EQ(shown, expected);
    // The attribute given at insertion must take effect, just as one from a template does.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(899, TRUE),
                                    MPFROMSHORT(MIA_DISABLED))),
              MIA_DISABLED);

    popUp(menu);
    QMenu *popup = popupOf(menu);
    // Presses Down until submenu 381 is selected, settling before the selection is read. In this
    // menu that takes three presses: 1028, 1031, 381. The ASSERT ends the test if nothing is
    // selected; the loop relies on 381 being reachable this way.
    for (QAction *a = nullptr; a != actionOf(popup, 381);) {
        QTest::keyClick(popup->windowHandle(), Qt::Key_Down);
        settle();
        a = popup->activeAction();
        ASSERT_NE(a, nullptr);
    }
    QTest::keyClick(popup->windowHandle(), Qt::Key_Right);
    settle();
    ASSERT_TRUE(sub->isVisible());
    // The popup was opened after the record was cleared, so a count of one shows that the submenu
    // is announced and the popup itself is not.
    ASSERT_EQ(opening().size(), 1u);
    EXPECT_EQ(opening()[0], std::make_pair(381, menu));
    EXPECT_EQ(sub->activeAction(), actionOf(sub, 900)) << "the disabled item is passed over";
    QTest::keyClick(sub->windowHandle(), Qt::Key_Return);
    settle();
    // A choice inside a submenu ends the popup as a whole: one WM_MENUEND, then the command.
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].msg, (ULONG)WM_MENUEND);
    EXPECT_EQ(received()[1].msg, (ULONG)WM_COMMAND);
    EXPECT_EQ(SHORT1FROMMP(received()[1].mp1), 900);

    // The rows run in order, and left is the number of items remaining beside the deleted one.
    // Separator 901 is missed without the submenu search, then its removal leaves 3 of 4; 900
    // leaves 2 and cannot be deleted twice. Removing 381 leaves 5 of the popup's 6 entries, its
    // separator included.
    const struct {
        USHORT id;
        BOOL submenus;
        LONG left;
    } deletes[] = {
        {901, FALSE, MIT_ERROR}, {901, TRUE, 3}, {900, TRUE, 2}, {900, TRUE, MIT_ERROR},
        {381, FALSE, 5},
    };
    for (const auto &d : deletes)
        EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(d.id, d.submenus), 0)),
                  d.left)
            << d.id;
    // Item 902 was not deleted by its own id; it must have gone together with submenu 381.
    EXPECT_FALSE(WinSendMsg(menu, MM_ISITEMVALID, MPFROM2SHORT(902, TRUE), 0));
    WinDestroyWindow(menu);
}

} // namespace
