/* libpurple's notify operations on thread 1: each notice is copied into a
 * NoticeRecord and handed to the session manager, which opens its window;
 * the window's handle is libpurple's for the notice. Open notices are
 * kept by handle, so that a close or a search button from the window
 * reaches libpurple only while the notice is still open.
 *
 * [SECTION] Records
 * [SECTION] Open notices (thread 1)
 * [SECTION] Operations
 * [SECTION] Commands */
#include "bridge.h"
#include "notices.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"

#include <string.h>

/* [SECTION] Records */

static char *copyText(const char *text)
{
    return text ? (char *)checkedStrdup(text) : NULL;
}

// Frees an array of texts and the texts in it. Null slots are skipped, and a null array is
// accepted whatever the count, so a record needs only the arrays its kind uses.
static void freeTexts(char **texts, ULONG count)
{
    if (!texts)
        return;
    for (ULONG i = 0; i < count; i++)
        if (texts[i])
            checkedFree(texts[i]);
    checkedFree(texts);
}

// Makes a zeroed record with its own copies of the three texts, any of which may be null. The
// operations add the parts that belong to their kind; showNotice then takes the record over.
NoticeRecord *allocNoticeRecord(ULONG kind, const char *title, const char *primary,
                                const char *secondary)
{
    NoticeRecord *notice = (NoticeRecord *)checkedCalloc(1, sizeof(NoticeRecord));
    if (!notice)
        return NULL;
    notice->kind = kind;
    notice->title = copyText(title);
    notice->primary = copyText(primary);
    notice->secondary = copyText(secondary);
    return notice;
}

// Releases a record of any kind, complete or not; null is accepted. The counts must match the
// arrays: count covers labels and values for user info but means rows for a search, whose cells
// number count times columns.
void freeNoticeRecord(NoticeRecord *notice)
{
    if (!notice)
        return;
    if (notice->title)
        checkedFree(notice->title);
    if (notice->primary)
        checkedFree(notice->primary);
    if (notice->secondary)
        checkedFree(notice->secondary);
    if (notice->text)
        checkedFree(notice->text);
    freeTexts(notice->labels, notice->count);
    freeTexts(notice->values, notice->count);
    if (notice->entryKinds)
        checkedFree(notice->entryKinds);
    freeTexts(notice->columnTitles, notice->columns);
    freeTexts(notice->cells, notice->count * notice->columns);
    freeTexts(notice->buttonLabels, notice->buttons);
    checkedFree(notice);
}

/* [SECTION] Open notices (thread 1) */

typedef struct _OpenNotice {
    // The key of the record, and the value libpurple passes back to close the notice or add rows.
    void *handle;
    PurpleNotifyType type;
    // Receives WM_SEARCHROWS when rows are added; without it new rows are dropped.
    HWND client;                          /* the window's client */
    // Set only for search results and compared with the live connections before a button's
    // callback runs.
    PurpleConnection *gc;                 /* a search's */
    PurpleNotifySearchResults *results;   /* libpurple's, until the notice closes */
    // The index of the first row still to be sent, so new rows are copied from here on.
    ULONG shownRows;                      /* of the results, those the window has */
    void *user_data;
} OpenNotice;

static GSList *openNotices;

// Finds the open notice with this handle. A null handle ends the loop at once and finds nothing.
static OpenNotice *findNotice(void *handle)
{
    for (GSList *l = openNotices; l && handle; l = l->next)
        if (((OpenNotice *)l->data)->handle == handle)
            return (OpenNotice *)l->data;
    return NULL;
}

/* Hands the record to the session manager; the window's handle, kept
 * open, or null (the record then gone). */
static void *showNotice(NoticeRecord *notice, PurpleNotifyType type, OpenNotice **opened)
{
    HWND sm = smClientWin;
    HWND handle = 0, client = 0;
    // Cleared before the early returns, so the caller can test it without looking at the handle.
    if (opened)
        *opened = NULL;
    if (!notice)
        return NULL;
    // Both results point at local variables, so they have to be written before postAndWait
    // returns.
    notice->result = &handle;
    notice->client = &client;
    // This function takes the record over in every case. It is freed here only if the post failed;
    // after a successful post it is not touched again, so callers must read what they need from it
    // beforehand.
    if (!smFrameWin || !sm || !postAndWait(sm, WM_NOTICE, (MPARAM)notice)) {
        freeNoticeRecord(notice);
        return NULL;
    }
    if (!handle)
        return NULL;
    // Only a notice with a window is remembered, and its type is kept because purple_notify_close
    // needs it when the window closes.
    OpenNotice *open = g_new0(OpenNotice, 1);
    open->handle = (void *)handle;
    open->client = client;
    open->type = type;
    openNotices = g_slist_prepend(openNotices, open);
    if (opened)
        *opened = open;
    return (void *)handle;
}

/* [SECTION] Operations */

static void *os2_notify_message(PurpleNotifyMsgType type, const char *title, const char *primary,
                                const char *secondary)
{
    debugf("Notify message:  type=%d, title=%s, primary=%s, secondary=%s\n", (int)type, title,
           primary, secondary);
    NoticeRecord *notice = allocNoticeRecord(NOTICE_MESSAGE, title, primary, secondary);
    if (notice)
        notice->type = (ULONG)type;
    return showNotice(notice, PURPLE_NOTIFY_MESSAGE, NULL);
}

// Builds one message notice for any number of mails. The headline gives the count, and the lines
// for each mail follow only when details were asked for.
static void *os2_notify_emails(PurpleConnection *gc, size_t count, gboolean detailed,
                               const char **subjects, const char **froms, const char **tos,
                               const char **)
{
    debugf("Notify e-mails:  %d for 0x%08lx.\n", (int)count, (unsigned long)(uintptr_t)gc);
    PurpleAccount *account = gc ? purple_connection_get_account(gc) : NULL;
    char *primary = g_strdup_printf(count == 1 ? "%s has %d new e-mail." : "%s has %d new e-mails.",
                                    account ? purple_account_get_username(account) : "",
                                    (int)count);
    GString *lines = g_string_new(NULL);
    for (size_t i = 0; detailed && i < count; i++) {
        // Each array may be missing, and so may a single entry in it; that line is then left out.
        // A blank line ends each mail's block.
        if (froms && froms[i])
            g_string_append_printf(lines, "From: %s\n", froms[i]);
        if (tos && tos[i])
            g_string_append_printf(lines, "To: %s\n", tos[i]);
        if (subjects && subjects[i])
            g_string_append_printf(lines, "Subject: %s\n", subjects[i]);
        g_string_append(lines, "\n");
    }
    // With no lines the secondary text is null rather than an empty string. The record copies both
    // texts, so the originals can be freed right after.
    NoticeRecord *notice =
        allocNoticeRecord(NOTICE_MESSAGE, "New e-mail", primary, lines->len ? lines->str : NULL);
    if (notice)
        notice->type = PURPLE_NOTIFY_MSG_INFO;
    g_free(primary);
    g_string_free(lines, TRUE);
    // The window gets a message record, but the notice is remembered as e-mails, the type under
    // which libpurple has to close it.
    return showNotice(notice, PURPLE_NOTIFY_EMAILS, NULL);
}

// Passes the single values as arrays of one by taking their addresses, with details on. A null
// subject, sender or recipient simply drops its line.
static void *os2_notify_email(PurpleConnection *gc, const char *subject, const char *from,
                              const char *to, const char *url)
{
    return os2_notify_emails(gc, 1, TRUE, &subject, &from, &to, &url);
}

static void *os2_notify_formatted(const char *title, const char *primary, const char *secondary,
                                  const char *text)
{
    debugf("Notify formatted:  title=%s, primary=%s\n", title, primary);
    NoticeRecord *notice = allocNoticeRecord(NOTICE_FORMATTED, title, primary, secondary);
    if (notice)
        notice->text = copyText(text);
    return showNotice(notice, PURPLE_NOTIFY_FORMATTED, NULL);
}

// Returns a copy even for the fixed words, because freeTexts releases each label with checkedFree.
// Types not named here use the button's own label, or an empty text if it has none.
static char *buttonLabel(const PurpleNotifySearchButton *button)
{
    switch (button->type) {
    case PURPLE_NOTIFY_BUTTON_CONTINUE: return copyText("Continue");
    case PURPLE_NOTIFY_BUTTON_ADD: return copyText("Add");
    case PURPLE_NOTIFY_BUTTON_INFO: return copyText("Info");
    case PURPLE_NOTIFY_BUTTON_IM: return copyText("IM");
    case PURPLE_NOTIFY_BUTTON_JOIN: return copyText("Join");
    case PURPLE_NOTIFY_BUTTON_INVITE: return copyText("Invite");
    default: return copyText(button->label ? button->label : "");
    }
}

/* The rows of the results from the first on, as a search record's cells;
 * FALSE when memory ran out. */
static BOOL copySearchRows(NoticeRecord *notice, PurpleNotifySearchResults *results, ULONG first)
{
    ULONG columns = g_list_length(results->columns);
    // With 25 rows and first at 20, this is the list from the 21st row and the count is 5. When
    // first is at or past the end the list is null, the count is zero and the result is still
    // TRUE.
    GList *from = g_list_nth(results->rows, first);
    ULONG rows = g_list_length(from);
    notice->cells = columns && rows ? (char **)checkedCalloc(columns * rows, sizeof(char *)) : NULL;
    if (columns && rows && !notice->cells)
        return FALSE;
    notice->columns = columns;
    // The count follows the cells, so a record without cells claims no rows and freeNoticeRecord
    // does not run past the array.
    notice->count = notice->cells ? rows : 0;
    ULONG r = 0;
    for (GList *l = from; l && notice->cells; l = l->next, r++) {
        ULONG c = 0;
        // Cells are stored row by row: with 3 columns, column 1 of row 2 is at 2 * 3 + 1 = 7. A
        // short row leaves its last cells null, and cells beyond the column count are ignored, as
        // they would spill into the next row.
        for (GList *cell = (GList *)l->data; cell && c < columns; cell = cell->next, c++)
            notice->cells[r * columns + c] = copyText((const char *)cell->data);
    }
    return TRUE;
}

static void *os2_notify_searchresults(PurpleConnection *gc, const char *title,
                                      const char *primary, const char *secondary,
                                      PurpleNotifySearchResults *results, gpointer user_data)
{
    debugf("Notify search results:  title=%s, primary=%s\n", title, primary);
    if (!results)
        return NULL;
    NoticeRecord *notice = allocNoticeRecord(NOTICE_SEARCH, title, primary, secondary);
    if (notice) {
        ULONG columns = g_list_length(results->columns);
        ULONG buttons = g_list_length(results->buttons);
        notice->columnTitles = columns ? (char **)checkedCalloc(columns, sizeof(char *)) : NULL;
        notice->buttonLabels = buttons ? (char **)checkedCalloc(buttons, sizeof(char *)) : NULL;
        // A search may have no buttons but needs its column titles. copySearchRows sets the column
        // count, so the titles are copied only after it succeeded; otherwise both counts stay zero
        // and the record holds no table.
        if (notice->columnTitles && (notice->buttonLabels || !buttons) &&
            copySearchRows(notice, results, 0)) {
            notice->buttons = buttons;
            ULONG c = 0;
            for (GList *l = results->columns; l; l = l->next, c++)
                notice->columnTitles[c] = copyText(((PurpleNotifySearchColumn *)l->data)->title);
            ULONG b = 0;
            for (GList *l = results->buttons; l; l = l->next, b++)
                notice->buttonLabels[b] = buttonLabel((PurpleNotifySearchButton *)l->data);
        }
    }
    // Read before showNotice, which takes the record over.
    ULONG shown = notice ? notice->count : 0;
    OpenNotice *open = NULL;
    void *handle = showNotice(notice, PURPLE_NOTIFY_SEARCHRESULTS, &open);
    // These are needed for later rows and button commands. Thread 1 handles those commands too, so
    // none can be read from the channel before this is filled in.
    if (open) {
        open->gc = gc;
        open->results = results;
        open->shownRows = shown;
        open->user_data = user_data;
    }
    return handle;
}

/* The rows added since the window was last told join its table; the
 * window's rows stay in libpurple's order, so that a row's index names
 * the same row on both sides. */
static void os2_notify_searchresults_new_rows(PurpleConnection *, PurpleNotifySearchResults *results,
                                              void *data)
{
    // The data argument is the handle returned by os2_notify_searchresults. The window may have
    // been closed since, so it is looked up rather than trusted.
    OpenNotice *open = findNotice(data);
    if (!open || !open->client || !results) {
        debugf("Notify search results:  New rows for results no longer shown.\n");
        return;
    }
    open->results = results;
    NoticeRecord *rows = allocNoticeRecord(NOTICE_SEARCH, NULL, NULL, NULL);
    // When memory ran out or there is nothing new, shownRows stays as it is, and the next call
    // starts from the same row.
    if (!rows || !copySearchRows(rows, results, open->shownRows) || !rows->count) {
        freeNoticeRecord(rows);
        return;
    }
    // Saved now because the record is no longer ours once it is posted.
    ULONG added = rows->count;
    debugf("Notify search results:  %lu new rows.\n", (unsigned long)added);
    if (!postAndWait(open->client, WM_SEARCHROWS, (MPARAM)rows)) {
        freeNoticeRecord(rows);
        return;
    }
    // The notice is looked up again because it may have been closed during the wait, which would
    // have freed the record behind the old pointer. If 20 rows were shown and 5 were added,
    // shownRows becomes 25.
    open = findNotice(data);
    if (open)
        open->shownRows += added;
}

static void *os2_notify_userinfo(PurpleConnection *gc, const char *who,
                                 PurpleNotifyUserInfo *user_info)
{
    debugf("Notify user info:  %s\n", who);
    char *title = g_strdup_printf("Info for %s", who ? who : "");
    NoticeRecord *notice = allocNoticeRecord(NOTICE_USERINFO, title, who, NULL);
    g_free(title);
    GList *entries = user_info ? purple_notify_user_info_get_entries(user_info) : NULL;
    ULONG count = g_list_length(entries);
    if (notice && count) {
        notice->labels = (char **)checkedCalloc(count, sizeof(char *));
        notice->values = (char **)checkedCalloc(count, sizeof(char *));
        notice->entryKinds = (BYTE *)checkedCalloc(count, 1);
        // The count is set only when all three arrays exist. If one is missing it stays zero, the
        // window gets no entries, and freeNoticeRecord still releases the arrays that were made.
        if (notice->labels && notice->values && notice->entryKinds) {
            notice->count = count;
            ULONG i = 0;
            for (GList *l = entries; l; l = l->next, i++) {
                // Label, value and kind of an entry share the index i. An entry without a label or
                // value leaves a null slot.
                PurpleNotifyUserInfoEntry *entry = (PurpleNotifyUserInfoEntry *)l->data;
                notice->labels[i] = copyText(purple_notify_user_info_entry_get_label(entry));
                notice->values[i] = copyText(purple_notify_user_info_entry_get_value(entry));
                notice->entryKinds[i] = (BYTE)purple_notify_user_info_entry_get_type(entry);
            }
        }
    }
    (void)gc;
    return showNotice(notice, PURPLE_NOTIFY_USERINFO, NULL);
}

static void *os2_notify_uri(const char *uri)
{
    debugf("Notify URI:  %s\n", uri);
    NoticeRecord *notice = allocNoticeRecord(NOTICE_URI, "Open Link", NULL, NULL);
    if (notice)
        notice->text = copyText(uri ? uri : "");
    return showNotice(notice, PURPLE_NOTIFY_URI, NULL);
}

// Forgets the notice before telling the window, so a close command the window sends afterwards
// finds no record in ipcNoticeClosed and ends there. WinPostMsg only queues the message and does
// not wait for the window.
static void os2_close_notify(PurpleNotifyType, void *handle)
{
    OpenNotice *open = findNotice(handle);
    if (open) {
        openNotices = g_slist_remove(openNotices, open);
        g_free(open);
    }
    if (handle)
        WinPostMsg((HWND)handle, WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
}

// The table through which libpurple reaches the operations above. C++ wants designated
// initializers in the struct's own order, so keep it when adding an entry.
PurpleNotifyUiOps os2_notify_ops = {
    .notify_message = os2_notify_message,
    .notify_email = os2_notify_email,
    .notify_emails = os2_notify_emails,
    .notify_formatted = os2_notify_formatted,
    .notify_searchresults = os2_notify_searchresults,
    .notify_searchresults_new_rows = os2_notify_searchresults_new_rows,
    .notify_userinfo = os2_notify_userinfo,
    .notify_uri = os2_notify_uri,
    .close_notify = os2_close_notify,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
    ._purple_reserved4 = NULL,
};

/* [SECTION] Commands */

BOOL ipcSendNoticeClosed(void *handle)
{
    return ipcWriteCode(IPC_NOTIFY_CLOSED) && ipcWritePointer(handle);
}

BOOL ipcSendSearchButton(void *handle, int button, int row)
{
    // The casts through intptr_t keep the sign when an int is widened to a word, so a row of -1 is
    // still -1 when ipcSearchButton reads it as intptr_t.
    return ipcWriteCode(IPC_SEARCH_BUTTON) && ipcWritePointer(handle) &&
           ipcWriteWord((uintptr_t)(intptr_t)button) && ipcWriteWord((uintptr_t)(intptr_t)row);
}

// Handles a window's report that it was closed. If libpurple closed the notice first, the record
// is already gone and nothing more is done.
void ipcNoticeClosed(int fd)
{
    void *handle;
    if (!ipcReadFully(fd, &handle, sizeof handle)) {
        debugf("Notice closed:  Unable to read the notice's handle.\n");
        return;
    }
    OpenNotice *open = findNotice(handle);
    if (!open) {
        debugf("Notice closed:  The notice was closed already.\n");
        return;
    }
    /* libpurple runs the notice's callback and tells close_notify, which
     * forgets it. */
    purple_notify_close(open->type, handle);
    // The old pointer may have been freed by os2_close_notify during the call above, so the list
    // is asked again. A record still there is removed here, so no closed notice stays on the list.
    open = findNotice(handle);
    if (open) {
        openNotices = g_slist_remove(openNotices, open);
        g_free(open);
    }
}

// Runs the callback of a search button. Button and row arrive as indexes, which is why the rows in
// the window must keep the order of libpurple's list.
void ipcSearchButton(int fd)
{
    void *handle;
    intptr_t button, row;
    if (!ipcReadFully(fd, &handle, sizeof handle) || !ipcReadFully(fd, &button, sizeof button) ||
        !ipcReadFully(fd, &row, sizeof row)) {
        debugf("Search button:  Unable to read the command.\n");
        return;
    }
    OpenNotice *open = findNotice(handle);
    // Notices of other kinds have no results and stop here. The connection may have ended while
    // the window stayed open; g_list_find compares the pointer without following it.
    if (!open || !open->results ||
        !g_list_find(purple_connections_get_all(), open->gc)) {
        debugf("Search button:  The search results were closed.\n");
        return;
    }
    // The sign is tested before the cast to guint, which would turn -1 into a large index. An
    // index past the end gives null from g_list_nth_data.
    PurpleNotifySearchButton *b =
        button >= 0 ? (PurpleNotifySearchButton *)g_list_nth_data(open->results->buttons, (guint)button)
                    : NULL;
    // A negative row, or one past the end, gives null cells; the callback still runs and gets null
    // for the row.
    GList *cells = row >= 0 ? (GList *)g_list_nth_data(open->results->rows, (guint)row) : NULL;
    if (!b || !b->callback) {
        debugf("Search button:  No button %d.\n", (int)button);
        return;
    }
    debugf("Search button:  %d on row %d.\n", (int)button, (int)row);
    // The callback may close this very notice and free the record, so nothing reads it afterwards.
    b->callback(open->gc, cells, open->user_data);
}
