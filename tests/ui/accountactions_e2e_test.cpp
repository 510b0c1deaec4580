// The protocol's account actions end to end against a private prosody:
// real libpurple on thread 1 with the channel, the test's main thread the
// GUI thread with the real session manager. A signed-in account's popup
// and the Session menu list libpurple's actions, separators and the
// server's commands included; choosing one opens its form. A signed-out
// account's submenus are disabled, and a choice that no longer fits (the
// account signed out, the action's label changed) runs nothing. alice is
// the server's administrator, so the server offers her its commands; the
// tests' own protocol (tests/plugins) lists a separator among its actions.
// Run inside the private network namespace of scripts/netns.sh.
#include "internal.h"
#include "winstack/stacktest.h"
#include "servers/localserver.h"
#include "ui/standin.h"

#include "accountactions.h"
#include "e2eenv.h"
#include "ipc.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmmenu.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const ServerUser alice{"alice", "alice-pw"};
// bob stays signed out through all the tests: his account is the one whose submenus must be
// disabled.
const ServerUser bob{"bob", "bob-pw"};

using namespace standin;

// The temporary directory the test protocol's plugin is copied to. It stays empty until SetUp has
// made the directory, and TearDown goes by that.
std::string protocols;
PurpleAccount *aliceAccount;
PurpleAccount *bobAccount;
// Set by the wait in SetUp that looks the account up, because the account is made by a command to
// thread 1 and not by a call that returns it.
PurpleAccount *onlineAccount;

// Brings up the GUI, the server, thread 1, the session manager and then the accounts, each step
// needing those before it. A failed ASSERT leaves SetUp at once, and googletest still calls
// TearDown, which therefore has to cope with a setup that stopped half way.
class ActionsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(openTestGui(&hab));
        ASSERT_TRUE(enterUserDir(hab, "actions-e2e", &userDir));
        // The admins line has to name alice's account exactly: "Add User" is offered to
        // administrators, and two of the tests wait for it through signInAlice.
        ASSERT_NE(startProsody({alice, bob}, {"adhoc", "admin_adhoc"},
                               "admins = { \"alice@localhost\" }"),
                  0)
            << prosodyFailure();
        ASSERT_TRUE(thread1::start(userDir, false, pumpOnce));
        smFrame = openSessionManager();
        ASSERT_NE(smFrame, 0u);
        // The tests click at real pixel positions, so the window gets a definite size with room
        // for the records.
        WinSetWindowPos(smFrame, HWND_TOP, 50, 50, 640, 420, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
        aliceAccount =
            thread1::createXmppAccount("alice@localhost/parlovi", alice.password, pumpOnce);
        bobAccount = thread1::createXmppAccount("bob@localhost/parlovi", bob.password, pumpOnce);
        ASSERT_NE(aliceAccount, nullptr);
        ASSERT_NE(bobAccount, nullptr);
        protocols = makeTempDir("parlovi-protocols");
        ASSERT_NE(protocols, "");
        // The plugin gets a directory of its own, so adding that directory to libpurple's search
        // path brings in nothing else.
        ASSERT_EQ(system(("cp '" TEST_PROTOCOL_PLUGIN "' '" + protocols + "/'").c_str()), 0);
        thread1::run(
            [] {
                // Adding a path loads nothing by itself; the probe after it looks through the
                // search paths for files with the platform's module suffix. Both must come before
                // the "online" account is made, since that account names the plugin's protocol.
                purple_plugins_add_search_path(protocols.c_str());
                purple_plugins_probe(G_MODULE_SUFFIX);
            },
            pumpOnce);
        // The 3 is the number of arguments that follow: user name, password and protocol id. The
        // strings go as heap copies because the command is carried out on another thread, after
        // this statement may have ended.
        ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup("online"),
                       (uintptr_t)checkedStrdup("pw"),
                       (uintptr_t)checkedStrdup("prpl-parlovi-test"));
        // The account turns up some time after the command was sent. The lookup reads libpurple's
        // account list from the GUI thread, hence the lock, and the condition itself stores the
        // pointer.
        ASSERT_TRUE(pumpUntil([] {
            PurpleLockGuard lock;
            return (onlineAccount = purple_accounts_find("online", "prpl-parlovi-test")) != nullptr;
        }));
        // An account can exist before the session manager has its record. iconOf uses the record
        // without a check, so no test may start before all three are there.
        ASSERT_TRUE(pumpUntil([] {
            return recordOf(aliceAccount) && recordOf(bobAccount) && recordOf(onlineAccount);
        }));
    }
    void TearDown() override
    {
        // The windows go first, while thread 1 still runs, then thread 1, then the server it was
        // connected to. The plugin's directory goes after thread 1 has stopped using it, and leaks
        // are counted last, when everything has been released.
        closeBuddyListAndManager(smFrame);
        thread1::stop(pumpOnce);
        stopProsody();
        closeIni();
        removeTree(userDir);
        if (!protocols.empty())
            removeTree(protocols);
        expectNoLeaks();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ActionsEnvironment);

/* [SECTION] Helpers */

HWND client()
{
    return WinWindowFromID(smFrame, FID_CLIENT);
}

HWND container()
{
    return stackControl(client(), 1);
}

QWidget *smWindow()
{
    return pmWidget(smFrame)->window();
}

// The middle of the account's icon in the coordinates of the top-level window. The container
// counts y upwards from its bottom edge and Qt downwards from the top, so y is turned over: in a
// container 300 high, an icon from 200 to 240 has its middle at 220, which is 300 - 1 - 220 = 79
// for Qt. mapTo then adds the container's place in the window.
QPoint iconOf(PurpleAccount *a)
{
    RECTL rcl;
    QUERYRECORDRECT q = {sizeof q, &recordOf(a)->core, CMA_ICON};
    EXPECT_TRUE(WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)));
    QWidget *w = pmWidget(container());
    return w->mapTo(w->window(), QPoint((rcl.xLeft + rcl.xRight) / 2,
                                        w->height() - 1 - (rcl.yBottom + rcl.yTop) / 2));
}

void clickRecord(PurpleAccount *a, Qt::MouseButton button = Qt::LeftButton)
{
    // The click goes to the native window, not to the container's widget, so Qt finds the target
    // by position as it does for a real mouse.
    QTest::mouseClick(smWindow()->windowHandle(), button, {}, iconOf(a));
    pump(50);
}

QAction *itemOf(QMenu *menu, int id)
{
    // Separators are passed over because an action with no data reads as 0 and could be taken for
    // an item with that id.
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->data().toInt() == id)
            return a;
    return nullptr;
}

/* The account's popup, opened with the right button. */
QMenu *openPopup(PurpleAccount *a)
{
    clickRecord(a, Qt::RightButton);
    HWND menu = 0;
    // A popup is a top-level widget of its own, so it is looked for among all of them. It is known
    // by being visible and holding the popup's cascade id; the Session menu's cascade has a
    // different id and cannot be mistaken for it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<QMenu *>(w))
            if (m->isVisible() && itemOf(m, ACTIONS_CASCADE_POPUP))
                menu = pmWindowFromWidget(m);
    return menu ? qobject_cast<QMenu *>(pmWidget(menu)) : nullptr;
}

/* The Session menu, opened with a click on the menu bar. */
QMenu *openSessionMenu()
{
    QMenuBar *bar = smWindow()->findChild<QMenuBar *>();
    if (!bar)
        return nullptr;
    for (QAction *a : bar->actions())
        if (a->data().toInt() == 1012) {
            // actionGeometry is relative to the menu bar, while the click is given in the window's
            // coordinates.
            QPoint at = bar->mapTo(bar->window(), bar->actionGeometry(a).center());
            QTest::mouseClick(bar->window()->windowHandle(), Qt::LeftButton, {}, at);
            pump(50);
            // The menu is returned whether or not the click opened it; a caller that cares checks
            // isVisible.
            return a->menu();
        }
    return nullptr;
}

/* A submenu's items as shown: texts, "-" for a separator. */
std::vector<std::string> itemTexts(QMenu *menu)
{
    std::vector<std::string> out;
    for (QAction *a : menu->actions())
        out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

/* libpurple's own list of the account's actions, in the same form. */
std::vector<std::string> libpurplesActions(PurpleAccount *a)
{
    // Filled on thread 1 by reference, so run must not return before the lambda has finished. The
    // list stays empty for an account that is signed out or still connecting.
    std::vector<std::string> out;
    thread1::run(
        [&] {
            PurpleConnection *gc = purple_account_get_connection(a);
            PurplePlugin *prpl = gc ? purple_connection_get_prpl(gc) : NULL;
            if (!prpl || !purple_account_is_connected(a))
                return;
            // The protocol builds a new list for each call, and the caller owns it: every action
            // is freed, then the list. A null entry is a separator and has nothing to free. The
            // label is copied into a string before its action goes.
            GList *actions = PURPLE_PLUGIN_ACTIONS(prpl, gc);
            for (GList *l = actions; l; l = l->next) {
                auto *action = (PurplePluginAction *)l->data;
                out.push_back(action ? action->label : "-");
                if (action)
                    purple_plugin_action_free(action);
            }
            g_list_free(actions);
        },
        pumpOnce);
    return out;
}

bool contains(const std::vector<std::string> &texts, const char *text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/* Keys as the user presses them: down to target in menu, then into its
 * submenu (Right) or onto it (Return). */
void chooseWithKeys(QMenu *menu, QAction *target)
{
    /* Input waits in the window system's queue until it is pumped. */
    for (int i = 0; i <= menu->actions().size() && menu->activeAction() != target; i++) {
        // The active item is tested before each press, so a target that is already active when its
        // submenu opens gets no Down. The presses are bounded by the number of entries plus one:
        // with "Greet...", "-" and "Stay Quiet" at most four, enough to go round once.
        QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
        pump(20);
    }
    // A failure here leaves this helper, not the test that called it.
    ASSERT_EQ(menu->activeAction(), target);
    QTest::keyClick(menu->windowHandle(), target->menu() ? Qt::Key_Right : Qt::Key_Return);
    pump(50);
}

QAction *itemTexted(QMenu *menu, const char *text)
{
    for (QAction *a : menu->actions())
        if (a->text() == QLatin1String(text))
            return a;
    return nullptr;
}

/* Frames shown now, and the one shown since. */
std::set<HWND> shownFrames()
{
    // Menus are left out, so a popup or submenu opened after the first snapshot does not count as
    // a new frame.
    std::set<HWND> frames;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (HWND frame = pmWindowFromWidget(w))
            if (w->isVisible() && !qobject_cast<QMenu *>(w))
                frames.insert(frame);
    return frames;
}

// Returns 0 when nothing new came within ms. Tests that expect no window pass a short time, which
// is then waited out in full. If several frames are new, the highest handle is returned.
HWND newFrame(const std::set<HWND> &before, int ms = 20000)
{
    HWND found = 0;
    pumpUntil(
        [&] {
            for (HWND f : shownFrames())
                if (!before.count(f))
                    found = f;
            return found != 0;
        },
        ms);
    return found;
}

std::string titleOf(HWND frame)
{
    char title[256] = "";
    WinQueryWindowText(frame, sizeof title, title);
    return title;
}

void cancelForm(HWND form)
{
    click(frameControl(form, 5));
    // Waiting until the form is gone keeps it out of the next test's snapshot of shown frames.
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, form); }));
}

/* alice signed in, with the server's commands known to libpurple. */
void signInAlice()
{
    // A sign-in left by an earlier test is used again, so each test can call this whatever ran
    // before it.
    if (!connected(aliceAccount)) {
        ASSERT_TRUE(startLoginFromThread2(aliceAccount));
        ASSERT_TRUE(pumpUntil([] { return connected(aliceAccount) && inUse(aliceAccount); }, 20000))
            << "alice not signed in";
    }
    // The server's commands reach libpurple some time after the sign-in. "Add User" stands for
    // them all; a list taken earlier could still grow while a test compares it with the menu.
    ASSERT_TRUE(
        pumpUntil([] { return contains(libpurplesActions(aliceAccount), "Add User"); }, 20000))
        << "the server's commands never came";
}

/* [SECTION] Tests */

TEST(AccountActions, ASignedOutAccountHasItsSubmenusDisabledAndItsChoiceIsDropped)
{
    QMenu *popup = openPopup(bobAccount);
    ASSERT_NE(popup, nullptr);
    QAction *cascade = itemOf(popup, ACTIONS_CASCADE_POPUP);
    ASSERT_NE(cascade, nullptr);
    const std::vector<std::string> none{"(none)"};
    // A submenu's items can arrive after the popup is shown. Looking at once would pass even if a
    // list came a moment later.
    pump(300);
    EXPECT_FALSE(cascade->isEnabled());
    EXPECT_EQ(itemTexts(cascade->menu()), none);
    EXPECT_FALSE(itemOf(cascade->menu(), ACTIONS_NONE_POPUP)->isEnabled());
    // The open popup would take the next click, so it is closed before the record is clicked.
    QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
    pump(50);

    // The Session menu works on the selected record, so bob's has to be selected first.
    clickRecord(bobAccount);
    QMenu *session = openSessionMenu();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->isVisible());
    QAction *barCascade = itemOf(session, ACTIONS_CASCADE_BAR);
    ASSERT_NE(barCascade, nullptr);
    pump(300);
    EXPECT_FALSE(barCascade->isEnabled());
    EXPECT_EQ(itemTexts(barCascade->menu()), none);
    QTest::keyClick(session->windowHandle(), Qt::Key_Escape);
    pump(50);

    /* A choice for it that reaches thread 1 anyway opens nothing. */
    std::set<HWND> before = shownFrames();
    // Sent past the menus, as if the account had signed out between the choice and its arrival.
    ASSERT_TRUE(ipcSendActionRun(bobAccount, 0, (char *)checkedStrdup("Set User Info...")));
    EXPECT_EQ(newFrame(before, 1500), 0u);
}

TEST(AccountActions, AProtocolsSeparatorIsShownAndItsActionRunsForThatConnection)
{
    ASSERT_TRUE(startLoginFromThread2(onlineAccount));
    ASSERT_TRUE(pumpUntil([] { return connected(onlineAccount) && inUse(onlineAccount); }));
    QMenu *popup = openPopup(onlineAccount);
    ASSERT_NE(popup, nullptr);
    QAction *cascade = itemOf(popup, ACTIONS_CASCADE_POPUP);
    ASSERT_NE(cascade, nullptr);
    QMenu *actions = cascade->menu();
    // Written out here and not asked of libpurple, so a separator lost on the way would be
    // noticed.
    std::vector<std::string> expected{"Greet...", "-", "Stay Quiet"};
    ASSERT_TRUE(pumpUntil([&] { return itemTexts(actions) == expected; }));

    std::set<HWND> before = shownFrames();
    chooseWithKeys(popup, cascade);
    chooseWithKeys(actions, itemTexted(actions, "Greet..."));
    HWND notice = newFrame(before);
    ASSERT_NE(notice, 0u) << "the action did not run";
    EXPECT_EQ(titleOf(notice), "Greeting");
    bool named = false;
    // The notice's text carries the account's name, which shows the action was given this
    // account's connection.
    for (QLabel *label : pmWidget(notice)->findChildren<QLabel *>())
        named = named || label->text().contains(QLatin1String("online"));
    EXPECT_TRUE(named) << "not run for the account's connection";
    WinSendMsg(WinWindowFromID(notice, FID_CLIENT), WM_CLOSE, 0, 0);
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)onlineAccount);
    EXPECT_TRUE(pumpUntil([] { return !connected(onlineAccount) && !inUse(onlineAccount); }));
}

TEST(AccountActions, ThePopupListsLibpurplesActionsAndSetUserInfoOpensItsForm)
{
    signInAlice();
    std::vector<std::string> expected = libpurplesActions(aliceAccount);
    ASSERT_TRUE(contains(expected, "Set User Info..."));
    QMenu *popup = openPopup(aliceAccount);
    ASSERT_NE(popup, nullptr);
    QAction *cascade = itemOf(popup, ACTIONS_CASCADE_POPUP);
    ASSERT_NE(cascade, nullptr);
    EXPECT_TRUE(cascade->isEnabled());
    QMenu *actions = cascade->menu();
    EXPECT_TRUE(pumpUntil([&] { return itemTexts(actions) == expected; }))
        << "the submenu does not show libpurple's actions";

    std::set<HWND> before = shownFrames();
    chooseWithKeys(popup, cascade);
    // The keys that follow go to the submenu's own window, so it must be open by now.
    ASSERT_TRUE(actions->isVisible());
    chooseWithKeys(actions, itemTexted(actions, "Set User Info..."));
    HWND form = newFrame(before);
    ASSERT_NE(form, 0u) << "no form";
    EXPECT_EQ(titleOf(form), "Edit XMPP vCard");
    EXPECT_NE(formEntryLabelled(form, "Full Name"), 0u);
    cancelForm(form);
}

TEST(AccountActions, TheSessionMenuRunsAServerCommandOfTheSelectedAccount)
{
    signInAlice();
    clickRecord(aliceAccount);
    QMenu *session = openSessionMenu();
    ASSERT_NE(session, nullptr);
    QAction *cascade = itemOf(session, ACTIONS_CASCADE_BAR);
    ASSERT_NE(cascade, nullptr);
    QMenu *actions = cascade->menu();
    ASSERT_TRUE(pumpUntil([&] { return itemTexted(actions, "Add User") != nullptr; }));
    EXPECT_TRUE(cascade->isEnabled());
    // Compared after "Add User" has appeared, when the submenu has been filled, and with a list
    // read afresh from libpurple.
    EXPECT_EQ(itemTexts(actions), libpurplesActions(aliceAccount));

    std::set<HWND> before = shownFrames();
    chooseWithKeys(session, cascade);
    chooseWithKeys(actions, itemTexted(actions, "Add User"));
    HWND form = newFrame(before);
    ASSERT_NE(form, 0u) << "no form";
    EXPECT_NE(formEntryLabelled(form, "Jabber ID"), 0u);
    cancelForm(form);
}

TEST(AccountActions, AChoiceThatNoLongerFitsRunsNothing)
{
    signInAlice();
    std::vector<std::string> labels = libpurplesActions(aliceAccount);
    ULONG setInfo =
        (ULONG)(std::find(labels.begin(), labels.end(), "Set User Info...") - labels.begin());
    // find gives the end when the label is missing, and the index then equals the size: with five
    // labels 5 < 5 fails, and the test stops before sending an index that means nothing.
    ASSERT_LT(setInfo, labels.size());

    /* Another action's label at that index: the list changed since. */
    std::set<HWND> before = shownFrames();
    // The index is valid and the account is signed in, so the label alone can make thread 1 drop
    // this choice.
    ASSERT_TRUE(
        ipcSendActionRun(aliceAccount, setInfo, (char *)checkedStrdup("Change Password...")));
    EXPECT_EQ(newFrame(before, 1500), 0u);

    /* The popup stays open while the account signs out. */
    QMenu *popup = openPopup(aliceAccount);
    ASSERT_NE(popup, nullptr);
    QAction *cascade = itemOf(popup, ACTIONS_CASCADE_POPUP);
    QMenu *actions = cascade->menu();
    // The submenu must be filled before the account signs out, or there would be no old item left
    // to choose.
    ASSERT_TRUE(pumpUntil([&] { return itemTexts(actions) == labels; }));
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)aliceAccount);
    ASSERT_TRUE(pumpUntil([] { return !connected(aliceAccount); }));
    ASSERT_TRUE(popup->isVisible());
    chooseWithKeys(popup, cascade);
    // The item comes from the list shown before the sign-out, so its choice is made for an account
    // that no longer has a connection.
    chooseWithKeys(actions, itemTexted(actions, "Set User Info..."));
    // The snapshot from the start of the test still serves, since the popup and its submenu are
    // menus and are not counted.
    EXPECT_EQ(newFrame(before, 1500), 0u);
}

} // namespace
