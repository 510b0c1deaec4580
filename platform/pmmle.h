/* Multi-line entry field (WC_MLE).
 *
 * The field keeps the keys that edit its text: printable keys, the editing
 * and cursor keys, Up, Down, the page keys, both Enter keys and the
 * clipboard, select-all and undo sequences. Escape, Back-Tab, Tab with
 * MLS_IGNORETAB and every other key go to its owner as WM_CHAR. A subclass
 * sees each key first and may swallow it. Line breaks in its text are
 * "\n"; the text is UTF-8 and its length is counted in bytes. */
#ifndef PM_MLE_H
#define PM_MLE_H

#include "pmtypes.h"

/* Styles */
#define MLS_BORDER 0x0001
#define MLS_WORDWRAP 0x0002
#define MLS_VSCROLL 0x0004
#define MLS_HSCROLL 0x0008
#define MLS_READONLY 0x0010
/* Tab is the owner's; without this style Tab inserts a tab character. */
#define MLS_IGNORETAB 0x0020
/* The last line never scrolls above the bottom edge. */
#define MLS_LIMITVSCROLL 0x0080

/* Messages */
#define MLM_QUERYTEXTLENGTH 0x01C0 /* returns the text's length in bytes, 0 when empty */

#endif
