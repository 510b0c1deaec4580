/* The font and colour palettes.
 *
 * Each palette is a plain Qt top-level widget, so its input reaches it as
 * in plain Qt. The handle the open calls return is an object window of an
 * internal class that owns the widget: WinIsWindow, WinDestroyWindow and
 * stale handles behave as for any window, and the widget, not being one
 * of our windows, is no drop target itself.
 *
 * Dragging an entry is a gesture of our own (press on an entry, move with
 * the button held, release over a control), since QDrag::exec would run
 * a Qt loop that starves the queue.
 *
 * [SECTION] The drop
 * [SECTION] Dragging an entry
 * [SECTION] The palette windows
 */
#include "internal.h"
#include "pmcolor.h"
#include "pmlog.h"
#include "pmpalette.h"
#include "pmpresparam.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

/* [SECTION] The drop */

static int screenHeight()
{
    QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 768;
}

HWND pmDropPresParam(LONG x, LONG y, ULONG id, ULONG cbValue, const void *value)
{
    QWidget *under = QApplication::widgetAt(QPoint(x, screenHeight() - 1 - y));
    HWND hwnd = under ? pmWindowFromWidget(under) : 0;
    if (!hwnd)
        return 0;
    if (!WinSetPresParam(hwnd, id, cbValue, const_cast<void *>(value))) {
        pmLog("pmDropPresParam:  the window refused parameter %lu.\n", (unsigned long)id);
        return 0;
    }
    return hwnd;
}

/* [SECTION] Dragging an entry */

/* Drops from inside a palette's own handlers: a window procedure that
 * closes the palette then must not delete the widget under them. */
static int dropsRunning;

enum PaletteKind { FontPalette, ColorPalette };

/* Watches the entry list's viewport. Each entry carries its value in
 * Qt::UserRole. */
class PaletteGesture : public QObject {
public:
    PaletteGesture(QListWidget *list, PaletteKind kind) : QObject(list), list(list), kind(kind)
    {
        list->viewport()->installEventFilter(this);
    }

    ~PaletteGesture() override { stop(); }

    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            return press(static_cast<QMouseEvent *>(e));
        case QEvent::MouseMove:
            return move(static_cast<QMouseEvent *>(e));
        case QEvent::MouseButtonRelease:
            return release(static_cast<QMouseEvent *>(e));
        case QEvent::KeyPress:
            if (dragging && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
                stop();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    /* The key events go to the list, not to its viewport. */
    void watchKeys() { list->installEventFilter(this); }

private:
    bool press(QMouseEvent *e)
    {
        stop();
        if (e->button() != Qt::LeftButton)
            return false;
        QListWidgetItem *item = list->itemAt(e->position().toPoint());
        if (!item)
            return false;
        value = item->data(Qt::UserRole).toByteArray();
        start = e->position().toPoint();
        pressed = true;
        return false;
    }

    bool move(QMouseEvent *e)
    {
        if (!pressed || !(e->buttons() & Qt::LeftButton))
            return false;
        if (!dragging) {
            if ((e->position().toPoint() - start).manhattanLength() < QApplication::startDragDistance())
                return false;
            dragging = true;
            list->viewport()->grabMouse();
            QApplication::setOverrideCursor(Qt::DragCopyCursor);
        }
        return true;
    }

    bool release(QMouseEvent *e)
    {
        if (!dragging || e->button() != Qt::LeftButton) {
            pressed = false;
            return false;
        }
        QByteArray v = value;
        stop();
        QPoint at = e->globalPosition().toPoint();
        ULONG id = kind == FontPalette                           ? PP_FONTNAMESIZE
                   : (e->modifiers() & Qt::ControlModifier) ? PP_BACKGROUNDCOLOR
                                                            : PP_FOREGROUNDCOLOR;
        dropsRunning++;
        {
            PmProcScope scope;
            pmDropPresParam(at.x(), screenHeight() - 1 - at.y(), id, (ULONG)v.size(), v.constData());
        }
        dropsRunning--;
        return true;
    }

    void stop()
    {
        if (dragging) {
            list->viewport()->releaseMouse();
            QApplication::restoreOverrideCursor();
        }
        dragging = false;
        pressed = false;
    }

    QListWidget *list;
    PaletteKind kind;
    QByteArray value;
    QPoint start;
    bool pressed = false;
    bool dragging = false;
};

/* [SECTION] The palette windows */

static const int fontSizes[] = {8, 9, 10, 11, 12, 14, 18, 24};
static const int defaultFontSize = 9;

/* The desktop's families that a "points.face" string can name (a dot
 * would end the face), the default one first. */
static QStringList fontFamilies()
{
    QString standard = pmWindowFont(0).family();
    QStringList families{standard};
    for (const QString &f : QFontDatabase::families())
        if (f != standard && !f.contains(QLatin1Char('.')) && !QFontDatabase::isPrivateFamily(f))
            families.append(f);
    return families;
}

static void fillFonts(QListWidget *list, int points)
{
    list->clear();
    for (const QString &family : fontFamilies()) {
        QString entry = QString::number(points) + QLatin1Char('.') + family;
        auto *item = new QListWidgetItem(entry, list);
        QByteArray value = entry.toUtf8();
        value.append('\0');
        item->setData(Qt::UserRole, value);
    }
}

/* The 16 index colours and a few lighter and mixed ones. */
static QList<LONG> paletteColors()
{
    QList<LONG> colors;
    for (LONG index = CLR_BACKGROUND; index <= CLR_PALEGRAY; index++)
        colors.append(pmColorIndexToRgb(index));
    for (LONG rgb : {0xFF8000, 0x804000, 0xC0C0C0, 0x404040, 0xFFC0C0, 0xC0FFC0, 0xC0C0FF, 0xFFFFC0})
        if (!colors.contains(rgb))
            colors.append(rgb);
    return colors;
}

static void fillColors(QListWidget *list)
{
    for (LONG rgb : paletteColors()) {
        QPixmap swatch(24, 24);
        swatch.fill(QColor::fromRgb((QRgb)rgb));
        QPainter p(&swatch);
        p.setPen(Qt::black);
        p.drawRect(0, 0, 23, 23);
        p.end();
        auto *item = new QListWidgetItem(QIcon(swatch), QString(), list);
        item->setToolTip(QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
        item->setData(Qt::UserRole, QByteArray((const char *)&rgb, sizeof rgb));
    }
}

class PaletteWindow : public QWidget {
public:
    explicit PaletteWindow(PaletteKind kind)
    {
        setWindowFlags(Qt::Tool);
        setObjectName(kind == FontPalette ? QStringLiteral("fontPalette") : QStringLiteral("colorPalette"));
        setWindowTitle(kind == FontPalette ? QStringLiteral("Font Palette") : QStringLiteral("Color Palette"));
        auto *layout = new QVBoxLayout(this);
        auto *list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        if (kind == FontPalette) {
            auto *sizes = new QComboBox(this);
            for (int points : fontSizes)
                sizes->addItem(QString::number(points), points);
            sizes->setCurrentIndex(sizes->findData(defaultFontSize));
            QObject::connect(sizes, &QComboBox::currentIndexChanged, list,
                             [list, sizes](int) { fillFonts(list, sizes->currentData().toInt()); });
            layout->addWidget(sizes);
            fillFonts(list, defaultFontSize);
            resize(260, 360);
        } else {
            list->setViewMode(QListView::IconMode);
            list->setIconSize(QSize(24, 24));
            list->setGridSize(QSize(32, 32));
            list->setMovement(QListView::Static);
            list->setResizeMode(QListView::Adjust);
            list->setDragEnabled(false);
            fillColors(list);
            resize(300, 140);
        }
        layout->addWidget(list);
        (new PaletteGesture(list, kind))->watchKeys();
    }

protected:
    void closeEvent(QCloseEvent *e) override
    {
        hide();
        e->ignore();
    }
};

static void deletePalette(void *widget)
{
    auto *w = static_cast<PaletteWindow *>(widget);
    if (dropsRunning) {
        w->hide();
        w->deleteLater();
    } else {
        delete w;
    }
}

static MRESULT EXPENTRY paletteProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

static const char paletteClass[] = "#palette";
static HWND palettes[2];

static HWND openPalette(PaletteKind kind, HWND owner)
{
    HWND &hwnd = palettes[kind];
    if (!WinIsWindow(0, hwnd)) {
        if (!WinRegisterClass(0, paletteClass, paletteProc, 0, 0))
            return 0;
        hwnd = WinCreateWindow(HWND_OBJECT, paletteClass, nullptr, 0, 0, 0, 0, 0, owner, HWND_TOP, 0,
                               nullptr, nullptr);
        if (!hwnd)
            return 0;
        auto *w = new PaletteWindow(kind);
        pmSetControlData(hwnd, w, deletePalette);
        QWidget *near = pmWidget(owner);
        if (near)
            w->move(near->window()->frameGeometry().topRight() + QPoint(8, 0));
    }
    auto *w = static_cast<PaletteWindow *>(pmControlData(hwnd));
    w->show();
    w->raise();
    return hwnd;
}

HWND WinOpenFontPalette(HWND owner)
{
    return openPalette(FontPalette, owner);
}

HWND WinOpenColorPalette(HWND owner)
{
    return openPalette(ColorPalette, owner);
}

BOOL WinClosePalette(HWND palette)
{
    for (HWND &h : palettes)
        if (palette && h == palette) {
            h = 0;
            return WinDestroyWindow(palette);
        }
    return FALSE;
}
