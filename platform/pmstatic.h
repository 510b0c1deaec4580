/* Static text (WC_STATIC): a label that never takes the focus. */
#ifndef PM_STATIC_H
#define PM_STATIC_H

#include "pmtypes.h"

#define SS_TEXT 0x0001

/* Placement of the text in the window. Left and top are the defaults. */
#define DT_LEFT 0x0000
#define DT_CENTER 0x0010
#define DT_RIGHT 0x0020
#define DT_TOP 0x0000
#define DT_VCENTER 0x0040
#define DT_BOTTOM 0x0080
/* Breaks lines between words to fit the width. */
#define DT_WORDBREAK 0x0100
/* A "~" marks the mnemonic letter, shown underlined ("~~" is a tilde);
 * Alt with it moves the focus to the next control that takes it. */
#define DT_MNEMONIC 0x2000

#endif
