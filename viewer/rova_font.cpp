/* The viewer's nine fonts, their metrics, and measuring the words of a
 * display list.
 *
 * [SECTION] Process-wide state   match ids, the bullet image, word widths so far
 * [SECTION] Word widths          per size step and font
 * [SECTION] Size step and fonts
 * [SECTION] Measuring */
#include "rova.h"

#include <stdlib.h>
#include <string.h>

#include "pmgpi.h"
#include "pmpresparam.h"
#include "pmresource.h"
#include "pmwin.h"

/* [SECTION] Process-wide state: the match ids of the bitmap sizes, the
 * bullet image, and the word widths measured so far. GUI thread only. */

#define NOMINAL_SIZES 5
// In tenths of a point, the unit of sNominalPointSize. There is one size more than there are size
// steps, because a heading takes the size after the text's: at step 3 the text uses index 3 (14
// point) and headings index 4 (18 point).
static const SHORT nominalSizes[NOMINAL_SIZES] = {80, 100, 120, 140, 180};
static LONG matchIds[NOMINAL_SIZES];
static HBITMAP bulletImage;

// The first eight entries are in the order of the format bits: index 5 is FMT_BOLD plus
// FMT_UNDERLINE. The ninth is plain bold and serves headings, whose larger size comes from
// selectFont.
static const USHORT fontSelection[FONT_COUNT] = {
    0,
    FATTR_SEL_BOLD,
    FATTR_SEL_ITALIC,
    FATTR_SEL_BOLD | FATTR_SEL_ITALIC,
    FATTR_SEL_UNDERSCORE,
    FATTR_SEL_BOLD | FATTR_SEL_UNDERSCORE,
    FATTR_SEL_ITALIC | FATTR_SEL_UNDERSCORE,
    FATTR_SEL_BOLD | FATTR_SEL_ITALIC | FATTR_SEL_UNDERSCORE,
    FATTR_SEL_BOLD,
};

// A zero pair ends the range list, so a first pair with a byte set means the system has lead
// bytes. getFontIDs compares the returned pointer, not the text, so the result must stay one of
// these two literals.
static PCSZ fontFace(void)
{
    UCHAR ranges[12];
    queryLeadByteRanges(ranges);
    return ranges[0] || ranges[1] ? "Helv Combined" : "Helv";
}

HBITMAP bulletBitmap(void)
{
    return bulletImage;
}

// The image is loaded once and kept for all viewers. After a failed load the handle stays 0, so
// the next call tries again.
BOOL loadBulletBitmap(HPS ps)
{
    if (!bulletImage)
        bulletImage = GpiLoadBitmap(ps, NULLHANDLE, 1, 0, 0);
    return bulletImage != 0;
}

/* [SECTION] Word widths, per size step and font. A conversation repeats
 * its words, and a text set anew is measured whole; most of its words are
 * found here. Short words only, in a table that starts over when full. */

#define CACHE_SLOTS 4096
// At most 2048 words are kept, so the keys run out first when the words average more than 32
// bytes; cacheWidth therefore checks both limits.
#define CACHE_KEY_BYTES 65536
#define CACHE_WORD_MAX 48

typedef struct _WidthEntry {
    ULONG hash; /* 0 for a free slot */
    ULONG key;  /* offset of the word's bytes in keys */
    USHORT length;
    USHORT width;
} WidthEntry;

// slots and keys are either both null or both allocated, so a test of slots covers both.
typedef struct _WidthCache {
    WidthEntry *slots;
    UCHAR *keys;
    ULONG used;
    ULONG keyBytes;
} WidthCache;

static WidthCache widthCaches[SIZE_STEPS][FONT_COUNT];

// FNV-1a; the multiplication is meant to wrap. A result of 0 becomes 1, since 0 marks a free slot.
static ULONG wordHash(const UCHAR *bytes, ULONG length)
{
    ULONG h = 2166136261u;
    for (ULONG i = 0; i < length; i++)
        h = (h ^ bytes[i]) * 16777619u;
    return h ? h : 1;
}

// Linear probing: returns the word's entry, or the free slot where it would go. The loop ends only
// because cacheWidth keeps at least half the slots free. The mask needs CACHE_SLOTS to be a power
// of two; slot 4095 is followed by slot 0.
static WidthEntry *cacheSlot(WidthCache *cache, const UCHAR *bytes, ULONG length, ULONG hash)
{
    for (ULONG i = hash & (CACHE_SLOTS - 1);; i = (i + 1) & (CACHE_SLOTS - 1)) {
        WidthEntry *e = &cache->slots[i];
        if (!e->hash || (e->hash == hash && e->length == length &&
                         !memcmp(cache->keys + e->key, bytes, length)))
            return e;
    }
}

static BOOL cachedWidth(WidthCache *cache, const UCHAR *bytes, ULONG length, USHORT *width)
{
    if (!cache->slots || length > CACHE_WORD_MAX)
        return FALSE;
    WidthEntry *e = cacheSlot(cache, bytes, length, wordHash(bytes, length));
    if (!e->hash)
        return FALSE;
    *width = e->width;
    return TRUE;
}

// Storing is optional: a word that is too long or a failed allocation only means that the word is
// measured again next time.
static void cacheWidth(WidthCache *cache, const UCHAR *bytes, ULONG length, USHORT width)
{
    if (length > CACHE_WORD_MAX)
        return;
    if (!cache->slots) {
        cache->slots = (WidthEntry *)calloc(CACHE_SLOTS, sizeof(WidthEntry));
        cache->keys = (UCHAR *)malloc(CACHE_KEY_BYTES);
        if (!cache->slots || !cache->keys) {
            free(cache->slots);
            free(cache->keys);
            cache->slots = NULL;
            cache->keys = NULL;
            return;
        }
    }
    // This must come before cacheSlot, which would otherwise return a slot that is then cleared.
    // The key bytes need no clearing, as no entry refers to them any more.
    if (cache->used >= CACHE_SLOTS / 2 || cache->keyBytes + length > CACHE_KEY_BYTES) {
        memset(cache->slots, 0, CACHE_SLOTS * sizeof(WidthEntry));
        cache->used = 0;
        cache->keyBytes = 0;
    }
    ULONG hash = wordHash(bytes, length);
    WidthEntry *e = cacheSlot(cache, bytes, length, hash);
    if (e->hash)
        return;
    memcpy(cache->keys + cache->keyBytes, bytes, length);
    e->hash = hash;
    e->key = cache->keyBytes;
    e->length = (USHORT)length;
    e->width = width;
    cache->keyBytes += length;
    cache->used++;
}

/* [SECTION] Size step and fonts */

BOOL getTextPointSize(HWND hwnd, StfViewerData *viewer)
{
    char value[129];
    ULONG found;
    ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, &found, 128, value, 0);
    LONG points = 10;
    if (n) {
        value[n] = 0;
        points = 0;
        // Only the leading digits count: "12.Helv" gives 12, and a value without them gives 0. The
        // bound ends the loop at 99999 at the latest, long before a LONG overflows.
        for (const char *c = value; *c >= '0' && *c <= '9' && points < 10000; c++)
            points = points * 10 + (*c - '0');
        // Odd sizes go down to the even one below: 11 becomes 10 and falls in step 1, 13 becomes
        // 12 and falls in step 2.
        points &= ~1;
    }
    UCHAR step = points <= 9 ? 0 : points <= 11 ? 1 : points <= 13 ? 2 : 3;
    if (step == viewer->sizeStep)
        return FALSE;
    viewer->sizeStep = step;
    // The stored metrics belong to the old step; the flag makes the next measureFrom read them
    // again before it measures words.
    viewer->flags |= SVF_METRICS;
    return TRUE;
}

/* The ids depend on the face and the device's font resolution only;
 * enumerating the fonts again for the same ones would find the same. */
static PCSZ idsFace;
static LONG idsResolution[2];

void getFontIDs(HPS ps)
{
    PCSZ face = fontFace();
    LONG res[2] = {0, 0};
    HDC hdc = GpiQueryDevice(ps);
    if (hdc)
        DevQueryCaps(hdc, CAPS_HORIZONTAL_FONT_RES, 2, res);
    // Without a device context the resolution stays 0, 0 and is compared like any other.
    if (face != idsFace || res[0] != idsResolution[0] || res[1] != idsResolution[1]) {
        LONG requested = 0;
        // Asking for zero fonts returns how many there are, which gives the size of the array for
        // the second call.
        LONG total = GpiQueryFonts(ps, QF_PUBLIC, face, &requested, sizeof(FONTMETRICS), NULL);
        FONTMETRICS *fonts =
            total > 0 ? (FONTMETRICS *)malloc((size_t)total * sizeof(FONTMETRICS)) : NULL;
        requested = total;
        if (fonts && GpiQueryFonts(ps, QF_PUBLIC, face, &requested, sizeof(FONTMETRICS),
                                   fonts) != GPI_ALTERROR) {
            for (LONG i = 0; i < requested; i++) {
                const FONTMETRICS *fm = &fonts[i];
                // Only bitmap fonts made for this device resolution qualify. If several have the
                // same nominal size, the last one wins.
                if (fm->sXDeviceRes != res[0] || fm->sYDeviceRes != res[1] ||
                    (fm->fsDefn & FM_DEFN_OUTLINE))
                    continue;
                for (int s = 0; s < NOMINAL_SIZES; s++)
                    if (fm->sNominalPointSize == nominalSizes[s])
                        matchIds[s] = fm->lMatch;
            }
            // Recorded only after the fonts were read, so a failed query is repeated at the next
            // call.
            idsFace = face;
            idsResolution[0] = res[0];
            idsResolution[1] = res[1];
        }
        free(fonts);
    }
    loadBulletBitmap(ps);
}

// No font is made here; selectFont creates each one at its first use. The set keeps the viewer
// pointer and reads sizeStep through it, so the viewer must outlive the set.
void createLogicalFontSet(FontSet *set, HPS ps, const StfViewerData *viewer)
{
    set->ps = ps;
    set->viewer = viewer;
    set->created = 0;
    set->selected = 0;
}

// Font n has the set id n + 1, because id 0 is the default font. selected holds such an id, and
// created has one bit per font number.
BOOL selectFont(FontSet *set, int font)
{
    if (set->selected == font + 1)
        return TRUE;
    if (!(set->created & (1u << font))) {
        FATTRS fa;
        memset(&fa, 0, sizeof fa);
        fa.usRecordLength = sizeof(FATTRS);
        fa.fsSelection = fontSelection[font];
        // At step 1 normal text gets the 10 point id and a heading the 12 point one.
        fa.lMatch = matchIds[set->viewer->sizeStep + (font == FONT_HEADING ? 1 : 0)];
        // The memset above leaves the last byte 0, so a name cut at this length is still
        // terminated.
        strncpy(fa.szFacename, fontFace(), FACESIZE - 1);
        if (GpiCreateLogFont(set->ps, NULL, font + 1, &fa) == GPI_ERROR)
            return FALSE;
        set->created |= (USHORT)(1u << font);
    }
    if (!GpiSetCharSet(set->ps, font + 1))
        return FALSE;
    set->selected = font + 1;
    return TRUE;
}

// The default font is selected first, since GPI does not delete a set id that is in use.
void deleteLogicalFontSet(FontSet *set)
{
    GpiSetCharSet(set->ps, 0);
    set->selected = 0;
    for (int font = FONT_COUNT - 1; font >= 0; font--)
        if (set->created & (1u << font))
            GpiDeleteSetId(set->ps, font + 1);
    set->created = 0;
}

BOOL getFontSizes(FontSet *set, StfViewerData *viewer)
{
    for (int i = FONT_COUNT - 1; i >= 0; i--) {
        POINTL box[TXTBOX_COUNT];
        char space[] = " ";
        if (!selectFont(set, i) || !GpiQueryTextBox(set->ps, 1, space, TXTBOX_COUNT, box))
            return FALSE;
        FontMetric *m = &viewer->fontMetrics[i];
        // The box is relative to the baseline, so its bottom is negative for a font with
        // descenders: a bottom of -3 and a top of 12 give a descender of 3 and a height of 15.
        m->descender = (UCHAR)-box[TXTBOX_BOTTOMLEFT].y;
        m->height = (UCHAR)(box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y);
        m->spaceAdvance = (UCHAR)box[TXTBOX_CONCAT].x;
    }
    return TRUE;
}

/* [SECTION] Measuring */

/* The presentation space and fonts of one measuring pass, taken only
 * when a width is not known yet. */
typedef struct _Measurer {
    HWND hwnd;
    StfViewerData *viewer;
    FontSet fonts; /* fonts.ps is 0 until a space is needed */
} Measurer;

// Also FALSE when the bullet image cannot be loaded; the space is recorded in m by then, so
// closeMeasurer must run after a failure too.
static BOOL openMeasurer(Measurer *m)
{
    if (m->fonts.ps)
        return TRUE;
    HPS ps = WinGetPS(m->hwnd);
    if (!ps)
        return FALSE;
    createLogicalFontSet(&m->fonts, ps, m->viewer);
    getFontIDs(ps);
    return bulletImage != 0;
}

static void closeMeasurer(Measurer *m)
{
    if (!m->fonts.ps)
        return;
    // The fonts go first, as deleting them needs the presentation space.
    deleteLogicalFontSet(&m->fonts);
    WinReleasePS(m->fonts.ps);
    m->fonts.ps = 0;
}

// Looks in the cache before it opens a presentation space, so a text whose words are all known is
// measured without one.
static BOOL measureBytes(Measurer *m, UCHAR format, const UCHAR *bytes, ULONG length,
                         USHORT *width)
{
    if (!length) {
        *width = 0;
        return TRUE;
    }
    int font = FONT_OF(format);
    WidthCache *cache = &widthCaches[m->viewer->sizeStep][font];
    if (cachedWidth(cache, bytes, length, width))
        return TRUE;
    if (!openMeasurer(m) || !selectFont(&m->fonts, font))
        return FALSE;
    POINTL box[TXTBOX_COUNT];
    if (!GpiQueryTextBox(m->fonts.ps, (LONG)length, (PCH)bytes, TXTBOX_COUNT, box))
        return FALSE;
    *width = (USHORT)box[TXTBOX_CONCAT].x;
    cacheWidth(cache, bytes, length, *width);
    return TRUE;
}

// header and format must be those in force at the record at. The walk writes widths into the list
// in place and adds format bits to the paragraph headers.
static BOOL measureWalk(Measurer *m, ULONG at, ULONG header, UCHAR format)
{
    StfViewerData *v = m->viewer;
    UCHAR *list = v->displayList;
    ResumePoint *r = &v->resume;
    ULONG capture = r->valid ? r->compile.listLength : 0;

    for (;;) {
        // Taken before the record is handled, so the saved formats cover only what precedes the
        // resume point. A capture of 0 means no point, as offset 0 lies in the first paragraph
        // header.
        if (at == capture) {
            r->formats = list[header + PH_FLAGS] & PHF_FORMATS;
            r->measured = TRUE;
        }
        UCHAR *rec = list + at;
        switch (rec[0]) {
        case REC_END:
            return TRUE;
        case REC_FORMAT:
            format = rec[1];
            list[header + PH_FLAGS] |= format & PHF_FORMATS;
            break;
        case REC_PARAGRAPH:
            header = at + 1;
            break;
        case REC_LINEWORD:
            // An earlier layout put a line width in this word's space field. Turning it back into
            // a plain word lets the field be computed anew from the space count: 2 spaces of 4
            // pixels give 8.
            rec[0] = REC_WORD;
            [[fallthrough]];
        case REC_WORD: {
            UCHAR *wh = rec + 1;
            USHORT width;
            putShort(wh + WH_SPACEWIDTH,
                     (USHORT)(getShort(wh + WH_SPACES) *
                              v->fontMetrics[FONT_OF(format)].spaceAdvance));
            if (!measureBytes(m, format, wh + WORD_HEADER_SIZE, getShort(wh + WH_LENGTH), &width))
                return FALSE;
            putShort(wh + WH_WIDTH, width);
            break;
        }
        case REC_NUMBER: {
            USHORT width;
            if (!measureBytes(m, format, rec + 1 + NUM_TEXT, rec[1 + NUM_LENGTH], &width))
                return FALSE;
            rec[1 + NUM_WIDTH] = (UCHAR)width;
            break;
        }
        default:
            break;
        }
        at += recordSize(rec);
    }
}

BOOL measureFrom(HWND hwnd, StfViewerData *viewer, ULONG offset, ULONG header, UCHAR format)
{
    Measurer m = {hwnd, viewer, {0, viewer, 0, 0}};
    BOOL ok = FALSE;

    // Cleared first, so it is set again only if this walk reaches the resume point.
    viewer->resume.measured = FALSE;
    if (!bulletImage || (viewer->flags & SVF_METRICS)) {
        if (!openMeasurer(&m))
            goto done;
    }
    if (viewer->flags & SVF_METRICS) {
        viewer->flags &= ~SVF_METRICS;
        if (!getFontSizes(&m.fonts, viewer))
            goto done;
    }
    ok = measureWalk(&m, offset, header, format);
done:
    closeMeasurer(&m);
    return ok;
}

BOOL measureText(HWND hwnd, StfViewerData *viewer)
{
    return measureFrom(hwnd, viewer, PARA_HEADER_SIZE, 0, 0);
}
