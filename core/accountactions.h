/* The protocol's actions of a connected account ("Set User Info...",
 * "Change Password...", a server's commands) as items of the session
 * manager's "Account Actions" submenus. Thread 1 lists them for a menu
 * about to open and runs the one chosen; the GUI keeps only their labels. */
#ifndef PARLOVI_ACCOUNTACTIONS_H
#define PARLOVI_ACCOUNTACTIONS_H

#include "parlovi.h"

/* The labels of an account's actions (WM_ACCOUNTACTIONS), checked, each
 * label a checked copy; a null label is a separator. */
typedef struct _ActionList {
    HWND menu;              /* the menu they were asked for */
    ULONG request;          /* the IPC_ACTIONS_LIST it answers */
    PurpleAccount *account; /* named only, never read by the GUI */
    BOOL connected;         /* FALSE: the account has no connection, count is 0 */
    ULONG count;
    char *labels[1];
} ActionList;

/* Either thread; null is ignored. */
void freeActionList(ActionList *list);

/* [SECTION] The channel */

/* IPC_ACTIONS_LIST: thread 1 posts an ActionList of the account's actions
 * to window, with menu and request as given. */
BOOL ipcSendActionsList(HWND window, HWND menu, ULONG request, PurpleAccount *account);
/* IPC_ACTION_RUN: runs the account's action at index when the account is
 * still connected and that action still has this label; else it is
 * dropped with a log line. label is checked and belongs to thread 1. */
BOOL ipcSendActionRun(PurpleAccount *account, ULONG index, char *label);
void ipcActionsList(int fd);
void ipcActionRun(int fd);

/* [SECTION] The session manager's menus */

/* The submenu items that hold the actions: in the Session menu and in an
 * account's popup, each with its "(none)" item while there are none. Their
 * items have ids from ACTION_ITEMS_BAR and ACTION_ITEMS_POPUP on, by the
 * action's index. */
#define ACTIONS_CASCADE_BAR 380
#define ACTIONS_CASCADE_POPUP 381
#define ACTIONS_NONE_BAR 382
#define ACTIONS_NONE_POPUP 383
#define ACTION_ITEMS_BAR 38000
#define ACTION_ITEMS_POPUP 38500
#define ACTION_ITEMS_MAX 500

/* The submenu item cascade of menu (the menu bar or the popup) is about
 * to be needed for account (null: none): disabled unless connected, and
 * its items asked of thread 1; the answer comes to owner as
 * WM_ACCOUNTACTIONS. */
void askAccountActions(HWND owner, HWND menu, USHORT cascade, PurpleAccount *account,
                       BOOL connected);
/* The same for the Session menu's submenu, for the account of the
 * session manager's container cnr that is cursored, selected and in use,
 * else the first selected one in use. */
void askSelectedAccountActions(HWND owner, HWND menu, HWND cnr);
/* WM_ACCOUNTACTIONS: the items of the submenu it answers, unless a newer
 * question was asked since. Frees the list. */
void showAccountActions(ActionList *list);
/* WM_COMMAND of an action's item: TRUE when id is one, which then goes to
 * thread 1. */
BOOL runAccountAction(USHORT id);
/* The session manager goes: what the submenus kept. */
void forgetAccountActions(void);

#endif
