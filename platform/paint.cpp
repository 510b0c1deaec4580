// Presentation spaces: their handles, coordinates and colours, beginning and
// ending them, invalidating and scrolling, pointers and bitmaps. Fonts and
// the device are in gpifont.cpp, drawing in gpidraw.cpp; they share the
// space's record through gpipriv.h.
//
// [SECTION] Spaces: handles, coordinates, colours
// [SECTION] Beginning and ending
// [SECTION] Invalidating and scrolling
// [SECTION] Pointers and bitmaps

#include "handletable.h"
#include "gpipriv.h"
#include "pmcolor.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QGuiApplication>
#include <QPixmap>

#include <algorithm>

using namespace pm::gpi;

// [SECTION] Spaces

namespace pm::gpi {

// Hands out presentation spaces as handles from one table and paints pointers and bitmaps through
// them. openSpace builds the record and gives it a QPainter only when a paint context with a
// widget is passed; closeSpace takes it out of the table and ends the painter. In between, calls
// find the record with spaceOf and its painter with painterOf, and succeed without drawing when
// there is none. Callers' coordinates run upwards from the bottom, so each rectangle is flipped
// with the height of its window or image on the way to Qt and back.
static pm::HandleTable<PresSpace> &spaces()
{
    static auto *table = new pm::HandleTable<PresSpace>('S');
    return *table;
}

// The returned shared pointer keeps the record alive for the caller even if the handle is closed
// meanwhile. An unknown handle is logged under the caller's name and gives null.
std::shared_ptr<PresSpace> spaceOf(HPS hps, const char *caller)
{
    std::shared_ptr<PresSpace> ps = spaces().find(hps);
    if (!ps)
        pmLog("%s:  bad presentation space 0x%lx.\n", caller, (unsigned long)hps);
    return ps;
}

static QRgb opaque(LONG rgb)
{
    return 0xFF000000u | (QRgb)(rgb & 0xFFFFFF);
}

QRgb defaultForeground()
{
    return opaque(pmColorIndexToRgb(CLR_NEUTRAL));
}

QRgb defaultBackground()
{
    return opaque(pmColorIndexToRgb(CLR_BACKGROUND));
}

// A colour in the space's mode; CLR_DEFAULT gives `def`.
std::optional<QRgb> colorOf(const PresSpace &ps, LONG color, QRgb def)
{
    if (color == CLR_DEFAULT)
        return def;
    // In RGB mode only values from 0 to 0xFFFFFF are direct colours. Negative ones are still
    // looked up as colour indexes, so the CLR_ constants below zero work in both modes.
    if (ps.rgb && color >= 0) {
        if (color > 0xFFFFFF)
            return std::nullopt;
        return opaque(color);
    }
    LONG rgb = pmColorIndexToRgb(color);
    // A negative result marks an index without a colour; it must be caught before opaque() masks
    // the sign away.
    if (rgb < 0)
        return std::nullopt;
    return opaque(rgb);
}

// Turns the default into a concrete mix, so the stored value is never FM_DEFAULT. Mixes outside
// the list give no value, and the caller has to handle that.
std::optional<USHORT> foregroundMix(LONG mix)
{
    switch (mix) {
    case FM_DEFAULT:
        return FM_OVERPAINT;
    case FM_OR:
    case FM_OVERPAINT:
    case FM_XOR:
    case FM_LEAVEALONE:
    case FM_AND:
        return (USHORT)mix;
    default:
        return std::nullopt;
    }
}

std::optional<USHORT> backgroundMix(LONG mix)
{
    switch (mix) {
    case BM_DEFAULT:
        return BM_LEAVEALONE;
    case BM_OVERPAINT:
    case BM_LEAVEALONE:
        return (USHORT)mix;
    default:
        return std::nullopt;
    }
}

// FM_LEAVEALONE also ends in the default branch, so this mapping alone does not keep anything from
// being drawn.
QPainter::CompositionMode compositionOf(USHORT mix)
{
    switch (mix) {
    case FM_XOR:
        return QPainter::RasterOp_SourceXorDestination;
    case FM_OR:
        return QPainter::RasterOp_SourceOrDestination;
    case FM_AND:
        return QPainter::RasterOp_SourceAndDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

static void resetAttrs(PresSpace &ps)
{
    Attrs defaults{defaultForeground(), defaultBackground(), FM_OVERPAINT, BM_LEAVEALONE};
    ps.line = ps.chr = ps.area = ps.image = defaults;
    ps.lineType = LINETYPE_SOLID;
    ps.pattern = PATSYM_SOLID;
    ps.patternOrigin = {0, 0};
}

// Window coordinates are y-up with the origin at the lower-left corner;
// Qt's run down from the top. A horizontal edge at y is Qt's height - y.
QRect toQt(const PresSpace &ps, LONG left, LONG bottom, LONG right, LONG top)
{
    // Right and top are exclusive, while QRect's second corner is inclusive, hence the - 1. With
    // height 100, left 10, bottom 20, right 30 and top 50 the corners are (10, 50) and (29, 79),
    // which is 20 by 30 pixels. Swapped edges are put in order first.
    return QRect(QPoint(std::min(left, right), ps.height - std::max(bottom, top)),
                 QPoint(std::max(left, right) - 1, ps.height - std::min(bottom, top) - 1));
}

// Unlike the overload above, this one does not sort the edges: a reversed rectangle comes out
// empty.
QRect toQt(int height, const RECTL &r)
{
    return QRect(QPoint(r.xLeft, height - r.yTop), QPoint(r.xRight - 1, height - r.yBottom - 1));
}

static RECTL fromQt(int height, const QRect &r)
{
    if (r.isEmpty())
        return RECTL{0, 0, 0, 0};
    // The inverse of toQt: corners (10, 50) and (29, 79) at height 100 give left 10, bottom 20,
    // right 30, top 50 again.
    return RECTL{r.left(), height - r.bottom() - 1, r.right() + 1, height - r.top()};
}

// A space whose painter was refused by Qt, or one outside WM_PAINT,
// still keeps its state; it only draws nothing.
QPainter *painterOf(PresSpace &ps)
{
    return ps.painter && ps.painter->isActive() ? ps.painter.get() : nullptr;
}

const QPaintDevice *metricsDevice(const PresSpace &ps)
{
    return ps.widget ? ps.widget.data() : nullptr;
}

} // namespace pm::gpi

// [SECTION] Beginning and ending

namespace {

bool isDesktop(HWND hwnd)
{
    return hwnd == HWND_DESKTOP;
}

HPS openSpace(HWND hwnd, PmPaintContext *paint, const char *caller)
{
    if (!qGuiApp) {
        pmLog("%s:  called before the application object exists.\n", caller);
        return 0;
    }
    QWidget *widget = isDesktop(hwnd) ? nullptr : pmWidget(hwnd);
    // A desktop space has no widget and is allowed; for other windows a missing widget is an
    // error.
    if (!widget && !isDesktop(hwnd)) {
        pmLog("%s:  bad window 0x%lx.\n", caller, (unsigned long)hwnd);
        return 0;
    }
    auto ps = std::make_shared<PresSpace>();
    ps->hwnd = hwnd;
    ps->widget = paint && paint->widget ? paint->widget : widget;
    // The height is taken once, so y coordinates keep referring to the size the window had when
    // the space was opened.
    ps->height = ps->widget ? ps->widget->height() : 0;
    ps->defaultFont = gpiFont(pmWindowFont(hwnd));
    resetAttrs(*ps);
    if (paint && paint->widget) {
        ps->painter = std::make_unique<QPainter>();
        // If Qt refuses, the space is still handed out, and painterOf then reports no painter for
        // it.
        if (ps->painter->begin(paint->widget))
            ps->painter->setClipRegion(paint->region);
        else
            pmLog("%s:  the window 0x%lx refused to be painted.\n", caller, (unsigned long)hwnd);
    }
    HPS hps = spaces().add(ps);
    if (!hps)
        pmLog("%s:  too many presentation spaces.\n", caller);
    return hps;
}

BOOL closeSpace(HPS hps, const char *caller)
{
    // Removing comes first, so a second close of the same handle fails. The painter is ended
    // explicitly because another holder of the shared pointer could keep the record, and with it
    // the painter, alive.
    std::shared_ptr<PresSpace> ps = spaces().remove(hps);
    if (!ps) {
        pmLog("%s:  bad presentation space 0x%lx.\n", caller, (unsigned long)hps);
        return FALSE;
    }
    if (ps->painter && ps->painter->isActive())
        ps->painter->end();
    return TRUE;
}

}

HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL update)
{
    if (hps) {
        pmLog("WinBeginPaint:  painting into a given space is not supported.\n");
        return 0;
    }
    PmPaintContext *paint = isDesktop(hwnd) ? nullptr : pmCurrentPaint(hwnd);
    HPS result = openSpace(hwnd, paint, "WinBeginPaint");
    if (result && !paint)
        pmLog("WinBeginPaint:  window 0x%lx is not being painted; nothing will show.\n",
              (unsigned long)hwnd);
    // The rectangle is cleared before anything else, so a caller that ignores a failure sees an
    // empty update area.
    if (update) {
        *update = RECTL{0, 0, 0, 0};
        if (result && paint && paint->widget)
            *update = fromQt(paint->widget->height(), paint->region.boundingRect());
    }
    return result;
}

BOOL WinEndPaint(HPS hps)
{
    return closeSpace(hps, "WinEndPaint");
}

HPS WinGetPS(HWND hwnd)
{
    // Without a paint context the space gets no painter: it serves for state and measuring, not
    // for drawing.
    return openSpace(hwnd, nullptr, "WinGetPS");
}

BOOL WinReleasePS(HPS hps)
{
    return closeSpace(hps, "WinReleasePS");
}

// [SECTION] Invalidating and scrolling

BOOL WinInvalidateRect(HWND hwnd, PRECTL rect, BOOL)
{
    if (isDesktop(hwnd))
        return TRUE;
    QWidget *widget = pmWidget(hwnd);
    if (!widget) {
        pmLog("WinInvalidateRect:  bad window 0x%lx.\n", (unsigned long)hwnd);
        return FALSE;
    }
    // Qt repaints the children under an updated area anyway.
    if (rect)
        widget->update(toQt(widget->height(), *rect));
    else
        widget->update();
    return TRUE;
}

LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL scroll, PRECTL clip, HRGN,
                     PRECTL update, ULONG)
{
    QWidget *widget = pmWidget(hwnd);
    if (!widget) {
        pmLog("WinScrollWindow:  bad window 0x%lx.\n", (unsigned long)hwnd);
        return RGN_ERROR;
    }
    int height = widget->height();
    QRect area = scroll ? toQt(height, *scroll) : widget->rect();
    if (clip)
        area &= toQt(height, *clip);
    // Whatever the caller passed, the area ends up inside the widget.
    area &= widget->rect();
    QRegion uncovered;
    if (!area.isEmpty() && (dx || dy)) {
        // Uncovered is what the moved area no longer overlaps. dy is negated because Qt's y runs
        // down: for a 100 by 100 area and dy = 10 the content rises, and the lowest 10 rows are
        // left over.
        uncovered = QRegion(area) - QRegion(area.translated(dx, -dy) & area);
        // Qt moves what it can and repaints what the move uncovers.
        widget->scroll(dx, -dy, area);
    }
    // Moving both ways at once uncovers an L shape, whose bounding rectangle is the whole area.
    QRect bounds = uncovered.boundingRect();
    if (update)
        *update = fromQt(height, bounds);
    return bounds.isEmpty() ? RGN_NULL : RGN_RECT;
}

// [SECTION] Pointers and bitmaps

BOOL WinDrawPointer(HPS hps, LONG x, LONG y, HPOINTER hptr, ULONG fl)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "WinDrawPointer");
    if (!ps)
        return FALSE;
    QIcon icon = pmPointerIcon(hptr);
    if (icon.isNull()) {
        pmLog("WinDrawPointer:  bad pointer 0x%lx.\n", (unsigned long)hptr);
        return FALSE;
    }
    QPainter *p = painterOf(*ps);
    if (!p)
        return TRUE;
    int size = WinQuerySysValue(HWND_DESKTOP, SV_CXICON);
    if (fl & DP_MINI)
        size /= 2;
    // The pixmap for the device's density keeps the icon sharp on HiDPI.
    QPixmap pixmap = icon.pixmap(QSize(size, size), p->device()->devicePixelRatioF());
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // x and y name the lower-left corner: with height 100, y = 20 and size 32 the top row is 48.
    p->drawPixmap(QRect(x, ps->height - y - size, size, size), pixmap);
    return TRUE;
}

BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, PRECTL src, PPOINTL dst, LONG fg, LONG bg, ULONG fl)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "WinDrawBitmap");
    if (!ps || !dst)
        return FALSE;
    const QImage *image = pmBitmapImage(hbm);
    if (!image) {
        pmLog("WinDrawBitmap:  bad bitmap 0x%lx.\n", (unsigned long)hbm);
        return FALSE;
    }
    RECTL whole{0, 0, image->width(), image->height()};
    RECTL want = src ? *src : whole;
    // The source is cut to the image, so copy() does not pad the piece with pixels from outside
    // it.
    RECTL part{std::max(want.xLeft, whole.xLeft), std::max(want.yBottom, whole.yBottom),
               std::min(want.xRight, whole.xRight), std::min(want.yTop, whole.yTop)};
    if (part.xRight <= part.xLeft || part.yTop <= part.yBottom)
        return TRUE;
    QImage piece = image->copy(toQt(image->height(), part));
    if (piece.depth() == 1) {
        // In a one-bit image, 1 bits take the foreground and 0 bits the background. They come from
        // the space's image attributes with DBM_IMAGEATTRS, otherwise from the arguments.
        QRgb set = ps->image.color, clear = ps->image.back;
        if (!(fl & DBM_IMAGEATTRS)) {
            std::optional<QRgb> f = colorOf(*ps, fg, defaultForeground());
            std::optional<QRgb> b = colorOf(*ps, bg, defaultBackground());
            if (!f || !b) {
                pmLog("WinDrawBitmap:  bad colours %d, %d.\n", fg, bg);
                return FALSE;
            }
            set = *f;
            clear = *b;
        }
        // The piece is a copy, so recolouring it leaves the bitmap behind the handle unchanged.
        piece.setColorTable({clear, set});
    }
    QPainter *p = painterOf(*ps);
    if (!p)
        return TRUE;
    // Moves the target by what was cut off at the left and bottom: a source starting at xLeft = -5
    // drawn at x = 10 puts its first real column at 15.
    LONG x = dst->x + (part.xLeft - want.xLeft), y = dst->y + (part.yBottom - want.yBottom);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(QRect(x, ps->height - y - piece.height(), piece.width(), piece.height()), piece);
    return TRUE;
}

// Gives null without logging for an unknown handle. The pointer belongs to the space, so it must
// not be used after the space is closed.
QPainter *pmPainterOfPS(HPS hps)
{
    std::shared_ptr<PresSpace> ps = spaces().find(hps);
    return ps ? painterOf(*ps) : nullptr;
}
