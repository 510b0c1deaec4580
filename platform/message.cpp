/* Messages: the queue, the paints held behind it, the loop and sending.
 *
 * [SECTION] Queue            one FIFO of posted and input messages
 * [SECTION] Paints           repaints wait while the queue is busy
 * [SECTION] Loop             WinGetMsg, WinPeekMsg, WinDispatchMsg, modal loops
 * [SECTION] Send and default WinSendMsg, WinDefWindowProc */
#include "wintable.h"
#include "pmlog.h"
#include "dragpriv.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <stdlib.h>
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
HAB pmHab;

bool pmOnGuiThread()
{
    return application && std::this_thread::get_id() == guiThread;
}

/* [SECTION] Queue */

static std::mutex queueLock;
static std::deque<QueueItem> queue;
static int wakeFd = -1;
/* Set as WinTerminate empties the queue for the last time: thread 1 may
 * still post to a handle it read while it was live. */
static bool queueEnded;

ULONG pmMsNow()
{
    return (ULONG)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* A thread that gathers its wake-ups (thread 1, which posts a log line or
 * an update for each of thousands of presences) leaves the wake-up of a
 * post into an empty queue due instead of writing it, and writes it before
 * it waits or once it has posted gatherMax more; so the GUI thread is woken
 * once a batch, not once a message. wakeUpDue and gatheredSince are under
 * the queue's lock. */
static thread_local bool gatheringWakeUps;
static bool wakeUpDue;
static unsigned gatheredSince;
static const unsigned gatherMax = 64;

static void wakeLocked()
{
    wakeUpDue = false;
    gatheredSince = 0;
    if (wakeFd < 0)
        return;
    uint64_t one = 1;
    ssize_t r = write(wakeFd, &one, sizeof one);
    (void)r;
}

/* The wake-up descriptor is written and closed under the queue's lock, so
 * a late post from thread 1 never writes into a reused descriptor. Only a
 * post into an empty queue wakes the GUI thread: it empties the queue
 * before it waits again. */
bool pmEnqueue(QueueItem item)
{
    std::lock_guard<std::mutex> g(queueLock);
    if (queueEnded) {
        delete item.event;
        return false;
    }
    bool wasEmpty = queue.empty();
    queue.push_back(std::move(item));
    if (!gatheringWakeUps) {
        if (wasEmpty || wakeUpDue)
            wakeLocked();
    } else if (wasEmpty && !wakeUpDue) {
        wakeUpDue = true;
        gatheredSince = 0;
    } else if (wakeUpDue && ++gatheredSince >= gatherMax) {
        wakeLocked();
    }
    return true;
}

void pmGatherWakeUps(BOOL gather)
{
    if (!gather)
        pmSendGatheredWakeUp();
    gatheringWakeUps = gather;
}

void pmSendGatheredWakeUp(void)
{
    if (!gatheringWakeUps)
        return;
    std::lock_guard<std::mutex> g(queueLock);
    if (wakeUpDue)
        wakeLocked();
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
    if (hwnd != 0 && !pmHandleIsLive(hwnd))
        return FALSE;
    return pmEnqueue(QueueItem{hwnd, msg, mp1, mp2, pmMsNow(), nullptr, nullptr});
}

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
    /* Looked at before every message taken: the clock only when a paint waits. */
    if (!heldPaints.empty() && paintWaitedTooLong(std::chrono::steady_clock::now()))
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

bool pmHoldPaint(QWidget *widget)
{
    if (releasingPaints || pmProcDepth > 0 || !paintTimer)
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

static QueueItem taken;   /* input taken off the queue, not yet dispatched */
static ULONG takenSerial;

/* [SECTION] Loop */
static QObject *inputFilter;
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
        return pmHab;
    if (fontPreparation.thread.joinable())
        fontPreparation.thread.join();
    static int argc = 1;
    static char name[] = "parlovi";
    static char *argv[] = {name, nullptr};
    guiThread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(queueLock);
        queueEnded = false;
    }
    application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    /* The raster engine hands the spans of a large blend (a scroll bar's
     * gradient) to the global pool, one thread per CPU, each woken for a
     * few microseconds of work at every paint; one helper does it at a
     * fraction of the wake-ups, and the others' stacks are never made. */
    QThreadPool::globalInstance()->setMaxThreadCount(1);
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
    pmAddPredefinedClasses();
    pmHab = 1;
    return pmHab;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (!hab || !pmOnGuiThread())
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
        inputFilter = pmNewInputFilter();
        application->installEventFilter(inputFilter);
        paintTimer = new QTimer;
        paintTimer->setSingleShot(true);
        paintTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(paintTimer, &QTimer::timeout, paintTimerDue);
        trimTimer = new QTimer;
        trimTimer->setSingleShot(true);
        QObject::connect(trimTimer, &QTimer::timeout, trimTimerDue);
        QObject::connect(application, &QApplication::focusChanged, [](QWidget *, QWidget *now) {
            if (pmFocusChanging || !now)
                return;
            HWND h = pmWindowFromWidget(now);
            if (h && h != pmFocusWindow)
                WinSetFocus(HWND_DESKTOP, h);
        });
        pmInitDrag();
        pmAddClass("#foreign input", pmForeignInputProc, 0, 0, true);
        pmForeignInput = WinCreateWindow(HWND_OBJECT, "#foreign input", nullptr, 0, 0, 0, 0, 0, 0,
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
    if (!hab || !pmOnGuiThread())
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
    pmFlushDead();
    std::deque<QueueItem> left;
    {
        std::lock_guard<std::mutex> g(queueLock);
        left.swap(queue);
        queueEnded = true;
    }
    for (QueueItem &i : left) {
        if (i.event)
            delete i.event;
        else if (i.hwnd)
            dropPosted(i.hwnd, i.msg, i.mp1, i.mp2);
    }
    delete taken.event;
    taken.event = nullptr;
    pmForeignInput = 0;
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
    pmForgetClasses();
    pmForgetFonts();
    delete application;
    application = nullptr;
    pmHab = 0;
    return TRUE;
}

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
    return POINTL{last.x(), pmScreenHeight() - 1 - last.y()};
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
            HWND target = pmInputTarget(item);
            if (!target) {
                delete item.event;
                continue;
            }
            item.hwnd = target;
            pmInputParams(target, item);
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
    if (!pmOnGuiThread() || !pqmsg)
        return FALSE;
    for (;;) {
        pmFlushDead();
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
    if (!pmOnGuiThread() || !pqmsg)
        return FALSE;
    pmFlushDead();
    return takeNext(pqmsg, fl & PM_REMOVE) ? TRUE : FALSE;
}

MRESULT WinDispatchMsg(HAB, PQMSG q)
{
    if (!q || !pmOnGuiThread())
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
        pmDispatching.push_back(Dispatching{q->hwnd, q->msg, q->mp1, q->mp2, event, window.data()});
        r = w->proc(q->hwnd, q->msg, q->mp1, q->mp2);
        pmDispatching.pop_back();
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
        WinDispatchMsg(pmHab, &q);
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
    if (!pmOnGuiThread()) {
        pmLog("WinSendMsg:  called outside the GUI thread (message 0x%04x).\n", (unsigned)msg);
        return 0;
    }
    return pmCall(hwnd, msg, mp1, mp2);
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    PmWindow *w = pmLookup(hwnd);
    switch (msg) {
    case WM_CHAR:
        if (w && w->owner && w->owner != HWND_DESKTOP)
            return WinSendMsg(w->owner, WM_CHAR, mp1, mp2);
        return (MRESULT)FALSE;
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return (MRESULT)FALSE;
    case WM_QUERYWINDOWPARAMS: {
        PWNDPARAMS wp = (PWNDPARAMS)mp1;
        if (wp && (wp->fsStatus & WPM_CCHTEXT))
            wp->cchText = 0;
        return (MRESULT)FALSE;
    }
    case WM_PRESPARAMCHANGED:
        pmApplyPresParams(hwnd);
        return 0;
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
    case WM_CLOSE:
        WinPostMsg(0, WM_QUIT, 0, 0);
        return 0;
    default:
        return 0;
    }
}
