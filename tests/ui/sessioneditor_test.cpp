// The session editor under real input: keys typed into its fields and
// clicks on its buttons. Creating an account through thread 1's command,
// the four refusals with their boxes and focus, editing without becoming
// one's own duplicate, the password switch, Enter as Save, the sorted
// protocol list, and the automatic-login setting.
#include "sessiontest.h"

#include "pmbutton.h"
#include "pmlistbox.h"

using namespace sessiontest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

enum { NAME = 2, PASSWORD_LABEL = 3, PASSWORD = 4, SAVE_PASSWORD = 5, PROTOCOLS = 7, AUTOLOGIN = 8,
       SAVE = 11, CANCEL = 12 };

class SessionEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        commands().clear();
    }
    void TearDown() override
    {
        for (HWND e : openEditors())
            WinDestroyWindow(e);
        sm.close();
        removeAllAccounts();
        readCommands();
    }

    /* Opens the editor with "New", or with "Edit" on a selected account. */
    void openEditor(PurpleAccount *account = nullptr)
    {
        sm.open();
        if (account) {
            sm.clickRecord(sm.recordOf(account));
            click(sm.control(5));
        } else {
            click(sm.control(4));
        }
        settle();
        ASSERT_EQ(openEditors().size(), 1u);
        editor = openEditors()[0];
        client = editorClient(editor);
    }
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
        click(item(id));
        settle(20);
        for (const char *k = keys; *k; k++)
            QTest::keyClick(windowOf(item(id)), *k);
        settle(20);
    }
    void clear(USHORT id)
    {
        click(item(id));
        QTest::keyClick(windowOf(item(id)), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(windowOf(item(id)), Qt::Key_Delete);
        settle(20);
    }
    /* A check box answers a click on its box, at its left. */
    void tick(USHORT id)
    {
        QWidget *w = pmWidget(item(id));
        QTest::mouseClick(windowOf(item(id)), Qt::LeftButton, {}, centreIn(item(id), QPoint(8, w->height() / 2)));
        settle(20);
    }
    bool checked(USHORT id) { return LONGFROMMR(WinSendMsg(item(id), BM_QUERYCHECK, 0, 0)) != 0; }
    std::vector<std::string> protocolLines()
    {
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
        return LONGFROMMR(WinSendMsg(item(PROTOCOLS), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    }
    /* Selects a protocol with the keys, from the top of the list. */
    void chooseProtocol(const char *name)
    {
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
        ASSERT_EQ(selectedLine(), (LONG)at);
    }
    void save()
    {
        click(item(SAVE));
        settle(120);
    }
    bool editorOpen() { return !openEditors().empty(); }

    Manager sm;
    HWND editor = 0;
    HWND client = 0;
};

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
    type(NAME, "carol@localhost/home");
    tick(SAVE_PASSWORD);
    settle(20);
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
    EXPECT_EQ(r->core.hptrIcon, sm.data()->icons[10]);
}

TEST_F(SessionEditor, NewAccountWithAutomaticLoginHasTheSettingOnceThread1MadeIt)
{
    openEditor();
    type(NAME, "dave");
    tick(AUTOLOGIN);
    chooseProtocol("IRC");
    save();
    PurpleAccount *a = findAccount("dave", "prpl-irc");
    ASSERT_NE(a, nullptr);
    PurpleLockGuard lock;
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
    EXPECT_NE(findAccount("erin", "prpl-irc"), nullptr);
}

TEST_F(SessionEditor, CancelClosesWithoutSending)
{
    openEditor();
    type(NAME, "frank");
    click(item(CANCEL));
    settle();
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(commands().empty());
}

TEST_F(SessionEditor, EnterInTheNameFieldSaves)
{
    openEditor();
    chooseProtocol("IRC");
    type(NAME, "gina");
    QTest::keyClick(windowOf(item(NAME)), Qt::Key_Return);
    settle(120);
    EXPECT_FALSE(editorOpen());
    EXPECT_NE(findAccount("gina", "prpl-irc"), nullptr);
}

// [SECTION] Refusals

struct RefusalCase {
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

class Refusal : public SessionEditor, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, KeepsTheEditorOpenSendsNothingAndFocusesTheField)
{
    const RefusalCase &c = GetParam();
    addAccount("taken", "prpl-irc", NULL);
    openEditor();
    if (*c.userName)
        type(NAME, c.userName);
    if (c.savePassword)
        tick(SAVE_PASSWORD);
    if (*c.password)
        type(PASSWORD, c.password);
    if (c.protocol)
        chooseProtocol(c.protocol);
    BoxSeen box;
    answerNextBox(&box, Qt::Key_Escape);
    save();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(text(NAME), c.userName);
    if (c.focus) {
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item((USHORT)c.focus));
    }
}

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
    EXPECT_STREQ(purple_account_get_password(a), "old");
}

// [SECTION] Editing an account

TEST_F(SessionEditor, OpensWithTheAccountsDataAndASortedProtocolList)
{
    PurpleAccount *a = addAccount("ivy@localhost/x", "prpl-jabber", "pw");
    {
        PurpleLockGuard lock;
        purple_account_set_ui_bool(a, PARLOVI_UI, AUTOLOGIN_SETTING, TRUE);
    }
    openEditor(a);
    EXPECT_EQ(text(NAME), "ivy@localhost/x");
    EXPECT_EQ(text(PASSWORD), "pw");
    EXPECT_TRUE(checked(SAVE_PASSWORD));
    EXPECT_TRUE(checked(AUTOLOGIN));
    EXPECT_TRUE(WinIsWindowEnabled(item(PASSWORD)));
    std::vector<std::string> lines = protocolLines();
    ASSERT_GE(lines.size(), 8u);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_LE(strcasecmp(lines[i - 1].c_str(), lines[i].c_str()), 0) << lines[i];
    for (const char *name : {"XMPP", "IRC", "Gadu-Gadu", "GroupWise", "SIMPLE", "Zephyr",
                             "Sametime", "Bonjour"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
    ASSERT_GE(selectedLine(), 0);
    EXPECT_EQ(lines[selectedLine()], "XMPP");
}

TEST_F(SessionEditor, SavingUnchangedIsNoDuplicateOfItself)
{
    PurpleAccount *a = addAccount("jack", "prpl-irc", "pw");
    openEditor(a);
    save();
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(commandsOf(IPC_NEW_ACCOUNT).empty());
    EXPECT_EQ(sm.recordOf(a)->editorFrame, 0u);
    PurpleLockGuard lock;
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
    tick(SAVE_PASSWORD);
    settle(20);
    EXPECT_FALSE(checked(SAVE_PASSWORD));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD)));
    EXPECT_FALSE(WinIsWindowEnabled(item(PASSWORD_LABEL)));
    EXPECT_EQ(text(PASSWORD), "pw") << "the field keeps what it holds";
    save();
    EXPECT_FALSE(editorOpen());
    PurpleLockGuard lock;
    EXPECT_EQ(purple_account_get_password(a), nullptr);
    EXPECT_FALSE(purple_account_get_remember_password(a));
}

TEST_F(SessionEditor, AccountWithoutPasswordOpensWithTheFieldDisabled)
{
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

} // namespace
