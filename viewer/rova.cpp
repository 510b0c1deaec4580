/* The rich-text viewer library: the classes "STFviewer" and
 * "enhScrollbar", registered on the program's anchor block.
 *
 * [SECTION] Text
 * [SECTION] Geometry
 * [SECTION] Messages */
#include "rova.h"

#include <stdlib.h>
#include <string.h>

#include "ctrlutil.h"
#include "pmcolor.h"
#include "pmgpi.h"
#include "pmmsgbox.h"
#include "pmpresparam.h"
#include "pmscrollbar.h"
#include "pmsem.h"
#include "pmwin.h"

// Runs a rich-text window class and the scroll bar that each of its windows creates as a child.
// rovaProc keeps one StfViewerData per window behind a window pointer, and setText feeds new text
// through compile, measure and reflow, going on from the saved resume point when the old text was
// only added to. Font and size changes rework the existing display list without compiling again.
// The scroll bar takes the keyboard focus and reports to its owner through WM_VSCROLL.
// ROVARegister must run first, since it stores here the system procedure that rovaScrollProc
// calls.
static PFNWP systemScrollProc;

/* [SECTION] Text */

static void dropDisplayList(StfViewerData *v)
{
    free(v->displayList);
    v->displayList = NULL;
    v->displayLength = 0;
    v->listCapacity = 0;
    v->paragraphCount = 0;
    // The resume point holds offsets into the list just freed; clearing it makes the next setText
    // compile in full.
    v->resume.valid = FALSE;
}

// Copies text from offset from onwards into the window's own terminated buffer; the bytes before
// from must already be there. On failure the old buffer stays as it was.
static BOOL keepSource(StfViewerData *v, PCSZ text, ULONG length, ULONG from)
{
    if (length + 1 > v->sourceCapacity) {
        // Appended text gets half as much again in reserve: a length of 100 allocates 151 bytes,
        // so growth up to 150 needs no further realloc. A fresh text of 100 gets exactly 101.
        ULONG size = from ? length + length / 2 + 1 : length + 1;
        PSZ grown = (PSZ)realloc(from ? v->sourceText : NULL, size);
        if (!grown)
            return FALSE;
        if (!from)
            free(v->sourceText);
        v->sourceText = grown;
        v->sourceCapacity = size;
    }
    memcpy(v->sourceText + from, text + from, length - from);
    v->sourceText[length] = 0;
    v->sourceLength = length;
    return TRUE;
}

// The length is tested first, so memcmp never reads past a text shorter than the four-byte mark.
static BOOL isMarkup(PCSZ text, ULONG length)
{
    return length >= 4 && !memcmp(text, "STF!", 4);
}

/* The new text is the old one and more: compile, measure and lay out
 * from where the last passes stood. */
static BOOL extendText(HWND hwnd, PCSZ text, ULONG length, StfViewerData *v)
{
    ResumePoint *r = &v->resume;
    // Both points are copied before the passes run, because compileMarkupFrom moves r->compile on
    // while the measuring and layout below must start at the old place.
    MarkupPoint from = r->compile;
    LayoutPoint layout = r->layout;
    UCHAR *list = v->displayList;

    if (!keepSource(v, text, length, v->sourceLength))
        return FALSE;
    DisplayBuffer buf = {list, v->listCapacity, 0};
    BOOL compiled = compileMarkupFrom(&buf, v->sourceText + 4, &r->compile);
    // Compiling may move or enlarge the buffer, so the list is taken back even on failure;
    // otherwise setText would free a stale pointer.
    v->displayList = buf.list;
    v->listCapacity = buf.capacity;
    if (!compiled)
        return FALSE;
    v->displayLength = buf.length;
    list = v->displayList;

    /* What the passes after the point had added to its paragraph and
     * line goes; what the passes before it had made comes back. */
    list[from.header + PH_FLAGS] |= r->formats;
    UCHAR format = from.writtenFormat;
    if (!measureFrom(hwnd, v, from.listLength, from.header, format))
        return FALSE;
    // The saved width goes back into the word that starts the line, or into the paragraph header
    // when lineWord is 0 and the line is the paragraph's first.
    putShort(layout.lineWord ? list + layout.lineWord + WH_SPACEWIDTH
                             : list + layout.header + PH_FIRSTLINEWIDTH,
             r->lineWidthField);
    return reflowFrom(v, &layout, from.listLength);
}

static BOOL compileText(HWND hwnd, PCSZ text, ULONG length, StfViewerData *v)
{
    ULONG capacity = displayListCapacity(length);
    free(v->displayList);
    v->displayList = (UCHAR *)calloc(capacity, 1);
    v->listCapacity = capacity;
    if (!v->displayList || !keepSource(v, text, length, 0))
        return FALSE;
    if (isMarkup(text, length)) {
        DisplayBuffer buf = {v->displayList, capacity, 0};
        initMarkupPoint(&v->resume.compile);
        BOOL compiled = compileMarkupFrom(&buf, v->sourceText + 4, &v->resume.compile);
        v->displayList = buf.list;
        v->listCapacity = buf.capacity;
        if (!compiled)
            return FALSE;
        v->displayLength = buf.length;
        // Gives back the unused part of the estimate. The resume point stays usable if the block
        // moves, since it addresses the list by offset.
        UCHAR *shrunk = (UCHAR *)realloc(v->displayList, buf.length + 1);
        if (!shrunk)
            return FALSE;
        v->displayList = shrunk;
        v->listCapacity = buf.length + 1;
        v->resume.valid = TRUE;
    } else {
        ULONG listLength;
        // Plain text leaves resume.valid as setText cleared it, so a longer plain text is compiled
        // from the beginning again.
        v->displayList = parseText(v->displayList, capacity, v->sourceText, &listLength);
        if (!v->displayList)
            return FALSE;
        v->displayLength = listLength;
        v->listCapacity = listLength + 1;
    }
    return measureText(hwnd, v) && reflowText(v);
}

// Replaces the whole text and scrolls to the top. A negative length means text is zero-terminated
// and gets counted; null or empty text clears the window and counts as success. After a failure
// there is no display list, so the caller has none to free.
BOOL setText(HWND hwnd, PCSZ text, LONG length, StfViewerData *v)
{
    v->topLine = 0;
    if (text && length < 0)
        length = (LONG)strlen(text);
    if (!text || length <= 0) {
        dropDisplayList(v);
        v->totalHeight = 0;
        free(v->sourceText);
        v->sourceText = NULL;
        v->sourceLength = 0;
        v->sourceCapacity = 0;
        WinEnableWindow(v->hwndScroll, FALSE);
        return TRUE;
    }
    ResumePoint *r = &v->resume;
    // Going on needs a list that all three passes finished, and marked-up text that is strictly
    // longer and starts with the old bytes. The length test comes before memcmp, so the comparison
    // stays inside the new text.
    BOOL extends = v->displayList && r->valid && r->measured && r->laidOut &&
                   (ULONG)length > v->sourceLength && isMarkup(v->sourceText, v->sourceLength) &&
                   !memcmp(text, v->sourceText, v->sourceLength);
    BOOL ok;
    if (extends) {
        ok = extendText(hwnd, text, (ULONG)length, v);
    } else {
        r->valid = FALSE;
        ok = compileText(hwnd, text, (ULONG)length, v);
    }
    if (!ok)
        dropDisplayList(v);
    return ok;
}

static void getColors(HWND hwnd, StfViewerData *v)
{
    // The defaults are system colour indexes that become RGB values here, which is why
    // WM_SYSCOLORCHANGE has to call this again.
    v->backColor = CtrlClrGet(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX,
                              SYSCLR_DIALOGBACKGROUND, FALSE);
    v->textColor =
        CtrlClrGet(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, SYSCLR_OUTPUTTEXT, FALSE);
}

/* [SECTION] Geometry */

typedef struct _ScrollPlace {
    LONG x, y, cx, cy;
} ScrollPlace;

// Divides the window between text and scroll bar and returns the bar's place. With a border, cx
// 200 and a 16-wide bar, the text gets 178 between margins of 3 and the bar stands at x 183, one
// pixel short of the edge; without a border they are 182 and 184.
static ScrollPlace setGeometry(StfViewerData *v, LONG cx, LONG cy)
{
    LONG sw = v->scrollWidth;
    ScrollPlace place;
    if (v->flags & SVF_BORDER) {
        v->textWidth = cx - 6 - sw;
        v->textHeight = cy - 6;
        v->marginX = v->marginY = 3;
        place = ScrollPlace{cx - sw - 1, 1, sw, cy - 2};
    } else {
        v->textWidth = cx - 2 - sw;
        v->textHeight = cy - 2;
        v->marginX = v->marginY = 1;
        place = ScrollPlace{cx - sw, 0, sw, cy};
    }
    return place;
}

/* [SECTION] Messages */

static MRESULT onCreate(HWND hwnd, const CREATESTRUCT *cs)
{
    StfViewerData *v = (StfViewerData *)calloc(1, sizeof(StfViewerData));
    if (!v)
        return (MRESULT)TRUE;
    v->flags = SVF_METRICS;
    v->scrollWidth = (UCHAR)WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
    if (cs->flStyle & STFS_BORDER)
        v->flags |= SVF_BORDER;
    ScrollPlace sb = setGeometry(v, cs->cx, cs->cy);
    v->hwndScroll = WinCreateWindow(hwnd, "enhScrollbar", NULL,
                                    WS_VISIBLE | WS_DISABLED | SBS_VERT | SBS_AUTOTRACK, sb.x,
                                    sb.y, sb.cx, sb.cy, hwnd, HWND_TOP, VIEWER_SCROLL_ID, NULL,
                                    NULL);
    if (!v->hwndScroll) {
        free(v);
        return (MRESULT)TRUE;
    }
    // The bitmap is shared by the viewer windows, so only a window that finds none loads it.
    if (!bulletBitmap()) {
        HPS ps = WinGetPS(hwnd);
        if (ps) {
            loadBulletBitmap(ps);
            WinReleasePS(ps);
        }
    }
    // Font and scroll bar must be ready before setText, which measures the text and may disable
    // the bar.
    getColors(hwnd, v);
    getTextPointSize(hwnd, v);
    if (!setText(hwnd, cs->pszText, -1, v)) {
        WinDestroyWindow(v->hwndScroll);
        free(v->sourceText);
        free(v->paragraphs);
        free(v);
        return (MRESULT)TRUE;
    }
    // Stored last: messages that arrive during creation find a null pointer, which rovaProc checks
    // for.
    WinSetWindowPtr(hwnd, VIEWER_DATA_OFFSET, v);
    return (MRESULT)FALSE;
}

static MRESULT onQueryWindowParams(const StfViewerData *v, PWNDPARAMS wp)
{
    if (!wp)
        return (MRESULT)FALSE;
    const char *text = v && v->sourceText ? v->sourceText : "";
    ULONG length = v && v->sourceText ? v->sourceLength : 0;
    if ((wp->fsStatus & WPM_TEXT) && wp->cchText > 0 && wp->pszText) {
        // Truncates to the caller's buffer: with 10 characters of text and cchText 5, four are
        // copied plus the zero, and cchText comes back as 4.
        ULONG n = wp->cchText - 1 < length ? wp->cchText - 1 : length;
        memcpy(wp->pszText, text, n);
        wp->pszText[n] = 0;
        wp->cchText = n;
        wp->fsStatus &= ~(WPM_TEXT | WPM_CCHTEXT);
    }
    if (wp->fsStatus & WPM_CCHTEXT) {
        // A query for the length alone counts the terminating zero, so 10 characters give 11.
        wp->cchText = length + 1;
        wp->fsStatus &= ~WPM_CCHTEXT;
    }
    // Each request answered has cleared its bits; one left over makes the result FALSE.
    return (MRESULT)(uintptr_t)(wp->fsStatus == 0);
}

static void onPresParamChanged(HWND hwnd, StfViewerData *v, ULONG id)
{
    if (id == PP_FONTNAMESIZE) {
        if (getTextPointSize(hwnd, v) && v->displayList) {
            // The display list does not depend on the font, only its measurements do. If measuring
            // fails, the paragraph count of 0 keeps the outdated layout from being used.
            if (measureText(hwnd, v))
                reflowText(v);
            else
                v->paragraphCount = 0;
        }
    } else if (id >= PP_FOREGROUNDCOLOR && id <= PP_BACKGROUNDCOLORINDEX) {
        getColors(hwnd, v);
    }
    if (WinIsWindowShowing(hwnd))
        WinInvalidateRect(hwnd, NULL, FALSE);
}

static void onResize(StfViewerData *v, LONG cx, LONG cy)
{
    LONG oldWidth = v->textWidth;
    ScrollPlace sb = setGeometry(v, cx, cy);
    WinSetWindowPos(v->hwndScroll, 0, sb.x, sb.y, sb.cx, sb.cy, SWP_MOVE | SWP_SIZE);
    // Line breaks change only if some line is wrapped already or the text area became narrower.
    // Widening unwrapped text from 178 to 200 needs just a new scroll bar range.
    if (v->displayList && ((v->flags & SVF_WRAPPED) || v->textWidth < oldWidth))
        reflowText(v);
    else if (v->fontMetrics[0].height)
        scrollBarUpdate(v);
}

static void onVScroll(HWND hwnd, StfViewerData *v, MPARAM mp2)
{
    // At least one line, so paging still moves in a window too low for two lines.
    LONG page = v->pageLines > 1 ? v->pageLines : 1;
    switch (SHORT2FROMMP(mp2)) {
    case SB_LINEUP:
        scrollV(hwnd, v, -1);
        break;
    case SB_LINEDOWN:
        scrollV(hwnd, v, 1);
        break;
    case SB_PAGEUP:
        scrollV(hwnd, v, -page);
        break;
    case SB_PAGEDOWN:
        scrollV(hwnd, v, page);
        break;
    case SB_SLIDERTRACK:
        scrollV(hwnd, v, lineAtScrollBarPosition(v, (LONG)SHORT1FROMMP(mp2)) - v->topLine);
        break;
    default:
        break;
    }
}

static MRESULT EXPENTRY rovaProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    StfViewerData *v = (StfViewerData *)WinQueryWindowPtr(hwnd, VIEWER_DATA_OFFSET);
    switch (msg) {
    case WM_CREATE:
        return onCreate(hwnd, (const CREATESTRUCT *)PVOIDFROMMP(mp2));
    case WM_SETFOCUS:
        // Posted rather than sent, so the focus moves on to the scroll bar only after the current
        // focus change is finished.
        if (SHORT1FROMMP(mp2))
            WinPostMsg(hwnd, WM_BUTTON1DOWN, 0, 0);
        return 0;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON3DOWN:
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, VIEWER_SCROLL_ID));
        return (MRESULT)TRUE;
    case WM_VSCROLL:
        if (v)
            onVScroll(hwnd, v, mp2);
        return 0;
    case WM_SETWINDOWPARAMS: {
        PWNDPARAMS wp = (PWNDPARAMS)PVOIDFROMMP(mp1);
        if (!v || !wp || !(wp->fsStatus & WPM_TEXT))
            return (MRESULT)FALSE;
        // A cchText that is negative as a LONG, such as 0xFFFFFFFF, makes setText count the
        // characters; 0 clears the window.
        BOOL ok = setText(hwnd, wp->pszText, (LONG)wp->cchText, v);
        if (WinIsWindowShowing(hwnd))
            WinInvalidateRect(hwnd, NULL, TRUE);
        return (MRESULT)(uintptr_t)ok;
    }
    case WM_QUERYWINDOWPARAMS:
        return onQueryWindowParams(v, (PWNDPARAMS)PVOIDFROMMP(mp1));
    case WM_SYSCOLORCHANGE:
        if (v)
            getColors(hwnd, v);
        return 0;
    case WM_PRESPARAMCHANGED:
        if (v)
            onPresParamChanged(hwnd, v, LONGFROMMP(mp1));
        return 0;
    case WM_WINDOWPOSCHANGED: {
        PSWP swp = (PSWP)PVOIDFROMMP(mp1);
        if (v && swp && (swp[0].fl & SWP_SIZE))
            onResize(v, swp[0].cx, swp[0].cy);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_PAINT:
        if (v)
            rovaPaint(hwnd, v);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_DESTROY:
        if (v) {
            // Cleared before the memory goes, so a later message finds no data instead of a freed
            // block.
            WinSetWindowPtr(hwnd, VIEWER_DATA_OFFSET, NULL);
            free(v->displayList);
            free(v->sourceText);
            free(v->paragraphs);
            free(v);
        }
        return 0;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* Home and End jump to the ends of the range at once: the program shows
 * the end of a transcript this way after every message. */
static MRESULT EXPENTRY rovaScrollProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR) {
        USHORT fs = SHORT1FROMMP(mp1);
        USHORT vkey = SHORT2FROMMP(mp2);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vkey == VK_HOME || vkey == VK_END)) {
            // The range comes back with its first position in the low half and its last in the
            // high half; for 0 to 300, End sends 300.
            MRESULT range = systemScrollProc(hwnd, SBM_QUERYRANGE, 0, 0);
            USHORT pos = vkey == VK_HOME ? SHORT1FROMMR(range) : SHORT2FROMMR(range);
            // Sent to the owner, which onCreate made the viewer, in the form of a slider movement,
            // so onVScroll handles it like any other.
            WinSendMsg(WinQueryWindow(hwnd, QW_OWNER), WM_VSCROLL,
                       MPFROMSHORT(WinQueryWindowUShort(hwnd, QWS_ID)),
                       MPFROM2SHORT(pos, SB_SLIDERTRACK));
            return (MRESULT)TRUE;
        }
    }
    return systemScrollProc(hwnd, msg, mp1, mp2);
}

extern "C" __attribute__((visibility("default"))) BOOL ROVARegister(HAB hab)
{
    CLASSINFO ci;
    if (!WinQueryClassInfo(hab, WC_SCROLLBAR, &ci))
        return FALSE;
    systemScrollProc = ci.pfnWindowProc;
    setLeadByteSource(DosQueryDBCSEnv, WinMessageBox);
    // CS_SIZEREDRAW repaints the whole window on a size change, which is why onResize invalidates
    // nothing itself; CS_CLIPCHILDREN keeps painting off the scroll bar. The second class keeps
    // the system's window data size, because the system procedure still stores its own data there.
    return WinRegisterClass(hab, WC_STFVIEWER, rovaProc, CS_SIZEREDRAW | CS_CLIPCHILDREN,
                            VIEWER_WINDOW_DATA) &&
           WinRegisterClass(hab, "enhScrollbar", rovaScrollProc, ci.flClassStyle & ~CS_PUBLIC,
                            ci.cbWindowData);
}
