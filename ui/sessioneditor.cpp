/* The session editor: creates an account (through thread 1) or changes an
 * existing one (directly, under the libpurple lock), after checking the
 * input and refusing duplicates.
 *
 * Below the protocol list, a part of its own shows the chosen protocol's
 * fields: the user splits (composed into the account name as libpurple
 * does), the protocol options with libpurple's defaults, and for a new
 * account of a protocol that can, "Create this new account on the server",
 * which "Register Account" ticks before it saves.
 *
 * [SECTION] Creation list
 * [SECTION] Protocol part
 * [SECTION] Filling
 * [SECTION] Saving
 * [SECTION] Settings
 * [SECTION] Window procedure */
#include "ui.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmgpi.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "pmmsgbox.h"
#include "pmspin.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "signin.h"

#include <purple.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ID_NAME_LABEL 1
#define ID_PASSWORD_LABEL 3
#define ID_TYPE_LABEL 6
#define ID_AUTOLOGIN 8
#define ID_BUTTONROW 9
#define ID_CANCEL 12
#define ID_PROTOCOL_PART 13
/* In the protocol part: split i's entry, option i's control, each in a row
 * with its label. */
#define ID_OPTION_FIRST 200
#define ID_LABEL_OFFSET 300
#define ID_ROW_OFFSET 600
/* Pixels of one row of the protocol part. */
#define PART_ROW_HEIGHT 30
/* Pixels between the labels' column and the controls, the least a
 * control beside a label keeps, and a check box's box beside its text. */
#define LABEL_GAP 8
#define CONTROL_LEAST_WIDTH 120
#define CHECK_BOX_ROOM 28

#define LABEL_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)

/* User data of the editor's list. The session manager stores the record
 * in the first field. */
typedef struct _SessionEditorData {
    AccountRecord *record;    /* null for a new account */
    PurplePlugin *shown;      /* the protocol the protocol part shows, or null */
} SessionEditorData;
#define FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)
#define LABEL_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)

/* [SECTION] Creation list */

WindowStackCreate *createSessionEditor(PRESPARAMS *presParams)
{
    WindowStackCreate *list = allocWindowStackCreate(10, sizeof(SessionEditorData), TRUE,
                                                     pmSessionEditorProc, 8, 8, iniFile,
                                                     "Session Editor", WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 3);
    if (!row)
        return NULL;
    static const struct {
        PCSZ cls;
        const char *text;
        ULONG style;
        LONG cy;
        USHORT id;
        SHORT next;
        SHORT prev;
        ULONG flags;
    } column[] = {
        {WC_STATIC, "Enter your account name:", LABEL_STYLE, 8, ID_NAME_LABEL, SE_ID_NAME,
         ID_CANCEL, LABEL_FLAGS},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 8, SE_ID_NAME, SE_ID_PASSWORD, ID_CANCEL,
         FIELD_FLAGS},
        {WC_STATIC, "Enter your password:", LABEL_STYLE, 8, ID_PASSWORD_LABEL, SE_ID_PASSWORD,
         SE_ID_NAME, LABEL_FLAGS},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL | ES_UNREADABLE, 8, SE_ID_PASSWORD,
         SE_ID_SAVE_PASSWORD, SE_ID_NAME, FIELD_FLAGS},
        {WC_BUTTON, "Save password", WS_VISIBLE | BS_AUTOCHECKBOX, 8, SE_ID_SAVE_PASSWORD,
         SE_ID_PROTOCOLS, SE_ID_PASSWORD, FIELD_FLAGS},
        {WC_STATIC, "Account type:", LABEL_STYLE, 8, ID_TYPE_LABEL, SE_ID_PROTOCOLS,
         SE_ID_SAVE_PASSWORD, LABEL_FLAGS},
        {WC_LISTBOX, NULL, WS_VISIBLE | LS_NOADJUSTPOS, 36, SE_ID_PROTOCOLS, ID_AUTOLOGIN,
         SE_ID_SAVE_PASSWORD, FIELD_FLAGS},
        {WC_WINDOWSTACK, NULL, WS_VISIBLE, 0, ID_PROTOCOL_PART, ID_AUTOLOGIN, SE_ID_PROTOCOLS, 0},
        {WC_BUTTON, "Automatic login on startup", WS_VISIBLE | BS_AUTOCHECKBOX, 8, ID_AUTOLOGIN,
         SE_ID_REGISTER, SE_ID_PROTOCOLS, FIELD_FLAGS},
    };
    for (const auto &item : column)
        appendToWindowStack(list, item.cls, item.text, item.style, 100, item.cy, item.id,
                            item.next, item.prev, NULL, presParams, 1, 0, 9, item.flags);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 8, ID_BUTTONROW, SE_ID_SAVE,
                        ID_CANCEL, row, presParams, 1, 0, 9, LABEL_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Register Account", WS_VISIBLE, 40, 100, SE_ID_REGISTER,
                        SE_ID_SAVE, ID_AUTOLOGIN, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Save", WS_VISIBLE | BS_DEFAULT, 30, 100, SE_ID_SAVE,
                        ID_CANCEL, SE_ID_REGISTER, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Cancel", WS_VISIBLE, 30, 100, ID_CANCEL, SE_ID_NAME,
                        SE_ID_SAVE, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    return list;
}

/* [SECTION] Protocol part */

static SessionEditorData *editorData(HWND hwnd)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (SessionEditorData *)list->userData : NULL;
}

static AccountRecord *editedRecord(HWND hwnd)
{
    SessionEditorData *data = editorData(hwnd);
    return data ? data->record : NULL;
}

static PurplePluginProtocolInfo *protocolInfo(PurplePlugin *plugin)
{
    return plugin ? PURPLE_PLUGIN_PROTOCOL_INFO(plugin) : NULL;
}

/* The plug-in of the selected protocol line, or null. */
static PurplePlugin *selectedProtocol(HWND hwnd)
{
    HWND protocols = stackControl(hwnd, SE_ID_PROTOCOLS);
    LONG selected = LONGFROMMR(WinSendMsg(protocols, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    if (selected == LIT_NONE)
        return NULL;
    PurplePluginInfo *info =
        (PurplePluginInfo *)WinSendMsg(protocols, LM_QUERYITEMHANDLE, MPFROMLONG(selected), 0);
    return info && info->id ? purple_find_prpl(info->id) : NULL;
}

/* The texts the part's controls are made with; freed once they are made. */
typedef struct _PartTexts {
    char *texts[64];
    int count;
} PartTexts;

static const char *keepText(PartTexts *kept, char *text)
{
    if (!text)
        return "";
    if (kept->count == (int)G_N_ELEMENTS(kept->texts)) {
        checkedFree(text);
        return "";
    }
    kept->texts[kept->count++] = text;
    return text;
}

static const char *copyText(PartTexts *kept, const char *text)
{
    return keepText(kept, (char *)checkedStrdup(text ? text : ""));
}

static char *numberText(int number)
{
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    return (char *)checkedStrdup(text);
}

/* The split values of name for the protocol, in libpurple's way: the last
 * split first, each cut off at its separator, searched from the end for a
 * reversed split. The user part is left in name. */
static void splitName(char *name, GList *splits, char **values, int count)
{
    int i = count - 1;
    for (GList *l = g_list_last(splits); l && i >= 0; l = l->prev, i--) {
        PurpleAccountUserSplit *split = (PurpleAccountUserSplit *)l->data;
        char separator = purple_account_user_split_get_separator(split);
        char *at = purple_account_user_split_get_reverse(split) ? strrchr(name, separator)
                                                                : strchr(name, separator);
        if (at) {
            *at = 0;
            values[i] = at + 1;
        }
    }
}

/* A row of the part: the label's width is set once the labels exist
 * (fitLabels), the control takes the rest. */
static void appendRow(WindowStackCreate *part, USHORT id, PCSZ labelText, PCSZ controlClass,
                      PCSZ controlText, ULONG controlStyle)
{
    WindowStackCreate *row = allocWindowStackCreate(labelText ? 2 : 1, 0, FALSE, NULL, 1, 0, 0,
                                                    NULL, WSC_HORIZONTAL);
    if (!row)
        return;
    if (labelText)
        appendToWindowStack(row, WC_STATIC, labelText, WS_VISIBLE | SS_TEXT | DT_VCENTER, 0, 100,
                            (USHORT)(id + ID_LABEL_OFFSET), id, id, NULL, NULL, 1, 0, 9,
                            WSI_SCALEFONT);
    appendToWindowStack(row, controlClass, controlText, controlStyle, 100, 100, id, 0, 0, NULL,
                        NULL, 1, 0, 9, FIELD_FLAGS);
    appendToWindowStack(part, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, PART_ROW_HEIGHT,
                        (USHORT)(id + ID_ROW_OFFSET), 0, 0, row, NULL, 1, 0, 9, 0);
}

/* The pixels of the control's text in its own font. */
static LONG textWidth(HWND control)
{
    char text[256] = "";
    WinQueryWindowText(control, sizeof text, text);
    HPS hps = WinGetPS(control);
    POINTL box[TXTBOX_COUNT];
    LONG width = hps && GpiQueryTextBox(hps, (LONG)strlen(text), text, TXTBOX_COUNT, box)
                     ? box[TXTBOX_CONCAT].x
                     : 0;
    if (hps)
        WinReleasePS(hps);
    return width;
}

/* Gives the part's labels one column as wide as the widest of them; the
 * width the part needs to show every label and check box whole. */
static LONG fitLabels(HWND part)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(part, 0);
    LONG labels = 0, boxes = 0;
    for (LONG i = 0; list && i < list->count; i++) {
        WindowStackCreate *row = (WindowStackCreate *)WinQueryWindowPtr(list->items[i].hwnd, 0);
        if (row && row->count == 2)
            labels = MAX(labels, textWidth(row->items[0].hwnd));
        else if (row && row->count == 1 && row->items[0].pszClass == WC_BUTTON)
            boxes = MAX(boxes, textWidth(row->items[0].hwnd) + CHECK_BOX_ROOM);
    }
    for (LONG i = 0; list && i < list->count; i++) {
        WindowStackCreate *row = (WindowStackCreate *)WinQueryWindowPtr(list->items[i].hwnd, 0);
        if (row && row->count == 2) {
            row->items[0].cx = labels + LABEL_GAP;
            WinSendMsg(list->items[i].hwnd, WM_SIZE, 0, 0);
        }
    }
    return MAX(labels ? labels + LABEL_GAP + CONTROL_LEAST_WIDTH : 0, boxes);
}

/* The protocol's rows for the account (its values when it is of this
 * protocol, else libpurple's defaults). Under the libpurple lock. */
static WindowStackCreate *partList(PurplePlugin *plugin, PurpleAccount *account, BOOL isNew,
                                   PartTexts *kept, char **userPart, LONG *rowCount)
{
    PurplePluginProtocolInfo *prpl = protocolInfo(plugin);
    int splitCount = (int)g_list_length(prpl->user_splits);
    int optionCount = (int)g_list_length(prpl->protocol_options);
    BOOL canRegister = isNew && prpl->register_user != NULL;
    LONG rows = splitCount + optionCount + (canRegister ? 1 : 0);
    *rowCount = rows;
    *userPart = NULL;
    if (rows == 0)
        return NULL;
    /* A stack lays its items out one pixel wider than itself: a margin
     * of one pixel here and in each row keeps the controls' right edge
     * where the fields above end. */
    WindowStackCreate *part = allocWindowStackCreate(rows, 0, FALSE, NULL, 1, 0, 0, NULL, 0);
    if (!part)
        return NULL;
    BOOL own = account && strcmp(purple_account_get_protocol_id(account), plugin->info->id) == 0;
    char *values[32] = {NULL};
    if (own) {
        char *name = (char *)checkedStrdup(purple_account_get_username(account));
        if (name && splitCount <= (int)G_N_ELEMENTS(values))
            splitName(name, prpl->user_splits, values, splitCount);
        *userPart = name;
    }
    int i = 0;
    for (GList *l = prpl->user_splits; l; l = l->next, i++) {
        PurpleAccountUserSplit *split = (PurpleAccountUserSplit *)l->data;
        const char *value = own ? values[i] : purple_account_user_split_get_default_value(split);
        char *label = g_strdup_printf("%s:", purple_account_user_split_get_text(split));
        appendRow(part, (USHORT)(SE_ID_SPLIT_FIRST + i), copyText(kept, label), WC_ENTRYFIELD,
                  copyText(kept, value), WS_VISIBLE | ES_AUTOSCROLL);
        g_free(label);
    }
    i = 0;
    for (GList *l = prpl->protocol_options; l; l = l->next, i++) {
        PurpleAccountOption *option = (PurpleAccountOption *)l->data;
        const char *setting = purple_account_option_get_setting(option);
        USHORT id = (USHORT)(ID_OPTION_FIRST + i);
        char *label = g_strdup_printf("%s:", purple_account_option_get_text(option));
        switch (purple_account_option_get_type(option)) {
        case PURPLE_PREF_BOOLEAN:
            appendRow(part, id, NULL, WC_BUTTON,
                      copyText(kept, purple_account_option_get_text(option)),
                      WS_VISIBLE | BS_AUTOCHECKBOX);
            break;
        case PURPLE_PREF_INT: {
            int number = purple_account_option_get_default_int(option);
            if (own)
                number = purple_account_get_int(account, setting, number);
            appendRow(part, id, copyText(kept, label), WC_ENTRYFIELD,
                      keepText(kept, numberText(number)),
                      WS_VISIBLE | ES_AUTOSCROLL);
            break;
        }
        case PURPLE_PREF_STRING: {
            const char *text = purple_account_option_get_default_string(option);
            if (own)
                text = purple_account_get_string(account, setting, text);
            BOOL masked = purple_account_option_get_masked(option);
            const char *copy = copyText(kept, text);
            if (masked && *copy)
                markSecretBlock((void *)copy);
            appendRow(part, id, copyText(kept, label), WC_ENTRYFIELD, copy,
                      WS_VISIBLE | ES_AUTOSCROLL | (masked ? ES_UNREADABLE : 0));
            break;
        }
        case PURPLE_PREF_STRING_LIST:
            appendRow(part, id, copyText(kept, label), WC_SPINBUTTON, NULL,
                      WS_VISIBLE | SPBS_MASTER | SPBS_READONLY);
            break;
        default:
            appendRow(part, id, copyText(kept, label), WC_STATIC, NULL, WS_VISIBLE);
            break;
        }
        g_free(label);
    }
    if (canRegister)
        appendRow(part, SE_ID_REGISTER_NEW, NULL, WC_BUTTON,
                  "Create this new account on the server", WS_VISIBLE | BS_AUTOCHECKBOX);
    return part;
}

/* What the part's check boxes and lists show once they exist. */
static void setPartValues(HWND hwnd, PurplePlugin *plugin, PurpleAccount *account)
{
    BOOL own = account && strcmp(purple_account_get_protocol_id(account), plugin->info->id) == 0;
    int i = 0;
    for (GList *l = protocolInfo(plugin)->protocol_options; l; l = l->next, i++) {
        PurpleAccountOption *option = (PurpleAccountOption *)l->data;
        const char *setting = purple_account_option_get_setting(option);
        HWND control = stackControl(hwnd, (USHORT)(ID_OPTION_FIRST + i));
        if (purple_account_option_get_type(option) == PURPLE_PREF_BOOLEAN) {
            gboolean on = purple_account_option_get_default_bool(option);
            if (own)
                on = purple_account_get_bool(account, setting, on);
            WinSendMsg(control, BM_SETCHECK, MPFROMLONG(on ? 1 : 0), 0);
        } else if (purple_account_option_get_type(option) == PURPLE_PREF_STRING_LIST) {
            const char *current = purple_account_option_get_default_list_value(option);
            if (own)
                current = purple_account_get_string(account, setting, current);
            GList *choices = purple_account_option_get_list(option);
            LONG count = (LONG)g_list_length(choices), index = 0, k = 0;
            const char **labels = (const char **)checkedCalloc((size_t)(count + 1), sizeof(char *));
            if (!labels)
                continue;
            for (GList *c = choices; c; c = c->next, k++) {
                PurpleKeyValuePair *pair = (PurpleKeyValuePair *)c->data;
                labels[k] = pair->key;
                if (current && pair->value && strcmp((const char *)pair->value, current) == 0)
                    index = k;
            }
            WinSendMsg(control, SPBM_SETARRAY, MPFROMP(labels), MPFROMLONG(count));
            WinSendMsg(control, SPBM_SETCURRENTVALUE, MPFROMLONG(index), 0);
            checkedFree(labels);
        }
    }
}

/* Rebuilds the part for the selected protocol, growing or shrinking the
 * frame by the part's change of height. As the editor opens (fillName),
 * the name field gets the account's name without its split parts. */
static void showProtocolPart(HWND hwnd, BOOL fillName)
{
    SessionEditorData *data = editorData(hwnd);
    WindowStackItem *item = WinWindowStackFromID(hwnd, ID_PROTOCOL_PART);
    HWND nameField = stackControl(hwnd, SE_ID_NAME);
    if (!data || !item || !item->hwnd)
        return;
    PurpleAccount *account = data->record ? data->record->account : NULL;
    PartTexts kept;
    kept.count = 0;
    char *userPart = NULL;
    LONG rows = 0;
    PurpleLockGuard lock;
    PurplePlugin *plugin = selectedProtocol(hwnd);
    /* "Register Account" creates a new account on the server, as the
     * check box of the part does: only where that is offered. */
    WinEnableWindow(stackControl(hwnd, SE_ID_REGISTER),
                    plugin && !data->record && protocolInfo(plugin)->register_user);
    if (plugin == data->shown)
        return;
    data->shown = plugin;
    WindowStackCreate *part =
        plugin ? partList(plugin, account, data->record == NULL, &kept, &userPart, &rows) : NULL;
    WinSendMsg(item->hwnd, WM_RESETSTACK, MPFROMP(part), 0);
    if (plugin && part)
        setPartValues(hwnd, plugin, account);
    if (userPart && fillName)
        WinSetWindowText(nameField, userPart);
    if (userPart)
        checkedFree(userPart);
    for (int i = 0; i < kept.count; i++)
        checkedFree(kept.texts[i]);
    /* The part has its own height; the rest keeps its size. The frame
     * widens when the part's labels and check boxes need it. */
    LONG height = part ? rows * PART_ROW_HEIGHT : 0;
    LONG grow = height - item->cy;
    item->cy = height;
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    RECTL client = {0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &client);
    LONG need = part ? fitLabels(item->hwnd) + 2 * list->xMargin : 0;
    LONG widen = MAX(0, need - (client.xRight - client.xLeft));
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    SWP swp;
    if ((grow || widen) && WinQueryWindowPos(frame, &swp))
        WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y - grow, swp.cx + widen, swp.cy + grow,
                        SWP_SIZE | SWP_MOVE);
}

/* [SECTION] Filling */

/* The password field and its label are live only while the password is
 * to be saved. */
static void showPasswordState(HWND hwnd)
{
    BOOL save =
        LONGFROMMR(WinSendMsg(stackControl(hwnd, SE_ID_SAVE_PASSWORD), BM_QUERYCHECK, 0, 0)) != 0;
    WinEnableWindow(stackControl(hwnd, SE_ID_PASSWORD), save);
    WinEnableWindow(stackControl(hwnd, ID_PASSWORD_LABEL), save);
}

static void fillEditor(HWND hwnd)
{
    HWND password = stackControl(hwnd, SE_ID_PASSWORD);
    HWND savePassword = stackControl(hwnd, SE_ID_SAVE_PASSWORD);
    HWND passwordLabel = stackControl(hwnd, ID_PASSWORD_LABEL);
    HWND protocols = stackControl(hwnd, SE_ID_PROTOCOLS);
    HWND name = stackControl(hwnd, SE_ID_NAME);
    if (!WinQueryWindowPtr(hwnd, 0) || !password || !savePassword || !passwordLabel ||
        !protocols || !name)
        return;
    AccountRecord *record = editedRecord(hwnd);
    PurpleAccount *account = record ? record->account : NULL;
    PurpleLockGuard lock;
    const char *userName = account ? purple_account_get_username(account) : NULL;
    const char *secret = account ? purple_account_get_password(account) : NULL;
    const char *protocolId = account ? purple_account_get_protocol_id(account) : NULL;
    for (GList *l = purple_plugins_get_protocols(); l; l = l->next) {
        PurplePlugin *plugin = (PurplePlugin *)l->data;
        PurplePluginProtocolInfo *prpl = PURPLE_PLUGIN_PROTOCOL_INFO(plugin);
        for (GList *o = prpl ? prpl->protocol_options : NULL; o; o = o->next) {
            PurpleAccountOption *option = (PurpleAccountOption *)o->data;
            debugf("PROTOCOL:  %s, option type %d, setting = %s\n", plugin->info->name,
                   (int)purple_account_option_get_type(option),
                   purple_account_option_get_setting(option));
        }
        LONG index = LONGFROMMR(WinSendMsg(protocols, LM_INSERTITEM,
                                           MPFROMLONG(LIT_SORTASCENDING),
                                           MPFROMP(plugin->info->name)));
        if (index < 0)
            continue;
        WinSendMsg(protocols, LM_SETITEMHANDLE, MPFROMLONG(index), MPFROMP(plugin->info));
        if (protocolId && plugin->info->id && strcmp(protocolId, plugin->info->id) == 0)
            WinSendMsg(protocols, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
    }
    if (userName)
        WinSetWindowText(name, userName);
    BOOL hasPassword = secret && *secret;
    if (hasPassword)
        WinSetWindowText(password, secret);
    WinSendMsg(savePassword, BM_SETCHECK, MPFROMLONG(hasPassword ? 1 : 0), 0);
    showPasswordState(hwnd);
    BOOL autoLogin =
        account && purple_account_get_ui_bool(account, PARLOVI_UI, AUTOLOGIN_SETTING, FALSE);
    WinSendMsg(stackControl(hwnd, ID_AUTOLOGIN), BM_SETCHECK, MPFROMLONG(autoLogin ? 1 : 0), 0);
    showProtocolPart(hwnd, TRUE);
}

/* [SECTION] Saving */

static char *fieldText(HWND field)
{
    // The length excludes the terminator, while WinQueryWindowText takes the size of the whole
    // buffer: "bob" gives 3, so 4 bytes are allocated and 4 are passed. The caller frees the
    // result.
    LONG length = WinQueryWindowTextLength(field);
    char *text = (char *)checkedMalloc((size_t)length + 1);
    if (!text)
        return NULL;
    // Keeps the buffer a valid string even if the query below copies nothing.
    text[0] = 0;
    WinQueryWindowText(field, length + 1, text);
    return text;
}

static void freeSecret(char *secret)
{
    if (!secret)
        return;
    // The password is overwritten before its block returns to the heap. explicit_bzero is used
    // because a plain memset just before a free may be optimized away. The length has to be taken
    // while the string is still intact.
    explicit_bzero(secret, strlen(secret));
    checkedFree(secret);
}

static void refuse(HWND hwnd, const char *title, const char *text)
{
    WinMessageBox(HWND_DESKTOP, hwnd, text, title, 999, MB_CANCEL | MB_ICONHAND | MB_MOVEABLE);
}

void refuseDuplicateAccount(HWND owner)
{
    refuse(owner, "Duplicated account information!",
           "This account already exists.  Make sure that you haven't entered the wrong "
           "information, or cancel and use or modify the existing account.");
}

#define MISSING_TITLE "Required information is missing!"

/* Another account, not the edited one, that libpurple takes for this name
 * and protocol: it compares names as the protocol normalises them. */
static BOOL isDuplicate(PurpleAccount *edited, const char *name, const char *protocolId)
{
    PurpleLockGuard lock;
    for (GList *l = purple_accounts_get_all(); l; l = l->next) {
        PurpleAccount *account = (PurpleAccount *)l->data;
        const char *otherProtocol = purple_account_get_protocol_id(account);
        if (account == edited || !otherProtocol || strcmp(otherProtocol, protocolId) != 0)
            continue;
        char *wanted = g_strdup(purple_normalize(account, name));
        const char *existing = purple_normalize(account, purple_account_get_username(account));
        BOOL same = g_strcmp0(wanted, existing) == 0;
        g_free(wanted);
        if (same)
            return TRUE;
    }
    return FALSE;
}

/* [SECTION] Settings */

/* One protocol option as the editor read it. */
typedef struct _OptionValue {
    const char *setting;    /* libpurple's, valid while its plug-in is loaded */
    PurplePrefType type;
    char *text;             /* checked: a string option's or a list's chosen value */
    int number;
    BOOL on;
} OptionValue;

/* What the editor saves besides the name, password and protocol: applied
 * to an existing account at once, to a new one on thread 1 once
 * IPC_NEW_ACCOUNT has made it. */
typedef struct _AccountSettings {
    char *name;             /* checked: the account to apply them to */
    char *protocolId;       /* checked */
    BOOL autoLogin;
    BOOL registerNew;       /* ask the server to create the account */
    int count;
    OptionValue *values;    /* checked array of count */
} AccountSettings;

static void freeSettings(AccountSettings *settings)
{
    if (!settings)
        return;
    for (int i = 0; i < settings->count; i++)
        if (settings->values[i].text) {
            explicit_bzero(settings->values[i].text, strlen(settings->values[i].text));
            checkedFree(settings->values[i].text);
        }
    if (settings->values)
        checkedFree(settings->values);
    if (settings->name)
        checkedFree(settings->name);
    if (settings->protocolId)
        checkedFree(settings->protocolId);
    checkedFree(settings);
}

/* Under the libpurple lock, or on thread 1. */
static void applySettings(PurpleAccount *account, const AccountSettings *settings)
{
    purple_account_set_ui_bool(account, PARLOVI_UI, AUTOLOGIN_SETTING, settings->autoLogin);
    for (int i = 0; i < settings->count; i++) {
        const OptionValue *v = &settings->values[i];
        if (v->type == PURPLE_PREF_BOOLEAN)
            purple_account_set_bool(account, v->setting, v->on);
        else if (v->type == PURPLE_PREF_INT)
            purple_account_set_int(account, v->setting, v->number);
        else if (v->text)
            purple_account_set_string(account, v->setting, v->text);
    }
}

static void applySettingsOnThread1(void *data)
{
    AccountSettings *settings = (AccountSettings *)data;
    /* A refused account is one that exists already: it keeps its own. */
    PurpleAccount *account = purple_accounts_find(settings->name, settings->protocolId);
    if (!account || account != ipcNewestAccount()) {
        debugf("Session editor:  Account %s (%s) was not created.\n", settings->name,
               settings->protocolId);
    } else {
        applySettings(account, settings);
        if (settings->registerNew) {
            debugf("Session editor:  Registering %s on the server.\n", settings->name);
            signinRegister(account);
        }
    }
    freeSettings(settings);
}

/* The part's entry or chosen value as a checked string. */
static char *partText(HWND control, BOOL isList, PurpleAccountOption *option)
{
    if (!isList)
        return fieldText(control);
    LONG index = LONGFROMMR(WinSendMsg(control, SPBM_QUERYVALUE, 0, MPFROM2SHORT(0, 0)));
    PurpleKeyValuePair *pair =
        (PurpleKeyValuePair *)g_list_nth_data(purple_account_option_get_list(option), (guint)index);
    return (char *)checkedStrdup(pair && pair->value ? (const char *)pair->value : "");
}

/* The name with the shown protocol's splits, and the options, from the
 * part; null when memory ran out, or with *problem (a g_strdup text) and
 * *problemControl for an entry to correct. Under the libpurple lock. */
static AccountSettings *readSettings(HWND hwnd, PurplePlugin *plugin, const char *user,
                                     const char *protocolId, char **problem,
                                     HWND *problemControl)
{
    AccountSettings *settings = (AccountSettings *)checkedCalloc(1, sizeof(AccountSettings));
    if (!settings)
        return NULL;
    settings->protocolId = (char *)checkedStrdup(protocolId);
    settings->autoLogin =
        LONGFROMMR(WinSendMsg(stackControl(hwnd, ID_AUTOLOGIN), BM_QUERYCHECK, 0, 0)) != 0;
    settings->registerNew =
        LONGFROMMR(WinSendMsg(stackControl(hwnd, SE_ID_REGISTER_NEW), BM_QUERYCHECK, 0, 0)) != 0;
    PurplePluginProtocolInfo *prpl = protocolInfo(plugin);
    GString *name = g_string_new(user);
    int i = 0;
    for (GList *l = prpl ? prpl->user_splits : NULL; l; l = l->next, i++) {
        /* What the field shows goes in: a new account's field starts with
         * libpurple's default, an account's own with its part, and one
         * left empty adds nothing, so that a saved name stays as it was. */
        PurpleAccountUserSplit *split = (PurpleAccountUserSplit *)l->data;
        char *value = fieldText(stackControl(hwnd, (USHORT)(SE_ID_SPLIT_FIRST + i)));
        if (value && *value)
            g_string_append_printf(name, "%c%s", purple_account_user_split_get_separator(split), value);
        if (value)
            checkedFree(value);
    }
    settings->name = (char *)checkedStrdup(name->str);
    g_string_free(name, TRUE);
    int count = prpl ? (int)g_list_length(prpl->protocol_options) : 0;
    settings->values = count ? (OptionValue *)checkedCalloc((size_t)count, sizeof(OptionValue)) : NULL;
    if (!settings->protocolId || !settings->name || (count && !settings->values)) {
        freeSettings(settings);
        return NULL;
    }
    settings->count = count;
    i = 0;
    for (GList *l = prpl ? prpl->protocol_options : NULL; l; l = l->next, i++) {
        PurpleAccountOption *option = (PurpleAccountOption *)l->data;
        OptionValue *v = &settings->values[i];
        HWND control = stackControl(hwnd, (USHORT)(ID_OPTION_FIRST + i));
        v->setting = purple_account_option_get_setting(option);
        v->type = purple_account_option_get_type(option);
        if (v->type == PURPLE_PREF_BOOLEAN) {
            v->on = LONGFROMMR(WinSendMsg(control, BM_QUERYCHECK, 0, 0)) != 0;
        } else if (v->type == PURPLE_PREF_INT) {
            char *text = fieldText(control);
            char *end = NULL;
            long number = text ? strtol(text, &end, 10) : 0;
            BOOL valid = text && *text && end && !*end && number >= INT_MIN && number <= INT_MAX;
            if (text)
                checkedFree(text);
            if (!valid) {
                *problem = g_strdup_printf("%s must be a whole number.",
                                           purple_account_option_get_text(option));
                *problemControl = control;
                freeSettings(settings);
                return NULL;
            }
            v->number = (int)number;
        } else if (v->type == PURPLE_PREF_STRING || v->type == PURPLE_PREF_STRING_LIST) {
            v->text = partText(control, v->type == PURPLE_PREF_STRING_LIST, option);
            if (v->text && v->type == PURPLE_PREF_STRING && purple_account_option_get_masked(option))
                markSecretBlock(v->text);
        }
    }
    return settings;
}

static void saveAccount(HWND hwnd)
{
    HWND nameField = stackControl(hwnd, SE_ID_NAME);
    HWND passwordField = stackControl(hwnd, SE_ID_PASSWORD);
    HWND protocols = stackControl(hwnd, SE_ID_PROTOCOLS);
    if (!nameField || !passwordField || !protocols)
        return;
    if (WinQueryWindowTextLength(nameField) == 0) {
        refuse(hwnd, MISSING_TITLE, "You must enter a user name to log in.");
        WinSetFocus(HWND_DESKTOP, nameField);
        return;
    }
    char *name = fieldText(nameField);
    if (!name)
        return;
    char *password;
    if (LONGFROMMR(WinSendMsg(stackControl(hwnd, SE_ID_SAVE_PASSWORD), BM_QUERYCHECK, 0, 0))) {
        if (WinQueryWindowTextLength(passwordField) == 0) {
            refuse(hwnd, MISSING_TITLE, "You must enter a password to log in.");
            WinSetFocus(HWND_DESKTOP, passwordField);
            checkedFree(name);
            return;
        }
        password = fieldText(passwordField);
    } else {
        password = (char *)checkedStrdup("");
    }
    if (!password) {
        checkedFree(name);
        return;
    }
    markSecretBlock(password);
    LONG selected = LONGFROMMR(WinSendMsg(protocols, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    if (selected == LIT_NONE) {
        refuse(hwnd, MISSING_TITLE, "You must select a protocol to use.");
        WinSetFocus(HWND_DESKTOP, protocols);
        freeSecret(password);
        checkedFree(name);
        return;
    }
    PurplePluginInfo *info =
        (PurplePluginInfo *)WinSendMsg(protocols, LM_QUERYITEMHANDLE, MPFROMLONG(selected), 0);
    char *protocolId = (char *)checkedStrdup(info && info->id ? info->id : "");
    if (!protocolId) {
        freeSecret(password);
        checkedFree(name);
        return;
    }
    /* The part shows the protocol chosen last, whatever chose it. */
    showProtocolPart(hwnd, FALSE);
    char *problem = NULL;
    HWND problemControl = 0;
    AccountSettings *settings;
    {
        PurpleLockGuard lock;
        settings = readSettings(hwnd, purple_find_prpl(protocolId), name, protocolId, &problem,
                                &problemControl);
    }
    checkedFree(name);
    if (!settings) {
        if (problem)
            refuse(hwnd, "Invalid information!", problem);
        if (problemControl)
            WinSetFocus(HWND_DESKTOP, problemControl);
        g_free(problem);
        freeSecret(password);
        checkedFree(protocolId);
        return;
    }
    AccountRecord *record = editedRecord(hwnd);
    PurpleAccount *account = record ? record->account : NULL;
    if (isDuplicate(account, settings->name, protocolId)) {
        refuseDuplicateAccount(hwnd);
        freeSecret(password);
        checkedFree(protocolId);
        freeSettings(settings);
        return;
    }
    if (!account) {
        char *accountName = (char *)checkedStrdup(settings->name);
        if (!accountName) {
            freeSecret(password);
            checkedFree(protocolId);
            freeSettings(settings);
            return;
        }
        ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)accountName, (uintptr_t)password,
                       (uintptr_t)protocolId);
        /* After IPC_NEW_ACCOUNT: thread 1 runs it once the account exists. */
        ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)applySettingsOnThread1,
                       (uintptr_t)settings);
    } else {
        {
            PurpleLockGuard lock;
            purple_account_set_username(account, settings->name);
            /* The setter freed the string the record showed. */
            record->core.pszIcon = (PSZ)purple_account_get_username(account);
            purple_account_set_password(account, *password ? password : NULL);
            purple_account_set_remember_password(account, *password ? TRUE : FALSE);
            purple_account_set_protocol_id(account, protocolId);
            applySettings(account, settings);
        }
        freeSecret(password);
        checkedFree(protocolId);
        freeSettings(settings);
        WinPostMsg(smClientWin, WM_SESSIONSAVED, MPFROMP(account), MPFROMLONG(1));
    }
    WinPostMsg(hwnd, WM_CLOSE, 0, 0);
}

/* [SECTION] Window procedure */

MRESULT EXPENTRY pmSessionEditorProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        fillEditor(hwnd);
        return 0;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == SE_ID_SAVE_PASSWORD && SHORT2FROMMP(mp1) == BN_CLICKED)
            showPasswordState(hwnd);
        else if (SHORT1FROMMP(mp1) == SE_ID_PROTOCOLS && SHORT2FROMMP(mp1) == LN_SELECT)
            showProtocolPart(hwnd, FALSE);
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case SE_ID_SAVE:
            saveAccount(hwnd);
            break;
        case SE_ID_REGISTER:
            if (WinIsWindowEnabled(stackControl(hwnd, SE_ID_REGISTER)) &&
                stackControl(hwnd, SE_ID_REGISTER_NEW)) {
                WinSendMsg(stackControl(hwnd, SE_ID_REGISTER_NEW), BM_SETCHECK, MPFROMLONG(1), 0);
                saveAccount(hwnd);
            }
            break;
        case ID_CANCEL:
            WinPostMsg(hwnd, WM_CLOSE, 0, 0);
            break;
        }
        return 0;
    case WM_CHAR: {
        USHORT flags = SHORT1FROMMP(mp1);
        USHORT key = SHORT2FROMMP(mp2);
        if (!(flags & KC_KEYUP) && (flags & KC_VIRTUALKEY) &&
            (key == VK_ENTER || key == VK_NEWLINE)) {
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(SE_ID_SAVE),
                       MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            return (MRESULT)TRUE;
        }
        break;
    }
    case WM_CLOSE:
        debugf("WM_CLOSE\n");
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        debugf("WM_DESTROY\n");
        AccountRecord *record = editedRecord(hwnd);
        if (record)
            record->editorFrame = 0;
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
