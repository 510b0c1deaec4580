/* The request operations of the bridge and the request record. */
#include "bridge.h"

#include "debug.h"
#include "forms.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmwin.h"
#include "signin.h"

// The record keeps its own copy, independent of how long the caller's string lives. An absent text
// stays null and is not turned into an empty one.
static char *copyOrNull(const char *text)
{
    return text ? (char *)checkedStrdup(text) : NULL;
}

static void freeIfSet(void *block)
{
    if (block)
        checkedFree(block);
}

// Works on a half-filled record too, since newBundle zeroes it. The account, conversation and user
// data are borrowed and stay.
void freeBundleOfJoy(BundleOfJoy *bundle)
{
    if (!bundle)
        return;
    freeIfSet(bundle->title);
    freeIfSet(bundle->primary);
    freeIfSet(bundle->secondary);
    freeIfSet(bundle->default_value);
    freeIfSet(bundle->ok_text);
    freeIfSet(bundle->cancel_text);
    freeIfSet(bundle->who);
    freeIfSet(bundle->filename);
    // Only the two arrays are the record's. The label strings in them were stored as given, not
    // copied, and must not be freed here.
    freeIfSet(bundle->action_labels);
    freeIfSet(bundle->action_callbacks);
    checkedFree(bundle);
}

/* Hands the record to the session manager and returns the window handle it
 * stored for libpurple. A record whose message was never handled is still
 * ours, and goes. */
static void *runRequest(HWND sm, ULONG msg, BundleOfJoy *bundle)
{
    HWND handle = 0;
    // Taken out before the post: once the message is handled the record is no longer ours and
    // can't be read for them.
    void *data = bundle->user_data;
    PurpleAccount *account = bundle->account;
    if (!postRequestAndWait(sm, msg, bundle, &handle)) {
        freeBundleOfJoy(bundle);
        return NULL;
    }
    // The handle is made known to the command side together with the user data it answers for, and
    // to the sign-in with its account. os2_close_request takes both back.
    ipcRequestOpened((void *)handle, data);
    signinRequestOpened(account, (void *)handle);
    return (void *)handle;
}

/* A request's record with what every request names, while the session
 * manager is there to show it. */
static BundleOfJoy *newBundle(HWND *sm, const char *title, const char *who,
                              PurpleAccount *account, PurpleConversation *conv, void *user_data)
{
    *sm = smClientWin;
    // The window is read once into *sm, so the handle tested is the one runRequest posts to.
    // Callers use *sm only when they got a record.
    if (!smFrameWin || !*sm)
        return NULL;
    BundleOfJoy *bundle = (BundleOfJoy *)checkedCalloc(1, sizeof(BundleOfJoy));
    if (!bundle)
        return NULL;
    bundle->title = copyOrNull(title);
    bundle->who = copyOrNull(who);
    // These three are kept as plain pointers, without a copy or a reference.
    bundle->account = account;
    bundle->conv = conv;
    bundle->user_data = user_data;
    return bundle;
}

// Returns null, as the other requests here do, when the session manager is not there, the record
// can't be made or the message goes unhandled; no window handle exists then.
void *os2_request_input(const char *title, const char *primary, const char *secondary,
                        const char *default_value, gboolean multiline, gboolean masked,
                        gchar *, const char *ok_text, GCallback ok_cb,
                        const char *cancel_text, GCallback cancel_cb, PurpleAccount *account,
                        const char *who, PurpleConversation *conv, void *user_data)
{
    HWND sm;
    BundleOfJoy *bundle = newBundle(&sm, title, who, account, conv, user_data);
    if (!bundle)
        return NULL;
    bundle->primary = copyOrNull(primary);
    bundle->secondary = copyOrNull(secondary);
    bundle->default_value = copyOrNull(default_value);
    bundle->ok_text = copyOrNull(ok_text);
    bundle->cancel_text = copyOrNull(cancel_text);
    // A gboolean is an int in which any non-zero value means true, so it is reduced to TRUE or
    // FALSE.
    bundle->multiline = multiline ? TRUE : FALSE;
    bundle->masked = masked ? TRUE : FALSE;
    bundle->ok_cb = ok_cb;
    bundle->cancel_cb = cancel_cb;
    /* A masked entry's default is typically a password. */
    if (masked && bundle->default_value)
        markSecretBlock(bundle->default_value);
    // A masked default is replaced by a marker to keep it out of the log.
    debugf("request input:  title=%s, primary=%s, secondary=%s, default=%s, ok=%s, cancel=%s, "
           "who=%s\n",
           title, primary, secondary, masked ? "(masked)" : default_value, ok_text, cancel_text,
           who);
    return runRequest(sm, WM_REQUESTINPUT, bundle);
}

// The actions arrive as action_count pairs of label and callback. An action's position is its
// index in both arrays of the record.
void *os2_request_action(const char *title, const char *primary, const char *secondary,
                         int default_action, PurpleAccount *account, const char *who,
                         PurpleConversation *conv, void *user_data, size_t action_count,
                         va_list actions)
{
    debugf("request action:  title=%s, primary=%s, secondary=%s, default=%d, actions=%d\n", title,
           primary, secondary, default_action, (int)action_count);
    HWND sm;
    BundleOfJoy *bundle = newBundle(&sm, title, who, account, conv, user_data);
    if (!bundle)
        return NULL;
    bundle->primary = copyOrNull(primary);
    bundle->secondary = copyOrNull(secondary);
    // libpurple's "no default action" is -1, which becomes the largest ULONG here; the receiver
    // has to expect that value besides real indexes.
    bundle->default_action = (ULONG)default_action;
    bundle->action_count = (ULONG)action_count;
    // Without actions both arrays stay null and the loop below does not run.
    if (action_count) {
        bundle->action_labels = (const char **)checkedCalloc(action_count, sizeof(const char *));
        bundle->action_callbacks =
            (RequestCallback *)checkedCalloc(action_count, sizeof(RequestCallback));
        // One of the two may have been allocated; freeBundleOfJoy releases whichever is set.
        if (!bundle->action_labels || !bundle->action_callbacks) {
            freeBundleOfJoy(bundle);
            return NULL;
        }
    }
    for (size_t i = 0; i < action_count; i++) {
        // The label has to be taken before the callback: each va_arg moves on by one argument, so
        // two actions use up four in strict order.
        bundle->action_labels[i] = va_arg(actions, const char *);
        bundle->action_callbacks[i] = va_arg(actions, GCallback);
        debugf("Action %d:  %s (call 0x%08lx)\n", (int)(i + 1), bundle->action_labels[i],
               (unsigned long)(uintptr_t)bundle->action_callbacks[i]);
    }
    // The count is tested first, so label 1 exists and takeInvitationRequest is not asked about
    // requests of another size. Only the wording changes; the second callback remains the
    // caller's.
    if (action_count == 2 && takeInvitationRequest(account, who))
        bundle->action_labels[1] = "_Decline";
    return runRequest(sm, WM_REQUESTACTION, bundle);
}

void *os2_request_file(const char *title, const char *filename, gboolean savedialog,
                       GCallback ok_cb, GCallback cancel_cb, PurpleAccount *account,
                       const char *who, PurpleConversation *conv, void *user_data)
{
    debugf("request file:  title=%s, filename=%s, who=%s\n", title, filename, who);
    HWND sm;
    BundleOfJoy *bundle = newBundle(&sm, title, who, account, conv, user_data);
    if (!bundle)
        return NULL;
    bundle->filename = copyOrNull(filename);
    bundle->savedialog = savedialog ? TRUE : FALSE;
    bundle->ok_cb = ok_cb;
    bundle->cancel_cb = cancel_cb;
    return runRequest(sm, WM_REQUESTFILE, bundle);
}

void *os2_request_folder(const char *title, const char *dirname, GCallback ok_cb,
                         GCallback cancel_cb, PurpleAccount *account, const char *who,
                         PurpleConversation *conv, void *user_data)
{
    debugf("request folder:  title=%s, dirname=%s, who=%s\n", title, dirname, who);
    HWND sm;
    BundleOfJoy *bundle = newBundle(&sm, title, who, account, conv, user_data);
    if (!bundle)
        return NULL;
    // The folder request has no field of its own: the starting directory travels as the file name,
    // and the message tells the two kinds apart.
    bundle->filename = copyOrNull(dirname);
    bundle->ok_cb = ok_cb;
    bundle->cancel_cb = cancel_cb;
    return runRequest(sm, WM_REQUESTFOLDER, bundle);
}

/* libpurple also closes requests long after they were answered: the
 * window of such a handle is gone, and the post is refused. */
void os2_close_request(PurpleRequestType, void *handle)
{
    // The three records of the handle are dropped before its window is told to close, so none of
    // them still names the request when the window acts on the message. REQUEST_WITHDRAWN in the
    // first parameter marks this close as libpurple's.
    ipcRequestClosed(handle);
    signinRequestClosed(handle);
    formRequestClosed(handle);
    if (handle)
        WinPostMsg((HWND)handle, WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
}

/* [SECTION] Authorisation requests */

/* One open authorisation: libpurple's two answers for its data. Kept in a
 * list of thread 1 so that an answer arriving after libpurple closed the
 * request finds it gone instead of calling into freed data. */
typedef struct _AuthorizeRequest {
    PurpleAccountRequestAuthorizationCb authorize_cb;
    PurpleAccountRequestAuthorizationCb deny_cb;
    void *user_data;
    // What purple_request_action returned; os2_close_account_request finds the record by it.
    void *handle;
} AuthorizeRequest;

// A record is listed from the moment its window is open until it is answered or closed, whichever
// comes first. The side that unlinks it also frees it.
static GSList *authorizeRequests;

/* The action window's answer: index 0 authorises, 1 denies. */
static void authorizationAnswered(void *data, int index)
{
    // Compares addresses only, so data may already point to a freed record.
    if (!g_slist_find(authorizeRequests, data)) {
        debugf("Authorization:  The request was already closed.\n");
        return;
    }
    AuthorizeRequest *request = (AuthorizeRequest *)data;
    authorizeRequests = g_slist_remove(authorizeRequests, request);
    // Any index other than 0 counts as a denial.
    PurpleAccountRequestAuthorizationCb answer =
        index == 0 ? request->authorize_cb : request->deny_cb;
    void *user_data = request->user_data;
    // The record is unlinked and freed before the callback runs, with what is needed kept in
    // locals. If the callback leads to os2_close_account_request, that finds no record and can't
    // free it a second time.
    checkedFree(request);
    debugf("Authorization:  %s.\n", index == 0 ? "Authorized" : "Denied");
    if (answer)
        answer(user_data);
}

// Shows the question as an ordinary two-button action request, with its own record as the user
// data, so the answer comes to authorizationAnswered instead of straight to libpurple's callbacks.
void *os2_request_authorize(PurpleAccount *account, const char *remote_user, const char *,
                            const char *alias, const char *message, gboolean,
                            PurpleAccountRequestAuthorizationCb authorize_cb,
                            PurpleAccountRequestAuthorizationCb deny_cb, void *user_data)
{
    debugf("REQUEST AUTHORIZE:  Account: 0x%08lx, User: %s, alias: %s, Message: %s\n",
           (unsigned long)(uintptr_t)account, remote_user, alias, message);
    AuthorizeRequest *request = (AuthorizeRequest *)checkedCalloc(1, sizeof(AuthorizeRequest));
    if (!request)
        return NULL;
    request->authorize_cb = authorize_cb;
    request->deny_cb = deny_cb;
    request->user_data = user_data;
    char *primary = g_strdup_printf("%s wants to add you to their buddy list",
                                    remote_user ? remote_user : "");
    // The order of the pairs fixes the indexes authorizationAnswered relies on: "Authorize" is 0,
    // also the default, and "Deny" is 1. An empty message is passed as null, leaving no secondary
    // text.
    void *handle = purple_request_action(
        account, "Authorization request", primary, message && *message ? message : NULL, 0,
        account, remote_user, NULL, request, 2, "Authorize", G_CALLBACK(authorizationAnswered),
        "Deny", G_CALLBACK(authorizationAnswered));
    g_free(primary);
    // No window was opened, so no answer will come; the record is not listed yet and is freed
    // here.
    if (!handle) {
        checkedFree(request);
        return NULL;
    }
    request->handle = handle;
    authorizeRequests = g_slist_prepend(authorizeRequests, request);
    return handle;
}

// Closing is not an answer: the record goes without either callback being called.
void os2_close_account_request(void *ui_handle)
{
    for (GSList *l = authorizeRequests; l; l = l->next) {
        AuthorizeRequest *request = (AuthorizeRequest *)l->data;
        if (request->handle == ui_handle) {
            authorizeRequests = g_slist_remove(authorizeRequests, request);
            checkedFree(request);
            // The removal freed the list node l stands on, so the loop must not go on to l->next.
            break;
        }
    }
    // Done even when no record matched, as after an answer. The record is already gone by now, so
    // an answer still on its way is dropped by authorizationAnswered.
    if (ui_handle)
        purple_request_close(PURPLE_REQUEST_ACTION, ui_handle);
}
