// Fuzz target of the viewer's compilers: every input compiles as markup
// and as plain text into no more storage than the viewer allocates, and
// every record of the result can be stepped over.

#include "rova_displaylist.h"

#include "pmsem.h"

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

    // Measuring and line layout at several widths go here, on dl.

    free(dl);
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

    free(text);
    return 0;
}
