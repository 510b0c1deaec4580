/* The "Join Chat" dialog, opened from the buddy list's background popup
 * and the session manager's Session menu: the connected accounts whose
 * protocol has chats, and for the chosen one the fields its protocol asks
 * for. Join hands the fields to thread 1 (IPC_JOIN_CHAT) and closes the
 * dialog. GUI thread only. */
#ifndef PARLOVI_CHATDIALOGS_H
#define PARLOVI_CHATDIALOGS_H

#include "parlovi.h"
#include "pmwin.h"

/* The menu item of both menus that opens the dialog. */
#define CMD_JOIN_CHAT 1132

/* Opens the dialog, or brings the open one to the top. Nothing opens (it
 * is logged) when no connected account has chats. The frame, or 0. */
HWND createJoinChatDialog(void);

MRESULT EXPENTRY pmJoinChatDialog(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
