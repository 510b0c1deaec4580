// Window stacks: creation lists, layout and font scaling, lookup, Tab
// through nested stacks with real keys, commands gathered at the top, reset
// and destruction.
#include "internal.h"
#include "platform/msgseq.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"
#include "servers/liveblocks.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmcolor.h"
#include "pmentry.h"
#include "pmpresparam.h"
#include "pmstatic.h"
#include "windowstacks.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Window = StackWindow;

Window openWindow(WindowStackCreate *list, LONG cx, LONG cy)
{
    stackHab();
    return openStackWindow("Stack test", list, 60, 60, cx, cy);
}

std::string fontOf(HWND hwnd)
{
    char font[101] = {};
    WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, 100, font, 0);
    return font;
}

// Returns the slot inside the list and not a copy, so a test can change an item's sizes through
// it. The pointer is good until the stack is reset or destroyed.
WindowStackItem *itemOf(HWND client, USHORT id)
{
    return WinWindowStackFromID(client, id);
}

// [SECTION] Creation lists

TEST(CreationList, AllocationSetsTheHeaderAndCopiesTheName)
{
    stackHab();
    // An array the test can write to: the name is changed after the call, and the list must still
    // hold the old text.
    char name[] = "Session Manager";
    // 77 is not an open profile. Allocation only records the handle, and this list is freed
    // without ever reaching a window.
    WindowStackCreate *list =
        allocWindowStackCreate(3, 24, TRUE, MsgSequence::record, 8, 6, 77, name, WSC_PERSIST);
    ASSERT_NE(list, nullptr);
    name[0] = 'X';
    // Header and slots form a single block, and cb is its full length. The user data is a separate
    // block, filled with zeros.
    EXPECT_EQ(list->cb, sizeof(WindowStackCreate) + 3 * sizeof(WindowStackItem));
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->topLevel, TRUE);
    EXPECT_EQ(list->busy, 0);
    EXPECT_EQ(list->userProc, MsgSequence::record);
    EXPECT_EQ(list->xMargin, 8);
    EXPECT_EQ(list->yMargin, 6);
    EXPECT_EQ(list->hini, 77u);
    EXPECT_STREQ(list->appName, "Session Manager");
    EXPECT_EQ(list->flags, WSC_PERSIST);
    ASSERT_NE(list->userData, nullptr);
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(((BYTE *)list->userData)[i], 0);
    // A null class marks a slot as free; this is what the append function looks for.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(list->items[i].pszClass, nullptr);
    freeWindowStackCreate(list);

    WindowStackCreate *bare = allocWindowStackCreate(1, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->appName, nullptr);
    EXPECT_EQ(bare->userData, nullptr);
    freeWindowStackCreate(bare);
}

TEST(CreationList, AppendFillsSlotsInCallOrderUntilFull)
{
    stackHab();
    // Only the addresses count here: the list stores the pointers and the test compares them.
    char ctl[4], pp[4];
    WindowStackCreate *list = allocWindowStackCreate(2, 0, TRUE, nullptr, 8, 8, 0, nullptr, 0);
    EXPECT_EQ(appendToWindowStack(list, WC_STATIC, "Name:", WS_VISIBLE, 100, 20, 1, 2, 3, ctl, pp,
                                  4, 20, 9, WSI_SCALEFONT),
              0);
    // The return value is the index of the slot that was filled. The window handle stays 0 until a
    // stack creates the child.
    const WindowStackItem &a = list->items[0];
    EXPECT_EQ(a.pszClass, WC_STATIC);
    EXPECT_STREQ(a.pszText, "Name:");
    EXPECT_EQ(a.flStyle, WS_VISIBLE);
    EXPECT_EQ(a.cx, 100);
    EXPECT_EQ(a.cy, 20);
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a.nextId, 2);
    EXPECT_EQ(a.prevId, 3);
    EXPECT_EQ(a.pCtlData, ctl);
    EXPECT_EQ(a.pPresParams, pp);
    EXPECT_EQ(a.ppGroup, 4);
    EXPECT_EQ(a.refHeight, 20);
    EXPECT_EQ(a.fontSize, 9);
    EXPECT_EQ(a.flags, (ULONG)WSI_SCALEFONT);
    EXPECT_EQ(a.hwnd, 0u);
    EXPECT_EQ(appendToWindowStack(list, WC_BUTTON, "OK", WS_VISIBLE, 100, 30, 2, 1, 1, nullptr,
                                  nullptr, 0, 0, 9, 0),
              1);

    // A copy of the whole block, all cb bytes, to prove that a refused append changes neither the
    // header nor a slot.
    std::vector<BYTE> before((BYTE *)list, (BYTE *)list + list->cb);
    EXPECT_EQ(appendToWindowStack(list, WC_BUTTON, "Extra", WS_VISIBLE, 1, 1, 3, 0, 0, nullptr,
                                  nullptr, 0, 0, 9, 0),
              -1);
    EXPECT_EQ(std::vector<BYTE>((BYTE *)list, (BYTE *)list + list->cb), before);

    // A slot given back is the first one filled again.
    list->items[0].pszClass = nullptr;
    EXPECT_EQ(appendToWindowStack(list, WC_ENTRYFIELD, nullptr, WS_VISIBLE, 100, 20, 5, 0, 0,
                                  nullptr, nullptr, 0, 0, 9, 0),
              0);
    EXPECT_EQ(list->items[0].id, 5);
    freeWindowStackCreate(list);
}

TEST(CreationList, ListsWithoutSlotsTakeNothing)
{
    stackHab();
    EXPECT_EQ(appendToWindowStack(nullptr, WC_BUTTON, "OK", 0, 1, 1, 1, 0, 0, nullptr, nullptr, 0,
                                  0, 9, 0),
              -1);
    // A negative count is treated like 0: the list is a bare header, and every append to it gives
    // -1.
    for (LONG count : {0, -3}) {
        SCOPED_TRACE(count);
        WindowStackCreate *list = allocWindowStackCreate(count, 0, TRUE, nullptr, 0, 0, 0, nullptr, 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->cb, sizeof(WindowStackCreate));
        EXPECT_EQ(appendToWindowStack(list, WC_BUTTON, "OK", 0, 1, 1, 1, 0, 0, nullptr, nullptr, 0,
                                      0, 9, 0),
                  -1);
        freeWindowStackCreate(list);
    }
}

TEST(CreationList, FreeingReleasesTheListsOwnBlocksOnly)
{
    stackHab();
    freeWindowStackCreate(nullptr);
    int before = liveBlocksFrom({"windowstacks.cpp"});
    // Allocated from this file, so it is not among the blocks counted for windowstacks.cpp. It
    // serves as text, control data and presentation parameters at once, and must outlive the list.
    char *text = (char *)checkedStrdup("kept by the caller");
    WindowStackCreate *list = allocWindowStackCreate(1, 16, TRUE, nullptr, 8, 8, 0, "Owner", WSC_PERSIST);
    appendToWindowStack(list, WC_STATIC, text, WS_VISIBLE, 100, 20, 1, 1, 1, text, text, 0, 0, 9, 0);
    // Three blocks: the list with its slots, the 16 bytes of user data and the copy of the name.
    EXPECT_EQ(liveBlocksFrom({"windowstacks.cpp"}), before + 3);
    freeWindowStackCreate(list);
    EXPECT_EQ(liveBlocksFrom({"windowstacks.cpp"}), before);
    EXPECT_STREQ(text, "kept by the caller");
    checkedFree(text);
}

// [SECTION] Layout

struct ItemSpec {
    // Along the stack a size is in pixels, or a percentage of the free space with
    // WSI_PROPORTIONAL. Across it, it is always a percentage: {50, 50, 0} in a 40-pixel row is 50
    // pixels wide and 41 * 50 / 100 = 20 high.
    LONG cx;
    LONG cy;
    ULONG flags;
};

struct Box {
    LONG x, y, cx, cy;
    bool operator==(const Box &) const = default;
};

// Found by the test library when a comparison fails, so that the message shows the numbers of both
// boxes.
std::ostream &operator<<(std::ostream &os, const Box &b)
{
    return os << "(" << b.x << ", " << b.y << ", " << b.cx << " x " << b.cy << ")";
}

// The two phases differ by a pixel or so: the layout made at creation counts from a top edge one
// higher than the layout after a resize.
enum Phase { AtReset, AfterResize };

struct LayoutCase {
    const char *name;
    BYTE flags;
    LONG xMargin, yMargin;
    std::vector<ItemSpec> items;
    LONG cx, cy; // the stack's size
    Phase phase;
    std::vector<Box> expected;
};

// H is the stack's height plus one, T the top edge and a the distance of an item from it. Three
// items have four gaps of 8. A share is flex * percent / 100, cut to a whole number: 139 * 50 /
// 100 = 69. As y counts from the bottom it is T - a - height, so the second item after a resize is
// at 200 - 46 - 69 = 85.
const LayoutCase layoutCases[] = {
    // H = 201, flex = 201 - 30 - 4 * 8 = 139; a = 8, 46, 123.
    {"200-pixel column after a resize", 0, 8, 8,
     {{100, 30, 0}, {100, 50, WSI_PROPORTIONAL}, {100, 50, WSI_PROPORTIONAL}},
     300, 200, AfterResize,
     {{8, 162, 285, 30}, {8, 85, 285, 69}, {8, 8, 285, 69}}},
    // T = 201 too, so everything sits one pixel higher.
    {"200-pixel column at creation", 0, 8, 8,
     {{100, 30, 0}, {100, 50, WSI_PROPORTIONAL}, {100, 50, WSI_PROPORTIONAL}},
     300, 200, AtReset,
     {{8, 163, 285, 30}, {8, 86, 285, 69}, {8, 9, 285, 69}}},
    // flex = 159: 79 each, remainder 50. The carry of the two remainders
    // moves the last item down by the pixel that T = 201 lifted it.
    {"creation carry moves the next item", 0, 8, 8,
     {{100, 50, WSI_PROPORTIONAL}, {100, 50, WSI_PROPORTIONAL}, {100, 10, 0}},
     300, 200, AtReset,
     {{8, 114, 285, 79}, {8, 27, 285, 79}, {8, 8, 285, 10}}},
    {"no carry after a resize", 0, 8, 8,
     {{100, 50, WSI_PROPORTIONAL}, {100, 50, WSI_PROPORTIONAL}, {100, 10, 0}},
     300, 200, AfterResize,
     {{8, 113, 285, 79}, {8, 26, 285, 79}, {8, 8, 285, 10}}},
    // flex = 401, 401 * 20 / 100 = 80 each; children hang from the top.
    {"five-button row after a resize", WSC_HORIZONTAL, 0, 0,
     {{20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL},
      {20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL}},
     400, 40, AfterResize,
     {{0, -1, 80, 41}, {80, -1, 80, 41}, {160, -1, 80, 41}, {240, -1, 80, 41}, {320, -1, 80, 41}}},
    {"five-button row at creation", WSC_HORIZONTAL, 0, 0,
     {{20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL},
      {20, 100, WSI_PROPORTIONAL}, {20, 100, WSI_PROPORTIONAL}},
     400, 40, AtReset,
     {{0, 0, 80, 41}, {80, 0, 80, 41}, {160, 0, 80, 41}, {240, 0, 80, 41}, {320, 0, 80, 41}}},
    {"fixed and half-height items in a row", WSC_HORIZONTAL, 0, 0,
     {{50, 50, 0}, {100, 100, WSI_PROPORTIONAL}},
     200, 40, AfterResize,
     {{0, 20, 50, 20}, {50, -1, 151, 41}}},
    // Too small: flex = 41 - 30 - 24 = -13; the window system makes the
    // negative height 0 and keeps y = 40 - 46 + 13.
    {"window smaller than its fixed items", 0, 8, 8,
     {{100, 30, 0}, {100, 100, WSI_PROPORTIONAL}},
     100, 40, AfterResize,
     {{8, 2, 85, 30}, {8, 7, 85, 0}}},
};

// Ids run from 1 in the order of the items, which the test uses to find them again. The recording
// procedure lets other tests watch the messages.
WindowStackCreate *listOf(const LayoutCase &c)
{
    WindowStackCreate *list = allocWindowStackCreate((LONG)c.items.size(), 0, TRUE, MsgSequence::record,
                                                     c.xMargin, c.yMargin, 0, nullptr, c.flags);
    USHORT id = 1;
    for (const ItemSpec &s : c.items) {
        appendToWindowStack(list, WC_STATIC, "item", WS_VISIBLE, s.cx, s.cy, id, 0, 0, nullptr,
                            nullptr, 0, 0, 9, s.flags);
        id++;
    }
    return list;
}

TEST(Layout, EdgeCases)
{
    for (const LayoutCase &c : layoutCases) {
        SCOPED_TRACE(c.name);
        // For a resize the window opens 50 wider and 30 higher, so that the later call really
        // changes its size and sets off a layout.
        LONG startCx = c.phase == AtReset ? c.cx : c.cx + 50;
        LONG startCy = c.phase == AtReset ? c.cy : c.cy + 30;
        Window w = openWindow(listOf(c), startCx, startCy);
        if (c.phase == AfterResize)
            WinSetWindowPos(w.frame, 0, 0, 0, c.cx, c.cy, SWP_SIZE);
        RECTL r;
        WinQueryWindowRect(w.client, &r);
        // The expected boxes hold only if the client is exactly as large as the frame was asked to
        // be, so a difference ends the test before they are compared.
        ASSERT_EQ(r.xRight, c.cx);
        ASSERT_EQ(r.yTop, c.cy);
        for (size_t i = 0; i < c.expected.size(); i++) {
            SCOPED_TRACE(i);
            SWP p = placeOf(itemOf(w.client, (USHORT)(i + 1))->hwnd);
            // The extra parentheses keep the macro from taking the commas between the braces as
            // separators of its arguments.
            EXPECT_EQ((Box{p.x, p.y, p.cx, p.cy}), c.expected[i]);
        }
        WinDestroyWindow(w.frame);
    }
}

// A window's procedure changes an item's size and has its stack apply it.
TEST(Layout, SizesAreReadAfreshOnEveryLayout)
{
    LayoutCase c = layoutCases[0];
    Window w = openWindow(listOf(c), c.cx, c.cy);
    WindowStackItem *fixed = itemOf(w.client, 1);
    fixed->cy = 60;
    WinSendMsg(w.client, WM_SIZE, 0, 0);
    // flex = 201 - 60 - 32 = 109: 54 each.
    EXPECT_EQ(placeOf(fixed->hwnd).cy, 60);
    EXPECT_EQ(placeOf(itemOf(w.client, 2)->hwnd).cy, 54);
    // The sum comes to 8: the last item again rests on the bottom margin.
    EXPECT_EQ(placeOf(itemOf(w.client, 3)->hwnd).y, 200 - 8 - 60 - 8 - 54 - 8 - 54);
    WinDestroyWindow(w.frame);
}

struct FontCase {
    const char *name;
    // 0 stands for a reference that is not known yet; the stack then learns one itself.
    LONG refHeight;
    LONG fontSize;
    const char *dropped; // set on the label before the resize, as a user would
    LONG newHeight;
    const char *expectedFont;
    LONG expectedRef;
    LONG expectedSize;
};

// The new size is (size * 10 * height / reference + 5) / 10 in whole numbers. 9 points from 20 to
// 30 give 135, plus 5, so 14; to 29 they give 130, plus 5, so 13. A font dropped at height 20
// takes the place of the 9 points: 12 * 30 / 20 = 18. Its face is carried over.
const FontCase fontCases[] = {
    {"9 points at 20 grown to 30 rounds up", 20, 9, nullptr, 30, "14.Helv", 20, 9},
    {"9 points at 20 grown to 29", 20, 9, nullptr, 29, "13.Helv", 20, 9},
    {"doubled height doubles the size", 20, 9, nullptr, 40, "18.Helv", 20, 9},
    {"shrunk back to the reference", 20, 9, nullptr, 20, "9.Helv", 20, 9},
    {"a dropped font becomes the reference", 20, 9, "12.Helv", 30, "18.Helv", 20, 12},
    {"a dropped face is kept", 20, 9, "12.Courier", 30, "18.Courier", 20, 12},
    {"a font without a face stays without", 20, 9, "12", 30, "18", 20, 12},
    {"unknown reference is learnt, font untouched", 0, 9, nullptr, 30, "9.Helv", 30, 9},
};

TEST(Layout, FontScaling)
{
    for (const FontCase &c : fontCases) {
        SCOPED_TRACE(c.name);
        WindowStackCreate *list = allocWindowStackCreate(1, 0, TRUE, nullptr, 0, 0, 0, nullptr, 0);
        // The item is not proportional, so its height is exactly cy and each case can set it
        // without resizing the frame.
        appendToWindowStack(list, WC_STATIC, "Label", WS_VISIBLE, 100, 20, 1, 0, 0, nullptr, nullptr,
                            0, c.refHeight, c.fontSize, WSI_SCALEFONT);
        Window w = openWindow(list, 200, 100);
        WindowStackItem *label = itemOf(w.client, 1);
        EXPECT_EQ(fontOf(label->hwnd), "9.Helv");
        if (!c.refHeight) {
            // At creation an unknown reference is the stack's height
            // times cy; forget it to see the first layout learn one.
            EXPECT_EQ(label->refHeight, 101 * 20 / 100);
            label->refHeight = 0;
        }
        if (c.dropped)
            WinSetPresParam(label->hwnd, PP_FONTNAMESIZE, (ULONG)strlen(c.dropped) + 1,
                            (PVOID)c.dropped);
        // The drop above has to come first. The slot still says 9 points at that moment, so the
        // layout must read the size back from the window to get expectedSize right.
        label->cy = c.newHeight;
        WinSendMsg(w.client, WM_SIZE, 0, 0);
        EXPECT_EQ(placeOf(label->hwnd).cy, c.newHeight);
        EXPECT_EQ(fontOf(label->hwnd), c.expectedFont);
        EXPECT_EQ(label->refHeight, c.expectedRef);
        EXPECT_EQ(label->fontSize, c.expectedSize);
        WinDestroyWindow(w.frame);
    }
}

// The frame enlarged by the user: a proportional label's font follows its
// height and comes back when the frame shrinks again.
TEST(Layout, EnlargingTheFrameGrowsTheFonts)
{
    WindowStackCreate *list = allocWindowStackCreate(2, 0, TRUE, nullptr, 0, 0, 0, nullptr, 0);
    appendToWindowStack(list, WC_STATIC, "Label", WS_VISIBLE, 100, 100, 1, 0, 0, nullptr, nullptr,
                        0, 0, 9, WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_STATIC, "Plain", WS_VISIBLE, 100, 20, 2, 0, 0, nullptr, nullptr,
                        0, 0, 9, 0);
    // 39 makes H = 40, and the fixed item takes 20 of it. The label is therefore 20 pixels high,
    // although its reference is worked out from the whole stack.
    Window w = openWindow(list, 200, 39);
    WindowStackItem *label = itemOf(w.client, 1);
    // At creation: flex = 40 - 20 = 20, reference 40 * 100 / 100.
    EXPECT_EQ(label->refHeight, 40);
    // The label grows to 60 - 20 = 40 pixels. With its reference corrected to 20 that doubles 9
    // points to 18.
    WinSetWindowPos(w.frame, 0, 0, 0, 200, 59, SWP_SIZE);
    // The first layout sees 20 pixels at 9 points as a font of its own.
    EXPECT_EQ(label->refHeight, 20);
    EXPECT_EQ(fontOf(label->hwnd), std::to_string((9 * 10 * 40 / 20 + 5) / 10) + ".Helv");
    WinSetWindowPos(w.frame, 0, 0, 0, 200, 99, SWP_SIZE);
    // 100 - 20 = 80 pixels, four times the reference: 36 points. Sizes come from the reference and
    // not from the last font, so shrinking back gives exactly 9 again.
    EXPECT_EQ(placeOf(label->hwnd).cy, 80);
    EXPECT_EQ(fontOf(label->hwnd), "36.Helv");
    EXPECT_EQ(fontOf(itemOf(w.client, 2)->hwnd), "9.Helv");
    WinSetWindowPos(w.frame, 0, 0, 0, 200, 39, SWP_SIZE);
    EXPECT_EQ(fontOf(label->hwnd), "9.Helv");
    WinDestroyWindow(w.frame);
}

TEST(Layout, FreeSlotsAndFailedChildrenAreLoggedAndSkipped)
{
    stackHab();
    // Four slots but only three appended, so the last stays free. Its number in the log counts
    // from 1, and its id is still 0.
    WindowStackCreate *list = allocWindowStackCreate(4, 0, TRUE, nullptr, 8, 8, 0, nullptr, 0);
    appendToWindowStack(list, WC_STATIC, "First", WS_VISIBLE, 100, 20, 1, 0, 0, nullptr, nullptr, 0,
                        0, 9, 0);
    appendToWindowStack(list, "No Such Class", "Broken", WS_VISIBLE, 100, 20, 2, 0, 0, nullptr,
                        nullptr, 0, 0, 9, 0);
    appendToWindowStack(list, WC_STATIC, "Third", WS_VISIBLE, 100, 20, 3, 0, 0, nullptr, nullptr, 0,
                        0, 9, 0);
    testing::internal::CaptureStdout();
    Window w = openWindow(list, 200, 200);
    std::string log = testing::internal::GetCapturedStdout();
    for (const char *line : {
             "WINSTACK: WinCreateWindow failed for id 2 (window #2).\n",
             "WINSTACK: Failing window's class was: No Such Class\n",
             "WINSTACK: Failing window's text was: Broken\n",
             "WINSTACK:  Control class for id 0 (control #4) is NULL!\n",
             "WINSTACK:  It looks like you allocated an extra windowStack in your windowStackCreate.\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
    // The failed child keeps its space; the free slot has none at creation.
    EXPECT_EQ(itemOf(w.client, 2)->hwnd, 0u);
    EXPECT_EQ(placeOf(itemOf(w.client, 1)->hwnd).y, 201 - 8 - 20);
    // The child that could not be created is still counted with its 20 pixels and a gap, so the
    // third item is at 117 and does not move up.
    EXPECT_EQ(placeOf(itemOf(w.client, 3)->hwnd).y, 201 - 8 - 20 - 8 - 20 - 8 - 20);
    WinDestroyWindow(w.frame);

    WindowStackCreate *predefined = allocWindowStackCreate(1, 0, TRUE, nullptr, 0, 0, 0, nullptr, 0);
    // A class may be a number in place of a name. It cannot be read as a string, so the log has to
    // print it in hexadecimal; without a text there is no line about the text.
    appendToWindowStack(predefined, (PCSZ)(uintptr_t)0xffff00ffu, nullptr, WS_VISIBLE, 100, 20, 9,
                        0, 0, nullptr, nullptr, 0, 0, 9, 0);
    testing::internal::CaptureStdout();
    w = openWindow(predefined, 200, 200);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("WINSTACK: Failing window's class was: 0xffff00ff\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("text was"), std::string::npos) << log;
    WinDestroyWindow(w.frame);
}

TEST(Layout, StackPaintsItsOwnLook)
{
    Window w = openWindow(listOf(layoutCases[0]), 300, 200);
    LONG color = 0;
    // QPF_NOINHERIT makes sure that colour and font are set on the stack itself and do not come
    // from the desktop or the frame.
    EXPECT_EQ(WinQueryPresParam(w.client, PP_BACKGROUNDCOLORINDEX, 0, nullptr, 4, &color,
                                QPF_NOINHERIT),
              4u);
    EXPECT_EQ(color, CLR_PALEGRAY);
    char font[16] = {};
    EXPECT_EQ(WinQueryPresParam(w.client, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font,
                                QPF_NOINHERIT),
              7u);
    EXPECT_STREQ(font, "9.Helv");
    pmSettle(w.client);
    QImage shot = pmWidget(w.client)->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // This point lies inside the 8-pixel margin, where no child covers the stack's background.
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0xCC, 0xCC, 0xCC));
    WinDestroyWindow(w.frame);
}

// [SECTION] Lookup

// A window of three levels: the outer column, a row, and a row in the row.
struct NestedWindow {
    Window w;
    WindowStackCreate *top, *row, *inner;
};

// Ids 6 and 7 each occur twice, so that a lookup has to choose; the second of each has no links
// and is no tab stop. The style parameter lets a test disable the first 7 without changing the
// ring.
NestedWindow openNested(ULONG innerFirstStyle = WS_VISIBLE)
{
    stackHab();
    NestedWindow n;
    n.top = allocWindowStackCreate(4, 0, TRUE, MsgSequence::record, 8, 8, 0, nullptr, 0);
    n.row = allocWindowStackCreate(3, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL);
    n.inner = allocWindowStackCreate(2, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL);
    // Tab ring: 1 -> 2 (label) -> 4 -> 6 -> 7 -> 1; 10 and 20 are the rows.
    appendToWindowStack(n.top, WC_ENTRYFIELD, "", WS_VISIBLE, 100, 24, 1, 2, 7, nullptr, nullptr,
                        0, 0, 9, WSI_TABSTOP);
    appendToWindowStack(n.top, WC_STATIC, "Label", WS_VISIBLE, 100, 20, 2, 4, 1, nullptr, nullptr,
                        0, 0, 9, 0);
    appendToWindowStack(n.top, WC_WINDOWSTACK, nullptr, WS_VISIBLE, 100, 40, 10, 0, 0, n.row,
                        nullptr, 0, 0, 9, 0);
    // The links name ids, not slots, so the ring can leave this list: 6 leads to 7, two levels
    // down, and back to 4 in the row.
    appendToWindowStack(n.top, WC_BUTTON, "Duplicate", WS_VISIBLE, 100, 30, 6, 7, 4, nullptr,
                        nullptr, 0, 0, 9, WSI_TABSTOP);
    appendToWindowStack(n.row, WC_BUTTON, "Four", WS_VISIBLE, 40, 100, 4, 6, 2, nullptr, nullptr, 0,
                        0, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(n.row, WC_WINDOWSTACK, nullptr, WS_VISIBLE, 60, 100, 20, 0, 0, n.inner,
                        nullptr, 0, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(n.row, WC_BUTTON, "Dup in row", WS_VISIBLE, 0, 100, 6, 0, 0, nullptr,
                        nullptr, 0, 0, 9, 0);
    appendToWindowStack(n.inner, WC_BUTTON, "Seven", innerFirstStyle, 50, 100, 7, 1, 6, nullptr,
                        nullptr, 0, 0, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(n.inner, WC_BUTTON, "Seven again", WS_VISIBLE, 50, 100, 7, 0, 0, nullptr,
                        nullptr, 0, 0, 9, WSI_PROPORTIONAL);
    n.w = openWindow(n.top, 400, 200);
    return n;
}

TEST(Lookup, SearchesNestedStacksOuterFirst)
{
    NestedWindow n = openNested();
    const struct {
        USHORT id;
        WindowStackItem *expected;
    } cases[] = {
        {1, &n.top->items[0]},
        {4, &n.row->items[0]},   // one level down
        {7, &n.inner->items[0]}, // two levels down, the lower slot of two
        {6, &n.top->items[3]},   // the outer stack before the row
        {20, &n.row->items[1]},
        {99, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(WinWindowStackFromID(n.w.client, c.id), c.expected);
    }
    // A search goes down from the stack it is given and not up: the row does not find id 1 of the
    // outer list, but it finds 7 in the list below it.
    EXPECT_EQ(WinWindowStackFromID(n.top->items[2].hwnd, 1), nullptr);
    EXPECT_EQ(WinWindowStackFromID(n.top->items[2].hwnd, 7), &n.inner->items[0]);
    EXPECT_NE(n.inner->items[0].hwnd, 0u);
    WinDestroyWindow(n.w.frame);
}

// [SECTION] Tab and commands

void pressKey(HWND client, Qt::Key key)
{
    // The key goes to the native window that holds the focus, as a real one would. The assertion
    // leaves only this function if nothing has the focus.
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    ASSERT_NE(focus, 0u);
    QTest::keyClick(windowOf(focus), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    pmSettle(client);
}

TEST(Tab, WalksTheRingThroughNestedStacks)
{
    NestedWindow n = openNested();
    pmSettle(n.w.client);
    HWND field = n.top->items[0].hwnd;
    WinSetFocus(HWND_DESKTOP, field);
    pmSettle(n.w.client);
    // The label (2) is passed over; 4 and 7 live in the rows.
    const USHORT forward[] = {4, 6, 7, 1, 4};
    for (USHORT id : forward) {
        SCOPED_TRACE(id);
        pressKey(n.w.client, Qt::Key_Tab);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowStackFromID(n.w.client, id)->hwnd);
    }
    // The last forward step ended on 4. Going back, 2 is a label, so its own prevId leads on to 1;
    // from there the links run 7, 6 and 4.
    const USHORT backward[] = {1, 7, 6, 4};
    for (USHORT id : backward) {
        SCOPED_TRACE(id);
        pressKey(n.w.client, Qt::Key_Backtab);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowStackFromID(n.w.client, id)->hwnd);
    }
    WinDestroyWindow(n.w.frame);
}

TEST(Tab, DisabledStopsArePassedOver)
{
    NestedWindow n = openNested(WS_VISIBLE | WS_DISABLED);
    pmSettle(n.w.client);
    WinSetFocus(HWND_DESKTOP, n.top->items[3].hwnd);
    pmSettle(n.w.client);
    // 7 is a tab stop but disabled, so its own link is followed: forward to 1, and backward from 1
    // through 7 to 6.
    pressKey(n.w.client, Qt::Key_Tab);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), n.top->items[0].hwnd);
    pressKey(n.w.client, Qt::Key_Backtab);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), n.top->items[3].hwnd);
    WinDestroyWindow(n.w.frame);
}

TEST(Tab, WalksWithoutAStopEnd)
{
    const struct {
        const char *name;
        // The number is used as nextId and prevId alike.
        SHORT next[3]; // the links of items 1 to 3
        ULONG flags[3];
        ULONG style[3];
    } cases[] = {
        {"ring of disabled stops", {2, 3, 1}, {WSI_TABSTOP, WSI_TABSTOP, WSI_TABSTOP},
         {WS_VISIBLE, WS_VISIBLE | WS_DISABLED, WS_VISIBLE | WS_DISABLED}},
        {"ring of labels", {2, 3, 1}, {WSI_TABSTOP, 0, 0}, {WS_VISIBLE, WS_VISIBLE, WS_VISIBLE}},
        {"chain that loops past the start", {2, 3, 2}, {WSI_TABSTOP, 0, 0},
         {WS_VISIBLE, WS_VISIBLE, WS_VISIBLE}},
        {"chain into an unknown id", {2, 55, 1}, {WSI_TABSTOP, 0, 0},
         {WS_VISIBLE, WS_VISIBLE, WS_VISIBLE}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WindowStackCreate *list = allocWindowStackCreate(3, 0, TRUE, MsgSequence::record, 8, 8, 0, nullptr, 0);
        for (int i = 0; i < 3; i++)
            appendToWindowStack(list, WC_BUTTON, "B", c.style[i], 100, 30, (USHORT)(i + 1),
                                c.next[i], c.next[i], nullptr, nullptr, 0, 0, 9, c.flags[i]);
        Window w = openWindow(list, 200, 200);
        pmSettle(w.client);
        HWND first = itemOf(w.client, 1)->hwnd;
        WinSetFocus(HWND_DESKTOP, first);
        pmSettle(w.client);
        pressKey(w.client, Qt::Key_Tab);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), first);
        WinDestroyWindow(w.frame);
    }
}

TEST(Tab, FocusOnAControlWithoutAnItemStaysPut)
{
    NestedWindow n = openNested();
    // A child of the client made by hand, with no slot in the list. Its id 500 has no links to
    // follow, so Tab has nowhere to go.
    HWND stranger = WinCreateWindow(n.w.client, WC_BUTTON, "Own", WS_VISIBLE, 300, 10, 60, 20,
                                    n.w.client, HWND_TOP, 500, nullptr, nullptr);
    pmSettle(n.w.client);
    WinSetFocus(HWND_DESKTOP, stranger);
    pmSettle(n.w.client);
    pressKey(n.w.client, Qt::Key_Tab);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), stranger);
    WinDestroyWindow(n.w.frame);
}

TEST(Commands, ReachTheWindowProcedureOnceUnchanged)
{
    NestedWindow n = openNested();
    pmSettle(n.w.client);
    MsgSequence seq;
    // One button from each level: the row, the row inside it and the outer column.
    for (WindowStackItem *item : {&n.row->items[0], &n.inner->items[0], &n.top->items[3]}) {
        SCOPED_TRACE(item->id);
        // The recording goes on through the whole test, so it is emptied before each click to
        // count only that click's commands.
        seq.clear();
        QWidget *widget = pmWidget(item->hwnd);
        // The event is given to the native window, so the middle of the button is first converted
        // to that window's coordinates.
        QTest::mouseClick(windowOf(item->hwnd), Qt::LeftButton, {},
                          widget->mapTo(widget->window(), widget->rect().center()));
        pmSettle(n.w.client);
        std::vector<SeenMsg> commands = seq.of(WM_COMMAND);
        // One and not one per level: on its way up through nested stacks the command may reach the
        // procedure only at the top.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].hwnd, n.w.client);
        EXPECT_EQ(SHORT1FROMMP(commands[0].mp1), item->id);
        EXPECT_EQ(SHORT1FROMMP(commands[0].mp2), CMDSRC_PUSHBUTTON);
    }

    // Sent by hand to the innermost row: the same words arrive at the top.
    seq.clear();
    MPARAM mp1 = MPFROM2SHORT(7, BN_CLICKED), mp2 = MPFROMHWND(n.inner->items[0].hwnd);
    WinSendMsg(n.top->items[2].hwnd, WM_CONTROL, mp1, mp2);
    std::vector<SeenMsg> controls = seq.of(WM_CONTROL);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].hwnd, n.w.client);
    EXPECT_EQ(controls[0].mp1, mp1);
    EXPECT_EQ(controls[0].mp2, mp2);
    WinDestroyWindow(n.w.frame);
}

// [SECTION] Creation, reset and destruction

TEST(Lifecycle, CreationCallsTheProcedureWithTheListAndFocusesTheFirstItem)
{
    // Set up before the window is opened, since the messages checked here are sent during its
    // creation.
    MsgSequence seq;
    NestedWindow n = openNested();
    std::vector<SeenMsg> creates = seq.of(WM_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].hwnd, n.w.client);
    EXPECT_EQ(creates[0].mp1, n.top);
    EXPECT_EQ(seq.of(WM_RESETSTACK).size(), 1u);
    EXPECT_EQ(WinQueryWindowPtr(n.w.client, 0), n.top);
    EXPECT_EQ(n.top->busy, 0);
    EXPECT_EQ(n.row->busy, 0);
    // The frame remembers which child gets the focus, so the first item is found there without the
    // window having to be active.
    EXPECT_EQ((HWND)WinQueryWindowULong(n.w.frame, QWL_HWNDFOCUSSAVE), n.top->items[0].hwnd);
    WinDestroyWindow(n.w.frame);
}

TEST(Lifecycle, CreateWithoutCreateStructIsRefused)
{
    stackHab();
    // A stack without a list is allowed and stays empty. The message is then sent by hand with a
    // list but without the create structure.
    HWND stack = WinCreateWindow(HWND_DESKTOP, WC_WINDOWSTACK, nullptr, 0, 0, 0, 100, 100, 0,
                                 HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(stack, 0u);
    WindowStackCreate *list = allocWindowStackCreate(1, 0, TRUE, nullptr, 0, 0, 0, nullptr, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WinSendMsg(stack, WM_CREATE, MPFROMP(list), 0), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("WINSTACK: CREATESTRUCT is NULL!!!\n"), std::string::npos) << log;
    EXPECT_EQ(WinQueryWindowPtr(stack, 0), nullptr);
    // The refused list was not attached to the window, so it is still the test's to free.
    freeWindowStackCreate(list);
    WinDestroyWindow(stack);
}

TEST(Lifecycle, ResetReplacesTheChildrenAndFreesTheOldList)
{
    int before = liveBlocksFrom({"windowstacks.cpp"});
    NestedWindow n = openNested();
    // Taken now, because the lists that hold these handles are freed by the reset.
    HWND oldField = n.top->items[0].hwnd, oldButton = n.row->items[0].hwnd;
    // Recording begins after the window was opened, so the counts below are those of the reset
    // alone: the new list's procedure gets WM_CREATE, but no WM_DESTROY is seen, as the window
    // itself stays.
    MsgSequence seq;
    WindowStackCreate *next = allocWindowStackCreate(1, 8, TRUE, MsgSequence::record, 8, 8, 0, "Next", 0);
    appendToWindowStack(next, WC_BUTTON, "Only", WS_VISIBLE, 100, 30, 3, 3, 3, nullptr, nullptr, 0,
                        0, 9, 0);
    WinSendMsg(n.w.client, WM_RESETSTACK, MPFROMP(next), 0);
    EXPECT_FALSE(WinIsWindow(0, oldField));
    EXPECT_FALSE(WinIsWindow(0, oldButton));
    EXPECT_EQ(WinWindowStackFromID(n.w.client, 1), nullptr);
    ASSERT_EQ(WinWindowStackFromID(n.w.client, 3), &next->items[0]);
    EXPECT_TRUE(WinIsWindow(0, next->items[0].hwnd));
    EXPECT_EQ(seq.of(WM_CREATE).size(), 1u);
    EXPECT_EQ(seq.of(WM_RESETSTACK).size(), 1u);
    EXPECT_EQ(seq.of(WM_DESTROY).size(), 0u);

    // A null list empties the stack. With it go the new list, its 8 bytes of user data and its
    // name, so the count is back where it was before the window was opened.
    WinSendMsg(n.w.client, WM_RESETSTACK, 0, 0);
    EXPECT_EQ(WinQueryWindowPtr(n.w.client, 0), nullptr);
    EXPECT_EQ(liveBlocksFrom({"windowstacks.cpp"}), before);
    WinDestroyWindow(n.w.frame);
}

TEST(Lifecycle, DestructionTellsTheProcedureFirstAndFreesEverything)
{
    int before = liveBlocksFrom({"windowstacks.cpp"});
    NestedWindow n = openNested();
    // The handle is saved first, as the list it comes from is freed with the window. The count
    // taken before opening covers the lists of all three levels.
    HWND inner = n.inner->items[0].hwnd;
    MsgSequence seq;
    WinDestroyWindow(n.w.frame);
    std::vector<SeenMsg> destroys = seq.of(WM_DESTROY);
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].hwnd, n.w.client);
    EXPECT_FALSE(WinIsWindow(0, inner));
    EXPECT_EQ(liveBlocksFrom({"windowstacks.cpp"}), before);
}

// A row list put straight into a frame has no top-level stack above it:
// nothing can be saved, but its children and blocks still go.
TEST(Lifecycle, StackWithoutTopLevelIsStillFreed)
{
    int before = liveBlocksFrom({"windowstacks.cpp"});
    // The list has topLevel FALSE and yet becomes the client of a frame, so the search for a
    // top-level stack runs past it and finds none.
    WindowStackCreate *row = allocWindowStackCreate(1, 4, FALSE, MsgSequence::record, 0, 0, 0, nullptr,
                                                    WSC_HORIZONTAL);
    appendToWindowStack(row, WC_BUTTON, "Lonely", WS_VISIBLE, 100, 100, 1, 1, 1, nullptr, nullptr,
                        0, 0, 9, WSI_PROPORTIONAL);
    testing::internal::CaptureStdout();
    Window w = openWindow(row, 200, 60);
    HWND button = row->items[0].hwnd;
    MsgSequence seq;
    WinDestroyWindow(w.frame);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Expected to find WC_WINDOWSTACK parent but could not!  HWND=0x"),
              std::string::npos)
        << log;
    EXPECT_EQ(seq.of(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(WinIsWindow(0, button));
    EXPECT_EQ(liveBlocksFrom({"windowstacks.cpp"}), before);
}

TEST(Lifecycle, FindTopLevelStopsAtBusyNestedStacksUnlessAskedToPass)
{
    NestedWindow n = openNested();
    HWND seven = n.inner->items[0].hwnd;
    EXPECT_EQ(findTopLevelWindowStack(seven, FALSE), n.w.client);
    EXPECT_EQ(findTopLevelWindowStack(n.w.client, FALSE), n.w.client);
    // Set by hand to play a stack in the middle of its own changes. Without the second argument
    // the search ends there with 0; with TRUE it passes over the row and reaches the client.
    n.row->busy = TRUE;
    EXPECT_EQ(findTopLevelWindowStack(seven, FALSE), 0u);
    EXPECT_EQ(findTopLevelWindowStack(seven, TRUE), n.w.client);
    n.row->busy = FALSE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(findTopLevelWindowStack(n.w.frame, TRUE), 0u);
    // A button inside the entry field: its parent is a control and not a stack. The complaint
    // names that parent, the field with id 1, while asking about the frame gives 0 without a word.
    HWND stray = WinCreateWindow(n.top->items[0].hwnd, WC_BUTTON, "x", 0, 0, 0, 1, 1, 0, HWND_TOP,
                                 42, nullptr, nullptr);
    EXPECT_EQ(findTopLevelWindowStack(stray, TRUE), 0u);
    std::string log = testing::internal::GetCapturedStdout();
    // The first and the last place found are the same, so the text does not occur twice. That it
    // occurs at all is shown by the search for the full line below.
    EXPECT_EQ(log.find("HWND=0x"), log.rfind("HWND=0x")) << "one complaint only:\n" << log;
    char expected[120];
    snprintf(expected, sizeof expected, "HWND=0x%08lx, ID=1\n", (unsigned long)n.top->items[0].hwnd);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    WinDestroyWindow(n.w.frame);
}

} // namespace
