// The debug log: the prefix on standard output, the window copy posted as
// WM_DEBUGTEXT, libpurple's debug operations, and two threads at once.

#include "debug.h"
#include "memorycheck.h"
#include "pmsem.h"
#include "platform/pmtest.h"
#include "memcheck/reportlines.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs debugf and print_debug and checks where their text ends up: on standard output, caught in a
// temporary file, and in a recording window that gets a heap block for each line. The window
// procedure copies the block into received and frees it, so tests must pump messages before they
// look there. The fixture runs the memory checker around the tests that use it, and its closing
// report shows whether a block was left behind. The category table and the process-death test work
// without the fixture.
const ULONG wmDebugText = WM_USER + 0x03;


/* What the recording window received: the text and the block's size in
 * the checker's table. */
struct Received {
    std::string text;
    // Stays -1 when the checker's table holds no live entry for the block's address.
    int32_t blockSize;
};
// Filled by the window procedure while the test's own thread pumps, and read on that same thread,
// so it needs no lock even when other threads write the lines.
std::vector<Received> received;

// Takes over the block in mp1: whoever receives the message has to free it, and through
// checkedFree, so that the checker's books balance.
MRESULT EXPENTRY recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == wmDebugText) {
        char *line = (char *)mp1;
        int32_t size = -1;
        // Other threads may be allocating while this scan runs, so the table is read under its
        // mutex. Entries with a freeFile are already freed and may carry an address that has since
        // been handed out again, hence the skip.
        DosRequestMutexSem(memMutex, SEM_INDEFINITE_WAIT);
        for (LONG i = 0; i < numMemTracers; i++)
            if (memTracer[i].address == line && !memTracer[i].freeFile)
                size = memTracer[i].size;
        DosReleaseMutexSem(memMutex);
        // The text is copied into a std::string here, which has to happen before the block is
        // freed.
        received.push_back({line, size});
        checkedFree(line);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* Runs fn with standard output going to a file, and returns what it wrote. */
template <class F>
std::string captureStdout(F fn)
{
    // Text still buffered from earlier would otherwise be flushed into the file and counted as
    // fn's output.
    fflush(stdout);
    FILE *file = tmpfile();
    int saved = dup(1);
    // Redirects the descriptor and not the stream, so output is caught whether it goes through
    // stdio or straight to descriptor 1.
    dup2(fileno(file), 1);
    fn();
    // Flushed while descriptor 1 still points at the file; later, the rest of fn's output would go
    // to the real standard output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0)
        out.append(buf, n);
    fclose(file);
    return out;
}

// A last piece without a line break is kept, but a closing break adds no empty line: "a\nb" gives
// two entries, "a\n" gives one.
std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

const std::regex prefix(R"(\[TID(\d\d) - (\d\d)/(\d\d)/(\d{4}), (\d\d):(\d\d):(\d\d)\]: )");

/* The text after the prefix of one captured line. */
std::string body(const std::string &line)
{
    std::smatch m;
    // The pattern is not anchored, so the position is checked too. A line that fails comes back as
    // a readable marker, which makes the caller's comparison fail and show it. Only the first
    // prefix is removed.
    if (!std::regex_search(line, m, prefix) || m.position(0) != 0)
        return "<no prefix: " + line + ">";
    return m.suffix();
}

class DebugLog : public ::testing::Test {
public:
    void SetUp() override
    {
        hab = pmTestHab();
        WinRegisterClass(hab, "Debug Recorder", recordingProc, 0, 0);
        // Both lists are globals and would carry over from the test before.
        reports.clear();
        received.clear();
        initializeMemoryChecker(recordReport);
    }
    void TearDown() override
    {
        // Cleared before the window goes, so that nothing logged from here on is aimed at a dying
        // window.
        debugHwnd = 0;
        if (frame)
            WinDestroyWindow(frame);
        pmPump(10);
        // A test may have ended the checker itself, through leakReport or directly; it is shut
        // down here only if it still runs.
        if (memTracer)
            shutdownMemoryChecker();
    }
    HWND openWindow()
    {
        ULONG fcf = FCF_TITLEBAR;
        HWND client = 0;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Debug Recorder", "log", 0, 0, 0, &client);
        debugFrame = frame;
        debugHwnd = client;
        return client;
    }
    /* The leak report, with the checker ended. */
    std::vector<std::string> leakReport()
    {
        // Drops earlier reports so that the result holds only what the shutdown writes, its
        // verdict last. Tests must therefore check that reports is empty before calling this, and
        // free or pump everything first.
        reports.clear();
        shutdownMemoryChecker();
        return reports;
    }
    HAB hab = 0;
    HWND frame = 0;
};

TEST_F(DebugLog, PrefixCarriesThreadDateAndTime)
{
    int length = 0;
    time_t before = time(nullptr);
    std::string out = captureStdout([&] { length = debugf("hello %d\n", 42); });
    time_t after = time(nullptr);
    // "hello 42\n" is 9 characters: the prefix is not counted in the result.
    EXPECT_EQ(length, 9);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(\[TID(\d\d) - (\d\d)/(\d\d)/(\d{4}), (\d\d):(\d\d):(\d\d)\]: hello 42\n)")))
        << out;
    EXPECT_EQ(m[1], "01");
    bool matched = false;
    // The clock may move on between the two readings, so any second from before to after is
    // accepted.
    for (time_t t = before; t <= after; t++) {
        struct tm local;
        localtime_r(&t, &local);
        char expected[64];
        snprintf(expected, sizeof expected, "%02d/%02d/%04d, %02d:%02d:%02d", local.tm_mon + 1,
                 local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        // "[TID01 - " takes 9 characters, and the date and time, as in "12/30/2026, 17:00:00", the
        // next 20.
        matched |= out.substr(9, 20) == expected;
    }
    EXPECT_TRUE(matched) << out;

    ULONG otherId = 0;
    out = captureStdout([&] {
        std::thread t([&] {
            otherId = pmThreadId();
            debugf("from elsewhere\n");
        });
        t.join();
    });
    char tid[16];
    snprintf(tid, sizeof tid, "[TID%02d - ", int(otherId));
    EXPECT_NE(otherId, 1u);
    EXPECT_EQ(out.substr(0, strlen(tid)), tid);
    EXPECT_EQ(body(out), "from elsewhere\n");
}

TEST_F(DebugLog, MessageWithoutLineBreakRunsOnIntoTheNextPrefix)
{
    // The prefix belongs to the call, not to the line, so two calls with one line break give one
    // line with two prefixes.
    std::string out = captureStdout([] {
        debugf("piece one;");
        debugf("piece two\n");
    });
    std::vector<std::string> got = splitLines(out);
    ASSERT_EQ(got.size(), 1u) << out;
    EXPECT_TRUE(std::regex_search(got[0], std::regex(R"(\]: piece one;\[TID\d\d - .*\]: piece two$)"))) << out;
}

TEST_F(DebugLog, WindowGetsOneLineCutTo254Characters)
{
    openWindow();
    // Six characters with a tab and a line break in them, then digits that equal the last digit of
    // their own index, up to 300. A lost or shifted character would show in the comparison.
    std::string message = "a\tb\r\nc";
    while (message.size() < 300)
        message += char('0' + message.size() % 10);
    message += "\n";
    std::string out = captureStdout([&] { debugf("%s", message.c_str()); });
    /* Standard output keeps everything, breaks included. */
    EXPECT_EQ(body(out), message);
    pmPump(200, nullptr);
    ASSERT_EQ(received.size(), 1u);
    std::string expected = message.substr(0, 254);
    for (char &c : expected)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    EXPECT_EQ(received[0].text, expected);
    // 254 characters and the terminating zero.
    EXPECT_EQ(received[0].blockSize, 255);
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST_F(DebugLog, LinesThatReachNoWindowAreFreed)
{
    struct Case {
        const char *name;
        HWND (*target)(DebugLog *);
    } cases[] = {
        {"no window", [](DebugLog *) -> HWND { return 0; }},
        {"window gone", [](DebugLog *t) -> HWND {
             HWND client = t->openWindow();
             WinDestroyWindow(t->frame);
             // Keeps TearDown from destroying the frame a second time. The client handle returned
             // below is stale on purpose.
             t->frame = 0;
             pmPump(10);
             return client;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        debugHwnd = c.target(this);
        captureStdout([] { debugf("nobody reads this\n"); });
        pmPump(50);
        EXPECT_TRUE(received.empty());
    }
    std::vector<std::string> report = leakReport();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST_F(DebugLog, WorksBeforeAndAfterTheMemoryChecker)
{
    // With the checker ended, both the allocation in debugf and the checkedFree in the window
    // procedure must cope without its table.
    shutdownMemoryChecker();
    openWindow();
    std::string out = captureStdout([] { debugf("unchecked %s\n", "line"); });
    EXPECT_EQ(body(out), "unchecked line\n");
    pmPump(100);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "unchecked line ");
}

TEST_F(DebugLog, TwoThreadsAtOnceWithTheWindowOpen)
{
    openWindow();
    const int perThread = 200;
    std::atomic<int> done{0};
    std::string out = captureStdout([&] {
        auto writer = [&](int who) {
            for (int i = 0; i < perThread; i++)
                debugf("writer %d line %03d\n", who, i);
            done++;
        };
        std::thread a(writer, 1), b(writer, 2);
        QElapsedTimer waited;
        waited.start();
        // The writers' lines reach received only while this thread pumps, so it waits by pumping,
        // for at most 20 seconds, until both writers are done and every line is in.
        while (!(done == 2 && received.size() == size_t(2 * perThread)) && waited.elapsed() < 20000)
            pmPump(10);
        a.join();
        b.join();
    });
    pmPump(50);
    /* Each thread's lines arrive whole and in its own order. */
    int next[3] = {0, 0, 0};
    for (const Received &r : received) {
        int who = 0, line = 0;
        ASSERT_EQ(sscanf(r.text.c_str(), "writer %d line %d ", &who, &line), 2) << r.text;
        ASSERT_TRUE(who == 1 || who == 2);
        // A lost, repeated or swapped line of one writer breaks its count; how the two writers
        // interleave is left open.
        EXPECT_EQ(line, next[who]++);
        /* A block of the line's own size. */
        EXPECT_EQ(r.blockSize, int(r.text.size()) + 1);
    }
    EXPECT_EQ(next[1], perThread);
    EXPECT_EQ(next[2], perThread);
    std::vector<std::string> outLines = splitLines(out);
    ASSERT_EQ(outLines.size(), size_t(2 * perThread));
    for (const std::string &l : outLines)
        EXPECT_TRUE(std::regex_match(body(l), std::regex(R"(writer [12] line \d\d\d)"))) << l;
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST_F(DebugLog, BothThreadsLinesReachStandardOutputWholeAndInOrder)
{
    openWindow();
    const int perThread = 300;
    /* Every fifth line is longer than most, past the room kept on the stack. */
    auto message = [](int who, int i) {
        std::string text = "writer " + std::to_string(who) + " line " + std::to_string(i);
        if (i % 5 == 0)
            text += " " + std::string(1500 + i, char('a' + i % 26));
        return text;
    };
    ULONG ids[3] = {0, 0, 0};
    std::atomic<int> done{0};
    std::string out = captureStdout([&] {
        auto writer = [&](int who) {
            // Each writer fills its own slot, and the slots are read only after both joins.
            ids[who] = pmThreadId();
            for (int i = 0; i < perThread; i++)
                debugf("%s\n", message(who, i).c_str());
            done++;
        };
        std::thread a(writer, 1), b(writer, 2);
        QElapsedTimer waited;
        waited.start();
        while (!(done == 2 && received.size() == size_t(2 * perThread)) && waited.elapsed() < 20000)
            pmPump(10);
        a.join();
        b.join();
    });
    pmPump(50);
    std::vector<std::string> outLines = splitLines(out);
    ASSERT_EQ(outLines.size(), size_t(2 * perThread));
    int next[3] = {0, 0, 0};
    for (const std::string &l : outLines) {
        int who = 0;
        ASSERT_EQ(sscanf(body(l).c_str(), "writer %d ", &who), 1) << l.substr(0, 80);
        ASSERT_TRUE(who == 1 || who == 2);
        char tid[16];
        snprintf(tid, sizeof tid, "[TID%02d - ", int(ids[who]));
        EXPECT_EQ(l.substr(0, strlen(tid)), tid);
        EXPECT_EQ(body(l), message(who, next[who]++));
    }
    EXPECT_EQ(next[1], perThread);
    EXPECT_EQ(next[2], perThread);
    /* The window's copies: in each thread's order, cut to 254. */
    int shown[3] = {0, 0, 0};
    for (const Received &r : received) {
        int who = 0;
        ASSERT_EQ(sscanf(r.text.c_str(), "writer %d ", &who), 1);
        ASSERT_TRUE(who == 1 || who == 2);
        // The line break arrives as a space, so a short line ends in one, while a long line loses
        // it to the cut at 254.
        std::string expected = (message(who, shown[who]++) + " ").substr(0, 254);
        EXPECT_EQ(r.text, expected);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST(DebugLogEnd, LineWrittenJustBeforeTheProcessDiesIsOut)
{
    struct Case {
        const char *name;
        void (*die)();
    } cases[] = {
        {"_exit", [] { _exit(0); }},
        {"abort", [] { abort(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The child inherits a copy of the stdio buffer; anything left in it could turn up in the
        // file as the child's output.
        fflush(stdout);
        FILE *file = tmpfile();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(fileno(file), 1);
            debugf("first words\n");
            debugf("last words\n");
            // Neither way of dying flushes stdio, so the lines are in the file only if debugf
            // itself got them out.
            c.die();
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string out;
        // Parent and child share one file offset, which the child's writing left at the end.
        rewind(file);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file)) > 0)
            out.append(buf, n);
        fclose(file);
        std::vector<std::string> got = splitLines(out);
        ASSERT_EQ(got.size(), 2u) << out;
        EXPECT_EQ(body(got[0]), "first words");
        EXPECT_EQ(body(got[1]), "last words");
    }
}

// [SECTION] libpurple's debug operations

TEST(PurpleDebug, CategoryTable)
{
    // The table expects "oscar" at every level, "soap" and "msn" from level 3, and the rest from
    // level 2. "Oscar" falls in with the rest, so case matters, and a null category is allowed.
    const char *categories[] = {"oscar", "soap", "msn", "jabber", "Oscar", nullptr};
    /* Rows: the categories above; columns: levels 0 to 5. */
    const bool shown[][6] = {
        {true, true, true, true, true, true},
        {false, false, false, true, true, true},
        {false, false, false, true, true, true},
        {false, false, true, true, true, true},
        {false, false, true, true, true, true},
        {false, false, true, true, true, true},
    };
    for (int c = 0; c < 6; c++)
        for (int level = 0; level <= 5; level++)
            EXPECT_EQ(debug_is_enabled(PurpleDebugLevel(level), categories[c]), gboolean(shown[c][level]))
                << (categories[c] ? categories[c] : "(null)") << " at level " << level;
}

TEST_F(DebugLog, PrintDebugCutsWhatDoesNotFitTheWindow)
{
    openWindow();
    struct Case {
        const char *name;
        std::string category;
        size_t textLength;
        bool cut;
    } cases[] = {
        {"fits exactly", "jabber", 255 - 7 - 6, false},
        {"one too long", "jabber", 255 - 7 - 6 + 1, true},
        {"far too long", "oscar", 1000, true},
        {"category fills the line", std::string(260, 'c'), 10, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (size_t i = 0; i < c.textLength; i++)
            text += char('a' + i % 26);
        received.clear();
        std::string out = captureStdout([&] { print_debug(PURPLE_DEBUG_INFO, c.category.c_str(), text.c_str()); });
        std::vector<std::string> got = splitLines(out);
        // Category, the 5 characters of "[2]: " and the kept text fill 254 characters: for
        // "jabber" 6 + 5 + 243. A category of 249 or more leaves no room for text.
        size_t keep = c.cut ? (c.category.size() < 249 ? 249 - c.category.size() : 0) : text.size();
        ASSERT_EQ(got.size(), c.cut ? 2u : 1u) << out;
        EXPECT_EQ(body(got[0]), c.category + "[2]: " + text.substr(0, keep));
        if (c.cut) {
            EXPECT_EQ(body(got[1]), "<< previous string truncated >>");
        }
        pmPump(50);
        // The truncation notice is a line of its own and reaches the window as a second message.
        ASSERT_EQ(received.size(), got.size());
        /* The cut line fits the window whole, but for its line break. */
        if (c.cut && c.category.size() < 249) {
            EXPECT_EQ(received[0].text, c.category + "[2]: " + text.substr(0, keep));
        }
    }
    EXPECT_EQ(body(captureStdout([] { print_debug(PURPLE_DEBUG_WARNING, nullptr, "no category"); })),
              "[3]: no category\n");
    // Delivers the last line's block so that it is freed before the leak report.
    pmPump(50);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

} // namespace
