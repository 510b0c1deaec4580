/* The libpurple lock: one recursive mutex that guards all of libpurple.
 *
 * Thread 1 holds it whenever it runs and lets go only while it sleeps in
 * the main loop's poll and while it waits for the GUI thread in a
 * handshake. GUI code takes it briefly around each direct libpurple access
 * with PurpleLockGuard, and never holds it across anything that can block
 * (a modal loop, a semaphore wait, a write to the channel). */
#ifndef PURPLELOCK_H
#define PURPLELOCK_H

#include "pmsem.h"
#include "pmtypes.h"

void purpleLock(void);
void purpleUnlock(void);

class PurpleLockGuard {
public:
    PurpleLockGuard() { purpleLock(); }
    ~PurpleLockGuard() { purpleUnlock(); }
    PurpleLockGuard(const PurpleLockGuard &) = delete;
    PurpleLockGuard &operator=(const PurpleLockGuard &) = delete;
};

/* Thread 1, before the main loop runs: the default main context's poll
 * lets go of the lock while it sleeps. */
void installPurplePoll(void);

/* The handshake wait of thread 1: waits until the GUI posts hev, with the
 * lock released meanwhile. receiver is the window the message was posted
 * to. Returns NO_ERROR when the GUI posted the semaphore, or
 * ERROR_INVALID_HANDLE when the wait was given up because the message can
 * no longer be handled: the receiver was destroyed (the message was
 * dropped) or the GUI thread is ending. The caller still closes hev. */
APIRET waitForGui(HWND receiver, HEV hev);

/* The GUI thread, once its queue exists: handshakes may wait from now on. */
void acceptWaitingOperations(void);
/* The GUI thread, when its message loop has ended: the waiting handshake,
 * if any, is released and later ones return at once. */
void releaseWaitingOperations(void);

#endif
