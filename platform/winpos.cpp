/* Geometry: y-up positions and sizes, visibility, enabling and the focus.
 *
 * [SECTION] Coordinates      y-up window points and rectangles, Qt's y-down
 * [SECTION] Positions and sizes
 * [SECTION] Visibility and focus */
#include "wintable.h"
#include "pmlog.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QStyle>

#include <algorithm>

/* [SECTION] Coordinates */
int pmScreenHeight()
{
    QScreen *s = QGuiApplication::primaryScreen();
    // Without a screen a height of 768 is assumed, matching the 1024 by 768 used elsewhere here.
    return s ? s->geometry().height() : 768;
}

// The height in which a window's y is flipped. The desktop has no record, so the screen stands in;
// a parent that is not found counts as 0.
static int parentHeight(const PmWindow *w)
{
    if (w->parent == HWND_DESKTOP)
        return pmScreenHeight();
    PmWindow *p = pmLookup(w->parent);
    return p ? p->cy : 0;
}

void pmApplyGeometry(PmWindow *w)
{
    if (w->widget) {
        // Qt wants the top edge measured downwards: in a parent 100 high, y 10 and height 30 give
        // 100 - 10 - 30 = 60.
        QRect r(w->x, parentHeight(w) - w->y - w->cy, w->cx, w->cy);
        if (w->widget->geometry() != r)
            w->widget->setGeometry(r);
    }
    // Children keep their y-up position, so their Qt position depends on this height: if it grows
    // from 100 to 120, that child moves from 60 to 80. Grandchildren need nothing, as the child's
    // own height is unchanged.
    for (HWND c : w->children) {
        PmWindow *cw = pmLookup(c);
        if (cw && cw->widget) {
            QRect r(cw->x, w->cy - cw->y - cw->cy, cw->cx, cw->cy);
            if (cw->widget->geometry() != r)
                cw->widget->setGeometry(r);
        }
    }
}

POINTL pmToWindowPoint(HWND hwnd, int qx, int qy)
{
    PmWindow *w = pmLookup(hwnd);
    LONG h = w ? w->cy : 0;
    // Pixels are counted from 0, hence the 1: at height 100, Qt's row 0 is y 99 and row 99 is y 0.
    return POINTL{qx, h - 1 - qy};
}

QRect pmToQtRect(HWND hwnd, const RECTL *r)
{
    PmWindow *w = pmLookup(hwnd);
    LONG h = w ? w->cy : 0;
    // RECTL leaves out its right and top edges, while QRect's corners are inclusive. At height
    // 100, yBottom 10 and yTop 40 become rows 60 to 89.
    return QRect(QPoint(r->xLeft, h - r->yTop), QPoint(r->xRight - 1, h - r->yBottom - 1));
}

RECTL pmFromQtRect(HWND hwnd, const QRect &q)
{
    PmWindow *w = pmLookup(hwnd);
    LONG h = w ? w->cy : 0;
    // Undoes pmToQtRect: at height 100, rows 60 to 89 give yBottom 10 and yTop 40.
    return RECTL{q.left(), h - (q.bottom() + 1), q.right() + 1, h - q.top()};
}

/* [SECTION] Positions and sizes */
BOOL WinSetWindowPos(HWND hwnd, HWND insertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !pmOnGuiThread())
        return FALSE;
    SWP swp[2];
    // The second entry keeps the old position, so it must be filled before the record changes; the
    // first gets the new one below.
    swp[1] = SWP{0, w->cy, w->cx, w->y, w->x, 0, hwnd};
    bool sized = false, moved = false;
    if (fl & SWP_SIZE) {
        cx = std::max<LONG>(0, cx);
        cy = std::max<LONG>(0, cy);
        sized = cx != w->cx || cy != w->cy;
        w->cx = cx;
        w->cy = cy;
    }
    if (fl & SWP_MOVE) {
        moved = x != w->x || y != w->y;
        w->x = x;
        w->y = y;
    }
    // The record is already updated, so widget, children and the message all see the same values.
    if (sized || moved)
        pmApplyGeometry(w);
    if (w->widget && (fl & SWP_ZORDER)) {
        if (insertBehind == HWND_BOTTOM)
            w->widget->lower();
        else
            w->widget->raise();
    }
    if (fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE)) {
        // Minimizing, maximizing and restoring apply to top-level windows only; if several flags
        // are set, minimize wins over maximize and maximize over restore.
        if (w->widget && w->parent == HWND_DESKTOP) {
            if (fl & SWP_MINIMIZE)
                w->widget->showMinimized();
            else if (fl & SWP_MAXIMIZE)
                w->widget->showMaximized();
            else
                w->widget->showNormal();
        }
    }
    swp[0] = SWP{fl, w->cy, w->cx, w->y, w->x, insertBehind, hwnd};
    // Sent only for a real change, so a handler that sets the same position again does not loop.
    if (sized || moved)
        WinSendMsg(hwnd, WM_WINDOWPOSCHANGED, swp, MPFROMLONG(fl));
    if (fl & SWP_SHOW)
        WinShowWindow(hwnd, TRUE);
    if (fl & SWP_HIDE)
        WinShowWindow(hwnd, FALSE);
    // The messages above may have destroyed the window, so it is looked up afresh.
    if ((fl & SWP_ACTIVATE) && pmLookup(hwnd))
        WinSetFocus(HWND_DESKTOP, hwnd);
    return TRUE;
}

/* A top-level frame moved or resized by the user (the window manager's
 * own decorations). */
void pmFrameGeometryChanged(HWND hwnd, const QRect &geometry)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return;
    // Turns Qt's top edge into y-up: on a screen 768 high, top 100 and height 200 give y 468.
    LONG y = pmScreenHeight() - geometry.y() - geometry.height();
    ULONG fl = 0;
    if (geometry.width() != w->cx || geometry.height() != w->cy)
        fl |= SWP_SIZE;
    if (geometry.x() != w->x || y != w->y)
        fl |= SWP_MOVE;
    // When the record already matches, fl is 0 and nothing happens, so a move made by
    // WinSetWindowPos does not come back as a second one.
    if (fl)
        WinSetWindowPos(hwnd, 0, geometry.x(), y, geometry.width(), geometry.height(), fl);
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP swp)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !swp)
        return FALSE;
    ULONG fl = 0;
    // Minimized and maximized are not kept in the record; they are read from the widget, and for
    // top-level windows only.
    if (w->widget && w->parent == HWND_DESKTOP) {
        if (w->widget->isMinimized())
            fl |= SWP_MINIMIZE;
        else if (w->widget->isMaximized())
            fl |= SWP_MAXIMIZE;
    }
    *swp = SWP{fl, w->cy, w->cx, w->y, w->x, 0, hwnd};
    return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, PRECTL rect)
{
    if (!rect)
        return FALSE;
    if (hwnd == HWND_DESKTOP) {
        QScreen *s = QGuiApplication::primaryScreen();
        QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
        *rect = RECTL{0, 0, g.width(), g.height()};
        return TRUE;
    }
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return FALSE;
    *rect = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

// Proposes three fifths of the available area, starting a tenth in. For 1000 by 800 at the origin
// of an 800 high screen that is 600 by 480 at x 100, y 240.
BOOL WinQueryTaskSizePos(HAB, ULONG, PSWP swp)
{
    if (!swp)
        return FALSE;
    static int cascade;
    QScreen *s = QGuiApplication::primaryScreen();
    QRect a = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    // Each call shifts by 24 pixels more, from 0 to 168, and the ninth starts over at 0.
    int step = (cascade++ % 8) * 24;
    LONG cx = a.width() * 3 / 5, cy = a.height() * 3 / 5;
    LONG top = a.y() + a.height() / 10 + step;
    *swp = SWP{SWP_SIZE | SWP_MOVE, cy, cx, pmScreenHeight() - top - cy,
               a.x() + a.width() / 10 + step, 0, 0};
    return TRUE;
}

// Maps in place by way of Qt's global coordinates. A null record stands for the desktop.
BOOL WinMapWindowPoints(HWND from, HWND to, PPOINTL points, LONG count)
{
    if (!points || count < 0)
        return FALSE;
    PmWindow *f = from == HWND_DESKTOP ? nullptr : pmLookup(from);
    PmWindow *t = to == HWND_DESKTOP ? nullptr : pmLookup(to);
    // Checked before the loop, so on failure all points are left as they were.
    if ((from != HWND_DESKTOP && (!f || !f->widget)) || (to != HWND_DESKTOP && (!t || !t->widget)))
        return FALSE;
    int sh = pmScreenHeight();
    for (LONG i = 0; i < count; i++) {
        QPoint g = f ? f->widget->mapToGlobal(QPoint(points[i].x, f->cy - 1 - points[i].y))
                     : QPoint(points[i].x, sh - 1 - points[i].y);
        if (t) {
            QPoint l = t->widget->mapFromGlobal(g);
            points[i] = POINTL{l.x(), t->cy - 1 - l.y()};
        } else {
            points[i] = POINTL{g.x(), sh - 1 - g.y()};
        }
    }
    return TRUE;
}

/* [SECTION] Visibility and focus */
BOOL WinShowWindow(HWND hwnd, BOOL show)
{
    // Widgets belong to the GUI thread, so other threads only post the request; TRUE then means
    // posted, not shown.
    if (!pmOnGuiThread())
        return WinPostMsg(hwnd, PMM_SHOWWINDOW, MPFROMLONG(show), 0);
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return FALSE;
    bool was = w->style & WS_VISIBLE;
    if (show)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    if (w->widget) {
        w->widget->setVisible(show);
        // A top-level window is raised and activated even if it was visible already.
        if (show && w->parent == HWND_DESKTOP) {
            w->widget->raise();
            w->widget->activateWindow();
        }
    }
    // WM_SHOW goes out only when the style bit really changed.
    if (was != (bool)show)
        WinSendMsg(hwnd, WM_SHOW, MPFROMLONG(show), 0);
    return TRUE;
}

// A window counts as visible only if all its ancestors are too. The walk ends at the desktop,
// which has no record; an unknown handle skips the loop and gives FALSE at the end.
BOOL WinIsWindowVisible(HWND hwnd)
{
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(w->parent))
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return pmLookup(hwnd) != nullptr;
}

// Unlike WinIsWindowVisible, asks Qt whether some part is really on view.
BOOL WinIsWindowShowing(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w && w->widget && w->widget->isVisible() && !w->widget->visibleRegion().isEmpty();
}

BOOL WinEnableWindow(HWND hwnd, BOOL enable)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return FALSE;
    bool was = !(w->style & WS_DISABLED);
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (w->widget)
        w->widget->setEnabled(enable);
    if (was != (bool)enable)
        WinSendMsg(hwnd, WM_ENABLE, MPFROMLONG(enable), 0);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(w->parent))
        if (w->style & WS_DISABLED)
            return FALSE;
    return pmLookup(hwnd) != nullptr;
}

// Climbs to the topmost ancestor with a record, whether or not it is a frame; WinSetFocus checks
// that itself.
static HWND frameOf(HWND hwnd)
{
    HWND last = 0;
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(w->parent))
        last = w->hwnd;
    return last;
}

BOOL WinSetFocus(HWND, HWND hwnd)
{
    if (!pmOnGuiThread())
        return FALSE;
    PmWindow *w = nullptr;
    if (hwnd) {
        w = pmLookup(hwnd);
        if (!w || w->destroying)
            return FALSE;
        // Focus given to a frame goes on to the window that last had it, or else to the client.
        // With neither, the frame keeps it.
        if (w->isFrame) {
            HWND target = w->focusSave;
            if (!pmLookup(target))
                target = WinWindowFromID(hwnd, FID_CLIENT);
            if (target) {
                hwnd = target;
                w = pmLookup(hwnd);
            }
        }
    }
    HWND old = pmFocusWindow;
    if (old == hwnd)
        return TRUE;
    // Set before the Qt calls, so code they trigger already sees the new focus window.
    pmFocusWindow = hwnd;
    pmFocusChanging++;
    if (w && w->widget) {
        QWidget *top = w->widget->window();
        if (!top->isActiveWindow())
            top->activateWindow();
        w->widget->setFocus(Qt::OtherFocusReason);
    } else if (!hwnd && QApplication::focusWidget() &&
               pmWindowFromWidget(QApplication::focusWidget())) {
        QApplication::focusWidget()->clearFocus();
    }
    pmFocusChanging--;
    // The loser is told first. Its procedure may move the focus or destroy windows, so the winner
    // is told only if it still has the focus.
    if (old && pmLookup(old))
        WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(hwnd), MPFROMLONG(FALSE));
    if (hwnd && pmLookup(hwnd) && pmFocusWindow == hwnd)
        WinSendMsg(hwnd, WM_SETFOCUS, MPFROMHWND(old), MPFROMLONG(TRUE));
    /* The frame remembers where its focus was. */
    HWND frame = frameOf(hwnd);
    PmWindow *fw = pmLookup(frame);
    // A frame does not save itself, or the redirection above would lead back to it.
    if (fw && fw->isFrame && frame != hwnd)
        fw->focusSave = hwnd;
    return TRUE;
}

HWND WinQueryFocus(HWND)
{
    // A handle that no longer finds a window is reported as no focus.
    return pmLookup(pmFocusWindow) ? pmFocusWindow : 0;
}

HWND WinQueryActiveWindow(HWND)
{
    QWidget *a = QApplication::activeWindow();
    return a ? pmWindowFromWidget(a) : 0;
}

BOOL WinQueryPointerPos(HWND, PPOINTL point)
{
    if (!point)
        return FALSE;
    QPoint p = QCursor::pos();
    *point = POINTL{p.x(), pmScreenHeight() - 1 - p.y()};
    return TRUE;
}

LONG WinQuerySysValue(HWND, LONG index)
{
    QScreen *s = QGuiApplication::primaryScreen();
    QRect g = s ? s->geometry() : QRect(0, 0, 1024, 768);
    switch (index) {
    case SV_CXSCREEN:
        return g.width();
    case SV_CYSCREEN:
        return g.height();
    case SV_CXVSCROLL:
    case SV_CYHSCROLL:
        // Qt has one extent for both scroll bars, so width and height share it.
        return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    case SV_CXICON:
    case SV_CYICON:
    case SV_CXPOINTER:
    case SV_CYPOINTER:
        return 32;
    case SV_CXBORDER:
    case SV_CYBORDER:
        return 1;
    default:
        return 0;
    }
}
