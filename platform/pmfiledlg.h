/* The standard file dialog: open and save-as, modal or modeless.
 *
 * The dialog is a window of the layer with a handle, window words and a
 * dialog procedure. From WM_INITDLG on (mp2 the FILEDLG), its QWL_USER
 * holds the FILEDLG. When the user chooses a file (OK, Enter) szFullFile
 * receives its full path and lReturn DID_OK; Cancel, Escape, the close
 * button and a WM_CLOSE posted to the dialog's handle (also from another
 * thread) end it with DID_CANCEL, szFullFile unchanged. lReturn reads
 * DID_CANCEL until a file is chosen, so a dialog the program destroys
 * itself ends as a cancel too. Then the dialog window is destroyed:
 * its procedure gets WM_DESTROY with lReturn and szFullFile final and the
 * FILEDLG still in QWL_USER; the layer does not touch the FILEDLG after
 * that, so the procedure may free it once WinDefFileDlgProc has processed
 * the message.
 *
 * A path that does not fit szFullFile (259 bytes and the zero) is refused
 * with a message and the dialog stays open: a cut path names another file.
 * Save-as dialogs ask before a chosen file that exists is replaced; open
 * dialogs take existing files only. GUI thread only. */
#ifndef PM_FILEDLG_H
#define PM_FILEDLG_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CCHMAXPATH
#define CCHMAXPATH 260
#endif

/* Dialog results */
#ifndef DID_OK
#define DID_OK 1
#endif
#ifndef DID_CANCEL
#define DID_CANCEL 2
#endif

/* fl. FDS_CENTER centres the dialog on the screen, else it is placed at
 * x, y (desktop coordinates of its lower-left corner). FDS_SAVEAS_DIALOG
 * makes a save-as dialog, else it is an open dialog. FDS_MODELESS makes
 * WinFileDlg return at once. The others are accepted and change nothing:
 * the layout is always the standard one (no custom templates from hMod,
 * no help or apply button), the file list is always enabled, volumes need
 * no preloading, there are no extended attributes, and one file is
 * chosen. */
#define FDS_CENTER 0x00000001u
#define FDS_CUSTOM 0x00000002u
#define FDS_FILTERUNION 0x00000004u
#define FDS_HELPBUTTON 0x00000008u
#define FDS_APPLYBUTTON 0x00000010u
#define FDS_PRELOAD_VOLINFO 0x00000020u
#define FDS_MODELESS 0x00000040u
#define FDS_INCLUDE_EAS 0x00000080u
#define FDS_OPEN_DIALOG 0x00000100u
#define FDS_SAVEAS_DIALOG 0x00000200u
#define FDS_MULTIPLESEL 0x00000400u
#define FDS_ENABLEFILELB 0x00000800u
/* A folder is chosen instead of a file: the dialog lists folders only and
 * szFullFile receives the chosen folder's path. */
#define FDS_FOLDER_DIALOG 0x00001000u

/* lSRC */
#define FDS_SUCCESSFUL 0

typedef struct _FILEDLG {
    ULONG cbSize;      /* at least sizeof(FILEDLG) */
    ULONG fl;          /* FDS_* */
    uintptr_t ulUser;  /* the caller's: pointer-sized, to hold a record */
    LONG lReturn;      /* DID_OK or DID_CANCEL */
    LONG lSRC;         /* FDS_SUCCESSFUL once the dialog is open */
    PSZ pszTitle;      /* null: the standard title */
    PSZ pszOKButton;   /* null: the standard text */
    PFNWP pfnDlgProc;  /* null: WinDefFileDlgProc */
    PSZ pszIType;      /* not used */
    HMODULE hMod;      /* not used */
    CHAR szFullFile[CCHMAXPATH]; /* in: the initial file, out: the choice */
    USHORT usDlgId;    /* the dialog window's id */
    SHORT x;
    SHORT y;
    SHORT sEAType;     /* not used */
} FILEDLG, *PFILEDLG;

/* Opens the dialog; parent and owner as for a frame (the dialog is always
 * a top-level window, kept over its owner). The initial szFullFile gives
 * the folder (a directory part, or a name ending in "/") and the
 * preselected name (the last part); empty starts in the current folder.
 * Modal: returns once the dialog has ended, with lReturn set; posted
 * messages are dispatched meanwhile, and a WM_QUIT ends the dialog as a
 * cancel and is posted again for the outer loop. The handle returned is
 * then no longer valid. Modeless: returns the live dialog handle at once;
 * the result arrives with WM_DESTROY. Returns 0 when the dialog cannot be
 * made (null or short FILEDLG, not on the GUI thread). */
HWND WinFileDlg(HWND parent, HWND owner, PFILEDLG pfild);

/* The dialog procedure's default processing; a procedure of its own
 * passes every message it does not swallow here. */
MRESULT WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#ifdef __cplusplus
}
#endif

#endif
