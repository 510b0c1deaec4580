/* Thread 1's side of the protocol's account actions: their labels for a
 * menu about to open, and the chosen one run. The protocol is asked for
 * its list each time: what it offers grows as the server tells what it
 * supports (an XMPP server's commands come after the sign-in). */
#include "accountactions.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"

#include <purple.h>

#include <stddef.h>
#include <string.h>

// Two commands travel from the senders here to thread 1's readers, which take the words back in
// the order they were written. The list reader copies the labels into an ActionList and posts it
// to the window that asked, which then owns it. The run reader fetches the actions anew, because
// they are freed at the end of each reader, and finds the chosen one by index and label. An
// account arrives as a bare pointer, so both readers ask ipcAccountAlive before reading it.
void freeActionList(ActionList *list)
{
    if (!list)
        return;
    for (ULONG i = 0; i < list->count; i++)
        if (list->labels[i])
            checkedFree(list->labels[i]);
    checkedFree(list);
}

/* The actions of a connected account, each with its plug-in and its
 * connection; none while the account is not (yet) connected. */
static GList *actionsOf(PurpleAccount *account)
{
    PurpleConnection *gc =
        purple_account_is_connected(account) ? purple_account_get_connection(account) : NULL;
    PurplePlugin *prpl = gc ? purple_connection_get_prpl(gc) : NULL;
    if (!prpl || !PURPLE_PLUGIN_HAS_ACTIONS(prpl))
        return NULL;
    GList *actions = PURPLE_PLUGIN_ACTIONS(prpl, gc);
    for (GList *l = actions; l; l = l->next) {
        PurplePluginAction *action = (PurplePluginAction *)l->data;
        if (action) {
            // The protocol's callback finds its connection through these fields, so they must be
            // set before it runs. A null entry is a separator.
            action->plugin = prpl;
            action->context = gc;
        }
    }
    return actions;
}

static void freeActions(GList *actions)
{
    for (GList *l = actions; l; l = l->next)
        if (l->data)
            purple_plugin_action_free((PurplePluginAction *)l->data);
    g_list_free(actions);
}

// Separators keep their place, so a label's index is also the action's index for ipcActionRun. No
// actions give an empty list; null means that memory ran out.
static ActionList *listLabels(GList *actions)
{
    ULONG count = g_list_length(actions);
    // The struct already holds one slot: three actions take the offset plus three pointers, and
    // none still take one.
    size_t size = offsetof(ActionList, labels) + (count ? count : 1) * sizeof(char *);
    ActionList *list = (ActionList *)checkedMalloc(size);
    if (!list)
        return NULL;
    memset(list, 0, size);
    for (GList *l = actions; l; l = l->next) {
        PurplePluginAction *action = (PurplePluginAction *)l->data;
        char *label = NULL;
        // A missing label becomes an empty string, since null would read as a separator. On
        // failure count covers just the slots filled so far, so freeActionList can take the
        // unfinished list.
        if (action && !(label = (char *)checkedStrdup(action->label ? action->label : ""))) {
            freeActionList(list);
            return NULL;
        }
        list->labels[list->count++] = label;
    }
    return list;
}

BOOL ipcSendActionsList(HWND window, HWND menu, ULONG request, PurpleAccount *account)
{
    return ipcSendCommand(IPC_ACTIONS_LIST, 4, (uintptr_t)window, (uintptr_t)menu,
                          (uintptr_t)request, (uintptr_t)account);
}

// Takes label over in either case: freed here when a write fails, otherwise by ipcActionRun once
// it has read the whole command.
BOOL ipcSendActionRun(PurpleAccount *account, ULONG index, char *label)
{
    if (ipcWriteCode(IPC_ACTION_RUN) && ipcWritePointer(account) && ipcWriteWord(index) &&
        ipcWritePointer(label))
        return TRUE;
    /* Not written whole, so thread 1 never owned it. */
    checkedFree(label);
    return FALSE;
}

void ipcActionsList(int fd)
{
    HWND window, menu;
    // Read at the width the sender cast it to; a narrower variable would shift the reads after it.
    uintptr_t request;
    PurpleAccount *account;
    if (!ipcReadFully(fd, &window, sizeof window) || !ipcReadFully(fd, &menu, sizeof menu) ||
        !ipcReadFully(fd, &request, sizeof request) ||
        !ipcReadFully(fd, &account, sizeof account)) {
        debugf("Account actions:  Unable to read the command.\n");
        return;
    }
    BOOL alive = ipcAccountAlive(account);
    GList *actions = alive ? actionsOf(account) : NULL;
    ActionList *list = listLabels(actions);
    freeActions(actions);
    if (!list) {
        debugf("Account actions:  Unable to allocate the list.\n");
        return;
    }
    list->menu = menu;
    list->request = (ULONG)request;
    list->account = account;
    // Tells a connected account without actions from one that is not connected; both have count 0.
    list->connected = alive && purple_account_is_connected(account);
    debugf("Account actions:  %lu for %s.\n", (unsigned long)list->count,
           alive ? purple_account_get_username(account) : "an account that is gone");
    if (!WinPostMsg(window, WM_ACCOUNTACTIONS, MPFROMP(list), 0))
        freeActionList(list);
}

void ipcActionRun(int fd)
{
    PurpleAccount *account;
    uintptr_t index;
    char *label;
    if (!ipcReadFully(fd, &account, sizeof account) || !ipcReadFully(fd, &index, sizeof index) ||
        !ipcReadFully(fd, &label, sizeof label)) {
        debugf("Account actions:  Unable to read the command.\n");
        return;
    }
    if (!ipcAccountAlive(account) || !purple_account_is_connected(account)) {
        debugf("Account actions:  \"%s\" dropped: the account is gone or not connected.\n",
               label ? label : "");
        if (label)
            checkedFree(label);
        return;
    }
    GList *actions = actionsOf(account);
    // Null for a separator or an index past the end, such as 5 in a list of three; both are
    // dropped below.
    PurplePluginAction *action = (PurplePluginAction *)g_list_nth_data(actions, (guint)index);
    if (action && action->callback && label && g_strcmp0(action->label, label) == 0) {
        debugf("Account actions:  %s for %s.\n", label, purple_account_get_username(account));
        action->callback(action);
    } else {
        debugf("Account actions:  \"%s\" dropped: the account's actions changed.\n",
               label ? label : "");
    }
    // Only after the callback, which is handed an action from this list.
    freeActions(actions);
    if (label)
        checkedFree(label);
}
