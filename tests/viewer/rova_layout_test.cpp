// Measuring and line layout: breaks as the window narrows and widens, a
// word wider than the line, the line height of a paragraph with a
// heading, a layout run again, and a text that grows laid out as if it
// had been set whole.
#include "viewertest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const LONG BORDER_X = 6; // frame and margins of a bordered viewer, scroll bar aside

class Layout : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HWND h : windows)
            WinDestroyWindow(h);
    }
    HWND viewer(const std::string &text, LONG cx, LONG cy = 300)
    {
        HWND h = createViewer(text, cx, cy);
        EXPECT_NE(h, 0u);
        windows.push_back(h);
        return h;
    }
    LONG windowWidthFor(LONG textWidth)
    {
        viewerHab();
        return textWidth + BORDER_X + WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
    }
    std::vector<HWND> windows;
};

std::string wordsOf(const std::vector<Line> &lines)
{
    std::string all;
    for (const Line &l : lines) {
        if (!all.empty() && !l.text.empty())
            all += " ";
        all += l.text;
    }
    return all;
}

// Every line holds what fits and no more: a line of several words is no
// wider than the text area, and the first word of a wrapped line would
// not have fitted on the line before.
void expectGreedyBreaks(const StfViewerData *v, const std::vector<Line> &lines)
{
    ULONG space = v->fontMetrics[0].spaceAdvance;
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE("line " + std::to_string(i) + " \"" + lines[i].text + "\"");
        if (lines[i].words > 1) {
            EXPECT_LE((LONG)lines[i].width, v->textWidth);
        }
        if (lines[i].wrapped && i > 0) {
            EXPECT_GT((LONG)(lines[i - 1].width + space + lines[i].firstWidth), v->textWidth);
        }
    }
}

const char *const sentence =
    "The quick brown fox jumps over the lazy dog and keeps on running far away";

TEST_F(Layout, ANarrowingWindowBreaksMoreLinesAndWideningJoinsThem)
{
    HWND h = viewer(std::string("STF!") + sentence, windowWidthFor(2000));
    StfViewerData *v = viewerOf(h);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(linesOf(v).size(), 1u);
    EXPECT_FALSE(v->flags & SVF_WRAPPED);

    size_t before = 1;
    for (LONG width : {400, 250, 160, 100, 60}) {
        SCOPED_TRACE("text width " + std::to_string(width));
        resize(h, windowWidthFor(width), 300);
        ASSERT_EQ(v->textWidth, width);
        std::vector<Line> lines = linesOf(v);
        EXPECT_GT(lines.size(), before);
        EXPECT_EQ(wordsOf(lines), sentence);
        expectGreedyBreaks(v, lines);
        EXPECT_EQ(v->totalHeight, lines.size() * v->fontMetrics[0].height);
        EXPECT_TRUE(v->flags & SVF_WRAPPED);
        before = lines.size();
    }
    resize(h, windowWidthFor(2000), 300);
    EXPECT_EQ(linesOf(v).size(), 1u);
    EXPECT_EQ(v->totalHeight, v->fontMetrics[0].height);
    EXPECT_FALSE(v->flags & SVF_WRAPPED);
}

// Without a wrapped line a wider window cannot change the breaks, so the
// layout is left alone: a line width planted in it stays.
TEST_F(Layout, WideningWithoutAWrappedLineKeepsTheLayout)
{
    HWND h = viewer("STF!short line<br>another", windowWidthFor(300));
    StfViewerData *v = viewerOf(h);
    ASSERT_FALSE(v->flags & SVF_WRAPPED);
    putShort(v->displayList + PH_FIRSTLINEWIDTH, 999);
    resize(h, windowWidthFor(500), 300);
    EXPECT_EQ(getShort(v->displayList + PH_FIRSTLINEWIDTH), 999);
    resize(h, windowWidthFor(400), 300);
    EXPECT_NE(getShort(v->displayList + PH_FIRSTLINEWIDTH), 999);
}

TEST_F(Layout, AWordWiderThanTheLineStandsOnALineOfItsOwn)
{
    HWND h = viewer("STF!a incomprehensibilities b c", windowWidthFor(40));
    StfViewerData *v = viewerOf(h);
    std::vector<Line> lines = linesOf(v);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "incomprehensibilities");
    EXPECT_GT((LONG)lines[1].width, v->textWidth);
    EXPECT_EQ(lines[2].text, "b c");
    EXPECT_EQ(v->totalHeight, 3u * v->fontMetrics[0].height);
}

TEST_F(Layout, AParagraphWithAHeadingHasTheHeadingsLineHeight)
{
    struct Case {
        const char *name;
        const char *text;
        std::vector<int> fonts; // the font of each paragraph's line height
    };
    const Case cases[] = {
        {"heading alone", "STF!<h1>Title</h1>", {8, 0}},
        // Its format record stands before the break, in the paragraph before.
        {"a heading after text ends that text's paragraph in its font", "STF!intro<h1>Head</h1>",
         {8, 0, 0}},
        {"heading wrapped over lines", "STF!<h1>one two three four five six seven</h1>", {8, 0}},
        {"heading and bold", "STF!<h1><b>Bold head</b></h1>", {8, 0}},
        {"bold is not a heading", "STF!plain <b>bold</b><br>next", {1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HWND h = viewer(c.text, windowWidthFor(90));
        StfViewerData *v = viewerOf(h);
        std::vector<Line> lines = linesOf(v);
        ULONG expected = 0;
        size_t paragraph = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (i > 0 && !lines[i].wrapped)
                paragraph++;
            ASSERT_LT(paragraph, c.fonts.size());
            expected += v->fontMetrics[c.fonts[paragraph]].height;
        }
        EXPECT_EQ(paragraph + 1, c.fonts.size());
        EXPECT_EQ(v->totalHeight, expected);
    }
    EXPECT_GT(linesOf(viewerOf(windows[2])).size(), 3u);
    StfViewerData *v = viewerOf(windows.front());
    EXPECT_GT(v->fontMetrics[8].height, v->fontMetrics[0].height);
}

TEST_F(Layout, AParagraphWithoutWordsStillTakesALine)
{
    HWND h = viewer("STF!<p><br><br>", windowWidthFor(200));
    StfViewerData *v = viewerOf(h);
    EXPECT_EQ(v->totalHeight, 5u * v->fontMetrics[0].height);
}

TEST_F(Layout, LayingOutAgainGivesTheSameBreaks)
{
    std::string text = std::string("STF!<center>") + sentence + "</center><ul><li>" + sentence +
                       "</ul><h1>" + sentence + "</h1>";
    HWND h = viewer(text, windowWidthFor(120));
    StfViewerData *v = viewerOf(h);
    std::vector<UCHAR> first = listBytes(v);
    ULONG height = v->totalHeight;

    reflowText(v);
    EXPECT_EQ(listBytes(v), first);
    EXPECT_EQ(v->totalHeight, height);

    for (LONG width : {60, 300, 2000, 120}) {
        resize(h, windowWidthFor(width), 300);
        reflowText(v);
    }
    EXPECT_EQ(listBytes(v), first);
    EXPECT_EQ(v->totalHeight, height);
}

// [SECTION] A text that grows

struct Snapshot {
    std::vector<UCHAR> list;
    ULONG totalHeight;
    USHORT wrapped;
    std::vector<std::vector<LONG>> paragraphs;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const StfViewerData *v)
{
    Snapshot s{listBytes(v), v->totalHeight, (USHORT)(v->flags & SVF_WRAPPED), {}};
    for (ULONG i = 0; i < v->paragraphCount; i++) {
        const ParagraphEntry &e = v->paragraphs[i];
        s.paragraphs.push_back({(LONG)e.header, (LONG)e.top, e.color, e.format});
    }
    return s;
}

std::string transcript(int lines)
{
    std::string text = "STF!";
    for (int i = 0; i < lines; i++)
        text += transcriptLine(i);
    return text;
}

const char *const growingTexts[] = {
    "STF!<#7f0000>[<b>bob</b>]: <#00007f>hello there<br><#7f0000>[<b>alice</b>]: <#00007f>hi<br>",
    "STF!<center>centred words that wrap</center> after <u>underlined</u> end",
    "STF!<ul><li>one<li>two words<ul><li>nested item</ul></ul>tail text",
    "STF!<ol><li>first item<li>second item</ol><dl><dt>term<dd>its description</dl>",
    "STF!text before <h1>a heading</h1> more text<p>after a paragraph",
    "STF!a\r\nb  c<<d <b>x</b> </#> <#123456>y  \r\n z<",
    "STF!<i>italic <u>both</i> under</u> <B>BOLD</b> </ul></ul> left",
    "plain words\tand tabs\r\nline two\n\nline four",
};

TEST_F(Layout, ATextThatGrowsIsLaidOutAsIfSetWhole)
{
    for (const char *full : growingTexts) {
        std::string text = full;
        SCOPED_TRACE(text);
        HWND whole = viewer(text, windowWidthFor(70));
        Snapshot expected = snapshot(viewerOf(whole));
        HWND grown = viewer("", windowWidthFor(70));
        for (size_t cut = 1; cut < text.size(); cut++) {
            ASSERT_TRUE(WinSetWindowText(grown, text.substr(0, cut).c_str()));
            ASSERT_TRUE(WinSetWindowText(grown, text.c_str()));
            ASSERT_EQ(snapshot(viewerOf(grown)), expected) << "grown from " << cut << " bytes";
        }
    }
}

TEST_F(Layout, ATranscriptGrownLineByLineIsLaidOutAsIfSetWhole)
{
    HWND grown = viewer("STF!", windowWidthFor(150));
    for (int i = 1; i <= 40; i++)
        ASSERT_TRUE(WinSetWindowText(grown, transcript(i).c_str()));
    HWND whole = viewer(transcript(40), windowWidthFor(150));
    EXPECT_EQ(snapshot(viewerOf(grown)), snapshot(viewerOf(whole)));

    resize(grown, windowWidthFor(90), 300);
    resize(whole, windowWidthFor(90), 300);
    ASSERT_TRUE(WinSetWindowText(grown, transcript(41).c_str()));
    ASSERT_TRUE(WinSetWindowText(whole, transcript(41).c_str()));
    EXPECT_EQ(snapshot(viewerOf(grown)), snapshot(viewerOf(whole)));
}

// Only what was added is measured: a width planted before the new part
// stays as it was.
TEST_F(Layout, AnExtendedTextIsMeasuredOnlyWhereItGrew)
{
    HWND h = viewer(transcript(3), windowWidthFor(2000));
    StfViewerData *v = viewerOf(h);
    UCHAR *first = nullptr;
    for (ULONG at = PARA_HEADER_SIZE; v->displayList[at]; at += recordSize(v->displayList + at))
        if (v->displayList[at] == REC_WORD && getShort(v->displayList + at + 1 + WH_LENGTH)) {
            first = v->displayList + at;
            break;
        }
    ASSERT_NE(first, nullptr);
    ULONG offset = (ULONG)(first - v->displayList);
    putShort(first + 1 + WH_WIDTH, 999);

    ASSERT_TRUE(WinSetWindowText(h, transcript(4).c_str()));
    EXPECT_EQ(getShort(v->displayList + offset + 1 + WH_WIDTH), 999);

    ASSERT_TRUE(WinSetWindowText(h, ("STF!<b></b>" + transcript(4).substr(4)).c_str()));
    EXPECT_NE(getShort(v->displayList + offset + 1 + WH_WIDTH), 999);
}

// [SECTION] The compile that goes on

std::vector<UCHAR> compileWhole(const std::string &text)
{
    ULONG length = 0;
    UCHAR *list = (UCHAR *)malloc(displayListCapacity((ULONG)text.size()));
    list = parseSTFtext(list, displayListCapacity((ULONG)text.size()), text.c_str() + 4, &length);
    EXPECT_NE(list, nullptr);
    std::vector<UCHAR> bytes(list, list + length + 1);
    free(list);
    return bytes;
}

std::vector<UCHAR> compileGrown(const std::string &text, size_t cut)
{
    DisplayBuffer buf = {nullptr, 0, 0};
    MarkupPoint point;
    initMarkupPoint(&point);
    std::string prefix = text.substr(0, cut);
    EXPECT_TRUE(compileMarkupFrom(&buf, prefix.c_str() + 4, &point));
    EXPECT_TRUE(compileMarkupFrom(&buf, text.c_str() + 4, &point));
    std::vector<UCHAR> bytes(buf.list, buf.list + buf.length + 1);
    free(buf.list);
    return bytes;
}

TEST(GrowingCompile, GivesTheListOfTheWholeText)
{
    std::vector<std::string> texts(growingTexts, growingTexts + 7);
    texts.push_back("STF!" + std::string(70000, 'x') + " y");
    texts.push_back("STF!" + std::string(70000, ' ') + "y");
    texts.push_back("STF!<");
    texts.push_back("STF!<<");
    texts.push_back("STF!<#");
    texts.push_back(transcript(3));
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        std::vector<UCHAR> whole = compileWhole(text);
        EXPECT_EQ(compileGrown(text, 4), whole);
        size_t step = text.size() > 1000 ? 9973 : 1;
        for (size_t cut = 5; cut < text.size(); cut += step)
            ASSERT_EQ(compileGrown(text, cut), whole) << "grown from " << cut << " bytes";
    }
}

} // namespace
