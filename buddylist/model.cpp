/* The buddy list model: a container record for every group, buddy and chat
 * node,
 * created, inserted, refreshed and removed as libpurple reports its nodes,
 * and the presence filter that hides records.
 *
 * Every row shows a copy of its text that the record owns: libpurple frees
 * an alias or a group name right after it reports the change, and thread 1
 * hands reports over later, while the list paints.
 *
 * [SECTION] Visibility
 * [SECTION] Records
 * [SECTION] Updates
 * [SECTION] Removal and clearing */
#include "buddylist.h"

#include "actions.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "purplelock.h"

#include <purple.h>

#include <string.h>

/* [SECTION] Visibility */

/* Tested in this order: a buddy with several active primitives counts as
 * the first of them. */
static const struct {
    PurpleStatusPrimitive primitive;
    // Each class carries a single bit, and both away primitives share BLF_AWAY, so the away button
    // governs them together.
    ULONG flag;
    // A resource id, not an index: iconOf subtracts BL_FIRST_ICON, so BL_ICON_AWAY (3) is read
    // from icons[1].
    ULONG icon;
} presenceClasses[] = {
    {PURPLE_STATUS_AVAILABLE, BLF_AVAILABLE, BL_ICON_AVAILABLE},
    {PURPLE_STATUS_OFFLINE, BLF_OFFLINE, BL_ICON_OFFLINE},
    {PURPLE_STATUS_UNAVAILABLE, BLF_UNAVAILABLE, BL_ICON_UNAVAILABLE},
    {PURPLE_STATUS_INVISIBLE, BLF_INVISIBLE, BL_ICON_INVISIBLE},
    {PURPLE_STATUS_AWAY, BLF_AWAY, BL_ICON_AWAY},
    {PURPLE_STATUS_EXTENDED_AWAY, BLF_AWAY, BL_ICON_AWAY},
};

/* The index in presenceClasses of the buddy's first active primitive, or
 * -1. One walk over the presence's statuses finds what testing each
 * primitive in the table's order finds with a walk per primitive tested:
 * filtering asks this of every buddy of a group until one is shown. */
static int presenceClassOf(PurpleBuddy *buddy)
{
    PurplePresence *presence = purple_buddy_get_presence(buddy);
    if (!presence)
        return -1;
    int first = -1;
    for (GList *l = purple_presence_get_statuses(presence); l && first != 0; l = l->next) {
        PurpleStatus *status = (PurpleStatus *)l->data;
        if (!purple_status_is_active(status))
            continue;
        PurpleStatusPrimitive primitive =
            purple_status_type_get_primitive(purple_status_get_type(status));
        for (int i = 0; i < (int)G_N_ELEMENTS(presenceClasses) && (first < 0 || i < first); i++)
            if (presenceClasses[i].primitive == primitive) {
                first = i;
                break;
            }
    }
    return first;
}

BOOL nodeIsVisible(PurpleBlistNode *node, ULONG filter)
{
    if (!node)
        return FALSE;
    PurpleLockGuard lock;
    /* A chat can be joined while its account is signed in. */
    if (purple_blist_node_get_type(node) == PURPLE_BLIST_CHAT_NODE)
        return (filter & BLF_AVAILABLE) && purple_account_is_connected(
                                               purple_chat_get_account((PurpleChat *)node));
    if (purple_blist_node_get_type(node) != PURPLE_BLIST_BUDDY_NODE) {
        for (PurpleBlistNode *child = node->child; child; child = child->next)
            if (nodeIsVisible(child, filter))
                return TRUE;
        return FALSE;
    }
    PurpleBuddy *buddy = (PurpleBuddy *)node;
    PurpleAccount *account = purple_buddy_get_account(buddy);
    if (!account || !purple_account_is_connected(account))
        return FALSE;
    int k = presenceClassOf(buddy);
    return k >= 0 && (presenceClasses[k].flag & filter) != 0;
}

// The cast relies on core being the first member of BuddyRecord. A record whose node was already
// detached is filtered out instead of being followed to a node that may be gone.
BOOL buddyListFilter(PRECORDCORE record, PVOID storage)
{
    BuddyRecord *r = (BuddyRecord *)record;
    if (!r || !r->node)
        return FALSE;
    return nodeIsVisible(r->node, (ULONG)(uintptr_t)storage);
}

// Siblings are handled by the loop and children by recursion, so the stack grows with the depth of
// the tree, not with the number of buddies. Prepending reverses the order: groups A, B come back
// as B, A. Only the list cells belong to the caller, not the nodes.
GSList *findGroups(PurpleBlistNode *node, GSList *list)
{
    PurpleLockGuard lock;
    for (; node; node = node->next) {
        if (purple_blist_node_get_type(node) == PURPLE_BLIST_GROUP_NODE)
            list = g_slist_prepend(list, node);
        if (node->child)
            list = findGroups(node->child, list);
    }
    return list;
}

/* [SECTION] Records */

static HPOINTER iconOf(const BuddyListWindowData *data, ULONG id)
{
    return data->icons[id - BL_FIRST_ICON];
}

static BOOL hasRecordKind(PurpleBlistNode *node)
{
    PurpleBlistNodeType type = purple_blist_node_get_type(node);
    return type == PURPLE_BLIST_GROUP_NODE || type == PURPLE_BLIST_BUDDY_NODE ||
           type == PURPLE_BLIST_CHAT_NODE;
}

static BOOL isGroup(PurpleBlistNode *node)
{
    return purple_blist_node_get_type(node) == PURPLE_BLIST_GROUP_NODE;
}

/* The record's text by kind; FALSE for a kind the list does not know. */
static BOOL nodeText(PurpleBlistNode *node, const char **text)
{
    switch (purple_blist_node_get_type(node)) {
    case PURPLE_BLIST_GROUP_NODE: *text = purple_group_get_name((PurpleGroup *)node); return TRUE;
    case PURPLE_BLIST_CONTACT_NODE: *text = purple_contact_get_alias((PurpleContact *)node); return TRUE;
    case PURPLE_BLIST_BUDDY_NODE: *text = purple_buddy_get_contact_alias((PurpleBuddy *)node); return TRUE;
    case PURPLE_BLIST_CHAT_NODE: *text = purple_chat_get_name((PurpleChat *)node); return TRUE;
    default: return FALSE;
    }
}

/* A new record's icon: a buddy's shows offline until its first update. */
static HPOINTER firstIcon(const BuddyListWindowData *data, PurpleBlistNode *node)
{
    switch (purple_blist_node_get_type(node)) {
    case PURPLE_BLIST_GROUP_NODE: return iconOf(data, BL_ICON_GROUP);
    case PURPLE_BLIST_CHAT_NODE: return data->chatIcon;
    default: return iconOf(data, BL_ICON_OFFLINE);
    }
}

BOOL setRecordText(BuddyRecord *record, const char *text)
{
    PSZ old = record->core.pszTree;
    if (old && text && strcmp(old, text) == 0)
        return FALSE;
    char *copy = NULL;
    if (text && !(copy = (char *)checkedStrdup(text))) {
        debugf("Buddy list:  Unable to copy the text %s for its row.\n", text);
        return FALSE;
    }
    record->core.pszTree = copy;
    if (old)
        checkedFree(old);
    return TRUE;
}

/* The open conversation a node's record stands for: a buddy's IM, or a
 * kept chat the user is in. Called under the lock. */
static PurpleConversation *openConversationOf(PurpleBlistNode *node)
{
    if (PURPLE_BLIST_NODE_IS_BUDDY(node)) {
        PurpleBuddy *buddy = (PurpleBuddy *)node;
        return purple_find_conversation_with_account(
            PURPLE_CONV_TYPE_IM, purple_buddy_get_name(buddy), purple_buddy_get_account(buddy));
    }
    if (!PURPLE_BLIST_NODE_IS_CHAT(node))
        return NULL;
    PurpleAccount *account = purple_chat_get_account((PurpleChat *)node);
    for (GList *l = purple_get_chats(); l; l = l->next) {
        PurpleConversation *conv = (PurpleConversation *)l->data;
        if (purple_conversation_get_account(conv) == account &&
            !purple_conv_chat_has_left(PURPLE_CONV_CHAT(conv)) &&
            purple_blist_find_chat(account, purple_conversation_get_name(conv)) ==
                (PurpleChat *)node)
            return conv;
    }
    return NULL;
}

/* A buddy whose account comes back finds its conversation still open, and
 * a chat kept while its window is open finds that window: the record is
 * marked in use by it. Called under the lock. */
static void linkOpenConversation(BuddyRecord *record)
{
    PurpleConversation *conv = openConversationOf(record->node);
    HWND client = conv ? (HWND)(uintptr_t)conv->ui_data : 0;
    if (!client)
        return;
    record->hwndConvClient = client;
    record->hwndConvFrame = WinQueryWindow(client, QW_PARENT);
    record->core.flRecordAttr |= CRA_INUSE;
}

BuddyRecord *createBuddyRecord(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node)
{
    if (!node || !data)
        return NULL;
    PurpleLockGuard lock;
    if (!hasRecordKind(node))
        return NULL;
    const char *text = NULL;
    nodeText(node, &text);
    if (node->ui_data) {
        debugf("Attempted to allocate a new node that already had UI data!:  Node = 0x%08lx, "
               "RC = 0x%08lx\n",
               (unsigned long)(uintptr_t)node, (unsigned long)(uintptr_t)node->ui_data);
        return NULL;
    }
    BuddyRecord *record = (BuddyRecord *)WinSendMsg(
        hwndCnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(BuddyRecord) - sizeof(RECORDCORE)),
        MPFROMLONG(1));
    if (!record) {
        debugf("Unable to allocate a new RECORDCORE structure for a buddy!\n");
        return NULL;
    }
    node->ui_data = record;
    record->node = node;
    record->core.flRecordAttr = CRA_FILTERED;
    setRecordText(record, text);
    record->core.hptrIcon = firstIcon(data, node);
    record->hwndConvFrame = 0;
    record->hwndConvClient = 0;
    linkOpenConversation(record);
    record->inserted = FALSE;
    data->uninserted = g_slist_prepend(data->uninserted, record);
    debugf("Record created for %s.\n", text ? text : "");
    return record;
}

/* [SECTION] Updates */

/* The nearest ancestor that has a record or gets one: the buddy's group,
 * even before libpurple reported that group as a node. */
static PurpleBlistNode *recordAncestor(PurpleBlistNode *node)
{
    // For a buddy the chain is contact, then group: the contact has no record and is no group, so
    // the walk passes over it and stops at the group.
    for (PurpleBlistNode *p = node->parent; p; p = p->parent)
        if (p->ui_data || isGroup(p))
            return p;
    return NULL;
}

// Puts the record first under parent, or first at the root level when parent is null. On failure
// it stays in data->uninserted with inserted FALSE, so the next update tries again and
// freeUninsertedRecords can still reach it.
static void insertRecord(HWND hwndCnr, BuddyListWindowData *data, BuddyRecord *record,
                         BuddyRecord *parent)
{
    const char *text = record->core.pszTree ? record->core.pszTree : "";
    if (parent)
        debugf("Inserting record for %s under parent %s.\n", text,
               parent->core.pszTree ? parent->core.pszTree : "");
    else
        debugf("Inserting record for %s at the root level.\n", text);
    RECORDINSERT insert;
    memset(&insert, 0, sizeof insert);
    insert.cb = sizeof insert;
    insert.pRecordOrder = (PRECORDCORE)CMA_FIRST;
    insert.pRecordParent = parent ? &parent->core : NULL;
    insert.zOrder = CMA_TOP;
    insert.cRecordsInsert = 1;
    insert.fInvalidateRecord = TRUE;
    if (!WinSendMsg(hwndCnr, CM_INSERTRECORD, MPFROMP(record), MPFROMP(&insert))) {
        debugf("Failed to insert the record for %s.\n", text);
        return;
    }
    record->inserted = TRUE;
    // The container owns the record now; left in this list it would be freed a second time at the
    // window's end.
    data->uninserted = g_slist_remove(data->uninserted, record);
    if (parent) {
        debugf("Expanding the parent: %s.\n", parent->core.pszTree ? parent->core.pszTree : "");
        WinSendMsg(hwndCnr, CM_EXPANDTREE, MPFROMP(parent), 0);
    }
}

static void invalidateRecord(HWND hwndCnr, BuddyRecord *record)
{
    PRECORDCORE one = &record->core;
    WinSendMsg(hwndCnr, CM_INVALIDATERECORD, MPFROMP(&one), MPFROM2SHORT(1, 0));
}

/* A contact has no row: its alias shows in the rows of its buddies that
 * have none of their own. */
static void refreshContactRows(HWND hwndCnr, PurpleBlistNode *contact)
{
    for (PurpleBlistNode *b = contact->child; b; b = b->next) {
        BuddyRecord *record = (BuddyRecord *)b->ui_data;
        if (record && purple_blist_node_get_type(b) == PURPLE_BLIST_BUDDY_NODE &&
            setRecordText(record, purple_buddy_get_contact_alias((PurpleBuddy *)b)) &&
            record->inserted)
            invalidateRecord(hwndCnr, record);
    }
}

BOOL updateBuddyNode(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node)
{
    if (!node || !data)
        return FALSE;
    PurpleLockGuard lock;
    if (purple_blist_node_get_type(node) == PURPLE_BLIST_CONTACT_NODE) {
        refreshContactRows(hwndCnr, node);
        return FALSE;
    }
    if (!node->ui_data)
        createBuddyRecord(hwndCnr, data, node);
    BuddyRecord *record = (BuddyRecord *)node->ui_data;
    if (!record)
        return FALSE;
    const char *text = NULL;
    if (!nodeText(node, &text)) {
        debugf("UPDATEBUDDY was called for node 0x%08lx, but I don't know what type of node it "
               "is.\n",
               (unsigned long)(uintptr_t)node);
        return FALSE;
    }
    debugf("Buddy update received for %s.\n", text ? text : "");
    setRecordText(record, text);
    if (purple_blist_node_get_type(node) == PURPLE_BLIST_BUDDY_NODE) {
        int k = presenceClassOf((PurpleBuddy *)node);
        if (k >= 0)
            record->core.hptrIcon = iconOf(data, presenceClasses[k].icon);
    }
    BuddyRecord *parent = NULL;
    PurpleBlistNode *ancestor = recordAncestor(node);
    if (ancestor) {
        updateBuddyNode(hwndCnr, data, ancestor);
        parent = (BuddyRecord *)ancestor->ui_data;
    }
    if (!record->inserted) {
        insertRecord(hwndCnr, data, record, parent);
    } else {
        debugf("Invalidating record for %s.\n", text ? text : "");
        invalidateRecord(hwndCnr, record);
    }
    return TRUE;
}

/* [SECTION] Removal and clearing */

/* Closes the conversation window still open for the record. */
static void closeConversation(BuddyRecord *record)
{
    if (record->hwndConvFrame)
        WinDestroyWindow(record->hwndConvFrame);
    // Cleared so that a later call does not destroy the same window twice.
    record->hwndConvFrame = 0;
    record->hwndConvClient = 0;
}

/* Frees the record, removing it first when it is inserted, and then its
 * text: a record the container kept shows none. */
static void freeRecord(HWND hwndCnr, BuddyRecord *record, BOOL inserted)
{
    PSZ text = record->core.pszTree;
    record->core.pszTree = NULL;
    PRECORDCORE one = &record->core;
    if (inserted)
        WinSendMsg(hwndCnr, CM_REMOVERECORD, MPFROMP(&one),
                   MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
    else
        WinSendMsg(hwndCnr, CM_FREERECORD, MPFROMP(&one), MPFROMLONG(1));
    if (text)
        checkedFree(text);
}

/* Every record is detached just before it is freed: commands still
 * unread that name it are stale from here. */
static void detach(BuddyRecord *record)
{
    ipcObjectGone(record);
    PurpleLockGuard lock;
    if (record->node)
        record->node->ui_data = NULL;
    record->node = NULL;
}

static BuddyRecord *queryRecord(HWND hwndCnr, BuddyRecord *record, USHORT cmd);

/* The container frees an inserted record's children with it. libpurple
 * removes a group that still holds buddies when it moves the group: their
 * nodes must not keep pointing at freed records, and their next updates
 * make new ones. */
static void releaseChildren(HWND hwndCnr, BuddyListWindowData *data, BuddyRecord *record)
{
    for (BuddyRecord *child = queryRecord(hwndCnr, record, CMA_FIRSTCHILD); child;
         child = queryRecord(hwndCnr, child, CMA_NEXT)) {
        releaseChildren(hwndCnr, data, child);
        forgetMenuRecord(data, child->node);
        detach(child);
        data->refilter = g_slist_remove_all(data->refilter, child);
        if (child->core.pszTree)
            checkedFree(child->core.pszTree);
        child->core.pszTree = NULL;
    }
}

void removeBuddyNode(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node)
{
    if (!node || !data)
        return;
    BuddyRecord *record;
    {
        PurpleLockGuard lock;
        if (!hasRecordKind(node))
            return;
        record = (BuddyRecord *)node->ui_data;
        if (!record) {
            debugf("Removed node 0x%08lx had no container record.\n",
                   (unsigned long)(uintptr_t)node);
            return;
        }
    }
    detach(record);
    data->refilter = g_slist_remove_all(data->refilter, record);
    BuddyRecord *parent = NULL;
    if (record->inserted) {
        MRESULT r = WinSendMsg(hwndCnr, CM_QUERYRECORD, MPFROMP(record),
                               MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
        if (r != (MRESULT)-1)
            parent = (BuddyRecord *)r;
    }
    /* libpurple takes an account's buddies out as it signs off: their
     * conversations stay open, to be used again when it is back. */
    const char *text = record->core.pszTree ? record->core.pszTree : "";
    if (!record->inserted) {
        debugf("Removing record: %s\n", text);
        data->uninserted = g_slist_remove(data->uninserted, record);
    } else {
        debugf("Removing inserted record: %s\n", text);
        releaseChildren(hwndCnr, data, record);
    }
    freeRecord(hwndCnr, record, record->inserted);
    if (parent && parent->node && !nodeIsVisible(parent->node, data->filter))
        WinSendMsg(hwndCnr, CM_SETRECORDEMPHASIS, MPFROMP(parent),
                   MPFROM2SHORT(TRUE, CRA_FILTERED));
}

// Turns the error reply -1 into null, so callers have one value that means no such record.
static BuddyRecord *queryRecord(HWND hwndCnr, BuddyRecord *record, USHORT cmd)
{
    MRESULT r = WinSendMsg(hwndCnr, CM_QUERYRECORD, MPFROMP(record),
                           MPFROM2SHORT(cmd, CMA_ITEMORDER));
    return r == (MRESULT)-1 ? NULL : (BuddyRecord *)r;
}

void clearSubTree(HWND hwndCnr, BuddyRecord *record)
{
    if (!record || record == (BuddyRecord *)-1)
        return;
    if (record->core.pszTree)
        debugf("Removing buddy %s from container.\n", record->core.pszTree);
    clearSubTree(hwndCnr, queryRecord(hwndCnr, record, CMA_FIRSTCHILD));
    clearSubTree(hwndCnr, queryRecord(hwndCnr, record, CMA_NEXT));
    detach(record);
    closeConversation(record);
    freeRecord(hwndCnr, record, TRUE);
}

void freeUninsertedRecords(HWND hwndCnr, BuddyListWindowData *data)
{
    while (data->uninserted) {
        BuddyRecord *record = (BuddyRecord *)data->uninserted->data;
        data->uninserted = g_slist_delete_link(data->uninserted, data->uninserted);
        detach(record);
        closeConversation(record);
        freeRecord(hwndCnr, record, FALSE);
    }
}
