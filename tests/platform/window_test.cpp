/* The window manager: messages, the queue, windows, geometry, focus and
 * presentation parameters, as the program's windows use them. */
#include "internal.h"
#include "pmgpi.h"
#include "pmtest.h"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One message as a window procedure received it, with the parameters as integers so that they
// compare easily.
struct Seen {
    HWND hwnd;
    ULONG msg;
    uintptr_t mp1;
    uintptr_t mp2;
};

// Filled by recordProc for all its windows together, in order of arrival. Creating windows fills
// it too, so tests clear it just before the step they check.
std::vector<Seen> seen;
/* What the recording procedure answers, by message. */
std::map<ULONG, uintptr_t> answers;

// Records first, so messages sent from within the default procedure come after the one that caused
// them. A message listed in answers gets that result and skips the default procedure.
MRESULT EXPENTRY recordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    seen.push_back({hwnd, msg, (uintptr_t)mp1, (uintptr_t)mp2});
    auto a = answers.find(msg);
    if (a != answers.end())
        return (MRESULT)a->second;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Keeps order and repeats, so the result serves both for counting a message and for checking a
// sequence.
std::vector<ULONG> messagesOf(HWND hwnd, std::initializer_list<ULONG> only)
{
    std::vector<ULONG> out;
    for (const Seen &s : seen)
        if (s.hwnd == hwnd && std::find(only.begin(), only.end(), s.msg) != only.end())
            out.push_back(s.msg);
    return out;
}

// The tests act through the API and then look at seen. Frames made with frame() are listed for
// TearDown, and children go with their frame.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hab = pmTestHab();
        // The 8 bytes are the window words: the test of them uses offsets 0 and 4 and expects
        // offset 8 to be refused.
        WinRegisterClass(hab, "Test Recorder", recordProc, 0, 8);
        seen.clear();
        answers.clear();
        pmPump(10);
    }
    void TearDown() override
    {
        // Some tests have destroyed their frame by now, so this also passes handles that are
        // already dead.
        for (HWND f : frames)
            WinDestroyWindow(f);
        pmPump(10);
        /* Leave no WM_QUIT behind for the next test. */
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            ;
    }
    // The frame is created hidden; tests that need it on screen show it themselves. The handle of
    // its client comes back through the pointer.
    HWND frame(HWND *client, ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER)
    {
        HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test Recorder", "Test frame", 0, 0, 0,
                                    client);
        frames.push_back(f);
        return f;
    }
    // The parent is also made the owner, so keys a child does not use are handed up to it. pp may
    // point to a PRESPARAMS block.
    HWND child(HWND parent, ULONG id, LONG x, LONG y, LONG cx, LONG cy, PVOID pp = nullptr)
    {
        return WinCreateWindow(parent, "Test Recorder", nullptr, WS_VISIBLE, x, y, cx, cy, parent,
                               HWND_TOP, id, nullptr, pp);
    }
    HAB hab = 0;
    std::vector<HWND> frames;
};

TEST_F(WindowTest, SendRunsTheProcedureAndReturnsItsResult)
{
    HWND client;
    frame(&client);
    // A value the default procedure would hardly return, so the result must have come through
    // recordProc.
    answers[WM_USER + 5] = 0x1234;
    seen.clear();
    MRESULT r = WinSendMsg(client, WM_USER + 5, MPFROMLONG(7), MPFROMLONG(9));
    EXPECT_EQ(LONGFROMMR(r), 0x1234u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mp1, 7u);
    EXPECT_EQ(seen[0].mp2, 9u);
    // A handle that belongs to no window: the send answers 0 without running a procedure.
    EXPECT_EQ(WinSendMsg(0x7777, WM_USER, 0, 0), (MRESULT)0);
}

TEST_F(WindowTest, PostsFromAnotherThreadArriveInOrder)
{
    HWND client;
    frame(&client);
    seen.clear();
    const int count = 5000;
    // The number of each post travels in mp1, which lets the order be checked afterwards.
    std::thread poster([client] {
        for (int i = 0; i < count; i++)
            WinPostMsg(client, WM_USER + 1, MPFROMLONG(i), 0);
    });
    // Joined before this thread pumps, so all 5000 messages are waiting at once. Posting must
    // therefore not depend on the GUI thread taking messages off.
    poster.join();
    bool done = false;
    // A single pump runs for a short time and may not get through the whole backlog, so it is
    // repeated until the count is reached.
    while (!done) {
        pmPump(20);
        done = messagesOf(client, {WM_USER + 1}).size() >= (size_t)count;
    }
    int expect = 0;
    for (const Seen &s : seen) {
        if (s.msg == WM_USER + 1) {
            EXPECT_EQ(s.mp1, (uintptr_t)expect);
            expect++;
        }
    }
    EXPECT_EQ(expect, count);
}

TEST_F(WindowTest, PostToDestroyedWindowFailsAndQueuedOnesAreDropped)
{
    HWND client;
    HWND f = frame(&client);
    ASSERT_TRUE(WinPostMsg(client, WM_USER + 2, 0, 0));
    // Destroying the frame takes the client with it, while the message posted above is still in
    // the queue. That message must not reach the procedure, and both handles refuse new posts.
    ASSERT_TRUE(WinDestroyWindow(f));
    EXPECT_FALSE(WinPostMsg(client, WM_USER + 2, 0, 0));
    EXPECT_FALSE(WinPostMsg(f, WM_USER + 2, 0, 0));
    EXPECT_FALSE(WinIsWindow(hab, client));
    seen.clear();
    pmPump(30);
    EXPECT_TRUE(messagesOf(client, {WM_USER + 2}).empty());
    /* The slot is reused with a new generation: the old handle stays dead. */
    HWND c2;
    frame(&c2);
    EXPECT_NE(c2, client);
    EXPECT_FALSE(WinPostMsg(client, WM_USER + 2, 0, 0));
    // A number that was never handed out as a handle is refused in the same way.
    EXPECT_FALSE(WinPostMsg(0x12345678, WM_USER, 0, 0));
}

std::vector<Seen> dropped;

void recordDrop(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    dropped.push_back({hwnd, msg, (uintptr_t)mp1, (uintptr_t)mp2});
}

/* What a dropped message carries is let go once, through the handler of
 * its number; a delivered one is the procedure's alone. A message taken
 * off the queue while its window lived, whose window goes before the
 * dispatch, is dropped too. */
TEST_F(WindowTest, DroppedMessagesReachTheHandlerOfTheirNumberOnce)
{
    // Two numbers to tell apart: one gets a drop handler, the other does not and must vanish
    // without a call.
    const ULONG carrying = WM_USER + 0x60, bare = WM_USER + 0x61;
    pmOnDroppedMsg(carrying, recordDrop);
    dropped.clear();
    HWND gone, stays;
    HWND f = frame(&gone);
    frame(&stays);
    ASSERT_TRUE(WinPostMsg(gone, carrying, MPFROMLONG(1), MPFROMLONG(2)));
    ASSERT_TRUE(WinPostMsg(gone, bare, MPFROMLONG(3), 0));
    ASSERT_TRUE(WinPostMsg(stays, carrying, MPFROMLONG(4), 0));
    // Two messages for gone are still queued. Just the carrying one is reported, with its
    // parameters intact, while the one for stays is delivered and not reported.
    WinDestroyWindow(f);
    seen.clear();
    pmPump(30);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].hwnd, gone);
    EXPECT_EQ(dropped[0].msg, carrying);
    EXPECT_EQ(dropped[0].mp1, 1u);
    EXPECT_EQ(dropped[0].mp2, 2u);
    EXPECT_EQ(messagesOf(stays, {carrying}).size(), 1u);

    HWND late;
    HWND f2 = frame(&late);
    ASSERT_TRUE(WinPostMsg(late, carrying, MPFROMLONG(5), 0));
    QMSG q;
    // Takes the message off the queue while its window lives. Destroying the window then finds
    // nothing queued, so it falls to WinDispatchMsg to report the drop.
    ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
    ASSERT_EQ(q.msg, carrying);
    WinDestroyWindow(f2);
    WinDispatchMsg(hab, &q);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[1].mp1, 5u);
    // The handler is registered outside the fixture, so it is taken away again before other tests
    // use the same number.
    pmOnDroppedMsg(carrying, nullptr);
}

TEST_F(WindowTest, GetMsgReturnsFalseOnlyForQuit)
{
    HWND client;
    frame(&client);
    WinPostMsg(client, WM_USER + 3, 0, 0);
    // The null message checks that the loop stops on WM_QUIT and not merely on an empty message.
    WinPostMsg(client, WM_NULL, 0, 0);
    WinPostMsg(client, WM_CLOSE, 0, 0); /* the default procedure posts WM_QUIT */
    WinPostMsg(client, WM_USER + 4, 0, 0);
    std::vector<ULONG> got;
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
        got.push_back(q.msg);
        WinDispatchMsg(hab, &q);
    }
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
    // WM_QUIT is posted while WM_CLOSE is being dispatched. By then WM_USER + 4 is already in the
    // queue, so it is still delivered before the loop ends.
    EXPECT_EQ(got, (std::vector<ULONG>{WM_USER + 3, WM_NULL, WM_CLOSE, WM_USER + 4}));
}

TEST_F(WindowTest, LoopSeesEveryMouseMoveAndKeyBeforeDispatch)
{
    HWND client;
    HWND f = frame(&client);
    WinSetWindowPos(f, HWND_TOP, 50, 50, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    HWND inner = child(client, 7, 10, 10, 100, 50);
    // Key messages are addressed to the focus window, so inner has to have the focus before the
    // keys are sent.
    WinSetFocus(HWND_DESKTOP, inner);
    pmPump(50);
    QWindow *qw = pmWidget(f)->windowHandle();
    ASSERT_NE(qw, nullptr);
    // Twenty different positions, from (20, 150) to (39, 131). Each must come out as its own
    // message and not be merged into the latest one.
    for (int i = 0; i < 20; i++)
        QTest::mouseMove(qw, QPoint(20 + i, 150 - i));
    QTest::keyClick(qw, Qt::Key_A);
    QTest::keyClick(qw, Qt::Key_Tab);
    std::vector<QMSG> loop;
    QMSG q;
    // Bounded, so that messages which keep causing new ones cannot hold the test here.
    for (int n = 0; n < 200 && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE); n++) {
        loop.push_back(q);
        WinDispatchMsg(hab, &q);
    }
    int moves = 0, keyDowns = 0;
    for (const QMSG &m : loop) {
        if (m.msg == WM_MOUSEMOVE)
            moves++;
        if (m.msg == WM_CHAR && !(CHARMSG_FS(m.mp1) & KC_KEYUP)) {
            keyDowns++;
            // The loop sees the key addressed to the focus window; handing it to the owner happens
            // later, during dispatch.
            EXPECT_EQ(m.hwnd, inner);
        }
    }
    EXPECT_EQ(moves, 20);
    EXPECT_EQ(keyDowns, 2);
    /* The inner window has no owner use for keys: its default procedure
     * hands them to its owner, the client. */
    bool tabAtClient = false;
    for (const Seen &s : seen)
        if (s.hwnd == client && s.msg == WM_CHAR &&
            CHARMSG_VKEY((MPARAM)s.mp2) == VK_TAB)
            tabAtClient = true;
    EXPECT_TRUE(tabAtClient);
    /* Mouse positions are y-up in the window under the pointer: (20, 150)
     * in the frame is (10, 10) down from the inner window's top-left, so
     * (10, 50 - 1 - 10) in it. */
    for (const QMSG &m : loop) {
        if (m.msg == WM_MOUSEMOVE) {
            EXPECT_EQ(m.hwnd, inner);
            EXPECT_EQ((SHORT)SHORT1FROMMP(m.mp1), 10);
            EXPECT_EQ((SHORT)SHORT2FROMMP(m.mp1), 39);
            // One move is enough: from i = 11 on the pointer is at y = 139, above the inner
            // window's top edge at 140.
            break;
        }
    }
}

TEST_F(WindowTest, CloseFromTheDesktopReachesTheClientAndEndsTheLoop)
{
    HWND client;
    HWND f = frame(&client);
    WinShowWindow(f, TRUE);
    pmPump(20);
    // Stands for the user closing the window. The request must arrive as WM_CLOSE at the client,
    // whose default procedure posts the WM_QUIT that ends the loop.
    pmWidget(f)->close();
    QMSG q;
    std::vector<ULONG> got;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
        got.push_back(q.msg);
        WinDispatchMsg(hab, &q);
    }
    EXPECT_EQ(messagesOf(client, {WM_CLOSE}).size(), 1u);
    // Closing ends the loop but destroys nothing; the frame lives until the program destroys it.
    EXPECT_TRUE(WinIsWindow(hab, f));
}

/* Destroys its own frame while handling WM_COMMAND, then goes on. */
MRESULT EXPENTRY selfDestroyProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND) {
        // The parent of the client is the frame, so hwnd itself is dead after this call. The two
        // calls below use the dead handle on purpose.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    return recordProc(hwnd, msg, mp1, mp2);
}

TEST_F(WindowTest, ProcedureDestroyingItsOwnFrameReturnsSafely)
{
    WinRegisterClass(hab, "Test Self Destroy", selfDestroyProc, 0, 4);
    ULONG fcf = FCF_TITLEBAR;
    HWND client;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test Self Destroy", "x", 0, 0, 0, &client);
    WinShowWindow(f, TRUE);
    HWND inner = child(client, 3, 0, 0, 10, 10);
    seen.clear();
    // Posted, not sent, so the window goes while the message loop is in the middle of dispatching
    // to it.
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(1), 0);
    pmPump(50);
    EXPECT_FALSE(WinIsWindow(hab, f));
    EXPECT_FALSE(WinIsWindow(hab, client));
    EXPECT_FALSE(WinIsWindow(hab, inner));
    // The inner window uses the recording class, which shows that a grandchild of the frame is
    // told of its end exactly once.
    EXPECT_EQ(messagesOf(inner, {WM_DESTROY}).size(), 1u);
}

TEST_F(WindowTest, ParentHearsDestroyWhileChildrenStillExist)
{
    HWND client;
    HWND f = frame(&client);
    HWND a = child(client, 1, 0, 0, 5, 5);
    HWND b = child(a, 2, 0, 0, 5, 5);
    std::vector<std::pair<HWND, bool>> order;
    // Statics, because a lambda can be passed as a window procedure only if it captures nothing.
    static HWND probe;
    static bool childAlive;
    static PFNWP original;
    probe = a;
    childAlive = false;
    original = WinSubclassWindow(client, [](HWND h, ULONG m, MPARAM p1, MPARAM p2) -> MRESULT {
        // While the client handles WM_DESTROY its child must still be a window and still be found
        // by its id, so a parent can collect data from its controls.
        if (m == WM_DESTROY)
            childAlive = WinIsWindow(0, probe) && WinWindowFromID(h, 1) == probe;
        return original(h, m, p1, p2);
    });
    seen.clear();
    WinDestroyWindow(f);
    EXPECT_TRUE(childAlive);
    for (const Seen &s : seen)
        if (s.msg == WM_DESTROY)
            order.push_back({s.hwnd, true});
    ASSERT_EQ(order.size(), 3u);
    // From the top down: the client, then its child a, then b inside a.
    EXPECT_EQ(order[0].first, client);
    EXPECT_EQ(order[1].first, a);
    EXPECT_EQ(order[2].first, b);
    // The frame is already destroyed, so TearDown has nothing left to do for it.
    frames.clear();
}

TEST_F(WindowTest, CreateRefusedByWmCreateReturnsNoWindow)
{
    HWND client;
    frame(&client);
    // A TRUE answer to WM_CREATE refuses the window. It is taken back below before further windows
    // are created.
    answers[WM_CREATE] = TRUE;
    HWND refused = child(client, 5, 0, 0, 10, 10);
    EXPECT_EQ(refused, 0u);
    answers.clear();
    // The refused child must leave nothing behind under its id.
    EXPECT_EQ(WinWindowFromID(client, 5), 0u);
    EXPECT_EQ(WinCreateWindow(client, "No Such Class", nullptr, 0, 0, 0, 1, 1, client, HWND_TOP, 1,
                              nullptr, nullptr),
              0u);
}

TEST_F(WindowTest, CreateStructAndControlDataReachWmCreate)
{
    HWND client;
    frame(&client);
    int data = 42;
    seen.clear();
    static CREATESTRUCT copy;
    static PCREATESTRUCT got;
    WinRegisterClass(hab, "Test Create Probe",
                     [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
                         if (m == WM_CREATE) {
                             got = (PCREATESTRUCT)b;
                             // Copied while the message is being handled, as the structure is
                             // meant for that time; the checks after the creation read the copy.
                             copy = *got;
                             // The first parameter is the control data. Keeping it in a window
                             // word lets the test see that it is the very pointer passed to
                             // WinCreateWindow.
                             WinSetWindowPtr(h, 0, a);
                         }
                         return WinDefWindowProc(h, m, a, b);
                     },
                     0, 8);
    HWND w = WinCreateWindow(client, "Test Create Probe", "hello", WS_VISIBLE, 3, 4, 50, 60, client,
                             HWND_TOP, 77, &data, nullptr);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(WinQueryWindowPtr(w, 0), &data);
    EXPECT_EQ(copy.pCtlData, &data);
    EXPECT_EQ(copy.id, 77u);
    EXPECT_EQ(copy.x, 3);
    EXPECT_EQ(copy.y, 4);
    EXPECT_EQ(copy.cx, 50);
    EXPECT_EQ(copy.cy, 60);
    EXPECT_STREQ(copy.pszText, "hello");
    EXPECT_STREQ(copy.pszClass, "Test Create Probe");
    EXPECT_EQ(copy.hwndParent, client);
    EXPECT_EQ(copy.hwndOwner, client);
    EXPECT_EQ(WinQueryWindowUShort(w, QWS_ID), 77);
    char name[26];
    WinQueryClassName(w, sizeof name, name);
    EXPECT_STREQ(name, "Test Create Probe");
}

TEST_F(WindowTest, FramesRelationsAndClassNames)
{
    HWND client;
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
    // Pins the values of the flags: together they must give exactly this number.
    EXPECT_EQ(fcf, 0x483Fu);
    // WS_VISIBLE here is the style of the client. The frame itself stays hidden until it is shown,
    // which is checked at the end.
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &fcf, "Test Recorder",
                                "Parlovi for OS/2 - Session Manager", WS_VISIBLE, 0, 1, &client);
    frames.push_back(f);
    ASSERT_NE(f, 0u);
    char name[26];
    WinQueryClassName(f, sizeof name, name);
    // Three bytes, so the terminator is compared as well and a longer name starting with "#1"
    // would fail.
    EXPECT_EQ(memcmp(name, "#1", 3), 0);
    // The desktop may be reported as 0 or as 1, the value of HWND_DESKTOP.
    EXPECT_LE(WinQueryWindow(f, QW_PARENT), (HWND)1);
    EXPECT_EQ(WinQueryWindow(client, QW_PARENT), f);
    EXPECT_EQ(WinWindowFromID(f, FID_CLIENT), client);
    EXPECT_NE(WinWindowFromID(f, FID_MENU), 0u);
    char title[64];
    EXPECT_EQ(WinQueryWindowText(f, sizeof title, title), 34);
    EXPECT_STREQ(title, "Parlovi for OS/2 - Session Manager");
    // Room for 3 bytes holds two characters and the terminator; the result counts the characters
    // copied.
    EXPECT_EQ(WinQueryWindowText(f, 3, title), 2);
    EXPECT_STREQ(title, "Pa");
    EXPECT_FALSE(pmWidget(f)->isVisible());
    EXPECT_FALSE(pmWidget(f)->windowIcon().isNull());
}

TEST_F(WindowTest, GeometryIsYUpWithExclusiveRectanglesAndSizesAreSynchronous)
{
    HWND client;
    HWND f = frame(&client);
    /* Hidden: the client still hears WM_SIZE at once. */
    seen.clear();
    ASSERT_TRUE(WinSetWindowPos(f, HWND_TOP, 10, 20, 400, 300, SWP_SIZE | SWP_MOVE | SWP_ZORDER));
    // Nothing is pumped in between, so WM_SIZE must have been sent from within WinSetWindowPos.
    auto sizes = messagesOf(client, {WM_SIZE});
    ASSERT_EQ(sizes.size(), 1u);
    RECTL r;
    WinQueryWindowRect(client, &r);
    EXPECT_EQ(r.xLeft, 0);
    EXPECT_EQ(r.yBottom, 0);
    // Right and top are exclusive, so they equal the width and height. The client has the full 400
    // by 300 of the frame: title bar and border take nothing off it.
    EXPECT_EQ(r.xRight, 400);
    EXPECT_EQ(r.yTop, 300);
    SWP swp;
    WinQueryWindowPos(f, &swp);
    EXPECT_EQ(swp.x, 10);
    EXPECT_EQ(swp.y, 20);
    EXPECT_EQ(swp.cx, 400);
    EXPECT_EQ(swp.cy, 300);
    /* A child at y = 0 sits at the bottom, and stays there when the
     * parent grows. */
    HWND c = child(client, 1, 5, 0, 40, 30);
    QWidget *cw = pmWidget(c);
    // Qt counts from the top: 300 - 0 - 30 = 270. After the parent grows to 500 it is 470, while
    // the y of the child is still 0.
    EXPECT_EQ(cw->geometry(), QRect(5, 270, 40, 30));
    // With SWP_SIZE alone the zeros given as position are ignored, so the frame stays at (10, 20).
    WinSetWindowPos(f, 0, 0, 0, 400, 500, SWP_SIZE);
    EXPECT_EQ(cw->geometry(), QRect(5, 470, 40, 30));
    /* The frame on the screen: y measured from the bottom. */
    int sh = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_EQ(pmWidget(f)->geometry(), QRect(10, sh - 20 - 500, 400, 500));
    /* WM_WINDOWPOSCHANGED carries the new position and the old one. */
    seen.clear();
    WinSetWindowPos(c, 0, 7, 8, 20, 10, SWP_MOVE | SWP_SIZE);
    ASSERT_EQ(messagesOf(c, {WM_WINDOWPOSCHANGED, WM_SIZE}),
              (std::vector<ULONG>{WM_WINDOWPOSCHANGED, WM_SIZE}));
    for (const Seen &s : seen)
        if (s.msg == WM_SIZE && s.hwnd == c) {
            // WM_SIZE has the old size in mp1 and the new one in mp2, width in the low half and
            // height in the high half.
            EXPECT_EQ(SHORT1FROMMP((MPARAM)s.mp1), 40);
            EXPECT_EQ(SHORT1FROMMP((MPARAM)s.mp2), 20);
            EXPECT_EQ(SHORT2FROMMP((MPARAM)s.mp2), 10);
        }
    /* Negative sizes become empty ones. */
    WinSetWindowPos(c, 0, 0, 0, -5, -1, SWP_SIZE);
    WinQueryWindowPos(c, &swp);
    EXPECT_EQ(swp.cx, 0);
    EXPECT_EQ(swp.cy, 0);
    POINTL pt = {0, 0};
    // The origin of the client, its bottom left corner, lands on the position of the frame.
    WinMapWindowPoints(client, HWND_DESKTOP, &pt, 1);
    EXPECT_EQ(pt.x, 10);
    EXPECT_EQ(pt.y, 20);
}

TEST_F(WindowTest, WindowWordsArePointerSizedAndIndependent)
{
    HWND client;
    frame(&client);
    HWND c = child(client, 1, 0, 0, 5, 5);
    int a, b;
    EXPECT_EQ(WinQueryWindowPtr(c, 0), nullptr);
    WinSetWindowPtr(c, 0, &a);
    // The offsets are 4 apart though a pointer may take 8 bytes. Each offset must act as a slot of
    // its own, or this store would damage the pointer at 0.
    WinSetWindowPtr(c, 4, &b);
    EXPECT_EQ(WinQueryWindowPtr(c, 0), &a);
    EXPECT_EQ(WinQueryWindowPtr(c, 4), &b);
    WinSetWindowULong(c, 4, 0xDEADBEEF);
    EXPECT_EQ(WinQueryWindowULong(c, 4), 0xDEADBEEFu);
    EXPECT_EQ(WinQueryWindowPtr(c, 0), &a);
    // Offset 8 lies past the 8 bytes the class asked for, so the store is refused.
    EXPECT_FALSE(WinSetWindowPtr(c, 8, &a));
    EXPECT_TRUE(WinQueryWindowULong(c, QWL_STYLE) & WS_VISIBLE);
    /* A frame keeps the window that gets the focus when it is activated. */
    HWND f = WinQueryWindow(client, QW_PARENT);
    WinSetWindowULong(f, QWL_HWNDFOCUSSAVE, (ULONG)c);
    EXPECT_EQ((HWND)WinQueryWindowULong(f, QWL_HWNDFOCUSSAVE), c);
    // The focus is given to the frame, which passes it on to the window saved in it.
    WinSetFocus(HWND_DESKTOP, f);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c);
}

TEST_F(WindowTest, SubclassSeesMessagesFirstAndCanCallTheOriginal)
{
    HWND client;
    frame(&client);
    HWND c = child(client, 1, 0, 0, 5, 5);
    static PFNWP original;
    static int filtered;
    filtered = 0;
    // Swallows one message and passes the rest on. The original is kept in a static because the
    // lambda may not capture.
    original = WinSubclassWindow(c, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
        if (m == WM_USER + 9) {
            filtered++;
            return (MRESULT)0;
        }
        return original(h, m, a, b);
    });
    EXPECT_EQ(original, (PFNWP)recordProc);
    seen.clear();
    WinSendMsg(c, WM_USER + 9, 0, 0);
    WinSendMsg(c, WM_USER + 10, 0, 0);
    EXPECT_EQ(filtered, 1);
    // The filtered message must not show up here; the next one shows that passing on to the
    // original works.
    EXPECT_EQ(messagesOf(c, {WM_USER + 9, WM_USER + 10}), (std::vector<ULONG>{WM_USER + 10}));
    CLASSINFO ci;
    ASSERT_TRUE(WinQueryClassInfo(hab, "Test Recorder", &ci));
    // Subclassing changes a single window; the class keeps its own procedure.
    EXPECT_EQ(ci.pfnWindowProc, (PFNWP)recordProc);
    EXPECT_EQ(ci.cbWindowData, 8u);
    ASSERT_TRUE(WinQueryClassInfo(hab, WC_FRAME, &ci));
    EXPECT_NE(ci.pfnWindowProc, nullptr);
}

TEST_F(WindowTest, FocusMovesWithMessagesToBothWindows)
{
    HWND client;
    HWND f = frame(&client);
    WinShowWindow(f, TRUE);
    HWND a = child(client, 1, 0, 0, 5, 5);
    HWND b = child(client, 2, 10, 0, 5, 5);
    // Gives a the focus first, so that the next change has a window to take it from.
    WinSetFocus(HWND_DESKTOP, a);
    seen.clear();
    WinSetFocus(HWND_DESKTOP, b);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);
    // Exactly two messages: first the loser with FALSE in mp2, then the winner with TRUE. The
    // winner's mp1 names the window that had the focus before.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hwnd, a);
    EXPECT_EQ(seen[0].msg, (ULONG)WM_SETFOCUS);
    EXPECT_EQ(seen[0].mp2, (uintptr_t)FALSE);
    EXPECT_EQ(seen[1].hwnd, b);
    EXPECT_EQ(seen[1].mp2, (uintptr_t)TRUE);
    EXPECT_EQ(seen[1].mp1, (uintptr_t)a);
    // A zero handle takes the focus away without giving it to another window.
    WinSetFocus(HWND_DESKTOP, 0);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), 0u);
    WinEnableWindow(b, FALSE);
    EXPECT_FALSE(WinIsWindowEnabled(b));
    EXPECT_TRUE(WinIsWindowEnabled(a));
}

TEST_F(WindowTest, PresentationParametersInheritAndAnnounceChanges)
{
    HWND client;
    frame(&client);
    /* A PRESPARAMS block as the program builds it: cb = text length + 9. */
    const char font[] = "12.Helv";
    // Layout: a 4-byte total, then id and value length of 4 bytes each, then the value. For
    // "12.Helv" the value is 8 bytes with its terminator, so the total is 16 and the block 20.
    std::vector<BYTE> block(4 + 8 + sizeof font);
    ULONG cb = (ULONG)(sizeof font - 1 + 9), id = PP_FONTNAMESIZE, vcb = sizeof font;
    memcpy(block.data(), &cb, 4);
    memcpy(block.data() + 4, &id, 4);
    memcpy(block.data() + 8, &vcb, 4);
    memcpy(block.data() + 12, font, sizeof font);
    HWND parent = child(client, 1, 0, 0, 50, 50, block.data());
    HWND kid = child(parent, 2, 0, 0, 10, 10);
    HWND own = child(parent, 3, 0, 0, 10, 10);
    // 7 counts the terminator. A font of its own cuts this child off from later changes to the
    // parent's font.
    WinSetPresParam(own, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
    char buf[100];
    ULONG found = 0;
    // The kid has no font of its own, so the answer comes from its parent; the length returned
    // includes the terminator.
    ULONG n = WinQueryPresParam(kid, PP_FONTNAMESIZE, 0, &found, sizeof buf, buf, 0);
    EXPECT_EQ(n, sizeof font);
    EXPECT_STREQ(buf, "12.Helv");
    EXPECT_EQ(found, (ULONG)PP_FONTNAMESIZE);
    // Without inheritance there is nothing to find, and the length is 0.
    EXPECT_EQ(WinQueryPresParam(kid, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT),
              0u);
    EXPECT_EQ(pmWidget(kid)->font().pointSize(), 12);
    /* A change reaches the window and the children that inherit it. */
    seen.clear();
    WinSetPresParam(parent, PP_FONTNAMESIZE, 7, (PVOID) "9.Helv");
    std::vector<HWND> told;
    for (const Seen &s : seen)
        if (s.msg == WM_PRESPARAMCHANGED && s.mp1 == PP_FONTNAMESIZE)
            told.push_back(s.hwnd);
    // The window itself is told first, then the child that inherits; the one with its own font
    // hears nothing.
    EXPECT_EQ(told, (std::vector<HWND>{parent, kid}));
    EXPECT_EQ(pmWidget(kid)->font().pointSize(), 9);
    EXPECT_EQ(pmWidget(own)->font().pointSize(), 8);
    /* Colour indexes turn into RGB on request. */
    LONG pale = 15, rgb = 0;
    WinSetPresParam(parent, PP_BACKGROUNDCOLORINDEX, 4, &pale);
    // Two ids are tried. No RGB background is set, so the index entry answers; found says which
    // one it was, and the flags have index 15 returned as the colour 0xCCCCCC.
    n = WinQueryPresParam(kid, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &found, 4, &rgb,
                          QPF_ID2COLORINDEX | QPF_PURERGBCOLOR);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(found, (ULONG)PP_BACKGROUNDCOLORINDEX);
    EXPECT_EQ(rgb, 0xCCCCCC);
    LONG idx = 0;
    // Without those flags the stored index comes back unchanged.
    WinQueryPresParam(kid, PP_BACKGROUNDCOLORINDEX, 0, nullptr, 4, &idx, 0);
    EXPECT_EQ(idx, 15);
}

TEST_F(WindowTest, ShowWindowFromAnotherThreadIsCarriedToTheGuiThread)
{
    HWND client;
    HWND f = frame(&client);
    std::thread t([f] { WinShowWindow(f, TRUE); });
    t.join();
    // The other thread has finished, yet nothing is shown: the request waits until this thread
    // pumps.
    EXPECT_FALSE(pmWidget(f)->isVisible());
    pmPump(30);
    EXPECT_TRUE(pmWidget(f)->isVisible());
    EXPECT_TRUE(WinIsWindowVisible(client));
}

/* Lines posted from another thread, a few ahead of the GUI thread at most;
 * with one, thread 1's way of posting: each waits until the GUI thread has
 * handled it, so the queue is empty between any two. The client invalidates
 * itself for every line, as a transcript does. */
const ULONG WM_LINE = WM_USER + 20;
// Posted after the last line to end the loop in runLines, which checks for it before dispatching,
// so lineProc does not get it.
const ULONG WM_LINESDONE = WM_USER + 21;

// Shared by the poster thread, which waits on the count, and lineProc on the GUI thread. The lock
// covers the fields while both run. Entry i of paintedAt and of paintTimes belong to the same
// paint.
struct LineStream {
    std::mutex lock;
    std::condition_variable handled;
    int lines = 0;       /* handled so far */
    std::vector<int> paintedAt; /* lines handled when each paint ran */
    std::vector<std::chrono::steady_clock::time_point> paintTimes;
};
// How lineProc reaches the fixture. It must be set for as long as a "Test Lines" window exists, as
// lineProc uses it without a check.
LineStream *lineStream;

MRESULT EXPENTRY lineProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_LINE: {
        // Done before taking the lock: a paint run from inside this call would need the same
        // mutex, which cannot be locked twice by one thread.
        WinInvalidateRect(hwnd, nullptr, FALSE);
        std::lock_guard<std::mutex> g(lineStream->lock);
        lineStream->lines++;
        lineStream->handled.notify_all();
        return 0;
    }
    case WM_PAINT: {
        std::lock_guard<std::mutex> g(lineStream->lock);
        lineStream->paintedAt.push_back(lineStream->lines);
        lineStream->paintTimes.push_back(std::chrono::steady_clock::now());
        // The guard ends with this block, so the default procedure runs without the lock.
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class PaintOrderTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Set before the window is created, since showing it already brings paints to lineProc.
        lineStream = &stream;
        WinRegisterClass(hab, "Test Lines", lineProc, 0, 0);
        ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
        HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Test Lines", "Lines", 0, 0, 0, &client);
        frames.push_back(f);
        WinSetWindowPos(f, HWND_TOP, 0, 0, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW);
        pmPump(50);
        // The paints from showing the window are forgotten, so the tests count their own alone.
        std::lock_guard<std::mutex> g(stream.lock);
        stream.paintedAt.clear();
        stream.paintTimes.clear();
    }
    void TearDown() override
    {
        // The windows go first: lineProc may still be called while they are being destroyed, and
        // it needs the pointer cleared below.
        WindowTest::TearDown();
        lineStream = nullptr;
    }
    /* Posts up to count lines, ahead by at most inFlight, for at most ms
     * milliseconds, while this thread runs the program's loop; then waits
     * for the last paint. */
    int runLines(int count, int ms, int inFlight)
    {
        HWND target = client;
        std::thread poster([this, target, count, ms, inFlight] {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            for (int i = 0; i < count && std::chrono::steady_clock::now() < end; i++) {
                WinPostMsg(target, WM_LINE, 0, 0);
                std::unique_lock<std::mutex> g(stream.lock);
                // With inFlight 1 and i = 0 this waits for lines > 0, that is, for the line just
                // posted. With 8 the first seven posts do not wait, and the eighth waits until one
                // line has been handled.
                stream.handled.wait(g, [&] { return stream.lines > i + 1 - inFlight; });
            }
            // Queued behind every line, so when the loop meets it all lines have been handled.
            WinPostMsg(target, WM_LINESDONE, 0, 0);
        });
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0) && q.msg != WM_LINESDONE)
            WinDispatchMsg(hab, &q);
        poster.join();
        // Taken before the final pump, so paints made once the stream has stopped do not count as
        // made during it.
        streamEnd = std::chrono::steady_clock::now();
        pmPump(100);
        return stream.lines;
    }
    LineStream stream;
    HWND client = 0;
    std::chrono::steady_clock::time_point streamEnd;
};

TEST_F(PaintOrderTest, BurstOfHandledLinesPaintsAFewTimesAndEndsPainted)
{
    int lines = runLines(400, 10000, 1);
    ASSERT_EQ(lines, 400);
    ASSERT_FALSE(stream.paintedAt.empty());
    // Fewer than 100 paints for 400 lines. The queue is empty after each line here, so painting
    // whenever it runs empty would give far more.
    EXPECT_LT(stream.paintedAt.size(), (size_t)lines / 4);
    // The last paint must come after the last line, or the window would be left showing an old
    // state.
    EXPECT_EQ(stream.paintedAt.back(), lines);
}

TEST_F(PaintOrderTest, StreamThatNeverRestsStillPaintsAsItGoes)
{
    // The count is out of reach, so the 600 ms end the stream. With up to 8 lines ahead the queue
    // hardly runs empty, and a paint that waited for that might not come.
    int lines = runLines(INT_MAX, 600, 8);
    ASSERT_GT(lines, 0);
    size_t during = 0;
    for (auto t : stream.paintTimes)
        during += t < streamEnd;
    // Six paints in 600 ms is about one every 100 ms, the least that still looks like steady
    // progress.
    EXPECT_GE(during, 6u);
    EXPECT_EQ(stream.paintedAt.back(), lines);
}

TEST_F(PaintOrderTest, IdleWindowPaintsAtTheFirstChance)
{
    // A short rest after the paints of SetUp, so the window counts as idle when it is invalidated.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WinInvalidateRect(client, nullptr, FALSE);
    // A single round of events must be enough for the paint, without running the message loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(stream.paintedAt.size(), 1u);
}

TEST_F(PaintOrderTest, WaitingPaintOfADestroyedWindowIsDropped)
{
    WinPostMsg(client, WM_LINE, 0, 0);
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    // Handling the line invalidates the window, which may leave a paint waiting.
    WinDispatchMsg(hab, &q);
    QCoreApplication::processEvents();
    // The paint may or may not have come by now; the test asks just that none is added once the
    // window is gone.
    size_t painted = stream.paintedAt.size();
    WinDestroyWindow(frames.back());
    // Taken off the list, as the frame is already destroyed.
    frames.pop_back();
    pmPump(100);
    EXPECT_EQ(stream.paintedAt.size(), painted);
}

} // namespace
