/* Conversations beyond their lines, on thread 1: the conversation
 * settings, the last lines of the previous conversation for a window that
 * opens, and the desktop notice of a line the user has not seen.
 *
 * The notice goes to the freedesktop notification service over the
 * session bus with GDBus, which runs on thread 1's GLib loop: every call
 * is asynchronous and a missing bus or service only drops the notice, so
 * the loop never waits for the desktop.
 *
 * Sections: Settings. Earlier lines. Desktop notices. */
#include "bridge.h"

#include "debug.h"
#include "memorycheck.h"

#include <gio/gio.h>

#include <string.h>

/* [SECTION] Settings */

static const char *const convPrefPaths[CONV_PREF_COUNT] = {
    LOG_IMS_PREF, LOG_CHATS_PREF, CONV_TIMES_PREF, CONV_EARLIER_PREF, CONV_NOTIFY_PREF,
};

const char *convPrefPath(ULONG index)
{
    return index < CONV_PREF_COUNT ? convPrefPaths[index] : NULL;
}

void setConvPref(ULONG index, BOOL on)
{
    const char *path = convPrefPath(index);
    if (!path) {
        debugf("Conversation settings:  No setting %lu.\n", (unsigned long)index);
        return;
    }
    debugf("Conversation settings:  %s %s.\n", path, on ? "on" : "off");
    purple_prefs_set_bool(path, on ? TRUE : FALSE);
}

/* [SECTION] Earlier lines */

/* The end of the previous log that a new window shows: enough for the
 * last few lines, cut at a line's start. */
#define EARLIER_TAIL_BYTES 4096

void postEarlierLines(PurpleConversation *conv)
{
    if (!conv || !conv->ui_data || !purple_prefs_get_bool(CONV_EARLIER_PREF))
        return;
    BOOL chat = purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT;
    PurpleLogType type = chat ? PURPLE_LOG_CHAT : PURPLE_LOG_IM;
    /* Newest first; this conversation's own log has no file yet. */
    GList *logs = purple_log_get_logs(type, purple_conversation_get_name(conv),
                                      purple_conversation_get_account(conv));
    char *html = logs ? purple_log_read((PurpleLog *)logs->data, NULL) : NULL;
    g_list_free_full(logs, (GDestroyNotify)purple_log_free);
    if (!html)
        return;
    size_t length = strlen(html);
    const char *tail = html;
    if (length > EARLIER_TAIL_BYTES) {
        tail = html + length - EARLIER_TAIL_BYTES;
        const char *line = strchr(tail, '\n');
        tail = line ? line + 1 : tail;
    }
    char *text = *tail ? (char *)checkedStrdup(tail) : NULL;
    g_free(html);
    if (text && !WinPostMsg((HWND)(uintptr_t)conv->ui_data, WM_EARLIERLINES, (MPARAM)conv,
                            (MPARAM)text))
        checkedFree(text);
}

/* [SECTION] Desktop notices */

#define NOTICE_SERVICE "org.freedesktop.Notifications"
#define NOTICE_PATH "/org/freedesktop/Notifications"
/* The start of the text that a notice shows, in characters. */
#define NOTICE_TEXT_CHARS 120
/* Senders whose notices wait while the bus or the service answers. */
#define NOTICE_WAITING_MAX 8
/* How long the service may take to answer (it never holds the loop). */
#define NOTICE_CALL_MS 5000

typedef struct _DesktopNotice {
    char *summary; /* GLib's */
    char *body;    /* GLib's, plain text */
} DesktopNotice;

static GDBusConnection *noticeBus;
static GCancellable *noticeCancel;
static BOOL noticeConnecting;
static BOOL noticeAsking;
static GQueue noticesWaiting = G_QUEUE_INIT;
/* The last notice shown, which the next of the same sender replaces: a
 * burst of lines is one notice that changes, not a pile. */
static char *lastSummary; /* GLib's */
static guint32 lastNoticeId;

static void freeNotice(gpointer data)
{
    DesktopNotice *notice = (DesktopNotice *)data;
    g_free(notice->summary);
    g_free(notice->body);
    checkedFree(notice);
}

static void dropWaitingNotices(void)
{
    g_queue_clear_full(&noticesWaiting, freeNotice);
}

/* The session bus's address, or null when the desktop has none. Only a
 * bus that is there is used: none is started for the program. */
static char *sessionBusAddress(void)
{
    const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return g_strdup(address);
    char *path = g_build_filename(g_get_user_runtime_dir(), "bus", NULL);
    char *found = NULL;
    if (g_file_test(path, G_FILE_TEST_EXISTS)) {
        char *escaped = g_dbus_address_escape_value(path);
        found = g_strconcat("unix:path=", escaped, NULL);
        g_free(escaped);
    }
    g_free(path);
    return found;
}

static void noticeSent(GObject *source, GAsyncResult *result, gpointer data)
{
    char *summary = (char *)data;
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_get(reply, "(u)", &lastNoticeId);
        g_free(lastSummary);
        lastSummary = summary;
        summary = NULL;
        g_variant_unref(reply);
    }
    g_free(summary);
    if (error) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            debugf("Desktop notice:  Not shown: %s\n", error->message);
        g_error_free(error);
    }
}

/* Everything waiting goes to the service; the body as plain text, escaped
 * where the service reads markup in it. */
static void sendWaitingNotices(BOOL markup)
{
    DesktopNotice *notice;
    while ((notice = (DesktopNotice *)g_queue_pop_head(&noticesWaiting)) != NULL) {
        guint32 replaces =
            lastSummary && strcmp(lastSummary, notice->summary) == 0 ? lastNoticeId : 0;
        char *body = markup ? g_markup_escape_text(notice->body, -1) : g_strdup(notice->body);
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_dbus_connection_call(noticeBus, NOTICE_SERVICE, NOTICE_PATH, NOTICE_SERVICE, "Notify",
                               g_variant_new("(susssasa{sv}i)", PARLOVI_UI, replaces, "",
                                             notice->summary, body, &actions, &hints, -1),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               NOTICE_CALL_MS, noticeCancel, noticeSent,
                               g_strdup(notice->summary));
        g_free(body);
        freeNotice(notice);
    }
}

static void askCapabilities(void);

/* A call that failed: unless it was called off, the notices waiting go
 * (what is missing is asked again by the next one). */
static void noticeFailed(GError *error, const char *what)
{
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        debugf("Desktop notice:  %s: %s\n", what, error->message);
        dropWaitingNotices();
    }
    g_error_free(error);
}

static void capabilitiesAnswered(GObject *source, GAsyncResult *result, gpointer)
{
    noticeAsking = FALSE;
    GError *error = NULL;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        noticeFailed(error, "No notification service");
        return;
    }
    GVariantIter *each = NULL;
    const char *capability;
    BOOL markup = FALSE;
    g_variant_get(reply, "(as)", &each);
    while (each && g_variant_iter_next(each, "&s", &capability))
        if (strcmp(capability, "body-markup") == 0)
            markup = TRUE;
    if (each)
        g_variant_iter_free(each);
    g_variant_unref(reply);
    sendWaitingNotices(markup);
    /* Notices that came while the answer was on its way ask again. */
    if (!g_queue_is_empty(&noticesWaiting))
        askCapabilities();
}

/* Each notice asks the service what it is first: it may have been
 * replaced by another since the last (a desktop restarted). */
static void askCapabilities(void)
{
    if (noticeAsking)
        return;
    noticeAsking = TRUE;
    g_dbus_connection_call(noticeBus, NOTICE_SERVICE, NOTICE_PATH, NOTICE_SERVICE,
                           "GetCapabilities", NULL, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, NOTICE_CALL_MS, noticeCancel,
                           capabilitiesAnswered, NULL);
}

static void busClosed(GDBusConnection *bus, gboolean, GError *, gpointer)
{
    if (bus != noticeBus)
        return;
    debugf("Desktop notice:  The session bus went away.\n");
    g_signal_handlers_disconnect_by_func(bus, (gpointer)busClosed, NULL);
    g_object_unref(noticeBus);
    noticeBus = NULL;
}

static void busReached(GObject *, GAsyncResult *result, gpointer)
{
    noticeConnecting = FALSE;
    GError *error = NULL;
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (!bus) {
        noticeFailed(error, "No session bus");
        return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(busClosed), NULL);
    noticeBus = bus;
    askCapabilities();
}

/* One notice waiting per sender, the newest line's; the oldest sender's
 * goes when too many wait. */
static void keepWaiting(DesktopNotice *notice)
{
    for (GList *l = noticesWaiting.head; l; l = l->next) {
        DesktopNotice *waiting = (DesktopNotice *)l->data;
        if (strcmp(waiting->summary, notice->summary) == 0) {
            freeNotice(waiting);
            g_queue_delete_link(&noticesWaiting, l);
            break;
        }
    }
    if (g_queue_get_length(&noticesWaiting) >= NOTICE_WAITING_MAX)
        freeNotice(g_queue_pop_head(&noticesWaiting));
    g_queue_push_tail(&noticesWaiting, notice);
}

void notifyDesktop(const char *sender, const char *html)
{
    if (!purple_prefs_get_bool(CONV_NOTIFY_PREF))
        return;
    char *address = noticeBus || noticeConnecting ? NULL : sessionBusAddress();
    if (!noticeBus && !noticeConnecting && !address)
        return;
    DesktopNotice *notice = (DesktopNotice *)checkedCalloc(1, sizeof(DesktopNotice));
    if (!notice) {
        g_free(address);
        return;
    }
    /* Tags dropped, entities decoded. */
    char *plain = purple_markup_strip_html(html ? html : "");
    const char *end = g_utf8_offset_to_pointer(plain, NOTICE_TEXT_CHARS);
    BOOL cut = g_utf8_strlen(plain, -1) > NOTICE_TEXT_CHARS;
    char *start = g_strndup(plain, cut ? (gsize)(end - plain) : strlen(plain));
    notice->body = cut ? g_strconcat(start, "\xE2\x80\xA6", NULL) : g_strdup(start);
    notice->summary = g_strdup(sender && *sender ? sender : PARLOVI_UI);
    g_free(start);
    g_free(plain);
    keepWaiting(notice);
    if (!noticeCancel)
        noticeCancel = g_cancellable_new();
    if (address) {
        noticeConnecting = TRUE;
        g_dbus_connection_new_for_address(
            address,
            (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            NULL, noticeCancel, busReached, NULL);
        g_free(address);
    } else if (noticeBus) {
        askCapabilities();
    }
}

void stopDesktopNotices(void)
{
    if (noticeCancel)
        g_cancellable_cancel(noticeCancel);
    dropWaitingNotices();
    if (noticeBus) {
        g_signal_handlers_disconnect_by_func(noticeBus, (gpointer)busClosed, NULL);
        g_dbus_connection_close(noticeBus, NULL, NULL, NULL);
        g_object_unref(noticeBus);
        noticeBus = NULL;
    }
    if (noticeCancel)
        g_object_unref(noticeCancel);
    noticeCancel = NULL;
    noticeConnecting = noticeAsking = FALSE;
    g_free(lastSummary);
    lastSummary = NULL;
    lastNoticeId = 0;
}
