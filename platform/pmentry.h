/* One-line entry field (WC_ENTRYFIELD).
 *
 * The field keeps the keys that edit its text; Tab, Back-Tab, Enter,
 * Escape and the other keys it does not use go to its owner as WM_CHAR.
 * It holds at most 1024 characters unless EM_SETTEXTLIMIT says otherwise;
 * longer text, typed or set, is cut at the limit. */
#ifndef PM_ENTRY_H
#define PM_ENTRY_H

#include "pmtypes.h"

/* Keeps the cursor in view while typing past the right edge. The field
 * always does; the style is accepted for the program's sake. */
#define ES_AUTOSCROLL 0x0004
/* Extra space between the border and the text. */
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0040
/* Shows every character as a mask; the text itself is kept. */
#define ES_UNREADABLE 0x0080

/* Messages */
#define EM_SETTEXTLIMIT 0x0140   /* mp1 = the limit in characters; returns TRUE */
#define EM_QUERYTEXTLIMIT 0x0141 /* returns the limit */

/* WM_CONTROL codes, sent to the owner with mp2 = the field */
#define EN_CHANGE 0x0004 /* the text changed, typed or set */

#endif
