/* The add-buddy and add-group dialogs, opened from the buddy list's
 * background popup menu (1004 "Add ~Buddy...", 1005 "Add ~Group...").
 * Each Add hands copies of the typed texts to thread 1 (IPC_NEW_BUDDY,
 * IPC_NEW_GROUP) and leaves the dialog open; Done or closing the frame
 * ends it. GUI thread only. */
#ifndef PARLOVI_ADDDIALOGS_H
#define PARLOVI_ADDDIALOGS_H

#include "buddylist.h"

typedef struct _GList GList;

/* Menu items of the background popup that open the dialogs; each is
 * disabled while its dialog is open. */
#define BL_CMD_ADD_BUDDY 1004
#define BL_CMD_ADD_GROUP 1005

/* Private data of the add-buddy dialog (userData of its top-level list). */
typedef struct _AddBuddyDialogData {
    GList *accounts; /* libpurple's, read only while the dialog is built */
    HWND menu;       /* the background popup, whose 1004 is enabled again at the end */
} AddBuddyDialogData;

/* Private data of the add-group dialog. */
typedef struct _AddGroupDialogData {
    HWND menu;       /* the background popup, whose 1005 is enabled again at the end */
} AddGroupDialogData;

/* Command 1004 of the buddy list window whose data is given: opens the
 * add-buddy dialog, records its frame in hwndNewBuddyFrame and disables
 * 1004 of hwndMenuBackground. Nothing opens (and it is logged) while one
 * is open already or when libpurple has no account. The new frame, or 0. */
HWND createAddBuddyDialog(BuddyListWindowData *blist);
/* Command 1005: the same for the add-group dialog, hwndNewGroupFrame and
 * item 1005. */
HWND createAddGroupDialog(BuddyListWindowData *blist);

MRESULT EXPENTRY pmNewBuddyQuery(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY pmNewGroupQuery(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
