/* The add-buddy and add-group dialogs: small top-level windows built from
 * creation lists that stay open for any number of additions and send each
 * one to thread 1.
 *
 * [SECTION] Creation lists
 * [SECTION] Opening
 * [SECTION] Helpers of both dialogs
 * [SECTION] Add-buddy dialog
 * [SECTION] Add-group dialog */
#include "adddialogs.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmmenu.h"
#include "pmmsgbox.h"
#include "pmspin.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <string.h>

// Lays out two dialogs from tables of DialogItem and ties each to the buddy list's popup menu.
// Creating one disables its menu item, turns the tables into a creation list and passes that to a
// new frame's stack; the window procedure then fills or limits the fields and serves the buttons.
// Entered values go to thread 1 as checked strings that the dialog no longer owns. The frame
// handle kept in the buddy list's data, together with the disabled item, limits each dialog to one
// window, and WM_DESTROY undoes both.
#define NB_ID_USER 2
#define NB_ID_ACCOUNTROW 4
#define NB_ID_ACCOUNT 5
#define NB_ID_PROTOCOL 6
#define NB_ID_GROUP 8
#define NB_ID_BUTTONROW 9
#define NB_ID_ADD 10
#define NB_ID_DONE 11

// These ids overlap with those of the add-buddy dialog, where 4 is a row and 5 a spin button. That
// works because each window procedure looks only among its own controls.
#define NG_ID_NAME 2
#define NG_ID_BUTTONROW 3
#define NG_ID_ADD 4
#define NG_ID_DONE 5

// Limits the spin buttons and the group name field. With 128, SPIN_VALUE_BYTES comes to 4 * 128 +
// 1 = 513, the last byte being for the terminator.
#define ADD_TEXT_LIMIT 128
/* A spin button holds at most ADD_TEXT_LIMIT characters; in UTF-8 each
 * takes up to 4 bytes, and a value cut short would name no account or a
 * wrong group. */
#define SPIN_VALUE_BYTES (4 * ADD_TEXT_LIMIT + 1)

#define DIALOG_FRAME_FLAGS \
    (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST)
#define REFUSAL_STYLE (MB_OK | MB_ERROR | MB_MOVEABLE)
#define ADD_BUDDY_TITLE "Add a new buddy..."
#define ADD_GROUP_TITLE "Add a new group..."

#define LABEL_STYLE (WS_VISIBLE | SS_TEXT | DT_WORDBREAK)
#define LABEL_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)
// The same as the labels' flags plus WSI_TABSTOP, so the Tab key stops at fields and buttons but
// not at labels.
#define FIELD_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)

/* [SECTION] Creation lists */

typedef struct {
    // The tables below are initialised by position, so the order of these members can't change
    // without changing every entry.
    PCSZ cls;
    const char *text;
    ULONG style;
    // Sizes are shares of 100 in the tables: the two halves of a row are 50 wide each, and the
    // heights of a column add up to 100.
    LONG cx;
    LONG cy;
    USHORT id;
    // Ids of the neighbours in the keyboard order. In the add-buddy dialog next leads through 2,
    // 5, 6, 8, 10, 11 and back to 2, prev the other way round, across the borders of the nested
    // rows.
    SHORT next;
    SHORT prev;
    LONG ppGroup;
    ULONG flags;
    int row; /* a nested row: 1 + its index in the rows given; 0 for a control */
} DialogItem;

// Because row counts from 1, an entry left at 0 is a plain control, while 2 takes rows[1]. rows
// may be null only if no entry names a row, as with the two row tables.
static void appendItems(WindowStackCreate *list, const DialogItem *items, size_t count,
                        WindowStackCreate *const *rows)
{
    for (size_t i = 0; i < count; i++)
        appendToWindowStack(list, items[i].cls, items[i].text, items[i].style, items[i].cx,
                            items[i].cy, items[i].id, items[i].next, items[i].prev,
                            items[i].row ? rows[items[i].row - 1] : NULL, NULL, items[i].ppGroup,
                            48, 9, items[i].flags);
}

static WindowStackCreate *allocRow(void)
{
    // Room for two items side by side and no user data; the row tables have exactly two entries
    // each.
    return allocWindowStackCreate(2, 0, FALSE, NULL, 0, 0, 0, NULL, WSC_HORIZONTAL);
}

/* A list not yet handed to a stack, with its rows. */
static void freeDialogLists(WindowStackCreate *list, WindowStackCreate *row1,
                            WindowStackCreate *row2)
{
    freeWindowStackCreate(list);
    freeWindowStackCreate(row1);
    freeWindowStackCreate(row2);
}

// The list borrows the accounts pointer instead of copying it, so the caller must keep the lock
// until the dialog has read the accounts.
static WindowStackCreate *newBuddyList(GList *accounts, HWND menu)
{
    // The heights 14 + 14 + 15 + 14 + 14 + 15 + 14 make 100. The group's spin button has no
    // SPBS_READONLY, unlike the two in the account row, so the name of a new group can be typed
    // in.
    static const DialogItem column[] = {
        {WC_STATIC, "New buddy's user ID:", LABEL_STYLE, 100, 14, 1, 2, 11, 1, LABEL_FLAGS, 0},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 100, 14, NB_ID_USER, 5, 11, 1,
         FIELD_FLAGS, 0},
        {WC_STATIC, "Add buddy to account:", LABEL_STYLE, 100, 15, 3, 5, 2, 1, LABEL_FLAGS, 0},
        {WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 14, NB_ID_ACCOUNTROW, 5, 2, 2, WSI_PROPORTIONAL,
         1},
        {WC_STATIC, "Add buddy to group:", LABEL_STYLE, 100, 14, 7, 8, 6, 1, LABEL_FLAGS, 0},
        {WC_SPINBUTTON, NULL, WS_VISIBLE | SPBS_MASTER | SPBS_JUSTLEFT, 100, 15, NB_ID_GROUP, 10,
         6, 1, FIELD_FLAGS, 0},
        {WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 14, NB_ID_BUTTONROW, 10, 8, 2, WSI_PROPORTIONAL,
         2},
    };
    // The user turns the account; the protocol beside it is set to the same index by
    // keepProtocolBesideAccount.
    static const DialogItem accountRow[] = {
        {WC_SPINBUTTON, NULL, WS_VISIBLE | SPBS_MASTER | SPBS_JUSTLEFT | SPBS_READONLY, 50, 100,
         NB_ID_ACCOUNT, 6, 2, 1, FIELD_FLAGS, 0},
        {WC_SPINBUTTON, NULL, WS_VISIBLE | SPBS_JUSTLEFT | SPBS_READONLY, 50, 100,
         NB_ID_PROTOCOL, 8, 5, 1, FIELD_FLAGS, 0},
    };
    static const DialogItem buttonRow[] = {
        {WC_BUTTON, "Add", WS_VISIBLE | BS_DEFAULT, 50, 100, NB_ID_ADD, 11, 8, 2, FIELD_FLAGS, 0},
        {WC_BUTTON, "Done", WS_VISIBLE | BS_DEFAULT, 50, 100, NB_ID_DONE, 2, 10, 2, FIELD_FLAGS, 0},
    };
    // The 7 is the number of entries in column and must be changed along with the table. The size
    // given makes room for the data that list->userData points to.
    WindowStackCreate *list = allocWindowStackCreate(7, sizeof(AddBuddyDialogData), TRUE,
                                                     pmNewBuddyQuery, 8, 8, iniFile,
                                                     "New Buddy Dialog Window", WSC_PERSIST);
    WindowStackCreate *rows[2] = {allocRow(), allocRow()};
    // Both rows are allocated before this test, so one branch can release whatever part of the
    // three was obtained.
    if (!list || !rows[0] || !rows[1]) {
        freeDialogLists(list, rows[0], rows[1]);
        return NULL;
    }
    appendItems(rows[0], accountRow, G_N_ELEMENTS(accountRow), NULL);
    appendItems(rows[1], buttonRow, G_N_ELEMENTS(buttonRow), NULL);
    // This places the rows in the items that name them, which is where rowOf looks for them if the
    // window can't be made.
    appendItems(list, column, G_N_ELEMENTS(column), rows);
    AddBuddyDialogData *data = (AddBuddyDialogData *)list->userData;
    data->accounts = accounts;
    data->menu = menu;
    return list;
}

static WindowStackCreate *newGroupList(HWND menu)
{
    static const DialogItem column[] = {
        {WC_STATIC, "New group's name:", LABEL_STYLE, 100, 33, 1, 2, 5, 1, LABEL_FLAGS, 0},
        {WC_ENTRYFIELD, NULL, WS_VISIBLE | ES_AUTOSCROLL, 100, 33, NG_ID_NAME, 4, 5, 1,
         FIELD_FLAGS, 0},
        {WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 34, NG_ID_BUTTONROW, 4, 2, 2, WSI_PROPORTIONAL, 1},
    };
    static const DialogItem buttonRow[] = {
        {WC_BUTTON, "Add", WS_VISIBLE | BS_DEFAULT, 50, 100, NG_ID_ADD, 5, 2, 2, FIELD_FLAGS, 0},
        {WC_BUTTON, "Done", WS_VISIBLE | BS_DEFAULT, 50, 100, NG_ID_DONE, 2, 4, 2, FIELD_FLAGS, 0},
    };
    // As in newBuddyList, the 3 has to match the number of entries in column.
    WindowStackCreate *list = allocWindowStackCreate(3, sizeof(AddGroupDialogData), TRUE,
                                                     pmNewGroupQuery, 8, 8, iniFile,
                                                     "New Group Dialog Window", WSC_PERSIST);
    WindowStackCreate *buttons = allocRow();
    if (!list || !buttons) {
        freeDialogLists(list, buttons, NULL);
        return NULL;
    }
    appendItems(buttons, buttonRow, G_N_ELEMENTS(buttonRow), NULL);
    // With a single nested row, the address of the variable serves as an array of one: row 1 reads
    // rows[0], which is buttons.
    appendItems(list, column, G_N_ELEMENTS(column), &buttons);
    ((AddGroupDialogData *)list->userData)->menu = menu;
    return list;
}

/* [SECTION] Opening */

static void setMenuItemDisabled(HWND menu, USHORT item, BOOL disabled)
{
    // The first MIA_DISABLED is the mask, so the item's other attributes stay as they are; the
    // second value sets or clears that one attribute.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
               MPFROM2SHORT(MIA_DISABLED, disabled ? MIA_DISABLED : 0));
}

/* Creates the frame where a new task goes, half as wide, and builds its
 * contents from list, which belongs to the frame's stack from then on. */
static HWND openDialogFrame(const char *title, WindowStackCreate *list, HWND *client)
{
    ULONG flags = DIALOG_FRAME_FLAGS;
    // The frame is created without WS_VISIBLE and stays hidden until showDialog, so the user
    // doesn't see it being built.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK, title, 0,
                                    NULLHANDLE, 0, client);
    // A frame without a client is of no use and is destroyed. A return of 0 means that the list
    // was not taken over and the caller still has to free it.
    if (!frame || !*client) {
        if (frame)
            WinDestroyWindow(frame);
        return 0;
    }
    placeFrameAsTask(frame, 2, 1);
    // The stack owns the list from this message on, which is why nothing after it may report
    // failure to the caller.
    WinSendMsg(*client, WM_RESETSTACK, MPFROMP(list), 0);
    return frame;
}

static void showDialog(HWND frame, HWND client, USHORT focusId)
{
    WinShowWindow(frame, TRUE);
    HWND focus = stackControl(client, focusId);
    if (focus)
        WinSetFocus(HWND_DESKTOP, focus);
}

/* The nested list of item id, for freeing a list no stack took. */
static WindowStackCreate *rowOf(WindowStackCreate *list, USHORT id)
{
    // Must be called while the list still exists. In the calls to freeDialogLists this holds,
    // since arguments are evaluated before the function frees anything.
    for (LONG i = 0; i < list->count; i++)
        if (list->items[i].id == id)
            return (WindowStackCreate *)list->items[i].pCtlData;
    return NULL;
}

// Returns the new frame, or 0 when there is no buddy list, a dialog is already open, no account
// exists or the window can't be created.
HWND createAddBuddyDialog(BuddyListWindowData *blist)
{
    debugf("Requested to add a new buddy through the popup menu.\n");
    if (!blist)
        return 0;
    if (blist->hwndNewBuddyFrame) {
        debugf("New buddy window was already opened, but menu item was not disabled!\n");
        return 0;
    }
    HWND frame = 0;
    HWND client = 0;
    {
        /* Held until the dialog has copied the accounts and groups, so
         * that the account list it is handed stays as it was. */
        PurpleLockGuard lock;
        // The list belongs to libpurple, so it is neither changed nor freed here, and it is read
        // only under the lock.
        GList *accounts = purple_accounts_get_all();
        // Without an account there is nothing to add a buddy to. This is tested before the menu
        // item is disabled, so there is nothing to undo.
        if (!accounts || !accounts->data) {
            debugf("Unable to retrieve the list of active accounts from libpurple!\n");
            return 0;
        }
        // Disabled before the window exists and enabled again if creating it fails; after a
        // success, endDialog does that at the window's end.
        setMenuItemDisabled(blist->hwndMenuBackground, BL_CMD_ADD_BUDDY, TRUE);
        WindowStackCreate *list = newBuddyList(accounts, blist->hwndMenuBackground);
        if (list) {
            frame = openDialogFrame("Add new buddies...", list, &client);
            if (!frame)
                freeDialogLists(list, rowOf(list, NB_ID_ACCOUNTROW),
                                rowOf(list, NB_ID_BUTTONROW));
        }
        if (!frame) {
            debugf("Unable to create the new buddy window.\n");
            setMenuItemDisabled(blist->hwndMenuBackground, BL_CMD_ADD_BUDDY, FALSE);
            return 0;
        }
    }
    // Remembered so that a second request is turned away; endDialog sets it back to 0.
    blist->hwndNewBuddyFrame = frame;
    showDialog(frame, client, NB_ID_USER);
    return frame;
}

HWND createAddGroupDialog(BuddyListWindowData *blist)
{
    debugf("Requested to add a new group through the popup menu.\n");
    if (!blist)
        return 0;
    if (blist->hwndNewGroupFrame) {
        debugf("New group window was already opened, but menu item was not disabled!\n");
        return 0;
    }
    // No lock is needed on this path, because the group dialog shows nothing taken from libpurple.
    setMenuItemDisabled(blist->hwndMenuBackground, BL_CMD_ADD_GROUP, TRUE);
    HWND client = 0;
    HWND frame = 0;
    WindowStackCreate *list = newGroupList(blist->hwndMenuBackground);
    if (list) {
        frame = openDialogFrame("Add new groups...", list, &client);
        // The dialog has one nested row, so null stands in for the second.
        if (!frame)
            freeDialogLists(list, rowOf(list, NG_ID_BUTTONROW), NULL);
    }
    if (!frame) {
        debugf("Unable to create the new group window.\n");
        setMenuItemDisabled(blist->hwndMenuBackground, BL_CMD_ADD_GROUP, FALSE);
        return 0;
    }
    blist->hwndNewGroupFrame = frame;
    showDialog(frame, client, NG_ID_NAME);
    return frame;
}

/* [SECTION] Helpers of both dialogs */

static void *dialogData(HWND hwnd)
{
    // The stack keeps its creation list in window pointer 0, and the dialog's data hangs from it.
    // Callers must allow for null.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? list->userData : NULL;
}

/* The buddy list window's data while that window exists. */
static BuddyListWindowData *liveBuddyList(void)
{
    // Read once into a local, so the handle tested is the handle used. A dialog can still be open
    // when the buddy list window is gone, hence the null result.
    HWND client = blistClientWin;
    if (!client)
        return NULL;
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(client, 0);
    return list ? (BuddyListWindowData *)list->userData : NULL;
}

static void refuse(HWND hwnd, const char *text, const char *title)
{
    WinMessageBox(HWND_DESKTOP, hwnd, text, title, 9000, REFUSAL_STYLE);
}

/* The entry field's whole text (checked), or null. */
static char *entryText(HWND field)
{
    // An empty field gives an allocated empty string of 1 byte; null means only that memory ran
    // out. The caller owns the result.
    LONG length = WinQueryWindowTextLength(field);
    char *text = (char *)checkedMalloc((size_t)length + 1);
    if (!text) {
        debugf("Add dialog:  Unable to allocate %ld bytes for the entered text.\n",
               (long)length + 1);
        return NULL;
    }
    // Leaves a proper empty string if the query writes nothing.
    text[0] = 0;
    WinQueryWindowText(field, length + 1, text);
    return text;
}

static void spinValue(HWND spin, char value[SPIN_VALUE_BYTES])
{
    // If the query fails, the value stays empty, which addBuddy refuses like a missing choice.
    value[0] = 0;
    // SPBQ_DONOTUPDATE reads the text without making the control take it over as its current
    // value.
    WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(value),
               MPFROM2SHORT(SPIN_VALUE_BYTES, SPBQ_DONOTUPDATE));
}

static void closeDialog(HWND hwnd)
{
    // The client's parent is the frame. Destroying it takes the client along, so the dialog's
    // WM_DESTROY does the remaining cleanup.
    WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
}

/* At a dialog's end its item of the popup menu (known while the dialog
 * has its data) serves again and the buddy list forgets its frame. */
static void endDialog(const HWND *menu, USHORT item)
{
    // The menu comes as a pointer because a dialog without data has none to offer; the frame field
    // is still reset in that case.
    if (menu)
        setMenuItemDisabled(*menu, item, FALSE);
    // The menu item also selects the field: BL_CMD_ADD_BUDDY means the buddy dialog, any other
    // value the group dialog.
    if (BuddyListWindowData *blist = liveBuddyList())
        *(item == BL_CMD_ADD_BUDDY ? &blist->hwndNewBuddyFrame : &blist->hwndNewGroupFrame) = 0;
}

/* [SECTION] Add-buddy dialog */

/* A checked array for count checked copies (a failed copy stays null,
 * which the spin button shows as an empty value). */
static char **copyArray(USHORT count)
{
    return (char **)checkedCalloc(count, sizeof(char *));
}

static void freeArray(char **array, USHORT count)
{
    if (!array)
        return;
    // count must be the one the array was allocated with.
    for (USHORT i = 0; i < count; i++)
        checkedFree(array[i]);
    checkedFree(array);
}

static char *copyOf(const char *text)
{
    return (char *)checkedStrdup(text ? text : "");
}

static void fillSpin(HWND spin, char **values, USHORT count)
{
    // The limit is set before the values are handed over. Since fillNewBuddyDialog frees the
    // arrays at its end, the control must not depend on them after SPBM_SETARRAY.
    WinSendMsg(spin, SPBM_SETTEXTLIMIT, MPFROMSHORT(ADD_TEXT_LIMIT), 0);
    WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(values), MPFROMSHORT(count));
    WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(0), 0);
}

static void fillNewBuddyDialog(HWND hwnd)
{
    AddBuddyDialogData *data = (AddBuddyDialogData *)dialogData(hwnd);
    HWND accountSpin = stackControl(hwnd, NB_ID_ACCOUNT);
    HWND protocolSpin = stackControl(hwnd, NB_ID_PROTOCOL);
    HWND groupSpin = stackControl(hwnd, NB_ID_GROUP);
    if (!data || !accountSpin || !protocolSpin || !groupSpin)
        return;
    // createAddBuddyDialog holds the lock too while the dialog is being built on the same thread,
    // so the lock has to allow nesting.
    PurpleLockGuard lock;
    USHORT accountCount = (USHORT)g_list_length(data->accounts);
    char **names = copyArray(accountCount);
    char **protocols = copyArray(accountCount);
    GSList *groups = findGroups(purple_blist_get_root(), NULL);
    USHORT groupCount = 0;
    // Counts only groups with a name, the same test as in the copying loop. With three groups of
    // which one has no name, groupCount is 2 and slots 0 and 1 are filled; both loops run under
    // one lock, so the count still fits.
    for (GSList *g = groups; g; g = g->next)
        if (purple_group_get_name((PurpleGroup *)g->data))
            groupCount++;
    // At least one slot, because with no groups the name "Buddies" is offered instead of an empty
    // control.
    USHORT groupSlots = groupCount ? groupCount : 1;
    char **groupNames = copyArray(groupSlots);
    if (names && protocols && groupNames) {
        USHORT i = 0;
        // Name and protocol of an account go under the same index, and keepProtocolBesideAccount
        // relies on that. An account must not be skipped in one array alone.
        for (GList *a = data->accounts; a && i < accountCount; a = a->next, i++) {
            PurpleAccount *account = (PurpleAccount *)a->data;
            names[i] = copyOf(purple_account_get_username(account));
            protocols[i] = copyOf(purple_account_get_protocol_id(account));
        }
        i = 0;
        for (GSList *g = groups; g; g = g->next) {
            const char *name = purple_group_get_name((PurpleGroup *)g->data);
            if (name)
                groupNames[i++] = copyOf(name);
        }
        if (!groupCount)
            groupNames[0] = copyOf("Buddies");
        fillSpin(accountSpin, names, accountCount);
        fillSpin(protocolSpin, protocols, accountCount);
        fillSpin(groupSpin, groupNames, groupSlots);
    } else {
        debugf("New buddy:  Unable to allocate the lists of accounts and groups.\n");
    }
    // Frees just the links of the list; the groups themselves belong to libpurple.
    g_slist_free(groups);
    freeArray(names, accountCount);
    freeArray(protocols, accountCount);
    freeArray(groupNames, groupSlots);
}

static void keepProtocolBesideAccount(HWND hwnd)
{
    // Asks without a buffer and takes the result as the index. When the third account is chosen,
    // the index is 2 and the protocol button moves to its own entry 2.
    LONG index = (LONG)LONGFROMMR(WinSendMsg(stackControl(hwnd, NB_ID_ACCOUNT), SPBM_QUERYVALUE, 0,
                                             MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    WinSendMsg(stackControl(hwnd, NB_ID_PROTOCOL), SPBM_SETCURRENTVALUE, MPFROMLONG(index), 0);
}

// Owns the entered text until the command is sent, so each earlier way out after a successful read
// frees it. The dialog stays open afterwards for the next buddy.
static void addBuddy(HWND hwnd)
{
    char *user = entryText(stackControl(hwnd, NB_ID_USER));
    if (!user)
        return;
    if (!*user) {
        checkedFree(user);
        refuse(hwnd, "You must specify the buddy's name!", ADD_BUDDY_TITLE);
        return;
    }
    char account[SPIN_VALUE_BYTES];
    char protocol[SPIN_VALUE_BYTES];
    char group[SPIN_VALUE_BYTES];
    spinValue(stackControl(hwnd, NB_ID_ACCOUNT), account);
    // The values are read in turn and the first empty one decides the message. protocol and group
    // stay unset after an earlier refusal, and are then not used.
    const char *refusal = NULL;
    if (!*account) {
        refusal = "You must specify a valid account!";
    } else {
        debugf("account = %s\n", account);
        spinValue(stackControl(hwnd, NB_ID_PROTOCOL), protocol);
        if (!*protocol) {
            // The protocol only follows the account, so an empty one is reported as a problem of
            // the account.
            refusal = "You must specify a valid account!";
        } else {
            spinValue(stackControl(hwnd, NB_ID_GROUP), group);
            if (!*group)
                refusal = "You must specify a valid group!";
        }
    }
    if (refusal) {
        checkedFree(user);
        refuse(hwnd, refusal, ADD_BUDDY_TITLE);
        return;
    }
    // The values lie in arrays on this stack, which end with the function, so thread 1 needs
    // copies of its own.
    char *accountCopy = (char *)checkedStrdup(account);
    char *protocolCopy = (char *)checkedStrdup(protocol);
    char *groupCopy = (char *)checkedStrdup(group);
    // The command needs all four texts; if one copy is missing, the others are released and
    // nothing is sent.
    if (!accountCopy || !protocolCopy || !groupCopy) {
        debugf("New buddy:  Unable to copy the buddy's account and group.\n");
        checkedFree(user);
        checkedFree(accountCopy);
        checkedFree(protocolCopy);
        checkedFree(groupCopy);
        return;
    }
    // The four strings go with the command and must not be touched here any more.
    ipcSendCommand(IPC_NEW_BUDDY, 4, (uintptr_t)user, (uintptr_t)accountCopy,
                   (uintptr_t)protocolCopy, (uintptr_t)groupCopy);
}

MRESULT EXPENTRY pmNewBuddyQuery(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        fillNewBuddyDialog(hwnd);
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case NB_ID_ADD:
            addBuddy(hwnd);
            break;
        case NB_ID_DONE:
            closeDialog(hwnd);
            break;
        }
        break;
    // Only a change of the account is followed. A change of the protocol button, which this very
    // step causes, is ignored and so can't start another round.
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == NB_ID_ACCOUNT && SHORT2FROMMP(mp1) == SPBN_CHANGE)
            keepProtocolBesideAccount(hwnd);
        break;
    case WM_CLOSE:
        closeDialog(hwnd);
        // The window has been destroyed by now, so the message is not passed on to the default
        // procedure.
        return 0;
    case WM_DESTROY: {
        // Read before WinDefWindowProc gets the message, while the data can still be reached.
        // Without data, only the frame field is reset.
        AddBuddyDialogData *data = (AddBuddyDialogData *)dialogData(hwnd);
        endDialog(data ? &data->menu : NULL, BL_CMD_ADD_BUDDY);
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] Add-group dialog */

static void addGroup(HWND hwnd)
{
    // This text is already a checked allocation, so unlike the spin values it can go to thread 1
    // without another copy; only the refusal of an empty name frees it here.
    char *name = entryText(stackControl(hwnd, NG_ID_NAME));
    if (!name)
        return;
    if (!*name) {
        checkedFree(name);
        refuse(hwnd, "You must specify the group's name!", ADD_GROUP_TITLE);
        return;
    }
    ipcSendCommand(IPC_NEW_GROUP, 1, (uintptr_t)name);
}

MRESULT EXPENTRY pmNewGroupQuery(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    // The group dialog has nothing to fill in; it only limits the length of the name, and only if
    // its data is there.
    case WM_CREATE:
        if (dialogData(hwnd))
            WinSendMsg(stackControl(hwnd, NG_ID_NAME), EM_SETTEXTLIMIT, MPFROMSHORT(ADD_TEXT_LIMIT),
                       0);
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case NG_ID_ADD:
            addGroup(hwnd);
            break;
        case NG_ID_DONE:
            closeDialog(hwnd);
            break;
        }
        break;
    case WM_CLOSE:
        closeDialog(hwnd);
        return 0;
    case WM_DESTROY: {
        AddGroupDialogData *data = (AddGroupDialogData *)dialogData(hwnd);
        // Enables "Add group" in the popup menu again and clears hwndNewGroupFrame, so the dialog
        // can be opened anew.
        endDialog(data ? &data->menu : NULL, BL_CMD_ADD_GROUP);
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
