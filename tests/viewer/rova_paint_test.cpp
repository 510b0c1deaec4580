// The viewer's pixels: coloured and bold text, the bullets of every style
// and size where they belong, the background colour parameter, the frame;
// and a picture of a transcript, written under the build folder.
#include "internal.h"
#include "pmresource.h"
#include "viewertest.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const LONG WHITE = 0xFFFFFF, BLACK = 0x000000;

// The window as painted, looked up in window coordinates (y up).
struct Picture {
    QImage image;
    LONG at(LONG x, LONG y) const
    {
        return (LONG)(image.pixel(x, image.height() - 1 - y) & 0xFFFFFF);
    }
};

Picture grab(HWND hwnd)
{
    pmPump(10);
    return {pmWidget(hwnd)->grab().toImage().convertToFormat(QImage::Format_RGB32)};
}

void setColor(HWND hwnd, ULONG id, LONG rgb)
{
    WinSetPresParam(hwnd, id, sizeof rgb, &rgb);
}

class ViewerPaint : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HWND h : windows)
            WinDestroyWindow(h);
        pmPump(10);
    }
    HWND viewer(const std::string &text, LONG cx, LONG cy, const char *font = nullptr)
    {
        HWND h = createViewer("", cx, cy);
        EXPECT_NE(h, 0u);
        windows.push_back(h);
        setColor(h, PP_BACKGROUNDCOLOR, WHITE);
        setColor(h, PP_FOREGROUNDCOLOR, BLACK);
        if (font)
            setFont(h, font);
        EXPECT_TRUE(WinSetWindowText(h, text.c_str()));
        return h;
    }
    std::vector<HWND> windows;
};

// Pixels of line `line` (all lines in font 0) whose colour is near rgb,
// and the leftmost and rightmost of them.
struct Ink {
    int count = 0;
    LONG left = 1 << 30, right = -1;
};

bool near(LONG a, LONG b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

Ink inkOfLine(const Picture &p, const StfViewerData *v, int line, LONG rgb, int tolerance)
{
    LONG top = v->marginY + v->textHeight + 1 - line * v->fontMetrics[0].height;
    Ink ink;
    for (LONG y = top - v->fontMetrics[0].height; y < top; y++)
        for (LONG x = v->marginX; x < v->marginX + v->textWidth; x++)
            if (near(p.at(x, y), rgb, tolerance)) {
                ink.count++;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
    return ink;
}

TEST_F(ViewerPaint, ATranscriptLineShowsItsColoursAndTheBoldWordIsWider)
{
    HWND h = viewer("STF!<#7f0000>[<b>alice</b>]: <#00007f>hello there<br>"
                    "<#7f0000><b>Word</b><br><#7f0000>Word",
                    300, 120);
    StfViewerData *v = viewerOf(h);
    Picture p = grab(h);

    Ink red = inkOfLine(p, v, 0, 0x7F0000, 0);
    Ink blue = inkOfLine(p, v, 0, 0x00007F, 0);
    EXPECT_GT(red.count, 5);
    EXPECT_GT(blue.count, 5);
    EXPECT_LT(red.right, blue.left) << "the name stands before the message";

    Ink bold = inkOfLine(p, v, 1, 0x7F0000, 96);
    Ink plain = inkOfLine(p, v, 2, 0x7F0000, 96);
    ASSERT_GT(bold.count, 0);
    ASSERT_GT(plain.count, 0);
    EXPECT_EQ(bold.left, plain.left);
    EXPECT_GT(bold.right - bold.left, plain.right - plain.left);
    EXPECT_GT(bold.count, plain.count);
}

// The square of the bullet image for size step s and style t, bit by bit.
std::vector<std::vector<bool>> bulletBits(int s, int t)
{
    static const int column[4] = {0, 4, 9, 15};
    ULONG size = 0;
    const void *data = pmFindResource(NULLHANDLE, RT_BITMAP, 1, &size);
    QImage image;
    EXPECT_TRUE(image.loadFromData((const uchar *)data, (int)size));
    EXPECT_EQ(image.size(), QSize(22, 28));
    int n = s + 4;
    std::vector<std::vector<bool>> bits(n, std::vector<bool>(n));
    for (int y = 0; y < n; y++)      // from the square's bottom
        for (int x = 0; x < n; x++)
            bits[y][x] = qGray(image.pixel(column[s] + x, image.height() - 1 - (t * n + y))) < 128;
    return bits;
}

TEST_F(ViewerPaint, BulletsOfEveryStyleAndSizeStandLeftOfTheirItems)
{
    const char *fonts[] = {"8.Helv", "10.Helv", "12.Helv", "14.Helv"};
    const std::string text = "STF!<ul><li>disc<ul><li>ring<ul><li>square<ul><li>hollow"
                             "</ul></ul></ul></ul><dl><li>none</dl>";
    for (int s = 0; s < 4; s++) {
        SCOPED_TRACE(fonts[s]);
        HWND h = viewer(text, 400, 200, fonts[s]);
        StfViewerData *v = viewerOf(h);
        ASSERT_EQ(v->sizeStep, s);
        Picture p = grab(h);
        const LONG n = s + 4, h0 = v->fontMetrics[0].height, d0 = v->fontMetrics[0].descender;
        for (int t = 0; t < 4; t++) {
            SCOPED_TRACE("style " + std::to_string(t));
            LONG baseline = v->marginY + v->textHeight + 1 - (t + 1) * h0 + d0;
            LONG x = v->marginX + 45 * (t + 1) - 15 + n / 2;
            LONG y = baseline - d0 + (h0 - n) / 2;
            std::vector<std::vector<bool>> bits = bulletBits(s, t);
            int set = 0;
            for (LONG dy = 0; dy < n; dy++)
                for (LONG dx = 0; dx < n; dx++) {
                    set += bits[dy][dx];
                    ASSERT_EQ(p.at(x + dx, y + dy), bits[dy][dx] ? BLACK : WHITE)
                        << "at " << dx << ", " << dy;
                }
            EXPECT_GT(set, 0);
            for (LONG dy = -1; dy <= n; dy++) {
                EXPECT_EQ(p.at(x - 1, y + dy), WHITE);
                EXPECT_EQ(p.at(x + n, y + dy), WHITE);
            }
        }
        // An item outside bulleted lists has no style: nothing is drawn.
        LONG bottom = v->marginY + v->textHeight + 1 - 5 * h0;
        for (LONG y = bottom; y < bottom + h0; y++)
            for (LONG x = v->marginX; x < v->marginX + 45; x++)
                ASSERT_EQ(p.at(x, y), WHITE) << x << ", " << y;
    }
}

TEST_F(ViewerPaint, TheBackgroundParameterRepaintsAndTheFrameIsSunken)
{
    HWND h = viewer("STF!x", 200, 100);
    StfViewerData *v = viewerOf(h);
    EXPECT_EQ(grab(h).at(v->marginX + 150, v->marginY + 10), WHITE);
    setColor(h, PP_BACKGROUNDCOLOR, 0x336699);
    Picture p = grab(h);
    EXPECT_EQ(p.at(v->marginX + 150, v->marginY + 10), 0x336699);
    const LONG right = v->textWidth + v->scrollWidth + 5, top = v->textHeight + 5;
    EXPECT_EQ(p.at(0, 50), 0x808080);
    EXPECT_EQ(p.at(100, top), 0x808080);
    EXPECT_EQ(p.at(right, 50), WHITE);
    EXPECT_EQ(p.at(100, 0), WHITE);
    EXPECT_EQ(p.at(1, 50), BLACK);
    EXPECT_EQ(p.at(100, top - 1), BLACK);
    EXPECT_EQ(p.at(right - 1 - v->scrollWidth, 50), 0xCCCCCC);
    EXPECT_EQ(p.at(100, 1), 0xCCCCCC);
}

TEST_F(ViewerPaint, ATranscriptPicture)
{
    std::string text = "STF!<center><h1>Conversation</h1></center>";
    text += "<#7f0000>[<b>alice</b>]: <#00007f>Shall we go over the plan? <i>Three</i> things:<br>";
    text += "<ol><li>the <u>meeting</u> on Monday<li>the report<ul><li>figures<ul><li>tables"
            "</ul><li>text</ul><li>the budget</ol>";
    text += "<#7f0000>[<b>bob</b>]: <#00007f>Fine. This is a longer paragraph that the viewer "
            "has to break over several lines, because the window is not nearly wide enough "
            "to show all of it on one line, and it keeps going for a while.<br>";
    text += "<dl><dt>Term<dd>its description, indented under it</dl></#>Default colour at the end.";
    HWND h = viewer(text, 360, 300, "10.Helv");
    Picture p = grab(h);
    QString path = QCoreApplication::applicationDirPath() + "/viewer_transcript.png";
    ASSERT_TRUE(p.image.save(path));
    EXPECT_TRUE(viewerOf(h)->flags & SVF_WRAPPED);
    std::printf("picture: %s\n", path.toUtf8().constData());
}

} // namespace
