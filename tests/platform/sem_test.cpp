// Event and mutex semaphores, threads, the millisecond counter and the
// lead-byte query.

#include "pmsem.h"
#include "pmsocket.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, so a wait that ends slightly too early is not counted as long
// enough.
long msSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

/* Starts fn on a thread of the layer and waits for it to end. */
template <class F>
void runOnThread(F fn)
{
    // A lambda without captures converts to the plain function pointer that _beginthread takes,
    // and fn travels by address. That is valid because this function does not return before the
    // thread has ended.
    int tid = _beginthread([](void *p) { (*static_cast<F *>(p))(); }, nullptr, 65536, &fn);
    ASSERT_GT(tid, 0);
    ULONG id = ULONG(tid);
    ASSERT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
}

// [SECTION] Event semaphores

TEST(EventSem, PostBeforeWaitIsKept)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    ASSERT_NE(hev, 0u);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), NO_ERROR);
    // The first wait did not use up the post. If it had, this one would block for ever.
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// The initial posted state counts as one post, which the reset reports.
TEST(EventSem, CreatedPosted)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, TRUE), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), NO_ERROR);
    ULONG count = 0;
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(EventSem, PostsCountUntilReset)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    // Starts at 99 to show that the call writes the count even when there was nothing to reset.
    ULONG count = 99;
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    // A repeated post returns an error code but is still counted: three posts give a count of 3 at
    // the reset.
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    // The count pointer may be null for a caller that does not need it.
    EXPECT_EQ(DosResetEventSem(hev, nullptr), ERROR_ALREADY_RESET);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(EventSem, TimedWaitTimesOut)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(DosWaitEventSem(hev, 50), ERROR_TIMEOUT);
    // Only the lower bound is checked; how late the wait returns depends on the load of the
    // machine.
    EXPECT_GE(msSince(start), 50);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(EventSem, WaitEndsWhenAnotherThreadPosts)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    // The pause makes it likely that the main thread is already waiting. The test holds in either
    // order, as the post is kept.
    std::thread poster([hev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    });
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
    poster.join();
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// One post releases all the waiters, not just one of them.
TEST(EventSem, AllWaitersWake)
{
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; i++)
        waiters.emplace_back([&] {
            EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
            woken++;
        });
    // Gives the threads time to start waiting. One that comes late still passes, because nothing
    // resets the semaphore.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

/* The program's handshake: a worker creates a semaphore, hands it to the GUI
 * thread in a message over the socket pair, and waits; the GUI thread does
 * its part and posts. The post often comes before the wait. */
struct Handshake {
    // The test writes messages to the second socket and the worker reads them from the first.
    int socks[2];
    // One slot per round, allocated before the thread starts. The thread writes a slot before its
    // post and the test reads it after its wait, so the semaphore alone orders the access.
    std::vector<ULONG> replies;
};

// Sent as raw bytes within one process. A handle of 0 tells the receiver to stop.
struct Message {
    HEV hev;
    ULONG index;
};

// Plays the GUI thread: answers each message and posts its semaphore, until a message with handle
// 0 arrives or a read fails or comes up short.
void guiThread(void *p)
{
    auto *h = static_cast<Handshake *>(p);
    Message m;
    while (read(h->socks[0], &m, sizeof m) == ssize_t(sizeof m) && m.hev) {
        // The reply must be in place before the post, because the other side reads it as soon as
        // its wait returns. The formula gives odd numbers, such as 11 for index 5, so a slot still
        // at 0 cannot pass for an answer.
        h->replies[m.index] = m.index * 2 + 1;
        EXPECT_EQ(DosPostEventSem(m.hev), NO_ERROR);
    }
}

// Runs the handshake 3000 times with a new semaphore each time, to meet many different timings of
// post, wait and close.
TEST(EventSem, HandshakeWithAnotherThreadManyTimes)
{
    constexpr ULONG rounds = 3000;
    ASSERT_EQ(sock_init(), 0);
    Handshake h;
    h.replies.assign(rounds, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, h.socks), 0);
    int tid = _beginthread(guiThread, nullptr, 131072, &h);
    ASSERT_GT(tid, 0);

    for (ULONG i = 0; i < rounds; i++) {
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
        Message m{hev, i};
        ASSERT_EQ(write(h.socks[1], &m, sizeof m), ssize_t(sizeof m));
        // Varies the moment of the wait: after a yield, after a short sleep, or at once, so that
        // the post comes sometimes before and sometimes after it.
        if (i % 3 == 0)
            std::this_thread::yield();
        else if (i % 3 == 1)
            usleep(50);
        ASSERT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
        // The other thread may still be inside its post when the wait returns. Closing at that
        // moment must succeed, and so must that post.
        ASSERT_EQ(DosCloseEventSem(hev), NO_ERROR);
        ASSERT_EQ(h.replies[i], i * 2 + 1);
        // The handle just closed must be refused from now on.
        EXPECT_EQ(DosPostEventSem(hev), ERROR_INVALID_HANDLE);
    }

    Message quit{0, 0};
    ASSERT_EQ(write(h.socks[1], &quit, sizeof quit), ssize_t(sizeof quit));
    ULONG id = ULONG(tid);
    // The thread has to end before the sockets are closed, as it reads from one of them.
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(soclose(h.socks[0]), 0);
    EXPECT_EQ(soclose(h.socks[1]), 0);
}

TEST(EventSem, CloseWhileWaitedOnIsRefused)
{
    // Whether the waiter is already in when the close comes is up to the
    // scheduler; either outcome has its rule, and the busy one is met soon.
    bool sawBusy = false;
    // The delay before the close grows by a millisecond with each attempt, until the waiter is
    // found waiting.
    for (int attempt = 1; attempt <= 50 && !sawBusy; attempt++) {
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
        // A value that no expected result has, so a wait that never stored its result would show.
        APIRET waited = 12345;
        std::thread waiter([&] { waited = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); });
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
        APIRET rc = DosCloseEventSem(hev);
        // The waiter was in first: the close is refused and changes nothing, so a post still wakes
        // the waiter and a second close works.
        if (rc == ERROR_SEM_BUSY) {
            sawBusy = true;
            EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
            waiter.join();
            EXPECT_EQ(waited, NO_ERROR);
            EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
        } else {
            // The close was first: the waiter then meets a dead handle and must get an error
            // instead of blocking.
            EXPECT_EQ(rc, NO_ERROR);
            waiter.join();
            EXPECT_EQ(waited, ERROR_INVALID_HANDLE);
        }
    }
    // Without this the test could pass without having met the refusal at all.
    EXPECT_TRUE(sawBusy);
}

TEST(EventSem, BadHandlesAndArguments)
{
    HEV hev = 0;
    EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
    // Named semaphores are refused, not created without their name.
    EXPECT_EQ(DosCreateEventSem("\\SEM32\\NAMED", &hev, 0, FALSE), ERROR_INVALID_NAME);
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(hev), NO_ERROR);

    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
    // Covers zero, made-up values, all bits set, a handle just closed and a live handle of the
    // other kind.
    for (HEV bad : {HEV(0), HEV(1), HEV(0x12345678), ~HEV(0), hev, HEV(hmtx)}) {
        ULONG count;
        EXPECT_EQ(DosPostEventSem(bad), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(DosWaitEventSem(bad, 0), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(DosResetEventSem(bad, &count), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(DosCloseEventSem(bad), ERROR_INVALID_HANDLE) << bad;
    }
    // The mutex can still be closed, so the event calls on its handle did it no harm.
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

// Programs keep such handles in 32-bit fields, signed ones too, and a handle must come back from
// there unchanged.
TEST(EventSem, HandlesSurviveA32BitWord)
{
    std::vector<HEV> hevs(200);
    // All 200 stay open together, so the comparison for distinct values covers live handles.
    for (HEV &hev : hevs) {
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
        // Below 2^31 the sign bit is clear, so going through a signed LONG and back to the wider
        // type adds no high bits.
        EXPECT_LT(hev, HEV(1) << 31);
    }
    std::set<HEV> distinct(hevs.begin(), hevs.end());
    EXPECT_EQ(distinct.size(), hevs.size());
    for (HEV hev : hevs) {
        LONG word = LONG(hev);
        EXPECT_EQ(DosPostEventSem(HEV(word)), NO_ERROR);
        EXPECT_EQ(DosCloseEventSem(HEV(ULONG(hev))), NO_ERROR);
    }
}

/* Each kind of semaphore as a closed handle meets it. */
struct SemKind {
    const char *name;
    // Plain function pointers, so that both kinds share one test. The lambdas capture nothing and
    // therefore convert to them.
    APIRET (*create)(LHANDLE *);
    APIRET (*close)(LHANDLE);
    /* Every call that takes the handle must refuse it. */
    bool (*refused)(LHANDLE);
};

const SemKind semKinds[] = {
    {"event", [](LHANDLE *h) { return DosCreateEventSem(nullptr, h, 0, FALSE); }, DosCloseEventSem,
     [](LHANDLE h) {
         ULONG count;
         // The wait has a timeout of 0, so it would not block even if the dead handle were
         // accepted.
         return DosPostEventSem(h) == ERROR_INVALID_HANDLE && DosWaitEventSem(h, 0) == ERROR_INVALID_HANDLE &&
                DosResetEventSem(h, &count) == ERROR_INVALID_HANDLE;
     }},
    {"mutex", [](LHANDLE *h) { return DosCreateMutexSem(nullptr, h, 0, FALSE); }, DosCloseMutexSem,
     [](LHANDLE h) {
         return DosRequestMutexSem(h, 0) == ERROR_INVALID_HANDLE && DosReleaseMutexSem(h) == ERROR_INVALID_HANDLE;
     }},
};

// Keeps one closed handle and then creates and closes 20000 others, so that places are used again
// many times. None of the new handles may equal the old one.
TEST(Semaphores, ClosedHandleStaysDeadThroughManyReuses)
{
    for (const SemKind &kind : semKinds) {
        SCOPED_TRACE(kind.name);
        LHANDLE first = 0;
        ASSERT_EQ(kind.create(&first), NO_ERROR);
        ASSERT_EQ(kind.close(first), NO_ERROR);
        for (int i = 0; i < 20000; i++) {
            LHANDLE h = 0;
            ASSERT_EQ(kind.create(&h), NO_ERROR);
            ASSERT_NE(h, first);
            // However often places are reused, the handle must still fit a signed 32-bit field.
            ASSERT_LT(h, LHANDLE(1) << 31);
            // Checked while the new semaphore is alive, the moment at which an old handle could
            // reach it by mistake.
            ASSERT_TRUE(kind.refused(first)) << i;
            ASSERT_EQ(kind.close(h), NO_ERROR);
        }
    }
}

// [SECTION] Mutex semaphores

TEST(MutexSem, OwnerRequestsTwiceAndReleasesTwice)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
    // Nobody has requested it yet, so there is no owner to release it.
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), NO_ERROR);

    // Another thread can neither take the mutex nor release it on the owner's behalf.
    runOnThread([hmtx] {
        EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
        EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    });
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    // One of two releases is done, so the depth is 1 and the mutex is still taken.
    runOnThread([hmtx] { EXPECT_EQ(DosRequestMutexSem(hmtx, 20), ERROR_TIMEOUT); });
    // An owned mutex cannot be closed, not even by its owner.
    EXPECT_EQ(DosCloseMutexSem(hmtx), ERROR_SEM_BUSY);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);

    // Now the other thread can take it. It gives it back before ending, so the close below finds
    // the mutex free.
    runOnThread([hmtx] {
        EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), NO_ERROR);
        EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    });
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

// Creation as owner counts as one request, so a single release frees it and a second one fails.
TEST(MutexSem, CreatedOwned)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, TRUE), NO_ERROR);
    runOnThread([hmtx] { EXPECT_EQ(DosRequestMutexSem(hmtx, 0), ERROR_TIMEOUT); });
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

TEST(MutexSem, TimedRequestWaitsItsTime)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, TRUE), NO_ERROR);
    // The request has to come from another thread; from the owner it would succeed at once and add
    // to the depth.
    runOnThread([hmtx] {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(DosRequestMutexSem(hmtx, 50), ERROR_TIMEOUT);
        EXPECT_GE(msSince(start), 50);
    });
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

TEST(MutexSem, WaiterGetsItWhenReleased)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, TRUE), NO_ERROR);
    // A plain int on purpose: the mutex is what makes the access from two threads orderly.
    int shared = 0;
    std::thread waiter([&] {
        EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
        EXPECT_EQ(shared, 1);
        shared = 2;
        EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Written while the mutex is still held, so the waiter reads 1 even if it starts to wait late.
    shared = 1;
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    waiter.join();
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

struct Contention {
    HMTX hmtx;
    // Not atomic, so increments would get lost if the mutex failed to keep the threads apart.
    long counter;
    int rounds;
};

// Takes the mutex twice in each round, so the contention also covers the nested depth: the first
// release must not let the other thread in.
void contend(void *p)
{
    auto *c = static_cast<Contention *>(p);
    for (int i = 0; i < c->rounds; i++) {
        ASSERT_EQ(DosRequestMutexSem(c->hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
        ASSERT_EQ(DosRequestMutexSem(c->hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
        // The read and the write are kept apart, with a yield between them in one round of 64. A
        // second thread inside at that time would write an outdated value and the total would be
        // too small.
        long seen = c->counter;
        if (i % 64 == 0)
            std::this_thread::yield();
        c->counter = seen + 1;
        ASSERT_EQ(DosReleaseMutexSem(c->hmtx), NO_ERROR);
        ASSERT_EQ(DosReleaseMutexSem(c->hmtx), NO_ERROR);
    }
}

TEST(MutexSem, TwoThreadsContendingRecursively)
{
    Contention c{0, 0, 20000};
    ASSERT_EQ(DosCreateMutexSem(nullptr, &c.hmtx, 0, FALSE), NO_ERROR);
    int a = _beginthread(contend, nullptr, 0, &c);
    int b = _beginthread(contend, nullptr, 0, &c);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ULONG ida = ULONG(a), idb = ULONG(b);
    EXPECT_EQ(DosWaitThread(&ida, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(DosWaitThread(&idb, DCWW_WAIT), NO_ERROR);
    // Two threads of 20000 rounds make 40000, if no increment was lost.
    EXPECT_EQ(c.counter, 2L * c.rounds);
    EXPECT_EQ(DosCloseMutexSem(c.hmtx), NO_ERROR);
}

/* Threads that give up after a short wait beside threads that wait for
 * ever: no release may go unnoticed, or a waiter sleeps on a free mutex. */
TEST(MutexSem, TimedAndUntimedWaitersTakeTurns)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
    long counter = 0;
    std::atomic<long> timedOut{0};
    const int rounds = 3000;
    // The loop advances only when the mutex was taken, so each worker adds exactly 3000 however
    // often it times out.
    auto work = [&](ULONG timeout) {
        for (int i = 0; i < rounds;) {
            APIRET rc = DosRequestMutexSem(hmtx, timeout);
            if (rc == ERROR_TIMEOUT) {
                timedOut++;
                continue;
            }
            ASSERT_EQ(rc, NO_ERROR);
            counter++;
            // Holding the mutex for a while in one round of 16 makes the others block or run into
            // their timeout.
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
            i++;
        }
    };
    std::vector<std::thread> workers;
    // Two workers wait for ever, one gives up after a millisecond and one does not wait at all;
    // together they must reach 12000.
    for (ULONG timeout : {SEM_INDEFINITE_WAIT, SEM_INDEFINITE_WAIT, ULONG(1), SEM_IMMEDIATE_RETURN})
        workers.emplace_back(work, timeout);
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(counter, 4L * rounds);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

TEST(MutexSem, DepthHasTheClassicLimit)
{
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, TRUE), NO_ERROR);
    // Creation as owner is depth 1, and 65534 further requests bring it to 65535, or 0xFFFF.
    for (ULONG depth = 1; depth < 0xFFFF; depth++)
        ASSERT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), NO_ERROR) << depth;
    // One more is refused and must leave the depth as it is: exactly 65535 releases work after it,
    // and the next fails.
    EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), ERROR_TOO_MANY_SEM_REQUESTS);
    for (ULONG depth = 0; depth < 0xFFFF; depth++)
        ASSERT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR) << depth;
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

/* One thread closes and creates mutexes while another requests whatever
 * handle it last saw: a request either takes a live mutex, which then
 * cannot be closed under it, or is refused; it never takes a closed one. */
TEST(MutexSem, RequestsRacingCloseAndReuse)
{
    std::atomic<HMTX> current{0};
    std::atomic<bool> done{false};
    std::atomic<long> taken{0};
    HMTX first = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &first, 0, FALSE), NO_ERROR);
    current = first;
    std::thread requester([&] {
        while (!done) {
            // Works on its own copy, because current may change between the request and the
            // release, which must name the same mutex.
            HMTX hmtx = current;
            APIRET rc = DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN);
            if (rc == NO_ERROR) {
                taken++;
                // A mutex that was taken cannot be closed, so its release has to succeed.
                ASSERT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
            } else {
                ASSERT_TRUE(rc == ERROR_INVALID_HANDLE || rc == ERROR_TIMEOUT) << rc;
            }
        }
    });
    /* On a loaded machine the requester may not run at all during the
     * first rounds: the handles keep changing until it has taken one. */
    for (int i = 0; i < 20000 || taken == 0; i++) {
        HMTX old = current;
        HMTX next = 0;
        ASSERT_EQ(DosCreateMutexSem(nullptr, &next, 0, FALSE), NO_ERROR);
        // The new handle is published before the old one is closed, so the requester soon has a
        // live mutex to try.
        current = next;
        APIRET rc;
        // Busy means that the requester holds the old mutex just now. It releases it right away,
        // so trying again ends soon.
        while ((rc = DosCloseMutexSem(old)) == ERROR_SEM_BUSY)
            std::this_thread::yield();
        ASSERT_EQ(rc, NO_ERROR);
    }
    // Has to come before the join, or the requester would loop for ever.
    done = true;
    requester.join();
    EXPECT_GT(taken, 0);
    // The last mutex published was never closed in the loop.
    EXPECT_EQ(DosCloseMutexSem(current), NO_ERROR);
}

TEST(MutexSem, BadHandlesAndArguments)
{
    HMTX hmtx = 0;
    EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateMutexSem("\\SEM32\\NAMED", &hmtx, 0, FALSE), ERROR_INVALID_NAME);
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);

    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    // The same kinds of bad value as for event semaphores, here with a live event handle as the
    // one of the wrong kind.
    for (HMTX bad : {HMTX(0), HMTX(1), HMTX(0x12345678), ~HMTX(0), hmtx, HMTX(hev)}) {
        EXPECT_EQ(DosRequestMutexSem(bad, 0), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(DosReleaseMutexSem(bad), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(DosCloseMutexSem(bad), ERROR_INVALID_HANDLE) << bad;
    }
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// [SECTION] Threads

struct ThreadProbe {
    ULONG id = 0;
    // Stays 0 if the thread's attributes cannot be read, which the size checks would then report.
    size_t stackSize = 0;
    // If set before the start, the thread waits for this semaphore before it ends; 0 lets it end
    // at once.
    HEV go = 0;
};

void probe(void *p)
{
    auto *t = static_cast<ThreadProbe *>(p);
    t->id = pmThreadId();
    pthread_attr_t attr;
    // Asks the running thread for the stack it really has, rather than what was requested.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &t->stackSize);
        pthread_attr_destroy(&attr);
    }
    if (t->go)
        DosWaitEventSem(t->go, SEM_INDEFINITE_WAIT);
}

TEST(Threads, BeginAndWait)
{
    // The main thread has id 1, so a started thread must get a higher one.
    EXPECT_EQ(pmThreadId(), 1u);
    ThreadProbe t;
    int tid = _beginthread(probe, nullptr, 131072, &t);
    ASSERT_GT(tid, 1);
    ULONG id = ULONG(tid);
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(t.id, ULONG(tid));
    // Just 128 KiB were asked for, but the thread gets at least 8 MiB (8 << 20 bytes).
    EXPECT_GE(t.stackSize, size_t(8) << 20);
    // A successful wait uses up the id, so a second wait finds no such thread.
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
}

// A request of 16 MiB, above the 8 MiB minimum, must not be cut down to it.
TEST(Threads, LargeStackRequestIsHonoured)
{
    ThreadProbe t;
    int tid = _beginthread(probe, nullptr, 16u << 20, &t);
    ASSERT_GT(tid, 0);
    ULONG id = ULONG(tid);
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    EXPECT_GE(t.stackSize, size_t(16) << 20);
}

TEST(Threads, NoWaitWhileRunning)
{
    ThreadProbe t;
    ASSERT_EQ(DosCreateEventSem(nullptr, &t.go, 0, FALSE), NO_ERROR);
    int tid = _beginthread(probe, nullptr, 0, &t);
    ASSERT_GT(tid, 0);
    ULONG id = ULONG(tid);
    // The thread is held back by the semaphore, so the answer does not depend on timing.
    EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
    EXPECT_EQ(DosPostEventSem(t.go), NO_ERROR);
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    // Closed only after the thread has ended; while it waited, the close would be refused as busy.
    EXPECT_EQ(DosCloseEventSem(t.go), NO_ERROR);
}

TEST(Threads, NoWaitAfterTheEnd)
{
    ThreadProbe t;
    int tid = _beginthread(probe, nullptr, 0, &t);
    ASSERT_GT(tid, 0);
    ULONG id = ULONG(tid);
    APIRET rc;
    Clock::time_point start = Clock::now();
    // Polls because the moment of the end is unknown, and gives up after ten seconds so that a
    // failure does not hang the run.
    while ((rc = DosWaitThread(&id, DCWW_NOWAIT)) == ERROR_THREAD_NOT_TERMINATED && msSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(t.id, id);
}

TEST(Threads, BadWaits)
{
    ULONG id = 0;
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
    // Thread 1 is the caller itself, which would never see its own end.
    id = 1;
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
    id = 100000;
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
    EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
    // A null thread function is refused with -1 and nothing is started.
    EXPECT_EQ(_beginthread(nullptr, nullptr, 0, nullptr), -1);

    ThreadProbe t;
    int tid = _beginthread(probe, nullptr, 0, &t);
    ASSERT_GT(tid, 0);
    id = ULONG(tid);
    // An unknown option must not use up the id: the proper wait after it still succeeds.
    EXPECT_EQ(DosWaitThread(&id, 7), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
}

TEST(Threads, IdsAreSmallStableAndInOrderOfFirstUse)
{
    EXPECT_EQ(pmThreadId(), 1u);
    ULONG first = 0, again = 0, second = 0;
    // Threads not started through _beginthread get an id as well, when they first ask, and keep
    // it.
    std::thread a([&] {
        first = pmThreadId();
        again = pmThreadId();
    });
    // The first thread has ended before the second starts, so the order of their ids is certain.
    a.join();
    std::thread b([&] { second = pmThreadId(); });
    b.join();
    EXPECT_GT(first, 1u);
    EXPECT_EQ(first, again);
    EXPECT_GT(second, first);
    EXPECT_LT(second, 1000u);

    ThreadProbe t;
    int tid = _beginthread(probe, nullptr, 0, &t);
    ASSERT_GT(tid, 0);
    // Both ways of starting a thread draw on the same rising numbers.
    EXPECT_GT(ULONG(tid), second);
    ULONG id = ULONG(tid);
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(t.id, id);
    EXPECT_EQ(pmThreadId(), 1u);
}

// [SECTION] Millisecond counter

ULONG msCount()
{
    ULONG ms = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that has a result.
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms), NO_ERROR);
    return ms;
}

// The reference for the counter. The sum is made in 64 bits and then cut to 32: 5 s and 250000000
// ns give 5250, and the value wraps after about 49.7 days.
ULONG monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ULONG(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

TEST(MsCount, FollowsTheMonotonicClockModulo32Bits)
{
    static_assert(sizeof(ULONG) == 4 && ULONG(-1) > 0, "a 32-bit unsigned counter");
    ULONG before = monotonicMs();
    ULONG ms = msCount();
    ULONG after = monotonicMs();
    // The counter is read between two clock readings and must lie between them. Comparing
    // distances from the first keeps this true across a wrap: with 0xFFFFFFFF, 0 and 1 it reads 1
    // <= 2.
    EXPECT_LE(ULONG(ms - before), ULONG(after - before));
}

TEST(MsCount, NeverGoesBack)
{
    ULONG previous = msCount();
    for (int i = 0; i < 20000; i++) {
        ULONG now = msCount();
        // A step back by 1 would give 0xFFFFFFFF here, while a forward step, even across the wrap,
        // stays small.
        EXPECT_LT(ULONG(now - previous), 0x80000000u) << previous << " then " << now;
        previous = now;
    }
}

TEST(MsCount, IntervalsAcrossASleep)
{
    ULONG start = msCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ULONG elapsed = msCount() - start;
    EXPECT_GE(elapsed, 60u);
    // The upper limit is generous so that a loaded machine does not fail the test.
    EXPECT_LT(elapsed, 60u + 5000u);
}

// Pure arithmetic on the type: 0xFFFFFFF0 + 0x20 wraps to 0x10, and the difference is still 0x20,
// which is why elapsed times may be computed by subtraction.
TEST(MsCount, WrapsAsUnsignedArithmeticExpects)
{
    ULONG beforeWrap = 0xFFFFFFF0u;
    ULONG afterWrap = beforeWrap + 0x20;
    EXPECT_EQ(afterWrap, 0x10u);
    EXPECT_EQ(ULONG(afterWrap - beforeWrap), 0x20u);
}

TEST(MsCount, OtherValuesAndShortBuffers)
{
    // Filled with 7 so that the last check can show that none of the failed calls wrote to the
    // buffer.
    ULONG v[2] = {7, 7};
    EXPECT_EQ(DosQuerySysInfo(1, 1, v, sizeof v), ERROR_INVALID_PARAMETER);
    // Only a range consisting of the counter alone is accepted; a longer one is refused even
    // though the buffer has room.
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT + 1, v, sizeof v), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, v, 2), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(v[0], 7u);
}

// [SECTION] Lead bytes

TEST(DbcsEnv, IsEmptyAndSucceeds)
{
    COUNTRYCODE cc = {0, 0};
    char buffer[16];
    // A known fill shows which bytes the call writes.
    memset(buffer, 0x5A, sizeof buffer);
    // There are no lead bytes, so the whole stated length of 12 is zeroed and the four bytes
    // behind it stay as they were.
    EXPECT_EQ(DosQueryDBCSEnv(12, &cc, buffer), NO_ERROR);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(buffer[i], 0) << i;
    for (int i = 12; i < 16; i++)
        EXPECT_EQ(buffer[i], 0x5A) << i;

    memset(buffer, 0x5A, sizeof buffer);
    // The country may be null, and with a length of 2 only the two zeros that end the list are
    // written.
    EXPECT_EQ(DosQueryDBCSEnv(2, nullptr, buffer), NO_ERROR);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0x5A);
}

} // namespace
