/* Line layout of a measured display list, and the scroll bar that
 * follows it. */
#include "rova.h"

#include <stdlib.h>
#include <string.h>

#include "pmgpi.h"
#include "pmscrollbar.h"
#include "pmwin.h"

// All lines of a paragraph share one height, taken from the font for the union of the paragraph's
// formats.
static UCHAR lineHeight(const StfViewerData *v, const UCHAR *header)
{
    return v->fontMetrics[FONT_OF(header[PH_FLAGS] & PHF_FORMATS)].height;
}

/* The line ends: its width goes to the word that began it, or to the
 * paragraph header on the paragraph's first line. */
static void storeLineWidth(UCHAR *list, const LayoutPoint *s)
{
    if (s->lineWord)
        putShort(list + s->lineWord + WH_SPACEWIDTH, (USHORT)s->width);
    else
        putShort(list + s->header + PH_FIRSTLINEWIDTH, (USHORT)s->width);
}

static UCHAR *lineWidthField(UCHAR *list, const LayoutPoint *s)
{
    return s->lineWord ? list + s->lineWord + WH_SPACEWIDTH : list + s->header + PH_FIRSTLINEWIDTH;
}

/* The index grows with the text; painting finds the first paragraph in
 * view in it. */
static BOOL addParagraph(StfViewerData *v, const LayoutPoint *s)
{
    // s->paragraphs is the index of the new entry; the caller counts it afterwards. Capacity goes
    // 64, 128, 256; if realloc fails, the old block stays valid and in use.
    if (s->paragraphs >= v->paragraphCapacity) {
        ULONG size = v->paragraphCapacity ? v->paragraphCapacity * 2 : 64;
        ParagraphEntry *grown =
            (ParagraphEntry *)realloc(v->paragraphs, (size_t)size * sizeof(ParagraphEntry));
        if (!grown)
            return FALSE;
        v->paragraphs = grown;
        v->paragraphCapacity = size;
    }
    ParagraphEntry *e = &v->paragraphs[s->paragraphs];
    e->header = s->header;
    e->top = s->heightAbove;
    e->color = s->color;
    e->format = s->format;
    return TRUE;
}

// start must describe the layout just before the record at. Works on a copy, so the caller's point
// is unchanged.
BOOL reflowFrom(StfViewerData *v, const LayoutPoint *start, ULONG at)
{
    UCHAR *list = v->displayList;
    ResumePoint *r = &v->resume;
    ULONG capture = r->valid ? r->compile.listLength : 0;
    LayoutPoint s = *start;
    BOOL indexed = TRUE;

    r->laidOut = FALSE;
    // A layout from the top starts the index anew with the header at offset 0, which has no
    // REC_PARAGRAPH in front of it.
    if (at == PARA_HEADER_SIZE) {
        s.paragraphs = 0;
        indexed = addParagraph(v, &s);
        s.paragraphs = 1;
    }
    for (;;) {
        if (at == capture) {
            // The state before this record is handled. The width field is saved with it because
            // the end of the line overwrites it, although a longer text may still extend that
            // line.
            r->layout = s;
            r->lineWidthField = getShort(lineWidthField(list, &s));
            r->laidOut = TRUE;
        }
        UCHAR *rec = list + at;
        if (rec[0] == REC_END)
            break;
        switch (rec[0]) {
        case REC_LINEWORD:
            rec[0] = REC_WORD;
            // Undoes the previous wrap: the field held a line width, so the width of the spaces is
            // computed again from their count.
            putShort(rec + 1 + WH_SPACEWIDTH,
                     (USHORT)(getShort(rec + 1 + WH_SPACES) *
                              v->fontMetrics[FONT_OF(s.format)].spaceAdvance));
            [[fallthrough]];
        case REC_WORD: {
            ULONG spaceWidth = getShort(rec + 1 + WH_SPACEWIDTH);
            ULONG width = getShort(rec + 1 + WH_WIDTH);
            s.x += (LONG)(spaceWidth + width);
            // The test of s.width keeps a word wider than the text area on the line it begins.
            // With a text width of 200, an indent of 45 and x at 120, a space of 4 and a word of
            // 40 reach 209 and wrap; a word of 30 reaches 199 and stays. A wrapped word drops its
            // spaces from the new line's width.
            if (s.width && (SHORT)getShort(list + s.header + PH_INDENT) + s.x > v->textWidth) {
                storeLineWidth(list, &s);
                rec[0] = REC_LINEWORD;
                // Offset of the word header, past the code; it is never 0, so 0 can stand for the
                // paragraph's first line.
                s.lineWord = at + 1;
                s.width = width;
                s.x = (LONG)width;
                s.wrapped = TRUE;
                s.lines++;
            } else {
                s.width += spaceWidth + width;
            }
            break;
        }
        case REC_PARAGRAPH:
            // The old line and paragraph are closed before s.header moves, as both steps use the
            // old header.
            storeLineWidth(list, &s);
            s.heightAbove += s.lines * lineHeight(v, list + s.header);
            s.header = at + 1;
            s.lines = 1;
            s.lineWord = 0;
            s.x = 0;
            s.width = 0;
            // After one failure no more entries are added, since a gap would put the later ones at
            // wrong positions.
            if (indexed && addParagraph(v, &s))
                s.paragraphs++;
            else
                indexed = FALSE;
            break;
        case REC_FORMAT:
            s.format = rec[1];
            break;
        case REC_COLOR:
            s.color = rec[1] | (rec[2] << 8) | (rec[3] << 16);
            break;
        case REC_DEFCOLOR:
            s.color = COLOR_DEFAULT;
            break;
        default:
            break;
        }
        at += recordSize(rec);
    }
    if (s.width)
        storeLineWidth(list, &s);
    // With a count of 0 painting finds no entry and walks from the start of the list, which is
    // slower but needs no index.
    v->paragraphCount = indexed ? s.paragraphs : 0;
    if (!indexed)
        r->laidOut = FALSE;
    v->totalHeight = s.heightAbove + s.lines * lineHeight(v, list + s.header);
    if (s.wrapped)
        v->flags |= SVF_WRAPPED;
    else
        v->flags &= ~SVF_WRAPPED;
    scrollBarUpdate(v);
    return TRUE;
}

BOOL reflowText(StfViewerData *v)
{
    LayoutPoint s;
    memset(&s, 0, sizeof s);
    s.lines = 1;
    s.color = COLOR_DEFAULT;
    return reflowFrom(v, &s, PARA_HEADER_SIZE);
}

/* [SECTION] Scroll bar */

/* The scroll bar counts in 16 bits. The viewer counts lines in 32; past
 * SCROLL_BAR_MAX positions, each position of the bar stands for several
 * lines, and its ends stand for the first and the last. */
#define SCROLL_BAR_MAX 32767

static LONG lastLine(const StfViewerData *v)
{
    LONG last = v->totalLines - v->pageLines;
    return last > 0 ? last : 0;
}

LONG scrollBarPosition(const StfViewerData *v, LONG line)
{
    LONG last = lastLine(v);
    if (last <= SCROLL_BAR_MAX)
        return line;
    return (LONG)(((int64_t)line * SCROLL_BAR_MAX + last / 2) / last);
}

LONG lineAtScrollBarPosition(const StfViewerData *v, LONG position)
{
    LONG last = lastLine(v);
    if (last <= SCROLL_BAR_MAX)
        return position;
    return (LONG)(((int64_t)position * last + SCROLL_BAR_MAX / 2) / SCROLL_BAR_MAX);
}

/* A count of lines for the slider's size: visible and total keep their
 * proportion within 16 bits. */
static SHORT barCount(LONG count, LONG total)
{
    if (total <= SCROLL_BAR_MAX)
        return (SHORT)count;
    // 30 visible lines of 100000 give 9. The result is kept at 1 or more, so the slider's size
    // does not become 0.
    LONG scaled = (LONG)((int64_t)count * SCROLL_BAR_MAX / total);
    return (SHORT)(scaled > 0 ? scaled : 1);
}

static BOOL setScrollData(HWND sb, SHORT last, SHORT thumb, SHORT visible, SHORT total)
{
    SBCDATA data = {sizeof(SBCDATA), 0, 0, last, thumb, visible, total};
    WNDPARAMS wp;
    memset(&wp, 0, sizeof wp);
    wp.fsStatus = WPM_CTLDATA;
    wp.cbCtlData = sizeof data;
    wp.pCtlData = &data;
    return LONGFROMMR(WinSendMsg(sb, WM_SETWINDOWPARAMS, &wp, 0)) != 0;
}

void scrollBarUpdate(StfViewerData *v)
{
    LONG h = v->fontMetrics[0].height;
    // A height of 0 would be a division by zero below.
    if (!h)
        return;
    // Lines here are units of the plain font's height, not the wrapped lines: a height of 100 with
    // a font of 15 counts as 6.
    v->totalLines = (LONG)(v->totalHeight / (ULONG)h);
    v->pageLines = v->textHeight / h;
    HWND sb = v->hwndScroll;
    SHORT visible = barCount(v->pageLines, v->totalLines);
    SHORT total = barCount(v->totalLines, v->totalLines);
    if ((int64_t)v->totalHeight <= (int64_t)v->textHeight) {
        if (!WinIsWindowEnabled(sb))
            return;
        WinEnableWindow(sb, FALSE);
        v->topLine = 0;
        if (setScrollData(sb, 0, 0, visible, total) && WinIsWindowShowing(sb))
            WinInvalidateRect(sb, NULL, FALSE);
        return;
    }
    LONG last = lastLine(v);
    // A text that became shorter, or a taller window, can leave the top line past the end; it is
    // drawn back to the last valid one.
    if (last <= v->topLine)
        v->topLine = last;
    SHORT barLast = (SHORT)scrollBarPosition(v, last);
    SHORT thumb = (SHORT)scrollBarPosition(v, v->topLine);
    if (setScrollData(sb, barLast, thumb, visible, total) && WinIsWindowShowing(sb))
        WinInvalidateRect(sb, NULL, FALSE);
    if (!WinIsWindowEnabled(sb))
        WinEnableWindow(sb, TRUE);
}
