// What windows keep in the profile: frame geometry, presentation
// parameters dropped by the user and scaled fonts, across a restart; and
// the settings store.
#include "internal.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmcolor.h"
#include "pmlistbox.h"
#include "pmpresparam.h"
#include "pmprofile.h"
#include "pmstatic.h"
#include "windowstacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets its own directory and profile, removed afterwards.
class ProfileTest : public ::testing::Test {
protected:
    // stackHab() comes first: it starts the memory checker and registers the stack class, which
    // the lists and windows of the tests need. A failed assertion here skips the test body, but
    // TearDown still runs, so hini has to stay 0 until a profile is really open.
    void SetUp() override
    {
        stackHab();
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/winstack-profile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/PARLOVI.INI";
        reopen();
    }

    void TearDown() override
    {
        // hini is 0 when no profile was opened, or when a test closed it itself and cleared the
        // handle. The profile is closed before its directory is deleted.
        if (hini)
            PrfCloseProfile(hini);
        std::filesystem::remove_all(dir);
    }

    // As a restart does: the profile closed and opened again.
    void reopen()
    {
        // The first call comes from SetUp with nothing open yet. Each reopening gives a new
        // handle, so a list allocated earlier still carries the closed one; tests build a new list
        // after calling this.
        if (hini)
            PrfCloseProfile(hini);
        hini = PrfOpenProfile(stackHab(), path.c_str());
        ASSERT_NE(hini, 0u);
    }

    // A size below 4 stores only the first bytes of value, which is how a test makes a malformed
    // entry: 320 with size 2 stores 0x40 0x01. A size larger than the variable would read past it.
    void writeLong(PCSZ app, PCSZ key, LONG value, ULONG size = 4)
    {
        ASSERT_TRUE(PrfWriteProfileData(hini, app, key, &value, size));
    }

    LONG readLong(PCSZ app, PCSZ key)
    {
        // A failed query leaves this mark in place, so the comparison in the caller fails as well.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        LONG value = -12345;
        EXPECT_TRUE(queryProfileLong(hini, app, key, &value)) << key;
        return value;
    }

    std::string readValue(PCSZ app, PCSZ key)
    {
        ULONG size = 0;
        if (!PrfQueryProfileSize(hini, app, key, &size))
            return "<none>";
        std::string value(size, '\0');
        PrfQueryProfileData(hini, app, key, value.data(), &size);
        return value;
    }

    std::string dir;
    std::string path;
    HINI hini = 0;
};

using Window = StackWindow;

// SWP lists the height before the width and y before x: this is 300 wide and 200 high at (60, 60).
const SWP startPlace = {0, 200, 300, 60, 60, 0, 0};

// The window takes the list over and frees it when it is destroyed, so the caller may use the
// list's items only while the window lives.
Window openWindow(WindowStackCreate *list, const SWP &place = startPlace)
{
    return openStackWindow("Persistence test", list, place.x, place.y, place.cx, place.cy);
}

// QPF_NOINHERIT leaves out what a parent or owner would supply, so this tells whether the window
// itself carries the parameter. The string has the returned length, terminators and zero bytes
// included.
std::string ownParam(HWND hwnd, ULONG type)
{
    char value[101] = {};
    ULONG n = WinQueryPresParam(hwnd, type, 0, nullptr, 100, value, QPF_NOINHERIT);
    return n ? std::string(value, n) : "<none>";
}

// Unlike ownParam this accepts an inherited font, and it ends at the first zero, so results
// compare with plain literals such as "9.Helv".
std::string fontOf(HWND hwnd)
{
    char font[101] = {};
    WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, 100, font, 0);
    return font;
}

// Set from outside while the stack is idle, the parameter counts as the user's change, which the
// stack spreads through the group and saves.
void drop(HWND hwnd, ULONG type, const void *value, ULONG size)
{
    WinSetPresParam(hwnd, type, size, (PVOID)value);
}

void dropFont(HWND hwnd, const char *font)
{
    drop(hwnd, PP_FONTNAMESIZE, font, (ULONG)strlen(font) + 1);
}

// The form in which a font lies in the profile: its terminator is part of the value, so "9.Helv"
// is 7 bytes. It is meant for comparison with readValue.
std::string fontValue(const char *font)
{
    return std::string(font, strlen(font) + 1);
}

// [SECTION] Geometry

// Whether the stack was busy when each WM_SIZE reached the window's procedure.
std::vector<bool> busyAtSize;

// Reads the list through the window's pointer at offset 0 without a null check, so it relies on
// the stack having stored the list before it passes WM_SIZE on.
MRESULT EXPENTRY sizeWatcher(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SIZE)
        busyAtSize.push_back(((WindowStackCreate *)WinQueryWindowPtr(hwnd, 0))->busy);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The single child takes all the space inside the 8-pixel margins, so its size shows directly
// which window size the layout worked with.
WindowStackCreate *geometryList(HINI hini, PCSZ app, BYTE flags = WSC_PERSIST)
{
    WindowStackCreate *list = allocWindowStackCreate(1, 0, TRUE, sizeWatcher, 8, 8, hini, app, flags);
    appendToWindowStack(list, WC_STATIC, "Body", WS_VISIBLE, 100, 100, 1, 1, 1, nullptr, nullptr,
                        0, 0, 9, WSI_PROPORTIONAL);
    return list;
}

TEST_F(ProfileTest, GeometrySurvivesARestart)
{
    Window w = openWindow(geometryList(hini, "Geometry Test"));
    // Both values of each pair differ from startPlace, so the four numbers read below cannot come
    // from the place the window was opened at. They are read once the frame is gone, when saving
    // is over.
    WinSetWindowPos(w.frame, 0, 110, 120, 350, 250, SWP_MOVE | SWP_SIZE);
    WinDestroyWindow(w.frame);
    EXPECT_EQ(readLong("Geometry Test", "Window X position"), 110);
    EXPECT_EQ(readLong("Geometry Test", "Window Y position"), 120);
    EXPECT_EQ(readLong("Geometry Test", "Window width"), 350);
    EXPECT_EQ(readLong("Geometry Test", "Window height"), 250);

    reopen();
    // The first list was freed with its window and held the handle that reopen() closed, so the
    // second window needs a list of its own.
    WindowStackCreate *list = geometryList(hini, "Geometry Test");
    // The first window left its entries here too. The comparison below asks for exactly one
    // WM_SIZE: the placing in openStackWindow comes before the list is attached and is not seen by
    // the watcher.
    busyAtSize.clear();
    w = openWindow(list);
    // The frame was sized while the children were being created; that
    // layout left the stack busy.
    EXPECT_EQ(busyAtSize, std::vector<bool>{true});
    EXPECT_EQ(list->busy, 0);
    SWP frame = placeOf(w.frame);
    EXPECT_EQ(frame.x, 110);
    EXPECT_EQ(frame.y, 120);
    EXPECT_EQ(frame.cx, 350);
    EXPECT_EQ(frame.cy, 250);
    // Laid out at creation for the restored size (W = 350, H = 250).
    SWP body = placeOf(list->items[0].hwnd);
    // 334 by 234 shows that the stored 350 by 250 was used as it stands. Layouts that start from
    // the window's own rectangle count one pixel more: a 300-pixel client gives 285, which is 301
    // - 16.
    EXPECT_EQ(body.cx, 350 - 16);
    EXPECT_EQ(body.cy, 250 - 16);
    WinDestroyWindow(w.frame);
}

TEST_F(ProfileTest, GeometryOnlyWithItsFlagsAndAProfile)
{
    const struct {
        const char *name;
        bool profile;
        BYTE flags;
        bool restored;
        bool saved;
    } cases[] = {
        {"all four bits", true, WSC_PERSIST, true, true},
        {"restore only", true, WSC_RESTOREPOS, true, false},
        {"save only", true, WSC_SAVEPOS, false, true},
        {"no profile", false, WSC_PERSIST, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A null key deletes the whole application, so nothing saved by the previous case is left.
        PrfWriteProfileData(hini, "Flag Test", nullptr, nullptr, 0);
        writeLong("Flag Test", "Window X position", 150);
        writeLong("Flag Test", "Window Y position", 140);
        writeLong("Flag Test", "Window width", 320);
        writeLong("Flag Test", "Window height", 210);
        // Without a profile the window gets handle 0, but the fixture's profile stays open, so the
        // lines below can still check that the stored numbers did not change.
        Window w = openWindow(geometryList(c.profile ? hini : 0, "Flag Test", c.flags));
        EXPECT_EQ(placeOf(w.frame).x, c.restored ? 150 : startPlace.x);
        // A third place, different from both the start and the stored values. Afterwards x reads
        // 90 if the window saved and 150 if it did not; the height reads 220 or 210.
        WinSetWindowPos(w.frame, 0, 90, 80, 330, 220, SWP_MOVE | SWP_SIZE);
        WinDestroyWindow(w.frame);
        EXPECT_EQ(readLong("Flag Test", "Window X position"), c.saved ? 90 : 150);
        EXPECT_EQ(readLong("Flag Test", "Window height"), c.saved ? 220 : 210);
    }
}

TEST_F(ProfileTest, IncompleteOrMalformedGeometryIsIgnoredPairByPair)
{
    struct Stored {
        PCSZ key;
        LONG value;
        ULONG size;
    };
    // Position and size are judged as two separate pairs, and a pair counts only if both its
    // values are there with four bytes each. In the second case the 2-byte width also discards the
    // valid height 210, so the frame keeps 300 by 200 but still moves to (150, 140).
    const struct {
        const char *name;
        std::vector<Stored> stored;
        SWP expected; // fl unused
    } cases[] = {
        {"X without Y: sized, not moved",
         {{"Window X position", 150, 4}, {"Window width", 320, 4}, {"Window height", 210, 4}},
         {0, 210, 320, startPlace.y, startPlace.x, 0, 0}},
        {"width of 2 bytes: moved, not sized",
         {{"Window X position", 150, 4}, {"Window Y position", 140, 4}, {"Window width", 320, 2},
          {"Window height", 210, 4}},
         {0, startPlace.cy, startPlace.cx, 140, 150, 0, 0}},
        {"nothing stored", {}, startPlace},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrfWriteProfileData(hini, "Partial Test", nullptr, nullptr, 0);
        for (const Stored &s : c.stored)
            writeLong("Partial Test", s.key, s.value, s.size);
        Window w = openWindow(geometryList(hini, "Partial Test", WSC_RESTOREPOS));
        SWP frame = placeOf(w.frame);
        EXPECT_EQ(frame.x, c.expected.x);
        EXPECT_EQ(frame.y, c.expected.y);
        EXPECT_EQ(frame.cx, c.expected.cx);
        EXPECT_EQ(frame.cy, c.expected.cy);
        WinDestroyWindow(w.frame);
    }
}

// A monitor that is gone leaves a saved place off every screen.
TEST_F(ProfileTest, PlacesOffTheDesktopArePulledBack)
{
    // Coordinates grow upwards from the lower left corner, so a place above the desktop has y
    // beyond yTop and one below it is negative.
    RECTL desk;
    ASSERT_TRUE(WinQueryWindowRect(HWND_DESKTOP, &desk));
    const LONG cx = 300, cy = 200;
    // Each axis is corrected by itself, and only when nothing of the window would show on it. On a
    // desktop 1024 wide, x = 1524 becomes 1024 - 300 = 724. With x = 984 there are still 40
    // columns visible, and y = -150 leaves 50 of the 200 rows, so that place is kept.
    const struct {
        const char *name;
        LONG x, y;
        LONG expectedX, expectedY;
    } cases[] = {
        {"right of and above the desktop", desk.xRight + 500, desk.yTop + 400, desk.xRight - cx,
         desk.yTop - cy},
        {"left of and below", -cx - 900, -cy - 50, 0, 0},
        {"only to the right", desk.xRight + 10, 100, desk.xRight - cx, 100},
        {"partly on the desktop stays", desk.xRight - 40, -150, desk.xRight - 40, -150},
        {"inside stays", 30, 40, 30, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeLong("Far Test", "Window X position", c.x);
        writeLong("Far Test", "Window Y position", c.y);
        writeLong("Far Test", "Window width", cx);
        writeLong("Far Test", "Window height", cy);
        Window w = openWindow(geometryList(hini, "Far Test", WSC_RESTOREPOS));
        SWP frame = placeOf(w.frame);
        EXPECT_EQ(frame.x, c.expectedX);
        EXPECT_EQ(frame.y, c.expectedY);
        EXPECT_EQ(frame.cx, cx);
        WinDestroyWindow(w.frame);
    }
    // Only a position stored: the frame's own size decides.
    PrfWriteProfileData(hini, "Far Test", nullptr, nullptr, 0);
    // Without a stored width the right edge is worked out from the width the frame already has,
    // startPlace.cx.
    writeLong("Far Test", "Window X position", desk.xRight + 100);
    writeLong("Far Test", "Window Y position", 10);
    Window w = openWindow(geometryList(hini, "Far Test", WSC_RESTOREPOS));
    EXPECT_EQ(placeOf(w.frame).x, desk.xRight - startPlace.cx);
    WinDestroyWindow(w.frame);
}

// [SECTION] Presentation parameters

// A label, and a row of three buttons in group 2 with a group-0 stranger.
struct ButtonWindow {
    Window w;
    // Both lists belong to the window and go with it, so the pointers may not be used after the
    // frame is destroyed.
    WindowStackCreate *top, *row;
};

// The row has neither profile nor application name of its own: what its buttons save goes under
// the top list's name, as in "Font Test - PP group 2". The row asks for everything to be kept, so
// flags, which go to the top list, are what decides in the tests that vary them.
ButtonWindow openButtons(HINI hini, PCSZ app, BYTE flags = WSC_PERSIST)
{
    ButtonWindow b;
    b.top = allocWindowStackCreate(2, 0, TRUE, nullptr, 8, 8, hini, app, flags);
    b.row = allocWindowStackCreate(4, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL | WSC_PERSIST);
    appendToWindowStack(b.top, WC_STATIC, "Accounts", WS_VISIBLE, 100, 100, 1, 1, 1, nullptr,
                        nullptr, 0, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(b.top, WC_WINDOWSTACK, nullptr, WS_VISIBLE, 100, 32, 2, 0, 0, b.row,
                        nullptr, 0, 0, 9, 0);
    const char *names[] = {"Add", "Edit", "Remove"};
    // Ids 3 to 5, a quarter of the row each, all in group 2.
    for (USHORT i = 0; i < 3; i++)
        appendToWindowStack(b.row, WC_BUTTON, names[i], WS_VISIBLE, 25, 100, (USHORT)(3 + i), 0, 0,
                            nullptr, nullptr, 2, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(b.row, WC_BUTTON, "Close", WS_VISIBLE, 25, 100, 6, 0, 0, nullptr, nullptr,
                        0, 0, 9, WSI_PROPORTIONAL);
    b.w = openWindow(b.top);
    return b;
}

TEST_F(ProfileTest, DroppedFontReachesTheGroupAndSurvivesARestart)
{
    ButtonWindow b = openButtons(hini, "Font Test");
    // Dropped on the middle button, so the font has to reach a member before it and one after it.
    // The Close button shares the row but not the group, and keeps its font.
    dropFont(b.row->items[1].hwnd, "12.Courier");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(fontOf(b.row->items[i].hwnd), "12.Courier") << i;
    EXPECT_EQ(fontOf(b.row->items[3].hwnd), "9.Helv");
    EXPECT_EQ(fontOf(b.top->items[0].hwnd), "9.Helv");
    // The number that ends the key is the type of the parameter; the application name carries the
    // group.
    EXPECT_EQ(readValue("Font Test - PP group 2", "Presentation parameter 15"),
              fontValue("12.Courier"));
    WinDestroyWindow(b.w.frame);

    reopen();
    b = openButtons(hini, "Font Test");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(fontOf(b.row->items[i].hwnd), "12.Courier") << i;
    EXPECT_EQ(fontOf(b.row->items[3].hwnd), "9.Helv");
    WinDestroyWindow(b.w.frame);
}

TEST_F(ProfileTest, PresentationParametersOnlyWithTheirFlags)
{
    const struct {
        const char *name;
        BYTE flags;
        bool saved;
        bool restored;
    } cases[] = {
        {"save and restore", WSC_SAVEPP | WSC_RESTOREPP, true, true},
        {"save only", WSC_SAVEPP, true, false},
        {"restore only", WSC_RESTOREPP, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, since "restore only" expects to find no entry after its drop.
        PrfWriteProfileData(hini, "Flag Test - PP group 2", nullptr, nullptr, 0);
        ButtonWindow b = openButtons(hini, "Flag Test", c.flags);
        dropFont(b.row->items[0].hwnd, "14.Courier");
        // Propagation does not depend on the profile.
        EXPECT_EQ(fontOf(b.row->items[2].hwnd), "14.Courier");
        EXPECT_EQ(readValue("Flag Test - PP group 2", "Presentation parameter 15"),
                  c.saved ? fontValue("14.Courier") : "<none>");
        WinDestroyWindow(b.w.frame);

        // A value unlike both the dropped 14.Courier and the default 9.Helv, so the second window
        // shows plainly whether it read the profile. The 7 bytes include the terminator.
        PrfWriteProfileData(hini, "Flag Test - PP group 2", "Presentation parameter 15", "8.Helv", 7);
        b = openButtons(hini, "Flag Test", c.flags);
        EXPECT_EQ(fontOf(b.row->items[0].hwnd), c.restored ? "8.Helv" : "9.Helv");
        WinDestroyWindow(b.w.frame);
    }
}

// Dropped on a list whose group also holds a nested stack: the stack takes
// the colour and hands it to its own members of the group.
TEST_F(ProfileTest, DroppedColourReachesNestedStacksOfTheGroup)
{
    // Group 1 holds the list box, the nested stack itself and one of the row's two buttons. The
    // other button is in group 5 and must stay without the colour, although its parent receives
    // it.
    WindowStackCreate *top = allocWindowStackCreate(2, 0, TRUE, nullptr, 8, 8, hini, "Colour Test", WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackCreate(2, 0, FALSE, nullptr, 0, 0, 0, nullptr, WSC_HORIZONTAL);
    appendToWindowStack(top, WC_LISTBOX, nullptr, WS_VISIBLE, 100, 100, 1, 1, 1, nullptr, nullptr,
                        1, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(top, WC_WINDOWSTACK, nullptr, WS_VISIBLE, 100, 32, 2, 0, 0, row, nullptr,
                        1, 0, 9, 0);
    appendToWindowStack(row, WC_BUTTON, "In group", WS_VISIBLE, 50, 100, 3, 0, 0, nullptr, nullptr,
                        1, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, "Other", WS_VISIBLE, 50, 100, 4, 0, 0, nullptr, nullptr, 5,
                        0, 9, WSI_PROPORTIONAL);
    Window w = openWindow(top);
    LONG red = CLR_RED;
    drop(top->items[0].hwnd, PP_BACKGROUNDCOLORINDEX, &red, sizeof red);
    // The copies handed on come back as five bytes, the four of the colour and a zero, while the
    // profile holds only the four.
    std::string expected((const char *)&red, sizeof red);
    expected += '\0';
    EXPECT_EQ(ownParam(top->items[1].hwnd, PP_BACKGROUNDCOLORINDEX), expected);
    EXPECT_EQ(ownParam(row->items[0].hwnd, PP_BACKGROUNDCOLORINDEX), expected);
    EXPECT_EQ(ownParam(row->items[1].hwnd, PP_BACKGROUNDCOLORINDEX), "<none>");
    EXPECT_EQ(readValue("Colour Test - PP group 1", "Presentation parameter 4"),
              std::string((const char *)&red, sizeof red));
    // Both counts have to return to 0 after the colour was spread; a stack left busy would take
    // the next drop for one of its own changes.
    EXPECT_EQ(top->busy, 0);
    EXPECT_EQ(row->busy, 0);
    WinDestroyWindow(w.frame);
}

TEST_F(ProfileTest, MalformedKeyStopsTheRestOfItsGroup)
{
    LONG blue = CLR_BLUE;
    const struct {
        const char *name;
        PCSZ badKey;
    } cases[] = {
        {"no pattern", "Colour of the sky"},
        {"type 0", "Presentation parameter 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PCSZ app = "Bad Key Test - PP group 2";
        PrfWriteProfileData(hini, app, nullptr, nullptr, 0);
        // The order of writing matters: a good entry, the bad key, then another good entry. The
        // font before the bad key is applied, the colour after it is not. Clearing the application
        // for each case keeps that order.
        PrfWriteProfileData(hini, app, "Presentation parameter 15", "14.Courier", 11);
        PrfWriteProfileData(hini, app, c.badKey, "x", 1);
        PrfWriteProfileData(hini, app, "Presentation parameter 2", &blue, sizeof blue);
        // The complaint is printed while the children are created, so capturing has to begin
        // before the window is opened.
        testing::internal::CaptureStdout();
        ButtonWindow b = openButtons(hini, "Bad Key Test");
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Error parsing INI file for presentation parameters.\n"), std::string::npos)
            << log;
        EXPECT_EQ(fontOf(b.row->items[0].hwnd), "14.Courier");
        EXPECT_EQ(ownParam(b.row->items[0].hwnd, PP_FOREGROUNDCOLORINDEX), "<none>");
        // Restoring is no user change: nothing was written back.
        EXPECT_EQ(readValue(app, "Presentation parameter 2"), std::string((const char *)&blue, 4));
        WinDestroyWindow(b.w.frame);
    }
}

// Creating, restoring and scaling are the stack's own doing: none of it is
// saved or spread as if the user had dropped it.
TEST_F(ProfileTest, TheStacksOwnChangesStayOutOfTheProfile)
{
    // One stored parameter gives the stack something to restore while it creates the buttons. Type
    // 1 is the foreground colour queried below, four bytes long.
    PrfWriteProfileData(hini, "Busy Test - PP group 2", "Presentation parameter 1", "\x02\0\0\0", 4);
    WindowStackCreate *list = allocWindowStackCreate(3, 0, TRUE, nullptr, 8, 8, hini, "Busy Test", WSC_PERSIST);
    appendToWindowStack(list, WC_STATIC, "Label", WS_VISIBLE, 100, 50, 1, 1, 1, nullptr, nullptr, 0,
                        0, 9, WSI_PROPORTIONAL | WSI_SCALEFONT);
    for (USHORT id : {2, 3})
        appendToWindowStack(list, WC_BUTTON, "Scaled", WS_VISIBLE, 100, 25, id, 0, 0, nullptr,
                            nullptr, 2, 0, 9, WSI_PROPORTIONAL | WSI_SCALEFONT);
    Window w = openWindow(list);
    HWND first = list->items[1].hwnd, second = list->items[2].hwnd;
    // Restored at creation, and not written back.
    EXPECT_EQ(ownParam(first, PP_FOREGROUNDCOLOR), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(readValue("Busy Test - PP group 2", "Presentation parameter 15"), "<none>");
    // The first layout after creation takes the current height as the reference for the font, so
    // two changes of height are made to have real scaling to look at.
    WinSetWindowPos(w.frame, 0, 0, 0, 300, 420, SWP_SIZE);
    WinSetWindowPos(w.frame, 0, 0, 0, 300, 630, SWP_SIZE);
    // Scaled, each by itself, and none of it saved.
    EXPECT_NE(fontOf(first), "9.Helv");
    // The second button gets a smaller share than the first, so their fonts must differ after the
    // layout. Had scaling been spread like a drop, both members of group 2 would show the same
    // font.
    list->items[2].cy = 10;
    // WM_SIZE with empty parameters makes the stack lay itself out again with the sizes now in its
    // list; the window's size does not change.
    WinSendMsg(w.client, WM_SIZE, 0, 0);
    EXPECT_NE(fontOf(first), fontOf(second));
    EXPECT_EQ(readValue("Busy Test - PP group 2", "Presentation parameter 15"), "<none>");
    // A drop between the stack's own changes is still the user's.
    dropFont(second, "11.Helv");
    EXPECT_EQ(readValue("Busy Test - PP group 2", "Presentation parameter 15"), fontValue("11.Helv"));
    EXPECT_EQ(fontOf(first), "11.Helv");
    EXPECT_EQ(list->busy, 0);
    WinDestroyWindow(w.frame);
}

TEST_F(ProfileTest, ScaledFontsAreSavedWhenTheWindowCloses)
{
    // One item of group 0 that scales with the window, and one of group 3 fixed at its reference
    // height of 20. The second keeps 9 points and is saved all the same.
    WindowStackCreate *list = allocWindowStackCreate(2, 0, TRUE, nullptr, 0, 0, hini, "Scale Test", WSC_PERSIST);
    appendToWindowStack(list, WC_STATIC, "Scaled", WS_VISIBLE, 100, 100, 1, 1, 1, nullptr, nullptr,
                        0, 0, 9, WSI_PROPORTIONAL | WSI_SCALEFONT);
    appendToWindowStack(list, WC_STATIC, "Grouped", WS_VISIBLE, 100, 20, 2, 2, 2, nullptr, nullptr,
                        3, 20, 9, WSI_SCALEFONT);
    Window w = openWindow(list);
    WinSetWindowPos(w.frame, 0, 0, 0, 300, 100, SWP_SIZE);
    // Read before the frame is destroyed, as the label's handle and the list are gone afterwards.
    std::string scaled = fontOf(list->items[0].hwnd);
    WinDestroyWindow(w.frame);
    EXPECT_EQ(readValue("Scale Test - PP group 0", "Presentation parameter 15"), fontValue(scaled.c_str()));
    EXPECT_EQ(readValue("Scale Test - PP group 3", "Presentation parameter 15"), fontValue("9.Helv"));
}

// [SECTION] Profile reading helpers and the settings store

TEST_F(ProfileTest, QueryProfileLongWantsExactlyFourBytes)
{
    const struct {
        const char *name;
        ULONG size;
        BOOL found;
    } cases[] = {
        {"4 bytes", 4, TRUE},
        {"2 bytes", 2, FALSE},
        {"8 bytes", 8, FALSE},
    };
    // Read with the low byte first, the first four bytes are 0x12345678. With 8 bytes the value is
    // refused, not cut to four, and a refusal leaves the caller's 7 untouched.
    const BYTE bytes[8] = {0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrfWriteProfileData(hini, "Long Test", "Value", bytes, c.size);
        LONG value = 7;
        EXPECT_EQ(queryProfileLong(hini, "Long Test", "Value", &value), c.found);
        EXPECT_EQ(value, c.found ? 0x12345678 : 7);
    }
    LONG value = 7;
    EXPECT_FALSE(queryProfileLong(hini, "Long Test", "Missing", &value));
    EXPECT_FALSE(queryProfileLong(hini, "No Such App", "Value", &value));
}

TEST_F(ProfileTest, QueryProfileStringEndsWhatWasStored)
{
    // Stored without a terminator, so the helper has to add one. An entry of no bytes gives an
    // empty string, and only a missing key or application gives null. The caller frees what it
    // gets.
    PrfWriteProfileData(hini, "String Test", "Raw", "abc", 3);
    PrfWriteProfileData(hini, "String Test", "Empty", "", 0);
    char *raw = queryProfileString(hini, "String Test", "Raw");
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, "abc");
    checkedFree(raw);
    char *empty = queryProfileString(hini, "String Test", "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    checkedFree(empty);
    // A null key asks for the names of the keys, each ended by a zero and the list by one more: 4
    // + 6 + 1 = 11 bytes.
    char *keys = queryProfileString(hini, "String Test", nullptr);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(std::string(keys, 11), std::string("Raw\0Empty\0", 11));
    checkedFree(keys);
    EXPECT_EQ(queryProfileString(hini, "String Test", "Missing"), nullptr);
    EXPECT_EQ(queryProfileString(hini, "No Such App", nullptr), nullptr);
}

TEST_F(ProfileTest, SettingsStoreKeepsTheBuddyFilterAcrossARestart)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // initializeIni takes no path, so the test moves into its own directory first, to have the
    // profile made there.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    PrfCloseProfile(hini);
    // Keeps TearDown from closing the same handle a second time.
    hini = 0;

    initializeIni(stackHab());
    ASSERT_NE(iniFile, 0u);
    // The second argument is the default, returned as long as nothing is stored for the index.
    EXPECT_EQ(queryIniInt(0, 0x1F), 0x1F);
    setIniInt(0, 5);
    EXPECT_EQ(queryIniInt(0, 0x1F), 5);
    EXPECT_EQ(queryIniInt(1, 7), 7);
    // Neither index 1 nor -1 has a place in the store. A query of index 1 cannot show this, as its
    // default is also 7, so the list of applications is checked below.
    setIniInt(1, 7);
    setIniInt(-1, 7);
    PrfCloseProfile(iniFile);

    initializeIni(stackHab());
    EXPECT_EQ(queryIniInt(0, 0x1F), 5);
    // Null for both names asks for the list of applications. "Buddy List" is 10 characters, with
    // its own zero and the closing one 12 bytes; another stored setting under a new name would
    // make it longer.
    ULONG size = 0;
    EXPECT_TRUE(PrfQueryProfileSize(iniFile, nullptr, nullptr, &size));
    char apps[64] = {};
    PrfQueryProfileData(iniFile, nullptr, nullptr, apps, &size);
    EXPECT_EQ(std::string(apps, size), std::string("Buddy List\0\0", 12)) << "nothing but index 0";
    char filter[8] = {};
    ULONG filterSize = sizeof filter;
    EXPECT_TRUE(PrfQueryProfileData(iniFile, "Buddy List", "Buddy Filter", filter, &filterSize));
    EXPECT_EQ(std::string(filter, filterSize), std::string("\x05\0\0\0", 4));

    // Fewer bytes stored: the rest of the default stays.
    const BYTE one = 0x02;
    // Only the lowest byte of the default 0x1F00 is replaced, which gives 0x1F02.
    PrfWriteProfileData(iniFile, "Buddy List", "Buddy Filter", &one, 1);
    EXPECT_EQ(queryIniInt(0, 0x1F00), 0x1F02);
    PrfCloseProfile(iniFile);
    // The global handle is cleared by hand after closing; with 0 in it a query falls back to its
    // default.
    iniFile = 0;
    EXPECT_EQ(queryIniInt(0, 0x1F), 0x1F) << "closed profile";
    // Goes back before TearDown deletes the directory, so that later tests do not run in one that
    // no longer exists.
    ASSERT_EQ(chdir(previous), 0);
}

} // namespace
