// The session editor under real input: keys typed into its fields and
// clicks on its buttons. Creating an account through thread 1's command,
// the four refusals with their boxes and focus, editing without becoming
// one's own duplicate, the password switch, Enter as Save, the sorted
// protocol list, and the automatic-login setting.
#include "sessiontest.h"

#include "pmbutton.h"
#include "localserver.h"
#include "pmlistbox.h"
#include "pmspin.h"

#include <algorithm>

using namespace sessiontest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The ids the editor gives its controls. DOMAIN and IRC_SERVER share 100 because the parts of an
// account's name are numbered from 100 for whichever protocol is chosen, so what 100 means depends
// on the selected line. The protocol's options start at 200, see optionControl().
enum { NAME = 2, PASSWORD_LABEL = 3, PASSWORD = 4, SAVE_PASSWORD = 5, PROTOCOLS = 7, AUTOLOGIN = 8,
       SAVE = 11, CANCEL = 12, DOMAIN = 100, RESOURCE = 101, IRC_SERVER = 100,
       REGISTER_NEW = 99, REGISTER = 10 };

// Drives one editor window per openEditor() call. That call sets the handles the other helpers
// work through, so it comes first in a test, and again after a save or cancel has closed the
// editor.
class SessionEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests assert that no command was sent at all, so nothing from an earlier test
        // may be left in the record.
        commands().clear();
    }
    void TearDown() override
    {
        // The refusal tests end with their editor still open. It goes first, then the session
        // manager, and the accounts last, so that no window is left showing an account while it is
        // removed.
        for (HWND e : openEditors())
            WinDestroyWindow(e);
        sm.close();
        removeAllAccounts();
        readCommands();
    }

    /* Opens the editor with "New", or with "Edit" on a selected account. */
    void openEditor(PurpleAccount *account = nullptr)
    {
        // The manager opens on the first call and stays for later ones. A test can therefore add
        // accounts before it opens, and open several editors in turn.
        if (!sm.frame)
            sm.open();
        if (account) {
            // "Edit" acts on the selected record, so the record is clicked before the button.
            sm.clickRecord(sm.recordOf(account));
            click(sm.control(5));
        } else {
            click(sm.control(4));
        }
        settle();
        // Exactly one editor may be open, since the first one found is taken as the one just
        // opened. A failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(openEditors().size(), 1u);
        editor = openEditors()[0];
        client = editorClient(editor);
    }
    // Looks the control up afresh on each call, because choosing another protocol changes which
    // rows exist. The result is 0 when there is no such control, which tests use to show that a
    // box is not offered.
    HWND item(USHORT id)
    {
        WindowStackItem *i = WinWindowStackFromID(client, id);
        return i ? i->hwnd : 0;
    }
    std::string text(USHORT id)
    {
        char buf[256] = "";
        WinQueryWindowText(item(id), sizeof buf, buf);
        return buf;
    }
    void type(USHORT id, const char *keys)
    {
        // Keys are sent to the whole window and land in the control that has the focus, so this
        // click decides which field gets the text. The password field must be enabled first by
        // ticking SAVE_PASSWORD. Text already in the field is not removed; use clear() for that.
        click(item(id));
        settle(20);
        for (const char *k = keys; *k; k++)
            QTest::keyClick(windowOf(item(id)), *k);
        settle(20);
    }
    void clear(USHORT id)
    {
        click(item(id));
        // Select all and delete by keys, so the field is emptied through the same input path as a
        // user's edit.
        QTest::keyClick(windowOf(item(id)), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(windowOf(item(id)), Qt::Key_Delete);
        settle(20);
    }
    /* A check box answers a click on its box, at its left. */
    void tick(USHORT id)
    {
        // The click toggles the box and does not set it: a test that ticks a box already checked
        // clears it. In a control 20 high the point clicked is (8, 10).
        QWidget *w = pmWidget(item(id));
        QTest::mouseClick(windowOf(item(id)), Qt::LeftButton, {}, pointIn(item(id), QPoint(8, w->height() / 2)));
        settle(20);
    }
    bool checked(USHORT id) { return LONGFROMMR(WinSendMsg(item(id), BM_QUERYCHECK, 0, 0)) != 0; }
    std::vector<std::string> protocolLines()
    {
        // The lines in the order the list shows them, so an index into the result is also a line
        // number of the list box.
        std::vector<std::string> out;
        LONG n = LONGFROMMR(WinSendMsg(item(PROTOCOLS), LM_QUERYITEMCOUNT, 0, 0));
        for (LONG i = 0; i < n; i++) {
            char buf[128] = "";
            WinSendMsg(item(PROTOCOLS), LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
            out.push_back(buf);
        }
        return out;
    }
    LONG selectedLine()
    {
        // Negative when no line is selected, so a caller checks the result before using it as an
        // index.
        return LONGFROMMR(WinSendMsg(item(PROTOCOLS), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    }
    /* Selects a protocol with the keys, from the top of the list. */
    void chooseProtocol(const char *name)
    {
        // Finds the line's index by its exact text, then walks there from the top: for index 3 the
        // keys are Home and three times Down. The selection passes over the lines in between, as
        // it would for a user.
        std::vector<std::string> lines = protocolLines();
        size_t at = 0;
        while (at < lines.size() && lines[at] != name)
            at++;
        ASSERT_LT(at, lines.size()) << name;
        click(item(PROTOCOLS));
        QTest::keyClick(windowOf(item(PROTOCOLS)), Qt::Key_Home);
        for (size_t i = 0; i < at; i++)
            QTest::keyClick(windowOf(item(PROTOCOLS)), Qt::Key_Down);
        settle(20);
        // Confirms that the key presses ended on the wanted line, so a miscounted walk fails here
        // and not later as a wrong account.
        ASSERT_EQ(selectedLine(), (LONG)at);
    }
    void save()
    {
        // Waits longer than the field helpers do, since a new account is made by thread 1 and must
        // exist when the test looks for it. A test that expects a message box arranges its answer
        // before calling this.
        click(item(SAVE));
        settle(120);
    }
    bool editorOpen() { return !openEditors().empty(); }

    Manager sm;
    // Both handles are those of the last editor opened and are stale once it has closed.
    HWND editor = 0;
    HWND client = 0;
};

// The lock covers the search and is released on return. Callers take it again for as long as they
// read the account's settings.
PurpleAccount *findAccount(const char *name, const char *protocolId)
{
    PurpleLockGuard lock;
    return purple_accounts_find(name, protocolId);
}

// [SECTION] Creating an account

TEST_F(SessionEditor, NewAccountGoesToThread1AndAppearsInTheSessionManager)
{
    openEditor();
    char title[64] = "";
    WinQueryWindowText(editor, sizeof title, title);
    EXPECT_STREQ(title, "Account Settings");
    // The whole address goes into the name field and the domain and resource fields stay empty, so
    // the account is expected under exactly the typed name.
    type(NAME, "carol@localhost/home");
    tick(SAVE_PASSWORD);
    settle(20);
    // The password field takes input once this box is checked, so the test stops here if the tick
    // missed.
    ASSERT_TRUE(checked(SAVE_PASSWORD));
    type(PASSWORD, "s3cret");
    chooseProtocol("XMPP");
    save();
    ASSERT_EQ(commandsOf(IPC_NEW_ACCOUNT).size(), 1u);
    EXPECT_FALSE(editorOpen());
    PurpleAccount *a = findAccount("carol@localhost/home", "prpl-jabber");
    ASSERT_NE(a, nullptr);
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_account_get_password(a), "s3cret");
        EXPECT_TRUE(purple_account_get_remember_password(a));
        EXPECT_FALSE(purple_account_get_ui_bool(a, PARLOVI_UI, AUTOLOGIN_SETTING, FALSE));
    }
    AccountRecord *r = sm.recordOf(a);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->core.pszIcon, "carol@localhost/home");
    // Index 10 is the XMPP icon; the test that renames an account to XMPP expects the same one.
    EXPECT_EQ(r->core.hptrIcon, sm.data()->icons[10]);
}

TEST_F(SessionEditor, NewAccountWithAutomaticLoginHasTheSettingOnceThread1MadeIt)
{
    openEditor();
    type(NAME, "dave");
    tick(AUTOLOGIN);
    chooseProtocol("IRC");
    save();
    PurpleAccount *a = findAccount("dave@irc.libera.chat", "prpl-irc");
    ASSERT_NE(a, nullptr);
    PurpleLockGuard lock;
    // The setting belongs to an account that did not exist when Save was clicked, so finding it
    // here shows that it was applied after thread 1 made the account.
    EXPECT_TRUE(purple_account_get_ui_bool(a, PARLOVI_UI, AUTOLOGIN_SETTING, FALSE));
    EXPECT_FALSE(purple_account_get_remember_password(a));
}

TEST_F(SessionEditor, SameNameWithAnotherProtocolIsNoDuplicate)
{
    addAccount("erin", "prpl-jabber", NULL);
    openEditor();
    type(NAME, "erin");
    chooseProtocol("IRC");
    save();
    EXPECT_FALSE(editorOpen());
    EXPECT_NE(findAccount("erin@irc.libera.chat", "prpl-irc"), nullptr);
}

TEST_F(SessionEditor, CancelClosesWithoutSending)
{
    openEditor();
    type(NAME, "frank");
    click(item(CANCEL));
    settle();
    EXPECT_FALSE(editorOpen());
    // Checks the command record and not just the closed window, since a saved account would also
    // close the editor.
    EXPECT_TRUE(commands().empty());
}

TEST_F(SessionEditor, EnterInTheNameFieldSaves)
{
    openEditor();
    // The protocol is chosen before the name is typed so that the focus is in the name field when
    // Enter is pressed.
    chooseProtocol("IRC");
    type(NAME, "gina");
    QTest::keyClick(windowOf(item(NAME)), Qt::Key_Return);
    // The same wait as in save(), which this test bypasses.
    settle(120);
    EXPECT_FALSE(editorOpen());
    EXPECT_NE(findAccount("gina@irc.libera.chat", "prpl-irc"), nullptr);
}

// [SECTION] Refusals

struct RefusalCase {
    // Becomes the last part of the test's name, so it may hold letters and digits but no spaces.
    const char *name;
    const char *userName; // typed
    bool savePassword;
    const char *password; // typed
    const char *protocol; // chosen, or null
    const char *title;
    const char *text;
    int focus;            // the field that has the focus afterwards, 0: not checked
};

const char *const missing = "Required information is missing!";

// Adds the table's parameter to the editor fixture, so each case runs with a fresh manager and an
// empty command record.
class Refusal : public SessionEditor, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, KeepsTheEditorOpenSendsNothingAndFocusesTheField)
{
    const RefusalCase &c = GetParam();
    addAccount("taken@irc.libera.chat", "prpl-irc", NULL);
    openEditor();
    // An empty string means the field is not touched at all, neither clicked nor typed into.
    if (*c.userName)
        type(NAME, c.userName);
    if (c.savePassword)
        tick(SAVE_PASSWORD);
    if (*c.password)
        type(PASSWORD, c.password);
    if (c.protocol)
        chooseProtocol(c.protocol);
    BoxSeen box;
    // Must come before save(), because the box appears while save() is still running and has to be
    // answered for it to return.
    answerNextBox(&box, Qt::Key_Escape);
    save();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(commands().empty());
    // A refusal must leave the user's input in place for correction.
    EXPECT_EQ(text(NAME), c.userName);
    if (c.focus) {
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item((USHORT)c.focus));
    }
}

// Each case breaks one rule and satisfies the others, so the box can be traced to that rule.
// "MissingPassword", for instance, has a name and a protocol, and differs from an acceptable
// account by the ticked box with nothing in the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"MissingName", "", false, "", "IRC", missing,
                    "You must enter a user name to log in.", NAME},
        RefusalCase{"MissingPassword", "hal", true, "", "IRC", missing,
                    "You must enter a password to log in.", PASSWORD},
        RefusalCase{"MissingProtocol", "hal", false, "", nullptr, missing,
                    "You must select a protocol to use.", PROTOCOLS},
        RefusalCase{"Duplicate", "taken", false, "", "IRC", "Duplicated account information!",
                    "This account already exists.  Make sure that you haven't entered the wrong "
                    "information, or cancel and use or modify the existing account.",
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

/* libpurple's normalisation of names decides what is the same account: for
 * XMPP the bare address, whatever its case and resource. */
TEST_F(SessionEditor, ANewAccountThatLibpurpleWouldTakeForAnExistingOneIsRefused)
{
    // Both names reduce to "quinn@localhost", although they differ as plain text in the capital
    // letter and in the resource.
    PurpleAccount *a = addAccount("quinn@localhost/home", "prpl-jabber", "old");
    openEditor();
    type(NAME, "Quinn@localhost/work");
    chooseProtocol("XMPP");
    BoxSeen box;
    answerNextBox(&box, Qt::Key_Escape);
    save();
    EXPECT_EQ(box.title, "Duplicated account information!");
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(commands().empty());
    PurpleLockGuard lock;
    // The old password shows that the refused entry did not overwrite the existing account either.
    EXPECT_STREQ(purple_account_get_password(a), "old");
}

// [SECTION] Editing an account

TEST_F(SessionEditor, OpensWithTheAccountsDataAndASortedProtocolList)
{
    PurpleAccount *a = addAccount("ivy@localhost/x", "prpl-jabber", "pw");
    {
        PurpleLockGuard lock;
        // Set before the editor opens, since the editor fills its check boxes from the account at
        // that moment.
        purple_account_set_ui_bool(a, PARLOVI_UI, AUTOLOGIN_SETTING, TRUE);
    }
    openEditor(a);
    // The stored name is taken apart at "@" and "/" into three fields: "ivy", "localhost" and "x".
    EXPECT_EQ(text(NAME), "ivy");
    EXPECT_EQ(text(DOMAIN), "localhost");
    EXPECT_EQ(text(RESOURCE), "x");
    EXPECT_EQ(text(PASSWORD), "pw");
    EXPECT_TRUE(checked(SAVE_PASSWORD));
    EXPECT_TRUE(checked(AUTOLOGIN));
    EXPECT_TRUE(WinIsWindowEnabled(item(PASSWORD)));
    std::vector<std::string> lines = protocolLines();
    ASSERT_GE(lines.size(), 8u);
    // Compares neighbouring lines without regard to case; equal neighbours are allowed. This is
    // enough to prove the whole list sorted.
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_LE(strcasecmp(lines[i - 1].c_str(), lines[i].c_str()), 0) << lines[i];
    for (const char *name : {"XMPP", "IRC", "Gadu-Gadu", "GroupWise", "SIMPLE", "Zephyr",
                             "Sametime", "Bonjour"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
    // Guards the next line, which would read outside the vector if nothing were selected.
    ASSERT_GE(selectedLine(), 0);
    EXPECT_EQ(lines[selectedLine()], "XMPP");
}

TEST_F(SessionEditor, SavingUnchangedIsNoDuplicateOfItself)
{
    PurpleAccount *a = addAccount("jack", "prpl-irc", "pw");
    openEditor(a);
    save();
    EXPECT_FALSE(editorOpen());
    // An edit changes the existing account and must not go out as a request for a new one.
    EXPECT_TRUE(commandsOf(IPC_NEW_ACCOUNT).empty());
    // The record holds its editor's frame while that is open. The handle must be cleared on
    // closing, or it would point to a destroyed window.
    EXPECT_EQ(sm.recordOf(a)->editorFrame, 0u);
    PurpleLockGuard lock;
    // The name was stored without a server, and saving unchanged must not add the default one to
    // it.
    EXPECT_STREQ(purple_account_get_username(a), "jack");
    EXPECT_STREQ(purple_account_get_password(a), "pw");
    EXPECT_EQ(g_list_length(purple_accounts_get_all()), 1u);
}

TEST_F(SessionEditor, TakingAnotherAccountsNameAndProtocolIsRefused)
{
    addAccount("kim", "prpl-irc", NULL);
    PurpleAccount *a = addAccount("lee", "prpl-irc", NULL);
    openEditor(a);
    clear(NAME);
    type(NAME, "kim");
    BoxSeen box;
    answerNextBox(&box, Qt::Key_Escape);
    save();
    EXPECT_EQ(box.title, "Duplicated account information!");
    EXPECT_TRUE(editorOpen());
    PurpleLockGuard lock;
    EXPECT_STREQ(purple_account_get_username(a), "lee");
}

TEST_F(SessionEditor, RenamedAccountShowsItsNewName)
{
    PurpleAccount *a = addAccount("mia", "prpl-irc", NULL);
    openEditor(a);
    clear(NAME);
    type(NAME, "mia2");
    chooseProtocol("XMPP");
    tick(AUTOLOGIN);
    save();
    EXPECT_FALSE(editorOpen());
    // The same account pointer is used after the save: name and protocol change on the existing
    // account, so its record in the session manager is updated and not replaced by another
    // account's.
    AccountRecord *r = sm.recordOf(a);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->core.pszIcon, "mia2");
    EXPECT_EQ(r->core.hptrIcon, sm.data()->icons[10]);
    PurpleLockGuard lock;
    EXPECT_STREQ(purple_account_get_protocol_id(a), "prpl-jabber");
    EXPECT_TRUE(purple_account_get_ui_bool(a, PARLOVI_UI, AUTOLOGIN_SETTING, FALSE));
}

TEST_F(SessionEditor, UncheckingSavePasswordDisablesTheFieldAndForgetsThePassword)
{
    PurpleAccount *a = addAccount("ned", "prpl-irc", "pw");
    openEditor(a);
    // The account has a password, so the box opens checked and this click clears it.
    tick(SAVE_PASSWORD);
    settle(20);
    EXPECT_FALSE(checked(SAVE_PASSWORD));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD)));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD_LABEL)));
    EXPECT_EQ(text(PASSWORD), "pw") << "the field keeps what it holds";
    save();
    EXPECT_FALSE(editorOpen());
    PurpleLockGuard lock;
    // The field still shows "pw" at the time of saving. The cleared box alone decides that the
    // account's password is dropped.
    EXPECT_EQ(purple_account_get_password(a), nullptr);
    EXPECT_FALSE(purple_account_get_remember_password(a));
}

TEST_F(SessionEditor, AccountWithoutPasswordOpensWithTheFieldDisabled)
{
    // With no password given, the box opens unchecked and the field and its label are disabled.
    // Ticking the box must enable both together.
    PurpleAccount *a = addAccount("olga", "prpl-irc", NULL);
    openEditor(a);
    EXPECT_FALSE(checked(SAVE_PASSWORD));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD)));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD_LABEL)));
    tick(SAVE_PASSWORD);
    settle(20);
    EXPECT_TRUE(WinIsWindowEnabled(item(PASSWORD)));
    EXPECT_TRUE(WinIsWindowEnabled(item(PASSWORD_LABEL)));
}

// [SECTION] Protocol fields

/* The control id of the protocol's option with this setting, 0 for none. */
USHORT optionControl(const char *protocolId, const char *setting)
{
    // Option controls are numbered from 200 in the order of the protocol's option list, so the
    // third option has id 202. The editor must number its rows by the same rule. The lock is held
    // for as long as the list is walked.
    PurpleLockGuard lock;
    PurplePluginProtocolInfo *prpl = PURPLE_PLUGIN_PROTOCOL_INFO(purple_find_prpl(protocolId));
    USHORT id = 200;
    for (GList *l = prpl->protocol_options; l; l = l->next, id++)
        if (strcmp(purple_account_option_get_setting((PurpleAccountOption *)l->data), setting) == 0)
            return id;
    return 0;
}

// Decides how a test enters an option, how it reads the shown default, and which libpurple getter
// checks the saved value.
enum Kind { TEXT, NUMBER, FLAG, CHOICE };

struct OptionCase {
    const char *protocol;   /* its line in the list */
    const char *protocolId;
    const char *setting;
    Kind kind;
    const char *shown;      /* libpurple's default as shown: text, or the choice's label */
    const char *entered;    /* typed, ticked ("1"), or the choice's index */
    const char *saved;      /* what the account holds after Save */
};

// "shown", "entered" and "saved" are strings for every kind and are converted where needed. In the
// first row the entered "1" is an index into the choices, which is saved as "opportunistic_tls";
// in the "ssl" row "1" means ticked.
const OptionCase optionCases[] = {
    {"XMPP", "prpl-jabber", "connection_security", CHOICE, "Require encryption", "1",
     "opportunistic_tls"},
    {"XMPP", "prpl-jabber", "connect_server", TEXT, "", "127.0.0.1", "127.0.0.1"},
    {"XMPP", "prpl-jabber", "port", NUMBER, "5222", "5333", "5333"},
    {"XMPP", "prpl-jabber", "auth_plain_in_clear", FLAG, "0", "1", "1"},
    {"IRC", "prpl-irc", "port", NUMBER, "6667", "7000", "7000"},
    {"IRC", "prpl-irc", "ssl", FLAG, "0", "1", "1"},
    {"IRC", "prpl-irc", "encoding", TEXT, "UTF-8", "ISO-8859-15", "ISO-8859-15"},
};

// Asks the spin button itself for the text of its current value, which for a choice is the label
// the user sees.
std::string spinText(HWND spin)
{
    char buffer[128] = "";
    WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(buffer), MPFROM2SHORT(sizeof buffer, 0));
    return buffer;
}

// Every kind of option, for a new account: libpurple's default shown, the
// value entered saved on the account thread 1 made.
TEST_F(SessionEditor, ProtocolOptionsShowDefaultsAndAreSaved)
{
    int n = 0;
    for (const OptionCase &c : optionCases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.setting);
        openEditor();
        // A name of its own for each case, "opt0", "opt1" and so on, because the accounts of
        // earlier cases stay until TearDown() and a repeated name could be refused as a duplicate.
        std::string user = "opt" + std::to_string(n++);
        type(NAME, user.c_str());
        chooseProtocol(c.protocol);
        USHORT id = optionControl(c.protocolId, c.setting);
        // Separates the two ways to fail: 0 here means the protocol has no such option, while the
        // next check fails when the editor made no control for it.
        ASSERT_NE(id, 0);
        ASSERT_NE(item(id), 0u);
        switch (c.kind) {
        case TEXT:
        // Numbers are typed into an entry field just as text is; they differ in how the saved
        // value is checked.
        case NUMBER:
            EXPECT_EQ(text(id), c.shown);
            clear(id);
            type(id, c.entered);
            break;
        case FLAG:
            EXPECT_EQ(checked(id), strcmp(c.shown, "1") == 0);
            // The flags in the table start unchecked, so one toggle gives the "1" expected in the
            // account.
            tick(id);
            break;
        case CHOICE:
            EXPECT_EQ(spinText(item(id)), c.shown);
            WinSendMsg(item(id), SPBM_SETCURRENTVALUE, MPFROMLONG(atoi(c.entered)), 0);
            break;
        }
        // Read before save(), which closes the editor and takes its fields along.
        std::string server = text(c.kind == TEXT && strcmp(c.protocolId, "prpl-irc") == 0
                                      ? IRC_SERVER
                                      : IRC_SERVER);
        save();
        ASSERT_FALSE(editorOpen());
        std::string name = user + (strcmp(c.protocolId, "prpl-irc") == 0 ? "@" + server : "");
        PurpleAccount *a = findAccount(name.c_str(), c.protocolId);
        ASSERT_NE(a, nullptr) << name;
        // Taken after the search and released at the end of each round, so it is not held while
        // the next editor is opened and driven.
        PurpleLockGuard lock;
        // Integers and flags have getters of their own; text and choices are both stored as
        // strings and share the last branch.
        if (c.kind == NUMBER)
            EXPECT_EQ(purple_account_get_int(a, c.setting, 0), atoi(c.saved));
        else if (c.kind == FLAG)
            EXPECT_EQ(purple_account_get_bool(a, c.setting, FALSE), strcmp(c.saved, "1") == 0);
        else
            EXPECT_STREQ(purple_account_get_string(a, c.setting, ""), c.saved);
    }
}

// The splits: XMPP's domain and resource and IRC's server are fields of
// their own, composed into the name; an account opens with its own parts
// and its saved options, and keeps both when saved unchanged.
TEST_F(SessionEditor, UserSplitsAreComposedIntoTheNameAndAccountsKeepTheirOptions)
{
    openEditor();
    EXPECT_FALSE(WinIsWindowEnabled(item(REGISTER))) << "no protocol chosen yet";
    type(NAME, "nell");
    chooseProtocol("XMPP");
    EXPECT_EQ(text(DOMAIN), "");
    /* A new account of a protocol that registers: the box is offered,
     * and "Register Account" with it. */
    EXPECT_NE(item(REGISTER_NEW), 0u);
    EXPECT_TRUE(WinIsWindowEnabled(item(REGISTER)));
    type(DOMAIN, "example.org");
    type(RESOURCE, "home");
    save();
    PurpleAccount *x = findAccount("nell@example.org/home", "prpl-jabber");
    ASSERT_NE(x, nullptr);

    openEditor();
    type(NAME, "nell");
    chooseProtocol("IRC");
    EXPECT_EQ(item(REGISTER_NEW), 0u) << "IRC registers no accounts";
    EXPECT_FALSE(WinIsWindowEnabled(item(REGISTER)));
    EXPECT_EQ(text(IRC_SERVER), "irc.libera.chat");
    clear(IRC_SERVER);
    type(IRC_SERVER, "irc.example.org");
    save();
    PurpleAccount *i = findAccount("nell@irc.example.org", "prpl-irc");
    ASSERT_NE(i, nullptr);
    {
        // Options set directly on the account, with values other than the defaults, so the editor
        // can show them only by reading them from it. The block ends the lock before the editor is
        // opened.
        PurpleLockGuard lock;
        purple_account_set_int(i, "port", 6697);
        purple_account_set_bool(i, "ssl", TRUE);
    }
    openEditor(i);
    EXPECT_EQ(text(NAME), "nell");
    EXPECT_EQ(text(IRC_SERVER), "irc.example.org");
    EXPECT_EQ(text(optionControl("prpl-irc", "port")), "6697");
    EXPECT_TRUE(checked(optionControl("prpl-irc", "ssl")));
    // The switch to XMPP replaces IRC's rows, and going back brings them in again. The checks
    // after saving show that port 6697 and SSL survive the round trip.
    chooseProtocol("XMPP");
    EXPECT_EQ(item(REGISTER_NEW), 0u) << "an existing account is not created again";
    EXPECT_FALSE(WinIsWindowEnabled(item(REGISTER)));
    chooseProtocol("IRC");
    save();
    PurpleLockGuard lock;
    EXPECT_STREQ(purple_account_get_username(i), "nell@irc.example.org");
    EXPECT_EQ(purple_account_get_int(i, "port", 0), 6697);
    EXPECT_TRUE(purple_account_get_bool(i, "ssl", FALSE));
}

// A protocol plug-in installed while the program runs is offered once
// libpurple has looked for plug-ins again, and its accounts have the
// generic icon, the program having none of the protocol's own.
TEST_F(SessionEditor, AProtocolInstalledLaterIsOfferedWithTheGenericIcon)
{
    // The plug-in is copied to a folder of its own, which libpurple does not search until the test
    // adds it; the first editor must therefore not list it.
    std::string folder = makeTempDir("parlovi-protocols");
    ASSERT_NE(folder, "");
    std::string installed = folder + "/parlovi_testprpl.so";
    ASSERT_EQ(system(("cp '" TEST_PROTOCOL_PLUGIN "' '" + installed + "'").c_str()), 0);
    openEditor();
    std::vector<std::string> before = protocolLines();
    EXPECT_EQ(std::count(before.begin(), before.end(), "Parlovi Test"), 0);
    // Closed because openEditor() accepts one open editor, and because the list is checked in a
    // newly opened one.
    WinDestroyWindow(editor);
    {
        PurpleLockGuard lock;
        purple_plugins_add_search_path(folder.c_str());
        purple_plugins_probe(G_MODULE_SUFFIX);
    }
    openEditor();
    std::vector<std::string> after = protocolLines();
    // Exactly one line: looking for plug-ins again must not list the protocol twice.
    EXPECT_EQ(std::count(after.begin(), after.end(), "Parlovi Test"), 1);
    type(NAME, "zed");
    chooseProtocol("Parlovi Test");
    save();
    PurpleAccount *a = findAccount("zed", "prpl-parlovi-test");
    ASSERT_NE(a, nullptr);
    AccountRecord *r = sm.recordOf(a);
    ASSERT_NE(r, nullptr);
    // Index 0 is the generic icon, used when the program has none for the protocol.
    EXPECT_EQ(r->core.hptrIcon, sm.data()->icons[0]);
    removeTree(folder);
}

// A number that is none is refused and its field focused; nothing is sent.
TEST_F(SessionEditor, AnIntegerOptionThatIsNoNumberIsRefused)
{
    openEditor();
    type(NAME, "pia");
    chooseProtocol("IRC");
    USHORT port = optionControl("prpl-irc", "port");
    clear(port);
    // Begins and ends with digits on purpose: a conversion that stops at the first other character
    // would read 66 and accept it, so the whole text has to be checked.
    type(port, "66x7");
    BoxSeen box;
    answerNextBox(&box, Qt::Key_Escape);
    save();
    EXPECT_EQ(box.title, "Invalid information!");
    EXPECT_EQ(box.text, "Port must be a whole number.");
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item(port));
}

} // namespace
