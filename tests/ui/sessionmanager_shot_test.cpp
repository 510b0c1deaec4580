// End to end against a local prosody, with the real thread 1 running the
// channel's commands and libpurple: an account created in the editor and
// connected with "Start" (progress window, then in use), disconnected from
// its popup; an account without a saved password connected through the
// password query; a wrong password. Under Xvfb, when there is one, pictures
// of the progress window and of the session manager with two accounts, one
// connected, are written as PNG files.
#include "sessiontest.h"
#include "sessionwin.h"

#include "pmstatic.h"

#include <QDir>
#include <QImage>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>
#include "servers/xvfb.h"
#include "thread1.h"

using namespace sessiontest;

namespace {

// [SECTION] Xvfb and prosody, both our children, both stopped by pid

void stopChild(pid_t child)
{
    // Zero or a negative pid must not reach kill: 0 would signal our own process group and -1, the
    // value xvfb starts with, every process we may signal.
    if (child > 0) {
        kill(child, SIGTERM);
        // Waits for the child to end and reaps it, so no zombie is left behind.
        waitpid(child, nullptr, 0);
    }
}

// Above 0 there is a display server to stop and pictures are worth taking; any other value skips
// both.
pid_t xvfb = -1;

void startXvfb()
{
    xvfb = startXvfbServer();
}



// [SECTION] Thread 1: libpurple, its GLib loop and the channel's dispatcher

GMainLoop *thread1Loop;
// Stays not joinable when SetUp stops at a failed assertion before starting it, which is how
// TearDown knows whether there is a thread to end.
std::thread purpleThread;
std::string userDir;

// Holds the libpurple lock from before the first libpurple call until after purple_core_quit.
// Raising ready lets SetUp go on, so everything the tests rely on has to be set up above that
// line.
void thread1Main(std::atomic<bool> *ready)
{
    purpleLock();
    installPurplePoll();
    // Has to come before purple_core_init, which loads accounts and settings from this directory;
    // otherwise the user's own ones would be read and changed.
    purple_util_set_user_dir(userDir.c_str());
    installUiOps();
    purple_core_init(PARLOVI_UI);
    useLoopbackNetwork();
    // Commands the GUI side writes to the other end of the pair wake the loop and are carried out
    // on this thread.
    glib_input_add(ipc_socks[0], PURPLE_INPUT_READ, plv_communicate_to_thread1, NULL);
    *ready = true;
    g_main_loop_run(thread1Loop);
    purple_core_quit();
    purpleUnlock();
}

// Runs once, on thread 1: that thread owns the default context while its loop runs, so
// g_main_context_invoke queues the call there instead of making it in the GUI thread.
gboolean quitThread1(gpointer)
{
    g_main_loop_quit(thread1Loop);
    return G_SOURCE_REMOVE;
}

class EndToEndEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        startXvfb();
        // Thread 1 reads the commands in these tests, so the test side must leave them in the
        // socket.
        testReadsCommands() = false;
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
        ASSERT_NE(startProsody({{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carl", "carl-pw"}}), 0)
            << prosodyFailure();
        // The socket pair, the user directory and the loop must all exist before the thread
        // starts, because thread1Main uses them without checking.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        userDir = makeUserDir("ui-e2e");
        thread1Loop = g_main_loop_new(nullptr, FALSE);
        // Lives on this stack frame. The wait below keeps the frame alive until thread 1 has made
        // its single write to it.
        std::atomic<bool> ready{false};
        purpleThread = std::thread(thread1Main, &ready);
        while (!ready)
            usleep(1000);
    }
    void TearDown() override
    {
        // Cleared before thread 1 is told to quit, so that purple_core_quit runs with no session
        // manager window on record.
        smFrameWin = smClientWin = 0;
        if (purpleThread.joinable()) {
            g_main_context_invoke(nullptr, quitThread1, nullptr);
            // Joined before the loop is released, the sockets are closed and the user directory is
            // removed, since thread 1 uses all three up to its end.
            purpleThread.join();
            g_main_loop_unref(thread1Loop);
        }
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        stopProsody();
        removeTree(userDir);
        if (PmTestEnvironment::hab)
            WinTerminate(PmTestEnvironment::hab);
        PmTestEnvironment::hab = 0;
        // The display goes last, once WinTerminate has finished with the windows on it.
        stopChild(xvfb);
        xvfb = -1;
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EndToEndEnvironment);

// [SECTION] The GUI side

/* Pumps until done() or ms have passed. */
bool pumpUntil(const std::function<bool()> &done, int ms = 10000)
{
    // A condition that already holds returns without pumping, and one that stays false uses up the
    // whole of ms. The limit is looked at between pumps, so the wait can run slightly over.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        pmPump(10);
    // Asks once more, so a condition met during the last pump still counts. Conditions that assign
    // a variable therefore run at least twice and must bear repetition.
    return done();
}

HWND topLevelTitled(const char *title)
{
    // Hidden windows do not count and the title must match in full, so 0 also means that the
    // window has been closed.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8(title))
            return pmWindowFromWidget(w);
    return 0;
}

HWND stackItem(HWND stack, USHORT id)
{
    return stackControl(stack, id);
}

/* FALSE when the keys did not all land: the caller stops there rather than
 * pressing on into a refusal box that nobody answers. */
bool typeInto(HWND field, const char *keys)
{
    click(field);
    // When the click has not brought the focus within 5 seconds it is set directly, so the keys
    // below still have a target.
    if (!pumpUntil([&] { return WinQueryFocus(HWND_DESKTOP) == field; }, 5000))
        WinSetFocus(HWND_DESKTOP, field);
    for (const char *k = keys; *k; k++)
        QTest::keyClick(windowOf(field), *k);
    // Compares lengths alone, so the field has to be empty beforehand: "bob-pw" is complete at 6
    // characters. The keys must be ASCII, because strlen counts bytes.
    return pumpUntil([&] { return WinQueryWindowTextLength(field) == (LONG)strlen(keys); }, 10000);
}

bool accountConnected(PurpleAccount *a)
{
    PurpleLockGuard lock;
    return purple_account_is_connected(a);
}

// Reads the manager's own mark on the record, which is set as soon as a login starts, whereas
// accountConnected asks libpurple. An account without a record is not in use.
bool inUse(Manager &sm, PurpleAccount *a)
{
    AccountRecord *r = sm.recordOf(a);
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

/* Local server settings the editor does not offer. */
void pointAtProsody(PurpleAccount *a)
{
    PurpleLockGuard lock;
    pointAtLocalServer(a);
}

PurpleAccount *findAccount(const char *name)
{
    PurpleLockGuard lock;
    return purple_accounts_find(name, "prpl-jabber");
}

/* The account's record, once thread 1 has listed it. */
PurpleAccount *waitForAccount(Manager &sm, const char *name)
{
    // Libpurple can know the account before the manager has handled the report of it, hence the
    // two conditions. After a timeout the result may still be an account that has no record.
    PurpleAccount *a = nullptr;
    pumpUntil([&] { return (a = findAccount(name)) && sm.recordOf(a); });
    return a;
}

std::string savePicture(HWND frame, const char *name)
{
    QImage image = pmWidget(frame)->window()->grab().toImage();
    QString path = QDir::current().absoluteFilePath(QString::fromUtf8(name));
    EXPECT_TRUE(image.save(path, "PNG"));
    // Samples every second pixel in both directions. A window that was never painted yields only a
    // few colours, so more than 8 are required.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << "the picture is blank";
    std::printf("session picture: %s\n", path.toUtf8().constData());
    return path.toStdString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { sm.open(); }
    void TearDown() override
    {
        for (HWND e : openEditors())
            WinDestroyWindow(e);
        GList *accounts;
        {
            PurpleLockGuard lock;
            // The walk below goes on without the lock, which accountConnected takes for itself, so
            // it needs its own copy of the list.
            accounts = g_list_copy(purple_accounts_get_all());
        }
        for (GList *l = accounts; l; l = l->next)
            if (accountConnected((PurpleAccount *)l->data))
                ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)l->data);
        g_list_free(accounts);
        // Disconnecting happens on thread 1 after the command is sent. Deleting the accounts has
        // to wait until no connection is left.
        pumpUntil([] {
            PurpleLockGuard lock;
            return purple_connections_get_all() == NULL;
        });
        // Closed before the accounts are deleted, so no record outlives the account it points to.
        sm.close();
        PurpleLockGuard lock;
        // Deleting an account takes it off the list, so the head is fetched anew each time instead
        // of following a link that has been freed.
        while (GList *l = purple_accounts_get_all())
            purple_accounts_delete((PurpleAccount *)l->data);
    }
    Manager sm;
};

TEST_F(EndToEnd, AccountFromTheEditorConnectsWithStartAndDisconnectsFromItsPopup)
{
    click(sm.control(4));
    HWND editorFrame = 0;
    ASSERT_TRUE(pumpUntil([&] { return (editorFrame = topLevelTitled("Account Settings")) != 0; }));
    HWND editor = WinWindowFromID(editorFrame, FID_CLIENT);
    ASSERT_TRUE(typeInto(stackItem(editor, 2), "alice@localhost/parlovi"));
    HWND savePassword = stackItem(editor, 5);
    // Clicks 8 pixels from the left edge, on the box itself, because the middle of the control may
    // lie beyond its text.
    QTest::mouseClick(windowOf(savePassword), Qt::LeftButton, {},
                      pointIn(savePassword, QPoint(8, pmWidget(savePassword)->height() / 2)));
    // The password field accepts keys only after the tick has been handled.
    ASSERT_TRUE(pumpUntil([&] { return WinIsWindowEnabled(stackItem(editor, 4)); }, 2000));
    ASSERT_TRUE(typeInto(stackItem(editor, 4), "alice-pw"));
    HWND protocols = stackItem(editor, 7);
    click(protocols);
    // End goes to the last protocol, Zephyr, and Up to the one before it, XMPP; the protocol id is
    // checked below.
    QTest::keyClick(windowOf(protocols), Qt::Key_End);
    QTest::keyClick(windowOf(protocols), Qt::Key_Up);
    pmPump(20);
    click(stackItem(editor, 11));
    PurpleAccount *alice = waitForAccount(sm, "alice@localhost/parlovi");
    ASSERT_NE(alice, nullptr) << "thread 1 made no account";
    EXPECT_EQ(topLevelTitled("Account Settings"), 0u);
    {
        PurpleLockGuard lock;
        EXPECT_STREQ(purple_account_get_protocol_id(alice), "prpl-jabber")
            << "XMPP comes just before Zephyr in the sorted list";
    }
    // Must be done before "Start", since the login uses these settings.
    pointAtProsody(alice);

    sm.clickRecord(sm.recordOf(alice));
    click(sm.control(3));
    pumpUntil([&] { return progressFrameWin != 0; }, 2000);
    EXPECT_TRUE(inUse(sm, alice)) << "in use from the start of the login";
    ASSERT_NE(progressFrameWin.load(), 0u);
    HWND progress = progressFrameWin;
    char title[128] = "";
    WinQueryWindowText(progress, sizeof title, title);
    EXPECT_STREQ(title, "Connecting account alice@localhost/parlovi (prpl-jabber)");
    std::string shownText;
    ULONG barPosition = 0;
    bool pictured = false;
    // Returns false while the window exists, so it samples after each pump until the login closes
    // the window. The values of the last step seen remain for the checks below.
    pumpUntil([&] {
        HWND client = progressClientWin;
        if (!client)
            return true;
        char text[256] = "";
        WinQueryWindowText(stackItem(client, 1), sizeof text, text);
        // The bare label is what the window shows before the first step is reported, so it does
        // not count as progress.
        if (strcmp(text, "Progress:") != 0) {
            shownText = text;
            barPosition = WinQueryWindowULong(stackItem(client, 2), 8);
            if (xvfb > 0 && !pictured) {
                savePicture(progressFrameWin, "session_progress_window.png");
                pictured = true;
            }
        }
        return false;
    });
    EXPECT_FALSE(shownText.empty()) << "the progress window showed no step";
    EXPECT_GT(barPosition, 0u);
    ASSERT_TRUE(pumpUntil([&] { return accountConnected(alice); }));
    // Libpurple is connected before the GUI has handled the status message that closes the
    // progress window.
    pmPump(100);
    EXPECT_EQ(progressFrameWin.load(), 0u);
    EXPECT_TRUE(inUse(sm, alice));
    EXPECT_TRUE(sm.menuItemEnabled(1027));

    if (xvfb > 0) {
        PurpleAccount *bob = addAccount("bob@localhost/parlovi", "prpl-jabber", NULL);
        // Reports the account by hand, as thread 1 would, because it was added directly and not
        // through a command.
        WinPostMsg(sm.client, WM_ACCOUNTUPDATE, MPFROMP(bob), MPFROMLONG(1));
        pmPump(200);
        savePicture(sm.frame, "session_manager_two_accounts.png");
    }

    sm.clickRecord(sm.recordOf(alice), {}, Qt::RightButton);
    QMenu *menu = qobject_cast<QMenu *>(pmWidget(sm.data()->accountMenu));
    ASSERT_TRUE(menu && menu->isVisible());
    // One Down is enough: the items for a disconnected account are disabled and skipped, so it
    // lands on the disconnect item.
    QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
    QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !inUse(sm, alice); }));
    EXPECT_FALSE(accountConnected(alice));
    EXPECT_FALSE(sm.menuItemEnabled(1027));
}

TEST_F(EndToEnd, AccountWithoutSavedPasswordConnectsThroughThePasswordQuery)
{
    PurpleAccount *bob = addAccount("bob@localhost/parlovi", "prpl-jabber", NULL);
    pointAtProsody(bob);
    WinPostMsg(sm.client, WM_ACCOUNTUPDATE, MPFROMP(bob), MPFROMLONG(1));
    pmPump(50);
    sm.clickRecord(sm.recordOf(bob));
    click(sm.control(3));
    HWND query = 0;
    ASSERT_TRUE(pumpUntil([&] { return (query = topLevelTitled("Password query...")) != 0; }));
    EXPECT_FALSE(inUse(sm, bob)) << "nothing starts before the password is known";
    HWND field = stackItem(WinWindowFromID(query, FID_CLIENT), 2);
    ASSERT_NE(field, 0u);
    ASSERT_TRUE(typeInto(field, "bob-pw"));
    QTest::keyClick(windowOf(field), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return accountConnected(bob); }));
    pmPump(100);
    EXPECT_EQ(topLevelTitled("Password query..."), 0u);
    EXPECT_TRUE(inUse(sm, bob));
    EXPECT_EQ(progressFrameWin.load(), 0u);
}

TEST_F(EndToEnd, WrongPasswordEndsDisconnectedWithoutAProgressWindow)
{
    PurpleAccount *carl = addAccount("carl@localhost/parlovi", "prpl-jabber", "not-carls");
    pointAtProsody(carl);
    WinPostMsg(sm.client, WM_ACCOUNTUPDATE, MPFROMP(carl), MPFROMLONG(1));
    pmPump(50);
    sm.clickRecord(sm.recordOf(carl));
    click(sm.control(3));
    pmPump(5);
    // Needed before the wait below, which would otherwise succeed at once if the login had never
    // begun.
    EXPECT_TRUE(inUse(sm, carl));
    ASSERT_TRUE(pumpUntil([&] { return !inUse(sm, carl); }, 15000));
    pmPump(100);
    EXPECT_FALSE(accountConnected(carl));
    EXPECT_EQ(progressFrameWin.load(), 0u);
    // The account is still selected, so "Start" has to be offered again once the login has failed.
    EXPECT_TRUE(WinIsWindowEnabled(sm.control(3)));
}

} // namespace
