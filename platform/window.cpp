/* The window manager: windows, their handles and their text. Classes,
 * messages, input and geometry live in class.cpp, message.cpp, input.cpp
 * and winpos.cpp, sharing the records of wintable.h.
 *
 * [SECTION] Handle table     handles with a generation, checked on every use
 * [SECTION] Deferred deletion
 * [SECTION] Windows          creation, destruction, relations, words
 * [SECTION] Text             window text through the window-params messages */
#include "wintable.h"
#include "pmlog.h"

#include <QApplication>
#include <QPaintEvent>

#include <algorithm>
#include <mutex>
#include <string.h>

/* [SECTION] Handle table
 * Not pm::HandleTable: its only writer, the GUI thread, looks windows up on
 * every message without a lock, and a window's record lives until the
 * deferred deletion, not as long as someone holds it. */

/* A handle is (generation << 16) | slot, below 2^31, so it also fits the
 * 32-bit words the program keeps handles in. Slots 0 and 1 are never used:
 * 0 is no window and 1 the desktop. */
static std::mutex tableLock;
// This vector and generations grow together and share the slot as index. Both start with two
// entries, so the first window gets slot 2.
static std::vector<PmWindow *> windowSlots(2, nullptr);
static std::vector<uint16_t> generations(2, 0);
// Freed slots are reused last in, first out, so a slot can be taken again at once. Only the
// generation then tells the old handle from the new one.
static std::vector<uint32_t> freeSlots;

// Takes a freed slot or appends one, and returns 0 when the table is full. The first window in
// slot 2 gets handle 0x10002; once that is freed, the slot's next window gets 0x20002.
static HWND allocHandle(PmWindow *w)
{
    std::lock_guard<std::mutex> g(tableLock);
    uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        // The last slot handed out is 0xFFFE, which still fits the low 16 bits of a handle.
        if (windowSlots.size() >= 0xFFFF)
            return 0;
        index = (uint32_t)windowSlots.size();
        windowSlots.push_back(nullptr);
        generations.push_back(0);
    }
    // Fifteen bits keep the handle below 2^31. After 0x7FFF the sum masks to 0 and is made 1, so a
    // bare slot number is no valid handle.
    uint16_t gen = (uint16_t)((generations[index] + 1) & 0x7FFF);
    if (gen == 0)
        gen = 1;
    generations[index] = gen;
    windowSlots[index] = w;
    return ((HWND)gen << 16) | index;
}

// Expects a valid handle, as it checks no generation. The empty slot alone makes later lookups
// fail; allocHandle raises the generation on reuse.
static void freeHandle(HWND hwnd)
{
    std::lock_guard<std::mutex> g(tableLock);
    uint32_t index = (uint32_t)(hwnd & 0xFFFF);
    windowSlots[index] = nullptr;
    freeSlots.push_back(index);
}

// The caller holds tableLock or is the GUI thread. A stale handle fails on its generation: 0x10002
// finds nothing once slot 2 has moved on to generation 2.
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

// A window being destroyed is still found until freeHandle runs, so callers to whom that matters
// test destroying themselves.
PmWindow *pmLookup(HWND hwnd)
{
    /* Only the GUI thread changes the table, so it may read it unlocked. */
    if (!pmOnGuiThread()) {
        std::lock_guard<std::mutex> g(tableLock);
        return lookupLocked(hwnd);
    }
    return lookupLocked(hwnd);
}

bool pmHandleIsLive(HWND hwnd)
{
    std::lock_guard<std::mutex> g(tableLock);
    return lookupLocked(hwnd) != nullptr;
}

// Leaves out windows already being destroyed. The result is a snapshot, so the table may change
// while a caller walks it.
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
int pmProcDepth;
// A QPointer turns null when Qt deletes the widget first, for instance along with its parent, so
// the later delete then does nothing.
static std::vector<QPointer<QWidget>> deadWidgets;
static std::vector<PmWindow *> deadWindows;

// Scopes nest by counting. While one stands, pmFlushDead returns at once, so PmWindow pointers
// held further up the stack stay valid.
PmProcScope::PmProcScope()
{
    pmProcDepth++;
}

PmProcScope::~PmProcScope()
{
    pmProcDepth--;
}

void pmFlushDead()
{
    if (pmProcDepth > 0)
        return;
    // The list is swapped out before the loop, so a destructor that adds to deadWidgets cannot
    // upset the iteration; late entries wait for the next flush.
    std::vector<QPointer<QWidget>> widgets;
    widgets.swap(deadWidgets);
    for (QPointer<QWidget> &p : widgets)
        delete p.data();
    std::vector<PmWindow *> windows;
    windows.swap(deadWindows);
    for (PmWindow *w : windows)
        delete w;
}

/* [SECTION] Windows */

/* The widget of a window of a registered class: its paint events become
 * WM_PAINT. */
static PmPaintContext *currentPaint;
// Set and restored together with currentPaint, so that pmCurrentPaint can refuse a window other
// than the one being painted.
static HWND currentPaintHwnd;

class PmWidget : public QWidget {
public:
    PmWidget(HWND hwnd, QWidget *parent) : QWidget(parent), hwnd(hwnd)
    {
        // Keeps Qt from moving the focus here on a click or Tab; WinSetFocus sets it explicitly.
        setFocusPolicy(Qt::NoFocus);
        // Qt erases nothing beforehand, so the WM_PAINT handler has to fill the whole exposed
        // region.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        // Must stand until pmCall returns: through it pmCurrentPaint finds this widget and region
        // during WM_PAINT.
        PmPaintScope scope(hwnd, this, e->region());
        pmCall(hwnd, WM_PAINT, 0, 0);
    }
    bool focusNextPrevChild(bool) override
    {
        // Tells Qt that no focus was moved, so Tab goes on as an ordinary key.
        return false;
    }

private:
    HWND hwnd;
};

// Saves the outer paint before taking its place, so a paint nested inside another gives the
// context back when it ends. Scopes must therefore end in reverse order.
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

// Makes widget the window's Qt side and places it from the record. A widget it replaces is hidden
// at once but deleted later, because one of its own event handlers may be running.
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
        // The property leads from the widget back to its window; destroyTree clears it before the
        // handle is freed.
        widget->setProperty("pmhwnd", (qulonglong)hwnd);
        pmApplyGeometry(w);
    }
}

// Takes over data together with its deleter. Older data is freed with the deleter it came with,
// unless the same pointer is set again, which changes only the deleter.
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

// Sent, not posted, so the owner's answer comes back to the control. Without an owner, or with the
// desktop as owner, the result is 0.
MRESULT pmNotifyOwner(HWND control, USHORT code, MPARAM mp2)
{
    PmWindow *w = pmLookup(control);
    if (!w || !w->owner || w->owner == HWND_DESKTOP)
        return 0;
    return WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), mp2);
}

// Posted, unlike pmNotifyOwner, so the control's code finishes before the owner acts on the
// command. The second half of mp2 is TRUE only for a push button.
BOOL pmCommandOwner(HWND control, USHORT command, USHORT source)
{
    PmWindow *w = pmLookup(control);
    if (!w || !w->owner || w->owner == HWND_DESKTOP)
        return FALSE;
    return WinPostMsg(w->owner, WM_COMMAND, MPFROMSHORT(command),
                      MPFROM2SHORT(source, source == CMDSRC_PUSHBUTTON ? TRUE : FALSE));
}

// The owner comes before the parent. Desktop and object window have no record to inherit from, so
// they give 0.
HWND pmInheritParent(const PmWindow *w)
{
    HWND up = w->owner ? w->owner : w->parent;
    return up > HWND_OBJECT ? up : 0;
}

// Builds the record, links it to its parent, and then lets the window procedure accept or refuse
// it in WM_CREATE. The window is shown only after that. Returns 0 off the GUI thread, for an
// unknown class or parent, for a full table or on refusal.
HWND WinCreateWindow(HWND parent, PCSZ className, PCSZ text, ULONG style, LONG x, LONG y, LONG cx,
                     LONG cy, HWND owner, HWND insertBehind, ULONG id, PVOID ctlData,
                     PVOID presParams)
{
    if (!pmOnGuiThread())
        return 0;
    PmClass *cls = pmFindClass(className);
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
    // An owner that no longer exists is dropped; unlike a bad parent, it does not make the call
    // fail.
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
    // One pointer-wide word stands for each 4 bytes of window data, rounded up, and there is at
    // least one: 5 bytes give 2 words, 0 bytes give 1.
    w->words.assign(std::max<size_t>(1, (cls->cbWindowData + 3) / 4), 0);
    w->isFrame = cls->name == "#1";
    if (pw)
        pw->children.push_back(hwnd);
    pmStorePresParams(w, presParams);
    // Predefined classes get no widget here; pmAttachWidget can supply one later. Object windows
    // are never seen and need none.
    if (!cls->predefined && parent != HWND_OBJECT) {
        QWidget *pwidget = pw ? pw->widget.data() : nullptr;
        PmWidget *widget = new PmWidget(hwnd, pwidget);
        // Without a parent widget, as under the desktop, the widget becomes a top-level window.
        if (!pwidget)
            widget->setWindowFlags(Qt::Window);
        pmAttachWidget(hwnd, widget);
    }
    // The fields run in the reverse order of the call's arguments. The text is passed on only
    // here; this function stores none of it.
    CREATESTRUCT cs = {presParams, ctlData, id, insertBehind, owner, w->cy, w->cx, y, x, style,
                       (PSZ)text, (PSZ)(WinIsPredefinedClass(className) ? nullptr : className),
                       parent};
    // A nonzero answer refuses the window. Its handle, children link and widget must exist by now,
    // since the procedure may use them.
    if (pmCall(hwnd, WM_CREATE, ctlData, &cs)) {
        // The procedure may have destroyed the window itself, so the handle is looked up again
        // before anything is undone.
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
            // The record goes to the deferred list, as callers further up may still hold a pointer
            // to it.
            deadWindows.push_back(again);
        }
        return 0;
    }
    // Even an accepted window may have been destroyed during WM_CREATE.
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

// Tears down a window and then its children. WM_DESTROY goes out first, while handle, children and
// widget all still work; the handle is freed last.
static void destroyTree(HWND hwnd, bool root)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || w->destroying)
        return;
    // Set before the message, so a procedure that destroys its window again from WM_DESTROY gets
    // no second round.
    w->destroying = true;
    pmCall(hwnd, WM_DESTROY, 0, 0);
    // Works on a copy, because each destroyed child erases itself from w->children.
    std::vector<HWND> children = w->children;
    for (HWND c : children)
        destroyTree(c, false);
    // Windows owned by this one survive it but lose their owner, so no record keeps a dead handle
    // there.
    for (PmWindow *o : pmAllWindows())
        if (o->owner == hwnd)
            o->owner = 0;
    if (pmFocusWindow == hwnd)
        pmFocusWindow = 0;
    if (pmMouseCapture == hwnd)
        pmMouseCapture = 0;
    PmWindow *p = pmLookup(w->parent);
    if (p)
        std::erase(p->children, hwnd);
    if (w->ctlDeleter && w->ctlData)
        w->ctlDeleter(w->ctlData);
    w->ctlData = nullptr;
    if (w->widget) {
        w->widget->setProperty("pmhwnd", QVariant());
        // Only the root's widget is queued: Qt deletes child widgets along with their parent.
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
    if (!pmOnGuiThread())
        return FALSE;
    PmWindow *w = pmLookup(hwnd);
    if (!w || w->destroying)
        return FALSE;
    // Keeps the records alive while destroyTree still uses them, even if a procedure it calls
    // leads to pmFlushDead.
    PmProcScope scope;
    destroyTree(hwnd, true);
    return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd)
{
    // Other threads check just the handle, since the fields of a record belong to the GUI thread.
    if (!pmOnGuiThread())
        return pmHandleIsLive(hwnd);
    PmWindow *w = pmLookup(hwnd);
    return w && !w->destroying;
}

HWND WinQueryDesktopWindow(HAB, HDC)
{
    return HWND_DESKTOP;
}

HAB WinQueryAnchorBlock(HWND)
{
    return pmHab;
}

// Answers from the records alone. The desktop has no record, so QW_NEXT and QW_PREV give 0 for
// top-level windows.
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

// Searches direct children only, from the bottom up, and the first match wins. The id is cut to 16
// bits, as it was when stored.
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

// Returns the former procedure, which the new one needs in order to pass messages on.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || !proc)
        return nullptr;
    PFNWP old = w->proc;
    w->proc = proc;
    return old;
}

// Turns a byte offset into a word: 4 gives words[1], while 6, negative offsets and offsets past
// the end give null. It also accepts a null window, which its callers rely on.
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

// The named indexes reach fields of the record; other values are offsets into the window words.
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG value)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return FALSE;
    switch (index) {
    case QWL_STYLE: {
        // Only bits that really flip touch the widget. No WM_SHOW or WM_ENABLE is sent, unlike in
        // WinShowWindow and WinEnableWindow.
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
    // The offset is rounded down to its 4-byte word, and bit 1 then picks the half: offset 6 means
    // the upper half of words[1].
    uintptr_t *s = wordSlot(w, index & ~3);
    if (!s || index < 0)
        return FALSE;
    // Shift is 0 or 16. Writing 0x1234 at offset 2 turns 0xAAAABBBB into 0x1234BBBB, leaving the
    // other half alone.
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

/* [SECTION] Text */
BOOL pmAnswerTextQuery(PWNDPARAMS wp, const char *text, size_t length)
{
    if (!wp)
        return FALSE;
    // On entry cchText is the size of the buffer; on return it is the number of bytes copied,
    // without the terminator.
    if (wp->fsStatus & WPM_TEXT) {
        size_t n = 0;
        if (wp->pszText && wp->cchText > 0) {
            n = std::min<size_t>(length, wp->cchText - 1);
            // Steps back so that a cut never splits a UTF-8 character. For the bytes 61 C3 A9 and
            // a buffer of 3, n starts at 2, finds A9 and drops to 1.
            while (n > 0 && n < length && (text[n] & 0xC0) == 0x80)
                n--;
            memcpy(wp->pszText, text, n);
            wp->pszText[n] = 0;
        }
        wp->cchText = (ULONG)n;
        // One answer settles both flags, since cchText now holds a length too.
        wp->fsStatus &= ~(WPM_TEXT | WPM_CCHTEXT);
    } else if (wp->fsStatus & WPM_CCHTEXT) {
        wp->cchText = (ULONG)length;
        wp->fsStatus &= ~WPM_CCHTEXT;
    }
    // Flags for parameters other than text stay set, and the result is then FALSE.
    return wp->fsStatus == 0;
}

// A doubled marker is a literal character and is skipped; the first single one decides. With
// marker ~, "A~~B~C" has the mnemonic C. A marker at the very end counts for nothing.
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
    // Null is sent as empty text, so the receiver always gets a string.
    wp.pszText = (PSZ)(text ? text : "");
    wp.cchText = (ULONG)strlen(wp.pszText);
    return LONGFROMMR(WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, 0)) ? TRUE : FALSE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH buffer)
{
    if (!buffer || cchBufferMax <= 0)
        return 0;
    // Leaves the caller with an empty string if the query fails.
    buffer[0] = 0;
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_TEXT;
    wp.cchText = (ULONG)cchBufferMax;
    wp.pszText = buffer;
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0))
        return 0;
    // Limits the reported length again before the terminator is written, so a procedure that
    // reports too much cannot push it past the buffer.
    LONG n = std::min<LONG>((LONG)wp.cchText, cchBufferMax - 1);
    buffer[n] = 0;
    return n;
}

LONG WinQueryWindowTextLength(HWND hwnd)
{
    // Starts zeroed, so a window that does not answer yields length 0.
    WNDPARAMS wp = {};
    wp.fsStatus = WPM_CCHTEXT;
    WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, 0);
    return (LONG)wp.cchText;
}

