/* The buddy-list, conversation, connection, account and transfer
 * operations of the bridge. */
#include "bridge.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmwin.h"
#include "signin.h"

#include <string.h>

/* The buddy list's UI window, or 0 while the list is not bound to one. */
static HWND listWindow(void)
{
    PurpleBuddyList *list = purple_get_blist();
    // After os2_destroy_blist has cleared ui_data this answers 0 even while blistClientWin is
    // still set, so later node changes go to no window.
    if (!blistClientWin || !list || !list->ui_data)
        return 0;
    return (HWND)list->ui_data;
}

/* [SECTION] Buddy list */

void os2_new_blist(PurpleBuddyList *list)
{
    debugf("BUDDY LIST:  New list!\n");
    if (!list)
        return;
    // Read once into a local, so the test and the use see the same value; the operations below do
    // the same.
    HWND blist = blistClientWin;
    if (blist) {
        // A window already bound is kept. Without ui_data listWindow answers 0 and no node change
        // would be delivered.
        if (!list->ui_data)
            list->ui_data = (gpointer)blist;
        return;
    }
    HWND sm = smClientWin;
    if (sm)
        postAndWait(sm, WM_NEWBLIST, (MPARAM)list);
}

/* A new node goes over with the other node changes gathered on thread 1:
 * the list handles them in order, while thread 1 waits at the end of the
 * batch, and before the loop runs anything that could look for its record.
 * A stored list of thousands of contacts is a few handshakes, not one per
 * node. */
void os2_new_blist_node(PurpleBlistNode *node)
{
    HWND target = listWindow();
    if (!target)
        debugf("Buddy list node creation was requested for 0x%08lx, but no list GUI exists!\n",
               (unsigned long)(uintptr_t)node);
    else
        postNodeChange(target, WM_NEWNODE, node);
}

// The node pointer may stay gathered after this returns. It remains valid because os2_remove_buddy
// has everything gathered handled before libpurple goes on to free a node.
void os2_update_buddy(PurpleBuddyList *, PurpleBlistNode *node)
{
    HWND target = listWindow();
    if (target)
        postNodeChange(target, WM_UPDATEBUDDY, node);
    else
        debugf("Buddy list update was requested for 0x%08lx, but no list GUI exists!\n",
               (unsigned long)(uintptr_t)node);
}

void os2_remove_buddy(PurpleBuddyList *, PurpleBlistNode *node)
{
    // Told first, while the node still exists, and also when no list window is there to be told.
    ipcNodeRemoved(node);
    HWND target = listWindow();
    if (target)
        postNodeChangeAndWait(target, WM_REMOVEBUDDY, node);
}

/* Thread 1 touches no window: the buddy list shows its own frame. */
void os2_show_blist(PurpleBuddyList *)
{
    debugf("BUDDY LIST:  Display!\n");
    HWND client = blistClientWin;
    if (blistFrameWin && client)
        WinPostMsg(client, WM_SHOWBLIST, 0, 0);
}

void os2_set_vis_blist(PurpleBuddyList *, gboolean show)
{
    HWND client = blistClientWin;
    if (!client)
        return;
    // Any nonzero gboolean counts as true, so the message carries a plain 1 or 0.
    debugf(show ? "BUDDY LIST:  Show!\n" : "BUDDY LIST:  Hide!\n");
    WinPostMsg(client, WM_SETVISBLIST, MPFROMLONG(show ? 1 : 0), 0);
}

void os2_destroy_blist(PurpleBuddyList *list)
{
    debugf("BUDDY LIST:  Destroy!\n");
    flushNodeChanges();
    HWND client = blistClientWin;
    if (client)
        WinPostMsg(client, WM_DESTROYBLIST, 0, 0);
    if (list)
        list->ui_data = NULL;
}

/* [SECTION] Conversations */

/* Seconds between a line's time and its arrival that make it a late one;
 * a live line arrives within the second libpurple stamps it. */
#define LATE_LINE_SECONDS 3

static int signalHandle;

/* The reason an XMPP error gives: its text, else the name of its
 * condition. A GLib string, or null. */
static char *xmppErrorReason(xmlnode *message)
{
    xmlnode *error = xmlnode_get_child(message, "error");
    if (!error)
        return NULL;
    xmlnode *text = xmlnode_get_child(error, "text");
    char *reason = text ? xmlnode_get_data(text) : NULL;
    for (xmlnode *c = error->child; c && !reason; c = c->next)
        if (c->type == XMLNODE_TYPE_TAG && strcmp(c->name, "text") != 0)
            reason = g_strdup(c->name);
    return reason;
}

/* libpurple's XMPP tells of a message that came back with an error in a
 * notice of its own, apart from the conversation, or not at all without
 * a notice window; the error goes into the conversation it belongs to, as
 * an error line, in libpurple's words. Errors of no open conversation are
 * left to libpurple. */
static gboolean xmppMessageReceiving(PurpleConnection *gc, const char *type, const char *id,
                                     const char *from, const char *to, xmlnode *message)
{
    (void)id;
    (void)to;
    if (!gc || !type || strcmp(type, "error") != 0 || !from || !message)
        return FALSE;
    PurpleAccount *account = purple_connection_get_account(gc);
    PurpleConversation *conv =
        purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, from, account);
    if (!conv) {
        char *bare = g_strdup(from);
        char *slash = strchr(bare, '/');
        if (slash)
            *slash = 0;
        conv = purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, bare, account);
        g_free(bare);
    }
    if (!conv)
        return FALSE;
    char *reason = xmppErrorReason(message);
    char *text = g_strdup_printf("Message delivery to %s failed: %s", from, reason ? reason : "");
    /* A line is HTML: what the peer sent stays text. */
    char *html = g_markup_escape_text(text, -1);
    debugf("Conversation:  %s\n", text);
    purple_conversation_write(conv, NULL, html, PURPLE_MESSAGE_ERROR, time(NULL));
    g_free(html);
    g_free(text);
    g_free(reason);
    return TRUE;
}

void startConversationOperations(void)
{
    PurplePlugin *xmpp = purple_find_prpl("prpl-jabber");
    if (xmpp)
        purple_signal_connect(xmpp, "jabber-receiving-message", &signalHandle,
                              PURPLE_CALLBACK(xmppMessageReceiving), NULL);
    purple_prefs_add_none("/parlovi");
    purple_prefs_add_none(CONV_PREFS);
    purple_prefs_add_bool(CONV_TIMES_PREF, TRUE);
    purple_prefs_add_bool(CONV_EARLIER_PREF, TRUE);
    purple_prefs_add_bool(CONV_NOTIFY_PREF, TRUE);
    purple_signal_connect(purple_conversations_get_handle(), "conversation-updated",
                          &signalHandle, PURPLE_CALLBACK(os2_conversation_updated), NULL);
}

void os2_create_conversation(PurpleConversation *conv)
{
    debugf("New conversation!\n");
    if (!conv || conv->ui_data)
        return;
    HWND blist = blistClientWin;
    if (!blist) {
        debugf("Attempted to create a new conversation, but the buddy list was shut down!\n");
        return;
    }
    postAndWait(blist, WM_NEWCONV, (MPARAM)conv);
    postEarlierLines(conv);
    debugf("New conversation!: Done\n");
}

void os2_write_conv(PurpleConversation *conv, const char *name, const char *alias,
                    const char *message, PurpleMessageFlags flags, time_t mtime)
{
    debugf("Write conversation:  Name = %s, alias = %s, message:  %s\n", name, alias, message);
    if (!conv || !conv->ui_data) {
        debugf("Bad attempt to write to a conversation that was improperly initialized.\n");
        return;
    }
    HWND blist = blistClientWin;
    if (!blist) {
        debugf("Attempted to write to a conversation, but no buddy list exists.\n");
        return;
    }
    WriteConvRecord *line = (WriteConvRecord *)checkedCalloc(1, sizeof(WriteConvRecord));
    if (!line)
        return;
    line->conv = conv;
    line->name = name;
    line->alias = alias;
    line->message = message;
    /* libpurple's XMPP does not mark a line the server kept while the user
     * was away, it only gives it its own time: a line whose time is well
     * before its arrival came late. */
    if (mtime && mtime + LATE_LINE_SECONDS <= time(NULL))
        flags = (PurpleMessageFlags)(flags | PURPLE_MESSAGE_DELAYED);
    line->flags = flags;
    line->mtime = mtime;
    /* Unanswered, the line never reached a window: it is still ours. */
    if (!postAndWait(blist, WM_WRITECONV, (MPARAM)line)) {
        checkedFree(line);
        return;
    }
    debugf("Write conversation:  Done!\n");
}

void os2_conversation_updated(PurpleConversation *conv, PurpleConvUpdateType type)
{
    if (type != PURPLE_CONV_UPDATE_TYPING || !conv || !conv->ui_data ||
        purple_conversation_get_type(conv) != PURPLE_CONV_TYPE_IM)
        return;
    PurpleTypingState state = purple_conv_im_get_typing_state(PURPLE_CONV_IM(conv));
    /* Posted, not waited for: the window checks that it still serves conv. */
    WinPostMsg((HWND)(uintptr_t)conv->ui_data, WM_CONVTYPING, (MPARAM)conv, MPFROMLONG(state));
}

void os2_present_conversation(PurpleConversation *conv)
{
    if (conv && conv->ui_data)
        WinPostMsg((HWND)(uintptr_t)conv->ui_data, WM_PRESENTCONV, (MPARAM)conv, 0);
}

/* Once its window has let it go, nothing can name the conversation
 * again: commands written before then are stale. */
void os2_destroy_conversation(PurpleConversation *conv)
{
    debugf("Destroy conversation!\n");
    if (!conv)
        return;
    if (blistFrameWin && conv->ui_data)
        postAndWait((HWND)conv->ui_data, WM_DESTROYCONV, (MPARAM)conv);
    ipcObjectGone(conv);
    ipcObjectGone(purple_conversation_get_im_data(conv));
    ipcObjectGone(purple_conversation_get_chat_data(conv));
}

/* [SECTION] Connections */

/* Sign-ins still connecting, each with the source of its time limit. */
static GHashTable *signinLimits;

void cancelSigninLimit(PurpleConnection *gc)
{
    gpointer source;
    if (!signinLimits || !g_hash_table_lookup_extended(signinLimits, gc, NULL, &source))
        return;
    purple_timeout_remove(GPOINTER_TO_UINT(source));
    g_hash_table_remove(signinLimits, gc);
    if (g_hash_table_size(signinLimits) == 0) {
        g_hash_table_destroy(signinLimits);
        signinLimits = NULL;
    }
}

static gboolean signinTimedOut(gpointer data)
{
    PurpleConnection *gc = (PurpleConnection *)data;
    // The source ends by itself when this returns FALSE, so its entry is dropped first. Otherwise
    // a cancelSigninLimit set off by the error below would remove a source that is already ending.
    g_hash_table_remove(signinLimits, gc);
    // g_list_find compares addresses without reading gc, so a connection that is already gone is
    // not touched. Its state is read after it was found in the list.
    if (g_list_find(purple_connections_get_all(), gc) &&
        purple_connection_get_state(gc) == PURPLE_CONNECTING) {
        debugf("Connection progress:  no progress for %d seconds, giving up.\n",
               purple_prefs_get_int(SIGNIN_LIMIT_PREF));
        purple_connection_error_reason(gc, PURPLE_CONNECTION_ERROR_NETWORK_ERROR,
                                       "Connection timed out");
    }
    return FALSE;
}

/* Each step of a sign-in gives it the whole limit again; none runs while
 * the sign-in waits for the user's answer. */
void restartSigninLimit(PurpleConnection *gc)
{
    cancelSigninLimit(gc);
    int seconds = purple_prefs_get_int(SIGNIN_LIMIT_PREF);
    if (!gc || seconds <= 0 || signinWaitsForUser(purple_connection_get_account(gc)))
        return;
    if (!signinLimits)
        signinLimits = g_hash_table_new(NULL, NULL);
    guint source = purple_timeout_add_seconds((guint)seconds, signinTimedOut, gc);
    g_hash_table_insert(signinLimits, gc, GUINT_TO_POINTER(source));
}

void os2_connect_progress(PurpleConnection *gc, const char *text, size_t step, size_t step_count)
{
    debugf("Connection progress:  %s (%d of %d).\n", text, (int)step, (int)step_count);
    // Comes before the window test, so the time limit holds even when no progress window is open.
    restartSigninLimit(gc);
    HWND progress = progressClientWin;
    if (!progress)
        return;
    WinPostMsg(progress, WM_PROGRESSRANGE, (MPARAM)step_count, 0);
    WinPostMsg(progress, WM_PROGRESSPOS, (MPARAM)step, 0);
    // This message is not waited for, and libpurple's text need not outlive the call, so the
    // window gets a copy of its own. If the post fails, nobody else will free it.
    char *copy = (char *)checkedStrdup(text ? text : "");
    if (copy && !WinPostMsg(progress, WM_PROGRESSTEXT, (MPARAM)copy, 0))
        checkedFree(copy);
}

void os2_connected(PurpleConnection *gc)
{
    cancelSigninLimit(gc);
    PurpleAccount *account = purple_connection_get_account(gc);
    /* A sign-in that ends after an error was raised on it is on its way
     * out: the failure stays what the user sees. */
    if (gc->wants_to_die) {
        debugf("Account connected:  %s had failed already; its connection goes.\n",
               purple_account_get_username(account));
        return;
    }
    signinConnected(account);
    debugf("Account connected: %s %s\n", purple_account_get_username(account),
           purple_account_get_protocol_id(account));
    HWND sm = smClientWin;
    if (!sm)
        return;
    purple_blist_set_visible(TRUE);
    WinPostMsg(sm, WM_ACCOUNTSTATUS, (MPARAM)account, MPFROMLONG(1));
}

void os2_disconnected(PurpleConnection *gc)
{
    debugf("Connection status:  Disconnected.\n");
    if (!gc)
        return;
    cancelSigninLimit(gc);
    PurpleAccount *account = purple_connection_get_account(gc);
    purple_account_set_enabled(account, PARLOVI_UI, FALSE);
    /* libpurple frees the connection next. */
    ipcObjectGone(gc);
    HWND sm = smClientWin;
    if (sm)
        WinPostMsg(sm, WM_ACCOUNTSTATUS, (MPARAM)account, MPFROMLONG(0));
}

void os2_conn_notice(PurpleConnection *, const char *text)
{
    debugf("Connection notice:  %s\n", text);
}

void os2_report_disconnect_reason(PurpleConnection *gc, PurpleConnectionError reason,
                                  const char *text)
{
    debugf("Connection disconnect reported [reason %d]:  %s\n", (int)reason, text);
    signinFailed(gc, reason, text);
}

/* [SECTION] Accounts */

void os2_notify_added(PurpleAccount *account, const char *remote_user, const char *id,
                      const char *alias, const char *message)
{
    debugf("NOTIFY ADDED:  Account: 0x%08lx, User: %s, Id: %s, alias: %s, Message: %s",
           (unsigned long)(uintptr_t)account, remote_user, id, alias, message);
}

void os2_status_changed(PurpleAccount *account, PurpleStatus *status)
{
    debugf("STATUS CHANGED:  Account: 0x%08lx ==> ", (unsigned long)(uintptr_t)account);
    // The three tests are independent, so the line may show several of the words or none.
    if (purple_status_is_available(status))
        debugf("AVAILABLE ");
    if (purple_status_is_active(status))
        debugf("ACTIVE ");
    if (purple_status_is_online(status))
        debugf("ONLINE");
    debugf("\n");
}

/* [SECTION] Transfers */

void os2_xfer_new(PurpleXfer *xfer)
{
    debugf("File Transfer:  new 0x%08lx\n", (unsigned long)(uintptr_t)xfer);
}

void os2_xfer_add(PurpleXfer *xfer)
{
    debugf("File Transfer:  add 0x%08lx\n", (unsigned long)(uintptr_t)xfer);
    HWND blist = blistClientWin;
    // Waited for, so the window knows the transfer before libpurple continues with it.
    if (blist)
        postAndWait(blist, WM_XFERADD, (MPARAM)xfer);
}

void os2_xfer_destroy(PurpleXfer *xfer)
{
    debugf("File Transfer:  destroy 0x%08lx\n", (unsigned long)(uintptr_t)xfer);
    HWND blist = blistClientWin;
    // Waited for because libpurple may free xfer afterwards. Progress messages posted earlier to
    // the same window lie ahead of this one in its queue.
    if (blist)
        postAndWait(blist, WM_XFERDESTROY, (MPARAM)xfer);
}

/* The transfer's remote user is the buddy, or one of the buddy's
 * resources ("name/resource"). */
static BOOL isTransferTo(PurpleXfer *xfer, PurpleBuddy *buddy)
{
    const char *remote = purple_xfer_get_remote_user(xfer);
    const char *name = purple_buddy_get_name(buddy);
    size_t length = name ? strlen(name) : 0;
    return remote && length && purple_xfer_get_account(xfer) == purple_buddy_get_account(buddy) &&
           strncmp(remote, name, length) == 0 && (remote[length] == 0 || remote[length] == '/');
}

static void cancelTransfersOf(PurpleBuddy *buddy, gpointer)
{
    /* Cancelling takes the transfer out of libpurple's list. */
    GList *running = g_list_copy(purple_xfers_get_all());
    for (GList *l = running; l; l = l->next) {
        PurpleXfer *xfer = (PurpleXfer *)l->data;
        if (purple_xfer_is_completed(xfer) || purple_xfer_is_canceled(xfer) ||
            !isTransferTo(xfer, buddy))
            continue;
        debugf("File Transfer:  %s signed off; cancelling 0x%08lx.\n", purple_buddy_get_name(buddy),
               (unsigned long)(uintptr_t)xfer);
        purple_xfer_cancel_remote(xfer);
    }
    g_list_free(running);
}

void watchTransferPeers(void)
{
    static int handle;
    purple_signal_connect(purple_blist_get_handle(), "buddy-signed-off", &handle,
                          PURPLE_CALLBACK(cancelTransfersOf), NULL);
}

// Posted without waiting, so a transfer is not slowed by the window. The percentage is not passed
// on; the message carries just the transfer.
void os2_xfer_progress(PurpleXfer *xfer, double)
{
    HWND blist = blistClientWin;
    if (blist)
        WinPostMsg(blist, WM_XFERPROGRESS, (MPARAM)xfer, 0);
}
