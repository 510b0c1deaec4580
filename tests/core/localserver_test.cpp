/* The local protocol servers that the protocol tests rely on: each one
 * serves on its loopback port, is gone once stopped, and is gone too when
 * the test that started it dies without stopping it. */
#include "ircserver.h"
#include "xmppserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

struct ServerCase {
    const char *name;
    std::function<int()> start;
    std::function<void()> stop;
    std::function<std::string()> dir;
};

const ServerCase servers[] = {
    {"prosody", [] { return startProsody({{"alice", "alice-pw"}}); }, stopProsody, prosodyDir},
    {"ngircd", startNgircd, stopNgircd, ngircdDir},
};

bool portGoesQuiet(int port, int ms)
{
    for (int waited = 0; waited < ms && portAnswers(port); waited += 20)
        usleep(20000);
    return !portAnswers(port);
}

TEST(LocalServers, ServeOnTheirPortAndAreGoneOnceStopped)
{
    for (const ServerCase &s : servers) {
        int port = s.start();
        ASSERT_NE(port, 0) << s.name << ": " << prosodyFailure() << ngircdFailure();
        EXPECT_TRUE(portAnswers(port)) << s.name;
        s.stop();
        EXPECT_TRUE(portGoesQuiet(port, 100)) << s.name << " still answers after its stop";
    }
}

/* ngircd drops its privileges, which clears a parent-death signal; the
 * shell in between must stop it all the same. */
TEST(LocalServers, DieWithTheTestThatStartedThem)
{
    for (const ServerCase &s : servers) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t test = fork();
        if (test == 0) {
            int port = s.start();
            char dir[256] = {0};
            s.dir().copy(dir, sizeof dir - 1);
            if (write(report[1], &port, sizeof port) != sizeof port || write(report[1], dir, sizeof dir) != sizeof dir)
                _exit(1);
            _exit(0);
        }
        close(report[1]);
        int port = 0;
        char dir[256] = {0};
        ASSERT_EQ(read(report[0], &port, sizeof port), (ssize_t)sizeof port);
        ASSERT_EQ(read(report[0], dir, sizeof dir), (ssize_t)sizeof dir);
        close(report[0]);
        waitpid(test, nullptr, 0);
        ASSERT_NE(port, 0) << s.name;
        EXPECT_TRUE(portGoesQuiet(port, 3000)) << s.name << " outlived the test that started it";
        removeTree(dir);
    }
}

TEST(LocalServers, NgircdSignsAClientIn)
{
    int port = startNgircd();
    ASSERT_NE(port, 0) << ngircdFailure();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
    const char hello[] = "NICK tester\r\nUSER tester 0 * :Tester\r\n";
    ASSERT_EQ(write(s, hello, sizeof hello - 1), (ssize_t)(sizeof hello - 1));
    std::string got;
    pollfd p{s, POLLIN, 0};
    /* No DNS or Ident look-up holds the welcome back. */
    while (got.find(" 001 tester ") == std::string::npos && poll(&p, 1, 2000) > 0) {
        char buf[1024];
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    close(s);
    stopNgircd();
    EXPECT_NE(got.find(" 001 tester "), std::string::npos) << got;
}

} // namespace
