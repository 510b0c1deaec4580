/* The environment of the tests that drive the program's windows on the
 * GUI thread alone: the memory checker, the window system with window
 * stacks and the channel's socket pair, whose thread 1 end the test reads;
 * at the end every checked block is back and the leak report is clean. */
#ifndef PARLOVI_TESTS_GUIENV_H
#define PARLOVI_TESTS_GUIENV_H

#include "platform/pmtest.h"
#include "servers/liveblocks.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "windowstacks.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        ASSERT_TRUE(initWindowStacks(pmTestHab()));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
    }
    void TearDown() override
    {
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        EXPECT_EQ(liveBlocks(), 0) << "checked blocks left at exit";
        expectCleanLeakReport();
    }
};

#endif
