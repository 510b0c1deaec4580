/* The chat window's entry field, subclassed: Enter sends what was typed
 * instead of breaking the line, keys that change the text tell the partner
 * that the user types, and files dropped on the field are offered
 * to the conversation's partner through the buddy list, which asks the
 * user first. Everything else is the entry field's own. */
#include "imwin.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmdrag.h"
#include "pmmle.h"
#include "purplelock.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Stands in front of the multi-line entry field's own window procedure and passes on what it does
// not handle. Enter becomes the parent's send command, and other key presses are reported to the
// parent window when they change the text's length. For a drop, the partner's name and connection
// are taken under the libpurple lock; each item is then turned into a path, checked for reading
// and wrapped in a FileDropRequest. The request is posted to the buddy list, which owns it from
// then on, while the drag source is told the outcome item by item.
static const char confirmXfer[] = "Send file %s to user %s?";

// Falls back on the default procedure as long as no original one is recorded.
static MRESULT passOn(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return pmMLEoriginal ? pmMLEoriginal(hwnd, msg, mp1, mp2)
                         : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] Enter */

static void enterPressed(HWND hwnd)
{
    // An empty field only beeps; no send command reaches the parent.
    if (!LONGFROMMR(WinSendMsg(hwnd, MLM_QUERYTEXTLENGTH, 0, 0))) {
        WinAlarm(HWND_DESKTOP, WA_WARNING);
        return;
    }
    // The same message a press of the send button gives, so both ways of sending share the
    // parent's handling.
    WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), WM_COMMAND, MPFROMSHORT(IM_ID_SEND),
               MPFROMSHORT(CMDSRC_PUSHBUTTON));
}

/* [SECTION] Drag and drop */

static MRESULT dragOver(PDRAGINFO info)
{
    // The drag information belongs to the source; it can be read only between DrgAccessDraginfo
    // and DrgFreeDraginfo.
    if (!info || !DrgAccessDraginfo(info))
        return MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
    // The first item alone decides for the whole drag: if it is not a file, the drop is refused
    // whatever follows it.
    PDRAGITEM item = DrgQueryDragitemCount(info) > 0 ? DrgQueryDragitemPtr(info, 0) : NULL;
    BOOL files = item && DrgVerifyRMF(item, "DRM_OS2FILE", NULL);
    DrgFreeDraginfo(info);
    return files ? MRFROM2SHORT(DOR_DROP, DO_COPY) : MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
}

/* The string's text as a checked string; null when it is empty. */
static char *stringOf(HSTR hstr)
{
    // The length leaves out the terminating zero, hence the extra byte both in the allocation and
    // in the size passed below.
    ULONG length = DrgQueryStrNameLen(hstr);
    if (!length)
        return NULL;
    char *text = (char *)checkedMalloc(length + 1);
    if (!text) {
        debugf("Dropped item:  Unable to allocate %lu bytes for a name.\n",
               (unsigned long)length + 1);
        return NULL;
    }
    DrgQueryStrName(hstr, length + 1, text);
    return text;
}

/* The item's full path as a checked string, or null (logged). */
static char *droppedPath(PDRAGITEM item)
{
    char *source = stringOf(item->hstrSourceName);
    if (!source)
        return NULL;
    debugf("Dropped item with source name:  %s\n", source);
    char *container = stringOf(item->hstrContainerName);
    if (!container) {
        checkedFree(source);
        return NULL;
    }
    debugf("Dropped item from container named:  %s\n", container);
    size_t cl = strlen(container);
    // stringOf gives null for an empty name, so cl is at least 1 here and the index stays within
    // the string.
    BOOL separated = container[cl - 1] == '/';
    // Two more bytes, for a slash and the terminating zero: "C:/tmp" and "a.txt" need 6 + 5 + 2 =
    // 13. With a container that already ends in a slash, one byte stays unused.
    size_t length = cl + strlen(source) + 2;
    char *path = (char *)checkedMalloc(length);
    if (path)
        snprintf(path, length, separated ? "%s%s" : "%s/%s", container, source);
    else
        debugf("Dropped item:  Unable to allocate the path.\n");
    checkedFree(source);
    checkedFree(container);
    if (path)
        debugf("Attempting to read file:  %s\n", path);
    return path;
}

// On success the request takes over path itself, without copying it; on null the caller still owns
// path and must free it.
static FileDropRequest *fileDropRequest(char *path, PurpleConnection *gc, const char *who)
{
    // The first pass only measures. For "a.txt" and "bob" the fixed text has 20 characters, so
    // length is 28 and 29 bytes are allocated.
    int length = snprintf(NULL, 0, confirmXfer, path, who);
    char *question = length < 0 ? NULL : (char *)checkedMalloc((size_t)length + 1);
    FileDropRequest *request = (FileDropRequest *)checkedCalloc(1, sizeof *request);
    char *name = (char *)checkedStrdup(who);
    if (!question || !request || !name) {
        debugf("Dropped item:  Unable to allocate the transfer request.\n");
        checkedFree(question);
        checkedFree(request);
        checkedFree(name);
        return NULL;
    }
    snprintf(question, (size_t)length + 1, confirmXfer, path, who);
    request->question = question;
    request->path = path;
    request->command = IPC_SEND_FILE;
    request->connection = gc;
    request->who = name;
    return request;
}

// Ends the exchange over one item and deletes its string handles. It has to follow droppedPath,
// which reads two of them, and must run once per item.
static void endItem(PDRAGINFO info, PDRAGITEM item, BOOL taken)
{
    WinSendMsg(info->hwndSource, DM_ENDCONVERSATION, MPFROMLONG(item->ulItemID),
               MPFROMLONG(taken ? DMFL_TARGETSUCCESSFUL : DMFL_TARGETFAIL));
    DrgDeleteStrHandle(item->hstrType);
    DrgDeleteStrHandle(item->hstrRMF);
    DrgDeleteStrHandle(item->hstrContainerName);
    DrgDeleteStrHandle(item->hstrSourceName);
    DrgDeleteStrHandle(item->hstrTargetName);
}

// Each way out calls endItem exactly once, with TRUE only when a request has been built.
static void takeItem(PDRAGINFO info, PDRAGITEM item, PurpleConnection *gc, const char *who)
{
    char *path = droppedPath(item);
    if (!path) {
        endItem(info, item, FALSE);
        return;
    }
    // A file that cannot be read is turned down here, before the user is asked about it.
    if (access(path, R_OK) != 0) {
        debugf("Unable to read the dropped file:  %s\n", path);
        checkedFree(path);
        endItem(info, item, FALSE);
        return;
    }
    FileDropRequest *request = fileDropRequest(path, gc, who);
    if (!request) {
        checkedFree(path);
        endItem(info, item, FALSE);
        return;
    }
    // The source gets its answer before the user does anything, because the question is only
    // posted. The request holds its own strings, so deleting the item's handles does not touch it.
    endItem(info, item, TRUE);
    // Read once, so that the test and the post use the same handle.
    HWND blist = blistClientWin;
    // After a successful post the request must not be touched here, as the receiver may already
    // have freed it. If the post fails, it still belongs to this function, strings included.
    if (!blist || !WinPostMsg(blist, WM_FILEDROPPED, MPFROMP(request), 0)) {
        debugf("Dropped item:  No buddy list to ask about %s.\n", request->path);
        checkedFree(request->question);
        checkedFree(request->path);
        checkedFree(request->who);
        checkedFree(request);
    }
}

static void drop(HWND hwnd, PDRAGINFO info)
{
    PurpleConversation *conv = imWindowConversation(WinQueryWindow(hwnd, QW_PARENT));
    char *who = NULL;
    PurpleConnection *gc = NULL;
    if (conv) {
        /* A copy: thread 1 may end the conversation once the lock goes. */
        PurpleLockGuard lock;
        PurpleAccount *account = purple_conversation_get_account(conv);
        const char *name = purple_conversation_get_name(conv);
        who = name ? (char *)checkedStrdup(name) : NULL;
        gc = account ? purple_account_get_connection(account) : NULL;
    }
    // DrgAccessDraginfo comes last in the test, so when anything before it is missing the
    // information was never accessed and needs no DrgFreeDraginfo. An account without a connection
    // ends here too.
    if (!who || !gc || !info || !DrgAccessDraginfo(info)) {
        checkedFree(who);
        return;
    }
    // Every item is tried, although dragOver looked only at the first; droppedPath and the read
    // check sort out the unusable ones.
    ULONG count = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < count; i++) {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (item)
            takeItem(info, item, gc, who);
    }
    // Must wait until the loop is done, since endItem still reads the source window and the items
    // from info.
    DrgFreeDraginfo(info);
    checkedFree(who);
}

/* [SECTION] Window procedure */

MRESULT EXPENTRY pmSubMLE(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR: {
        USHORT flags = SHORT1FROMMP(mp1);
        USHORT vkey = SHORT2FROMMP(mp2);
        // The key code counts only when KC_VIRTUALKEY is set. Shift and Ctrl are not looked at, so
        // Enter sends with them as well; returning 0 keeps the line break out of the field.
        if (!(flags & KC_KEYUP) && (flags & KC_VIRTUALKEY) &&
            (vkey == VK_NEWLINE || vkey == VK_ENTER)) {
            enterPressed(hwnd);
            return 0;
        }
        if (flags & KC_KEYUP)
            break;
        // The length is taken on both sides of the field's own handling. Typing a letter after
        // "hell" gives 4 and 5 and is reported; an arrow key gives 4 and 4 and is not.
        LONG before = LONGFROMMR(WinSendMsg(hwnd, MLM_QUERYTEXTLENGTH, 0, 0));
        MRESULT result = passOn(hwnd, msg, mp1, mp2);
        LONG after = LONGFROMMR(WinSendMsg(hwnd, MLM_QUERYTEXTLENGTH, 0, 0));
        if (after != before)
            imWindowTyped(WinQueryWindow(hwnd, QW_PARENT), before, after);
        return result;
    }
    case DM_DRAGOVER:
        return dragOver((PDRAGINFO)PVOIDFROMMP(mp1));
    case DM_DROP:
        drop(hwnd, (PDRAGINFO)PVOIDFROMMP(mp1));
        return 0;
    }
    return passOn(hwnd, msg, mp1, mp2);
}
