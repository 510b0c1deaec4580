/* The buddy list: the window that shows libpurple's buddy list as a tree of
 * groups and buddies (blistClientWin), and the model behind it: one
 * BuddyRecord per group or buddy node, and the presence filter.
 *
 * Everything here runs on the GUI thread and reads libpurple only under the
 * libpurple lock. */
#ifndef PARLOVI_BUDDYLIST_H
#define PARLOVI_BUDDYLIST_H

#include "parlovi.h"
#include "pmcontainer.h"
#include "pmwin.h"

typedef struct _PurpleBuddyList PurpleBuddyList;
typedef struct _GSList GSList;

/* [SECTION] Filter flags: a set bit shows buddies of that presence class */
#define BLF_AVAILABLE 0x01
#define BLF_AWAY 0x02
#define BLF_UNAVAILABLE 0x04
#define BLF_INVISIBLE 0x08
#define BLF_OFFLINE 0x10
#define BLF_ALL 0x1F

/* [SECTION] Pointer resources, stored in icons[id - BL_FIRST_ICON] */
#define BL_FIRST_ICON 2
#define BL_ICON_COUNT 25
#define BL_ICON_AVAILABLE 2
#define BL_ICON_AWAY 3
#define BL_ICON_UNAVAILABLE 4
#define BL_ICON_INVISIBLE 5
#define BL_ICON_OFFLINE 6
#define BL_ICON_GROUP 20
#define BL_ICON_FILTER_CLEAR 21 /* 21 + k: filter button 100 + k with its flag clear */
#define BL_ICON_INUSE 26

/* [SECTION] Control ids (BL_ID_CONTAINER, 1, lives beside BuddyRecord in parlovi.h) */
#define BL_ID_BUTTONROW 2
#define BL_ID_XFERROW 3
#define BL_ID_FILTER_FIRST 100 /* 100 + k owns the flag 1 << k */
#define BL_ID_FILTER_LAST 104
#define BL_ID_XFERSPIN 200
#define BL_ID_XFERBAR 201

/* The window's own: runs the filtering pass that updates asked for. */
#define WM_FILTERBLIST (WM_USER + 0x40)
/* The window's own: posts the handshake semaphore in mp2, behind what the
 * window queued while it handled a new node or an update (its log lines). */
#define WM_ANSWERQUEUED (WM_USER + 0x41)

/* Private data of the buddy list window: the userData of its top-level
 * creation list. */
typedef struct _BuddyListWindowData {
    PurpleBuddyList *blist;
    ULONG filter;
    HPOINTER icons[BL_ICON_COUNT];
    HWND hwndMenuBackground;  /* popup 1000 */
    HWND hwndMenuBuddy;       /* popup 1001; its window pointer: the record */
    HWND hwndNewBuddyFrame;
    HWND hwndNewGroupFrame;
    HWND hwndMenuGroup;       /* popup 1002; its window pointer: the record */
    HWND hwndMenuChat;        /* popup 1204; its window pointer: the record */
    /* Records allocated and not inserted yet: the clearing walk of the tree
     * cannot reach them. */
    GSList *uninserted;
    /* A WM_FILTERBLIST is on its way; updates meanwhile post no other. */
    BOOL filterPending;
    /* Records updated since the last pass over the whole tree: between
     * such passes only they and their groups are filtered again. */
    GSList *refilter;
    ULONG lastFilterMs;       /* when the last pass over the whole tree ended */
    ULONG filterCostMs;       /* how long it took */
} BuddyListWindowData;

/* [SECTION] Model (model.cpp) */

/* Whether the node would be shown under filter. */
BOOL nodeIsVisible(PurpleBlistNode *node, ULONG filter);
/* The CM_FILTER function; storage is the filter value itself. */
BOOL buddyListFilter(PRECORDCORE record, PVOID storage);
/* Prepends the groups among node, its following siblings and their
 * descendants to list; the caller frees it with g_slist_free. */
GSList *findGroups(PurpleBlistNode *node, GSList *list);
/* Removes record, its descendants and its following siblings, detaching
 * each from its node. */
void clearSubTree(HWND hwndCnr, BuddyRecord *record);

/* Makes a copy of text the record's text (pszTree), freeing the one it
 * had; FALSE when the text was the same or could not be copied. */
BOOL setRecordText(BuddyRecord *record, const char *text);
/* WM_NEWNODE: the node's record, allocated and hidden, not inserted. */
BuddyRecord *createBuddyRecord(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node);
/* WM_UPDATEBUDDY: creates, inserts or refreshes the node's record and its
 * group's. TRUE when the tree is to be filtered again. */
BOOL updateBuddyNode(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node);
/* WM_REMOVEBUDDY: removes and frees the node's record. */
void removeBuddyNode(HWND hwndCnr, BuddyListWindowData *data, PurpleBlistNode *node);
/* At the window's end: detaches and frees the records never inserted. */
void freeUninsertedRecords(HWND hwndCnr, BuddyListWindowData *data);

/* [SECTION] Window (buddylist.cpp) */

/* Builds the hidden buddy list window for blist (blistFrameWin,
 * blistClientWin); the session manager calls it on WM_NEWBLIST. */
void createBuddyListWin(PurpleBuddyList *blist);
MRESULT EXPENTRY pmBuddyList(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* The window's data, or null. */
BuddyListWindowData *buddyListData(HWND hwnd);

#endif
