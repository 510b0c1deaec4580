// The login flow end to end: real libpurple on a thread 1 of its own with
// the real command channel, a local prosody on loopback, and the test's
// main thread as the GUI thread with a session manager window that
// answers as the real one does. Accounts are created through the channel;
// passwords are typed with real keys into the password query.
#include "internal.h"
#include "winstack/stacktest.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"
#include "servers/logcapture.h"

#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/* [SECTION] prosody on a loopback port of its own */

/* One user per account: libpurple takes two XMPP accounts with the same
 * bare address for one. */
const char *const users[] = {"remembered", "query-return", "query-keypad-enter", "query-click",
                             "wrong-typed", "wrong-empty", "closed-query", "closed-progress",
                             "first", "second", "removed"};

/* Each password is the name and "-pw". */
std::vector<ServerUser> serverUsers()
{
    std::vector<ServerUser> out;
    for (const char *user : users)
        out.push_back({user, std::string(user) + "-pw"});
    return out;
}

/* [SECTION] The GUI thread's pump; a WM_QUIT is noted, never dispatched */

HAB hab;
bool quitPosted;

void pumpOnce()
{
    QMSG q;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
        if (q.msg == WM_QUIT)
            quitPosted = true;
        else
            WinDispatchMsg(hab, &q);
    }
}

bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

std::string userDir;

/* [SECTION] The session manager: a container of account records that
 * follows WM_ACCOUNTUPDATE and WM_ACCOUNTSTATUS as the real window does */

/* The program's own record, which the login flow marks. */
typedef AccountRecord Record;

std::vector<PurpleAccount *> accountsAdded;
/* A status report and what the login had shown until it came. */
struct Status {
    PurpleAccount *account;
    int connected;
    bool hadProgressWindow;
    bool wasInUse;
};
std::vector<Status> statuses;
HWND smFrame;

HWND container()
{
    return WinWindowStackFromID(smClientWin, 1)->hwnd;
}

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_ACCOUNTUPDATE: {
        PurpleAccount *account = (PurpleAccount *)mp1;
        Record *r = (Record *)WinSendMsg(container(), CM_ALLOCRECORD,
                                          MPFROMLONG(sizeof(Record) - sizeof(RECORDCORE)), MPFROMLONG(1));
        r->account = account;
        {
            PurpleLockGuard lock;
            r->core.pszIcon = (PSZ)purple_account_get_username(account);
            account->ui_data = r;
        }
        RECORDINSERT ri = {sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 1};
        WinSendMsg(container(), CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
        accountsAdded.push_back(account);
        return 0;
    }
    case WM_ACCOUNTSTATUS: {
        HWND progress = progressFrameWin.exchange(0);
        progressClientWin = 0;
        if (progress)
            WinDestroyWindow(progress);
        PurpleAccount *account = (PurpleAccount *)mp1;
        Record *record;
        {
            PurpleLockGuard lock;
            record = (Record *)account->ui_data;
        }
        bool wasInUse = record && (record->core.flRecordAttr & CRA_INUSE);
        if (record)
            WinSendMsg(container(), CM_SETRECORDEMPHASIS, MPFROMP(record),
                       MPFROM2SHORT(LONGFROMMP(mp2) == 1, CRA_INUSE));
        statuses.push_back({account, (int)LONGFROMMP(mp2), progress != 0, wasInUse});
        return 0;
    }
    case WM_NEWBLIST:
        DosPostEventSem((HEV)mp2);
        return 0;
    case WM_ACCOUNTFAILED:
        dropAccountFailure(mp1);
        return 0;
    case WM_REQUESTINPUT:
    case WM_REQUESTACTION:
    case WM_REQUESTFILE:
        ADD_FAILURE() << "unexpected request: " << refuseRequest(mp1, mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void createSessionManagerWindow()
{
    WindowStackCreate *list = allocWindowStackCreate(1, 0, TRUE, smProc, 8, 8, 0, nullptr, 0);
    appendToWindowStack(list, WC_CONTAINER, nullptr, WS_VISIBLE, 100, 100, 1, 1, 1, nullptr, nullptr,
                        0, 0, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_TASKLIST;
    HWND client = 0;
    smFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "Session Manager", WS_VISIBLE, 0,
                                 0, &client);
    WinSetWindowPos(smFrame, HWND_TOP, 10, 10, 300, 300, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
    smClientWin = client;
    smFrameWin = smFrame;
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
}

/* [SECTION] The environment */

class LoginEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
        createSessionManagerWindow();
        ASSERT_NE(startProsody(serverUsers()), 0) << prosodyFailure();
        userDir = makeUserDir("purple");
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
    }
    void TearDown() override
    {
        HWND progress = progressFrameWin.exchange(0);
        progressClientWin = 0;
        if (progress)
            WinDestroyWindow(progress);
        thread1::stopWithStandIn(smFrame, hab, userDir, pumpOnce);
        /* Everything the login flow allocated came back: titles, prompts,
         * password buffers and the progress texts it was handed. */
        expectNoLiveBlocksFrom({"ui/login.cpp"});
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new LoginEnvironment);

/* [SECTION] Helpers */

/* A new XMPP account of the user, made by thread 1 from IPC_NEW_ACCOUNT, whose
 * server settings the GUI thread then writes as the session editor does. */
PurpleAccount *createAccount(const std::string &user, const char *password)
{
    std::string name = user + "@localhost/parlovi";
    size_t before = accountsAdded.size();
    ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup(name.c_str()),
                   (uintptr_t)(password ? checkedStrdup(password) : nullptr),
                   (uintptr_t)checkedStrdup("prpl-jabber"));
    if (!pumpUntil([&] { return accountsAdded.size() > before; }, 10000))
        return nullptr;
    PurpleAccount *a = accountsAdded.back();
    PurpleLockGuard lock;
    pointAtLocalServer(a);
    return a;
}

bool inUse(PurpleAccount *a)
{
    PurpleLockGuard lock;
    Record *r = (Record *)a->ui_data;
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

/* The last status reported for the account: 1, 0, or -1 for none. */
int statusOf(PurpleAccount *a)
{
    int status = -1;
    for (const Status &s : statuses)
        if (s.account == a)
            status = s.connected;
    return status;
}

bool waitForStatus(PurpleAccount *a, int status)
{
    return pumpUntil([&] { return statusOf(a) == status; });
}

/* The shown password query's frame, or 0. */
HWND queryFrame()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        HWND frame = pmWindowFromWidget(w);
        if (frame && WinIsWindow(hab, frame) && w->isVisible() &&
            w->windowTitle() == "Password query...")
            return frame;
    }
    return 0;
}

void screen(LONG *W, LONG *H)
{
    RECTL r;
    WinQueryWindowRect(HWND_DESKTOP, &r);
    *W = r.xRight - r.xLeft;
    *H = r.yTop - r.yBottom;
}

std::string password(PurpleAccount *a, bool *isNull = nullptr)
{
    PurpleLockGuard lock;
    const char *p = purple_account_get_password(a);
    if (isNull)
        *isNull = !p;
    return p ? p : "";
}

bool enabled(PurpleAccount *a)
{
    PurpleLockGuard lock;
    return purple_account_get_enabled(a, PARLOVI_UI);
}

void disconnect(PurpleAccount *a)
{
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)a);
    EXPECT_TRUE(waitForStatus(a, 0)) << "no disconnection reported";
    EXPECT_FALSE(inUse(a));
}

/* What the progress window showed after each progress message. */
struct Shown {
    ULONG msg;
    std::string label;
    ULONG maximum, position;
};
std::vector<Shown> shown;
PFNWP progressStackProc;

MRESULT EXPENTRY progressSpy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MRESULT result = progressStackProc(hwnd, msg, mp1, mp2);
    if (msg == WM_PROGRESSRANGE || msg == WM_PROGRESSPOS || msg == WM_PROGRESSTEXT) {
        HWND bar = WinWindowStackFromID(hwnd, 2)->hwnd;
        shown.push_back({msg, windowText(WinWindowStackFromID(hwnd, 1)->hwnd),
                         WinQueryWindowULong(bar, 0), WinQueryWindowULong(bar, 8)});
    }
    return result;
}

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        quitPosted = false;
        shown.clear();
        log.start();
    }
    void TearDown() override
    {
        log.stop();
        EXPECT_FALSE(quitPosted) << "the program was told to end";
        EXPECT_EQ(queryFrame(), 0u) << "a password query was left open";
    }
    LogCapture log;
};

/* [SECTION] Tests */

// A remembered password: no query, the record in use at once, the progress
// window with its title, text and bar until the connection is reported.
TEST_F(Login, RememberedPasswordShowsProgressThenConnects)
{
    PurpleAccount *a = createAccount("remembered", "remembered-pw");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    EXPECT_TRUE(inUse(a));
    EXPECT_EQ(queryFrame(), 0u);
    HWND frame = progressFrameWin;
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), progressClientWin.load());
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(windowText(frame), "Connecting account remembered@localhost/parlovi (prpl-jabber)");
    EXPECT_EQ(windowText(frameControl(frame, 1)), "Progress:");
    LONG W, H;
    screen(&W, &H);
    SWP swp;
    WinQueryWindowPos(frame, &swp);
    EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}),
              std::vector<LONG>({W / 3, 4 * H / 10, W / 3, H / 10}));
    progressStackProc = WinSubclassWindow(progressClientWin, progressSpy);

    ASSERT_TRUE(waitForStatus(a, 1)) << "no connection reported";
    EXPECT_TRUE(inUse(a));
    EXPECT_EQ(progressFrameWin.load(), 0u);
    EXPECT_FALSE(WinIsWindow(hab, frame));
    ASSERT_FALSE(shown.empty()) << "no progress reached the window";
    ULONG lastPosition = 0;
    for (const Shown &s : shown) {
        if (s.msg == WM_PROGRESSTEXT) {
            EXPECT_NE(s.label, "Progress:");
        }
        if (s.msg == WM_PROGRESSPOS) {
            EXPECT_GE(s.position, lastPosition);
            EXPECT_LE(s.position, s.maximum);
            lastPosition = s.position;
        }
    }
    EXPECT_GT(shown.back().maximum, 1u);
    EXPECT_NE(shown.back().label, "");
    disconnect(a);
}

// Without a password the query comes first: typed with real keys and
// given with Return, keypad Enter or a click on "Log in", the password
// goes to the account, the login runs, and it is never logged.
TEST_F(Login, PasswordQueryTypedWithRealKeys)
{
    enum How { RETURN, KEYPAD_ENTER, CLICK };
    const struct {
        const char *name;
        How how;
    } cases[] = {{"return", RETURN}, {"keypad-enter", KEYPAD_ENTER}, {"click", CLICK}};
    std::vector<std::string> typed;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string user = std::string("query-") + c.name;
        std::string name = user + "@localhost/parlovi";
        PurpleAccount *a = createAccount(user, nullptr);
        ASSERT_NE(a, nullptr);
        bool isNull = false;
        password(a, &isNull);
        ASSERT_TRUE(isNull);
        ASSERT_TRUE(startLoginFromThread2(a));
        pump(50);
        EXPECT_EQ(progressFrameWin.load(), 0u);
        EXPECT_FALSE(inUse(a));
        EXPECT_FALSE(enabled(a));
        HWND frame = queryFrame();
        ASSERT_NE(frame, 0u);
        EXPECT_EQ(WinWindowFromID(frame, FID_TITLEBAR), 0u);
        LONG W, H;
        screen(&W, &H);
        SWP swp;
        WinQueryWindowPos(frame, &swp);
        EXPECT_EQ(std::vector<LONG>({swp.x, swp.y, swp.cx, swp.cy}),
                  std::vector<LONG>({W / 3, H / 2 - H / 10, W / 3, H / 5}));
        EXPECT_EQ(windowText(frameControl(frame, 1)), "Password for " + name + " (prpl-jabber):");
        HWND field = frameControl(frame, 2);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), field);
        EXPECT_EQ(static_cast<QLineEdit *>(pmWidget(field))->echoMode(), QLineEdit::Password);
        for (char ch : user + "-pw")
            QTest::keyClick(windowOf(field), ch);
        pump(50);
        EXPECT_EQ(windowText(field), user + "-pw");
        if (c.how == RETURN) {
            QTest::keyClick(windowOf(field), Qt::Key_Return);
        } else if (c.how == KEYPAD_ENTER) {
            QTest::keyClick(windowOf(field), Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            QWidget *button = pmWidget(frameControl(frame, 3));
            EXPECT_EQ(windowText(frameControl(frame, 3)), "Log in");
            QPoint at = button->mapTo(button->window(), button->rect().center());
            QTest::mouseClick(windowOf(frameControl(frame, 3)), Qt::LeftButton, Qt::NoModifier, at);
        }
        ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 3000)) << "query still open";
        EXPECT_EQ(password(a), user + "-pw");
        typed.push_back(user + "-pw");
        ASSERT_TRUE(waitForStatus(a, 1)) << "no connection reported";
        EXPECT_TRUE(statuses.back().hadProgressWindow);
        EXPECT_TRUE(statuses.back().wasInUse);
        EXPECT_TRUE(inUse(a));
        EXPECT_EQ(progressFrameWin.load(), 0u);
        disconnect(a);
    }
    for (const std::string &p : typed)
        EXPECT_EQ(log.text().find(p), std::string::npos) << "the password was logged";
}

// A wrong password, typed or empty (an empty field is a known empty
// password): the login runs, with the record in use and the progress
// window until the failure, and ends with the account shown disconnected
// and no progress window left. (libpurple forgets a password it was not
// told to remember when the login fails.)
TEST_F(Login, WrongPasswordEndsDisconnected)
{
    const struct {
        const char *name;
        const char *typed;
    } cases[] = {{"typed", "wrong-pw"}, {"empty", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PurpleAccount *a = createAccount(std::string("wrong-") + c.name, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(startLoginFromThread2(a));
        pump(50);
        HWND frame = queryFrame();
        ASSERT_NE(frame, 0u);
        HWND field = frameControl(frame, 2);
        for (char ch : std::string(c.typed))
            QTest::keyClick(windowOf(field), ch);
        QTest::keyClick(windowOf(field), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 3000)) << "query still open";
        ASSERT_TRUE(waitForStatus(a, 0)) << "no disconnection reported";
        EXPECT_TRUE(statuses.back().hadProgressWindow);
        EXPECT_TRUE(statuses.back().wasInUse);
        EXPECT_FALSE(inUse(a));
        EXPECT_EQ(progressFrameWin.load(), 0u);
        EXPECT_EQ(progressClientWin.load(), 0u);
        EXPECT_FALSE(enabled(a));
    }
    EXPECT_EQ(log.text().find("wrong-pw"), std::string::npos) << "the password was logged";
}

// The query has no title bar, but the window list can close it: that
// cancels this login and nothing else.
TEST_F(Login, ClosingThePasswordQueryCancelsTheLogin)
{
    PurpleAccount *a = createAccount("closed-query", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    pump(50);
    HWND frame = queryFrame();
    ASSERT_NE(frame, 0u);
    QTest::keyClick(windowOf(frameControl(frame, 2)), 'x');
    windowOf(frame)->close();
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 3000)) << "query still open";
    pump(300);
    bool isNull = false;
    password(a, &isNull);
    EXPECT_TRUE(isNull);
    EXPECT_FALSE(enabled(a));
    EXPECT_FALSE(inUse(a));
    EXPECT_EQ(progressFrameWin.load(), 0u);
    EXPECT_EQ(statusOf(a), -1);
    EXPECT_TRUE(WinIsWindow(hab, smFrame));
}

// Closing the progress window closes only it: the login goes on.
TEST_F(Login, ClosingTheProgressWindowLeavesTheLogin)
{
    PurpleAccount *a = createAccount("closed-progress", "closed-progress-pw");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    HWND frame = progressFrameWin;
    ASSERT_NE(frame, 0u);
    windowOf(frame)->close();
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 3000)) << "progress still open";
    EXPECT_EQ(statusOf(a), -1) << "the connection, not the close, ended the window";
    EXPECT_EQ(progressFrameWin.load(), 0u);
    EXPECT_EQ(progressClientWin.load(), 0u);
    ASSERT_TRUE(waitForStatus(a, 1)) << "no connection reported";
    EXPECT_TRUE(inUse(a));
    EXPECT_TRUE(WinIsWindow(hab, smFrame));
    disconnect(a);
}

// Two logins in quick succession share the first one's window, which
// closes on the first status report.
TEST_F(Login, TwoLoginsShareOneProgressWindow)
{
    PurpleAccount *a = createAccount("first", "first-pw");
    PurpleAccount *b = createAccount("second", "second-pw");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    HWND frame = progressFrameWin;
    ASSERT_TRUE(startLoginFromThread2(b));
    EXPECT_EQ(progressFrameWin.load(), frame);
    EXPECT_EQ(windowText(frame), "Connecting account first@localhost/parlovi (prpl-jabber)");
    EXPECT_TRUE(inUse(a));
    EXPECT_TRUE(inUse(b));
    size_t before = statuses.size();
    ASSERT_TRUE(pumpUntil([&] { return statuses.size() > before; })) << "no status reported";
    EXPECT_FALSE(WinIsWindow(hab, frame));
    EXPECT_EQ(progressFrameWin.load(), 0u);
    ASSERT_TRUE(waitForStatus(a, 1));
    ASSERT_TRUE(waitForStatus(b, 1));
    EXPECT_EQ(progressFrameWin.load(), 0u);
    disconnect(a);
    disconnect(b);
}

// A query outlives an account removed meanwhile: "Log in" then touches
// nothing of it and starts no login.
TEST_F(Login, QueryOfARemovedAccountStartsNothing)
{
    PurpleAccount *a = createAccount("removed", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    pump(50);
    HWND frame = queryFrame();
    ASSERT_NE(frame, 0u);
    /* As the session manager's removal does. */
    PRECORDCORE record;
    {
        PurpleLockGuard lock;
        record = (PRECORDCORE)a->ui_data;
        a->ui_data = nullptr;
    }
    WinSendMsg(container(), CM_REMOVERECORD, MPFROMP(&record), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
    ipcSendCommand(IPC_REMOVE_ACCOUNT, 1, (uintptr_t)a);
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return g_list_find(purple_accounts_get_all(), a) == nullptr;
    }, 5000));
    QTest::keyClick(windowOf(frameControl(frame, 2)), 'x');
    QTest::keyClick(windowOf(frameControl(frame, 2)), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 3000)) << "query still open";
    pump(200);
    EXPECT_EQ(progressFrameWin.load(), 0u);
}

} // namespace
