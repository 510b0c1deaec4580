// Screenshots under Xvfb of a small window built from a creation list,
// before and after it was enlarged: its fonts grow with it.
#include "internal.h"
#include "platform/pmtest.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmstatic.h"
#include "windowstacks.h"

#include <QGuiApplication>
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

// Called after each change of the frame and before each picture, so that the new layout has been
// painted when the picture is taken.
void settle(HWND client)
{
    pmSettle(client, 3);
    pmPump(200);
}

// A window filled with one flat colour would still make a valid image, so the number of colours is
// checked as well. A failed assertion leaves only this function; the test goes on to the other
// picture and destroys its frame.
void expectPicture(const std::string &path)
{
    ASSERT_TRUE(std::filesystem::exists(path));
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(coloursOf(image, 2), 3u) << path << " is blank";
}

TEST(Screenshot, SmallWindowBeforeAndAfterEnlarging)
{
    // The skip returns from the test before any window system call is made.
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    // The checker has to run before the first list is allocated, and the class has to be
    // registered before the frame names it for its client.
    initializeMemoryChecker(debugf);
    HAB hab = pmTestHab();
    ASSERT_TRUE(initWindowStacks(hab));

    // Five items of 20 percent share what the six 8-pixel gaps leave. Without profile, name or
    // flags the window neither restores nor saves anything.
    WindowStackCreate *list = allocWindowStackCreate(5, 0, TRUE, WinDefWindowProc, 8, 8, 0, nullptr, 0);
    WindowStackCreate *row = allocWindowStackCreate(3, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL);
    const ULONG scaled = WSI_PROPORTIONAL | WSI_SCALEFONT;
    appendToWindowStack(list, WC_STATIC, "Screen name:", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER,
                        100, 20, 1, 2, 5, nullptr, nullptr, 0, 0, 9, scaled);
    appendToWindowStack(list, WC_ENTRYFIELD, "parlovi.user@example.org", WS_VISIBLE | ES_MARGIN, 100,
                        20, 2, 4, 5, nullptr, nullptr, 0, 0, 9, scaled | WSI_TABSTOP);
    appendToWindowStack(list, WC_STATIC, "Status:", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, 100,
                        20, 3, 4, 2, nullptr, nullptr, 0, 0, 9, scaled);
    appendToWindowStack(list, WC_STATIC, "Available", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, 100,
                        20, 6, 4, 2, nullptr, nullptr, 0, 0, 9, scaled);
    appendToWindowStack(list, WC_WINDOWSTACK, nullptr, WS_VISIBLE, 100, 20, 7, 0, 0, row, nullptr,
                        0, 0, 9, WSI_PROPORTIONAL);
    const char *buttons[] = {"Log in", "Edit", "Close"};
    for (USHORT i = 0; i < 3; i++)
        appendToWindowStack(row, WC_BUTTON, buttons[i], WS_VISIBLE | (i ? 0 : BS_DEFAULT), 33, 100,
                            (USHORT)(4 + i), 2, 2, nullptr, nullptr, 0, 0, 9, scaled | WSI_TABSTOP);

    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SYSMENU;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "Window stack", WS_VISIBLE,
                                    0, 0, &client);
    ASSERT_NE(frame, 0u);
    WinSetWindowPos(frame, HWND_TOP, 80, 300, 260, 150, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);
    settle(client);
    // One pixel is enough for a new layout. The first one after creation takes the present height
    // as the reference for 9 points: 152 - 48 = 104, a fifth of which is 20 pixels, the same as
    // before.
    WinSetWindowPos(frame, 0, 0, 0, 260, 151, SWP_SIZE);
    settle(client);
    std::string before = shoot(frame, "windowstack-before.png");

    // Each line now gets a fifth of 301 - 48 = 253, which is 50 pixels in place of 20, and the
    // fonts grow in that proportion.
    WinSetWindowPos(frame, 0, 80, 40, 520, 300, SWP_SIZE | SWP_MOVE);
    settle(client);
    std::string after = shoot(frame, "windowstack-enlarged.png");

    expectPicture(before);
    expectPicture(after);
    WinDestroyWindow(frame);
    pmPump(50);
}

} // namespace
