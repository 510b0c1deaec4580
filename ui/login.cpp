/* The login flow: the password query for an account without a password,
 * the one connection-progress window, and IPC_LOGIN to thread 1.
 *
 * [SECTION] Helpers
 * [SECTION] Starting a login
 * [SECTION] Password query
 * [SECTION] Progress window */
#include "ui.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmcontainer.h"
#include "pmentry.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>

/* Controls of the password query. */
#define QUERY_PROMPT 1
#define QUERY_FIELD 2
#define QUERY_LOGIN 3

/* Controls of the progress window. */
#define PROGRESS_TEXT 1
#define PROGRESS_BAR 2

#define QUERY_FRAME_FLAGS (FCF_SIZEBORDER | FCF_TASKLIST)
#define PROGRESS_FRAME_FLAGS (FCF_TITLEBAR | FCF_SIZEBORDER | FCF_TASKLIST)
#define PROGRESS_FRAME_STYLE 0x00200000u

/* [SECTION] Helpers */

/* The format applied to the account's user name and protocol id, as a
 * checked string, or null (logged). */
static char *accountText(const char *format, PurpleAccount *account)
{
    // Held until the text is written, because user and protocol point at strings that belong to
    // libpurple.
    PurpleLockGuard lock;
    const char *user = purple_account_get_username(account);
    const char *protocol = purple_account_get_protocol_id(account);
    user = user ? user : "";
    protocol = protocol ? protocol : "";
    // The format needs exactly two %s, the user name first. "Password for %s (%s):" with "bob" and
    // "prpl-irc" measures 28, so 29 bytes are allocated.
    int length = snprintf(NULL, 0, format, user, protocol);
    char *text = length < 0 ? NULL : (char *)checkedMalloc((size_t)length + 1);
    if (!text) {
        debugf("Login:  Unable to allocate a text for account %s (%s).\n", user, protocol);
        return NULL;
    }
    snprintf(text, (size_t)length + 1, format, user, protocol);
    return text;
}

/* The screen's width and height. */
static void screenSize(LONG *W, LONG *H)
{
    // Zeroed, so that a failed query gives a size of 0 by 0 and not stray values.
    RECTL desktop = {0, 0, 0, 0};
    WinQueryWindowRect(HWND_DESKTOP, &desktop);
    *W = desktop.xRight - desktop.xLeft;
    *H = desktop.yTop - desktop.yBottom;
}

/* An account still in libpurple's list; a query may outlive its account,
 * which the session manager can remove while the query is open. */
static BOOL accountExists(PurpleAccount *account)
{
    PurpleLockGuard lock;
    // Compares pointers only and does not look into the account, so it can be asked about one that
    // has been removed.
    for (GList *l = purple_accounts_get_all(); l; l = l->next)
        if (l->data == account)
            return TRUE;
    return FALSE;
}

/* [SECTION] Starting a login */

static void markInUse(void *record)
{
    // Without a session manager window nothing is marked, and the login goes on all the same.
    HWND sm = smClientWin;
    HWND container = sm ? stackControl(sm, 1) : 0;
    if (container && record)
        WinSendMsg(container, CM_SETRECORDEMPHASIS, MPFROMP(record),
                   MPFROM2SHORT(TRUE, CRA_INUSE));
}

/* The query; why, when not null, goes above the prompt as plain text. */
static BOOL openPasswordQuery(PurpleAccount *account, const char *why)
{
    WindowStackCreate *list =
        allocWindowStackCreate(3, sizeof(PurpleAccount *), TRUE, pmQueryPassword, 8, 8, 0, NULL, 0);
    char *prompt = accountText("Password for %s (%s):", account);
    if (prompt && why && *why) {
        // The 2 is for the line break and the terminator: a reason of 5 characters and a prompt of
        // 28 need 35 bytes.
        size_t size = strlen(why) + strlen(prompt) + 2;
        char *both = (char *)checkedMalloc(size);
        if (both)
            snprintf(both, size, "%s\n%s", why, prompt);
        checkedFree(prompt);
        // The old prompt is already freed. If the joined text could not be allocated, prompt
        // becomes null and the check below ends the query.
        prompt = both;
    }
    if (!list || !prompt) {
        debugf("Password query:  Unable to build the window's list.\n");
        freeWindowStackCreate(list);
        checkedFree(prompt);
        return FALSE;
    }
    *(PurpleAccount **)list->userData = account;
    appendToWindowStack(list, WC_STATIC, prompt, WS_VISIBLE | SS_TEXT | DT_WORDBREAK, 100, 33,
                        QUERY_PROMPT, QUERY_FIELD, QUERY_LOGIN, NULL, NULL, 1, 48, 9,
                        WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL | ES_UNREADABLE, 100,
                        33, QUERY_FIELD, QUERY_LOGIN, QUERY_PROMPT, NULL, NULL, 1, 48, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_BUTTON, "Log in", WS_VISIBLE | BS_DEFAULT, 100, 34, QUERY_LOGIN,
                        QUERY_PROMPT, QUERY_FIELD, NULL, NULL, 1, 48, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    ULONG flags = QUERY_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Password query...",
                                    WS_VISIBLE, 0, 0, &client);
    if (!frame || !client) {
        debugf("Password query:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        // The client has not received the list yet, so it is still this function's to free.
        freeWindowStackCreate(list);
        checkedFree(prompt);
        return FALSE;
    }
    LONG W, H;
    screenSize(&W, &H);
    // On a screen of 1200 by 1000 the query is 400 wide and 200 high at 400, 400, which is the
    // centre.
    WinSetWindowPos(frame, HWND_TOP, W / 3, H / 2 - H / 10, W / 3, H / 5,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    /* The static copied the prompt when it was created. */
    checkedFree(prompt);
    WinShowWindow(frame, TRUE);
    return TRUE;
}

// TRUE means that the login was sent or that the password query opened. In the second case logIn
// calls this again once the account has a password.
BOOL startLoginFromThread2(PurpleAccount *account)
{
    if (!account) {
        debugf("Login:  No account to log in to.\n");
        return FALSE;
    }
    BOOL hasPassword;
    void *record;
    {
        // The lock covers only these two reads and is released before any window is created or
        // message sent.
        PurpleLockGuard lock;
        hasPassword = purple_account_get_password(account) != NULL;
        record = account->ui_data;
    }
    // Only a null password counts as missing; an empty string goes on to the login.
    if (!hasPassword)
        return openPasswordQuery(account, NULL);
    // Clears a failed or waiting state left from an earlier attempt.
    setAccountState(account, ACCOUNT_PLAIN, 0);
    markInUse(record);
    // Comes before IPC_LOGIN, so that the window is there when thread 1 starts to report progress.
    createProgressWindow(account);
    return ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
}

/* [SECTION] Password query */

BOOL askPasswordAgain(PurpleAccount *account, const char *why)
{
    // FALSE tells accountFailed to open the failure window in place of the query.
    if (!accountExists(account))
        return FALSE;
    return openPasswordQuery(account, why);
}

/* Hands the typed password to the account and starts the login. The
 * program's copy is wiped before it is freed. */
static void logIn(HWND hwnd)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    PurpleAccount *account = list ? *(PurpleAccount **)list->userData : NULL;
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    // Checked again because the user may have left the query open for long, and the account can be
    // removed meanwhile.
    if (!account || !accountExists(account)) {
        debugf("Password query:  The account is gone; nothing to log in to.\n");
        WinDestroyWindow(frame);
        return;
    }
    HWND field = stackControl(hwnd, QUERY_FIELD);
    // One more than the text, for the terminator. The same length is used for the allocation, the
    // read and the wipe, so the whole buffer is cleared.
    LONG length = WinQueryWindowTextLength(field) + 1;
    char *password = (char *)checkedMalloc((size_t)length);
    if (!password) {
        debugf("Password query:  Unable to allocate the password's buffer.\n");
        // The query stays open, so the user can try again.
        return;
    }
    markSecretBlock(password);
    // Leaves a valid empty string even if the query below writes nothing.
    password[0] = '\0';
    WinQueryWindowText(field, length, password);
    {
        PurpleLockGuard lock;
        // libpurple keeps its own copy, which is why the buffer can be wiped right after.
        purple_account_set_password(account, password);
    }
    // Unlike a memset just before a free, this call is not removed by the optimizer.
    explicit_bzero(password, (size_t)length);
    checkedFree(password);
    startLoginFromThread2(account);
    WinDestroyWindow(frame);
}

MRESULT EXPENTRY pmQueryPassword(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        HWND field = stackControl(hwnd, QUERY_FIELD);
        WinSetFocus(HWND_DESKTOP, field);
        WinSetWindowText(field, "");
        break;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == QUERY_LOGIN)
            logIn(hwnd);
        break;
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        USHORT vkey = SHORT2FROMMP(mp2);
        // Enter is turned into the button's own command, so both ways lead to logIn. Key releases
        // are ignored, or one stroke would count twice.
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vkey == VK_NEWLINE || vkey == VK_ENTER))
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(QUERY_LOGIN),
                       MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        break;
    }
    case WM_CLOSE:
        /* Closed from the window list: this login is cancelled, the
         * program goes on. */
        debugf("Password query:  Closed; the login is cancelled.\n");
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] Progress window */

void createProgressWindow(PurpleAccount *account)
{
    // One window serves all logins: while it is open, a second account neither opens another nor
    // changes the title.
    if (progressFrameWin)
        return;
    char *title = accountText("Connecting account %s (%s)", account);
    if (!title)
        return;
    ULONG flags = PROGRESS_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, PROGRESS_FRAME_STYLE, &flags, WC_WINDOWSTACK,
                                    title, WS_VISIBLE, 0, 0, &client);
    checkedFree(title);
    if (!frame || !client) {
        debugf("Progress window:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        return;
    }
    // Both handles are published only after frame and client are known to exist.
    progressFrameWin = frame;
    progressClientWin = client;
    WindowStackCreate *list = allocWindowStackCreate(2, 0, TRUE, pmProgressWin, 0, 0, 0, NULL, 0);
    if (!list)
        debugf("Progress window:  Unable to allocate the window's list.\n");
    // With two controls, each is the other's next and previous neighbour.
    appendToWindowStack(list, WC_STATIC, "Progress:",
                        WS_VISIBLE | SS_TEXT | DT_VCENTER | DT_WORDBREAK, 100, 70, PROGRESS_TEXT,
                        PROGRESS_BAR, PROGRESS_BAR, NULL, NULL, 0, 0, 9,
                        WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_PERCENTBAR, NULL, WS_VISIBLE, 100, 30, PROGRESS_BAR,
                        PROGRESS_TEXT, PROGRESS_TEXT, NULL, NULL, 0, 0, 9, WSI_PROPORTIONAL);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    LONG W, H;
    screenSize(&W, &H);
    // The frame is created without WS_VISIBLE and shown here, after its controls are made. A
    // screen of 1200 by 1000 gives 400 by 100 at 400, 400.
    WinSetWindowPos(frame, HWND_TOP, W / 3, 4 * H / 10, W / 3, H / 10,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
}

MRESULT EXPENTRY pmProgressWin(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PROGRESSRANGE:
    case WM_PROGRESSPOS: {
        // The messages pass unchanged to the percent bar, which takes the same ids and parameters.
        HWND bar = stackControl(hwnd, PROGRESS_BAR);
        if (bar)
            WinSendMsg(bar, msg, mp1, mp2);
        break;
    }
    case WM_PROGRESSTEXT: {
        HWND label = stackControl(hwnd, PROGRESS_TEXT);
        if (label)
            WinSetWindowText(label, (PCSZ)mp1);
        // The text comes with the message and is owned by this handler, so it is freed even when
        // there is no label. The sender must allocate it with the checked functions and not use it
        // afterwards.
        checkedFree(mp1);
        break;
    }
    case WM_CLOSE: {
        /* Closes only this window: the login goes on. Thread 1 stops
         * posting here before the window goes. */
        HWND frame = WinQueryWindow(hwnd, QW_PARENT);
        // A copy, because a failed compare_exchange_strong overwrites its first argument, and
        // frame is still needed for WinDestroyWindow.
        HWND mine = frame;
        // Clears the shared handles only if they still name this window, so those of another
        // progress window are left alone.
        if (progressFrameWin.compare_exchange_strong(mine, 0))
            progressClientWin = 0;
        WinDestroyWindow(frame);
        return 0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
