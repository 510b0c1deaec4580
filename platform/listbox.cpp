/* List box: the lines live in a vector owned by the window's state; a
 * small scroll area paints only the rows in view, so the debug log's list
 * grows without bound at a constant cost per line. Changes only mark the
 * view stale: its scroll bars follow the lines once, when it next paints,
 * takes input or the queue rests, not once per line of a burst.
 *
 * [SECTION] State
 * [SECTION] Widget
 * [SECTION] Window procedure */
#include "internal.h"
#include "pmlistbox.h"
#include "pmlog.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>

namespace {

/* [SECTION] State */

class ListView;

struct Item {
    std::string text;
    uintptr_t handle = 0;
    bool selected = false; /* LS_MULTIPLESEL only */
    int width = -1;        /* pixels, -1 until measured */
};

// One window's state, created in WM_CREATE and freed by deleteListBox. With multiple set, the
// selection lives in each item's flag; otherwise it is the single index in selected.
struct ListBox {
    HWND hwnd = 0;
    bool multiple = false;
    bool horzScroll = false;
    /* A log window drops its oldest line for every new one. */
    std::deque<Item> items;
    int selected = -1; /* single selection */
    // The row the keyboard moves from, -1 for none. Insertions and deletions shift it together
    // with selected so both stay on their lines.
    int cursor = -1;
    /* How many lines are how wide: the widest is known at once when the
     * widest line goes, as a log's oldest lines do one by one. */
    std::map<int, int> widths;
    // While true, widths is not to be trusted and insertions and deletions leave it alone; widest
    // rebuilds it.
    bool widthsStale = false;
    std::string text;
    // Turns null by itself when the widget is deleted, so code that may run after that tests it
    // first.
    QPointer<ListView> view;
};

ListBox *listBox(HWND hwnd)
{
    return static_cast<ListBox *>(pmControlData(hwnd));
}

int count(const ListBox *lb)
{
    return static_cast<int>(lb->items.size());
}

// The index must be valid: the multiple-selection case reads the item unchecked.
bool isSelected(const ListBox *lb, int i)
{
    return lb->multiple ? lb->items[i].selected : lb->selected == i;
}

// Folds ASCII letters only and compares the rest as unsigned bytes, so UTF-8 characters beyond
// ASCII sort after all ASCII ones. "Abc" comes before "abD" because c < d, and "ab" before "abc"
// because a prefix is smaller.
int compareNoCase(const std::string &a, const std::string &b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z')
            cb += 'a' - 'A';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

/* [SECTION] Widget */

class ListView : public QAbstractScrollArea {
public:
    explicit ListView(HWND hwnd, QWidget *parent) : QAbstractScrollArea(parent), hwnd_(hwnd)
    {
        setFocusPolicy(Qt::ClickFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setBackgroundRole(QPalette::Base);
        viewport()->setAutoFillBackground(true);
    }

    // Never below 1, since heights and positions are divided by it.
    int rowHeight() const { return std::max(1, fontMetrics().height()); }
    // Counts whole rows: a viewport 100 pixels high with rows of 16 gives 6, though a seventh is
    // partly painted.
    int pageRows() const { return std::max(1, viewport()->height() / rowHeight()); }
    int topRow() const { return verticalScrollBar()->value(); }

    /* A line of printable ASCII, as nearly every log line is, is measured
     * by its characters' advances, without shaping it. */
    int measure(Item &item)
    {
        if (item.width >= 0)
            return item.width;
        if (!advancesKnown_) {
            QFontMetricsF metrics(font());
            // One entry for each character from ' ' to '~', so 'A' (0x41) sits at 0x41 - 0x20 =
            // 33.
            for (size_t c = 0; c < advances_.size(); c++)
                advances_[c] = metrics.horizontalAdvance(QChar(char16_t(' ' + c)));
            advancesKnown_ = true;
        }
        qreal width = 0;
        for (unsigned char c : item.text) {
            // A control character or a byte from 0x7F up, as in any non-ASCII UTF-8 text, drops
            // the sum and has the whole line measured by Qt.
            if (c < ' ' || size_t(c - ' ') >= advances_.size()) {
                item.width = fontMetrics().horizontalAdvance(QString::fromUtf8(item.text));
                return item.width;
            }
            width += advances_[c - ' '];
        }
        // Rounds up once, after adding: three characters of 6.4 pixels make 19.2 and so 20, where
        // rounding each would give 21.
        item.width = static_cast<int>(std::ceil(width));
        return item.width;
    }

    int widest(ListBox *lb)
    {
        if (lb->widthsStale) {
            lb->widths.clear();
            for (Item &item : lb->items)
                lb->widths[measure(item)]++;
            lb->widthsStale = false;
        }
        // The map is ordered by width, so its last key is the widest line.
        return lb->widths.empty() ? 0 : lb->widths.rbegin()->first;
    }

    /* The lines changed; row, if not negative, is to come into view. */
    void markStale(int row = -1)
    {
        // Stored before the early return below, so the last row asked for in a burst wins; a call
        // without a row does not cancel an earlier request.
        if (row >= 0)
            pendingRow_ = row;
        // A thousand insertions in a row thus cost one repaint request and one queued sync.
        if (stale_)
            return;
        stale_ = true;
        viewport()->update();
        /* A list that is not painted (hidden, covered) follows once the
         * queue has rested. */
        QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
    }

    void sync()
    {
        if (!stale_)
            return;
        // Cleared first, because new scroll bar ranges can show or hide a bar, which resizes the
        // viewport and comes back here through resizeEvent.
        stale_ = false;
        updateScrollBars();
        if (pendingRow_ >= 0) {
            ListBox *lb = listBox(hwnd_);
            // The line may have been deleted since the request was made.
            if (lb && pendingRow_ < count(lb))
                scrollToRow(pendingRow_);
            pendingRow_ = -1;
        }
    }

    void updateScrollBars()
    {
        ListBox *lb = listBox(hwnd_);
        if (!lb)
            return;
        int page = pageRows();
        // The value is the top row, so the range ends where the last page is full: 100 lines at 10
        // to a page give 0 to 90.
        verticalScrollBar()->setRange(0, std::max(0, count(lb) - page));
        verticalScrollBar()->setPageStep(page);
        // Widths are measured only for a list that scrolls sideways; the others never pay for it.
        if (lb->horzScroll) {
            int extent = widest(lb) + 2 * margin;
            horizontalScrollBar()->setRange(0, std::max(0, extent - viewport()->width()));
            horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
            horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
        }
        // When paintEvent gets here through sync this asks for one more paint, but by then the
        // stale mark is gone and it does not go on.
        viewport()->update();
    }

    // Scrolls as little as possible. With top 5 and a page of 10, rows 5 to 14 are in view, so row
    // 15 moves the top to 15 - 10 + 1 = 6.
    void scrollToRow(int row)
    {
        int top = topRow(), page = pageRows();
        if (row < top)
            verticalScrollBar()->setValue(row);
        else if (row >= top + page)
            verticalScrollBar()->setValue(row - page + 1);
    }

    void showHorzScroll(bool on)
    {
        setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

protected:
    static constexpr int margin = 2;

    // Keeps Qt from moving the focus on Tab.
    bool focusNextPrevChild(bool) override { return false; }

    void paintEvent(QPaintEvent *) override
    {
        ListBox *lb = listBox(hwnd_);
        if (!lb)
            return;
        // Has to come before the scroll bars are read below, or the rows would be drawn from an
        // outdated top.
        sync();
        QPainter p(viewport());
        int h = rowHeight(), x = margin - horizontalScrollBar()->value();
        int width = viewport()->width();
        bool enabled = isEnabled();
        // Runs until y passes the lower edge, so a row cut off at the bottom is painted too and
        // the cost depends on the height, not on the number of lines.
        for (int row = topRow(), y = 0; row < count(lb) && y < viewport()->height(); row++, y += h) {
            QRect rect(0, y, width, h);
            bool sel = isSelected(lb, row);
            if (sel)
                p.fillRect(rect, palette().brush(enabled ? QPalette::Active : QPalette::Disabled,
                                                 QPalette::Highlight));
            p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled,
                                     sel ? QPalette::HighlightedText : QPalette::Text));
            p.drawText(QPointF(x, y + fontMetrics().ascent()), QString::fromUtf8(lb->items[row].text));
            if (row == lb->cursor && hasFocus()) {
                p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
                // One pixel less each way, since drawRect draws its right and bottom lines just
                // outside the given size.
                p.drawRect(rect.adjusted(0, 0, -1, -1));
            }
        }
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        // A new size changes the page without any line changing, so the mark is set by hand and
        // the scroll bars follow at once.
        stale_ = true;
        sync();
    }

    void changeEvent(QEvent *event) override
    {
        QAbstractScrollArea::changeEvent(event);
        // Both the character advances and the stored line widths belong to the old font; keeping
        // either would give the horizontal bar a wrong extent.
        if (event->type() == QEvent::FontChange) {
            advancesKnown_ = false;
            if (ListBox *lb = listBox(hwnd_)) {
                for (Item &item : lb->items)
                    item.width = -1;
                lb->widthsStale = true;
            }
            updateScrollBars();
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QAbstractScrollArea::focusInEvent(event);
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QAbstractScrollArea::focusOutEvent(event);
        viewport()->update();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Notifying the owner runs its procedure, which may destroy this window; the scope keeps
        // the widget alive until the handler has returned.
        PmProcScope scope;
        sync();
        ListBox *lb = listBox(hwnd_);
        if (!lb || lb->items.empty())
            return;
        // The moves below may leave the list at either end and are clamped at the end: Page Up
        // from row 3 with a page of 10 gives -7 and lands on row 0.
        int last = count(lb) - 1, row = std::max(lb->cursor, 0);
        switch (event->key()) {
        // With no cursor yet, Up and Down both start at the first line instead of moving from it.
        case Qt::Key_Up: row = lb->cursor < 0 ? 0 : row - 1; break;
        case Qt::Key_Down: row = lb->cursor < 0 ? 0 : row + 1; break;
        case Qt::Key_Home: row = 0; break;
        case Qt::Key_End: row = last; break;
        case Qt::Key_PageUp: row -= pageRows(); break;
        case Qt::Key_PageDown: row += pageRows(); break;
        case Qt::Key_Left:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return;
        case Qt::Key_Space:
            // Space toggles a line only in a multiple-selection list; in a single one the
            // selection already follows the cursor.
            if (lb->multiple && lb->cursor >= 0) {
                lb->items[lb->cursor].selected = !lb->items[lb->cursor].selected;
                viewport()->update();
                pmNotifyOwner(hwnd_, LN_SELECT, MPFROMHWND(hwnd_));
            }
            return;
        default:
            row = findByLetter(lb, event->text());
            if (row < 0)
                return;
        }
        moveCursor(lb, std::clamp(row, 0, last));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        if (event->button() != Qt::LeftButton)
            return;
        ListBox *lb = listBox(hwnd_);
        int row = rowAt(lb, event->position().y());
        // A click below the last line changes nothing.
        if (row < 0)
            return;
        if (lb->multiple) {
            lb->items[row].selected = !lb->items[row].selected;
            lb->cursor = row;
            viewport()->update();
            // Sent after flag and cursor are set, so an owner that queries the list from its
            // handler sees the new selection.
            pmNotifyOwner(hwnd_, LN_SELECT, MPFROMHWND(hwnd_));
        } else {
            moveCursor(lb, row);
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        ListBox *lb = listBox(hwnd_);
        if (!(event->buttons() & Qt::LeftButton) || lb->multiple)
            return;
        // Dragging past an edge counts as the nearest visible pixel: in a viewport 100 high, y =
        // 130 becomes 99. Below a short list rowAt still answers -1 and the cursor stays.
        int row = rowAt(lb, std::clamp<qreal>(event->position().y(), 0, viewport()->height() - 1));
        if (row >= 0 && row != lb->cursor)
            moveCursor(lb, row);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        // Qt sends this in place of the second press, so the first press has already dealt with
        // the selection and only LN_ENTER is left to send.
        ListBox *lb = listBox(hwnd_);
        if (event->button() == Qt::LeftButton && rowAt(lb, event->position().y()) >= 0)
            pmNotifyOwner(hwnd_, LN_ENTER, MPFROMHWND(hwnd_));
    }

private:
    std::array<qreal, 95> advances_{};
    bool advancesKnown_ = false;
    bool stale_ = false;
    int pendingRow_ = -1;

    int rowAt(const ListBox *lb, qreal y)
    {
        // Brings the scroll bars up to date first, so that the top row fits the lines as they are
        // now.
        sync();
        if (!lb || y < 0)
            return -1;
        // With top row 20 and rows of 16 pixels, y = 40 is row 20 + 2 = 22. Negative values are
        // refused above because the cast would round -0.5 to row 0.
        int row = topRow() + static_cast<int>(y) / rowHeight();
        return row < count(lb) ? row : -1;
    }

    int findByLetter(const ListBox *lb, const QString &typed) const
    {
        if (typed.isEmpty() || !typed[0].isPrint())
            return -1;
        QString letter = typed.left(1).toCaseFolded();
        int n = count(lb);
        for (int step = 1; step <= n; step++) {
            // Begins after the cursor and wraps round: with five lines and the cursor on 3 it
            // tries 4, 0, 1, 2 and then 3 itself. Typing the same letter again therefore steps
            // through the matches.
            int row = (std::max(lb->cursor, 0) + step) % n;
            if (QString::fromUtf8(lb->items[row].text).left(1).toCaseFolded() == letter)
                return row;
        }
        return -1;
    }

    /* In a single-selection box the selection follows the cursor. */
    void moveCursor(ListBox *lb, int row)
    {
        // Taken before selected is overwritten, so moving onto the line already selected sends no
        // LN_SELECT.
        bool changed = !lb->multiple && lb->selected != row;
        lb->cursor = row;
        if (!lb->multiple)
            lb->selected = row;
        scrollToRow(row);
        viewport()->update();
        // Must stay the last step: the owner may change the list or destroy the window, and lb is
        // not touched afterwards.
        if (changed)
            pmNotifyOwner(hwnd_, LN_SELECT, MPFROMHWND(hwnd_));
    }

    HWND hwnd_;
};

void deleteListBox(void *p)
{
    delete static_cast<ListBox *>(p);
}

/* The program may pass the negative constants as 16-bit halves. */
LONG indexFromMP(MPARAM mp)
{
    ULONG v = LONGFROMMP(mp);
    // Converts just 0xFFFD to 0xFFFF, so 0xFFFE becomes -2 while an index such as 40000 stays
    // positive. A full 32-bit 0xFFFFFFFE comes out as -2 through the plain cast.
    return v >= 0xFFFDu && v <= 0xFFFFu ? static_cast<SHORT>(v) : static_cast<LONG>(v);
}

bool validIndex(const ListBox *lb, LONG index)
{
    return index >= 0 && index < count(lb);
}

void refresh(ListBox *lb, int row = -1)
{
    if (lb->view)
        lb->view->markStale(row);
}

MRESULT insertItem(ListBox *lb, LONG where, const char *text)
{
    // An index equal to the count is allowed and appends. Below zero, the two sort constants are
    // told apart further down and any other accepted value leaves pos at the end.
    if (!text || where < LIT_SORTDESCENDING || where > count(lb)) {
        pmLog("list box: no insertion at %d\n", static_cast<int>(where));
        return MRFROMLONG(LIT_ERROR);
    }
    Item item;
    try {
        item.text = text;
        auto pos = lb->items.end();
        // The binary search needs lines already in that order. It finds the place after equal
        // lines: "b" goes into "A", "B", "c" at index 2.
        if (where == LIT_SORTASCENDING)
            pos = std::upper_bound(lb->items.begin(), lb->items.end(), item,
                                   [](const Item &a, const Item &b) { return compareNoCase(a.text, b.text) < 0; });
        else if (where == LIT_SORTDESCENDING)
            pos = std::upper_bound(lb->items.begin(), lb->items.end(), item,
                                   [](const Item &a, const Item &b) { return compareNoCase(a.text, b.text) > 0; });
        else if (where >= 0)
            pos = lb->items.begin() + where;
        // Worked out now because the insertion invalidates pos.
        int index = static_cast<int>(pos - lb->items.begin());
        // Measured before the item is moved into the list, so the stored item carries the width it
        // was counted under, which forgetWidth looks up later.
        if (lb->horzScroll && lb->view && !lb->widthsStale)
            lb->widths[lb->view->measure(item)]++;
        lb->items.insert(pos, std::move(item));
        // Lines from the insertion point on move down by one, and the selection goes with its
        // line; -1 is below every index and stays.
        if (lb->selected >= index)
            lb->selected++;
        if (lb->cursor >= index)
            lb->cursor++;
        refresh(lb);
        return MRFROMLONG(index);
    } catch (const std::bad_alloc &) {
        pmLog("list box: out of memory inserting a line\n");
        return MRFROMLONG(LIT_MEMERROR);
    }
}

// Takes one line out of the width counts. It must run while the item still has its old width, so
// before it is erased or given new text.
void forgetWidth(ListBox *lb, const Item &item)
{
    if (!lb->horzScroll || lb->widthsStale)
        return;
    auto it = lb->widths.find(item.width);
    // A width that was never counted means the map does not match the lines, so it is marked for
    // rebuilding. A count that drops to zero is erased, or widest would go on reporting a line
    // that is gone.
    if (it == lb->widths.end())
        lb->widthsStale = true;
    else if (--it->second == 0)
        lb->widths.erase(it);
}

MRESULT deleteItem(ListBox *lb, LONG index)
{
    // Answers the number of lines left; an invalid index removes nothing and gets the unchanged
    // count.
    if (!validIndex(lb, index))
        return MRFROMLONG(count(lb));
    forgetWidth(lb, lb->items[index]);
    lb->items.erase(lb->items.begin() + index);
    if (lb->selected == index)
        lb->selected = -1;
    else if (lb->selected > index)
        lb->selected--;
    // One step at most. Deleting the cursor's own line leaves it on the next line, or on the new
    // last one if it was at the end; for the only line it goes from 0 to -1.
    if (lb->cursor >= count(lb) || lb->cursor > index)
        lb->cursor--;
    refresh(lb);
    return MRFROMLONG(count(lb));
}

MRESULT selectItem(ListBox *lb, LONG index, bool select)
{
    // Deselecting LIT_NONE clears the whole selection in either mode; selecting it falls through
    // to the index check and fails.
    if (index == LIT_NONE && !select) {
        lb->selected = -1;
        for (Item &item : lb->items)
            item.selected = false;
    } else if (!validIndex(lb, index)) {
        return MRFROMLONG(FALSE);
    } else if (lb->multiple) {
        lb->items[index].selected = select;
    } else if (select) {
        lb->selected = index;
    } else if (lb->selected == index) {
        lb->selected = -1;
    }
    if (select)
        lb->cursor = index;
    // Only selecting brings the line into view. No LN_SELECT is sent from here: that notice is for
    // the user's keys and mouse.
    refresh(lb, select ? index : -1);
    return MRFROMLONG(TRUE);
}

LONG querySelection(const ListBox *lb, LONG after)
{
    if (!lb->multiple)
        return lb->selected > after ? lb->selected : LIT_NONE;
    // Lets a caller walk the selection by passing back the last answer: with 2 and 5 selected, -1
    // gives 2, 2 gives 5, and 5 gives LIT_NONE.
    for (int i = std::max<LONG>(after + 1, 0); i < count(lb); i++)
        if (lb->items[i].selected)
            return i;
    return LIT_NONE;
}

MRESULT queryItemText(const ListBox *lb, LONG index, LONG size, char *buffer)
{
    if (!validIndex(lb, index) || !buffer || size <= 0)
        return MRFROMLONG(0);
    const std::string &text = lb->items[index].text;
    // The size includes the closing zero: for "system" and a size of 5 the buffer gets "syst" and
    // a zero, and the answer is 4.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return MRFROMLONG(n);
}

MRESULT setWindowParams(ListBox *lb, const WNDPARAMS *wp)
{
    if (!wp || !(wp->fsStatus & WPM_TEXT))
        return MRFROMLONG(FALSE);
    // This is the window's own text, kept apart from the lines and not painted; a null pointer
    // empties it.
    lb->text.assign(wp->pszText ? wp->pszText : "", wp->pszText ? std::strlen(wp->pszText) : 0);
    return MRFROMLONG(TRUE);
}

MRESULT queryWindowParams(const ListBox *lb, WNDPARAMS *wp)
{
    return MRFROMLONG(pmAnswerTextQuery(wp, lb->text.data(), lb->text.size()));
}

bool usesKey(ULONG fs, USHORT chr, USHORT vkey)
{
    // Judged by the virtual key first, since a space arrives with both flags. Keys such as Enter,
    // Tab or Esc are refused here and so reach the default procedure.
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
        case VK_HOME: case VK_END: case VK_PAGEUP: case VK_PAGEDOWN: case VK_SPACE:
            return !(fs & (KC_CTRL | KC_ALT));
        default:
            return false;
        }
    }
    // A plain character serves the search by first letter; with Ctrl or Alt it is left to others,
    // mnemonics among them.
    return (fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT)) && chr > ' ' && chr != 0x7f;
}

/* [SECTION] Window procedure */

MRESULT listBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_CREATE has stored the state, hence the tests in the cases below.
    ListBox *lb = listBox(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        auto *state = new ListBox;
        state->hwnd = hwnd;
        state->multiple = cs->flStyle & LS_MULTIPLESEL;
        state->horzScroll = cs->flStyle & LS_HORZSCROLL;
        if (cs->pszText)
            state->text = cs->pszText;
        // Stored before the view is made, because the view finds its lines through the window
        // handle.
        pmSetControlData(hwnd, state, deleteListBox);
        state->view = new ListView(hwnd, pmChildParentWidget(pmParent(hwnd)));
        state->view->showHorzScroll(state->horzScroll);
        pmAttachWidget(hwnd, state->view);
        return MRFROMLONG(0);
    }
    case WM_CHAR:
        if (!usesKey(CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)))
            break;
        // Puts the original key event back on the view, whose keyPressEvent does the work.
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS:
        return lb ? setWindowParams(lb, static_cast<const WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case WM_QUERYWINDOWPARAMS:
        return lb ? queryWindowParams(lb, static_cast<WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case LM_QUERYITEMCOUNT:
        return MRFROMLONG(lb ? count(lb) : 0);
    case LM_INSERTITEM:
        return lb ? insertItem(lb, indexFromMP(mp1),
                               static_cast<const char *>(PVOIDFROMMP(mp2)))
                  : MRFROMLONG(LIT_ERROR);
    case LM_DELETEITEM:
        return lb ? deleteItem(lb, indexFromMP(mp1)) : MRFROMLONG(0);
    case LM_DELETEALL:
        if (lb) {
            lb->items.clear();
            lb->selected = lb->cursor = -1;
            lb->widths.clear();
            // An empty map is exact for an empty list, so nothing needs rebuilding.
            lb->widthsStale = false;
            refresh(lb);
        }
        return MRFROMLONG(TRUE);
    case LM_SELECTITEM:
        return lb ? selectItem(lb, indexFromMP(mp1), SHORT1FROMMP(mp2) != FALSE)
                  : MRFROMLONG(FALSE);
    case LM_QUERYSELECTION:
        return MRFROMLONG(lb ? querySelection(lb, indexFromMP(mp1)) : LIT_NONE);
    case LM_SETITEMTEXT: {
        LONG index = indexFromMP(mp1);
        auto *text = static_cast<const char *>(PVOIDFROMMP(mp2));
        if (!lb || !validIndex(lb, index) || !text)
            return MRFROMLONG(FALSE);
        Item &item = lb->items[index];
        // The old width is given back before the text changes, and the new one is counted below.
        // Selection and cursor stay where they are.
        forgetWidth(lb, item);
        item.text = text;
        item.width = -1;
        if (lb->horzScroll && lb->view && !lb->widthsStale)
            lb->widths[lb->view->measure(item)]++;
        refresh(lb);
        return MRFROMLONG(TRUE);
    }
    case LM_QUERYITEMTEXTLENGTH: {
        LONG index = indexFromMP(mp1);
        return MRFROMLONG(lb && validIndex(lb, index) ? static_cast<LONG>(lb->items[index].text.size()) : LIT_ERROR);
    }
    case LM_QUERYITEMTEXT:
        // Index and buffer size share mp1 as two 16-bit halves, so the index is taken from its
        // half and does not go through indexFromMP.
        return lb ? queryItemText(lb, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1),
                                  static_cast<char *>(PVOIDFROMMP(mp2)))
                  : MRFROMLONG(0);
    case LM_SETITEMHANDLE: {
        LONG index = indexFromMP(mp1);
        if (!lb || !validIndex(lb, index))
            return MRFROMLONG(FALSE);
        // The program's own value, stored and handed back without being looked at.
        lb->items[index].handle = reinterpret_cast<uintptr_t>(mp2);
        return MRFROMLONG(TRUE);
    }
    case LM_QUERYITEMHANDLE: {
        LONG index = indexFromMP(mp1);
        return lb && validIndex(lb, index) ? reinterpret_cast<MRESULT>(lb->items[index].handle) : MRFROMLONG(0);
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} /* namespace */

const PmClassDesc pmListBoxClass = { WC_LISTBOX, listBoxProc, CS_PUBLIC, 4 };
