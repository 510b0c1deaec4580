/* Thread 1 for the end-to-end tests and benchmarks: libpurple with the
 * program's UI operations on a thread of its own, its GLib loop watching
 * the command channel as the program's thread 1 does and running the tasks
 * handed to it. The caller's thread is the GUI thread; pump lets it keep
 * dispatching while it waits. */
#ifndef PARLOVI_TESTS_SERVERS_THREAD1_H
#define PARLOVI_TESTS_SERVERS_THREAD1_H

#include "bridge.h"
#include "ipc.h"
#include "purplelocal.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "purplelock.h"
#include "xmppserver.h"

#include <purple.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace thread1 {

inline GMainLoop *mainLoop;
inline std::thread running;
inline std::atomic<bool> ended;

/* The program's loop in small: Qt's events for up to qtMs, every queued
 * message but WM_QUIT, which ends no loop here, then a rest of restUs that
 * leaves thread 1 the libpurple lock. */
inline void pumpMessages(HAB hab, int qtMs = 2, useconds_t restUs = 1000)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, qtMs);
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        if (q.msg != WM_QUIT)
            WinDispatchMsg(hab, &q);
    if (restUs)
        usleep(restUs);
}

inline bool pumpUntil(const std::function<bool()> &done, const std::function<void()> &pump,
                      int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    bool finished;
    while (!(finished = done()) && timer.elapsed() < ms)
        pump();
    return finished;
}

struct Task {
    std::function<void()> work;
    std::atomic<bool> done{false};
};

/* Tasks go to thread 1 through a queue under a lock of their own, and an
 * eventfd that thread 1's loop watches wakes it: GLib is not instrumented,
 * so the thread sanitizer would see neither a task nor the source of an
 * idle call that this thread made and thread 1 freed as handed over. */
inline std::mutex tasksLock;
inline std::deque<Task *> tasks;
inline int tasksFd = -1;

inline void runTasks(gpointer, gint fd, PurpleInputCondition)
{
    uint64_t count;
    if (read(fd, &count, sizeof count) < 0)
        return;
    for (;;) {
        Task *t;
        {
            std::lock_guard<std::mutex> hold(tasksLock);
            if (tasks.empty())
                return;
            t = tasks.front();
            tasks.pop_front();
        }
        t->work();
        t->done = true;
    }
}

/* Starts t on thread 1 and returns at once. */
inline void post(Task *t)
{
    {
        std::lock_guard<std::mutex> hold(tasksLock);
        tasks.push_back(t);
    }
    uint64_t one = 1;
    ssize_t written = write(tasksFd, &one, sizeof one);
    (void)written;
}

inline void body(std::string userDir, bool logs, std::atomic<bool> *ready)
{
    purpleLock();
    installPurplePoll();
    purple_util_set_user_dir(userDir.c_str());
    installUiOps();
    purple_core_init(PARLOVI_UI);
    useLoopbackNetwork();
    /* The conversation log's writer calls localtime, which the thread
     * sanitizer flags against GLib's own threads. */
    if (!logs)
        purple_prefs_set_bool("/purple/logging/log_ims", FALSE);
    /* Both watches go with the loop: a thread 1 started again on the same
     * default context would otherwise have two readers of the channel. */
    guint channelWatch =
        glib_input_add(ipc_socks[0], PURPLE_INPUT_READ, plv_communicate_to_thread1, NULL);
    guint tasksWatch = glib_input_add(tasksFd, PURPLE_INPUT_READ, runTasks, NULL);
    *ready = true;
    g_main_loop_run(mainLoop);
    g_source_remove(channelWatch);
    g_source_remove(tasksWatch);
    if (loop.exchange(nullptr))
        purple_core_quit();
    purpleUnlock();
    ended = true;
}

/* Makes the channel's socket pair and starts thread 1 on libpurple's user
 * folder userDir, with conversation logs as libpurple keeps them or none;
 * false when it did not come up. */
inline bool start(const std::string &userDir, bool logs, const std::function<void()> &pump)
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks) != 0)
        return false;
    tasksFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (tasksFd < 0)
        return false;
    mainLoop = g_main_loop_new(nullptr, FALSE);
    loop = mainLoop;
    ended = false;
    std::atomic<bool> ready{false};
    running = std::thread(body, userDir, logs, &ready);
    return pumpUntil([&] { return ready.load(); }, pump);
}

/* Tells thread 1 to quit unless it ended, waits for it and closes the
 * channel. */
inline void stop(const std::function<void()> &pump)
{
    if (running.joinable()) {
        if (!ended)
            ipcWriteCode(IPC_QUIT);
        pumpUntil([] { return ended.load(); }, pump);
        running.join();
        g_main_loop_unref(mainLoop);
        /* What thread 1 posted last (a sign-in's progress texts, say) is
         * taken in and freed before a leak check counts it. */
        pump();
    }
    if (tasksFd >= 0) {
        close(tasksFd);
        tasksFd = -1;
    }
    ipcCloseChannel();
}

/* What a test with a stand-in session manager takes down at its end:
 * smFrame (0 for none) with the program's handles of it, thread 1, the
 * local prosody, the user's folder userDir and the anchor block hab. */
inline void stopWithStandIn(HWND smFrame, HAB hab, const std::string &userDir,
                            const std::function<void()> &pump)
{
    if (smFrame)
        WinDestroyWindow(smFrame);
    smFrameWin = smClientWin = 0;
    stop(pump);
    stopProsody();
    removeTree(userDir);
    WinTerminate(hab);
}

/* Runs work on thread 1 and waits for it, pumping meanwhile; false when it
 * did not end within ms. */
inline bool run(const std::function<void()> &work, const std::function<void()> &pump,
                int ms = 20000)
{
    Task t;
    t.work = work;
    post(&t);
    return pumpUntil([&] { return t.done.load(); }, pump, ms);
}

/* A jabber account on the local prosody, made by thread 1 as the session
 * editor asks for one; null when it did not appear. */
inline PurpleAccount *createXmppAccount(const char *name, const std::string &password,
                                        const std::function<void()> &pump, int ms = 10000)
{
    ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)checkedStrdup(name),
                   (uintptr_t)checkedStrdup(password.c_str()), (uintptr_t)checkedStrdup("prpl-jabber"));
    PurpleAccount *account = nullptr;
    pumpUntil(
        [&] {
            PurpleLockGuard lock;
            return (account = purple_accounts_find(name, "prpl-jabber")) != nullptr;
        },
        pump, ms);
    if (!account)
        return nullptr;
    PurpleLockGuard lock;
    pointAtLocalServer(account);
    return account;
}

} // namespace thread1

#endif
