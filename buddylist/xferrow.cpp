/* The buddy list's transfer row: what WM_XFERADD, WM_XFERDESTROY,
 * WM_XFERPROGRESS and the user's choice in the spin button do to it.
 *
 * Transfers are told apart by identity. Two transfers of one file (the
 * same file sent twice) share a local file name; matching by name would
 * unlink the wrong one and leave a freed transfer in the list. */
#include "xferrow.h"

#include "buddylist.h"
#include "debug.h"
#include "memorycheck.h"
#include "pmpercent.h"
#include "pmspin.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <stdint.h>
#include <string.h>

/* The row's userData: one pointer to the XferList. */
static XferList **rowSlot(HWND hwnd, WindowStackItem **row)
{
    WindowStackItem *item = WinWindowStackFromID(hwnd, BL_ID_XFERROW);
    if (row)
        *row = item;
    if (!item || !item->hwnd)
        return NULL;
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(item->hwnd, 0);
    return list && list->userData ? (XferList **)list->userData : NULL;
}

XferList *xferRowList(HWND hwnd)
{
    XferList **slot = rowSlot(hwnd, NULL);
    return slot ? *slot : NULL;
}

/* The caller holds the libpurple lock. */
static ULONG thousandths(PurpleXfer *xfer)
{
    return (ULONG)(purple_xfer_get_progress(xfer) * XFERROW_BAR_RANGE);
}

static void setRowHeight(HWND hwnd, WindowStackItem *row, LONG cy)
{
    row->cy = cy;
    WinPostMsg(hwnd, WM_SIZE, 0, 0);
}

/* The spin button lists every tracked name, newest first, and shows the
 * oldest; the bar shows that one's progress at once. */
static void listXfers(HWND hwnd, XferList *xl)
{
    HWND spin = stackControl(hwnd, BL_ID_XFERSPIN);
    HWND bar = stackControl(hwnd, BL_ID_XFERBAR);
    const char **names = (const char **)checkedCalloc(xl->count, sizeof(const char *));
    if (!names) {
        debugf("File transfer row:  Unable to list %lu transfers.\n", (unsigned long)xl->count);
        return;
    }
    ULONG position = 0;
    {
        PurpleLockGuard lock;
        ULONG i = 0;
        for (GSList *l = xl->xfers; l && i < xl->count; l = l->next, i++) {
            names[i] = purple_xfer_get_local_filename((PurpleXfer *)l->data);
            if (!l->next)
                position = thousandths((PurpleXfer *)l->data);
        }
        /* The spin button copies the texts. */
        WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(names), MPFROMLONG(xl->count));
    }
    checkedFree(names);
    WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(xl->count - 1), 0);
    WinSendMsg(bar, WM_PROGRESSPOS, MPFROMLONG(position), 0);
}

void addXferToRow(HWND hwnd, PurpleXfer *xfer)
{
    WindowStackItem *row = NULL;
    XferList **slot = rowSlot(hwnd, &row);
    if (!slot) {
        debugf("File transfer row:  Unable to find the row for 0x%08lx.\n",
               (unsigned long)(uintptr_t)xfer);
        return;
    }
    if (row->cy == 0) {
        setRowHeight(hwnd, row, XFERROW_SHOWN_HEIGHT);
        WinSendMsg(stackControl(hwnd, BL_ID_XFERBAR), WM_PROGRESSRANGE,
                   MPFROMLONG(XFERROW_BAR_RANGE), 0);
    }
    if (!*slot)
        *slot = (XferList *)checkedCalloc(1, sizeof(XferList));
    XferList *xl = *slot;
    if (!xl) {
        debugf("File transfer row:  Unable to track 0x%08lx.\n", (unsigned long)(uintptr_t)xfer);
        return;
    }
    xl->xfers = g_slist_prepend(xl->xfers, xfer);
    xl->count++;
    listXfers(hwnd, xl);
}

void removeXferFromRow(HWND hwnd, PurpleXfer *xfer)
{
    WindowStackItem *row = NULL;
    XferList **slot = rowSlot(hwnd, &row);
    XferList *xl = slot ? *slot : NULL;
    if (!xfer || !xl)
        return;
    {
        PurpleLockGuard lock;
        if (!purple_xfer_get_local_filename(xfer))
            return;
    }
    GSList *match = NULL;
    for (GSList *l = xl->xfers; l && !match; l = l->next) {
        debugf("REMOVE XFER:  CHECK... 0x%08lx, 0x%08lx\n", (unsigned long)(uintptr_t)l->data,
               (unsigned long)(uintptr_t)xfer);
        if (l->data == xfer)
            match = l;
    }
    if (!match) {
        debugf("Asked to remove a file transfer that we weren't tracking!?:  0x%08lx\n",
               (unsigned long)(uintptr_t)xfer);
        return;
    }
    debugf("REMOVE:  FOUND... 0x%08lx\n", (unsigned long)(uintptr_t)match->data);
    xl->count--;
    xl->xfers = g_slist_delete_link(xl->xfers, match);
    if (xl->count == 0)
        setRowHeight(hwnd, row, 0);
    else
        listXfers(hwnd, xl);
}

/* The tracked transfer the spin button shows, or null. */
static PurpleXfer *shownXfer(HWND hwnd, XferList *xl)
{
    LONG index = LONGFROMMR(WinSendMsg(stackControl(hwnd, BL_ID_XFERSPIN), SPBM_QUERYVALUE, NULL,
                                       MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    if (index < 0 || (ULONG)index >= xl->count)
        return NULL;
    return (PurpleXfer *)g_slist_nth_data(xl->xfers, (guint)index);
}

/* The one shown is compared, not its name: a path longer than the spin
 * button's query buffer, or a second transfer of the same file, would
 * otherwise move the bar wrongly. */
void showXferProgress(HWND hwnd, PurpleXfer *xfer)
{
    XferList *xl = xferRowList(hwnd);
    if (!xfer || !xl || shownXfer(hwnd, xl) != xfer)
        return;
    ULONG position;
    {
        PurpleLockGuard lock;
        position = thousandths(xfer);
    }
    WinSendMsg(stackControl(hwnd, BL_ID_XFERBAR), WM_PROGRESSPOS, MPFROMLONG(position), 0);
}

void showChosenXfer(HWND hwnd)
{
    XferList *xl = xferRowList(hwnd);
    PurpleXfer *xfer = xl ? shownXfer(hwnd, xl) : NULL;
    if (!xfer)
        return;
    ULONG position;
    {
        PurpleLockGuard lock;
        position = thousandths(xfer);
    }
    HWND bar = stackControl(hwnd, BL_ID_XFERBAR);
    WinSendMsg(bar, WM_PROGRESSRANGE, MPFROMLONG(XFERROW_BAR_RANGE), 0);
    WinSendMsg(bar, WM_PROGRESSPOS, MPFROMLONG(position), 0);
}

void freeXferRow(HWND hwnd)
{
    XferList **slot = rowSlot(hwnd, NULL);
    if (!slot || !*slot)
        return;
    XferList *xl = *slot;
    if (xl->count)
        g_slist_free(xl->xfers);
    xl->xfers = NULL;
    xl->count = 0;
    checkedFree(xl);
    *slot = NULL;
}
