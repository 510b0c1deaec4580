/* "New Message...": a small window in which the user picks one of the
 * connected accounts and types a name; "Open" has thread 1 open (and
 * present) a conversation with that name, whether on the buddy list or
 * not, and closes the window. GUI thread only.
 *
 * [SECTION] Creation list
 * [SECTION] Window procedure */
#include "imwin.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmmsgbox.h"
#include "pmspin.h"
#include "pmstatic.h"
#include "purplelock.h"

#include <purple.h>

#include <string.h>

// createNewMessageWindow keeps at most one window open, and fillAccounts stores the connected
// accounts in the same order as the names in the spin button. That shared order is what lets
// openTyped turn the spin button's value straight into an account. Once the command has been
// accepted, the frame is destroyed, and WM_DESTROY frees the account array and clears
// newMessageFrame so that the next call builds a new window.
#define NM_ID_ACCOUNT 2
#define NM_ID_NAME 4
#define NM_ID_BUTTONROW 5
#define NM_ID_OPEN 6
#define NM_ID_CANCEL 7

// Applies to the spin button's text only; openTyped sizes its buffer by what the name field holds.
#define NM_TEXT_LIMIT 128
#define NM_FRAME_FLAGS (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_TASKLIST)
#define NM_LABEL_STYLE (WS_VISIBLE | SS_TEXT | DT_WORDBREAK)
#define NM_LABEL_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)
#define NM_FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)

/* The window's data: the accounts its spin button lists, by index. */
typedef struct _NewMessageData {
    PurpleAccount **accounts; /* checked */
    USHORT count;
} NewMessageData;

// Zero while no window is open. It is set after the accounts are filled in and cleared in
// WM_DESTROY.
static HWND newMessageFrame;

/* [SECTION] Creation list */

static NewMessageData *dataOf(HWND hwnd)
{
    // Window pointer 0 holds the creation list, whose userData is this window's block; without a
    // list the result is null, which callers check.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (NewMessageData *)list->userData : NULL;
}

static WindowStackCreate *newMessageList(void)
{
    // Five controls in the stack and two in the row, matching the appends below. The stack's
    // heights, 15 + 20 + 15 + 20 + 30, add up to 100, and the two buttons share the row 50 to 50.
    WindowStackCreate *list = allocWindowStackCreate(5, sizeof(NewMessageData), TRUE,
                                                     pmNewMessage, 8, 8, iniFile,
                                                     "New Message Window", WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 2);
    if (!row)
        return NULL;
    appendToWindowStack(list, WC_STATIC, "Account:", NM_LABEL_STYLE, 100, 15, 1, NM_ID_ACCOUNT,
                        NM_ID_CANCEL, NULL, NULL, 1, 48, 9, NM_LABEL_FLAGS);
    // Read-only, so the user can only step through the listed names and the value remains an index
    // into data->accounts.
    appendToWindowStack(list, WC_SPINBUTTON, NULL,
                        WS_VISIBLE | SPBS_MASTER | SPBS_JUSTLEFT | SPBS_READONLY, 100, 20,
                        NM_ID_ACCOUNT, NM_ID_NAME, NM_ID_CANCEL, NULL, NULL, 1, 48, 9,
                        NM_FIELD_FLAGS);
    appendToWindowStack(list, WC_STATIC, "Name:", NM_LABEL_STYLE, 100, 15, 3, NM_ID_NAME,
                        NM_ID_ACCOUNT, NULL, NULL, 1, 48, 9, NM_LABEL_FLAGS);
    appendToWindowStack(list, WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 100, 20,
                        NM_ID_NAME, NM_ID_OPEN, NM_ID_ACCOUNT, NULL, NULL, 1, 48, 9,
                        NM_FIELD_FLAGS);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 30, NM_ID_BUTTONROW,
                        NM_ID_OPEN, NM_ID_NAME, row, NULL, 0, 48, 9, WSI_PROPORTIONAL);
    // The tab order runs from account to name, Open, Cancel and back to account, across the border
    // between stack and row.
    appendToWindowStack(row, WC_BUTTON, "Open", WS_VISIBLE | BS_DEFAULT, 50, 100, NM_ID_OPEN,
                        NM_ID_CANCEL, NM_ID_NAME, NULL, NULL, 2, 48, 9, NM_FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Cancel", WS_VISIBLE, 50, 100, NM_ID_CANCEL,
                        NM_ID_ACCOUNT, NM_ID_OPEN, NULL, NULL, 2, 48, 9, NM_FIELD_FLAGS);
    return list;
}

/* The connected accounts, listed in the spin button. Under the lock. */
static void fillAccounts(HWND hwnd)
{
    NewMessageData *data = dataOf(hwnd);
    HWND spin = stackControl(hwnd, NM_ID_ACCOUNT);
    if (!data || !spin)
        return;
    // An active account is enabled but may still be offline, hence the test in both passes. With
    // three active accounts and the second offline, count is 2 and the first and third take
    // indexes 0 and 1.
    GList *all = purple_accounts_get_all_active();
    USHORT count = 0;
    for (GList *a = all; a; a = a->next)
        if (purple_account_is_connected((PurpleAccount *)a->data))
            count++;
    data->accounts = count ? (PurpleAccount **)checkedCalloc(count, sizeof(PurpleAccount *)) : NULL;
    const char **names = count ? (const char **)checkedCalloc(count, sizeof(char *)) : NULL;
    if (count && (!data->accounts || !names)) {
        debugf("New message:  Unable to allocate the list of accounts.\n");
        checkedFree(data->accounts);
        data->accounts = NULL;
        // With no accounts listed, openTyped refuses to open anything instead of indexing a null
        // array.
        count = 0;
    }
    USHORT i = 0;
    // Must skip exactly what the counting pass skipped; the lock held by the caller keeps the two
    // passes in step, and the bound on i keeps the writes inside the arrays.
    for (GList *a = all; a && i < count; a = a->next) {
        PurpleAccount *account = (PurpleAccount *)a->data;
        if (!purple_account_is_connected(account))
            continue;
        data->accounts[i] = account;
        names[i++] = purple_account_get_username(account);
    }
    data->count = count;
    // Frees only the list's links; the accounts belong to libpurple. In the same way, freeing
    // names below releases the array of pointers and not the user names.
    g_list_free(all);
    WinSendMsg(spin, SPBM_SETTEXTLIMIT, MPFROMSHORT(NM_TEXT_LIMIT), 0);
    WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(names), MPFROMSHORT(count));
    WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(0), 0);
    checkedFree(names);
}

HWND createNewMessageWindow(void)
{
    // A second call only brings the open window to the front; its accounts are not listed anew.
    if (newMessageFrame) {
        WinSetFocus(HWND_DESKTOP, newMessageFrame);
        return newMessageFrame;
    }
    HWND client;
    HWND frame = openStackFrame("New Message", NM_FRAME_FLAGS, newMessageList, 320, 180,
                                "New message", &client);
    if (!frame)
        return 0;
    {
        // The block ends the lock as soon as the accounts are read, before the window is shown and
        // given the focus.
        PurpleLockGuard lock;
        fillAccounts(client);
    }
    newMessageFrame = frame;
    WinShowWindow(frame, TRUE);
    // The first account is already chosen, so the user can start typing the name at once.
    WinSetFocus(HWND_DESKTOP, stackControl(client, NM_ID_NAME));
    return frame;
}

/* [SECTION] Window procedure */

static void openTyped(HWND hwnd)
{
    NewMessageData *data = dataOf(hwnd);
    HWND field = stackControl(hwnd, NM_ID_NAME);
    LONG index = LONGFROMMR(WinSendMsg(stackControl(hwnd, NM_ID_ACCOUNT), SPBM_QUERYVALUE, 0,
                                       MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    LONG length = field ? WinQueryWindowTextLength(field) : 0;
    // A count of 0 rejects any index, so accounts is not touched when it is null. A missing field
    // counts as length 0, like an empty one.
    if (!data || index < 0 || index >= data->count || length <= 0) {
        WinMessageBox(HWND_DESKTOP, hwnd,
                      data && data->count ? "Please type the name to write to."
                                          : "No account is connected.",
                      "New Message", 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        return;
    }
    char *name = (char *)checkedMalloc((size_t)length + 1);
    if (!name) {
        debugf("New message:  Unable to allocate the name.\n");
        return;
    }
    WinQueryWindowText(field, length + 1, name);
    /* The name belongs to thread 1 from here on. */
    if (ipcSendCommand(IPC_NEW_IM, 2, (uintptr_t)data->accounts[index], (uintptr_t)name))
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
}

MRESULT EXPENTRY pmNewMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == NM_ID_OPEN) {
            openTyped(hwnd);
            return 0;
        }
        if (SHORT1FROMMP(mp1) == NM_ID_CANCEL) {
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        break;
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        NewMessageData *data = dataOf(hwnd);
        if (data) {
            checkedFree(data->accounts);
            data->accounts = NULL;
        }
        // Cleared however the window goes away, by Open, Cancel or closing; otherwise
        // createNewMessageWindow would give the focus to a frame that no longer exists.
        newMessageFrame = 0;
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
