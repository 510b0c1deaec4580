/* Message boxes.
 *
 * WinMessageBox shows a modal box and returns the button pressed. While it
 * is open, posted messages keep being dispatched (thread 1 may be waiting
 * for one of them) and the program's other windows take no input. Escape
 * and closing the box answer Cancel, or No where there is no Cancel; a
 * box with a single button answers that button. A WM_QUIT met while the
 * box is open ends it with MBID_ERROR and is posted again for the outer
 * loop. GUI thread only. */
#ifndef PM_MSGBOX_H
#define PM_MSGBOX_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buttons (one of) */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007

/* Icons (one of) */
#define MB_NOICON 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_INFORMATION 0x0030
#define MB_ICONHAND 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_ERROR MB_ICONHAND

/* The button that has the focus and answers Enter. */
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200

/* Both keep input away from every other window of the program: there is
 * no system to make modal beyond it. */
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000

/* Accepted; every box can be moved. */
#define MB_MOVEABLE 0x4000

/* Answers */
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

/* The box is placed over the owner's window; parent and idWindow are
 * accepted for the program's sake. text and title may be null. */
ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ title, ULONG idWindow,
                    ULONG style);

#ifdef __cplusplus
}
#endif

#endif
