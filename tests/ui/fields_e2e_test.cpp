/* libpurple's forms end to end on a private prosody: thread 1 runs
 * libpurple with the bridge and the channel, the GUI thread the form
 * window. alice is the server's administrator; the server's "Add User"
 * command comes as a form, is filled in with real input, and the user it
 * made signs in. Run inside the private network namespace of
 * scripts/netns.sh. */
#include "ui/standin.h"

#include "forms.h"
#include "notices.h"
#include "pmlistbox.h"

#include <algorithm>

namespace {

using namespace standin;

/* [SECTION] The session manager's client: forms go to the form window */

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (answerSessionMessage(msg, mp2))
        return 0;
    switch (msg) {
    case WM_REQUESTFIELDS:
        openAndNote((FieldsForm *)mp1, (HEV)mp2, createFieldsWindow);
        return 0;
    case WM_NOTICE:
        /* The server's word that a command is done. */
        createNoticeWindow((NoticeRecord *)mp1, (HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] The environment */

const ServerUser alice{"alice", "alice-pw"};
PurpleAccount *account;

class FieldsE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui());
        createSessionManagerWindow(smProc);
        ASSERT_NE(startProsody({alice}, {"adhoc", "admin_adhoc"}, "admins = { \"alice@localhost\" }"),
                  0)
            << prosodyFailure();
        ASSERT_NO_FATAL_FAILURE(startThread1("fields-e2e", false, alice, &account));
        ASSERT_NO_FATAL_FAILURE(signIn(account));
    }
    void TearDown() override
    {
        closeAll();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new FieldsE2eEnvironment);

/* [SECTION] Helpers */

void typeInto(HWND field, const std::string &text)
{
    WinSetFocus(HWND_DESKTOP, field);
    pump(10);
    for (char ch : text)
        QTest::keyClick(windowOf(field), ch);
    pump(20);
}

/* Runs the protocol's action of that label, as the account's menu would;
 * false when the account offers none such (yet). */
bool runAccountAction(const char *label)
{
    bool ran = false;
    onThread1([&] {
        PurpleConnection *gc = purple_account_get_connection(account);
        PurplePlugin *prpl = gc ? purple_connection_get_prpl(gc) : NULL;
        if (!prpl || !PURPLE_PLUGIN_HAS_ACTIONS(prpl))
            return;
        GList *actions = PURPLE_PLUGIN_ACTIONS(prpl, gc);
        for (GList *l = actions; l; l = l->next) {
            PurplePluginAction *action = (PurplePluginAction *)l->data;
            if (!action)
                continue;
            action->plugin = prpl;
            action->context = gc;
            if (!ran && action->label && strcmp(action->label, label) == 0) {
                action->callback(action);
                ran = true;
            }
            purple_plugin_action_free(action);
        }
        g_list_free(actions);
    });
    return ran;
}

/* The notice a command ended with, closed as the user would. */
bool closeNotices()
{
    bool closed = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (!w->isVisible() || !frame || std::find(opened.begin(), opened.end(), frame) != opened.end() ||
            frame == smFrame)
            continue;
        WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, 0, 0);
        closed = true;
    }
    return closed;
}

/* [SECTION] Tests */

TEST(FieldsE2e, TheServersAddUserFormMakesAUserWhoCanSignIn)
{
    ASSERT_TRUE(pumpUntil([] { return runAccountAction("Add User"); }, 20000))
        << "the server's commands never came";
    HWND form = nextOpened(0);
    ASSERT_NE(form, 0u) << "no form window";
    HWND jid = formEntryLabelled(form, "Jabber ID");
    HWND password = formEntryLabelled(form, "password for this account");
    HWND again = formEntryLabelled(form, "Retype");
    ASSERT_NE(jid, 0u);
    ASSERT_NE(password, 0u);
    ASSERT_NE(again, 0u);
    typeInto(jid, "erin@localhost");
    typeInto(password, "erin-pw");
    typeInto(again, "erin-pw");
    HWND ok = frameControl(form, 4);
    ASSERT_TRUE(WinIsWindowEnabled(ok));
    click(ok);
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, form); }));
    XmppPeer erin;
    bool signedIn = false;
    for (int attempt = 0; attempt < 10 && !signedIn; attempt++) {
        pump(300);
        ASSERT_TRUE(startXmppPeer(&erin, {"erin", "erin-pw"}, "peer"));
        signedIn = waitForPeerLine(&erin, "ready", 10000, [] { pump(5); }) != "";
        stopXmppPeer(&erin);
    }
    EXPECT_TRUE(signedIn) << "the user the form made cannot sign in";
    EXPECT_TRUE(closeNotices()) << "the server's word on the command was not shown";
}

TEST(FieldsE2e, ACancelledFormSendsNothingAndLeavesNoWindow)
{
    size_t from = opened.size();
    ASSERT_TRUE(pumpUntil([] { return runAccountAction("Delete User"); }, 20000));
    HWND form = nextOpened(from);
    ASSERT_NE(form, 0u);
    click(frameControl(form, 5));
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, form); }));
    pump(500);
    EXPECT_FALSE(anyOpen());
    /* alice herself is still there. */
    XmppPeer peer;
    ASSERT_TRUE(startXmppPeer(&peer, {"alice", "alice-pw"}, "second"));
    EXPECT_NE(waitForPeerLine(&peer, "ready", 10000, [] { pump(5); }), "");
    stopXmppPeer(&peer);
}

std::atomic<int> chosen{-100};
void choiceAnswered(void *, int value)
{
    chosen = value;
}

TEST(FieldsE2e, AChoiceListsItsOptionsWithTheDefaultChosenAndSendsTheOneTaken)
{
    size_t from = opened.size();
    void *handle = nullptr;
    onThread1([&] {
        handle = purple_request_choice(account, "Colour", "Which colour?", "Pick one.", 20, "_OK",
                                       G_CALLBACK(choiceAnswered), "_Cancel",
                                       G_CALLBACK(choiceAnswered), account, NULL, NULL, NULL,
                                       "red", 10, "green", 20, "blue", 30, NULL);
    });
    ASSERT_NE(handle, nullptr);
    HWND form = nextOpened(from);
    ASSERT_EQ((void *)form, handle);
    HWND list = frameControl(form, 100);
    ASSERT_NE(list, 0u);
    ASSERT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)), 3);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0)), 1)
        << "the default is chosen";
    EXPECT_EQ(chosen.load(), -100) << "answered before the user saw it";
    WinSetFocus(HWND_DESKTOP, list);
    QTest::keyClick(windowOf(list), Qt::Key_Down);
    pump(20);
    click(frameControl(form, 4));
    ASSERT_TRUE(pumpUntil([] { return chosen.load() != -100; }));
    EXPECT_EQ(chosen.load(), 30);
    EXPECT_FALSE(WinIsWindow(hab, form));
}

TEST(FieldsE2e, AChoiceWithdrawnByLibpurpleClosesUnanswered)
{
    chosen = -100;
    size_t from = opened.size();
    void *handle = nullptr;
    onThread1([&] {
        handle = purple_request_choice(account, "Colour", "Which colour?", NULL, 10, "_OK",
                                       G_CALLBACK(choiceAnswered), "_Cancel",
                                       G_CALLBACK(choiceAnswered), account, NULL, NULL, NULL,
                                       "red", 10, "green", 20, NULL);
    });
    HWND form = nextOpened(from);
    ASSERT_EQ((void *)form, handle);
    onThread1([&] { purple_request_close(PURPLE_REQUEST_CHOICE, handle); });
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, form); }));
    /* An answer written before the window heard of it finds the request
     * closed, and its form is freed. */
    FieldsForm *late = allocFieldsForm(0, NULL, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(ipcSendFieldsAnswer(handle, TRUE, late));
    pump(300);
    EXPECT_EQ(chosen.load(), -100);
    EXPECT_FALSE(WinIsWindow(hab, form));
}

std::atomic<int> fieldsCancelled{0};
void fieldsAnswered(void *, PurpleRequestFields *)
{
    fieldsCancelled++;
}

/* With no session manager to show it (the program ending), a form is
 * answered as cancelled at once. */
TEST(FieldsE2e, AFormWithNoWindowToShowItIsCancelled)
{
    HWND sm = smFrameWin;
    smFrameWin = 0;
    void *handle = &handle;
    onThread1([&] {
        PurpleRequestFields *fields = purple_request_fields_new();
        PurpleRequestFieldGroup *group = purple_request_field_group_new(NULL);
        purple_request_fields_add_group(fields, group);
        purple_request_field_group_add_field(group, purple_request_field_string_new("name", "Name", "", FALSE));
        handle = purple_request_fields(account, "Name", "Your name?", NULL, fields, "_OK",
                                       G_CALLBACK(fieldsAnswered), "_Cancel",
                                       G_CALLBACK(fieldsAnswered), account, NULL, NULL, NULL);
    });
    smFrameWin = sm;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(fieldsCancelled.load(), 1);
}

} // namespace
