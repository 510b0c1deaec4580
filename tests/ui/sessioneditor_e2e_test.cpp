// A new account created on the server from the session editor, end to end
// against a private prosody that allows registration: real libpurple on
// thread 1, the real session manager and editor on the test's GUI thread.
// The account's server, port and connection security are set in the
// editor's own fields, and with "Create this new account on the server"
// ticked, libpurple asks the server for its registration form, which comes
// through the form window; filled in and sent, it makes the account, which
// then signs in with the password the form gave it. Run inside the private
// network namespace of scripts/netns.sh.
#include "internal.h"
#include "winstack/stacktest.h"

#include "bridge.h"
#include "e2eenv.h"
#include "ipc.h"
#include "logcapture.h"
#include "parlovi.h"
#include "pmbutton.h"
#include "pmlistbox.h"
#include "pmspin.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using namespace e2e;

class EditorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        waitMs = 20000;
        ProsodyOptions options;
        options.registration = true;
        ASSERT_NO_FATAL_FAILURE(openSession("sessioneditor-e2e", {}, options));
    }
    void TearDown() override
    {
        closeSession();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EditorEnvironment);

/* [SECTION] Helpers */

/* The option's control id in the editor, 0 for none. */
USHORT optionControl(const char *setting)
{
    PurpleLockGuard lock;
    PurplePluginProtocolInfo *prpl = PURPLE_PLUGIN_PROTOCOL_INFO(purple_find_prpl("prpl-jabber"));
    USHORT id = 200;
    for (GList *l = prpl->protocol_options; l; l = l->next, id++)
        if (strcmp(purple_account_option_get_setting((PurpleAccountOption *)l->data), setting) == 0)
            return id;
    return 0;
}

/* The index of the list option's value, -1 for none. */
LONG choiceIndex(const char *setting, const char *value)
{
    PurpleLockGuard lock;
    PurplePluginProtocolInfo *prpl = PURPLE_PLUGIN_PROTOCOL_INFO(purple_find_prpl("prpl-jabber"));
    for (GList *l = prpl->protocol_options; l; l = l->next) {
        PurpleAccountOption *o = (PurpleAccountOption *)l->data;
        if (strcmp(purple_account_option_get_setting(o), setting) != 0)
            continue;
        LONG i = 0;
        for (GList *c = purple_account_option_get_list(o); c; c = c->next, i++)
            if (strcmp((const char *)((PurpleKeyValuePair *)c->data)->value, value) == 0)
                return i;
    }
    return -1;
}

std::string windowText(HWND hwnd)
{
    char text[512] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return text;
}

void typeInto(HWND field, const std::string &text)
{
    WinSetFocus(HWND_DESKTOP, field);
    pump(10);
    QWindow *window = pmWidget(field)->window()->windowHandle();
    for (char ch : text)
        QTest::keyClick(window, ch);
    pump(20);
}

/* The shown form window (its OK button is id 4 among entries 100 on,
 * labels 1100 on), or 0. */
HWND formShowing()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (frame && w->isVisible() && frame != smFrame && frameControl(frame, 1100) && frameControl(frame, 4))
            return frame;
    }
    return 0;
}

/* [SECTION] Tests */

/* A new account made in the editor and created on the server, asked for
 * with the check box or with "Register Account"; the server's form is
 * filled in and sent, and the account signs in with the form's password. */
void registerThroughTheEditor(const std::string &user, bool byButton)
{
    const std::string name = user + "@localhost/parlovi";
    LogCapture log;
    log.start();
    WinSendMsg(smClientWin, WM_COMMAND, MPFROMSHORT(4), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    pump(100);
    HWND frame = shownFrame("Account Settings");
    ASSERT_NE(frame, 0u);
    HWND protocols = frameControl(frame, SE_ID_PROTOCOLS);
    LONG count = LONGFROMMR(WinSendMsg(protocols, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; i++) {
        char text[64] = "";
        WinSendMsg(protocols, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
        if (strcmp(text, "XMPP") == 0) {
            WinSendMsg(protocols, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_CONTROL,
                       MPFROM2SHORT(SE_ID_PROTOCOLS, LN_SELECT), MPFROMHWND(protocols));
        }
    }
    HWND registerNew = frameControl(frame, SE_ID_REGISTER_NEW);
    ASSERT_NE(registerNew, 0u) << "no registration offered";
    WinSetWindowText(frameControl(frame, SE_ID_NAME), user.c_str());
    WinSetWindowText(frameControl(frame, SE_ID_SPLIT_FIRST), "localhost");
    WinSetWindowText(frameControl(frame, SE_ID_SPLIT_FIRST + 1), "parlovi");
    WinSendMsg(frameControl(frame, SE_ID_SAVE_PASSWORD), BM_SETCHECK, MPFROMLONG(1), 0);
    WinSetWindowText(frameControl(frame, SE_ID_PASSWORD), "newbie-pw");
    WinSetWindowText(frameControl(frame, optionControl("connect_server")), "127.0.0.1");
    WinSetWindowText(frameControl(frame, optionControl("port")), std::to_string(prosodyPort()).c_str());
    LONG opportunistic = choiceIndex("connection_security", "opportunistic_tls");
    ASSERT_GE(opportunistic, 0);
    WinSendMsg(frameControl(frame, optionControl("connection_security")), SPBM_SETCURRENTVALUE,
               MPFROMLONG(opportunistic), 0);
    if (byButton) {
        ASSERT_TRUE(WinIsWindowEnabled(frameControl(frame, SE_ID_REGISTER)));
        click(frameControl(frame, SE_ID_REGISTER));
    } else {
        WinSendMsg(registerNew, BM_SETCHECK, MPFROMLONG(1), 0);
        click(frameControl(frame, SE_ID_SAVE));
    }
    PurpleAccount *a = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return (a = purple_accounts_find(name.c_str(), "prpl-jabber")) != nullptr;
    }));
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_account_get_string(a, "connect_server", ""), "127.0.0.1");
        EXPECT_EQ(purple_account_get_int(a, "port", 0), prosodyPort());
        EXPECT_STREQ(purple_account_get_string(a, "connection_security", ""), "opportunistic_tls");
    }
    /* The server's registration form comes through the form window; the
     * user fills it in with another password than the editor's. */
    HWND form = 0;
    ASSERT_TRUE(pumpUntil([&] { return (form = formShowing()) != 0; }))
        << "the server's form did not arrive";
    EXPECT_NE(log.text().find("jabber:iq:register"), std::string::npos);
    HWND userEntry = formEntryLabelled(form, "sername");
    HWND password = formEntryLabelled(form, "assword");
    ASSERT_NE(userEntry, 0u);
    ASSERT_NE(password, 0u);
    EXPECT_EQ(windowText(userEntry), user) << "the editor's user name is not in the form";
    EXPECT_NE(windowText(password), "") << "the editor's password is not in the form";
    WinSetWindowText(password, "");
    typeInto(password, "formed-pw");
    HWND ok = frameControl(form, 4);
    ASSERT_TRUE(WinIsWindowEnabled(ok));
    click(ok);
    ASSERT_TRUE(pumpUntil([&] {
        return log.text().find(("Registration of " + user + "@localhost successful")) != std::string::npos;
    })) << "the server did not take the registration";
    EXPECT_EQ(log.text().find("formed-pw"), std::string::npos) << "the password was logged";
    log.stop();
    EXPECT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return g_strcmp0(purple_account_get_password(a), "formed-pw") == 0;
    })) << "the account kept the editor's password";
    /* The new account signs in, with the password the form gave it. */
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return !purple_account_get_connection(a);
    })) << "the registration's connection stayed";
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)a);
    EXPECT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return purple_account_is_connected(a) != FALSE;
    })) << "the new account did not sign in";
    XmppPeer peer;
    ASSERT_TRUE(startXmppPeer(&peer, {user, "formed-pw"}, "second"));
    EXPECT_NE(waitForPeerLine(&peer, "ready", 15000, [] { pump(5); }), "")
        << "the server does not know the form's password";
    stopXmppPeer(&peer);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (HWND f = pmWindowFromWidget(w))
            if (w->isVisible() && f != smFrame && WinQueryWindow(f, QW_PARENT) == HWND_DESKTOP)
                WinDestroyWindow(f);
}

TEST(SessionEditorE2e, NewAccountIsCreatedOnTheServer)
{
    const struct {
        const char *user;
        bool byButton;
    } ways[] = {{"newbie", false}, {"newcomer", true}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.user);
        registerThroughTheEditor(way.user, way.byButton);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
