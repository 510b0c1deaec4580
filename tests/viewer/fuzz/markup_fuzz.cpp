// Fuzz target of the viewer's compilers: every input compiles as markup
// and as plain text into no more storage than the viewer allocates, and
// every record of the result can be stepped over. Then two viewers, on the
// window system's offscreen platform, measure, lay out and paint it at
// several widths: one set with the text at once, one with a beginning of
// it first, and both must hold the same display list.

#include "rova.h"
#include "rova_displaylist.h"

#include "pmsem.h"
#include "pmwin.h"
#include "resources.h"

#include <QCoreApplication>

#include <sanitizer/lsan_interface.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The viewer's allocation for a window text of n bytes, as setText makes it.
static ULONG viewerCapacity(size_t n)
{
    return (ULONG)(8 * (n < 16 ? 16 : n) + 6);
}

static void fail(const char *what, ULONG length, ULONG bound)
{
    fprintf(stderr, "markup_fuzz: %s (length %lu, bound %lu)\n", what, (unsigned long)length,
            (unsigned long)bound);
    abort();
}

static APIRET shiftJisRanges(ULONG cb, void *, PCHAR buf)
{
    const unsigned char ranges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    memcpy(buf, ranges, cb < 12 ? cb : 12);
    return NO_ERROR;
}

static void checkList(const UCHAR *dl, ULONG length)
{
    if (dl[length] != REC_END)
        fail("list not terminated", length, length);
    ULONG at = PARA_HEADER_SIZE;
    while (at < length) {
        ULONG size = recordSize(dl + at);
        if (size == 0)
            fail("end record inside the list", at, length);
        at += size;
    }
    if (at != length)
        fail("last record runs past the end", at, length);
}

// Compile text (of n bytes, the magic included for markup) into the
// viewer's allocation; bound is the most the list may take with its 0.
static void compileOnce(bool markup, const char *text, size_t n, ULONG bound)
{
    ULONG capacity = viewerCapacity(n);
    UCHAR *block = (UCHAR *)calloc(capacity, 1);
    if (!block)
        return;
    ULONG length = 0;
    UCHAR *dl = markup ? parseSTFtext(block, capacity, text, &length) : parseText(block, capacity, text, &length);
    if (!dl)
        return;
    if (length + 1 > bound)
        fail(markup ? "markup list exceeds its bound" : "plain list exceeds its bound", length + 1, bound);
    checkList(dl, length);

    free(dl);
}

static HWND wholeViewer, grownViewer;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Fontconfig and Qt's search for fallback fonts keep what they load
    // where the leak checker loses it; what the window system allocates is
    // not checked here (the viewer's tests check its own blocks).
    __lsan_disable();
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    registerParloviResources();
    if (!ROVARegister(hab))
        fail("ROVARegister failed", 0, 0);
    wholeViewer = WinCreateWindow(HWND_DESKTOP, "STFviewer", "", WS_VISIBLE | STFS_BORDER, 0, 0,
                                  300, 200, 0, HWND_TOP, 1, nullptr, nullptr);
    grownViewer = WinCreateWindow(HWND_DESKTOP, "STFviewer", "", WS_VISIBLE | STFS_BORDER, 0, 0,
                                  300, 200, 0, HWND_TOP, 1, nullptr, nullptr);
    if (!wholeViewer || !grownViewer)
        fail("no viewer", 0, 0);
    __lsan_enable();
    return 0;
}

static void sameView(const StfViewerData *whole, const StfViewerData *grown)
{
    if (!whole->displayList || !grown->displayList)
        fail("a viewer has no list", 0, 0);
    checkList(whole->displayList, whole->displayLength);
    if (whole->displayLength != grown->displayLength ||
        memcmp(whole->displayList, grown->displayList, whole->displayLength + 1) ||
        whole->totalHeight != grown->totalHeight)
        fail("a grown text differs from the text set whole", grown->displayLength,
             whole->displayLength);
}

// Measuring, layout and painting at several widths, of the text set at
// once and of the same text set after its first cut bytes.
static void viewOnce(const char *text, size_t n, size_t cut)
{
    char *prefix = strndup(text, cut);
    if (!prefix)
        return;
    WinSetWindowText(wholeViewer, "");
    BOOL setWhole = WinSetWindowText(wholeViewer, text);
    WinSetWindowText(grownViewer, prefix);
    BOOL setGrown = WinSetWindowText(grownViewer, text);
    free(prefix);
    if (!n || !setWhole || !setGrown)
        return;
    const StfViewerData *whole = (const StfViewerData *)WinQueryWindowPtr(wholeViewer, VIEWER_DATA_OFFSET);
    const StfViewerData *grown = (const StfViewerData *)WinQueryWindowPtr(grownViewer, VIEWER_DATA_OFFSET);
    sameView(whole, grown);
    for (LONG cx : {12, 60, 300, 2000}) {
        WinSetWindowPos(wholeViewer, 0, 0, 0, cx, 200, SWP_SIZE);
        WinSetWindowPos(grownViewer, 0, 0, 0, cx, 200, SWP_SIZE);
        sameView(whole, grown);
    }
    WinSendMsg(WinWindowFromID(grownViewer, VIEWER_SCROLL_ID), WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0),
               MPFROM2SHORT(0, VK_END));
    QCoreApplication::processEvents();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A window text ends at its first 0 byte.
    size_t n = strnlen((const char *)data, size);
    char *text = (char *)malloc(n + 1);
    if (!text)
        return 0;
    memcpy(text, data, n);
    text[n] = 0;

    const char *body = text;
    size_t markupLength = n + 4;
    if (n >= 4 && memcmp(text, "STF!", 4) == 0) {
        body = text + 4;
        markupLength = n;
    }

    // A last one-character word after one-character lines takes two bytes
    // more than the viewer's allocation; markup never does.
    compileOnce(false, text, n, displayListCapacity((ULONG)n));
    setLeadByteSource(nullptr, nullptr);
    compileOnce(true, body, markupLength, viewerCapacity(markupLength));
    setLeadByteSource(shiftJisRanges, nullptr);
    compileOnce(true, body, markupLength, viewerCapacity(markupLength));
    setLeadByteSource(nullptr, nullptr);

    __lsan_disable();
    viewOnce(text, n, n ? (size_t)data[0] % n : 0);
    __lsan_enable();

    free(text);
    return 0;
}
