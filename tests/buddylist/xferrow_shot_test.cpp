// A picture under Xvfb of the buddy list window during two file
// transfers: the transfer row beneath the tree, the older transfer's file
// name in the spin button and its progress on the bar, written as a PNG
// file in the build folder.
#include "buddytest.h"

#include "pmcolor.h"
#include "xferrow.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include "servers/screenshot.h"
#include "servers/xvfb.h"

extern char **environ;

using namespace buddytest;

namespace {

/* The build folder is the current one when the test starts; the fixture
 * then moves into its own. */
const std::string buildFolder = std::filesystem::current_path().string();

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

/* Transfers made here tell no window of their end: the test reports it. */
PurpleXferUiOps silentXferOps = {};

void post(ULONG msg, PurpleXfer *xfer)
{
    HEV sem = 0;
    ASSERT_EQ(DosCreateEventSem(NULL, &sem, 0, FALSE), 0u);
    WinPostMsg(blistClientWin, msg, MPFROMP(xfer), MPFROMLONG(sem));
    pmPump(50);
    EXPECT_EQ(DosWaitEventSem(sem, SEM_IMMEDIATE_RETURN), 0u);
    DosCloseEventSem(sem);
}

TEST(Screenshot, BuddyListDuringATransfer)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    Account xmpp;
    xmpp.create("alice@localhost/shot");
    xmpp.setConnected(true);
    PrfWriteProfileData(iniFile, "Buddy List", "Buddy Filter", NULL, 0);
    {
        PurpleLockGuard lock;
        purple_xfers_set_ui_ops(&silentXferOps);
    }
    createBuddyListWin(purple_get_blist());
    ASSERT_NE(blistClientWin.load(), 0u);
    target() = Target{0, nullptr, blistClientWin};
    WinSetWindowPos(blistFrameWin, HWND_TOP, 40, 120, 300, 420, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
    PurpleGroup *friends = addGroup("Friends");
    PurpleBuddy *bob = addBuddy(xmpp.account, "bob@localhost", friends);
    PurpleBuddy *carol = addBuddy(xmpp.account, "carol@localhost", friends);
    setStatus(bob, "available");
    setStatus(carol, "away");

    PurpleXfer *report, *photo;
    {
        PurpleLockGuard lock;
        report = purple_xfer_new(xmpp.account, PURPLE_XFER_SEND, "bob@localhost");
        purple_xfer_set_local_filename(report, "/home/alice/report.pdf");
        purple_xfer_set_size(report, 200000);
        purple_xfer_set_bytes_sent(report, 124000);
        photo = purple_xfer_new(xmpp.account, PURPLE_XFER_SEND, "carol@localhost");
        purple_xfer_set_local_filename(photo, "/home/alice/photo.jpg");
        purple_xfer_set_size(photo, 50000);
    }
    post(WM_XFERADD, report);
    post(WM_XFERADD, photo);
    WinPostMsg(blistClientWin, WM_XFERPROGRESS, MPFROMP(report), 0);
    pmPump(500);
    ASSERT_EQ(WinWindowStackFromID(blistClientWin, BL_ID_XFERROW)->cy, XFERROW_SHOWN_HEIGHT);
    HWND spin = WinWindowStackFromID(blistClientWin, BL_ID_XFERSPIN)->hwnd;
    char shown[64] = "";
    WinQueryWindowText(spin, sizeof shown, shown);
    EXPECT_STREQ(shown, "/home/alice/report.pdf");

    QWidget *top = pmWidget(blistFrameWin)->window();
    std::string path = buildFolder + "/buddylist_transfer.png";
    ASSERT_TRUE(saveShot(blistFrameWin, path));
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    // 62 percent: yellow from the bar's left edge to 62 percent of its
    // width, the rest neutral.
    QWidget *bar = pmWidget(WinWindowStackFromID(blistClientWin, BL_ID_XFERBAR)->hwnd);
    QPoint left = bar->mapTo(top, QPoint(bar->width() / 10, bar->height() / 2));
    QPoint right = bar->mapTo(top, QPoint(bar->width() * 9 / 10, bar->height() / 2));
    qreal scale = image.width() / (qreal)top->width();
    QRgb yellow = (QRgb)pmColorIndexToRgb(CLR_YELLOW) | 0xFF000000u;
    QRgb neutral = (QRgb)pmColorIndexToRgb(CLR_NEUTRAL) | 0xFF000000u;
    EXPECT_EQ(image.pixel(left * scale), yellow);
    EXPECT_EQ(image.pixel(right * scale), neutral);

    target() = Target{};
    WinDestroyWindow(blistFrameWin);
    pmPump(20);
    {
        PurpleLockGuard lock;
        purple_xfer_unref(report);
        purple_xfer_unref(photo);
    }
    clearList();
    xmpp.destroy();
}

} // namespace
