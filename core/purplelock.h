/* The libpurple lock: one recursive mutex that guards all of libpurple.
 *
 * Thread 1 holds it whenever it runs and lets go only while it sleeps in
 * the main loop's poll and while it waits for the GUI thread in a
 * handshake. GUI code takes it briefly around each direct libpurple access
 * with PurpleLockGuard, and never holds it across anything that can block
 * (a modal loop, a semaphore wait, a write to the channel). */
#ifndef PURPLELOCK_H
#define PURPLELOCK_H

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

/* Thread 1, around its wait for the GUI thread in a handshake: lets go of
 * every hold it has on the lock, and takes them back afterwards. */
void unlockPurpleForWait(void);
void relockPurpleAfterWait(void);

#endif
