/* Container: records allocated here, kept in sibling lists, shown as an
 * icon grid or a tree by one self-painting widget.
 *
 * Each record sits behind a small header in its own block; a set of the
 * blocks allocated here tells in O(1) whether a pointer is one of ours.
 * What is on screen comes from a flat list of the shown rows, rebuilt
 * lazily after any change, so painting and hit tests touch only the rows
 * in view.
 *
 * [SECTION] Records      headers, allocation, sibling links, walks
 * [SECTION] State        per-window data, emphasis and its notification
 * [SECTION] Widget       layout, painting, mouse and keys
 * [SECTION] Editing      the in-place editor and the text buffer protocol
 * [SECTION] Messages     one function per CM_* message
 * [SECTION] Window procedure */
#include "internal.h"
#include "paintpriv.h"
#include "pmcolor.h"
#include "pmcontainer.h"
#include "pmdrag.h"
#include "pmgpi.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

static_assert((CV_ICON | CV_GRID | CA_TITLEREADONLY) == 0x00040084, "the session manager's view");
static_assert((CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW) == 0x00444044,
              "the buddy list's view");
static_assert((WS_VISIBLE | CCS_EXTENDSEL | CCS_AUTOPOSITION) == 0x80000009, "the buddy list's style");
static_assert(CMA_TREEICON == 0x400 && CMA_ICON == 0x800, "item ids the owner compares");

namespace {

// [SECTION] Records

struct Node {
    Node *parent;
    Node *prev;
    Node *next;
    Node *first;
    Node *last;
    int row;          // index in the shown rows, valid while they are
    ULONG drawnAttr;  // flRecordAttr at the last paint
    bool inserted;
    bool expanded;
    bool mark;
    alignas(std::max_align_t) RECORDCORE rec;
};

Node *headerOf(PRECORDCORE r)
{
    return reinterpret_cast<Node *>(reinterpret_cast<char *>(r) - offsetof(Node, rec));
}

bool isPlace(const void *p, ULONG place)
{
    return reinterpret_cast<uintptr_t>(p) == place;
}

// Text and icon fields may be re-pointed by another thread: each is read
// once, whole.
template <typename T>
T readShared(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_acquire);
}

// Depth first, filtered and collapsed records included.
Node *nextInItemOrder(Node *n)
{
    if (n->first)
        return n->first;
    for (; n; n = n->parent)
        if (n->next)
            return n->next;
    return nullptr;
}

bool isWithin(const Node *n, const Node *ancestor)
{
    for (const Node *p = n; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

// [SECTION] State

class CnrView;
class Editor;

struct Row {
    Node *node;
    int depth;
    int parentRow;      // -1 at the root
    bool moreBelow;     // a later sibling is shown
    bool hasShownChild; // the expand/collapse button is drawn
};

constexpr ULONG notifiedEmphasis = CRA_SELECTED | CRA_CURSORED | CRA_INUSE | CRA_SOURCE;
constexpr ULONG settableEmphasis = notifiedEmphasis | CRA_FILTERED | CRA_TARGET;

struct Cnr {
    HWND hwnd = 0;
    ULONG style = 0;
    ULONG attr = CV_ICON | CA_DRAWICON;
    LONG lineSpacing = 0;
    LONG treeIndent = 0;
    std::unordered_set<PRECORDCORE> records; // allocated here, inserted or not
    Node *first = nullptr;
    Node *last = nullptr;
    ULONG count = 0;
    std::vector<Row> rows;
    bool rowsDirty = true;
    Node *cursor = nullptr;
    Node *anchor = nullptr;
    Node *target = nullptr;
    bool backgroundSource = false;
    Node *editing = nullptr;
    QPointer<Editor> editor;
    QPointer<CnrView> view;

    bool tree() const { return attr & CV_TREE; }
    bool extended() const { return style & CCS_EXTENDSEL; }
    bool multiple() const { return !extended() && (style & CCS_MULTIPLESEL); }
    bool single() const { return !extended() && !multiple(); }
};

Cnr *cnrOf(HWND hwnd)
{
    return static_cast<Cnr *>(pmControlData(hwnd));
}

Node *nodeOf(const Cnr *c, const void *p)
{
    auto *r = static_cast<PRECORDCORE>(const_cast<void *>(p));
    if (!r || !c->records.count(r))
        return nullptr;
    return headerOf(r);
}

Node *insertedNode(const Cnr *c, const void *p)
{
    Node *n = nodeOf(c, p);
    return n && n->inserted ? n : nullptr;
}

// The node pointer still names a live inserted record: owners may remove
// records from inside a notification.
bool stillInserted(const Cnr *c, Node *n)
{
    return n && c->records.count(&n->rec) && n->inserted;
}

void freeNode(Cnr *c, Node *n)
{
    c->records.erase(&n->rec);
    std::free(n);
}

void deleteCnr(void *p)
{
    auto *c = static_cast<Cnr *>(p);
    for (PRECORDCORE r : c->records)
        std::free(headerOf(r));
    delete c;
}

void linkAfter(Cnr *c, Node *n, Node *parent, Node *after)
{
    Node *&first = parent ? parent->first : c->first;
    Node *&last = parent ? parent->last : c->last;
    n->parent = parent;
    n->prev = after;
    n->next = after ? after->next : first;
    if (n->next)
        n->next->prev = n;
    else
        last = n;
    if (after)
        after->next = n;
    else
        first = n;
}

void unlink(Cnr *c, Node *n)
{
    Node *&first = n->parent ? n->parent->first : c->first;
    Node *&last = n->parent ? n->parent->last : c->last;
    if (n->prev)
        n->prev->next = n->next;
    else
        first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        last = n->prev;
    n->parent = n->prev = n->next = nullptr;
}

void (*dataLock)(void);
void (*dataUnlock)(void);

/* Held while a record's text or icon fields are read and used. */
class DataLock {
public:
    DataLock()
    {
        if (dataLock)
            dataLock();
    }
    ~DataLock()
    {
        if (dataUnlock)
            dataUnlock();
    }
    DataLock(const DataLock &) = delete;
    DataLock &operator=(const DataLock &) = delete;
};

QString textOf(const Cnr *c, const RECORDCORE *r)
{
    DataLock lock;
    return QString::fromUtf8(c->tree() ? readShared(r->pszTree) : readShared(r->pszIcon));
}

void rebuildTree(Cnr *c, Node *first, int depth, int parentRow)
{
    int previous = -1;
    for (Node *n = first; n; n = n->next) {
        if (n->rec.flRecordAttr & CRA_FILTERED)
            continue;
        if (previous >= 0)
            c->rows[previous].moreBelow = true;
        int row = static_cast<int>(c->rows.size());
        n->row = row;
        c->rows.push_back(Row{n, depth, parentRow, false, false});
        if (n->expanded) {
            rebuildTree(c, n->first, depth + 1, row);
            c->rows[row].hasShownChild = static_cast<int>(c->rows.size()) > row + 1;
        } else {
            for (Node *k = n->first; k; k = k->next)
                if (!(k->rec.flRecordAttr & CRA_FILTERED)) {
                    c->rows[row].hasShownChild = true;
                    break;
                }
        }
        previous = row;
    }
}

// The icon view shows the records at the root.
void rebuildRows(Cnr *c)
{
    c->rows.clear();
    if (c->tree()) {
        rebuildTree(c, c->first, 0, -1);
    } else {
        for (Node *n = c->first; n; n = n->next)
            if (!(n->rec.flRecordAttr & CRA_FILTERED)) {
                n->row = static_cast<int>(c->rows.size());
                c->rows.push_back(Row{n, 0, -1, false, false});
            }
    }
    c->rowsDirty = false;
}

const std::vector<Row> &shownRows(Cnr *c)
{
    if (c->rowsDirty)
        rebuildRows(c);
    return c->rows;
}

int rowOf(Cnr *c, const Node *n)
{
    const std::vector<Row> &rows = shownRows(c);
    if (!n || n->row < 0 || n->row >= static_cast<int>(rows.size()) || rows[n->row].node != n)
        return -1;
    return n->row;
}

void notifyEmphasis(Cnr *c, Node *n, ULONG changed)
{
    changed &= notifiedEmphasis;
    if (!changed)
        return;
    NOTIFYRECORDEMPHASIS ne{c->hwnd, n ? &n->rec : nullptr, changed};
    pmNotifyOwner(c->hwnd, CN_EMPHASIS, &ne);
}

void repaint(Cnr *c);

// Sets or clears bits of one record and tells the owner what changed.
void changeAttr(Cnr *c, Node *n, ULONG bits, bool on)
{
    ULONG old = n->rec.flRecordAttr;
    ULONG now = on ? old | bits : old & ~bits;
    if (now == old)
        return;
    n->rec.flRecordAttr = now;
    if ((old ^ now) & CRA_FILTERED)
        c->rowsDirty = true;
    repaint(c);
    notifyEmphasis(c, n, old ^ now);
}

void moveCursor(Cnr *c, Node *n)
{
    Node *old = c->cursor;
    if (old == n)
        return;
    c->cursor = n;
    if (stillInserted(c, old))
        changeAttr(c, old, CRA_CURSORED, false);
    if (stillInserted(c, n) && c->cursor == n)
        changeAttr(c, n, CRA_CURSORED, true);
}

// Selects exactly `keep` (none when empty). Nodes are gathered before the
// owner hears of any change.
void selectOnly(Cnr *c, const std::vector<Node *> &keep)
{
    for (Node *n : keep)
        n->mark = true;
    std::vector<Node *> off;
    for (Node *n = c->first; n; n = nextInItemOrder(n))
        if ((n->rec.flRecordAttr & CRA_SELECTED) && !n->mark)
            off.push_back(n);
    for (Node *n : keep)
        n->mark = false;
    for (Node *n : off)
        if (stillInserted(c, n))
            changeAttr(c, n, CRA_SELECTED, false);
    for (Node *n : keep)
        if (stillInserted(c, n))
            changeAttr(c, n, CRA_SELECTED, true);
}

void setTarget(Cnr *c, Node *n)
{
    if (c->target == n)
        return;
    if (stillInserted(c, c->target))
        c->target->rec.flRecordAttr &= ~CRA_TARGET;
    c->target = n;
    if (n)
        n->rec.flRecordAttr |= CRA_TARGET;
    repaint(c);
}

void setExpanded(Cnr *c, Node *n, bool expanded)
{
    if (n->expanded == expanded)
        return;
    n->expanded = expanded;
    c->rowsDirty = true;
    repaint(c);
    if (!expanded && c->cursor && c->cursor != n && isWithin(c->cursor, n))
        moveCursor(c, n);
}

// [SECTION] Widget

enum class Part { None, TreeIcon, Icon, Text };

struct Hit {
    Node *node = nullptr;
    Part part = Part::None;
};

constexpr int pad = 4;       // around icons
constexpr int margin = 4;    // left of the first column
constexpr int textGap = 6;   // between an icon and its text
constexpr int buttonSide = 9;

void endEdit(Cnr *c, bool keep);
void closeEditorQuietly(Cnr *c);

class CnrView : public QWidget {
public:
    CnrView(HWND hwnd, QWidget *parent) : QWidget(parent), hwnd_(hwnd), bar_(new QScrollBar(Qt::Vertical, this))
    {
        setFocusPolicy(Qt::ClickFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setContextMenuPolicy(Qt::PreventContextMenu);
        bar_->setFocusPolicy(Qt::NoFocus);
        bar_->hide();
        QObject::connect(bar_, &QScrollBar::valueChanged, this, [this] {
            placeEditor();
            update();
        });
    }

    // [SECTION] Widget: layout

    void layoutNow()
    {
        Cnr *c = cnrOf(hwnd_);
        if (!c)
            return;
        const std::vector<Row> &rows = shownRows(c);
        QFontMetrics fm(font());
        tree_ = c->tree();
        icon_ = (c->attr & CV_ICON) ? WinQuerySysValue(HWND_DESKTOP, SV_CXICON) : 0;
        if (c->attr & CV_MINI)
            icon_ /= 2;
        textHeight_ = fm.height() + 2;
        if (tree_) {
            line_ = std::max(icon_, textHeight_) + 2 * pad + std::max<LONG>(0, c->lineSpacing);
            indent_ = c->treeIndent > 0 ? c->treeIndent : 24;
        } else {
            cell_ = std::max(icon_ + 24, fm.averageCharWidth() * 14);
            line_ = pad + icon_ + 4 + 2 * fm.height() + pad + 2;
        }
        int sbWidth = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
        int n = static_cast<int>(rows.size());
        viewWidth_ = width();
        int lines = lineCount(n);
        bool needBar = lines * line_ > height();
        if (needBar) {
            viewWidth_ = std::max(1, width() - sbWidth);
            lines = lineCount(n);
        }
        page_ = std::max(1, height() / line_);
        {
            QSignalBlocker block(bar_);
            bar_->setRange(0, std::max(0, lines - page_));
            bar_->setPageStep(page_);
            bar_->setSingleStep(1);
        }
        bar_->setGeometry(width() - sbWidth, 0, sbWidth, height());
        bar_->setVisible(needBar);
        placeEditor();
    }

    int top() const { return bar_->value(); }
    int page() const { return page_; }
    int columns() const { return tree_ ? 1 : columns_; }
    int viewWidth() const { return viewWidth_; }

    void scrollToRow(int row)
    {
        int line = row / columns();
        if (line < top())
            bar_->setValue(line);
        else if (line >= top() + page_)
            bar_->setValue(line - page_ + 1);
    }

    void scrollLines(int delta) { bar_->setValue(top() + delta); }

    // [SECTION] Widget: geometry of the parts of a shown row

    QRect rowRect(int row) const
    {
        if (tree_)
            return QRect(0, (row - top()) * line_, viewWidth_, line_);
        int col = row % columns_, line = row / columns_;
        return QRect(margin + col * cell_, (line - top()) * line_, cell_, line_);
    }

    int columnX(int depth) const { return margin + depth * indent_; }

    QRect buttonRect(const Row &r) const
    {
        QRect row = rowRect(r.node->row);
        int cx = columnX(r.depth) + indent_ / 2, cy = row.top() + line_ / 2;
        return QRect(cx - buttonSide / 2, cy - buttonSide / 2, buttonSide, buttonSide);
    }

    QRect iconRect(const Row &r) const
    {
        QRect row = rowRect(r.node->row);
        if (tree_)
            return QRect(columnX(r.depth) + indent_, row.top() + (line_ - icon_) / 2, icon_, icon_);
        return QRect(row.left() + (cell_ - icon_) / 2, row.top() + pad, icon_, icon_);
    }

    // A text as drawn: its box (the highlight), the lines inside it.
    struct Label {
        QRect rect;
        QRect lines;
        int flags;
        QString text;
    };

    // Under an icon the text takes two lines at most, broken between words
    // where it can, anywhere where a word is too wide, and ends in an
    // ellipsis when it is longer still.
    Label labelOf(const Row &r, const QString &text) const
    {
        QFontMetrics fm(font());
        QRect icon = iconRect(r);
        if (tree_) {
            int x = icon_ ? icon.right() + 1 + textGap : icon.left();
            QRect row = rowRect(r.node->row);
            QRect box(x, row.top() + (line_ - textHeight_) / 2, fm.horizontalAdvance(text) + 4, textHeight_);
            return Label{box, box.adjusted(2, 1, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         text};
        }
        QRect cell = rowRect(r.node->row);
        QRect room(cell.left() + 2, icon.bottom() + 4, cell_ - 4, 2 * fm.height());
        QRect tall(room.left(), room.top(), room.width(), 1000 * fm.height());
        int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        QRect used = fm.boundingRect(tall, flags, text);
        if (used.width() > room.width()) {
            flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere;
            used = fm.boundingRect(tall, flags, text);
        }
        QString shown = text;
        if (used.height() > room.height()) {
            qsizetype fits = 0, over = text.size();
            while (over - fits > 1) {
                qsizetype mid = (fits + over) / 2;
                if (fm.boundingRect(tall, flags, text.left(mid) + QChar(0x2026)).height() <= room.height())
                    fits = mid;
                else
                    over = mid;
            }
            shown = text.left(fits) + QChar(0x2026);
            used = fm.boundingRect(tall, flags, shown);
        }
        used = used.intersected(room);
        if (used.width() < 4)
            used = QRect(cell.center().x() - 2, room.top(), 4, fm.height());
        return Label{used.adjusted(-2, 0, 2, 1), used, flags, shown};
    }

    QRect textRect(const Row &r, const QString &text) const { return labelOf(r, text).rect; }

    Hit hitTest(QPoint q)
    {
        Cnr *c = cnrOf(hwnd_);
        Hit hit;
        if (!c || q.x() < 0 || q.x() >= viewWidth_ || q.y() < 0)
            return hit;
        layoutNow();
        const std::vector<Row> &rows = shownRows(c);
        int line = top() + q.y() / line_, row;
        if (tree_) {
            row = line;
        } else {
            int col = (q.x() - margin) / cell_;
            if (q.x() < margin || col >= columns_)
                return hit;
            row = line * columns_ + col;
        }
        if (row < 0 || row >= static_cast<int>(rows.size()))
            return hit;
        const Row &r = rows[row];
        QString text = textOf(c, &r.node->rec);
        if (tree_ && r.hasShownChild && buttonRect(r).adjusted(-3, -3, 3, 3).contains(q))
            return Hit{r.node, Part::TreeIcon};
        QRect icon = iconRect(r), label = textRect(r, text);
        if (tree_) {
            QRect band = rowRect(row);
            if (icon_ && q.x() >= icon.left() && q.x() <= icon.right() && band.contains(q))
                return Hit{r.node, Part::Icon};
            if (q.x() >= label.left() && q.x() <= label.right() && band.contains(q))
                return Hit{r.node, Part::Text};
            return hit;
        }
        if (icon_ && icon.adjusted(-pad, -pad, pad, 0).contains(q))
            return Hit{r.node, Part::Icon};
        if (label.contains(q))
            return Hit{r.node, Part::Text};
        return hit;
    }

protected:
    bool focusNextPrevChild(bool) override { return false; }

    void resizeEvent(QResizeEvent *) override { layoutNow(); }

    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            layoutNow();
            update();
        }
    }

    void focusInEvent(QFocusEvent *) override
    {
        PmProcScope scope;
        pmNotifyOwner(hwnd_, CN_SETFOCUS, nullptr);
        update();
    }
    void focusOutEvent(QFocusEvent *) override { update(); }

    // [SECTION] Widget: painting

    void paintEvent(QPaintEvent *event) override
    {
        Cnr *c = cnrOf(hwnd_);
        if (!c)
            return;
        layoutNow();
        PmProcScope proc;
        DataLock lock;
        PmPaintScope scope(hwnd_, this, event->region());
        RECTL rcl;
        HPS hps = WinBeginPaint(hwnd_, 0, &rcl);
        QPainter *p = pmPainterOfPS(hps);
        if (p) {
            p->fillRect(event->rect(), palette().brush(QPalette::Base));
            QRect area = event->rect();
            int firstLine = top() + std::max(0, area.top()) / line_;
            int lastLine = top() + std::max(0, area.bottom()) / line_;
            int from = firstLine * columns(), to = (lastLine + 1) * columns();
            for (int i = from; i < to && i < static_cast<int>(c->rows.size()); i++) {
                Row r = c->rows[i];
                paintRow(c, hps, p, r, i == 0);
            }
            if (c->backgroundSource) {
                p->save();
                p->setPen(dottedPen(palette().color(QPalette::Text)));
                p->drawRect(QRect(0, 0, viewWidth_, height()).adjusted(1, 1, -2, -2));
                p->restore();
            }
        }
        WinEndPaint(hps);
    }

    // [SECTION] Widget: mouse

    void mousePressEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(hwnd_);
        if (!c || event->button() != Qt::LeftButton)
            return;
        if (c->editing)
            endEdit(c, true);
        Hit hit = hitTest(event->position().toPoint());
        if (hit.part == Part::TreeIcon) {
            setExpanded(c, hit.node, !hit.node->expanded);
            return;
        }
        Qt::KeyboardModifiers mods = event->modifiers();
        if (hit.node && hit.part == Part::Text && (mods & Qt::AltModifier)) {
            openEditor(c, hit.node);
            return;
        }
        clickSelect(c, hit.node, mods);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(hwnd_);
        if (!c || event->button() != Qt::LeftButton)
            return;
        // The press before it has already toggled a button.
        Hit hit = hitTest(event->position().toPoint());
        if (hit.part == Part::TreeIcon)
            return;
        NOTIFYRECORDENTER ne{hwnd_, FALSE, hit.node ? &hit.node->rec : nullptr};
        pmNotifyOwner(hwnd_, CN_ENTER, &ne);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(hwnd_);
        if (!c || event->button() != Qt::RightButton)
            return;
        if (c->editing)
            endEdit(c, true);
        Hit hit = hitTest(event->position().toPoint());
        pmNotifyOwner(hwnd_, CN_CONTEXTMENU, hit.node ? &hit.node->rec : nullptr);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        scrollLines(-event->angleDelta().y() / 120 * 3);
    }

    // [SECTION] Widget: keys

    void keyPressEvent(QKeyEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(hwnd_);
        if (!c)
            return;
        // Queued keys arrive unaccepted; ours must not reach the parents.
        event->accept();
        Qt::KeyboardModifiers mods = event->modifiers();
        int key = event->key();
        if (key == Qt::Key_Menu || (key == Qt::Key_F10 && (mods & Qt::ShiftModifier))) {
            pmNotifyOwner(hwnd_, CN_CONTEXTMENU, c->cursor ? &c->cursor->rec : nullptr);
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            NOTIFYRECORDENTER ne{hwnd_, TRUE, c->cursor ? &c->cursor->rec : nullptr};
            pmNotifyOwner(hwnd_, CN_ENTER, &ne);
            return;
        }
        if (key == Qt::Key_F2) {
            if (c->cursor)
                openEditor(c, c->cursor);
            return;
        }
        const std::vector<Row> &rows = shownRows(c);
        if (rows.empty())
            return;
        int last = static_cast<int>(rows.size()) - 1;
        int at = rowOf(c, c->cursor);
        if (key == Qt::Key_Space) {
            if (at < 0)
                return;
            if (c->single())
                selectOnly(c, {c->cursor});
            else
                changeAttr(c, c->cursor, CRA_SELECTED, !(c->cursor->rec.flRecordAttr & CRA_SELECTED));
            c->anchor = c->cursor;
            return;
        }
        if (tree_ && at >= 0 && (key == Qt::Key_Plus || key == Qt::Key_Minus)) {
            setExpanded(c, rows[at].node, key == Qt::Key_Plus);
            return;
        }
        int step = columns();
        int to;
        switch (key) {
        case Qt::Key_Up: to = at < 0 ? 0 : at - step; break;
        case Qt::Key_Down: to = at < 0 ? 0 : at + step; break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = last; break;
        case Qt::Key_PageUp: to = at - page_ * step; break;
        case Qt::Key_PageDown: to = at + page_ * step; break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (at < 0) {
                to = 0;
            } else if (!tree_) {
                to = at + (key == Qt::Key_Left ? -1 : 1);
            } else {
                const Row &r = rows[at];
                if (key == Qt::Key_Left && r.node->expanded && r.hasShownChild) {
                    setExpanded(c, r.node, false);
                    return;
                }
                if (key == Qt::Key_Right && !r.node->expanded && r.hasShownChild) {
                    setExpanded(c, r.node, true);
                    return;
                }
                to = key == Qt::Key_Left ? (r.parentRow >= 0 ? r.parentRow : at)
                                         : (r.hasShownChild ? at + 1 : at);
            }
            break;
        default:
            event->ignore();
            return;
        }
        to = std::clamp(to, 0, last);
        keySelect(c, rows[to].node, mods);
    }

private:
    void clickSelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods)
    {
        if (!n) {
            if (!c->multiple() && !(mods & (Qt::ControlModifier | Qt::ShiftModifier)))
                selectOnly(c, {});
            return;
        }
        if (c->extended() && (mods & Qt::ShiftModifier)) {
            selectRange(c, n, mods & Qt::ControlModifier);
        } else if ((c->extended() && (mods & Qt::ControlModifier)) || c->multiple()) {
            changeAttr(c, n, CRA_SELECTED, !(n->rec.flRecordAttr & CRA_SELECTED));
            c->anchor = n;
        } else {
            selectOnly(c, {n});
            c->anchor = n;
        }
        if (stillInserted(c, n))
            moveCursor(c, n);
    }

    void keySelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods)
    {
        int row = rowOf(c, n);
        if (row >= 0)
            scrollToRow(row);
        if (c->extended() && (mods & Qt::ShiftModifier)) {
            selectRange(c, n, false);
        } else if (c->single() || (c->extended() && !(mods & Qt::ControlModifier))) {
            selectOnly(c, {n});
            c->anchor = n;
        }
        if (stillInserted(c, n))
            moveCursor(c, n);
    }

    // From the anchor to n in the order the rows are shown.
    void selectRange(Cnr *c, Node *n, bool add)
    {
        int to = rowOf(c, n), from = rowOf(c, stillInserted(c, c->anchor) ? c->anchor : nullptr);
        if (from < 0) {
            from = to;
            c->anchor = n;
        }
        std::vector<Node *> range;
        for (int i = std::min(from, to); i <= std::max(from, to); i++)
            range.push_back(c->rows[i].node);
        if (add) {
            for (Node *k : range)
                if (stillInserted(c, k))
                    changeAttr(c, k, CRA_SELECTED, true);
        } else {
            selectOnly(c, range);
        }
    }

    static QPen dottedPen(const QColor &color)
    {
        QPen pen(color, 1, Qt::CustomDashLine);
        pen.setDashPattern({1, 1});
        pen.setCosmetic(true);
        return pen;
    }

    bool ownerDraws(Cnr *c, HPS hps, Node *n, ULONG attr, LONG part, const QRect &rect)
    {
        if (!(c->attr & CA_OWNERDRAW))
            return false;
        HWND owner = pmOwner(hwnd_);
        if (!owner || owner == HWND_DESKTOP)
            return false;
        CNRDRAWITEMINFO info{&n->rec, nullptr};
        OWNERITEM oi{hwnd_, hps, attr, attr, n->drawnAttr, n->drawnAttr, pmFromQtRect(hwnd_, rect),
                     part, reinterpret_cast<LHANDLE>(&info)};
        return WinSendMsg(owner, WM_DRAWITEM, MPFROMSHORT(pmWindowId(hwnd_)), &oi) != 0;
    }

    HPOINTER iconHandle(const Cnr *c, const Node *n) const
    {
        const RECORDCORE &r = n->rec;
        if (c->tree()) {
            const TREEITEMDESC *desc = readShared(r.pTreeItemDesc);
            if (desc) {
                HPOINTER h = readShared(n->expanded ? desc->hptrExpanded : desc->hptrCollapsed);
                if (h)
                    return h;
            }
        }
        HPOINTER mini = (c->attr & CV_MINI) ? readShared(r.hptrMiniIcon) : 0;
        return mini ? mini : readShared(r.hptrIcon);
    }

    void drawIcon(Cnr *c, QPainter *p, const Node *n, ULONG attr, const QRect &rect)
    {
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (attr & CRA_INUSE)
            p->fillRect(rect, QBrush(QColor::fromRgb(pmColorIndexToRgb(CLR_DARKGRAY)), Qt::BDiagPattern));
        if (c->attr & CA_DRAWICON) {
            QIcon icon = pmPointerIcon(iconHandle(c, n));
            if (!icon.isNull())
                p->drawPixmap(rect, icon.pixmap(rect.size(), devicePixelRatioF()));
        } else {
            HBITMAP hbm = (c->attr & CV_MINI) && n->rec.hbmMiniBitmap ? readShared(n->rec.hbmMiniBitmap)
                                                                      : readShared(n->rec.hbmBitmap);
            if (const QImage *image = pmBitmapImage(hbm))
                p->drawImage(rect, *image);
        }
        if (attr & CRA_SELECTED) {
            QColor h = palette().color(QPalette::Highlight);
            h.setAlpha(110);
            p->fillRect(rect, h);
        }
        p->restore();
    }

    void drawText(QPainter *p, ULONG attr, const Label &label)
    {
        const QRect &rect = label.rect;
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->setFont(font());
        bool selected = attr & CRA_SELECTED;
        if (selected)
            p->fillRect(rect, palette().brush(QPalette::Highlight));
        p->setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawText(label.lines, label.flags, label.text);
        if ((attr & CRA_CURSORED) && hasFocus()) {
            p->setPen(dottedPen(palette().color(QPalette::Text)));
            p->drawRect(rect.adjusted(0, 0, -1, -1));
        }
        p->restore();
    }

    void drawButton(QPainter *p, const Row &r)
    {
        QRect b = buttonRect(r);
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(b, palette().brush(QPalette::Base));
        p->setPen(palette().color(QPalette::Text));
        p->drawRect(b.adjusted(0, 0, -1, -1));
        int cx = b.left() + buttonSide / 2, cy = b.top() + buttonSide / 2;
        p->drawLine(b.left() + 2, cy, b.right() - 2, cy);
        if (!r.node->expanded)
            p->drawLine(cx, b.top() + 2, cx, b.bottom() - 2);
        p->restore();
    }

    void drawLines(Cnr *c, QPainter *p, const Row &r, bool firstRow)
    {
        QRect row = rowRect(r.node->row);
        int cy = row.top() + line_ / 2;
        int x = columnX(r.depth) + indent_ / 2;
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->setPen(QPen(palette().color(QPalette::Mid), 1));
        int stubEnd = icon_ ? iconRect(r).left() - 2 : columnX(r.depth + 1) - 2;
        p->drawLine(x, cy, stubEnd, cy);
        if (!(firstRow && r.depth == 0))
            p->drawLine(x, row.top(), x, cy);
        if (r.moreBelow)
            p->drawLine(x, cy, x, row.bottom());
        if (r.node->expanded && r.hasShownChild) {
            int below = icon_ ? iconRect(r).bottom() + 1 : cy;
            int cx = columnX(r.depth + 1) + indent_ / 2;
            p->drawLine(cx, below, cx, row.bottom());
        }
        for (int up = r.parentRow; up >= 0 && up < static_cast<int>(c->rows.size()); up = c->rows[up].parentRow) {
            const Row &a = c->rows[up];
            if (a.moreBelow) {
                int ax = columnX(a.depth) + indent_ / 2;
                p->drawLine(ax, row.top(), ax, row.bottom());
            }
        }
        p->restore();
    }

    void paintRow(Cnr *c, HPS hps, QPainter *p, const Row &r, bool firstRow)
    {
        Node *n = r.node;
        ULONG attr = n->rec.flRecordAttr;
        QString text = textOf(c, &n->rec);
        if (tree_ && (c->attr & CA_TREELINE))
            drawLines(c, p, r, firstRow);
        if (tree_ && r.hasShownChild && !ownerDraws(c, hps, n, attr, CMA_TREEICON, buttonRect(r)))
            drawButton(p, r);
        QRect icon = iconRect(r);
        if (icon_ && !ownerDraws(c, hps, n, attr, CMA_ICON, icon))
            drawIcon(c, p, n, attr, icon);
        Label label = labelOf(r, text);
        if (n != c->editing && !ownerDraws(c, hps, n, attr, CMA_TEXT, label.rect))
            drawText(p, attr, label);
        if (attr & (CRA_SOURCE | CRA_TARGET)) {
            p->save();
            p->setCompositionMode(QPainter::CompositionMode_SourceOver);
            QRect around = (icon_ ? icon.united(label.rect) : label.rect).adjusted(-2, -2, 1, 1);
            if (attr & CRA_SOURCE) {
                p->setPen(dottedPen(palette().color(QPalette::Text)));
                p->drawRect(around);
            }
            if (attr & CRA_TARGET) {
                p->setPen(QPen(palette().color(QPalette::Text), 1));
                p->drawRect(around.adjusted(-1, -1, 1, 1));
            }
            p->restore();
        }
        n->drawnAttr = attr;
    }

    int lineCount(int rows)
    {
        if (tree_)
            return rows;
        columns_ = std::max(1, (viewWidth_ - margin) / cell_);
        return (rows + columns_ - 1) / columns_;
    }

public:
    void openEditor(Cnr *c, Node *n);
    void placeEditor();

private:
    HWND hwnd_;
    QScrollBar *bar_;
    bool tree_ = false;
    int icon_ = 0;
    int textHeight_ = 1;
    int line_ = 1;
    int indent_ = 24;
    int cell_ = 1;
    int columns_ = 1;
    int page_ = 1;
    int viewWidth_ = 0;
};

void repaint(Cnr *c)
{
    if (c->view)
        c->view->update();
}

// [SECTION] Editing

class Editor : public QLineEdit {
public:
    Editor(HWND cnr, QWidget *parent) : QLineEdit(parent), cnr_(cnr)
    {
        setContextMenuPolicy(Qt::NoContextMenu);
    }

protected:
    bool focusNextPrevChild(bool) override { return false; }

    void keyPressEvent(QKeyEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(cnr_);
        int key = event->key();
        if (c && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
            event->accept();
            endEdit(c, key != Qt::Key_Escape);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    // Leaving the editor keeps what was typed; a window losing its
    // activation does not end the edit.
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
            return;
        PmProcScope scope;
        if (Cnr *c = cnrOf(cnr_); c && c->editor == this)
            endEdit(c, true);
    }

private:
    HWND cnr_;
};

PSZ *textField(Cnr *c, Node *n)
{
    return c->tree() ? &n->rec.pszTree : &n->rec.pszIcon;
}

CNREDITDATA editData(Cnr *c, Node *n, PSZ *field, ULONG cbText)
{
    return CNREDITDATA{sizeof(CNREDITDATA), c->hwnd, &n->rec, nullptr, field, cbText, pmWindowId(c->hwnd)};
}

void CnrView::openEditor(Cnr *c, Node *n)
{
    if (c->style & CCS_READONLY)
        return;
    if (c->editing)
        endEdit(c, true);
    int row = rowOf(c, n);
    if (row < 0 || !stillInserted(c, n))
        return;
    scrollToRow(row);
    WinSetFocus(HWND_DESKTOP, hwnd_);
    auto *editor = new Editor(hwnd_, this);
    QByteArray text;
    {
        DataLock lock;
        const char *t = readShared(*textField(c, n));
        text = t ? t : "";
    }
    editor->setText(QString::fromUtf8(text));
    editor->selectAll();
    c->editing = n;
    c->editor = editor;
    placeEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    update();
    CNREDITDATA ed = editData(c, n, textField(c, n), static_cast<ULONG>(text.size()));
    pmNotifyOwner(hwnd_, CN_BEGINEDIT, &ed);
}

// Over the record's text; an edit whose record goes out of sight ends as
// if the editor had lost the focus.
void CnrView::placeEditor()
{
    Cnr *c = cnrOf(hwnd_);
    if (!c || !c->editor)
        return;
    int row = rowOf(c, c->editing);
    if (row < 0) {
        QMetaObject::invokeMethod(
            this,
            [hwnd = hwnd_] {
                PmProcScope scope;
                if (Cnr *cnr = cnrOf(hwnd); cnr && cnr->editing && rowOf(cnr, cnr->editing) < 0)
                    endEdit(cnr, true);
            },
            Qt::QueuedConnection);
        return;
    }
    const Row &r = c->rows[row];
    QRect label = textRect(r, textOf(c, &r.node->rec));
    int h = std::max(label.height(), c->editor->sizeHint().height());
    QRect place;
    if (tree_) {
        int w = std::max(label.width() + 40, 120);
        place = QRect(label.left() - 2, label.center().y() - h / 2, std::min(w, viewWidth_ - label.left()), h);
    } else {
        QRect cell = rowRect(row);
        place = QRect(cell.left(), label.top(), cell_, h);
    }
    c->editor->setGeometry(place);
}

void closeEditorQuietly(Cnr *c)
{
    QPointer<Editor> editor = c->editor;
    c->editing = nullptr;
    c->editor = nullptr;
    if (!editor)
        return;
    if (editor->hasFocus() && c->view)
        c->view->setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
    repaint(c);
}

// keep: the typed text becomes the record's when it differs and the owner
// gives a buffer for it.
void endEdit(Cnr *c, bool keep)
{
    Node *n = c->editing;
    if (!n)
        return;
    std::string typed = c->editor ? c->editor->text().toStdString() : std::string();
    closeEditorQuietly(c);
    if (!stillInserted(c, n))
        return;
    PSZ *field = textField(c, n);
    bool changed;
    {
        DataLock lock;
        const char *old = readShared(*field);
        changed = keep && typed != (old ? old : "");
    }
    bool stored = false;
    if (changed) {
        CNREDITDATA ed = editData(c, n, field, static_cast<ULONG>(typed.size()));
        if (pmNotifyOwner(c->hwnd, CN_REALLOCPSZ, &ed) && stillInserted(c, n) && *field) {
            std::memcpy(*field, typed.c_str(), typed.size() + 1);
            stored = true;
        }
    }
    if (!stillInserted(c, n))
        return;
    repaint(c);
    CNREDITDATA ed = editData(c, n, stored ? field : nullptr, stored ? static_cast<ULONG>(typed.size()) : 0);
    pmNotifyOwner(c->hwnd, CN_ENDEDIT, &ed);
}

// [SECTION] Messages

MRESULT allocRecords(Cnr *c, ULONG extra, ULONG count)
{
    if (count == 0 || count > 0xFFFF) {
        pmLog("WC_CONTAINER:  cannot allocate %u records.\n", static_cast<unsigned>(count));
        return 0;
    }
    Node *head = nullptr, *tail = nullptr;
    for (ULONG i = 0; i < count; i++) {
        auto *n = static_cast<Node *>(std::calloc(1, sizeof(Node) + extra));
        if (n) {
            try {
                c->records.insert(&n->rec);
            } catch (...) {
                std::free(n);
                n = nullptr;
            }
        }
        if (!n) {
            for (Node *k = head; k;) {
                Node *next = k->rec.preccNextRecord ? headerOf(k->rec.preccNextRecord) : nullptr;
                freeNode(c, k);
                k = next;
            }
            pmLog("WC_CONTAINER:  out of memory for %u records of %u extra bytes.\n",
                  static_cast<unsigned>(count), static_cast<unsigned>(extra));
            return 0;
        }
        n->rec.cb = sizeof(RECORDCORE);
        n->row = -1;
        if (tail)
            tail->rec.preccNextRecord = &n->rec;
        else
            head = n;
        tail = n;
    }
    return MRFROMP(&head->rec);
}

MRESULT freeRecords(Cnr *c, PRECORDCORE *list, ULONG count)
{
    if (!list && count)
        return MRFROMLONG(FALSE);
    std::vector<Node *> nodes;
    bool ok = true;
    for (ULONG i = 0; i < count && ok; i++) {
        Node *n = nodeOf(c, list[i]);
        ok = n && !n->inserted && !n->mark;
        if (ok) {
            n->mark = true;
            nodes.push_back(n);
        }
    }
    for (Node *n : nodes)
        n->mark = false;
    if (!ok) {
        pmLog("WC_CONTAINER:  CM_FREERECORD refused: a record is inserted or not this container's.\n");
        return MRFROMLONG(FALSE);
    }
    for (Node *n : nodes)
        freeNode(c, n);
    return MRFROMLONG(TRUE);
}

MRESULT insertRecords(Cnr *c, PRECORDCORE first, const RECORDINSERT *ri)
{
    if (!ri || ri->cb < sizeof(RECORDINSERT) || ri->cRecordsInsert == 0)
        return MRFROMLONG(0);
    Node *parent = nullptr;
    if (ri->pRecordParent && !(parent = insertedNode(c, ri->pRecordParent)))
        return MRFROMLONG(0);
    Node *after;
    if (isPlace(ri->pRecordOrder, CMA_FIRST))
        after = nullptr;
    else if (isPlace(ri->pRecordOrder, CMA_END))
        after = parent ? parent->last : c->last;
    else if (!(after = insertedNode(c, ri->pRecordOrder)) || after->parent != parent)
        return MRFROMLONG(0);
    std::vector<Node *> chain;
    bool ok = true;
    PRECORDCORE r = first;
    for (ULONG i = 0; i < ri->cRecordsInsert && ok; i++) {
        Node *n = nodeOf(c, r);
        ok = n && !n->inserted && !n->mark;
        if (ok) {
            n->mark = true;
            chain.push_back(n);
            r = n->rec.preccNextRecord;
        }
    }
    for (Node *n : chain)
        n->mark = false;
    if (!ok) {
        pmLog("WC_CONTAINER:  CM_INSERTRECORD refused: a record is inserted or not this container's.\n");
        return MRFROMLONG(0);
    }
    for (Node *n : chain) {
        linkAfter(c, n, parent, after);
        after = n;
        n->inserted = true;
        n->first = n->last = nullptr;
        n->expanded = false;
        if (n->rec.flRecordAttr & CRA_CURSORED) {
            if (c->cursor)
                n->rec.flRecordAttr &= ~CRA_CURSORED;
            else
                c->cursor = n;
        }
        n->rec.flRecordAttr &= ~CRA_TARGET;
        n->drawnAttr = n->rec.flRecordAttr;
    }
    c->count += static_cast<ULONG>(chain.size());
    c->rowsDirty = true;
    if (ri->fInvalidateRecord)
        repaint(c);
    return MRFROMLONG(c->count);
}

void collectSubtree(Node *root, std::vector<Node *> &out)
{
    out.push_back(root);
    Node *n = root->first;
    while (n) {
        out.push_back(n);
        if (n->first) {
            n = n->first;
            continue;
        }
        while (n != root && !n->next)
            n = n->parent;
        n = n == root ? nullptr : n->next;
    }
}

void forget(Cnr *c, Node *n)
{
    if (c->cursor == n)
        c->cursor = nullptr;
    if (c->anchor == n)
        c->anchor = nullptr;
    if (c->target == n)
        c->target = nullptr;
    if (c->editing == n)
        closeEditorQuietly(c);
}

MRESULT removeRecords(Cnr *c, PRECORDCORE *list, ULONG count, ULONG flags)
{
    std::vector<Node *> roots;
    if (count == 0) {
        for (Node *n = c->first; n; n = n->next)
            roots.push_back(n);
    } else {
        if (!list)
            return MRFROMLONG(-1);
        for (ULONG i = 0; i < count; i++) {
            Node *n = insertedNode(c, list[i]);
            if (!n) {
                pmLog("WC_CONTAINER:  CM_REMOVERECORD of a record not inserted here.\n");
                return MRFROMLONG(-1);
            }
            roots.push_back(n);
        }
    }
    std::vector<Node *> gone;
    for (Node *root : roots) {
        if (!stillInserted(c, root))
            continue;
        gone.clear();
        collectSubtree(root, gone);
        unlink(c, root);
        for (Node *n : gone) {
            forget(c, n);
            n->inserted = false;
            n->first = n->last = nullptr;
            if (n != root)
                n->parent = n->prev = n->next = nullptr;
            n->rec.flRecordAttr &= ~(CRA_CURSORED | CRA_TARGET);
        }
        c->count -= static_cast<ULONG>(gone.size());
        if (flags & CMA_FREE)
            for (Node *n : gone)
                freeNode(c, n);
    }
    c->rowsDirty = true;
    if (flags & CMA_INVALIDATE)
        repaint(c);
    return MRFROMLONG(c->count);
}

MRESULT queryRecord(Cnr *c, PRECORDCORE record, USHORT cmd, USHORT order)
{
    auto *const error = reinterpret_cast<PRECORDCORE>(-1);
    if (order != CMA_ITEMORDER && order != CMA_ZORDER)
        return MRFROMP(error);
    auto out = [](Node *n) { return MRFROMP(n ? &n->rec : nullptr); };
    if (cmd == CMA_FIRST)
        return out(c->first);
    if (cmd == CMA_LAST)
        return out(c->last);
    Node *n = insertedNode(c, record);
    if (!n)
        return MRFROMP(error);
    switch (cmd) {
    case CMA_NEXT: return out(n->next);
    case CMA_PREV: return out(n->prev);
    case CMA_PARENT: return out(n->parent);
    case CMA_FIRSTCHILD: return out(n->first);
    case CMA_LASTCHILD: return out(n->last);
    default: return MRFROMP(error);
    }
}

MRESULT setEmphasis(Cnr *c, PRECORDCORE record, bool on, ULONG bits)
{
    if (!record) {
        if (bits != CRA_SOURCE)
            return MRFROMLONG(FALSE);
        if (c->backgroundSource != on) {
            c->backgroundSource = on;
            repaint(c);
            notifyEmphasis(c, nullptr, CRA_SOURCE);
        }
        return MRFROMLONG(TRUE);
    }
    Node *n = insertedNode(c, record);
    if (!n || (bits & ~settableEmphasis))
        return MRFROMLONG(FALSE);
    if (bits & CRA_CURSORED) {
        if (on)
            moveCursor(c, n);
        else if (c->cursor == n)
            moveCursor(c, nullptr);
        bits &= ~CRA_CURSORED;
    }
    if ((bits & CRA_TARGET) && stillInserted(c, n)) {
        setTarget(c, on ? n : c->target == n ? nullptr : c->target);
        bits &= ~CRA_TARGET;
    }
    if ((bits & CRA_SELECTED) && on && c->single() && stillInserted(c, n)) {
        selectOnly(c, {n});
        bits &= ~CRA_SELECTED;
    }
    if (bits && stillInserted(c, n))
        changeAttr(c, n, bits, on);
    return MRFROMLONG(TRUE);
}

MRESULT queryEmphasis(Cnr *c, PRECORDCORE after, ULONG bits)
{
    Node *n;
    if (!after || isPlace(after, CMA_FIRST)) {
        n = c->first;
    } else {
        Node *from = insertedNode(c, after);
        if (!from)
            return MRFROMP(reinterpret_cast<PRECORDCORE>(-1));
        n = nextInItemOrder(from);
    }
    for (; n; n = nextInItemOrder(n))
        if ((n->rec.flRecordAttr & bits) == bits)
            return MRFROMP(&n->rec);
    return 0;
}

MRESULT invalidateRecords(Cnr *c, PRECORDCORE *list, ULONG count)
{
    if (count && !list)
        return MRFROMLONG(FALSE);
    for (ULONG i = 0; i < count; i++)
        if (!insertedNode(c, list[i]))
            return MRFROMLONG(FALSE);
    c->rowsDirty = true;
    repaint(c);
    return MRFROMLONG(TRUE);
}

MRESULT filterRecords(Cnr *c, PFNFILTER filter, PVOID storage)
{
    for (Node *n = c->first; n; n = nextInItemOrder(n)) {
        bool shown = !filter || filter(&n->rec, storage);
        if (shown)
            n->rec.flRecordAttr &= ~CRA_FILTERED;
        else
            n->rec.flRecordAttr |= CRA_FILTERED;
    }
    c->rowsDirty = true;
    repaint(c);
    return MRFROMLONG(TRUE);
}

MRESULT setCnrInfo(Cnr *c, const CNRINFO *info, ULONG which)
{
    if (!info)
        return MRFROMLONG(FALSE);
    if ((which & CMA_FLWINDOWATTR) && info->flWindowAttr != c->attr) {
        if (c->editing)
            endEdit(c, true);
        c->attr = info->flWindowAttr;
    }
    if (which & CMA_LINESPACING)
        c->lineSpacing = info->lLineSpacing;
    if (which & CMA_CXTREEINDENT)
        c->treeIndent = info->cxTreeIndent;
    c->rowsDirty = true;
    repaint(c);
    return MRFROMLONG(TRUE);
}

MRESULT queryCnrInfo(const Cnr *c, CNRINFO *out, ULONG size)
{
    if (!out)
        return MRFROMLONG(0);
    CNRINFO info{sizeof(CNRINFO), c->attr, c->count, c->lineSpacing, c->treeIndent};
    ULONG n = std::min<ULONG>(size, sizeof info);
    std::memcpy(out, &info, n);
    return MRFROMLONG(n);
}

MRESULT queryRecordRect(Cnr *c, PRECTL out, const QUERYRECORDRECT *q)
{
    if (!out || !q || !c->view)
        return MRFROMLONG(FALSE);
    Node *n = insertedNode(c, q->pRecord);
    if (!n)
        return MRFROMLONG(FALSE);
    CnrView *v = c->view;
    v->layoutNow();
    int row = rowOf(c, n);
    if (row < 0)
        return MRFROMLONG(FALSE);
    const Row &r = c->rows[row];
    QString text = textOf(c, &n->rec);
    QRect rect;
    if ((q->fsExtent & CMA_TREEICON) && c->tree() && r.hasShownChild)
        rect |= v->buttonRect(r);
    if ((q->fsExtent & CMA_ICON) && (c->attr & CV_ICON))
        rect |= v->iconRect(r);
    if (q->fsExtent & CMA_TEXT)
        rect |= v->textRect(r, text);
    if (rect.isEmpty())
        return MRFROMLONG(FALSE);
    *out = pmFromQtRect(c->hwnd, rect);
    return MRFROMLONG(TRUE);
}

// The record under a desktop point, for drag and drop.
Node *nodeAtDesktop(Cnr *c, MPARAM mp2)
{
    if (!c->view)
        return nullptr;
    POINTL pt{static_cast<SHORT>(SHORT1FROMMP(mp2)), static_cast<SHORT>(SHORT2FROMMP(mp2))};
    if (!WinMapWindowPoints(HWND_DESKTOP, c->hwnd, &pt, 1))
        return nullptr;
    QPoint q(pt.x, c->view->height() - 1 - pt.y);
    return c->view->hitTest(q).node;
}

MRESULT dragMessage(Cnr *c, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Node *n = nodeAtDesktop(c, mp2);
    if (msg == DM_DROP)
        setTarget(c, nullptr);
    CNRDRAGINFO info{static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)), n ? &n->rec : nullptr};
    MRESULT r = pmNotifyOwner(c->hwnd, msg == DM_DROP ? CN_DROP : CN_DRAGOVER, &info);
    if (msg == DM_DRAGOVER)
        setTarget(c, n && SHORT1FROMMR(r) == DOR_DROP && stillInserted(c, n) ? n : nullptr);
    return r;
}

// The keys the container uses itself; the others are the owner's. A key
// without character or virtual key (the menu key) goes to the widget,
// which takes only what it knows.
bool usesKey(const Cnr *c, USHORT fs, USHORT chr, USHORT vkey)
{
    if ((fs & KC_VIRTUALKEY) && (vkey == VK_TAB || vkey == VK_BACKTAB))
        return false;
    if (c->editing)
        return true;
    if (fs & KC_ALT)
        return false;
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
        case VK_HOME: case VK_END: case VK_PAGEUP: case VK_PAGEDOWN:
        case VK_SPACE: case VK_NEWLINE: case VK_ENTER:
            return true;
        case VK_F1 + 1:
            return true;
        case VK_F1 + 9:
            return fs & KC_SHIFT;
        default:
            return false;
        }
    }
    if (fs & KC_CHAR)
        return c->tree() && (chr == '+' || chr == '-');
    return true;
}

// [SECTION] Window procedure

MRESULT containerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Cnr *c = cnrOf(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        auto *state = new Cnr;
        state->hwnd = hwnd;
        state->style = cs ? cs->flStyle : pmWindowStyle(hwnd);
        pmSetControlData(hwnd, state, deleteCnr);
        state->view = new CnrView(hwnd, pmChildParentWidget(pmParent(hwnd)));
        pmAttachWidget(hwnd, state->view);
        return MRFROMLONG(0);
    }
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_CHAR:
        if (!c || !usesKey(c, CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)))
            break;
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case DM_DRAGOVER:
    case DM_DROP:
        if (!c)
            break;
        return dragMessage(c, msg, mp1, mp2);
    case DM_DRAGLEAVE:
        if (c)
            setTarget(c, nullptr);
        break;
    case CM_ALLOCRECORD:
        return c ? allocRecords(c, LONGFROMMP(mp1), LONGFROMMP(mp2)) : 0;
    case CM_FREERECORD:
        return c ? freeRecords(c, static_cast<PRECORDCORE *>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2))
                 : MRFROMLONG(FALSE);
    case CM_INSERTRECORD:
        return c ? insertRecords(c, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)),
                                 static_cast<const RECORDINSERT *>(PVOIDFROMMP(mp2)))
                 : MRFROMLONG(0);
    case CM_REMOVERECORD:
        return c ? removeRecords(c, static_cast<PRECORDCORE *>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2),
                                 SHORT2FROMMP(mp2))
                 : MRFROMLONG(-1);
    case CM_QUERYRECORD:
        return c ? queryRecord(c, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2),
                               SHORT2FROMMP(mp2))
                 : MRFROMP(reinterpret_cast<PRECORDCORE>(-1));
    case CM_SETRECORDEMPHASIS:
        return c ? setEmphasis(c, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2) != 0,
                               SHORT2FROMMP(mp2))
                 : MRFROMLONG(FALSE);
    case CM_QUERYRECORDEMPHASIS:
        return c ? queryEmphasis(c, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2)) : 0;
    case CM_INVALIDATERECORD:
        return c ? invalidateRecords(c, static_cast<PRECORDCORE *>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2))
                 : MRFROMLONG(FALSE);
    case CM_EXPANDTREE:
    case CM_COLLAPSETREE: {
        Node *n = c ? insertedNode(c, PVOIDFROMMP(mp1)) : nullptr;
        if (!n)
            return MRFROMLONG(FALSE);
        setExpanded(c, n, msg == CM_EXPANDTREE);
        return MRFROMLONG(TRUE);
    }
    case CM_FILTER:
        return c ? filterRecords(c, reinterpret_cast<PFNFILTER>(PVOIDFROMMP(mp1)), PVOIDFROMMP(mp2))
                 : MRFROMLONG(FALSE);
    case CM_SETCNRINFO:
        return c ? setCnrInfo(c, static_cast<const CNRINFO *>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2))
                 : MRFROMLONG(FALSE);
    case CM_QUERYCNRINFO:
        return c ? queryCnrInfo(c, static_cast<CNRINFO *>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2))
                 : MRFROMLONG(0);
    case CM_OPENEDIT: {
        auto *ed = static_cast<const CNREDITDATA *>(PVOIDFROMMP(mp1));
        Node *n = c && ed ? insertedNode(c, ed->pRecord) : nullptr;
        if (!n || !c->view)
            return MRFROMLONG(FALSE);
        c->view->openEditor(c, n);
        return MRFROMLONG(c->editing == n);
    }
    case CM_CLOSEEDIT:
        if (!c || !c->editing)
            return MRFROMLONG(FALSE);
        endEdit(c, true);
        return MRFROMLONG(TRUE);
    case CM_QUERYRECORDRECT:
        return c ? queryRecordRect(c, static_cast<PRECTL>(PVOIDFROMMP(mp1)),
                                   static_cast<const QUERYRECORDRECT *>(PVOIDFROMMP(mp2)))
                 : MRFROMLONG(FALSE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmContainerClass = { WC_CONTAINER, containerProc, CS_PUBLIC, 4 };

void WinSetContainerDataLock(void (*lock)(void), void (*unlock)(void))
{
    dataLock = lock;
    dataUnlock = unlock;
}
