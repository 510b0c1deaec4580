// Presentation spaces and drawing, checked on the pixels a window shows.

#include "internal.h"
#include "pmcolor.h"
#include "pmgpi.h"
#include "pmresource.h"
#include "pmtest.h"
#include "resourcepriv.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {

using Drawing = std::function<void(HWND, HPS)>;

// Carries a test's drawing code into the window procedure: paint() stores a lambda here, the grab
// makes paintProc run it, and paint() empties it again. While it is empty, WM_PAINT only begins
// and ends painting and draws nothing.
Drawing drawing;
// The update rectangle of the latest WM_PAINT on a test window, kept here because the window
// procedure has no other way to hand it to a test.
RECTL lastUpdate;
// Counts the WM_PAINT messages of every window of the test class and is not reset between tests,
// so waiting for a new paint means saving the value first and watching for it to change.
int paints;

MRESULT EXPENTRY paintProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        RECTL update;
        HPS hps = WinBeginPaint(hwnd, 0, &update);
        // Stored before the hook runs, so the rectangle and the count are up to date even if the
        // drawing code reads them.
        lastUpdate = update;
        paints++;
        // Calling an empty std::function throws, and tests that create a canvas without paint()
        // leave it empty.
        if (drawing)
            drawing(hwnd, hps);
        // Ends the space only after the drawing is done; once ended, the handle is refused by
        // every call.
        WinEndPaint(hps);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The canvas size, used as exclusive limits: columns run from 0 to 63 and rows from 0 to 47, with
// row 0 at the bottom.
const LONG W = 64, H = 48;

// Creates a W by H window whose messages go to paintProc. The caller owns it and must destroy it.
// With the default style of 0 it is not visible, which is enough for grabbing its picture.
HWND createCanvas(ULONG style = 0)
{
    // The static initialiser registers the class on the first call only; later calls check the
    // remembered result instead of registering the same name again.
    static bool registered = WinRegisterClass(pmTestHab(), "PaintTest", paintProc, 0, 0);
    EXPECT_TRUE(registered);
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, "PaintTest", "", style, 0, 0, W, H, 0, HWND_TOP, 1,
                                nullptr, nullptr);
    EXPECT_NE(hwnd, 0u);
    return hwnd;
}

// The window as painted, in 0xRRGGBB, looked up in window coordinates.
class Picture {
public:
    // Both sides of a comparison go through this conversion, so operator== compares pixels and is
    // not misled by two images having different formats.
    explicit Picture(QImage image) : image(image.convertToFormat(QImage::Format_RGB32)) {}
    // Turns a bottom-up window row into a top-down image row: with a height of 48, y = 0 reads
    // image row 47 and y = 47 reads row 0. The point must lie inside the picture.
    LONG at(LONG x, LONG y) const
    {
        // pixel() also returns the alpha byte, 0xFF in this format; masking it off leaves a value
        // that compares equal to what rgb() gives.
        return (LONG)(image.pixel(x, image.height() - 1 - y) & 0xFFFFFF);
    }
    bool operator==(const Picture &other) const { return image == other.image; }
    QImage image;
};

// Fills the window with `background`, then draws.
Picture paint(LONG background, const Drawing &draw)
{
    HWND hwnd = createCanvas();
    // Captures `background` and `draw` by reference, so it may run only while paint() is still
    // active.
    drawing = [&](HWND h, HPS hps) {
        // The right and top edges are exclusive, so this covers the whole canvas and no pixel
        // depends on what was there before.
        RECTL all{0, 0, W, H};
        EXPECT_TRUE(WinFillRect(hps, &all, background));
        draw(h, hps);
    };
    // grab() renders the widget at once, without the window being shown, which sends WM_PAINT
    // through paintProc and so runs the lambda above. When it returns, everything `draw` assigned
    // through its captures is ready to read.
    Picture picture(pmWidget(hwnd)->grab().toImage());
    // Emptied before the window goes away and before the captured references end, so no later
    // WM_PAINT can call into a finished test.
    drawing = nullptr;
    WinDestroyWindow(hwnd);
    return picture;
}

// Gives the 0xRRGGBB value a colour index should show as, in the form Picture::at() returns.
LONG rgb(LONG index)
{
    return pmColorIndexToRgb(index);
}

// Sets the current position, from which the next line, box or string starts. A failed ASSERT in
// this and the other drawing helpers leaves only the helper; the calling test goes on and reports
// its own failures as well.
void move(HPS hps, LONG x, LONG y)
{
    POINTL p{x, y};
    ASSERT_TRUE(GpiMove(hps, &p));
}

void line(HPS hps, LONG x, LONG y)
{
    POINTL p{x, y};
    ASSERT_EQ(GpiLine(hps, &p), GPI_OK);
}

// GpiBox takes one corner from the current position and the opposite one as its argument, hence
// the move first. The two zeros ask for square corners.
void box(HPS hps, LONG control, LONG x0, LONG y0, LONG x1, LONG y1)
{
    move(hps, x0, y0);
    POINTL corner{x1, y1};
    ASSERT_EQ(GpiBox(hps, control, &corner, 0, 0), GPI_OK);
}

// Sets exactly the three parts named in the mask; the zero after it says that none is to go back
// to its default.
void lineAttrs(HPS hps, LONG color, USHORT mix, USHORT type)
{
    LINEBUNDLE lb{};
    lb.lColor = color;
    lb.usMixMode = mix;
    lb.usType = type;
    ASSERT_TRUE(GpiSetAttrs(hps, PRIM_LINE, LBB_COLOR | LBB_MIX_MODE | LBB_TYPE, 0, &lb));
}

// Sets all five area parts together, so a box filled afterwards does not depend on attributes left
// by earlier steps in the same space.
void areaAttrs(HPS hps, LONG color, LONG back, USHORT mix, USHORT backMix, USHORT symbol)
{
    AREABUNDLE ab{};
    ab.lColor = color;
    ab.lBackColor = back;
    ab.usMixMode = mix;
    ab.usBackMixMode = backMix;
    ab.usSymbol = symbol;
    ASSERT_TRUE(GpiSetAttrs(hps, PRIM_AREA,
                            ABB_COLOR | ABB_BACK_COLOR | ABB_MIX_MODE | ABB_BACK_MIX_MODE |
                                ABB_SYMBOL,
                            0, &ab));
}

// One expected pixel, in window coordinates and 0xRRGGBB.
struct Pixel {
    LONG x, y, color;
};

// Uses EXPECT for each entry, so one run reports all wrong pixels with their positions and not
// just the first.
void expectPixels(const Picture &picture, const std::vector<Pixel> &pixels)
{
    for (const Pixel &p : pixels)
        EXPECT_EQ(picture.at(p.x, p.y), p.color)
            << std::hex << "at (" << std::dec << p.x << ", " << p.y << ")";
}

// Measures `text` in the space's current font and returns one of the box's points. They are
// relative to the start of the string on its baseline, so points below the baseline have a
// negative y.
POINTL textBox(HPS hps, const char *text, int point)
{
    POINTL box[TXTBOX_COUNT];
    EXPECT_TRUE(GpiQueryTextBox(hps, (LONG)strlen(text), (PCH)text, TXTBOX_COUNT, box));
    return box[point];
}

// Returns the metrics of all public fonts of a face, in two calls: one to learn the number, one to
// fetch them.
std::vector<FONTMETRICS> fontsOf(HPS hps, const char *face)
{
    LONG requested = 0;
    // With room for none, the result is the number of fonts left out, which here is the total.
    LONG count = GpiQueryFonts(hps, QF_PUBLIC, face, &requested, sizeof(FONTMETRICS), nullptr);
    EXPECT_GE(count, 0);
    // An error result is negative, and cast to size_t it would ask for an enormous vector; the
    // limit of 0 keeps the failure to the expectation above.
    std::vector<FONTMETRICS> fonts((size_t)std::max(count, 0));
    requested = count;
    // Offered room for all of them, the call must leave none out and report in `requested` that it
    // filled every entry.
    EXPECT_EQ(GpiQueryFonts(hps, QF_PUBLIC, face, &requested, sizeof(FONTMETRICS), fonts.data()),
              0);
    EXPECT_EQ(requested, count);
    return fonts;
}

// Keeps only the bitmap fonts of a face, which come in fixed sizes; a face may list outline fonts
// too.
std::vector<FONTMETRICS> rasterFonts(HPS hps, const char *face)
{
    std::vector<FONTMETRICS> raster;
    for (const FONTMETRICS &m : fontsOf(hps, face))
        if (!(m.fsDefn & FM_DEFN_OUTLINE))
            raster.push_back(m);
    return raster;
}

// Builds a logical font request. A nonzero `match` names one font by its lMatch; 0 leaves the
// choice to the face name and the other fields.
FATTRS attrsOf(const char *face, LONG match, USHORT selection = 0)
{
    FATTRS fa{};
    // GpiCreateLogFont checks this length and refuses a record that is too short.
    fa.usRecordLength = sizeof(FATTRS);
    fa.fsSelection = selection;
    fa.lMatch = match;
    // The struct starts zeroed and at most FACESIZE - 1 characters are copied, so the name stays
    // terminated even when it is cut.
    strncpy(fa.szFacename, face, FACESIZE - 1);
    return fa;
}

class Paint : public ::testing::Test {
protected:
    // Runs before each test, so tests that use the desktop's space and never create a canvas have
    // the test environment as well.
    void SetUp() override { pmTestHab(); }
};

// [SECTION] Drawing primitives land on the right pixels.

TEST_F(Paint, FillsBoxesAndLinesInWindowCoordinates)
{
    POINTL after{};
    Picture p = paint(CLR_BLUE, [&](HWND, HPS hps) {
        ASSERT_TRUE(GpiSetColor(hps, CLR_RED));
        box(hps, DRO_FILL, 10, 10, 20, 15);
        // Covers columns 30 to 32 and rows 5 and 6, which the pixels on both sides of each edge
        // confirm.
        RECTL green{30, 5, 33, 7};
        ASSERT_TRUE(WinFillRect(hps, &green, CLR_GREEN));
        // The left edge lies right of the right edge. The fill succeeds but paints nothing, so
        // (37, 7), between the two edges, stays blue.
        RECTL inverted{40, 5, 35, 9};
        ASSERT_TRUE(WinFillRect(hps, &inverted, CLR_GREEN));
        ASSERT_TRUE(GpiSetColor(hps, CLR_YELLOW));
        move(hps, 2, 40);
        line(hps, 12, 40);
        move(hps, 50, 20);
        line(hps, 50, 30);
        // Asked before the next box, whose move would change the position; it must still be the
        // end of the last line, (50, 30).
        ASSERT_TRUE(GpiQueryCurrentPosition(hps, &after));
        // A box may be given from any corner.
        ASSERT_TRUE(GpiSetColor(hps, CLR_PINK));
        // Going down and left from (45, 47) to (40, 42) still covers columns 40 to 44 and rows 42
        // to 46: the far right and top edges are left out whichever corner comes first.
        box(hps, DRO_FILL, 45, 47, 40, 42);
        ASSERT_TRUE(GpiSetColor(hps, CLR_DARKGREEN));
        // The edges fall on columns and rows 2 and 5, since 6 is excluded as for a fill; the
        // inside, 3 to 4, keeps the background.
        box(hps, DRO_OUTLINE, 2, 2, 6, 6);
    });
    LONG blue = rgb(CLR_BLUE), red = rgb(CLR_RED), green = rgb(CLR_GREEN);
    LONG yellow = rgb(CLR_YELLOW), pink = rgb(CLR_PINK), dark = rgb(CLR_DARKGREEN);
    expectPixels(p, {
                        // The box covers its start corner, not the far one.
                        {10, 10, red}, {19, 14, red}, {15, 12, red},
                        {20, 14, blue}, {19, 15, blue}, {9, 10, blue}, {10, 9, blue},
                        // Rectangles exclude their right and top edges.
                        {30, 5, green}, {32, 6, green}, {33, 6, blue}, {32, 7, blue},
                        {29, 5, blue}, {30, 4, blue}, {37, 7, blue},
                        // Lines include both ends.
                        {2, 40, yellow}, {12, 40, yellow}, {13, 40, blue}, {1, 40, blue},
                        {7, 41, blue}, {7, 39, blue},
                        {50, 20, yellow}, {50, 30, yellow}, {50, 31, blue}, {50, 19, blue},
                        {40, 42, pink}, {44, 46, pink}, {45, 46, blue}, {44, 47, blue},
                        // An outline runs on the box's edge pixels.
                        {2, 2, dark}, {5, 2, dark}, {5, 5, dark}, {2, 5, dark}, {3, 5, dark},
                        {3, 3, blue}, {4, 4, blue}, {6, 2, blue}, {2, 6, blue},
                    });
    EXPECT_EQ(after.x, 50);
    EXPECT_EQ(after.y, 30);
}

TEST_F(Paint, ColoursFollowTheColourMode)
{
    struct Case {
        bool rgbMode;
        LONG color;
        BOOL accepted;
        LONG shown;
    };
    // The same number can mean different things in the two modes. As an index 0x123456 is refused,
    // as RGB it is a colour; CLR_RED is the plain number 2 in RGB mode and shows as 0x000002.
    // CLR_WHITE and the system colours keep their meaning in both, and 0x1000000 is refused
    // because it needs more than 24 bits.
    const Case cases[] = {
        {false, CLR_RED, TRUE, 0xFF0000},
        {false, CLR_BACKGROUND, TRUE, 0xFFFFFF},
        {false, CLR_NEUTRAL, TRUE, 0x000000},
        {false, CLR_PALEGRAY, TRUE, 0xCCCCCC},
        {false, SYSCLR_DIALOGBACKGROUND, TRUE, rgb(SYSCLR_DIALOGBACKGROUND)},
        {false, 0x123456, FALSE, 0},
        {true, 0x123456, TRUE, 0x123456},
        {true, CLR_RED, TRUE, 0x000002},
        {true, 0, TRUE, 0x000000},
        {true, CLR_WHITE, TRUE, 0xFFFFFF},
        {true, SYSCLR_OUTPUTTEXT, TRUE, rgb(SYSCLR_OUTPUTTEXT)},
        {true, 0x1000000, FALSE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.rgbMode ? "rgb " : "index ") << std::hex << c.color);
        BOOL filled = FALSE, set = FALSE;
        Picture p = paint(CLR_DARKBLUE, [&](HWND, HPS hps) {
            // The mode belongs to the presentation space, so it is set anew in each painting,
            // before any colour under test is used.
            if (c.rgbMode) {
                ASSERT_TRUE(GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr));
            }
            RECTL r{0, 0, 10, 10};
            // Tries the colour by both routes: handed straight to WinFillRect, and set as the
            // current colour for a box. The results are saved rather than asserted, because in
            // some cases refusal is the right answer and the box must still be drawn.
            filled = WinFillRect(hps, &r, c.color);
            set = GpiSetColor(hps, c.color);
            box(hps, DRO_FILL, 20, 0, 30, 10);
        });
        EXPECT_EQ(filled, c.accepted);
        EXPECT_EQ(set, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(p.at(5, 5), c.shown);
            EXPECT_EQ(p.at(25, 5), c.shown);
        } else {
            // A refused colour leaves the default area colour.
            EXPECT_EQ(p.at(5, 5), rgb(CLR_DARKBLUE));
            EXPECT_EQ(p.at(25, 5), rgb(CLR_NEUTRAL));
        }
    }
}

// [SECTION] Mixes, patterns and line types

TEST_F(Paint, XorTwiceRestoresAndLeaveAloneDrawsNothing)
{
    // A picture with more than one colour under every primitive.
    auto scene = [](HPS hps) {
        RECTL half{0, 0, W / 2, H};
        WinFillRect(hps, &half, CLR_RED);
        // Drawn over both halves, so the picture has red at the left, white at the right and cyan
        // in rows 20 to 27.
        RECTL band{0, 20, W, 28};
        WinFillRect(hps, &band, CLR_CYAN);
    };
    // Each run begins with its own move, so a second run hits the same pixels as the first. The
    // box covers columns 10 to 49 and rows 10 to 39 and so crosses all three scene colours.
    auto primitives = [](HPS hps) {
        move(hps, 3, 3);
        line(hps, 60, 44);
        box(hps, DRO_OUTLINEFILL, 10, 10, 50, 40);
        move(hps, 5, 22);
        ASSERT_EQ(GpiCharString(hps, 5, (PCH) "Hello"), GPI_OK);
    };
    // The scene alone, as the reference for the cases below.
    Picture original = paint(CLR_WHITE, [&](HWND, HPS hps) { scene(hps); });

    struct Case {
        const char *name;
        USHORT mix;
        int times;
        bool unchanged;
    };
    const Case cases[] = {
        {"xor once", FM_XOR, 1, false},
        {"xor twice", FM_XOR, 2, true},
        {"leave alone", FM_LEAVEALONE, 1, true},
        {"overpaint", FM_OVERPAINT, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = paint(CLR_WHITE, [&](HWND, HPS hps) {
            // Drawn before the mix is set, so only the primitives are affected by it.
            scene(hps);
            ASSERT_TRUE(GpiSetColor(hps, CLR_DARKGRAY));
            ASSERT_TRUE(GpiSetMix(hps, c.mix));
            for (int i = 0; i < c.times; i++)
                primitives(hps);
        });
        // Compares the whole picture, so a single pixel that the second XOR misses, in the line,
        // the box or the text, fails the case.
        EXPECT_EQ(p == original, c.unchanged);
    }

    // XOR combines the colours bit by bit.
    Picture once = paint(CLR_WHITE, [&](HWND, HPS hps) {
        scene(hps);
        areaAttrs(hps, CLR_DARKGRAY, CLR_BACKGROUND, FM_XOR, BM_LEAVEALONE, PATSYM_SOLID);
        box(hps, DRO_FILL, 20, 0, 40, 10);
        // Lines take their colour and mix from the line bundle, so the area attributes set above
        // do not give them XOR.
        lineAttrs(hps, CLR_DARKGRAY, FM_XOR, LINETYPE_SOLID);
        move(hps, 20, 24);
        line(hps, 40, 24);
    });
    // The box and the line both cross the border at x = 32. Red gives 0xFF0000 ^ 0x808080 =
    // 0x7F8080, white gives 0x7F7F7F and cyan gives 0x807F7F. The row above the line stays plain
    // cyan, so the line is one pixel thick.
    expectPixels(once, {{25, 5, 0xFF0000 ^ 0x808080}, {35, 5, 0xFFFFFF ^ 0x808080},
                        {25, 24, 0x00FFFF ^ 0x808080}, {36, 24, 0x00FFFF ^ 0x808080},
                        {25, 25, 0x00FFFF}});
}

TEST_F(Paint, HatchLeavesOrPaintsItsBackground)
{
    struct Case {
        USHORT backMix;
        USHORT symbol;
        std::set<LONG> inside; // exactly these colours, each at least once
    };
    LONG neutral = rgb(CLR_NEUTRAL), gray = rgb(CLR_DARKGRAY), blue = rgb(CLR_BLUE);
    // The back mix decides about the pixels the pattern leaves clear: overpainting makes them
    // gray, leaving alone lets the blue show through. A solid pattern has no such pixels, and a
    // blank one has nothing else.
    const Case cases[] = {
        {BM_LEAVEALONE, PATSYM_DIAG1, {neutral, blue}},
        {BM_OVERPAINT, PATSYM_DIAG1, {neutral, gray}},
        {BM_OVERPAINT, PATSYM_SOLID, {neutral}},
        {BM_OVERPAINT, PATSYM_BLANK, {gray}},
        {BM_LEAVEALONE, PATSYM_BLANK, {blue}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "background mix " << c.backMix << ", pattern "
                                        << c.symbol);
        Picture p = paint(CLR_BLUE, [&](HWND, HPS hps) {
            areaAttrs(hps, CLR_NEUTRAL, CLR_DARKGRAY, FM_OVERPAINT, c.backMix, c.symbol);
            box(hps, DRO_FILL, 8, 8, 40, 40);
        });
        // Collects the distinct colours of all 32 by 32 box pixels; comparing sets catches a
        // missing colour as well as an extra one.
        std::set<LONG> inside;
        for (LONG y = 8; y < 40; y++)
            for (LONG x = 8; x < 40; x++)
                inside.insert(p.at(x, y));
        EXPECT_EQ(inside, c.inside);
        // The pixels just outside each side, to show that the pattern stops at the box.
        expectPixels(p, {{7, 20, blue}, {40, 20, blue}, {20, 7, blue}, {20, 40, blue}});
    }

    // Diagonal: hatch pixels run from lower left to upper right.
    Picture p = paint(CLR_BLUE, [&](HWND, HPS hps) {
        areaAttrs(hps, CLR_NEUTRAL, CLR_DARKGRAY, FM_OVERPAINT, BM_LEAVEALONE, PATSYM_DIAG1);
        box(hps, DRO_FILL, 8, 8, 40, 40);
    });
    int rising = 0, falling = 0;
    // The limits keep both upper neighbours, at x - 1 and x + 1, inside the box, which ends at
    // column and row 39.
    for (LONG y = 8; y < 39; y++)
        for (LONG x = 9; x < 39; x++)
            if (p.at(x, y) == neutral) {
                // Adds 1 when the neighbour is a hatch pixel too. A thin rising hatch has
                // neighbours at its upper right only, so a single falling pair means that the
                // pattern is mirrored or too thick.
                rising += p.at(x + 1, y + 1) == neutral;
                falling += p.at(x - 1, y + 1) == neutral;
            }
    EXPECT_GT(rising, 0);
    EXPECT_EQ(falling, 0);
}

TEST_F(Paint, LineTypesAlternatePixels)
{
    LONG black = rgb(CLR_NEUTRAL), white = rgb(CLR_WHITE);
    Picture p = paint(CLR_WHITE, [&](HWND, HPS hps) {
        lineAttrs(hps, CLR_NEUTRAL, FM_OVERPAINT, LINETYPE_ALTERNATE);
        move(hps, 2, 5);
        // Both ends count, so 2 to 21 is 20 pixels, as is 10 to 29 in the vertical line below.
        line(hps, 21, 5);
        move(hps, 30, 10);
        line(hps, 30, 29);
        // Going back to solid in the same space shows that the alternate type does not stick.
        lineAttrs(hps, CLR_NEUTRAL, FM_OVERPAINT, LINETYPE_SOLID);
        move(hps, 2, 40);
        line(hps, 21, 40);
    });
    // The pattern starts with a drawn pixel at the line's first point: offsets 0, 2, 4 are black
    // and 1, 3, 5 white, in both directions.
    for (LONG i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.at(2 + i, 5), i % 2 ? white : black);
        EXPECT_EQ(p.at(30, 10 + i), i % 2 ? white : black);
        EXPECT_EQ(p.at(2 + i, 40), black);
    }
}

// The owner-drawn icon's emphasis tables, as the buddy list sets them.
TEST_F(Paint, AttributeBundlesSetAndResetTheirParts)
{
    LONG blue = rgb(CLR_BLUE), gray = rgb(CLR_DARKGRAY);
    Picture p = paint(CLR_BLUE, [&](HWND, HPS hps) {
        areaAttrs(hps, CLR_DARKGRAY, CLR_BACKGROUND, FM_OVERPAINT, BM_LEAVEALONE, PATSYM_SOLID);
        box(hps, DRO_FILL, 0, 0, 10, 10);
        // Back to the default colour alone: the solid pattern stays.
        AREABUNDLE none{};
        // The first mask takes nothing from the bundle and the second resets the colour, so the
        // zero in `none` is not used as a colour.
        ASSERT_TRUE(GpiSetAttrs(hps, PRIM_AREA, 0, ABB_COLOR, &none));
        box(hps, DRO_FILL, 10, 0, 20, 10);
        // With the foreground and background both left alone, even a solid fill changes nothing,
        // and the box at 20 stays blue.
        areaAttrs(hps, CLR_BACKGROUND, CLR_BACKGROUND, FM_LEAVEALONE, BM_LEAVEALONE,
                  PATSYM_SOLID);
        box(hps, DRO_FILL, 20, 0, 30, 10);
        // The line bundle does not touch the area.
        lineAttrs(hps, CLR_BACKGROUND, FM_OVERPAINT, LINETYPE_SOLID);
        // Had the line bundle's overpaint mix reached the area, this box would paint over the
        // blue.
        box(hps, DRO_FILL, 30, 0, 40, 10);
    });
    expectPixels(p, {{5, 5, gray}, {15, 5, rgb(CLR_NEUTRAL)}, {25, 5, blue}, {35, 5, blue}});

    HWND hwnd = createCanvas();
    HPS hps = WinGetPS(hwnd);
    LINEBUNDLE lb{};
    lb.usType = 0x7777;
    // An unknown line type, an unknown colour index, a missing bundle with a part named in the
    // mask, and an unknown mix must each be refused.
    EXPECT_FALSE(GpiSetAttrs(hps, PRIM_LINE, LBB_TYPE, 0, &lb));
    AREABUNDLE ab{};
    ab.lColor = 99;
    EXPECT_FALSE(GpiSetAttrs(hps, PRIM_AREA, ABB_COLOR, 0, &ab));
    EXPECT_FALSE(GpiSetAttrs(hps, PRIM_AREA, ABB_COLOR, 0, nullptr));
    EXPECT_FALSE(GpiSetMix(hps, 77));
    WinReleasePS(hps);
    WinDestroyWindow(hwnd);
}

// [SECTION] Text

TEST_F(Paint, TextSitsOnItsBaselineAndMovesThePosition)
{
    // Neither letter reaches below the baseline, which the check of the lowest dark row relies on.
    const char *text = "Hi";
    POINTL after{}, concat{}, top{}, bottom{};
    Picture p = paint(CLR_WHITE, [&](HWND, HPS hps) {
        // Measured in the space that then draws the text, so the box and the pixels come from the
        // same font.
        concat = textBox(hps, text, TXTBOX_CONCAT);
        top = textBox(hps, text, TXTBOX_TOPLEFT);
        bottom = textBox(hps, text, TXTBOX_BOTTOMLEFT);
        ASSERT_TRUE(GpiSetColor(hps, CLR_NEUTRAL));
        move(hps, 5, 20);
        ASSERT_EQ(GpiCharString(hps, 2, (PCH)text), GPI_OK);
        ASSERT_TRUE(GpiQueryCurrentPosition(hps, &after));
    });
    // Drawing moves the position on by the text's advance width and leaves it on the baseline.
    EXPECT_EQ(after.x, 5 + concat.x);
    EXPECT_EQ(after.y, 20);
    ASSERT_GT(concat.x, 0);

    // Each limit starts beyond its possible range, so the first dark pixel replaces it. If nothing
    // is drawn, `lowest` stays at H and the baseline check fails.
    LONG lowest = H, highest = -1, left = W, right = -1;
    for (LONG y = 0; y < H; y++)
        for (LONG x = 0; x < W; x++)
            if (qGray((QRgb)p.at(x, y)) < 128) {
                lowest = std::min(lowest, y);
                highest = std::max(highest, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Letters without descenders stand on the baseline row.
    EXPECT_EQ(lowest, 20);
    // The box's top is an exclusive limit, like its right side: ink stays below row 20 + top.y and
    // left of column 5 + concat.x.
    EXPECT_LT(highest, 20 + top.y);
    EXPECT_GE(left, 5);
    EXPECT_LT(right, 5 + concat.x);
    EXPECT_LT(bottom.y, 0);
}

TEST_F(Paint, TextBoxesAreConsistent)
{
    HWND hwnd = createCanvas();
    HPS hps = WinGetPS(hwnd);
    ASSERT_NE(hps, 0u);
    struct Case {
        const char *face;
        USHORT selection;
    };
    // An empty face stands for the space's default font; the other cases create and select a
    // logical font first.
    for (const Case &c : {Case{"", 0}, Case{"Helv", 0}, Case{"Helv", FATTR_SEL_BOLD},
                          Case{"Helv", FATTR_SEL_ITALIC | FATTR_SEL_UNDERSCORE}}) {
        SCOPED_TRACE(testing::Message() << "face '" << c.face << "' selection " << c.selection);
        if (*c.face) {
            FATTRS fa = attrsOf(c.face, 0, c.selection);
            ASSERT_EQ(GpiCreateLogFont(hps, nullptr, 1, &fa), FONT_MATCH);
            ASSERT_TRUE(GpiSetCharSet(hps, 1));
        }
        POINTL box[TXTBOX_COUNT];
        // All corners are measured from the start of the baseline: left corners have x = 0, the
        // top is above 0 and the bottom below it, and the concatenation point lies on the baseline
        // at the right edge.
        ASSERT_TRUE(GpiQueryTextBox(hps, 2, (PCH) "ab", TXTBOX_COUNT, box));
        EXPECT_EQ(box[TXTBOX_TOPLEFT].x, 0);
        EXPECT_EQ(box[TXTBOX_BOTTOMLEFT].x, 0);
        EXPECT_GT(box[TXTBOX_TOPLEFT].y, 0);
        EXPECT_LT(box[TXTBOX_BOTTOMLEFT].y, 0);
        EXPECT_EQ(box[TXTBOX_TOPRIGHT].y, box[TXTBOX_TOPLEFT].y);
        EXPECT_EQ(box[TXTBOX_BOTTOMRIGHT].y, box[TXTBOX_BOTTOMLEFT].y);
        EXPECT_EQ(box[TXTBOX_TOPRIGHT].x, box[TXTBOX_CONCAT].x);
        EXPECT_EQ(box[TXTBOX_CONCAT].y, 0);
        // Widths must add up character by character, with no kerning, so that a caller may measure
        // a string in pieces.
        EXPECT_EQ(box[TXTBOX_CONCAT].x,
                  textBox(hps, "a", TXTBOX_CONCAT).x + textBox(hps, "b", TXTBOX_CONCAT).x);
        EXPECT_EQ(textBox(hps, "word word", TXTBOX_CONCAT).x,
                  2 * textBox(hps, "word", TXTBOX_CONCAT).x + textBox(hps, " ", TXTBOX_CONCAT).x);
        EXPECT_GT(textBox(hps, " ", TXTBOX_CONCAT).x, 0);
        EXPECT_EQ(textBox(hps, "", TXTBOX_CONCAT).x, 0);
        if (*c.face) {
            // A selected font cannot be deleted, so the default one is selected first; deleting id
            // 1 frees it for the next case.
            ASSERT_TRUE(GpiSetCharSet(hps, 0));
            ASSERT_TRUE(GpiDeleteSetId(hps, 1));
        }
    }
    // A string cut inside a character still measures and draws.
    const char cut[] = "a\xC3";
    // 0xC3 begins a two-byte UTF-8 character whose second byte is missing here. It must still take
    // up some width instead of being dropped or failing the call.
    EXPECT_GT(textBox(hps, cut, TXTBOX_CONCAT).x, textBox(hps, "a", TXTBOX_CONCAT).x);
    EXPECT_EQ(GpiCharString(hps, 2, (PCH)cut), GPI_OK);
    EXPECT_TRUE(WinReleasePS(hps));
    WinDestroyWindow(hwnd);
}

// [SECTION] Fonts and the device

TEST_F(Paint, ClassicFacesHaveBitmapSizesAtTheDeviceResolution)
{
    HPS hps = WinGetPS(HWND_DESKTOP);
    ASSERT_NE(hps, 0u);
    HDC hdc = GpiQueryDevice(hps);
    LONG res[2] = {0, 0};
    // Asks for two values in a row from this index on: the horizontal font resolution and then the
    // vertical one.
    ASSERT_TRUE(DevQueryCaps(hdc, CAPS_HORIZONTAL_FONT_RES, 2, res));
    EXPECT_GT(res[0], 0);
    EXPECT_GT(res[1], 0);

    for (const char *face : {"Helv", "Helv Combined"}) {
        SCOPED_TRACE(face);
        std::vector<FONTMETRICS> raster = rasterFonts(hps, face);
        std::set<int> sizes;
        std::set<LONG> matches;
        // Sets drop duplicates, so comparing their contents and sizes with the list shows that
        // there are five sizes, each present once and each with its own match number.
        for (const FONTMETRICS &m : raster) {
            sizes.insert(m.sNominalPointSize);
            matches.insert(m.lMatch);
            EXPECT_EQ(m.sXDeviceRes, res[0]);
            EXPECT_EQ(m.sYDeviceRes, res[1]);
            EXPECT_STREQ(m.szFacename, face);
            EXPECT_GT(m.lMaxBaselineExt, 0);
            // A match of 0 in a request means that no particular font is named, so no font may
            // carry it.
            EXPECT_NE(m.lMatch, 0);
        }
        // Nominal sizes are in tenths of a point: 80 is 8 point and 180 is 18 point.
        EXPECT_EQ(sizes, (std::set<int>{80, 100, 120, 140, 180}));
        EXPECT_EQ(matches.size(), raster.size());
        EXPECT_EQ(raster.size(), 5u);
    }
    // The two faces' fonts are told apart too.
    std::set<LONG> all;
    // Goes through outline fonts as well as bitmap ones; insert() reports false when a match
    // number has been seen before, in either face.
    for (const char *face : {"Helv", "Helv Combined"})
        for (const FONTMETRICS &m : fontsOf(hps, face))
            EXPECT_TRUE(all.insert(m.lMatch).second) << face << " " << m.lMatch;

    // Stays 0, so the calls that use it only count fonts and need no buffer.
    LONG none = 0;
    EXPECT_EQ(GpiQueryFonts(hps, QF_PUBLIC, "No Such Face Anywhere", &none, 0, nullptr), 0);
    EXPECT_GT(GpiQueryFonts(hps, QF_PUBLIC, "Helvetica", &none, 0, nullptr), 0);

    // Asked for fewer, it fills those and counts the rest.
    LONG total = (LONG)fontsOf(hps, "Helv").size();
    FONTMETRICS two[2];
    LONG requested = 2;
    // The result is the number of fonts that did not fit, and `requested` comes back as the number
    // filled.
    EXPECT_EQ(GpiQueryFonts(hps, QF_PUBLIC, "Helv", &requested, sizeof(FONTMETRICS), two),
              total - 2);
    EXPECT_EQ(requested, 2);
    EXPECT_TRUE(WinReleasePS(hps));
}

TEST_F(Paint, LogicalFontsFollowTheirMatch)
{
    HWND hwnd = createCanvas();
    HPS hps = WinGetPS(hwnd);
    ASSERT_NE(hps, 0u);
    std::vector<FONTMETRICS> raster = rasterFonts(hps, "Helv");
    ASSERT_EQ(raster.size(), 5u);
    // Sorted by size, because the loop expects each font to be taller than the one before.
    std::sort(raster.begin(), raster.end(), [](const FONTMETRICS &a, const FONTMETRICS &b) {
        return a.sNominalPointSize < b.sNominalPointSize;
    });
    LONG previous = 0;
    for (const FONTMETRICS &m : raster) {
        SCOPED_TRACE(m.sNominalPointSize);
        FATTRS fa = attrsOf("Helv", m.lMatch);
        ASSERT_EQ(GpiCreateLogFont(hps, nullptr, 3, &fa), FONT_MATCH);
        ASSERT_TRUE(GpiSetCharSet(hps, 3));
        // The bottom is negative, so the difference is the full line height: a top of 12 and a
        // bottom of -3 would give 15. It has to equal the baseline extent promised by the metrics.
        LONG height = textBox(hps, " ", TXTBOX_TOPLEFT).y - textBox(hps, " ", TXTBOX_BOTTOMLEFT).y;
        EXPECT_EQ(height, m.lMaxBaselineExt);
        EXPECT_EQ(textBox(hps, " ", TXTBOX_TOPLEFT).y, m.lMaxAscender);
        EXPECT_GT(height, previous);
        previous = height;

        // Match 0 and the same line height find the same font.
        FATTRS nearest = attrsOf("Helv", 0);
        // With no match number, the height is what picks one of the five sizes.
        nearest.lMaxBaselineExt = m.lMaxBaselineExt;
        ASSERT_EQ(GpiCreateLogFont(hps, nullptr, 4, &nearest), FONT_MATCH);
        ASSERT_TRUE(GpiSetCharSet(hps, 4));
        EXPECT_EQ(textBox(hps, " ", TXTBOX_TOPLEFT).y - textBox(hps, " ", TXTBOX_BOTTOMLEFT).y,
                  height);
        EXPECT_EQ(textBox(hps, "Helv", TXTBOX_CONCAT).x,
                  (GpiSetCharSet(hps, 3), textBox(hps, "Helv", TXTBOX_CONCAT).x));

        // The selected font stays until another one is selected.
        EXPECT_FALSE(GpiDeleteSetId(hps, 3));
        // Selecting the default font releases the logical one, so ids 3 and 4 can be deleted and
        // created again in the next round.
        ASSERT_TRUE(GpiSetCharSet(hps, 0));
        EXPECT_TRUE(GpiDeleteSetId(hps, 3));
        EXPECT_TRUE(GpiDeleteSetId(hps, 4));
        // A deleted id no longer names a font and cannot be selected.
        EXPECT_FALSE(GpiSetCharSet(hps, 3));
    }

    FATTRS missing = attrsOf("No Such Face Anywhere", 0);
    // An unknown face still creates the logical font, with a default font in its place. Id 1 is
    // therefore taken, and the next call with it fails.
    EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 1, &missing), FONT_DEFAULT);
    FATTRS again = attrsOf("Helv", 0);
    EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 1, &again), GPI_ERROR) << "id in use";
    FATTRS shortRecord = attrsOf("Helv", 0);
    shortRecord.usRecordLength = 40;
    EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 2, &shortRecord), GPI_ERROR);
    // Ids 0 and 255 cannot be given to a logical font; 0 already selects the default font.
    EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 0, &again), GPI_ERROR);
    EXPECT_EQ(GpiCreateLogFont(hps, nullptr, 255, &again), GPI_ERROR);
    EXPECT_TRUE(WinReleasePS(hps));
    WinDestroyWindow(hwnd);
}

// [SECTION] Bitmaps and pointers

TEST_F(Paint, BulletBitmapRowsCountFromTheBottom)
{
    HBITMAP hbm = GpiLoadBitmap(0, NULLHANDLE, 1, 0, 0);
    ASSERT_NE(hbm, 0u);
    LONG red = rgb(CLR_RED), green = rgb(CLR_GREEN), blue = rgb(CLR_BLUE);
    LONG yellow = rgb(CLR_YELLOW);
    // Size step 3: 7-pixel squares in the column at x = 15.
    auto square = [](LONG style) { return RECTL{15, style * 7, 22, style * 7 + 7}; };
    Picture p = paint(CLR_BLUE, [&](HWND, HPS hps) {
        ASSERT_TRUE(GpiSetColor(hps, CLR_RED));
        ASSERT_TRUE(GpiSetBackColor(hps, CLR_GREEN));
        // Picks cells by row: square(2) covers rows 14 to 20 counted from the bottom, square(3)
        // rows 21 to 27 and square(0) rows 0 to 6. Counting from the top would cut out other
        // shapes.
        RECTL filled = square(2), hollow = square(3), disc = square(0);
        // Each point is where the lower left corner goes, so the filled square at (40, 30) covers
        // columns 40 to 46 and rows 30 to 36.
        POINTL at1{40, 30}, at2{40, 10}, at3{10, 10}, at4{10, 30};
        // With DBM_IMAGEATTRS, set bits take the space's colour and clear bits its background
        // colour, so the two zero colour arguments play no part.
        ASSERT_TRUE(WinDrawBitmap(hps, hbm, &filled, &at1, 0, 0, DBM_IMAGEATTRS));
        ASSERT_TRUE(WinDrawBitmap(hps, hbm, &hollow, &at2, 0, 0, DBM_IMAGEATTRS));
        ASSERT_TRUE(WinDrawBitmap(hps, hbm, &disc, &at3, 0, 0, DBM_IMAGEATTRS));
        // Without that flag the colours passed here count, and the red and green of the space do
        // not.
        ASSERT_TRUE(WinDrawBitmap(hps, hbm, &filled, &at4, CLR_YELLOW, CLR_PINK, DBM_NORMAL));
    });
    expectPixels(p, {
                        // Filled square, all set.
                        {40, 30, red}, {46, 36, red}, {43, 33, red}, {47, 33, blue},
                        {39, 33, blue}, {43, 37, blue}, {43, 29, blue},
                        // Hollow square: set edges, clear inside.
                        {40, 10, red}, {46, 16, red}, {43, 10, red}, {43, 13, green},
                        // Disc: set middle, clear corners.
                        {13, 13, red}, {10, 10, green}, {16, 16, green},
                        // Without image attributes the given colours apply.
                        {10, 30, yellow}, {16, 36, yellow},
                    });
    // Nothing draws with the bitmap after paint() has returned, so it can go now.
    GpiDeleteBitmap(hbm);
}

TEST_F(Paint, PointersDrawAtTheirLowerLeftInTwoSizes)
{
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 2);
    ASSERT_NE(hptr, 0u);
    struct Case {
        ULONG fl;
        int size;
    };
    for (const Case &c : {Case{DP_NORMAL, 32}, Case{DP_MINI, 16}}) {
        SCOPED_TRACE(c.size);
        Picture p = paint(CLR_WHITE, [&](HWND, HPS hps) {
            ASSERT_TRUE(WinDrawPointer(hps, 6, 4, hptr, c.fl));
        });
        // The expected picture is drawn with Qt alone, so the comparison does not rest on the
        // drawing calls under test.
        QImage expected(W, H, QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            // The enclosing block ends the painter before the image is read.
            QPainter painter(&expected);
            // Turns the lower left corner (6, 4) into Qt's upper left one: for size 32 the top is
            // 48 - 4 - 32 = 12, for size 16 it is 28.
            painter.drawPixmap(QRect(6, H - 4 - c.size, c.size, c.size),
                               pmPointerIcon(hptr).pixmap(c.size, c.size));
        }
        EXPECT_TRUE(p == Picture(expected));
    }
    Picture none = paint(CLR_WHITE, [&](HWND, HPS hps) {
        // An unknown pointer handle makes the call fail and leaves the background as it was.
        EXPECT_FALSE(WinDrawPointer(hps, 6, 4, 0x12345, DP_NORMAL));
    });
    EXPECT_EQ(none.at(10, 10), rgb(CLR_WHITE));
    WinDestroyPointer(hptr);
}

// [SECTION] Spaces, handles, invalidating and scrolling

TEST_F(Paint, SpacesOutsidePaintingDrawNothingAndHandlesAreChecked)
{
    HWND hwnd = createCanvas();
    RECTL update{1, 2, 3, 4};
    // No WM_PAINT is being handled here, yet a usable space comes back. The update rectangle is
    // given other values first, to show that the call overwrites it with one of zero width.
    HPS hps = WinBeginPaint(hwnd, 0, &update);
    ASSERT_NE(hps, 0u);
    EXPECT_EQ(update.xRight - update.xLeft, 0);
    RECTL r{0, 0, 10, 10};
    // Drawing into such a space reports success although there is nothing to paint on, so callers
    // need no special case.
    EXPECT_TRUE(WinFillRect(hps, &r, CLR_RED));
    box(hps, DRO_FILL, 0, 0, 5, 5);
    EXPECT_EQ(GpiCharString(hps, 3, (PCH) "abc"), GPI_OK);
    EXPECT_TRUE(WinEndPaint(hps));

    // The first entry was a valid handle until WinEndPaint above; ended handles must be refused
    // just like null and made-up ones.
    for (HPS bad : {hps, (HPS)0, (HPS)0x5a5a5a5a, (HPS)-1}) {
        SCOPED_TRACE(bad);
        POINTL pt{0, 0};
        EXPECT_FALSE(WinEndPaint(bad));
        EXPECT_FALSE(WinReleasePS(bad));
        EXPECT_FALSE(GpiSetColor(bad, CLR_RED));
        EXPECT_FALSE(GpiMove(bad, &pt));
        EXPECT_EQ(GpiLine(bad, &pt), GPI_ERROR);
        EXPECT_FALSE(WinFillRect(bad, &r, CLR_RED));
        EXPECT_EQ(GpiQueryDevice(bad), 0u);
        LONG n = 0;
        // This call has its own error value, because 0 is a proper answer meaning that no fonts
        // are left out.
        EXPECT_EQ(GpiQueryFonts(bad, QF_PUBLIC, "Helv", &n, 0, nullptr), GPI_ALTERROR);
    }
    LONG caps = 0;
    EXPECT_FALSE(DevQueryCaps(0x5a5a5a5a, CAPS_HORIZONTAL_FONT_RES, 1, &caps));
    EXPECT_EQ(WinGetPS(0x5a5a5a5a), 0u);
    WinDestroyWindow(hwnd);
    // The handle was good before the window was destroyed; a stale one must not yield a space.
    EXPECT_EQ(WinGetPS(hwnd), 0u);
}

TEST_F(Paint, InvalidatedRectangleComesBackAsTheUpdateRectangle)
{
    HWND hwnd = createCanvas(WS_VISIBLE);
    QWidget *widget = pmWidget(hwnd);
    ASSERT_NE(widget, nullptr);
    widget->show();
    bool exposed = false;
    for (int i = 0; i < 200 && !exposed; i++) {
        pmPump(10);
        exposed = paints > 0;
    }
    ASSERT_TRUE(exposed);
    // A part in the middle, one along the bottom edge and one in the upper right corner. A mistake
    // in flipping rows shows up here: rows 6 to 30 counted from the bottom are 18 to 42 counted
    // from the top.
    const RECTL parts[] = {{5, 6, 20, 30}, {0, 0, W, 10}, {40, 38, W, H}};
    for (const RECTL &part : parts) {
        SCOPED_TRACE(testing::Message() << part.xLeft << "," << part.yBottom);
        // Saved before invalidating, so that only a paint that comes afterwards ends the wait.
        int before = paints;
        RECTL r = part;
        ASSERT_TRUE(WinInvalidateRect(hwnd, &r, FALSE));
        // Invalidating only asks for a paint, so messages are pumped until it arrives. The limit
        // turns a paint that never comes into a failed test instead of a hang.
        for (int i = 0; i < 200 && paints == before; i++)
            pmPump(10);
        ASSERT_GT(paints, before);
        EXPECT_EQ(lastUpdate.xLeft, part.xLeft);
        EXPECT_EQ(lastUpdate.yBottom, part.yBottom);
        EXPECT_EQ(lastUpdate.xRight, part.xRight);
        EXPECT_EQ(lastUpdate.yTop, part.yTop);
    }
    EXPECT_FALSE(WinInvalidateRect(0x5a5a5a5a, nullptr, FALSE));
    WinDestroyWindow(hwnd);
}

TEST_F(Paint, ScrollingUncoversTheSideItLeaves)
{
    HWND hwnd = createCanvas();
    struct Case {
        LONG dx, dy;
        RECTL uncovered;
        LONG result;
    };
    // The uncovered part is the strip the pixels have left: moving the area's rows 10 to 29 up by
    // 5 frees rows 10 to 14, and moving right by 4 frees columns 10 to 13. A shift of 50 exceeds
    // the height of 20, so everything is uncovered.
    const Case cases[] = {
        {0, 5, {10, 10, 40, 15}, RGN_RECT},  // pixels move up: the bottom strip
        {0, -5, {10, 25, 40, 30}, RGN_RECT}, // down: the top strip
        {4, 0, {10, 10, 14, 30}, RGN_RECT},
        {0, 50, {10, 10, 40, 30}, RGN_RECT}, // farther than the area: all of it
        {0, 0, {0, 0, 0, 0}, RGN_NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        RECTL area{10, 10, 40, 30};
        // Starts with values that no case expects, so the case without movement also proves that
        // the rectangle is written.
        RECTL update{-1, -1, -1, -1};
        // The same rectangle serves as the scrolled area and as the clip, so nothing outside it
        // counts as uncovered.
        EXPECT_EQ(WinScrollWindow(hwnd, c.dx, c.dy, &area, &area, 0, &update, SW_INVALIDATERGN),
                  c.result);
        EXPECT_EQ(update.xLeft, c.uncovered.xLeft);
        EXPECT_EQ(update.yBottom, c.uncovered.yBottom);
        EXPECT_EQ(update.xRight, c.uncovered.xRight);
        EXPECT_EQ(update.yTop, c.uncovered.yTop);
    }
    EXPECT_EQ(WinScrollWindow(0x5a5a5a5a, 0, 1, nullptr, nullptr, 0, nullptr, 0), RGN_ERROR);
    WinDestroyWindow(hwnd);
}

}

namespace {

// Font strings as the viewer measures with them, over and over, interleaved,
// and again once the remembered fonts are dropped: the answer never changes
// and a string that cannot be read never starts to resolve.
TEST(FontStrings, RepeatedLookupsAnswerAsTheFirstDid)
{
    pmTestHab();
    struct Case {
        const char *text;
        bool readable;
    };
    // The readable strings are a point size, a face and optional styles, joined by dots. The
    // others lack a size, have a size of zero, lack a face or have a letter within the number.
    const Case cases[] = {
        {"9.Helv", true},
        {"9.Helv.Bold", true},
        {"12.Courier.Italic.Underscore", true},
        {"10.Helvetica.Strikeout", true},
        {"8.System VIO", true},
        {"Helv", false},
        {"0.Helv", false},
        {"9.", false},
        {"9x.Helv", false},
    };
    std::vector<QFont> first;
    for (const Case &c : cases) {
        QFont f;
        EXPECT_EQ(pmFontFromString(c.text, &f), c.readable) << c.text;
        // Added for unreadable strings too, so that first[i] always belongs to cases[i].
        first.push_back(f);
    }
    // The two differ only in the style, so a lookup that remembered fonts by size and face alone
    // would be caught.
    EXPECT_NE(first[0], first[1]);
    auto again = [&](const char *when) {
        // Counts down from the last case to index 0; testing before the decrement keeps the
        // unsigned index from wrapping. The reverse order means that an answer cannot simply be
        // the one given last.
        for (size_t i = std::size(cases); i-- > 0;) {
            SCOPED_TRACE(std::string(cases[i].text) + ", " + when);
            // Preset to a recognisable family, to check that a string that cannot be read leaves
            // the caller's font alone.
            QFont f(QStringLiteral("Untouched"));
            EXPECT_EQ(pmFontFromString(cases[i].text, &f), cases[i].readable);
            if (cases[i].readable)
                EXPECT_EQ(f, first[i]);
            else
                EXPECT_EQ(f.family(), QStringLiteral("Untouched"));
        }
    };
    again("remembered");
    // Drops the remembered fonts, so the second round has to work out every answer afresh and
    // still agree with the first.
    pmForgetFonts();
    again("forgotten");
}

} // namespace
