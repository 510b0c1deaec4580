/* The "Stackable Scaling Window": creation lists, layout and font scaling,
 * Tab navigation, command gathering, and the persistence of geometry and
 * presentation parameters in the window's profile.
 *
 * [SECTION] Creation lists        allocating and appending to the lists a stack is built from
 * [SECTION] Helpers
 * [SECTION] Layout                placing the rows and scaling their fonts
 * [SECTION] Persistence           geometry and presentation parameters in the profile
 * [SECTION] The stack's messages */
#include "windowstacks.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmcolor.h"
#include "pmgpi.h"
#include "pmpresparam.h"
#include "pmprofile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every presentation-parameter value is read into a buffer of this many
 * bytes, plus one for a terminating zero. */
#define PP_VALUE_MAX 100

/* Room for a point size in front of a font string's face. */
#define FONT_STRING_MAX (PP_VALUE_MAX + 16)

// These strings are the key names in the profile itself, so a changed name leaves the values
// already saved under the old one unread.
#define KEY_X "Window X position"
#define KEY_Y "Window Y position"
#define KEY_WIDTH "Window width"
#define KEY_HEIGHT "Window height"
// writeGroupValue prints with this format and restorePresParams scans with it, so one change
// serves both; the argument has to be a long on either side.
#define KEY_PRESPARAM "Presentation parameter %ld"

/* [SECTION] Creation lists */

WindowStackCreate *allocWindowStackCreate(LONG count, ULONG userDataSize, BOOL topLevel,
                                          PFNWP userProc, LONG xMargin, LONG yMargin, HINI hini,
                                          PCSZ appName, ULONG flags)
{
    // One zeroed block holds the list and its slots; a negative count adds no slots. The zeros
    // matter, since appendToWindowStack knows a free slot by its null pszClass.
    size_t size = sizeof(WindowStackCreate) + (size_t)(count > 0 ? count : 0) * sizeof(WindowStackItem);
    WindowStackCreate *list = (WindowStackCreate *)checkedCalloc(1, size);
    if (!list)
        return NULL;
    list->cb = (USHORT)size;
    list->count = count;
    list->topLevel = topLevel ? TRUE : FALSE;
    list->userProc = userProc;
    list->xMargin = xMargin;
    list->yMargin = yMargin;
    list->hini = hini;
    list->flags = (BYTE)flags;
    // The list keeps its own copy of the name, which freeWindowStackCreate releases. When this or
    // the user data cannot be allocated, all that came before is freed, so the caller gets a
    // complete list or null.
    if (appName) {
        list->appName = (PSZ)checkedStrdup(appName);
        if (!list->appName) {
            checkedFree(list);
            return NULL;
        }
    }
    if (userDataSize) {
        list->userData = checkedCalloc(1, userDataSize);
        if (!list->userData) {
            if (list->appName)
                checkedFree(list->appName);
            checkedFree(list);
            return NULL;
        }
    }
    return list;
}

// Fills the first slot without a class and returns its index, or -1 when the list is null or full.
// The pointers are stored as given, not copied, so they must outlive the creation of the window,
// and pszClass the list itself, since findItem and countItems read it later. A call with a null
// pszClass leaves its slot free, and the next call overwrites it.
LONG appendToWindowStack(WindowStackCreate *list, PCSZ pszClass, PCSZ pszText, ULONG flStyle,
                         LONG cx, LONG cy, USHORT id, SHORT nextId, SHORT prevId, PVOID pCtlData,
                         PVOID pPresParams, LONG ppGroup, LONG refHeight, LONG fontSize,
                         ULONG flags)
{
    if (!list || list->count < 1)
        return -1;
    for (LONG i = 0; i < list->count; i++) {
        WindowStackItem *item = &list->items[i];
        if (item->pszClass)
            continue;
        item->pszClass = pszClass;
        item->pszText = pszText;
        item->flStyle = flStyle;
        item->cx = cx;
        item->cy = cy;
        item->id = id;
        item->nextId = nextId;
        item->prevId = prevId;
        item->pCtlData = pCtlData;
        item->pPresParams = pPresParams;
        item->ppGroup = ppGroup;
        item->refHeight = refHeight;
        item->fontSize = fontSize;
        item->flags = flags;
        item->hwnd = 0;
        return i;
    }
    return -1;
}

// Frees what the list owns: user data, name and the block with the slots. The control data of the
// items is left alone, because the list of a nested stack belongs to that stack's window, which
// frees it in destroyStack.
void freeWindowStackCreate(WindowStackCreate *list)
{
    if (!list)
        return;
    if (list->userData)
        checkedFree(list->userData);
    if (list->appName)
        checkedFree(list->appName);
    checkedFree(list);
}

// A horizontal list without margins, profile or user procedure, meant to be nested in another.
// When the row cannot be allocated the outer list is freed as well, so after a null result the
// caller must neither use nor free it. A null outer list gives null again.
WindowStackCreate *allocWindowStackRow(WindowStackCreate *list, LONG count)
{
    if (!list)
        return NULL;
    WindowStackCreate *row =
        allocWindowStackCreate(count, 0, FALSE, NULL, 0, 0, 0, NULL, WSC_HORIZONTAL);
    if (!row)
        freeWindowStackCreate(list);
    return row;
}

BOOL initWindowStacks(HAB hab)
{
    // The 4 bytes of window data hold the list pointer that stackList reads at offset 0.
    // CS_CLIPCHILDREN keeps the fill in paintStack off the controls.
    if (!WinRegisterClass(hab, WC_WINDOWSTACK, pmWindowStack, CS_CLIPCHILDREN, 4)) {
        debugf("WINSTACK:  Unable to register the window stack class.\n");
        return FALSE;
    }
    return TRUE;
}

// Asks by message, so findItem also searches the nested stacks. The result points into the slots
// of a live list and must not be kept across a reset or the destruction of that stack.
WindowStackItem *WinWindowStackFromID(HWND hwndStack, USHORT id)
{
    return (WindowStackItem *)PVOIDFROMMR(
        WinSendMsg(hwndStack, WM_STACKWINDOWFROMID, MPFROMSHORT(id), 0));
}

HWND stackControl(HWND hwndStack, USHORT id)
{
    WindowStackItem *item = WinWindowStackFromID(hwndStack, id);
    // The answer is 0 both for an unknown id and for an item whose window could not be created.
    return item ? item->hwnd : 0;
}

void setButtonImage(HWND button, HPOINTER image)
{
    BTNCDATA ctl;
    memset(&ctl, 0, sizeof ctl);
    ctl.cb = sizeof ctl;
    ctl.hImage = image;
    WNDPARAMS wp;
    memset(&wp, 0, sizeof wp);
    // The flags name the only members that count, so the button's text and the rest stay as they
    // are. The structures may live on the stack because WinSendMsg returns only after the button
    // has handled the message.
    wp.fsStatus = WPM_CTLDATA | WPM_CBCTLDATA;
    wp.cbCtlData = sizeof ctl;
    wp.pCtlData = &ctl;
    WinSendMsg(button, WM_SETWINDOWPARAMS, MPFROMP(&wp), 0);
}

// The size the system proposes for a new task window is divided by the two parts, which must not
// be 0: a proposed 1200 by 900 with parts 2 and 3 becomes 600 by 300.
void placeFrameAsTask(HWND frame, LONG widthPart, LONG heightPart)
{
    SWP swp;
    memset(&swp, 0, sizeof swp);
    WinQueryTaskSizePos(WinQueryAnchorBlock(frame), 0, &swp);
    WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx / widthPart, swp.cy / heightPart,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER);
}

/* [SECTION] Helpers */

static WindowStackCreate *stackList(HWND hwnd)
{
    // Null until createStack attaches a list, and again after a reset without a new one or at the
    // end of destroyStack.
    return (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
}

// Tested before stackList wherever the window may be some other control, whose window data would
// not be a list.
static BOOL isWindowStack(HWND hwnd)
{
    char name[27];
    if (WinQueryClassName(hwnd, sizeof name, name) <= 0)
        return FALSE;
    return strcmp(name, WC_WINDOWSTACK) == 0;
}

static BOOL isStackClass(PCSZ pszClass)
{
    // A predefined class is a number in the guise of a pointer, so it has to be ruled out before
    // strcmp reads through it.
    return pszClass && !WinIsPredefinedClass(pszClass) && strcmp(pszClass, WC_WINDOWSTACK) == 0;
}

/* What the window's own procedure answers, or the default. The list is
 * read again, since handling the message may have replaced it. */
static MRESULT passOn(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WindowStackCreate *list = stackList(hwnd);
    if (list && list->userProc)
        return list->userProc(hwnd, msg, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

static BOOL hasProfile(const WindowStackCreate *list)
{
    return list && list->hini && list->appName;
}

/* appName " - PP group n", or null when it cannot be allocated. */
static char *groupAppName(PCSZ appName, LONG group)
{
    // The text around the name takes 12 characters, a 32-bit group number at most 11 and the zero
    // 1, so 32 more bytes are enough.
    size_t size = strlen(appName) + 32;
    char *name = (char *)checkedMalloc(size);
    if (name)
        snprintf(name, size, "%s - PP group %ld", appName, (long)group);
    return name;
}

static void writeGroupValue(const WindowStackCreate *list, LONG group, ULONG type,
                            const void *value, ULONG size)
{
    char *app = groupAppName(list->appName, group);
    if (!app)
        return;
    char key[48];
    snprintf(key, sizeof key, KEY_PRESPARAM, (long)type);
    PrfWriteProfileData(list->hini, app, key, value, size);
    checkedFree(app);
}

/* The window's font string, zero-terminated; FALSE when it has none. */
static BOOL queryFont(HWND hwnd, char *font)
{
    // The buffer needs PP_VALUE_MAX + 1 bytes, since the value may fill PP_VALUE_MAX and the zero
    // goes after it.
    ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, NULL, PP_VALUE_MAX, font, 0);
    font[n] = 0;
    return n > 0;
}

/* The same face at another size. A string without a face stays without. */
static void setFontSize(HWND hwnd, LONG points, const char *font)
{
    // The face is kept with its dot, so "9.Helv" at 12 points becomes "12.Helv".
    const char *face = strchr(font, '.');
    char value[FONT_STRING_MAX];
    snprintf(value, sizeof value, "%d%s", (int)points, face ? face : "");
    WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)strlen(value) + 1, value);
}

/* The item's point size at height h, rounded half up. */
static LONG scaledPoints(const WindowStackItem *item, LONG h)
{
    // Worked out in tenths of a point: 9 points at reference height 20 and h 30 give 2700 / 20 =
    // 135, that is 13.5, and the last digit 5 rounds it up to 14. refHeight must not be 0, which
    // both callers check first.
    LONG s = item->fontSize * 10 * h / item->refHeight;
    return s / 10 + (s % 10 > 4 ? 1 : 0);
}

static LONG windowHeight(HWND hwnd)
{
    RECTL r = {0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &r);
    return r.yTop - r.yBottom;
}

/* [SECTION] Layout */

typedef struct _StackExtents {
    LONG marginMain;
    // The size across the main axis without the margins on both sides; the items take percentages
    // of it.
    LONG crossExtent;
    LONG flex;        /* what the fixed items and the margins leave; may be negative */
} StackExtents;

// Where one item goes, first along the stack's main axis and then as a window position. The caller
// gets the start of the next item from a + mainSize.
typedef struct _ItemPlace {
    LONG a;           /* start along the main axis, from the top or left */
    LONG mainSize;
    LONG x, y, cx, cy;
} ItemPlace;

// Along the main axis an item's size is in pixels, or with WSI_PROPORTIONAL a percentage of what
// is left. A vertical stack 300 high with yMargin 5 and three items, one of them fixed at 40, has
// four margins and so a flex of 300 - 40 - 20 = 240.
static StackExtents measureStack(const WindowStackCreate *list, LONG W, LONG H)
{
    BOOL horizontal = list->flags & WSC_HORIZONTAL;
    StackExtents e;
    e.marginMain = horizontal ? list->xMargin : list->yMargin;
    e.crossExtent = horizontal ? H - 2 * list->yMargin : W - 2 * list->xMargin;
    LONG fixed = 0;
    for (LONG i = 0; i < list->count; i++) {
        const WindowStackItem *item = &list->items[i];
        if (!(item->flags & WSI_PROPORTIONAL))
            fixed += horizontal ? item->cx : item->cy;
    }
    e.flex = (horizontal ? W : H) - fixed - (list->count + 1) * e.marginMain;
    return e;
}

static ItemPlace placeItem(const WindowStackCreate *list, const WindowStackItem *item,
                           const StackExtents *e, LONG pos, LONG L, LONG T)
{
    BOOL horizontal = list->flags & WSC_HORIZONTAL;
    // cx and cy change roles with the direction: the one along the main axis is pixels or a share
    // of flex, the other is a percentage of crossExtent.
    LONG mainValue = horizontal ? item->cx : item->cy;
    LONG crossPercent = horizontal ? item->cy : item->cx;
    ItemPlace p;
    p.a = pos + e->marginMain;
    p.mainSize = (item->flags & WSI_PROPORTIONAL) ? e->flex * mainValue / 100 : mainValue;
    LONG crossSize = e->crossExtent * crossPercent / 100;
    if (horizontal) {
        p.x = L + p.a;
        p.y = T - crossSize;
        p.cx = p.mainSize;
        p.cy = crossSize;
    } else {
        p.x = L + list->xMargin;
        // Presentation Manager counts y upwards from the bottom, while a vertical stack fills from
        // the top. With T 300, margin 5 and pos 0, an item 40 high starts at a = 5 and gets y =
        // 300 - 5 - 40 = 255.
        p.y = T - p.a - p.mainSize;
        p.cx = crossSize;
        p.cy = p.mainSize;
    }
    return p;
}

/* A font that does not match the scaled size for the child's height was
 * dropped by the user or restored from the profile: it becomes the new
 * reference. */
static void noticeUserFont(WindowStackItem *item)
{
    char font[PP_VALUE_MAX + 1];
    if (!queryFont(item->hwnd, font) || !item->refHeight)
        return;
    LONG h = windowHeight(item->hwnd);
    // The number ends at the dot, so "12.Helv" reads as 12.
    LONG current = strtol(font, NULL, 10);
    if (scaledPoints(item, h) != current) {
        // With 9 points at height 20, a dropped font of 12 points makes 12 at 20 the new pair, and
        // at height 30 the control then gets 18 points.
        item->fontSize = current;
        item->refHeight = h;
    }
}

static void rescaleFont(WindowStackItem *item)
{
    LONG h = windowHeight(item->hwnd);
    // Without a reference there is nothing to scale by, so the present height becomes the
    // reference and the font stays as it is.
    if (!item->refHeight) {
        item->refHeight = h;
        return;
    }
    char font[PP_VALUE_MAX + 1];
    if (queryFont(item->hwnd, font))
        setFontSize(item->hwnd, scaledPoints(item, h), font);
}

static void layoutStack(HWND hwnd, WindowStackCreate *list)
{
    // The font changes below come back to pmForwardPP as WM_PRESPARAMCHANGED, and busy keeps them
    // from being spread and saved as if the user had made them. The old value is put back rather
    // than FALSE, since a resize can arrive while createStack is still at work.
    BYTE wasBusy = list->busy;
    list->busy = TRUE;
    RECTL r = {0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &r);
    /* One more than the window's size, as at a reset: the program's lists
     * are tuned to it. */
    StackExtents e = measureStack(list, r.xRight - r.xLeft + 1, r.yTop - r.yBottom + 1);
    LONG pos = 0;
    for (LONG i = 0; i < list->count; i++) {
        WindowStackItem *item = &list->items[i];
        ItemPlace p = placeItem(list, item, &e, pos, r.xLeft, r.yTop);
        // Advanced before the window is looked at, so an item whose window was not created still
        // keeps its room.
        pos = p.a + p.mainSize;
        if (!item->hwnd)
            continue;
        BOOL hadFocus = WinQueryFocus(HWND_DESKTOP) == item->hwnd;
        if (hadFocus)
            WinSetFocus(HWND_DESKTOP, 0);
        // Has to run before the window is resized, as it compares the font with the old height.
        // After a change from 20 to 40, a 9-point font would be measured against the expected 18
        // and taken for the user's choice.
        if (item->flags & WSI_SCALEFONT)
            noticeUserFont(item);
        WinSetWindowPos(item->hwnd, 0, p.x, p.y, p.cx, p.cy, SWP_SIZE | SWP_MOVE);
        if (item->flags & WSI_SCALEFONT)
            rescaleFont(item);
        if (hadFocus)
            WinSetFocus(HWND_DESKTOP, item->hwnd);
    }
    list->busy = wasBusy;
}

/* [SECTION] Persistence */

/* A saved place that no longer touches the desktop (its monitor is gone)
 * is moved back onto it. */
static void keepOnDesktop(LONG *x, LONG *y, LONG cx, LONG cy)
{
    RECTL desk = {0, 0, 0, 0};
    if (!WinQueryWindowRect(HWND_DESKTOP, &desk))
        return;
    // Any overlap with the desktop is enough to leave the place alone, so a window partly off the
    // edge stays where the user put it.
    if (*x < desk.xRight && *x + cx > desk.xLeft && *y < desk.yTop && *y + cy > desk.yBottom)
        return;
    // On a desktop 1024 wide, a window 300 wide saved at x 1500 moves to 724. For a window larger
    // than the desktop the second clamp wins and puts its left or bottom edge on the desktop's.
    LONG maxX = desk.xRight - cx, maxY = desk.yTop - cy;
    *x = *x > maxX ? maxX : *x;
    *x = *x < desk.xLeft ? desk.xLeft : *x;
    *y = *y > maxY ? maxY : *y;
    *y = *y < desk.yBottom ? desk.yBottom : *y;
}

/* TRUE when the frame was moved or sized. */
static BOOL restoreFrameGeometry(HWND hwnd, const WindowStackCreate *list)
{
    LONG x = 0, y = 0, cx = 0, cy = 0;
    ULONG fl = 0;
    // Position and size each count only as a pair; when one half is missing, that part of the
    // frame stays as it is.
    if (queryProfileLong(list->hini, list->appName, KEY_X, &x) &&
        queryProfileLong(list->hini, list->appName, KEY_Y, &y))
        fl |= SWP_MOVE;
    if (queryProfileLong(list->hini, list->appName, KEY_WIDTH, &cx) &&
        queryProfileLong(list->hini, list->appName, KEY_HEIGHT, &cy))
        fl |= SWP_SIZE;
    if (!fl)
        return FALSE;
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    if (fl & SWP_MOVE) {
        SWP now = {};
        WinQueryWindowPos(frame, &now);
        // The overlap test needs the size the frame is going to have: the saved one if it is
        // applied too, otherwise the present one.
        keepOnDesktop(&x, &y, (fl & SWP_SIZE) ? cx : now.cx, (fl & SWP_SIZE) ? cy : now.cy);
    }
    WinSetWindowPos(frame, 0, x, y, cx, cy, fl);
    return TRUE;
}

static void saveFrameGeometry(HWND hwnd, const WindowStackCreate *list)
{
    SWP swp = {};
    if (!WinQueryWindowPos(WinQueryWindow(hwnd, QW_PARENT), &swp))
        return;
    // The members are written as raw 4-byte values, the only size queryProfileLong accepts when
    // they are read back.
    PrfWriteProfileData(list->hini, list->appName, KEY_X, &swp.x, sizeof swp.x);
    PrfWriteProfileData(list->hini, list->appName, KEY_Y, &swp.y, sizeof swp.y);
    PrfWriteProfileData(list->hini, list->appName, KEY_WIDTH, &swp.cx, sizeof swp.cx);
    PrfWriteProfileData(list->hini, list->appName, KEY_HEIGHT, &swp.cy, sizeof swp.cy);
}

/* Applies what the profile keeps for the item's group, in stored order,
 * up to the first key that names no parameter type. */
static void restorePresParams(const WindowStackCreate *tl, const WindowStackItem *item)
{
    char *app = groupAppName(tl->appName, item->ppGroup);
    if (!app)
        return;
    char *keys = queryProfileString(tl->hini, app, NULL);
    // With a null key the profile gives all key names, each ending in a zero and the last followed
    // by an empty one, which ends the loop.
    for (char *key = keys; key && *key; key += strlen(key) + 1) {
        long type = 0;
        if (sscanf(key, KEY_PRESPARAM, &type) != 1 || type == 0) {
            debugf("Error parsing INI file for presentation parameters.\n");
            break;
        }
        char *value = queryProfileString(tl->hini, app, key);
        ULONG size = 0;
        if (value && PrfQueryProfileSize(tl->hini, app, key, &size))
            WinSetPresParam(item->hwnd, (ULONG)type, size, value);
        if (value)
            checkedFree(value);
    }
    if (keys)
        checkedFree(keys);
    checkedFree(app);
}

// rescaleFont works while the list is busy, so its sizes never reach the saving in
// forwardPresParam. destroyStack therefore stores the last font here, before the control goes.
static void saveScaledFont(const WindowStackCreate *tl, const WindowStackItem *item)
{
    char font[PP_VALUE_MAX + 1];
    ULONG n = WinQueryPresParam(item->hwnd, PP_FONTNAMESIZE, 0, NULL, PP_VALUE_MAX, font, 0);
    writeGroupValue(tl, item->ppGroup, PP_FONTNAMESIZE, font, n);
}

/* A user's change on the source item: saved under its group, then given
 * to the group's other controls here and in the nested stacks. */
static MRESULT forwardPresParam(HWND hwnd, WindowStackCreate *list, MPARAM mp1, MPARAM mp2)
{
    WindowStackItem *source = (WindowStackItem *)PVOIDFROMMP(mp2);
    // pmForwardPP sends a null item when it cannot find the control in its parent; there is then
    // no group to save under or to spread to.
    if (!source) {
        list->busy = FALSE;
        return passOn(hwnd, WM_FORWARDPP, mp1, mp2);
    }
    ULONG type = LONGFROMMP(mp1);
    char value[PP_VALUE_MAX + 1];
    ULONG n = WinQueryPresParam(source->hwnd, type, 0, NULL, PP_VALUE_MAX, value, 0);
    value[n] = 0;
    if (hasProfile(list) && (list->flags & WSC_SAVEPP))
        writeGroupValue(list, source->ppGroup, type, value, n);
    if (list->busy)
        return passOn(hwnd, WM_FORWARDPP, mp1, mp2);
    // Each WinSetPresParam below makes the control report a change of its own. While busy is set
    // pmForwardPP drops these reports, so one change is not sent round again by the controls that
    // receive it.
    list->busy = TRUE;
    for (LONG i = 0; i < list->count; i++) {
        WindowStackItem *item = &list->items[i];
        if (!item->hwnd)
            continue;
        // The length n + 1 takes in the zero, so a string value such as a font arrives terminated.
        if (item != source && item->ppGroup == source->ppGroup)
            WinSetPresParam(item->hwnd, type, n + 1, value);
        if (isWindowStack(item->hwnd)) {
            WindowStackCreate *nested = stackList(item->hwnd);
            // The nested stack runs this same function with the same source item, compares its own
            // items with the source's group and hands the message further down.
            if (nested && !nested->busy)
                WinSendMsg(item->hwnd, WM_FORWARDPP, mp1, mp2);
        }
    }
    list->busy = FALSE;
    return passOn(hwnd, WM_FORWARDPP, mp1, mp2);
}

// Stands in front of the procedure of each item with a group. One function serves them all, so it
// finds the item, and with it the old procedure, by parent and id on every message. Ids must
// therefore be unique within a stack: with a duplicate, the first item's procedure would be called
// for both.
MRESULT EXPENTRY pmForwardPP(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WindowStackItem *item =
        WinWindowStackFromID(WinQueryWindow(hwnd, QW_PARENT), WinQueryWindowUShort(hwnd, QWS_ID));
    if (msg == WM_PRESPARAMCHANGED && (!item || item->ppGroup)) {
        HWND top = findTopLevelWindowStack(hwnd, FALSE);
        WindowStackCreate *tl = top ? stackList(top) : NULL;
        if (tl && !tl->busy)
            WinSendMsg(top, WM_FORWARDPP, mp1, MPFROMP(item));
    }
    if (item && item->pfnOldProc)
        return item->pfnOldProc(hwnd, msg, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] The stack's messages */

HWND findTopLevelWindowStack(HWND hwnd, BOOL passBusy)
{
    // Climbs the parents from a control or a stack. Only the starting window may be something
    // other than a stack; another class further up ends the search with 0. Without passBusy a busy
    // nested stack ends it too, but a busy top-level stack is still returned, so callers who care
    // test its busy flag themselves.
    for (HWND w = hwnd; w > HWND_DESKTOP; w = WinQueryWindow(w, QW_PARENT)) {
        if (isWindowStack(w)) {
            WindowStackCreate *list = stackList(w);
            if (list && list->topLevel)
                return w;
            if (list && !passBusy && list->busy)
                return 0;
        } else if (w != hwnd) {
            debugf("Expected to find WC_WINDOWSTACK parent but could not!  HWND=0x%08lx, ID=%d\n",
                   (unsigned long)w, (int)WinQueryWindowUShort(w, QWS_ID));
            return 0;
        }
    }
    return 0;
}

static void setStackLook(HWND hwnd)
{
    // paintStack fills with this colour. Presentation parameters are inherited from the owner, so
    // a child without a font of its own answers queryFont with this one, and createStack then sets
    // only its size.
    LONG background = CLR_PALEGRAY;
    WinSetPresParam(hwnd, PP_BACKGROUNDCOLORINDEX, sizeof background, &background);
    WinSetPresParam(hwnd, PP_FONTNAMESIZE, sizeof "9.Helv", (PVOID) "9.Helv");
}

static void logFailedChild(const WindowStackItem *item, LONG k)
{
    debugf("WINSTACK: WinCreateWindow failed for id %d (window #%d).\n", (int)item->id, (int)k);
    // A predefined class is no string, so its number is logged instead.
    if (WinIsPredefinedClass(item->pszClass))
        debugf("WINSTACK: Failing window's class was: 0x%08lx\n",
               (unsigned long)(uintptr_t)item->pszClass);
    else
        debugf("WINSTACK: Failing window's class was: %s\n", item->pszClass);
    if (item->pszText)
        debugf("WINSTACK: Failing window's text was: %s\n", item->pszText);
}

static MRESULT createStack(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PCREATESTRUCT cs = (PCREATESTRUCT)PVOIDFROMMP(mp2);
    if (!cs) {
        debugf("WINSTACK: CREATESTRUCT is NULL!!!\n");
        return 0;
    }
    LONG W = cs->cx, H = cs->cy;
    WindowStackCreate *list = (WindowStackCreate *)PVOIDFROMMP(mp1);
    // A stack may be created empty and be given its list later with WM_RESETSTACK.
    if (!list) {
        WinSetWindowPtr(hwnd, 0, NULL);
        setStackLook(hwnd);
        return WinDefWindowProc(hwnd, WM_CREATE, mp1, mp2);
    }
    // Set before any child exists, so that the fonts and restored parameters set below are not
    // taken for changes by the user.
    list->busy = TRUE;
    WinSetWindowPtr(hwnd, 0, list);
    setStackLook(hwnd);

    // Busy stacks have to be passed here: this list is busy itself, and a nested stack is created
    // from within the loop of its parent, which is busy as well.
    HWND top = findTopLevelWindowStack(hwnd, TRUE);
    WindowStackCreate *tl = top ? stackList(top) : NULL;
    // The frame is restored before anything is measured, because its new size changes that of this
    // stack. W and H are then read again, so the children are created at their final places.
    if (hasProfile(tl) && list->topLevel && (list->flags & WSC_RESTOREPOS) && hasProfile(list) &&
        restoreFrameGeometry(hwnd, list)) {
        SWP swp = {};
        WinQueryWindowPos(hwnd, &swp);
        W = swp.cx;
        H = swp.cy;
    }

    StackExtents e = measureStack(list, W, H);
    LONG pos = 0, carry = 0;
    for (LONG i = 0; i < list->count; i++) {
        WindowStackItem *item = &list->items[i];
        LONG k = i + 1;
        // The list was allocated with more slots than were filled; the slot is logged and skipped.
        if (!item->pszClass) {
            debugf("WINSTACK:  Control class for id %d (control #%d) is NULL!\n", (int)item->id,
                   (int)k);
            debugf("WINSTACK:  It looks like you allocated an extra windowStack in your "
                   "windowStackCreate.\n");
            continue;
        }
        ItemPlace p = placeItem(list, item, &e, pos, 0, H);
        // For a nested stack the control data is its own list, so all of its children are created
        // during this call, and its window owns the list from then on.
        item->hwnd = WinCreateWindow(hwnd, item->pszClass, item->pszText, item->flStyle, p.x, p.y,
                                     p.cx, p.cy, hwnd, HWND_TOP, item->id, item->pCtlData,
                                     item->pPresParams);
        pos = p.a + p.mainSize;
        if (item->flags & WSI_PROPORTIONAL) {
            /* What the percentages cut off adds up to whole pixels. */
            LONG product = e.flex * ((list->flags & WSC_HORIZONTAL) ? item->cx : item->cy);
            // With flex 101 and two items of 50 percent, each product is 5050, which gives 50
            // pixels and a remainder of 50. The second item brings carry to 100, so whatever
            // follows it starts one pixel further on.
            carry += product - 100 * (product / 100);
            if (carry > 99) {
                pos++;
                carry -= 100;
            }
        }
        if (!item->hwnd) {
            logFailedChild(item, k);
            continue;
        }
        if (!item->refHeight)
            item->refHeight = H * item->cy / 100;
        char font[PP_VALUE_MAX + 1];
        if (queryFont(item->hwnd, font))
            setFontSize(item->hwnd, item->fontSize, font);
        // Comes after the list's own font size, so that what the user saved wins. A restored font
        // on a scaling item becomes its new reference at the next layout, in noticeUserFont.
        if (hasProfile(tl) && (tl->flags & WSC_RESTOREPP))
            restorePresParams(tl, item);
        // Subclassed last, so none of the settings above pass through pmForwardPP. Items of group
        // 0 keep their own procedure and take no part in the forwarding.
        if (item->ppGroup)
            item->pfnOldProc = WinSubclassWindow(item->hwnd, pmForwardPP);
    }

    if (list->topLevel && list->count > 0) {
        HWND parent = WinQueryWindow(hwnd, QW_PARENT);
        char name[8];
        // "#1" is the class name of a standard frame. Comparing 3 bytes takes in the zero, so
        // "#10" does not match. The frame then gives the focus to the first item when it is
        // activated.
        if (WinQueryClassName(parent, sizeof name, name) > 0 && memcmp(name, "#1", 3) == 0)
            WinSetWindowULong(parent, QWL_HWNDFOCUSSAVE, (ULONG)list->items[0].hwnd);
    }
    // Cleared before the user procedure sees WM_CREATE: by then all children exist, and parameters
    // it sets on them are forwarded like any later change.
    list->busy = FALSE;
    return passOn(hwnd, WM_CREATE, mp1, mp2);
}

static MRESULT destroyStack(HWND hwnd, WindowStackCreate *list, MPARAM mp1, MPARAM mp2)
{
    HWND top = findTopLevelWindowStack(hwnd, TRUE);
    WindowStackCreate *tl = top ? stackList(top) : NULL;
    if (tl && list->topLevel && (list->flags & WSC_SAVEPOS) && hasProfile(list))
        saveFrameGeometry(hwnd, list);
    // Called while the children and the list are still there, so the procedure can read its
    // controls a last time. WinDefWindowProc follows separately at the end, once the list is gone.
    if (list->userProc)
        list->userProc(hwnd, WM_DESTROY, mp1, mp2);
    BOOL saveFonts = hasProfile(tl) && (tl->flags & WSC_SAVEPP);
    for (LONG i = 0; i < list->count; i++) {
        WindowStackItem *item = &list->items[i];
        if (!item->hwnd)
            continue;
        if (saveFonts && (item->flags & WSI_SCALEFONT))
            saveScaledFont(tl, item);
        // A nested stack saves its fonts during this call and climbs to the top-level list to do
        // so. The list must therefore stay attached to the window until the loop is done.
        WinDestroyWindow(item->hwnd);
    }
    WinSetWindowPtr(hwnd, 0, NULL);
    freeWindowStackCreate(list);
    return WinDefWindowProc(hwnd, WM_DESTROY, mp1, mp2);
}

static MRESULT resetStack(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    WindowStackCreate *old = stackList(hwnd);
    if (old) {
        // The old children go while the old list is still attached, since nested stacks look for
        // their top-level list as they are destroyed.
        for (LONG i = 0; i < old->count; i++)
            if (old->items[i].hwnd)
                WinDestroyWindow(old->items[i].hwnd);
        WinSetWindowPtr(hwnd, 0, NULL);
        freeWindowStackCreate(old);
    }
    // Without a new list the stack stays empty, and a later reset can fill it.
    if (!mp1)
        return WinDefWindowProc(hwnd, WM_RESETSTACK, mp1, mp2);
    RECTL r = {0, 0, 0, 0};
    WinQueryWindowRect(hwnd, &r);
    CREATESTRUCT cs = {};
    cs.pCtlData = PVOIDFROMMP(mp1);
    cs.cx = r.xRight - r.xLeft + 1;
    cs.cy = r.yTop - r.yBottom + 1;
    cs.hwndInsertBehind = HWND_TOP;
    cs.hwndOwner = WinQueryWindow(hwnd, QW_OWNER);
    cs.hwndParent = WinQueryWindow(hwnd, QW_PARENT);
    cs.pszClass = (PSZ)WC_WINDOWSTACK;
    // Goes through the normal creation, which attaches the new list and makes this window its
    // owner. The new list's user procedure thus gets WM_CREATE first and WM_RESETSTACK after it.
    WinSendMsg(hwnd, WM_CREATE, mp1, MPFROMP(&cs));
    return passOn(hwnd, WM_RESETSTACK, mp1, mp2);
}

static MRESULT findItem(WindowStackCreate *list, MPARAM mp1)
{
    if (!list || list->count < 1)
        return 0;
    USHORT id = SHORT1FROMMP(mp1);
    // The stack's own items come before those of nested stacks, so with a duplicate id the outer
    // one is found. The nested stacks are then asked in list order, each searching to its full
    // depth.
    for (LONG i = 0; i < list->count; i++)
        if (list->items[i].id == id)
            return MRFROMP(&list->items[i]);
    for (LONG i = 0; i < list->count; i++) {
        if (!isStackClass(list->items[i].pszClass))
            continue;
        MRESULT found = WinSendMsg(list->items[i].hwnd, WM_STACKWINDOWFROMID, mp1, 0);
        if (found)
            return found;
    }
    return 0;
}

/* The slots of the stack and of all the stacks nested in it. */
static LONG countItems(HWND hwnd)
{
    WindowStackCreate *list = stackList(hwnd);
    if (!list)
        return 0;
    LONG n = list->count > 0 ? list->count : 0;
    for (LONG i = 0; i < list->count; i++)
        if (isStackClass(list->items[i].pszClass) && list->items[i].hwnd)
            n += countItems(list->items[i].hwnd);
    return n;
}

/* Follows the Tab links from the focused control to the next enabled tab
 * stop. The walk gives up when it comes back to where it started, or when
 * it has taken more steps than the window has items and so runs in a loop
 * that passes by no stop: a chain without one cannot hang the window. */
static void tabToNext(HWND hwnd, USHORT vkey)
{
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    if (!focus)
        return;
    WindowStackItem *start = WinWindowStackFromID(hwnd, WinQueryWindowUShort(focus, QWS_ID));
    LONG most = start ? countItems(hwnd) : 0;
    WindowStackItem *item = start;
    for (LONG steps = 0; item && steps < most; steps++) {
        // The links are ids looked up from the top-level stack, so a chain can lead from one
        // nested stack into another, provided the ids are unique in the whole window.
        item = WinWindowStackFromID(hwnd, (USHORT)(vkey == VK_TAB ? item->nextId : item->prevId));
        if (!item || item == start)
            return;
        // Disabled items and those that are no tab stop are walked through by their own links:
        // from 3 to 5 to 7 with 5 disabled, the focus goes to 7.
        if ((item->flags & WSI_TABSTOP) && WinIsWindowEnabled(item->hwnd)) {
            WinSetFocus(HWND_DESKTOP, item->hwnd);
            return;
        }
    }
}

static void paintStack(HWND hwnd)
{
    RECTL r = {0, 0, 0, 0};
    // r receives only the part that needs painting, and only that is filled.
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    LONG color = 0;
    if (WinQueryPresParam(hwnd, PP_BACKGROUNDCOLORINDEX, 0, NULL, sizeof color, &color, 0))
        GpiSetColor(hps, color);
    POINTL corner = {r.xLeft, r.yBottom};
    GpiMove(hps, &corner);
    corner = POINTL{r.xRight, r.yTop};
    GpiBox(hps, DRO_FILL, &corner, 0, 0);
    WinEndPaint(hps);
}

MRESULT EXPENTRY pmWindowStack(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WindowStackCreate *list = stackList(hwnd);
    switch (msg) {
    case WM_CREATE:
        return createStack(hwnd, mp1, mp2);
    case WM_COMMAND:
    case WM_CONTROL:
        // Nested stacks hand these up to their parent, level by level, so the top-level user
        // procedure gets the messages of all controls and a nested one does not see them.
        if (list && !list->topLevel)
            return WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), msg, mp1, mp2);
        break;
    case WM_CHAR:
        // Only the key going down counts, so one press moves the focus once. The message still
        // goes on to the user procedure afterwards.
        if (list && list->topLevel && !(SHORT1FROMMP(mp1) & KC_KEYUP) &&
            (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) &&
            (SHORT2FROMMP(mp2) == VK_TAB || SHORT2FROMMP(mp2) == VK_BACKTAB))
            tabToNext(hwnd, SHORT2FROMMP(mp2));
        break;
    case WM_RESETSTACK:
        return resetStack(hwnd, mp1, mp2);
    case WM_STACKWINDOWFROMID:
        return findItem(list, mp1);
    case WM_FORWARDPP:
        if (list)
            return forwardPresParam(hwnd, list, mp1, mp2);
        break;
    case WM_SIZE:
        if (!list)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        // The children are placed first, so the user procedure sees WM_SIZE with the new layout
        // already in effect.
        layoutStack(hwnd, list);
        break;
    case WM_PAINT:
        paintStack(hwnd);
        break;
    case WM_DESTROY:
        if (!list)
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        // Returns directly, because the list is freed by then and destroyStack has already called
        // the user procedure and the default one.
        return destroyStack(hwnd, list, mp1, mp2);
    }
    return passOn(hwnd, msg, mp1, mp2);
}
