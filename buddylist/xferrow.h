/* The transfer row of the buddy list window (item 3 of its stack): a
 * read-only spin button (200) of the local file names of the running
 * transfers, newest first, and a percent bar (201) with the progress of
 * the transfer the spin button shows. The row is 0 pixels high while no
 * transfer is tracked.
 *
 * Everything here runs on the GUI thread and reads
 * libpurple only under the libpurple lock. hwnd is the buddy list's
 * top-level stack. */
#ifndef PARLOVI_XFERROW_H
#define PARLOVI_XFERROW_H

#include "pmwin.h"

typedef struct _PurpleXfer PurpleXfer;
typedef struct _GSList GSList;

#define XFERROW_SHOWN_HEIGHT 32
/* The percent bar counts in thousandths. */
#define XFERROW_BAR_RANGE 1000

/* The transfer row's userData points at it once the first transfer came. */
typedef struct _XferList {
    ULONG count;
    GSList *xfers; /* PurpleXfer *, newest first; no reference is taken */
} XferList;

/* WM_XFERADD: tracks xfer, shows the row and the oldest transfer. */
void addXferToRow(HWND hwnd, PurpleXfer *xfer);
/* WM_XFERDESTROY: forgets xfer; the last one gone hides the row. */
void removeXferFromRow(HWND hwnd, PurpleXfer *xfer);
/* WM_XFERPROGRESS: moves the bar when xfer is the one shown. */
void showXferProgress(HWND hwnd, PurpleXfer *xfer);
/* SPBN_CHANGE of the spin button: the bar follows the user's choice. */
void showChosenXfer(HWND hwnd);
/* WM_DESTROY: frees the list and its cells. */
void freeXferRow(HWND hwnd);

/* The tracked transfers, or null before the first one. */
XferList *xferRowList(HWND hwnd);

#endif
