// The container's widget: an icon grid or a tree, painted by itself from
// the shown rows, so painting and hit tests touch only the rows in view.
//
// [SECTION] Widget: layout
// [SECTION] Widget: geometry of the parts of a shown row
// [SECTION] Widget: painting
// [SECTION] Widget: mouse
// [SECTION] Widget: keys
#include "cnrpriv.h"
#include "paintpriv.h"
#include "pmcolor.h"
#include "pmdrag.h"
#include "pmgpi.h"
#include "resourcepriv.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace pm::cnr {

// Lays out, paints and hit-tests the container as a scrolling tree or icon grid, and turns mouse
// and keys into selection, cursor moves, edits and owner notifications. layoutNow derives sizes,
// columns and scroll range from the container's state; the geometry methods rely on those values
// and on the current shown rows, so painting and hit tests run it first. Input handlers find a
// record through hitTest or rowOf and pass it to clickSelect or keySelect. Notifications can
// remove records, so the selection code asks stillInserted after them. Scrolling counts lines, not
// pixels.
CnrView::CnrView(HWND hwnd, QWidget *parent) : QWidget(parent), hwnd_(hwnd), bar_(new QScrollBar(Qt::Vertical, this))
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

void CnrView::layoutNow()
{
    Cnr *c = cnrOf(hwnd_);
    if (!c)
        return;
    const std::vector<Row> &rows = shownRows(c);
    QFontMetrics fm(font());
    tree_ = c->tree();
    // Without CV_ICON the icon side is 0, and the later tests of icon_ ask whether there is an
    // icon to place.
    icon_ = (c->attr & CV_ICON) ? WinQuerySysValue(HWND_DESKTOP, SV_CXICON) : 0;
    if (c->attr & CV_MINI)
        icon_ /= 2;
    textHeight_ = fm.height() + 2;
    if (tree_) {
        // With an icon of 32, a text height of 18 and no extra spacing, a tree line is 32 + 8 = 40
        // pixels high.
        line_ = std::max(icon_, textHeight_) + 2 * pad + std::max<LONG>(0, c->lineSpacing);
        indent_ = c->treeIndent > 0 ? c->treeIndent : 24;
    } else {
        // A cell has room for about 14 average characters: with an icon of 32 and a character
        // width of 7, the larger of 56 and 98 is taken.
        cell_ = std::max(icon_ + 24, fm.averageCharWidth() * 14);
        line_ = pad + icon_ + 4 + 2 * fm.height() + pad + 2;
    }
    int sbWidth = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
    int n = static_cast<int>(rows.size());
    viewWidth_ = width();
    // lineCount sets columns_ from viewWidth_, so it must run again once the scroll bar has
    // narrowed the view: fewer columns can mean more lines.
    int lines = lineCount(n);
    bool needBar = lines * line_ > height();
    if (needBar) {
        viewWidth_ = std::max(1, width() - sbWidth);
        lines = lineCount(n);
    }
    page_ = std::max(1, height() / line_);
    {
        // setRange may clamp the value and emit valueChanged, whose handler places the editor and
        // requests a repaint; during painting that would ask for yet another paint. The editor is
        // placed once at the end instead.
        QSignalBlocker block(bar_);
        // With 20 lines and a page of 6, the top line runs from 0 to 14, so the last page is full.
        bar_->setRange(0, std::max(0, lines - page_));
        bar_->setPageStep(page_);
        bar_->setSingleStep(1);
    }
    bar_->setGeometry(width() - sbWidth, 0, sbWidth, height());
    bar_->setVisible(needBar);
    placeEditor();
}

int CnrView::top() const
{
    return bar_->value();
}

void CnrView::scrollToRow(int row)
{
    int line = row / columns();
    if (line < top())
        bar_->setValue(line);
    else if (line >= top() + page_)
        bar_->setValue(line - page_ + 1);
}

void CnrView::scrollLines(int delta)
{
    bar_->setValue(top() + delta);
}

// [SECTION] Widget: geometry of the parts of a shown row

QRect CnrView::rowRect(int row) const
{
    if (tree_)
        return QRect(0, (row - top()) * line_, viewWidth_, line_);
    int col = row % columns_, line = row / columns_;
    return QRect(margin + col * cell_, (line - top()) * line_, cell_, line_);
}

// Relies on r.node->row, so r must come from the current rows. buttonSide is odd, which leaves a
// middle pixel for the strokes, at offset 4 of 9.
QRect CnrView::buttonRect(const Row &r) const
{
    QRect row = rowRect(r.node->row);
    int cx = columnX(r.depth) + indent_ / 2, cy = row.top() + line_ / 2;
    return QRect(cx - buttonSide / 2, cy - buttonSide / 2, buttonSide, buttonSide);
}

QRect CnrView::iconRect(const Row &r) const
{
    QRect row = rowRect(r.node->row);
    if (tree_)
        return QRect(columnX(r.depth) + indent_, row.top() + (line_ - icon_) / 2, icon_, icon_);
    return QRect(row.left() + (cell_ - icon_) / 2, row.top() + pad, icon_, icon_);
}

// Under an icon the text takes two lines at most, broken between words
// where it can, anywhere where a word is too wide, and ends in an
// ellipsis when it is longer still.
CnrView::Label CnrView::labelOf(const Row &r, const QString &text) const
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
    // A space far taller than two lines lets boundingRect report the height the text really needs,
    // to compare with room.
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
        // Binary search for the longest prefix that fits together with its ellipsis. fits is the
        // longest length accepted so far, over the shortest one known to be too long; the search
        // ends when they are one apart.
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
    // An empty or very narrow text still gets a box 4 pixels wide in the middle of the cell, to
    // click on, highlight and put the editor over.
    if (used.width() < 4)
        used = QRect(cell.center().x() - 2, room.top(), 4, fm.height());
    return Label{used.adjusted(-2, 0, 2, 1), used, flags, shown};
}

Hit CnrView::hitTest(QPoint q)
{
    Cnr *c = cnrOf(hwnd_);
    Hit hit;
    if (!c || q.x() < 0 || q.x() >= viewWidth_ || q.y() < 0)
        return hit;
    // Records may have changed since the last paint; laying out first makes rows and geometry
    // agree.
    layoutNow();
    const std::vector<Row> &rows = shownRows(c);
    int line = top() + q.y() / line_, row;
    if (tree_) {
        row = line;
    } else {
        int col = (q.x() - margin) / cell_;
        // The division rounds toward zero, so x = 1 would also give column 0; the margin needs its
        // own test.
        if (q.x() < margin || col >= columns_)
            return hit;
        row = line * columns_ + col;
    }
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return hit;
    const Row &r = rows[row];
    QString text = textOf(c, &r.node->rec);
    // The button is tested first, and 3 pixels beyond its edges, since it is only 9 wide.
    if (tree_ && r.hasShownChild && buttonRect(r).adjusted(-3, -3, 3, 3).contains(q))
        return Hit{r.node, Part::TreeIcon};
    QRect icon = iconRect(r), label = textRect(r, text);
    if (tree_) {
        // In the tree the whole line height counts, so a click just above or below the text still
        // hits it.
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

void CnrView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layoutNow();
        update();
    }
}

void CnrView::focusInEvent(QFocusEvent *)
{
    PmProcScope scope;
    pmNotifyOwner(hwnd_, CN_SETFOCUS, nullptr);
    update();
}

// [SECTION] Widget: painting

void CnrView::paintEvent(QPaintEvent *event)
{
    Cnr *c = cnrOf(hwnd_);
    if (!c)
        return;
    layoutNow();
    PmProcScope proc;
    // Held through the whole paint, including the owner's WM_DRAWITEM. textOf takes the lock again
    // inside it, so the lock functions must allow nesting on one thread.
    DataLock lock;
    PmPaintScope scope(hwnd_, this, event->region());
    RECTL rcl;
    HPS hps = WinBeginPaint(hwnd_, 0, &rcl);
    QPainter *p = pmPainterOfPS(hps);
    if (p) {
        // WA_OpaquePaintEvent makes Qt leave the background alone, so it is filled here.
        p->fillRect(event->rect(), palette().brush(QPalette::Base));
        QRect area = event->rect();
        int firstLine = top() + std::max(0, area.top()) / line_;
        int lastLine = top() + std::max(0, area.bottom()) / line_;
        int from = firstLine * columns(), to = (lastLine + 1) * columns();
        for (int i = from; i < to && i < static_cast<int>(c->rows.size()); i++) {
            // A copy, because the owner can be called while the row is painted, and a change it
            // makes can rebuild c->rows.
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

void CnrView::mousePressEvent(QMouseEvent *event)
{
    PmProcScope scope;
    Cnr *c = cnrOf(hwnd_);
    if (!c || event->button() != Qt::LeftButton)
        return;
    // The open edit ends before the hit test, since the owner may change the records when it hears
    // of it.
    if (c->editing)
        endEdit(c, true);
    Hit hit = hitTest(event->position().toPoint());
    // A click on the button selects nothing; the cursor moves only if setExpanded has to take it
    // out of the collapsed part.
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

void CnrView::mouseDoubleClickEvent(QMouseEvent *event)
{
    PmProcScope scope;
    Cnr *c = cnrOf(hwnd_);
    if (!c || event->button() != Qt::LeftButton)
        return;
    // The press before it has already toggled a button.
    Hit hit = hitTest(event->position().toPoint());
    if (hit.part == Part::TreeIcon)
        return;
    // FALSE stands for the mouse; the Enter key sends TRUE. On empty space the record is null.
    NOTIFYRECORDENTER ne{hwnd_, FALSE, hit.node ? &hit.node->rec : nullptr};
    pmNotifyOwner(hwnd_, CN_ENTER, &ne);
}

void CnrView::mouseReleaseEvent(QMouseEvent *event)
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

void CnrView::wheelEvent(QWheelEvent *event)
{
    // One notch of 120 scrolls up three lines: -120 / 120 * 3 = -3.
    scrollLines(-event->angleDelta().y() / 120 * 3);
}

// [SECTION] Widget: keys

void CnrView::keyPressEvent(QKeyEvent *event)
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
    // Up, Down and the page keys move by whole lines: with three columns, Down goes from row 4 to
    // row 7. A tree has one column, so there it is the next row.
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
            // The first shown child directly follows its parent, so Right on an open record goes
            // to at + 1. Left goes to the parent, or stays put at the root.
            to = key == Qt::Key_Left ? (r.parentRow >= 0 ? r.parentRow : at)
                                     : (r.hasShownChild ? at + 1 : at);
        }
        break;
    default:
        // This undoes the accept above, so keys not used here can go on to the parents.
        event->ignore();
        return;
    }
    // Moves past either end stop at the first or last row: Up from row 1 with three columns gives
    // -2, which becomes 0.
    to = std::clamp(to, 0, last);
    keySelect(c, rows[to].node, mods);
}

// Shift extends from the anchor and leaves it in place when it is still shown; the other ways of
// selecting move it to n. A click on empty space clears the selection, except in multiple
// selection or with Ctrl or Shift held.
void CnrView::clickSelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods)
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
    // The owner may have removed n while it was told about the selection.
    if (stillInserted(c, n))
        moveCursor(c, n);
}

// In multiple selection, and in extended selection with Ctrl alone, only the cursor moves; Space
// can then toggle the record.
void CnrView::keySelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods)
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
void CnrView::selectRange(Cnr *c, Node *n, bool add)
{
    // The anchor may have been removed or hidden since it was set; the range then starts and ends
    // at n.
    int to = rowOf(c, n), from = rowOf(c, stillInserted(c, c->anchor) ? c->anchor : nullptr);
    if (from < 0) {
        from = to;
        c->anchor = n;
    }
    // Gathered first, since notifications can lead to rebuilt rows. An anchor at row 5 and n at
    // row 2 give rows 2 to 5.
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

QPen CnrView::dottedPen(const QColor &color)
{
    QPen pen(color, 1, Qt::CustomDashLine);
    pen.setDashPattern({1, 1});
    // A cosmetic pen stays one pixel wide under any painter transform, so the dots keep their
    // size.
    pen.setCosmetic(true);
    return pen;
}

// True when the owner answered WM_DRAWITEM with nonzero, in which case the container does not draw
// the part itself. info and oi live on the stack, so the owner may use them only during the
// message.
bool CnrView::ownerDraws(Cnr *c, HPS hps, Node *n, ULONG attr, LONG part, const QRect &rect)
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

// A tree first tries the item description's icon for the expanded or collapsed state, then falls
// back to the record's own. A missing mini icon falls back to the normal one.
HPOINTER CnrView::iconHandle(const Cnr *c, const Node *n) const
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

void CnrView::drawIcon(Cnr *c, QPainter *p, const Node *n, ULONG attr, const QRect &rect)
{
    // The owner draws through the same painter, so the state is saved and the composition mode set
    // here instead of being taken as found.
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
    // The highlight goes on last and is translucent, 110 of 255, so the picture stays visible
    // beneath it.
    if (attr & CRA_SELECTED) {
        QColor h = palette().color(QPalette::Highlight);
        h.setAlpha(110);
        p->fillRect(rect, h);
    }
    p->restore();
}

void CnrView::drawText(QPainter *p, ULONG attr, const Label &label)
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
    // The frame depends on the focus, which is why both gaining and losing it call update.
    if ((attr & CRA_CURSORED) && hasFocus()) {
        p->setPen(dottedPen(palette().color(QPalette::Text)));
        // drawRect with a one pixel pen covers one pixel more than the rectangle's width and
        // height, hence the -1.
        p->drawRect(rect.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

void CnrView::drawButton(QPainter *p, const Row &r)
{
    QRect b = buttonRect(r);
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Filling first hides the tree lines that paintRow has already drawn through this spot.
    p->fillRect(b, palette().brush(QPalette::Base));
    p->setPen(palette().color(QPalette::Text));
    p->drawRect(b.adjusted(0, 0, -1, -1));
    int cx = b.left() + buttonSide / 2, cy = b.top() + buttonSide / 2;
    p->drawLine(b.left() + 2, cy, b.right() - 2, cy);
    // The horizontal bar alone is a minus, for an expanded record; the second bar makes it a plus.
    if (!r.node->expanded)
        p->drawLine(cx, b.top() + 2, cx, b.bottom() - 2);
    p->restore();
}

void CnrView::drawLines(Cnr *c, QPainter *p, const Row &r, bool firstRow)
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
        // With an indent of 24, lines of depth 0 are at x = 4 + 12 = 16 and those of depth 1 at
        // 40; this one runs down in the children's column.
        int cx = columnX(r.depth + 1) + indent_ / 2;
        p->drawLine(cx, below, cx, row.bottom());
    }
    // An ancestor with a later sibling has a line passing through this row in its own column;
    // without it the line down to that sibling would have gaps.
    for (int up = r.parentRow; up >= 0 && up < static_cast<int>(c->rows.size()); up = c->rows[up].parentRow) {
        const Row &a = c->rows[up];
        if (a.moreBelow) {
            int ax = columnX(a.depth) + indent_ / 2;
            p->drawLine(ax, row.top(), ax, row.bottom());
        }
    }
    p->restore();
}

void CnrView::paintRow(Cnr *c, HPS hps, QPainter *p, const Row &r, bool firstRow)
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
    // The record being edited has the editor over its text, so the text is not drawn.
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
    // Kept for the next paint, when ownerDraws passes it to the owner as the old state.
    n->drawnAttr = attr;
}

int CnrView::lineCount(int rows)
{
    if (tree_)
        return rows;
    // A width of 300 with cells of 98 gives (300 - 4) / 98 = 3 columns. The line count rounds up:
    // 7 rows need (7 + 2) / 3 = 3 lines.
    columns_ = std::max(1, (viewWidth_ - margin) / cell_);
    return (rows + columns_ - 1) / columns_;
}

void repaint(Cnr *c)
{
    // update only schedules a paint, so many changes in a row are merged into one; view is null
    // once the widget is gone.
    if (c->view)
        c->view->update();
}

} // namespace pm::cnr
