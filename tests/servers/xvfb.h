/* A private X server for the picture tests, on a display number that is
 * free and locked, so tests started side by side never share one.
 * Register the environment before the window system's, so the X server
 * outlives the application. */
#ifndef PARLOVI_TEST_XVFB_H
#define PARLOVI_TEST_XVFB_H

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/* Xvfb's -displayfd takes display numbers without their lock files, so
 * two test runs in different network namespaces (each with its own
 * abstract sockets) end up on one number and take each other's socket
 * file and keymap. A number of our own choosing is locked: a server whose
 * number is held by a live one exits at once, and the next is tried. */
inline pid_t startXvfbOn(int number)
{
    const char *xvfb = "/usr/bin/Xvfb";
    /* The server ends with the test even when the test dies first: it
     * holds the test's output, which ctest reads to its end. */
    const char *setpriv = "/usr/bin/setpriv";
    std::string display = ":" + std::to_string(number);
    const char *argv[] = {setpriv, "--pdeathsig", "TERM", xvfb, display.c_str(),
                          "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, setpriv, nullptr, nullptr, (char **)argv, environ) != 0)
        return -1;
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    for (int tries = 0; tries < 1000; tries++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return -1;
        /* Ours once the lock names it and the socket takes connections. */
        FILE *lock = fopen(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), "r");
        long holder = 0;
        if (lock) {
            if (fscanf(lock, "%ld", &holder) != 1)
                holder = 0;
            fclose(lock);
        }
        if (holder == pid) {
            int probe = socket(AF_UNIX, SOCK_STREAM, 0);
            bool up = probe >= 0 && connect(probe, (sockaddr *)&address, sizeof address) == 0;
            if (probe >= 0)
                close(probe);
            if (up)
                return pid;
        }
        usleep(10000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

/* Starts Xvfb and points Qt at it; the server's pid, or -1 when there is
 * none. */
inline pid_t startXvfbServer()
{
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return -1;
    /* Spread by pid, above the numbers a desktop or -displayfd takes. */
    int first = 100 + (getpid() % 400) * 2;
    for (int number = first; number < first + 100; number++) {
        pid_t pid = startXvfbOn(number);
        if (pid < 0)
            continue;
        setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        /* No session bus on a private display: libdbus would otherwise try
         * to start one and leak at exit. */
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        return pid;
    }
    return -1;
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
