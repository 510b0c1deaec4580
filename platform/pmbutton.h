/* Push buttons and check boxes (WC_BUTTON).
 *
 * A push button posts WM_COMMAND (its id, CMDSRC_PUSHBUTTON) to its owner
 * when clicked with the mouse or Space. An auto check box toggles itself
 * and then sends WM_CONTROL (id, BN_CLICKED) with mp2 = the button, so
 * BM_QUERYCHECK already answers the new state. A "~" in the text marks the
 * mnemonic letter, shown underlined ("~~" is a tilde); the keys it stands
 * for are the owner's business. */
#ifndef PM_BUTTON_H
#define PM_BUTTON_H

#include "pmtypes.h"

/* Primary styles (low four bits). */
#define BS_PUSHBUTTON 0x0000
#define BS_AUTOCHECKBOX 0x0002
#define BS_PRIMARYSTYLES 0x000F

/* A click with the mouse leaves the focus where it was (a Send button
 * beside the field being typed in). */
#define BS_NOPOINTERFOCUS 0x0010
/* Shows the image of the control data instead of the text. May be added
 * to QWL_STYLE after creation; it is read when the next control data or
 * text arrives. */
#define BS_ICON 0x0080
/* Drawn as the default button. Only the look: Enter is the owner's. */
#define BS_DEFAULT 0x0400

/* Messages */
#define BM_SETCHECK 0x0120   /* mp1 = 1 checked, 0 unchecked; returns the old state */
#define BM_QUERYCHECK 0x0121 /* returns 1 or 0 */

/* WM_CONTROL codes */
#define BN_CLICKED 1

/* Control data, at creation or with WM_SETWINDOWPARAMS (WPM_CTLDATA).
 * hImage is pointer-sized, so the record keeps natural alignment and is
 * 16 bytes on 64 bits (10 only where a handle has 4 bytes): set cb to
 * sizeof(BTNCDATA). A shorter record cannot hold the handle and is
 * refused. */
typedef struct _BTNCDATA {
    USHORT cb;
    USHORT fsCheckState;
    USHORT fsHiliteState;
    HPOINTER hImage;
} BTNCDATA, *PBTNCDATA;

#endif
