/* The font and colour palettes: a font or colour dropped on a control sets
 * that presentation parameter on it, which the control learns from
 * WM_PRESPARAMCHANGED; drops elsewhere change nothing. */
#include "internal.h"
#include "pmbutton.h"
#include "pmpalette.h"
#include "pmpresparam.h"
#include "pmtest.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drops fonts and colours on a button and checks what arrives there. The fixture builds a frame, a
// client and a button, and two window procedures append each WM_PRESPARAMCHANGED they see to one
// shared list. A test then either calls pmDropPresParam directly or drags a palette entry with
// simulated mouse events, and compares the list, the window's own parameters and the Qt widget's
// look. The list has to be emptied after setup, and the queue pumped after input, before the
// results mean anything.
struct Change {
    HWND hwnd;
    ULONG id;
};

std::vector<Change> changes;
// The procedure that WinSubclassWindow replaced, set anew for each test's button; watchButton
// needs it for every message.
PFNWP buttonOriginal;

MRESULT EXPENTRY watchButton(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED)
        changes.push_back({hwnd, LONGFROMMP(mp1)});
    // The message still has to reach the button's own procedure, since the tests also check that
    // the widget takes on the new font or colour.
    return buttonOriginal(hwnd, msg, mp1, mp2);
}

// The client records as well, so a drop that wrongly landed on it would show up in the list.
MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PRESPARAMCHANGED)
        changes.push_back({hwnd, LONGFROMMP(mp1)});
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// QPF_NOINHERIT keeps a parent's value from passing for the window's own. The result keeps the
// stored terminating zero, so callers compare with font + '\0'; a parameter that is not set gives
// an empty string.
std::string ownParam(HWND hwnd, ULONG id)
{
    char buf[128];
    ULONG n = WinQueryPresParam(hwnd, id, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT);
    return std::string(buf, n);
}

// Returns -1 when the window has no colour of its own, a value no 0xRRGGBB colour can have.
LONG ownColor(HWND hwnd, ULONG id)
{
    LONG rgb = -1;
    return WinQueryPresParam(hwnd, id, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT) == 4 ? rgb : -1;
}

class PaletteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // A static, so the class is registered once per process and later tests check the
        // remembered result.
        static BOOL registered = WinRegisterClass(hab, "Palette Test Client", clientProc, 0, 0);
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Palette Test Client", "Palette test",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 200, 400, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        button = WinCreateWindow(client, WC_BUTTON, "Login", WS_VISIBLE, 20, 20, 160, 60, client, HWND_TOP,
                                 3, nullptr, nullptr);
        ASSERT_NE(button, 0u);
        buttonOriginal = WinSubclassWindow(button, watchButton);
        // Messages from creating and showing the windows are dispatched first; clearing afterwards
        // leaves the list to what the test itself causes.
        pmPump(20);
        changes.clear();
    }

    void TearDown() override
    {
        // Either handle may be 0 or already closed here, so the results are ignored.
        WinClosePalette(fonts);
        WinClosePalette(colors);
        WinDestroyWindow(frame);
        pmPump(10);
    }

    static POINTL desktopCentreOf(HWND hwnd)
    {
        // The centre is taken in the window's own coordinates and then mapped: a 160 by 60 button
        // gives (80, 30) before the mapping to the desktop.
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        POINTL p = {(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
        WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
        return p;
    }

    static QWidget *paletteWidget(const char *name)
    {
        // A palette closed from its title bar still exists but is hidden, so only a visible one
        // counts.
        for (QWidget *t : QApplication::topLevelWidgets())
            if (t->objectName() == QLatin1String(name) && t->isVisible())
                return t;
        return nullptr;
    }

    static QListWidget *entries(QWidget *palette) { return palette->findChild<QListWidget *>(); }

    /* Opens a palette at a place of its own, clear of the frame. */
    QWidget *openAt(HWND *handle, HWND (*open)(HWND), const char *name)
    {
        *handle = open(client);
        // Expectations that do not return, because gtest's ASSERT macros cannot be used in a
        // function that returns a value; callers assert on the returned pointer.
        EXPECT_NE(*handle, 0u);
        QWidget *palette = paletteWidget(name);
        EXPECT_NE(palette, nullptr);
        if (palette)
            palette->move(480, 40);
        pmPump(20);
        return palette;
    }

    /* Drags the entry from the palette with the mouse and lets it go over
     * hwnd's centre, through the queue as real input goes. */
    void dragEntry(QWidget *palette, QListWidgetItem *item, HWND hwnd, Qt::KeyboardModifiers atRelease)
    {
        QListWidget *list = entries(palette);
        // Scrolling comes first, as the item's rectangle is relative to the viewport and must lie
        // inside it to be pressed.
        list->scrollToItem(item);
        QPoint from = list->viewport()->mapTo(palette, list->visualItemRect(item).center());
        QWidget *target = pmWidget(hwnd);
        // All mouse events go to the palette's window, so the target is expressed in its
        // coordinates and may well lie outside it.
        QPoint to = palette->mapFromGlobal(target->mapToGlobal(target->rect().center()));
        QWindow *window = palette->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        pmPump(20);
        QTest::mouseMove(window, from + QPoint(10, 10));
        pmPump(20);
        QTest::mouseMove(window, to);
        pmPump(20);
        // The modifiers are given with the release alone; press and moves carry none, so Ctrl
        // counts by its state when the button is let go.
        QTest::mouseRelease(window, Qt::LeftButton, atRelease, to);
        pmPump(20);
    }

    // Keeps order and repeats, so comparing with a one-element vector also proves that the control
    // was told exactly once.
    std::vector<ULONG> changesAt(HWND hwnd) const
    {
        std::vector<ULONG> out;
        for (const Change &c : changes)
            if (c.hwnd == hwnd)
                out.push_back(c.id);
        return out;
    }

    HWND frame = 0;
    HWND client = 0;
    HWND button = 0;
    HWND fonts = 0;
    HWND colors = 0;
};

TEST_F(PaletteTest, FontDropSetsTheFontOfTheControlUnderThePointer)
{
    std::string family = pmWindowFont(0).family().toStdString();
    std::string font = "12." + family;
    POINTL at = desktopCentreOf(button);
    // The length includes the terminating zero: "12.Helv" would be passed as 8 bytes. The return
    // value is the window that took the parameter.
    EXPECT_EQ(pmDropPresParam(at.x, at.y, PP_FONTNAMESIZE, (ULONG)font.size() + 1, font.c_str()), button);
    EXPECT_EQ(changesAt(button), std::vector<ULONG>{PP_FONTNAMESIZE});
    EXPECT_EQ(ownParam(button, PP_FONTNAMESIZE), font + '\0');
    EXPECT_EQ(pmWidget(button)->font().pointSize(), 12);
    EXPECT_TRUE(ownParam(client, PP_FONTNAMESIZE).empty());
}

TEST_F(PaletteTest, DropOutsideOurWindowsChangesNothing)
{
    fonts = WinOpenFontPalette(client);
    QWidget *palette = paletteWidget("fontPalette");
    ASSERT_NE(palette, nullptr);
    palette->move(480, 40);
    pmPump(20);
    LONG screenHeight = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    QPoint overPalette = palette->mapToGlobal(palette->rect().center());
    const struct {
        const char *name;
        POINTL at;
    } places[] = {
        {"bare desktop", {5, 5}},
        {"the palette itself", {overPalette.x(), screenHeight - 1 - overPalette.y()}},
    };
    const char font[] = "10.Helv";
    for (const auto &p : places) {
        SCOPED_TRACE(p.name);
        changes.clear();
        EXPECT_EQ(pmDropPresParam(p.at.x, p.at.y, PP_FONTNAMESIZE, sizeof font, font), 0u);
        EXPECT_TRUE(changes.empty());
    }
    EXPECT_TRUE(ownParam(button, PP_FONTNAMESIZE).empty());
}

TEST_F(PaletteTest, FontListOffersTheDesktopFamiliesAsPointsDotFace)
{
    QWidget *palette = openAt(&fonts, WinOpenFontPalette, "fontPalette");
    ASSERT_NE(palette, nullptr);
    QListWidget *list = entries(palette);
    ASSERT_GT(list->count(), 0);
    std::string standard = "9." + pmWindowFont(0).family().toStdString();
    bool hasStandard = false;
    for (int i = 0; i < list->count(); i++) {
        QListWidgetItem *item = list->item(i);
        std::string text = item->text().toStdString();
        SCOPED_TRACE(text);
        // The entry's data is the exact bytes to be dropped, the text with its terminating zero.
        EXPECT_EQ(item->data(Qt::UserRole).toByteArray(), QByteArray(text.c_str(), (int)text.size() + 1));
        QFont f;
        ASSERT_TRUE(pmFontFromString(text.c_str(), &f));
        EXPECT_EQ(f.pointSize(), 9);
        hasStandard = hasStandard || text == standard;
    }
    EXPECT_TRUE(hasStandard) << standard;
}

TEST_F(PaletteTest, DraggingAFontOntoAControl)
{
    QWidget *palette = openAt(&fonts, WinOpenFontPalette, "fontPalette");
    ASSERT_NE(palette, nullptr);
    QListWidget *list = entries(palette);
    ASSERT_GT(list->count(), 0);
    // The last entry is the one most likely to need scrolling into view.
    QListWidgetItem *item = list->item(list->count() - 1);
    std::string font = item->text().toStdString();
    dragEntry(palette, item, button, Qt::NoModifier);
    EXPECT_EQ(changesAt(button), std::vector<ULONG>{PP_FONTNAMESIZE});
    EXPECT_EQ(ownParam(button, PP_FONTNAMESIZE), font + '\0');
    EXPECT_FALSE(QApplication::overrideCursor()) << "the drag cursor ends with the drag";
}

TEST_F(PaletteTest, DraggingAColourSetsForegroundOrWithCtrlBackground)
{
    const struct {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        ULONG id;
        ULONG other;
        QPalette::ColorRole role;
    } cases[] = {
        {"plain", Qt::NoModifier, PP_FOREGROUNDCOLOR, PP_BACKGROUNDCOLOR, QPalette::ButtonText},
        {"Ctrl", Qt::ControlModifier, PP_BACKGROUNDCOLOR, PP_FOREGROUNDCOLOR, QPalette::Button},
    };
    QWidget *palette = openAt(&colors, WinOpenColorPalette, "colorPalette");
    ASSERT_NE(palette, nullptr);
    QListWidget *list = entries(palette);
    const LONG red = 0xFF0000;
    QListWidgetItem *redItem = nullptr;
    // Compares the raw bytes of a LONG in the host's own byte order, the form in which the entry
    // holds its colour.
    for (int i = 0; i < list->count(); i++)
        if (list->item(i)->data(Qt::UserRole).toByteArray() == QByteArray((const char *)&red, sizeof red))
            redItem = list->item(i);
    ASSERT_NE(redItem, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both colours are removed so that the second case does not see the first one's result,
        // and the list is cleared after that so removal notices are not counted.
        WinRemovePresParam(button, PP_FOREGROUNDCOLOR);
        WinRemovePresParam(button, PP_BACKGROUNDCOLOR);
        changes.clear();
        dragEntry(palette, redItem, button, c.modifiers);
        EXPECT_EQ(changesAt(button), std::vector<ULONG>{c.id});
        EXPECT_EQ(ownColor(button, c.id), red);
        EXPECT_EQ(ownColor(button, c.other), -1);
        EXPECT_EQ(pmWidget(button)->palette().color(c.role), QColor(Qt::red));
    }
}

TEST_F(PaletteTest, OnePaletteOfEachKind)
{
    fonts = WinOpenFontPalette(client);
    ASSERT_NE(fonts, 0u);
    // Opening again gives the existing palette's handle, even with another owner.
    EXPECT_EQ(WinOpenFontPalette(0), fonts);
    colors = WinOpenColorPalette(client);
    EXPECT_NE(colors, fonts);

    paletteWidget("fontPalette")->close();
    EXPECT_EQ(paletteWidget("fontPalette"), nullptr);
    EXPECT_TRUE(WinIsWindow(0, fonts)) << "the title bar's close only hides it";
    EXPECT_EQ(WinOpenFontPalette(client), fonts);
    EXPECT_NE(paletteWidget("fontPalette"), nullptr);

    EXPECT_TRUE(WinClosePalette(fonts));
    // The handle is invalid as soon as the palette is closed, while the widget is looked for only
    // after a pump.
    EXPECT_FALSE(WinIsWindow(0, fonts));
    EXPECT_FALSE(WinClosePalette(fonts));
    EXPECT_FALSE(WinClosePalette(client));
    pmPump(10);
    EXPECT_EQ(paletteWidget("fontPalette"), nullptr);
}

} // namespace
