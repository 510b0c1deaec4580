/* The font and colour palettes: small windows from which the user drags a
 * font or a colour onto any control of the program. The drop sets that
 * presentation parameter on the window under the pointer, which then gets
 * WM_PRESPARAMCHANGED: PP_FONTNAMESIZE ("points.face" with its zero), or
 * PP_FOREGROUNDCOLOR (4-byte RGB), PP_BACKGROUNDCOLOR while Ctrl is held.
 *
 * There is one palette of each kind: opening it again shows the one that
 * is open and returns its handle. Closing its window from the title bar
 * only hides it. */
#ifndef PM_PALETTE_H
#define PM_PALETTE_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

HWND WinOpenFontPalette(HWND owner);
HWND WinOpenColorPalette(HWND owner);
/* FALSE for a handle that is not an open palette. */
BOOL WinClosePalette(HWND palette);

/* What a palette's drop does at the desktop point (x, y), y-up: sets the
 * parameter on the window there. Returns that window, or 0 (and changes
 * nothing) when the point is over none of the program's windows. */
HWND pmDropPresParam(LONG x, LONG y, ULONG id, ULONG cbValue, const void *value);

#ifdef __cplusplus
}
#endif

#endif
