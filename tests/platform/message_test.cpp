/* The queue as the window system ends: thread 1 may still post while the
 * GUI thread terminates, after it has read a window handle that was live. */
#include "internal.h"
#include "pmsem.h"
#include "pmtest.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

#define WM_ASK (WM_USER + 2)
#define WM_DONE (WM_USER + 3)
#define WM_GATHERED (WM_USER + 4)

/* Takes messages with WinGetMsg, which waits for a wake-up once the queue
 * is empty, answering each WM_ASK through answer, until WM_DONE or a
 * safety timer (a wake-up of its own) ran out; TRUE when WM_DONE came
 * first. */
static bool takeUntilDone(HEV answer, bool *gathered)
{
    HAB hab = pmTestHab();
    bool late = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&late] { late = true; });
    safety.start(5000);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
        if (q.msg == WM_ASK)
            DosPostEventSem(answer);
        if (q.msg == WM_GATHERED)
            *gathered = true;
        if (q.msg == WM_DONE)
            return !late;
    }
    return false;
}

/* A thread that gathers its wake-ups and then waits for the GUI thread's
 * answer to what it posted has woken it: the wait sends the wake-up still
 * due. */
TEST(MessageQueue, AGatheringThreadWakesTheLoopBeforeItWaits)
{
    pmTestHab();
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    std::atomic<int> answered{0};
    std::thread other([hev, &answered] {
        pmGatherWakeUps(TRUE);
        for (int i = 0; i < 20; i++) {
            ULONG posts;
            if (!WinPostMsg(0, WM_ASK, 0, 0) || DosWaitEventSem(hev, 5000) != NO_ERROR ||
                DosResetEventSem(hev, &posts) != NO_ERROR)
                break;
            answered++;
        }
        WinPostMsg(0, WM_DONE, 0, 0);
        pmGatherWakeUps(FALSE);
    });
    bool gathered = false;
    EXPECT_TRUE(takeUntilDone(hev, &gathered));
    other.join();
    EXPECT_EQ(answered.load(), 20);
    DosCloseEventSem(hev);
}

/* With the loop waiting, a gathering thread's post leaves the wake-up due;
 * another thread's post behind it, into a queue no longer empty, wakes the
 * loop for both. */
TEST(MessageQueue, APlainPostWakesTheLoopForGatheredOnes)
{
    pmTestHab();
    std::thread gathering([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pmGatherWakeUps(TRUE);
        WinPostMsg(0, WM_GATHERED, 0, 0);
        std::thread plain([] { WinPostMsg(0, WM_DONE, 0, 0); });
        plain.join();
    });
    bool gathered = false;
    EXPECT_TRUE(takeUntilDone(0, &gathered));
    gathering.join();
    EXPECT_TRUE(gathered);
}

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
