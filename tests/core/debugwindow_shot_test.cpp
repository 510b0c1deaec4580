// A screenshot under Xvfb of the debug window showing a few lines from
// two threads.
#include "internal.h"
#include "platform/pmtest.h"

#include "debug.h"
#include "debugwindow.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmlistbox.h"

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
#include <thread>
#include <unistd.h>
#include "servers/screenshot.h"
#include "servers/xvfb.h"

// Opens the debug window on a virtual X display, writes lines to it with debugf from the main
// thread and from a second one, and pumps messages until the list box holds them all. It then
// saves a picture of the frame and checks that it is not blank. The window is reached through the
// globals debugFrame and debugHwnd, which are set once createDebugFrame has run and must be
// cleared before the frame is destroyed.
extern char **environ;

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

LONG lineCount(HWND client)
{
    WindowStackItem *item = WinWindowStackFromID(client, 1);
    return item ? (LONG)LONGFROMMR(WinSendMsg(item->hwnd, LM_QUERYITEMCOUNT, 0, 0)) : 0;
}

TEST(Screenshot, DebugWindowWithAFewLines)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    initializeMemoryChecker(debugf);
    HAB hab = pmTestHab();
    ASSERT_TRUE(initWindowStacks(hab));

    WindowStackCreate *list = nullptr;
    ASSERT_TRUE(createDebugFrame(&list));
    HWND frame = debugFrame;
    HWND client = debugHwnd;
    WinSetWindowPos(frame, HWND_TOP, 60, 200, 560, 300, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);

    debugf("The Workplace Sans font is installed.  Let's use that!\n");
    // Joined at once, so its three lines come after the first and before the last two, whatever
    // the scheduling.
    std::thread([] {
        debugf("About to initialize the core...\n");
        debugf("libpurple core was initialized successfully!\n\n");
        debugf("jabber[2]: Connecting to\tjabber.example.org:5222\n");
    }).join();
    debugf("Session manager:  3 accounts.\n");
    debugf("A line long enough to need the horizontal scroll bar: %s\n",
           "the quick brown fox jumps over the lazy dog, again and again and again");
    QElapsedTimer waited;
    waited.start();
    // Six calls of debugf, 1 + 3 + 2, make six lines: the doubled newline in one of them must not
    // add a seventh.
    while (lineCount(client) < 6 && waited.elapsed() < 5000)
        pmPump(20);
    // Gives the window time to paint, and an unwanted extra line time to show up in the count
    // below.
    pmPump(500);
    ASSERT_EQ(lineCount(client), 6);

    std::string path = std::filesystem::absolute("debugwindow.png").string();
    ASSERT_TRUE(saveShot(frame, path));

    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(coloursOf(image, 2), 3u) << path << " is blank";

    debugHwnd = 0;
    debugFrame = 0;
    WinDestroyWindow(frame);
    pmPump(50);
}

} // namespace
