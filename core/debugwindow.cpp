/* The debug window: its frame, its creation list and its window procedure. */
#include "debugwindow.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmbutton.h"
#include "pmlistbox.h"

/* Control ids of the window. */
#define ID_LOG 1
#define ID_BUTTONROW 2
#define ID_CLOSE 3

BOOL createDebugFrame(WindowStackCreate **list)
{
    *list = createDebugWindow();
    if (!*list)
        return FALSE;
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Parlovi debug log",
                                    WS_VISIBLE, 0, 0, &client);
    if (!frame || !client) {
        freeWindowStackCreate(*list);
        *list = NULL;
        return FALSE;
    }
    debugFrame = frame;
    debugHwnd = client;
    return TRUE;
}

WindowStackCreate *createDebugWindow(void)
{
    WindowStackCreate *list = allocWindowStackCreate(2, 0, TRUE, pmDebugWindow, 8, 8, iniFile,
                                                     "Debug Window", WSC_PERSIST);
    if (!list)
        return NULL;
    WindowStackCreate *row = allocWindowStackCreate(1, 0, FALSE, NULL, 0, 0, 0, NULL,
                                                    WSC_HORIZONTAL | WSC_PERSIST);
    if (!row) {
        freeWindowStackCreate(list);
        return NULL;
    }
    appendToWindowStack(list, WC_LISTBOX, NULL, WS_VISIBLE | LS_NOADJUSTPOS | LS_HORZSCROLL, 100,
                        100, ID_LOG, ID_CLOSE, ID_CLOSE, NULL, NULL, 1, 0, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 32, ID_BUTTONROW, ID_CLOSE,
                        ID_LOG, row, NULL, 0, 0, 9, 0);
    appendToWindowStack(row, WC_BUTTON, "Close", WS_VISIBLE | BS_DEFAULT, 100, 100, ID_CLOSE, ID_LOG,
                        ID_LOG, NULL, NULL, 1, 0, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    return list;
}

/* The newest line goes at the end and into view; past the limit the
 * oldest makes room for it. A line that the list refuses is not logged:
 * the log line would come back here. */
static void showLine(HWND hwnd, const char *text)
{
    HWND lines = stackControl(hwnd, ID_LOG);
    if (!lines)
        return;
    LONG index =
        (LONG)LONGFROMMR(WinSendMsg(lines, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text)));
    if (index < 0)
        return;
    if (index >= DEBUG_WINDOW_LINES) {
        WinSendMsg(lines, LM_DELETEITEM, MPFROMLONG(0), 0);
        index--;
    }
    WinSendMsg(lines, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
}

/* From here on debugf posts nothing more; lines already queued for the
 * window still carry blocks that only it can free. The empty line posted
 * here comes after all of them, and only then does the frame go. */
static void closeDebugWindow(HWND hwnd)
{
    debugStopWindowLines();
    WinShowWindow(WinQueryWindow(hwnd, QW_PARENT), FALSE);
    WinPostMsg(hwnd, WM_DEBUGTEXT, 0, 0);
}

MRESULT EXPENTRY pmDebugWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp2) == CMDSRC_PUSHBUTTON && SHORT1FROMMP(mp1) == ID_CLOSE)
            closeDebugWindow(hwnd);
        break;
    case WM_DEBUGTEXT:
        if (!mp1) {
            debugFrame = 0;
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        if (hwnd == debugHwnd)
            showLine(hwnd, (const char *)mp1);
        checkedFree(mp1);
        break;
    case WM_CLOSE:
        closeDebugWindow(hwnd);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
