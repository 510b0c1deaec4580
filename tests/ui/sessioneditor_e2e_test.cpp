// A new account created on the server from the session editor, end to end
// against a private prosody that allows registration: real libpurple on
// thread 1, the real session manager and editor on the test's GUI thread.
// The account's server, port and connection security are set in the
// editor's own fields, and with "Create this new account on the server"
// ticked, libpurple asks the server for its registration form. Run inside
// the private network namespace of scripts/netns.sh.
#include "internal.h"
#include "winstack/stacktest.h"

#include "bridge.h"
#include "e2eenv.h"
#include "ipc.h"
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

HAB hab;
std::string userDir;
HWND smFrame;

void pumpOnce()
{
    thread1::pumpMessages(hab);
}

bool pumpUntil(const std::function<bool()> &done, int ms = 20000)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

class EditorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(openTestGui(&hab));
        ASSERT_TRUE(enterUserDir(hab, "sessioneditor-e2e", &userDir));
        ProsodyOptions options;
        options.registration = true;
        ASSERT_NE(startProsodyWith({}, options), 0) << prosodyFailure();
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        smFrame = openSessionManager();
        ASSERT_NE(smFrame, 0u);
    }
    void TearDown() override
    {
        closeBuddyListAndManager(smFrame);
        thread1::stop(pumpOnce);
        stopProsody();
        closeIni();
        removeTree(userDir);
        expectNoLeaks();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EditorEnvironment);

/* [SECTION] Helpers */

HWND shownFrame(const char *title)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (frame && w->isVisible() && w->windowTitle() == QLatin1String(title))
            return frame;
    }
    return 0;
}

/* Standard output, where every log line goes, in a file while the test
 * runs; passed on at the end. */
struct LogCapture {
    int fd = -1, saved = -1;
    std::string path;
    void start()
    {
        char tmpl[] = "/tmp/parlovi-editor-log.XXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
        fflush(stdout);
        saved = dup(1);
        dup2(fd, 1);
    }
    std::string text()
    {
        fflush(stdout);
        std::string all;
        char buf[65536];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof buf)) > 0)
            all.append(buf, (size_t)n);
        return all;
    }
    void stop()
    {
        std::string all = text();
        dup2(saved, 1);
        close(saved);
        close(fd);
        unlink(path.c_str());
        fwrite(all.data(), 1, all.size(), stdout);
    }
};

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

/* [SECTION] Tests */

TEST(SessionEditorE2e, NewAccountIsCreatedOnTheServer)
{
    LogCapture log;
    log.start();
    WinSendMsg(smClientWin, WM_COMMAND, MPFROMSHORT(4), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    pump(100);
    HWND frame = shownFrame("Account Settings");
    ASSERT_NE(frame, 0u);
    HWND protocols = frameControl(frame, 7);
    LONG count = LONGFROMMR(WinSendMsg(protocols, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; i++) {
        char text[64] = "";
        WinSendMsg(protocols, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
        if (strcmp(text, "XMPP") == 0) {
            WinSendMsg(protocols, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_CONTROL,
                       MPFROM2SHORT(7, LN_SELECT), MPFROMHWND(protocols));
        }
    }
    HWND registerNew = frameControl(frame, 99);
    ASSERT_NE(registerNew, 0u) << "no registration offered";
    WinSetWindowText(frameControl(frame, 2), "newbie");
    WinSetWindowText(frameControl(frame, 100), "localhost");
    WinSetWindowText(frameControl(frame, 101), "parlovi");
    WinSendMsg(frameControl(frame, 5), BM_SETCHECK, MPFROMLONG(1), 0);
    WinSetWindowText(frameControl(frame, 4), "newbie-pw");
    WinSetWindowText(frameControl(frame, optionControl("connect_server")), "127.0.0.1");
    WinSetWindowText(frameControl(frame, optionControl("port")), std::to_string(prosodyPort()).c_str());
    LONG opportunistic = choiceIndex("connection_security", "opportunistic_tls");
    ASSERT_GE(opportunistic, 0);
    WinSendMsg(frameControl(frame, optionControl("connection_security")), SPBM_SETCURRENTVALUE,
               MPFROMLONG(opportunistic), 0);
    WinSendMsg(registerNew, BM_SETCHECK, MPFROMLONG(1), 0);
    click(frameControl(frame, 11));
    PurpleAccount *a = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return (a = purple_accounts_find("newbie@localhost/parlovi", "prpl-jabber")) != nullptr;
    }));
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_account_get_string(a, "connect_server", ""), "127.0.0.1");
        EXPECT_EQ(purple_account_get_int(a, "port", 0), prosodyPort());
        EXPECT_STREQ(purple_account_get_string(a, "connection_security", ""), "opportunistic_tls");
    }
    /* The server was asked for its form: the request of libpurple's that
     * follows is the fields form's to answer. */
    EXPECT_TRUE(pumpUntil([&] {
        std::string text = log.text();
        return text.find("Registering newbie@localhost/parlovi on the server") != std::string::npos &&
               text.find("jabber:iq:register") != std::string::npos;
    })) << "no registration asked of the server";
    log.stop();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (HWND f = pmWindowFromWidget(w))
            if (w->isVisible() && f != smFrame && WinQueryWindow(f, QW_PARENT) == HWND_DESKTOP)
                WinDestroyWindow(f);
}

} // namespace
