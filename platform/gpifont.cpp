// Fonts of presentation spaces and the display device.
//
// [SECTION] Fonts: the face table, realising fonts, enumeration
// [SECTION] Logical fonts and the device

#include "handletable.h"
#include "gpipriv.h"
#include "pmlog.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

using namespace pm::gpi;

// GpiCreateLogFont compares usRecordLength with sizeof(FATTRS), so padding or a wider field would
// make it refuse the program's records.
static_assert(sizeof(FATTRS) == 56, "the program writes the record length as 56");

// [SECTION] Fonts

namespace pm::gpi {

// What a font's lMatch stands for: a bitmap font of a classic face at a
// fixed size, or a face's outline font.
struct FontEntry {
    QString face;
    int decipoints; // 0 for an outline font
    // A classic face is looked up through pmFontFromString, any other directly as a Qt family.
    bool classic;
};

// Each of these faces is offered at the fixed sizes below and once more as an outline font.
const char *const rasterFaces[] = {"Helv", "Helv Combined"};
const char *const outlineClassics[] = {"Helvetica"};
// Sizes are in tenths of a point, so 80 is 8 point.
const int rasterSizes[] = {80, 100, 120, 140, 180};
const int defaultDecipoints = 100;

static std::mutex matchLock;
// Guarded by matchLock. Entries are only appended, because a position in this table is what a
// program holds as lMatch.
static std::vector<FontEntry> matchTable;

static bool sameEntry(const FontEntry &a, const FontEntry &b)
{
    return a.decipoints == b.decipoints && a.classic == b.classic &&
           a.face.compare(b.face, Qt::CaseInsensitive) == 0;
}

// lMatch values are stable for the life of the process.
static LONG matchOf(const FontEntry &entry)
{
    std::lock_guard guard(matchLock);
    // An entry seen before gets its old number back, so repeated enumeration does not make the
    // table grow.
    for (size_t i = 0; i < matchTable.size(); i++)
        if (sameEntry(matchTable[i], entry))
            return (LONG)i + 1;
    matchTable.push_back(entry);
    // Numbers start at 1, which leaves 0 free to mean that no particular font was chosen.
    return (LONG)matchTable.size();
}

static std::optional<FontEntry> entryOfMatch(LONG match)
{
    std::lock_guard guard(matchLock);
    if (match < 1 || (size_t)match > matchTable.size())
        return std::nullopt;
    // Returned by value, since a later push_back on another thread may move the table's storage
    // once the lock is released.
    return matchTable[match - 1];
}

// Families whose name the database decorates with a foundry ("Nimbus
// Sans [urw]") are known by the bare name.
static QString bareFamily(const QString &family)
{
    qsizetype bracket = family.indexOf(QLatin1String(" ["));
    return bracket > 0 ? family.left(bracket) : family;
}

static std::vector<QString> installedFamilies()
{
    std::vector<QString> names;
    for (const QString &family : QFontDatabase::families()) {
        QString bare = bareFamily(family);
        // Two foundries' versions of a family shrink to the same bare name, and the first spelling
        // met is the one kept.
        if (std::none_of(names.begin(), names.end(), [&](const QString &n) {
                return n.compare(bare, Qt::CaseInsensitive) == 0;
            }))
            names.push_back(bare);
    }
    return names;
}

// Returns the table's own spelling, so "helv" yields "Helv" and later comparisons and metrics show
// one form. The pointer refers to a string literal and does not expire.
template <size_t N>
static const char *classicIn(const char *const (&faces)[N], const QString &face)
{
    for (const char *c : faces)
        if (face.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

// Classic names are tried before the installed families, so an installed font of the same name
// does not replace them. "Helv" gives six entries, five sizes and one outline; an unknown face
// gives an empty list, which callers must allow for.
static std::vector<FontEntry> entriesOfFace(const QString &face)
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

static std::vector<FontEntry> allEntries()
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

static QFont familyFont(const FontEntry &entry)
{
    QFont font;
    if (entry.classic) {
        // The 10 is only there to complete the string; realise replaces the size afterwards.
        QByteArray spec = "10." + entry.face.toUtf8();
        if (!pmFontFromString(spec.constData(), &font))
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    } else {
        font = QFont(entry.face);
    }
    return font;
}

static QFont realise(const FontEntry &entry, USHORT selection, LONG baselineExt,
              const QPaintDevice *device)
{
    QFont font = familyFont(entry);
    // The style is set before the trial measurement below, so the scaling allows for a bold or
    // italic face.
    font.setItalic(selection & FATTR_SEL_ITALIC);
    font.setUnderline(selection & FATTR_SEL_UNDERSCORE);
    font.setStrikeOut(selection & FATTR_SEL_STRIKEOUT);
    font.setBold(selection & FATTR_SEL_BOLD);
    font = gpiFont(font);
    // A bitmap entry keeps its own size whatever height is asked for. An outline entry with no
    // height asked for gets the default 10 point.
    if (entry.decipoints || baselineExt <= 0) {
        font.setPointSizeF((entry.decipoints ? entry.decipoints : defaultDecipoints) / 10.0);
        return font;
    }
    // Scale from a trial size to the asked line height.
    const int trial = 100;
    font.setPixelSize(trial);
    int height = QFontMetrics(font, device).height();
    // If 100 pixels give a line height of 130 and 26 is asked for, the size becomes 26 * 100 / 130
    // = 20. The wide type keeps the product from overflowing, and the two limits prevent a
    // division by zero and a pixel size of 0, which Qt does not accept.
    font.setPixelSize(std::max(1, (int)((long long)baselineExt * trial / std::max(height, 1))));
    return font;
}

// lMatch 0: the bitmap size whose line height is nearest to the one asked
// for, the default size when none is asked for; outline faces scale.
static FontEntry nearestEntry(const std::vector<FontEntry> &entries, LONG baselineExt,
                       const QPaintDevice *device)
{
    const FontEntry *best = nullptr;
    int bestDistance = 0;
    for (const FontEntry &e : entries) {
        // Outline entries take no part, so as long as a bitmap size exists one of them wins. A
        // very large height asked of "Helv" without an lMatch therefore still gives the 18 point
        // entry.
        if (!e.decipoints)
            continue;
        int distance = baselineExt > 0
                           ? std::abs(QFontMetrics(realise(e, 0, 0, device), device).height() -
                                      baselineExt)
                           : std::abs(e.decipoints - defaultDecipoints);
        // The strict comparison lets the earlier entry win a tie. With no height asked for, the
        // distances are 20, 0, 20, 40 and 80, and the 10 point entry is taken.
        if (!best || distance < bestDistance) {
            best = &e;
            bestDistance = distance;
        }
    }
    // A face with outline entries only lands here and uses its first one. The list must not be
    // empty.
    return best ? *best : entries.front();
}

static int fontResolution(bool vertical)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen a common 96 dots per inch is assumed, so the metrics stay usable.
    if (!screen)
        return 96;
    return qRound(vertical ? screen->logicalDotsPerInchY() : screen->logicalDotsPerInchX());
}

static void copyName(CHAR (&to)[FACESIZE], const QString &from)
{
    // One byte is held back for the terminator, and the memset clears whatever the name does not
    // fill.
    QByteArray bytes = from.toUtf8().left(FACESIZE - 1);
    std::memset(to, 0, FACESIZE);
    std::memcpy(to, bytes.constData(), (size_t)bytes.size());
}

static FONTMETRICS metricsOf(const FontEntry &entry, const QPaintDevice *device)
{
    // Measured plain and without a height, so an outline font reports its metrics at the default
    // 10 point.
    QFont font = realise(entry, 0, 0, device);
    QFontMetrics fm(font, device);
    FONTMETRICS m{};
    copyName(m.szFamilyname, entry.face);
    copyName(m.szFacename, entry.face);
    m.lEmHeight = QFontInfo(font).pixelSize();
    m.lXHeight = fm.xHeight();
    m.lMaxAscender = fm.ascent();
    m.lMaxDescender = fm.descent();
    // Internal leading is the part of the line height beyond the em square, held at 0 for fonts
    // whose line is shorter than that.
    m.lInternalLeading = std::max(0, fm.height() - m.lEmHeight);
    m.lExternalLeading = fm.leading();
    m.lAveCharWidth = fm.averageCharWidth();
    m.lMaxCharInc = fm.maxWidth();
    m.lMaxBaselineExt = fm.height();
    m.sXDeviceRes = (SHORT)fontResolution(false);
    m.sYDeviceRes = (SHORT)fontResolution(true);
    m.sNominalPointSize = (SHORT)(entry.decipoints ? entry.decipoints : defaultDecipoints);
    // A bitmap font has one size for minimum and maximum. An outline font offers a range, also in
    // tenths of a point: 10 to 7200 is 1 to 720 point.
    m.sMinimumPointSize = entry.decipoints ? m.sNominalPointSize : 10;
    m.sMaximumPointSize = entry.decipoints ? m.sNominalPointSize : 7200;
    m.fsType = QFontInfo(font).fixedPitch() ? FM_TYPE_FIXED : 0;
    m.fsDefn = entry.decipoints ? 0 : FM_DEFN_OUTLINE;
    m.fsSelection = 0;
    // Registers the entry, so a program can hand this number to GpiCreateLogFont and get the very
    // font it was shown.
    m.lMatch = matchOf(entry);
    return m;
}

const QFont &currentFont(const PresSpace &ps)
{
    // Set 0 has no entry in the map, as GpiCreateLogFont takes ids from 1 up, and so falls back to
    // the default font. The reference points into the space and must not outlive it or the entry.
    auto it = ps.fonts.find(ps.charSet);
    return it != ps.fonts.end() ? it->second : ps.defaultFont;
}

} // namespace pm::gpi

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
    // An id in use is not replaced; the program has to free it with GpiDeleteSetId first.
    if (lcid < 1 || lcid > 254 || ps->fonts.count(lcid)) {
        pmLog("GpiCreateLogFont:  local id %d is out of range or in use.\n", lcid);
        return GPI_ERROR;
    }
    // strnlen bounds the read, so a name filling the whole field needs no terminator.
    QString face = QString::fromUtf8(attrs->szFacename, (qsizetype)strnlen(attrs->szFacename,
                                                                             FACESIZE));
    const QPaintDevice *device = metricsDevice(*ps);
    std::optional<FontEntry> entry = entryOfMatch(attrs->lMatch);
    // A match number that disagrees with the face name is dropped and the name decides. With an
    // empty name the number alone is enough.
    if (entry && !face.isEmpty() && entry->face.compare(face, Qt::CaseInsensitive) != 0)
        entry.reset();
    LONG result = FONT_MATCH;
    if (!entry) {
        std::vector<FontEntry> candidates = entriesOfFace(face);
        if (!candidates.empty()) {
            entry = nearestEntry(candidates, attrs->lMaxBaselineExt, device);
        } else {
            // The interface font stands in for a face that is not there.
            result = FONT_DEFAULT;
            // The outline form is used so that the substitute can still be scaled to the height
            // asked for.
            entry = FontEntry{QStringLiteral("Helv"), 0, true};
        }
    }
    ps->fonts[lcid] = realise(*entry, attrs->fsSelection, attrs->lMaxBaselineExt, device);
    return result;
}

BOOL GpiSetCharSet(HPS hps, LONG lcid)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiSetCharSet");
    if (!ps)
        return FALSE;
    // Id 0 needs no logical font and brings back the default one.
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
        // The selected font survives even LCID_ALL, so the current set does not lose its font.
        std::erase_if(ps->fonts, [&](const auto &f) { return f.first != ps->charSet; });
        return TRUE;
    }
    // The erase happens inside the condition, and only after the selected id has been ruled out.
    if (lcid == ps->charSet || !ps->fonts.erase(lcid)) {
        pmLog("GpiDeleteSetId:  logical font %d is not there or is selected.\n", lcid);
        return FALSE;
    }
    return TRUE;
}

LONG GpiQueryFonts(HPS hps, ULONG options, PCSZ face, PLONG requested, LONG cbMetrics,
                   PFONTMETRICS metrics)
{
    std::shared_ptr<PresSpace> ps = spaceOf(hps, "GpiQueryFonts");
    if (!ps || !requested || *requested < 0 || (*requested && (!metrics || cbMetrics <= 0)))
        return GPI_ALTERROR;
    // Stays empty when QF_PUBLIC is not among the options, and the call then reports no fonts.
    std::vector<FontEntry> entries;
    // Every font is public: the program loads none of its own.
    if (options & QF_PUBLIC)
        entries = face ? entriesOfFace(QString::fromUtf8(face)) : allEntries();
    LONG total = (LONG)entries.size();
    LONG written = std::min(*requested, total);
    // Copies no more than the caller's record holds. The clamp matters when cbMetrics is negative,
    // which is let through if no records are requested and would turn into a huge size_t.
    size_t size = std::min((size_t)std::max(cbMetrics, (LONG)0), sizeof(FONTMETRICS));
    for (LONG i = 0; i < written; i++) {
        FONTMETRICS m = metricsOf(entries[(size_t)i], metricsDevice(*ps));
        // Records are cbMetrics apart, the caller's idea of the size, not sizeof(FONTMETRICS).
        std::memcpy(reinterpret_cast<char *>(metrics) + (size_t)i * (size_t)cbMetrics, &m, size);
    }
    *requested = written;
    // With 20 fonts and room for 5, 5 are written and 15 returned. Asking for 0 is thus the way to
    // learn the total.
    return total - written;
}

namespace {

// The one device every space draws on: the display.
struct Display {};

pm::HandleTable<Display> &devices()
{
    // The table is deliberately not deleted, so it remains usable while other static objects are
    // destroyed at exit.
    static auto *table = new pm::HandleTable<Display>('D');
    return *table;
}

HDC displayDevice()
{
    // Made on first use and then shared, so every space reports the same handle.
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
        // Dots per inch become dots per metre, an inch being 254 tenths of a millimetre: 96 gives
        // 960000 / 254 = 3779.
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
    // Capabilities have consecutive indexes, so start 4 and count 2 fetch 4 and 5. An index that
    // capability does not know yields 0 and does not fail the call.
    for (LONG i = 0; i < count; i++)
        data[i] = capability(start + i);
    return TRUE;
}

