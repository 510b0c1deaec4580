// Whole sessions of the program against a private prosody and bob, a
// slixmpp peer that takes files: the account is made in the session editor
// and signed in from the session manager; the user chats in the IM window,
// sends a file from the buddy's menu, renames and removes buddies, signs out
// and exits; a second account's password is typed in the password query.
// No password reaches standard output or the debug window, and the leak
// report finds nothing. bob vanishing in the
// middle of a transfer takes it off the transfer row. A plug-in loaded in
// the plug-ins window is loaded again at the next start. Run in Debug, ASan
// and TSan builds, inside the private network namespace of scripts/netns.sh.
#include "programdriver.h"

#include "actions.h"
#include "buddylist.h"
#include "debug.h"
#include "imwin.h"
#include "ipc.h"
#include "pmentry.h"
#include "startup.h"
#include "xferrow.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/* Easy to search for; nothing else in a log looks like them. */
const ServerUser erin{"erin", "Erin-Secret-4q7Z"};
const ServerUser bob{"bob", "Bob-Secret-8w2K"};
const ServerUser gina{"gina", "Gina-Secret-3j9P"};
const char erinName[] = "erin@localhost/parlovi";
const char bobJid[] = "bob@localhost";
const char frankJid[] = "frank@localhost";
const char ginaName[] = "gina@localhost/parlovi";

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ProsodyEnvironment({erin, bob, gina}));

/* [SECTION] The driver's steps, each through the program's windows */

HWND blistContainer()
{
    return stackControl(blistClientWin, BL_ID_CONTAINER);
}

template <class W> W *shownTopLevel(const char *objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(objectName) && w->isVisible())
            if (W *t = qobject_cast<W *>(w))
                return t;
    return nullptr;
}

/* GUI thread: answers the next modal window of that kind once it shows,
 * from a timer, while the command that opens it runs. */
template <class W> void answerWhenShown(const char *objectName, std::function<void(W *)> answer)
{
    QTimer *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, objectName, answer] {
        if (W *w = shownTopLevel<W>(objectName)) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
}

/* erin signed in from the session manager, with bob (online, from the
 * peer) and frank in her list; null on failure, already reported. */
PurpleAccount *signInWithBuddies()
{
    if (!checkInChild("gui-up", waitForSessionManager()))
        return nullptr;
    PurpleAccount *a = newAccountThroughEditor(erinName, erin.password);
    if (!checkInChild("account-made", a != nullptr))
        return nullptr;
    commandOnAccount(a, SM_START);
    if (!checkInChild("signed-in", waitUntil([&] {
            return purpleConnected(a) && shownInUse(a) && blistClientWin != 0;
        }, harnessPatienceMs)))
        return nullptr;
    onThread1([&] {
        PurpleGroup *friends = purple_group_new("Friends");
        purple_blist_add_group(friends, NULL);
        for (const char *who : {bobJid, frankJid}) {
            PurpleBuddy *b = purple_buddy_new(a, who, NULL);
            purple_blist_add_buddy(b, NULL, friends, NULL);
            purple_account_add_buddy(a, b);
        }
    });
    checkInChild("bob-started", askParent("start-bob") == "ok");
    if (!checkInChild("bob-shown", waitUntil([&] {
            return buddyOnline(a, bobJid) && recordOfBuddy(a, bobJid) &&
                   recordOfBuddy(a, frankJid);
        }, harnessPatienceMs)))
        return nullptr;
    return a;
}

void chat(PurpleAccount *a)
{
    HWND chat = openChatWith(recordOfBuddy(a, bobJid));
    if (!checkInChild("chat-opened", chat != 0))
        return;
    sendLine(chat, "hello bob");
    std::string got = askParent("bob-says message");
    checkInChild("bob-got-line", got == "message erin@localhost hello bob", got);
    askParent("bob-send hello erin");
    checkInChild("erin-got-line", waitUntil([&] { return transcriptShows(chat, "hello erin"); }, harnessPatienceMs));
    onGuiThread([&] { pushButton(chat, IM_ID_CLOSE); });
}

std::string makeFile(const std::string &path, size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++)
        content[i] = (char)(i * 31 + i / 251);
    std::ofstream(path, std::ios::binary) << content;
    return content;
}

/* "Send File..." on bob, the file chosen in the file dialog. */
void sendFileByMenu(PurpleAccount *a, const std::string &path)
{
    BuddyRecord *record = recordOfBuddy(a, bobJid);
    onGuiThread([&] {
        answerWhenShown<QFileDialog>("pmFileDialog", [path](QFileDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(QString::fromStdString(path));
            QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        });
        buddyMenuCommand(record, BL_CMD_SEND_FILE);
    });
}

ULONG rowShown()
{
    ULONG cy = 0;
    onGuiThread([&] {
        SWP swp;
        WinQueryWindowPos(stackControl(blistClientWin, BL_ID_XFERROW), &swp);
        cy = swp.cy;
    });
    return cy;
}

ULONG rowCount()
{
    ULONG count = 0;
    onGuiThread([&] {
        XferList *list = xferRowList(blistClientWin);
        count = list ? list->count : 0;
    });
    return count;
}

ULONG barPosition()
{
    ULONG p = 0;
    onGuiThread([&] { p = WinQueryWindowULong(stackControl(blistClientWin, BL_ID_XFERBAR), 8); });
    return p;
}

void transferFile(PurpleAccount *a)
{
    std::string content = makeFile("sent.bin", 100000);
    sendFileByMenu(a, "sent.bin");
    std::string got = askParent("bob-says received");
    checkInChild("file-arrived", got == "received sent.bin 100000", got);
    checkInChild("row-cleared",
                 waitUntil([] { return rowShown() == 0 && rowCount() == 0; }, harnessPatienceMs));
    checkInChild("file-whole", readWholeFile("inbox/sent.bin") == content);
}

/* "Set Alias/Nickname..." on the buddy, the new name typed in place. */
void renameBuddy(PurpleAccount *a, const char *who, const char *name)
{
    BuddyRecord *record = recordOfBuddy(a, who);
    onGuiThread([&] { buddyMenuCommand(record, BL_CMD_SET_ALIAS); });
    onGuiThread([&] {
        QWindow *w = pmWidget(blistContainer())->window()->windowHandle();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        for (const char *c = name; *c; c++)
            QTest::keyClick(w, *c);
        QTest::keyClick(w, Qt::Key_Return);
    });
    checkInChild(std::string("renamed-") + who, waitInPurple([&] {
        PurpleBuddy *b = purple_find_buddy(a, who);
        return b && g_strcmp0(purple_buddy_get_alias(b), name) == 0;
    }, harnessPatienceMs));
}

/* "Remove buddy" on the buddy, confirmed with Yes. */
void removeBuddy(PurpleAccount *a, const char *who, USHORT command)
{
    BuddyRecord *record = recordOfBuddy(a, who);
    onGuiThread([&] {
        answerWhenShown<QMessageBox>("pmMessageBox",
                                     [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        buddyMenuCommand(record, command);
    });
    checkInChild(std::string("removed-") + who, waitInPurple([&] {
        return purple_find_buddy(a, who) == nullptr;
    }, harnessPatienceMs) && recordOfBuddy(a, who) == nullptr);
}

/* What the debug window holds now, one line each. */
std::string debugWindowText()
{
    std::string text;
    onGuiThread([&] {
        HWND list = stackControl(debugHwnd, 1);
        LONG count = list ? LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) : 0;
        for (LONG i = 0; i < count; i++) {
            char line[300] = "";
            WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
            text += line;
            text += '\n';
        }
    });
    return text;
}

void signOutAndExit(PurpleAccount *a)
{
    commandOnAccount(a, SM_DISCONNECT);
    checkInChild("signed-out", waitUntil([&] { return !purpleConnected(a) && !shownInUse(a); }, harnessPatienceMs));
    std::ofstream("debugwindow.txt") << debugWindowText();
    onGuiThread([] { pushButton(smClientWin, 7 /* Exit */); });
}

/* gina remembers no password: the password query asks for it at sign-in,
 * and it is typed there with real keys. */
void signInThroughThePasswordQuery()
{
    PurpleAccount *a = newAccountThroughEditor("gina@localhost/parlovi", "");
    if (!checkInChild("second-account-made", a != nullptr))
        return;
    commandOnAccount(a, SM_START);
    HWND query = 0;
    checkInChild("password-asked", waitUntil([&] {
        onGuiThread([&] { query = shownFrame("Password query..."); });
        return query != 0;
    }, harnessPatienceMs));
    onGuiThread([&] {
        HWND field = stackControl(WinWindowFromID(query, FID_CLIENT), 2);
        QWindow *w = field ? pmWidget(field)->window()->windowHandle() : nullptr;
        if (!w)
            return;
        for (char c : gina.password)
            QTest::keyClick(w, c);
        QTest::keyClick(w, Qt::Key_Return);
    });
    checkInChild("typed-in", waitUntil([&] { return purpleConnected(a) && shownInUse(a); }, harnessPatienceMs));
    commandOnAccount(a, SM_DISCONNECT);
    checkInChild("typed-out", waitUntil([&] { return !purpleConnected(a) && !shownInUse(a); }, harnessPatienceMs));
}

void fullSession()
{
    PurpleAccount *a = signInWithBuddies();
    if (a) {
        chat(a);
        transferFile(a);
        renameBuddy(a, bobJid, "Robert");
        removeBuddy(a, frankJid, BL_CMD_REMOVE_SERVER);
        removeBuddy(a, bobJid, BL_CMD_REMOVE_LOCAL);
        signInThroughThePasswordQuery();
        signOutAndExit(a);
    } else {
        WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
    }
}

void peerVanishesDuringTransfer()
{
    PurpleAccount *a = signInWithBuddies();
    if (a) {
        makeFile("big.bin", 8 << 20);
        sendFileByMenu(a, "big.bin");
        checkInChild("transfer-running",
                     waitUntil([] { return rowCount() == 1 && barPosition() > 0; }, harnessPatienceMs));
        askParent("kill-bob");
        checkInChild("row-cleared-after-vanishing",
                     waitUntil([] { return rowShown() == 0 && rowCount() == 0; }, harnessPatienceMs));
        checkInChild("still-working", waitUntil([&] { return purpleConnected(a); }, 0));
    }
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
}

/* A slow server in front of the private one: the connection it takes is
 * passed on only after a while, then both ways as it comes. A process of
 * its own, so the test forks the program with a single thread. */
struct SlowLink {
    int port = 0;
    pid_t pid = -1;

    bool start(int serverPort, int delayMs)
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, (sockaddr *)&a, &n) != 0) {
            if (listener >= 0)
                close(listener);
            return false;
        }
        port = ntohs(a.sin_port);
        pid = fork();
        if (pid == 0) {
            serve(listener, serverPort, delayMs);
            _exit(0);
        }
        close(listener);
        return pid > 0;
    }
    static void serve(int listener, int serverPort, int delayMs)
    {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        usleep(delayMs * 1000);
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(serverPort);
        if (connect(server, (sockaddr *)&a, sizeof a) != 0)
            return;
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[4096];
        for (;;) {
            if (poll(both, 2, -1) <= 0)
                continue;
            int from = (both[0].revents & (POLLIN | POLLHUP)) ? 0 : 1;
            ssize_t got = read(both[from].fd, buffer, sizeof buffer);
            if (got <= 0 || write(both[1 - from].fd, buffer, got) != got)
                return;
        }
    }
    ~SlowLink()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

/* Both accounts marked for automatic login sign in at start, the second
 * behind a slow server, while the GUI thread is busy: the progress texts
 * of the second sign-in reach the queue behind the report that ends the
 * progress window of the first. Then the user exits. */
void twoAutomaticLogins()
{
    PurpleAccount *accounts[2] = {nullptr, nullptr};
    if (checkInChild("gui-up", waitForSessionManager())) {
        onGuiThread([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        onThread1([&] {
            accounts[0] = purple_accounts_find(erinName, "prpl-jabber");
            accounts[1] = purple_accounts_find(ginaName, "prpl-jabber");
        });
    }
    checkInChild("both-signed-in", accounts[0] && accounts[1] && waitUntil([&] {
        return purpleConnected(accounts[0]) && purpleConnected(accounts[1]);
    }, harnessPatienceMs));
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
}

/* [SECTION] The plug-in set, kept from one session to the next */

const char carbonsName[] = "XMPP Message Carbons";

/* The plug-ins window's line of the carbons plug-in, "" while there is
 * none (the window is opened from the menu as needed). */
std::string carbonsLine()
{
    std::string found;
    onGuiThread([&] {
        HWND frame = shownFrame("Plug-ins");
        if (!frame) {
            WinSendMsg(smClientWin, WM_COMMAND, MPFROMSHORT(1433 /* Plug-ins... */),
                       MPFROM2SHORT(CMDSRC_MENU, FALSE));
            return;
        }
        HWND list = stackControl(WinWindowFromID(frame, FID_CLIENT), 1);
        LONG count = list ? LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) : 0;
        for (LONG i = 0; i < count; i++) {
            char line[300] = "";
            WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
            if (strncmp(line, carbonsName, strlen(carbonsName)) == 0) {
                found = line;
                WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            }
        }
    });
    return found;
}

bool carbonsLoaded()
{
    bool loaded = false;
    onThread1([&] {
        for (GList *l = purple_plugins_get_loaded(); l; l = l->next) {
            PurplePlugin *p = (PurplePlugin *)l->data;
            loaded = loaded || (p->info && g_strcmp0(p->info->name, carbonsName) == 0);
        }
    });
    return loaded;
}

/* The user loads the carbons plug-in in the plug-ins window and exits. */
void loadCarbonsAndExit()
{
    if (checkInChild("gui-up", waitForSessionManager()) &&
        checkInChild("carbons-listed", waitUntil([] { return carbonsLine() != ""; }, harnessPatienceMs))) {
        onGuiThread([] { pushButton(WinWindowFromID(shownFrame("Plug-ins"), FID_CLIENT), 4 /* Load */); });
        checkInChild("carbons-loaded", waitUntil([] {
            return carbonsLoaded() && carbonsLine().find("(loaded)") != std::string::npos;
        }, harnessPatienceMs));
    }
    onGuiThread([] { pushButton(smClientWin, 7 /* Exit */); });
}

/* At the next start the plug-in is loaded before the user does anything,
 * and the window shows it so. */
void findCarbonsLoadedAndExit()
{
    if (checkInChild("gui-up", waitForSessionManager())) {
        checkInChild("carbons-loaded-at-start", carbonsLoaded());
        checkInChild("carbons-shown-loaded", waitUntil([] {
            return carbonsLine().find("(loaded)") != std::string::npos;
        }, harnessPatienceMs), carbonsLine());
    }
    onGuiThread([] { pushButton(smClientWin, 7 /* Exit */); });
}

/* libpurple's saved accounts: each remembers its password, points at the
 * private server and is marked for automatic login. */
struct AutoLogin {
    const char *name;
    std::string password;
    int port;
};

std::string autoLoginAccounts(const std::vector<AutoLogin> &users)
{
    std::string xml = "<?xml version='1.0' encoding='UTF-8' ?>\n<account version='1.0'>\n";
    for (const auto &[name, password, port] : users) {
        xml += std::string(" <account>\n  <protocol>prpl-jabber</protocol>\n  <name>") + name +
               "</name>\n  <password>" + password + "</password>\n  <settings>\n";
        for (const XmppAccountSetting &s : xmppAccountSettings)
            xml += std::string("   <setting name='") + s.key + "' type='" +
                   (s.text ? "string'>" + std::string(s.text) : "int'>" + std::to_string(port)) +
                   "</setting>\n";
        xml += std::string("  </settings>\n  <settings ui='") + PARLOVI_UI +
               "'>\n   <setting name='" AUTOLOGIN_SETTING "' type='bool'>1</setting>\n"
               "  </settings>\n </account>\n";
    }
    return xml + "</account>\n";
}

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("parlovi-session");
        ASSERT_NE(dir, "");
    }
    void TearDown() override { removeTree(dir); }

    ProgramRun runExpecting(void (*driver)(), const std::vector<std::string> &checks)
    {
        PeerParent parent{bob, erinName};
        ProgramRun run = parent.run(dir, driver);
        expectCleanRun(run, parent.checks, checks);
        return run;
    }

    std::string dir;
};

TEST_F(Session, FullSessionKeepsThePasswordOutOfTheLogsAndLeaksNothing)
{
    ProgramRun run = runExpecting(
        fullSession, {"gui-up", "account-made", "signed-in", "bob-started", "bob-shown",
                      "chat-opened", "bob-got-line", "erin-got-line", "file-arrived", "row-cleared",
                      "file-whole", "renamed-bob@localhost", "removed-frank@localhost",
                      "removed-bob@localhost", "second-account-made", "password-asked",
                      "typed-in", "typed-out", "signed-out"});
    std::string window = readWholeFile(dir + "/debugwindow.txt");
    EXPECT_NE(window.find("Account connected: erin@localhost/parlovi"), std::string::npos) << window;
    for (const std::string &secret : {erin.password, bob.password, gina.password}) {
        EXPECT_EQ(run.log.find(secret), std::string::npos) << lineWith(run.log, secret);
        EXPECT_EQ(window.find(secret), std::string::npos) << lineWith(window, secret);
    }
}

TEST_F(Session, PeerVanishingDuringATransferTakesItOffTheRow)
{
    ProgramRun run = runExpecting(peerVanishesDuringTransfer,
                                  {"gui-up", "account-made", "signed-in", "bob-started",
                                   "bob-shown", "transfer-running", "row-cleared-after-vanishing",
                                   "still-working"});
    EXPECT_NE(lineWith(run.log, "File Transfer:  bob@localhost signed off; cancelling"), "")
        << run.log;
}

/* The progress texts posted to a progress window just before it goes
 * are freed with it: the run ends without leaks. */
TEST_F(Session, TwoAutomaticLoginsAtStartLeakNothing)
{
    SlowLink slow;
    ASSERT_TRUE(slow.start(prosodyPort(), 500));
    std::ofstream(dir + "/accounts.xml")
        << autoLoginAccounts({{erinName, erin.password, prosodyPort()}, {ginaName, gina.password, slow.port}});
    ProgramRun run = runExpecting(twoAutomaticLogins, {"gui-up", "both-signed-in"});
    EXPECT_NE(lineWith(run.log, "Automatic login:  gina@localhost/parlovi"), "") << run.log;
}

TEST_F(Session, APlugInLoadedInOneSessionIsLoadedAgainAtTheNextStart)
{
    runExpecting(loadCarbonsAndExit, {"gui-up", "carbons-listed", "carbons-loaded"});
    runExpecting(findCarbonsLoadedAndExit, {"gui-up", "carbons-loaded-at-start", "carbons-shown-loaded"});
}

} // namespace
