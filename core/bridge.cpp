/* The UI-op tables, the UI information and the handshake. */
#include "bridge.h"
#include "notices.h"

#include "debug.h"
#include "ipc.h"
#include "pmsem.h"
#include "pmwin.h"
#include "purplelock.h"

#include <atomic>
#include <mutex>

PurpleDebugUiOps os2_debug = {
    .print = print_debug,
    .is_enabled = debug_is_enabled,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
    ._purple_reserved4 = NULL,
};

/* libpurple keeps a table of each account's buddies in the buddy list and
 * expects the list to exist from the start: accounts made or freed without
 * one raise GLib's criticals. The list's window and its stored nodes come
 * with the first sign-in (IPC_LOGIN). */
static void os2_ui_init(void)
{
    PurpleBlistUiOps *ops = purple_blist_get_ui_ops();
    purple_blist_set_ui_ops(NULL);
    purple_set_blist(purple_blist_new());
    purple_blist_set_ui_ops(ops);
    watchTransferPeers();
    startConversationOperations();
    startChatOperations();
}

PurpleCoreUiOps os2_core_uiops = {
    .ui_prefs_init = NULL,
    .debug_ui_init = NULL,
    .ui_init = os2_ui_init,
    .quit = os2_ui_quit,
    .get_ui_info = os2_ui_info,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
};

PurpleEventLoopUiOps os2_eventloops = {
    .timeout_add = g_timeout_add,
    .timeout_remove = g_source_remove,
    .input_add = glib_input_add,
    .input_remove = g_source_remove,
    .input_get_error = NULL,
    .timeout_add_seconds = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
    ._purple_reserved4 = NULL,
};

PurpleAccountUiOps os2_account_ops = {
    .notify_added = os2_notify_added,
    .status_changed = os2_status_changed,
    .request_add = NULL,
    .request_authorize = os2_request_authorize,
    .close_account_request = os2_close_account_request,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
    ._purple_reserved4 = NULL,
};

PurpleBlistUiOps os2_blist_ops = {
    .new_list = os2_new_blist,
    .new_node = os2_new_blist_node,
    .show = os2_show_blist,
    .update = os2_update_buddy,
    .remove = os2_remove_buddy,
    .destroy = os2_destroy_blist,
    .set_visible = os2_set_vis_blist,
    .request_add_buddy = NULL,
    .request_add_chat = os2_request_add_chat,
    .request_add_group = NULL,
    .save_node = NULL,
    .remove_node = NULL,
    .save_account = NULL,
    ._purple_reserved1 = NULL,
};

PurpleConnectionUiOps os2_connection_ops = {
    .connect_progress = os2_connect_progress,
    .connected = os2_connected,
    .disconnected = os2_disconnected,
    .notice = os2_conn_notice,
    .report_disconnect = NULL,
    .network_connected = NULL,
    .network_disconnected = NULL,
    .report_disconnect_reason = os2_report_disconnect_reason,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
};

PurpleConversationUiOps os2_conversation_ops = {
    .create_conversation = os2_create_conversation,
    .destroy_conversation = os2_destroy_conversation,
    .write_chat = NULL,
    .write_im = NULL,
    .write_conv = os2_write_conv,
    .chat_add_users = os2_chat_add_users,
    .chat_rename_user = os2_chat_rename_user,
    .chat_remove_users = os2_chat_remove_users,
    .chat_update_user = os2_chat_update_user,
    .present = os2_present_conversation,
    .has_focus = NULL,
    .custom_smiley_add = NULL,
    .custom_smiley_write = NULL,
    .custom_smiley_close = NULL,
    .send_confirm = NULL,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
    ._purple_reserved3 = NULL,
    ._purple_reserved4 = NULL,
};

PurpleRequestUiOps os2_request_ops = {
    .request_input = os2_request_input,
    .request_choice = os2_request_choice,
    .request_action = os2_request_action,
    .request_fields = os2_request_fields,
    .request_file = os2_request_file,
    .close_request = os2_close_request,
    .request_folder = os2_request_folder,
    .request_action_with_icon = NULL,
    .request_screenshare_media = NULL,
    ._purple_reserved1 = NULL,
    ._purple_reserved2 = NULL,
};

PurpleXferUiOps os2_xfer_ops = {
    .new_xfer = os2_xfer_new,
    .destroy = os2_xfer_destroy,
    .add_xfer = os2_xfer_add,
    .update_progress = os2_xfer_progress,
    .cancel_local = NULL,
    .cancel_remote = NULL,
    .ui_write = NULL,
    .ui_read = NULL,
    .data_not_sent = NULL,
    .add_thumbnail = NULL,
};

void installUiOps(void)
{
    purple_debug_set_ui_ops(&os2_debug);
    purple_core_set_ui_ops(&os2_core_uiops);
    purple_eventloop_set_ui_ops(&os2_eventloops);
    purple_accounts_set_ui_ops(&os2_account_ops);
    purple_blist_set_ui_ops(&os2_blist_ops);
    purple_connections_set_ui_ops(&os2_connection_ops);
    purple_conversations_set_ui_ops(&os2_conversation_ops);
    purple_request_set_ui_ops(&os2_request_ops);
    purple_notify_set_ui_ops(&os2_notify_ops);
    purple_xfers_set_ui_ops(&os2_xfer_ops);
}

static const char *keywords[] = {"name", "version", "website", "dev_website", "client_type"};
static const char *values[] = {PARLOVI_UI, PARLOVI_VERSION, PARLOVI_WEBSITE, PARLOVI_WEBSITE, "pc"};

GHashTable *os2_ui_info(void)
{
    GHashTable *info = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, NULL);
    for (size_t i = 0; i < G_N_ELEMENTS(keywords); i++)
        g_hash_table_insert(info, (gpointer)keywords[i], (gpointer)values[i]);
    return info;
}

/* How often a waiting thread 1 looks whether the GUI thread has ended. A
 * handshake normally ends within microseconds. */
#define HANDSHAKE_SLICE_MS 20

/* Set by the GUI thread once its message loop has ended: nothing posted to
 * it will be dispatched any more. */
static std::atomic<bool> guiEnded;

void releaseWaitingOperations(void)
{
    guiEnded = true;
}

/* The one handshake thread 1 waits on. A receiver that goes after the post
 * may still have handled the message (and be about to answer), so its
 * handle says nothing; the window system says when it drops the message
 * unhandled, and only then is the message still the sender's. */
static std::mutex awaitedLock;
static struct {
    HWND receiver;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    HEV hev;
    bool dropped;
} awaited;

static void handshakeDropped(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    std::lock_guard<std::mutex> g(awaitedLock);
    if (!awaited.hev || hwnd != awaited.receiver || msg != awaited.msg || mp1 != awaited.mp1 ||
        mp2 != awaited.mp2)
        return;
    awaited.dropped = true;
    DosPostEventSem(awaited.hev);
}

/* Posts the message of a handshake answered through hev; FALSE when the
 * post fails, which makes hev no longer awaited. */
static BOOL postHandshake(HWND receiver, ULONG msg, MPARAM mp1, MPARAM mp2, HEV hev)
{
    pmOnDroppedMsg(msg, handshakeDropped);
    {
        std::lock_guard<std::mutex> g(awaitedLock);
        awaited = {receiver, msg, mp1, mp2, hev, false};
    }
    if (WinPostMsg(receiver, msg, mp1, mp2))
        return TRUE;
    std::lock_guard<std::mutex> g(awaitedLock);
    awaited = {};
    return FALSE;
}

/* Waits until the receiver posts hev, or the window system drops the
 * message unhandled, or the GUI thread ends; TRUE when the receiver
 * answered. Closes hev. */
static BOOL waitForGui(HWND receiver, HEV hev)
{
    BOOL answered = FALSE;
    unlockPurpleForWait();
    for (;;) {
        APIRET rc = DosWaitEventSem(hev, HANDSHAKE_SLICE_MS);
        if (rc == NO_ERROR) {
            answered = TRUE;
            break;
        }
        if (rc != ERROR_TIMEOUT) {
            debugf("Handshake:  waiting on semaphore 0x%08lx failed (%lu).\n", (unsigned long)hev,
                   (unsigned long)rc);
            break;
        }
        if (guiEnded) {
            /* It may have answered just before the loop ended. */
            answered = DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN) == NO_ERROR;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(awaitedLock);
        if (awaited.dropped)
            answered = FALSE;
        awaited = {};
    }
    relockPurpleAfterWait();
    DosCloseEventSem(hev);
    if (!answered)
        debugf("Handshake:  window 0x%08lx can no longer answer; thread 1 goes on.\n",
               (unsigned long)receiver);
    return answered;
}

static BOOL createHandshakeSem(HEV *hev)
{
    APIRET rc = DosCreateEventSem(NULL, hev, 0, FALSE);
    if (rc != NO_ERROR) {
        debugf("Handshake:  DosCreateEventSem failed (%lu).\n", (unsigned long)rc);
        return FALSE;
    }
    return TRUE;
}

/* Posts the message answered through hev and waits for the answer; TRUE
 * when it came. Closes hev. */
static BOOL handshake(HWND receiver, ULONG msg, MPARAM mp1, MPARAM mp2, HEV hev)
{
    if (!postHandshake(receiver, msg, mp1, mp2, hev)) {
        DosCloseEventSem(hev);
        return FALSE;
    }
    return waitForGui(receiver, hev);
}

BOOL postAheadAndWait(HWND receiver, ULONG msg, MPARAM mp1)
{
    HEV hev = 0;
    if (guiEnded || !createHandshakeSem(&hev))
        return FALSE;
    return handshake(receiver, msg, mp1, (MPARAM)hev, hev);
}

/* [SECTION] Node changes, gathered on thread 1 */

/* A roster arrives as thousands of node changes. Each handshake costs two
 * thread switches and gives the GUI an idle moment in which it paints the
 * whole list, so changes wait here and go over in one handshake: all but
 * the last posted bare, the last one waited for. The GUI handles them in
 * order while thread 1 waits, so every node stays valid while it is read.
 * What one dispatch of thread 1's loop gathered goes over before the loop
 * dispatches anything else (a channel command that looks for the node's
 * record, the next read of the socket); the cap bounds how long one batch
 * keeps the GUI from input. */
#define NODE_BATCH_MAX 256

static struct {
    ULONG msg;
    PurpleBlistNode *node;
} pendingNodes[NODE_BATCH_MAX];
static size_t pendingCount;
static HWND pendingReceiver;
static guint flushSource;

void flushNodeChanges(void)
{
    size_t count = pendingCount;
    HWND receiver = pendingReceiver;
    pendingCount = 0;
    pendingReceiver = 0;
    /* Without a list window (the GUI is ending) nobody waits for them. */
    if (count == 0 || guiEnded || !blistClientWin)
        return;
    for (size_t i = 0; i + 1 < count; i++)
        if (!WinPostMsg(receiver, pendingNodes[i].msg, (MPARAM)pendingNodes[i].node, 0))
            return;
    postAheadAndWait(receiver, pendingNodes[count - 1].msg, (MPARAM)pendingNodes[count - 1].node);
}

static gboolean flushWhenIdle(gpointer)
{
    flushSource = 0;
    flushNodeChanges();
    return G_SOURCE_REMOVE;
}

static BOOL isPendingUpdate(PurpleBlistNode *node)
{
    for (size_t i = 0; i < pendingCount; i++)
        if (pendingNodes[i].node == node && pendingNodes[i].msg == WM_UPDATEBUDDY)
            return TRUE;
    return FALSE;
}

static void appendNodeChange(HWND receiver, ULONG msg, PurpleBlistNode *node)
{
    if (receiver != pendingReceiver || pendingCount == NODE_BATCH_MAX)
        flushNodeChanges();
    pendingReceiver = receiver;
    pendingNodes[pendingCount].msg = msg;
    pendingNodes[pendingCount].node = node;
    pendingCount++;
}

void postNodeChange(HWND receiver, ULONG msg, PurpleBlistNode *node)
{
    /* The receiver reads the node as it is when it handles the update. */
    if (receiver == pendingReceiver && msg == WM_UPDATEBUDDY && isPendingUpdate(node))
        return;
    appendNodeChange(receiver, msg, node);
    if (pendingCount == NODE_BATCH_MAX)
        flushNodeChanges();
    else if (!flushSource)
        flushSource = g_idle_add_full(G_PRIORITY_HIGH, flushWhenIdle, NULL, NULL);
}

void postNodeChangeAndWait(HWND receiver, ULONG msg, PurpleBlistNode *node)
{
    appendNodeChange(receiver, msg, node);
    flushNodeChanges();
}

/* [SECTION] Handshakes */

/* Node and member changes still gathered go first: the receiver of any
 * other message may look for a node's record or a chat's member. */
BOOL postAndWait(HWND receiver, ULONG msg, MPARAM mp1)
{
    flushChatMembers();
    flushNodeChanges();
    return postAheadAndWait(receiver, msg, mp1);
}

BOOL postRequestAndWait(HWND receiver, ULONG msg, BundleOfJoy *bundle, HWND *result)
{
    flushChatMembers();
    flushNodeChanges();
    HEV hev = 0;
    if (guiEnded || !createHandshakeSem(&hev))
        return FALSE;
    bundle->done_sem = hev;
    return handshake(receiver, msg, (MPARAM)bundle, (MPARAM)result, hev);
}
