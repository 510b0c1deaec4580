/* "Conversations..." of the session manager's Program Settings: the
 * conversation settings, libpurple preferences, as check boxes. The window
 * shows what libpurple holds when it opens; "OK" hands each change to
 * thread 1, which alone sets preferences.
 *
 * Sections: Creation list. Window procedure. */
#include "imwin.h"

#include "bridge.h"
#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "purplelock.h"

#include <purple.h>

// Shows one window of check boxes, one for each conversation preference, above a row with OK and
// Cancel. createConversationSettings raises the window when it is already open; otherwise it
// builds the controls from settingsList, fills the boxes and only then shows the frame. The window
// procedure ends every command it handles by destroying the frame, and OK first sends the
// differing values to thread 1. settingsFrame links the two: it is set once the window is filled
// and cleared when that window is destroyed.
#define CS_ID_FIRST 1 /* the check box of setting k is CS_ID_FIRST + k */
// The check boxes count up from 1, so a setting with k = 9 would get id 10 and collide with the
// button row. Move these three ids before the list grows that long.
#define CS_ID_BUTTONROW 10
#define CS_ID_OK 11
#define CS_ID_CANCEL 12

#define CS_FRAME_FLAGS (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_TASKLIST)
#define CS_FIELD_FLAGS (WSI_TABSTOP | WSI_PROPORTIONAL)

/* The check boxes, in the order of the CONV_PREF_* indexes. */
static const char *const settingLabels[CONV_PREF_COUNT] = {
    "Log instant messages",
    "Log group chats",
    "Show each line's time",
    "Show the last lines of the previous conversation",
    "Desktop notice of a line in a window not looked at",
};

// The frame of the open window, or 0; it keeps a second window from being opened.
static HWND settingsFrame;

/* [SECTION] Creation list */

static WindowStackCreate *settingsList(void)
{
    // One entry for each check box and one more for the button row.
    WindowStackCreate *list = allocWindowStackCreate(CONV_PREF_COUNT + 1, 0, TRUE,
                                                     pmConversationSettings, 8, 8, iniFile,
                                                     "Conversation Settings", WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 2);
    if (!row) {
        debugf("Conversation settings:  Unable to allocate the creation lists.\n");
        return NULL;
    }
    for (USHORT k = 0; k < CONV_PREF_COUNT; k++) {
        // The next and previous ids form a ring through boxes, OK and Cancel. With five settings,
        // k = 0 gets next 2 and previous 12, and k = 4 gets next 11 and previous 4.
        SHORT next = k + 1 < CONV_PREF_COUNT ? CS_ID_FIRST + k + 1 : CS_ID_OK;
        SHORT prev = k ? CS_ID_FIRST + k - 1 : CS_ID_CANCEL;
        appendToWindowStack(list, WC_BUTTON, settingLabels[k], WS_VISIBLE | BS_AUTOCHECKBOX, 100,
                            14, CS_ID_FIRST + k, next, prev, NULL, NULL, 1, 32, 9, CS_FIELD_FLAGS);
    }
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 30, CS_ID_BUTTONROW, CS_ID_OK,
                        CS_ID_FIRST + CONV_PREF_COUNT - 1, row, NULL, 0, 32, 9, 0);
    appendToWindowStack(row, WC_BUTTON, "OK", WS_VISIBLE | BS_DEFAULT, 50, 100, CS_ID_OK,
                        CS_ID_CANCEL, CS_ID_FIRST + CONV_PREF_COUNT - 1, NULL, NULL, 2, 32, 9,
                        CS_FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Cancel", WS_VISIBLE, 50, 100, CS_ID_CANCEL, CS_ID_FIRST,
                        CS_ID_OK, NULL, NULL, 2, 32, 9, CS_FIELD_FLAGS);
    return list;
}

HWND createConversationSettings(void)
{
    // An open window keeps the marks the user has made so far, since it is raised without being
    // filled again.
    if (settingsFrame && WinIsWindow(0, settingsFrame)) {
        WinSetWindowPos(settingsFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE | SWP_SHOW);
        return settingsFrame;
    }
    HWND client;
    HWND frame = openStackFrame("Conversation Settings", CS_FRAME_FLAGS, settingsList, 380, 230,
                                "Conversation settings", &client);
    if (!frame)
        return 0;
    {
        // The lock covers only the reading of the preferences; the block ends it before the window
        // is shown.
        PurpleLockGuard lock;
        for (USHORT k = 0; k < CONV_PREF_COUNT; k++)
            WinSendMsg(stackControl(client, CS_ID_FIRST + k), BM_SETCHECK,
                       MPFROMSHORT(purple_prefs_get_bool(convPrefPath(k)) ? 1 : 0), 0);
    }
    settingsFrame = frame;
    WinShowWindow(frame, TRUE);
    return frame;
}

/* [SECTION] Window procedure */

/* "OK": each setting the user changed goes to thread 1. */
static void applySettings(HWND hwnd)
{
    for (USHORT k = 0; k < CONV_PREF_COUNT; k++) {
        HWND box = stackControl(hwnd, CS_ID_FIRST + k);
        BOOL on = SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, 0, 0)) != 0;
        BOOL was;
        {
            // The lock is released before the command is sent. The box is compared with the value
            // held now, not with the one shown at opening, and both sides are reduced to TRUE or
            // FALSE so that != compares like with like.
            PurpleLockGuard lock;
            was = purple_prefs_get_bool(convPrefPath(k)) ? TRUE : FALSE;
        }
        if (on != was)
            ipcSendCommand(IPC_SET_CONV_PREF, 2, (uintptr_t)k, (uintptr_t)on);
    }
}

MRESULT EXPENTRY pmConversationSettings(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == CS_ID_OK)
            applySettings(hwnd);
        if (SHORT1FROMMP(mp1) == CS_ID_OK || SHORT1FROMMP(mp1) == CS_ID_CANCEL) {
            // The boxes go with the frame, so applySettings has to read them before this call.
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closing discards the marks, as Cancel does. Left to WinDefWindowProc, WM_CLOSE would
        // post WM_QUIT and end the thread's message loop.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY:
        // A frame that was never recorded leaves the handle of another window alone.
        if (settingsFrame == WinQueryWindow(hwnd, QW_PARENT))
            settingsFrame = 0;
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
