/* Presentation parameters: storage, inheritance, change messages, and
 * their mapping onto fonts and palettes of the widgets. */
#include "wintable.h"
#include "pmcolor.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <string.h>

#include <string>
#include <unordered_map>

// Keeps each window's presentation parameters as raw bytes under their ids and turns them into Qt
// fonts and colours. A packed block is stored without any message, while WinSetPresParam and
// WinRemovePresParam change one entry and then announce it down the inheritance tree. Lookups
// climb the same tree through WinQueryPresParam, on which pmWindowFont and pmWindowColor rest;
// pmApplyPresParams puts their results on the widget. Parsed fonts are shared between windows
// through one cache.
void pmStorePresParams(PmWindow *w, const void *block)
{
    if (!block)
        return;
    const BYTE *p = (const BYTE *)block;
    ULONG total;
    memcpy(&total, p, 4);
    ULONG off = 4;
    // The leading total does not count its own 4 bytes, so records end at 4 + total. With total 15
    // and one record holding the 7 bytes of "9.Helv" and its NUL, the record fills offsets 4 to
    // 18, off becomes 19 and the loop ends.
    while (off + 8 <= 4 + total) {
        ULONG id, cb;
        memcpy(&id, p + off, 4);
        memcpy(&cb, p + off + 4, 4);
        if (off + 8 + cb > 4 + total)
            break;
        w->presParams[id].assign(p + off + 8, p + off + 8 + cb);
        off += 8 + cb;
    }
}

/* Tells the window, and the windows inheriting from it, about a change. */
static void announce(HWND hwnd, ULONG id)
{
    WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), 0);
    // A window with its own value for id shields itself and whatever inherits through it, so the
    // recursion stops there.
    for (PmWindow *o : pmAllWindows())
        if (pmInheritParent(o) == hwnd && !o->presParams.count(id))
            announce(o->hwnd, id);
}

// A null value is accepted with a zero length and stores an empty entry. That entry still counts
// as set: it ends the inheritance search, and a query returns 0 with idFound naming the id.
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID value)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || (!value && cbParam))
        return FALSE;
    const BYTE *v = (const BYTE *)value;
    w->presParams[id].assign(v, v + cbParam);
    announce(hwnd, id);
    return TRUE;
}

// Fails when the window has no entry of its own, even if it inherits one. The erase precedes the
// announcement so that a handler querying the id already sees the inherited value.
BOOL WinRemovePresParam(HWND hwnd, ULONG id)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !w->presParams.erase(id))
        return FALSE;
    announce(hwnd, id);
    return TRUE;
}

// Limits the index-to-RGB conversion to ids that hold a colour index; for other ids the option
// flags leave the bytes as stored.
static bool isIndexParam(ULONG id)
{
    switch (id) {
    case PP_FOREGROUNDCOLORINDEX:
    case PP_BACKGROUNDCOLORINDEX:
    case PP_HILITEFOREGROUNDCOLORINDEX:
    case PP_HILITEBACKGROUNDCOLORINDEX:
    case PP_DISABLEDFOREGROUNDCOLORINDEX:
    case PP_BORDERCOLORINDEX:
        return true;
    default:
        return false;
    }
}

// Tries both ids on one window before climbing, so id2 on the window itself wins over id1 on an
// ancestor. Returns the number of bytes copied.
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG idFound, ULONG cbBuf,
                        PVOID buffer, ULONG options)
{
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(pmInheritParent(w))) {
        for (int k = 0; k < 2; k++) {
            ULONG id = k ? id2 : id1;
            if (!id)
                continue;
            auto it = w->presParams.find(id);
            if (it == w->presParams.end())
                continue;
            // A copy, so that the conversion below leaves the stored index untouched.
            std::vector<BYTE> value = it->second;
            ULONG toRgb = k ? QPF_ID2COLORINDEX : QPF_ID1COLORINDEX;
            if ((options & toRgb) && isIndexParam(id) && value.size() >= 4) {
                LONG index;
                memcpy(&index, value.data(), 4);
                LONG rgb = pmColorIndexToRgb(index);
                // An index without a colour is treated as not set: the search goes on to the
                // second id, then to the ancestors if inheritance is allowed.
                if (rgb < 0)
                    continue;
                value.assign((BYTE *)&rgb, (BYTE *)&rgb + 4);
            }
            if (idFound)
                *idFound = id;
            // A longer value is cut silently: 10 stored bytes with cbBuf 4 return 4.
            ULONG n = std::min<ULONG>(cbBuf, (ULONG)value.size());
            if (buffer && n)
                memcpy(buffer, value.data(), n);
            return n;
        }
        if (options & QPF_NOINHERIT)
            break;
    }
    if (idFound)
        *idFound = 0;
    return 0;
}

/* The desktop's proportional and fixed families stand in for the classic
 * bitmap faces. */
static QString mapFace(const QString &face)
{
    static const char *const sans[] = {"Helv", "Helv Combined", "Helvetica", "System Proportional",
                                       "WarpSans", "Workplace Sans"};
    static const char *const fixed[] = {"Courier", "System VIO", "System Monospaced"};
    for (const char *s : sans)
        if (face.compare(QLatin1String(s), Qt::CaseInsensitive) == 0 &&
            !QFontDatabase::hasFamily(face))
            return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // Unlike the sans names above, these are replaced even when a family of that name is
    // installed.
    for (const char *s : fixed)
        if (face.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return face;
}

/* Resolving a face asks fontconfig, far too slow for every measurement; the
 * few font strings a program uses are remembered until the installed fonts
 * change or Qt goes. GUI thread only. */
static std::unordered_map<std::string, QFont> resolvedFonts;
static const size_t resolvedFontsMax = 256;

// A cached font holds the family that mapFace chose from the fonts installed at that time, so it
// goes stale when they change.
void pmForgetFonts()
{
    resolvedFonts.clear();
}

// Reads "points.face.style.style": "10.Helv.Bold" gives 10 points, face "Helv" and bold. Unknown
// styles are ignored, and on failure *font keeps its old value.
static BOOL parseFont(const char *value, QFont *font)
{
    char *end;
    long points = strtol(value, &end, 10);
    // Rejects a string without leading digits or without a dot right after them; sizes must lie
    // between 1 and 500.
    if (end == value || *end != '.' || points <= 0 || points > 500)
        return FALSE;
    QStringList parts = QString::fromUtf8(end + 1).split(QLatin1Char('.'));
    if (parts.isEmpty() || parts[0].isEmpty())
        return FALSE;
    QFont f(mapFace(parts[0]));
    f.setPointSize((int)points);
    for (int i = 1; i < parts.size(); i++) {
        if (parts[i].compare(QLatin1String("Bold"), Qt::CaseInsensitive) == 0)
            f.setBold(true);
        else if (parts[i].compare(QLatin1String("Italic"), Qt::CaseInsensitive) == 0)
            f.setItalic(true);
        else if (parts[i].compare(QLatin1String("Underscore"), Qt::CaseInsensitive) == 0)
            f.setUnderline(true);
        else if (parts[i].compare(QLatin1String("Strikeout"), Qt::CaseInsensitive) == 0)
            f.setStrikeOut(true);
    }
    *font = f;
    return TRUE;
}

BOOL pmFontFromString(const char *value, QFont *font)
{
    if (!value || !font)
        return FALSE;
    auto it = resolvedFonts.find(value);
    if (it != resolvedFonts.end()) {
        *font = it->second;
        return TRUE;
    }
    if (!parseFont(value, font))
        return FALSE;
    // Emptying the whole cache when full keeps it bounded without tracking use. Strings that fail
    // to parse are not cached and are parsed again each time.
    if (resolvedFonts.size() >= resolvedFontsMax)
        resolvedFonts.clear();
    resolvedFonts.emplace(value, *font);
    return TRUE;
}

QFont pmWindowFont(HWND hwnd)
{
    char buf[128];
    // One byte is held back for the terminator, since a stored value need not end in NUL; a longer
    // value is cut to 127 bytes.
    ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, nullptr, sizeof buf - 1, buf, 0);
    buf[n] = 0;
    QFont f;
    if (n && pmFontFromString(buf, &f))
        return f;
    // Reached when no font is set along the chain or the one found does not parse.
    pmFontFromString("9.Helv", &f);
    return f;
}

// Returns FALSE unless the value found is at least 4 bytes long. The colour pointer may be null to
// ask only whether a colour is set.
BOOL pmWindowColor(HWND hwnd, ULONG rgbId, ULONG indexId, QColor *color)
{
    LONG rgb;
    ULONG found;
    ULONG n = WinQueryPresParam(hwnd, rgbId, indexId, &found, 4, &rgb, QPF_ID2COLORINDEX);
    if (n != 4)
        return FALSE;
    // The alpha byte is forced to opaque: 0x00FF0000 becomes 0xFFFF0000, solid red.
    if (color)
        *color = QColor::fromRgb((QRgb)rgb | 0xFF000000u);
    return TRUE;
}

void pmApplyPresParams(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !w->widget || w->isFrame)
        return;
    QFont f = pmWindowFont(hwnd);
    if (w->widget->font() != f)
        w->widget->setFont(f);
    // Starting from the application palette, not the widget's current one, lets a removed
    // parameter fall back to the default colour.
    QPalette pal = QApplication::palette();
    QColor c;
    if (pmWindowColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &c)) {
        pal.setColor(QPalette::WindowText, c);
        pal.setColor(QPalette::Text, c);
        pal.setColor(QPalette::ButtonText, c);
    }
    if (pmWindowColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &c)) {
        pal.setColor(QPalette::Window, c);
        pal.setColor(QPalette::Base, c);
        pal.setColor(QPalette::Button, c);
    }
    if (pmWindowColor(hwnd, PP_HILITEFOREGROUNDCOLOR, PP_HILITEFOREGROUNDCOLORINDEX, &c))
        pal.setColor(QPalette::HighlightedText, c);
    if (pmWindowColor(hwnd, PP_HILITEBACKGROUNDCOLOR, PP_HILITEBACKGROUNDCOLORINDEX, &c))
        pal.setColor(QPalette::Highlight, c);
    // Must follow the foreground step: setColor without a group writes the disabled group too and
    // would overwrite these colours.
    if (pmWindowColor(hwnd, PP_DISABLEDFOREGROUNDCOLOR, PP_DISABLEDFOREGROUNDCOLORINDEX, &c)) {
        pal.setColor(QPalette::Disabled, QPalette::WindowText, c);
        pal.setColor(QPalette::Disabled, QPalette::Text, c);
        pal.setColor(QPalette::Disabled, QPalette::ButtonText, c);
    }
    if (w->widget->palette() != pal)
        w->widget->setPalette(pal);
}
