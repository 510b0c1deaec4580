/* The notice windows: libpurple's messages, e-mail, formatted texts, user
 * info, search results and links, each in a window of its own that blocks
 * no other. Whatever a server or peer wrote is shown as text: statics
 * take it as it is, the viewer gets it converted as conversation lines
 * are. Closing a window tells thread 1, which tells libpurple.
 *
 * [SECTION] Helpers
 * [SECTION] Creation lists
 * [SECTION] Opening
 * [SECTION] Window procedure */
#include "notices.h"
#include "ui.h"

#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmlistbox.h"
#include "pmstatic.h"
#include "pmuri.h"
#include "windowstacks.h"

#include <string.h>

// The fixed ids stay below NOTICE_BUTTON because command() takes ids from there up as search
// buttons: with three of them, 20, 21 and 22 are in use.
#define NOTICE_PRIMARY 1
#define NOTICE_SECONDARY 2
#define NOTICE_VIEWER 3
#define NOTICE_HEADER 4
#define NOTICE_LIST 5
#define NOTICE_ROW 6
#define NOTICE_CLOSE 7
#define NOTICE_OPEN 8
/* Search button b has the id NOTICE_BUTTON + b. */
#define NOTICE_BUTTON 20

#define NOTICE_APP "Notice Window"
#define TEXT_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)
#define LEFT_STYLE (WS_VISIBLE | SS_TEXT | DT_LEFT | DT_WORDBREAK)
#define VIEWER_STYLE (WS_VISIBLE | 0x0001)
#define FONT_SIZE 9
#define REF_HEIGHT 32
#define ITEM_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)
#define BUTTON_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)
// Begins each text given to the viewer here, the empty one it is created with as well as both
// kinds of markup.
#define VIEWER_PREFIX "STF!"

/* [SECTION] Helpers */

static NoticeRecord *noticeOf(HWND client)
{
    // The window's pointer 0 is its creation list, and the list's user data holds one record
    // pointer, hence the double indirection. The result is NULL without a list and after
    // WM_DESTROY has cleared the pointer, so callers check it.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(client, 0);
    return list && list->userData ? *(NoticeRecord **)list->userData : NULL;
}

static BOOL hasText(const char *text)
{
    return text && *text;
}

// The notice's own title wins; a message without one is named by its severity, other kinds by
// their primary text, then by the program. An untitled warning with the primary text "Disk full"
// is thus titled "Warning". The result may point into the record, so it must not outlive it.
static const char *noticeTitle(const NoticeRecord *notice)
{
    if (hasText(notice->title))
        return notice->title;
    if (notice->kind == NOTICE_MESSAGE)
        return notice->type == PURPLE_NOTIFY_MSG_ERROR     ? "Error"
               : notice->type == PURPLE_NOTIFY_MSG_WARNING ? "Warning"
                                                           : "Information";
    return hasText(notice->primary) ? notice->primary : PARLOVI_UI;
}

/* Appends a checked piece to a checked text; the piece is freed. FALSE
 * when out of memory (the text then freed). */
static BOOL appendPiece(char **text, size_t *length, char *piece)
{
    // A NULL piece is accepted so that a copy or conversion can be passed in directly and its
    // failure noticed here. Once the text is NULL, later calls only free their piece, so a caller
    // may ignore the results and test the text at the end.
    if (!piece || !*text) {
        if (piece)
            checkedFree(piece);
        if (*text)
            checkedFree(*text);
        *text = NULL;
        return FALSE;
    }
    size_t add = strlen(piece);
    // One byte more for the terminator: "STF!" with "<br>" appended asks for 4 + 4 + 1 = 9 bytes,
    // and the length becomes 8.
    char *grown = (char *)checkedRealloc(*text, *length + add + 1);
    // The old text is still held when it cannot grow, so it is freed along with the piece.
    if (!grown) {
        checkedFree(piece);
        checkedFree(*text);
        *text = NULL;
        return FALSE;
    }
    memcpy(grown + *length, piece, add + 1);
    *length += add;
    *text = grown;
    checkedFree(piece);
    return TRUE;
}

static char *copyText(const char *text)
{
    return (char *)checkedStrdup(text);
}

// Labels are escaped and values converted, so neither reaches the viewer raw. Label "Status" with
// value "Away" gives "STF!<b>Status:</b> Away<br>" if the conversion leaves the value as it is.
// The caller frees the result with checkedFree(); it is NULL when memory ran out.
char *userInfoMarkup(const NoticeRecord *notice)
{
    char *text = copyText(VIEWER_PREFIX);
    size_t length = text ? strlen(text) : 0;
    // A failed append sets the text to NULL, which also ends this loop.
    for (ULONG i = 0; text && i < notice->count; i++) {
        const char *label = notice->labels[i];
        const char *value = notice->values[i];
        switch (notice->entryKinds[i]) {
        case PURPLE_NOTIFY_USER_INFO_ENTRY_SECTION_BREAK:
            appendPiece(&text, &length, copyText("<br>"));
            break;
        case PURPLE_NOTIFY_USER_INFO_ENTRY_SECTION_HEADER:
            // The chain stops at the first failure, so no closing tag is tried on a text that is
            // already freed.
            if (appendPiece(&text, &length, copyText("<br><b>")) &&
                appendPiece(&text, &length, escapeViewerText(label ? label : "")))
                appendPiece(&text, &length, copyText("</b><br>"));
            break;
        default:
            // An entry without a label starts straight with its value. The break after a failed
            // append leaves only the switch; the loop then ends on the NULL text.
            if (hasText(label) &&
                !(appendPiece(&text, &length, copyText("<b>")) &&
                  appendPiece(&text, &length, escapeViewerText(label)) &&
                  appendPiece(&text, &length, copyText(":</b> "))))
                break;
            if (appendPiece(&text, &length, convertMessageMarkup(value ? value : "")))
                appendPiece(&text, &length, copyText("<br>"));
            break;
        }
    }
    if (!text)
        debugf("Notice:  Unable to build the user info's text.\n");
    return text;
}

/* The viewer's text of a formatted notice. */
static char *formattedMarkup(const NoticeRecord *notice)
{
    char *text = copyText(VIEWER_PREFIX);
    size_t length = text ? strlen(text) : 0;
    // If the prefix could not be copied, this call frees the converted text and NULL is returned.
    appendPiece(&text, &length, convertMessageMarkup(notice->text ? notice->text : ""));
    return text;
}

/* A search row's cells on one line of the list. */
static char *rowText(const NoticeRecord *notice, ULONG row)
{
    char *text = copyText("");
    size_t length = 0;
    for (ULONG c = 0; text && c < notice->columns; c++) {
        // Cells are stored row after row: with 3 columns, row 2 and column 1 is cell 2 * 3 + 1 =
        // 7. A missing cell becomes empty text but keeps its separator, so the cells after it stay
        // in their places.
        const char *cell = notice->cells ? notice->cells[row * notice->columns + c] : NULL;
        if (c && !appendPiece(&text, &length, copyText("  |  ")))
            break;
        appendPiece(&text, &length, copyText(cell ? cell : ""));
    }
    return text;
}

/* [SECTION] Creation lists */

static WindowStackCreate *newList(LONG count, NoticeRecord *notice, LONG buttons,
                                  WindowStackCreate **row)
{
    // The user data has room for just the record's pointer, through which the window procedure
    // reaches the record and finally frees it.
    WindowStackCreate *list = allocWindowStackCreate(count, sizeof(NoticeRecord *), TRUE,
                                                     pmNoticeWindow, 8, 8, iniFile, NOTICE_APP,
                                                     WSC_PERSIST);
    *row = allocWindowStackRow(list, buttons);
    if (!*row)
        return NULL;
    *(NoticeRecord **)list->userData = notice;
    return list;
}

static void appendText(WindowStackCreate *list, USHORT id, const char *text, ULONG style,
                       LONG cy, USHORT next)
{
    // A text is no tab stop, so one id serves as both its next and its previous neighbour.
    appendToWindowStack(list, WC_STATIC, text, style, 100, cy, id, (SHORT)next, (SHORT)next,
                        NULL, NULL, 1, REF_HEIGHT, FONT_SIZE, ITEM_FLAGS);
}

static void appendButton(WindowStackCreate *row, USHORT id, const char *text, LONG cx,
                         ULONG style, USHORT next, USHORT prev)
{
    appendToWindowStack(row, WC_BUTTON, text, WS_VISIBLE | style, cx, 100, id, (SHORT)next,
                        (SHORT)prev, NULL, NULL, 2, REF_HEIGHT, FONT_SIZE, BUTTON_FLAGS);
}

static void appendRow(WindowStackCreate *list, WindowStackCreate *row, LONG cy, USHORT first)
{
    // The row of buttons is itself a window stack, placed as a single item of the outer one.
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, cy, NOTICE_ROW,
                        (SHORT)first, (SHORT)first, row, NULL, 1, REF_HEIGHT, FONT_SIZE,
                        ITEM_FLAGS);
}

static WindowStackCreate *messageList(NoticeRecord *notice)
{
    WindowStackCreate *row;
    WindowStackCreate *list = newList(3, notice, 1, &row);
    if (!list)
        return NULL;
    // The heights of the outer items are shares that add up to 100, here 25 + 60 + 15; the other
    // lists keep the same sum, so a change to one height needs another to give way.
    appendText(list, NOTICE_PRIMARY, notice->primary, TEXT_STYLE, 25, NOTICE_CLOSE);
    appendText(list, NOTICE_SECONDARY, notice->secondary, LEFT_STYLE, 60, NOTICE_CLOSE);
    appendRow(list, row, 15, NOTICE_CLOSE);
    appendButton(row, NOTICE_CLOSE, "OK", 100, BS_DEFAULT, NOTICE_CLOSE, NOTICE_CLOSE);
    return list;
}

static WindowStackCreate *viewerList(NoticeRecord *notice)
{
    WindowStackCreate *row;
    WindowStackCreate *list = newList(3, notice, 1, &row);
    if (!list)
        return NULL;
    appendText(list, NOTICE_PRIMARY, notice->primary, TEXT_STYLE, 10, NOTICE_VIEWER);
    // The viewer starts with the bare prefix; createNoticeWindow() sets the real text once the
    // window exists.
    appendToWindowStack(list, "STFviewer", VIEWER_PREFIX, VIEWER_STYLE, 100, 78, NOTICE_VIEWER,
                        NOTICE_CLOSE, NOTICE_CLOSE, NULL, NULL, 1, REF_HEIGHT, FONT_SIZE,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendRow(list, row, 12, NOTICE_CLOSE);
    appendButton(row, NOTICE_CLOSE, "Close", 100, BS_DEFAULT, NOTICE_VIEWER, NOTICE_VIEWER);
    return list;
}

static WindowStackCreate *searchList(NoticeRecord *notice)
{
    // Close is counted with the record's own buttons, and the same number divides the row's width:
    // two search buttons make three of 100 / 3 = 33 each.
    LONG buttons = (LONG)notice->buttons + 1;
    WindowStackCreate *row;
    WindowStackCreate *list = newList(5, notice, buttons, &row);
    if (!list)
        return NULL;
    appendText(list, NOTICE_PRIMARY, notice->primary, TEXT_STYLE, 10, NOTICE_LIST);
    appendText(list, NOTICE_SECONDARY, notice->secondary, TEXT_STYLE, 10, NOTICE_LIST);
    // Created empty; fillSearch() puts the column titles in.
    appendText(list, NOTICE_HEADER, NULL, LEFT_STYLE, 8, NOTICE_LIST);
    USHORT first = notice->buttons ? NOTICE_BUTTON : NOTICE_CLOSE;
    appendToWindowStack(list, WC_LISTBOX, NULL, WS_VISIBLE | LS_HORZSCROLL, 100, 60, NOTICE_LIST,
                        (SHORT)first, NOTICE_CLOSE, NULL, NULL, 1, REF_HEIGHT, FONT_SIZE,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendRow(list, row, 12, first);
    // The neighbours form a ring through the list, the search buttons and Close. With two buttons
    // it runs list, 20, 21, Close and back to the list, and the previous ids run the same way
    // backwards.
    for (ULONG b = 0; b < notice->buttons; b++)
        appendButton(row, (USHORT)(NOTICE_BUTTON + b), notice->buttonLabels[b], 100 / buttons, 0,
                     (USHORT)(b + 1 < notice->buttons ? NOTICE_BUTTON + b + 1 : NOTICE_CLOSE),
                     (USHORT)(b ? NOTICE_BUTTON + b - 1 : NOTICE_LIST));
    appendButton(row, NOTICE_CLOSE, "Close", 100 / buttons, 0, NOTICE_LIST,
                 (USHORT)(notice->buttons ? NOTICE_BUTTON + notice->buttons - 1 : NOTICE_LIST));
    return list;
}

static WindowStackCreate *uriList(NoticeRecord *notice)
{
    WindowStackCreate *row;
    WindowStackCreate *list = newList(3, notice, 2, &row);
    if (!list)
        return NULL;
    appendText(list, NOTICE_PRIMARY, "Open this link in its program?", TEXT_STYLE, 35, NOTICE_OPEN);
    // The whole link is shown before the user decides.
    appendText(list, NOTICE_SECONDARY, notice->text, TEXT_STYLE, 40, NOTICE_OPEN);
    appendRow(list, row, 25, NOTICE_OPEN);
    appendButton(row, NOTICE_OPEN, "Open", 50, BS_DEFAULT, NOTICE_CLOSE, NOTICE_CLOSE);
    // Cancel has the id of Close, so command() ends the window without opening anything.
    appendButton(row, NOTICE_CLOSE, "Cancel", 50, 0, NOTICE_OPEN, NOTICE_OPEN);
    return list;
}

/* [SECTION] Opening */

/* The record's rows at the end of the table; the first row is chosen
 * while none is. */
static void appendRows(HWND rows, const NoticeRecord *notice)
{
    for (ULONG r = 0; rows && r < notice->count; r++) {
        char *line = rowText(notice, r);
        // Out of memory ends the filling, but the rows already inserted stay.
        if (!line)
            break;
        // Rows go to the end, never sorted, because command() reports the index in the list as the
        // row's number. If 5 rows are there already, the first new one becomes row 5.
        WinSendMsg(rows, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line));
        checkedFree(line);
    }
    // A choice the user has made is left alone when more rows arrive.
    if (rows && notice->count &&
        (LONG)LONGFROMMR(WinSendMsg(rows, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0)) == LIT_NONE)
        WinSendMsg(rows, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
}

static void fillSearch(HWND client, const NoticeRecord *notice)
{
    HWND header = stackControl(client, NOTICE_HEADER);
    HWND rows = stackControl(client, NOTICE_LIST);
    char *titles = copyText("");
    size_t length = 0;
    // The titles are joined with the same separator as the cells in rowText(), so the header reads
    // like the rows below it.
    for (ULONG c = 0; titles && c < notice->columns; c++) {
        if (c && !appendPiece(&titles, &length, copyText("  |  ")))
            break;
        appendPiece(&titles, &length,
                    copyText(notice->columnTitles[c] ? notice->columnTitles[c] : ""));
    }
    if (titles && header)
        WinSetWindowText(header, titles);
    if (titles)
        checkedFree(titles);
    appendRows(rows, notice);
}

// Takes over the record: it is freed here if no window opens, otherwise by the window's
// WM_DESTROY. Each way out answers the handshake, since whoever waits on it would otherwise stay
// blocked.
void createNoticeWindow(NoticeRecord *notice, HEV done)
{
    if (!notice) {
        answerHandshake(done);
        return;
    }
    // Both result pointers are read while the record surely exists, and their targets are zeroed
    // first, so a failure is seen as 0 handles.
    HWND *result = notice->result;
    HWND *resultClient = notice->client;
    if (result)
        *result = 0;
    if (resultClient)
        *resultClient = 0;
    WindowStackCreate *list = NULL;
    switch (notice->kind) {
    case NOTICE_FORMATTED:
    case NOTICE_USERINFO: list = viewerList(notice); break;
    case NOTICE_SEARCH: list = searchList(notice); break;
    case NOTICE_URI: list = uriList(notice); break;
    default: list = messageList(notice); break;
    }
    HWND frame = list ? openRequestWindow(noticeTitle(notice), list, "Notice") : 0;
    if (!frame) {
        if (!list)
            debugf("Notice:  Unable to build the window's list.\n");
        freeNoticeRecord(notice);
        answerHandshake(done);
        return;
    }
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    if (notice->kind == NOTICE_FORMATTED || notice->kind == NOTICE_USERINFO) {
        char *markup =
            notice->kind == NOTICE_USERINFO ? userInfoMarkup(notice) : formattedMarkup(notice);
        HWND viewer = stackControl(client, NOTICE_VIEWER);
        if (markup && viewer)
            WinSetWindowText(viewer, markup);
        if (markup)
            checkedFree(markup);
    } else if (notice->kind == NOTICE_SEARCH) {
        fillSearch(client, notice);
    } else if (notice->kind == NOTICE_URI) {
        // Open stays disabled for a link the system has no way to open, leaving Cancel.
        WinEnableWindow(stackControl(client, NOTICE_OPEN), WinIsOpenableUri(notice->text));
    }
    WinShowWindow(frame, TRUE);
    // The handles are stored before the handshake is answered, so the waiting side finds them set.
    if (result)
        *result = frame;
    if (resultClient)
        *resultClient = client;
    answerHandshake(done);
}

/* [SECTION] Window procedure */

static void closeNotice(HWND client)
{
    HWND frame = WinQueryWindow(client, QW_PARENT);
    // Thread 1 knows the notice by its frame, so the handle is sent before the frame is destroyed.
    ipcSendNoticeClosed((void *)frame);
    WinDestroyWindow(frame);
}

static void command(HWND client, USHORT id)
{
    NoticeRecord *notice = noticeOf(client);
    if (!notice)
        return;
    if (id == NOTICE_OPEN && notice->kind == NOTICE_URI) {
        // The link is used before closeNotice(), because destroying the window frees the record
        // that holds it. The window closes whether or not the link opened.
        if (!WinOpenUri(notice->text))
            debugf("Notice:  The link was not opened.\n");
        closeNotice(client);
    } else if (id >= NOTICE_BUTTON && (ULONG)(id - NOTICE_BUTTON) < notice->buttons) {
        HWND rows = stackControl(client, NOTICE_LIST);
        LONG row = rows ? LONGFROMMR(WinSendMsg(rows, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0))
                        : LIT_NONE;
        // The window stays open, so further searches or actions can follow. Id 21 is sent as
        // button 1, and a row of -1 means that none was chosen.
        ipcSendSearchButton((void *)WinQueryWindow(client, QW_PARENT), id - NOTICE_BUTTON,
                            row < 0 ? -1 : (int)row);
    } else if (id == NOTICE_CLOSE) {
        closeNotice(client);
    }
}

MRESULT EXPENTRY pmNoticeWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        command(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case WM_CHAR:
        // Key releases are passed over, so one press of Esc closes once. The virtual key code
        // counts only when KC_VIRTUALKEY is set.
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) &&
            SHORT2FROMMP(mp2) == VK_ESC) {
            closeNotice(hwnd);
            return 0;
        }
        break;
    case WM_SEARCHROWS: {
        NoticeRecord *notice = noticeOf(hwnd);
        NoticeRecord *rows = (NoticeRecord *)mp1;
        // The new rows come in a record of their own and are read with that record's column count;
        // another kind of notice takes none.
        if (notice && notice->kind == NOTICE_SEARCH && rows)
            appendRows(stackControl(hwnd, NOTICE_LIST), rows);
        // The list box keeps its own copy of each line, so the record can go at once. The
        // semaphore is posted last, when the rows are in and the sender may go on.
        freeNoticeRecord(rows);
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_CLOSE:
        /* Closed by libpurple: it knows. From the frame: it is told. */
        if (LONGFROMMP(mp1) == REQUEST_WITHDRAWN)
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        else
            closeNotice(hwnd);
        return 0;
    case WM_DESTROY: {
        WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
        // The record ends with its window, whichever way that was closed. The cleared pointer
        // makes noticeOf() return NULL for any message still to come.
        if (list && list->userData) {
            freeNoticeRecord(*(NoticeRecord **)list->userData);
            *(NoticeRecord **)list->userData = NULL;
        }
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
