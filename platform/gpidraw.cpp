// Drawing in presentation spaces.
//
// [SECTION] Colours, mixes and attributes
// [SECTION] Lines and boxes
// [SECTION] Text

#include "gpipriv.h"
#include "pmlog.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace pm::gpi;

// [SECTION] Colours, mixes and attributes

BOOL GpiCreateLogColorTable(HPS hps, ULONG, LONG format, LONG, LONG, PLONG)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiCreateLogColorTable");
    if (!ps)
        return FALSE;
    if (format != LCOLF_RGB && format != LCOLF_DEFAULT) {
        pmLog("GpiCreateLogColorTable:  format %d is not supported.\n", format);
        return FALSE;
    }
    // LCOLF_DEFAULT switches rgb off again, so a program can go back and forth between the two
    // formats. Colours set earlier are held as resolved QRgb values and do not change with it.
    ps->rgb = format == LCOLF_RGB;
    return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG color)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetColor");
    if (!ps)
        return FALSE;
    // The number is resolved here, under the colour format in force at this moment, and only the
    // result is kept. A failure returns before any bundle is touched.
    std::optional<QRgb> rgb = colorOf(*ps, color, defaultForeground());
    if (!rgb) {
        pmLog("GpiSetColor:  bad colour %d.\n", color);
        return FALSE;
    }
    // One call overwrites the colour of all four bundles, including one that GpiSetAttrs chose for
    // a single primitive.
    ps->line.color = ps->chr.color = ps->area.color = ps->image.color = *rgb;
    return TRUE;
}

BOOL GpiSetBackColor(HPS hps, LONG color)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetBackColor");
    if (!ps)
        return FALSE;
    std::optional<QRgb> rgb = colorOf(*ps, color, defaultBackground());
    if (!rgb) {
        pmLog("GpiSetBackColor:  bad colour %d.\n", color);
        return FALSE;
    }
    // In fillArea and drawText this colour shows only while the background mix of the bundle is
    // BM_OVERPAINT.
    ps->line.back = ps->chr.back = ps->area.back = ps->image.back = *rgb;
    return TRUE;
}

BOOL GpiSetMix(HPS hps, LONG mix)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetMix");
    if (!ps)
        return FALSE;
    std::optional<USHORT> m = foregroundMix(mix);
    if (!m) {
        pmLog("GpiSetMix:  bad mix %d.\n", mix);
        return FALSE;
    }
    // The mix is stored as a GPI value. The drawing helpers translate it with compositionOf each
    // time, after they have dealt with FM_LEAVEALONE by drawing no foreground.
    ps->line.mix = ps->chr.mix = ps->area.mix = ps->image.mix = *m;
    return TRUE;
}

BOOL GpiSetBackMix(HPS hps, LONG mix)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetBackMix");
    if (!ps)
        return FALSE;
    std::optional<USHORT> m = backgroundMix(mix);
    if (!m) {
        pmLog("GpiSetBackMix:  bad background mix %d.\n", mix);
        return FALSE;
    }
    ps->line.backMix = ps->chr.backMix = ps->area.backMix = ps->image.backMix = *m;
    return TRUE;
}

namespace {

// The colours and mixes common to every bundle, applied to a copy so that
// a bad value changes nothing.
bool applyCommon(const PresSpace &ps, Attrs &to, ULONG set, ULONG reset, LONG color, LONG back,
                 LONG mix, LONG backMix)
{
    // One set of literals serves the LBB_, ABB_, CBB_ and IBB_ masks, which works only as long as
    // those families agree on these four bits.
    const ULONG colorBit = 0x0001, backBit = 0x0002, mixBit = 0x0004, backMixBit = 0x0008;
    if (set & colorBit) {
        std::optional<QRgb> c = colorOf(ps, color, defaultForeground());
        if (!c)
            return false;
        to.color = *c;
    }
    if (set & backBit) {
        std::optional<QRgb> c = colorOf(ps, back, defaultBackground());
        if (!c)
            return false;
        to.back = *c;
    }
    if (set & mixBit) {
        std::optional<USHORT> m = foregroundMix(mix);
        if (!m)
            return false;
        to.mix = *m;
    }
    if (set & backMixBit) {
        std::optional<USHORT> m = backgroundMix(backMix);
        if (!m)
            return false;
        to.backMix = *m;
    }
    // Defaults are applied after the values, so a bit present in both masks ends as the default.
    // With set 0x3 and reset 0x2 the colour comes from the bundle and the background from
    // defaultBackground, yet a bad background value still fails the call above.
    if (reset & colorBit)
        to.color = defaultForeground();
    if (reset & backBit)
        to.back = defaultBackground();
    if (reset & mixBit)
        to.mix = FM_OVERPAINT;
    if (reset & backMixBit)
        to.backMix = BM_LEAVEALONE;
    return true;
}

static_assert(LBB_COLOR == ABB_COLOR && LBB_COLOR == CBB_COLOR && LBB_COLOR == IBB_COLOR &&
                  LBB_BACK_COLOR == ABB_BACK_COLOR && LBB_MIX_MODE == ABB_MIX_MODE &&
                  LBB_BACK_MIX_MODE == ABB_BACK_MIX_MODE && CBB_MIX_MODE == LBB_MIX_MODE,
              "applyCommon reads the common bits of every bundle alike");

// Maps the default type to solid, so that GpiSetAttrs stores a concrete type, and returns nullopt
// for a type that patternBit has no pattern for.
std::optional<USHORT> lineTypeOf(USHORT type)
{
    switch (type) {
    case LINETYPE_DEFAULT:
        return LINETYPE_SOLID;
    case LINETYPE_DOT:
    case LINETYPE_SOLID:
    case LINETYPE_ALTERNATE:
        return type;
    default:
        return std::nullopt;
    }
}

// Works like lineTypeOf: the default becomes PATSYM_SOLID and an unknown symbol gives nullopt. A
// symbol added here also needs a brush in fillArea, which paints whatever it does not single out
// as solid.
std::optional<USHORT> patternOf(USHORT symbol)
{
    switch (symbol) {
    case PATSYM_DEFAULT:
        return PATSYM_SOLID;
    case PATSYM_DIAG1:
    case PATSYM_SOLID:
    case PATSYM_BLANK:
        return symbol;
    default:
        return std::nullopt;
    }
}

}

BOOL GpiSetAttrs(HPS hps, LONG primType, ULONG attrMask, ULONG defMask, PVOID bundle)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetAttrs");
    if (!ps)
        return FALSE;
    // A null bundle is fine when only defaults are asked for. The zeroed local bundle then stands
    // in for it, and no field of it is used because attrMask is 0.
    if (attrMask && !bundle) {
        pmLog("GpiSetAttrs:  no bundle.\n");
        return FALSE;
    }
    bool ok = true;
    switch (primType) {
    case PRIM_LINE: {
        LINEBUNDLE b{};
        if (bundle)
            b = *static_cast<const LINEBUNDLE *>(bundle);
        // All changes go to local copies and reach the space together once every value has proved
        // good, so a bad line type also holds back a good colour from the same call.
        Attrs attrs = ps->line;
        USHORT type = ps->lineType;
        ok = applyCommon(*ps, attrs, attrMask, defMask, b.lColor, b.lBackColor, b.usMixMode,
                         b.usBackMixMode);
        if (ok && (attrMask & LBB_TYPE)) {
            std::optional<USHORT> t = lineTypeOf(b.usType);
            ok = t.has_value();
            // On a bad type value_or only keeps the local variable defined; ok is false by then,
            // so nothing is stored.
            type = t.value_or(type);
        }
        // Defaults come after the bundle's values here too, matching the order inside applyCommon.
        if (defMask & LBB_TYPE)
            type = LINETYPE_SOLID;
        if (ok) {
            ps->line = attrs;
            ps->lineType = type;
        }
        break;
    }
    case PRIM_AREA: {
        AREABUNDLE b{};
        if (bundle)
            b = *static_cast<const AREABUNDLE *>(bundle);
        Attrs attrs = ps->area;
        USHORT pattern = ps->pattern;
        POINTL origin = ps->patternOrigin;
        ok = applyCommon(*ps, attrs, attrMask, defMask, b.lColor, b.lBackColor, b.usMixMode,
                         b.usBackMixMode);
        if (ok && (attrMask & ABB_SYMBOL)) {
            std::optional<USHORT> p = patternOf(b.usSymbol);
            ok = p.has_value();
            pattern = p.value_or(pattern);
        }
        // Any reference point is accepted, so there is no check, and the copy is stored only if
        // the other values were good.
        if (attrMask & ABB_REF_POINT)
            origin = b.ptlRefPoint;
        if (defMask & ABB_SYMBOL)
            pattern = PATSYM_SOLID;
        if (defMask & ABB_REF_POINT)
            origin = {0, 0};
        if (ok) {
            ps->area = attrs;
            ps->pattern = pattern;
            ps->patternOrigin = origin;
        }
        break;
    }
    case PRIM_CHAR: {
        CHARBUNDLE b{};
        if (bundle)
            b = *static_cast<const CHARBUNDLE *>(bundle);
        Attrs attrs = ps->chr;
        ok = applyCommon(*ps, attrs, attrMask, defMask, b.lColor, b.lBackColor, b.usMixMode,
                         b.usBackMixMode);
        if (ok)
            ps->chr = attrs;
        break;
    }
    case PRIM_IMAGE: {
        IMAGEBUNDLE b{};
        if (bundle)
            b = *static_cast<const IMAGEBUNDLE *>(bundle);
        Attrs attrs = ps->image;
        // Only the two colours are taken from an image bundle. The mix bits are masked off, so the
        // zeros passed as mixes are not looked at and the image mixes stay as they were.
        const ULONG colours = IBB_COLOR | IBB_BACK_COLOR;
        ok = applyCommon(*ps, attrs, attrMask & colours, defMask & colours, b.lColor,
                         b.lBackColor, 0, 0);
        if (ok)
            ps->image = attrs;
        break;
    }
    default:
        pmLog("GpiSetAttrs:  primitive %d is not supported.\n", primType);
        return FALSE;
    }
    if (!ok)
        pmLog("GpiSetAttrs:  bad value in the attributes 0x%x of primitive %d.\n", attrMask,
              primType);
    return ok ? TRUE : FALSE;
}

// [SECTION] Lines and boxes

namespace {

// Tells whether the pixel at this place along a line is drawn. LINETYPE_ALTERNATE keeps indexes 0,
// 2, 4 and LINETYPE_DOT keeps 0, 3, 6; any other type is drawn without gaps.
bool patternBit(USHORT type, size_t index)
{
    switch (type) {
    case LINETYPE_ALTERNATE:
        return index % 2 == 0;
    case LINETYPE_DOT:
        return index % 3 == 0;
    default:
        return true;
    }
}

// Pixels of a line, both ends included, in the order they are drawn.
std::vector<POINTL> linePixels(POINTL from, POINTL to)
{
    std::vector<POINTL> pixels;
    // Bresenham's method with dy held negative, so that one error term serves all eight
    // directions. From (0,0) to (3,1) err starts at 3 - 1 = 2 and the pixels are (0,0), (1,0),
    // (2,1), (3,1).
    LONG dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    LONG sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    LONG err = dx + dy;
    POINTL p = from;
    for (;;) {
        pixels.push_back(p);
        // The test follows the push, so a line whose ends coincide still gives one pixel.
        if (p.x == to.x && p.y == to.y)
            break;
        // Both tests must use the same e2, taken before err changes; a diagonal step is one in
        // which both succeed.
        LONG e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
    return pixels;
}

// Each pixel once, so that an XOR outline drawn twice leaves no trace.
std::vector<POINTL> boxEdgePixels(LONG left, LONG bottom, LONG right, LONG top)
{
    std::vector<POINTL> pixels;
    // The right and top edges are exclusive, and the walk runs anticlockwise from the bottom left
    // corner. A box from (0,0) to (3,3) gives 3 pixels for the bottom, 2 for the right, 2 for the
    // top and 1 for the left, 8 in all.
    for (LONG x = left; x < right; x++)
        pixels.push_back({x, bottom});
    for (LONG y = bottom + 1; y < top; y++)
        pixels.push_back({right - 1, y});
    // In a box one pixel high the bottom row is also the top row, and drawing it again would undo
    // an XOR.
    if (top - 1 > bottom)
        for (LONG x = right - 2; x >= left; x--)
            pixels.push_back({x, top - 1});
    // Likewise, in a box one pixel wide the right column has already covered the left one.
    if (right - 1 > left)
        for (LONG y = top - 2; y > bottom; y--)
            pixels.push_back({left, y});
    return pixels;
}

// Runs of neighbouring pixels become one rectangle each.
void drawPixels(PresSpace &ps, const std::vector<POINTL> &pixels)
{
    QPainter *p = painterOf(ps);
    if (!p || ps.line.mix == FM_LEAVEALONE)
        return;
    std::vector<QRect> rects;
    for (size_t i = 0; i < pixels.size(); i++) {
        // The index counts skipped pixels as well, so the pattern runs on evenly through corners
        // and changes of direction.
        if (!patternBit(ps.lineType, i))
            continue;
        // Presentation spaces count y upward from the bottom and Qt counts downward from the top.
        // With a height of 100, y = 0 lands on row 99.
        QRect pixel(pixels[i].x, ps.height - 1 - pixels[i].y, 1, 1);
        if (!rects.empty()) {
            QRect &last = rects.back();
            // A run may grow at either end, since lines are also walked leftwards and upwards. A
            // single pixel can start a row or a column, but once it is longer than one pixel its
            // width or height rules out the other direction.
            bool row = last.height() == 1 && pixel.y() == last.y() &&
                       (pixel.x() == last.right() + 1 || pixel.x() == last.left() - 1);
            bool column = last.width() == 1 && pixel.x() == last.x() &&
                          (pixel.y() == last.bottom() + 1 || pixel.y() == last.top() - 1);
            if (row || column) {
                last = last.united(pixel);
                continue;
            }
        }
        rects.push_back(pixel);
    }
    p->setCompositionMode(compositionOf(ps.line.mix));
    for (const QRect &r : rects)
        p->fillRect(r, QColor::fromRgb(ps.line.color));
}

void fillArea(PresSpace &ps, const QRect &rect)
{
    QPainter *p = painterOf(ps);
    // Without a painter the drawing is skipped quietly, and GpiBox still reports success.
    if (!p || rect.isEmpty())
        return;
    const Attrs &a = ps.area;
    // A pattern's background first, then its foreground over it.
    if (ps.pattern != PATSYM_SOLID && a.backMix == BM_OVERPAINT) {
        // The background goes down opaque whatever the foreground mix is, which is why the mode is
        // set again before the pattern itself.
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(rect, QColor::fromRgb(a.back));
    }
    // A blank pattern consists of its background alone, so there is no foreground left to paint.
    if (ps.pattern == PATSYM_BLANK || a.mix == FM_LEAVEALONE)
        return;
    Qt::BrushStyle style = ps.pattern == PATSYM_DIAG1 ? Qt::BDiagPattern : Qt::SolidPattern;
    p->setCompositionMode(compositionOf(a.mix));
    // The hatch is anchored to the space's pattern origin and not to the rectangle, so hatching in
    // neighbouring areas lines up. The y coordinate is turned over for Qt.
    p->setBrushOrigin(ps.patternOrigin.x, ps.height - ps.patternOrigin.y);
    p->fillRect(rect, QBrush(QColor::fromRgb(a.color), style));
}

}

BOOL GpiMove(HPS hps, PPOINTL point)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiMove");
    if (!ps || !point)
        return FALSE;
    ps->pos = *point;
    return TRUE;
}

BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL point)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiQueryCurrentPosition");
    if (!ps || !point)
        return FALSE;
    *point = ps->pos;
    return TRUE;
}

LONG GpiLine(HPS hps, PPOINTL point)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiLine");
    if (!ps || !point)
        return GPI_ERROR;
    // The line includes its end point, and its pattern starts afresh at index 0 with each call.
    drawPixels(*ps, linePixels(ps->pos, *point));
    // The end becomes the start of the next line, so a chain of calls draws a polyline, even when
    // there is nothing to paint on.
    ps->pos = *point;
    return GPI_OK;
}

LONG GpiBox(HPS hps, LONG control, PPOINTL corner, LONG, LONG)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiBox");
    if (!ps || !corner)
        return GPI_ERROR;
    if (control != DRO_FILL && control != DRO_OUTLINE && control != DRO_OUTLINEFILL) {
        pmLog("GpiBox:  bad control %d.\n", control);
        return GPI_ERROR;
    }
    // The current position and the corner may be any two opposite corners; sorting them gives the
    // ordered edges that boxEdgePixels relies on. The current position itself stays put.
    LONG left = std::min(ps->pos.x, corner->x), right = std::max(ps->pos.x, corner->x);
    LONG bottom = std::min(ps->pos.y, corner->y), top = std::max(ps->pos.y, corner->y);
    // The filling uses the area bundle and comes first, so that the outline, drawn with the line
    // bundle, lies on top of it.
    if (control & DRO_FILL)
        fillArea(*ps, toQt(*ps, left, bottom, right, top));
    // boxEdgePixels needs a box that is not empty. With left and right both 5 and a few rows of
    // height it would still produce a column at x = 4.
    if ((control & DRO_OUTLINE) && right > left && top > bottom)
        drawPixels(*ps, boxEdgePixels(left, bottom, right, top));
    return GPI_OK;
}

BOOL WinFillRect(HPS hps, PRECTL rect, LONG color)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "WinFillRect");
    if (!ps || !rect)
        return FALSE;
    // The colour is checked before the rectangle, so a bad one fails the call even if there would
    // be nothing to fill.
    std::optional<QRgb> rgb = colorOf(*ps, color, defaultBackground());
    if (!rgb) {
        pmLog("WinFillRect:  bad colour %d.\n", color);
        return FALSE;
    }
    // A rectangle whose right or top edge is not beyond its left or bottom one is empty.
    QPainter *p = painterOf(*ps);
    if (p && rect->xRight > rect->xLeft && rect->yTop > rect->yBottom) {
        // The fill is opaque and ignores the area bundle, its mix and its pattern.
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(toQt(ps->height, *rect), QColor::fromRgb(*rgb));
    }
    return TRUE;
}

// [SECTION] Text

namespace {

QString decode(const char *bytes, LONG count)
{
    // The string is taken as UTF-8 and count is in bytes, so no terminator is needed. Callers
    // refuse negative counts first, because fromUtf8 would take -1 as a request to look for a
    // terminator.
    return QString::fromUtf8(bytes, count);
}

void drawText(PresSpace &ps, const QString &text, int advance)
{
    QPainter *p = painterOf(ps);
    if (!p)
        return;
    // This is a copy, so the antialiasing change below does not reach the font kept in the space.
    QFont font = currentFont(ps);
    QFontMetrics fm(font, metricsDevice(ps));
    int baseline = ps.height - ps.pos.y;
    if (ps.chr.backMix == BM_OVERPAINT) {
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The box spans the full advance and the font's height, not just the ink. With a height of
        // 100, y = 20, ascent 11 and descent 3 the baseline is row 80 and the box covers rows 69
        // to 82.
        p->fillRect(QRect(ps.pos.x, baseline - fm.ascent(), advance, fm.ascent() + fm.descent()),
                    QColor::fromRgb(ps.chr.back));
    }
    if (ps.chr.mix == FM_LEAVEALONE)
        return;
    QPainter::CompositionMode mode = compositionOf(ps.chr.mix);
    // Partly covered pixels would turn a raster operation into noise.
    if (mode != QPainter::CompositionMode_SourceOver)
        font.setStyleStrategy(QFont::NoAntialias);
    p->setCompositionMode(mode);
    p->setFont(font);
    p->setPen(QColor::fromRgb(ps.chr.color));
    p->drawText(QPoint(ps.pos.x, baseline), text);
}

}

LONG GpiCharString(HPS hps, LONG count, PCH string)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiCharString");
    if (!ps || count < 0 || (count && !string))
        return GPI_ERROR;
    // An empty string succeeds without moving the position, and its pointer may be null.
    if (!count)
        return GPI_OK;
    QString text = decode(string, count);
    // The width is measured with the same font and device that drawText uses, so the background
    // box and the new position agree, and a string sent in pieces joins up.
    int advance = QFontMetrics(currentFont(*ps), metricsDevice(*ps)).horizontalAdvance(text);
    drawText(*ps, text, advance);
    ps->pos.x += advance;
    return GPI_OK;
}

LONG GpiCharStringAt(HPS hps, PPOINTL point, LONG count, PCH string)
{
    // GpiMove also checks the handle and the point. The move stands even if GpiCharString then
    // refuses the string.
    if (!GpiMove(hps, point))
        return GPI_ERROR;
    return GpiCharString(hps, count, string);
}

BOOL GpiQueryTextBox(HPS hps, LONG cchString, PCH string, LONG count, PPOINTL points)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiQueryTextBox");
    if (!ps || cchString < 0 || (cchString && !string) || count < 0 || count > TXTBOX_COUNT ||
        (count && !points))
        return FALSE;
    QFontMetrics fm(currentFont(*ps), metricsDevice(*ps));
    LONG advance = cchString ? fm.horizontalAdvance(decode(string, cchString)) : 0;
    LONG ascent = fm.ascent(), descent = fm.descent();
    // Points are relative to the start of the baseline, with y upward, and their order must follow
    // the TXTBOX_ indexes. An advance of 40, ascent 11 and descent 3 give (0,11), (0,-3), (40,11),
    // (40,-3) and (40,0), the last being where the next string would start.
    const POINTL box[TXTBOX_COUNT] = {
        {0, ascent}, {0, -descent}, {advance, ascent}, {advance, -descent}, {advance, 0},
    };
    // A caller may ask for fewer points and gets the leading ones.
    std::copy(box, box + count, points);
    return TRUE;
}

