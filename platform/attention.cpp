/* The user's attention: Qt's alert for the urgency hint, a show that does
 * not activate, and an event filter on a frame's widget that turns Qt's
 * activation changes into WM_ACTIVATE. */
#include "pmnotify.h"

#include "wintable.h"

#include <QApplication>
#include <QEvent>
#include <QObject>

// Lets a program ask for attention or show a frame without activating it, and reports activation
// changes to a receiver window. The entry points go through topLevelFrame, which yields a widget
// just for a known window whose parent is the desktop; otherwise they return FALSE. An
// ActivationWatch is a child of the widget it watches, so it can be found again by object name and
// dies with that widget.
static QWidget *topLevelFrame(HWND frame)
{
    PmWindow *w = pmLookup(frame);
    return w && w->parent == HWND_DESKTOP && w->widget ? w->widget.data() : nullptr;
}

BOOL WinAlertWindow(HWND frame)
{
    QWidget *widget = topLevelFrame(frame);
    if (!widget)
        return FALSE;
    if (!widget->isActiveWindow())
        QApplication::alert(widget, 0);
    return TRUE;
}

BOOL WinShowWindowInactive(HWND frame)
{
    PmWindow *w = pmLookup(frame);
    QWidget *widget = topLevelFrame(frame);
    if (!widget)
        return FALSE;
    bool was = w->style & WS_VISIBLE;
    w->style |= WS_VISIBLE;
    // The attribute is on only around setVisible, so later shows of the frame are not affected by
    // it.
    widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
    widget->setVisible(true);
    widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // WM_SHOW goes out only on the change from hidden to visible; showing a visible frame again
    // sends nothing.
    if (!was)
        WinSendMsg(frame, WM_SHOW, MPFROMLONG(TRUE), 0);
    return TRUE;
}

namespace {

class ActivationWatch : public QObject {
public:
    ActivationWatch(QWidget *widget, HWND frame, HWND receiver)
        : QObject(widget), frame(frame), receiver(receiver)
    {
        setObjectName(name);
        widget->installEventFilter(this);
    }
    static constexpr const char *name = "pmActivationWatch";
    HWND frame;
    HWND receiver;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::ActivationChange && watched == parent()) {
            PmProcScope scope;
            BOOL active = static_cast<QWidget *>(watched)->isActiveWindow();
            WinSendMsg(receiver, WM_ACTIVATE, MPFROMLONG(active), MPFROMHWND(frame));
        }
        // The event still reaches the widget; the filter only observes.
        return false;
    }
};

} /* namespace */

BOOL WinNotifyActivation(HWND frame, HWND receiver)
{
    QWidget *widget = topLevelFrame(frame);
    if (!widget || !pmLookup(receiver))
        return FALSE;
    // One watch per frame: a second call replaces the receiver instead of adding a filter that
    // would send WM_ACTIVATE again.
    QObject *found = widget->findChild<QObject *>(ActivationWatch::name, Qt::FindDirectChildrenOnly);
    if (found)
        static_cast<ActivationWatch *>(found)->receiver = receiver;
    else
        new ActivationWatch(widget, frame, receiver);
    return TRUE;
}
