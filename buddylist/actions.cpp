/* The buddy list's actions: popup menus, conversations and chats,
 * renaming, removals, files sent by menu and by drop.
 *
 * Message boxes and the file dialog are modal and dispatch thread 1's
 * messages while open, so a record may be removed meanwhile: after each,
 * the command reads its menu's stored record again.
 *
 * [SECTION] Records and menus
 * [SECTION] Popup menus
 * [SECTION] Conversations
 * [SECTION] Chats
 * [SECTION] Renaming
 * [SECTION] Removals
 * [SECTION] Sending files
 * [SECTION] Drops
 * [SECTION] Commands */
#include "actions.h"

#include "adddialogs.h"
#include "bridge.h"
#include "chatdialogs.h"
#include "debug.h"
#include "imwin.h"
#include "ipc.h"
#include "memorycheck.h"
#include "notices.h"
#include "pmdrag.h"
#include "pmfiledlg.h"
#include "pmmenu.h"
#include "pmmsgbox.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Turns the buddy list's popup commands and container notifications into commands for thread 1.
// contextMenu leaves the clicked record in the popup's QWL_USER pointer, and the menu command that
// follows gets it back through storedRecord, so that pointer is the link between the two messages.
// A node is read under PurpleLockGuard, and texts that outlive the lock or the function are copied
// into checked memory first. Dropped files take a longer way: drop builds a FileDropRequest for an
// item, posts it as WM_FILEDROPPED, and confirmDroppedFile asks before sending it.
#define BL_POPUP_FLAGS 0x3C6
#define BL_QUERY_STYLE (MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE)
#define BL_FILE_STYLE (MB_YESNO | MB_QUERY | MB_MOVEABLE)
#define BL_BOX_ID 9000

// takeItem hands this to formatted with the path first and the name second, so the two %s must
// keep this order and no further conversion may be added.
const char *confirmXfer = "Send file %s to user %s?";

/* [SECTION] Records and menus */

static BOOL nodeIsBuddy(BuddyRecord *record)
{
    // The lock covers the reads of the node and its type only. It goes on return, so a caller that
    // then uses record->node takes it again. A null record, or one without a node, gives FALSE.
    PurpleLockGuard lock;
    return record && record->node &&
           purple_blist_node_get_type(record->node) == PURPLE_BLIST_BUDDY_NODE;
}

static BOOL nodeIsGroup(BuddyRecord *record)
{
    PurpleLockGuard lock;
    return record && record->node &&
           purple_blist_node_get_type(record->node) == PURPLE_BLIST_GROUP_NODE;
}

static BOOL nodeIsChat(BuddyRecord *record)
{
    PurpleLockGuard lock;
    return record && record->node &&
           purple_blist_node_get_type(record->node) == PURPLE_BLIST_CHAT_NODE;
}

// Gives back the pointer that popUp stored, or null once forgetMenuRecord has cleared it. Callers
// must expect null even though a menu command has just arrived.
static BuddyRecord *storedRecord(HWND menu)
{
    return menu ? (BuddyRecord *)WinQueryWindowPtr(menu, QWL_USER) : NULL;
}

// Reaches the record through the node's ui_data, so it must run while that still points to the
// record. Clearing the pointer is what makes the comparisons after a message box or file dialog
// fail for a removed record.
void forgetMenuRecord(BuddyListWindowData *data, PurpleBlistNode *node)
{
    if (!data || !node)
        return;
    BuddyRecord *record;
    {
        // Only the pointer is fetched under the lock; the comparisons below never look inside the
        // record.
        PurpleLockGuard lock;
        record = (BuddyRecord *)node->ui_data;
    }
    if (!record)
        return;
    // The background menu is left out because contextMenu opens it with a null record, so popUp
    // stores nothing in it.
    HWND menus[] = {data->hwndMenuBuddy, data->hwndMenuGroup, data->hwndMenuChat};
    for (HWND menu : menus)
        if (menu && storedRecord(menu) == record)
            WinSetWindowPtr(menu, QWL_USER, NULL);
}

/* A checked copy of format with text put in, or null. */
static char *formatted(const char *format, const char *text, const char *more = "")
{
    // The conversions in format are counted too, so the size is more than enough: "Removing chat:
    // %s" has 17 characters, which with "Bob" gives 17 + 3 + 0 + 1 = 21 bytes for a text that
    // needs 19.
    size_t size = strlen(format) + strlen(text) + strlen(more) + 1;
    char *out = (char *)checkedMalloc(size);
    if (!out) {
        debugf("Buddy list:  Unable to allocate %lu bytes for a text.\n", (unsigned long)size);
        return NULL;
    }
    // A format with a single %s leaves the argument more unused, which printf formatting permits;
    // so one function serves the titles and the two-part paths and questions.
    snprintf(out, size, format, text, more);
    return out;
}

// Returns only when the box is closed. Callers go on only for MBID_YES, so any other result, a
// failure included, counts as a refusal.
static ULONG ask(HWND hwnd, const char *text, const char *title, ULONG style)
{
    return WinMessageBox(HWND_DESKTOP, hwnd, text, title, BL_BOX_ID, style);
}

/* [SECTION] Popup menus */

/* Whether the chat is joined as its account signs in. */
static BOOL autoJoins(BuddyRecord *record)
{
    // A chat that never had the setting counts as not joined automatically, since libpurple gives
    // FALSE for a missing boolean.
    PurpleLockGuard lock;
    return record && record->node &&
           purple_blist_node_get_bool(record->node, CHAT_AUTOJOIN_SETTING);
}

// The record is stored before the menu appears, because the later WM_COMMAND carries just an item
// id. A null record leaves the stored pointer as it was.
static void popUp(HWND hwnd, HWND menu, BuddyRecord *record)
{
    if (!menu)
        return;
    POINTL at = {0, 0};
    WinQueryPointerPos(HWND_DESKTOP, &at);
    if (record)
        WinSetWindowPtr(menu, QWL_USER, record);
    // The position was queried relative to the desktop, which is also the popup's parent here, so
    // it needs no mapping. hwnd is the owner and so receives the chosen command.
    WinPopupMenu(HWND_DESKTOP, hwnd, menu, at.x, at.y, 0, BL_POPUP_FLAGS);
}

// A null record means the click hit no entry, which brings up the background menu. A node that is
// neither buddy, group nor chat, such as a contact, gets no popup.
static MRESULT contextMenu(HWND hwnd, BuddyListWindowData *data, BuddyRecord *record)
{
    if (!record) {
        popUp(hwnd, data->hwndMenuBackground, NULL);
        return 0;
    }
    if (nodeIsBuddy(record))
        popUp(hwnd, data->hwndMenuBuddy, record);
    else if (nodeIsGroup(record))
        popUp(hwnd, data->hwndMenuGroup, record);
    else if (nodeIsChat(record)) {
        // The check mark is set afresh before the popup opens, so it shows the setting libpurple
        // holds now. The first MIA_CHECKED is the mask of attributes to change, the second value
        // their new state.
        WinSendMsg(data->hwndMenuChat, MM_SETITEMATTR, MPFROM2SHORT(BL_CMD_CHAT_AUTOJOIN, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, autoJoins(record) ? MIA_CHECKED : 0));
        popUp(hwnd, data->hwndMenuChat, record);
    }
    return 0;
}

/* [SECTION] Conversations */

static MRESULT openConversation(PNOTIFYRECORDENTER enter)
{
    debugf("Double-click buddy in buddy list!\n");
    // A double click outside the entries can leave the record null; the node tests below turn that
    // into no action.
    BuddyRecord *record = enter ? (BuddyRecord *)enter->pRecord : NULL;
    if (nodeIsChat(record)) {
        // A chat is joined through its own command and must be tested before the buddy check,
        // which would otherwise end the function for it.
        ipcSendCommand(IPC_JOIN_CHAT_NODE, 1, (uintptr_t)record);
        return 0;
    }
    if (!nodeIsBuddy(record))
        return 0;
    debugf("Asking thread 1 to create the conversation.\n");
    ipcSendCommand(IPC_CREATE_CONV, 1, (uintptr_t)record);
    return 0;
}

/* [SECTION] Chats */

static MRESULT setAutoJoin(BuddyListWindowData *data)
{
    // Toggles by sending the opposite of the setting read now, not of the check mark: while
    // autoJoins gives TRUE, 0 is sent. The mark itself follows at the next popup.
    BuddyRecord *record = storedRecord(data->hwndMenuChat);
    if (nodeIsChat(record))
        ipcSendCommand(IPC_SET_CHAT_AUTOJOIN, 2, (uintptr_t)record, (uintptr_t)!autoJoins(record));
    return 0;
}

/* "Add Chat..." of a group's popup: the dialog starts in that group. */
static MRESULT addChatToGroup(BuddyListWindowData *data)
{
    BuddyRecord *record = storedRecord(data->hwndMenuGroup);
    if (!nodeIsGroup(record))
        return 0;
    // Zeroed, so the fields that are not filled in below reach the dialog as null or zero.
    ChatPreset preset = {};
    {
        PurpleLockGuard lock;
        // The name belongs to libpurple and could change once the lock goes, so the dialog is
        // given a copy. The copy is freed as soon as createAddChatDialog returns, so the dialog
        // must not keep the pointer.
        preset.group = (char *)checkedStrdup(purple_group_get_name((PurpleGroup *)record->node));
    }
    if (preset.group) {
        createAddChatDialog(&preset);
        checkedFree(preset.group);
    }
    return 0;
}

static MRESULT removeChat(HWND hwnd, BuddyListWindowData *data)
{
    BuddyRecord *record = storedRecord(data->hwndMenuChat);
    if (!nodeIsChat(record))
        return 0;
    // A row without a text still gets a title, ending after the colon. If the title can't be
    // allocated, the question isn't asked and nothing is removed.
    char *title = formatted("Removing chat: %s", record->core.pszTree ? record->core.pszTree : "");
    if (!title)
        return 0;
    ULONG answer =
        ask(hwnd, "You are about to remove this chat from your buddy list.  Are you sure?", title,
            BL_QUERY_STYLE);
    checkedFree(title);
    // If the chat went away while the box was open, the menu now holds null, so the comparison
    // fails and the old pointer is not sent.
    if (answer == MBID_YES && storedRecord(data->hwndMenuChat) == record)
        ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)record);
    return 0;
}

/* [SECTION] Renaming */

/* A buddy's or chat's row, edited in place. */
static MRESULT startRenaming(HWND hwnd, BuddyRecord *record)
{
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (!record || !cnr)
        return 0;
    CNREDITDATA edit;
    memset(&edit, 0, sizeof edit);
    edit.cb = sizeof edit;
    edit.hwndCnr = cnr;
    // The container is given the address of core, while the notifications cast the record pointer
    // straight back to BuddyRecord. That works only as long as core is the first member.
    edit.pRecord = &record->core;
    edit.id = BL_ID_CONTAINER;
    // This only opens the editor. The typed text comes back later in two notifications:
    // CN_REALLOCPSZ, answered by newTextBuffer, then CN_ENDEDIT, handled by endRenaming.
    WinSendMsg(cnr, CM_OPENEDIT, MPFROMP(&edit), 0);
    return 0;
}

/* CN_REALLOCPSZ: a buddy's or chat's new text goes into a checked buffer that
 * becomes the record's own text; groups keep theirs. */
static MRESULT newTextBuffer(PCNREDITDATA edit)
{
    BuddyRecord *record = edit ? (BuddyRecord *)edit->pRecord : NULL;
    // The last condition accepts only an edit of the record's tree text, since that is the pointer
    // replaced below. FALSE refuses the new text and leaves the record untouched.
    if (!edit || !edit->cbText || !(nodeIsBuddy(record) || nodeIsChat(record)) ||
        edit->ppszText != &record->core.pszTree)
        return MRFROMLONG(FALSE);
    // One byte more than announced leaves room for a terminator: a cbText of 5 gets 6 bytes. It is
    // allocated before the old text is freed, so a failure leaves the row with its old text.
    char *buffer = (char *)checkedMalloc(edit->cbText + 1);
    if (!buffer) {
        debugf("Rename:  Unable to allocate %lu bytes for the new text.\n",
               (unsigned long)edit->cbText + 1);
        return MRFROMLONG(FALSE);
    }
    buffer[0] = 0;
    // The old text is released with checkedFree, so whatever is put in pszTree has to come from
    // the checked allocator.
    if (record->core.pszTree)
        checkedFree(record->core.pszTree);
    record->core.pszTree = buffer;
    // TRUE tells the container that it may copy the new text into the buffer that pszTree now
    // points to.
    return MRFROMLONG(TRUE);
}

/* CN_ENDEDIT: without a new text nothing is sent. Thread 1 gets a copy of
 * the new one to free; the row keeps showing its own until libpurple's
 * update brings the contact alias. */
static MRESULT endRenaming(PCNREDITDATA edit)
{
    // Only a missing pointer stops here; an empty string passes and is sent like any other text.
    if (!edit || !edit->ppszText || !*edit->ppszText)
        return 0;
    BuddyRecord *record = (BuddyRecord *)edit->pRecord;
    if (!nodeIsBuddy(record) && !nodeIsChat(record))
        return 0;
    // The row's own text can be freed by newTextBuffer at the next edit, so thread 1 can't be
    // handed that pointer.
    char *alias = (char *)checkedStrdup(*edit->ppszText);
    if (!alias) {
        debugf("Rename:  Unable to copy the new text.\n");
        return 0;
    }
    ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)record, (uintptr_t)alias);
    return 0;
}

/* [SECTION] Removals */

static MRESULT removeBuddy(HWND hwnd, BuddyListWindowData *data, USHORT id)
{
    BuddyRecord *record = storedRecord(data->hwndMenuBuddy);
    if (!record) {
        debugf("Popup menu for buddy but I don't know who!\n");
        return 0;
    }
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (!cnr)
        return 0;
    // The group's record is looked up before the question is asked, and goes along with the
    // buddy's in the command.
    MRESULT parent = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(record),
                                MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
    // CM_QUERYRECORD answers -1 on an error; it is turned into 0 so that thread 1 sees a null
    // parent instead of a pointer made of -1.
    if (parent == (MRESULT)-1)
        parent = 0;
    char *title = formatted("Removing buddy: %s", record->core.pszTree ? record->core.pszTree : "");
    if (!title)
        return 0;
    // The menu id chooses the wording here and the command further down, so both must test for the
    // same id.
    const char *text =
        id == BL_CMD_REMOVE_SERVER
            ? "You are about to remove this buddy from your server-stored buddy list.  Are you sure?"
            : "You are about to remove this buddy from your local buddy list.  Are you sure?";
    ULONG answer = ask(hwnd, text, title, BL_QUERY_STYLE);
    checkedFree(title);
    if (answer != MBID_YES || storedRecord(data->hwndMenuBuddy) != record)
        return 0;
    ipcSendCommand(id == BL_CMD_REMOVE_SERVER ? IPC_REMOVE_BUDDY_SERVER : IPC_REMOVE_BUDDY_LOCAL, 2,
                   (uintptr_t)record, (uintptr_t)parent);
    return 0;
}

static MRESULT removeGroup(HWND hwnd, BuddyListWindowData *data)
{
    BuddyRecord *record = storedRecord(data->hwndMenuGroup);
    if (!record) {
        debugf("Popup menu for group but I don't know which!\n");
        return 0;
    }
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (!cnr)
        return 0;
    // A group without children is removed at once, with no question; only a group that has some
    // leads to the box and the loop.
    BOOL members;
    {
        PurpleLockGuard lock;
        members = record->node && record->node->child;
    }
    if (members) {
        char *title =
            formatted("Removing group: %s", record->core.pszTree ? record->core.pszTree : "");
        if (!title)
            return 0;
        ULONG answer = ask(hwnd, "You are about to remove an entire group of buddies!  Are you sure?",
                           title, BL_QUERY_STYLE);
        checkedFree(title);
        if (answer != MBID_YES || storedRecord(data->hwndMenuGroup) != record)
            return 0;
        // The children are sent before the group itself. Each step asks for the record after the
        // one just sent, so that one must still be in the container at that moment. The loop ends
        // on 0, after the last child, and on -1, an error.
        for (MRESULT child = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(record),
                                        MPFROM2SHORT(CMA_FIRSTCHILD, CMA_ITEMORDER));
             child && child != (MRESULT)-1;
             child = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(child),
                                MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))
            if (nodeIsChat((BuddyRecord *)child))
                ipcSendCommand(IPC_REMOVE_CHAT, 1, (uintptr_t)child);
            else
                ipcSendCommand(IPC_REMOVE_BUDDY_SERVER, 2, (uintptr_t)child, (uintptr_t)record);
    }
    ipcSendCommand(IPC_REMOVE_GROUP, 1, (uintptr_t)record);
    return 0;
}

/* [SECTION] Sending files */

/* The connection of the buddy's account, or null. */
/* The buddy's connection, and in *who a checked copy of its name that the
 * caller frees (null when there is no connection): thread 1 may free the
 * buddy as soon as the lock goes. */
static PurpleConnection *connectionOf(BuddyRecord *record, char **who)
{
    PurpleLockGuard lock;
    *who = NULL;
    // The type is tested here instead of by nodeIsBuddy, so that the test and the use of the node
    // fall under one and the same lock.
    if (!record || !record->node ||
        purple_blist_node_get_type(record->node) != PURPLE_BLIST_BUDDY_NODE)
        return NULL;
    PurpleBuddy *buddy = (PurpleBuddy *)record->node;
    PurpleAccount *account = purple_buddy_get_account(buddy);
    // An account that is not signed in has no connection, so the file can't be sent and null is
    // returned.
    PurpleConnection *gc = account ? account->gc : NULL;
    if (!gc)
        return NULL;
    *who = (char *)checkedStrdup(buddy->name);
    // A failed copy of the name also counts as no connection. A returned connection therefore
    // always comes with a name, and callers need to test just one of the two.
    return *who ? gc : NULL;
}

static MRESULT sendFileByMenu(HWND hwnd, BuddyListWindowData *data)
{
    BuddyRecord *record = storedRecord(data->hwndMenuBuddy);
    if (!nodeIsBuddy(record))
        return 0;
    FILEDLG dialog;
    // Cleared first, so the fields not set below have no leftover values from the stack.
    memset(&dialog, 0, sizeof dialog);
    dialog.cbSize = sizeof dialog;
    dialog.fl = FDS_OPEN_DIALOG | FDS_CENTER | FDS_PRELOAD_VOLINFO;
    dialog.pszTitle = (PSZ) "Select the file to send...";
    dialog.pszOKButton = (PSZ) "Send";
    WinFileDlg(HWND_DESKTOP, hwnd, &dialog);
    if (dialog.lReturn != DID_OK || storedRecord(data->hwndMenuBuddy) != record)
        return 0;
    char *who = NULL;
    PurpleConnection *gc = connectionOf(record, &who);
    // Nothing has to be freed here: without a connection, who is null.
    if (!gc)
        return 0;
    // The chosen path lies in the dialog structure on this function's stack, which is gone by the
    // time thread 1 reads it.
    char *path = (char *)checkedStrdup(dialog.szFullFile);
    if (!path) {
        debugf("Send File:  Unable to copy the chosen path.\n");
        checkedFree(who);
        return 0;
    }
    debugf("User selected file %s to send to %s.\n", path, who);
    // Name and path are handed over with the command, so they must not be freed here after it;
    // only the failure branch above frees the name itself.
    ipcSendCommand(IPC_SEND_FILE, 3, (uintptr_t)gc, (uintptr_t)who, (uintptr_t)path);
    return 0;
}

void freeFileDropRequest(FileDropRequest *request)
{
    if (!request)
        return;
    // The question is already null when confirmDroppedFile has shown it and refuses the transfer.
    if (request->question)
        checkedFree(request->question);
    checkedFree(request->path);
    checkedFree(request->who);
    checkedFree(request);
}

// Takes over the request: on yes its path and name travel on with the command, on any other answer
// everything is freed. The caller must not touch the request afterwards.
MRESULT confirmDroppedFile(HWND hwnd, FileDropRequest *request)
{
    if (!request)
        return 0;
    ULONG answer = ask(hwnd, request->question, "Confirm file transfer...", BL_FILE_STYLE);
    checkedFree(request->question);
    // Cleared because freeFileDropRequest below would otherwise free the question a second time.
    request->question = NULL;
    if (answer != MBID_YES) {
        freeFileDropRequest(request);
        return 0;
    }
    debugf("Telling libpurple to initiate the file transfer for %s.\n", request->path);
    ipcSendCommand(request->command, 3, (uintptr_t)request->connection, (uintptr_t)request->who,
                   (uintptr_t)request->path);
    // Only the structure is freed, as its path and name now belong to the command.
    checkedFree(request);
    return 0;
}

/* [SECTION] Drops */

static MRESULT dragOver(PCNRDRAGINFO drag)
{
    const MRESULT refuse = MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
    BuddyRecord *record = drag ? (BuddyRecord *)drag->pRecord : NULL;
    if (!nodeIsBuddy(record))
        return refuse;
    {
        // Kept in a block of its own so that the lock is released before the drag calls; the early
        // return releases it too.
        PurpleLockGuard lock;
        PurplePresence *presence = purple_buddy_get_presence((PurpleBuddy *)record->node);
        if (!presence || !purple_presence_is_online(presence))
            return refuse;
    }
    PDRAGINFO info = drag->pDragInfo;
    // From here on the drag information is held and must be given back with DrgFreeDraginfo on the
    // way out.
    if (!DrgAccessDraginfo(info))
        return refuse;
    // Only the first item decides whether the pointer shows a possible drop; takeItem examines the
    // items one by one when they are dropped. The count is tested first, so item 0 is not fetched
    // from an empty drag.
    BOOL file = DrgQueryDragitemCount(info) > 0 &&
                DrgVerifyRMF(DrgQueryDragitemPtr(info, 0), "DRM_OS2FILE", NULL);
    DrgFreeDraginfo(info);
    return file ? MRFROM2SHORT(DOR_DROP, DO_COPY) : refuse;
}

/* A string handle's text in a checked buffer; null when it is empty. */
static char *handleText(HSTR handle)
{
    // The length leaves out the terminator: a name of 7 characters gets 8 bytes, and text[7] is
    // set to 0.
    ULONG length = DrgQueryStrNameLen(handle);
    if (!length)
        return NULL;
    char *text = (char *)checkedMalloc(length + 1);
    if (!text)
        return NULL;
    DrgQueryStrName(handle, length + 1, text);
    text[length] = 0;
    return text;
}

/* The item's request, or null when it is no readable file. */
static FileDropRequest *takeItem(PDRAGITEM item, PurpleConnection *gc, const char *who)
{
    // Both texts are copied out of their handles first, because drop deletes the handles as soon
    // as the item has been handled.
    char *source = handleText(item->hstrSourceName);
    char *folder = handleText(item->hstrContainerName);
    FileDropRequest *request = NULL;
    char *path = NULL;
    if (source && folder) {
        debugf("Dropped item with source name:  %s\n", source);
        debugf("Dropped item from container named:  %s\n", folder);
        /* The folder of a dropped file ends in "/" already. */
        size_t length = strlen(folder);
        // "/tmp/" and "a.txt" are joined by "%s%s", "/tmp" and "a.txt" by "%s/%s"; both give
        // "/tmp/a.txt".
        path = formatted(length && folder[length - 1] == '/' ? "%s%s" : "%s/%s", folder, source);
    }
    if (path) {
        debugf("Attempting to read file:  %s\n", path);
        if (access(path, R_OK) != 0) {
            debugf("Unable to read the dropped file:  %s\n", path);
        } else {
            // All three allocations are tried before any is tested, so the failure branch has to
            // free whichever succeeded.
            request = (FileDropRequest *)checkedMalloc(sizeof *request);
            char *question = formatted(confirmXfer, path, who);
            char *name = (char *)checkedStrdup(who);
            if (request && question && name) {
                request->question = question;
                request->path = path;
                request->command = IPC_SEND_FILE;
                request->connection = gc;
                request->who = name;
                // The request owns the path now; clearing the variable keeps the cleanup below
                // from freeing it.
                path = NULL;
            } else {
                if (request)
                    checkedFree(request);
                if (question)
                    checkedFree(question);
                if (name)
                    checkedFree(name);
                request = NULL;
            }
        }
    }
    if (path)
        checkedFree(path);
    if (source)
        checkedFree(source);
    if (folder)
        checkedFree(folder);
    return request;
}

// Takes the items one at a time and asks nothing itself. The connection and name are looked up
// once and serve the whole drop, while each request gets its own copy of the name.
static MRESULT drop(HWND hwnd, PCNRDRAGINFO drag)
{
    if (!drag)
        return 0;
    char *who = NULL;
    PurpleConnection *gc = connectionOf((BuddyRecord *)drag->pRecord, &who);
    PDRAGINFO info = drag->pDragInfo;
    if (!gc || !DrgAccessDraginfo(info)) {
        checkedFree(who);
        return 0;
    }
    ULONG count = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < count; i++) {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (!item)
            continue;
        FileDropRequest *request = takeItem(item, gc, who);
        // The source hears the outcome before the user is asked. Success here means that a request
        // was built for the file, not that the file was sent.
        if (info->hwndSource)
            WinSendMsg(info->hwndSource, DM_ENDCONVERSATION, MPFROMLONG(item->ulItemID),
                       MPFROMLONG(request ? DMFL_TARGETSUCCESSFUL : DMFL_TARGETFAIL));
        // The target of a drop deletes the string handles; this has to come after takeItem, which
        // still reads two of them.
        HSTR handles[] = {item->hstrType, item->hstrRMF, item->hstrContainerName,
                          item->hstrSourceName, item->hstrTargetName};
        for (HSTR h : handles)
            DrgDeleteStrHandle(h);
        // Posted instead of asked here, so the drag is finished and its information released
        // before a modal box opens. If posting fails nobody else will take the request, so it is
        // freed here.
        if (request && !WinPostMsg(hwnd, WM_FILEDROPPED, MPFROMP(request), 0))
            freeFileDropRequest(request);
    }
    DrgFreeDraginfo(info);
    checkedFree(who);
    return 0;
}

/* "View Log..." of a buddy's popup or a chat's: what was logged with the
 * buddy, or in the chat under the name its protocol gives it. */
static MRESULT viewLog(BuddyListWindowData *data, BOOL chat)
{
    BuddyRecord *record = storedRecord(chat ? data->hwndMenuChat : data->hwndMenuBuddy);
    if (chat ? !nodeIsChat(record) : !nodeIsBuddy(record))
        return 0;
    PurpleAccount *account;
    char *name;
    {
        PurpleLockGuard lock;
        if (chat) {
            PurpleChat *node = (PurpleChat *)record->node;
            account = purple_chat_get_account(node);
            PurplePlugin *prpl = purple_find_prpl(purple_account_get_protocol_id(account));
            PurplePluginProtocolInfo *info = prpl ? PURPLE_PLUGIN_PROTOCOL_INFO(prpl) : NULL;
            // Not every protocol offers get_chat_name; without it, or without a result from it,
            // the chat's name in the buddy list is used.
            char *room = info && info->get_chat_name
                             ? info->get_chat_name(purple_chat_get_components(node))
                             : NULL;
            // Copied before the protocol's string is released. Both branches thus end with a
            // checked copy, freed the same way, and g_free accepts a null room.
            name = (char *)checkedStrdup(room ? room : purple_chat_get_name(node));
            g_free(room);
        } else {
            PurpleBuddy *buddy = (PurpleBuddy *)record->node;
            account = purple_buddy_get_account(buddy);
            name = (char *)checkedStrdup(purple_buddy_get_name(buddy));
        }
    }
    if (!name)
        return 0;
    // Called after the block has released the lock, with a name that is freed right after the
    // call.
    createLogWindow(account, name, chat ? LOG_OF_CHAT : LOG_OF_IM);
    checkedFree(name);
    return 0;
}

/* [SECTION] Commands */

MRESULT buddyListNotify(HWND hwnd, BuddyListWindowData *data, USHORT code, MPARAM mp2)
{
    // The code decides what mp2 points to. The result goes back to the container, which acts on it
    // for CN_REALLOCPSZ and CN_DRAGOVER; other codes give 0.
    switch (code) {
    case CN_CONTEXTMENU: return contextMenu(hwnd, data, (BuddyRecord *)mp2);
    case CN_ENTER: return openConversation((PNOTIFYRECORDENTER)mp2);
    case CN_REALLOCPSZ: return newTextBuffer((PCNREDITDATA)mp2);
    case CN_ENDEDIT: return endRenaming((PCNREDITDATA)mp2);
    case CN_DRAGOVER: return dragOver((PCNRDRAGINFO)mp2);
    case CN_DROP: return drop(hwnd, (PCNRDRAGINFO)mp2);
    }
    return 0;
}

MRESULT buddyListCommand(HWND hwnd, BuddyListWindowData *data, USHORT id)
{
    // Commands on an entry read the record from the menu they belong to, so an id must be handled
    // with the menu that shows it. An unknown id does nothing.
    switch (id) {
    case BL_CMD_ADD_BUDDY: createAddBuddyDialog(data); break;
    case BL_CMD_ADD_GROUP: createAddGroupDialog(data); break;
    case CMD_JOIN_CHAT: createJoinChatDialog(); break;
    case BL_CMD_SET_STATUS: createSetStatusDialog(); break;
    case BL_CMD_NEW_MESSAGE: createNewMessageWindow(); break;
    case BL_CMD_VIEW_LOG: return viewLog(data, FALSE);
    case BL_CMD_VIEW_CHAT_LOG: return viewLog(data, TRUE);
    case BL_CMD_REMOVE_SERVER:
    case BL_CMD_REMOVE_LOCAL: return removeBuddy(hwnd, data, id);
    case BL_CMD_REMOVE_GROUP: return removeGroup(hwnd, data);
    case BL_CMD_SEND_FILE: return sendFileByMenu(hwnd, data);
    case BL_CMD_SET_ALIAS: return startRenaming(hwnd, storedRecord(data->hwndMenuBuddy));
    case BL_CMD_ADD_CHAT: createAddChatDialog(NULL); break;
    case BL_CMD_GROUP_ADD_CHAT: return addChatToGroup(data);
    case BL_CMD_CHAT_JOIN:
        if (nodeIsChat(storedRecord(data->hwndMenuChat)))
            ipcSendCommand(IPC_JOIN_CHAT_NODE, 1, (uintptr_t)storedRecord(data->hwndMenuChat));
        break;
    case BL_CMD_CHAT_AUTOJOIN: return setAutoJoin(data);
    case BL_CMD_CHAT_ALIAS: return startRenaming(hwnd, storedRecord(data->hwndMenuChat));
    case BL_CMD_CHAT_REMOVE: return removeChat(hwnd, data);
    case BL_CMD_GET_INFO:
        /* The info comes back as a notice window of its own. */
        if (nodeIsBuddy(storedRecord(data->hwndMenuBuddy)))
            ipcSendGetInfo(storedRecord(data->hwndMenuBuddy));
        break;
    }
    return 0;
}
