/* The libpurple lock, its release around the handshake wait, and the
 * globals both threads read.
 *
 * [SECTION] Shared globals
 * [SECTION] The lock
 * [SECTION] Handshake waits */
#include "purplelock.h"

#include "parlovi.h"

#include <glib.h>

#include <mutex>

/* [SECTION] Shared globals */

int ipc_socks[2] = {-1, -1};
std::atomic<GMainLoop *> loop;
std::atomic<HWND> smFrameWin;
std::atomic<HWND> smClientWin;
std::atomic<HWND> blistFrameWin;
std::atomic<HWND> blistClientWin;
std::atomic<HWND> progressFrameWin;
std::atomic<HWND> progressClientWin;

/* [SECTION] The lock */

static std::recursive_mutex purpleMutex;
/* How often the calling thread holds the lock, so that a wait can let go of
 * all of it and take it back as it was. */
static thread_local int heldCount;

void purpleLock(void)
{
    purpleMutex.lock();
    heldCount++;
}

void purpleUnlock(void)
{
    heldCount--;
    purpleMutex.unlock();
}

static int releaseAll(void)
{
    int count = heldCount;
    for (int i = 0; i < count; i++)
        purpleUnlock();
    return count;
}

static void retake(int count)
{
    for (int i = 0; i < count; i++)
        purpleLock();
}

/* GLib calls this with its context unlocked; the GUI thread may use
 * libpurple for as long as thread 1 sleeps here, and is woken for what
 * thread 1 posted since it last waited. */
static gint purplePoll(GPollFD *fds, guint count, gint timeout)
{
    int held = releaseAll();
    pmSendGatheredWakeUp();
    gint ready = g_poll(fds, count, timeout);
    retake(held);
    return ready;
}

void installPurplePoll(void)
{
    g_main_context_set_poll_func(nullptr, purplePoll);
}

/* [SECTION] Handshake waits */

/* Only thread 1 waits, one handshake at a time. */
static thread_local int heldBeforeWait;

void unlockPurpleForWait(void)
{
    heldBeforeWait = releaseAll();
}

void relockPurpleAfterWait(void)
{
    retake(heldBeforeWait);
    heldBeforeWait = 0;
}
