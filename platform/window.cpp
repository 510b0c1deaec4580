/* The window manager.
 *
 * [SECTION] Handle table     handles with a generation, checked on every use
 * [SECTION] Classes          registered and predefined classes
 * [SECTION] Queue            one FIFO of posted and input messages
 * [SECTION] Input            Qt input events become queued messages
 * [SECTION] Loop             WinGetMsg, WinPeekMsg, WinDispatchMsg, modal loops
 * [SECTION] Send and default WinSendMsg, WinDefWindowProc
 * [SECTION] Windows          creation, destruction, relations, words
 * [SECTION] Geometry         y-up positions, sizes, visibility, focus
 * [SECTION] Text             window text through the window-params messages */
#include "wintable.h"
#include "dragpriv.h"
#include "pmlog.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <deque>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

/* Qt must not iterate GLib's default context, which thread 1 runs. This
 * runs before main, while the process has a single thread. */
__attribute__((constructor)) static void pmProcessSetup()
{
    setenv("QT_NO_GLIB", "1", 1);
}

static QApplication *application;
static std::thread::id guiThread;
static HAB theHab;

static bool onGuiThread()
{
    return application && std::this_thread::get_id() == guiThread;
}

/* [SECTION] Handle table */

/* A handle is (generation << 16) | slot, below 2^31, so it also fits the
 * 32-bit words the program keeps handles in. Slots 0 and 1 are never used:
 * 0 is no window and 1 the desktop. */
static std::mutex tableLock;
static std::vector<PmWindow *> windowSlots(2, nullptr);
static std::vector<uint16_t> generations(2, 0);
static std::vector<uint32_t> freeSlots;

static HWND allocHandle(PmWindow *w)
{
    std::lock_guard<std::mutex> g(tableLock);
    uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (windowSlots.size() >= 0xFFFF)
            return 0;
        index = (uint32_t)windowSlots.size();
        windowSlots.push_back(nullptr);
        generations.push_back(0);
    }
    uint16_t gen = (uint16_t)((generations[index] + 1) & 0x7FFF);
    if (gen == 0)
        gen = 1;
    generations[index] = gen;
    windowSlots[index] = w;
    return ((HWND)gen << 16) | index;
}

static void freeHandle(HWND hwnd)
{
    std::lock_guard<std::mutex> g(tableLock);
    uint32_t index = (uint32_t)(hwnd & 0xFFFF);
    windowSlots[index] = nullptr;
    freeSlots.push_back(index);
}

static PmWindow *lookupLocked(HWND hwnd)
{
    if (hwnd > 0x7FFFFFFF)
        return nullptr;
    uint32_t index = (uint32_t)(hwnd & 0xFFFF);
    uint16_t gen = (uint16_t)(hwnd >> 16);
    if (index < 2 || index >= windowSlots.size() || generations[index] != gen)
        return nullptr;
    return windowSlots[index];
}

PmWindow *pmLookup(HWND hwnd)
{
    /* Only the GUI thread changes the table, so it may read it unlocked. */
    if (!onGuiThread()) {
        std::lock_guard<std::mutex> g(tableLock);
        return lookupLocked(hwnd);
    }
    return lookupLocked(hwnd);
}

static bool handleIsLive(HWND hwnd)
{
    std::lock_guard<std::mutex> g(tableLock);
    return lookupLocked(hwnd) != nullptr;
}

std::vector<PmWindow *> pmAllWindows()
{
    std::vector<PmWindow *> all;
    for (PmWindow *w : windowSlots)
        if (w && !w->destroying)
            all.push_back(w);
    return all;
}

/* [SECTION] Deferred deletion: the Qt objects and records of destroyed
 * windows live until no window procedure is running. */
static int procDepth;
static std::vector<QPointer<QWidget>> deadWidgets;
static std::vector<PmWindow *> deadWindows;

PmProcScope::PmProcScope()
{
    procDepth++;
}

PmProcScope::~PmProcScope()
{
    procDepth--;
}

static void flushDead()
{
    if (procDepth > 0)
        return;
    std::vector<QPointer<QWidget>> widgets;
    widgets.swap(deadWidgets);
    for (QPointer<QWidget> &p : widgets)
        delete p.data();
    std::vector<PmWindow *> windows;
    windows.swap(deadWindows);
    for (PmWindow *w : windows)
        delete w;
}

/* [SECTION] Classes */
static std::map<std::string, std::unique_ptr<PmClass>> classes;

static const PmClassDesc *const predefinedClasses[] = {
    &pmFrameClass, &pmButtonClass, &pmStaticClass, &pmEntryFieldClass, &pmMleClass,
    &pmListBoxClass, &pmSpinButtonClass, &pmScrollBarClass, &pmMenuClass, &pmContainerClass,
};

static std::string predefinedName(PCSZ constant)
{
    char name[8];
    snprintf(name, sizeof name, "#%u", (unsigned)((uintptr_t)constant & 0xFFFF));
    return name;
}

static PmClass *findClass(PCSZ name)
{
    if (!name)
        return nullptr;
    std::string key = WinIsPredefinedClass(name) ? predefinedName(name) : std::string(name);
    auto it = classes.find(key);
    return it == classes.end() ? nullptr : it->second.get();
}

static PmClass *addClass(const std::string &name, PFNWP proc, ULONG style, ULONG cb, bool predefined)
{
    std::unique_ptr<PmClass> &c = classes[name];
    if (!c)
        c = std::make_unique<PmClass>();
    c->name = name;
    c->proc = proc;
    c->style = style;
    c->cbWindowData = cb;
    c->predefined = predefined;
    return c.get();
}

BOOL WinRegisterClass(HAB, PCSZ className, PFNWP proc, ULONG style, ULONG cbWindowData)
{
    if (!className || WinIsPredefinedClass(className) || !proc || !*className)
        return FALSE;
    addClass(className, proc, style, cbWindowData, false);
    return TRUE;
}

BOOL WinQueryClassInfo(HAB, PCSZ className, PCLASSINFO info)
{
    PmClass *c = findClass(className);
    if (!c || !info)
        return FALSE;
    info->flClassStyle = c->style;
    info->pfnWindowProc = c->proc;
    info->cbWindowData = c->cbWindowData;
    return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCH buffer)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || cchMax <= 0 || !buffer)
        return 0;
    LONG n = (LONG)std::min<size_t>(w->cls->name.size(), (size_t)cchMax - 1);
    memcpy(buffer, w->cls->name.data(), n);
    buffer[n] = 0;
    return n;
}

/* [SECTION] Queue */
struct QueueItem {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    QEvent *event;           /* input only: the intercepted Qt event */
    QPointer<QWindow> window; /* input only: where Qt sent it */
};

static std::mutex queueLock;
static std::deque<QueueItem> queue;
static int wakeFd = -1;

static ULONG msNow()
{
    return (ULONG)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* The wake-up descriptor is written and closed under the queue's lock, so
 * a late post from thread 1 never writes into a reused descriptor. Only a
 * post into an empty queue wakes the GUI thread: it empties the queue
 * before it waits again. */
static void enqueue(QueueItem item)
{
    std::lock_guard<std::mutex> g(queueLock);
    bool wasEmpty = queue.empty();
    queue.push_back(std::move(item));
    if (wasEmpty && wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = write(wakeFd, &one, sizeof one);
        (void)r;
    }
}

/* What dropped messages of each number own. Looked at only when a message
 * is dropped, which is rare. */
static std::mutex dropLock;
static std::map<ULONG, PFNDROPPED> dropHandlers;

void pmOnDroppedMsg(ULONG msg, PFNDROPPED release)
{
    std::lock_guard<std::mutex> g(dropLock);
    if (release)
        dropHandlers[msg] = release;
    else
        dropHandlers.erase(msg);
}

/* A posted message that will never reach its window: what it carries is
 * let go by the handler registered for its number. GUI thread, outside the
 * queue's lock. */
static void dropPosted(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PFNDROPPED release = nullptr;
    {
        std::lock_guard<std::mutex> g(dropLock);
        auto it = dropHandlers.find(msg);
        if (it != dropHandlers.end())
            release = it->second;
    }
    if (release)
        release(hwnd, msg, mp1, mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (hwnd != 0 && !handleIsLive(hwnd))
        return FALSE;
    enqueue(QueueItem{hwnd, msg, mp1, mp2, msNow(), nullptr, nullptr});
    return TRUE;
}

/* Internal: a WinShowWindow from another thread, carried to the GUI thread. */
#define PMM_SHOWWINDOW 0x0FF0

/* [SECTION] Paints
 * Painting comes last: while messages keep being taken off the queue, Qt's
 * requests to repaint the program's widgets wait, so a burst of lines into
 * a transcript paints a few times rather than once a line. They go once the
 * queue has rested a moment, and a stream that never rests still paints
 * every so often. Inside a window procedure nothing waits: a repaint there
 * is asked for at once. */
static const std::chrono::microseconds paintRest(3000);
static const std::chrono::microseconds paintWaitMax(50000);
static std::vector<QPointer<QWidget>> heldPaints;
static std::chrono::steady_clock::time_point firstHeld, lastTaken;
static QTimer *paintTimer;
static bool releasingPaints;

static void releasePaints()
{
    paintTimer->stop();
    std::vector<QPointer<QWidget>> widgets;
    widgets.swap(heldPaints);
    releasingPaints = true;
    for (QPointer<QWidget> &w : widgets) {
        if (!w)
            continue;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(w.data(), &request);
    }
    releasingPaints = false;
}

static bool paintWaitedTooLong(std::chrono::steady_clock::time_point now)
{
    return !heldPaints.empty() && now - firstHeld >= paintWaitMax;
}

/* A queue that never empties must not keep the screen from changing. */
static void releaseOverduePaints()
{
    if (paintWaitedTooLong(std::chrono::steady_clock::now()))
        releasePaints();
}

static void paintTimerDue()
{
    auto now = std::chrono::steady_clock::now();
    auto rested = now - lastTaken;
    if (rested >= paintRest || paintWaitedTooLong(now)) {
        releasePaints();
        return;
    }
    auto left = std::min(paintRest - rested, paintWaitMax - (now - firstHeld));
    paintTimer->start(std::max(1, (int)std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

static bool holdPaint(QWidget *widget)
{
    if (releasingPaints || procDepth > 0 || !paintTimer)
        return false;
    auto now = std::chrono::steady_clock::now();
    if (heldPaints.empty()) {
        if (now - lastTaken >= paintRest)
            return false;
        firstHeld = now;
        paintTimer->start(std::chrono::ceil<std::chrono::milliseconds>(paintRest).count());
    }
    for (const QPointer<QWidget> &w : heldPaints)
        if (w == widget)
            return true;
    heldPaints.push_back(widget);
    return true;
}

/* After a burst of messages (a large roster at sign-in: tens of thousands
 * of updates and their log lines) the heaps keep the pages of what was
 * freed in between, megabytes of them; they go back once the queue has
 * rested a second. */
static const unsigned trimAfterTaken = 5000;
static const std::chrono::milliseconds trimRest(1000), trimLater(6000);
static unsigned takenSinceTrim;
static QTimer *trimTimer;

static void trimTimerDue()
{
    auto rested = std::chrono::steady_clock::now() - lastTaken;
    if (rested < trimRest && takenSinceTrim >= trimAfterTaken) {
        trimTimer->start(std::chrono::ceil<std::chrono::milliseconds>(trimRest - rested).count());
        return;
    }
    /* Thread 1 frees its share later: libpurple writes its lists out at
     * most 5 s after they first changed, from a tree it builds for that. */
    bool afterBurst = takenSinceTrim >= trimAfterTaken;
    takenSinceTrim = 0;
    malloc_trim(0);
    if (afterBurst)
        trimTimer->start(trimLater.count());
}

/* [SECTION] Input */
static HWND foreignInput; /* input for Qt's own windows: popups, dialogs */
static QEvent *passThrough; /* the one re-sent event the filter lets go */
static HWND mouseCapture;   /* the window that took the last button press */
static HWND focusWindow;
static int focusChanging;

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
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return (USHORT)(VK_F1 + (key - Qt::Key_F1));
        return 0;
    }
}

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
        ch = (k->modifiers() & Qt::ShiftModifier) ? (USHORT)k->key()
                                                  : (USHORT)QChar(k->key()).toLower().unicode();
    }
    if (vk)
        fs |= KC_VIRTUALKEY;
    if (k->modifiers() & Qt::ShiftModifier)
        fs |= KC_SHIFT;
    if (k->modifiers() & Qt::ControlModifier)
        fs |= KC_CTRL;
    if (k->modifiers() & Qt::AltModifier)
        fs |= KC_ALT;
    if (k->type() == QEvent::KeyRelease)
        fs |= KC_KEYUP;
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
static HWND inputTarget(QueueItem &item)
{
    QWindow *qw = item.window.data();
    if (!qw)
        return 0;
    QWidget *top = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->windowHandle() == qw) {
            top = t;
            break;
        }
    bool ours = top && pmWindowFromWidget(top) != 0;
    if (!ours || QApplication::activePopupWidget())
        return foreignInput;
    QEvent::Type t = item.event->type();
    if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
        PmWindow *f = pmLookup(focusWindow);
        if (f && f->widget && f->widget->window() == top)
            return focusWindow;
        HWND h = pmWindowFromWidget(QApplication::focusWidget());
        return h ? h : pmWindowFromWidget(top);
    }
    if (t != QEvent::MouseMove && t != QEvent::Wheel && t != QEvent::MouseButtonPress &&
        t != QEvent::MouseButtonDblClick && mouseCapture && pmLookup(mouseCapture))
        return mouseCapture;
    QPointF pos = static_cast<QSinglePointEvent *>(item.event)->position();
    QWidget *under = top->childAt(pos.toPoint());
    if (QApplication::mouseButtons() != Qt::NoButton && mouseCapture && pmLookup(mouseCapture) &&
        t == QEvent::MouseMove)
        return mouseCapture;
    HWND h = pmWindowFromWidget(under ? under : top);
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
        mouseCapture = h;
    return h;
}

static void inputParams(HWND hwnd, QueueItem &item)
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
        QPoint local = w->widget->mapFromGlobal(m->globalPosition().toPoint());
        p = pmToWindowPoint(hwnd, local.x(), local.y());
    }
    USHORT fs = 0;
    if (m->modifiers() & Qt::ShiftModifier)
        fs |= KC_SHIFT;
    if (m->modifiers() & Qt::ControlModifier)
        fs |= KC_CTRL;
    if (m->modifiers() & Qt::AltModifier)
        fs |= KC_ALT;
    item.mp1 = MPFROM2SHORT((SHORT)p.x, (SHORT)p.y);
    if (e->type() == QEvent::Wheel) {
        int delta = static_cast<QWheelEvent *>(e)->angleDelta().y();
        item.mp2 = MPFROM2SHORT((SHORT)delta, fs);
    } else {
        item.mp2 = MPFROM2SHORT(0, fs);
    }
}

class PmInputFilter : public QObject {
public:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::UpdateRequest && o->isWidgetType())
            return holdPaint(static_cast<QWidget *>(o));
        /* Every key is the program's: a Qt shortcut (a menu bar's own
         * mnemonics) would take it before its window sees it. */
        if (e->type() == QEvent::ShortcutOverride && o->isWidgetType() &&
            pmWindowFromWidget(static_cast<QWidget *>(o))) {
            e->accept();
            return true;
        }
        if (e == passThrough || !isInputEvent(e->type()) || !o->isWindowType())
            return false;
        QueueItem item{0, 0, nullptr, nullptr, msNow(), e->clone(), static_cast<QWindow *>(o)};
        item.event->setAccepted(false);
        enqueue(std::move(item));
        return true;
    }
};

/* The innermost dispatch of queued input, for pmResendInput. */
struct Dispatching {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    QEvent *event;
    QWindow *window;
};
static std::vector<Dispatching> dispatching;
static QueueItem taken;   /* input taken off the queue, not yet dispatched */
static ULONG takenSerial;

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
    for (auto it = dispatching.rbegin(); it != dispatching.rend(); ++it) {
        if (it->msg != msg || it->mp1 != mp1 || it->mp2 != mp2 || !it->event)
            continue;
        QEvent *e = it->event;
        bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
        if (key && hwnd != foreignInput) {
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
            if (!it->window)
                return FALSE;
            resendTo(it->window, e);
        }
        return TRUE;
    }
    if (msg != WM_CHAR || !w || !w->widget)
        return FALSE;
    /* A key the program sent itself. */
    USHORT fs = CHARMSG_FS(mp1);
    USHORT ch = CHARMSG_CHR(mp2);
    int key = (fs & KC_VIRTUALKEY) ? qtKey(CHARMSG_VKEY(mp2)) : 0;
    QString text = (fs & KC_CHAR) && ch ? QString(QChar(ch)) : QString();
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

static MRESULT EXPENTRY foreignInputProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (pmResendInput(hwnd, msg, mp1, mp2))
        return (MRESULT)TRUE;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] Loop */
class PmWidget;
static PmInputFilter *inputFilter;
static QSocketNotifier *wakeNotifier;

/* Qt's font database starts with FcInit, which parses every configuration
 * file of fontconfig: milliseconds that can pass while libpurple starts.
 * The first FcInit loads the configuration; later ones find it loaded. */
static struct FontPreparation {
    std::thread thread;
    ~FontPreparation()
    {
        if (thread.joinable())
            thread.join();
    }
} fontPreparation;

void pmPrepareFonts(void)
{
    if (!fontPreparation.thread.joinable() && !application)
        fontPreparation.thread = std::thread([] { FcInit(); });
}

HAB WinInitialize(ULONG)
{
    if (application)
        return theHab;
    if (fontPreparation.thread.joinable())
        fontPreparation.thread.join();
    static int argc = 1;
    static char name[] = "parlovi";
    static char *argv[] = {name, nullptr};
    guiThread = std::this_thread::get_id();
    application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    /* The program shows its own PNGs only, read without plug-ins; but Qt's
     * standard icons (a menu bar's extension button, built with the first
     * frame) are PNGs found by a reader that first loads every image
     * plug-in, JPEG with its library, to ask each about the file. The
     * plug-ins this application needs are loaded by now; the others are
     * found again once the loop runs. */
    QStringList pluginFolders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QTimer::singleShot(0, application,
                       [pluginFolders] { QCoreApplication::setLibraryPaths(pluginFolders); });
    QObject::connect(application, &QGuiApplication::fontDatabaseChanged, pmForgetFonts);
    for (const PmClassDesc *d : predefinedClasses)
        addClass(predefinedName(d->constant), d->proc, d->style, d->cbWindowData, true);
    theHab = 1;
    return theHab;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (!hab || !onGuiThread())
        return 0;
    if (!inputFilter) {
        {
            std::lock_guard<std::mutex> g(queueLock);
            wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        wakeNotifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read);
        QObject::connect(wakeNotifier, &QSocketNotifier::activated, [] {
            uint64_t n;
            ssize_t r = read(wakeFd, &n, sizeof n);
            (void)r;
        });
        inputFilter = new PmInputFilter;
        application->installEventFilter(inputFilter);
        paintTimer = new QTimer;
        paintTimer->setSingleShot(true);
        paintTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(paintTimer, &QTimer::timeout, paintTimerDue);
        trimTimer = new QTimer;
        trimTimer->setSingleShot(true);
        QObject::connect(trimTimer, &QTimer::timeout, trimTimerDue);
        QObject::connect(application, &QApplication::focusChanged, [](QWidget *, QWidget *now) {
            if (focusChanging || !now)
                return;
            HWND h = pmWindowFromWidget(now);
            if (h && h != focusWindow)
                WinSetFocus(HWND_DESKTOP, h);
        });
        pmInitDrag();
        addClass("#foreign input", foreignInputProc, 0, 0, true);
        foreignInput = WinCreateWindow(HWND_OBJECT, "#foreign input", nullptr, 0, 0, 0, 0, 0, 0,
                                       HWND_TOP, 0, nullptr, nullptr);
    }
    return 1;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    return hmq != 0;
}

/* Ends the window system: what is left of the windows goes without
 * messages to their procedures, then Qt itself. */
BOOL WinTerminate(HAB hab)
{
    if (!hab || !onGuiThread())
        return FALSE;
    for (PmWindow *w : pmAllWindows()) {
        if (w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT)
            continue;
        w->proc = WinDefWindowProc;
        WinDestroyWindow(w->hwnd);
    }
    for (PmWindow *w : pmAllWindows()) {
        w->proc = WinDefWindowProc;
        WinDestroyWindow(w->hwnd);
    }
    flushDead();
    std::deque<QueueItem> left;
    {
        std::lock_guard<std::mutex> g(queueLock);
        left.swap(queue);
    }
    for (QueueItem &i : left) {
        if (i.event)
            delete i.event;
        else if (i.hwnd)
            dropPosted(i.hwnd, i.msg, i.mp1, i.mp2);
    }
    delete taken.event;
    taken.event = nullptr;
    foreignInput = 0;
    delete inputFilter;
    inputFilter = nullptr;
    heldPaints.clear();
    delete paintTimer;
    paintTimer = nullptr;
    delete trimTimer;
    trimTimer = nullptr;
    delete wakeNotifier;
    wakeNotifier = nullptr;
    {
        std::lock_guard<std::mutex> g(queueLock);
        close(wakeFd);
        wakeFd = -1;
    }
    classes.clear();
    pmForgetFonts();
    delete application;
    application = nullptr;
    theHab = 0;
    return TRUE;
}

static int screenHeight();

/* A message's pointer position: where the last mouse input put it. Asking
 * the X server for each message taken costs a round trip a message. */
static POINTL pointerFor(const QEvent *event)
{
    static QPoint last;
    static bool known;
    if (event && event->isSinglePointEvent()) {
        last = static_cast<const QSinglePointEvent *>(event)->globalPosition().toPoint();
        known = true;
    } else if (!known) {
        last = QCursor::pos();
        known = true;
    }
    return POINTL{last.x(), screenHeight() - 1 - last.y()};
}

/* Takes the next message off the queue into q; FALSE when it is empty. */
static bool takeNext(PQMSG q, bool remove)
{
    for (;;) {
        QueueItem item;
        {
            std::lock_guard<std::mutex> g(queueLock);
            if (queue.empty())
                return false;
            if (!remove && !queue.front().event) {
                const QueueItem &f = queue.front();
                *q = QMSG{f.hwnd, f.msg, f.mp1, f.mp2, f.time, {0, 0}, 0};
                return true;
            }
            item = std::move(queue.front());
            queue.pop_front();
        }
        if (item.event) {
            HWND target = inputTarget(item);
            if (!target) {
                delete item.event;
                continue;
            }
            item.hwnd = target;
            inputParams(target, item);
            if (!remove) {
                /* Looking at input decides its target: keep it in front. */
                std::lock_guard<std::mutex> g(queueLock);
                queue.push_front(item);
                *q = QMSG{item.hwnd, item.msg, item.mp1, item.mp2, item.time, {0, 0}, 0};
                return true;
            }
            delete taken.event;
            taken = item;
            takenSerial = takenSerial + 1 ? takenSerial + 1 : 1;
            *q = QMSG{item.hwnd, item.msg, item.mp1, item.mp2, item.time, {0, 0}, takenSerial};
        } else {
            if (item.hwnd && !pmLookup(item.hwnd)) {
                dropPosted(item.hwnd, item.msg, item.mp1, item.mp2);
                continue;
            }
            *q = QMSG{item.hwnd, item.msg, item.mp1, item.mp2, item.time, {0, 0}, 0};
        }
        q->ptl = pointerFor(item.event);
        lastTaken = std::chrono::steady_clock::now();
        takenSinceTrim++;
        return true;
    }
}

BOOL WinGetMsg(HAB, PQMSG pqmsg, HWND, ULONG, ULONG)
{
    if (!onGuiThread() || !pqmsg)
        return FALSE;
    for (;;) {
        flushDead();
        releaseOverduePaints();
        if (takeNext(pqmsg, true))
            return pqmsg->msg != WM_QUIT;
        if (trimTimer && takenSinceTrim >= trimAfterTaken && !trimTimer->isActive())
            trimTimer->start(trimRest.count());
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

BOOL WinPeekMsg(HAB, PQMSG pqmsg, HWND, ULONG, ULONG, ULONG fl)
{
    if (!onGuiThread() || !pqmsg)
        return FALSE;
    flushDead();
    return takeNext(pqmsg, fl & PM_REMOVE) ? TRUE : FALSE;
}

MRESULT WinDispatchMsg(HAB, PQMSG q)
{
    if (!q || !onGuiThread())
        return 0;
    PmProcScope scope;
    if (q->msg == PMM_SHOWWINDOW) {
        WinShowWindow(q->hwnd, LONGFROMMP(q->mp1));
        return 0;
    }
    PmWindow *w = pmLookup(q->hwnd);
    QEvent *event = nullptr;
    QPointer<QWindow> window;
    if (q->reserved && q->reserved == takenSerial && taken.event) {
        event = taken.event;
        window = taken.window;
        taken.event = nullptr;
    }
    MRESULT r = 0;
    if (w && !w->destroying) {
        dispatching.push_back(Dispatching{q->hwnd, q->msg, q->mp1, q->mp2, event, window.data()});
        r = w->proc(q->hwnd, q->msg, q->mp1, q->mp2);
        dispatching.pop_back();
    } else if (!event && q->hwnd) {
        /* Taken while its window lived, which went before the dispatch. */
        dropPosted(q->hwnd, q->msg, q->mp1, q->mp2);
    }
    delete event;
    return r;
}

/* Like a WinGetMsg loop, but the flag is looked at after every Qt event
 * too: a dialog may end from inside Qt's processing, with no message. */
BOOL pmRunModalLoop(const BOOL *done)
{
    QMSG q;
    while (!*done) {
        releaseOverduePaints();
        if (!takeNext(&q, true)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            continue;
        }
        if (q.msg == WM_QUIT) {
            /* The outer loop gets it next, before anything queued later. */
            std::lock_guard<std::mutex> g(queueLock);
            queue.push_front(QueueItem{q.hwnd, WM_QUIT, q.mp1, q.mp2, q.time, nullptr, nullptr});
            return FALSE;
        }
        WinDispatchMsg(theHab, &q);
    }
    return TRUE;
}

/* [SECTION] Send and default */
MRESULT pmCall(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !w->proc)
        return 0;
    PmProcScope scope;
    return w->proc(hwnd, msg, mp1, mp2);
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (!onGuiThread()) {
        pmLog("WinSendMsg:  called outside the GUI thread (message 0x%04x).\n", (unsigned)msg);
        return 0;
    }
    return pmCall(hwnd, msg, mp1, mp2);
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PmWindow *w = pmLookup(hwnd);
    switch (msg) {
    case WM_CLOSE:
        WinPostMsg(0, WM_QUIT, 0, 0);
        return 0;
    case WM_CHAR:
        if (w && w->owner && w->owner != HWND_DESKTOP)
            return WinSendMsg(w->owner, WM_CHAR, mp1, mp2);
        return (MRESULT)FALSE;
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return (MRESULT)FALSE;
    case WM_WINDOWPOSCHANGED: {
        PSWP swp = (PSWP)mp1;
        if (!swp)
            return 0;
        if ((swp[0].fl & SWP_SIZE) && (swp[0].cx != swp[1].cx || swp[0].cy != swp[1].cy))
            WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(swp[1].cx, swp[1].cy),
                       MPFROM2SHORT(swp[0].cx, swp[0].cy));
        if ((swp[0].fl & SWP_MOVE) && (swp[0].x != swp[1].x || swp[0].y != swp[1].y))
            WinSendMsg(hwnd, WM_MOVE, 0, 0);
        return 0;
    }
    case WM_PRESPARAMCHANGED:
        pmApplyPresParams(hwnd);
        return 0;
    case WM_QUERYWINDOWPARAMS: {
        PWNDPARAMS wp = (PWNDPARAMS)mp1;
        if (wp && (wp->fsStatus & WPM_CCHTEXT))
            wp->cchText = 0;
        return (MRESULT)FALSE;
    }
    default:
        return 0;
    }
}

/* [SECTION] Windows */

/* The widget of a window of a registered class: its paint events become
 * WM_PAINT. */
static PmPaintContext *currentPaint;
static HWND currentPaintHwnd;

class PmWidget : public QWidget {
public:
    PmWidget(HWND hwnd, QWidget *parent) : QWidget(parent), hwnd(hwnd)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        PmPaintScope scope(hwnd, this, e->region());
        pmCall(hwnd, WM_PAINT, 0, 0);
    }
    bool focusNextPrevChild(bool) override
    {
        return false;
    }

private:
    HWND hwnd;
};

PmPaintScope::PmPaintScope(HWND hwnd, QWidget *widget, const QRegion &region)
    : context{widget, region}, savedContext(currentPaint), savedHwnd(currentPaintHwnd)
{
    currentPaint = &context;
    currentPaintHwnd = hwnd;
}

PmPaintScope::~PmPaintScope()
{
    currentPaint = savedContext;
    currentPaintHwnd = savedHwnd;
}

PmPaintContext *pmCurrentPaint(HWND hwnd)
{
    return currentPaint && currentPaintHwnd == hwnd ? currentPaint : nullptr;
}

QWidget *pmWidget(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->widget.data() : nullptr;
}

QWidget *pmChildParentWidget(HWND hwnd)
{
    return pmWidget(hwnd);
}

void pmAttachWidget(HWND hwnd, QWidget *widget)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return;
    if (w->widget && w->widget != widget) {
        QWidget *old = w->widget;
        /* Children already placed on the old widget move to the new one. */
        for (HWND c : w->children) {
            PmWindow *cw = pmLookup(c);
            if (cw && cw->widget && cw->widget->parentWidget() == old)
                cw->widget->setParent(widget);
        }
        old->hide();
        deadWidgets.push_back(old);
    }
    w->widget = widget;
    if (widget) {
        widget->setProperty("pmhwnd", (qulonglong)hwnd);
        pmApplyGeometry(w);
    }
}

void pmSetControlData(HWND hwnd, void *data, void (*deleter)(void *))
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return;
    if (w->ctlDeleter && w->ctlData && w->ctlData != data)
        w->ctlDeleter(w->ctlData);
    w->ctlData = data;
    w->ctlDeleter = deleter;
}

void *pmControlData(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->ctlData : nullptr;
}

ULONG pmWindowStyle(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->style : 0;
}

HWND pmOwner(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->owner : 0;
}

HWND pmParent(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->parent : 0;
}

USHORT pmWindowId(HWND hwnd)
{
    PmWindow *w = pmLookup(hwnd);
    return w ? w->id : 0;
}

MRESULT pmNotifyOwner(HWND control, USHORT code, MPARAM mp2)
{
    PmWindow *w = pmLookup(control);
    if (!w || !w->owner || w->owner == HWND_DESKTOP)
        return 0;
    return WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), mp2);
}

BOOL pmCommandOwner(HWND control, USHORT command, USHORT source)
{
    PmWindow *w = pmLookup(control);
    if (!w || !w->owner || w->owner == HWND_DESKTOP)
        return FALSE;
    return WinPostMsg(w->owner, WM_COMMAND, MPFROMSHORT(command),
                      MPFROM2SHORT(source, source == CMDSRC_PUSHBUTTON ? TRUE : FALSE));
}

static int screenHeight()
{
    QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 768;
}

static int parentHeight(const PmWindow *w)
{
    if (w->parent == HWND_DESKTOP)
        return screenHeight();
    PmWindow *p = pmLookup(w->parent);
    return p ? p->cy : 0;
}

void pmApplyGeometry(PmWindow *w)
{
    if (w->widget) {
        QRect r(w->x, parentHeight(w) - w->y - w->cy, w->cx, w->cy);
        if (w->widget->geometry() != r)
            w->widget->setGeometry(r);
    }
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
    return POINTL{qx, h - 1 - qy};
}

QRect pmToQtRect(HWND hwnd, const RECTL *r)
{
    PmWindow *w = pmLookup(hwnd);
    LONG h = w ? w->cy : 0;
    return QRect(QPoint(r->xLeft, h - r->yTop), QPoint(r->xRight - 1, h - r->yBottom - 1));
}

RECTL pmFromQtRect(HWND hwnd, const QRect &q)
{
    PmWindow *w = pmLookup(hwnd);
    LONG h = w ? w->cy : 0;
    return RECTL{q.left(), h - (q.bottom() + 1), q.right() + 1, h - q.top()};
}

HWND pmInheritParent(const PmWindow *w)
{
    HWND up = w->owner ? w->owner : w->parent;
    return up > HWND_OBJECT ? up : 0;
}

HWND WinCreateWindow(HWND parent, PCSZ className, PCSZ text, ULONG style, LONG x, LONG y, LONG cx,
                     LONG cy, HWND owner, HWND insertBehind, ULONG id, PVOID ctlData,
                     PVOID presParams)
{
    if (!onGuiThread())
        return 0;
    PmClass *cls = findClass(className);
    if (!cls) {
        pmLog("WinCreateWindow:  unknown window class.\n");
        return 0;
    }
    PmWindow *pw = nullptr;
    if (parent != HWND_DESKTOP && parent != HWND_OBJECT) {
        pw = pmLookup(parent);
        if (!pw || pw->destroying)
            return 0;
    }
    if (owner && owner != HWND_DESKTOP && !pmLookup(owner))
        owner = 0;
    PmWindow *w = new PmWindow;
    w->hwnd = allocHandle(w);
    if (!w->hwnd) {
        delete w;
        return 0;
    }
    HWND hwnd = w->hwnd;
    w->cls = cls;
    w->proc = cls->proc;
    w->parent = parent;
    w->owner = owner;
    w->id = (USHORT)id;
    w->style = style | (cls->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP |
                                      CS_SAVEBITS | CS_SYNCPAINT));
    w->x = x;
    w->y = y;
    w->cx = std::max<LONG>(0, cx);
    w->cy = std::max<LONG>(0, cy);
    w->words.assign(std::max<size_t>(1, (cls->cbWindowData + 3) / 4), 0);
    w->isFrame = cls->name == "#1";
    if (pw)
        pw->children.push_back(hwnd);
    pmStorePresParams(w, presParams);
    if (!cls->predefined && parent != HWND_OBJECT) {
        QWidget *pwidget = pw ? pw->widget.data() : nullptr;
        PmWidget *widget = new PmWidget(hwnd, pwidget);
        if (!pwidget)
            widget->setWindowFlags(Qt::Window);
        pmAttachWidget(hwnd, widget);
    }
    CREATESTRUCT cs = {presParams, ctlData, id, insertBehind, owner, w->cy, w->cx, y, x, style,
                       (PSZ)text, (PSZ)(WinIsPredefinedClass(className) ? nullptr : className),
                       parent};
    if (pmCall(hwnd, WM_CREATE, ctlData, &cs)) {
        PmWindow *again = pmLookup(hwnd);
        if (again) {
            again->destroying = true;
            if (pw)
                std::erase(pw->children, hwnd);
            if (again->ctlDeleter && again->ctlData)
                again->ctlDeleter(again->ctlData);
            if (again->widget) {
                again->widget->hide();
                deadWidgets.push_back(again->widget);
            }
            freeHandle(hwnd);
            deadWindows.push_back(again);
        }
        return 0;
    }
    w = pmLookup(hwnd);
    if (!w)
        return 0;
    if (w->widget) {
        pmApplyGeometry(w);
        pmApplyPresParams(hwnd);
        w->widget->setEnabled(!(w->style & WS_DISABLED));
        if (w->style & WS_VISIBLE)
            w->widget->setVisible(true);
    }
    return hwnd;
}

static void destroyTree(HWND hwnd, bool root)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || w->destroying)
        return;
    w->destroying = true;
    pmCall(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children = w->children;
    for (HWND c : children)
        destroyTree(c, false);
    for (PmWindow *o : pmAllWindows())
        if (o->owner == hwnd)
            o->owner = 0;
    if (focusWindow == hwnd)
        focusWindow = 0;
    if (mouseCapture == hwnd)
        mouseCapture = 0;
    PmWindow *p = pmLookup(w->parent);
    if (p)
        std::erase(p->children, hwnd);
    if (w->ctlDeleter && w->ctlData)
        w->ctlDeleter(w->ctlData);
    w->ctlData = nullptr;
    if (w->widget) {
        w->widget->setProperty("pmhwnd", QVariant());
        if (root) {
            w->widget->hide();
            deadWidgets.push_back(w->widget);
        }
    }
    freeHandle(hwnd);
    deadWindows.push_back(w);
}

BOOL WinDestroyWindow(HWND hwnd)
{
    if (!onGuiThread())
        return FALSE;
    PmWindow *w = pmLookup(hwnd);
    if (!w || w->destroying)
        return FALSE;
    PmProcScope scope;
    destroyTree(hwnd, true);
    return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd)
{
    if (!onGuiThread())
        return handleIsLive(hwnd);
    PmWindow *w = pmLookup(hwnd);
    return w && !w->destroying;
}

HWND WinQueryDesktopWindow(HAB, HDC)
{
    return HWND_DESKTOP;
}

HAB WinQueryAnchorBlock(HWND)
{
    return theHab;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return 0;
    switch (cmd) {
    case QW_PARENT:
        return w->parent;
    case QW_OWNER:
        return w->owner;
    case QW_FRAMEOWNER:
        return w->owner;
    case QW_TOP:
    case QW_BOTTOM:
        if (w->children.empty())
            return 0;
        return cmd == QW_TOP ? w->children.back() : w->children.front();
    case QW_NEXT:
    case QW_PREV: {
        PmWindow *p = pmLookup(w->parent);
        if (!p)
            return 0;
        auto it = std::find(p->children.begin(), p->children.end(), hwnd);
        if (it == p->children.end())
            return 0;
        /* Children are kept bottom to top; "next" is the one below. */
        if (cmd == QW_NEXT)
            return it == p->children.begin() ? 0 : *(it - 1);
        return it + 1 == p->children.end() ? 0 : *(it + 1);
    }
    default:
        return 0;
    }
}

HWND WinWindowFromID(HWND parent, ULONG id)
{
    PmWindow *p = pmLookup(parent);
    if (!p)
        return 0;
    for (HWND c : p->children) {
        PmWindow *cw = pmLookup(c);
        if (cw && !cw->destroying && cw->id == (USHORT)id)
            return c;
    }
    return 0;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !proc)
        return nullptr;
    PFNWP old = w->proc;
    w->proc = proc;
    return old;
}

static uintptr_t *wordSlot(PmWindow *w, LONG index)
{
    if (!w || index < 0 || index % 4 != 0 || (size_t)(index / 4) >= w->words.size())
        return nullptr;
    return &w->words[index / 4];
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p)
{
    PmWindow *w = pmLookup(hwnd);
    if (w && index == QWP_PFNWP) {
        w->proc = (PFNWP)p;
        return TRUE;
    }
    uintptr_t *s = wordSlot(w, index);
    if (!s)
        return FALSE;
    *s = (uintptr_t)p;
    return TRUE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index)
{
    PmWindow *w = pmLookup(hwnd);
    if (w && index == QWP_PFNWP)
        return (PVOID)w->proc;
    uintptr_t *s = wordSlot(w, index);
    return s ? (PVOID)*s : nullptr;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG value)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return FALSE;
    switch (index) {
    case QWL_STYLE: {
        ULONG changed = w->style ^ value;
        w->style = value;
        if (w->widget && (changed & WS_DISABLED))
            w->widget->setEnabled(!(value & WS_DISABLED));
        if (w->widget && (changed & WS_VISIBLE))
            w->widget->setVisible(value & WS_VISIBLE);
        return TRUE;
    }
    case QWL_HWNDFOCUSSAVE:
        w->focusSave = value;
        return TRUE;
    case QWS_ID:
        w->id = (USHORT)value;
        return TRUE;
    default: {
        uintptr_t *s = wordSlot(w, index);
        if (!s)
            return FALSE;
        *s = value;
        return TRUE;
    }
    }
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return 0;
    switch (index) {
    case QWL_STYLE:
        return w->style;
    case QWL_HWNDFOCUSSAVE:
        return (ULONG)w->focusSave;
    case QWS_ID:
        return w->id;
    default: {
        uintptr_t *s = wordSlot(w, index);
        return s ? (ULONG)*s : 0;
    }
    }
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT value)
{
    if (index == QWS_ID)
        return WinSetWindowULong(hwnd, QWS_ID, value);
    PmWindow *w = pmLookup(hwnd);
    uintptr_t *s = wordSlot(w, index & ~3);
    if (!s || index < 0)
        return FALSE;
    int shift = (index & 2) * 8;
    *s = (*s & ~((uintptr_t)0xFFFF << shift)) | ((uintptr_t)value << shift);
    return TRUE;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index)
{
    if (index == QWS_ID)
        return (USHORT)WinQueryWindowULong(hwnd, QWS_ID);
    PmWindow *w = pmLookup(hwnd);
    uintptr_t *s = wordSlot(w, index & ~3);
    if (!s || index < 0)
        return 0;
    return (USHORT)(*s >> ((index & 2) * 8));
}

/* [SECTION] Geometry */
BOOL WinSetWindowPos(HWND hwnd, HWND insertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !onGuiThread())
        return FALSE;
    SWP swp[2];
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
    if (sized || moved)
        pmApplyGeometry(w);
    if (w->widget && (fl & SWP_ZORDER)) {
        if (insertBehind == HWND_BOTTOM)
            w->widget->lower();
        else
            w->widget->raise();
    }
    if (fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE)) {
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
    if (sized || moved)
        WinSendMsg(hwnd, WM_WINDOWPOSCHANGED, swp, MPFROMLONG(fl));
    if (fl & SWP_SHOW)
        WinShowWindow(hwnd, TRUE);
    if (fl & SWP_HIDE)
        WinShowWindow(hwnd, FALSE);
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
    LONG y = screenHeight() - geometry.y() - geometry.height();
    ULONG fl = 0;
    if (geometry.width() != w->cx || geometry.height() != w->cy)
        fl |= SWP_SIZE;
    if (geometry.x() != w->x || y != w->y)
        fl |= SWP_MOVE;
    if (fl)
        WinSetWindowPos(hwnd, 0, geometry.x(), y, geometry.width(), geometry.height(), fl);
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP swp)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !swp)
        return FALSE;
    ULONG fl = 0;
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

BOOL WinQueryTaskSizePos(HAB, ULONG, PSWP swp)
{
    if (!swp)
        return FALSE;
    static int cascade;
    QScreen *s = QGuiApplication::primaryScreen();
    QRect a = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    int step = (cascade++ % 8) * 24;
    LONG cx = a.width() * 3 / 5, cy = a.height() * 3 / 5;
    LONG top = a.y() + a.height() / 10 + step;
    *swp = SWP{SWP_SIZE | SWP_MOVE, cy, cx, screenHeight() - top - cy,
               a.x() + a.width() / 10 + step, 0, 0};
    return TRUE;
}

BOOL WinMapWindowPoints(HWND from, HWND to, PPOINTL points, LONG count)
{
    if (!points || count < 0)
        return FALSE;
    PmWindow *f = from == HWND_DESKTOP ? nullptr : pmLookup(from);
    PmWindow *t = to == HWND_DESKTOP ? nullptr : pmLookup(to);
    if ((from != HWND_DESKTOP && (!f || !f->widget)) || (to != HWND_DESKTOP && (!t || !t->widget)))
        return FALSE;
    int sh = screenHeight();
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

BOOL WinShowWindow(HWND hwnd, BOOL show)
{
    if (!onGuiThread())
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
        if (show && w->parent == HWND_DESKTOP) {
            w->widget->raise();
            w->widget->activateWindow();
        }
    }
    if (was != (bool)show)
        WinSendMsg(hwnd, WM_SHOW, MPFROMLONG(show), 0);
    return TRUE;
}

BOOL WinIsWindowVisible(HWND hwnd)
{
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(w->parent))
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    return pmLookup(hwnd) != nullptr;
}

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

static HWND frameOf(HWND hwnd)
{
    HWND last = 0;
    for (PmWindow *w = pmLookup(hwnd); w; w = pmLookup(w->parent))
        last = w->hwnd;
    return last;
}

BOOL WinSetFocus(HWND, HWND hwnd)
{
    if (!onGuiThread())
        return FALSE;
    PmWindow *w = nullptr;
    if (hwnd) {
        w = pmLookup(hwnd);
        if (!w || w->destroying)
            return FALSE;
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
    HWND old = focusWindow;
    if (old == hwnd)
        return TRUE;
    focusWindow = hwnd;
    focusChanging++;
    if (w && w->widget) {
        QWidget *top = w->widget->window();
        if (!top->isActiveWindow())
            top->activateWindow();
        w->widget->setFocus(Qt::OtherFocusReason);
    } else if (!hwnd && QApplication::focusWidget() &&
               pmWindowFromWidget(QApplication::focusWidget())) {
        QApplication::focusWidget()->clearFocus();
    }
    focusChanging--;
    if (old && pmLookup(old))
        WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(hwnd), MPFROMLONG(FALSE));
    if (hwnd && pmLookup(hwnd) && focusWindow == hwnd)
        WinSendMsg(hwnd, WM_SETFOCUS, MPFROMHWND(old), MPFROMLONG(TRUE));
    /* The frame remembers where its focus was. */
    HWND frame = frameOf(hwnd);
    PmWindow *fw = pmLookup(frame);
    if (fw && fw->isFrame && frame != hwnd)
        fw->focusSave = hwnd;
    return TRUE;
}

HWND WinQueryFocus(HWND)
{
    return pmLookup(focusWindow) ? focusWindow : 0;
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
    *point = POINTL{p.x(), screenHeight() - 1 - p.y()};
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

/* [SECTION] Text */
BOOL pmAnswerTextQuery(PWNDPARAMS wp, const char *text, size_t length)
{
    if (!wp)
        return FALSE;
    if (wp->fsStatus & WPM_TEXT) {
        size_t n = 0;
        if (wp->pszText && wp->cchText > 0) {
            n = std::min<size_t>(length, wp->cchText - 1);
            while (n > 0 && n < length && (text[n] & 0xC0) == 0x80)
                n--;
            memcpy(wp->pszText, text, n);
            wp->pszText[n] = 0;
        }
        wp->cchText = (ULONG)n;
        wp->fsStatus &= ~(WPM_TEXT | WPM_CCHTEXT);
    } else if (wp->fsStatus & WPM_CCHTEXT) {
        wp->cchText = (ULONG)length;
        wp->fsStatus &= ~WPM_CCHTEXT;
    }
    return wp->fsStatus == 0;
}

bool pmIsMnemonic(const QString &text, QChar marker, USHORT ch)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != marker)
            continue;
        if (text[i + 1] != marker)
            return text[i + 1].toCaseFolded() == QChar(ch).toCaseFolded();
        ++i;
    }
    return false;
}

BOOL WinSetWindowText(HWND hwnd, PCSZ text)
{
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_TEXT;
    wp.pszText = (PSZ)(text ? text : "");
    wp.cchText = (ULONG)strlen(wp.pszText);
    return LONGFROMMR(WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, 0)) ? TRUE : FALSE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH buffer)
{
    if (!buffer || cchBufferMax <= 0)
        return 0;
    buffer[0] = 0;
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_TEXT;
    wp.cchText = (ULONG)cchBufferMax;
    wp.pszText = buffer;
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0))
        return 0;
    LONG n = std::min<LONG>((LONG)wp.cchText, cchBufferMax - 1);
    buffer[n] = 0;
    return n;
}

LONG WinQueryWindowTextLength(HWND hwnd)
{
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_CCHTEXT;
    WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0);
    return (LONG)wp.cchText;
}
