/* Resources of a module: menus, pointers (icons) and bitmaps.
 *
 * A module hands the layer a table of its resources once, at start; loads
 * then name the module and the id. The table and the data it points to must
 * stay valid for the life of the process. Module NULLHANDLE is the running
 * program itself. */
#ifndef PM_RESOURCE_H
#define PM_RESOURCE_H

#include "pmtypes.h"

#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3

/* RT_POINTER: PNG file bytes of one pixel size; several entries with the same
 * id make one pointer with all their sizes. RT_BITMAP: PNG file bytes.
 * RT_MENU: data is a MENUTEMPLATEITEM array and size its item count. */
typedef struct {
    ULONG type;
    ULONG id;
    const void *data;
    ULONG size;
} RESOURCEENTRY;

/* Item styles and attributes. */
#define MIS_TEXT 0x0001
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIA_DISABLED 0x4000

/* One item of a menu template. Level 0 items are the top items of the menu
 * bar or popup; items of level n + 1 belong to the submenu opened by the
 * nearest preceding item of level n. A "~" in the text marks the mnemonic
 * letter; a separator has a null text. */
typedef struct {
    USHORT level;
    USHORT id;
    ULONG style;
    ULONG attr;
    PCSZ text;
} MENUTEMPLATEITEM;

/* May be called before the application object exists: the table is only
 * stored, images are decoded at their first load. A module may register more
 * than once; later tables add to the earlier ones. */
BOOL pmRegisterResources(HMODULE module, const RESOURCEENTRY *entries, ULONG count);

/* The data of the first entry of that type and id, or null; *size (when not
 * null) receives the entry's size. */
const void *pmFindResource(HMODULE module, ULONG type, ULONG id, ULONG *size);

/* GUI thread only. Both return 0 when the resource is missing or unreadable. */
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE module, ULONG id);
BOOL WinDestroyPointer(HPOINTER hptr);
/* A pointer of an image in memory (PNG, JPEG, GIF, BMP: whatever the
 * image bytes say they are), the bytes copied; 0 when they are not a
 * readable image. Free it with WinDestroyPointer. GUI thread only. */
HPOINTER WinCreatePointerFromData(const void *data, ULONG size);

/* width and height 0 load the bitmap at its own size; otherwise it is
 * stretched to width x height. */
HBITMAP GpiLoadBitmap(HPS hps, HMODULE module, ULONG id, LONG width, LONG height);
BOOL GpiDeleteBitmap(HBITMAP hbm);

#endif
