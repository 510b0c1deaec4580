/* Inside the child of runProgramChild: the driver's way onto the program's
 * two threads. Inline, so that it compiles into the test with the
 * program's, Qt's and GLib's headers. */
#ifndef PARLOVI_TESTS_HARNESSTHREADS_H
#define PARLOVI_TESTS_HARNESSTHREADS_H

#include "purplelocal.h"
#include "parlovi.h"
#include "purpleharness.h"
#include "purplelock.h"

#include <QCoreApplication>
#include <glib.h>
#include <purple.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>


struct HarnessTask {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
};

/* Runs the task on the calling thread. Its lock, taken to read work,
 * orders the task's hand-over for the thread sanitizer: GLib's and Qt's
 * own queues are not instrumented. The work runs without it, since it may
 * take the libpurple lock. */
inline void harnessRun(HarnessTask *t)
{
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        work = t->work;
    }
    work();
    std::lock_guard<std::mutex> guard(t->lock);
    t->done = true;
    t->cond.notify_all();
}

inline void harnessWait(HarnessTask *t)
{
    std::unique_lock<std::mutex> guard(t->lock);
    t->cond.wait(guard, [&] { return t->done; });
}

/* Tasks for one of the program's threads, taken in order by a queued call
 * that carries no data of its own: the task, its lock too, is handed over
 * through this queue's lock, which the thread sanitizer sees. */
struct HarnessQueue {
    std::mutex lock;
    std::deque<HarnessTask *> tasks;
};

inline HarnessQueue &harnessGuiQueue()
{
    static HarnessQueue queue;
    return queue;
}

inline HarnessQueue &harnessThread1Queue()
{
    static HarnessQueue queue;
    return queue;
}

inline void harnessQueue(HarnessQueue &queue, HarnessTask *t)
{
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.tasks.push_back(t);
}

inline void harnessRunNext(HarnessQueue &queue)
{
    HarnessTask *next;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        next = queue.tasks.front();
        queue.tasks.pop_front();
    }
    harnessRun(next);
}

/* Runs work on the GUI thread and waits for it: the window system's loop
 * handles Qt's queued calls between its messages. */
inline void onGuiThread(const std::function<void()> &work)
{
    HarnessTask t;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.work = work;
    }
    HarnessQueue &queue = harnessGuiQueue();
    {
        /* Qt makes the call's slot object here and the GUI thread frees it
         * after the call, which takes this lock: so the thread checker,
         * blind to Qt's own locking, sees the two in order. */
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.tasks.push_back(&t);
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  [] { harnessRunNext(harnessGuiQueue()); }, Qt::QueuedConnection);
    }
    harnessWait(&t);
}

inline gboolean harnessRunThread1Task(gpointer)
{
    harnessRunNext(harnessThread1Queue());
    return G_SOURCE_REMOVE;
}

/* Runs work on thread 1, in its GLib loop with the libpurple lock held,
 * and waits for it. */
inline void onThread1(const std::function<void()> &work)
{
    HarnessTask t;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.work = work;
    }
    harnessQueue(harnessThread1Queue(), &t);
    g_main_context_invoke(nullptr, harnessRunThread1Task, nullptr);
    harnessWait(&t);
}

/* Polls test under the libpurple lock. */
inline bool waitInPurple(const std::function<bool()> &test, int ms)
{
    return waitUntil([&] {
        PurpleLockGuard lock;
        return test();
    }, ms);
}

/* How long one step of the program may take: seconds normally, far more
 * on a loaded machine under a sanitizer. A bound, never a wait. */
const int harnessPatienceMs = 60000;

/* The session manager exists: the GUI is up. */
inline bool waitForSessionManager()
{
    return waitUntil([] { return smFrameWin != 0; }, harnessPatienceMs);
}

/* The local server's settings on an XMPP account, and the network
 * preferences of a machine with loopback alone: no port mapping, STUN or
 * address discovery. Thread 1 or under the lock. */
inline void useLocalServer(PurpleAccount *account)
{
    pointAtLocalServer(account);
    useLoopbackNetwork();
}

#endif
