// The session manager under real input: icons by protocol, the rules that
// enable "Start", "Edit", "Delete" and the menu items, the account popup for
// a connected and a disconnected account, opening a record, connecting and
// disconnecting, removal with its refusal, the editor brought forward, and
// the automatic login at start.
#include "sessiontest.h"

#include "pmmenu.h"

using namespace sessiontest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class SessionManager : public ::testing::Test {
protected:
    void SetUp() override { commands().clear(); }
    // Editors go first, then the window with its records, then the accounts they point to. The
    // last read takes what is still in the socket, so no command of this test turns up in the
    // next.
    void TearDown() override
    {
        for (HWND editor : openEditors())
            WinDestroyWindow(editor);
        sm.close();
        removeAllAccounts();
        readCommands();
    }
    // Plays the part of thread 1 by posting its status report, 1 for connected and 0 for
    // disconnected. Libpurple itself stays offline, so these tests see just what the manager makes
    // of the report.
    void connect(PurpleAccount *a, int state)
    {
        WinPostMsg(sm.client, WM_ACCOUNTSTATUS, MPFROMP(a), MPFROMLONG(state));
        settle();
    }
    bool enabled(USHORT id) { return WinIsWindowEnabled(sm.control(id)); }

    /* Two listed accounts: off disconnected, on connected. */
    void openOffAndOn()
    {
        off = addAccount("off@localhost", "prpl-jabber", "pw");
        on = addAccount("on@localhost", "prpl-jabber", "pw");
        sm.open();
        connect(on, 1);
    }
    /* The same, both selected. */
    void selectOffAndOn()
    {
        openOffAndOn();
        sm.clickRecord(sm.recordOf(off));
        // Control adds to the selection; a plain click would drop the first record.
        sm.clickRecord(sm.recordOf(on), Qt::ControlModifier);
    }
    /* One account, selected and opened in its editor with Edit. */
    PurpleAccount *editOne()
    {
        // Leaves the account selected and its editor open, which the callers build on.
        PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
        sm.open();
        sm.clickRecord(sm.recordOf(a));
        click(sm.control(5));
        settle();
        return a;
    }

    Manager sm;
    PurpleAccount *off = nullptr;
    PurpleAccount *on = nullptr;
};

QMenu *popupMenu(HWND menu)
{
    return qobject_cast<QMenu *>(pmWidget(menu));
}

QAction *actionOf(QMenu *menu, int id)
{
    // Item ids are kept in the data of the actions. Separators are passed over, as they are no
    // items to choose, and an unknown id gives null.
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->data().toInt() == id)
            return a;
    return nullptr;
}

/* Chooses a popup item with the keyboard, as a user would. */
void chooseWithKeys(QMenu *menu, int id)
{
    // Presses Down once for each enabled item up to the wanted one, as the menu skips the others.
    // With 1028 to 1030 disabled, 1031 takes a single Down. The item must be present and enabled:
    // otherwise the loop ends on the last enabled item and Return chooses that one.
    for (QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isEnabled())
            continue;
        QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
        if (a->data().toInt() == id)
            break;
    }
    QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    settle();
}

// [SECTION] Icons and the empty window

TEST_F(SessionManager, EmptyWindowHasOnlyNewAndExitEnabled)
{
    sm.open();
    EXPECT_TRUE(sm.records().empty());
    EXPECT_FALSE(enabled(3));
    EXPECT_TRUE(enabled(4));
    EXPECT_FALSE(enabled(5));
    EXPECT_FALSE(enabled(6));
    EXPECT_TRUE(enabled(7));
    // These need an account that is selected or connected, so with an empty list all of them are
    // off.
    for (USHORT id : {1015, 1016, 1017, 1018, 1019, 1020, 1023, 1024, 1025, 1027})
        EXPECT_FALSE(sm.menuItemEnabled(id)) << id;
    for (USHORT id : {1021, 1022, 1026})
        EXPECT_TRUE(sm.menuItemEnabled(id)) << id;
    char title[80] = "";
    WinQueryWindowText(sm.frame, sizeof title, title);
    EXPECT_STREQ(title, "Parlovi for OS/2 - Session Manager");

    click(sm.control(4));
    settle();
    EXPECT_EQ(openEditors().size(), 1u) << "\"New\" opens an editor";
}

struct IconCase {
    const char *protocolId;
    // Counts from 1, while the icons array counts from 0: XMPP with 11 is found at icons[10].
    ULONG resource;
};

class ProtocolIcons : public SessionManager, public ::testing::WithParamInterface<IconCase> {};

TEST_P(ProtocolIcons, EachAccountShowsItsNameAndProtocolIcon)
{
    PurpleAccount *a = addAccount("someone@localhost", GetParam().protocolId, NULL);
    sm.open();
    AccountRecord *r = sm.recordOf(a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->account, a);
    EXPECT_STREQ(r->core.pszIcon, "someone@localhost");
    EXPECT_EQ(r->core.hptrIcon, sm.data()->icons[GetParam().resource - 1]);
    // Two missing icons would compare equal above, so the handle must also be a real one.
    EXPECT_NE(r->core.hptrIcon, 0u);
}

// The last three ids have no icon of their own and fall back to 1. "prpl-jabberx" shows that the
// whole id is compared and not just its beginning, and both Yahoo ids share 18.
INSTANTIATE_TEST_SUITE_P(
    ByProtocolId, ProtocolIcons,
    ::testing::Values(IconCase{"prpl-jabber", 11}, IconCase{"prpl-irc", 10},
                      IconCase{"prpl-gg", 8}, IconCase{"prpl-novell", 15},
                      IconCase{"prpl-simple", 17}, IconCase{"prpl-zephyr", 19},
                      IconCase{"prpl-aim", 7}, IconCase{"prpl-yahoo", 18},
                      IconCase{"prpl-yahoojp", 18}, IconCase{"prpl-meanwhile", 1},
                      IconCase{"prpl-bonjour", 1}, IconCase{"prpl-jabberx", 1}));

TEST_F(SessionManager, AccountAddedByThread1IsAppendedAndTheWindowUnlinksAtItsEnd)
{
    PurpleAccount *first = addAccount("first@localhost", "prpl-jabber", NULL);
    sm.open();
    // Added after the window has read the list, so the message below is the one way it can get a
    // record.
    PurpleAccount *second = addAccount("second@localhost", "prpl-irc", NULL);
    WinPostMsg(sm.client, WM_ACCOUNTUPDATE, MPFROMP(second), MPFROMLONG(1));
    settle();
    std::vector<AccountRecord *> rs = sm.records();
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0]->account, first);
    EXPECT_EQ(rs[1]->account, second);
    sm.close();
    // Asked after closing: a record still linked to its account would be found here.
    EXPECT_EQ(sm.recordOf(first), nullptr);
    EXPECT_EQ(sm.recordOf(second), nullptr);
}

/* libpurple takes an account it already has for a new one of the same
 * name (as it normalises names) and protocol: thread 1 refuses it, the
 * user is told, and the one account keeps its one record and password.
 * Removing it then leaves no record behind pointing at the freed account. */
TEST_F(SessionManager, ANewAccountThatExistsAlreadyIsRefusedAndTheExistingOneIsUntouched)
{
    PurpleAccount *a = addAccount("pat@localhost/home", "prpl-jabber", "old");
    sm.open();
    BoxSeen box;
    // Set up before the command is sent, because the box waits for an answer as soon as it
    // appears.
    answerNextBox(&box, Qt::Key_Escape);
    // XMPP names are compared without case and resource, so "Pat@localhost/work" and
    // "pat@localhost/home" both come down to pat@localhost. The password differs to show that the
    // old one is not overwritten.
    ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup("Pat@localhost/work"),
                   (uintptr_t)checkedStrdup("new"), (uintptr_t)checkedStrdup("prpl-jabber"));
    settle(200);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Duplicated account information!");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(sm.records().size(), 1u);
    {
        PurpleLockGuard lock;
        EXPECT_EQ(g_list_length(purple_accounts_get_all()), 1u);
        EXPECT_STREQ(purple_account_get_username(a), "pat@localhost/home");
        EXPECT_STREQ(purple_account_get_password(a), "old");
    }
    sm.clickRecord(sm.recordOf(a));
    BoxSeen ask;
    answerNextBox(&ask, Qt::Key_Y);
    click(sm.control(6));
    settle(150);
    EXPECT_TRUE(sm.records().empty());
    // Closes the window while the account is already gone, so a record left behind would be met
    // here and not in the clean-up.
    sm.close();
}

/* A report of a new account that already has a record updates it. */
TEST_F(SessionManager, ANewAccountReportForAListedAccountUpdatesItsRecord)
{
    PurpleAccount *a = addAccount("ray@localhost", "prpl-jabber", NULL);
    sm.open();
    AccountRecord *record = sm.recordOf(a);
    WinPostMsg(sm.client, WM_ACCOUNTUPDATE, MPFROMP(a), MPFROMLONG(1));
    settle();
    ASSERT_EQ(sm.records().size(), 1u);
    // The same pointer, not merely an equal count: the record was updated in place and not
    // replaced.
    EXPECT_EQ(sm.recordOf(a), record);
}

// [SECTION] Selection rules

struct SelectionCase {
    const char *name;
    bool selectDisconnected;
    bool selectConnected;
    // Expected when a disconnected account is among the selected.
    bool startEditDelete; // and 1016 to 1018
    // Expected when a connected account is among the selected.
    bool disconnect;      // 1027
};

class Selection : public SessionManager, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, EnablesTheButtonsAndMenuItemsOfWhatIsSelected)
{
    const SelectionCase &c = GetParam();
    openOffAndOn();
    if (c.selectDisconnected)
        sm.clickRecord(sm.recordOf(off));
    // The second click needs Control only if the first one took place; on its own it is a plain
    // click.
    if (c.selectConnected)
        sm.clickRecord(sm.recordOf(on), c.selectDisconnected ? Qt::ControlModifier : Qt::NoModifier);
    EXPECT_EQ(enabled(3), c.startEditDelete);
    EXPECT_EQ(enabled(5), c.startEditDelete);
    EXPECT_EQ(enabled(6), c.startEditDelete);
    for (USHORT id : {1016, 1017, 1018})
        EXPECT_EQ(sm.menuItemEnabled(id), c.startEditDelete) << id;
    EXPECT_EQ(sm.menuItemEnabled(1027), c.disconnect);
    // Stays off whatever is selected.
    EXPECT_FALSE(sm.menuItemEnabled(1015));
}

// With both selected each group of commands is on, as each finds one account that suits it.
// Nothing selected is covered by the test of the empty window.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(SelectionCase{"Disconnected", true, false, true, false},
                      SelectionCase{"Connected", false, true, false, true},
                      SelectionCase{"Both", true, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionManager, StatusReportsChangeTheRulesAndCloseTheProgressWindow)
{
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    sm.open();
    sm.clickRecord(sm.recordOf(a));
    EXPECT_TRUE(enabled(3));
    // Made directly, without a login, so that its closing can be put down to the status report
    // alone.
    createProgressWindow(a);
    ASSERT_NE(progressFrameWin.load(), 0u);
    connect(a, 1);
    EXPECT_EQ(progressFrameWin.load(), 0u);
    EXPECT_EQ(progressClientWin.load(), 0u);
    EXPECT_TRUE(sm.recordOf(a)->core.flRecordAttr & CRA_INUSE);
    EXPECT_FALSE(enabled(3));
    EXPECT_TRUE(sm.menuItemEnabled(1027));
    // The selection has not changed since the first click, so the buttons must follow the report
    // itself.
    connect(a, 0);
    EXPECT_FALSE(sm.recordOf(a)->core.flRecordAttr & CRA_INUSE);
    EXPECT_TRUE(enabled(3));
    EXPECT_FALSE(sm.menuItemEnabled(1027));
}

// [SECTION] Connecting and disconnecting
/* Removing a connected account makes libpurple report its disconnection
 * after the account is freed: the report must not be read through. */
TEST_F(SessionManager, StatusOfAnAccountAlreadyFreedIsIgnored)
{
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    sm.open();
    // Gives an address that was a real account once but is in no list and already freed. The
    // manager can recognise it only by comparing pointers, never by looking inside.
    PurpleAccount *gone = (PurpleAccount *)g_malloc0(sizeof(PurpleAccount));
    g_free(gone);
    connect(gone, 0);
    // A report for a listed account afterwards shows that the ignored one did no harm.
    connect(a, 1);
    EXPECT_TRUE(sm.recordOf(a)->core.flRecordAttr & CRA_INUSE);
}


TEST_F(SessionManager, StartConnectsOnlyTheSelectedAccountsNotConnected)
{
    selectOffAndOn();
    click(sm.control(3));
    settle();
    std::vector<Command> logins = commandsOf(IPC_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].word, (uintptr_t)off);
    // Nobody answers the login here, so the mark and the progress window come from sending the
    // command and not from a reply.
    EXPECT_TRUE(sm.recordOf(off)->core.flRecordAttr & CRA_INUSE);
    EXPECT_NE(progressFrameWin.load(), 0u);
}

TEST_F(SessionManager, DisconnectFromTheMenuBarSendsTheConnectedSelection)
{
    selectOffAndOn();
    // What the menu item posts when chosen with the mouse. Both accounts are selected, so the
    // single command shows that the disconnected one was left out.
    WinPostMsg(sm.client, WM_COMMAND, MPFROMSHORT(1027), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    settle();
    std::vector<Command> sent = commandsOf(IPC_DISCONNECT_ACCOUNT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, (uintptr_t)on);
}

struct EnterCase {
    const char *name;
    bool connected;
    bool selected;
    // False where the account is connected already: opening it then must not send a second login.
    bool loginExpected;
};

class OpeningARecord : public SessionManager, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(OpeningARecord, DoubleClickConnectsUnlessSelectedAndConnected)
{
    const EnterCase &c = GetParam();
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    PurpleAccount *other = addAccount("other@localhost", "prpl-jabber", "pw");
    sm.open();
    if (c.connected)
        connect(a, 1);
    // One record is selected beforehand, either the one about to be opened or the other.
    sm.clickRecord(sm.recordOf(c.selected ? a : other));
    QTest::mouseDClick(windowOf(sm.container()), Qt::LeftButton, {}, sm.iconOf(sm.recordOf(a)));
    settle();
    EXPECT_EQ(commandsOf(IPC_LOGIN).size(), c.loginExpected ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningARecord,
    ::testing::Values(EnterCase{"DisconnectedSelected", false, true, true},
                      EnterCase{"ConnectedSelected", true, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionManager, ConnectingAnAccountWithItsEditorOpenFocusesTheEditor)
{
    PurpleAccount *a = editOne();
    ASSERT_EQ(openEditors().size(), 1u);
    HWND editor = openEditors()[0];
    // The record keeps the handle of its editor, which is how the manager finds it again instead
    // of opening a second one.
    EXPECT_EQ(sm.recordOf(a)->editorFrame, editor);
    // Takes the focus away from the editor, so finding it there later proves that the command
    // brought it back.
    WinSetFocus(HWND_DESKTOP, sm.container());
    // Posted and not clicked, so that no button takes the focus in between.
    WinPostMsg(sm.client, WM_COMMAND, MPFROMSHORT(3), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    settle();
    EXPECT_TRUE(commandsOf(IPC_LOGIN).empty());
    EXPECT_TRUE(isInside(WinQueryFocus(HWND_DESKTOP), editor));
    WinPostMsg(sm.client, WM_COMMAND, MPFROMSHORT(5), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    settle();
    EXPECT_EQ(openEditors().size(), 1u) << "a second Edit brings the same editor forward";
    WinDestroyWindow(editor);
    settle();
    // Closing the editor has to clear the handle, or the next "Edit" would try to bring forward a
    // window that is gone.
    EXPECT_EQ(sm.recordOf(a)->editorFrame, 0u);
}

TEST_F(SessionManager, EditWithNothingSuitableOpensAnEmptyEditor)
{
    PurpleAccount *on = addAccount("on@localhost", "prpl-jabber", "pw");
    sm.open();
    connect(on, 1);
    sm.clickRecord(sm.recordOf(on));
    // The item is disabled for a connected account and could not be chosen by hand, so the command
    // is posted past the menu.
    WinPostMsg(sm.client, WM_COMMAND, MPFROMSHORT(1017), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    settle();
    ASSERT_EQ(openEditors().size(), 1u);
    EXPECT_EQ(sm.recordOf(on)->editorFrame, 0u);
    // Filled beforehand, so an empty string afterwards means that the query wrote it.
    char name[64] = "x";
    WindowStackItem *field = WinWindowStackFromID(editorClient(openEditors()[0]), 2);
    ASSERT_NE(field, nullptr);
    WinQueryWindowText(field->hwnd, sizeof name, name);
    EXPECT_STREQ(name, "");
}

// [SECTION] The account popup

struct PopupCase {
    const char *name;
    bool connected;
};

class Popup : public SessionManager, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(Popup, OffersWhatFitsTheAccountAndMarksItWhileOpen)
{
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    sm.open();
    if (GetParam().connected)
        connect(a, 1);
    AccountRecord *r = sm.recordOf(a);
    // The right button opens the menu without a prior selection, and the record is marked as its
    // source until the menu closes.
    sm.clickRecord(r, {}, Qt::RightButton);
    QMenu *menu = popupMenu(sm.data()->accountMenu);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(r->core.flRecordAttr & CRA_SOURCE);
    bool on = GetParam().connected;
    // Starting, editing and removing need a disconnected account and disconnecting a connected
    // one, so the first three always differ from the last.
    EXPECT_EQ(actionOf(menu, 1028)->isEnabled(), !on);
    EXPECT_EQ(actionOf(menu, 1029)->isEnabled(), !on);
    EXPECT_EQ(actionOf(menu, 1030)->isEnabled(), !on);
    EXPECT_EQ(actionOf(menu, 1031)->isEnabled(), on);
    QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(menu->isVisible());
    // The mark must go even when the menu is left without a choice.
    EXPECT_FALSE(r->core.flRecordAttr & CRA_SOURCE);
}

INSTANTIATE_TEST_SUITE_P(Cases, Popup,
                         ::testing::Values(PopupCase{"Disconnected", false},
                                           PopupCase{"Connected", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionManager, PopupActsOnItsRecordAloneWhenItIsNotSelected)
{
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    PurpleAccount *b = addAccount("b@localhost", "prpl-jabber", "pw");
    sm.open();
    connect(b, 1);
    // The selected account is deliberately not the one the popup is opened on.
    sm.clickRecord(sm.recordOf(a));
    sm.clickRecord(sm.recordOf(b), {}, Qt::RightButton);
    QMenu *menu = popupMenu(sm.data()->accountMenu);
    ASSERT_TRUE(menu && menu->isVisible());
    chooseWithKeys(menu, 1031);
    std::vector<Command> sent = commandsOf(IPC_DISCONNECT_ACCOUNT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, (uintptr_t)b);

    // Drops the disconnect command, so the next check sees the login alone.
    commands().clear();
    connect(b, 0);
    sm.clickRecord(sm.recordOf(b), {}, Qt::RightButton);
    ASSERT_TRUE(menu->isVisible());
    // Here the selected account is disconnected too and could be started. A login for it would
    // show that the popup had used the selection instead of its own record.
    chooseWithKeys(menu, 1028);
    std::vector<Command> logins = commandsOf(IPC_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].word, (uintptr_t)b);
}

// [SECTION] Removal

TEST_F(SessionManager, RemovingAConnectedAndADisconnectedAccountRemovesOnlyTheOther)
{
    selectOffAndOn();
    BoxSeen ask, refusal;
    // Answered in the order they appear: Y agrees to the removal, then Escape dismisses the
    // refusal for the connected account. Both answers must be ready before the click.
    answerBoxes({{&ask, Qt::Key_Y}, {&refusal, Qt::Key_Escape}});
    click(sm.control(6));
    settle(200);
    EXPECT_TRUE(ask.shown);
    EXPECT_EQ(ask.title, "Remove Account");
    EXPECT_EQ(ask.text, "You are about to remove one or more accounts from Parlovi.  This will not "
                        "unregister your account from the server, but will prevent you from "
                        "accessing the account through Parlovi until it is recreated.  Are you "
                        "sure you want to do this?");
    EXPECT_EQ(ask.icon, QMessageBox::Question);
    EXPECT_TRUE(refusal.shown);
    EXPECT_EQ(refusal.text, "Unable to remove account: on@localhost");
    EXPECT_EQ(refusal.title, "This account is currently connected.  Please disconnect this "
                             "account before trying to delete it.");
    EXPECT_EQ(refusal.icon, QMessageBox::Critical);
    std::vector<Command> removed = commandsOf(IPC_REMOVE_ACCOUNT);
    ASSERT_EQ(removed.size(), 1u);
    // The refusal of one account does not stop the removal of the other, and no command is sent
    // for the refused one.
    EXPECT_EQ(removed[0].word, (uintptr_t)off);
    std::vector<AccountRecord *> rs = sm.records();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]->account, on);
    PurpleLockGuard lock;
    // Checks libpurple's own list as well, since the record could vanish while the account stayed.
    EXPECT_EQ(g_list_length(purple_accounts_get_all()), 1u);
}

TEST_F(SessionManager, AnsweringNoRemovesNothing)
{
    PurpleAccount *a = addAccount("a@localhost", "prpl-jabber", "pw");
    sm.open();
    sm.clickRecord(sm.recordOf(a));
    BoxSeen ask;
    // Return takes the default button, so this also shows that the default is to keep the account.
    answerNextBox(&ask, Qt::Key_Return);
    click(sm.control(6));
    settle(150);
    EXPECT_TRUE(ask.shown);
    EXPECT_TRUE(commandsOf(IPC_REMOVE_ACCOUNT).empty());
    EXPECT_EQ(sm.records().size(), 1u);
}

TEST_F(SessionManager, RemovingAnAccountClosesItsEditor)
{
    PurpleAccount *a = editOne();
    ASSERT_EQ(openEditors().size(), 1u);
    sm.clickRecord(sm.recordOf(a));
    BoxSeen ask;
    answerNextBox(&ask, Qt::Key_Y);
    // Sent from the menu bar's item, where the test above uses the button.
    WinPostMsg(sm.client, WM_COMMAND, MPFROMSHORT(1018), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    settle(150);
    // An editor left open would go on working on an account that has been removed.
    EXPECT_TRUE(openEditors().empty());
    EXPECT_TRUE(sm.records().empty());
}

// [SECTION] Automatic login at start

TEST_F(SessionManager, AutomaticLoginSignsInOnlyAccountsWithTheSettingAndAPassword)
{
    // Each of the other two accounts lacks one condition: one has the setting but no password, the
    // other a password but no setting.
    PurpleAccount *due = addAccount("due@localhost", "prpl-jabber", "pw");
    PurpleAccount *noPassword = addAccount("nopw@localhost", "prpl-jabber", NULL);
    addAccount("manual@localhost", "prpl-jabber", "pw");
    {
        // The lock covers just the two settings and is given back before the window opens.
        PurpleLockGuard lock;
        purple_account_set_ui_bool(due, PARLOVI_UI, AUTOLOGIN_SETTING, TRUE);
        purple_account_set_ui_bool(noPassword, PARLOVI_UI, AUTOLOGIN_SETTING, TRUE);
    }
    sm.open();
    // Called with the records already listed, so the login can mark the account as in use.
    startAutomaticLogins();
    settle();
    std::vector<Command> logins = commandsOf(IPC_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].word, (uintptr_t)due);
    EXPECT_TRUE(sm.recordOf(due)->core.flRecordAttr & CRA_INUSE);
}

} // namespace
