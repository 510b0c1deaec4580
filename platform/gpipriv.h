// The presentation spaces' record and the helpers that paint.cpp (spaces,
// beginning and ending, bitmaps), gpifont.cpp (fonts, the device) and
// gpidraw.cpp (colours, lines, boxes, text) share. GUI thread.
#ifndef PM_GPIPRIV_H
#define PM_GPIPRIV_H

#include "pmgpi.h"
#include "internal.h"

#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

namespace pm::gpi {

struct Attrs {
    QRgb color;
    QRgb back;
    USHORT mix;
    USHORT backMix;
};

struct PresSpace {
    HWND hwnd = 0;
    // The window's widget: what text is measured for and, while painting,
    // drawn on. Null for the desktop.
    QPointer<QWidget> widget;
    // Only a space of WinBeginPaint inside WM_PAINT has one.
    std::unique_ptr<QPainter> painter;
    int height = 0;
    bool rgb = false;
    POINTL pos{0, 0};
    Attrs line{}, chr{}, area{}, image{};
    USHORT lineType = LINETYPE_SOLID;
    USHORT pattern = PATSYM_SOLID;
    POINTL patternOrigin{0, 0};
    QFont defaultFont;
    std::map<LONG, QFont> fonts;
    LONG charSet = 0;
};

// The space of a handle, or null (logged with the caller's name).
std::shared_ptr<PresSpace> spaceOf(HPS hps, const char *caller);

QRgb defaultForeground();
QRgb defaultBackground();
// A colour in the space's mode; CLR_DEFAULT gives `def`.
std::optional<QRgb> colorOf(const PresSpace &ps, LONG color, QRgb def);
std::optional<USHORT> foregroundMix(LONG mix);
std::optional<USHORT> backgroundMix(LONG mix);
QPainter::CompositionMode compositionOf(USHORT mix);

// Window coordinates are y-up with the origin at the lower-left corner;
// Qt's run down from the top.
QRect toQt(const PresSpace &ps, LONG left, LONG bottom, LONG right, LONG top);
QRect toQt(int height, const RECTL &r);

// Null outside WM_PAINT: the space keeps its state and draws nothing.
QPainter *painterOf(PresSpace &ps);
const QPaintDevice *metricsDevice(const PresSpace &ps);

// [SECTION] Fonts (gpifont.cpp)
QFont gpiFont(QFont font);
const QFont &currentFont(const PresSpace &ps);

} // namespace pm::gpi

#endif
