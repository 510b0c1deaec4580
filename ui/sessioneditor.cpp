/* The session editor: creates an account (through thread 1) or changes an
 * existing one (directly, under the libpurple lock), after checking the
 * input and refusing duplicates.
 *
 * Sections: Creation list. Filling. Saving. Window procedure. */
#include "ui.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "pmmsgbox.h"
#include "pmstatic.h"
#include "purplelock.h"

#include <purple.h>

#include <string.h>

#define ID_NAME_LABEL 1
#define ID_NAME 2
#define ID_PASSWORD_LABEL 3
#define ID_PASSWORD 4
#define ID_SAVE_PASSWORD 5
#define ID_TYPE_LABEL 6
#define ID_PROTOCOLS 7
#define ID_AUTOLOGIN 8
#define ID_BUTTONROW 9
#define ID_REGISTER 10
#define ID_SAVE 11
#define ID_CANCEL 12

#define LABEL_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)
#define FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)
#define LABEL_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)

/* [SECTION] Creation list */

WindowStackCreate *createSessionEditor(PRESPARAMS *presParams)
{
    WindowStackCreate *list = allocWindowStackCreate(9, sizeof(AccountRecord *), TRUE,
                                                     pmSessionEditorProc, 8, 8, iniFile,
                                                     "Session Editor", WSC_PERSIST);
    if (!list)
        return NULL;
    WindowStackCreate *row = allocWindowStackCreate(3, 0, FALSE, NULL, 0, 0, 0, NULL,
                                                    WSC_HORIZONTAL);
    if (!row) {
        freeWindowStackCreate(list);
        return NULL;
    }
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
        {WC_STATIC, "Enter your account name:", LABEL_STYLE, 8, ID_NAME_LABEL, ID_NAME, ID_CANCEL,
         LABEL_FLAGS},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 8, ID_NAME, ID_PASSWORD, ID_CANCEL,
         FIELD_FLAGS},
        {WC_STATIC, "Enter your password:", LABEL_STYLE, 8, ID_PASSWORD_LABEL, ID_PASSWORD,
         ID_NAME, LABEL_FLAGS},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL | ES_UNREADABLE, 8, ID_PASSWORD,
         ID_SAVE_PASSWORD, ID_NAME, FIELD_FLAGS},
        {WC_BUTTON, "Save password", WS_VISIBLE | BS_AUTOCHECKBOX, 8, ID_SAVE_PASSWORD,
         ID_PROTOCOLS, ID_PASSWORD, FIELD_FLAGS},
        {WC_STATIC, "Account type:", LABEL_STYLE, 8, ID_TYPE_LABEL, ID_PROTOCOLS,
         ID_SAVE_PASSWORD, LABEL_FLAGS},
        {WC_LISTBOX, NULL, WS_VISIBLE | LS_NOADJUSTPOS, 36, ID_PROTOCOLS, ID_AUTOLOGIN,
         ID_SAVE_PASSWORD, FIELD_FLAGS},
        {WC_BUTTON, "Automatic login on startup", WS_VISIBLE | BS_AUTOCHECKBOX, 8, ID_AUTOLOGIN,
         ID_REGISTER, ID_PROTOCOLS, FIELD_FLAGS},
    };
    for (const auto &item : column)
        appendToWindowStack(list, item.cls, item.text, item.style, 100, item.cy, item.id,
                            item.next, item.prev, NULL, presParams, 1, 0, 9, item.flags);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 8, ID_BUTTONROW, ID_SAVE,
                        ID_CANCEL, row, presParams, 1, 0, 9, LABEL_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Register Account", WS_VISIBLE, 40, 100, ID_REGISTER,
                        ID_SAVE, ID_AUTOLOGIN, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Save", WS_VISIBLE | BS_DEFAULT, 30, 100, ID_SAVE,
                        ID_CANCEL, ID_REGISTER, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "Cancel", WS_VISIBLE, 30, 100, ID_CANCEL, ID_NAME,
                        ID_SAVE, NULL, presParams, 2, 0, 9, FIELD_FLAGS);
    return list;
}

/* [SECTION] Filling */

static AccountRecord *editedRecord(HWND hwnd)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list && list->userData ? *(AccountRecord **)list->userData : NULL;
}

static HWND controlOf(HWND hwnd, USHORT id)
{
    WindowStackItem *item = WinWindowStackFromID(hwnd, id);
    return item ? item->hwnd : 0;
}

/* The password field and its label are live only while the password is
 * to be saved. */
static void showPasswordState(HWND hwnd)
{
    BOOL save = LONGFROMMR(WinSendMsg(controlOf(hwnd, ID_SAVE_PASSWORD), BM_QUERYCHECK, 0, 0)) != 0;
    WinEnableWindow(controlOf(hwnd, ID_PASSWORD), save);
    WinEnableWindow(controlOf(hwnd, ID_PASSWORD_LABEL), save);
}

static void fillEditor(HWND hwnd)
{
    HWND password = controlOf(hwnd, ID_PASSWORD);
    HWND savePassword = controlOf(hwnd, ID_SAVE_PASSWORD);
    HWND passwordLabel = controlOf(hwnd, ID_PASSWORD_LABEL);
    HWND protocols = controlOf(hwnd, ID_PROTOCOLS);
    HWND name = controlOf(hwnd, ID_NAME);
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
    WinSendMsg(controlOf(hwnd, ID_AUTOLOGIN), BM_SETCHECK, MPFROMLONG(autoLogin ? 1 : 0), 0);
}

/* [SECTION] Saving */

static char *fieldText(HWND field)
{
    LONG length = WinQueryWindowTextLength(field);
    char *text = (char *)checkedMalloc((size_t)length + 1);
    if (!text)
        return NULL;
    text[0] = 0;
    WinQueryWindowText(field, length + 1, text);
    return text;
}

static void freeSecret(char *secret)
{
    if (!secret)
        return;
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

/* Thread 1, after IPC_NEW_ACCOUNT has added the account: its automatic
 * login setting, which the command itself does not carry. */
typedef struct {
    char *name;
    char *protocolId;
} AutoLoginRequest;

static void enableAutoLoginOnThread1(void *data)
{
    AutoLoginRequest *request = (AutoLoginRequest *)data;
    /* A refused account is one that exists already: it keeps its own. */
    PurpleAccount *account = purple_accounts_find(request->name, request->protocolId);
    if (account && account == ipcNewestAccount())
        purple_account_set_ui_bool(account, PARLOVI_UI, AUTOLOGIN_SETTING, TRUE);
    else
        debugf("Session editor:  Account %s (%s) was not created.\n", request->name,
               request->protocolId);
    checkedFree(request->name);
    checkedFree(request->protocolId);
    checkedFree(request);
}

static AutoLoginRequest *makeAutoLoginRequest(const char *name, const char *protocolId)
{
    AutoLoginRequest *request = (AutoLoginRequest *)checkedCalloc(1, sizeof(AutoLoginRequest));
    if (!request)
        return NULL;
    request->name = (char *)checkedStrdup(name);
    request->protocolId = (char *)checkedStrdup(protocolId);
    if (!request->name || !request->protocolId) {
        checkedFree(request->name);
        checkedFree(request->protocolId);
        checkedFree(request);
        return NULL;
    }
    return request;
}

static void saveAccount(HWND hwnd)
{
    HWND nameField = controlOf(hwnd, ID_NAME);
    HWND passwordField = controlOf(hwnd, ID_PASSWORD);
    HWND protocols = controlOf(hwnd, ID_PROTOCOLS);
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
    if (LONGFROMMR(WinSendMsg(controlOf(hwnd, ID_SAVE_PASSWORD), BM_QUERYCHECK, 0, 0))) {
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
    AccountRecord *record = editedRecord(hwnd);
    PurpleAccount *account = record ? record->account : NULL;
    if (isDuplicate(account, name, protocolId)) {
        refuseDuplicateAccount(hwnd);
        freeSecret(password);
        checkedFree(name);
        checkedFree(protocolId);
        return;
    }
    BOOL autoLogin = LONGFROMMR(WinSendMsg(controlOf(hwnd, ID_AUTOLOGIN), BM_QUERYCHECK, 0, 0)) != 0;
    if (!account) {
        AutoLoginRequest *request = autoLogin ? makeAutoLoginRequest(name, protocolId) : NULL;
        ipcSendCommand(IPC_NEW_ACCOUNT, 3, (uintptr_t)name, (uintptr_t)password,
                       (uintptr_t)protocolId);
        /* After IPC_NEW_ACCOUNT: thread 1 runs it once the account exists. */
        if (request)
            ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)enableAutoLoginOnThread1,
                           (uintptr_t)request);
    } else {
        {
            PurpleLockGuard lock;
            purple_account_set_username(account, name);
            /* The setter freed the string the record showed. */
            record->core.pszIcon = (PSZ)purple_account_get_username(account);
            purple_account_set_password(account, *password ? password : NULL);
            purple_account_set_remember_password(account, *password ? TRUE : FALSE);
            purple_account_set_protocol_id(account, protocolId);
            purple_account_set_ui_bool(account, PARLOVI_UI, AUTOLOGIN_SETTING, autoLogin);
        }
        freeSecret(password);
        checkedFree(name);
        checkedFree(protocolId);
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
    case WM_DESTROY: {
        debugf("WM_DESTROY\n");
        AccountRecord *record = editedRecord(hwnd);
        if (record)
            record->editorFrame = 0;
        break;
    }
    case WM_CLOSE:
        debugf("WM_CLOSE\n");
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == ID_SAVE_PASSWORD && SHORT2FROMMP(mp1) == BN_CLICKED)
            showPasswordState(hwnd);
        break;
    case WM_CHAR: {
        USHORT flags = SHORT1FROMMP(mp1);
        USHORT key = SHORT2FROMMP(mp2);
        if (!(flags & KC_KEYUP) && (flags & KC_VIRTUALKEY) &&
            (key == VK_ENTER || key == VK_NEWLINE)) {
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(ID_SAVE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            return (MRESULT)TRUE;
        }
        break;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case ID_SAVE:
            saveAccount(hwnd);
            break;
        case ID_CANCEL:
            WinPostMsg(hwnd, WM_CLOSE, 0, 0);
            break;
        }
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
