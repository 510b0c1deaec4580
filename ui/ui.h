/* Sessions and accounts: the session manager, the session editor, the
 * login flow and libpurple's request windows. All of it runs on the GUI
 * thread. */
#ifndef PARLOVI_UI_H
#define PARLOVI_UI_H

#include "parlovi.h"
#include "pmpresparam.h"
#include "pmwin.h"
#include "windowstacks.h"

/* [SECTION] Session manager and session editor */

/* The session manager's container record for one account. pszIcon is the
 * account's user name (libpurple's string), hptrIcon its protocol icon;
 * the account's ui_data points back at the record. */
typedef struct _AccountRecord {
    RECORDCORE core;
    PurpleAccount *account;
    HWND editorFrame;   /* the session editor open for this account, or 0 */
} AccountRecord;

#define SM_ICON_COUNT 19

/* User data of the session manager's list. */
typedef struct _SessionManagerData {
    HPOINTER icons[SM_ICON_COUNT]; /* pointer resources 1 to 19 */
    HWND accountMenu;              /* popup 1003; its window pointer: the record it is open for */
} SessionManagerData;

/* The per-account UI setting, under PARLOVI_UI, of "Automatic login on
 * startup". */
#define AUTOLOGIN_SETTING "auto-login"

/* The session manager's creation list, every item with presParams; null
 * when it cannot be allocated. The caller populates a frame's client
 * stack with it. */
WindowStackCreate *createSessionManager(PRESPARAMS *presParams);
MRESULT EXPENTRY pmSessionManager(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* At start, after the session manager is shown: signs in, through the
 * login flow, every account with automatic login and a remembered
 * password. */
void startAutomaticLogins(void);

/* The session editor's creation list (user data: the AccountRecord, null
 * for a new account); null when it cannot be allocated. */
WindowStackCreate *createSessionEditor(PRESPARAMS *presParams);
MRESULT EXPENTRY pmSessionEditorProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] Login flow: password query, progress window, percent bar */

/* The percent bar: a control class of the program, registered by the GUI
 * thread's start with pmPercentProc, class style 0 and 12 bytes of window
 * words (maximum, second value, position). It understands
 * WM_PROGRESSRANGE (mp1 maximum, mp2 second value), WM_PROGRESSPOS (mp1
 * position) and WM_PROGRESSADVANCE (mp1 steps to add). */
#define WC_PERCENTBAR "Parlovi Progress Bar"
#define PERCENTBAR_WINDOW_WORDS 12
MRESULT EXPENTRY pmPercentProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* Connects an account, the one way every sign-in starts (the session
 * manager's Start and connect items, the automatic login at start): with a
 * known password (an empty one counts) it marks the account's record in
 * use, opens the progress window and sends IPC_LOGIN; without one it opens
 * the password query, whose "Log in" comes back here. Reads the account
 * under the libpurple lock; the caller must not hold it. FALSE when
 * neither could be done, which is logged. */
BOOL startLoginFromThread2(PurpleAccount *account);

/* Opens the connection-progress window for the account unless one is open
 * (progressFrameWin). The session manager destroys it on the next
 * WM_ACCOUNTSTATUS and clears progressFrameWin and progressClientWin. */
void createProgressWindow(PurpleAccount *account);

MRESULT EXPENTRY pmQueryPassword(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY pmProgressWin(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
