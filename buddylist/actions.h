/* What the user does with the buddy list's entries: the four popup menus
 * and their commands, a double click opening a conversation or joining a
 * chat, renaming a
 * buddy in place, removals after a confirmation, sending files chosen in
 * the file dialog or dropped on a buddy, and the status dialog. Every
 * action ends in a command to thread 1; the list itself changes only when
 * libpurple reports back. GUI thread only. */
#ifndef PARLOVI_ACTIONS_H
#define PARLOVI_ACTIONS_H

#include "buddylist.h"

/* Commands of the popup menus (1004 and 1005: adddialogs.h). */
#define BL_CMD_SET_STATUS 1006
#define BL_CMD_REMOVE_SERVER 1007
#define BL_CMD_REMOVE_LOCAL 1008
#define BL_CMD_REMOVE_GROUP 1009
#define BL_CMD_SEND_FILE 1010
#define BL_CMD_SET_ALIAS 1011
#define BL_CMD_NEW_MESSAGE 1232
#define BL_CMD_VIEW_LOG 1233
#define BL_CMD_VIEW_CHAT_LOG 1234
#define BL_CMD_GET_INFO 1432
/* The chat popup (1104), "Add Chat..." of the background popup and of a
 * group's, which puts the chat in that group. */
#define BL_CMD_CHAT_JOIN 1534
#define BL_CMD_CHAT_AUTOJOIN 1535
#define BL_CMD_CHAT_ALIAS 1536
#define BL_CMD_CHAT_REMOVE 1537
#define BL_CMD_ADD_CHAT 1538
#define BL_CMD_GROUP_ADD_CHAT 1539

/* The question of a dropped file: the path, then the buddy's name. */
extern const char *confirmXfer;

/* WM_CONTROL of the container (CN_* code, notification data). */
MRESULT buddyListNotify(HWND hwnd, BuddyListWindowData *data, USHORT code, MPARAM mp2);
/* WM_COMMAND 1006 to 1011, 1232, 1233, 1432 and 1534 to 1539. */
MRESULT buddyListCommand(HWND hwnd, BuddyListWindowData *data, USHORT id);
/* WM_FILEDROPPED: asks, then sends the file or frees the request. */
MRESULT confirmDroppedFile(HWND hwnd, FileDropRequest *request);
/* Frees a request with its texts; null is ignored. */
void freeFileDropRequest(FileDropRequest *request);
/* WM_REMOVEBUDDY, before the node's record goes: a menu that stored it
 * forgets it, so that its command does nothing. */
void forgetMenuRecord(BuddyListWindowData *data, PurpleBlistNode *node);

/* [SECTION] The status dialog (setstatus.cpp) */

/* Opens the dialog, or brings the open one to the top; its frame or 0. */
HWND createSetStatusDialog(void);
MRESULT EXPENTRY pmSetStatus(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
