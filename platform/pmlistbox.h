/* List box (WC_LISTBOX): a column of text lines, each with a pointer-sized
 * handle of the caller's.
 *
 * The list box copies every text it is given. Lines are as high as the
 * font; the height of the box is never adjusted to whole lines. Selecting
 * a line scrolls it into view. Keys it does not use (Tab, Back-Tab, Enter,
 * Escape...) go to its owner as WM_CHAR. Inserting at the end costs the
 * same however long the list is. */
#ifndef PM_LISTBOX_H
#define PM_LISTBOX_H

#include "pmtypes.h"

/* Several lines may be selected; Space and clicks toggle a line. */
#define LS_MULTIPLESEL 0x0001
/* Accepted for the program's sake: the height is never adjusted. */
#define LS_NOADJUSTPOS 0x0004
/* A horizontal scroll bar for lines wider than the box. */
#define LS_HORZSCROLL 0x0008

/* Messages. An index is a line number from 0, 32 bits wide
 * (MPFROMLONG); the negative LIT_* constants may also come as 16-bit
 * halves (MPFROMSHORT). */
#define LM_QUERYITEMCOUNT 0x0160      /* returns the number of lines */
#define LM_INSERTITEM 0x0161          /* mp1 = index or LIT_END / LIT_SORT*; mp2 = text; returns the new index or LIT_ERROR / LIT_MEMERROR */
#define LM_DELETEITEM 0x0162          /* mp1 = index; returns the lines left */
#define LM_DELETEALL 0x0163           /* returns TRUE */
#define LM_SELECTITEM 0x0164          /* mp1 = index or LIT_NONE (all lines); mp2 = TRUE select, FALSE deselect; returns TRUE on success */
#define LM_QUERYSELECTION 0x0165      /* mp1 = LIT_FIRST or the index after which to look; returns the next selected index or LIT_NONE */
#define LM_SETITEMTEXT 0x0166         /* mp1 = index; mp2 = text; returns TRUE on success */
#define LM_QUERYITEMTEXTLENGTH 0x0167 /* mp1 = index; returns the length in bytes or LIT_ERROR */
#define LM_QUERYITEMTEXT 0x0168       /* mp1 = MPFROM2SHORT(index up to 65535, buffer size); mp2 = buffer; returns the bytes copied, without the terminating zero */
#define LM_SETITEMHANDLE 0x0169       /* mp1 = index; mp2 = handle; returns TRUE on success */
#define LM_QUERYITEMHANDLE 0x016A     /* mp1 = index; returns the handle, 0 for a bad index */

/* Where LM_INSERTITEM puts the line. A sorted insertion compares without
 * regard to ASCII letter case and goes after the lines that compare
 * equal. */
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

/* LM_SELECTITEM and LM_QUERYSELECTION */
#define LIT_NONE (-1)
#define LIT_FIRST (-1)

/* Failures of LM_INSERTITEM and the queries: negative, and distinct from
 * the insertion places, so a result never reads as one of them. */
#define LIT_ERROR (-4)    /* bad index or no text */
#define LIT_MEMERROR (-5) /* out of memory */

/* WM_CONTROL codes (the program needs none) */
#define LN_SELECT 1 /* the user changed the selection */
#define LN_ENTER 2  /* double click on a line */

#endif
