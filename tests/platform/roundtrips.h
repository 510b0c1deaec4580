/* Thread 1's traffic while a modal loop runs on the GUI thread: another
 * thread posts a message whose mp1 is an event semaphore, which the
 * window's procedure posts back, and waits for it, again and again; when
 * done it posts one last message, which ends the loop. */
#ifndef PM_ROUNDTRIPS_H
#define PM_ROUNDTRIPS_H

#include "pmsem.h"
#include "pmwin.h"

#include <atomic>
#include <thread>

struct RoundTrips {
    HWND target;
    ULONG ping;    /* mp1: the event semaphore to post */
    int count;     /* round trips to make */
    ULONG last;    /* posted after them with lastMp1 and lastMp2 */
    MPARAM lastMp1;
    MPARAM lastMp2;
};

/* Starts the round trips on a thread of their own; *answered counts those
 * that came back. */
inline std::thread startRoundTrips(RoundTrips trips, HEV hev, std::atomic<int> *answered)
{
    return std::thread([trips, hev, answered] {
        for (int i = 0; i < trips.count; i++) {
            ULONG posts;
            if (!WinPostMsg(trips.target, trips.ping, MPFROMLONG(hev), 0) ||
                DosWaitEventSem(hev, 60000) != NO_ERROR || DosResetEventSem(hev, &posts) != NO_ERROR)
                break;
            (*answered)++;
        }
        WinPostMsg(trips.target, trips.last, trips.lastMp1, trips.lastMp2);
    });
}

#endif
