/* The buddy list window: a frame "Buddy List" whose client stack holds the
 * tree of groups, buddies and chats, the transfer row and the five filter buttons.
 * Thread 1 addresses the buddy-list, conversation and transfer messages to
 * it (blistClientWin).
 *
 * [SECTION] Creation lists
 * [SECTION] Filter
 * [SECTION] Keys
 * [SECTION] Owner drawing
 * [SECTION] Creation and destruction
 * [SECTION] Window procedure */
#include "buddylist.h"

#include "actions.h"
#include "bridge.h"
#include "chatdialogs.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmcolor.h"
#include "pmgpi.h"
#include "pmmenu.h"
#include "pmpercent.h"
#include "pmresource.h"
#include "pmspin.h"
#include "purplelock.h"
#include "windowstacks.h"
#include "xferrow.h"

#include <purple.h>

#include <string.h>

#define BL_FRAME_FLAGS \
    (FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MAXBUTTON | FCF_HIDEBUTTON | FCF_ICON | FCF_TASKLIST)
#define BL_CONTAINER_STYLE (WS_VISIBLE | CCS_EXTENDSEL | CCS_AUTOPOSITION)
#define BL_XFERSPIN_STYLE (WS_VISIBLE | SPBS_MASTER | SPBS_JUSTRIGHT | SPBS_READONLY)
#define BL_VIEW_ATTRIBUTES (CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW)
#define BL_MENU_BACKGROUND 1000
#define BL_MENU_BUDDY 1001
#define BL_MENU_GROUP 1002
#define BL_MENU_CHAT 1104
#define BL_XFERROW_HEIGHT 0

/* [SECTION] Creation lists */

static WindowStackCreate *createBuddyListStacks(PurpleBuddyList *blist)
{
    WindowStackCreate *list = allocWindowStackCreate(3, sizeof(BuddyListWindowData), TRUE,
                                                     pmBuddyList, 8, 8, iniFile, "Buddy List",
                                                     WSC_PERSIST);
    WindowStackCreate *buttons = allocWindowStackCreate(5, 0, FALSE, NULL, 0, 0, 0, NULL,
                                                        WSC_HORIZONTAL);
    WindowStackCreate *xfers = allocWindowStackCreate(2, sizeof(void *), FALSE, NULL, 0, 0, 0, NULL,
                                                      WSC_HORIZONTAL);
    if (!list || !buttons || !xfers) {
        freeWindowStackCreate(list);
        freeWindowStackCreate(buttons);
        freeWindowStackCreate(xfers);
        return NULL;
    }
    for (USHORT id = BL_ID_FILTER_FIRST; id <= BL_ID_FILTER_LAST; id++)
        appendToWindowStack(buttons, WC_BUTTON, NULL, WS_VISIBLE, 20, 100, id,
                            id == BL_ID_FILTER_LAST ? BL_ID_CONTAINER : id + 1,
                            id == BL_ID_FILTER_FIRST ? BL_ID_CONTAINER : id - 1, NULL, NULL, 1, 0,
                            0, WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(xfers, WC_SPINBUTTON, NULL, BL_XFERSPIN_STYLE, 75, 100, BL_ID_XFERSPIN,
                        100, 1, NULL, NULL, 2, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(xfers, WC_PERCENTBAR, NULL, WS_VISIBLE, 25, 100, BL_ID_XFERBAR, 100,
                        BL_ID_XFERSPIN, NULL, NULL, 0, 0, 9, WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_CONTAINER, NULL, BL_CONTAINER_STYLE, 100, 100, BL_ID_CONTAINER,
                        BL_ID_FILTER_FIRST, BL_ID_FILTER_LAST, NULL, NULL, 2, 0, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, BL_XFERROW_HEIGHT,
                        BL_ID_XFERROW, 100, BL_ID_BUTTONROW, xfers, NULL, 0, 0, 9, 0);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 48, BL_ID_BUTTONROW, 100,
                        BL_ID_CONTAINER, buttons, NULL, 0, 0, 9, 0);
    ((BuddyListWindowData *)list->userData)->blist = blist;
    return list;
}

// The window's pointer at offset 0 is its creation list, whose userData is the
// BuddyListWindowData. NULL means no list is attached; pmBuddyList then leaves the message to the
// default procedure.
BuddyListWindowData *buddyListData(HWND hwnd)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (BuddyListWindowData *)list->userData : NULL;
}

/* [SECTION] Filter */

static ULONG msNow(void)
{
    // Milliseconds since the system started, in 32 bits, so the count wraps after about 49 days.
    // Use it only through unsigned differences, which stay right across the wrap: from 0xFFFFFFF0
    // to 0x10 gives 32.
    ULONG ms = 0;
    DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
    return ms;
}

/* Passes over the whole tree take at most a tenth of the GUI thread's
 * time while updates pour in (a large roster at sign-in), and come at most
 * four times a second. */
#define FULL_PASS_SHARE 10
#define FULL_PASS_INTERVAL_MS 250

/* One pass over the whole tree, with libpurple held for all of it. */
static void filterTree(HWND hwnd, BuddyListWindowData *data)
{
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (!cnr)
        return;
    ULONG start = msNow();
    {
        PurpleLockGuard lock;
        WinSendMsg(cnr, CM_FILTER, MPFROMP((PVOID)buddyListFilter),
                   MPFROMP((PVOID)(uintptr_t)data->filter));
    }
    g_slist_free(data->refilter);
    data->refilter = NULL;
    data->lastFilterMs = msNow();
    data->filterCostMs = data->lastFilterMs - start;
}

/* Sets the record's filtered bit as CM_FILTER does; TRUE when it changed. */
static BOOL filterRecord(BuddyRecord *record, ULONG filter)
{
    // The filter's result must be exactly TRUE or FALSE, as it is compared with a 0 or 1 below.
    BOOL shown = buddyListFilter(&record->core, (PVOID)(uintptr_t)filter);
    // CRA_FILTERED means hidden, the opposite of shown, so differing values mean that the record
    // is already right. Shown 1 with the bit clear is 1 != 0: nothing to do. Shown 0 with the bit
    // clear is 0 != 0, which is false, so the bit is flipped and the record hidden.
    if (shown != ((record->core.flRecordAttr & CRA_FILTERED) != 0))
        return FALSE;
    record->core.flRecordAttr ^= CRA_FILTERED;
    return TRUE;
}

/* The updated records and their groups: what a pass over the whole tree
 * would change after these updates. Each is filtered once however often
 * it was updated: a group's test looks at its buddies until one is shown,
 * and a roster's updates come a hundred to a group. The container lays
 * its rows out again once, not once per record. */
static void filterUpdated(HWND hwnd, BuddyListWindowData *data)
{
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (cnr) {
        PurpleLockGuard lock;
        GHashTable *done = g_hash_table_new(g_direct_hash, g_direct_equal);
        BOOL changed = FALSE;
        for (GSList *l = data->refilter; l; l = l->next) {
            BuddyRecord *record = (BuddyRecord *)l->data;
            if (g_hash_table_add(done, record))
                changed |= filterRecord(record, data->filter);
            MRESULT parent = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(record),
                                        MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
            if (parent && parent != (MRESULT)-1 && g_hash_table_add(done, (gpointer)parent))
                changed |= filterRecord((BuddyRecord *)parent, data->filter);
        }
        g_hash_table_destroy(done);
        if (changed)
            WinSendMsg(cnr, CM_INVALIDATERECORD, NULL, MPFROM2SHORT(0, 0));
    }
    g_slist_free(data->refilter);
    data->refilter = NULL;
}

/* After an update of node: a pass once the messages already queued are
 * handled. Updates that arrive before it runs share it. */
static void requestFiltering(HWND hwnd, BuddyListWindowData *data, PurpleBlistNode *node)
{
    debugf("Filtering all records.\n");
    {
        // The lock covers the read of ui_data. The list keeps bare record pointers, so a record
        // must leave refilter before it is freed, or filterUpdated would touch freed memory.
        PurpleLockGuard lock;
        if (node->ui_data)
            data->refilter = g_slist_prepend(data->refilter, node->ui_data);
    }
    // At most one WM_FILTERBLIST is under way. The record has joined the list above, so the
    // pending message will cover it.
    if (data->filterPending)
        return;
    // The flag is set only if the post succeeded. After a failure the record stays in the list and
    // the next update tries to post again; a flag set regardless would block filtering for good.
    if (WinPostMsg(hwnd, WM_FILTERBLIST, 0, 0))
        data->filterPending = TRUE;
}

/* WM_FILTERBLIST: while other messages wait (a roster arriving node by
 * node), the pass goes behind them; soon after another pass over the whole
 * tree, only the updated records are filtered. */
static void runRequestedFiltering(HWND hwnd, BuddyListWindowData *data)
{
    QMSG waiting;
    // PM_NOREMOVE leaves the waiting message in the queue. After a successful repost filterPending
    // stays TRUE, since a message is still under way. If the repost fails, the filtering is done
    // now instead of being lost.
    if (WinPeekMsg(WinQueryAnchorBlock(hwnd), &waiting, 0, 0, 0, PM_NOREMOVE) &&
        WinPostMsg(hwnd, WM_FILTERBLIST, 0, 0))
        return;
    data->filterPending = FALSE;
    // A pass that cost 80 ms asks for a pause of 800 ms. One of 10 ms gives 100, which is raised
    // to the minimum of 250.
    ULONG wait = data->filterCostMs * FULL_PASS_SHARE;
    if (wait < FULL_PASS_INTERVAL_MS)
        wait = FULL_PASS_INTERVAL_MS;
    if (msNow() - data->lastFilterMs < wait)
        filterUpdated(hwnd, data);
    else
        filterTree(hwnd, data);
}

/* WM_COMMAND of a filter button. */
static MRESULT toggleFilter(HWND hwnd, BuddyListWindowData *data, USHORT id)
{
    WindowStackItem *item = WinWindowStackFromID(hwnd, id);
    if (!item) {
        debugf("Unable to locate button control ID %d!\n", (int)id);
        return 0;
    }
    // Other controls can have ids below 1000 as well. The range must be checked before the id is
    // used as a shift count and as an index into the icons.
    if (id < BL_ID_FILTER_FIRST || id > BL_ID_FILTER_LAST)
        return 0;
    // The third button has k = 2 and owns bit 4 of the filter. Its image is BL_ICON_AVAILABLE + 2
    // while the bit is set and BL_ICON_FILTER_CLEAR + 2 while it is clear, so both icon groups
    // must keep the order of the buttons.
    int k = id - BL_ID_FILTER_FIRST;
    data->filter ^= 1UL << k;
    ULONG image = (data->filter & (1UL << k)) ? BL_ICON_AVAILABLE + k : BL_ICON_FILTER_CLEAR + k;
    setButtonImage(item->hwnd, data->icons[image - BL_FIRST_ICON]);
    // A click filters the whole tree at once, without the pause that applies to updates, because a
    // new filter value can affect any record.
    filterTree(hwnd, data);
    return 0;
}

/* Through the buttons' own command: all five set, then the clear ones of
 * the stored value cleared again. */
static void restoreFilter(HWND hwnd, BuddyListWindowData *data)
{
    // The command only toggles, so the start value has to be known. From 0 the first loop gives
    // 0x1F. For a stored 0x15 the second loop toggles bits 1 and 3, leaving 0x15, and each button
    // has its matching image. The filter ids must stay below 1000, or pmBuddyList would treat them
    // as menu commands.
    data->filter = 0;
    ULONG stored = (ULONG)queryIniInt(0, BLF_ALL);
    for (USHORT id = BL_ID_FILTER_FIRST; id <= BL_ID_FILTER_LAST; id++)
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    for (USHORT id = BL_ID_FILTER_FIRST; id <= BL_ID_FILTER_LAST; id++)
        if (!(stored & (1UL << (id - BL_ID_FILTER_FIRST))))
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // Only the five button bits can be reproduced. A stored 0x3F ends as 0x1F and is logged; the
    // window goes on with 0x1F and saves that when it is destroyed.
    if (data->filter != stored)
        debugf("Error restoring the filter state (sanity check bounced - bad INI value?).\n");
}

/* [SECTION] Keys */

static BOOL shownInTree(HWND cnr, PRECORDCORE record)
{
    RECTL r;
    QUERYRECORDRECT q = {sizeof q, record, CMA_TEXT};
    return WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&r), MPFROMP(&q)) != 0;
}

/* CN_SETFOCUS: the arrow keys go on from the cursor, so the tree keeps one
 * on an entry it shows, its first unless another has it. */
static void takeCursor(HWND cnr)
{
    MRESULT cursored = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP((PVOID)CMA_FIRST),
                                  MPFROMSHORT(CRA_CURSORED));
    if (cursored && cursored != (MRESULT)-1 && shownInTree(cnr, (PRECORDCORE)cursored))
        return;
    for (MRESULT r = WinSendMsg(cnr, CM_QUERYRECORD, NULL, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
         r && r != (MRESULT)-1;
         r = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))
        if (shownInTree(cnr, (PRECORDCORE)r)) {
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_CURSORED));
            return;
        }
}

/* [SECTION] Owner drawing */

static ULONG emblemResource(const char *protocolId)
{
    // Maps a libpurple protocol id to the resource number of its emblem, which must lie in the
    // range loaded into icons. Both Yahoo ids share 18.
    static const struct {
        const char *id;
        ULONG resource;
    } emblems[] = {
        {"prpl-aim", 7},           {"prpl-gg", 8},           {"prpl-icq", 9},
        {"prpl-irc", 10},          {"prpl-jabber", 11},      {"prpl-msn", 12},
        {"prpl-loubserp-mxit", 13}, {"prpl-myspace", 14},    {"prpl-novell", 15},
        {"prpl-qq", 16},           {"prpl-simple", 17},      {"prpl-yahoo", 18},
        {"prpl-yahoojp", 18},      {"prpl-zephyr", 19},
    };
    for (const auto &e : emblems)
        if (protocolId && strcmp(protocolId, e.id) == 0)
            return e.resource;
    // An unknown or NULL protocol id gives 0, and drawBuddyIcon then draws no emblem.
    return 0;
}

// Colour, mix and line type come from the presentation space, so the PRIM_LINE attributes have to
// be set before the call.
static void drawEdge(HPS hps, LONG x1, LONG y1, LONG x2, LONG y2)
{
    POINTL from = {x1, y1}, to = {x2, y2};
    GpiMove(hps, &from);
    GpiLine(hps, &to);
}

/* The icon of a buddy or chat entry: its fill by selection and use, its
 * cursor outline, the status or chat icon, the in-use overlay and the
 * protocol emblem. */
static BOOL drawBuddyIcon(HWND hwnd, BuddyListWindowData *data, MPARAM mp1, POWNERITEM item)
{
    if (!WinWindowStackFromID(hwnd, SHORT1FROMMP(mp1)) || !item || item->idItem == CMA_TREEICON)
        return FALSE;
    PCNRDRAWITEMINFO info = (PCNRDRAWITEMINFO)item->hItem;
    if (!info || !info->pRecord || item->idItem != CMA_ICON)
        return FALSE;
    BuddyRecord *record = (BuddyRecord *)info->pRecord;
    ULONG emblem;
    {
        PurpleLockGuard lock;
        PurpleBlistNodeType type =
            record->node ? purple_blist_node_get_type(record->node) : PURPLE_BLIST_OTHER_NODE;
        if (!record->core.hptrIcon ||
            (type != PURPLE_BLIST_BUDDY_NODE && type != PURPLE_BLIST_CHAT_NODE))
            return FALSE;
        PurpleAccount *account = type == PURPLE_BLIST_CHAT_NODE
                                     ? purple_chat_get_account((PurpleChat *)record->node)
                                     : purple_buddy_get_account((PurpleBuddy *)record->node);
        if (!account)
            return FALSE;
        emblem = emblemResource(purple_account_get_protocol_id(account));
    }
    ULONG now = item->fsAttribute, before = item->fsAttributeOld;
    BOOL selected = (now & CRA_SELECTED) != 0, inUse = (now & CRA_INUSE) != 0;
    /* By selected * 2 + inUse: color, back color, mix, back mix, set, symbol. */
    static const AREABUNDLE looks[4] = {
        {CLR_BACKGROUND, CLR_BACKGROUND, FM_LEAVEALONE, BM_LEAVEALONE, 0, PATSYM_SOLID, {0, 0}},
        {CLR_NEUTRAL, CLR_BACKGROUND, FM_OVERPAINT, BM_LEAVEALONE, 0, PATSYM_DIAG1, {0, 0}},
        {CLR_DARKGRAY, CLR_BACKGROUND, FM_OVERPAINT, BM_LEAVEALONE, 0, PATSYM_SOLID, {0, 0}},
        {CLR_BACKGROUND, CLR_DARKGRAY, FM_OVERPAINT, BM_OVERPAINT, 0, PATSYM_DIAG1, {0, 0}},
    };
    AREABUNDLE area = looks[selected * 2 + inUse];
    LINEBUNDLE line;
    memset(&line, 0, sizeof line);
    if ((now & CRA_CURSORED) && WinQueryFocus(HWND_DESKTOP) == item->hwnd) {
        line.lColor = CLR_DARKGRAY;
        line.usMixMode = FM_OVERPAINT;
        line.usType = LINETYPE_ALTERNATE;
    } else if (before & CRA_CURSORED) {
        line.lColor = CLR_DARKGRAY;
        line.usMixMode = FM_XOR;
        line.usType = LINETYPE_SOLID;
    } else {
        line.lColor = CLR_BACKGROUND;
        line.usMixMode = FM_LEAVEALONE;
        line.usType = LINETYPE_SOLID;
    }
    HPS hps = item->hps;
    RECTL r = item->rclItem;
    GpiSetAttrs(hps, PRIM_LINE, LBB_COLOR | LBB_MIX_MODE | LBB_TYPE, 0, &line);
    LONG left = r.xLeft - 4, bottom = r.yBottom - 4, right = r.xRight + 3, top = r.yTop + 3;
    drawEdge(hps, left, bottom, right, bottom);
    drawEdge(hps, left, top, right, top);
    drawEdge(hps, left, bottom, left, top);
    drawEdge(hps, right, bottom, right, top);
    GpiSetAttrs(hps, PRIM_AREA,
                ABB_COLOR | ABB_BACK_COLOR | ABB_MIX_MODE | ABB_BACK_MIX_MODE | ABB_SYMBOL, 0, &area);
    POINTL corner = {r.xLeft, r.yBottom};
    GpiMove(hps, &corner);
    POINTL opposite = {r.xRight, r.yTop};
    GpiBox(hps, DRO_FILL, &opposite, 0, 0);
    WinDrawPointer(hps, r.xLeft, r.yBottom, record->core.hptrIcon, DP_NORMAL);
    if (inUse)
        WinDrawPointer(hps, r.xLeft + (r.xRight - r.xLeft) / 2, r.yBottom + (r.yTop - r.yBottom) / 2,
                       data->icons[BL_ICON_INUSE - BL_FIRST_ICON], DP_MINI);
    if (emblem)
        WinDrawPointer(hps, r.xLeft, r.yBottom, data->icons[emblem - BL_FIRST_ICON], DP_MINI);
    item->fsAttributeOld = item->fsAttribute;
    return TRUE;
}

/* [SECTION] Creation and destruction */

void createBuddyListWin(PurpleBuddyList *blist)
{
    ULONG flags = BL_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK, "Buddy List",
                                    0, 0, 1, &client);
    if (!frame || !client) {
        debugf("Error creating buddy list window.\n");
        if (frame)
            WinDestroyWindow(frame);
        return;
    }
    blistFrameWin = frame;
    blistClientWin = client;
    if (blist) {
        PurpleLockGuard lock;
        // The window handle is kept as the list's ui_data; destroyBuddyList sets it back to NULL,
        // also under the lock.
        blist->ui_data = (gpointer)client;
    }
    SWP swp;
    if (WinQueryTaskSizePos(WinQueryAnchorBlock(frame), 0, &swp))
        WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy,
                        SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WindowStackCreate *list = createBuddyListStacks(blist);
    if (!list) {
        debugf("Error creating buddy list window.\n");
        return;
    }
    // Sent last, once the frame and the global handles are in place. buddyListData and controlOf
    // depend on this list, so the window's own handling cannot work before it is attached.
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
}

static void createBuddyList(HWND hwnd, BuddyListWindowData *data)
{
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (cnr) {
        CNRINFO info;
        memset(&info, 0, sizeof info);
        info.cb = sizeof info;
        info.flWindowAttr = BL_VIEW_ATTRIBUTES;
        WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
    }
    for (int k = 0; k < BL_ICON_COUNT; k++)
        data->icons[k] = WinLoadPointer(HWND_DESKTOP, 0, (ULONG)(k + BL_FIRST_ICON));
    data->hwndMenuBackground = WinLoadMenu(HWND_DESKTOP, 0, BL_MENU_BACKGROUND);
    data->hwndMenuBuddy = WinLoadMenu(HWND_DESKTOP, 0, BL_MENU_BUDDY);
    data->hwndMenuGroup = WinLoadMenu(HWND_DESKTOP, 0, BL_MENU_GROUP);
    data->hwndMenuChat = WinLoadMenu(HWND_DESKTOP, 0, BL_MENU_CHAT);
    data->chatIcon = WinLoadPointer(HWND_DESKTOP, 0, BL_ICON_CHAT);
    for (USHORT id = BL_ID_FILTER_FIRST; id <= BL_ID_FILTER_LAST; id++) {
        HWND button = stackControl(hwnd, id);
        if (button)
            WinSetWindowULong(button, QWL_STYLE, WinQueryWindowULong(button, QWL_STYLE) | BS_ICON);
    }
    restoreFilter(hwnd, data);
    /* The tree takes the keys: the stack itself uses none but Tab. */
    WinSetFocus(HWND_DESKTOP, cnr ? cnr : hwnd);
}

static void destroyBuddyList(HWND hwnd, BuddyListWindowData *data)
{
    freeXferRow(hwnd);
    g_slist_free(data->refilter);
    data->refilter = NULL;
    if (blistClientWin == hwnd) {
        blistFrameWin = 0;
        blistClientWin = 0;
    }
    setIniInt(0, (LONG)data->filter);
    for (HPOINTER &icon : data->icons) {
        if (icon)
            WinDestroyPointer(icon);
        icon = 0;
    }
    if (data->chatIcon)
        WinDestroyPointer(data->chatIcon);
    data->chatIcon = 0;
    HWND menus[] = {data->hwndMenuBackground, data->hwndMenuBuddy, data->hwndMenuGroup,
                    data->hwndMenuChat};
    for (HWND menu : menus)
        if (menu)
            WinDestroyWindow(menu);
    data->hwndMenuBackground = data->hwndMenuBuddy = data->hwndMenuGroup = data->hwndMenuChat = 0;
    if (data->blist) {
        PurpleLockGuard lock;
        data->blist->ui_data = NULL;
        debugf("Removing buddy list UI data.\n");
    }
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    if (!cnr)
        return;
    debugf("Cleaning up buddy list container window.\n");
    MRESULT first = WinSendMsg(cnr, CM_QUERYRECORD, NULL, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    clearSubTree(cnr, (BuddyRecord *)first);
    freeUninsertedRecords(cnr, data);
}

/* [SECTION] Window procedure */

/* The node message was handled: its answer still goes when the list
 * window goes before the answer reaches it. */
static void answerDropped(HWND, ULONG, MPARAM, MPARAM mp2)
{
    answerHandshake((HEV)mp2);
}

/* A dropped file still waiting for the user's yes goes with the list. */
static void fileRequestDropped(HWND, ULONG, MPARAM mp1, MPARAM)
{
    freeFileDropRequest((FileDropRequest *)mp1);
}

/* A node message's answer goes behind the log lines the window queued
 * while it handled it: thread 1 goes on only once the queue has room for
 * input again, so a flood of nodes and lines (a large roster) cannot keep
 * the queue from ever running empty. */
static void answerBehindQueue(HWND hwnd, MPARAM mp2)
{
    if (mp2 && !WinPostMsg(hwnd, WM_ANSWERQUEUED, 0, mp2))
        answerHandshake((HEV)mp2);
}

MRESULT EXPENTRY pmBuddyList(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    BuddyListWindowData *data = buddyListData(hwnd);
    if (!data)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    HWND cnr = stackControl(hwnd, BL_ID_CONTAINER);
    switch (msg) {
    case WM_CREATE:
        pmOnDroppedMsg(WM_ANSWERQUEUED, answerDropped);
        pmOnDroppedMsg(WM_FILEDROPPED, fileRequestDropped);
        createBuddyList(hwnd, data);
        return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) < 1000)
            return toggleFilter(hwnd, data, SHORT1FROMMP(mp1));
        return buddyListCommand(hwnd, data, SHORT1FROMMP(mp1));
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == BL_ID_CONTAINER && SHORT2FROMMP(mp1) == CN_SETFOCUS) {
            takeCursor(cnr);
            return 0;
        }
        if (SHORT1FROMMP(mp1) == BL_ID_CONTAINER)
            return buddyListNotify(hwnd, data, SHORT2FROMMP(mp1), mp2);
        if (SHORT1FROMMP(mp1) == BL_ID_XFERSPIN && SHORT2FROMMP(mp1) == SPBN_CHANGE) {
            showChosenXfer(hwnd);
            return 0;
        }
        break;
    case WM_DRAWITEM:
        return MRFROMLONG(drawBuddyIcon(hwnd, data, mp1, (POWNERITEM)mp2));
    case WM_MENUEND:
        if (mp2)
            WinShowWindow(HWNDFROMMP(mp2), FALSE);
        break;
    case WM_NEWNODE:
        if (cnr)
            createBuddyRecord(cnr, data, (PurpleBlistNode *)mp1);
        answerBehindQueue(hwnd, mp2);
        return 0;
    case WM_UPDATEBUDDY:
        if (cnr && updateBuddyNode(cnr, data, (PurpleBlistNode *)mp1))
            requestFiltering(hwnd, data, (PurpleBlistNode *)mp1);
        answerBehindQueue(hwnd, mp2);
        return 0;
    case WM_ANSWERQUEUED:
        answerHandshake((HEV)mp2);
        return 0;
    case WM_REMOVEBUDDY:
        forgetMenuRecord(data, (PurpleBlistNode *)mp1);
        if (cnr)
            removeBuddyNode(cnr, data, (PurpleBlistNode *)mp1);
        answerHandshake((HEV)mp2);
        return 0;
    case WM_FILEDROPPED:
        return confirmDroppedFile(hwnd, (FileDropRequest *)mp1);
    case WM_ADDCHATREQUEST:
        createAddChatDialog((ChatPreset *)mp1);
        freeChatPreset((ChatPreset *)mp1);
        return 0;
    case WM_FILTERBLIST:
        runRequestedFiltering(hwnd, data);
        return 0;
    case WM_SETVISBLIST:
        WinSetWindowPos(WinQueryWindow(hwnd, QW_PARENT), HWND_TOP, 0, 0, 0, 0,
                        SHORT1FROMMP(mp1) ? SWP_SHOW | SWP_ZORDER : SWP_HIDE);
        return 0;
    case WM_SHOWBLIST:
        WinShowWindow(WinQueryWindow(hwnd, QW_PARENT), TRUE);
        return 0;
    case WM_DESTROYBLIST:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_NEWCONV:
        handleNewConv(hwnd, (PurpleConversation *)mp1, (HEV)(uintptr_t)mp2);
        return 0;
    case WM_XFERADD:
        addXferToRow(hwnd, (PurpleXfer *)mp1);
        answerHandshake((HEV)mp2);
        return 0;
    case WM_XFERDESTROY:
        removeXferFromRow(hwnd, (PurpleXfer *)mp1);
        answerHandshake((HEV)mp2);
        return 0;
    case WM_XFERPROGRESS:
        showXferProgress(hwnd, (PurpleXfer *)mp1);
        return 0;
    case WM_WRITECONV:
        handleWriteConv(hwnd, (WriteConvRecord *)mp1, (HEV)(uintptr_t)mp2);
        return 0;
    case WM_CLOSE:
        WinShowWindow(WinQueryWindow(hwnd, QW_PARENT), FALSE);
        return 0;
    case WM_DESTROY:
        destroyBuddyList(hwnd, data);
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
