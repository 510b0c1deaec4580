/* Menu bars and popup menus (WC_MENU), built from the menu templates of a
 * module's resources.
 *
 * A menu window has a window pointer at QWL_USER like any window. The
 * choice of an item is posted to the menu's owner (for a popup: the owner
 * given to WinPopupMenu) as WM_COMMAND with mp1 = the item id and mp2 =
 * MPFROM2SHORT(CMDSRC_MENU, TRUE when chosen with the mouse). When a popup
 * closes, chosen or not, WM_MENUEND is posted to that owner with mp1 =
 * the menu's id and mp2 = the menu window; it comes before the WM_COMMAND
 * of the choice, so the menu's window pointer must still be valid when the
 * command arrives. As a submenu is about to open, WM_INITMENU is sent to
 * the same window with mp1 = the submenu item's id and mp2 = the menu
 * window, so that its owner can bring its items up to date. */
#ifndef PM_MENU_H
#define PM_MENU_H

#include "pmresource.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Item attributes besides MIA_DISABLED (pmresource.h). */
#define MIA_CHECKED 0x2000

/* An item put into a menu at run time (MM_INSERTITEM). Submenus come from
 * templates only; submenu names the template's submenu item whose menu
 * receives the item, 0 the menu itself. */
#define MIT_END (-1)
#define MIT_ERROR (-1)

typedef struct _MENUITEM {
    SHORT iPosition;    /* the index among the receiving menu's items, or MIT_END */
    USHORT afStyle;     /* MIS_TEXT or MIS_SEPARATOR */
    USHORT afAttribute; /* MIA_DISABLED */
    USHORT id;          /* also a separator's: MM_DELETEITEM finds it by it */
    USHORT submenu;
} MENUITEM, *PMENUITEM;

/* Messages */
/* mp1 = PMENUITEM, mp2 = the item's text ("~" marks the mnemonic; null for
 * a separator). Returns the item's index, or MIT_ERROR when the submenu
 * named is not there. */
#define MM_INSERTITEM 0x0180
/* mp1 = MPFROM2SHORT(item id, TRUE to search the submenus too): the item
 * goes, with its submenu if it has one. Returns the count of items left in
 * the menu that held it, or MIT_ERROR when there was none such. */
#define MM_DELETEITEM 0x0181
/* mp1 = MPFROM2SHORT(item id, TRUE to search the submenus too);
 * returns TRUE when the item exists. */
#define MM_ISITEMVALID 0x0188
/* mp1 as for MM_ISITEMVALID, mp2 = MPFROM2SHORT(mask, values): the bits of
 * mask take their state from values. Returns TRUE when the item exists. */
#define MM_SETITEMATTR 0x0189
/* mp1 as for MM_ISITEMVALID, mp2 = the mask; returns the item's
 * attributes within the mask (0 for an unknown item). */
#define MM_QUERYITEMATTR 0x018A

/* WinPopupMenu flags. Qt keeps every popup on the screen and lets each
 * mouse button and the keyboard select, so the flags are accepted as the
 * program gives them. */
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200

/* Menu `id` of the module, as a window owned by owner and with id `id`.
 * Owned by a frame, it is that frame's menu bar; otherwise a popup, kept
 * for reuse until destroyed. 0 when the module has no such menu. */
HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id);

/* Opens the popup at desktop point (x, y) and returns TRUE at once; the
 * choice and the end arrive later as messages to owner. parent and idItem
 * are accepted for the program's sake. A popup that is open already is
 * closed first. */
BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG idItem, ULONG fs);

#ifdef __cplusplus
}
#endif

#endif
