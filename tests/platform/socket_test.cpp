// The socket layer: the program's connected pair, closing, and a vanished
// peer reported as an error instead of a signal.

#include "pmsocket.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

namespace {

// A byte block crosses the pair in one direction and a single byte returns in the other, so both
// ends are shown to read and write.
TEST(Sockets, PairCarriesBytesBothWays)
{
    ASSERT_EQ(sock_init(), 0);
    int socks[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socks), 0);
    unsigned out = 0x11223344, in = 0;
    ASSERT_EQ(write(socks[1], &out, sizeof out), ssize_t(sizeof out));
    ASSERT_EQ(read(socks[0], &in, sizeof in), ssize_t(sizeof in));
    EXPECT_EQ(in, out);
    ASSERT_EQ(write(socks[0], &out, 1), 1);
    char c = 0;
    ASSERT_EQ(read(socks[1], &c, 1), 1);
    // On a little-endian machine 0x11223344 is stored lowest byte first, so the single byte sent
    // is 0x44.
    EXPECT_EQ(c, char(0x44));
    EXPECT_EQ(soclose(socks[0]), 0);
    EXPECT_EQ(soclose(socks[1]), 0);
    errno = 0;
    // The descriptor is already closed; errno was cleared so that EBADF must come from this call.
    EXPECT_EQ(soclose(socks[1]), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Sockets, WriteToAVanishedPeerFails)
{
    ASSERT_EQ(sock_init(), 0);
    int socks[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socks), 0);
    ASSERT_EQ(soclose(socks[0]), 0);
    errno = 0;
    EXPECT_EQ(write(socks[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(soclose(socks[1]), 0);
}

} // namespace
