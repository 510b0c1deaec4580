// The buddy list's transfer row on the offscreen platform, driven by the
// messages thread 1 posts, with real libpurple transfers and their
// handshake semaphores: the row's height, the names newest first with the
// oldest shown after every change, the bar in thousandths, the user's
// choice by a click on the spin button's arrow, the destroy reports that
// change nothing, and transfers freed by libpurple once reported destroyed.
#include "buddytest.h"
#include "servers/liveblocks.h"

#include "pmspin.h"
#include "xferrow.h"

#include <QAbstractSpinBox>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWindow>

using namespace buddytest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

/* Transfers made here tell no window of their end: the test reports it. */
PurpleXferUiOps silentXferOps = {};

class XferRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.create("alice@localhost/xfer");
        alice.setConnected(true);
        {
            PurpleLockGuard lock;
            purple_xfers_set_ui_ops(&silentXferOps);
        }
        createBuddyListWin(purple_get_blist());
        ASSERT_NE(blistClientWin.load(), 0u);
        WinSetWindowPos(blistFrameWin, HWND_TOP, 40, 40, 300, 400, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
        WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
        pmPump(50);
    }
    void TearDown() override
    {
        if (blistFrameWin)
            WinDestroyWindow(blistFrameWin);
        pmPump(10);
        for (PurpleXfer *x : made) {
            PurpleLockGuard lock;
            purple_xfer_unref(x);
        }
        made.clear();
        alice.destroy();
        expectNoLiveBlocksFrom({"xferrow.cpp"});
    }

    /* A transfer to bob of `bytes` of `size` bytes; a null name leaves the
     * local file name unset. */
    PurpleXfer *newXfer(const char *name, size_t bytes = 0, size_t size = 1000)
    {
        PurpleLockGuard lock;
        PurpleXfer *x = purple_xfer_new(alice.account, PURPLE_XFER_SEND, "bob@localhost");
        if (name)
            purple_xfer_set_local_filename(x, name);
        purple_xfer_set_size(x, size);
        purple_xfer_set_bytes_sent(x, bytes);
        made.push_back(x);
        return x;
    }
    void setBytes(PurpleXfer *x, size_t bytes)
    {
        PurpleLockGuard lock;
        purple_xfer_set_bytes_sent(x, bytes);
    }
    /* libpurple frees it after its destroy report was answered. */
    void release(PurpleXfer *x)
    {
        std::erase(made, x);
        PurpleLockGuard lock;
        purple_xfer_unref(x);
    }

    /* Posts msg as thread 1 does and tells how often the semaphore was
     * posted once the queue is handled. */
    ULONG handshake(ULONG msg, PurpleXfer *x)
    {
        HEV sem = 0;
        EXPECT_EQ(DosCreateEventSem(NULL, &sem, 0, FALSE), 0u);
        WinPostMsg(blistClientWin, msg, MPFROMP(x), MPFROMLONG(sem));
        pmPump(30);
        ULONG posts = 0;
        DosResetEventSem(sem, &posts);
        DosCloseEventSem(sem);
        return posts;
    }
    void add(PurpleXfer *x) { EXPECT_EQ(handshake(WM_XFERADD, x), 1u); }
    void destroy(PurpleXfer *x) { EXPECT_EQ(handshake(WM_XFERDESTROY, x), 1u); }
    void progress(PurpleXfer *x)
    {
        WinPostMsg(blistClientWin, WM_XFERPROGRESS, MPFROMP(x), 0);
        pmPump(20);
    }

    HWND control(USHORT id)
    {
        return stackControl(blistClientWin, id);
    }
    HWND spin() { return control(BL_ID_XFERSPIN); }
    HWND bar() { return control(BL_ID_XFERBAR); }
    LONG rowItemHeight() { return WinWindowStackFromID(blistClientWin, BL_ID_XFERROW)->cy; }
    static LONG heightOf(HWND hwnd)
    {
        SWP swp;
        WinQueryWindowPos(hwnd, &swp);
        return swp.cy;
    }
    LONG rowOnScreen() { return heightOf(control(BL_ID_XFERROW)); }
    ULONG barRange() { return WinQueryWindowULong(bar(), 0); }
    ULONG barPosition() { return WinQueryWindowULong(bar(), 8); }
    std::string shown()
    {
        char text[1024] = "";
        WinQueryWindowText(spin(), sizeof text, text);
        return text;
    }
    LONG shownIndex()
    {
        return LONGFROMMR(WinSendMsg(spin(), SPBM_QUERYVALUE, NULL, MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    }
    /* Every value of the spin button in its order; the current one is
     * restored afterwards. */
    std::vector<std::string> listed()
    {
        LONG current = shownIndex();
        std::vector<std::string> out;
        for (LONG i = 0; WinSendMsg(spin(), SPBM_SETCURRENTVALUE, MPFROMLONG(i), 0); i++)
            out.push_back(shown());
        WinSendMsg(spin(), SPBM_SETCURRENTVALUE, MPFROMLONG(current), 0);
        return out;
    }
    /* A click on the spin button's up arrow, as the user spins. */
    void clickUp()
    {
        auto *box = qobject_cast<QAbstractSpinBox *>(pmWidget(spin()));
        ASSERT_NE(box, nullptr);
        QStyleOptionSpinBox opt;
        opt.initFrom(box);
        opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame |
                          QStyle::SC_SpinBoxEditField;
        opt.buttonSymbols = box->buttonSymbols();
        opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        opt.frame = box->hasFrame();
        QRect r = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, box);
        QTest::mouseClick(box->window()->windowHandle(), Qt::LeftButton, {},
                          box->mapTo(box->window(), r.center()));
        pmPump(30);
    }

    Account alice;
    std::vector<PurpleXfer *> made;
};

// Hidden while nothing runs; 32 pixels high, laid out so, from the first
// transfer on; hidden again when the last one ends, and shown again by the
// next one.
TEST_F(XferRow, TheRowTakesSpaceOnlyWhileTransfersRun)
{
    EXPECT_EQ(rowItemHeight(), 0);
    EXPECT_EQ(rowOnScreen(), 0);
    EXPECT_EQ(xferRowList(blistClientWin), nullptr);
    PurpleXfer *a = newXfer("/tmp/a.txt");
    PurpleXfer *b = newXfer("/tmp/b.txt");
    const struct {
        ULONG msg;
        PurpleXfer *xfer;
        LONG height;
    } steps[] = {
        {WM_XFERADD, a, 32},   {WM_XFERADD, b, 32},    {WM_XFERDESTROY, a, 32},
        {WM_XFERDESTROY, b, 0}, {WM_XFERADD, a, 32},   {WM_XFERDESTROY, a, 0},
    };
    int k = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(k++);
        EXPECT_EQ(handshake(s.msg, s.xfer), 1u);
        EXPECT_EQ(rowItemHeight(), s.height);
        EXPECT_EQ(rowOnScreen(), s.height);
        EXPECT_EQ(pmWidget(spin())->visibleRegion().isEmpty(), s.height == 0);
        EXPECT_EQ(pmWidget(bar())->visibleRegion().isEmpty(), s.height == 0);
    }
    ASSERT_NE(xferRowList(blistClientWin), nullptr) << "the empty list stays for the next one";
    EXPECT_EQ(xferRowList(blistClientWin)->count, 0u);
}

// After every add and remove the names are listed newest first and the
// oldest one is shown, with its progress on the bar.
TEST_F(XferRow, NamesNewestFirstWithTheOldestShown)
{
    PurpleXfer *a = newXfer("/tmp/a.txt", 100);
    PurpleXfer *b = newXfer("/tmp/b.txt", 200);
    PurpleXfer *c = newXfer("/tmp/c.txt", 300);
    PurpleXfer *d = newXfer("/tmp/d.txt", 400);
    const struct {
        ULONG msg;
        PurpleXfer *xfer;
        std::vector<std::string> names;
        ULONG position;
    } steps[] = {
        {WM_XFERADD, a, {"/tmp/a.txt"}, 100},
        {WM_XFERADD, b, {"/tmp/b.txt", "/tmp/a.txt"}, 100},
        {WM_XFERADD, c, {"/tmp/c.txt", "/tmp/b.txt", "/tmp/a.txt"}, 100},
        {WM_XFERDESTROY, b, {"/tmp/c.txt", "/tmp/a.txt"}, 100},
        {WM_XFERADD, d, {"/tmp/d.txt", "/tmp/c.txt", "/tmp/a.txt"}, 100},
        {WM_XFERDESTROY, a, {"/tmp/d.txt", "/tmp/c.txt"}, 300},
        {WM_XFERDESTROY, d, {"/tmp/c.txt"}, 300},
    };
    int k = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(k++);
        EXPECT_EQ(handshake(s.msg, s.xfer), 1u);
        EXPECT_EQ(listed(), s.names);
        EXPECT_EQ(shownIndex(), (LONG)s.names.size() - 1);
        EXPECT_EQ(shown(), s.names.back());
        EXPECT_EQ(xferRowList(blistClientWin)->count, s.names.size());
        EXPECT_EQ(barRange(), 1000u);
        EXPECT_EQ(barPosition(), s.position);
    }
}

// The bar's position is the progress in thousandths, truncated.
TEST_F(XferRow, ProgressInThousandths)
{
    const struct {
        size_t bytes, size;
        ULONG position;
    } cases[] = {
        {0, 1000, 0},      {1, 1000, 1},        {1, 3, 333},  {1, 2, 500},
        {9996, 10000, 999}, {10000, 10000, 1000}, {5, 0, 0},    {2, 3, 666},
    };
    PurpleXfer *x = newXfer("/tmp/big.iso", 0, 1000);
    add(x);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " of " + std::to_string(c.size));
        {
            PurpleLockGuard lock;
            purple_xfer_set_size(x, c.size);
            purple_xfer_set_bytes_sent(x, c.bytes);
        }
        progress(x);
        EXPECT_EQ(barRange(), 1000u);
        EXPECT_EQ(barPosition(), c.position);
    }
    WinPostMsg(blistClientWin, WM_XFERPROGRESS, 0, 0);
    pmPump(20);
    EXPECT_EQ(barPosition(), 666u) << "a null transfer changes nothing";
}

// With two transfers the newer one's progress shows only once the user has
// spun to it, and then at once; the older one's is ignored meanwhile.
TEST_F(XferRow, TheUsersChoiceDecidesWhichProgressShows)
{
    PurpleXfer *older = newXfer("/tmp/older.txt", 250);
    PurpleXfer *newer = newXfer("/tmp/newer.txt", 600);
    add(older);
    add(newer);
    EXPECT_EQ(shown(), "/tmp/older.txt");
    EXPECT_EQ(barPosition(), 250u);
    setBytes(newer, 700);
    progress(newer);
    EXPECT_EQ(barPosition(), 250u) << "the newer one is not shown";
    clickUp();
    EXPECT_EQ(shown(), "/tmp/newer.txt");
    EXPECT_EQ(barPosition(), 700u) << "without waiting for its next progress";
    setBytes(older, 400);
    progress(older);
    EXPECT_EQ(barPosition(), 700u);
    setBytes(newer, 800);
    progress(newer);
    EXPECT_EQ(barPosition(), 800u);
    clickUp();
    EXPECT_EQ(shown(), "/tmp/older.txt");
    EXPECT_EQ(barPosition(), 400u);
}

// Destroy reports that match nothing tracked change nothing, log the
// untracked one, and are answered all the same.
TEST_F(XferRow, DestroyReportsThatChangeNothing)
{
    PurpleXfer *tracked = newXfer("/tmp/tracked.txt", 500);
    PurpleXfer *stranger = newXfer("/tmp/stranger.txt");
    PurpleXfer *nameless = newXfer(nullptr);
    const std::string untracked = "Asked to remove a file transfer that we weren't tracking!?:  ";
    {
        LogCapture log;
        log.start();
        destroy(stranger);
        EXPECT_EQ(log.stop().find(untracked), std::string::npos) << "no list yet: nothing to say";
    }
    add(tracked);
    const struct {
        const char *name;
        PurpleXfer *xfer;
        bool logged;
    } cases[] = {
        {"null", nullptr, false},
        {"without local file name", nameless, false},
        {"never added", stranger, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        log.start();
        destroy(c.xfer);
        std::string text = log.stop();
        char address[32];
        snprintf(address, sizeof address, "0x%08lx", (unsigned long)(uintptr_t)c.xfer);
        EXPECT_EQ(text.find(untracked + address) != std::string::npos, c.logged);
        EXPECT_EQ(listed(), std::vector<std::string>{"/tmp/tracked.txt"});
        EXPECT_EQ(xferRowList(blistClientWin)->count, 1u);
        EXPECT_EQ(rowItemHeight(), 32);
        EXPECT_EQ(barPosition(), 500u);
    }
}

// Progress queued before a transfer's destroy report is handled before it;
// once libpurple has freed the transfer, nothing reads it again, even when
// another transfer of the same file runs on (the address sanitizer would
// stop the test).
TEST_F(XferRow, ProgressBeforeDestroyAndNothingReadAfter)
{
    PurpleXfer *first = newXfer("/tmp/same.bin", 100);
    PurpleXfer *second = newXfer("/tmp/same.bin", 300);
    add(first);
    add(second);
    setBytes(first, 900);
    WinPostMsg(blistClientWin, WM_XFERPROGRESS, MPFROMP(first), 0);
    EXPECT_EQ(handshake(WM_XFERDESTROY, first), 1u);
    release(first);
    EXPECT_EQ(listed(), std::vector<std::string>{"/tmp/same.bin"});
    EXPECT_EQ(barPosition(), 300u) << "the one left is shown";
    clickUp();
    EXPECT_EQ(barPosition(), 300u);
    setBytes(second, 650);
    progress(second);
    EXPECT_EQ(barPosition(), 650u);
    destroy(second);
    release(second);
    EXPECT_EQ(rowItemHeight(), 0);
    EXPECT_EQ(xferRowList(blistClientWin)->count, 0u);
}

// The window's end frees the list with transfers still tracked (the leak
// check in TearDown).
TEST_F(XferRow, TheWindowsEndFreesTheList)
{
    add(newXfer("/tmp/a.txt"));
    add(newXfer("/tmp/b.txt"));
    ASSERT_EQ(xferRowList(blistClientWin)->count, 2u);
    WinDestroyWindow(blistFrameWin);
    pmPump(10);
    EXPECT_EQ(blistClientWin.load(), 0u);
}

} // namespace
