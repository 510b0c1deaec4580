/* Direct manipulation: Qt's drag events at the program's windows become
 * DM_DRAGOVER, DM_DRAGLEAVE and DM_DROP sent to the window under the
 * pointer, and the answers decide what Qt tells the drag source.
 *
 * Ownership: a drag's DRAGINFO and the string handles of its items belong
 * to the layer from the moment the drag enters one of our windows until it
 * leaves them or is dropped; then the layer frees them. DrgFreeDraginfo
 * only ends the caller's access, since targets call it after every access,
 * drag-over included, and the drop still needs the block. A target may
 * delete the items' handles itself; the layer's own delete of the same
 * handles is then refused by the handle table, so nothing is freed twice.
 *
 * [SECTION] String handles
 * [SECTION] Rendering mechanisms and formats
 * [SECTION] Drag information
 * [SECTION] Qt's drag events
 */
#include "dragpriv.h"
#include "handletable.h"
#include "internal.h"
#include "pmdrag.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/* [SECTION] String handles */

static pm::HandleTable<std::string> strings('T');

HSTR DrgAddStrHandle(PCSZ text)
{
    return text ? strings.add(std::make_shared<std::string>(text)) : 0;
}

ULONG DrgQueryStrNameLen(HSTR hstr)
{
    std::shared_ptr<std::string> s = strings.find(hstr);
    return s ? (ULONG)s->size() : 0;
}

ULONG DrgQueryStrName(HSTR hstr, ULONG cbBuffer, PSZ buffer)
{
    if (!buffer || !cbBuffer)
        return 0;
    std::shared_ptr<std::string> s = strings.find(hstr);
    ULONG n = s ? std::min<ULONG>(cbBuffer - 1, (ULONG)s->size()) : 0;
    if (n)
        memcpy(buffer, s->data(), n);
    buffer[n] = 0;
    return n;
}

BOOL DrgDeleteStrHandle(HSTR hstr)
{
    return strings.remove(hstr) != nullptr;
}

/* [SECTION] Rendering mechanisms and formats */

/* The (mechanism, format) pairs an RMF string offers: "<m,f>" pairs and
 * "(m1,m2)x(f1,f2)" cross products, separated by commas. */
class RmfParser {
public:
    explicit RmfParser(std::string_view text) : s(text) {}

    bool parse(std::vector<std::pair<std::string, std::string>> &pairs)
    {
        do {
            if (!entry(pairs))
                return false;
        } while (take(','));
        space();
        return pos == s.size();
    }

private:
    bool entry(std::vector<std::pair<std::string, std::string>> &pairs)
    {
        std::string m, f;
        if (take('<')) {
            if (!name(m) || !take(',') || !name(f) || !take('>'))
                return false;
            pairs.emplace_back(m, f);
            return true;
        }
        std::vector<std::string> ms, fs;
        if (!list(ms) || !(take('x') || take('X')) || !list(fs))
            return false;
        for (const std::string &mi : ms)
            for (const std::string &fi : fs)
                pairs.emplace_back(mi, fi);
        return true;
    }

    bool list(std::vector<std::string> &names)
    {
        if (!take('('))
            return false;
        do {
            std::string n;
            if (!name(n))
                return false;
            names.push_back(n);
        } while (take(','));
        return take(')');
    }

    bool name(std::string &out)
    {
        space();
        size_t start = pos;
        while (pos < s.size() && !strchr(",<>()", s[pos]))
            pos++;
        size_t end = pos;
        while (end > start && s[end - 1] == ' ')
            end--;
        out.assign(s.substr(start, end - start));
        return !out.empty();
    }

    bool take(char c)
    {
        space();
        if (pos < s.size() && s[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }

    void space()
    {
        while (pos < s.size() && s[pos] == ' ')
            pos++;
    }

    std::string_view s;
    size_t pos = 0;
};

BOOL DrgVerifyRMF(PDRAGITEM item, PCSZ mechanism, PCSZ format)
{
    if (!item)
        return FALSE;
    std::shared_ptr<std::string> rmf = strings.find(item->hstrRMF);
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!rmf || !RmfParser(*rmf).parse(pairs))
        return FALSE;
    for (const auto &[m, f] : pairs)
        if ((!mechanism || m == mechanism) && (!format || f == format))
            return TRUE;
    return FALSE;
}

/* [SECTION] Drag information */

struct Drag {
    DRAGINFO info;
    std::vector<DRAGITEM> items;
    std::vector<HSTR> handles; /* the layer's, whatever a target writes into the items */
    HWND target = 0;           /* the window that had the last DM_DRAGOVER */
    bool accepts = false;      /* and answered DOR_DROP */
    USHORT answer = DO_DEFAULT;
    std::vector<HWND> neverTargets;
};

static std::unique_ptr<Drag> drag;
static ULONG dragSerial; /* tells a drag from the next one made at the same address */

static bool isCurrent(PDRAGINFO info)
{
    return info && drag && info == &drag->info;
}

BOOL DrgAccessDraginfo(PDRAGINFO info)
{
    return isCurrent(info);
}

BOOL DrgFreeDraginfo(PDRAGINFO info)
{
    return isCurrent(info);
}

ULONG DrgQueryDragitemCount(PDRAGINFO info)
{
    return isCurrent(info) ? drag->info.cditem : 0;
}

PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO info, ULONG index)
{
    if (!isCurrent(info) || index >= drag->items.size())
        return nullptr;
    return &drag->items[index];
}

static const char fileRmf[] = "<DRM_OS2FILE,DRF_UNKNOWN>";
static const char stringRmf[] = "<DRM_STRING,DRF_TEXT>";
static const char urlType[] = "UniformResourceLocator";
static const char textType[] = "Plain Text";

static void addItem(Drag &d, const char *type, const char *rmf, const QByteArray &container,
                    const QByteArray &source)
{
    auto handle = [&d](const char *text) {
        HSTR h = DrgAddStrHandle(text);
        d.handles.push_back(h);
        return h;
    };
    DRAGITEM item = {};
    item.ulItemID = (ULONG)d.items.size();
    item.hstrType = handle(type);
    item.hstrRMF = handle(rmf);
    item.hstrContainerName = handle(container.constData());
    item.hstrSourceName = handle(source.constData());
    item.hstrTargetName = handle(source.constData());
    d.items.push_back(item);
}

/* Files become a directory (with its trailing "/", so that the two names
 * simply joined give the path) and a file name in the local encoding;
 * other URLs and text are offered as strings. Other contents are not
 * offered at all. */
static std::unique_ptr<Drag> describe(const QMimeData *data, HWND source)
{
    auto d = std::make_unique<Drag>();
    QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            addItem(*d, urlType, stringRmf, QByteArray(), url.toEncoded());
            continue;
        }
        QByteArray path = QFile::encodeName(url.toLocalFile());
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        qsizetype cut = path.lastIndexOf('/') + 1;
        addItem(*d, urlType, fileRmf, path.left(cut), path.mid(cut));
    }
    if (d->items.empty() && data && data->hasText())
        addItem(*d, textType, stringRmf, QByteArray(), data->text().toUtf8());
    if (d->items.empty())
        return nullptr;
    d->info = {};
    d->info.cbDraginfo = (ULONG)(sizeof(DRAGINFO) + d->items.size() * sizeof(DRAGITEM));
    d->info.cbDragitem = sizeof(DRAGITEM);
    d->info.usOperation = DO_DEFAULT;
    d->info.hwndSource = source;
    d->info.cditem = (USHORT)d->items.size();
    return d;
}

static void endDrag()
{
    if (!drag)
        return;
    for (HSTR h : drag->handles)
        DrgDeleteStrHandle(h);
    drag.reset();
    dragSerial++;
}

/* [SECTION] Qt's drag events */

/* The operation the user's keys ask for, as the desktop's file managers
 * read them. */
static USHORT operationOf(const QDropEvent *e)
{
    bool ctrl = e->modifiers() & Qt::ControlModifier;
    bool shift = e->modifiers() & Qt::ShiftModifier;
    if (ctrl && shift)
        return DO_LINK;
    if (ctrl)
        return DO_COPY;
    if (shift)
        return DO_MOVE;
    return DO_DEFAULT;
}

/* Qt's action for the target's answer, among those the source allows. */
static Qt::DropAction actionOf(USHORT op, const QDropEvent *e)
{
    Qt::DropActions possible = e->possibleActions();
    Qt::DropAction wanted = op == DO_MOVE   ? Qt::MoveAction
                            : op == DO_LINK ? Qt::LinkAction
                            : op == DO_COPY ? Qt::CopyAction
                                            : e->proposedAction();
    if (possible & wanted)
        return wanted;
    for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (possible & a)
            return a;
    return Qt::IgnoreAction;
}

static bool startDrag(const QDropEvent *e)
{
    endDrag();
    HWND source = 0;
    QObject *src = e->source();
    if (src && src->isWidgetType())
        source = pmWindowFromWidget(static_cast<QWidget *>(src));
    drag = describe(e->mimeData(), source);
    return drag != nullptr;
}

/* Asks hwnd whether it takes the drag here, telling the window it left. */
static void dragOver(HWND hwnd, MPARAM pos)
{
    ULONG serial = dragSerial;
    if (hwnd != drag->target) {
        HWND old = drag->target;
        drag->target = 0;
        drag->accepts = false;
        if (old)
            WinSendMsg(old, DM_DRAGLEAVE, MPFROMP(&drag->info), 0);
        if (serial != dragSerial)
            return;
        drag->target = hwnd;
    }
    if (std::find(drag->neverTargets.begin(), drag->neverTargets.end(), hwnd) != drag->neverTargets.end())
        return;
    MRESULT answer = WinSendMsg(hwnd, DM_DRAGOVER, MPFROMP(&drag->info), pos);
    if (serial != dragSerial)
        return;
    USHORT dor = SHORT1FROMMR(answer);
    drag->accepts = dor == DOR_DROP;
    drag->answer = SHORT2FROMMR(answer);
    if (dor == DOR_NEVERDROP)
        drag->neverTargets.push_back(hwnd);
}

static void answer(QDropEvent *e)
{
    Qt::DropAction action = drag && drag->accepts ? actionOf(drag->answer, e) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

static void dragEvent(QWidget *base, QEvent *event)
{
    if (event->type() == QEvent::DragLeave) {
        if (drag && drag->target) {
            HWND old = drag->target;
            drag->target = 0;
            WinSendMsg(old, DM_DRAGLEAVE, MPFROMP(&drag->info), 0);
        }
        endDrag();
        return;
    }
    QDropEvent *e = static_cast<QDropEvent *>(event);
    if ((event->type() == QEvent::DragEnter || !drag) && !startDrag(e)) {
        e->ignore();
        return;
    }
    QPoint local = e->position().toPoint();
    QWidget *under = base->childAt(local);
    HWND hwnd = pmWindowFromWidget(under ? under : base);
    QPoint global = base->mapToGlobal(local);
    QScreen *screen = QGuiApplication::primaryScreen();
    int screenHeight = screen ? screen->geometry().height() : 768;
    drag->info.xDrop = (SHORT)global.x();
    drag->info.yDrop = (SHORT)(screenHeight - 1 - global.y());
    drag->info.usOperation = operationOf(e);
    MPARAM pos = MPFROM2SHORT(drag->info.xDrop, drag->info.yDrop);
    if (event->type() != QEvent::Drop) {
        dragOver(hwnd, pos);
        answer(e);
        return;
    }
    if (hwnd != drag->target)
        dragOver(hwnd, pos);
    answer(e);
    if (drag && drag->accepts && drag->target)
        WinSendMsg(drag->target, DM_DROP, MPFROMP(&drag->info), pos);
    endDrag();
}

/* The widget a drag event is for: a top level for its QWindow. */
static QWidget *receivingWidget(QObject *o)
{
    if (o->isWidgetType())
        return static_cast<QWidget *>(o);
    if (!o->isWindowType())
        return nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->windowHandle() == o)
            return t;
    return nullptr;
}

/* Takes drag events at our windows before Qt looks for a widget that
 * accepts drops, so every window of ours is a target, and Qt's own top
 * levels (dialogs, palettes) keep Qt's handling. */
class PmDragFilter : public QObject {
public:
    ~PmDragFilter() override { endDrag(); }

    bool eventFilter(QObject *o, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        QWidget *base = receivingWidget(o);
        if (!base || !pmWindowFromWidget(base))
            return false;
        PmProcScope scope;
        dragEvent(base, e);
        return true;
    }
};

static QPointer<PmDragFilter> dragFilter;

void pmInitDrag(void)
{
    if (dragFilter || !qApp)
        return;
    dragFilter = new PmDragFilter;
    dragFilter->setParent(qApp);
    qApp->installEventFilter(dragFilter);
}
