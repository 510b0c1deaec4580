/*
 * Turns colour indexes into RGB values of the form 0xRRGGBB. pmColorIndexToRgb finds the plain
 * indexes in a fixed table and hands the system range to systemColor, which maps each index to a
 * role of the application's palette. The palette is read at each call, so a changed theme shows
 * without a cache to refresh. A result of -1 means no colour, and WinQuerySysColor answers 0,
 * black, for it.
 */
#include "internal.h"
#include "pmcolor.h"

#include <QApplication>
#include <QPalette>

/* The sixteen indexed colours, CLR_BACKGROUND to CLR_PALEGRAY. */
static const LONG indexColors[16] = {
    0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0x000000,
    0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC,
};

static LONG rgbOf(const QColor &c)
{
    // Drops the alpha byte: opaque white, 0xFFFFFFFF, becomes 0xFFFFFF. No colour can then be
    // taken for -1.
    return (LONG)(c.rgb() & 0xFFFFFF);
}

static LONG systemColor(LONG clr)
{
    if (!qApp)
        return -1;
    QPalette pal = QApplication::palette();
    switch (clr) {
    case SYSCLR_DIALOGBACKGROUND:
    case SYSCLR_BACKGROUND:
    case SYSCLR_MENU:
    case SYSCLR_BUTTONMIDDLE:
    case SYSCLR_PAGEBACKGROUND:
    case SYSCLR_APPWORKSPACE:
        return rgbOf(pal.color(QPalette::Window));
    case SYSCLR_WINDOW:
    case SYSCLR_ENTRYFIELD:
    case SYSCLR_FIELDBACKGROUND:
    case SYSCLR_HELPBACKGROUND:
        return rgbOf(pal.color(QPalette::Base));
    case SYSCLR_OUTPUTTEXT:
    case SYSCLR_WINDOWTEXT:
    case SYSCLR_WINDOWSTATICTEXT:
    case SYSCLR_MENUTEXT:
    case SYSCLR_HELPTEXT:
    case SYSCLR_ICONTEXT:
        return rgbOf(pal.color(QPalette::WindowText));
    case SYSCLR_HILITEBACKGROUND:
    case SYSCLR_MENUHILITEBGND:
    case SYSCLR_ACTIVETITLE:
        return rgbOf(pal.color(QPalette::Highlight));
    case SYSCLR_HILITEFOREGROUND:
    case SYSCLR_MENUHILITE:
    case SYSCLR_ACTIVETITLETEXT:
        return rgbOf(pal.color(QPalette::HighlightedText));
    case SYSCLR_BUTTONLIGHT:
    case SYSCLR_SHADOWHILITEFGND:
        return rgbOf(pal.color(QPalette::Light));
    case SYSCLR_BUTTONDARK:
    case SYSCLR_SHADOW:
    case SYSCLR_SHADOWTEXT:
        return rgbOf(pal.color(QPalette::Dark));
    case SYSCLR_MENUDISABLEDTEXT:
        return rgbOf(pal.color(QPalette::Disabled, QPalette::WindowText));
    // A system index without a case of its own gets the palette's middle shade.
    default:
        return rgbOf(pal.color(QPalette::Mid));
    }
}

LONG pmColorIndexToRgb(LONG index)
{
    // The index is used without an offset, so the table relies on CLR_BACKGROUND being 0.
    if (index >= CLR_BACKGROUND && index <= CLR_PALEGRAY)
        return indexColors[index];
    if (index == CLR_WHITE)
        return 0xFFFFFF;
    if (index == CLR_BLACK)
        return 0x000000;
    if (index >= SYSCLR_SHADOWHILITEBGND && index <= SYSCLR_HELPHILITE)
        return systemColor(index);
    return -1;
}

LONG WinQuerySysColor(HWND, LONG clr, LONG)
{
    LONG rgb = pmColorIndexToRgb(clr);
    return rgb < 0 ? 0 : rgb;
}
