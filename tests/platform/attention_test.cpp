// The user's attention under a real X server (Xvfb): a frame shown without
// activating leaves the active window and its focus alone; an alerted
// inactive frame asks the window manager for attention (the urgency hint
// of _NET_WM_STATE, as a window manager reads it from the X server), an
// active one does not; activation withdraws the hint and is told to the
// receiver as WM_ACTIVATE, deactivation too.
#include "internal.h"
#include "platform/pmtest.h"

#include "pmnotify.h"
#include "servers/xvfb.h"
#include "servers/xear.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

std::vector<std::pair<HWND, LONG>> activations;

MRESULT EXPENTRY pmReceiver(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_ACTIVATE) {
        activations.push_back({HWNDFROMMP(mp2), LONGFROMMP(mp1)});
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND openFrame(const char *title, LONG x, HWND *client)
{
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_TASKLIST;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "AttentionTest", title, 0, 0, 0,
                                    client);
    WinSetWindowPos(frame, HWND_TOP, x, 100, 300, 200, SWP_SIZE | SWP_MOVE);
    return frame;
}

template <typename F> bool within(int ms, F done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        pmPump(20);
    return done();
}

TEST(Attention, UrgencyHintOnInactiveFrameUntilActivated)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    HAB hab = pmTestHab();
    ASSERT_TRUE(WinRegisterClass(hab, "AttentionTest", pmReceiver, 0, 0));
    WindowManagerEar ear;
    ASSERT_TRUE(ear.open());
    HWND clientA = 0, clientB = 0;
    HWND a = openFrame("typing here", 20, &clientA);
    HWND b = openFrame("a new line", 400, &clientB);
    ASSERT_TRUE(WinNotifyActivation(a, clientA));
    ASSERT_TRUE(WinNotifyActivation(b, clientB));
    WinShowWindow(a, TRUE);
    WinSetFocus(HWND_DESKTOP, clientA);
    ASSERT_TRUE(within(3000, [&] { return WinQueryActiveWindow(HWND_DESKTOP) == a; }));
    EXPECT_EQ(activations.back(), std::make_pair(a, (LONG)TRUE));

    ASSERT_TRUE(WinShowWindowInactive(b));
    pmPump(300);
    EXPECT_TRUE(WinIsWindowVisible(b));
    EXPECT_TRUE(pmWidget(b)->window()->isVisible());
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), clientA);

    EXPECT_TRUE(WinAlertWindow(a));
    EXPECT_TRUE(WinAlertWindow(b));
    EXPECT_TRUE(within(3000, [&] { return ear.of(b) == true; })) << "no urgency hint on the X server";
    EXPECT_EQ(ear.of(a), std::nullopt) << "the active window asked for attention";

    activations.clear();
    WinSetFocus(HWND_DESKTOP, clientB);
    EXPECT_TRUE(within(3000, [&] { return WinQueryActiveWindow(HWND_DESKTOP) == b; }));
    EXPECT_TRUE(within(3000, [&] { return ear.of(b) == false; })) << "the hint outlived the activation";
    EXPECT_NE(std::find(activations.begin(), activations.end(), std::make_pair(b, (LONG)TRUE)),
              activations.end());
    EXPECT_NE(std::find(activations.begin(), activations.end(), std::make_pair(a, (LONG)FALSE)),
              activations.end());

    EXPECT_FALSE(WinAlertWindow(clientA)) << "a client is no frame";
    EXPECT_FALSE(WinShowWindowInactive(0));
    WinDestroyWindow(a);
    WinDestroyWindow(b);
    pmPump(50);
}

} // namespace
