/* The session manager: the program's main window, one icon per account,
 * the main menu and the account popup. Thread 1 addresses account events
 * and libpurple's requests to it (smClientWin).
 *
 * [SECTION] Creation list
 * [SECTION] Records and icons
 * [SECTION] Selection
 * [SECTION] Account actions
 * [SECTION] Account states
 * [SECTION] Window procedure
 * [SECTION] Automatic login */
#include "ui.h"

#include "accountactions.h"
#include "bridge.h"
#include "buddylist.h"
#include "chatdialogs.h"
#include "debug.h"
#include "forms.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "notices.h"
#include "plugins.h"
#include "pmbutton.h"
#include "pmcontainer.h"
#include "pmmenu.h"
#include "pmmsgbox.h"
#include "pmpalette.h"
#include "pmresource.h"
#include "purplelock.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>

/* Control ids of the window. */
#define ID_CONTAINER 1
#define ID_BUTTONROW 2
// The ids from ID_START to ID_EXIT must stay consecutive and in button order, because
// createSessionManager derives them as ID_START + i.
#define ID_START 3
#define ID_NEW 4
#define ID_EDIT 5
#define ID_DELETE 6
#define ID_EXIT 7

/* Menu bar (menu 1) and account popup (menu 1003). */
#define MENU_SESSION 1012
#define MENU_ACCOUNT_POPUP 1003
#define CMD_NEW_ACCOUNT 1015
#define CMD_CONNECT 1016
#define CMD_SETTINGS 1017
#define CMD_REMOVE 1018
#define CMD_UPDATES 1019
#define CMD_STARTUP 1020
#define CMD_COLORS 1021
#define CMD_FONTS 1022
#define CMD_SOUND 1023
#define CMD_ABOUT 1024
#define CMD_HELP 1025
#define CMD_EXIT 1026
#define CMD_DISCONNECT 1027
#define CMD_PLUGINS 1433
#define CMD_CONVERSATIONS 1235
// The popup has its own ids for actions the menu bar also offers. The bar's commands act on the
// selection, while these go through popupCommand, which starts from the record stored in the
// popup.
#define CMD_POPUP_CONNECT 1028
#define CMD_POPUP_SETTINGS 1029
#define CMD_POPUP_REMOVE 1030
#define CMD_POPUP_DISCONNECT 1031

/* 0x4100: further bits of the layout that the container does not read */
#define SM_CONTAINER_STYLE (WS_VISIBLE | CCS_EXTENDSEL | 0x4100)
#define EDITOR_FRAME_FLAGS 0x483B

/* [SECTION] Creation list */

WindowStackCreate *createSessionManager(PRESPARAMS *presParams)
{
    // The list has two entries, the container and the button row. The SessionManagerData allocated
    // with it is what managerData later finds through the window.
    WindowStackCreate *list = allocWindowStackCreate(2, sizeof(SessionManagerData), TRUE,
                                                     pmSessionManager, 8, 8, iniFile,
                                                     "Session Manager", WSC_PERSIST);
    // The row is a nested stack with one slot for each of the five buttons. It has to exist before
    // the outer list's second entry can refer to it.
    WindowStackCreate *row = allocWindowStackRow(list, 5);
    if (!row)
        return NULL;
    // The container's neighbours are ID_START and ID_EXIT, the two ends of the button row, so the
    // focus order closes into a ring.
    appendToWindowStack(list, WC_CONTAINER, NULL, SM_CONTAINER_STYLE, 100, 100, ID_CONTAINER, ID_START,
                        ID_EXIT, NULL, presParams, 1, 0, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 48, ID_BUTTONROW, ID_NEW,
                        ID_CONTAINER, row, presParams, 1, 0, 9, 0);
    static const struct {
        const char *text;
        ULONG style;
    } buttons[] = {
        {"Start", WS_VISIBLE | BS_DEFAULT}, {"New", WS_VISIBLE}, {"Edit", WS_VISIBLE},
        {"Delete", WS_VISIBLE},             {"Exit", WS_VISIBLE},
    };
    // Each button takes a fifth of the row, 20 of 100, and names its neighbours by id. For i = 0
    // the id is 3 with neighbours 4 and 1 (the container); for i = 4 it is 7 with neighbours 1 and
    // 6. Adding a button means changing the row's slot count, this bound and the shares together.
    for (int i = 0; i < 5; i++) {
        USHORT id = (USHORT)(ID_START + i);
        appendToWindowStack(row, WC_BUTTON, buttons[i].text, buttons[i].style, 20, 100, id,
                            id == ID_EXIT ? ID_CONTAINER : id + 1,
                            id == ID_START ? ID_CONTAINER : id - 1, NULL, presParams, 2, 0, 9,
                            WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    }
    return list;
}

/* [SECTION] Records and icons */

static SessionManagerData *managerData(HWND hwnd)
{
    // The window's pointer at offset 0 holds its creation list. Callers must allow for NULL, which
    // they get when the window has no list.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (SessionManagerData *)list->userData : NULL;
}

/* Exact comparisons: "prpl-yahoojp" is Yahoo's too. */
static ULONG protocolIconResource(const char *protocolId)
{
    // The values are resource ids, which start at 1, while SessionManagerData.icons starts at 0.
    // For example "prpl-icq" gives 9 and showAccount uses icons[8]. A new entry must stay within 1
    // to SM_ICON_COUNT, the range createManager loads.
    static const struct {
        const char *id;
        ULONG resource;
    } icons[] = {
        {"prpl-aim", 7},       {"prpl-gg", 8},          {"prpl-icq", 9},
        {"prpl-irc", 10},      {"prpl-jabber", 11},     {"prpl-msn", 12},
        {"prpl-loubserp-mxit", 13}, {"prpl-myspace", 14}, {"prpl-novell", 15},
        {"prpl-qq", 16},       {"prpl-simple", 17},     {"prpl-yahoo", 18},
        {"prpl-yahoojp", 18},  {"prpl-zephyr", 19},
    };
    for (const auto &icon : icons)
        if (protocolId && strcmp(protocolId, icon.id) == 0)
            return icon.resource;
    // An unlisted or NULL protocol gets resource 1, so the caller's subtraction still gives a
    // valid index, 0.
    return 1;
}

// The answer comes from the record's in-use emphasis, not from libpurple. That emphasis also stays
// on while a lost connection is being retried, so such an account counts as connected here: it can
// be disconnected, but not edited or removed.
static BOOL isConnected(const AccountRecord *record)
{
    return (record->core.flRecordAttr & CRA_INUSE) != 0;
}

/* The record's text: the account's name, with its state under it while
 * it has one. The container reads the text under the libpurple lock,
 * which the caller holds. */
static void showRecordText(AccountRecord *record)
{
    const char *name = purple_account_get_username(record->account);
    // The longest text, "Reconnecting in " with a ten-digit number and " s", is 28 characters and
    // fits. For a state without a text the buffer stays empty, which below means that no label is
    // needed.
    char state[48] = "";
    if (record->state == ACCOUNT_FAILED)
        snprintf(state, sizeof state, "Connection failed");
    else if (record->state == ACCOUNT_WAITING)
        snprintf(state, sizeof state, "Reconnecting in %lu s", (unsigned long)record->waitSeconds);
    else if (record->state == ACCOUNT_TRYING)
        snprintf(state, sizeof state, "Reconnecting...");
    // The old label is kept until pszIcon points elsewhere and freed only at the end, so the
    // container is never left with a pointer to freed text.
    char *old = record->label;
    record->label = NULL;
    if (*state) {
        // The 2 extra bytes are the line break and the terminator: "bob" with "Reconnecting..."
        // needs 3 + 15 + 2 = 20.
        size_t size = strlen(name ? name : "") + strlen(state) + 2;
        record->label = (char *)checkedMalloc(size);
        if (record->label)
            snprintf(record->label, size, "%s\n%s", name ? name : "", state);
    }
    // Without a label, whether none was needed or its allocation failed, the container shows
    // libpurple's own string. That string belongs to the account, so this function must run again
    // after the user name changes.
    record->core.pszIcon = record->label ? (PSZ)record->label : (PSZ)name;
    if (old)
        checkedFree(old);
}

/* A record leaving the container: its windows and its text. */
static void releaseRecord(AccountRecord *record)
{
    // Both windows are destroyed before the lock is taken, so the messages their destruction sends
    // do not run inside this function's hold on it.
    if (record->editorFrame)
        WinDestroyWindow(record->editorFrame);
    if (record->failureFrame)
        WinDestroyWindow(record->failureFrame);
    PurpleLockGuard lock;
    // This needs an account that still exists. Once the link is cut, liveRecord returns NULL for
    // the account, and late state reports leave the record alone.
    record->account->ui_data = NULL;
    // The container's text pointer is cleared first because it may point into the label freed
    // next.
    record->core.pszIcon = NULL;
    if (record->label)
        checkedFree(record->label);
    record->label = NULL;
}

/* The record's name and icon from its account; a new account also gets its
 * record inserted and linked through its UI data. */
static AccountRecord *showAccount(HWND hwnd, PurpleAccount *account, BOOL isNew, BOOL invalidate)
{
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    SessionManagerData *data = managerData(hwnd);
    if (!account || !cnr || !data)
        return NULL;
    // The lock covers everything from the ui_data check to the insertion, so the account's name
    // stays valid while the container reads it and the check cannot go stale in between.
    PurpleLockGuard lock;
    AccountRecord *record;
    /* A second report of one account is an update: two records of one
     * account would leave one pointing at it once the other removed it. */
    if (isNew && account->ui_data)
        isNew = FALSE;
    if (isNew) {
        // The container allocates a RECORDCORE plus the extra bytes asked for here. This requires
        // core to be the first member of AccountRecord, as the casts between the two types also
        // do.
        record = (AccountRecord *)WinSendMsg(
            cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(AccountRecord) - sizeof(RECORDCORE)),
            MPFROMLONG(1));
        if (!record) {
            debugf("Session manager:  Unable to allocate a record for account 0x%08lx.\n",
                   (unsigned long)(uintptr_t)account);
            return NULL;
        }
    } else {
        // An update for an account that has no record is dropped with NULL; it does not create
        // one.
        record = (AccountRecord *)account->ui_data;
        if (!record)
            return NULL;
    }
    if (isNew)
        record->account = account;
    showRecordText(record);
    record->core.hptrIcon =
        data->icons[protocolIconResource(purple_account_get_protocol_id(account)) - 1];
    if (isNew) {
        // The link is made before the insertion, so a further report of this account finds the
        // record and becomes an update.
        account->ui_data = record;
        RECORDINSERT insert;
        memset(&insert, 0, sizeof insert);
        insert.cb = sizeof insert;
        // The record goes to the end of the top level, since it has no parent. The insertion
        // itself asks for a redraw, so callers adding accounts can pass invalidate as FALSE.
        insert.pRecordOrder = (PRECORDCORE)CMA_END;
        insert.pRecordParent = NULL;
        insert.zOrder = CMA_TOP;
        insert.cRecordsInsert = 1;
        insert.fInvalidateRecord = TRUE;
        WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(record), MPFROMP(&insert));
    }
    // A NULL array with a count of 0 means all records of the container.
    if (invalidate)
        WinSendMsg(cnr, CM_INVALIDATERECORD, NULL, MPFROM2SHORT(0, CMA_INVALIDATE));
    return record;
}

/* [SECTION] Selection */

static AccountRecord *nextSelected(HWND cnr, AccountRecord *after)
{
    // The search starts at the first record or continues behind the given one, which must
    // therefore still be in the container. A caller that removes records has to fetch the next one
    // beforehand.
    MRESULT r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS,
                           after ? MPFROMP(after) : MPFROMLONG(CMA_FIRST),
                           MPFROMLONG(CRA_SELECTED));
    // The container answers NULL at the end and -1 on an error. Both become NULL, so the loops
    // built on this simply end.
    return r == (MRESULT)-1 ? NULL : (AccountRecord *)r;
}

static void setMenuItemEnabled(HWND menu, USHORT id, BOOL enabled)
{
    // The first TRUE makes the menu search its submenus as well, so items can be addressed from
    // the bar. The mask limits the change to MIA_DISABLED and leaves other attributes, such as a
    // check mark, alone.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
               MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
}

static HWND menuBar(HWND hwnd)
{
    // The window here is the client; the menu bar is its sibling, a child of the frame, so the way
    // to it leads through the parent.
    return WinWindowFromID(WinQueryWindow(hwnd, QW_PARENT), FID_MENU);
}

/* "Start", "Edit", "Delete" and their menu items need a selected account
 * that is not connected; "Disconnect" one that is. */
static void showSelectionState(HWND hwnd)
{
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    BOOL anyConnected = FALSE;
    BOOL anyDisconnected = FALSE;
    // The two flags are independent. With one connected and one disconnected account selected, all
    // the controls below are enabled, and actOnSelection later picks the records that suit the
    // command. With nothing selected all of them are disabled.
    for (AccountRecord *r = cnr ? nextSelected(cnr, NULL) : NULL; r; r = nextSelected(cnr, r)) {
        if (isConnected(r))
            anyConnected = TRUE;
        else
            anyDisconnected = TRUE;
    }
    WinEnableWindow(stackControl(hwnd, ID_START), anyDisconnected);
    WinEnableWindow(stackControl(hwnd, ID_EDIT), anyDisconnected);
    WinEnableWindow(stackControl(hwnd, ID_DELETE), anyDisconnected);
    HWND menu = menuBar(hwnd);
    setMenuItemEnabled(menu, CMD_CONNECT, anyDisconnected);
    setMenuItemEnabled(menu, CMD_SETTINGS, anyDisconnected);
    setMenuItemEnabled(menu, CMD_REMOVE, anyDisconnected);
    setMenuItemEnabled(menu, CMD_DISCONNECT, anyConnected);
}

static void openAccountMenu(HWND hwnd, AccountRecord *record)
{
    SessionManagerData *data = managerData(hwnd);
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    if (!data || !data->accountMenu || !cnr)
        return;
    // The source emphasis marks the record the popup belongs to. WM_MENUEND takes it off again
    // when the menu closes.
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(TRUE, CRA_SOURCE));
    BOOL connected = isConnected(record);
    setMenuItemEnabled(data->accountMenu, CMD_POPUP_CONNECT, !connected);
    setMenuItemEnabled(data->accountMenu, CMD_POPUP_SETTINGS, !connected);
    setMenuItemEnabled(data->accountMenu, CMD_POPUP_REMOVE, !connected);
    setMenuItemEnabled(data->accountMenu, CMD_POPUP_DISCONNECT, connected);
    askAccountActions(hwnd, data->accountMenu, ACTIONS_CASCADE_POPUP, record->account, connected);
    // The menu's own window pointer carries the record to popupRecord and to WM_MENUEND. It has to
    // be set before the menu opens, and removeRecord clears it when that record goes.
    WinSetWindowPtr(data->accountMenu, QWL_USER, record);
    POINTL pointer;
    WinQueryPointerPos(HWND_DESKTOP, &pointer);
    // The pointer position is in desktop coordinates, so the desktop is the parent here. The
    // session manager is the owner and so receives the menu's commands.
    WinPopupMenu(HWND_DESKTOP, hwnd, data->accountMenu, pointer.x, pointer.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 |
                     PU_MOUSEBUTTON3 | PU_KEYBOARD);
}

/* [SECTION] Account actions */

static void connectRecord(AccountRecord *record)
{
    /* An open editor may be about to change the account. */
    if (record->editorFrame) {
        WinSetFocus(HWND_DESKTOP, record->editorFrame);
        return;
    }
    startLoginFromThread2(record->account);
}

// Only the state text is reset here. The in-use emphasis stays until WM_ACCOUNTSTATUS reports the
// disconnection, so the account counts as connected until then.
static void disconnectRecord(AccountRecord *record)
{
    /* The user's sign-out also ends thread 1's attempts to reconnect. */
    setAccountState(record->account, ACCOUNT_PLAIN, 0);
    {
        // The lock is held only for reading the name and is released before the command is sent to
        // thread 1.
        PurpleLockGuard lock;
        debugf("Telling thread 1 to disconnect account %s.\n",
               purple_account_get_username(record->account));
    }
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)record->account);
}

// The copy outlives the lock, so it can be shown in a message box without holding libpurple up.
// The caller frees it; NULL means that the allocation failed.
static char *userNameCopy(PurpleAccount *account)
{
    PurpleLockGuard lock;
    const char *name = purple_account_get_username(account);
    return (char *)checkedStrdup(name ? name : "");
}

/* Removes one account, unless it is connected. The record goes before the
 * command is written: once thread 1 has it, the account and the user name
 * the record shows may be freed at any moment. */
static void removeRecord(HWND hwnd, HWND cnr, AccountRecord *record)
{
    char *name = userNameCopy(record->account);
    if (!name)
        return;
    debugf("Delete account %s.\n", name);
    // The test is made for each record, so in a mixed selection the connected accounts are refused
    // one by one and the others are still removed.
    if (isConnected(record)) {
        char text[1100];
        snprintf(text, sizeof text, "Unable to remove account: %s", name);
        checkedFree(name);
        WinMessageBox(HWND_DESKTOP, hwnd, text,
                      "This account is currently connected.  Please disconnect this account "
                      "before trying to delete it.",
                      999, MB_CANCEL | MB_ICONHAND | MB_MOVEABLE);
        return;
    }
    checkedFree(name);
    // The account pointer is saved because CMA_FREE below frees the record that holds it, and the
    // command needs it afterwards.
    PurpleAccount *account = record->account;
    SessionManagerData *data = managerData(hwnd);
    // The popup may still carry this record from its last use. Left in place, the pointer would
    // lead popupRecord and WM_MENUEND to freed memory.
    if (data && data->accountMenu && WinQueryWindowPtr(data->accountMenu, QWL_USER) == record)
        WinSetWindowPtr(data->accountMenu, QWL_USER, NULL);
    releaseRecord(record);
    // The message takes an array of record pointers, hence the address of the pointer and a count
    // of 1. It does not redraw; removeAccounts does that once, after its last record.
    WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&record), MPFROM2SHORT(1, CMA_FREE));
    ipcSendCommand(IPC_REMOVE_ACCOUNT, 1, (uintptr_t)account);
}

static void removeAccounts(HWND hwnd, AccountRecord *single)
{
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    if (!cnr)
        return;
    ULONG answer = WinMessageBox(
        HWND_DESKTOP, hwnd,
        "You are about to remove one or more accounts from Parlovi.  This will not unregister "
        "your account from the server, but will prevent you from accessing the account through "
        "Parlovi until it is recreated.  Are you sure you want to do this?",
        "Remove Account", 9000,
        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_MOVEABLE);
    if (answer != MBID_YES)
        return;
    // With a single record only that one is removed, whatever is selected. With NULL the selection
    // is walked.
    AccountRecord *record = single ? single : nextSelected(cnr, NULL);
    while (record) {
        // The next record is fetched first, because the search continues from the current record
        // and removeRecord may free it.
        AccountRecord *next = single ? NULL : nextSelected(cnr, record);
        removeRecord(hwnd, cnr, record);
        record = next;
    }
    WinSendMsg(cnr, CM_INVALIDATERECORD, NULL, MPFROM2SHORT(0, CMA_INVALIDATE));
}

/* The editor's frame, populated with list and shown; 0 (and the list
 * freed) when the frame cannot be made. */
static HWND openEditorFrame(HWND hwnd, WindowStackCreate *list)
{
    ULONG flags = EDITOR_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    "Account Settings", WS_VISIBLE, 0, 1, &client);
    if (!frame || !client) {
        debugf("Session manager:  Unable to create the session editor's window.\n");
        if (frame)
            WinDestroyWindow(frame);
        freeWindowStackCreate(list);
        return 0;
    }
    SWP swp;
    if (WinQueryTaskSizePos(WinQueryAnchorBlock(hwnd), 0, &swp))
        WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy,
                        SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    // The editor's user data begins with the pointer to the record being edited, which openEditor
    // stored there. It is NULL for a new account.
    AccountRecord *record = *(AccountRecord **)list->userData;
    // This link makes connectRecord and openEditor bring the open editor forward, and lets
    // releaseRecord destroy it along with the record.
    if (record)
        record->editorFrame = frame;
    // The client receives the list and builds its controls from it while the frame is still
    // hidden, so the frame appears already filled.
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);
    return frame;
}

/* With a record: that account's editor (brought forward when it is open
 * already); without: an empty editor for a new account. */
static void openEditor(HWND hwnd, AccountRecord *record)
{
    WindowStackCreate *list = createSessionEditor(NULL);
    if (!list) {
        debugf("Session manager:  Unable to build the session editor.\n");
        return;
    }
    // The list has already been built at this point, so the path that only brings an open editor
    // forward has to free it.
    if (record && record->editorFrame) {
        WinSetFocus(HWND_DESKTOP, record->editorFrame);
        freeWindowStackCreate(list);
        return;
    }
    *(AccountRecord **)list->userData = record;
    openEditorFrame(hwnd, list);
}

/* The cursored account when it is not connected, else the first selected
 * one that is not, else none. */
static AccountRecord *accountToEdit(HWND cnr)
{
    // The cursor and the selection are separate in an extended selection container, so the
    // cursored record comes first even if it is not selected.
    MRESULT cursored = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                                  MPFROMLONG(CRA_CURSORED));
    if (cursored && cursored != (MRESULT)-1 && !isConnected((AccountRecord *)cursored))
        return (AccountRecord *)cursored;
    for (AccountRecord *r = nextSelected(cnr, NULL); r; r = nextSelected(cnr, r))
        if (!isConnected(r))
            return r;
    return NULL;
}

typedef enum { ACT_CONNECT, ACT_DISCONNECT } SelectionAction;

/* Connects the selected accounts that are not connected, or disconnects
 * the connected ones. */
static void actOnSelection(HWND hwnd, SelectionAction action)
{
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    // Neither action removes a record from the container, so the search can safely continue from
    // r.
    for (AccountRecord *r = cnr ? nextSelected(cnr, NULL) : NULL; r; r = nextSelected(cnr, r)) {
        if (action == ACT_CONNECT && !isConnected(r))
            connectRecord(r);
        else if (action == ACT_DISCONNECT && isConnected(r))
            disconnectRecord(r);
    }
}

static AccountRecord *popupRecord(HWND hwnd)
{
    // NULL means that the popup has not been opened for a record yet, or that its record has since
    // been removed.
    SessionManagerData *data = managerData(hwnd);
    return data && data->accountMenu
               ? (AccountRecord *)WinQueryWindowPtr(data->accountMenu, QWL_USER)
               : NULL;
}

static void popupCommand(HWND hwnd, USHORT command)
{
    AccountRecord *record = popupRecord(hwnd);
    if (!record)
        return;
    // A popup opened on a selected record acts on the whole selection, otherwise on its own record
    // alone. With A and B selected, "Connect" on C connects just C, while on A it tries both.
    // Settings always concern the one record.
    BOOL selected = (record->core.flRecordAttr & CRA_SELECTED) != 0;
    switch (command) {
    case CMD_POPUP_CONNECT:
        if (selected)
            actOnSelection(hwnd, ACT_CONNECT);
        else
            connectRecord(record);
        break;
    case CMD_POPUP_DISCONNECT:
        if (selected)
            actOnSelection(hwnd, ACT_DISCONNECT);
        else
            disconnectRecord(record);
        break;
    case CMD_POPUP_SETTINGS:
        openEditor(hwnd, record);
        break;
    case CMD_POPUP_REMOVE:
        removeAccounts(hwnd, selected ? NULL : record);
        break;
    }
}

static void command(HWND hwnd, USHORT id)
{
    switch (id) {
    case ID_START:
    case CMD_CONNECT:
        actOnSelection(hwnd, ACT_CONNECT);
        break;
    case ID_NEW:
    case CMD_NEW_ACCOUNT:
        openEditor(hwnd, NULL);
        break;
    case ID_EDIT:
    case CMD_SETTINGS: {
        HWND cnr = stackControl(hwnd, ID_CONTAINER);
        openEditor(hwnd, cnr ? accountToEdit(cnr) : NULL);
        break;
    }
    case ID_DELETE:
    case CMD_REMOVE:
        removeAccounts(hwnd, NULL);
        break;
    case ID_EXIT:
    case CMD_EXIT:
        // The quit message is posted, so the command finishes before the message loop sees it and
        // ends.
        WinPostMsg(hwnd, WM_QUIT, 0, 0);
        break;
    case CMD_DISCONNECT:
        actOnSelection(hwnd, ACT_DISCONNECT);
        break;
    case CMD_JOIN_CHAT:
        createJoinChatDialog();
        break;
    case CMD_COLORS:
        WinOpenColorPalette(hwnd);
        break;
    case CMD_FONTS:
        WinOpenFontPalette(hwnd);
        break;
    case CMD_PLUGINS:
        createPluginsWindow();
        break;
    case CMD_CONVERSATIONS:
        createConversationSettings();
        break;
    case CMD_POPUP_CONNECT:
    case CMD_POPUP_SETTINGS:
    case CMD_POPUP_REMOVE:
    case CMD_POPUP_DISCONNECT:
        popupCommand(hwnd, id);
        break;
    default:
        // Ids not handled above are passed on as account actions, so a new fixed command needs its
        // own case here.
        runAccountAction(id);
        break;
    }
}

/* [SECTION] Account states */

/* The account's record, when the account is alive; under the lock. */
static AccountRecord *liveRecord(PurpleAccount *account)
{
    // The search compares addresses without reading the account, so a pointer to a freed account
    // is harmless. ui_data is read only once the account is found in the list, and the lock keeps
    // it there.
    return account && g_list_find(purple_accounts_get_all(), account)
               ? (AccountRecord *)account->ui_data
               : NULL;
}

void setAccountState(PurpleAccount *account, ULONG state, ULONG seconds)
{
    HWND sm = smClientWin;
    HWND cnr = sm ? stackControl(sm, ID_CONTAINER) : 0;
    AccountRecord *record;
    {
        PurpleLockGuard lock;
        record = liveRecord(account);
        // An unchanged state returns without a redraw. In a countdown the seconds differ, so going
        // from 10 to 9 passes this test and renews the text.
        if (!record || (record->state == state && record->waitSeconds == seconds))
            return;
        record->state = state;
        record->waitSeconds = seconds;
        showRecordText(record);
    }
    // The redraw is sent after the lock is released. Without a window the new state is still kept
    // in the record.
    if (cnr)
        WinSendMsg(cnr, CM_INVALIDATERECORD, NULL, MPFROM2SHORT(0, CMA_INVALIDATE));
}

void openAccountEditor(PurpleAccount *account)
{
    AccountRecord *record;
    {
        PurpleLockGuard lock;
        record = liveRecord(account);
    }
    HWND sm = smClientWin;
    if (record && sm)
        openEditor(sm, record);
}

/* Thread 1 tries a lost connection again, or has stopped trying. */
static void accountReconnect(HWND hwnd, PurpleAccount *account, LONG what)
{
    BOOL on;
    AccountRecord *record;
    {
        PurpleLockGuard lock;
        record = liveRecord(account);
        // An account that is still connecting also counts as on, because the test is for not being
        // disconnected.
        on = record && !purple_account_is_disconnected(account);
    }
    if (!record)
        return;
    // The call takes the lock itself, so it stands outside the block above.
    setAccountState(account, what == RECONNECT_TRYING ? ACCOUNT_TRYING : ACCOUNT_PLAIN, 0);
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    // If thread 1 stops trying and the account is disconnected, the emphasis goes off and the
    // account can be edited or removed again. If it is connected or connecting, the emphasis
    // stays.
    if (cnr)
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record),
                   MPFROM2SHORT(what == RECONNECT_TRYING || on, CRA_INUSE));
}

/* [SECTION] Window procedure */

static void createManager(HWND hwnd)
{
    static const USHORT alwaysDisabled[] = {CMD_NEW_ACCOUNT, CMD_UPDATES, CMD_STARTUP,
                                            CMD_SOUND,       CMD_ABOUT,   CMD_HELP};
    HWND menu = menuBar(hwnd);
    for (USHORT id : alwaysDisabled)
        setMenuItemEnabled(menu, id, FALSE);
    // The container is still empty here, so this starts the window with the selection's controls
    // disabled.
    showSelectionState(hwnd);
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    CNRINFO info;
    memset(&info, 0, sizeof info);
    info.cb = sizeof info;
    info.flWindowAttr = CV_ICON | CV_GRID | CA_TITLEREADONLY;
    // CMA_FLWINDOWATTR makes the container take over only flWindowAttr; the zeroed other fields
    // are ignored.
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
    WinSetFocus(HWND_DESKTOP, cnr);
    SessionManagerData *data = managerData(hwnd);
    if (!data)
        return;
    // icons[k] holds resource k + 1, the offset that showAccount undoes. The icons must be loaded
    // before the accounts are added below, because each record copies its handle from this array.
    for (int k = 0; k < SM_ICON_COUNT; k++)
        data->icons[k] = WinLoadPointer(HWND_DESKTOP, 0, (ULONG)(k + 1));
    data->accountMenu = WinLoadMenu(HWND_DESKTOP, 0, MENU_ACCOUNT_POPUP);
    GList *accounts;
    {
        PurpleLockGuard lock;
        // The list is copied so that it can be walked without the lock while libpurple changes its
        // own. The copy holds the same account pointers, not copies of the accounts.
        accounts = g_list_copy(purple_accounts_get_all());
    }
    // The messages are sent, not posted, so the records are in the container before this function
    // returns.
    for (GList *l = accounts; l; l = l->next)
        WinSendMsg(hwnd, WM_ACCOUNTUPDATE, MPFROMP(l->data), MPFROMLONG(0));
    g_list_free(accounts);
}

static void destroyManager(HWND hwnd)
{
    HWND cnr = stackControl(hwnd, ID_CONTAINER);
    MRESULT r = cnr ? WinSendMsg(cnr, CM_QUERYRECORD, NULL,
                                 MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))
                    : NULL;
    while (r && r != (MRESULT)-1) {
        AccountRecord *record = (AccountRecord *)r;
        // The record is still needed to reach its account, so it is released before the container
        // frees it. Its successor is likewise asked for before the removal.
        releaseRecord(record);
        r = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(record),
                       MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&record), MPFROM2SHORT(1, CMA_FREE));
    }
    SessionManagerData *data = managerData(hwnd);
    if (data) {
        // The icons go after the records, which hold copies of these handles. Clearing each one
        // prevents a second destruction.
        for (HPOINTER &icon : data->icons) {
            if (icon)
                WinDestroyPointer(icon);
            icon = 0;
        }
        if (data->accountMenu)
            WinDestroyWindow(data->accountMenu);
        data->accountMenu = 0;
    }
    forgetAccountActions();
    if (blistClientWin)
        WinSendMsg(blistClientWin, WM_CLOSE, 0, 0);
}

MRESULT EXPENTRY pmSessionManager(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        createManager(hwnd);
        return 0;
    case WM_CONTROL:
        // Notifications from controls other than the container go to the default procedure.
        if (SHORT1FROMMP(mp1) != ID_CONTAINER)
            break;
        switch (SHORT2FROMMP(mp1)) {
        case CN_EMPHASIS: {
            PNOTIFYRECORDEMPHASIS note = (PNOTIFYRECORDEMPHASIS)mp2;
            // showSelectionState depends on both of these emphases. Code that changes CRA_INUSE
            // therefore need not update the buttons itself, since the container reports the change
            // here. Mere cursor moves are skipped.
            if (note && (note->fEmphasisMask & (CRA_SELECTED | CRA_INUSE)))
                showSelectionState(hwnd);
            break;
        }
        case CN_CONTEXTMENU:
            // The container passes NULL when the click was not on a record, and then no popup
            // opens.
            if (mp2)
                openAccountMenu(hwnd, (AccountRecord *)mp2);
            break;
        case CN_ENTER: {
            PNOTIFYRECORDENTER note = (PNOTIFYRECORDENTER)mp2;
            SessionManagerData *data = managerData(hwnd);
            if (note && note->pRecord && data && data->accountMenu) {
                // Opening a record takes the popup's path: it becomes the popup's record and
                // "Connect" is sent, so the rule about selected records in popupCommand applies
                // here too.
                WinSetWindowPtr(data->accountMenu, QWL_USER, note->pRecord);
                WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(CMD_POPUP_CONNECT),
                           MPFROM2SHORT(CMDSRC_MENU, FALSE));
            } else if (note && !note->pRecord) {
                // Enter without a record under it acts like the Start button and connects the
                // selection.
                WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(ID_START),
                           MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            }
            break;
        }
        }
        break;
    case WM_MENUEND: {
        HWND menu = (HWND)mp2;
        // Only the emphasis is undone. The record stays stored in the menu, because popupCommand
        // reads it to carry out the chosen command.
        AccountRecord *record = menu ? (AccountRecord *)WinQueryWindowPtr(menu, QWL_USER) : NULL;
        HWND cnr = stackControl(hwnd, ID_CONTAINER);
        if (record && cnr)
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(FALSE, CRA_SOURCE));
        break;
    }
    case WM_COMMAND:
        command(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case WM_INITMENU:
        if (SHORT1FROMMP(mp1) == MENU_SESSION)
            askSelectedAccountActions(hwnd, menuBar(hwnd), stackControl(hwnd, ID_CONTAINER));
        break;
    case WM_ACCOUNTACTIONS:
        showAccountActions((ActionList *)mp1);
        return 0;
    case WM_ACCOUNTUPDATE:
        // The sender gets the record as the message's result, or NULL. TRUE allows a record to be
        // created; WM_SESSIONSAVED below only refreshes an existing one.
        return (MRESULT)showAccount(hwnd, (PurpleAccount *)mp1, TRUE, mp2 != 0);
    case WM_SESSIONSAVED:
        return (MRESULT)showAccount(hwnd, (PurpleAccount *)mp1, FALSE, mp2 != 0);
    case WM_ACCOUNTEXISTS:
        refuseDuplicateAccount(hwnd);
        return 0;
    case WM_ACCOUNTSTATUS: {
        // The exchange takes the handle and leaves 0 in one step, so a later status report does
        // not destroy the same frame again.
        HWND progress = progressFrameWin.exchange(0);
        progressClientWin = 0;
        if (progress)
            WinDestroyWindow(progress);
        AccountRecord *record = NULL;
        {
            /* The account may be gone by now: removing a connected account
             * reports its disconnection after libpurple freed it. */
            PurpleLockGuard lock;
            if (mp1 && g_list_find(purple_accounts_get_all(), mp1))
                record = (AccountRecord *)((PurpleAccount *)mp1)->ui_data;
        }
        HWND cnr = stackControl(hwnd, ID_CONTAINER);
        if (!record || !cnr)
            return 0;
        // Only the value 1 stands for connected; any other value is treated as a disconnection.
        BOOL connected = LONGFROMMP(mp2) == 1;
        if (connected) {
            // The state is reset before the reconnecting test below, so that test sees the new
            // state. The call takes the lock itself, which the block above has released.
            setAccountState((PurpleAccount *)mp1, ACCOUNT_PLAIN, 0);
            if (record->failureFrame)
                WinDestroyWindow(record->failureFrame);
        }
        // A disconnection reported while a retry is pending keeps the emphasis on. The user can
        // then still choose "Disconnect" to end the attempts, and the account stays closed to
        // editing.
        BOOL reconnecting = record->state == ACCOUNT_WAITING || record->state == ACCOUNT_TRYING;
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record),
                   MPFROM2SHORT(connected || reconnecting, CRA_INUSE));
        return 0;
    }
    case WM_ACCOUNTFAILED:
        accountFailed((AccountFailure *)mp1);
        return 0;
    case WM_ACCOUNTRECONNECT:
        accountReconnect(hwnd, (PurpleAccount *)mp1, LONGFROMMP(mp2));
        return 0;
    case WM_NEWBLIST:
        if (!mp1) {
            debugf("NULL pointer passed to WM_NEWBLIST!\n");
            // Every path of this message answers the event passed in mp2, including the refusal of
            // a NULL list, so that the sender is not left without its answer.
            answerHandshake((HEV)mp2);
            return 0;
        }
        if (blistClientWin) {
            // The globals are cleared before the old frame is destroyed, so code running during
            // its destruction no longer finds the old window in them. The new list is created
            // afterwards.
            HWND frame = blistFrameWin.exchange(0);
            blistClientWin = 0;
            if (frame)
                WinDestroyWindow(frame);
        }
        createBuddyListWin((PurpleBuddyList *)mp1);
        answerHandshake((HEV)mp2);
        return 0;
    case WM_REQUESTINPUT:
        createPurpleRequestInput((BundleOfJoy *)mp1, (HWND *)mp2);
        return 0;
    case WM_REQUESTACTION:
        createPurpleRequestAction((BundleOfJoy *)mp1, (HWND *)mp2);
        return 0;
    case WM_REQUESTFILE:
        createPurpleRequestFile(hwnd, (BundleOfJoy *)mp1, (HWND *)mp2);
        return 0;
    case WM_REQUESTFOLDER:
        createPurpleRequestFolder(hwnd, (BundleOfJoy *)mp1, (HWND *)mp2);
        return 0;
    case WM_NOTICE:
        createNoticeWindow((NoticeRecord *)mp1, (HEV)mp2);
        return 0;
    case WM_REQUESTFIELDS:
        createFieldsWindow((FieldsForm *)mp1, (HEV)mp2);
        return 0;
    case WM_SIZE: {
        HWND cnr = stackControl(hwnd, ID_CONTAINER);
        if (cnr)
            WinSendMsg(cnr, CM_INVALIDATERECORD, NULL, MPFROM2SHORT(0, CMA_INVALIDATE));
        break;
    }
    case WM_DESTROY:
        // The cleanup runs before the default processing, while the container can still be asked
        // for its records.
        destroyManager(hwnd);
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] Automatic login */

void startAutomaticLogins(void)
{
    GList *due = NULL;
    {
        PurpleLockGuard lock;
        for (GList *l = purple_accounts_get_all(); l; l = l->next) {
            PurpleAccount *account = (PurpleAccount *)l->data;
            // An account qualifies only with the setting on and a remembered password that is
            // really there, so one without a stored password is left for the user to start.
            if (purple_account_get_ui_bool(account, PARLOVI_UI, AUTOLOGIN_SETTING, FALSE) &&
                purple_account_get_remember_password(account) &&
                purple_account_get_password(account)) {
                debugf("Automatic login:  %s (%s).\n", purple_account_get_username(account),
                       purple_account_get_protocol_id(account));
                // Appending keeps the order of libpurple's list, and the logins below start in
                // that order.
                due = g_list_append(due, account);
            }
        }
    }
    // The logins start after the lock is released, from the collected list, so changes to
    // libpurple's own list do not disturb this loop.
    for (GList *l = due; l; l = l->next)
        startLoginFromThread2((PurpleAccount *)l->data);
    // This frees the list's nodes only; the accounts belong to libpurple.
    g_list_free(due);
}
