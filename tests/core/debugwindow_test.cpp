// The debug window: its layout and Tab ring, the lines it shows and the
// 10,000 it keeps, closing it by its button or its frame with lines still
// under way, its place across a restart, and two threads logging into it.
#include "internal.h"
#include "platform/pmtest.h"
#include "memcheck/reportlines.h"

#include "debug.h"
#include "debugwindow.h"
#include "ini.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmlistbox.h"
#include "pmprofile.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Posted to the test's own marker window only, whose procedure answers by setting marked. settle()
// uses it to learn that the queue has been worked off up to that point.
constexpr ULONG WM_MARKER = WM_USER + 0x100;
// Ids under which stackControl() finds the debug window's list and its button. The row that holds
// the button has id 2, which the layout test uses as a bare number.
constexpr USHORT ID_LOG = 1;
constexpr USHORT ID_CLOSE = 3;


// Set by markerProc and read by settle() on the same thread, since the message is dispatched from
// pump(); it therefore needs no atomic.
bool marked;

MRESULT EXPENTRY markerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_MARKER) {
        marked = true;
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Debug lines go to standard output too; thousands of them would bury the
// test's own report.
class QuietStdout {
public:
    QuietStdout()
    {
        // Text still buffered belongs to the real output, so it is flushed before descriptor 1 is
        // turned to /dev/null. The duplicate in saved keeps the original open for the destructor.
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        // Without this flush, lines still in the stdio buffer would come out after the switch back
        // and land in the test's report.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved;
};

HAB testHab()
{
    // The static runs the lambda once per process: the window classes stay registered from one
    // test to the next, and a later call just returns the same handle.
    static HAB hab = [] {
        HAB h = pmTestHab();
        EXPECT_TRUE(initWindowStacks(h));
        EXPECT_TRUE(WinRegisterClass(h, "Debug Window Test Marker", markerProc, 0, 0));
        return h;
    }();
    return hab;
}

// Gives every test an empty profile in a directory of its own, a running memory checker and the
// marker window. The debug window itself is opened by the test, because some tests need to step in
// between its frame and its controls.
class DebugWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        testHab();
        reports.clear();
        initializeMemoryChecker(recordReport);
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/debugwindow-profile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        reopenProfile();
        ULONG fcf = 0;
        markerFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Debug Window Test Marker", "",
                                         0, 0, 0, &marker);
        ASSERT_NE(marker, 0u);
    }

    void TearDown() override
    {
        // The client handle is withdrawn before the frame goes, so that code which reads debugHwnd
        // from here on does not find a window being destroyed.
        debugHwnd = 0;
        // Zero when the test has closed the window already; tests that destroy the frame directly
        // set debugFrame to 0 themselves so that it is not destroyed twice here.
        if (debugFrame)
            WinDestroyWindow(debugFrame);
        debugFrame = 0;
        WinDestroyWindow(markerFrame);
        // The condition never holds, so this dispatches for the full 50 ms and lets leftover
        // messages run while the profile is still open.
        pump(50, [] { return false; });
        if (iniFile)
            PrfCloseProfile(iniFile);
        iniFile = 0;
        std::filesystem::remove_all(dir);
        // A test that ended with leakReport() has shut the checker down already; this is for the
        // others.
        if (memTracer)
            shutdownMemoryChecker();
    }

    // As a restart does.
    void reopenProfile()
    {
        if (iniFile)
            PrfCloseProfile(iniFile);
        iniFile = PrfOpenProfile(testHab(), (dir + "/PARLOVI.INI").c_str());
        ASSERT_NE(iniFile, 0u);
    }

    // Dispatches until done() holds or ms have passed, noting a WM_QUIT.
    void pump(int ms, const std::function<bool()> &done)
    {
        // Serves both Qt's events and the PM queue, as the windows depend on both. done() is asked
        // only between rounds, so the PM queue is emptied before the next look, and a condition
        // that holds at the start dispatches nothing.
        QElapsedTimer t;
        t.start();
        QMSG q;
        while (t.elapsed() < ms && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (WinPeekMsg(testHab(), &q, 0, 0, 0, PM_REMOVE)) {
                // WinPeekMsg hands WM_QUIT over like any other message. It is noted and the loop
                // goes on; |= keeps an earlier sighting.
                sawQuit |= q.msg == WM_QUIT;
                WinDispatchMsg(testHab(), &q);
            }
        }
    }

    // Everything posted so far, and what that posted in turn, is dispatched.
    void settle()
    {
        // The first marker comes out behind what was queued before it, the second behind what
        // those messages posted while being handled. A chain of posts three deep would need a
        // third round.
        for (int round = 0; round < 2; round++) {
            marked = false;
            WinPostMsg(marker, WM_MARKER, 0, 0);
            pump(5000, [] { return marked; });
        }
    }

    // The steps of the GUI thread's start, at a place of our own.
    void open(const SWP &place = {0, 300, 420, 200, 40, 0, 0})
    {
        // SWP names its fields in the order fl, cy, cx, y, x, so the default place is 420 wide and
        // 300 high at x 40, y 200.
        WindowStackCreate *list = nullptr;
        ASSERT_TRUE(createDebugFrame(&list));
        // Copies, because the globals return to 0 when the window closes and the tests still ask
        // about the old handles afterwards.
        frame = debugFrame;
        client = debugHwnd;
        WinSetWindowPos(frame, HWND_TOP, place.x, place.y, place.cx, place.cy,
                        SWP_SIZE | SWP_MOVE | SWP_ZORDER);
        // Hands over the control list that createDebugFrame built; until this message the client
        // has no list box to show lines in.
        WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
        WinShowWindow(frame, TRUE);
    }

    HWND control(USHORT id)
    {
        return stackControl(client, id);
    }

    LONG lineCount() { return (LONG)LONGFROMMR(WinSendMsg(control(ID_LOG), LM_QUERYITEMCOUNT, 0, 0)); }

    std::string line(LONG index)
    {
        char buf[300] = "";
        // The index travels in the low 16 bits and the buffer size in the high ones; indexes up to
        // 9999 fit. With 300 bytes of room, a text cut at 254 characters was cut by the window and
        // not by this buffer.
        WinSendMsg(control(ID_LOG), LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof buf), MPFROMP(buf));
        return buf;
    }

    LONG selection()
    {
        return (LONG)LONGFROMMR(WinSendMsg(control(ID_LOG), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    }

    void showLines(LONG count)
    {
        // Gives up after 20 s without failing; the caller's own check of lineCount() then does.
        // The settle() afterwards lets surplus lines arrive, so that a count that is too high
        // shows as well.
        pump(20000, [&] { return lineCount() >= count; });
        settle();
    }

    std::vector<std::string> leakReport()
    {
        // Cleared first so that the result holds nothing but the checker's closing report, whose
        // last line is the verdict. The checker is off afterwards, so a test that goes on has to
        // initialize it again.
        reports.clear();
        shutdownMemoryChecker();
        return reports;
    }

    std::string dir;
    HWND markerFrame = 0;
    HWND marker = 0;
    HWND frame = 0;
    HWND client = 0;
    bool sawQuit = false;
};

// Positions are relative to the parent and y grows upwards from the bottom edge, so a window's top
// is y + cy.
SWP placeOf(HWND hwnd)
{
    SWP swp = {};
    WinQueryWindowPos(hwnd, &swp);
    return swp;
}

// [SECTION] Layout

TEST_F(DebugWindow, ListTakesTheWindowAboveAFullWidthCloseButton)
{
    open();
    settle();
    char title[64] = "";
    WinQueryWindowText(frame, sizeof title, title);
    EXPECT_STREQ(title, "Parlovi debug log");
    char text[16] = "";
    WinQueryWindowText(control(ID_CLOSE), sizeof text, text);
    EXPECT_STREQ(text, "Close");

    // Counted from the bottom: the row starts at 8 and ends at 40, the list starts at 48 and ends
    // 8 below the top of the client. One pixel of play is allowed where a position may be rounded.
    SWP area = placeOf(client);
    SWP list = placeOf(control(ID_LOG));
    SWP row = placeOf(control(2));
    SWP button = placeOf(control(ID_CLOSE));
    // Margins of 8 all round and between the two; the row is 32 high.
    EXPECT_EQ(list.x, 8);
    EXPECT_NEAR(list.cx, area.cx - 16, 1);
    EXPECT_NEAR(list.y + list.cy, area.cy - 8, 1);
    EXPECT_EQ(row.cy, 32);
    EXPECT_NEAR(row.y, 8, 1);
    EXPECT_NEAR(list.y - (row.y + row.cy), 8, 1);
    EXPECT_NEAR(row.cx, area.cx - 16, 1);
    EXPECT_EQ(button.cx, row.cx);
    EXPECT_EQ(button.cy, row.cy);
}

TEST_F(DebugWindow, TabMovesBetweenTheListAndClose)
{
    open();
    settle();
    WinSetFocus(HWND_DESKTOP, control(ID_LOG));
    settle();
    struct Step {
        Qt::Key key;
        USHORT lands;
    } steps[] = {{Qt::Key_Tab, ID_CLOSE}, {Qt::Key_Tab, ID_LOG}, {Qt::Key_Backtab, ID_CLOSE},
                 {Qt::Key_Backtab, ID_LOG}};
    // With two stops in the ring, the second Tab has to wrap round to the list, and the same holds
    // backwards. Each step starts from the focus the one before it left.
    for (const Step &s : steps) {
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        ASSERT_NE(focus, 0u);
        QTest::keyClick(windowOf(focus), s.key, s.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        settle();
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), control(s.lands)) << "after key " << s.key;
    }
}

// [SECTION] Lines

TEST_F(DebugWindow, EachMessageIsOneLineAndTheNewestIsSelected)
{
    std::string longMessage(300, 'x');
    {
        QuietStdout quiet;
        WindowStackCreate *list = nullptr;
        ASSERT_TRUE(createDebugFrame(&list));
        frame = debugFrame;
        client = debugHwnd;
        // Logged between the frame and its list, as at start: it waits in
        // the queue.
        debugf("before the list\n");
        WinSetWindowPos(frame, HWND_TOP, 0, 200, 300, 420, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
        WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
        WinShowWindow(frame, TRUE);
        debugf("tab\there, break\nthere\r\n");
        debugf("%s\n", longMessage.c_str());
        debugf("last\n");
        showLines(4);
    }
    ASSERT_EQ(lineCount(), 4);
    EXPECT_EQ(line(0), "before the list ");
    // Tab, line feed and carriage return each become one blank, so the closing "\r\n" leaves two
    // at the end.
    EXPECT_EQ(line(1), "tab here, break there  ");
    EXPECT_EQ(line(2), longMessage.substr(0, 254));
    EXPECT_EQ(line(3), "last ");
    EXPECT_EQ(selection(), 3);
    WinDestroyWindow(frame);
    debugFrame = 0;
    settle();
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST_F(DebugWindow, KeepsTheNewest10000Lines)
{
    open();
    {
        QuietStdout quiet;
        for (int i = 0; i < DEBUG_WINDOW_LINES; i++)
            debugf("line %05d\n", i);
        showLines(DEBUG_WINDOW_LINES);
    }
    ASSERT_EQ(lineCount(), 10000);
    EXPECT_EQ(line(0), "line 00000 ");
    EXPECT_EQ(line(9999), "line 09999 ");

    {
        QuietStdout quiet;
        for (int i = DEBUG_WINDOW_LINES; i < DEBUG_WINDOW_LINES + 50; i++)
            debugf("line %05d\n", i);
        // The count stays at 10,000 from now on and cannot tell when the new lines are in, so the
        // marker has to.
        settle();
    }
    ASSERT_EQ(lineCount(), 10000);
    EXPECT_EQ(line(0), "line 00050 ");
    EXPECT_EQ(line(9999), "line 10049 ");
    EXPECT_EQ(selection(), 9999);
    WinDestroyWindow(frame);
    debugFrame = 0;
    settle();
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

TEST_F(DebugWindow, ALineWithNoListToShowItIsFreed)
{
    ULONG fcf = FCF_TITLEBAR;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "empty", WS_VISIBLE, 0, 0, &client);
    debugFrame = frame;
    debugHwnd = client;
    // Calls the procedure directly with a string from the checked allocator, as a posted line
    // would carry. The stack has no controls, so the procedure must free the string itself.
    pmDebugWindow(client, WM_DEBUGTEXT, MPFROMP(checkedStrdup("nowhere to go")), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

// [SECTION] Closing

TEST_F(DebugWindow, ClosingWhileLinesArriveStopsThemAndLeaksNone)
{
    struct Case {
        const char *name;
        void (*close)(DebugWindow *);
    } cases[] = {
        {"Close button",
         [](DebugWindow *t) { click(t->control(ID_CLOSE)); }},
        // From the window list: the frame asks its client.
        {"frame closed", [](DebugWindow *t) { WinSendMsg(t->frame, WM_CLOSE, 0, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // The leakReport() that ended the previous case shut the checker down.
        if (!memTracer)
            initializeMemoryChecker(recordReport);
        open();
        settle();
        sawQuit = false;
        std::atomic<bool> stop{false};
        {
            QuietStdout quiet;
            // Thread 1 logs on while the user closes the window.
            std::thread writer([&] {
                while (!stop) {
                    debugf("from thread 1\n");
                    usleep(200);
                }
            });
            pump(20000, [&] { return lineCount() >= 50; });
            // Posted from this thread just before the close, so a line is sure to be under way
            // when the window goes.
            debugf("queued when the window closes\n");
            c.close(this);
            pump(5000, [&] { return !debugFrame && !WinIsWindow(testHab(), frame); });
            // The writer is stopped only once the window is gone, so it also logs during and after
            // the destruction.
            stop = true;
            writer.join();
            settle();
        }
        EXPECT_EQ(debugHwnd.load(), 0u);
        EXPECT_EQ(debugFrame.load(), 0u);
        EXPECT_FALSE(WinIsWindow(testHab(), frame));
        EXPECT_FALSE(sawQuit) << "closing the debug window must not end the program";
        {
            QuietStdout quiet;
            debugf("after the window closed\n");
            settle();
        }
        LONG width = 0;
        EXPECT_TRUE(queryProfileLong(iniFile, "Debug Window", "Window width", &width));
        EXPECT_EQ(width, 420);
        EXPECT_TRUE(reports.empty()) << reports[0];
        EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
    }
}

TEST_F(DebugWindow, ComesBackWhereItWasLeft)
{
    open();
    settle();
    WinSetWindowPos(frame, 0, 60, 150, 500, 360, SWP_SIZE | SWP_MOVE);
    settle();
    WinSendMsg(frame, WM_CLOSE, 0, 0);
    settle();
    ASSERT_EQ(debugFrame.load(), 0u);

    // Closing and reopening the file makes the place come from disk. open() first moves the frame
    // to its default, so the numbers below can only be the stored ones.
    reopenProfile();
    open();
    settle();
    SWP place = placeOf(frame);
    EXPECT_EQ(place.x, 60);
    EXPECT_EQ(place.y, 150);
    EXPECT_EQ(place.cx, 500);
    EXPECT_EQ(place.cy, 360);
}

// [SECTION] Threads

TEST_F(DebugWindow, TwoThreadsLogAtOnce)
{
    open();
    const int perThread = 500;
    {
        QuietStdout quiet;
        auto writer = [](int who) {
            for (int i = 0; i < perThread; i++)
                debugf("writer %d line %03d\n", who, i);
        };
        std::thread a(writer, 1), b(writer, 2);
        // Lines are dispatched while both writers are still running, so logging and display
        // overlap.
        showLines(2 * perThread);
        a.join();
        b.join();
        settle();
    }
    ASSERT_EQ(lineCount(), 2 * perThread);
    // Each thread's lines are all there, whole and in its own order.
    int next[3] = {0, 0, 0};
    for (LONG i = 0; i < lineCount(); i++) {
        std::string text = line(i);
        int who = 0, n = 0;
        ASSERT_EQ(sscanf(text.c_str(), "writer %d line %d ", &who, &n), 2) << text;
        ASSERT_TRUE(who == 1 || who == 2) << text;
        // next[who] is the number due from that thread: a lost, doubled or swapped line breaks the
        // count at that point. Index 0 is unused.
        EXPECT_EQ(n, next[who]++) << text;
    }
    EXPECT_EQ(next[1], perThread);
    EXPECT_EQ(next[2], perThread);
    EXPECT_EQ(selection(), 2 * perThread - 1);
    WinSendMsg(frame, WM_CLOSE, 0, 0);
    settle();
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_EQ(leakReport().back(), "NO MEMORY LEAKS WERE FOUND.\n");
}

} // namespace
