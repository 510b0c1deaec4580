/* Input: Qt's input events for the program's windows are taken by one
 * filter and queued; as they leave the queue they become WM_CHAR and the
 * mouse messages of their target window, and a control hands the original
 * event back to its widget with pmResendInput.
 *
 * [SECTION] Targets          focus, capture, the window a widget belongs to
 * [SECTION] Messages         an event's target window and message parameters
 * [SECTION] Filter and resend */
#include "wintable.h"
#include "pmlog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <vector>

/* [SECTION] Targets */
HWND pmForeignInput; /* input for Qt's own windows: popups, dialogs */
// The filter compares addresses, so just this one event object passes while resendTo is sending
// it; without the mark, a re-sent event aimed at a native window would be cloned and queued again.
static QEvent *passThrough; /* the one re-sent event the filter lets go */
HWND pmMouseCapture;   /* the window that took the last button press */
HWND pmFocusWindow;
int pmFocusChanging;

// The event types the filter takes off Qt and queues; mouseMessage and charParams between them
// must be able to translate each one listed here.
static bool isInputEvent(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

// Climbs from the widget to the first ancestor carrying a "pmhwnd" property and stops there: if
// that window is gone or being destroyed the answer is 0, not the next window further up.
HWND pmWindowFromWidget(const QWidget *widget)
{
    for (const QWidget *p = widget; p; p = p->parentWidget()) {
        QVariant v = p->property("pmhwnd");
        if (v.isValid()) {
            HWND h = (HWND)v.toULongLong();
            PmWindow *w = pmLookup(h);
            return w && !w->destroying ? h : 0;
        }
    }
    return 0;
}

/* [SECTION] Messages */
static USHORT virtualKey(int key)
{
    switch (key) {
    case Qt::Key_Backspace: return VK_BACKSPACE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backtab: return VK_BACKTAB;
    case Qt::Key_Return: return VK_NEWLINE;
    case Qt::Key_Enter: return VK_ENTER;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CTRL;
    case Qt::Key_Alt: return VK_ALT;
    case Qt::Key_AltGr: return VK_ALTGRAF;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPSLOCK;
    case Qt::Key_Escape: return VK_ESC;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PAGEUP;
    case Qt::Key_PageDown: return VK_PAGEDOWN;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_PRINTSCRN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_ScrollLock: return VK_SCRLLOCK;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_SysReq: return VK_SYSRQ;
    default:
        // Counts on both sets of function keys being consecutive: Key_F5 is Key_F1 + 4 and so
        // becomes VK_F1 + 4.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return (USHORT)(VK_F1 + (key - Qt::Key_F1));
        return 0;
    }
}

// Inverts virtualKey by trying each listed Qt key through it, so the pairs are written down once.
// A virtual key not in the list, such as VK_SHIFT, gives 0 unless it is F1 to F12.
static int qtKey(USHORT vk)
{
    static const int keys[] = {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return,
                               Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space, Qt::Key_PageUp,
                               Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left,
                               Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert,
                               Qt::Key_Delete};
    for (int k : keys)
        if (virtualKey(k) == vk)
            return k;
    if (vk >= VK_F1 && vk <= VK_F12)
        return Qt::Key_F1 + (vk - VK_F1);
    return 0;
}

static USHORT modifierFlags(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? KC_SHIFT : 0) | (m & Qt::ControlModifier ? KC_CTRL : 0) |
           (m & Qt::AltModifier ? KC_ALT : 0);
}

// Packs a key event into the two WM_CHAR parameters: flags, a repeat count of 1 and the scan
// code's low byte in mp1, character and virtual key in mp2. A key can carry both: the space bar
// sets KC_CHAR with ' ' and KC_VIRTUALKEY with VK_SPACE.
static void charParams(const QKeyEvent *k, MPARAM *mp1, MPARAM *mp2)
{
    USHORT fs = 0;
    USHORT vk = virtualKey(k->key());
    USHORT ch = 0;
    QString text = k->text();
    if (!text.isEmpty() && text.at(0).isPrint()) {
        fs |= KC_CHAR;
        ch = text.at(0).unicode();
    } else if ((k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
               ((k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z) ||
                (k->key() >= Qt::Key_0 && k->key() <= Qt::Key_9))) {
        /* X11 gives Ctrl+letter a control code, and Alt+letter may come
         * without text; the letter is what a window wants to see. */
        fs |= KC_CHAR;
        // Qt's codes for letter keys are the capitals, so Ctrl+C arrives as Key_C (0x43) and is
        // lowered to 'c', while Ctrl+Shift+C keeps 'C'. Digits pass through unchanged either way.
        ch = (k->modifiers() & Qt::ShiftModifier) ? (USHORT)k->key()
                                                  : (USHORT)QChar(k->key()).toLower().unicode();
    }
    if (vk)
        fs |= KC_VIRTUALKEY;
    fs |= modifierFlags(k->modifiers());
    if (k->type() == QEvent::KeyRelease)
        fs |= KC_KEYUP;
    // A repeat means the key was already down before this event.
    if (k->isAutoRepeat())
        fs |= KC_PREVDOWN;
    fs |= KC_SCANCODE;
    *mp1 = MPFROMSH2CH(fs, 1, (UCHAR)k->nativeScanCode());
    *mp2 = MPFROM2SHORT(ch, vk);
}

static ULONG mouseMessage(const QEvent *e)
{
    if (e->type() == QEvent::MouseMove)
        return WM_MOUSEMOVE;
    if (e->type() == QEvent::Wheel)
        return WM_MOUSEWHEEL;
    const QMouseEvent *m = static_cast<const QMouseEvent *>(e);
    // Relies on each button's messages being numbered down, up, double click in a row: releasing
    // the right button gives WM_BUTTON2DOWN + 1. Buttons other than right and middle count as
    // button 1.
    int base = m->button() == Qt::RightButton ? WM_BUTTON2DOWN
               : m->button() == Qt::MiddleButton ? WM_BUTTON3DOWN
                                                 : WM_BUTTON1DOWN;
    if (e->type() == QEvent::MouseButtonRelease)
        return base + 1;
    if (e->type() == QEvent::MouseButtonDblClick)
        return base + 2;
    return base;
}

/* The window a queued input event is for, decided as it leaves the queue. */
HWND pmInputTarget(QueueItem &item)
{
    QWindow *qw = item.window.data();
    if (!qw)
        return 0;
    QWidget *top = nullptr;
    // Finds the widget behind the native window. A window with no such widget, or whose widget
    // belongs to no registered window, is Qt's own and goes to pmForeignInput, as does all input
    // while a popup is open.
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->windowHandle() == qw) {
            top = t;
            break;
        }
    bool ours = top && pmWindowFromWidget(top) != 0;
    if (!ours || QApplication::activePopupWidget())
        return pmForeignInput;
    QEvent::Type t = item.event->type();
    if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
        // The program's focus window gets the key only if it lies in the top level the key arrived
        // at. Otherwise Qt's focus widget decides, and last the top level itself.
        PmWindow *f = pmLookup(pmFocusWindow);
        if (f && f->widget && f->widget->window() == top)
            return pmFocusWindow;
        HWND h = pmWindowFromWidget(QApplication::focusWidget());
        return h ? h : pmWindowFromWidget(top);
    }
    // Of the mouse events just the release gets past these tests. It goes to the window that took
    // the press, even when the pointer has since moved over another one, so that window sees its
    // button come up.
    if (t != QEvent::MouseMove && t != QEvent::Wheel && t != QEvent::MouseButtonPress &&
        t != QEvent::MouseButtonDblClick && pmMouseCapture && pmLookup(pmMouseCapture))
        return pmMouseCapture;
    QPointF pos = static_cast<QSinglePointEvent *>(item.event)->position();
    QWidget *under = top->childAt(pos.toPoint());
    // A move with a button held is a drag and stays with the window of the press; with no button
    // down it goes to the window under the pointer.
    if (QApplication::mouseButtons() != Qt::NoButton && pmMouseCapture && pmLookup(pmMouseCapture) &&
        t == QEvent::MouseMove)
        return pmMouseCapture;
    HWND h = pmWindowFromWidget(under ? under : top);
    // The capture is replaced by the next press and not cleared on release, which is why the uses
    // above look the handle up first.
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
        pmMouseCapture = h;
    return h;
}

// Fills in msg, mp1 and mp2 of an item whose target pmInputTarget has chosen. Keys return early
// because a QKeyEvent is not a QSinglePointEvent and must not reach the cast below.
void pmInputParams(HWND hwnd, QueueItem &item)
{
    QEvent *e = item.event;
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        item.msg = WM_CHAR;
        charParams(static_cast<QKeyEvent *>(e), &item.mp1, &item.mp2);
        return;
    }
    item.msg = mouseMessage(e);
    QSinglePointEvent *m = static_cast<QSinglePointEvent *>(e);
    PmWindow *w = pmLookup(hwnd);
    POINTL p = {0, 0};
    if (w && w->widget && item.window) {
        // Goes through global coordinates because a captured window need not be the one the event
        // arrived at; during a drag the result may be negative or beyond the window's size.
        QPoint local = w->widget->mapFromGlobal(m->globalPosition().toPoint());
        p = pmToWindowPoint(hwnd, local.x(), local.y());
    }
    USHORT fs = modifierFlags(m->modifiers());
    item.mp1 = MPFROM2SHORT((SHORT)p.x, (SHORT)p.y);
    if (e->type() == QEvent::Wheel) {
        // Vertical rotation in eighths of a degree, signed: a usual wheel notch of 15 degrees
        // gives 120 or -120.
        int delta = static_cast<QWheelEvent *>(e)->angleDelta().y();
        item.mp2 = MPFROM2SHORT((SHORT)delta, fs);
    } else {
        item.mp2 = MPFROM2SHORT(0, fs);
    }
}

/* [SECTION] Filter and resend */
class PmInputFilter : public QObject {
public:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Paint requests are no input, but pass here too; pmHoldPaint decides whether Qt sees them
        // now.
        if (e->type() == QEvent::UpdateRequest && o->isWidgetType())
            return pmHoldPaint(static_cast<QWidget *>(o));
        /* Every key is the program's: a Qt shortcut (a menu bar's own
         * mnemonics) would take it before its window sees it. */
        if (e->type() == QEvent::ShortcutOverride && o->isWidgetType() &&
            pmWindowFromWidget(static_cast<QWidget *>(o))) {
            // Accepting the override tells Qt to deliver the key as an ordinary press instead of
            // running a shortcut.
            e->accept();
            return true;
        }
        // Qt hands input to the native window first and then to widgets in further events. Taking
        // it at the window alone queues it once and leaves the widget deliveries undisturbed.
        if (e == passThrough || !isInputEvent(e->type()) || !o->isWindowType())
            return false;
        // A clone is needed because Qt's event does not outlive this call.
        QueueItem item{0, 0, nullptr, nullptr, pmMsNow(), e->clone(), static_cast<QWindow *>(o)};
        item.event->setAccepted(false);
        pmEnqueue(std::move(item));
        return true;
    }
};

std::vector<Dispatching> pmDispatching;

// Sends an event past the filter. The previous mark is restored afterwards because a handler may
// itself re-send another event before sendEvent returns.
static void resendTo(QObject *receiver, QEvent *e)
{
    QEvent *saved = passThrough;
    passThrough = e;
    PmProcScope scope;
    QCoreApplication::sendEvent(receiver, e);
    passThrough = saved;
}

BOOL pmResendInput(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PmWindow *w = pmLookup(hwnd);
    // Searches from the innermost dispatch outwards, since procedures can nest. The window is not
    // compared, so a message passed on unchanged to another window still finds its event, and a
    // key then goes to that window's widget.
    for (auto it = pmDispatching.rbegin(); it != pmDispatching.rend(); ++it) {
        if (it->msg != msg || it->mp1 != mp1 || it->mp2 != mp2 || !it->event)
            continue;
        QEvent *e = it->event;
        bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
        if (key && hwnd != pmForeignInput) {
            if (!w || !w->widget)
                return FALSE;
            /* A composite widget (a dialog, a spin box's editor) takes keys
             * at its own focus child. */
            QWidget *target = w->widget;
            QWidget *f = QApplication::focusWidget();
            if (f && target->isAncestorOf(f) && pmWindowFromWidget(f) == hwnd)
                target = f;
            resendTo(target, e);
        } else {
            // Mouse input and input for Qt's own windows return to the native window, where Qt
            // does its own search for the receiving widget.
            if (!it->window)
                return FALSE;
            resendTo(it->window, e);
        }
        return TRUE;
    }
    // Without a queued event only a key can be rebuilt from its parameters; a mouse message sent
    // by the program ends here.
    if (msg != WM_CHAR || !w || !w->widget)
        return FALSE;
    /* A key the program sent itself. */
    USHORT fs = CHARMSG_FS(mp1);
    USHORT ch = CHARMSG_CHR(mp2);
    int key = (fs & KC_VIRTUALKEY) ? qtKey(CHARMSG_VKEY(mp2)) : 0;
    QString text = (fs & KC_CHAR) && ch ? QString(QChar(ch)) : QString();
    // Qt names letter keys by their capitals: 'a' (0x61) becomes 0x41, which is Key_A. The text
    // keeps the character as sent.
    if (!key && !text.isEmpty())
        key = QChar(ch).toUpper().unicode();
    Qt::KeyboardModifiers mods;
    if (fs & KC_SHIFT)
        mods |= Qt::ShiftModifier;
    if (fs & KC_CTRL)
        mods |= Qt::ControlModifier;
    if (fs & KC_ALT)
        mods |= Qt::AltModifier;
    QKeyEvent k((fs & KC_KEYUP) ? QEvent::KeyRelease : QEvent::KeyPress, key, mods, text);
    resendTo(w->widget, &k);
    return TRUE;
}

// Procedure of the pmForeignInput window: gives the event back to Qt and leaves whatever has no
// event to the default procedure.
MRESULT EXPENTRY pmForeignInputProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (pmResendInput(hwnd, msg, mp1, mp2))
        return (MRESULT)TRUE;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The filter has no parent, so its lifetime is up to the caller.
QObject *pmNewInputFilter()
{
    return new PmInputFilter;
}
