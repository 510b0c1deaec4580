/* Failed connections on thread 1: what the session manager is told,
 * reconnecting a connection that was lost, and the sign-in limit held
 * while libpurple waits for the user's answer.
 *
 * [SECTION] Reconnecting
 * [SECTION] Failure reports
 * [SECTION] Requests of a sign-in
 * [SECTION] Registering */
#include "signin.h"

#include "bridge.h"
#include "debug.h"
#include "memorycheck.h"
#include "pmwin.h"

#include <string.h>

/* [SECTION] Reconnecting */

/* One account whose lost connection thread 1 takes care of: from its
 * sign-in until the user signs it out or a fatal error ends it. */
typedef struct _Reconnect {
    guint timer;       /* the wait before the next attempt, 0: none */
    guint attempts;    /* attempts since the connection was lost */
} Reconnect;

/* PurpleAccount -> Reconnect. */
static GHashTable *reconnects;

static Reconnect *reconnectOf(PurpleAccount *account)
{
    return reconnects ? (Reconnect *)g_hash_table_lookup(reconnects, account) : NULL;
}

static void dropReconnect(PurpleAccount *account)
{
    Reconnect *r = reconnectOf(account);
    if (!r)
        return;
    if (r->timer)
        purple_timeout_remove(r->timer);
    g_hash_table_remove(reconnects, account);
    checkedFree(r);
}

void signinConnected(PurpleAccount *account)
{
    Reconnect *r = reconnectOf(account);
    if (!r) {
        r = (Reconnect *)checkedCalloc(1, sizeof(Reconnect));
        if (!r)
            return;
        if (!reconnects)
            reconnects = g_hash_table_new(NULL, NULL);
        g_hash_table_insert(reconnects, account, r);
    }
    if (r->timer)
        purple_timeout_remove(r->timer);
    r->timer = 0;
    r->attempts = 0;
}

BOOL signinStopReconnecting(PurpleAccount *account)
{
    Reconnect *r = reconnectOf(account);
    BOOL waiting = r && r->timer;
    dropReconnect(account);
    if (waiting) {
        debugf("Reconnect:  %s is not tried again.\n", purple_account_get_username(account));
        HWND sm = smClientWin;
        if (sm)
            WinPostMsg(sm, WM_ACCOUNTRECONNECT, (MPARAM)account, MPFROMLONG(RECONNECT_ENDED));
    }
    return waiting;
}

static gboolean reconnectNow(gpointer data)
{
    PurpleAccount *account = (PurpleAccount *)data;
    Reconnect *r = reconnectOf(account);
    if (!r)
        return FALSE;
    r->timer = 0;
    if (!g_list_find(purple_accounts_get_all(), account) ||
        !purple_account_is_disconnected(account))
        return FALSE;
    debugf("Reconnect:  attempt %u for %s.\n", r->attempts, purple_account_get_username(account));
    HWND sm = smClientWin;
    if (sm)
        WinPostMsg(sm, WM_ACCOUNTRECONNECT, (MPARAM)account, MPFROMLONG(RECONNECT_TRYING));
    purple_account_set_enabled(account, PARLOVI_UI, TRUE);
    return FALSE;
}

/* The wait before attempt n (from 0) in milliseconds: the first wait,
 * doubled each time up to the longest, give or take a fifth, so that
 * accounts of one server do not all come back at once. */
static guint reconnectWait(guint n)
{
    int first = purple_prefs_exists(RECONNECT_FIRST_PREF) ? purple_prefs_get_int(RECONNECT_FIRST_PREF)
                                                         : RECONNECT_FIRST_DEFAULT;
    double seconds = first > 0 ? first : RECONNECT_FIRST_DEFAULT;
    for (guint i = 0; i < n && seconds < RECONNECT_LONGEST_WAIT; i++)
        seconds *= 2;
    if (seconds > RECONNECT_LONGEST_WAIT)
        seconds = RECONNECT_LONGEST_WAIT;
    return (guint)(seconds * g_random_double_range(0.8, 1.2) * 1000);
}

/* A lost connection of an account that was signed in is tried again; the
 * wait in whole seconds (at least 1), or 0 when it is not. */
static ULONG scheduleReconnect(PurpleConnection *gc, PurpleConnectionError reason)
{
    PurpleAccount *account = purple_connection_get_account(gc);
    Reconnect *r = reconnectOf(account);
    if (!r)
        return 0;
    if (purple_connection_error_is_fatal(reason)) {
        dropReconnect(account);
        return 0;
    }
    if (r->timer)
        purple_timeout_remove(r->timer);
    guint ms = reconnectWait(r->attempts++);
    r->timer = purple_timeout_add(ms, reconnectNow, account);
    debugf("Reconnect:  %s is tried again in %u ms.\n", purple_account_get_username(account), ms);
    return ms < 1000 ? 1 : (ULONG)((ms + 500) / 1000);
}

/* [SECTION] Failure reports */

void signinFailed(PurpleConnection *gc, PurpleConnectionError reason, const char *text)
{
    PurpleAccount *account = gc ? purple_connection_get_account(gc) : NULL;
    if (!account)
        return;
    ULONG seconds = scheduleReconnect(gc, reason);
    HWND sm = smClientWin;
    if (!sm)
        return;
    AccountFailure *failure = (AccountFailure *)checkedCalloc(1, sizeof(AccountFailure));
    if (!failure)
        return;
    failure->account = account;
    failure->reason = (ULONG)reason;
    failure->text = (char *)checkedStrdup(text ? text : "");
    failure->reconnectSeconds = seconds;
    failure->askPassword = reason == PURPLE_CONNECTION_ERROR_AUTHENTICATION_FAILED &&
                           !purple_account_get_remember_password(account);
    if (!failure->text || !WinPostMsg(sm, WM_ACCOUNTFAILED, (MPARAM)failure, 0)) {
        if (failure->text)
            checkedFree(failure->text);
        checkedFree(failure);
    }
}

/* [SECTION] Requests of a sign-in */

/* An open request that holds a sign-in's limit. libpurple's certificate
 * question names no account: it holds every sign-in under way as it
 * opens, one entry each. */
typedef struct _HeldRequest {
    void *handle;
    PurpleAccount *account;
} HeldRequest;

static GSList *heldRequests;

BOOL signinWaitsForUser(PurpleAccount *account)
{
    for (GSList *l = heldRequests; l && account; l = l->next)
        if (((HeldRequest *)l->data)->account == account)
            return TRUE;
    return FALSE;
}

/* The account's sign-in, when it is still signing in. */
static PurpleConnection *connectingOf(PurpleAccount *account)
{
    if (!g_list_find(purple_accounts_get_all(), account))
        return NULL;
    PurpleConnection *gc = purple_account_get_connection(account);
    return gc && purple_connection_get_state(gc) == PURPLE_CONNECTING ? gc : NULL;
}

static void hold(PurpleAccount *account, void *handle)
{
    HeldRequest *held = (HeldRequest *)checkedCalloc(1, sizeof(HeldRequest));
    if (!held)
        return;
    held->handle = handle;
    held->account = account;
    heldRequests = g_slist_prepend(heldRequests, held);
    PurpleConnection *gc = connectingOf(account);
    if (gc) {
        debugf("Connection progress:  waiting for the user; no time limit meanwhile.\n");
        cancelSigninLimit(gc);
    }
}

void signinRequestOpened(PurpleAccount *account, void *handle)
{
    if (!handle)
        return;
    if (account) {
        hold(account, handle);
        return;
    }
    for (GList *l = purple_connections_get_connecting(); l; l = l->next)
        hold(purple_connection_get_account((PurpleConnection *)l->data), handle);
}

void signinRequestClosed(void *handle)
{
    GSList *released = NULL;
    for (GSList *l = heldRequests; l;) {
        GSList *next = l->next;
        HeldRequest *held = (HeldRequest *)l->data;
        if (held->handle == handle) {
            heldRequests = g_slist_delete_link(heldRequests, l);
            released = g_slist_prepend(released, held->account);
            checkedFree(held);
        }
        l = next;
    }
    for (GSList *l = released; l; l = l->next) {
        PurpleAccount *account = (PurpleAccount *)l->data;
        PurpleConnection *gc = signinWaitsForUser(account) ? NULL : connectingOf(account);
        if (gc)
            restartSigninLimit(gc);
    }
    g_slist_free(released);
}

/* [SECTION] Registering */

/* An account being created on its server, and the password its form
 * sent; a list of the checked allocator's blocks. */
typedef struct _Registration {
    struct _Registration *next;
    PurpleAccount *account;
    char *password;    /* checked, secret; null until the form is answered */
} Registration;

static Registration *registrations;

static Registration *registrationOf(PurpleAccount *account)
{
    for (Registration *r = registrations; r && account; r = r->next)
        if (r->account == account)
            return r;
    return NULL;
}

static void forgetPassword(Registration *r)
{
    if (!r->password)
        return;
    explicit_bzero(r->password, strlen(r->password));
    checkedFree(r->password);
    r->password = NULL;
}

static void endRegistration(PurpleAccount *account)
{
    for (Registration **at = &registrations; *at; at = &(*at)->next) {
        Registration *r = *at;
        if (r->account != account)
            continue;
        *at = r->next;
        forgetPassword(r);
        checkedFree(r);
        return;
    }
}

static void registrationDone(PurpleAccount *account, gboolean succeeded, void *)
{
    Registration *r = registrationOf(account);
    debugf("Registration:  %s %s.\n", purple_account_get_username(account),
           succeeded ? "was created on the server" : "was refused by the server");
    /* The server knows the account by the form's password now. */
    if (r && succeeded && r->password)
        purple_account_set_password(account, r->password);
    endRegistration(account);
}

void signinRegister(PurpleAccount *account)
{
    endRegistration(account);
    Registration *r = (Registration *)checkedCalloc(1, sizeof(Registration));
    if (r) {
        r->account = account;
        r->next = registrations;
        registrations = r;
    }
    purple_account_set_register_callback(account, registrationDone, NULL);
    purple_account_register(account);
}

/* The string entry of that id, when the form has one. */
static PurpleRequestField *stringEntry(PurpleRequestFields *fields, const char *id)
{
    PurpleRequestField *field = purple_request_fields_get_field(fields, id);
    return field && purple_request_field_get_type(field) == PURPLE_REQUEST_FIELD_STRING ? field
                                                                                        : NULL;
}

void signinRegistrationForm(PurpleAccount *account, PurpleRequestFields *fields)
{
    if (!registrationOf(account) || !fields)
        return;
    /* What the user gave in the editor need not be typed again. */
    PurpleRequestField *user = stringEntry(fields, "username");
    const char *value = user ? purple_request_field_string_get_value(user) : NULL;
    if (user && (!value || !*value)) {
        char *name = g_strdup(purple_account_get_username(account));
        char *at = strchr(name, '@');
        if (at)
            *at = 0;
        purple_request_field_string_set_value(user, name);
        g_free(name);
    }
    PurpleRequestField *password = stringEntry(fields, "password");
    const char *secret = purple_account_get_password(account);
    value = password ? purple_request_field_string_get_value(password) : NULL;
    if (password && (!value || !*value) && secret && *secret)
        purple_request_field_string_set_value(password, secret);
}

void signinRegistrationAnswered(PurpleAccount *account, PurpleRequestFields *fields, BOOL ok)
{
    Registration *r = registrationOf(account);
    if (!r)
        return;
    if (!ok) {
        endRegistration(account);
        return;
    }
    PurpleRequestField *password = fields ? stringEntry(fields, "password") : NULL;
    const char *value = password ? purple_request_field_string_get_value(password) : NULL;
    forgetPassword(r);
    if (value && *value) {
        r->password = (char *)checkedStrdup(value);
        if (r->password)
            markSecretBlock(r->password);
    }
}

void signinShutdown(void)
{
    while (registrations)
        endRegistration(registrations->account);
    if (reconnects) {
        GList *accounts = g_hash_table_get_keys(reconnects);
        for (GList *l = accounts; l; l = l->next)
            dropReconnect((PurpleAccount *)l->data);
        g_list_free(accounts);
        g_hash_table_destroy(reconnects);
        reconnects = NULL;
    }
    for (GSList *l = heldRequests; l; l = l->next)
        checkedFree(l->data);
    g_slist_free(heldRequests);
    heldRequests = NULL;
}
