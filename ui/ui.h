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
    HWND failureFrame;  /* the window telling why its connection failed, or 0 */
    ULONG state;        /* ACCOUNT_*: what the record shows under the name */
    ULONG waitSeconds;  /* ACCOUNT_WAITING: the wait thread 1 announced */
    char *label;        /* checked: the name and the state, shown while there is a state */
} AccountRecord;

/* What an account's record shows besides its name. While thread 1 is
 * reconnecting it (waiting or trying), the record stays in use: the
 * account is on, and "Disconnect" stops the attempts. */
#define ACCOUNT_PLAIN 0
#define ACCOUNT_FAILED 1
#define ACCOUNT_WAITING 2
#define ACCOUNT_TRYING 3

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

/* The account's record shows the state (ACCOUNT_*; seconds for
 * ACCOUNT_WAITING). Nothing for an account without a record. */
void setAccountState(PurpleAccount *account, ULONG state, ULONG seconds);

/* Opens the session editor for the account, or brings its open one
 * forward. */
void openAccountEditor(PurpleAccount *account);

/* The session manager's handling of WM_ACCOUNTFAILED: the record shows the
 * failure; unless thread 1 tries again by itself, the failure window (or,
 * for a refused password that was not saved, the password query) tells the
 * user. Frees the record. */
void accountFailed(AccountFailure *failure);

/* The window that tells why a connection failed: the account, libpurple's
 * text as plain text, and "Reconnect", "Modify Account" and "Close". One
 * per account, kept in its record's failureFrame; a second failure
 * replaces the text. It blocks no other window. */
void showConnectionFailure(AccountRecord *record, const char *text);
MRESULT EXPENTRY pmConnectionFailure(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* At start, after the session manager is shown: signs in, through the
 * login flow, every account with automatic login and a remembered
 * password. */
void startAutomaticLogins(void);

/* The session editor's controls that its callers and tests reach: the
 * name, password and protocol fields, the buttons, and the protocol part's
 * user splits (split i's entry is SE_ID_SPLIT_FIRST + i). */
#define SE_ID_NAME 2
#define SE_ID_PASSWORD 4
#define SE_ID_SAVE_PASSWORD 5
#define SE_ID_PROTOCOLS 7
#define SE_ID_REGISTER 10
#define SE_ID_SAVE 11
#define SE_ID_REGISTER_NEW 99
#define SE_ID_SPLIT_FIRST 100

/* The session editor's creation list (user data: the AccountRecord, null
 * for a new account); null when it cannot be allocated. */
WindowStackCreate *createSessionEditor(PRESPARAMS *presParams);
MRESULT EXPENTRY pmSessionEditorProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The editor's box for a new account that libpurple has already. */
void refuseDuplicateAccount(HWND owner);

/* [SECTION] Login flow: password query, progress window, percent bar */

/* The progress window's bar is the percent bar (pmpercent.h). */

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

/* The password query again after the server refused a password that was
 * not saved, with the server's text above the prompt. */
BOOL askPasswordAgain(PurpleAccount *account, const char *why);

MRESULT EXPENTRY pmQueryPassword(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY pmProgressWin(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] libpurple's request windows */

/* The session manager's handling of WM_REQUESTINPUT, WM_REQUESTACTION and
 * WM_REQUESTFILE (mp1 the record, mp2 the result). Each opens the window,
 * which owns the record from then on, stores its handle (0 when there is
 * none, the record then freed) and posts the record's done_sem. Nothing
 * for a null record or result. The file dialog is owned by owner. */
void createPurpleRequestInput(BundleOfJoy *bundle, HWND *result);
void createPurpleRequestAction(BundleOfJoy *bundle, HWND *result);
void createPurpleRequestFile(HWND owner, BundleOfJoy *bundle, HWND *result);
/* WM_REQUESTFOLDER: the same with a folder dialog, its OK "Choose"; the
 * folder chosen goes to ok_cb as a file's path does. */
void createPurpleRequestFolder(HWND owner, BundleOfJoy *bundle, HWND *result);

/* Input and action windows. An answer goes to thread 1 and destroys the
 * window: OK or Enter in the field sends the entry's text to ok_cb, Cancel
 * to cancel_cb, action button i sends its callback with index i. A
 * WM_CLOSE from the frame answers as Cancel (an action window: no action,
 * libpurple told the request is closed); one with REQUEST_WITHDRAWN in
 * mp1 closes without an answer. */
MRESULT EXPENTRY pmPurpleRequest(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The file dialog's procedure: at its end ok_cb or cancel_cb with the
 * path, unless libpurple withdrew the request. */
MRESULT EXPENTRY pmPurpleRequestFile(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* A hidden request frame titled title, sized and placed as the window
 * list places a new task, its client a stack built from list (with the
 * stacks its items hold), which belongs to the window from here on. 0
 * when no window could be made, the lists then freed; what names the
 * window in the log line. */
HWND openRequestWindow(PCSZ title, WindowStackCreate *list, const char *what);
/* A list not handed to a stack, with the stacks its items hold. */
void freeRequestList(WindowStackCreate *list);
/* A checked copy of a libpurple label ("_" marks the mnemonic) in this
 * window system's marking ("~"); null for null or out of memory. */
char *requestButtonText(const char *text);

#endif
