// Presentation spaces and drawing.
//
// [SECTION] Spaces: handles, coordinates, colours
// [SECTION] Fonts: the face table, realising fonts, enumeration
// [SECTION] Beginning and ending
// [SECTION] Invalidating and scrolling
// [SECTION] Colours, mixes and attributes
// [SECTION] Lines and boxes
// [SECTION] Text
// [SECTION] Logical fonts and the device
// [SECTION] Pointers and bitmaps

#include "handletable.h"
#include "internal.h"
#include "pmcolor.h"
#include "pmgpi.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// GpiCreateLogFont compares usRecordLength with sizeof(FATTRS), so a change of layout would make
// it refuse the records the program passes.
static_assert(sizeof(FATTRS) == 56, "the program writes the record length as 56");

// [SECTION] Spaces

namespace {

// The drawing attributes of one kind of primitive. Colours are kept resolved, as opaque RGB, so a
// later change of the space's colour mode does not alter what is already set; the mixes hold
// checked values, with the defaults already replaced by real ones.
struct Attrs {
    QRgb color;
    QRgb back;
    USHORT mix;
    USHORT backMix;
};

// The state behind one HPS. It is made by openSpace, looked up by spaceOf in each call and dropped
// by closeSpace. Positions in it are window coordinates with y upwards; they are turned into Qt's
// only at the moment of drawing.
struct PresSpace {
    HWND hwnd = 0;
    // The window's widget: what text is measured for and, while painting,
    // drawn on. Null for the desktop.
    QPointer<QWidget> widget;
    // Only a space of WinBeginPaint inside WM_PAINT has one.
    std::unique_ptr<QPainter> painter;
    // Taken once when the space is opened; the drawing calls turn y over with it.
    int height = 0;
    // False means that colours are indexes, true that values from 0 up are RGB.
    bool rgb = false;
    POINTL pos{0, 0};
    Attrs line{}, chr{}, area{}, image{};
    USHORT lineType = LINETYPE_SOLID;
    USHORT pattern = PATSYM_SOLID;
    POINTL patternOrigin{0, 0};
    QFont defaultFont;
    // Logical fonts by local id, 1 to 254. The id 0 never gets an entry, so a charSet of 0 finds
    // nothing here and selects defaultFont.
    std::map<LONG, QFont> fonts;
    LONG charSet = 0;
};

// The table is allocated once and never deleted, so it still exists for calls made while static
// objects are destroyed at exit.
pm::HandleTable<PresSpace> &spaces()
{
    static auto *table = new pm::HandleTable<PresSpace>('S');
    return *table;
}

// The shared pointer keeps the space alive until the caller is done with it, even if its handle is
// removed in between. A bad handle is logged under the caller's name and gives null, which each
// caller must test.
std::shared_ptr<PresSpace> spaceOf(HPS hps, const char *caller)
{
    std::shared_ptr<PresSpace> ps = spaces().find(hps);
    if (!ps)
        pmLog("%s:  bad presentation space 0x%lx.\n", caller, (unsigned long)hps);
    return ps;
}

// Drops whatever lies above the 24 colour bits and sets full alpha: 0x102030 becomes 0xFF102030.
// Without the alpha, Qt would take the colour as transparent.
QRgb opaque(LONG rgb)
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
    // Tested before the mode, so that the default means the same for indexes and for RGB.
    if (color == CLR_DEFAULT)
        return def;
    // In RGB mode only values from 0 up are colours, with 0xFFFFFF as the largest. Negative values
    // go on to the index lookup, so the special colour indexes below zero can still be used after
    // the switch to RGB.
    if (ps.rgb && color >= 0) {
        if (color > 0xFFFFFF)
            return std::nullopt;
        return opaque(color);
    }
    LONG rgb = pmColorIndexToRgb(color);
    if (rgb < 0)
        return std::nullopt;
    return opaque(rgb);
}

// Checks a mix and replaces FM_DEFAULT by FM_OVERPAINT, so the drawing code never meets the
// default value. A mix outside the list gives no value, and the setters then leave the old one in
// place.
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

// The default background mix is to leave the background alone: behind text and patterns nothing is
// filled until BM_OVERPAINT is set.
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

// FM_LEAVEALONE has no mode of its own and would paint like FM_OVERPAINT here, so drawPixels,
// fillArea and drawText return before they ask for it.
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

// Restores colours, mixes, line type and pattern. The current position, the colour mode and the
// fonts are not touched.
void resetAttrs(PresSpace &ps)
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
    // Right and top are exclusive, while QRect's corners are both inside, hence the two "- 1".
    // With height 100, the corners (10,20) and (30,50) give columns 10 to 29 and rows 50 to 79, 20
    // by 30 pixels. The corners may come in either order; equal edges give an empty rectangle.
    return QRect(QPoint(std::min(left, right), ps.height - std::max(bottom, top)),
                 QPoint(std::max(left, right) - 1, ps.height - std::min(bottom, top) - 1));
}

QRect toQt(int height, const RECTL &r)
{
    // The same conversion without sorting the corners: if right is below left or top below bottom,
    // the result is an empty QRect.
    return QRect(QPoint(r.xLeft, height - r.yTop), QPoint(r.xRight - 1, height - r.yBottom - 1));
}

RECTL fromQt(int height, const QRect &r)
{
    if (r.isEmpty())
        return RECTL{0, 0, 0, 0};
    // The reverse of toQt: with height 100, rows 50 to 79 become yBottom 100 - 79 - 1 = 20 and
    // yTop 100 - 50 = 50. An empty rectangle is answered with zeros above, as its corners would
    // give edges without meaning.
    return RECTL{r.left(), height - r.bottom() - 1, r.right() + 1, height - r.top()};
}

// A space whose painter was refused by Qt, or one outside WM_PAINT,
// still keeps its state; it only draws nothing.
QPainter *painterOf(PresSpace &ps)
{
    return ps.painter && ps.painter->isActive() ? ps.painter.get() : nullptr;
}

// Null for the desktop, and also once the widget has been destroyed, as the QPointer clears
// itself. Qt then measures with its default resolution.
const QPaintDevice *metricsDevice(const PresSpace &ps)
{
    return ps.widget ? ps.widget.data() : nullptr;
}

}

// [SECTION] Fonts

namespace {

// What a font's lMatch stands for: a bitmap font of a classic face at a
// fixed size, or a face's outline font.
struct FontEntry {
    QString face;
    int decipoints; // 0 for an outline font
    // A classic face is looked up through pmFontFromString; for others the face is the family name
    // given to Qt.
    bool classic;
};

// Faces offered both in the fixed sizes of rasterSizes and as an outline font; those in
// outlineClassics come only as outlines.
const char *const rasterFaces[] = {"Helv", "Helv Combined"};
const char *const outlineClassics[] = {"Helvetica"};
// In tenths of a point, as is defaultDecipoints: 80 is 8 points.
const int rasterSizes[] = {80, 100, 120, 140, 180};
const int defaultDecipoints = 100;

std::mutex matchLock;
// An entry's lMatch is its index plus one. Entries may only be appended: removing or reordering
// them would make numbers already handed to the program stand for other fonts. Guarded by
// matchLock.
std::vector<FontEntry> matchTable;

bool sameEntry(const FontEntry &a, const FontEntry &b)
{
    return a.decipoints == b.decipoints && a.classic == b.classic &&
           a.face.compare(b.face, Qt::CaseInsensitive) == 0;
}

// lMatch values are stable for the life of the process.
LONG matchOf(const FontEntry &entry)
{
    std::lock_guard guard(matchLock);
    // Searching first gives the same font the same number in each query. The first entry gets 1,
    // which leaves 0 free for "no particular font".
    for (size_t i = 0; i < matchTable.size(); i++)
        if (sameEntry(matchTable[i], entry))
            return (LONG)i + 1;
    matchTable.push_back(entry);
    return (LONG)matchTable.size();
}

// Hands out a copy, because a later push_back may move the table's storage once the lock is
// released. Zero, negative and unissued numbers give no entry.
std::optional<FontEntry> entryOfMatch(LONG match)
{
    std::lock_guard guard(matchLock);
    if (match < 1 || (size_t)match > matchTable.size())
        return std::nullopt;
    return matchTable[match - 1];
}

// Families whose name the database decorates with a foundry ("Nimbus
// Sans [urw]") are known by the bare name.
QString bareFamily(const QString &family)
{
    qsizetype bracket = family.indexOf(QLatin1String(" ["));
    return bracket > 0 ? family.left(bracket) : family;
}

// Families that differ only in the foundry or in case are listed once, under the first spelling
// met: "Nimbus Sans [urw]" and "Nimbus Sans" give one name.
std::vector<QString> installedFamilies()
{
    std::vector<QString> names;
    for (const QString &family : QFontDatabase::families()) {
        QString bare = bareFamily(family);
        if (std::none_of(names.begin(), names.end(), [&](const QString &n) {
                return n.compare(bare, Qt::CaseInsensitive) == 0;
            }))
            names.push_back(bare);
    }
    return names;
}

// Takes the array by reference so that its length is known for lists of different sizes. The
// result is the list's own spelling, whatever case the caller used.
template <size_t N>
const char *classicIn(const char *const (&faces)[N], const QString &face)
{
    for (const char *c : faces)
        if (face.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

// The fonts a face name stands for. The classic names are tried before the installed families, so
// an installed family of the same name does not replace them. "Helv" gives six entries, five sizes
// and one outline; an installed family gives one; an unknown face gives an empty list, for which
// GpiCreateLogFont picks a substitute.
std::vector<FontEntry> entriesOfFace(const QString &face)
{
    std::vector<FontEntry> entries;
    if (const char *c = classicIn(rasterFaces, face)) {
        for (int size : rasterSizes)
            entries.push_back({QLatin1String(c), size, true});
        entries.push_back({QLatin1String(c), 0, true});
    } else if (const char *o = classicIn(outlineClassics, face)) {
        entries.push_back({QLatin1String(o), 0, true});
    } else {
        for (const QString &family : installedFamilies())
            if (family.compare(face, Qt::CaseInsensitive) == 0)
                entries.push_back({family, 0, false});
    }
    return entries;
}

// The classic faces come first and the installed families after them, which is the order
// GpiQueryFonts reports. A caller with room for only a few fonts therefore gets the classic ones.
std::vector<FontEntry> allEntries()
{
    std::vector<FontEntry> entries;
    for (const char *c : rasterFaces) {
        std::vector<FontEntry> more = entriesOfFace(QLatin1String(c));
        entries.insert(entries.end(), more.begin(), more.end());
    }
    for (const char *o : outlineClassics)
        entries.push_back({QLatin1String(o), 0, true});
    for (const QString &family : installedFamilies())
        entries.push_back({family, 0, false});
    return entries;
}

// Drawn text must advance exactly as far as it measures, piece by piece:
// whole-pixel advances and no kerning, as the bitmap fonts had.
QFont gpiFont(QFont font)
{
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    return font;
}

// Gives the family only. The 10 in the string is a placeholder, since realise sets the size
// afterwards in both of its branches. If the classic face cannot be resolved, the system's general
// font is used.
QFont familyFont(const FontEntry &entry)
{
    QFont font;
    if (entry.classic) {
        QByteArray spec = "10." + entry.face.toUtf8();
        if (!pmFontFromString(spec.constData(), &font))
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    } else {
        font = QFont(entry.face);
    }
    return font;
}

// Turns an entry into a usable QFont. The styles are set before anything is measured, so the line
// height found for an outline font is that of the bold or italic face actually drawn.
QFont realise(const FontEntry &entry, USHORT selection, LONG baselineExt,
              const QPaintDevice *device)
{
    QFont font = familyFont(entry);
    font.setItalic(selection & FATTR_SEL_ITALIC);
    font.setUnderline(selection & FATTR_SEL_UNDERSCORE);
    font.setStrikeOut(selection & FATTR_SEL_STRIKEOUT);
    font.setBold(selection & FATTR_SEL_BOLD);
    font = gpiFont(font);
    // A bitmap font keeps its own size whatever height is asked for: 120 becomes 12.0 points. An
    // outline font comes here only when no height is asked for, and then gets 10 points.
    if (entry.decipoints || baselineExt <= 0) {
        font.setPointSizeF((entry.decipoints ? entry.decipoints : defaultDecipoints) / 10.0);
        return font;
    }
    // Scale from a trial size to the asked line height.
    const int trial = 100;
    // If the face is 117 pixels high at the trial size of 100 and a line height of 20 is asked
    // for, the size becomes 20 * 100 / 117 = 17 pixels. The product is formed in long long so that
    // a large height cannot overflow, and the two limits keep the divisor and the size at 1 or
    // more.
    font.setPixelSize(trial);
    int height = QFontMetrics(font, device).height();
    font.setPixelSize(std::max(1, (int)((long long)baselineExt * trial / std::max(height, 1))));
    return font;
}

// lMatch 0: the bitmap size whose line height is nearest to the one asked
// for, the default size when none is asked for; outline faces scale.
FontEntry nearestEntry(const std::vector<FontEntry> &entries, LONG baselineExt,
                       const QPaintDevice *device)
{
    // The list must not be empty, because front() answers when it holds outline fonts only. The
    // comparison is strict, so of two sizes equally near the earlier one wins, which is the
    // smaller in rasterSizes. With no height asked for, the distances from 100 are 20, 0, 20, 40
    // and 80, and the 10-point font is taken.
    const FontEntry *best = nullptr;
    int bestDistance = 0;
    for (const FontEntry &e : entries) {
        if (!e.decipoints)
            continue;
        // A height asked for is compared with the measured line height of each size on this
        // device, not with its point size.
        int distance = baselineExt > 0
                           ? std::abs(QFontMetrics(realise(e, 0, 0, device), device).height() -
                                      baselineExt)
                           : std::abs(e.decipoints - defaultDecipoints);
        if (!best || distance < bestDistance) {
            best = &e;
            bestDistance = distance;
        }
    }
    return best ? *best : entries.front();
}

// Dots per inch of the primary screen, rounded to a whole number; 96 when there is no screen.
int fontResolution(bool vertical)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    return qRound(vertical ? screen->logicalDotsPerInchY() : screen->logicalDotsPerInchX());
}

// One byte is held back and the field is zeroed first, so the name always ends in a zero and no
// old bytes remain behind it.
void copyName(CHAR (&to)[FACESIZE], const QString &from)
{
    QByteArray bytes = from.toUtf8().left(FACESIZE - 1);
    std::memset(to, 0, FACESIZE);
    std::memcpy(to, bytes.constData(), (size_t)bytes.size());
}

// Describes an entry in its plain style. An outline font has no size of its own, so its measures
// are those of the default 10 points; the program has to scale them for another size.
FONTMETRICS metricsOf(const FontEntry &entry, const QPaintDevice *device)
{
    QFont font = realise(entry, 0, 0, device);
    QFontMetrics fm(font, device);
    FONTMETRICS m{};
    copyName(m.szFamilyname, entry.face);
    copyName(m.szFacename, entry.face);
    m.lEmHeight = QFontInfo(font).pixelSize();
    m.lXHeight = fm.xHeight();
    m.lMaxAscender = fm.ascent();
    m.lMaxDescender = fm.descent();
    m.lInternalLeading = std::max(0, fm.height() - m.lEmHeight);
    m.lExternalLeading = fm.leading();
    m.lAveCharWidth = fm.averageCharWidth();
    m.lMaxCharInc = fm.maxWidth();
    m.lMaxBaselineExt = fm.height();
    m.sXDeviceRes = (SHORT)fontResolution(false);
    m.sYDeviceRes = (SHORT)fontResolution(true);
    // The point sizes are in tenths. A bitmap font reports its one size three times; an outline
    // font reports 100 as nominal and a range of 10 to 7200, that is 1 to 720 points.
    m.sNominalPointSize = (SHORT)(entry.decipoints ? entry.decipoints : defaultDecipoints);
    m.sMinimumPointSize = entry.decipoints ? m.sNominalPointSize : 10;
    m.sMaximumPointSize = entry.decipoints ? m.sNominalPointSize : 7200;
    m.fsType = QFontInfo(font).fixedPitch() ? FM_TYPE_FIXED : 0;
    m.fsDefn = entry.decipoints ? 0 : FM_DEFN_OUTLINE;
    m.fsSelection = 0;
    // Enters the font in matchTable if it is new, so the program can pass this number to
    // GpiCreateLogFont later.
    m.lMatch = matchOf(entry);
    return m;
}

// Returns a reference into the space: it holds only while the space lives and the selected font
// stays in the map.
const QFont &currentFont(const PresSpace &ps)
{
    auto it = ps.fonts.find(ps.charSet);
    return it != ps.fonts.end() ? it->second : ps.defaultFont;
}

}

// [SECTION] Beginning and ending

namespace {

bool isDesktop(HWND hwnd)
{
    return hwnd == HWND_DESKTOP;
}

// Common to WinBeginPaint and WinGetPS. Only a paint context with a widget brings a painter; any
// other space can measure text and keep attributes, but its drawing calls change no pixels. A
// failure is logged under the caller's name and gives 0.
HPS openSpace(HWND hwnd, PmPaintContext *paint, const char *caller)
{
    if (!qGuiApp) {
        pmLog("%s:  called before the application object exists.\n", caller);
        return 0;
    }
    QWidget *widget = isDesktop(hwnd) ? nullptr : pmWidget(hwnd);
    if (!widget && !isDesktop(hwnd)) {
        pmLog("%s:  bad window 0x%lx.\n", caller, (unsigned long)hwnd);
        return 0;
    }
    auto ps = std::make_shared<PresSpace>();
    ps->hwnd = hwnd;
    // The widget being painted takes precedence over the window's own, so that height, text
    // measures and painter all refer to the same surface.
    ps->widget = paint && paint->widget ? paint->widget : widget;
    ps->height = ps->widget ? ps->widget->height() : 0;
    ps->defaultFont = gpiFont(pmWindowFont(hwnd));
    resetAttrs(*ps);
    if (paint && paint->widget) {
        ps->painter = std::make_unique<QPainter>();
        // If Qt refuses, the space is still handed out, with an inactive painter that painterOf
        // treats as none. Otherwise drawing is limited to the region that needs painting.
        if (ps->painter->begin(paint->widget))
            ps->painter->setClipRegion(paint->region);
        else
            pmLog("%s:  the window 0x%lx refused to be painted.\n", caller, (unsigned long)hwnd);
    }
    // On a full table the handle is 0 and the space, with its painter, goes away when this
    // function returns.
    HPS hps = spaces().add(ps);
    if (!hps)
        pmLog("%s:  too many presentation spaces.\n", caller);
    return hps;
}

// The handle is removed first, so no later call can find the space. The painter is then ended
// explicitly, not left to the last shared pointer: Qt needs it finished before the paint event
// returns.
BOOL closeSpace(HPS hps, const char *caller)
{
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
    // Outside a paint of this window there is no context; the space is opened all the same, but
    // draws nothing.
    PmPaintContext *paint = isDesktop(hwnd) ? nullptr : pmCurrentPaint(hwnd);
    HPS result = openSpace(hwnd, paint, "WinBeginPaint");
    if (result && !paint)
        pmLog("WinBeginPaint:  window 0x%lx is not being painted; nothing will show.\n",
              (unsigned long)hwnd);
    // The caller's rectangle is written in failure too, as an empty one. When painting, it is the
    // box around the update region, in coordinates with y upwards.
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

// Without a paint context the space gets no painter: it serves for measuring, for fonts and for
// attributes.
HPS WinGetPS(HWND hwnd)
{
    return openSpace(hwnd, nullptr, "WinGetPS");
}

BOOL WinReleasePS(HPS hps)
{
    return closeSpace(hps, "WinReleasePS");
}

// [SECTION] Invalidating and scrolling

BOOL WinInvalidateRect(HWND hwnd, PRECTL rect, BOOL)
{
    // The desktop has no widget to update; the call succeeds and does nothing.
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
    // The part to move is the scroll rectangle, cut to the clip rectangle and to the widget. If
    // nothing is left, or both distances are 0, nothing moves and RGN_NULL is returned.
    area &= widget->rect();
    QRegion uncovered;
    if (!area.isEmpty() && (dx || dy)) {
        // Positive dy moves up, which is negative in Qt. What the moved copy no longer covers is
        // uncovered: for an area of 100 by 100 and dy = 10 the copy fills rows 0 to 89, and rows
        // 90 to 99, the lowest ten, must be repainted.
        uncovered = QRegion(area) - QRegion(area.translated(dx, -dy) & area);
        // Qt moves what it can and repaints what the move uncovers.
        widget->scroll(dx, -dy, area);
    }
    // A slanting move uncovers an L shape, whose bounding box is the whole area; the update
    // rectangle can therefore be larger than what was uncovered.
    QRect bounds = uncovered.boundingRect();
    if (update)
        *update = fromQt(height, bounds);
    return bounds.isEmpty() ? RGN_NULL : RGN_RECT;
}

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
    // Affects how colours are read from now on. Those already stored in the space stay as they
    // are.
    ps->rgb = format == LCOLF_RGB;
    return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG color)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetColor");
    if (!ps)
        return FALSE;
    std::optional<QRgb> rgb = colorOf(*ps, color, defaultForeground());
    if (!rgb) {
        pmLog("GpiSetColor:  bad colour %d.\n", color);
        return FALSE;
    }
    // One call sets the colour for all four kinds of primitive; GpiSetAttrs can set them apart
    // afterwards.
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
    // The defaults are applied after the given values, so a bit that is in both masks ends up at
    // its default. The given value must still be valid, or the function has already returned
    // false.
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

// Values named in attrMask come from the bundle, those in defMask go back to their defaults. Each
// case works on copies and stores them only when all values were good, so a refused call leaves
// the space unchanged.
BOOL GpiSetAttrs(HPS hps, LONG primType, ULONG attrMask, ULONG defMask, PVOID bundle)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetAttrs");
    if (!ps)
        return FALSE;
    if (attrMask && !bundle) {
        pmLog("GpiSetAttrs:  no bundle.\n");
        return FALSE;
    }
    bool ok = true;
    switch (primType) {
    case PRIM_LINE: {
        // Starts zeroed so that a call with only defMask may pass no bundle. The zeros are not
        // used then, since attrMask is empty.
        LINEBUNDLE b{};
        if (bundle)
            b = *static_cast<const LINEBUNDLE *>(bundle);
        Attrs attrs = ps->line;
        USHORT type = ps->lineType;
        ok = applyCommon(*ps, attrs, attrMask, defMask, b.lColor, b.lBackColor, b.usMixMode,
                         b.usBackMixMode);
        if (ok && (attrMask & LBB_TYPE)) {
            std::optional<USHORT> t = lineTypeOf(b.usType);
            ok = t.has_value();
            // After a bad type the old one is kept in the copy only to have a value; with ok false
            // it is not stored.
            type = t.value_or(type);
        }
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
        if (attrMask & ABB_REF_POINT)
            origin = b.ptlRefPoint;
        // As in applyCommon, the default comes last and wins over a value given in the same call.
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
        // For images only the two colours are taken up. Mix bits are masked off, so the zeros
        // passed for the mixes are never read.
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

// Tells whether the pixel at this place in the drawing order is set. LINETYPE_ALTERNATE gives on,
// off, on, off; LINETYPE_DOT gives on, off, off. Index 0 is always on, so each line begins with a
// visible pixel.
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
    // Bresenham's method for all directions, with dy kept negative so that one error term serves
    // both axes. From (0,0) to (3,1) the error starts at 3 - 1 = 2 and the pixels are (0,0),
    // (1,0), (2,1), (3,1). Equal ends give a single pixel.
    LONG dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    LONG sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    LONG err = dx + dy;
    POINTL p = from;
    for (;;) {
        pixels.push_back(p);
        if (p.x == to.x && p.y == to.y)
            break;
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
    // Goes round from the lower-left corner: bottom, right, top, left, with right and top
    // exclusive. The order matters because the line type counts along it. For 0, 0, 3, 3 the sides
    // give 3 + 2 + 2 + 1 = 8 pixels, each corner only once.
    std::vector<POINTL> pixels;
    for (LONG x = left; x < right; x++)
        pixels.push_back({x, bottom});
    for (LONG y = bottom + 1; y < top; y++)
        pixels.push_back({right - 1, y});
    // In a box one pixel high the top row is the bottom row and must not be listed again. The next
    // test does the same for a box one pixel wide.
    if (top - 1 > bottom)
        for (LONG x = right - 2; x >= left; x--)
            pixels.push_back({x, top - 1});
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
        // The index counts skipped pixels too; otherwise the pattern would lose its gaps.
        if (!patternBit(ps.lineType, i))
            continue;
        // A pixel is a cell, not an edge: y = 0 is the lowest row, height - 1.
        QRect pixel(pixels[i].x, ps.height - 1 - pixels[i].y, 1, 1);
        if (!rects.empty()) {
            QRect &last = rects.back();
            bool row = last.height() == 1 && pixel.y() == last.y() &&
                       (pixel.x() == last.right() + 1 || pixel.x() == last.left() - 1);
            bool column = last.width() == 1 && pixel.x() == last.x() &&
                          (pixel.y() == last.bottom() + 1 || pixel.y() == last.top() - 1);
            // A pixel is joined only if it touches the end of a run one pixel thick, so the united
            // rectangle covers exactly the pixels in it. At a corner of a box a new rectangle
            // begins. As no pixel is covered twice, XOR keeps its effect.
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
    if (!p || rect.isEmpty())
        return;
    const Attrs &a = ps.area;
    // A pattern's background first, then its foreground over it.
    if (ps.pattern != PATSYM_SOLID && a.backMix == BM_OVERPAINT) {
        // The background is painted plainly; the foreground mix applies only to the pattern
        // itself. A solid pattern would cover it, so this step is left out for one.
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(rect, QColor::fromRgb(a.back));
    }
    // A blank pattern consists of its background alone, which has been painted by now if it was
    // asked for.
    if (ps.pattern == PATSYM_BLANK || a.mix == FM_LEAVEALONE)
        return;
    Qt::BrushStyle style = ps.pattern == PATSYM_DIAG1 ? Qt::BDiagPattern : Qt::SolidPattern;
    p->setCompositionMode(compositionOf(a.mix));
    // Ties the hatching to the reference point in the window, turned over to Qt's y. Neighbouring
    // areas filled in separate calls then join without a break in the pattern.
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

// Draws from the current position to the point, both pixels included, and moves the position
// there. The position moves without a painter too, so a chain of lines stays consistent.
LONG GpiLine(HPS hps, PPOINTL point)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiLine");
    if (!ps || !point)
        return GPI_ERROR;
    drawPixels(*ps, linePixels(ps->pos, *point));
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
    // The current position and the corner may lie either way round. The larger edges are
    // exclusive: a position of (0,0) and a corner of (3,3) cover 3 by 3 pixels. The position
    // itself is not changed.
    LONG left = std::min(ps->pos.x, corner->x), right = std::max(ps->pos.x, corner->x);
    LONG bottom = std::min(ps->pos.y, corner->y), top = std::max(ps->pos.y, corner->y);
    if (control & DRO_FILL)
        fillArea(*ps, toQt(*ps, left, bottom, right, top));
    // The outline is drawn over the fill. A box without width or height is skipped, because
    // boxEdgePixels would place its right side at right - 1, outside the box.
    if ((control & DRO_OUTLINE) && right > left && top > bottom)
        drawPixels(*ps, boxEdgePixels(left, bottom, right, top));
    return GPI_OK;
}

BOOL WinFillRect(HPS hps, PRECTL rect, LONG color)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "WinFillRect");
    if (!ps || !rect)
        return FALSE;
    // The colour is the caller's own, not that of the area attributes, and CLR_DEFAULT means the
    // background here. A bad colour fails even where nothing could be drawn.
    std::optional<QRgb> rgb = colorOf(*ps, color, defaultBackground());
    if (!rgb) {
        pmLog("WinFillRect:  bad colour %d.\n", color);
        return FALSE;
    }
    // A rectangle whose right or top edge is not beyond its left or bottom one is empty.
    QPainter *p = painterOf(*ps);
    if (p && rect->xRight > rect->xLeft && rect->yTop > rect->yBottom) {
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(toQt(ps->height, *rect), QColor::fromRgb(*rgb));
    }
    return TRUE;
}

// [SECTION] Text

namespace {

QString decode(const char *bytes, LONG count)
{
    return QString::fromUtf8(bytes, count);
}

// Draws at the current position without moving it. The caller passes the advance it measured, so
// the background fill ends exactly where the next string begins.
void drawText(PresSpace &ps, const QString &text, int advance)
{
    QPainter *p = painterOf(ps);
    if (!p)
        return;
    QFont font = currentFont(ps);
    QFontMetrics fm(font, metricsDevice(ps));
    // Qt's y of the baseline: height 100 and a position of y = 20 give 80.
    int baseline = ps.height - ps.pos.y;
    // The background runs from the ascent to the descent over the whole advance. It is filled even
    // when the foreground mix is FM_LEAVEALONE.
    if (ps.chr.backMix == BM_OVERPAINT) {
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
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

// The count is in bytes of UTF-8. The position moves on by the measured advance, so from x = 10 a
// string 42 pixels wide leaves it at 52 and the next call continues there. This happens without a
// painter as well. An empty string succeeds and may be null.
LONG GpiCharString(HPS hps, LONG count, PCH string)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiCharString");
    if (!ps || count < 0 || (count && !string))
        return GPI_ERROR;
    if (!count)
        return GPI_OK;
    QString text = decode(string, count);
    int advance = QFontMetrics(currentFont(*ps), metricsDevice(*ps)).horizontalAdvance(text);
    drawText(*ps, text, advance);
    ps->pos.x += advance;
    return GPI_OK;
}

// The move comes first and is not undone if the string is then refused.
LONG GpiCharStringAt(HPS hps, PPOINTL point, LONG count, PCH string)
{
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
    // The corners are relative to the start of the baseline: top left, bottom left, top right,
    // bottom right, and last the point where the next string would start. The caller may ask for
    // only the first few, as count is at most TXTBOX_COUNT.
    const POINTL box[TXTBOX_COUNT] = {
        {0, ascent}, {0, -descent}, {advance, ascent}, {advance, -descent}, {advance, 0},
    };
    std::copy(box, box + count, points);
    return TRUE;
}

// [SECTION] Logical fonts and the device

LONG GpiCreateLogFont(HPS hps, PSTR8, LONG lcid, PFATTRS attrs)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiCreateLogFont");
    if (!ps)
        return GPI_ERROR;
    if (!attrs || attrs->usRecordLength != sizeof(FATTRS)) {
        pmLog("GpiCreateLogFont:  no font attributes of %zu bytes.\n", sizeof(FATTRS));
        return GPI_ERROR;
    }
    // The id 0 is kept for the default font. An id in use is refused, so a font must be deleted
    // with GpiDeleteSetId before its number can serve again.
    if (lcid < 1 || lcid > 254 || ps->fonts.count(lcid)) {
        pmLog("GpiCreateLogFont:  local id %d is out of range or in use.\n", lcid);
        return GPI_ERROR;
    }
    QString face = QString::fromUtf8(attrs->szFacename, (qsizetype)strnlen(attrs->szFacename,
                                                                             FACESIZE));
    const QPaintDevice *device = metricsDevice(*ps);
    std::optional<FontEntry> entry = entryOfMatch(attrs->lMatch);
    // A number that belongs to another face is dropped and the face name decides. With an empty
    // name the number alone is enough.
    if (entry && !face.isEmpty() && entry->face.compare(face, Qt::CaseInsensitive) != 0)
        entry.reset();
    LONG result = FONT_MATCH;
    if (!entry) {
        std::vector<FontEntry> candidates = entriesOfFace(face);
        if (!candidates.empty()) {
            // Only the size is still open here. The selection, such as bold, plays no part in the
            // choice; it is applied when the font is realised.
            entry = nearestEntry(candidates, attrs->lMaxBaselineExt, device);
        } else {
            // The interface font stands in for a face that is not there.
            result = FONT_DEFAULT;
            // The outline form is used so that the substitute can still be scaled to the height
            // asked for. FONT_DEFAULT tells the program that it got another face.
            entry = FontEntry{QStringLiteral("Helv"), 0, true};
        }
    }
    ps->fonts[lcid] = realise(*entry, attrs->fsSelection, attrs->lMaxBaselineExt, device);
    return result;
}

// Selects the font for the text calls that follow; 0 returns to the window's own font. An id
// without a font is refused and the selection stays.
BOOL GpiSetCharSet(HPS hps, LONG lcid)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetCharSet");
    if (!ps)
        return FALSE;
    if (lcid != 0 && !ps->fonts.count(lcid)) {
        pmLog("GpiSetCharSet:  no logical font %d.\n", lcid);
        return FALSE;
    }
    ps->charSet = lcid;
    return TRUE;
}

BOOL GpiDeleteSetId(HPS hps, LONG lcid)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiDeleteSetId");
    if (!ps)
        return FALSE;
    if (lcid == LCID_ALL) {
        // The selected font survives, so charSet never points at a font that is gone.
        std::erase_if(ps->fonts, [&](const auto &f) { return f.first != ps->charSet; });
        return TRUE;
    }
    // The selected id is tested before erase runs, or the font would be gone by the time the call
    // is refused.
    if (lcid == ps->charSet || !ps->fonts.erase(lcid)) {
        pmLog("GpiDeleteSetId:  logical font %d is not there or is selected.\n", lcid);
        return FALSE;
    }
    return TRUE;
}

// Asked for 10 of 30 fonts, it writes 10, sets the request to 10 and returns 20, the number left
// over. A request of 0 needs no buffer and so serves to count the fonts.
LONG GpiQueryFonts(HPS hps, ULONG options, PCSZ face, PLONG requested, LONG cbMetrics,
                   PFONTMETRICS metrics)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiQueryFonts");
    if (!ps || !requested || *requested < 0 || (*requested && (!metrics || cbMetrics <= 0)))
        return GPI_ALTERROR;
    std::vector<FontEntry> entries;
    // Every font is public: the program loads none of its own.
    if (options & QF_PUBLIC)
        entries = face ? entriesOfFace(QString::fromUtf8(face)) : allEntries();
    LONG total = (LONG)entries.size();
    LONG written = std::min(*requested, total);
    // Records are cbMetrics apart in the caller's buffer. A caller with a shorter structure gets
    // the leading part of each; with a longer one, the bytes behind the known fields are left as
    // they were.
    size_t size = std::min((size_t)std::max(cbMetrics, (LONG)0), sizeof(FONTMETRICS));
    for (LONG i = 0; i < written; i++) {
        FONTMETRICS m = metricsOf(entries[(size_t)i], metricsDevice(*ps));
        std::memcpy(reinterpret_cast<char *>(metrics) + (size_t)i * (size_t)cbMetrics, &m, size);
    }
    *requested = written;
    return total - written;
}

namespace {

// The one device every space draws on: the display.
struct Display {};

pm::HandleTable<Display> &devices()
{
    static auto *table = new pm::HandleTable<Display>('D');
    return *table;
}

// The handle is made on the first call and returned from then on, so every space reports the same
// device.
HDC displayDevice()
{
    static HDC hdc = devices().add(std::make_shared<Display>());
    return hdc;
}

LONG capability(LONG index)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QSize size = screen ? screen->size() : QSize();
    switch (index) {
    case CAPS_WIDTH:
        return size.width();
    case CAPS_HEIGHT:
        return size.height();
    case CAPS_HORIZONTAL_RESOLUTION:
        // Pixels per metre, from an inch of 0.0254 metres: 96 dots per inch give 960000 / 254 =
        // 3779, rounded down.
        return (LONG)(fontResolution(false) * 10000L / 254);
    case CAPS_VERTICAL_RESOLUTION:
        return (LONG)(fontResolution(true) * 10000L / 254);
    case CAPS_COLORS:
        return 1 << 24;
    case CAPS_HORIZONTAL_FONT_RES:
        return fontResolution(false);
    case CAPS_VERTICAL_FONT_RES:
        return fontResolution(true);
    default:
        return 0;
    }
}

}

HDC GpiQueryDevice(HPS hps)
{
    if (!spaceOf(hps, "GpiQueryDevice"))
        return 0;
    return displayDevice();
}

BOOL DevQueryCaps(HDC hdc, LONG start, LONG count, PLONG data)
{
    if (!hdc || !devices().find(hdc)) {
        pmLog("DevQueryCaps:  bad device 0x%lx.\n", (unsigned long)hdc);
        return FALSE;
    }
    if (start < 0 || count < 0 || (count && !data))
        return FALSE;
    // Fills in consecutive capabilities from start on; an index that capability does not know
    // gives 0, not an error.
    for (LONG i = 0; i < count; i++)
        data[i] = capability(start + i);
    return TRUE;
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
    // A space that cannot draw is no error: the call succeeds once the handles have been checked.
    if (!p)
        return TRUE;
    int size = WinQuerySysValue(HWND_DESKTOP, SV_CXICON);
    if (fl & DP_MINI)
        size /= 2;
    // The pixmap for the device's density keeps the icon sharp on HiDPI.
    QPixmap pixmap = icon.pixmap(QSize(size, size), p->device()->devicePixelRatioF());
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The point is the lower-left corner of the icon, Qt wants the upper left: height 100, y = 10
    // and size 32 give row 58.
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
    // Cuts the wanted part to what the bitmap has. If nothing remains, the call succeeds without
    // drawing.
    RECTL part{std::max(want.xLeft, whole.xLeft), std::max(want.yBottom, whole.yBottom),
               std::min(want.xRight, whole.xRight), std::min(want.yTop, whole.yTop)};
    if (part.xRight <= part.xLeft || part.yTop <= part.yBottom)
        return TRUE;
    // A copy, so the colour table set below does not change the stored bitmap.
    QImage piece = image->copy(toQt(image->height(), part));
    if (piece.depth() == 1) {
        // For a bitmap of one bit per pixel the colours come from the call, or with DBM_IMAGEATTRS
        // from the image attributes. In the table, index 0 is the clear colour and index 1 the set
        // one.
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
        piece.setColorTable({clear, set});
    }
    QPainter *p = painterOf(*ps);
    if (!p)
        return TRUE;
    // What was cut off at the left or bottom shifts the target by as much: if the wanted part
    // starts at -5, drawing starts 5 pixels to the right of dst->x. The pixels kept stay where the
    // whole part would have put them, without scaling.
    LONG x = dst->x + (part.xLeft - want.xLeft), y = dst->y + (part.yBottom - want.yBottom);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->drawImage(QRect(x, ps->height - y - piece.height(), piece.width(), piece.height()), piece);
    return TRUE;
}

// The painter still belongs to the space and is gone after WinEndPaint. A bad handle gives null
// without a log entry, just as a space that cannot draw does.
QPainter *pmPainterOfPS(HPS hps)
{
    std::shared_ptr<PresSpace> ps = spaces().find(hps);
    return ps ? painterOf(*ps) : nullptr;
}
