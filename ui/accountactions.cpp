/* The session manager's "Account Actions" submenus: the protocol's actions
 * of one connected account, asked of thread 1 each time a menu that holds
 * them is about to open, shown when the answer comes, and the chosen one
 * sent back by its index and label. Only the newest answer of a menu is
 * shown; an older one is dropped.
 *
 * [SECTION] The submenus' items
 * [SECTION] Asking and showing
 * [SECTION] Choosing */
#include "accountactions.h"
#include "ui.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmcontainer.h"
#include "pmmenu.h"

#include <string.h>

/* What one submenu shows and for whom. */
typedef struct _ActionsMenu {
    USHORT cascade;
    USHORT none;   /* the "(none)" item */
    USHORT first;  /* the id of the item of action 0 */
    HWND menu;     /* the menu window last asked for, or 0 */
    ULONG request; /* the newest question; older answers are dropped */
    PurpleAccount *account;
    ActionList *list; /* the labels shown, or null */
    ULONG shown;      /* items of actions put in */
    BOOL noneGone;    /* the "(none)" item taken out */
} ActionsMenu;

static ActionsMenu actionMenus[] = {
    {ACTIONS_CASCADE_BAR, ACTIONS_NONE_BAR, ACTION_ITEMS_BAR, 0, 0, NULL, NULL, 0, FALSE},
    {ACTIONS_CASCADE_POPUP, ACTIONS_NONE_POPUP, ACTION_ITEMS_POPUP, 0, 0, NULL, NULL, 0, FALSE},
};
static ULONG questions;

/* [SECTION] The submenus' items */

static ActionsMenu *menuOfCascade(USHORT cascade)
{
    for (ActionsMenu &m : actionMenus)
        if (m.cascade == cascade)
            return &m;
    return NULL;
}

static void setCascadeEnabled(const ActionsMenu *m, BOOL enabled)
{
    WinSendMsg(m->menu, MM_SETITEMATTR, MPFROM2SHORT(m->cascade, TRUE),
               MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
}

static void insertItem(const ActionsMenu *m, USHORT id, const char *text, BOOL disabled)
{
    MENUITEM item;
    memset(&item, 0, sizeof item);
    item.iPosition = MIT_END;
    item.afStyle = text ? MIS_TEXT : MIS_SEPARATOR;
    item.afAttribute = disabled ? MIA_DISABLED : 0;
    item.id = id;
    item.submenu = m->cascade;
    WinSendMsg(m->menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text));
}

/* The protocol's label as text: a "~" in it is no mnemonic. Checked. */
static char *itemText(const char *label)
{
    size_t tildes = 0;
    for (const char *c = label; *c; c++)
        tildes += *c == '~';
    char *text = (char *)checkedMalloc(strlen(label) + tildes + 1);
    if (!text)
        return NULL;
    char *at = text;
    for (const char *c = label; *c; c++) {
        if (*c == '~')
            *at++ = '~';
        *at++ = *c;
    }
    *at = 0;
    return text;
}

/* A menu (0: none) as its template made it. */
static void startOver(ActionsMenu *m, HWND menu)
{
    freeActionList(m->list);
    m->list = NULL;
    m->menu = menu;
    m->account = NULL;
    m->shown = 0;
    m->noneGone = FALSE;
}

/* Back to "(none)", disabled. */
static void clearItems(ActionsMenu *m)
{
    for (ULONG i = 0; i < m->shown; i++)
        WinSendMsg(m->menu, MM_DELETEITEM, MPFROM2SHORT(m->first + i, TRUE), 0);
    m->shown = 0;
    if (m->noneGone)
        insertItem(m, m->none, "(none)", TRUE);
    m->noneGone = FALSE;
    WinSendMsg(m->menu, MM_SETITEMATTR, MPFROM2SHORT(m->none, TRUE),
               MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    freeActionList(m->list);
    m->list = NULL;
}

static void fillItems(ActionsMenu *m, ActionList *list)
{
    m->list = list;
    ULONG count = list->count;
    if (count > ACTION_ITEMS_MAX) {
        debugf("Account actions:  %lu of %lu shown.\n", (unsigned long)ACTION_ITEMS_MAX,
               (unsigned long)count);
        count = ACTION_ITEMS_MAX;
    }
    if (count > 0) {
        WinSendMsg(m->menu, MM_DELETEITEM, MPFROM2SHORT(m->none, TRUE), 0);
        m->noneGone = TRUE;
    }
    for (; m->shown < count; m->shown++) {
        const char *label = list->labels[m->shown];
        char *text = label ? itemText(label) : NULL;
        if (label && !text) {
            debugf("Account actions:  Unable to allocate an item's text.\n");
            break;
        }
        insertItem(m, (USHORT)(m->first + m->shown), text, FALSE);
        if (text)
            checkedFree(text);
    }
}

/* [SECTION] Asking and showing */

static void answerDropped(HWND, ULONG, MPARAM mp1, MPARAM)
{
    freeActionList((ActionList *)mp1);
}

void askAccountActions(HWND owner, HWND menu, USHORT cascade, PurpleAccount *account,
                       BOOL connected)
{
    ActionsMenu *m = menuOfCascade(cascade);
    if (!m || !menu)
        return;
    pmOnDroppedMsg(WM_ACCOUNTACTIONS, answerDropped);
    BOOL on = account && connected;
    if (m->menu != menu)
        startOver(m, menu);
    /* The same account's items stay while the answer is on its way. */
    if (m->account != account || !on)
        clearItems(m);
    m->account = account;
    m->request = ++questions;
    setCascadeEnabled(m, on);
    if (on)
        ipcSendActionsList(owner, menu, m->request, account);
}

void askSelectedAccountActions(HWND owner, HWND menu, HWND cnr)
{
    AccountRecord *chosen = NULL;
    MRESULT cursored =
        WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMLONG(CRA_CURSORED));
    ULONG wanted = CRA_SELECTED | CRA_INUSE;
    if (cursored && cursored != (MRESULT)-1 &&
        (((AccountRecord *)cursored)->core.flRecordAttr & wanted) == wanted)
        chosen = (AccountRecord *)cursored;
    for (MRESULT r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                                MPFROMLONG(CRA_SELECTED));
         !chosen && r && r != (MRESULT)-1;
         r = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(r), MPFROMLONG(CRA_SELECTED)))
        if (((AccountRecord *)r)->core.flRecordAttr & CRA_INUSE)
            chosen = (AccountRecord *)r;
    askAccountActions(owner, menu, ACTIONS_CASCADE_BAR, chosen ? chosen->account : NULL,
                      chosen != NULL);
}

void showAccountActions(ActionList *list)
{
    ActionsMenu *m = NULL;
    for (ActionsMenu &candidate : actionMenus)
        if (list && candidate.menu == list->menu && candidate.request == list->request)
            m = &candidate;
    if (!m) {
        debugf("Account actions:  An answer to an older question dropped.\n");
        freeActionList(list);
        return;
    }
    clearItems(m);
    setCascadeEnabled(m, list->connected);
    if (!list->connected) {
        freeActionList(list);
        return;
    }
    fillItems(m, list);
}

void forgetAccountActions(void)
{
    for (ActionsMenu &m : actionMenus)
        startOver(&m, 0);
}

/* [SECTION] Choosing */

BOOL runAccountAction(USHORT id)
{
    for (const ActionsMenu &m : actionMenus) {
        if (id < m.first || id >= m.first + ACTION_ITEMS_MAX)
            continue;
        ULONG index = (ULONG)(id - m.first);
        const char *label = m.list && index < m.list->count ? m.list->labels[index] : NULL;
        if (!label) {
            debugf("Account actions:  Item %u has no action.\n", (unsigned)id);
            return TRUE;
        }
        char *copy = (char *)checkedStrdup(label);
        if (copy)
            ipcSendActionRun(m.list->account, index, copy);
        return TRUE;
    }
    return FALSE;
}
