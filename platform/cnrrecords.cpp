// Container records: each behind a small header in its own block, kept in
// sibling lists; the flat list of shown rows, rebuilt lazily after any
// change; emphasis and its notification.
//
// [SECTION] Records      allocation headers, sibling links, walks
// [SECTION] State        per-window data, shown rows, emphasis
#include "cnrpriv.h"

#include <cstdlib>

namespace pm::cnr {

// [SECTION] Records

// Depth first, filtered and collapsed records included.
Node *nextInItemOrder(Node *n)
{
    // A record without children passes to its next sibling, or to that of the nearest ancestor
    // that has one; null ends the walk.
    if (n->first)
        return n->first;
    for (; n; n = n->parent)
        if (n->next)
            return n->next;
    return nullptr;
}

static bool isWithin(const Node *n, const Node *ancestor)
{
    for (const Node *p = n; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

// [SECTION] State

Cnr *cnrOf(HWND hwnd)
{
    return static_cast<Cnr *>(pmControlData(hwnd));
}

Node *nodeOf(const Cnr *c, const void *p)
{
    auto *r = static_cast<PRECORDCORE>(const_cast<void *>(p));
    // The pointer is looked up before headerOf steps back to the header, so a value that is not
    // one of this container's records gives null without being dereferenced.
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
    // The set is asked first and by address alone, since n may point to freed memory; n->inserted
    // is read only once the record is known to exist.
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
    // The set holds inserted and merely allocated records, so this frees them all without walking
    // the tree.
    for (PRECORDCORE r : c->records)
        std::free(headerOf(r));
    delete c;
}

// A null after puts n first among its siblings, and a null parent means the root list. Only links
// change here: inserted, count and rowsDirty are the caller's to update.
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
    // The children stay attached to n, so its whole subtree leaves the list with it.
    n->parent = n->prev = n->next = nullptr;
}

void (*dataLock)(void);
void (*dataUnlock)(void);

QString textOf(const Cnr *c, const RECORDCORE *r)
{
    DataLock lock;
    return QString::fromUtf8(c->tree() ? readShared(r->pszTree) : readShared(r->pszIcon));
}

// Appends the shown siblings from first on, each followed by its expanded children; a filtered
// record hides its whole subtree. Rows refer to each other by index because push_back can move the
// array.
static void rebuildTree(Cnr *c, Node *first, int depth, int parentRow)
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
            // An expanded record at row 4 with no shown child leaves 5 rows, and 5 > 5 is false;
            // one shown child makes 6.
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
static void rebuildRows(Cnr *c)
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
    // A record that left the shown rows keeps its old row number, so the number counts only if
    // that row still holds this very node.
    if (!n || n->row < 0 || n->row >= static_cast<int>(rows.size()) || rows[n->row].node != n)
        return -1;
    return n->row;
}

void notifyEmphasis(Cnr *c, Node *n, ULONG changed)
{
    // Changes of the filter and target bits are masked out here and are not reported.
    changed &= notifiedEmphasis;
    if (!changed)
        return;
    NOTIFYRECORDEMPHASIS ne{c->hwnd, n ? &n->rec : nullptr, changed};
    pmNotifyOwner(c->hwnd, CN_EMPHASIS, &ne);
}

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
    // This comes last because the owner may remove the record from inside the notification; n is
    // not used after it.
    notifyEmphasis(c, n, old ^ now);
}

void moveCursor(Cnr *c, Node *n)
{
    Node *old = c->cursor;
    if (old == n)
        return;
    // Set before any notification, so an owner that moves the cursor again from inside one wins:
    // the test below then leaves n unmarked.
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
    // The marks spare a search of keep for each record. With A and B selected and keep holding B
    // and C, A is turned off and C on, while B does not change and causes no notification.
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
    // The old target may have been removed meanwhile, so it is checked before its bit is cleared.
    // The bit is changed directly and the owner is not told.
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
    // Collapsing can hide the cursor's row; the cursor then moves up to the collapsed record.
    if (!expanded && c->cursor && c->cursor != n && isWithin(c->cursor, n))
        moveCursor(c, n);
}

} // namespace pm::cnr

void WinSetContainerDataLock(void (*lock)(void), void (*unlock)(void))
{
    // Null switches locking off. The pair must not change while a DataLock is held, or its lock
    // and unlock calls would not match.
    pm::cnr::dataLock = lock;
    pm::cnr::dataUnlock = unlock;
}
