/* The queue as the window system ends: thread 1 may still post while the
 * GUI thread terminates, after it has read a window handle that was live. */
#include "internal.h"
#include "pmtest.h"

#include <gtest/gtest.h>

namespace {

/* What is left in the queue goes with WinTerminate; a post that arrives
 * after it is refused, so that its sender keeps and frees what it carries
 * instead of leaving it in a queue nobody takes from again. */
TEST(MessageQueue, PostsAfterTheEndAreRefused)
{
    HAB hab = pmTestHab();
    ASSERT_TRUE(WinPostMsg(0, WM_USER + 1, MPFROMLONG(1), 0));
    ASSERT_TRUE(WinTerminate(hab));
    PmTestEnvironment::hab = 0;
    EXPECT_FALSE(WinPostMsg(0, WM_USER + 1, MPFROMLONG(2), 0));
}

} // namespace
