// The viewer control: text and length queries, the scroll bar enabled
// exactly when the text does not fit, clamped scrolling, Home and End on
// the focused scroll bar, the focus going to the scroll bar, and the font
// size step that alone makes the viewer measure again.
#include "internal.h"
#include "pmscrollbar.h"
#include "viewertest.h"

#include <QAbstractSlider>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Viewer : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HWND h : windows)
            WinDestroyWindow(h);
        pmPump(10);
    }
    HWND viewer(const std::string &text, LONG cx = 300, LONG cy = 200,
                ULONG style = WS_VISIBLE | STFS_BORDER)
    {
        HWND h = createViewer(text, cx, cy, style);
        EXPECT_NE(h, 0u);
        windows.push_back(h);
        return h;
    }
    std::vector<HWND> windows;
};

std::string queryText(HWND h, LONG buffer)
{
    std::vector<char> text((size_t)buffer + 1, '#');
    LONG n = WinQueryWindowText(h, buffer, text.data());
    EXPECT_EQ(n, (LONG)strlen(text.data()));
    return std::string(text.data());
}

TEST_F(Viewer, TextAndLengthQueriesGiveWhatWasSet)
{
    struct Case {
        const char *name;
        const char *text;
        LONG buffer;
        const char *returned;
        LONG length; // WinQueryWindowTextLength: one more than the characters
    };
    const Case cases[] = {
        {"magic alone", "STF!", 100, "STF!", 5},
        {"empty", "", 100, "", 1},
        {"markup keeps its letter case", "STF!<B>Bold</b> <#7F0000>x", 100,
         "STF!<B>Bold</b> <#7F0000>x", 27},
        {"plain text", "plain\ttext\r\nline", 100, "plain\ttext\r\nline", 17},
        {"a buffer of 3 takes 2 characters", "Hello", 3, "He", 6},
        {"a buffer of 1 takes none", "Hello", 1, "", 6},
        {"a buffer of the length exactly", "Hello", 6, "Hello", 6},
    };
    HWND h = viewer("STF!");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WinSetWindowText(h, c.text));
        EXPECT_EQ(queryText(h, c.buffer), c.returned);
        EXPECT_EQ(WinQueryWindowTextLength(h), c.length);
    }
}

TEST_F(Viewer, EmptyTextEmptiesTheView)
{
    HWND h = viewer("STF!some text");
    StfViewerData *v = viewerOf(h);
    ASSERT_NE(v->displayList, nullptr);
    ASSERT_TRUE(WinSetWindowText(h, ""));
    EXPECT_EQ(v->displayList, nullptr);
    EXPECT_EQ(v->displayLength, 0u);
    EXPECT_EQ(v->totalHeight, 0u);
    EXPECT_FALSE(WinIsWindowEnabled(scrollBarOf(h)));

    ASSERT_TRUE(WinSetWindowText(h, "STF!"));
    ASSERT_NE(v->displayList, nullptr);
    EXPECT_EQ(v->displayLength, (ULONG)PARA_HEADER_SIZE);
    EXPECT_FALSE(WinIsWindowEnabled(scrollBarOf(h)));
}

std::string lines(int n)
{
    std::string text = "STF!line 1";
    for (int i = 2; i <= n; i++)
        text += "<br>line " + std::to_string(i);
    return text;
}

SBCDATA scrollData(HWND bar)
{
    SBCDATA data = {};
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_CTLDATA;
    wp.cbCtlData = sizeof data;
    wp.pCtlData = &data;
    WinSendMsg(bar, WM_QUERYWINDOWPARAMS, &wp, 0);
    return data;
}

TEST_F(Viewer, TheScrollBarIsEnabledExactlyWhenTheTextDoesNotFit)
{
    HWND probe = viewer("STF!x");
    const LONG h = viewerOf(probe)->fontMetrics[0].height;
    ASSERT_GT(h, 0);
    const int page = 6;
    HWND v = viewer("STF!", 300, page * h + 6);
    HWND bar = scrollBarOf(v);
    ASSERT_EQ(viewerOf(v)->textHeight, page * h);

    const struct {
        int lines;
        bool enabled;
    } steps[] = {{1, false}, {page - 1, false}, {page, false}, {page + 1, true},
                 {page + 5, true}, {page, false}, {page + 1, true}};
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.lines) + " lines");
        ASSERT_TRUE(WinSetWindowText(v, lines(s.lines).c_str()));
        EXPECT_EQ(WinIsWindowEnabled(bar) != 0, s.enabled);
        EXPECT_EQ(viewerOf(v)->totalLines, s.lines);
        EXPECT_EQ(viewerOf(v)->pageLines, page);
        SBCDATA data = scrollData(bar);
        if (s.enabled) {
            EXPECT_EQ(data.posLast, s.lines - page);
            EXPECT_EQ(data.cVisible, page);
            EXPECT_EQ(data.cTotal, s.lines);
        }
    }
}

TEST_F(Viewer, ScrollingIsClampedToTheText)
{
    HWND probe = viewer("STF!x");
    const LONG h = viewerOf(probe)->fontMetrics[0].height;
    HWND tall = viewer(lines(20), 300, 5 * h + 6);
    HWND tiny = viewer(lines(20), 300, h / 2 + 6);
    struct Case {
        const char *name;
        HWND hwnd;
        LONG start;
        USHORT command;
        SHORT pos;
        LONG expected;
    };
    const Case cases[] = {
        {"line down", tall, 3, SB_LINEDOWN, 0, 4},
        {"line down at the last position", tall, 15, SB_LINEDOWN, 0, 15},
        {"line up at 0", tall, 0, SB_LINEUP, 0, 0},
        {"page down", tall, 0, SB_PAGEDOWN, 0, 5},
        {"page down near the end", tall, 12, SB_PAGEDOWN, 0, 15},
        {"page up near the start", tall, 2, SB_PAGEUP, 0, 0},
        {"page down on a page shorter than a line", tiny, 0, SB_PAGEDOWN, 0, 1},
        {"slider", tall, 0, SB_SLIDERTRACK, 7, 7},
        {"slider beyond the range", tall, 0, SB_SLIDERTRACK, 40, 15},
        {"slider position is left to tracking", tall, 3, SB_SLIDERPOSITION, 7, 3},
        {"end of scrolling", tall, 3, SB_ENDSCROLL, 9, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StfViewerData *v = viewerOf(c.hwnd);
        WinSendMsg(c.hwnd, WM_VSCROLL, MPFROMSHORT(VIEWER_SCROLL_ID),
                   MPFROM2SHORT(c.start, SB_SLIDERTRACK));
        ASSERT_EQ(v->topLine, c.start);
        WinSendMsg(c.hwnd, WM_VSCROLL, MPFROMSHORT(VIEWER_SCROLL_ID),
                   MPFROM2SHORT(c.pos, c.command));
        EXPECT_EQ(v->topLine, c.expected);
        EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(scrollBarOf(c.hwnd), SBM_QUERYPOS, 0, 0)),
                  c.expected);
    }
}

TEST_F(Viewer, ANewTextShowsItsTopAndTheProgramShowsTheEnd)
{
    HWND probe = viewer("STF!x");
    const LONG h = viewerOf(probe)->fontMetrics[0].height;
    HWND hwnd = viewer(lines(20), 300, 5 * h + 6);
    StfViewerData *v = viewerOf(hwnd);
    HWND bar = scrollBarOf(hwnd);
    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
    EXPECT_EQ(v->topLine, 15);
    ASSERT_TRUE(WinSetWindowText(hwnd, lines(21).c_str()));
    EXPECT_EQ(v->topLine, 0);
    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
    EXPECT_EQ(v->topLine, 16);
    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY | KC_KEYUP, 0, 0),
               MPFROM2SHORT(0, VK_HOME));
    EXPECT_EQ(v->topLine, 16);
}

TEST_F(Viewer, HomeAndEndOnTheFocusedScrollBarJumpToTheEnds)
{
    HWND probe = viewer("STF!x");
    const LONG h = viewerOf(probe)->fontMetrics[0].height;
    HWND hwnd = viewer(lines(30), 300, 8 * h + 6);
    StfViewerData *v = viewerOf(hwnd);
    HWND bar = scrollBarOf(hwnd);
    pmPump(20);
    WinSetFocus(HWND_DESKTOP, bar);
    pmPump(20);
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), bar);

    const struct {
        Qt::Key key;
        LONG expected;
    } keys[] = {{Qt::Key_End, 22}, {Qt::Key_Up, 21}, {Qt::Key_Home, 0}, {Qt::Key_Down, 1},
                {Qt::Key_End, 22}};
    for (const auto &k : keys) {
        QTest::keyClick(windowOf(bar), k.key);
        pmPump(20);
        EXPECT_EQ(v->topLine, k.expected) << "key " << k.key;
        EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, 0, 0)), k.expected);
    }
}

// The scroll bar counts in 16 bits; a transcript of 100,000 lines moves it
// in steps of several lines, and every part of it can still be shown.
TEST_F(Viewer, AHundredThousandLinesScrollToTheEndByDragAndThroughResizes)
{
    HWND probe = viewer("STF!x");
    const LONG h = viewerOf(probe)->fontMetrics[0].height;
    const LONG page = 8, total = 100000, last = total - page;
    std::string text = lines(total - 10);
    HWND hwnd = viewer(text, 300, page * h + 6);
    StfViewerData *v = viewerOf(hwnd);
    HWND bar = scrollBarOf(hwnd);
    auto end = [&] {
        WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
    };
    auto barPos = [&] { return (SHORT)SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, 0, 0)); };

    // The program's jump to the end after each new line shows that line.
    for (LONG n = total - 9; n <= total; n++) {
        text += "<br>line " + std::to_string(n);
        ASSERT_TRUE(WinSetWindowText(hwnd, text.c_str()));
        end();
        ASSERT_EQ(v->totalLines, n);
        EXPECT_EQ(v->topLine, n - page) << n << " lines";
    }
    SBCDATA data = scrollData(bar);
    ASSERT_GT(data.posLast, 0);
    EXPECT_EQ(barPos(), data.posLast);
    EXPECT_GT(data.cVisible, 0);
    EXPECT_GE(data.cTotal, data.cVisible);

    // Dragging the slider to the middle shows the middle.
    auto *slider = qobject_cast<QAbstractSlider *>(pmWidget(bar));
    ASSERT_TRUE(slider);
    slider->setSliderDown(true);
    slider->setSliderPosition(data.posLast / 2);
    slider->setSliderDown(false);
    const LONG step = last / data.posLast + 1;
    EXPECT_NEAR(v->topLine, last / 2, step);
    EXPECT_NEAR(barPos(), data.posLast / 2, 1);
    const LONG middle = v->topLine;

    // A resize keeps the view; at the end, a taller window shows more above.
    resize(hwnd, 300, (page + 3) * h + 6);
    EXPECT_EQ(v->topLine, middle);
    resize(hwnd, 300, page * h + 6);
    EXPECT_EQ(v->topLine, middle);
    end();
    EXPECT_EQ(v->topLine, last);
    resize(hwnd, 300, (page + 3) * h + 6);
    EXPECT_EQ(v->topLine, last - 3);
    EXPECT_EQ(barPos(), scrollData(bar).posLast);
}

TEST_F(Viewer, AClickOrTheFocusGoesToTheScrollBar)
{
    HWND other = viewer("STF!other");
    HWND hwnd = viewer("STF!click me");
    HWND bar = scrollBarOf(hwnd);
    pmPump(20);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(button);
        WinSetFocus(HWND_DESKTOP, scrollBarOf(other));
        pmPump(20);
        ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), scrollBarOf(other));
        QTest::mouseClick(windowOf(hwnd), button, {}, QPoint(40, 40));
        pmPump(20);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), bar);
    }
    WinSetFocus(HWND_DESKTOP, scrollBarOf(other));
    WinSetFocus(HWND_DESKTOP, hwnd);
    pmPump(20);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), bar);
}

TEST_F(Viewer, TheFontSizeGivesTheSizeStep)
{
    const struct {
        const char *font;
        UCHAR step;
    } cases[] = {{"9.Helv", 0}, {"8.Helv", 0}, {"10.Helv", 1}, {"11.Helv", 1},
                 {"12.Helv", 2}, {"13.Helv", 2}, {"14.Helv", 3}, {"18.Helv", 3},
                 {"Helv", 0}, {"10.Times New Roman", 1}};
    HWND hwnd = viewer("STF!x");
    EXPECT_EQ(viewerOf(hwnd)->sizeStep, 1) << "without a font";
    for (const auto &c : cases) {
        setFont(hwnd, c.font);
        EXPECT_EQ(viewerOf(hwnd)->sizeStep, c.step) << c.font;
    }
}

// Only a change of the size step measures again: a width planted in the
// list survives a change of face and goes with a change of size.
TEST_F(Viewer, OnlyASizeStepChangeMeasuresAgain)
{
    HWND hwnd = viewer("STF!word");
    StfViewerData *v = viewerOf(hwnd);
    setFont(hwnd, "10.Helv");
    UCHAR *word = v->displayList + PARA_HEADER_SIZE;
    ASSERT_EQ(word[0], REC_WORD);
    USHORT measured = getShort(word + 1 + WH_WIDTH);
    LONG lineHeight = v->fontMetrics[0].height;
    putShort(word + 1 + WH_WIDTH, 999);

    setFont(hwnd, "11.Times New Roman");
    EXPECT_EQ(getShort(v->displayList + PARA_HEADER_SIZE + 1 + WH_WIDTH), 999);
    EXPECT_EQ(v->fontMetrics[0].height, lineHeight);

    setFont(hwnd, "14.Helv");
    USHORT larger = getShort(v->displayList + PARA_HEADER_SIZE + 1 + WH_WIDTH);
    EXPECT_NE(larger, 999);
    EXPECT_GT(larger, measured);
    EXPECT_GT(v->fontMetrics[0].height, lineHeight);
    EXPECT_EQ(v->totalHeight, v->fontMetrics[0].height);
}

TEST_F(Viewer, GeometryFollowsTheStyleAndTheSize)
{
    const LONG sw = (viewerHab(), WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
    const struct {
        ULONG style;
        LONG cx, cy;
        LONG textWidth, textHeight, margin;
        SWP bar; // x, y, cx, cy in the fields of those names
    } cases[] = {
        {WS_VISIBLE | STFS_BORDER, 300, 200, 300 - 6 - sw, 194, 3, {0, 198, sw, 1, 300 - sw - 1, 0, 0}},
        {WS_VISIBLE, 300, 200, 300 - 2 - sw, 198, 1, {0, 200, sw, 0, 300 - sw, 0, 0}},
    };
    for (const auto &c : cases) {
        HWND hwnd = viewer("STF!x", 100, 100, c.style);
        resize(hwnd, c.cx, c.cy);
        StfViewerData *v = viewerOf(hwnd);
        EXPECT_EQ(v->textWidth, c.textWidth);
        EXPECT_EQ(v->textHeight, c.textHeight);
        EXPECT_EQ(v->marginX, c.margin);
        EXPECT_EQ(v->marginY, c.margin);
        SWP swp = {};
        WinQueryWindowPos(scrollBarOf(hwnd), &swp);
        EXPECT_EQ(swp.x, c.bar.x);
        EXPECT_EQ(swp.y, c.bar.y);
        EXPECT_EQ(swp.cx, c.bar.cx);
        EXPECT_EQ(swp.cy, c.bar.cy);
    }
}

} // namespace
