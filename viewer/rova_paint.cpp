/* Painting the viewer: the text with its indents, centring, bullets and
 * numbers, the frame, and scrolling by lines. */
#include "rova.h"

#include "ctrlutil.h"
#include "pmgpi.h"
#include "pmscrollbar.h"
#include "pmwin.h"

static const FontMetric *paragraphFont(const StfViewerData *v, const UCHAR *header)
{
    return &v->fontMetrics[FONT_OF(header[PH_FLAGS] & PHF_FORMATS)];
}

// Centres on the whole text width: 200 wide with a line of 120 gives 40. Callers add the
// paragraph's indent to this.
static LONG centring(const StfViewerData *v, const UCHAR *header, USHORT lineWidth)
{
    return (header[PH_FLAGS] & PHF_CENTERED) ? (v->textWidth - (LONG)lineWidth) / 2 : 0;
}

static void moveTo(HPS ps, LONG x, LONG y)
{
    POINTL p = {x, y};
    GpiMove(ps, &p);
}

// Rounds down where plain division rounds toward zero: -3 gives -2, not -1.
static LONG floorHalf(LONG n)
{
    return n >= 0 ? n / 2 : -((-n + 1) / 2);
}

void paintULbullet(HPS ps, SHORT style, const POINTL *position, StfViewerData *v)
{
    /* Columns of the bullet image, one per size step. */
    static const LONG column[SIZE_STEPS] = {0, 4, 9, 15};
    if (style < 0 || style > 3 || !bulletBitmap())
        return;
    // The image is square, 4 to 7 pixels a side, and each column starts where the one before ends.
    // Step 2 with style 1 takes x from 9 to 15 and y from 6 to 12.
    LONG n = v->sizeStep + 4;
    RECTL src = {column[v->sizeStep], style * n, column[v->sizeStep] + n, style * n + n};
    // position is on the baseline; subtracting the descender gives the bottom of the line, in
    // whose height the image is then centred. A height of 15 and a side of 6 raise it by 4.
    POINTL at = {position->x - 15 + n / 2,
                 position->y - v->fontMetrics[0].descender +
                     floorHalf((LONG)v->fontMetrics[0].height - n)};
    WinDrawBitmap(ps, bulletBitmap(), &src, &at, 0, 0, DBM_IMAGEATTRS);
}

/* The last paragraph whose first line lies wholly above the view, from
 * the index; the walk goes on from its header. */
static const ParagraphEntry *firstParagraph(const StfViewerData *v, LONG hidden)
{
    const ParagraphEntry *found = NULL;
    ULONG lo = 0, hi = v->paragraphCount;
    // Entries before lo end their first line at or above the view's top, those from hi on do not.
    // This order holds because each paragraph starts at least one line height below the one
    // before. An empty index gives null.
    while (lo < hi) {
        ULONG mid = lo + (hi - lo) / 2;
        const ParagraphEntry *e = &v->paragraphs[mid];
        if ((int64_t)e->top + paragraphFont(v, v->displayList + e->header)->height <= hidden) {
            found = e;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return found;
}

// Two walks: the first steps over lines above the view without drawing, keeping track of format,
// colour and header; the second draws from there until it is past the bottom.
void rovaPaintText(HPS ps, StfViewerData *v)
{
    UCHAR *list = v->displayList;
    LONG limit = v->marginY + v->textHeight + 1;
    LONG hidden = v->topLine * v->fontMetrics[0].height;
    ULONG header = 0, at = PARA_HEADER_SIZE;
    UCHAR format = 0;
    LONG color = COLOR_DEFAULT;
    int64_t top = 0;

    const ParagraphEntry *first = firstParagraph(v, hidden);
    if (first) {
        header = first->header;
        at = header + PARA_HEADER_SIZE;
        format = first->format;
        color = first->color;
        top = first->top;
    }
    // y is the bottom edge of the current line, and y grows upward, so a line with y at or above
    // limit is hidden. With limit 205, 30 pixels hidden and lines of 15, the first two lines have
    // y 220 and 205 and are skipped; the third has 190.
    LONG y = (LONG)(limit + hidden - top) - paragraphFont(v, list + header)->height;
    USHORT lineWidth = getShort(list + header + PH_FIRSTLINEWIDTH);

    while (y >= limit && list[at]) {
        UCHAR *rec = list + at;
        if (rec[0] == REC_FORMAT) {
            format = rec[1];
        } else if (rec[0] == REC_COLOR) {
            color = rec[1] | (rec[2] << 8) | (rec[3] << 16);
        } else if (rec[0] == REC_DEFCOLOR) {
            color = COLOR_DEFAULT;
        } else if (rec[0] == REC_LINEWORD) {
            LONG next = y - paragraphFont(v, list + header)->height;
            // The walk stops in front of this record with y still on the line above; the drawing
            // loop meets the record again and moves down itself. A paragraph record is stepped
            // over instead, so its move is made here.
            if (next < limit) {
                lineWidth = getShort(rec + 1 + WH_SPACEWIDTH);
                break;
            }
            y = next;
        } else if (rec[0] == REC_PARAGRAPH) {
            header = at + 1;
            y -= paragraphFont(v, list + header)->height;
            lineWidth = getShort(list + header + PH_FIRSTLINEWIDTH);
        }
        at += recordSize(rec);
    }

    FontSet fonts;
    createLogicalFontSet(&fonts, ps, v);
    GpiSetBackColor(ps, v->backColor);
    GpiSetColor(ps, color == COLOR_DEFAULT ? v->textColor : color);
    selectFont(&fonts, FONT_OF(format));

    LONG x0 = v->marginX + (SHORT)getShort(list + header + PH_INDENT) +
              centring(v, list + header, lineWidth);
    LONG d = paragraphFont(v, list + header)->descender;
    LONG baseline = y + d;
    int below = 0;
    moveTo(ps, x0, baseline);

    // A line whose baseline is just under the window's bottom can still show its upper part, so
    // drawing goes on until a second baseline lies below 0.
    while (list[at] && below < 2) {
        UCHAR *rec = list + at;
        switch (rec[0]) {
        case REC_BULLET: {
            POINTL position = {x0, baseline};
            paintULbullet(ps, (SHORT)(signed char)rec[1], &position, v);
            break;
        }
        case REC_NUMBER:
            // The number ends 10 pixels left of the text: with x0 at 100 and a width of 12 it runs
            // from 78 to 90. The position then returns to x0 for the first word.
            moveTo(ps, x0 - 10 - rec[1 + NUM_WIDTH], baseline);
            GpiCharString(ps, rec[1 + NUM_LENGTH], (PCH)rec + 1 + NUM_TEXT);
            moveTo(ps, x0, baseline);
            break;
        case REC_PARAGRAPH: {
            header = at + 1;
            const FontMetric *f = paragraphFont(v, list + header);
            x0 = v->marginX + (SHORT)getShort(list + header + PH_INDENT) +
                 centring(v, list + header, getShort(list + header + PH_FIRSTLINEWIDTH));
            baseline -= f->height;
            if (baseline < 0)
                below++;
            // Lines are stacked by their bottom edges, so a change of descender shifts the
            // baseline. From descender 3 to 5 with a new height of 20, the baseline drops by 18.
            if (f->descender != d) {
                baseline += f->descender - d;
                d = f->descender;
            }
            moveTo(ps, x0, baseline);
            break;
        }
        case REC_LINEWORD: {
            UCHAR *wh = rec + 1;
            // In this record the space field holds the width of the whole line, which centring
            // needs. The spaces in front of the word are not drawn.
            x0 = v->marginX + (SHORT)getShort(list + header + PH_INDENT) +
                 centring(v, list + header, getShort(wh + WH_SPACEWIDTH));
            baseline -= paragraphFont(v, list + header)->height;
            if (baseline < 0)
                below++;
            moveTo(ps, x0, baseline);
            GpiCharString(ps, getShort(wh + WH_LENGTH), (PCH)wh + WORD_HEADER_SIZE);
            x0 += getShort(wh + WH_WIDTH);
            break;
        }
        case REC_WORD: {
            UCHAR *wh = rec + 1;
            // Spaces are skipped by moving, not drawn. A word without them continues where
            // GpiCharString left the position, and x0 follows along with the measured widths.
            if (getShort(wh + WH_SPACES)) {
                x0 += getShort(wh + WH_SPACEWIDTH);
                moveTo(ps, x0, baseline);
            }
            GpiCharString(ps, getShort(wh + WH_LENGTH), (PCH)wh + WORD_HEADER_SIZE);
            x0 += getShort(wh + WH_WIDTH);
            break;
        }
        case REC_FORMAT:
            selectFont(&fonts, FONT_OF(rec[1]));
            break;
        case REC_COLOR:
            GpiSetColor(ps, rec[1] | (rec[2] << 8) | (rec[3] << 16));
            break;
        case REC_DEFCOLOR:
            GpiSetColor(ps, v->textColor);
            break;
        default:
            break;
        }
        at += recordSize(rec);
    }
    deleteLogicalFontSet(&fonts);
}

void rovaPaint(HWND hwnd, StfViewerData *v)
{
    RECTL update;
    HPS ps = WinBeginPaint(hwnd, 0, &update);
    if (!ps)
        return;
    // Switches the space to RGB values; the colours set and filled below would otherwise be read
    // as table indexes.
    GpiCreateLogColorTable(ps, 0, LCOLF_RGB, 0, 0, NULL);
    RECTL area = {v->marginX - 1, v->marginY - 1, v->marginX + v->textWidth + 2,
                  v->marginY + v->textHeight + 2};
    WinFillRect(ps, &area, v->backColor);
    if (v->displayList && v->textHeight)
        rovaPaintText(ps, v);
    if (v->flags & SVF_BORDER) {
        RECTL outer = {0, 0, v->textWidth + v->scrollWidth + 5, v->textHeight + 5};
        CtrlDraw3DBorder(ps, &outer, 0x808080, 0xFFFFFF, 1);
        RECTL inner = {1, 1, outer.xRight - 1 - v->scrollWidth, outer.yTop - 1};
        CtrlDraw3DBorder(ps, &inner, 0x000000, 0xCCCCCC, 1);
    }
    WinEndPaint(ps);
}

void scrollV(HWND hwnd, StfViewerData *v, LONG delta)
{
    // The order of the two limits matters: if the text is shorter than a page, the first makes
    // delta too negative and the second brings it back, so the top line ends at 0. With 100 lines,
    // 20 per page and the top at 70, a delta of 30 becomes 10.
    if (delta > v->totalLines - v->pageLines - v->topLine)
        delta = v->totalLines - v->pageLines - v->topLine;
    if (delta < -v->topLine)
        delta = -v->topLine;
    v->topLine += delta;
    WinSendMsg(v->hwndScroll, SBM_SETPOS, MPFROMSHORT(scrollBarPosition(v, v->topLine)),
               0);
    RECTL area = {v->marginX, v->marginY - 1, v->marginX + v->textWidth,
                  v->marginY + v->textHeight + 1};
    // topLine is already updated here, because the uncovered strip is invalidated and its painting
    // starts from topLine. A positive delta moves the contents up.
    WinScrollWindow(hwnd, 0, delta * v->fontMetrics[0].height, &area, &area, 0, NULL,
                    SW_INVALIDATERGN);
}
