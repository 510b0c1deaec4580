/* The "Join Chat" dialog, opened from the buddy list's background popup
 * and the session manager's Session menu: the connected accounts whose
 * protocol has chats, and for the chosen one the fields its protocol asks
 * for. Join hands the fields to thread 1 (IPC_JOIN_CHAT) and closes the
 * dialog. The "Add Chat" dialog, from the background popup and libpurple's
 * request_add_chat, asks the same and the chat's alias and group; Add keeps
 * the chat in the buddy list (IPC_ADD_CHAT). GUI thread only. */
#ifndef PARLOVI_CHATDIALOGS_H
#define PARLOVI_CHATDIALOGS_H

#include "parlovi.h"
#include "pmwin.h"

/* The menu item of both menus that opens the dialog. */
#define CMD_JOIN_CHAT 1132

/* Opens the dialog, or brings the open one to the top. Nothing opens (it
 * is logged) when no connected account has chats. The frame, or 0. */
HWND createJoinChatDialog(void);
/* Opens the "Add Chat" dialog, or brings the open one to the top; with a
 * preset (the caller's still), one anew that starts from it: the account
 * chosen, the protocol's fields filled in for its name, its alias and
 * group. The frame, or 0 as for joining. */
HWND createAddChatDialog(const ChatPreset *preset);

MRESULT EXPENTRY pmJoinChatDialog(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
