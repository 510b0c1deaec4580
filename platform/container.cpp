// Container: records allocated here, kept in sibling lists, shown as an
// icon grid or a tree by one self-painting widget (cnrview.cpp); its
// records and state in cnrrecords.cpp, the in-place editor in cnredit.cpp,
// all sharing through cnrpriv.h.
//
// [SECTION] Messages     one function per CM_* message
// [SECTION] Window procedure
#include "cnrpriv.h"
#include "pmdrag.h"
#include "pmlog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// The owners' flag combinations are checked as whole numbers, so a header change that moves one
// flag stops the build instead of changing what the owners ask for.
static_assert((CV_ICON | CV_GRID | CA_TITLEREADONLY) == 0x00040084, "the session manager's view");
static_assert((CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW) == 0x00444044,
              "the buddy list's view");
static_assert((WS_VISIBLE | CCS_EXTENDSEL | CCS_AUTOPOSITION) == 0x80000009, "the buddy list's style");
static_assert(CMA_TREEICON == 0x400 && CMA_ICON == 0x800, "item ids the owner compares");

namespace pm::cnr {

// [SECTION] Messages

static MRESULT allocRecords(Cnr *c, ULONG extra, ULONG count)
{
    // Zero has to be refused because the return at the end takes the address of head's record.
    // 65535 passes, 65536 does not.
    if (count == 0 || count > 0xFFFF) {
        pmLog("WC_CONTAINER:  cannot allocate %u records.\n", static_cast<unsigned>(count));
        return 0;
    }
    Node *head = nullptr, *tail = nullptr;
    for (ULONG i = 0; i < count; i++) {
        // Node and the caller's extra bytes share one zeroed block, so the links and flags start
        // out null and clear without a constructor.
        auto *n = static_cast<Node *>(std::calloc(1, sizeof(Node) + extra));
        if (n) {
            try {
                // The set of known records can throw when it grows. The exception is turned into a
                // null node, which takes the same way out as a failed calloc; plain free is enough
                // there because the record was never entered.
                c->records.insert(&n->rec);
            } catch (...) {
                std::free(n);
                n = nullptr;
            }
        }
        // Allocation is all or nothing: the records already chained are freed again. The next
        // pointer is read before freeNode, since the node is gone afterwards.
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
        // -1 cannot be an index into the rows, so a fresh record has no place in the layout.
        n->row = -1;
        if (tail)
            tail->rec.preccNextRecord = &n->rec;
        else
            head = n;
        tail = n;
    }
    return MRFROMP(&head->rec);
}

// Works in two passes: the first only checks and marks, the second frees, so a refused call leaves
// each record as it was. The mark catches duplicates: for the list A, A the second A is already
// marked and the whole call fails before A could be freed twice.
static MRESULT freeRecords(Cnr *c, PRECORDCORE *list, ULONG count)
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
    // Marks are cleared on success and on refusal alike. One left behind would make a later free
    // or insert refuse that record.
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

// Parent, position and the whole chain are checked before the first link is made, so a refusal
// changes nothing. Returns the container's new total, or 0 when refused.
static MRESULT insertRecords(Cnr *c, PRECORDCORE first, const RECORDINSERT *ri)
{
    if (!ri || ri->cb < sizeof(RECORDINSERT) || ri->cRecordsInsert == 0)
        return MRFROMLONG(0);
    Node *parent = nullptr;
    if (ri->pRecordParent && !(parent = insertedNode(c, ri->pRecordParent)))
        return MRFROMLONG(0);
    Node *after;
    // pRecordOrder holds either a place constant or a record pointer, so the constants are tested
    // before it is looked up as a record. A null after means the front of the list, which is also
    // what CMA_END yields for an empty one. A real record must be a child of the same parent.
    if (isPlace(ri->pRecordOrder, CMA_FIRST))
        after = nullptr;
    else if (isPlace(ri->pRecordOrder, CMA_END))
        after = parent ? parent->last : c->last;
    else if (!(after = insertedNode(c, ri->pRecordOrder)) || after->parent != parent)
        return MRFROMLONG(0);
    std::vector<Node *> chain;
    bool ok = true;
    PRECORDCORE r = first;
    // Follows preccNextRecord for just the number of records asked for: with A linked to B and a
    // count of 1, only A goes in. A chain that loops back meets a marked record and is refused.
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
    // Moving after along keeps the chain's order: A, B inserted behind X become X, A, B.
    for (Node *n : chain) {
        linkAfter(c, n, parent, after);
        after = n;
        n->inserted = true;
        // A record that was in the container before comes back childless and collapsed.
        n->first = n->last = nullptr;
        n->expanded = false;
        // There is one cursor at most. The caller's flag counts only while no record has it, so of
        // two flagged records in a chain the first wins and the other loses the flag.
        if (n->rec.flRecordAttr & CRA_CURSORED) {
            if (c->cursor)
                n->rec.flRecordAttr &= ~CRA_CURSORED;
            else
                c->cursor = n;
        }
        // The target is tracked in c->target and set through setTarget, so a flag brought along by
        // the caller would match nothing and is dropped.
        n->rec.flRecordAttr &= ~CRA_TARGET;
        n->drawnAttr = n->rec.flRecordAttr;
    }
    c->count += static_cast<ULONG>(chain.size());
    // The rows are out of date even if the caller wants no repaint yet; the flag keeps that known
    // until the next layout.
    c->rowsDirty = true;
    if (ri->fInvalidateRecord)
        repaint(c);
    return MRFROMLONG(c->count);
}

// Lists root and its descendants, parents before children, by following links instead of
// recursing, so a deep tree costs no stack. Root R with children A and B, and A1 below A, gives R,
// A, A1, B.
static void collectSubtree(Node *root, std::vector<Node *> &out)
{
    out.push_back(root);
    Node *n = root->first;
    while (n) {
        out.push_back(n);
        if (n->first) {
            n = n->first;
            continue;
        }
        // Climbs until a node has a next sibling, but never past root; otherwise root's own
        // siblings would be collected too.
        while (n != root && !n->next)
            n = n->parent;
        n = n == root ? nullptr : n->next;
    }
}

// Clears the container's pointers to a record that is leaving. It has to run before the node may
// be freed, or cursor, anchor, target or editing would point at released memory.
static void forget(Cnr *c, Node *n)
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

// Removes records together with their subtrees and returns how many remain, or -1 if the list is
// bad. The list is checked in full before the first record is taken out.
static MRESULT removeRecords(Cnr *c, PRECORDCORE *list, ULONG count, ULONG flags)
{
    std::vector<Node *> roots;
    // A count of zero means everything; the top level is enough, as each root brings its
    // descendants.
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
        // A list may name a record twice, or a parent and its child. For A and its child A1,
        // removing A takes both and lowers the count by 2, so A1 must be skipped here; with
        // CMA_FREE its memory is already gone.
        if (!stillInserted(c, root))
            continue;
        gone.clear();
        collectSubtree(root, gone);
        unlink(c, root);
        for (Node *n : gone) {
            forget(c, n);
            n->inserted = false;
            n->first = n->last = nullptr;
            // Only root went through unlink, so the links of its descendants are cleared here.
            if (n != root)
                n->parent = n->prev = n->next = nullptr;
            n->rec.flRecordAttr &= ~(CRA_CURSORED | CRA_TARGET);
        }
        c->count -= static_cast<ULONG>(gone.size());
        // Without CMA_FREE the records stay allocated and can be inserted again or given to
        // CM_FREERECORD.
        if (flags & CMA_FREE)
            for (Node *n : gone)
                freeNode(c, n);
    }
    c->rowsDirty = true;
    if (flags & CMA_INVALIDATE)
        repaint(c);
    return MRFROMLONG(c->count);
}

// Two results must be kept apart: null means there is no such neighbour, -1 means the question was
// wrong. Both orders are accepted and give the same answer.
static MRESULT queryRecord(Cnr *c, PRECORDCORE record, USHORT cmd, USHORT order)
{
    auto *const error = reinterpret_cast<PRECORDCORE>(-1);
    if (order != CMA_ITEMORDER && order != CMA_ZORDER)
        return MRFROMP(error);
    auto out = [](Node *n) { return MRFROMP(n ? &n->rec : nullptr); };
    if (cmd == CMA_FIRST)
        return out(c->first);
    if (cmd == CMA_LAST)
        return out(c->last);
    // The first and last queries are answered above without looking at record; the rest need one
    // that is inserted.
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

// Handles the bits one at a time, removing each from the set once dealt with, and leaves the rest
// to changeAttr. The later steps ask stillInserted again, so a record that left the container
// during an earlier step is not touched.
static MRESULT setEmphasis(Cnr *c, PRECORDCORE record, bool on, ULONG bits)
{
    // No record means the container's background, which can carry source emphasis only. The owner
    // is notified only on a real change.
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
    // One bit outside settableEmphasis refuses the whole request before anything changes.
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
        // Switching off clears the target only if this record holds it; another record's target
        // stays.
        setTarget(c, on ? n : c->target == n ? nullptr : c->target);
        bits &= ~CRA_TARGET;
    }
    // With single selection, selecting a record must replace the previous one. Deselecting needs
    // no such care and goes to changeAttr below.
    if ((bits & CRA_SELECTED) && on && c->single() && stillInserted(c, n)) {
        selectOnly(c, {n});
        bits &= ~CRA_SELECTED;
    }
    if (bits && stillInserted(c, n))
        changeAttr(c, n, bits, on);
    return MRFROMLONG(TRUE);
}

// The search begins behind the given record, so an owner can list all matches by passing each
// result back in until it gets null. A record must have every requested bit; -1 reports a starting
// record that is not inserted.
static MRESULT queryEmphasis(Cnr *c, PRECORDCORE after, ULONG bits)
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

static MRESULT invalidateRecords(Cnr *c, PRECORDCORE *list, ULONG count)
{
    if (count && !list)
        return MRFROMLONG(FALSE);
    // One unknown record refuses the call. Otherwise the listed records are not treated singly:
    // all rows are laid out anew, so a count of zero refreshes the container as well.
    for (ULONG i = 0; i < count; i++)
        if (!insertedNode(c, list[i]))
            return MRFROMLONG(FALSE);
    c->rowsDirty = true;
    repaint(c);
    return MRFROMLONG(TRUE);
}

// A null filter shows every record again. The filter must leave the records in place, because the
// walk continues from n after the call.
static MRESULT filterRecords(Cnr *c, PFNFILTER filter, PVOID storage)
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

static MRESULT setCnrInfo(Cnr *c, const CNRINFO *info, ULONG which)
{
    if (!info)
        return MRFROMLONG(FALSE);
    // An open edit ends while the old view attributes still hold. Setting the same attributes
    // again leaves the editor alone.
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

// Copies no more than the caller's buffer holds and returns the bytes written: a size of 4 gets
// the first 4 bytes.
static MRESULT queryCnrInfo(const Cnr *c, CNRINFO *out, ULONG size)
{
    if (!out)
        return MRFROMLONG(0);
    CNRINFO info{sizeof(CNRINFO), c->attr, c->count, c->lineSpacing, c->treeIndent};
    ULONG n = std::min<ULONG>(size, sizeof info);
    std::memcpy(out, &info, n);
    return MRFROMLONG(n);
}

static MRESULT queryRecordRect(Cnr *c, PRECTL out, const QUERYRECORDRECT *q)
{
    if (!out || !q || !c->view)
        return MRFROMLONG(FALSE);
    Node *n = insertedNode(c, q->pRecord);
    if (!n)
        return MRFROMLONG(FALSE);
    CnrView *v = c->view;
    // Rows may be stale, for instance after an insert without repaint, so the layout is brought up
    // to date before the row is looked up.
    v->layoutNow();
    int row = rowOf(c, n);
    // An inserted record can still be without a row, and then it has no rectangle.
    if (row < 0)
        return MRFROMLONG(FALSE);
    const Row &r = c->rows[row];
    QString text = textOf(c, &n->rec);
    QRect rect;
    // The requested parts are united into one rectangle, and a part that does not apply adds
    // nothing. Asking only for the tree button of a record with no shown child therefore ends
    // empty and returns FALSE.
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
static Node *nodeAtDesktop(Cnr *c, MPARAM mp2)
{
    if (!c->view)
        return nullptr;
    // The halves of mp2 are unsigned; the cast restores the sign for points left of or below the
    // desktop's origin, so 0xFFF6 becomes -10.
    POINTL pt{static_cast<SHORT>(SHORT1FROMMP(mp2)), static_cast<SHORT>(SHORT2FROMMP(mp2))};
    if (!WinMapWindowPoints(HWND_DESKTOP, c->hwnd, &pt, 1))
        return nullptr;
    // Presentation Manager counts y upwards from the bottom edge, Qt downwards from the top: in a
    // view 100 high, y 0 becomes 99.
    QPoint q(pt.x, c->view->height() - 1 - pt.y);
    return c->view->hitTest(q).node;
}

// Passes the drag on to the owner with the record under the pointer and returns its answer. On a
// drop the target emphasis goes before the owner is told; while dragging it is set only after the
// owner has answered DOR_DROP, and only if the record survived the notification.
static MRESULT dragMessage(Cnr *c, ULONG msg, MPARAM mp1, MPARAM mp2)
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
static bool usesKey(const Cnr *c, USHORT fs, USHORT chr, USHORT vkey)
{
    // Tested ahead of the editing case, so Tab and Backtab stay with the owner even while a text
    // is being edited.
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
        // The function keys are numbered in sequence: this is F2, and VK_F1 + 9 below is F10,
        // taken only with Shift.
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

static MRESULT containerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_CREATE has attached the state, so the container's messages check it and answer
    // with their own failure value.
    Cnr *c = cnrOf(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        auto *state = new Cnr;
        state->hwnd = hwnd;
        state->style = cs ? cs->flStyle : pmWindowStyle(hwnd);
        // From here on cnrOf can find the state, and deleteCnr is registered to dispose of it.
        // This comes before the view is built for the same window.
        pmSetControlData(hwnd, state, deleteCnr);
        state->view = new CnrView(hwnd, pmChildParentWidget(pmParent(hwnd)));
        pmAttachWidget(hwnd, state->view);
        return MRFROMLONG(0);
    }
    case WM_CHAR:
        if (!c || !usesKey(c, CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)))
            break;
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    PM_MOUSE_MESSAGE_CASES:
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
        // Count and flags share mp2, 16 bits each, so one message can name at most 65535 records.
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
        // Success is judged by whether this record is now the one being edited, not merely by
        // having asked the view.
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

} // namespace pm::cnr

// Everything above is static, so this descriptor is the way in to the container's code.
const PmClassDesc pmContainerClass = { WC_CONTAINER, pm::cnr::containerProc, CS_PUBLIC, 4 };
