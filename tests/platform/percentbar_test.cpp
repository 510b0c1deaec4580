// The percent bar: its colour bands and filled width, the divisor, and
// which part of the bar each change repaints.
#include "internal.h"
#include "platform/pmtest.h"

#include "pmcolor.h"
#include "pmpercent.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr LONG BAR_WIDTH = 200;
constexpr LONG BAR_HEIGHT = 20;

// The regions Qt asks the bar to paint.
class PaintRecorder : public QObject {
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent *>(e)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

class PercentBar : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HAB hab = pmTestHab();
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
        ASSERT_TRUE(WinRegisterClass(hab, "Percent Bar Host", WinDefWindowProc, 0, 4));
    }

    void SetUp() override
    {
        ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Percent Bar Host", "Percent bar", WS_VISIBLE,
                                   0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 50, 50, 300, 100, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
        bar = WinCreateWindow(client, WC_PERCENTBAR, nullptr, WS_VISIBLE, 10, 10, BAR_WIDTH, BAR_HEIGHT,
                              client, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(bar, 0u);
        pmWidget(bar)->installEventFilter(&recorder);
        settle();
        recorder.regions.clear();
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(20);
    }

    void settle()
    {
        pmSettle(client);
        pmPump(30);
    }

    void send(ULONG msg, ULONG mp1, ULONG mp2 = 0)
    {
        WinSendMsg(bar, msg, MPFROMLONG(mp1), MPFROMLONG(mp2));
    }

    // The width filled in the colour and whether the rest is neutral,
    // read from a fresh rendering of the whole bar.
    void expectFilled(LONG width, LONG color)
    {
        QImage image = pmWidget(bar)->grab().toImage();
        ASSERT_EQ(image.width(), BAR_WIDTH);
        QRgb fill = QRgb(pmColorIndexToRgb(color)) | 0xff000000u;
        QRgb neutral = QRgb(pmColorIndexToRgb(CLR_NEUTRAL)) | 0xff000000u;
        int y = BAR_HEIGHT / 2;
        for (int x = 0; x < BAR_WIDTH; x++)
            ASSERT_EQ(image.pixel(x, y) | 0xff000000u, x < width ? fill : neutral)
                << "x " << x << " of a fill of " << width;
    }

    // The strip of the bar (Qt's y-down rectangle) from x0 to x1, full height.
    static QRegion strip(int x0, int x1) { return QRegion(x0, 0, x1 - x0, BAR_HEIGHT); }
    static QRegion whole() { return strip(0, BAR_WIDTH); }

    QRegion repainted()
    {
        QRegion all;
        for (const QRegion &r : recorder.regions)
            all += r;
        return all;
    }

    HWND frame = 0, client = 0, bar = 0;
    PaintRecorder recorder;
};

TEST_F(PercentBar, StartsEmpty)
{
    expectFilled(0, CLR_DARKRED);
}

// Maximum 4: a quarter in red at 25 percent, half in yellow, three
// quarters and all of it in green, nothing at 0.
TEST_F(PercentBar, BandsByPercent)
{
    const struct {
        ULONG maximum, position;
        LONG width, color;
    } cases[] = {
        {4, 0, 0, CLR_DARKRED},          {4, 1, 50, CLR_RED},    {4, 2, 100, CLR_YELLOW},
        {4, 3, 150, CLR_GREEN},          {4, 4, 200, CLR_GREEN}, {100, 24, 48, CLR_DARKRED},
        {100, 25, 50, CLR_RED},          {100, 49, 98, CLR_RED}, {100, 50, 100, CLR_YELLOW},
        {100, 74, 148, CLR_YELLOW},      {100, 75, 150, CLR_GREEN},
        {1000, 333, 66, CLR_RED},        {3, 1, 66, CLR_RED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + " of " + std::to_string(c.maximum));
        send(WM_PROGRESSRANGE, c.maximum);
        send(WM_PROGRESSPOS, 0);
        send(WM_PROGRESSPOS, c.position);
        settle();
        expectFilled(c.width, c.color);
    }
}

// The divisor is the maximum only when it is above the second value;
// otherwise the position counts whole bars.
TEST_F(PercentBar, DivisorFallsBackToOne)
{
    const struct {
        ULONG maximum, second, position;
        LONG width, color;
    } cases[] = {
        {10, 3, 5, 100, CLR_YELLOW},  // the second value takes no part
        {0, 0, 0, 0, CLR_DARKRED},    {0, 0, 1, 200, CLR_GREEN},
        {5, 5, 1, 200, CLR_GREEN},    {5, 9, 0, 0, CLR_DARKRED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("maximum " + std::to_string(c.maximum) + ", second " + std::to_string(c.second));
        send(WM_PROGRESSPOS, 0);
        send(WM_PROGRESSRANGE, c.maximum, c.second);
        send(WM_PROGRESSPOS, c.position);
        settle();
        expectFilled(c.width, c.color);
    }
}

// Maximum 10: a step within a band repaints only the strip it adds, a
// step into another band (or back) the whole bar; a new range alone
// repaints nothing.
TEST_F(PercentBar, RepaintsOnlyWhatChanged)
{
    send(WM_PROGRESSRANGE, 10);
    send(WM_PROGRESSPOS, 2);
    settle();
    expectFilled(40, CLR_DARKRED);

    const struct {
        const char *name;
        ULONG msg, value;
        QRegion region;
        LONG width, color;
    } steps[] = {
        {"2 to 3 changes band", WM_PROGRESSPOS, 3, whole(), 60, CLR_RED},
        {"3 to 4 within the band", WM_PROGRESSPOS, 4, strip(60, 80), 80, CLR_RED},
        {"advance by 0", WM_PROGRESSADVANCE, 0, QRegion(), 80, CLR_RED},
        {"advance 4 to 6 changes band", WM_PROGRESSADVANCE, 2, whole(), 120, CLR_YELLOW},
        {"same position", WM_PROGRESSPOS, 6, QRegion(), 120, CLR_YELLOW},
        {"advance 6 to 7 within the band", WM_PROGRESSADVANCE, 1, strip(120, 140), 140, CLR_YELLOW},
        {"back from 7 to 5", WM_PROGRESSPOS, 5, whole(), 100, CLR_YELLOW},
        {"5 to 8 changes band", WM_PROGRESSPOS, 8, whole(), 160, CLR_GREEN},
        {"then to 10", WM_PROGRESSPOS, 10, strip(160, 200), 200, CLR_GREEN},
        {"a new range alone", WM_PROGRESSRANGE, 20, QRegion(), 100, CLR_YELLOW},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        recorder.regions.clear();
        send(s.msg, s.value);
        settle();
        EXPECT_EQ(repainted(), s.region);
        expectFilled(s.width, s.color);
    }
}

} // namespace
