/* Inside the child of runProgramChild: the driver's way onto the program's
 * two threads. Inline, so that it compiles into the test with the
 * program's, Qt's and GLib's headers. */
#ifndef PARLOVI_TESTS_HARNESSTHREADS_H
#define PARLOVI_TESTS_HARNESSTHREADS_H

#include "parlovi.h"
#include "purpleharness.h"
#include "purplelock.h"

#include <QCoreApplication>
#include <glib.h>
#include <purple.h>

#include <condition_variable>
#include <functional>
#include <mutex>


/* Runs work on the GUI thread and waits for it: the window system's loop
 * handles Qt's queued calls between its messages. */
inline void onGuiThread(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

struct HarnessTask {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
};

inline gboolean harnessRunTask(gpointer data)
{
    HarnessTask *t = (HarnessTask *)data;
    t->work();
    std::lock_guard<std::mutex> guard(t->lock);
    t->done = true;
    t->cond.notify_all();
    return G_SOURCE_REMOVE;
}

/* Runs work on thread 1, in its GLib loop with the libpurple lock held,
 * and waits for it. */
inline void onThread1(const std::function<void()> &work)
{
    HarnessTask t;
    t.work = work;
    g_main_context_invoke(nullptr, harnessRunTask, &t);
    std::unique_lock<std::mutex> guard(t.lock);
    t.cond.wait(guard, [&] { return t.done; });
}

/* Polls test under the libpurple lock. */
inline bool waitInPurple(const std::function<bool()> &test, int ms)
{
    return waitUntil([&] {
        PurpleLockGuard lock;
        return test();
    }, ms);
}

/* The session manager exists: the GUI is up. */
inline bool waitForSessionManager()
{
    return waitUntil([] { return smFrameWin != 0; }, 20000);
}

/* The local server's settings on an XMPP account, and the network
 * preferences of a machine with loopback alone: no port mapping, STUN or
 * address discovery. Thread 1 or under the lock. */
inline void useLocalServer(PurpleAccount *account)
{
    for (const XmppAccountSetting &s : xmppAccountSettings)
        if (s.text)
            purple_account_set_string(account, s.key, s.text);
        else
            purple_account_set_int(account, s.key, prosodyPort());
    purple_prefs_set_bool("/purple/network/map_ports", FALSE);
    purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
    purple_prefs_set_string("/purple/network/public_ip", "127.0.0.1");
    purple_prefs_set_string("/purple/network/stun_server", "");
}

#endif
