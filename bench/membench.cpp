// Cost of a checked allocation and release against plain malloc/free, with
// the table already holding 1,000, 100,000 and 1,000,000 addresses, live or
// released; then what a checked pair cannot do without: the run-time pair,
// taking and giving back the table's mutex twice, and a clock read for the
// stamps of each of the two operations. Last, what the checker keeps
// resident beside the blocks themselves for as many live addresses.

#include "memorycheck.h"
#include "pmsem.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int rounds = 200000;

/* Nanoseconds per allocation plus release of size bytes. */
template <class Alloc, class Release>
double perPair(size_t size, Alloc alloc, Release release)
{
    /* A few blocks in flight, as in a program, not one address over and over. */
    void *ring[8] = {};
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; i++) {
        int slot = i & 7;
        if (ring[slot])
            release(ring[slot]);
        ring[slot] = alloc(size);
    }
    for (void *p : ring)
        if (p)
            release(p);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

double plain(size_t size)
{
    return perPair(size, [](size_t n) { return malloc(n); }, [](void *p) { free(p); });
}

double checked(size_t size)
{
    return perPair(
        size, [](size_t n) { return hijacked_malloc(n, __FILE__, __LINE__); },
        [](void *p) { hijacked_free(p, __FILE__, __LINE__); });
}

/* Nanoseconds per call of step, over as many calls as a table row makes. */
template <class Step>
double perStep(Step step)
{
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; i++)
        step();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

void printFloor(void)
{
    initializeMemoryChecker(nullptr);
    double plain24 = plain(24);
    double locks = 2 * perStep([] {
        DosRequestMutexSem(memMutex, SEM_INDEFINITE_WAIT);
        DosReleaseMutexSem(memMutex);
    });
    volatile int64_t sink = 0;
    double clocks = 2 * perStep([&] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        sink = sink + now.tv_nsec;
    });
    shutdownMemoryChecker();
    double floor = plain24 + locks + clocks;
    printf("\nfloor of a checked 24-byte pair, ns: run-time pair %.1f + mutex twice %.1f + clock twice %.1f"
           " = %.1f (%.2fx)\n",
           plain24, locks, clocks, floor, floor / plain24);
}

long residentKib(void)
{
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* Growth of the resident set while count 24-byte blocks are allocated,
 * checked or plain (plain ones with room for the guards). */
long residentGrowth(int count, bool checked)
{
    malloc_trim(0);
    long before = residentKib();
    if (checked)
        initializeMemoryChecker(nullptr);
    std::vector<void *> blocks(size_t(count), nullptr);
    for (void *&p : blocks)
        p = checked ? hijacked_malloc(24, __FILE__, __LINE__) : malloc(24 + 16);
    long grown = residentKib() - before;
    for (void *p : blocks) {
        if (checked)
            hijacked_free(p, __FILE__, __LINE__);
        else
            free(p);
    }
    if (checked)
        shutdownMemoryChecker();
    return grown;
}

void printResident(void)
{
    printf("\nchecker's resident KiB beside its blocks:");
    for (int count : {1000, 30000, 100000, 1000000})
        printf("  %d live: %ld", count, residentGrowth(count, true) - residentGrowth(count, false));
    printf("\n");
}

} // namespace

int main()
{
    printf("membench: ns per allocation + release, %d rounds each\n", rounds);
    printf("%-10s %-9s %6s %10s %10s %7s\n", "addresses", "state", "bytes", "plain", "checked", "ratio");
    for (int filled : {1000, 100000, 1000000}) {
        for (bool live : {true, false}) {
            initializeMemoryChecker(nullptr);
            std::vector<void *> blocks(size_t(filled), nullptr);
            for (void *&p : blocks)
                p = hijacked_malloc(24, __FILE__, __LINE__);
            if (!live) {
                /* Released but kept, so that their addresses stay in the table. */
                for (void *p : blocks)
                    CHECKED_FREE_TRACER(p, __FILE__, __LINE__, 1);
            }
            for (size_t size : {size_t(24), size_t(4096)}) {
                double p = plain(size), c = checked(size);
                printf("%-10d %-9s %6zu %10.1f %10.1f %6.2fx\n", filled, live ? "live" : "released", size,
                       p, c, c / p);
            }
            for (void *p : blocks) {
                if (live)
                    hijacked_free(p, __FILE__, __LINE__);
                else
                    free((char *)p - 8);
            }
            shutdownMemoryChecker();
        }
    }
    printFloor();
    printResident();
    return 0;
}
