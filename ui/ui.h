/* Sessions and accounts: the session manager, the session editor, the
 * login flow and libpurple's request windows. All of it runs on the GUI
 * thread. */
#ifndef PARLOVI_UI_H
#define PARLOVI_UI_H

#include "parlovi.h"
#include "pmwin.h"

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
