/* The "Join Chat" and "Add Chat" dialogs: a creation list built for one
 * account from the fields its protocol gives (libpurple's chat_info,
 * filled in from chat_info_defaults), and for adding the chat's alias and
 * group; choosing another account builds the dialog anew for that one.
 *
 * [SECTION] Accounts and fields  read from libpurple under the lock
 * [SECTION] Creation list        the dialog for one account
 * [SECTION] Opening              one dialog of each kind at a time
 * [SECTION] Joining and adding   the fields checked and handed to thread 1
 * [SECTION] Window procedure     pmJoinChatDialog */
#include "chatdialogs.h"

#include "bridge.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmspin.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <string.h>

#define JC_ID_ACCOUNTLABEL 1
#define JC_ID_ACCOUNT 2
/* Field i: its label JC_ID_FIELD + 2i, its entry JC_ID_FIELD + 2i + 1. */
#define JC_ID_FIELD 10
// Rows take two ids each from JC_ID_FIELD on: with JOIN_ROWS_MAX at 10 they run from 10 to 29,
// clear of the ids from 40. More than 15 rows would run into JC_ID_STATUS.
#define JC_ID_STATUS 40
#define JC_ID_BUTTONROW 41
#define JC_ID_JOIN 42
#define JC_ID_CANCEL 43

// Connected accounts past this count are left out of the spin button.
#define JOIN_ACCOUNTS_MAX 32
// Also the size of joinChat's key and value arrays, so collectFields can store one pair per field
// without a bound check of its own.
#define JOIN_FIELDS_MAX 8
/* The protocol's fields, then when adding the alias and the group. */
#define JOIN_ROWS_MAX (JOIN_FIELDS_MAX + 2)
#define JOIN_TEXT_LIMIT 1024

#define JOIN_TITLE "Join Chat"
#define ADD_TITLE "Add Chat"
#define ADD_DEFAULT_GROUP "Chats"
/* Where each dialog keeps its place in the profile. */
#define JOIN_APP "Join Chat Dialog Window"
#define ADD_APP "Add Chat Dialog Window"
#define JOIN_FRAME_FLAGS \
    (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST)
#define LABEL_STYLE (WS_VISIBLE | SS_TEXT | DT_WORDBREAK)
#define LABEL_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)
#define FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)

// What the dialog knows about its account and rows. It is filled on the stack by joinChatList,
// then copied into the creation list's userData, where dialogData finds it. It owns the strings;
// freeFields releases them.
typedef struct _JoinChatData {
    BOOL adding;                     /* "Add Chat": two rows more, Add keeps the chat */
    int accountCount;
    // Index into accounts and, as the names are set in the same order, also the spin button's
    // value.
    int chosen;
    // Borrowed from libpurple and kept after the lock is released, so an account may be gone
    // later: fillDialog and joinChat look the pointer up in libpurple's list again before using
    // it.
    PurpleAccount *accounts[JOIN_ACCOUNTS_MAX];
    int fieldCount;                  /* the protocol's fields */
    int rowCount;                    /* and the rows after them */
    char *keys[JOIN_ROWS_MAX];       /* checked: the protocol's identifiers; null after them */
    char *labels[JOIN_ROWS_MAX];     /* checked: the labels' texts */
    char *defaults[JOIN_ROWS_MAX];   /* checked or null: put in the entries once built */
    // Enforced by collectFields, which reads the protocol's fields alone; the alias and group rows
    // are set to FALSE.
    BOOL required[JOIN_ROWS_MAX];
    // Gives the entry ES_UNREADABLE, so that the typed text is masked.
    BOOL secret[JOIN_ROWS_MAX];
} JoinChatData;

// The open frame of each kind, or 0. Set once a dialog is fully built; cleared by WM_DESTROY, or
// beforehand by code that is about to replace the dialog.
static HWND joinFrame, addFrame;

/* [SECTION] Accounts and fields */

static PurplePluginProtocolInfo *chatProtocol(PurpleConnection *gc)
{
    // Null for a missing connection and for a protocol that lacks either join_chat or chat_info;
    // readFields relies on this when it calls chat_info untested.
    PurplePlugin *prpl = gc ? purple_connection_get_prpl(gc) : NULL;
    PurplePluginProtocolInfo *info = prpl ? PURPLE_PLUGIN_PROTOCOL_INFO(prpl) : NULL;
    return info && info->join_chat && info->chat_info ? info : NULL;
}

/* Under the lock. */
static void readAccounts(JoinChatData *data)
{
    data->accountCount = 0;
    // The list is libpurple's own and must not be freed here.
    for (GList *l = purple_accounts_get_all(); l; l = l->next) {
        PurpleAccount *account = (PurpleAccount *)l->data;
        PurpleConnection *gc = purple_account_get_connection(account);
        if (gc && purple_connection_get_state(gc) == PURPLE_CONNECTED && chatProtocol(gc) &&
            data->accountCount < JOIN_ACCOUNTS_MAX)
            data->accounts[data->accountCount++] = account;
    }
}

static char *copyOrNull(const char *text)
{
    // The copy comes from the checked allocator and goes back through checkedFree. Null means
    // either no text or a failed allocation.
    return text ? (char *)checkedStrdup(text) : NULL;
}

/* "_Channel:" as "Channel:": libpurple marks mnemonics with "_". */
static char *labelOf(const char *label)
{
    char *text = copyOrNull(label ? label : "");
    if (!text)
        return NULL;
    // Compacts in place: the write position can't pass the read position, so no second buffer is
    // needed. Every underscore goes, wherever it stands.
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != '_')
            *to++ = *from;
    *to = 0;
    return text;
}

/* The chosen account's fields, filled in for the chat called name (null:
 * the protocol's defaults). Under the lock. */
static void readFields(JoinChatData *data, const char *name)
{
    // Cleared before the early return, so that a connection without chats leaves a dialog with no
    // protocol fields. Expects chosen to be a valid index, which joinChatList sees to.
    data->fieldCount = 0;
    PurpleAccount *account = data->accounts[data->chosen];
    PurpleConnection *gc = purple_account_get_connection(account);
    PurplePluginProtocolInfo *info = chatProtocol(gc);
    if (!info)
        return;
    GList *entries = info->chat_info(gc);
    // chat_info_defaults is optional; without it the entries start empty. The table's values die
    // with it below, hence the copies.
    GHashTable *defaults = info->chat_info_defaults ? info->chat_info_defaults(gc, name) : NULL;
    // Entries past JOIN_FIELDS_MAX are not shown, but are still freed with the list.
    for (GList *l = entries; l && data->fieldCount < JOIN_FIELDS_MAX; l = l->next) {
        struct proto_chat_entry *entry = (struct proto_chat_entry *)l->data;
        int i = data->fieldCount++;
        data->keys[i] = copyOrNull(entry->identifier);
        data->labels[i] = labelOf(entry->label);
        data->required[i] = entry->required;
        data->secret[i] = entry->secret;
        data->defaults[i] = copyOrNull(
            defaults ? (const char *)g_hash_table_lookup(defaults, entry->identifier) : NULL);
    }
    // Frees the nodes and the entry structs, not the strings the structs point to. The loop has
    // copied what the dialog needs by then.
    g_list_free_full(entries, g_free);
    if (defaults)
        g_hash_table_destroy(defaults);
}

/* The alias and group rows of "Add Chat", after the protocol's fields. */
static void addOwnRows(JoinChatData *data, const ChatPreset *preset)
{
    // For "Join Chat" the two counts stay equal; for "Add Chat" rowCount ends two higher.
    data->rowCount = data->fieldCount;
    if (!data->adding)
        return;
    // Falls back to the default for a null group only; an empty one shows as empty and is replaced
    // in joinChat.
    const char *group = preset && preset->group ? preset->group : ADD_DEFAULT_GROUP;
    const char *rows[][2] = {{"Alias:", preset ? preset->alias : NULL}, {"Group:", group}};
    for (const auto &row : rows) {
        // The alias lands at row fieldCount and the group at fieldCount + 1, where joinChat and
        // chooseAccount read them back. With two protocol fields these are rows 2 and 3, whose
        // entries have ids 15 and 17. Changing the order here means changing both readers.
        int i = data->rowCount++;
        data->keys[i] = NULL;
        data->labels[i] = copyOrNull(row[0]);
        data->defaults[i] = copyOrNull(row[1]);
        data->required[i] = data->secret[i] = FALSE;
    }
}

static void freeFields(JoinChatData *data)
{
    // Goes by rowCount, so it must run after addOwnRows has set it. The nulls and zero counts left
    // behind make a second call do nothing.
    for (int i = 0; i < data->rowCount; i++) {
        char *strings[] = {data->keys[i], data->labels[i], data->defaults[i]};
        for (char *s : strings)
            if (s)
                checkedFree(s);
        data->keys[i] = data->labels[i] = data->defaults[i] = NULL;
    }
    data->fieldCount = data->rowCount = 0;
}

/* [SECTION] Creation list */

/* chosen: the account's index, unless the preset names an account. */
static WindowStackCreate *joinChatList(BOOL adding, int chosen, const ChatPreset *preset)
{
    // Collected on the stack first, because the number of rows decides how large a creation list
    // to allocate.
    JoinChatData fields = {};
    fields.adding = adding;
    {
        // Held just for this block: the strings are copied, so building the list needs no
        // libpurple access.
        PurpleLockGuard lock;
        readAccounts(&fields);
        if (fields.accountCount == 0)
            return NULL;
        // An account in the preset overrides the index passed in; one that is not among the
        // connected accounts leaves the index as it was.
        for (int i = 0; preset && preset->account && i < fields.accountCount; i++)
            if (fields.accounts[i] == preset->account)
                chosen = i;
        // The accounts have been read afresh, so an index from an earlier dialog may now be too
        // high: index 2 with two accounts left becomes 0.
        fields.chosen = chosen < fields.accountCount ? chosen : 0;
        readFields(&fields, preset ? preset->name : NULL);
    }
    addOwnRows(&fields, preset);
    int n = fields.rowCount;
    // Two controls for the account, two per row, then the status line and the button row: 10 for
    // three rows. The two buttons are counted in the row's own list.
    WindowStackCreate *list =
        allocWindowStackCreate(2 + 2 * n + 2, sizeof(JoinChatData), TRUE, pmJoinChatDialog, 8, 8,
                               iniFile, adding ? ADD_APP : JOIN_APP, WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 2);
    if (!row) {
        debugf("Join chat:  Unable to allocate the creation lists.\n");
        freeFields(&fields);
        return NULL;
    }
    // The struct copy hands the strings over to the list's userData; from here on they are freed
    // through that copy and not through fields.
    JoinChatData *data = (JoinChatData *)list->userData;
    *data = fields;
    // The account and the rows share 80 of 100 in height; the status line and button row take 10
    // each. Three rows give 80 / 8 = 10 per control, while eight give 80 / 18 = 4, the division
    // rounding down so that the sum can't exceed 80.
    LONG share = 80 / (2 + 2 * n);
    // Ends of the chain of neighbours: with no rows, the account spin button and the Join button
    // link directly to each other. With three rows the first entry is 11 and the last 10 + 6 - 1 =
    // 15.
    USHORT firstField = n ? JC_ID_FIELD + 1 : JC_ID_JOIN;
    USHORT lastField = n ? JC_ID_FIELD + 2 * n - 1 : JC_ID_ACCOUNT;
    appendToWindowStack(list, WC_STATIC, "Account:", LABEL_STYLE, 100, share,
                        JC_ID_ACCOUNTLABEL, JC_ID_ACCOUNT, JC_ID_CANCEL, NULL, NULL, 1, 48, 9,
                        LABEL_FLAGS);
    appendToWindowStack(list, WC_SPINBUTTON, NULL,
                        WS_VISIBLE | SPBS_MASTER | SPBS_JUSTLEFT | SPBS_READONLY, 100, share,
                        JC_ID_ACCOUNT, firstField, JC_ID_CANCEL, NULL, NULL, 1, 48, 9,
                        FIELD_FLAGS);
    for (int i = 0; i < n; i++) {
        USHORT label = (USHORT)(JC_ID_FIELD + 2 * i);
        // The neighbours are entries, skipping labels: row 1 has label 12 and entry 13, its next
        // is 15 (label + 3) and its previous 11 (label - 1).
        USHORT next = i + 1 < n ? (USHORT)(label + 3) : JC_ID_JOIN;
        USHORT prev = i ? (USHORT)(label - 1) : JC_ID_ACCOUNT;
        appendToWindowStack(list, WC_STATIC, data->labels[i] ? data->labels[i] : "",
                            LABEL_STYLE, 100, share, label, (SHORT)(label + 1), prev, NULL, NULL,
                            1, 48, 9, LABEL_FLAGS);
        appendToWindowStack(list, WC_ENTRYFIELD, NULL,
                            WS_VISIBLE | ES_AUTOSCROLL | (data->secret[i] ? ES_UNREADABLE : 0),
                            100, share, (USHORT)(label + 1), next, prev, NULL, NULL, 1, 48, 9,
                            FIELD_FLAGS);
    }
    appendToWindowStack(list, WC_STATIC, "", LABEL_STYLE, 100, 10, JC_ID_STATUS, JC_ID_JOIN,
                        lastField, NULL, NULL, 1, 48, 9, LABEL_FLAGS);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 10, JC_ID_BUTTONROW,
                        JC_ID_JOIN, lastField, row, NULL, 2, 48, 9, WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, adding ? "Add" : "Join", WS_VISIBLE | BS_DEFAULT, 50, 100,
                        JC_ID_JOIN,
                        JC_ID_CANCEL, lastField, NULL, NULL, 2, 48, 9, FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Cancel", WS_VISIBLE, 50, 100, JC_ID_CANCEL,
                        JC_ID_ACCOUNT, JC_ID_JOIN, NULL, NULL, 2, 48, 9, FIELD_FLAGS);
    return list;
}

static JoinChatData *dialogData(HWND hwnd)
{
    // Null until the window has been given its creation list, so callers test the result.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (JoinChatData *)list->userData : NULL;
}

/* The accounts in the spin button, the chosen one current; the defaults
 * in their entries. */
static void fillDialog(HWND hwnd)
{
    JoinChatData *data = dialogData(hwnd);
    HWND spin = stackControl(hwnd, JC_ID_ACCOUNT);
    if (!data || !spin)
        return;
    char *names[JOIN_ACCOUNTS_MAX] = {};
    {
        PurpleLockGuard lock;
        for (int i = 0; i < data->accountCount; i++) {
            PurpleAccount *account = data->accounts[i];
            // Compares addresses only, so a removed account is recognised without reading its
            // memory.
            if (!g_list_find(purple_accounts_get_all(), account))
                continue;
            gchar *name = g_strdup_printf("%s (%s)", purple_account_get_username(account),
                                          purple_account_get_protocol_name(account));
            // Two allocators meet here: name is GLib's and goes to g_free, the display text is
            // checked memory and goes to checkedFree below.
            names[i] = plainDisplayText(name);
            g_free(name);
        }
    }
    // WinSendMsg returns once the message is handled, so the names can be freed after these two
    // calls.
    WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(names), MPFROMLONG(data->accountCount));
    WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(data->chosen), 0);
    for (int i = 0; i < data->accountCount; i++)
        if (names[i])
            checkedFree(names[i]);
    for (int i = 0; i < data->rowCount; i++) {
        HWND entry = stackControl(hwnd, (USHORT)(JC_ID_FIELD + 2 * i + 1));
        if (!entry)
            continue;
        // Must come before the default text: a PM entry field holds 32 characters unless told
        // otherwise, and would cut longer defaults.
        WinSendMsg(entry, EM_SETTEXTLIMIT, MPFROMSHORT(JOIN_TEXT_LIMIT), 0);
        if (data->defaults[i])
            WinSetWindowText(entry, data->defaults[i]);
    }
}

/* [SECTION] Opening */

static HWND openChatDialog(BOOL adding, int chosen, const ChatPreset *preset, const SWP *where)
{
    WindowStackCreate *list = joinChatList(adding, chosen, preset);
    if (!list) {
        debugf("Join chat:  No connected account has chats.\n");
        return 0;
    }
    ULONG flags = JOIN_FRAME_FLAGS;
    HWND client = 0;
    // Created without WS_VISIBLE, so the user first sees the frame when it is placed and filled.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    adding ? ADD_TITLE : JOIN_TITLE, 0, NULLHANDLE, 0, &client);
    if (!frame || !client) {
        debugf("Join chat:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        // The window has not received the list yet, so its WM_DESTROY can't release the strings.
        // They go before the list, whose userData holds the pointers.
        freeFields((JoinChatData *)list->userData);
        freeWindowStackCreate(list);
        return 0;
    }
    if (where)
        WinSetWindowPos(frame, HWND_TOP, where->x, where->y, where->cx, where->cy,
                        SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    else
        placeFrameAsTask(frame, 3, 2);
    // Creates the controls and gives dialogData its list; fillDialog and the focus lookup below
    // depend on it having run.
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    fillDialog(client);
    WinShowWindow(frame, TRUE);
    JoinChatData *data = dialogData(client);
    // Starts in the first row's entry, or on the Join button if there are no rows.
    HWND focus = stackControl(client, data && data->rowCount ? JC_ID_FIELD + 1 : JC_ID_JOIN);
    if (focus)
        WinSetFocus(HWND_DESKTOP, focus);
    *(adding ? &addFrame : &joinFrame) = frame;
    return frame;
}

HWND createJoinChatDialog(void)
{
    if (joinFrame) {
        // Without SWP_MOVE and SWP_SIZE the zeros are ignored: the window keeps its place and is
        // just raised and activated.
        WinSetWindowPos(joinFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
        return joinFrame;
    }
    return openChatDialog(FALSE, 0, NULL, NULL);
}

HWND createAddChatDialog(const ChatPreset *preset)
{
    // A preset forces a new dialog even when one is open, since its fields have to be filled in
    // from the preset. The preset is read, not freed, so it stays the caller's.
    if (addFrame && !preset) {
        WinSetWindowPos(addFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
        return addFrame;
    }
    /* What libpurple asks for replaces the dialog open, in its place. */
    SWP where = {};
    HWND open = addFrame;
    if (open) {
        // The position has to be read before the frame is destroyed; addFrame is cleared first so
        // that it doesn't hold a dead handle in between.
        WinQueryWindowPos(open, &where);
        addFrame = 0;
        WinDestroyWindow(open);
    }
    return openChatDialog(TRUE, 0, preset, open ? &where : NULL);
}

/* [SECTION] Joining and adding */

static char *entryText(HWND field)
{
    // A missing control yields an empty text, so a null result means that the allocation failed.
    LONG length = field ? WinQueryWindowTextLength(field) : 0;
    char *text = (char *)checkedMalloc((size_t)length + 1);
    if (!text)
        return NULL;
    // Keeps the buffer a valid string if the query copies nothing.
    text[0] = 0;
    if (field)
        WinQueryWindowText(field, length + 1, text);
    return text;
}

/* Row i's entry as a checked text, or null. */
static char *rowText(HWND hwnd, int i)
{
    return entryText(stackControl(hwnd, (USHORT)(JC_ID_FIELD + 2 * i + 1)));
}

static void refuse(HWND hwnd, const char *label)
{
    // The label goes in as shown, colon included: "Please fill in Channel:".
    gchar *text = g_strdup_printf("Please fill in %s", label);
    HWND status = stackControl(hwnd, JC_ID_STATUS);
    if (status)
        WinSetWindowText(status, text);
    g_free(text);
    WinAlarm(HWND_DESKTOP, WA_WARNING);
}

static void freePairs(char **keys, char **values, int n)
{
    // Frees the first n pairs but not the arrays, which live on joinChat's stack.
    for (int j = 0; j < n; j++) {
        checkedFree(keys[j]);
        checkedFree(values[j]);
    }
}

/* The protocol's fields as pairs of checked key and value; -1 (the
 * dialog says which) when a required one is empty. */
static int collectFields(HWND hwnd, JoinChatData *data, char **keys, char **values)
{
    int n = 0;
    for (int i = 0; i < data->fieldCount; i++) {
        char *value = rowText(hwnd, i);
        char *key = copyOrNull(data->keys[i]);
        // Empty means no characters at all; blanks count as filled in. If the second of three
        // fields is required and empty, its own value and key are freed, then the one pair
        // collected before it, and the focus moves to entry 13.
        if (value && key && data->required[i] && !*value) {
            checkedFree(value);
            checkedFree(key);
            freePairs(keys, values, n);
            refuse(hwnd, data->labels[i] ? data->labels[i] : "every required field");
            HWND entry = stackControl(hwnd, (USHORT)(JC_ID_FIELD + 2 * i + 1));
            if (entry)
                WinSetFocus(HWND_DESKTOP, entry);
            return -1;
        }
        if (value && key) {
            // The arrays own the pair from here. n moves on for complete pairs only, so there are
            // no null gaps below it for freePairs or the receiver.
            keys[n] = key;
            values[n++] = value;
        } else {
            debugf("Join chat:  Unable to allocate a field's text.\n");
            if (value)
                checkedFree(value);
            if (key)
                checkedFree(key);
        }
    }
    return n;
}

/* Join: the chat joined now; Add: kept in the buddy list, under the
 * group typed ("Chats" when none is). */
static void joinChat(HWND hwnd)
{
    JoinChatData *data = dialogData(hwnd);
    if (!data)
        return;
    char *keys[JOIN_FIELDS_MAX] = {};
    char *values[JOIN_FIELDS_MAX] = {};
    int n = collectFields(hwnd, data, keys, values);
    // The dialog stays open with the message from refuse, and nothing is left to free.
    if (n < 0)
        return;
    PurpleAccount *account = data->accounts[data->chosen];
    PurpleConnection *gc = NULL;
    {
        PurpleLockGuard lock;
        // The account may have been removed since the dialog was built; gc stays null then, and
        // also when the account is offline. Either way nothing is sent, for Add as well as Join.
        if (g_list_find(purple_accounts_get_all(), account))
            gc = purple_account_get_connection(account);
    }
    if (!gc) {
        debugf("Join chat:  The account is gone.\n");
        freePairs(keys, values, n);
    } else if (!data->adding) {
        // Sending hands the pairs over: joinChat frees them only on the branches that send
        // nothing.
        ipcSendJoinChat(gc, n, keys, values);
    } else {
        char *alias = rowText(hwnd, data->fieldCount);
        char *group = rowText(hwnd, data->fieldCount + 1);
        // A blank alias is passed as null, meaning none, while a blank group is replaced by the
        // default name. That copy can fail too, which is why group is tested again below.
        if (alias && !*alias) {
            checkedFree(alias);
            alias = NULL;
        }
        if (group && !*group) {
            checkedFree(group);
            group = (char *)checkedStrdup(ADD_DEFAULT_GROUP);
        }
        if (group)
            ipcSendAddChat(account, group, alias, n, keys, values);
        else {
            debugf("Add chat:  Unable to allocate the group's name.\n");
            if (alias)
                checkedFree(alias);
            freePairs(keys, values, n);
        }
    }
    // hwnd is the client, so its parent frame is destroyed and the client with it. WM_DESTROY
    // frees the fields during this call; data must not be used after it.
    WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
}

static void rebuildDropped(HWND, ULONG, MPARAM, MPARAM mp2)
{
    // A rebuild message owns the preset in mp2. If it is dropped unhandled, this frees the preset
    // in place of the WM_JOINCHATREBUILD case.
    freeChatPreset((ChatPreset *)mp2);
}

/* Another account chosen: the dialog anew, keeping what was typed in the
 * rows of its own. */
static void chooseAccount(HWND hwnd, LONG index)
{
    JoinChatData *data = dialogData(hwnd);
    // A change notification that leaves the shown account selected must not rebuild the dialog.
    if (!data || index == data->chosen)
        return;
    ChatPreset *kept = NULL;
    if (data->adding) {
        char *alias = rowText(hwnd, data->fieldCount);
        char *group = rowText(hwnd, data->fieldCount + 1);
        // No account and no name: the account comes from the index in the message, and the
        // protocol's fields start from their defaults. The typed texts are freed right after, so
        // the preset must not depend on them.
        kept = newChatPreset(NULL, NULL, alias, group);
        checkedFree(alias);
        checkedFree(group);
    }
    pmOnDroppedMsg(WM_JOINCHATREBUILD, rebuildDropped);
    // Posted, not sent: the rebuild destroys the spin button, which is still waiting for its
    // WM_CONTROL to return. If posting fails, the preset still belongs to this function.
    if (!WinPostMsg(hwnd, WM_JOINCHATREBUILD, MPFROMLONG(index), MPFROMP(kept)))
        freeChatPreset(kept);
}

/* [SECTION] Window procedure */

MRESULT EXPENTRY pmJoinChatDialog(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == JC_ID_JOIN) {
            joinChat(hwnd);
            return 0;
        }
        if (SHORT1FROMMP(mp1) == JC_ID_CANCEL) {
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        break;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == JC_ID_ACCOUNT && SHORT2FROMMP(mp1) == SPBN_CHANGE) {
            LONG index = 0;
            // With a buffer size of 0 the spin button returns the index into its array instead of
            // the text.
            WinSendMsg(stackControl(hwnd, JC_ID_ACCOUNT), SPBM_QUERYVALUE, MPFROMP(&index),
                       MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
            chooseAccount(hwnd, index);
            return 0;
        }
        break;
    case WM_CHAR:
        // Acts on the key press alone, or the release would join a second time. VK_NEWLINE is the
        // main Enter key and VK_ENTER the one on the numeric keypad.
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) &&
            (SHORT2FROMMP(mp2) == VK_NEWLINE || SHORT2FROMMP(mp2) == VK_ENTER)) {
            joinChat(hwnd);
            return 0;
        }
        break;
    case WM_JOINCHATREBUILD: {
        // The kind and the position are read first, because the data and the frame are gone after
        // WinDestroyWindow. From there on only locals and the message parameters are used.
        JoinChatData *data = dialogData(hwnd);
        BOOL adding = data && data->adding;
        HWND frame = WinQueryWindow(hwnd, QW_PARENT);
        SWP where = {};
        WinQueryWindowPos(frame, &where);
        *(adding ? &addFrame : &joinFrame) = 0;
        WinDestroyWindow(frame);
        openChatDialog(adding, (int)LONGFROMMP(mp1), (ChatPreset *)mp2, &where);
        // Freed after the new dialog is built, as joinChatList copies the alias and group out of
        // it.
        freeChatPreset((ChatPreset *)mp2);
        return 0;
    }
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        JoinChatData *data = dialogData(hwnd);
        // Null if the window is destroyed before it got a creation list.
        if (data)
            freeFields(data);
        HWND frame = WinQueryWindow(hwnd, QW_PARENT);
        // Compared with this frame because a replacement clears the variable beforehand; a handle
        // that belongs to another dialog must stay.
        if (joinFrame == frame)
            joinFrame = 0;
        if (addFrame == frame)
            addFrame = 0;
        return 0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
