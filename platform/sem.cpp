/* Event and mutex semaphores, threads, the millisecond counter and the
 * lead-byte query.
 *
 * [SECTION] Semaphores: events
 * [SECTION] Semaphores: mutexes
 * [SECTION] Threads
 * [SECTION] System values */
#include "pmsem.h"
#include "pmwin.h"

#include "handletable.h"
#include "pmlog.h"

#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <thread>

namespace {

/* The classic limit of both a post count and a request count. */
constexpr ULONG maxCount = 0xFFFF;

template <class T>
pm::HandleTable<T> &table(uint8_t tag)
{
    /* Never destroyed: a thread may still use a semaphore during exit. */
    static pm::HandleTable<T> *t = new pm::HandleTable<T>(tag);
    return *t;
}

template <class Ready>
bool waitUntil(std::unique_lock<std::mutex> &held, std::condition_variable &cv, ULONG timeout,
               Ready ready)
{
    if (timeout == SEM_INDEFINITE_WAIT) {
        cv.wait(held, ready);
        return true;
    }
    return cv.wait_for(held, std::chrono::milliseconds(timeout), ready);
}

/* [SECTION] Semaphores: events */

struct EventSem {
    std::mutex lock;
    std::condition_variable posted;
    bool isPosted = false;
    ULONG posts = 0;
    unsigned waiters = 0;
    bool closed = false;
};

pm::HandleTable<EventSem> &events()
{
    return table<EventSem>('E');
}

/* An open event semaphore, locked while this lives: the lock goes before
 * the last reference to the semaphore. */
struct LockedEvent {
    std::shared_ptr<EventSem> sem;
    std::unique_lock<std::mutex> held;
};

/* Its sem is null, and nothing locked, for a handle that is not open. */
LockedEvent lockEvent(HEV hev)
{
    LockedEvent e{events().find(hev), {}};
    if (!e.sem)
        return e;
    e.held = std::unique_lock<std::mutex>(e.sem->lock);
    if (e.sem->closed) {
        e.held.unlock();
        e.sem = nullptr;
    }
    return e;
}

/* [SECTION] Semaphores: mutexes */

/* The memory checker takes its mutex on every allocation and release, so an
 * uncontended request or release is one atomic operation on a word that
 * holds the handle and the owner together: a handle closed, or its slot
 * reused, between the lookup and the take makes the compare fail. Only a
 * thread that has to wait takes the lock. Mutex slots are never freed, so
 * any handle can be looked at without a lock. */
struct MutexWaits {
    std::mutex lock;
    std::condition_variable released;
};

struct MutexSem {
    std::atomic<uint64_t> state{0}; /* handle << 32 | owner's token; 0 once closed */
    std::atomic<unsigned> waiters{0};
    ULONG depth = 0;              /* touched by the owner only */
    MutexWaits *waits = nullptr;  /* made with the slot's first mutex */
};

/* Handles as the other semaphores have them: tag, generation, slot + 1. */
constexpr unsigned mutexIndexBits = 12;
constexpr unsigned mutexGenerationBits = 12;
constexpr size_t maxMutexes = (size_t(1) << mutexIndexBits) - 1;
constexpr uint32_t mutexTag = 'M';
/* Closed slots wait in line this long before reuse, so that a closed
 * handle's generation comes round again only after many closes. */
constexpr size_t minFreeMutexSlots = 64;

/* Looked up on every request and release: constant-initialised, so the
 * lookup is one load, without the guard of a function-local static. */
MutexSem mutexSlots[maxMutexes];

struct MutexTable {
    std::mutex lock; /* creation and close */
    uint32_t generation[maxMutexes];
    size_t used = 0;
    std::deque<size_t> freeSlots;
    MutexTable() { std::fill(std::begin(generation), std::end(generation), 1u); }
};

MutexTable &mutexTable()
{
    /* Never destroyed: a thread may still create or close a mutex during exit. */
    static MutexTable *t = new MutexTable;
    return *t;
}

uint32_t ownerOf(uint64_t state)
{
    return uint32_t(state);
}

uint64_t unownedState(HMTX hmtx)
{
    return uint64_t(hmtx) << 32;
}

/* The mutex of a live handle, with the state word it was seen in. */
MutexSem *liveMutex(HMTX hmtx, uint64_t &state)
{
    size_t index = size_t(hmtx & maxMutexes) - 1;
    if (hmtx > UINT32_MAX || index >= maxMutexes)
        return nullptr;
    MutexSem *sem = &mutexSlots[index];
    state = sem->state.load(std::memory_order_acquire);
    return state >> 32 == hmtx ? sem : nullptr;
}

/* Never 0, which marks an unowned mutex. The layer is linked into programs,
 * never into a library loaded later, so the token needs no call to be found. */
std::atomic<uint32_t> nextOwnerToken{1};
[[gnu::tls_model("initial-exec")]] thread_local uint32_t ownerToken = 0;

uint32_t myOwnerToken()
{
    while (!ownerToken)
        ownerToken = nextOwnerToken.fetch_add(1, std::memory_order_relaxed);
    return ownerToken;
}

/* Out of line, so that the uncontended request saves no registers for it. */
[[gnu::noinline]] APIRET waitForMutex(MutexSem *sem, HMTX hmtx, uint32_t me, ULONG timeout)
{
    const uint64_t unowned = unownedState(hmtx);
    std::unique_lock<std::mutex> held(sem->waits->lock);
    sem->waiters++;
    bool closed = false;
    bool taken = waitUntil(held, sem->waits->released, timeout, [&] {
        uint64_t expected = unowned;
        if (sem->state.compare_exchange_strong(expected, unowned | me))
            return true;
        closed = expected >> 32 != hmtx;
        return closed;
    });
    sem->waiters--;
    if (closed)
        return ERROR_INVALID_HANDLE;
    if (!taken)
        return ERROR_TIMEOUT;
    sem->depth = 1;
    return NO_ERROR;
}

[[gnu::noinline]] void wakeMutexWaiters(MutexSem *sem)
{
    std::lock_guard<std::mutex> guard(sem->waits->lock);
    sem->waits->released.notify_all();
}

} /* namespace */

APIRET DosCreateEventSem(PCSZ name, PHEV phev, ULONG, BOOL posted)
{
    if (!phev)
        return ERROR_INVALID_PARAMETER;
    if (name)
        return ERROR_INVALID_NAME;
    auto sem = std::make_shared<EventSem>();
    if (posted) {
        sem->isPosted = true;
        sem->posts = 1;
    }
    HEV hev = events().add(std::move(sem));
    if (!hev)
        return ERROR_TOO_MANY_SEMAPHORES;
    *phev = hev;
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev)
{
    LockedEvent e = lockEvent(hev);
    EventSem *sem = e.sem.get();
    if (!sem)
        return ERROR_INVALID_HANDLE;
    if (sem->posts >= maxCount)
        return ERROR_TOO_MANY_POSTS;
    sem->posts++;
    if (sem->isPosted)
        return ERROR_ALREADY_POSTED;
    sem->isPosted = true;
    sem->posted.notify_all();
    return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG timeout)
{
    /* What this thread posted may be what the poster of sem waits for. */
    if (timeout != SEM_IMMEDIATE_RETURN)
        pmSendGatheredWakeUp();
    LockedEvent e = lockEvent(hev);
    EventSem *sem = e.sem.get();
    if (!sem)
        return ERROR_INVALID_HANDLE;
    sem->waiters++;
    bool posted = waitUntil(e.held, sem->posted, timeout, [&] { return sem->isPosted; });
    sem->waiters--;
    return posted ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosResetEventSem(HEV hev, PULONG count)
{
    LockedEvent e = lockEvent(hev);
    EventSem *sem = e.sem.get();
    if (!sem)
        return ERROR_INVALID_HANDLE;
    if (count)
        *count = sem->posts;
    if (!sem->isPosted)
        return ERROR_ALREADY_RESET;
    sem->isPosted = false;
    sem->posts = 0;
    return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev)
{
    LockedEvent e = lockEvent(hev);
    EventSem *sem = e.sem.get();
    if (!sem)
        return ERROR_INVALID_HANDLE;
    if (sem->waiters)
        return ERROR_SEM_BUSY;
    sem->closed = true;
    e.held.unlock();
    events().remove(hev);
    return NO_ERROR;
}

APIRET DosCreateMutexSem(PCSZ name, PHMTX phmtx, ULONG, BOOL owned)
{
    if (!phmtx)
        return ERROR_INVALID_PARAMETER;
    if (name)
        return ERROR_INVALID_NAME;
    MutexTable &t = mutexTable();
    std::lock_guard<std::mutex> guard(t.lock);
    size_t index;
    if (t.freeSlots.size() >= minFreeMutexSlots || (t.used == maxMutexes && !t.freeSlots.empty())) {
        index = t.freeSlots.front();
        t.freeSlots.pop_front();
    } else if (t.used < maxMutexes) {
        index = t.used++;
    } else {
        return ERROR_TOO_MANY_SEMAPHORES;
    }
    MutexSem *sem = &mutexSlots[index];
    if (!sem->waits)
        sem->waits = new MutexWaits;
    HMTX hmtx = (HMTX(mutexTag) << (mutexIndexBits + mutexGenerationBits)) |
                (HMTX(t.generation[index]) << mutexIndexBits) | (index + 1);
    sem->depth = owned ? 1 : 0;
    sem->state.store(unownedState(hmtx) | (owned ? myOwnerToken() : 0), std::memory_order_release);
    *phmtx = hmtx;
    return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG timeout)
{
    uint64_t seen;
    MutexSem *sem = liveMutex(hmtx, seen);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    uint32_t me = myOwnerToken();
    if (ownerOf(seen) == me) {
        if (sem->depth >= maxCount)
            return ERROR_TOO_MANY_SEM_REQUESTS;
        sem->depth++;
        return NO_ERROR;
    }
    const uint64_t unowned = unownedState(hmtx);
    if (seen == unowned && sem->state.compare_exchange_strong(seen, unowned | me)) {
        sem->depth = 1;
        return NO_ERROR;
    }

    if (timeout != SEM_IMMEDIATE_RETURN)
        pmSendGatheredWakeUp();
    return waitForMutex(sem, hmtx, me, timeout);
}

APIRET DosReleaseMutexSem(HMTX hmtx)
{
    uint64_t seen;
    MutexSem *sem = liveMutex(hmtx, seen);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    if (ownerOf(seen) != myOwnerToken())
        return ERROR_NOT_OWNER;
    if (--sem->depth)
        return NO_ERROR;
    /* Both sequentially consistent: either a thread about to wait sees the
     * mutex free, or this one sees it waiting. */
    sem->state.store(unownedState(hmtx));
    if (sem->waiters.load())
        wakeMutexWaiters(sem);
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx)
{
    uint64_t seen;
    if (!liveMutex(hmtx, seen))
        return ERROR_INVALID_HANDLE;
    MutexTable &t = mutexTable();
    std::lock_guard<std::mutex> tableGuard(t.lock);
    MutexSem *sem = liveMutex(hmtx, seen);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> guard(sem->waits->lock);
        if (ownerOf(seen) || sem->waiters.load() || !sem->state.compare_exchange_strong(seen, 0))
            return ERROR_SEM_BUSY;
    }
    size_t index = (hmtx & maxMutexes) - 1;
    t.generation[index] = (t.generation[index] + 1) & ((1u << mutexGenerationBits) - 1);
    if (!t.generation[index])
        t.generation[index] = 1;
    t.freeSlots.push_back(index);
    return NO_ERROR;
}

/* [SECTION] Threads */

namespace {

/* Callers size stacks for a system that commits stack pages as they are
 * touched (the GUI thread asks for 128 KiB). Qt's widgets and text layout,
 * fontconfig and libpurple are written for the 8 MiB that Linux gives a
 * thread by default, and the sanitizers need more stack on top; a short
 * stack would crash there, far from the cause. Linux also commits stack
 * pages only when touched, so the larger reservation costs address space,
 * not memory. */
constexpr size_t minStackSize = size_t(8) << 20;

struct Thread {
    pthread_t handle;
    std::atomic<bool> ended{false};
    bool waitedFor = false;
};

struct Threads {
    std::mutex lock;
    std::map<ULONG, std::shared_ptr<Thread>> byId;
};

Threads &threads()
{
    static Threads *t = new Threads;
    return *t;
}

struct ThreadStart {
    void (*fn)(void *);
    void *arg;
    ULONG id;
    std::shared_ptr<Thread> thread;
};

std::atomic<ULONG> nextThreadId{2};
thread_local ULONG threadId = 0;

void *threadMain(void *p)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(p));
    threadId = start->id;
    start->fn(start->arg);
    start->thread->ended = true;
    return nullptr;
}

} /* namespace */

ULONG pmThreadId(void)
{
    if (!threadId)
        threadId = gettid() == getpid() ? 1 : nextThreadId.fetch_add(1);
    return threadId;
}

int _beginthread(void (*fn)(void *), void *, unsigned stackSize, void *arg)
{
    if (!fn)
        return -1;
    auto thread = std::make_shared<Thread>();
    ULONG id = nextThreadId.fetch_add(1);
    auto *start = new ThreadStart{fn, arg, id, thread};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize, minStackSize));
    Threads &all = threads();
    std::lock_guard<std::mutex> guard(all.lock);
    int rc = pthread_create(&thread->handle, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        pmLog("Threads:  cannot start a thread: %s.\n", strerror(rc));
        return -1;
    }
    all.byId[id] = std::move(thread);
    return int(id);
}

APIRET DosWaitThread(PULONG tid, ULONG option)
{
    if (!tid || (option != DCWW_WAIT && option != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    Threads &all = threads();
    std::shared_ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        auto found = all.byId.find(*tid);
        if (found == all.byId.end() || found->second->waitedFor || *tid == pmThreadId())
            return ERROR_INVALID_THREADID;
        thread = found->second;
        if (option == DCWW_NOWAIT && !thread->ended)
            return ERROR_THREAD_NOT_TERMINATED;
        thread->waitedFor = true;
    }
    pmSendGatheredWakeUp();
    pthread_join(thread->handle, nullptr);
    std::lock_guard<std::mutex> guard(all.lock);
    all.byId.erase(*tid);
    return NO_ERROR;
}

/* [SECTION] System values */

APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb)
{
    if (!buf || first != QSV_MS_COUNT || last != QSV_MS_COUNT)
        return ERROR_INVALID_PARAMETER;
    if (cb < sizeof(ULONG))
        return ERROR_BUFFER_OVERFLOW;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ULONG ms = ULONG(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
    memcpy(buf, &ms, sizeof ms);
    return NO_ERROR;
}

APIRET DosQueryDBCSEnv(ULONG cb, void *, PCHAR buf)
{
    if (!buf)
        return ERROR_INVALID_PARAMETER;
    memset(buf, 0, cb);
    return cb < 2 ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}
