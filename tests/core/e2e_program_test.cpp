/* The whole program in a child process against a private prosody: a driver
 * thread stands in for the session editor and the login flow, creates an
 * account and signs it in through the channel, then closes the session
 * manager; the GUI thread ends, writes IPC_QUIT, and thread 1 quits
 * libpurple with the account still connected, saves it, and reports no
 * leaks. */
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "purplelock.h"
#include "startup.h"
#include "xmppserver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace {

const char aliceName[] = "alice@localhost/parlovi";

class ProgramEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(startProsody({{"alice", "alice-pw"}}), 0) << prosodyFailure(); }
    void TearDown() override { stopProsody(); }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

struct ProgramRun {
    int status;
    std::string log;
    std::string accounts; /* accounts.xml as the program left it */
};

/* Runs the program in a child process in a fresh data directory, with
 * driver on a thread of its own once the session manager exists. */
ProgramRun runProgram(const std::function<void()> &driver)
{
    std::string dir = makeTempDir("parlovi-e2e-program");
    EXPECT_NE(dir, "");
    std::string logPath = dir + "/log";
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(90);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        std::thread([driver] {
            while (!smFrameWin)
                usleep(10000);
            driver();
        }).detach();
        _exit(parloviMain() & 0xff);
    }
    ProgramRun run{-1, "", ""};
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.log = readWholeFile(logPath);
    run.accounts = readWholeFile(dir + "/accounts.xml");
    removeTree(dir);
    return run;
}

/* Polls libpurple under its lock until test holds, for up to ms. */
bool waitInPurple(const std::function<bool()> &test, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        {
            PurpleLockGuard lock;
            if (test())
                return true;
        }
        usleep(20000);
    }
    return false;
}

void loginThroughTheChannelAndClose()
{
    ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup(aliceName),
                   (uintptr_t)checkedStrdup("alice-pw"), (uintptr_t)checkedStrdup("prpl-jabber"));
    PurpleAccount *account = nullptr;
    waitInPurple([&] { return (account = purple_accounts_find(aliceName, "prpl-jabber")) != nullptr; },
                 5000);
    debugf("Test:  account created %d.\n", account != nullptr);
    if (account) {
        {
            PurpleLockGuard lock;
            for (const XmppAccountSetting &s : xmppAccountSettings)
                if (s.text)
                    purple_account_set_string(account, s.key, s.text);
                else
                    purple_account_set_int(account, s.key, prosodyPort());
            /* No port mapping, STUN or address discovery on the private network. */
            purple_prefs_set_bool("/purple/network/map_ports", FALSE);
            purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
            purple_prefs_set_string("/purple/network/public_ip", "127.0.0.1");
            purple_prefs_set_string("/purple/network/stun_server", "");
        }
        ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
        bool connected = waitInPurple([&] { return purple_account_is_connected(account); }, 10000);
        debugf("Test:  connected %d.\n", (int)connected);
    }
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
}

/* An account made and never signed in: libpurple frees it at the end,
 * again without a complaint on standard error. */
TEST(Program, AnAccountLeftUnusedEndsWithoutCriticals)
{
    ProgramRun run = runProgram([] {
        ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup(aliceName),
                       (uintptr_t)checkedStrdup("alice-pw"), (uintptr_t)checkedStrdup("prpl-jabber"));
        waitInPurple([] { return purple_accounts_find(aliceName, "prpl-jabber") != nullptr; }, 5000);
        WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("CRITICAL"), std::string::npos) << run.log;
}

TEST(Program, LogsInThroughTheChannelAndQuitsWithoutLeaks)
{
    ProgramRun run = runProgram(loginThroughTheChannelAndClose);
    EXPECT_EQ(run.status, 0) << run.log;
    const char *order[] = {
        "Test:  account created 1.\n",
        "Trying to log in to account alice@localhost/parlovi (prpl-jabber).\n",
        "Account connected: alice@localhost/parlovi prpl-jabber\n",
        "Test:  connected 1.\n",
        "Message loop has quit.\n",
        "Telling libpurple to quit now.\n",
        "Calling purple_core_quit.\n",
        "Returned from purple_core_quit.\n",
        "g_main_loop_run has returned.\n",
        "C main() function in thread 1 has ended normally.\n",
        "NO MEMORY LEAKS WERE FOUND.",
    };
    size_t at = 0;
    for (const char *line : order) {
        size_t found = run.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.log;
        at = found;
    }
    /* libpurple saved the account, enabled for this interface, with its
     * remembered password. */
    EXPECT_NE(run.accounts.find("<name>alice@localhost/parlovi</name>"), std::string::npos)
        << run.accounts;
    EXPECT_NE(run.accounts.find("<password>alice-pw</password>"), std::string::npos) << run.accounts;
    EXPECT_NE(run.accounts.find("Parlovi for OS/2"), std::string::npos) << run.accounts;
    /* The account's creation and the end of the session leave libpurple
     * nothing to complain of on standard error. */
    EXPECT_EQ(run.log.find("CRITICAL"), std::string::npos) << run.log;
}

} // namespace
