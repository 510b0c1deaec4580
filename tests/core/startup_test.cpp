/* The whole program's life in a child process: start in an empty data
 * directory, the GUI thread's end, IPC_QUIT, libpurple's quit and the leak
 * report; and the end of the GUI while thread 1 waits in a handshake. A
 * driver thread of the test stands in for the user. */
#include "bridge.h"
#include "ipc.h"
#include "parlovi.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>
#include <thread>

namespace {

struct ProgramRun {
    int status;
    std::string log;
};

std::string readFile(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    if (fd >= 0)
        close(fd);
    return text;
}

void waitForSessionManager()
{
    while (!smFrameWin)
        usleep(10000);
}

/* Runs the program in a child process in a fresh directory, with driver
 * on a thread of its own once the session manager exists; before runs in
 * the child first. */
ProgramRun runProgram(const std::function<void()> &driver,
                      const std::function<void()> &before = [] {})
{
    char dir[] = "/tmp/startup_test.XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string logPath = std::string(dir) + "/log";
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir) != 0)
            _exit(90);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        before();
        std::thread([driver] {
            waitForSessionManager();
            driver();
        }).detach();
        _exit(parloviMain() & 0xff);
    }
    ProgramRun run{-1, ""};
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.log = readFile(logPath);
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cleanup.c_str()), 0);
    return run;
}

bool hasLine(const ProgramRun &run, const char *line)
{
    return run.log.find(line) != std::string::npos;
}

TEST(Startup, ClosingTheSessionManagerEndsBothThreadsInOrder)
{
    ProgramRun run = runProgram([] { WinPostMsg(smFrameWin, WM_CLOSE, 0, 0); });
    EXPECT_EQ(run.status, 0) << run.log;
    /* Each thread's lines in its order; between the threads only what the
     * quit command and the wait for the GUI thread make certain. */
    const std::vector<std::vector<const char *>> orders = {
        {"About to initialize the core...\n", "libpurple core was initialized successfully!\n",
         "Message loop has quit.\n", "Telling libpurple to quit now.\n",
         "GUI thread ended normally.\n", "GUI thread has ended.\n",
         "C main() function in thread 1 has ended normally.\n", "NO MEMORY LEAKS WERE FOUND."},
        {"Telling libpurple to quit now.\n", "Calling purple_core_quit.\n",
         "Returned from purple_core_quit.\n", "Quitting GLib main loop.\n",
         "g_main_loop_run has returned.\n", "GUI thread has ended.\n"},
    };
    for (const auto &order : orders) {
        size_t at = 0;
        for (const char *line : order) {
            size_t found = run.log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.log;
            at = found;
        }
    }
}

TEST(Startup, AFailedGuiStartIsLoggedAsAFailure)
{
    /* The window system belongs to thread 1 already: the GUI thread gets
     * no message queue. */
    ProgramRun run = runProgram([] {}, [] { WinInitialize(0); });
    EXPECT_NE(run.status, 0) << run.log;
    EXPECT_TRUE(hasLine(run, "GUI thread:  Unable to create the message queue.\n")) << run.log;
    EXPECT_TRUE(hasLine(run, "GUI thread ended after a failure.\n")) << run.log;
    EXPECT_FALSE(hasLine(run, "GUI thread ended normally.\n")) << run.log;
    EXPECT_TRUE(hasLine(run, "C main() function in thread 1 has ended after a failure of the GUI "
                             "thread.\n"))
        << run.log;
}

TEST(Startup, InputInAnyWindowWakesThread1)
{
    ProgramRun run = runProgram([] {
        for (int i = 0; i < 50; i++)
            WinPostMsg(smClientWin, WM_MOUSEMOVE, 0, 0);
        WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_FALSE(hasLine(run, "Spurious message")) << run.log;
    EXPECT_FALSE(hasLine(run, "Bad message length")) << run.log;
}

TEST(Startup, TheInterfaceFontFallsBackToHelvetica)
{
    ProgramRun run = runProgram([] { WinPostMsg(smFrameWin, WM_CLOSE, 0, 0); });
    EXPECT_TRUE(hasLine(run, "Workplace Sans font was not found on the system.  Using Helvetica.  :-(\n"))
        << run.log;
}

/* Posts a message nobody answers and waits for it, on thread 1, after the
 * GUI has been told to end. */
void waitInHandshakeWhileTheGuiEnds(void *)
{
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
    debugf("Test:  waiting in a handshake.\n");
    BOOL answered = postAndWait(smClientWin, WM_USER + 0x7F, 0);
    debugf("Test:  handshake returned %d.\n", (int)answered);
}

TEST(Startup, EndingTheGuiReleasesAHandshakeAndTheProgramEndsNormally)
{
    ProgramRun run = runProgram([] {
        ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)waitInHandshakeWhileTheGuiEnds, (uintptr_t)0);
    });
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(hasLine(run, "Test:  handshake returned 0.\n")) << run.log;
    EXPECT_TRUE(hasLine(run, "C main() function in thread 1 has ended normally.\n")) << run.log;
    EXPECT_TRUE(hasLine(run, "NO MEMORY LEAKS WERE FOUND.")) << run.log;
}

TEST(Startup, PluginPreferenceIsValidAndRaisesNoWarning)
{
    ProgramRun run = runProgram([] { WinPostMsg(smFrameWin, WM_CLOSE, 0, 0); });
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(hasLine(run, "CRITICAL")) << run.log;
    EXPECT_FALSE(hasLine(run, "saved_plugin_preferences")) << run.log;
}

} // namespace
