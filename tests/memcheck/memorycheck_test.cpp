// The checked allocator, the block tracer, access checks and the leak
// report, seen through the report lines a recording print function keeps.

#include "memorycheck.h"
#include "memcheck/reportlines.h"
#include "pmsem.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The checker's report, line by line. */
std::vector<std::string> &lines = reports;

// Print function for the death tests. They match a pattern against the child process's stderr, and
// anything the child adds to the recorded lines is lost when it exits.
int stderrLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

// Builds an expected report line with printf conversions, so a test can use the same field widths
// as the report. Text beyond 1023 characters is cut off without notice.
std::string fmt(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// The text from asctime_r ends in a newline of its own. An expected line such as "at time %s.\n"
// therefore breaks before its full stop, and the report is expected to do the same.
std::string when(time_t t)
{
    struct tm local;
    char buf[32];
    localtime_r(&t, &local);
    return asctime_r(&local, buf);
}

// Passing a pointer straight to %lx through variable arguments would be a type mismatch, so the
// address is converted to unsigned long first.
unsigned long hex(const void *p)
{
    return (unsigned long)uintptr_t(p);
}

// Scans the used part of the table from the start, without the checker's own lookup, so a test can
// judge that lookup independently. The result is null when no record has the address. It points
// into the live table: copy the record if a later call may change it, and don't use the pointer
// after shutdown.
const MemTracerRecord *recordOf(const void *block)
{
    for (LONG i = 0; i < numMemTracers; i++)
        if (memTracer[i].address == block)
            return &memTracer[i];
    return nullptr;
}

const char *const here = __FILE__;

// Time shown by fakeCounter. A test that points memMsCounter at that function sets this value
// before a release to choose the release's stamp exactly.
ULONG fakeMs = 0;
ULONG fakeCounter(void)
{
    return fakeMs;
}

// Stands in for the heap check through memHeapCheck; a nonzero result means damage.
int heapDamaged(void)
{
    return 1;
}

// Passes the first check and fails the later ones, so the check before an allocation succeeds and
// the one after it reports. The count lasts as long as the process, which suits a death test's
// child, where it starts from zero.
int heapDamagedLater(void)
{
    static int checks = 0;
    return checks++ > 0;
}

// Settled at compile time from the compiler's predefined macros. Tests that cap the address space
// ask this first and skip themselves.
bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

/* Caps the address space a little above what the process has now. */
void capAddressSpace(size_t extra)
{
    // The first number in statm is the total size of the process's address space, counted in
    // pages. If it can't be read, pages stays 0 and the cap is just the extra bytes.
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    struct rlimit limit;
    // The hard limit is lowered along with the soft one, so an ordinary process can't raise it
    // again. For that reason the cap is only set inside the child process of a death test.
    limit.rlim_cur = limit.rlim_max = pages * size_t(sysconf(_SC_PAGESIZE)) + extra;
    setrlimit(RLIMIT_AS, &limit);
}

// Gives each test a freshly started checker whose report goes to the recorded lines. A test may
// shut the checker down itself through leakReport, and may swap the counter or the print function,
// since the next set-up installs both again.
class MemCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        lines.clear();
        memMsCounter = realCounter;
        initializeMemoryChecker(recordReport);
    }
    void TearDown() override
    {
        // A test that took the leak report has already shut the checker down, and must not do so a
        // second time.
        if (memTracer)
            shutdownMemoryChecker();
        memMsCounter = realCounter;
    }
    /* The leak report's lines. */
    std::vector<std::string> leakReport()
    {
        // Drops what earlier calls reported, so the result holds only what the shutdown prints.
        // The checker is gone afterwards: copy whatever is needed from the records before calling
        // this.
        lines.clear();
        shutdownMemoryChecker();
        return lines;
    }
    // Taken during static initialization, before any test can install fakeCounter, so it holds the
    // counter to go back to.
    static inline ULONG (*realCounter)(void) = memMsCounter;
};

using Lines = std::vector<std::string>;

// [SECTION] Sizes

TEST_F(MemCheck, ZeroSizeIsRefusedWithItsReport)
{
    // The lambdas capture nothing and so convert to plain function pointers. The line number is
    // passed in to show that the report names the caller's line.
    struct Case {
        const char *name;
        void *(*alloc)(int line);
    } cases[] = {
        {"malloc", [](int line) { return hijacked_malloc(0, here, line); }},
        {"calloc count", [](int line) { return hijacked_calloc(0, 8, here, line); }},
        {"calloc size", [](int line) { return hijacked_calloc(8, 0, here, line); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        EXPECT_EQ(c.alloc(41), nullptr);
        EXPECT_EQ(lines, (Lines{"MEMORY MANAGEMENT FAULT!!: ALLOC OF SIZE 0\n",
                                fmt("ALLOC IN %s LINE 41.\n", here)}));
        EXPECT_EQ(numMemTracers, 0);
    }
    lines.clear();
    // A null block resized to zero has nothing to allocate or release, so unlike a zero-size
    // malloc it passes without a report.
    EXPECT_EQ(hijacked_realloc(nullptr, 0, here, 42), nullptr);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(numMemTracers, 0);
}

TEST_F(MemCheck, SizesBeyondTheRangeAreRefusedBeforeTheRunTimeLibrary)
{
    // Each request would go wrong further on if it were let through. SIZE_MAX - 8 plus 16 bytes of
    // guards wraps to 7, so the library would happily supply a tiny block. For calloc the report
    // gives count and size separately, because their product does not fit in size_t.
    struct Case {
        const char *name;
        void *(*alloc)(void);
        std::string second;
    } cases[] = {
        {"size + 16 wraps", [] { return hijacked_malloc(SIZE_MAX - 8, here, 50); },
         fmt("ALLOC IN %s LINE 50.  SIZE REQUESTED WAS %lu.\n", here, (unsigned long)(SIZE_MAX - 8))},
        {"larger than a record holds",
         [] { return hijacked_malloc(size_t(INT32_MAX) + 1, here, 51); },
         fmt("ALLOC IN %s LINE 51.  SIZE REQUESTED WAS %lu.\n", here, (unsigned long)INT32_MAX + 1)},
        {"count x size wraps", [] { return hijacked_calloc(SIZE_MAX / 2, 3, here, 52); },
         fmt("ALLOC IN %s LINE 52.  %lu ELEMENTS OF 3 BYTES REQUESTED.\n", here,
             (unsigned long)(SIZE_MAX / 2))},
        {"realloc of null", [] { return hijacked_realloc(nullptr, SIZE_MAX, here, 53); },
         fmt("ALLOC IN %s LINE 53.  SIZE REQUESTED WAS %lu.\n", here, (unsigned long)SIZE_MAX)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        EXPECT_EQ(c.alloc(), nullptr);
        EXPECT_EQ(lines, (Lines{"MEMORY MANAGEMENT FAULT!!: ALLOC SIZE OUT OF RANGE\n", c.second}));
        EXPECT_EQ(numMemTracers, 0);
    }
}

TEST_F(MemCheck, OversizedReallocLeavesTheOldBlockLive)
{
    char *p = (char *)hijacked_malloc(10, here, 60);
    strcpy(p, "keep me");
    lines.clear();
    EXPECT_EQ(hijacked_realloc(p, SIZE_MAX - 4, here, 61), nullptr);
    ASSERT_EQ(lines.size(), 2u);
    const MemTracerRecord *r = recordOf(p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->freeFile, nullptr);
    EXPECT_EQ(r->allocLine, 60);
    EXPECT_STREQ(p, "keep me");
    lines.clear();
    // A silent release shows that the record is still live and that both guards survived the
    // refused resize.
    hijacked_free(p, here, 62);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MemCheck, CallocZeroesCountTimesSize)
{
    /* Dirty storage first, so that zeroes do not come by luck. */
    unsigned char *dirty = (unsigned char *)hijacked_malloc(3 * 700, here, 70);
    memset(dirty, 0xA5, 3 * 700);
    hijacked_free(dirty, here, 71);
    unsigned char *p = (unsigned char *)hijacked_calloc(3, 700, here, 72);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 3 * 700; i++)
        ASSERT_EQ(p[i], 0) << i;
    // The record holds the whole product, 3 * 700 = 2100, and the rear guard is placed by that
    // size.
    EXPECT_EQ(recordOf(p)->size, 2100);
    lines.clear();
    hijacked_free(p, here, 73);
    EXPECT_TRUE(lines.empty());
}

// The recorded size is 4, three characters and the terminator. A size of 3 would put the rear
// guard on top of the terminator.
TEST_F(MemCheck, StrdupCopiesTheTerminator)
{
    char *s = (char *)hijacked_strdup("abc", here, 80);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(recordOf(s)->size, 4);
    EXPECT_EQ(recordOf(s)->allocLine, 80);
    hijacked_free(s, here, 81);
    EXPECT_TRUE(lines.empty());
}

// [SECTION] Releases

TEST_F(MemCheck, ReleaseOfNullAndOfUnknownBlocks)
{
    // Standard free accepts null quietly, but the checker treats it as a fault and reports it.
    hijacked_free(nullptr, here, 90);
    EXPECT_EQ(lines, (Lines{"MEMORY MANAGEMENT FAULT!!: FREE NULL POINTER\n",
                            fmt("ATTEMPTED TO FREE NULL POINTER IN %s LINE 90.\n", here)}));

    /* Storage of the run-time library's own: the checker must leave it be. */
    char *foreign = (char *)malloc(32);
    // The checker's blocks start 8 bytes into the library's storage. Passing foreign + 8 below
    // means that a checker which wrongly stepped back 8 bytes and released would hit a genuine
    // library block, and the later read and free would expose it.
    strcpy(foreign, "not the checker's");
    lines.clear();
    hijacked_free(foreign + 8, here, 91);
    EXPECT_EQ(lines, (Lines{fmt("MEMORY MANAGEMENT FAULT!!: FREE A NON-ALLOCATED BLOCK (0x%08lx)\n",
                                hex(foreign + 8)),
                            fmt("BAD FREE IN %s LINE 91.\n", here)}));
    EXPECT_STREQ(foreign, "not the checker's");
    free(foreign);
    EXPECT_EQ(numMemTracers, 0);
}

TEST_F(MemCheck, DoubleReleaseReportsBothSitesAndTouchesNothing)
{
    void *p = hijacked_malloc(24, here, 100);
    hijacked_free(p, here, 101);
    // A copy, not a pointer, because the second release must be compared with the record as it
    // stood before. The second call also names another file, so an overwritten release site would
    // show up.
    MemTracerRecord before = *recordOf(p);
    lines.clear();
    hijacked_free(p, "other.cpp", 102);
    EXPECT_EQ(lines,
              (Lines{fmt("MEMORY MANAGEMENT FAULT!!: MULTIPLE FREES (0x%08lx)\n", hex(p)),
                     fmt("BLOCK ALLOCATED IN %s LINE 100 at time %s.\n", here, when(before.allocTime).c_str()),
                     fmt("BLOCK DEALLOCATED IN %s LINE 101 at time %s.\n", here,
                         when(before.freeTime).c_str()),
                     "ADDITIONAL FREE IN other.cpp LINE 102.\n"}));
    EXPECT_EQ(memcmp(recordOf(p), &before, sizeof before), 0);
}

// The guards touch the block on both sides: p[-1] is the last byte of the front one and p[13] the
// first byte of the rear one. The odd size shows that the rear guard begins right after the
// requested bytes and not at a rounded address.
TEST_F(MemCheck, DamagedGuardsAreReportedAtReleaseAndTheReleaseGoesOn)
{
    struct Case {
        const char *name;
        bool before, after;
    } cases[] = {{"before", true, false}, {"after", false, true}, {"both", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *p = (char *)hijacked_malloc(13, here, 110);
        if (c.before)
            p[-1] = 'x';
        if (c.after)
            p[13] = 'x';
        // Read while the block is live, since the report quotes the time of allocation.
        time_t at = recordOf(p)->allocTime;
        lines.clear();
        hijacked_free(p, "release.cpp", 111);
        Lines expected;
        // Side 0 is the front guard and side 1 the rear. With both damaged, two complete four-line
        // reports are expected, front first.
        for (int side = 0; side < 2; side++) {
            if (!(side == 0 ? c.before : c.after))
                continue;
            expected.push_back("MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS DETECTED.\n");
            expected.push_back(fmt(side == 0 ? "MEMORY WRITE BEFORE THE START OF ALLOCATED BLOCK 0x%08lx (size 13).\n"
                                             : "MEMORY WRITE BEYOND THE END OF ALLOCATED BLOCK 0x%08lx (size 13).\n",
                                   hex(p)));
            expected.push_back(fmt("BLOCK WAS ALLOCATED IN %s LINE 110 at time %s.\n", here, when(at).c_str()));
            expected.push_back("DETECTED IN FREE OPERATION IN release.cpp LINE 111.\n");
        }
        EXPECT_EQ(lines, expected);
        // Damage is reported but does not stop the release: the record must carry the release site
        // afterwards.
        const MemTracerRecord *r = recordOf(p);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->freeFile, "release.cpp");
        EXPECT_EQ(r->freeLine, 111);
    }
}

TEST_F(MemCheck, ReleasedAddressHandedOutAgainKeepsOneRecord)
{
    void *p = hijacked_malloc(40, here, 120);
    hijacked_free(p, here, 121);
    void *q = hijacked_malloc(40, here, 122);
    // Reuse of an address is the library's choice, so a different address means there is nothing
    // to test here. The block is still released before skipping.
    if (q != p) {
        hijacked_free(q, here, 123);
        GTEST_SKIP() << "the run-time library did not hand the address out again";
    }
    // Two records for one address would make a lookup ambiguous, so the old record is taken over
    // and its release fields are cleared. A leftover release site would make the live block look
    // released.
    EXPECT_EQ(numMemTracers, 1);
    const MemTracerRecord *r = recordOf(q);
    EXPECT_EQ(r->allocLine, 122);
    EXPECT_EQ(r->freeFile, nullptr);
    EXPECT_EQ(r->freeLine, 0);
    EXPECT_EQ(r->freeTime, 0);
    hijacked_free(q, here, 123);
}

// [SECTION] Reallocation

TEST_F(MemCheck, ReallocInPlaceReusesTheRecord)
{
    // Shrinking from 200 to 20 bytes normally lets the library keep the block where it is, which
    // is the case wanted here.
    char *p = (char *)hijacked_malloc(200, here, 130);
    strcpy(p, "contents");
    char *q = (char *)hijacked_realloc(p, 20, "resize.cpp", 131);
    ASSERT_NE(q, nullptr);
    if (q != p) {
        hijacked_free(q, here, 132);
        GTEST_SKIP() << "the run-time library moved a shrinking block";
    }
    EXPECT_EQ(numMemTracers, 1);
    const MemTracerRecord *r = recordOf(q);
    EXPECT_STREQ(r->allocFile, "resize.cpp");
    EXPECT_EQ(r->allocLine, 131);
    EXPECT_EQ(r->size, 20);
    EXPECT_EQ(r->freeFile, nullptr);
    EXPECT_EQ(r->freeLine, 0);
    EXPECT_STREQ(q, "contents");
    // The rear guard now has to sit at q[20]. Had the resize left it at the old end, this release
    // would report damage.
    hijacked_free(q, here, 132);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MemCheck, ReallocThatMovesLeavesTheOldRecordReleased)
{
    char *p = (char *)hijacked_malloc(16, here, 140);
    strcpy(p, "moving");
    void *wall = hijacked_malloc(16, here, 141); /* keeps p from growing where it is */
    char *q = (char *)hijacked_realloc(p, 200000, "resize.cpp", 142);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q, p);
    const MemTracerRecord *old = recordOf(p);
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(old->freeFile, "resize.cpp");
    EXPECT_EQ(old->freeLine, 142);
    EXPECT_EQ(old->allocLine, 140);
    const MemTracerRecord *r = recordOf(q);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->allocFile, "resize.cpp");
    EXPECT_EQ(r->allocLine, 142);
    EXPECT_EQ(r->size, 200000);
    EXPECT_STREQ(q, "moving");
    q[199999] = 1; /* the rear guard moved with the size */
    hijacked_free(q, here, 143);
    hijacked_free(wall, here, 144);
    EXPECT_TRUE(lines.empty());
}

// At its two ends a resize acts as a plain allocation or a plain release, recorded under the site
// of the resize. Going to zero returns null without the report that a zero-size malloc gives.
TEST_F(MemCheck, ReallocOfNullAllocatesAndToZeroReleases)
{
    void *p = hijacked_realloc(nullptr, 30, "grow.cpp", 150);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(recordOf(p)->allocFile, "grow.cpp");
    EXPECT_EQ(recordOf(p)->allocLine, 150);
    EXPECT_EQ(hijacked_realloc(p, 0, "shrink.cpp", 151), nullptr);
    EXPECT_STREQ(recordOf(p)->freeFile, "shrink.cpp");
    EXPECT_EQ(recordOf(p)->freeLine, 151);
    EXPECT_TRUE(lines.empty());
}

TEST_F(MemCheck, ReallocOfAReleasedBlockNeverResizesGivenBackStorage)
{
    /* With storage given back, a resize would be a use after free: the
     * sanitizer or the run-time library would stop the test. */
    char *foreign = (char *)malloc(32); /* before the releases, so never at their addresses */
    for (size_t size : {size_t(0), size_t(64)}) {
        SCOPED_TRACE(size);
        void *p = hijacked_malloc(8, here, 160);
        hijacked_free(p, here, 161);
        lines.clear();
        EXPECT_EQ(hijacked_realloc(p, size, "again.cpp", 162), nullptr);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], fmt("MEMORY MANAGEMENT FAULT!!: MULTIPLE FREES (0x%08lx)\n", hex(p)));
        EXPECT_EQ(lines[3], "ADDITIONAL FREE IN again.cpp LINE 162.\n");
        EXPECT_EQ(recordOf(p)->freeLine, 161);
    }
    lines.clear();
    // An address without a record gets the two-line report for unknown blocks instead. The plain
    // free that follows relies on the storage having been left alone.
    EXPECT_EQ(hijacked_realloc(foreign + 8, 64, here, 163), nullptr);
    EXPECT_EQ(lines.size(), 2u);
    free(foreign);
}

TEST_F(MemCheck, FailedReallocLeavesTheOldBlockLive)
{
    if (underSanitizer())
        GTEST_SKIP() << "a sanitizer's allocator cannot run under a capped address space";
    // Runs in a child because the cap can't be undone. The request of 1 GiB is below INT32_MAX, so
    // it passes the range check and reaches the library, which fails with only 64 MiB left to grow
    // into. Failed expectations inside the child would not reach the parent, so the outcome
    // travels as the exit code, 0 or 3.
    EXPECT_EXIT(
        {
            char *p = (char *)hijacked_malloc(100, here, 170);
            strcpy(p, "still mine");
            capAddressSpace(size_t(64) << 20);
            lines.clear();
            char *q = (char *)hijacked_realloc(p, size_t(1) << 30, here, 171);
            bool ok = !q && lines.size() == 2 &&
                      lines[0] == "MEMORY MANAGEMENT FAULT!!: CRTL function returned NULL address.\n" &&
                      recordOf(p) && !recordOf(p)->freeFile && strcmp(p, "still mine") == 0;
            lines.clear();
            hijacked_free(p, here, 172);
            exit(ok && lines.empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// [SECTION] Stamps

ULONG systemMs()
{
    ULONG ms = 0;
    DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
    return ms;
}

/* The stamps' counter is the system's millisecond counter (same clock, same
 * origin, same 32-bit wrap), read coarsely: it may trail by a few ticks. The
 * calendar times are time()'s. Long enough to see the counter's clock and
 * the calendar clock measured against each other more than once. */
TEST_F(MemCheck, StampsFollowTheSystemMillisecondCounterAndTheCalendar)
{
    // Tolerance in milliseconds for a stamp that trails the system counter.
    const ULONG slack = 100;
    ULONG start = systemMs();
    // Runs at least 2000 rounds and also at least 300 ms, whichever takes longer.
    for (int i = 0; i < 2000 || systemMs() - start < 300; i++) {
        SCOPED_TRACE(i);
        // The readings enclose both calls, so each stamp and calendar time has a lower and an
        // upper bound. The bounds are compared as unsigned distances from before - slack, which
        // survives a wrap: with before 5 the base is 0xFFFFFFA1, a stamp of 3 lies 98 above it and
        // an after of 7 lies 102 above it.
        ULONG before = systemMs();
        time_t calendarBefore = time(nullptr);
        void *p = hijacked_malloc(8, here, 190);
        MemTracerRecord allocated = *recordOf(p);
        hijacked_free(p, here, 191);
        MemTracerRecord released = *recordOf(p);
        time_t calendarAfter = time(nullptr);
        ULONG after = systemMs();
        /* before - slack <= stamp <= after, without sign. */
        for (ULONG stamp : {allocated.msStamp, released.msStamp})
            ASSERT_LE(ULONG(stamp - (before - slack)), ULONG(after - (before - slack)));
        // A release stamped earlier than its allocation would wrap to a huge difference and fail
        // here.
        ASSERT_LE(ULONG(released.msStamp - allocated.msStamp), ULONG(after - (before - slack)));
        for (time_t t : {allocated.allocTime, released.freeTime}) {
            ASSERT_GE(t, calendarBefore);
            ASSERT_LE(t, calendarAfter);
        }
        // A short sleep now and then spreads the rounds over real time, so the counter moves
        // between them.
        if (i % 64 == 0)
            usleep(1000);
    }
}

// [SECTION] Table full

class MemCheckFull : public MemCheck {
protected:
    // Needs an empty table. The blocks are all live and so have distinct addresses, which gives
    // each its own record: blocks[i] belongs to memTracer[i], and the tests rely on that match.
    void fill()
    {
        blocks.reserve(MEM_TRACER_CAPACITY);
        for (LONG i = 0; i < MEM_TRACER_CAPACITY; i++)
            blocks.push_back(hijacked_malloc(1, here, 200));
        ASSERT_EQ(numMemTracers, MEM_TRACER_CAPACITY);
    }
    // The order matters. Blocks with a record are released while the checker is running, then the
    // base class shuts it down, and the kept storage goes straight to the library from its true
    // start, 8 bytes before the block. Null entries must have been erased from blocks by then.
    void TearDown() override
    {
        for (void *p : blocks)
            hijacked_free(p, here, 201);
        MemCheck::TearDown();
        for (void *p : kept)
            free((char *)p - 8);
    }
    std::vector<void *> blocks; /* released through the checker at the end */
    std::vector<void *> kept;   /* storage the checker does not give back */
};

TEST_F(MemCheckFull, RecyclesTheOldestStampAcrossACounterWrap)
{
    fill();
    memMsCounter = fakeCounter;
    /* Released without giving the storage back, so that the next blocks
     * come at new addresses. */
    struct Release {
        int index;
        ULONG stamp;
    } releases[] = {{30, 0xFFFFFFF0}, {10, 0xFFFFFF00}, {20, 0x10}, {5, 0x10}};
    // The stamps are chosen so that the expected sequence 5, 20, 10, 30 matches neither the order
    // of release (30, 10, 20, 5) nor the order in the table (5, 10, 20, 30). Only ordering by
    // stamp value, with ties going to the lower index, produces it.
    for (const Release &r : releases) {
        fakeMs = r.stamp;
        CHECKED_FREE_TRACER(blocks[r.index], here, 202, 1);
        kept.push_back(blocks[r.index]);
        blocks[r.index] = nullptr;
    }
    std::erase(blocks, nullptr);
    fakeMs = 0x20;
    /* After the wrap the small stamps are the oldest; on equal stamps the
     * earlier record goes first. */
    for (int expected : {5, 20, 10, 30}) {
        SCOPED_TRACE(expected);
        void *p = hijacked_malloc(2, "new.cpp", 203);
        blocks.push_back(p);
        EXPECT_EQ(memTracer[expected].address, p);
        EXPECT_STREQ(memTracer[expected].allocFile, "new.cpp");
        EXPECT_EQ(memTracer[expected].freeFile, nullptr);
        EXPECT_EQ(memTracer[expected].size, 2);
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(numMemTracers, MEM_TRACER_CAPACITY);

    // The four released records are used up and the rest are live, so none can be recycled. The
    // allocation still succeeds but goes unrecorded, and its release is later reported as that of
    // an unknown block, leaving the storage to the test.
    void *untracked = hijacked_malloc(3, here, 204);
    ASSERT_NE(untracked, nullptr);
    kept.push_back(untracked);
    EXPECT_EQ(lines, (Lines{"WARNING: Memory tracer history is full.  This may produce false hits\n",
                            fmt("         pertaining to the block allocated at 0x%08lx.\n", hex(untracked))}));
    EXPECT_EQ(recordOf(untracked), nullptr);
    lines.clear();
    hijacked_free(untracked, here, 205);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], fmt("MEMORY MANAGEMENT FAULT!!: FREE A NON-ALLOCATED BLOCK (0x%08lx)\n", hex(untracked)));

    for (void *p : blocks)
        hijacked_free(p, here, 206);
    // Emptied so that TearDown does not release these blocks a second time.
    blocks.clear();
    /* The untracked block is still allocated but not in the report. */
    EXPECT_EQ(leakReport(), (Lines{fmt("LEAK-CHECKING THROUGH %d BLOCKS.\n", MEM_TRACER_CAPACITY),
                                   "NO MEMORY LEAKS WERE FOUND.\n"}));
}

/* Records released before the table filled take part in the recycling as
 * those released after, and the order holds through later releases and a
 * released record that goes live again. */
TEST_F(MemCheckFull, RecyclingOrderCoversEveryRelease)
{
    // Each early block is released before the next is allocated, but its storage is kept. The next
    // block therefore gets a new address and a new record, putting the four stamps in records 0 to
    // 3.
    memMsCounter = fakeCounter;
    const ULONG early[] = {0x50, 0x30, 0x40, 0x30};
    for (ULONG stamp : early) {
        void *p = hijacked_malloc(1, here, 220);
        fakeMs = stamp;
        CHECKED_FREE_TRACER(p, here, 221, 1);
        kept.push_back(p);
    }
    while (numMemTracers < MEM_TRACER_CAPACITY)
        blocks.push_back(hijacked_malloc(1, here, 222));

    // Allocates one block and returns the index of the record it took, or -1 if it went
    // unrecorded.
    auto recycled = [&]() {
        void *p = hijacked_malloc(2, "new.cpp", 223);
        blocks.push_back(p);
        for (LONG i = 0; i < numMemTracers; i++)
            if (memTracer[i].address == p)
                return i;
        return LONG(-1);
    };
    // Records 1 and 3 share the lowest stamp, 0x30, and the lower index wins.
    EXPECT_EQ(recycled(), 1);

    // Four early records come first, so blocks[i] sits in record 4 + i.
    const LONG released = 4 + 10, again = 4 + 20;
    fakeMs = 0x10;
    CHECKED_FREE_TRACER(blocks[10], here, 224, 1);
    kept.push_back(blocks[10]);
    blocks[10] = nullptr;
    // The lowest stamp of all, so the record released by the resize would be next in line for
    // recycling. The resize makes it live again at once, and from then on the recycling must pass
    // over it.
    fakeMs = 0x01;
    void *moved = hijacked_realloc(blocks[20], 1, here, 225);
    ASSERT_NE(moved, nullptr);
    blocks[20] = moved;
    EXPECT_EQ(memTracer[again].address, moved);
    EXPECT_EQ(memTracer[again].freeFile, nullptr);

    // What remains by stamp is 0x10, 0x30, 0x40 and 0x50. The first was released last, after the
    // table was full, yet goes ahead of the earlier ones.
    for (LONG expected : {released, LONG(3), LONG(2), LONG(0)})
        EXPECT_EQ(recycled(), expected);
    EXPECT_EQ(memTracer[again].address, moved);
    EXPECT_EQ(memTracer[again].freeFile, nullptr);
    EXPECT_TRUE(lines.empty());
    std::erase(blocks, nullptr);

    // All released records are now taken, so this block only draws the two-line warning.
    void *untracked = hijacked_malloc(3, here, 226);
    kept.push_back(untracked);
    EXPECT_EQ(lines.size(), 2u);
}

// Global because a print function receives no context of its own. It lets the test give the blocks
// back.
std::vector<void *> nestedBlocks;

/* Like debugf: allocates and releases through the checker on every line. */
int allocatingLine(const char *format, ...)
{
    // With the table full, this allocation goes unrecorded and would itself call for a warning, as
    // would the release below. Unless the checker holds back reports made during a report, the two
    // would call each other without end.
    void *p = hijacked_malloc(64, here, 210);
    nestedBlocks.push_back(p);
    va_list args;
    va_start(args, format);
    vsnprintf((char *)p, 64, format, args);
    va_end(args);
    lines.push_back((char *)p);
    hijacked_free(p, here, 211);
    return 0;
}

TEST_F(MemCheckFull, AReportThatAllocatesDoesNotReportItself)
{
    fill();
    printFunc = allocatingLine;
    nestedBlocks.clear();
    void *untracked = hijacked_malloc(3, here, 212);
    kept.push_back(untracked);
    // Put back before TearDown, whose releases should not run through the allocating function.
    printFunc = recordReport;
    // One warning of two lines, with one nested allocation for each line and no report about the
    // nested calls themselves.
    EXPECT_EQ(lines.size(), 2u);
    ASSERT_EQ(nestedBlocks.size(), 2u);
    /* Untracked too: their release could not give them back. */
    for (void *p : nestedBlocks)
        kept.push_back(p);
}

// [SECTION] Access checks

TEST_F(MemCheck, AccessChecks)
{
    char *live = (char *)hijacked_malloc(100, here, 300);
    char *gone = (char *)hijacked_malloc(50, here, 301);
    hijacked_free(gone, here, 302);
    // Copied so that the expected lines can quote the times of both the allocation and the
    // release.
    const MemTracerRecord g = *recordOf(gone);
    int local = 0;
    struct Case {
        const char *name;
        const void *address;
        size_t length;
        Lines expected;
    } cases[] = {
        {"inside", live, 100, {}},
        {"inside from the middle", live + 10, 90, {}},
        {"one past the end", live + 10, 91,
         {"MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS.\n",
          fmt("ATTEMPTED TO ACCESS BLOCK 0x%0lx (allocated 100 bytes)\n", hex(live)),
          fmt("ACCESSED FROM 0x%0lx, ACCESSED 91 BYTES.\n", hex(live + 10)),
          fmt("BAD ACCESS IN %s LINE 310.\n", here)}},
        {"released", gone + 49, 1,
         {"MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS FREE MEMORY.\n",
          fmt("BLOCK ALLOCATED IN %s LINE 301 at time %s.\n", here, when(g.allocTime).c_str()),
          fmt("BLOCK DEALLOCATED IN %s LINE 302 at time %s.\n", here, when(g.freeTime).c_str()),
          fmt("ACCESSED FROM 0x%0lx, ACCESSED 1 BYTES.\n", hex(gone + 49)),
          fmt("BAD ACCESS IN %s LINE 310.\n", here)}},
        {"never allocated", &local, 4,
         {"MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS NON-ALLOCATED MEMORY.\n",
          fmt("ACCESSED FROM 0x%0lx, ACCESSED 4 BYTES.\n", hex(&local)),
          fmt("BAD ACCESS IN %s LINE 310.\n", here)}},
        {"just past a block", live + 100, 1,
         {"MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS NON-ALLOCATED MEMORY.\n",
          fmt("ACCESSED FROM 0x%0lx, ACCESSED 1 BYTES.\n", hex(live + 100)),
          fmt("BAD ACCESS IN %s LINE 310.\n", here)}},
    };
    // The start address decides which report applies. From live + 10, 90 bytes end exactly at the
    // block's end and pass, while 91 overrun it and count as out of bounds. An access starting at
    // live + 100 lies in no block, so it is reported as non-allocated even though a guard is
    // there.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        MEM_ACCESS_CHECKER(c.address, c.length, here, 310);
        EXPECT_EQ(lines, c.expected);
    }
    hijacked_free(live, here, 311);
}

TEST_F(MemCheck, AccessCheckReportsDamagedGuards)
{
    char *p = (char *)hijacked_malloc(8, here, 320);
    // These are the first byte of the front guard and the first byte of the rear one. The checked
    // range, p + 2 to p + 5, is itself within bounds, so the reports concern only the guards.
    p[-8] = 0;
    p[8] = 0;
    time_t at = recordOf(p)->allocTime;
    MEM_ACCESS_CHECKER(p + 2, 4, "check.cpp", 321);
    EXPECT_EQ(lines,
              (Lines{"MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS DETECTED.\n",
                     fmt("MEMORY WRITE BEFORE THE START OF ALLOCATED BLOCK 0x%08lx (size 8).\n", hex(p)),
                     fmt("BLOCK WAS ALLOCATED IN %s LINE 320 at time %s.\n", here, when(at).c_str()),
                     "DETECTED IN ACCESS CHECK OPERATION IN check.cpp LINE 321.\n",
                     "MEMORY MANAGEMENT FAULT!!: OUT OF BOUNDS ACCESS DETECTED.\n",
                     fmt("MEMORY WRITE BEYOND THE END OF ALLOCATED BLOCK 0x%08lx (size 8).\n", hex(p)),
                     fmt("BLOCK WAS ALLOCATED IN %s LINE 320 at time %s.\n", here, when(at).c_str()),
                     "DETECTED IN ACCESS CHECK OPERATION IN check.cpp LINE 321.\n"}));
    hijacked_free(p, here, 322);
}

// [SECTION] Leak report

TEST_F(MemCheck, LeakReportShowsLeakedStringsButNoSecrets)
{
    // A released block still has a record and counts among the 4 blocks gone through, but not
    // among the leaks. Its size differs from those that follow, which makes it unlikely that its
    // address, and so its record, is taken over.
    void *released = hijacked_malloc(100, here, 400);
    hijacked_free(released, here, 401);
    char *text = (char *)hijacked_strdup("left behind", here, 402);
    // Three bytes without a terminator are not a string, so the report must leave out the contents
    // line for this block.
    char *bytes = (char *)hijacked_malloc(3, here, 403);
    memcpy(bytes, "abc", 3);
    char *password = (char *)hijacked_strdup("hunter2", here, 404);
    markSecretBlock(password);
    // Taken now because the shutdown inside leakReport discards the table. The total it prints is
    // 12 + 3 + 8 = 23 bytes, terminators of the two strings included.
    time_t t1 = recordOf(text)->allocTime, t2 = recordOf(bytes)->allocTime,
           t3 = recordOf(password)->allocTime;
    Lines report = leakReport();
    EXPECT_EQ(report,
              (Lines{"LEAK-CHECKING THROUGH 4 BLOCKS.\n", "MEMORY LEAK DETECTED!!\n",
                     fmt("BLOCK 0x%08lx (SIZE 12) WAS ALLOCATED IN %s LINE 402 at time %s.\n", hex(text),
                         here, when(t1).c_str()),
                     "BLOCK CONTENTS: left behind\n", "MEMORY LEAK DETECTED!!\n",
                     fmt("BLOCK 0x%08lx (SIZE 3) WAS ALLOCATED IN %s LINE 403 at time %s.\n", hex(bytes),
                         here, when(t2).c_str()),
                     "MEMORY LEAK DETECTED!!\n",
                     fmt("BLOCK 0x%08lx (SIZE 8) WAS ALLOCATED IN %s LINE 404 at time %s.\n",
                         hex(password), here, when(t3).c_str()),
                     "FOUND 3 MEMORY LEAKS (23 BYTES).\n"}));
    EXPECT_EQ(numMemTracers, 0);
    EXPECT_EQ(allocMemTracers, 0);
    EXPECT_EQ(memMutex, 0u);
    // The shutdown reports leaks but does not release them, so the storage goes back to the
    // library here.
    for (char *p : {text, bytes, password})
        free(p - 8);
}

// Both strings take 7 bytes, so the library is likely to hand out the same address again. A mark
// that outlived the release would hide the contents of the new, unmarked block.
TEST_F(MemCheck, SecretMarkEndsWithTheBlock)
{
    char *p = (char *)hijacked_strdup("secret", here, 410);
    markSecretBlock(p);
    hijacked_free(p, here, 411);
    char *q = (char *)hijacked_strdup("public", here, 412);
    if (q != p) {
        hijacked_free(q, here, 413);
        GTEST_SKIP() << "the run-time library did not hand the address out again";
    }
    Lines report = leakReport();
    EXPECT_NE(std::find(report.begin(), report.end(), "BLOCK CONTENTS: public\n"), report.end());
    free(q - 8);
}

TEST_F(MemCheck, NoPrintFunctionStillTakesEffect)
{
    shutdownMemoryChecker();
    initializeMemoryChecker(nullptr);
    lines.clear();
    EXPECT_EQ(hijacked_malloc(0, here, 420), nullptr);
    char *foreign = (char *)malloc(16);
    strcpy(foreign, "untouched");
    hijacked_free(foreign + 8, here, 421);
    EXPECT_STREQ(foreign, "untouched");
    free(foreign);
    void *p = hijacked_malloc(4, here, 422);
    hijacked_free(p, here, 423);
    hijacked_free(p, here, 424);
    EXPECT_STREQ(recordOf(p)->freeFile, here);
    EXPECT_EQ(recordOf(p)->freeLine, 423);
    EXPECT_TRUE(lines.empty());
}

// The threads share one table. A lost or mixed-up record would show as a report during the run or
// as a leak at the end. The number of blocks in the report's first line is not checked, since it
// depends on how often addresses are reused.
TEST_F(MemCheck, TwoThreadsAllocateAtOnce)
{
    auto work = [] {
        std::vector<void *> mine;
        for (int round = 0; round < 200; round++) {
            for (int i = 0; i < 50; i++)
                mine.push_back(hijacked_malloc(size_t(1 + i), here, 430));
            for (void *p : mine)
                hijacked_free(p, here, 431);
            mine.clear();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_TRUE(lines.empty());
    Lines report = leakReport();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[1], "NO MEMORY LEAKS WERE FOUND.\n");
}

// [SECTION] Many records

/* The records of the first blocks are found again after the index has
 * grown many times over: a live one is released and a released one is
 * reported as released, each at its own record, and the access check still
 * finds the live ones without a scan's report. */
TEST_F(MemCheck, EveryRecordIsFoundAfterTheIndexGrows)
{
    std::vector<void *> first, later;
    for (int i = 0; i < 64; i++)
        first.push_back(hijacked_malloc(8, here, 130));
    // The storage is kept, so none of these addresses can come back in the later allocations and
    // take over a record.
    for (int i = 0; i < 64; i += 2)
        CHECKED_FREE_TRACER(first[i], here, 131, 1);
    for (int i = 0; i < 200000; i++)
        later.push_back(hijacked_malloc(1, here, 132));
    ASSERT_EQ(numMemTracers, 64 + 200000);
    EXPECT_TRUE(lines.empty());

    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        // Taken by position and not by a search, so that the checker's own lookup has to arrive at
        // this very record.
        const MemTracerRecord *r = &memTracer[i];
        ASSERT_EQ(r->address, first[i]);
        MEM_CHECK_ACCESS(first[i], 8);
        if (i % 2) {
            EXPECT_TRUE(lines.empty());
            hijacked_free(first[i], here, 133);
            EXPECT_EQ(r->freeLine, 133);
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "MEMORY MANAGEMENT FAULT!!: ATTEMPTED TO ACCESS FREE MEMORY.\n");
            lines.clear();
            hijacked_free(first[i], here, 134);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], fmt("MEMORY MANAGEMENT FAULT!!: MULTIPLE FREES (0x%08lx)\n", hex(first[i])));
            EXPECT_EQ(r->freeLine, 131);
            free((char *)first[i] - 8);
        }
        lines.clear();
    }
    for (size_t i = 0; i < later.size(); i++)
        hijacked_free(later[i], here, 135);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(numMemTracers, 64 + 200000);
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

// [SECTION] Ends of the process

TEST(MemCheckDeath, MutexThatCannotBeCreatedEndsWith999)
{
    // Uses up the mutexes in the child, where the process's end clears them away. An exit status
    // keeps only the low 8 bits, so 999 arrives as 999 - 3 * 256 = 231.
    EXPECT_EXIT(
        {
            HMTX m;
            while (DosCreateMutexSem(nullptr, &m, 0, FALSE) == NO_ERROR)
                ;
            initializeMemoryChecker(stderrLine);
        },
        ::testing::ExitedWithCode(999 & 0xFF),
        "MEMORY MANAGER COULD NOT CREATE MUTEX SEMAPHORE!  \\*\\* ABORT!! \\*\\*");
}

TEST(MemCheckDeath, TableThatCannotBeAllocatedEndsWith999)
{
    if (underSanitizer())
        GTEST_SKIP() << "a sanitizer's allocator cannot run under a capped address space";
    // The cap leaves 16 MiB to grow into, which the block table has to exceed for this to fail.
    EXPECT_EXIT(
        {
            capAddressSpace(size_t(16) << 20);
            initializeMemoryChecker(stderrLine);
        },
        ::testing::ExitedWithCode(999 & 0xFF), "MEMORY MANAGER COULD NOT ALLOCATE ITS BLOCK TABLE!");
}

// No fixture here: each case starts its own checker in a child process, with output going to
// stderr. The call must end the process with code 1, since returning from it fails the test.
TEST(MemCheckDeath, DamagedHeapEndsWith1)
{
    struct Case {
        const char *name;
        void (*call)(void);
        const char *pattern;
    } cases[] = {
        {"malloc", [] { hijacked_malloc(4, here, 500); }, "HEAP CORRUPTION DETECTED PRIOR TO MALLOC\\.\nFILE: .*memorycheck\\.cpp\nLINE: [0-9]+\n"},
        {"calloc", [] { hijacked_calloc(1, 4, here, 501); }, "HEAP CORRUPTION DETECTED PRIOR TO CALLOC\\."},
        {"strdup", [] { hijacked_strdup("x", here, 502); }, "HEAP CORRUPTION DETECTED PRIOR TO STRDUP\\."},
        {"realloc", [] { hijacked_realloc(nullptr, 4, here, 503); }, "HEAP CORRUPTION DETECTED PRIOR TO REALLOC\\."},
        {"after", [] { memHeapCheck = heapDamagedLater; hijacked_malloc(4, here, 504); },
         "HEAP CORRUPTION DETECTED AFTER MALLOC\\."},
        {"silent", [] { printFunc = nullptr; hijacked_malloc(4, here, 505); }, ""},
    };
    // The damaged heap is installed after the start-up and before the call, so the call itself has
    // to find it. The "after" case replaces it with the check that passes once, and the "silent"
    // case has an empty pattern, which matches any output, so there only the exit code counts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                initializeMemoryChecker(stderrLine);
                memHeapCheck = heapDamaged;
                c.call();
            },
            ::testing::ExitedWithCode(1), c.pattern);
    }
}

} // namespace
