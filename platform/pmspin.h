/* Spin button (WC_SPINBUTTON): shows one value of an array of texts and
 * steps through it with its arrows, the Up, Down and Page keys or the
 * mouse wheel, wrapping at both ends.
 *
 * Up goes to the next value of the array, Down to the previous one. Every
 * change made by the user sends WM_CONTROL (id, SPBN_CHANGE) with mp2 =
 * the spin button; values set by the program send nothing. A read-only
 * spin button only shows its value; an editable one lets the user type
 * any text, which SPBM_QUERYVALUE returns. The window text is the text
 * shown. Keys it does not use go to its owner as WM_CHAR. */
#ifndef PM_SPIN_H
#define PM_SPIN_H

#include "pmtypes.h"

/* Styles */
#define SPBS_SERVANT 0x0000 /* no arrows of its own; still steps with the keys */
#define SPBS_NUMERICONLY 0x0001 /* typing accepts digits and a leading minus only */
#define SPBS_READONLY 0x0002
#define SPBS_JUSTLEFT 0x0008
#define SPBS_JUSTRIGHT 0x0004
#define SPBS_JUSTCENTER 0x000C
#define SPBS_MASTER 0x0010 /* has arrows */

/* Messages */
#define SPBM_SETTEXTLIMIT 0x0200    /* mp1 = the most characters that may be typed; returns TRUE */
#define SPBM_SPINUP 0x0201          /* mp1 = steps; returns TRUE */
#define SPBM_SPINDOWN 0x0202        /* mp1 = steps; returns TRUE */
#define SPBM_SETARRAY 0x0203        /* mp1 = array of texts; mp2 = count; the texts are copied, the first is current; returns TRUE */
#define SPBM_SETCURRENTVALUE 0x0204 /* mp1 = index; returns FALSE for an index outside the array */
/* mp1 = buffer; mp2 = MPFROM2SHORT(buffer size, SPBQ_*).
 * Buffer size 0: the index of the current value (0 for an empty array) is
 * both returned and, when a buffer is given, written to it as a LONG.
 * Otherwise the text shown (for an editable spin button what was typed)
 * is copied, cut to the buffer and zero-terminated, and TRUE returned
 * (FALSE for SPBQ_UPDATEIFVALID when the typed text is no value). */
#define SPBM_QUERYVALUE 0x0205

/* How SPBM_QUERYVALUE treats typed text: the two updating modes make a
 * typed text that equals a value of the array the current value. */
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3

/* WM_CONTROL codes */
#define SPBN_UPARROW 1   /* the user stepped up, before SPBN_CHANGE */
#define SPBN_DOWNARROW 2 /* the user stepped down, before SPBN_CHANGE */
#define SPBN_CHANGE 3

#endif
