/* Checked allocation, the block tracer, access checks and the leak report.
 *
 * Records are found by address through an open-addressing index, and once
 * the table has filled the released records sit in a heap ordered by
 * (msStamp, table index), so the record reused or recycled is the one a scan
 * of the table in order would pick, without the scan. The checker allocates
 * its own tables from the run-time library, never through itself.
 *
 * [SECTION] Stamps       an operation's calendar and millisecond stamps
 * [SECTION] Index by address, released heap, secret flags
 * [SECTION] Reports      printing a finding, never from inside another
 * [SECTION] Start
 * [SECTION] Allocation and release
 * [SECTION] Access checks
 * [SECTION] Leak report */
#include "memorycheck.h"

#include "pmsem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

MemTracerRecord *memTracer = nullptr;
LONG numMemTracers = 0;
LONG allocMemTracers = 0;
HMTX memMutex = 0;
MemPrintFunc printFunc = nullptr;

/* The system's millisecond counter (same clock and origin as QSV_MS_COUNT),
 * read from the coarse clock: a tick's resolution is all a stamp needs. The
 * stamps compute the same value without this read while it is the seam's. */
static ULONG systemMsCounter(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return ULONG(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

static int heapIntact(void)
{
    return 0;
}

ULONG (*memMsCounter)(void) = systemMsCounter;
int (*memHeapCheck)(void) = heapIntact;

/* [SECTION] Stamps */

/* An operation's two stamps come from one read of the coarse calendar clock:
 * its seconds are what time() gives, and the millisecond counter is that
 * time plus the distance between the two clocks, which the counter's clock
 * read above would give exactly. The distance changes only when the calendar
 * clock is set or the system resumes; it is measured again whenever the
 * counter so computed leaves its 67 ms window, as any such jump of that size
 * or more makes it do at once. Guarded by memMutex. */
static int64_t counterMinusCalendarNs = 0;
static int64_t stampWindow = -1;
static const unsigned stampWindowBits = 26;

static int64_t nsOf(const struct timespec &t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/* Returns the calendar time it measured at. */
static struct timespec measureClockDistance(void)
{
    struct timespec before, counter, after;
    /* Both calendar reads in one tick: the counter's read is of that tick too. */
    do {
        clock_gettime(CLOCK_REALTIME_COARSE, &before);
        clock_gettime(CLOCK_MONOTONIC_COARSE, &counter);
        clock_gettime(CLOCK_REALTIME_COARSE, &after);
    } while (nsOf(before) != nsOf(after));
    counterMinusCalendarNs = nsOf(counter) - nsOf(before);
    return before;
}

static void takeStamps(time_t &calendar, uint32_t &ms)
{
    if (memMsCounter != systemMsCounter) {
        calendar = time(nullptr);
        ms = memMsCounter();
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    int64_t counter = nsOf(now) + counterMinusCalendarNs;
    if (counter >> stampWindowBits != stampWindow) {
        now = measureClockDistance();
        counter = nsOf(now) + counterMinusCalendarNs;
        stampWindow = counter >> stampWindowBits;
    }
    calendar = now.tv_sec;
    ms = uint32_t(uint64_t(counter) / 1000000);
}

static const unsigned char frontGuard[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0xA5, 0x5F, 0xAC, 0xED};
static const unsigned char rearGuard[8] = {0xFA, 0xCE, 0x0F, 0xF1, 0xBE, 0xA7, 0xAC, 0xE5};

/* [SECTION] Index by address, released heap, secret flags */

/* Slot -> record index + 1; 0 is an empty slot. Every used record has its
 * address here, live or released. The index starts small and doubles while
 * it holds more than a quarter of its slots, so that its resident pages
 * follow the records in use (its slots are hit at random) and the probes
 * stay short; at its largest it has twice the table's capacity. */
static int32_t *addrIndex = nullptr;
static unsigned addrIndexBits = 0;
static size_t addrIndexMask = 0;
static const unsigned firstIndexBits = 12;
static unsigned lastIndexBits = 0;

/* Released records, a binary heap on (msStamp, index); heapPos[i] is
 * record i's place in it, or -1 while the record is live. Only a full table
 * recycles, so the heap is built the first time the table is full and kept
 * from then on: before that, keeping it would cost every release. */
static int32_t *releasedHeap = nullptr;
static int32_t *heapPos = nullptr;
static int32_t releasedCount = 0;
static bool heapKept = false;

static unsigned char *secretFlags = nullptr;

static size_t slotOf(const void *address)
{
    uint64_t h = uint64_t(uintptr_t(address)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> (64 - addrIndexBits));
}

static inline int32_t indexFind(const void *address)
{
    for (size_t s = slotOf(address);; s = (s + 1) & addrIndexMask) {
        int32_t v = addrIndex[s];
        if (!v)
            return -1;
        if (memTracer[v - 1].address == address)
            return v - 1;
    }
}

/* The record last released: the run-time heap usually hands its address out
 * next, and then the index need not be searched. */
static int32_t lastReleased = -1;

static int32_t recordOfNewBlock(const void *address)
{
    if (lastReleased >= 0 && memTracer[lastReleased].address == address)
        return lastReleased;
    return indexFind(address);
}

static void indexInsert(const void *address, int32_t record)
{
    size_t s = slotOf(address);
    while (addrIndex[s])
        s = (s + 1) & addrIndexMask;
    addrIndex[s] = record + 1;
}

/* Rehashes the used records into an index of twice the size. False, with
 * the index as it was, when the run-time library has no room for it. */
static bool indexGrow(void)
{
    int32_t *larger = (int32_t *)calloc(size_t(2) << addrIndexBits, sizeof(int32_t));
    if (!larger)
        return false;
    free(addrIndex);
    addrIndex = larger;
    addrIndexBits++;
    addrIndexMask = (size_t(1) << addrIndexBits) - 1;
    for (int32_t i = 0; i < numMemTracers; i++)
        indexInsert(memTracer[i].address, i);
    return true;
}

/* Room for one more address; false when the index cannot grow and is half
 * full already. */
static bool indexRoomForOneMore(void)
{
    size_t wanted = size_t(numMemTracers) + 1;
    if (wanted * 8 <= addrIndexMask + 1 || addrIndexBits == lastIndexBits)
        return true;
    return indexGrow() || wanted * 2 <= addrIndexMask + 1;
}

/* Backward-shift deletion: no tombstones, so probes stay short for ever. */
static void indexErase(const void *address)
{
    size_t hole = slotOf(address);
    while (memTracer[addrIndex[hole] - 1].address != address)
        hole = (hole + 1) & addrIndexMask;
    for (size_t s = (hole + 1) & addrIndexMask; addrIndex[s]; s = (s + 1) & addrIndexMask) {
        size_t home = slotOf(memTracer[addrIndex[s] - 1].address);
        if (((s - home) & addrIndexMask) >= ((s - hole) & addrIndexMask)) {
            addrIndex[hole] = addrIndex[s];
            hole = s;
        }
    }
    addrIndex[hole] = 0;
}

static bool heapLess(int32_t a, int32_t b)
{
    uint32_t sa = memTracer[a].msStamp, sb = memTracer[b].msStamp;
    return sa != sb ? sa < sb : a < b;
}

static void heapSet(int32_t pos, int32_t record)
{
    releasedHeap[pos] = record;
    heapPos[record] = pos;
}

static void heapSiftUp(int32_t pos)
{
    int32_t record = releasedHeap[pos];
    while (pos > 0) {
        int32_t parent = (pos - 1) / 2;
        if (!heapLess(record, releasedHeap[parent]))
            break;
        heapSet(pos, releasedHeap[parent]);
        pos = parent;
    }
    heapSet(pos, record);
}

static void heapSiftDown(int32_t pos)
{
    int32_t record = releasedHeap[pos];
    for (;;) {
        int32_t child = 2 * pos + 1;
        if (child >= releasedCount)
            break;
        if (child + 1 < releasedCount && heapLess(releasedHeap[child + 1], releasedHeap[child]))
            child++;
        if (!heapLess(releasedHeap[child], record))
            break;
        heapSet(pos, releasedHeap[child]);
        pos = child;
    }
    heapSet(pos, record);
}

static void heapInsert(int32_t record)
{
    heapSet(releasedCount++, record);
    heapSiftUp(releasedCount - 1);
}

static void heapRemove(int32_t record)
{
    int32_t pos = heapPos[record];
    heapPos[record] = -1;
    int32_t last = releasedHeap[--releasedCount];
    if (pos == releasedCount)
        return;
    heapSet(pos, last);
    heapSiftUp(pos);
    heapSiftDown(heapPos[last]);
}

static void buildReleasedHeap(void)
{
    releasedCount = 0;
    for (int32_t i = 0; i < numMemTracers; i++) {
        if (memTracer[i].freeFile)
            heapSet(releasedCount++, i);
        else
            heapPos[i] = -1;
    }
    for (int32_t pos = releasedCount / 2 - 1; pos >= 0; pos--)
        heapSiftDown(pos);
    heapKept = true;
}

static void recordReleased(int32_t record)
{
    if (heapKept)
        heapInsert(record);
}

static void recordLiveAgain(int32_t record)
{
    if (heapKept && heapPos[record] >= 0)
        heapRemove(record);
}

/* [SECTION] Reports */

/* Set while this thread prints a report. The print function allocates
 * through the checker; a fault it meets there (a full table, an exhausted
 * heap) would report again, and again, for ever. Such nested findings keep
 * their effect but are not printed. */
static thread_local int reporting = 0;

#define REPORT(...)                          \
    do {                                     \
        if (printFunc && !reporting) {       \
            reporting++;                     \
            printFunc(__VA_ARGS__);          \
            reporting--;                     \
        }                                    \
    } while (0)

/* asctime form: 24 characters and a newline. */
struct TimeText {
    char text[32];
};

static TimeText timeText(time_t t)
{
    TimeText out;
    struct tm local;
    if (!localtime_r(&t, &local) || !asctime_r(&local, out.text))
        strcpy(out.text, "???\n");
    return out;
}

static unsigned long hexAddress(const void *p)
{
    return (unsigned long)uintptr_t(p);
}

/* One word compare: the run-time memcmp is a call on every release. */
static bool guardIntact(const void *at, const unsigned char *guard)
{
    uint64_t seen, expected;
    memcpy(&seen, at, 8);
    memcpy(&expected, guard, 8);
    return seen == expected;
}

static bool frontIntact(const MemTracerRecord &r)
{
    return guardIntact((const unsigned char *)r.address - 8, frontGuard);
}

static bool rearIntact(const MemTracerRecord &r)
{
    return guardIntact((const unsigned char *)r.address + r.size, rearGuard);
}

/* Out of line: the usual release finds both guards intact. The record is a
 * copy, since a report line may reuse or recycle records before the next. */
[[gnu::noinline, gnu::cold]] static void reportDamage(MemTracerRecord r, bool front, bool rear,
                                                    const char *operation, const char *file, int line)
{
    if (!front) {
        REPORT("MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS DETECTED.\n");
        REPORT("MEMORY WRITE BEFORE THE START OF ALLOCATED BLOCK 0x%08lx (size %ld).\n",
               hexAddress(r.address), long(r.size));
        REPORT("BLOCK WAS ALLOCATED IN %s LINE %d at time %s.\n", r.allocFile, r.allocLine,
               timeText(r.allocTime).text);
        REPORT("DETECTED IN %s OPERATION IN %s LINE %d.\n", operation, file, line);
    }
    if (!rear) {
        REPORT("MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS DETECTED.\n");
        REPORT("MEMORY WRITE BEYOND THE END OF ALLOCATED BLOCK 0x%08lx (size %ld).\n",
               hexAddress(r.address), long(r.size));
        REPORT("BLOCK WAS ALLOCATED IN %s LINE %d at time %s.\n", r.allocFile, r.allocLine,
               timeText(r.allocTime).text);
        REPORT("DETECTED IN %s OPERATION IN %s LINE %d.\n", operation, file, line);
    }
}

/* The guard reports of a live block; operation names where it was found. */
static void reportGuards(const MemTracerRecord &live, const char *operation, const char *file, int line)
{
    bool front = frontIntact(live), rear = rearIntact(live);
    if (!front || !rear)
        reportDamage(live, front, rear, operation, file, line);
}

static void lockTable(void)
{
    DosRequestMutexSem(memMutex, SEM_INDEFINITE_WAIT);
}

static void unlockTable(void)
{
    DosReleaseMutexSem(memMutex);
}

static void checkHeap(const char *when, const char *operation)
{
    /* Not even a call for the stand-in that finds every heap intact. */
    if (memHeapCheck != heapIntact && memHeapCheck() != 0) {
        REPORT("HEAP CORRUPTION DETECTED %s %s.\nFILE: %s\nLINE: %d\n\n", when, operation, __FILE__,
               __LINE__);
        exit(1);
    }
}

/* [SECTION] Start */

static void abortStart(const char *message)
{
    if (printFunc)
        printFunc("%s", message);
    else
        fputs(message, stderr);
    exit(999);
}

void initializeMemoryChecker(MemPrintFunc print)
{
    printFunc = print;
    lastIndexBits = 1;
    while ((size_t(1) << lastIndexBits) < size_t(2) * MEM_TRACER_CAPACITY)
        lastIndexBits++;
    addrIndexBits = firstIndexBits;
    addrIndexMask = (size_t(1) << addrIndexBits) - 1;
    memTracer = (MemTracerRecord *)malloc(sizeof(MemTracerRecord) * MEM_TRACER_CAPACITY);
    addrIndex = (int32_t *)calloc(addrIndexMask + 1, sizeof(int32_t));
    releasedHeap = (int32_t *)malloc(sizeof(int32_t) * MEM_TRACER_CAPACITY);
    heapPos = (int32_t *)malloc(sizeof(int32_t) * MEM_TRACER_CAPACITY);
    secretFlags = (unsigned char *)malloc(MEM_TRACER_CAPACITY);
    if (!memTracer || !addrIndex || !releasedHeap || !heapPos || !secretFlags) {
        free(memTracer);
        free(addrIndex);
        free(releasedHeap);
        free(heapPos);
        free(secretFlags);
        memTracer = nullptr;
        abortStart("MEMORY MANAGER COULD NOT ALLOCATE ITS BLOCK TABLE!  ** ABORT!! **\n");
    }
    numMemTracers = 0;
    allocMemTracers = MEM_TRACER_CAPACITY;
    releasedCount = 0;
    heapKept = false;
    lastReleased = -1;
    memMutex = 0;
    if (DosCreateMutexSem(nullptr, &memMutex, 0, FALSE) != NO_ERROR)
        abortStart("MEMORY MANAGER COULD NOT CREATE MUTEX SEMAPHORE!  ** ABORT!! **\n");
}

/* [SECTION] Allocation and release */

/* The record a block at this address takes: the address's own, a new one,
 * or the released one with the oldest stamp; -1 when every record is live. */
static int32_t recordFor(void *block)
{
    int32_t record = recordOfNewBlock(block);
    if (record >= 0) {
        recordLiveAgain(record);
        return record;
    }
    if (numMemTracers < allocMemTracers) {
        if (!indexRoomForOneMore())
            return -1;
        record = numMemTracers++;
    } else {
        if (!heapKept)
            buildReleasedHeap();
        if (releasedCount == 0)
            return -1;
        record = releasedHeap[0];
        heapRemove(record);
        indexErase(memTracer[record].address);
    }
    indexInsert(block, record);
    return record;
}

void *CHECKED_MALLOC_TRACER(size_t size, const char *file, int line, int mode, void *oldBlock)
{
    if (size == 0) {
        REPORT("MEMORY MANAGEMENT FAULT!!: ALLOC OF SIZE 0\n");
        REPORT("ALLOC IN %s LINE %d.\n", file, line);
        return nullptr;
    }
    if (size > MEM_MAX_BLOCK_SIZE) {
        REPORT("MEMORY MANAGEMENT FAULT!!: ALLOC SIZE OUT OF RANGE\n");
        REPORT("ALLOC IN %s LINE %d.  SIZE REQUESTED WAS %lu.\n", file, line, (unsigned long)size);
        return nullptr;
    }
    unsigned char *raw;
    if (mode == 2)
        raw = (unsigned char *)calloc(size + 16, 1);
    else if (mode == 1 && oldBlock)
        raw = (unsigned char *)realloc((unsigned char *)oldBlock - 8, size + 16);
    else
        raw = (unsigned char *)malloc(size + 16);
    if (!raw) {
        /* A failed resize leaves the old block where it was, still the
         * caller's: it is live again, not released. */
        if (mode == 1 && oldBlock && memTracer) {
            lockTable();
            int32_t old = indexFind(oldBlock);
            if (old >= 0 && memTracer[old].freeFile) {
                recordLiveAgain(old);
                memTracer[old].freeFile = nullptr;
                memTracer[old].freeLine = 0;
                memTracer[old].freeTime = 0;
            }
            unlockTable();
        }
        REPORT("MEMORY MANAGEMENT FAULT!!: CRTL function returned NULL address.\n");
        REPORT("ALLOC IN %s LINE %d.  SIZE REQUESTED WAS %ld.\n", file, line, long(size));
        return nullptr;
    }
    memcpy(raw, frontGuard, 8);
    memcpy(raw + 8 + size, rearGuard, 8);
    void *block = raw + 8;
    if (!memTracer)
        return block;

    lockTable();
    int32_t record = recordFor(block);
    if (record < 0) {
        REPORT("WARNING: Memory tracer history is full.  This may produce false hits\n");
        REPORT("         pertaining to the block allocated at 0x%08lx.\n", hexAddress(block));
        unlockTable();
        return block;
    }
    MemTracerRecord &r = memTracer[record];
    r.address = block;
    r.allocFile = file;
    r.allocLine = line;
    takeStamps(r.allocTime, r.msStamp);
    r.size = int32_t(size);
    r.freeFile = nullptr;
    r.freeLine = 0;
    r.freeTime = 0;
    secretFlags[record] = 0;
    unlockTable();
    return block;
}

enum FreeResult { FREE_NULL, FREE_UNKNOWN, FREE_AGAIN, FREE_DONE };

static FreeResult freeTracer(void *block, const char *file, int line, int mode)
{
    if (!block) {
        REPORT("MEMORY MANAGEMENT FAULT!!: FREE NULL POINTER\n");
        REPORT("ATTEMPTED TO FREE NULL POINTER IN %s LINE %d.\n", file, line);
        return FREE_NULL;
    }
    if (!memTracer) {
        /* Not running (before the start or after the leak report): the
         * block was handed out untracked, with its guards. */
        if (mode == 0 && guardIntact((unsigned char *)block - 8, frontGuard))
            free((unsigned char *)block - 8);
        return FREE_DONE;
    }
    lockTable();
    int32_t record = indexFind(block);
    if (record < 0) {
        REPORT("MEMORY MANAGEMENT FAULT!!: FREE A NON-ALLOCATED BLOCK (0x%08lx)\n", hexAddress(block));
        REPORT("BAD FREE IN %s LINE %d.\n", file, line);
        unlockTable();
        return FREE_UNKNOWN;
    }
    MemTracerRecord &live = memTracer[record];
    if (live.freeFile) {
        MemTracerRecord r = live;
        REPORT("MEMORY MANAGEMENT FAULT!!: MULTIPLE FREES (0x%08lx)\n", hexAddress(block));
        REPORT("BLOCK ALLOCATED IN %s LINE %d at time %s.\n", r.allocFile, r.allocLine,
               timeText(r.allocTime).text);
        REPORT("BLOCK DEALLOCATED IN %s LINE %d at time %s.\n", r.freeFile, r.freeLine,
               timeText(r.freeTime).text);
        REPORT("ADDITIONAL FREE IN %s LINE %d.\n", file, line);
        unlockTable();
        return FREE_AGAIN;
    }
    reportGuards(live, "FREE", file, line);
    if (mode == 0)
        free((unsigned char *)block - 8);
    live.freeFile = file;
    live.freeLine = line;
    takeStamps(live.freeTime, live.msStamp);
    recordReleased(record);
    lastReleased = record;
    unlockTable();
    return FREE_DONE;
}

void CHECKED_FREE_TRACER(void *block, const char *file, int line, int mode)
{
    freeTracer(block, file, line, mode);
}

void *hijacked_malloc(size_t size, const char *file, int line)
{
    checkHeap("PRIOR TO", "MALLOC");
    void *block = CHECKED_MALLOC_TRACER(size, file, line, 0, nullptr);
    checkHeap("AFTER", "MALLOC");
    return block;
}

void *hijacked_calloc(size_t count, size_t size, const char *file, int line)
{
    checkHeap("PRIOR TO", "CALLOC");
    size_t total;
    void *block = nullptr;
    if (__builtin_mul_overflow(count, size, &total)) {
        REPORT("MEMORY MANAGEMENT FAULT!!: ALLOC SIZE OUT OF RANGE\n");
        REPORT("ALLOC IN %s LINE %d.  %lu ELEMENTS OF %lu BYTES REQUESTED.\n", file, line,
               (unsigned long)count, (unsigned long)size);
    } else {
        block = CHECKED_MALLOC_TRACER(total, file, line, 2, nullptr);
    }
    checkHeap("AFTER", "CALLOC");
    return block;
}

void *hijacked_strdup(const char *string, const char *file, int line)
{
    size_t size = strlen(string) + 1;
    checkHeap("PRIOR TO", "STRDUP");
    void *copy = CHECKED_MALLOC_TRACER(size, file, line, 0, nullptr);
    if (copy)
        memcpy(copy, string, size);
    checkHeap("AFTER", "STRDUP");
    return copy;
}

void *hijacked_realloc(void *block, size_t size, const char *file, int line)
{
    checkHeap("PRIOR TO", "REALLOC");
    void *result = nullptr;
    if (size > MEM_MAX_BLOCK_SIZE) {
        /* Refused before the release is recorded: the old block stays live. */
        REPORT("MEMORY MANAGEMENT FAULT!!: ALLOC SIZE OUT OF RANGE\n");
        REPORT("ALLOC IN %s LINE %d.  SIZE REQUESTED WAS %lu.\n", file, line, (unsigned long)size);
    } else if (block && freeTracer(block, file, line, 1) != FREE_DONE) {
        /* Already released or never ours: its storage is not ours to
         * resize or give back. */
    } else if (size == 0) {
        if (block)
            free((unsigned char *)block - 8);
    } else {
        result = CHECKED_MALLOC_TRACER(size, file, line, 1, block);
    }
    checkHeap("AFTER", "REALLOC");
    return result;
}

void hijacked_free(void *block, const char *file, int line)
{
    freeTracer(block, file, line, 0);
}

void markSecretBlock(void *block)
{
    if (!block || !memTracer)
        return;
    lockTable();
    int32_t record = indexFind(block);
    if (record >= 0 && !memTracer[record].freeFile)
        secretFlags[record] = 1;
    unlockTable();
}

/* [SECTION] Access checks */

static bool contains(const MemTracerRecord &r, uintptr_t a)
{
    uintptr_t start = uintptr_t(r.address);
    return start <= a && a < start + uintptr_t(uint32_t(r.size));
}

void MEM_ACCESS_CHECKER(const void *address, size_t length, const char *file, int line)
{
    if (!memTracer)
        return;
    uintptr_t a = uintptr_t(address);
    lockTable();
    /* Live blocks never overlap, so a live block that starts at the address
     * is the only live one containing it; the usual check needs no scan. */
    int32_t found = indexFind(address);
    if (found >= 0 && memTracer[found].freeFile)
        found = -1;
    for (int32_t i = 0; found < 0 && i < numMemTracers; i++)
        if (!memTracer[i].freeFile && contains(memTracer[i], a))
            found = i;
    if (found >= 0) {
        MemTracerRecord r = memTracer[found];
        if (a + length > uintptr_t(r.address) + uintptr_t(uint32_t(r.size))) {
            REPORT("MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS.\n");
            REPORT("ATTEMPTED TO ACCESS BLOCK 0x%0lx (allocated %lu bytes)\n", hexAddress(r.address),
                   (unsigned long)r.size);
            REPORT("ACCESSED FROM 0x%0lx, ACCESSED %lu BYTES.\n", hexAddress(address),
                   (unsigned long)length);
            REPORT("BAD ACCESS IN %s LINE %d.\n", file, line);
        }
        reportGuards(r, "ACCESS CHECK", file, line);
        unlockTable();
        return;
    }
    for (int32_t i = 0; i < numMemTracers; i++) {
        if (memTracer[i].freeFile && contains(memTracer[i], a)) {
            MemTracerRecord r = memTracer[i];
            REPORT("MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS FREE MEMORY.\n");
            REPORT("BLOCK ALLOCATED IN %s LINE %d at time %s.\n", r.allocFile, r.allocLine,
                   timeText(r.allocTime).text);
            REPORT("BLOCK DEALLOCATED IN %s LINE %d at time %s.\n", r.freeFile, r.freeLine,
                   timeText(r.freeTime).text);
            REPORT("ACCESSED FROM 0x%0lx, ACCESSED %lu BYTES.\n", hexAddress(address),
                   (unsigned long)length);
            REPORT("BAD ACCESS IN %s LINE %d.\n", file, line);
            unlockTable();
            return;
        }
    }
    REPORT("MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS NON-ALLOCATED MEMORY.\n");
    REPORT("ACCESSED FROM 0x%0lx, ACCESSED %lu BYTES.\n", hexAddress(address), (unsigned long)length);
    REPORT("BAD ACCESS IN %s LINE %d.\n", file, line);
    unlockTable();
}

/* [SECTION] Leak report */

void shutdownMemoryChecker(void)
{
    REPORT("LEAK-CHECKING THROUGH %d BLOCKS.\n", int(numMemTracers));
    int leaks = 0;
    long bytes = 0;
    for (int32_t i = 0; i < numMemTracers; i++) {
        MemTracerRecord r = memTracer[i];
        if (r.freeFile)
            continue;
        leaks++;
        bytes += r.size;
        REPORT("MEMORY LEAK DETECTED!!\n");
        REPORT("BLOCK 0x%08lx (SIZE %ld) WAS ALLOCATED IN %s LINE %d at time %s.\n",
               hexAddress(r.address), long(r.size), r.allocFile, r.allocLine,
               timeText(r.allocTime).text);
        if (((const char *)r.address)[r.size - 1] == 0 && !secretFlags[i])
            REPORT("BLOCK CONTENTS: %s\n", (const char *)r.address);
    }
    if (leaks)
        REPORT("FOUND %d MEMORY LEAKS (%ld BYTES).\n", leaks, bytes);
    else
        REPORT("NO MEMORY LEAKS WERE FOUND.\n");
    free(memTracer);
    free(addrIndex);
    free(releasedHeap);
    free(heapPos);
    free(secretFlags);
    memTracer = nullptr;
    addrIndex = nullptr;
    releasedHeap = nullptr;
    heapPos = nullptr;
    secretFlags = nullptr;
    numMemTracers = 0;
    allocMemTracers = 0;
    releasedCount = 0;
    heapKept = false;
    DosCloseMutexSem(memMutex);
    memMutex = 0;
}
