/* Scroll bar (WC_SCROLLBAR).
 *
 * The scroll bar tells its owner what the user asks for with WM_VSCROLL
 * (vertical) or WM_HSCROLL: mp1 = its id, mp2 = MPFROM2SHORT(position,
 * SB_*). It does not move itself for line and page commands: the owner
 * answers with SBM_SETPOS. While the slider is dragged it follows the
 * pointer and reports SB_SLIDERTRACK continuously; at release it reports
 * SB_SLIDERPOSITION and returns to the position last set by the owner.
 * Every action ends with SB_ENDSCROLL. With the focus, the arrow keys of
 * its direction and the Page keys act as its buttons and trough, Home and
 * End give SB_SLIDERPOSITION with the first and last position; other keys
 * go to the owner. Positions run from posFirst (top or left) to posLast.
 * A disabled scroll bar takes no input.
 *
 * Its class procedure may serve a superclass (WinQueryClassInfo). */
#ifndef PM_SCROLLBAR_H
#define PM_SCROLLBAR_H

#include "pmtypes.h"

/* Styles */
#define SBS_HORZ 0x0000
#define SBS_VERT 0x0001
/* Accepted for the program's sake: the slider is always sized from the
 * visible and total counts. */
#define SBS_THUMBSIZE 0x0002
/* Accepted for the program's sake: the slider always moves with the
 * pointer while dragged. */
#define SBS_AUTOTRACK 0x0004

/* Messages */
#define SBM_SETSCROLLBAR 0x01A0 /* mp1 = position; mp2 = MPFROM2SHORT(first, last); returns TRUE */
#define SBM_SETPOS 0x01A1       /* mp1 = position (16 bits), kept within the range; returns TRUE */
#define SBM_QUERYPOS 0x01A2     /* returns the position */
#define SBM_QUERYRANGE 0x01A3   /* returns MRFROM2SHORT(first, last) */
#define SBM_SETTHUMBSIZE 0x01A4 /* mp1 = MPFROM2SHORT(visible, total); returns TRUE */

/* Commands in the high half of WM_VSCROLL / WM_HSCROLL mp2 */
#define SB_LINEUP 1
#define SB_LINELEFT 1
#define SB_LINEDOWN 2
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGELEFT 3
#define SB_PAGEDOWN 4
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

/* Control data, at creation or with WM_SETWINDOWPARAMS (WPM_CTLDATA):
 * 14 bytes. The slider's size is cVisible out of cTotal. */
typedef struct _SBCDATA {
    USHORT cb;
    USHORT sHilite;
    SHORT posFirst;
    SHORT posLast;
    SHORT posThumb;
    SHORT cVisible;
    SHORT cTotal;
} SBCDATA, *PSBCDATA;

#endif
