/* A private X server for the picture tests. Xvfb picks a free display
 * itself (-displayfd) and tells it on a pipe, so tests started side by side
 * never share one. Register the environment before the window system's, so
 * the X server outlives the application. */
#ifndef PARLOVI_TEST_XVFB_H
#define PARLOVI_TEST_XVFB_H

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/* Starts Xvfb and points Qt at it; the server's pid, or -1 when there is
 * none. */
inline pid_t startXvfbServer()
{
    const char *xvfb = "/usr/bin/Xvfb";
    /* The server ends with the test even when the test dies first: it
     * holds the test's output, which ctest reads to its end. */
    const char *setpriv = "/usr/bin/setpriv";
    if (access(xvfb, X_OK) != 0 || access(setpriv, X_OK) != 0)
        return -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::string fd = std::to_string(fds[1]);
    const char *argv[] = {setpriv, "--pdeathsig", "TERM", xvfb, "-displayfd", fd.c_str(),
                          "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, setpriv, nullptr, nullptr, (char **)argv, environ) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    /* No session bus on a private display: libdbus would otherwise try to
     * start one and leak at exit. */
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return pid;
}

inline void stopXvfbServer(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        pid = startXvfbServer();
        running = pid > 0;
    }
    void TearDown() override
    {
        stopXvfbServer(pid);
        pid = -1;
        running = false;
    }
    static inline bool running = false;
    static inline pid_t pid = -1;
};

#endif
