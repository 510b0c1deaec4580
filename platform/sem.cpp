/* Event and mutex semaphores, threads, the millisecond counter and the
 * lead-byte query.
 *
 * Sections: Semaphores: events, mutexes. Threads. System values. */
#include "pmsem.h"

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

// [SECTION] Semaphores: events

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

// [SECTION] Semaphores: mutexes

struct MutexSem {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;
    ULONG depth = 0;
    unsigned waiters = 0;
    bool closed = false;
};

pm::HandleTable<MutexSem> &mutexes()
{
    return table<MutexSem>('M');
}

} // namespace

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
    std::shared_ptr<EventSem> sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->closed)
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
    std::shared_ptr<EventSem> sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> held(sem->lock);
    if (sem->closed)
        return ERROR_INVALID_HANDLE;
    sem->waiters++;
    bool posted = waitUntil(held, sem->posted, timeout, [&] { return sem->isPosted; });
    sem->waiters--;
    return posted ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosResetEventSem(HEV hev, PULONG count)
{
    std::shared_ptr<EventSem> sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->closed)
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
    std::shared_ptr<EventSem> sem = events().find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        if (sem->closed)
            return ERROR_INVALID_HANDLE;
        if (sem->waiters)
            return ERROR_SEM_BUSY;
        sem->closed = true;
    }
    events().remove(hev);
    return NO_ERROR;
}

APIRET DosCreateMutexSem(PCSZ name, PHMTX phmtx, ULONG, BOOL owned)
{
    if (!phmtx)
        return ERROR_INVALID_PARAMETER;
    if (name)
        return ERROR_INVALID_NAME;
    auto sem = std::make_shared<MutexSem>();
    if (owned) {
        sem->owner = std::this_thread::get_id();
        sem->depth = 1;
    }
    HMTX hmtx = mutexes().add(std::move(sem));
    if (!hmtx)
        return ERROR_TOO_MANY_SEMAPHORES;
    *phmtx = hmtx;
    return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG timeout)
{
    std::shared_ptr<MutexSem> sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> held(sem->lock);
    if (sem->closed)
        return ERROR_INVALID_HANDLE;
    std::thread::id me = std::this_thread::get_id();
    if (sem->depth && sem->owner == me) {
        if (sem->depth >= maxCount)
            return ERROR_TOO_MANY_SEM_REQUESTS;
        sem->depth++;
        return NO_ERROR;
    }
    sem->waiters++;
    bool free = waitUntil(held, sem->released, timeout, [&] { return sem->depth == 0; });
    sem->waiters--;
    if (!free)
        return ERROR_TIMEOUT;
    sem->owner = me;
    sem->depth = 1;
    return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx)
{
    std::shared_ptr<MutexSem> sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->closed)
        return ERROR_INVALID_HANDLE;
    if (!sem->depth || sem->owner != std::this_thread::get_id())
        return ERROR_NOT_OWNER;
    if (--sem->depth == 0) {
        sem->owner = std::thread::id();
        sem->released.notify_one();
    }
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx)
{
    std::shared_ptr<MutexSem> sem = mutexes().find(hmtx);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        if (sem->closed)
            return ERROR_INVALID_HANDLE;
        if (sem->depth || sem->waiters)
            return ERROR_SEM_BUSY;
        sem->closed = true;
    }
    mutexes().remove(hmtx);
    return NO_ERROR;
}

// [SECTION] Threads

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

} // namespace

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
    pthread_join(thread->handle, nullptr);
    std::lock_guard<std::mutex> guard(all.lock);
    all.byId.erase(*tid);
    return NO_ERROR;
}

// [SECTION] System values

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
