/* The log window: the conversations with one partner that libpurple has
 * logged, newest first with their sizes, the chosen one in a viewer, and
 * a search over all of them that lists those holding the words and marks
 * the words in the one shown. Thread 1 reads the logs and hands a log's
 * text over in pieces, each converted here as the conversation converts
 * its lines: nothing a partner wrote becomes markup.
 *
 * [SECTION] Window data
 * [SECTION] Creation list
 * [SECTION] Listing
 * [SECTION] Reading
 * [SECTION] Window procedure */
#include "imwin.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "purplelock.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>
#include <strings.h>

// createLogWindow sends a first request for the list to thread 1, which answers with WM_LOGLIST;
// showList then fills the list box, selects the top entry and has readSelected ask for its text.
// The text comes back as WM_LOGPIECE messages, and takePiece asks for the next piece only after
// dealing with the current one. The state lives in the userData of the stack's creation list and
// is reached through window pointer 0, so the client needs that list before a request can be made.
// A list or piece that arrives belongs to this window, which must free it.
#define LW_ID_LIST 1
#define LW_ID_VIEWER 2
#define LW_ID_SEARCHROW 3
#define LW_ID_WORDS 4
#define LW_ID_SEARCH 5

#define LW_FRAME_FLAGS (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | \
                        FCF_MAXBUTTON | FCF_TASKLIST)
#define LW_FIELD_FLAGS (WSI_TABSTOP | WSI_PROPORTIONAL)

/* [SECTION] Window data */

typedef struct _LogWindowState {
    PurpleAccount *account;
    char *name;          /* checked */
    ULONG of;            /* LOG_OF_*: a partner's logs or a chat's */
    LogList *list;       /* what the list box shows */
    ULONG request;       /* the read whose pieces are taken */
    BOOL reading;        /* thread 1 holds more of it */
    BOOL selecting;      /* the window itself selects: no read from the notice */
    char *markup;        /* checked: the viewer's text so far */
    // Counts the text without its closing zero, while size is the room in the block, so length + 1
    // never exceeds size once markup is allocated.
    size_t length;
    size_t size;
} LogWindowState;

static LogWindowState *stateOf(HWND hwnd)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (LogWindowState *)list->userData : NULL;
}

static void freeLogList(LogList *list)
{
    if (!list)
        return;
    checkedFree(list->words);
    checkedFree(list);
}

/* A list or piece whose window went before it came: freed here. */
static void freeDropped(HWND, ULONG msg, MPARAM mp1, MPARAM)
{
    // A list owns its words as a second block and needs freeLogList; a piece is one block.
    if (msg == WM_LOGLIST)
        freeLogList((LogList *)PVOIDFROMMP(mp1));
    else if (mp1)
        checkedFree(PVOIDFROMMP(mp1));
}

/* [SECTION] Creation list */

static WindowStackCreate *logWindowList(void)
{
    // The 3 and the 2 below match the controls appended to the stack and to its row. Adding a
    // control means raising the count as well.
    WindowStackCreate *list = allocWindowStackCreate(3, sizeof(LogWindowState), TRUE,
                                                     pmLogWindow, 8, 8, iniFile,
                                                     "Log Window", WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 2);
    if (!row)
        return NULL;
    // The two ids after a control's own link it to its neighbours: list, viewer, words, Search and
    // back to the list. The ring runs through the nested row, so a new control must be linked on
    // both sides.
    appendToWindowStack(list, WC_LISTBOX, NULL, WS_VISIBLE, 100, 25, LW_ID_LIST, LW_ID_VIEWER,
                        LW_ID_SEARCH, NULL, NULL, 1, 32, 9, LW_FIELD_FLAGS);
    appendToWindowStack(list, "STFviewer", "STF!", WS_VISIBLE | 0x0001, 100, 75, LW_ID_VIEWER,
                        LW_ID_WORDS, LW_ID_LIST, NULL, NULL, 1, 32, 9, LW_FIELD_FLAGS);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 32, LW_ID_SEARCHROW,
                        LW_ID_WORDS, LW_ID_VIEWER, row, NULL, 0, 32, 9, 0);
    appendToWindowStack(row, WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 75, 100,
                        LW_ID_WORDS, LW_ID_SEARCH, LW_ID_VIEWER, NULL, NULL, 1, 32, 9,
                        LW_FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Search", WS_VISIBLE | BS_DEFAULT, 25, 100,
                        LW_ID_SEARCH, LW_ID_LIST, LW_ID_WORDS, NULL, NULL, 2, 32, 9,
                        LW_FIELD_FLAGS);
    return list;
}

/* Asks thread 1 for the logs, all of them or those holding words
 * (checked, given away). */
static void requestList(HWND hwnd, char *words)
{
    LogWindowState *state = stateOf(hwnd);
    // Thread 1 gets its own copy of the name, because WM_DESTROY may free the window's while the
    // request is still waiting. Without a copy nothing is sent, and words, already given away by
    // the caller, is freed here.
    char *name = state && state->name ? (char *)checkedStrdup(state->name) : NULL;
    if (!name) {
        checkedFree(words);
        return;
    }
    ipcSendCommand(IPC_LIST_LOGS, 5, (uintptr_t)hwnd, (uintptr_t)state->account, (uintptr_t)name,
                   (uintptr_t)state->of, (uintptr_t)words);
}

HWND createLogWindow(PurpleAccount *account, const char *name, ULONG of)
{
    if (!account || !name)
        return 0;
    char title[256];
    snprintf(title, sizeof title,
             of == LOG_OF_CHAT ? "Conversations in %s" : "Conversations with %s", name);
    ULONG flags = LW_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK, title, 0,
                                    0, 0, &client);
    // Registered before the first request goes out, so that an answer arriving after the window
    // has closed is still freed.
    pmOnDroppedMsg(WM_LOGLIST, freeDropped);
    pmOnDroppedMsg(WM_LOGPIECE, freeDropped);
    WindowStackCreate *list = frame && client ? logWindowList() : NULL;
    if (!list) {
        debugf("Log window:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        return 0;
    }
    LogWindowState *state = (LogWindowState *)list->userData;
    state->account = account;
    state->name = (char *)checkedStrdup(name);
    state->of = of;
    SWP swp = {};
    WinQueryTaskSizePos(WinQueryAnchorBlock(client), 0, &swp);
    // Half the width and two thirds of the height of the suggested place: 1024 by 768 becomes 512
    // by 512.
    WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx / 2, swp.cy * 2 / 3,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);
    // Comes after WM_RESETSTACK, since requestList finds the account and name through the client's
    // list. Null words ask for all logs.
    requestList(client, NULL);
    return frame;
}

/* [SECTION] Listing */

static void readSelected(HWND hwnd);

static void showList(HWND hwnd, LogList *list)
{
    LogWindowState *state = stateOf(hwnd);
    HWND box = stackControl(hwnd, LW_ID_LIST);
    if (!state || !box) {
        freeLogList(list);
        return;
    }
    freeLogList(state->list);
    state->list = list;
    // Emptying the box and selecting an item can send LN_SELECT back into pmLogWindow before
    // WinSendMsg returns. The flag keeps those notices from starting reads of their own; the one
    // read wanted is started below.
    state->selecting = TRUE;
    WinSendMsg(box, LM_DELETEALL, 0, 0);
    // Items are appended in the order of the entries, so an index in the box is also an index into
    // list->entries. Sorting the box would break readSelected.
    for (ULONG i = 0; i < list->count; i++) {
        char when[32], line[96];
        formatLineTime(when, sizeof when, list->entries[i].time, TRUE);
        snprintf(line, sizeof line, "%s  (%ld bytes)", when, (long)list->entries[i].size);
        WinSendMsg(box, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line));
    }
    if (list->count)
        WinSendMsg(box, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    state->selecting = FALSE;
    // Called for an empty list too, as it puts the "No conversation" text in the viewer.
    readSelected(hwnd);
}

/* [SECTION] Reading */

static void setMarkup(HWND hwnd, const char *text)
{
    LogWindowState *state = stateOf(hwnd);
    // Only empties the collected text and keeps its block for the next log. The text given goes to
    // the viewer alone, so a notice shown this way never ends up in front of a log. Callers have
    // checked the state.
    state->length = 0;
    if (state->markup)
        state->markup[0] = 0;
    WinSetWindowText(stackControl(hwnd, LW_ID_VIEWER), text);
}

static BOOL appendMarkup(LogWindowState *state, const char *text)
{
    size_t add = strlen(text);
    // The 1 is for the closing zero. With 4 characters held and 5000 to add, 5005 bytes are
    // needed, so a first block of 4096 is doubled to 8192.
    if (state->length + add + 1 > state->size) {
        size_t size = state->size ? state->size : 4096;
        while (size < state->length + add + 1)
            size *= 2;
        char *grown = (char *)checkedRealloc(state->markup, size);
        // The state keeps its old block and size, so the text collected so far stays usable.
        if (!grown) {
            debugf("Log window:  Unable to grow the text to %lu bytes.\n", (unsigned long)size);
            return FALSE;
        }
        state->markup = grown;
        state->size = size;
    }
    memcpy(state->markup + state->length, text, add + 1);
    state->length += add;
    return TRUE;
}

static void readSelected(HWND hwnd)
{
    LogWindowState *state = stateOf(hwnd);
    HWND box = stackControl(hwnd, LW_ID_LIST);
    if (!state || !box || !state->list)
        return;
    LONG index = LONGFROMMR(WinSendMsg(box, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    // Raised even when nothing is selected, so that pieces of the previous read still in the queue
    // no longer match. If read 3 is under way and another log is chosen, this becomes 4 and
    // takePiece drops the pieces numbered 3.
    state->request++;
    if (index < 0 || (ULONG)index >= state->list->count) {
        setMarkup(hwnd, state->list->words ? "STF!<i>No conversation holds these words.</i>"
                                           : "STF!<i>No conversation is logged.</i>");
        return;
    }
    setMarkup(hwnd, "STF!");
    // Has to follow setMarkup, which resets the length. The collected text needs this head as
    // well, because takePiece hands the viewer the whole text each time.
    appendMarkup(state, "STF!");
    char *name = (char *)checkedStrdup(state->name);
    state->reading = name != NULL;
    if (name)
        ipcSendCommand(IPC_READ_LOG, 6, (uintptr_t)hwnd, (uintptr_t)state->account,
                       (uintptr_t)name, (uintptr_t)state->of,
                       (uintptr_t)state->list->entries[index].time, (uintptr_t)state->request);
}

static void takePiece(HWND hwnd, LogPiece *piece)
{
    LogWindowState *state = stateOf(hwnd);
    if (!state || piece->request != state->request) {
        checkedFree(piece);
        return;
    }
    if (!piece->found) {
        setMarkup(hwnd, "STF!<i>This conversation's log cannot be read.</i>");
        checkedFree(piece);
        return;
    }
    // Copied out because the piece is freed before the flag is needed again at the end.
    BOOL last = piece->last;
    state->reading = !last;
    char *markup = convertMessageMarkup(piece->text);
    checkedFree(piece);
    // Taken from the list shown, not from the entry field, where the user may have typed something
    // else since the search.
    const char *words = state->list ? state->list->words : NULL;
    char *marked = markup && words && *words ? markWords(markup, words) : NULL;
    // If marking fails, the piece is shown unmarked; if converting or growing fails, it is left
    // out. In both cases the next piece is still asked for below.
    if (markup && appendMarkup(state, marked ? marked : markup))
        WinSetWindowText(stackControl(hwnd, LW_ID_VIEWER), state->markup);
    if (marked)
        checkedFree(marked);
    if (markup)
        checkedFree(markup);
    /* Shown: now the next one, which waited on thread 1 meanwhile. */
    if (!last)
        ipcSendCommand(IPC_LOG_SHOWN, 3, (uintptr_t)hwnd, (uintptr_t)state->request, (uintptr_t)1);
}

static void search(HWND hwnd)
{
    HWND field = stackControl(hwnd, LW_ID_WORDS);
    LONG length = field ? WinQueryWindowTextLength(field) : 0;
    // An empty field leaves words null, which lists all logs again and so undoes a search. Three
    // typed characters take a block of 4, with the zero.
    char *words = length > 0 ? (char *)checkedMalloc((size_t)length + 1) : NULL;
    if (words)
        WinQueryWindowText(field, length + 1, words);
    requestList(hwnd, words);
}


/* [SECTION] Window procedure */

MRESULT EXPENTRY pmLogWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == LW_ID_LIST && SHORT2FROMMP(mp1) == LN_SELECT) {
            LogWindowState *state = stateOf(hwnd);
            if (state && !state->selecting)
                readSelected(hwnd);
        }
        break;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == LW_ID_SEARCH) {
            search(hwnd);
            return 0;
        }
        break;
    case WM_LOGLIST:
        showList(hwnd, (LogList *)PVOIDFROMMP(mp1));
        return 0;
    case WM_LOGPIECE:
        takePiece(hwnd, (LogPiece *)PVOIDFROMMP(mp1));
        return 0;
    case WM_CLOSE:
        // This window is the frame's client; destroying the frame takes the client along and
        // brings WM_DESTROY here.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        LogWindowState *state = stateOf(hwnd);
        if (state) {
            /* The rest of a log being read is not wanted any more. */
            if (state->reading)
                ipcSendCommand(IPC_LOG_SHOWN, 3, (uintptr_t)hwnd, (uintptr_t)state->request,
                               (uintptr_t)0);
            freeLogList(state->list);
            checkedFree(state->name);
            checkedFree(state->markup);
            // The state block itself belongs to the creation list and is not freed here, so its
            // pointers are cleared to keep a later look at it from finding freed memory.
            state->list = NULL;
            state->name = NULL;
            state->markup = NULL;
        }
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
