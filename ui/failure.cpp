/* A failed connection as the user sees it: the record's state, and a
 * window that says which account failed and why, and offers to reconnect
 * or to modify the account. The window is an ordinary frame, so it blocks
 * no other window; libpurple's text is shown as plain text.
 *
 * [SECTION] Reports
 * [SECTION] Failure window */
#include "ui.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>

#define FAILURE_ACCOUNT 1
#define FAILURE_TEXT 2
#define FAILURE_ROW 3
// The three button ids must stay consecutive and in this order: failureList finds each button's
// Tab neighbours by adding or subtracting one.
#define FAILURE_RECONNECT 4
#define FAILURE_MODIFY 5
#define FAILURE_CLOSE 6

#define FAILURE_TITLE "Connection Error"
#define FAILURE_APP "Connection Error"
#define FAILURE_FRAME_FLAGS (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_TASKLIST)
#define FAILURE_TEXT_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)

/* [SECTION] Reports */

/* The account's record while the account lives; under the lock. */
static AccountRecord *recordOfAccount(PurpleAccount *account)
{
    // The list is searched by pointer value, so an account that has been removed is not
    // dereferenced; ui_data is read only after the pointer is found. A null account gives a null
    // record.
    return account && g_list_find(purple_accounts_get_all(), account)
               ? (AccountRecord *)account->ui_data
               : NULL;
}

// Takes ownership of the failure: it and its text are freed on the way out, also when the account
// has gone and nothing is shown.
void accountFailed(AccountFailure *failure)
{
    if (!failure)
        return;
    AccountRecord *record;
    {
        PurpleLockGuard lock;
        record = recordOfAccount(failure->account);
    }
    if (record) {
        debugf("Session manager:  connection of 0x%08lx failed (reason %lu).\n",
               (unsigned long)(uintptr_t)failure->account, (unsigned long)failure->reason);
        // With reconnectSeconds at 30 the account goes to ACCOUNT_WAITING with 30 and no window
        // opens; with 0 it goes to ACCOUNT_FAILED and the user is told below.
        if (failure->reconnectSeconds)
            setAccountState(failure->account, ACCOUNT_WAITING, failure->reconnectSeconds);
        else
            setAccountState(failure->account, ACCOUNT_FAILED, 0);
        if (!failure->reconnectSeconds) {
            // askPasswordAgain returns FALSE when the account has gone or the query could not be
            // built; the failure window then takes its place, so the reason is still shown.
            if (!failure->askPassword || !askPasswordAgain(failure->account, failure->text))
                showConnectionFailure(record, failure->text);
        }
    }
    checkedFree(failure->text);
    checkedFree(failure);
}

/* [SECTION] Failure window */

static PurpleAccount *accountOf(HWND client)
{
    // The list's user data is one pointer-sized slot that failureList filled. The account in it
    // may have been removed since, so callers check it through liveRecordOf before using it.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(client, 0);
    return list && list->userData ? *(PurpleAccount **)list->userData : NULL;
}

/* "Connection of NAME (PROTOCOL) failed:" as a checked string. */
static char *accountLine(PurpleAccount *account)
{
    // Held until the text is written, because name and protocol point at strings that belong to
    // libpurple.
    PurpleLockGuard lock;
    const char *name = purple_account_get_username(account);
    const char *protocol = purple_account_get_protocol_name(account);
    const char *format = "Connection of %s (%s) failed:";
    // The first snprintf only measures. For "bob" and "IRC" it returns 31, so 32 bytes are
    // allocated for the text and its terminator; a negative result gives a null line.
    int length = snprintf(NULL, 0, format, name ? name : "", protocol ? protocol : "");
    char *line = length < 0 ? NULL : (char *)checkedMalloc((size_t)length + 1);
    if (line)
        snprintf(line, (size_t)length + 1, format, name ? name : "", protocol ? protocol : "");
    return line;
}

static WindowStackCreate *failureList(PurpleAccount *account, const char *line, const char *text)
{
    // Three items share the height as 30, 40 and 30 percent. The button row is appended third, and
    // showConnectionFailure relies on finding it at items[2].
    WindowStackCreate *list = allocWindowStackCreate(3, sizeof(PurpleAccount *), TRUE,
                                                     pmConnectionFailure, 8, 8, iniFile,
                                                     FAILURE_APP, WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 3);
    if (!row)
        return NULL;
    *(PurpleAccount **)list->userData = account;
    appendToWindowStack(list, WC_STATIC, line, FAILURE_TEXT_STYLE, 100, 30, FAILURE_ACCOUNT,
                        FAILURE_RECONNECT, FAILURE_CLOSE, NULL, NULL, 1, 32, 9,
                        WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_STATIC, text, FAILURE_TEXT_STYLE, 100, 40, FAILURE_TEXT,
                        FAILURE_RECONNECT, FAILURE_CLOSE, NULL, NULL, 1, 32, 9,
                        WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 30, FAILURE_ROW,
                        FAILURE_RECONNECT, FAILURE_TEXT, row, NULL, 1, 32, 9,
                        WSI_SCALEFONT | WSI_PROPORTIONAL);
    static const struct {
        const char *text;
        ULONG style;
        USHORT id;
    } buttons[] = {{"Reconnect", WS_VISIBLE | BS_DEFAULT, FAILURE_RECONNECT},
                   {"Modify Account", WS_VISIBLE, FAILURE_MODIFY},
                   {"Close", WS_VISIBLE, FAILURE_CLOSE}};
    // The Tab order is a ring: Reconnect (4) leads to 5 and back to 6, Modify Account (5) to 6 and
    // 4, Close (6) to 4 and 5. The two conditionals handle the wrap at either end.
    for (const auto &b : buttons)
        appendToWindowStack(row, WC_BUTTON, b.text, b.style, 33, 100, b.id,
                            b.id == FAILURE_CLOSE ? FAILURE_RECONNECT : b.id + 1,
                            b.id == FAILURE_RECONNECT ? FAILURE_CLOSE : b.id - 1, NULL, NULL, 2,
                            32, 9, WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    return list;
}

void showConnectionFailure(AccountRecord *record, const char *text)
{
    if (!record)
        return;
    // A record has at most one failure window. A further failure replaces the reason in the open
    // one and raises it; the account line stays, since the account is the same.
    if (record->failureFrame) {
        HWND client = WinWindowFromID(record->failureFrame, FID_CLIENT);
        WinSetWindowText(stackControl(client, FAILURE_TEXT), text);
        // Without SWP_MOVE and SWP_SIZE the zeros are ignored, so the window stays where the user
        // put it.
        WinSetWindowPos(record->failureFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW);
        return;
    }
    char *line = accountLine(record->account);
    WindowStackCreate *list = line ? failureList(record->account, line, text) : NULL;
    ULONG flags = FAILURE_FRAME_FLAGS;
    HWND client = 0;
    // The frame style is 0, so the frame starts hidden and is shown at the end, once its controls
    // exist.
    HWND frame = list ? WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK,
                                           FAILURE_TITLE, WS_VISIBLE, 0, 0, &client)
                      : 0;
    if (!frame || !client) {
        debugf("Connection failure:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        // The list has not been handed to a client yet, so it is released here. The button row
        // goes first, because its pointer is read out of the list.
        if (list) {
            freeWindowStackCreate((WindowStackCreate *)list->items[2].pCtlData);
            freeWindowStackCreate(list);
        }
        if (line)
            checkedFree(line);
        return;
    }
    placeFrameAsTask(frame, 1, 2);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    /* The statics copied their texts as they were made. */
    checkedFree(line);
    // Lets the next failure find this window; WM_DESTROY clears it again.
    record->failureFrame = frame;
    WinShowWindow(frame, TRUE);
}

/* The account's record, when the account and its record still live. */
static AccountRecord *liveRecordOf(HWND client)
{
    PurpleAccount *account = accountOf(client);
    PurpleLockGuard lock;
    return recordOfAccount(account);
}

MRESULT EXPENTRY pmConnectionFailure(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND: {
        USHORT id = SHORT1FROMMP(mp1);
        // Both are fetched before the window is destroyed, since they are reached through the list
        // attached to it.
        PurpleAccount *account = accountOf(hwnd);
        AccountRecord *record = liveRecordOf(hwnd);
        if (id == FAILURE_MODIFY) {
            /* The failure stays: "Reconnect" after the account is saved. */
            if (record)
                openAccountEditor(account);
            return 0;
        }
        if (id != FAILURE_RECONNECT && id != FAILURE_CLOSE)
            return 0;
        // Reconnect closes the window as well: a new failure then opens a new one with the new
        // reason.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        if (record && id == FAILURE_RECONNECT) {
            /* An open editor may be about to change the account. */
            if (record->editorFrame)
                WinSetFocus(HWND_DESKTOP, record->editorFrame);
            else
                startLoginFromThread2(account);
        }
        return 0;
    }
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        AccountRecord *record = liveRecordOf(hwnd);
        // Only the frame the record names is cleared, so a window cannot erase the handle of
        // another one.
        if (record && record->failureFrame == WinQueryWindow(hwnd, QW_PARENT))
            record->failureFrame = 0;
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
