/* The status dialog of the buddy list's background menu: a presence
 * chosen in a read-only spin button and a message; "Set" has thread 1
 * activate them as a saved status on every account (IPC_SET_STATUS). */
#include "actions.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmspin.h"
#include "windowstacks.h"

#include <purple.h>

#include <string.h>

#define SS_ID_PRESENCE 1
#define SS_ID_MESSAGE 2
#define SS_ID_BUTTONS 3
#define SS_ID_SET 4
#define SS_ID_CANCEL 5

#define SS_FRAME_FLAGS \
    (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST)
#define SS_FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)
// An entry field takes only 32 characters unless told otherwise, so fillDialog has to raise the
// limit to this.
#define SS_MESSAGE_LIMIT 1024

/* In the spin button's order. */
static const struct {
    // A row's position is the value the spin button reports: index 2 shows "Do not disturb" and
    // sends PURPLE_STATUS_UNAVAILABLE. Rows can be reordered freely as long as text and primitive
    // stay together.
    const char *text;
    PurpleStatusPrimitive primitive;
} presences[] = {
    {"Available", PURPLE_STATUS_AVAILABLE},
    {"Away", PURPLE_STATUS_AWAY},
    {"Do not disturb", PURPLE_STATUS_UNAVAILABLE},
    {"Invisible", PURPLE_STATUS_INVISIBLE},
    {"Extended away", PURPLE_STATUS_EXTENDED_AWAY},
};

/* The open dialog's frame; one at a time. */
static HWND setStatusFrame;

// Each control names the next and the previous one in the tab order, which forms a ring: presence,
// message, Set, Cancel and back to presence. A control added here must be linked in both
// directions. NULL means that the button row could not be made.
static WindowStackCreate *setStatusList(void)
{
    WindowStackCreate *list = allocWindowStackCreate(3, 0, TRUE, pmSetStatus, 8, 8, iniFile,
                                                     "Set Status Dialog Window", WSC_PERSIST);
    WindowStackCreate *buttons = allocWindowStackRow(list, 2);
    if (!buttons)
        return NULL;
    appendToWindowStack(buttons, WC_BUTTON, "Set", WS_VISIBLE | BS_DEFAULT, 50, 100, SS_ID_SET,
                        SS_ID_CANCEL, SS_ID_MESSAGE, NULL, NULL, 2, 48, 9, SS_FIELD_FLAGS);
    appendToWindowStack(buttons, WC_BUTTON, "Cancel", WS_VISIBLE, 50, 100, SS_ID_CANCEL,
                        SS_ID_PRESENCE, SS_ID_SET, NULL, NULL, 2, 48, 9, SS_FIELD_FLAGS);
    appendToWindowStack(list, WC_SPINBUTTON, NULL,
                        WS_VISIBLE | SPBS_MASTER | SPBS_JUSTLEFT | SPBS_READONLY, 100, 33,
                        SS_ID_PRESENCE, SS_ID_MESSAGE, SS_ID_CANCEL, NULL, NULL, 1, 48, 9,
                        SS_FIELD_FLAGS);
    appendToWindowStack(list, WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 100, 33,
                        SS_ID_MESSAGE, SS_ID_SET, SS_ID_PRESENCE, NULL, NULL, 1, 48, 9,
                        SS_FIELD_FLAGS);
    // The row takes 34 so that the three heights, 33 + 33 + 34, make up the full 100.
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 34, SS_ID_BUTTONS, SS_ID_SET,
                        SS_ID_MESSAGE, buttons, NULL, 2, 48, 9, WSI_PROPORTIONAL);
    return list;
}

HWND createSetStatusDialog(void)
{
    if (setStatusFrame) {
        // Without SWP_MOVE and SWP_SIZE the four zeros are ignored, so the dialog keeps its place
        // and size.
        WinSetWindowPos(setStatusFrame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
        return setStatusFrame;
    }
    ULONG flags = SS_FRAME_FLAGS;
    HWND client = 0;
    // The frame is created without WS_VISIBLE and shown only once it is placed and has its
    // controls.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    "Set status...", 0, NULLHANDLE, 0, &client);
    WindowStackCreate *list = frame && client ? setStatusList() : NULL;
    if (!list) {
        debugf("Unable to create the status window.\n");
        // The frame can exist even though its client or the list failed.
        if (frame)
            WinDestroyWindow(frame);
        return 0;
    }
    setStatusFrame = frame;
    placeFrameAsTask(frame, 2, 3);
    // This has to come before the focus call, which looks up a control of the stack.
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);
    WinSetFocus(HWND_DESKTOP, stackControl(client, SS_ID_PRESENCE));
    return frame;
}

static void fillDialog(HWND hwnd)
{
    const char *texts[G_N_ELEMENTS(presences)];
    for (size_t i = 0; i < G_N_ELEMENTS(presences); i++)
        texts[i] = presences[i].text;
    // The array of pointers lives on this stack frame, so the message must be sent, not posted.
    WinSendMsg(stackControl(hwnd, SS_ID_PRESENCE), SPBM_SETARRAY, MPFROMP(texts),
               MPFROMLONG(G_N_ELEMENTS(presences)));
    WinSendMsg(stackControl(hwnd, SS_ID_MESSAGE), EM_SETTEXTLIMIT, MPFROMSHORT(SS_MESSAGE_LIMIT),
               0);
}

/* "Set": the chosen presence and a checked copy of the message go to
 * thread 1, which frees the copy. */
static void setStatus(HWND hwnd)
{
    LONG index = LONGFROMMR(WinSendMsg(stackControl(hwnd, SS_ID_PRESENCE), SPBM_QUERYVALUE, 0,
                                       MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    // With five presences, 0 to 4 pass. Otherwise nothing is sent, yet the dialog still closes.
    if (index < 0 || index >= (LONG)G_N_ELEMENTS(presences))
        return;
    HWND field = stackControl(hwnd, SS_ID_MESSAGE);
    LONG length = WinQueryWindowTextLength(field);
    // One byte more for the terminator: "Lunch" needs 6, and an empty message still gets a 1-byte
    // buffer and is sent as "".
    char *message = (char *)checkedMalloc((size_t)length + 1);
    if (!message) {
        debugf("Set status:  Unable to allocate %ld bytes for the message.\n", (long)length + 1);
        return;
    }
    // Keeps the buffer a valid string even if the query copies nothing.
    message[0] = 0;
    WinQueryWindowText(field, length + 1, message);
    debugf("Asking thread 1 to set the status to %s.\n", presences[index].text);
    ipcSendSetStatus(presences[index].primitive, message);
}

MRESULT EXPENTRY pmSetStatus(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        fillDialog(hwnd);
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case SS_ID_SET:
            // The fields must be read before the frame is destroyed, because they go with it.
            setStatus(hwnd);
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        case SS_ID_CANCEL:
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        break;
    // Handled here because the default procedure would post WM_QUIT and end the thread's message
    // loop.
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY:
        // Every way of closing ends here, so the next createSetStatusDialog builds a new dialog
        // instead of raising a dead handle.
        if (setStatusFrame == WinQueryWindow(hwnd, QW_PARENT))
            setStatusFrame = 0;
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
