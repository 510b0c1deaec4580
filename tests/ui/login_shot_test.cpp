// Pictures under Xvfb of the connection-progress window, fed by the
// bridge's own progress operation, and of the password query; PNG files
// in the test's working folder (the build folder).
#include "internal.h"
#include "platform/pmtest.h"

#include "bridge.h"
#include "debug.h"
#include "memorycheck.h"
#include "pmcolor.h"
#include "ui.h"
#include "windowstacks.h"

#include <purple.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "servers/screenshot.h"
#include "servers/xvfb.h"

extern char **environ;

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Pixels of a CLR_* colour in the picture.
int pixelsOf(const std::string &path, LONG color)
{
    QImage image(QString::fromStdString(path));
    QRgb want = QRgb(pmColorIndexToRgb(color)) & 0xffffff;
    int n = 0;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            n += (image.pixel(x, y) & 0xffffff) == want;
    return n;
}

class Shot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
    }

    void SetUp() override
    {
        if (!XvfbEnvironment::running)
            GTEST_SKIP() << "Xvfb is not available";
        /* The login flow reads only the account's names and password. */
        account = {};
        account.username = (char *)"alice@localhost/parlovi";
        account.protocol_id = (char *)"prpl-jabber";
    }

    PurpleAccount account;
};

// Two of three steps done: the step's text and a bar two thirds filled in
// yellow, with the rest neutral.
TEST_F(Shot, ProgressWindow)
{
    createProgressWindow(&account);
    HWND frame = progressFrameWin;
    ASSERT_NE(frame, 0u);
    os2_connect_progress(nullptr, "Authenticating", 2, 3);
    settleForShot();
    std::string path = shoot(frame, "progress-window.png");
    EXPECT_GT(colours(path), 3) << path << " is blank";
    EXPECT_GT(pixelsOf(path, CLR_YELLOW), 100);
    EXPECT_GT(pixelsOf(path, CLR_NEUTRAL), 50);
    progressFrameWin = progressClientWin = 0;
    WinDestroyWindow(frame);
    pmPump(50);
}

TEST_F(Shot, PasswordQuery)
{
    ASSERT_TRUE(startLoginFromThread2(&account));
    settleForShot();
    HWND frame = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Password query...")
            frame = pmWindowFromWidget(w);
    ASSERT_NE(frame, 0u);
    std::string path = shoot(frame, "password-query.png");
    EXPECT_GT(colours(path), 3) << path << " is blank";
    WinDestroyWindow(frame);
    pmPump(50);
}

} // namespace
