// The container's records, state and widget, shared by its files:
// container.cpp (the CM_* messages and the window procedure), cnrrecords.cpp
// (records, sibling links, shown rows, emphasis), cnrview.cpp (the widget)
// and cnredit.cpp (the in-place editor). GUI thread, except DataLock's
// readers.
#ifndef PM_CNRPRIV_H
#define PM_CNRPRIV_H

#include "internal.h"
#include "pmcontainer.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <unordered_set>
#include <vector>

class QPainter;
class QScrollBar;

namespace pm::cnr {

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

inline Node *headerOf(PRECORDCORE r)
{
    return reinterpret_cast<Node *>(reinterpret_cast<char *>(r) - offsetof(Node, rec));
}

inline bool isPlace(const void *p, ULONG place)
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

Node *nextInItemOrder(Node *n);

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

// The owner's lock around its records' text and icon fields (WinSetContainerDataLock).
extern void (*dataLock)(void);
extern void (*dataUnlock)(void);

// Held while a record's text or icon fields are read and used.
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

Cnr *cnrOf(HWND hwnd);
Node *nodeOf(const Cnr *c, const void *p);
Node *insertedNode(const Cnr *c, const void *p);
bool stillInserted(const Cnr *c, Node *n);
void freeNode(Cnr *c, Node *n);
void deleteCnr(void *p);
void linkAfter(Cnr *c, Node *n, Node *parent, Node *after);
void unlink(Cnr *c, Node *n);
QString textOf(const Cnr *c, const RECORDCORE *r);
const std::vector<Row> &shownRows(Cnr *c);
int rowOf(Cnr *c, const Node *n);
void notifyEmphasis(Cnr *c, Node *n, ULONG changed);
void changeAttr(Cnr *c, Node *n, ULONG bits, bool on);
void moveCursor(Cnr *c, Node *n);
void selectOnly(Cnr *c, const std::vector<Node *> &keep);
void setTarget(Cnr *c, Node *n);
void setExpanded(Cnr *c, Node *n, bool expanded);

// [SECTION] Widget (cnrview.cpp)

enum class Part { None, TreeIcon, Icon, Text };

struct Hit {
    Node *node = nullptr;
    Part part = Part::None;
};

constexpr int pad = 4;       // around icons
constexpr int margin = 4;    // left of the first column
constexpr int textGap = 6;   // between an icon and its text
constexpr int buttonSide = 9;

class CnrView : public QWidget {
public:
    CnrView(HWND hwnd, QWidget *parent);
    void layoutNow();
    int top() const;
    int page() const { return page_; }
    int columns() const { return tree_ ? 1 : columns_; }
    int viewWidth() const { return viewWidth_; }
    void scrollToRow(int row);
    void scrollLines(int delta);
    QRect rowRect(int row) const;
    int columnX(int depth) const { return margin + depth * indent_; }
    QRect buttonRect(const Row &r) const;
    QRect iconRect(const Row &r) const;

    // A text as drawn: its box (the highlight), the lines inside it.
    struct Label {
        QRect rect;
        QRect lines;
        int flags;
        QString text;
    };
    Label labelOf(const Row &r, const QString &text) const;
    QRect textRect(const Row &r, const QString &text) const { return labelOf(r, text).rect; }
    Hit hitTest(QPoint q);

protected:
    bool focusNextPrevChild(bool) override { return false; }
    void resizeEvent(QResizeEvent *) override { layoutNow(); }
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override { update(); }
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void clickSelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods);
    void keySelect(Cnr *c, Node *n, Qt::KeyboardModifiers mods);
    void selectRange(Cnr *c, Node *n, bool add);
    static QPen dottedPen(const QColor &color);
    bool ownerDraws(Cnr *c, HPS hps, Node *n, ULONG attr, LONG part, const QRect &rect);
    HPOINTER iconHandle(const Cnr *c, const Node *n) const;
    void drawIcon(Cnr *c, QPainter *p, const Node *n, ULONG attr, const QRect &rect);
    void drawText(QPainter *p, ULONG attr, const Label &label);
    void drawButton(QPainter *p, const Row &r);
    void drawLines(Cnr *c, QPainter *p, const Row &r, bool firstRow);
    void paintRow(Cnr *c, HPS hps, QPainter *p, const Row &r, bool firstRow);
    int lineCount(int rows);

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

void repaint(Cnr *c);

// [SECTION] Editing (cnredit.cpp)

void closeEditorQuietly(Cnr *c);
void endEdit(Cnr *c, bool keep);

} // namespace pm::cnr

#endif
