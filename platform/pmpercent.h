/* Percent bar (WC_PERCENTBAR): a bar filled from the left in proportion to
 * a position within a range, in a colour that darkens the less is done.
 * Registered by the program with pmPercentProc, class style 0 and
 * PERCENTBAR_WINDOW_WORDS bytes of window words (maximum, second value,
 * position). */
#ifndef PM_PERCENT_H
#define PM_PERCENT_H

#include "pmwin.h"

#define WC_PERCENTBAR "Parlovi Progress Bar"
#define PERCENTBAR_WINDOW_WORDS 12

/* Messages, numbered among the program's own user messages, which the
 * progress window passes on unchanged. */
#define WM_PROGRESSRANGE (WM_USER + 0x09)   /* mp1 maximum, mp2 second value */
#define WM_PROGRESSPOS (WM_USER + 0x0A)     /* mp1 position */
#define WM_PROGRESSADVANCE (WM_USER + 0x0B) /* mp1 steps to add */

MRESULT EXPENTRY pmPercentProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
