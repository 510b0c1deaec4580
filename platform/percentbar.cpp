/* The percent bar "Parlovi Progress Bar": a bar filled from the left in
 * proportion to a position within a range, in a colour that darkens the
 * less is done. Used by the progress window and the buddy list's transfer
 * row. */
#include "pmpercent.h"

#include "pmcolor.h"
#include "pmgpi.h"

#include <stdint.h>

/* Window words: 4-byte offsets of the class's 12 bytes. */
#define QWL_MAXIMUM 0
#define QWL_SECOND 4
#define QWL_POSITION 8

/* The maximum when it is above the second value, else 1. */
static ULONG barDivisor(HWND hwnd)
{
    ULONG maximum = WinQueryWindowULong(hwnd, QWL_MAXIMUM);
    ULONG second = WinQueryWindowULong(hwnd, QWL_SECOND);
    return maximum > second ? maximum : 1;
}

/* 64 bits, so that a large position or a wide bar cannot wrap the product. */
static ULONG scaled(ULONG value, ULONG factor, ULONG divisor)
{
    return (ULONG)((uint64_t)value * factor / divisor);
}

static int band(ULONG percent)
{
    return percent < 25 ? 0 : percent < 50 ? 1 : percent < 75 ? 2 : 3;
}

static LONG bandColor(ULONG percent)
{
    static const LONG colors[] = {CLR_DARKRED, CLR_RED, CLR_YELLOW, CLR_GREEN};
    return colors[band(percent)];
}

static void advance(HWND hwnd, ULONG delta)
{
    ULONG d = barDivisor(hwnd);
    ULONG old = WinQueryWindowULong(hwnd, QWL_POSITION);
    ULONG now = old + delta;
    WinSetWindowULong(hwnd, QWL_POSITION, now);
    if (band(scaled(old, 100, d)) != band(scaled(now, 100, d))) {
        WinInvalidateRect(hwnd, NULL, FALSE);
        return;
    }
    RECTL bar;
    WinQueryWindowRect(hwnd, &bar);
    ULONG width = (ULONG)(bar.xRight - bar.xLeft);
    RECTL strip = bar;
    strip.xLeft = bar.xLeft + (LONG)scaled(width, old, d);
    strip.xRight = bar.xLeft + (LONG)scaled(width, now, d);
    WinInvalidateRect(hwnd, &strip, FALSE);
}

static void paint(HWND hwnd)
{
    RECTL update;
    HPS hps = WinBeginPaint(hwnd, 0, &update);
    RECTL bar;
    WinQueryWindowRect(hwnd, &bar);
    ULONG d = barDivisor(hwnd);
    ULONG p = WinQueryWindowULong(hwnd, QWL_POSITION);
    LONG split = (LONG)scaled((ULONG)(bar.xRight - bar.xLeft), p, d);
    if (split > update.xLeft) {
        RECTL filled = {update.xLeft, update.yBottom, split, update.yTop};
        WinFillRect(hps, &filled, bandColor(scaled(p, 100, d)));
    }
    if (split < update.xRight) {
        RECTL rest = {split, update.yBottom, update.xRight, update.yTop};
        WinFillRect(hps, &rest, CLR_NEUTRAL);
    }
    WinEndPaint(hps);
}

MRESULT EXPENTRY pmPercentProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        WinSetWindowULong(hwnd, QWL_MAXIMUM, 1);
        WinSetWindowULong(hwnd, QWL_SECOND, 0);
        WinSetWindowULong(hwnd, QWL_POSITION, 0);
        break;
    case WM_PROGRESSRANGE:
        WinSetWindowULong(hwnd, QWL_MAXIMUM, LONGFROMMP(mp1));
        WinSetWindowULong(hwnd, QWL_SECOND, LONGFROMMP(mp2));
        break;
    case WM_PROGRESSPOS: {
        ULONG position = LONGFROMMP(mp1);
        ULONG stored = WinQueryWindowULong(hwnd, QWL_POSITION);
        if (stored > position) {
            WinSetWindowULong(hwnd, QWL_POSITION, position);
            WinInvalidateRect(hwnd, NULL, FALSE);
        } else {
            WinSendMsg(hwnd, WM_PROGRESSADVANCE, MPFROMLONG(position - stored), 0);
        }
        break;
    }
    case WM_PROGRESSADVANCE:
        advance(hwnd, LONGFROMMP(mp1));
        break;
    case WM_PAINT:
        paint(hwnd);
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
