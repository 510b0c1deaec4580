// Containers: records and their addresses, sibling order, walks, removal,
// filtering, emphasis and its notifications, and the container's own
// input (clicks, keys, in-place editing) driven through the queue, owner
// drawing and drag-over answers per record.
#include "internal.h"
#include "pmcolor.h"
#include "pmcontainer.h"
#include "pmdrag.h"
#include "pmgpi.h"
#include "pmresource.h"
#include "pmtest.h"

#include <QImage>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives a container whose owner is the test's client window. The client procedure stores what it
// is told in the global lists notes, drawn and keysAtOwner, and answers according to globals a
// test sets beforehand. The fixtures wrap the container's messages in helpers, and
// ContainerInputTest adds six root rows for mouse and keyboard tests. A test acts, settles the
// queue and compares the lists; as these are global and keep growing, it clears them before the
// step it wants to judge.
constexpr USHORT cnrId = 1;
// This view has CA_OWNERDRAW and the icon view has not, so the tests that read drawn stay in the
// tree view.
constexpr ULONG treeView = CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW;
constexpr ULONG iconView = CV_ICON | CV_GRID | CA_TITLEREADONLY;

// The program's record: RECORDCORE and fields of its own.
struct TestRecord {
    // Must stay the first member: the container knows a record by the address of its RECORDCORE,
    // and asTest turns that address back into the whole record.
    RECORDCORE core;
    int tag;
    void *node;
};

TestRecord *asTest(PRECORDCORE r)
{
    // Valid for records that alloc made, because they have the extra room behind the core. On a
    // record allocated without it, tag and node would lie outside the memory.
    return reinterpret_cast<TestRecord *>(r);
}

// One WM_CONTROL as the owner saw it. Fields that do not belong to the code stay null or zero, so
// a null record at CN_ENTER, for instance, means that the container named none.
struct Note {
    USHORT code;
    PRECORDCORE record;
    ULONG mask;       // CN_EMPHASIS
    ULONG fKey;       // CN_ENTER
    // Points to the record's text pointer, not to the text, so reading through it later gives what
    // the record holds by then. It is null at CN_ENDEDIT when no new text was stored.
    PSZ *ppszText;    // CN_REALLOCPSZ, CN_ENDEDIT
    ULONG cbText;
    // A copy taken during the notification, so it still tells what the owner could read then, even
    // if the record's text changes afterwards.
    std::string text; // *ppszText at CN_ENDEDIT
    PDRAGINFO drag;
};

// One WM_DRAWITEM, copied field by field, since the OWNERITEM it came from belongs to the sender
// and need not outlast the message. A record gives several entries per paint, told apart by
// idItem.
struct Drawn {
    PRECORDCORE record;
    LONG idItem;
    RECTL rcl;
    ULONG fsAttribute;
    ULONG fsAttributeOld;
};

std::vector<Note> notes;
std::vector<Drawn> drawn;
std::vector<ULONG> keysAtOwner; // virtual keys of key presses, modifiers aside
bool ownerDrawsIcons;
bool acceptNewText;
// Buffers handed out at CN_REALLOCPSZ. Records point into them after an accepted edit, so they are
// kept until TearDown has destroyed the container.
std::vector<char *> ownerBuffers;
// Answers for CN_DRAGOVER and CN_DROP by record. A record without an entry, and the empty area
// with its null record, are refused.
std::map<PRECORDCORE, MRESULT> dragAnswers;

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CONTROL: {
        Note n{SHORT2FROMMP(mp1), nullptr, 0, 0, nullptr, 0, {}, nullptr};
        switch (n.code) {
        case CN_EMPHASIS: {
            auto *e = static_cast<PNOTIFYRECORDEMPHASIS>(PVOIDFROMMP(mp2));
            n.record = e->pRecord;
            n.mask = e->fEmphasisMask;
            break;
        }
        case CN_ENTER: {
            auto *e = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
            n.record = e->pRecord;
            n.fKey = e->fKey;
            break;
        }
        case CN_CONTEXTMENU:
            n.record = static_cast<PRECORDCORE>(PVOIDFROMMP(mp2));
            break;
        case CN_BEGINEDIT:
        case CN_REALLOCPSZ:
        case CN_ENDEDIT: {
            auto *e = static_cast<PCNREDITDATA>(PVOIDFROMMP(mp2));
            n.record = e->pRecord;
            n.ppszText = e->ppszText;
            n.cbText = e->cbText;
            // Both pointers are tested because an edit that stored nothing is reported with a null
            // ppszText. The text is read at CN_ENDEDIT, as the new text is not yet in the record
            // at the two earlier codes.
            if (n.code == CN_ENDEDIT && e->ppszText && *e->ppszText)
                n.text = *e->ppszText;
            // These codes return from here, since the answer to CN_REALLOCPSZ decides the edit;
            // the note must be stored before that, or it would be lost.
            notes.push_back(n);
            if (n.code == CN_REALLOCPSZ && acceptNewText) {
                // cbText leaves out the terminating zero: for "Robert" it is 6 and 7 bytes are
                // allocated. The owner supplies just the room; the container copies the text in
                // after the TRUE answer.
                char *buffer = static_cast<char *>(std::malloc(e->cbText + 1));
                ownerBuffers.push_back(buffer);
                *e->ppszText = buffer;
                return MRFROMLONG(TRUE);
            }
            // For CN_REALLOCPSZ this refuses the new text, and the record keeps its old pointer.
            return MRFROMLONG(FALSE);
        }
        case CN_DRAGOVER:
        case CN_DROP: {
            auto *d = static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2));
            n.record = d->pRecord;
            n.drag = d->pDragInfo;
            notes.push_back(n);
            auto it = dragAnswers.find(d->pRecord);
            return it == dragAnswers.end() ? MRFROM2SHORT(DOR_NODROP, DO_DEFAULT) : it->second;
        }
        }
        notes.push_back(n);
        return 0;
    }
    case WM_DRAWITEM: {
        auto *oi = static_cast<POWNERITEM>(PVOIDFROMMP(mp2));
        auto *info = reinterpret_cast<PCNRDRAWITEMINFO>(oi->hItem);
        // Stored before the decision below, so drawn also lists the parts that the owner leaves to
        // the container.
        drawn.push_back({info->pRecord, oi->idItem, oi->rclItem, oi->fsAttribute, oi->fsAttributeOld});
        if (oi->idItem != CMA_ICON || !ownerDrawsIcons)
            return MRFROMLONG(FALSE);
        // Fills the whole rectangle with a pure red, which the drawing test then looks for pixel
        // by pixel. The TRUE answer tells the container to leave out its own icon.
        GpiSetColor(oi->hps, CLR_RED);
        POINTL at{oi->rclItem.xLeft, oi->rclItem.yBottom};
        GpiMove(oi->hps, &at);
        POINTL corner{oi->rclItem.xRight, oi->rclItem.yTop};
        GpiBox(oi->hps, DRO_FILL, &corner, 0, 0);
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR:
        // Modifier keys are left out because a Ctrl or Shift combination also sends the modifier's
        // own key message. Without the test, keysAtOwner would not stay empty in the navigation
        // tests.
        if (!(CHARMSG_FS(mp1) & KC_KEYUP) && CHARMSG_VKEY(mp2) != VK_SHIFT && CHARMSG_VKEY(mp2) != VK_CTRL &&
            CHARMSG_VKEY(mp2) != VK_ALT)
            keysAtOwner.push_back(CHARMSG_VKEY(mp2));
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::vector<Note> notesOf(USHORT code)
{
    std::vector<Note> out;
    for (const Note &n : notes)
        if (n.code == code)
            out.push_back(n);
    return out;
}

// The callback for CM_FILTER: TRUE keeps a record visible, FALSE hides it. The storage pointer is
// a set of the tags to hide and must still exist when the message is handled, which for a posted
// message is later than the call.
BOOL hideTagged(PRECORDCORE r, PVOID storage)
{
    auto *hidden = static_cast<std::set<int> *>(storage);
    return !hidden->count(asTest(r)->tag);
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        static BOOL registered = WinRegisterClass(hab, "Container Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Container Test Client", "Container test",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 600, 460, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        cnr = makeContainer(WS_VISIBLE | CCS_EXTENDSEL | CCS_AUTOPOSITION);
        ASSERT_NE(cnr, 0u);
        // The view is set before the queue settles, so the notes cleared below include whatever
        // creation and the change of view caused.
        setView(cnr, treeView);
        icon = WinLoadPointer(HWND_DESKTOP, 0, 20);
        settle();
        clearNotes();
        // These are globals, so a value left by an earlier test would change the owner's answers
        // in this one.
        ownerDrawsIcons = false;
        acceptNewText = false;
        dragAnswers.clear();
    }

    void TearDown() override
    {
        // The frame goes first, because the container's records still refer to the icon and may
        // point into ownerBuffers. Freeing either of them earlier would leave a paint during the
        // destruction with dead handles or text.
        WinDestroyWindow(frame);
        WinDestroyPointer(icon);
        pmPump(10);
        for (char *b : ownerBuffers)
            std::free(b);
        ownerBuffers.clear();
    }

    // The usual container spans x from 10 to 410, so tests that need a second one put it at 420
    // with another id.
    HWND makeContainer(ULONG style, USHORT id = cnrId, LONG x = 10)
    {
        return WinCreateWindow(client, WC_CONTAINER, nullptr, style, x, 60, 400, 380, client, HWND_TOP,
                               id, nullptr, nullptr);
    }

    static void setView(HWND hwnd, ULONG attr)
    {
        // The flag in mp2 says that the window attributes are the field to take over; the zeros in
        // the others are not meant as settings.
        CNRINFO info{sizeof(CNRINFO), attr, 0, 0, 0};
        WinSendMsg(hwnd, CM_SETCNRINFO, &info, MPFROMLONG(CMA_FLWINDOWATTR));
    }

    static void clearNotes()
    {
        notes.clear();
        drawn.clear();
        keysAtOwner.clear();
    }

    void settle() { pmSettle(client); }

    // Makes a record but does not insert it. The text is not copied: the record points to the
    // caller's string, which has to live as long as the record uses it. Both text pointers are
    // set, so the record reads the same in the tree and the icon view.
    TestRecord *alloc(HWND hwnd, const char *text, int tag = 0)
    {
        // The container adds its own RECORDCORE to the size it is asked for, so just the
        // difference is passed: the room for tag and node.
        auto *r = asTest(static_cast<PRECORDCORE>(
            WinSendMsg(hwnd, CM_ALLOCRECORD, MPFROMLONG(sizeof(TestRecord) - sizeof(RECORDCORE)), MPFROMLONG(1))));
        if (r) {
            r->core.pszTree = r->core.pszIcon = const_cast<PSZ>(text);
            r->core.hptrIcon = icon;
            r->tag = tag;
        }
        return r;
    }

    // Returns the number of records now in the container, or 0 if the insertion was refused. The
    // order field holds either a small CMA_ constant or the address of the sibling to insert
    // behind; a given after therefore wins over order.
    static ULONG insert(HWND hwnd, TestRecord *r, TestRecord *parent = nullptr, ULONG order = CMA_END,
                        TestRecord *after = nullptr)
    {
        RECORDINSERT ri{sizeof(RECORDINSERT),
                        after ? &after->core : reinterpret_cast<PRECORDCORE>(static_cast<uintptr_t>(order)),
                        parent ? &parent->core : nullptr, TRUE, CMA_TOP, 1};
        return LONGFROMMR(WinSendMsg(hwnd, CM_INSERTRECORD, r ? &r->core : nullptr, &ri));
    }

    TestRecord *add(const char *text, TestRecord *parent = nullptr, int tag = 0)
    {
        TestRecord *r = alloc(cnr, text, tag);
        // A non-fatal check, as the fatal ones of Google Test return without a value and cannot be
        // used in a function that returns the record.
        EXPECT_NE(insert(cnr, r, parent), 0u);
        return r;
    }

    // Three kinds of result: a record, null when there is none in that direction, and -1 for a
    // request the container refuses. Callers have to test for -1 before they use the pointer.
    static PRECORDCORE query(HWND hwnd, const void *r, USHORT cmd)
    {
        return static_cast<PRECORDCORE>(
            WinSendMsg(hwnd, CM_QUERYRECORD, const_cast<void *>(r), MPFROM2SHORT(cmd, CMA_ITEMORDER)));
    }

    // Texts of the children of parent (null: the root), in item order.
    std::vector<std::string> children(TestRecord *parent)
    {
        std::vector<std::string> out;
        PRECORDCORE r = parent ? query(cnr, parent, CMA_FIRSTCHILD) : query(cnr, nullptr, CMA_FIRST);
        // Stops at null, the regular end, and at -1, which must not be followed as an address.
        while (r && r != reinterpret_cast<PRECORDCORE>(-1)) {
            out.push_back(r->pszTree);
            r = query(cnr, r, CMA_NEXT);
        }
        return out;
    }

    // Walks from the last child to the first but puts each text in front, so the result reads
    // forwards. If it equals children(parent), the links in both directions agree.
    std::vector<std::string> childrenBackwards(TestRecord *parent)
    {
        std::vector<std::string> out;
        PRECORDCORE r = parent ? query(cnr, parent, CMA_LASTCHILD) : query(cnr, nullptr, CMA_LAST);
        while (r && r != reinterpret_cast<PRECORDCORE>(-1)) {
            out.insert(out.begin(), r->pszTree);
            r = query(cnr, r, CMA_PREV);
        }
        return out;
    }

    // Takes the answer to CM_QUERYRECORDRECT as visibility: it is FALSE for filtered records, for
    // children of a collapsed parent and for parts a record does not have. The rectangle is in the
    // container's y-up coordinates and stays zero unless the container fills it in.
    bool shown(const TestRecord *r, ULONG part = CMA_ICON, RECTL *out = nullptr)
    {
        QUERYRECORDRECT q{sizeof q, const_cast<PRECORDCORE>(&r->core), part};
        RECTL rcl{};
        BOOL ok = LONGFROMMR(WinSendMsg(cnr, CM_QUERYRECORDRECT, &rcl, &q));
        if (out)
            *out = rcl;
        return ok;
    }

    // Counts the inserted records at all levels, filtered ones too, but not those merely
    // allocated.
    ULONG count()
    {
        CNRINFO info{};
        WinSendMsg(cnr, CM_QUERYCNRINFO, &info, MPFROMSHORT(sizeof info));
        return info.cRecords;
    }

    std::vector<PRECORDCORE> withEmphasis(ULONG bits)
    {
        std::vector<PRECORDCORE> out;
        // The search starts from the CMA_FIRST constant passed as a pointer, then each hit becomes
        // the starting point of the next search, until null ends it. The result is thus in item
        // order.
        void *from = reinterpret_cast<void *>(static_cast<uintptr_t>(CMA_FIRST));
        while (auto *r = static_cast<PRECORDCORE>(WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, from, MPFROMSHORT(bits)))) {
            out.push_back(r);
            from = r;
        }
        return out;
    }

    // A point of the container (y-up window coordinates) in its top-level window.
    static QPoint windowPoint(HWND hwnd, LONG x, LONG y)
    {
        QWidget *w = pmWidget(hwnd);
        // Qt counts y from the top and the container from the bottom. With a height of 380, y = 5
        // becomes 380 - 1 - 5 = 374. The point is then moved into the top-level window, since that
        // is where the test input is sent.
        return w->mapTo(w->window(), QPoint(x, w->height() - 1 - y));
    }

    // The part must be shown; a hidden record has no rectangle, the check fails and the point
    // means nothing.
    QPoint centreOf(const TestRecord *r, ULONG part)
    {
        RECTL rcl;
        EXPECT_TRUE(shown(r, part, &rcl));
        return windowPoint(cnr, (rcl.xLeft + rcl.xRight) / 2, (rcl.yBottom + rcl.yTop) / 2);
    }

    // Near the lower right corner of the 400 by 380 container. Rows are 40 high, so the six rows
    // of the input tests end 240 below the top and leave this point free.
    QPoint emptyPoint() { return windowPoint(cnr, 390, 5); }

    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(windowOf(cnr), button, mods, at);
        settle();
    }

    // Sent to the top-level window and passed on to the focus widget, so the container or its
    // editor needs the focus first.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(windowOf(cnr), k, mods);
        settle();
    }

    void focusContainer()
    {
        WinSetFocus(HWND_DESKTOP, cnr);
        settle();
    }

    // Renders the widget at once into an image. Tests also call it just to force a paint and with
    // it the WM_DRAWITEM messages, without waiting for one from the window system.
    QImage grab() { return pmWidget(cnr)->grab().toImage(); }

    HWND frame = 0;
    HWND client = 0;
    HWND cnr = 0;
    HPOINTER icon = 0;
};

// [SECTION] Records and their order

TEST_F(ContainerTest, AllocationIsZeroFilledWithRoomForTheCallersFields)
{
    const struct {
        ULONG extra;
        ULONG count;
    } cases[] = {{0, 1}, {24, 1}, {16, 3}, {4096, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.extra) + " extra bytes, " + std::to_string(c.count) + " records");
        auto *first = static_cast<PRECORDCORE>(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(c.extra), MPFROMLONG(c.count)));
        ASSERT_NE(first, nullptr);
        std::set<PRECORDCORE> seen;
        PRECORDCORE r = first;
        for (ULONG i = 0; i < c.count; i++) {
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(seen.insert(r).second);
            EXPECT_EQ(r->cb, sizeof(RECORDCORE));
            // Builds the record as it should be: all zero but for its size and its link. A link in
            // the middle is copied from the record itself, because following it in the next round
            // is the real check; the last one has to be null.
            RECORDCORE expected{};
            expected.cb = sizeof(RECORDCORE);
            expected.preccNextRecord = i + 1 < c.count ? r->preccNextRecord : nullptr;
            EXPECT_EQ(std::memcmp(r, &expected, sizeof expected), 0);
            auto *extra = reinterpret_cast<unsigned char *>(r + 1);
            EXPECT_TRUE(std::all_of(extra, extra + c.extra, [](unsigned char b) { return b == 0; }));
            // Marks the room just found to be zero. If two records of one allocation overlapped,
            // the zero check of the next record would run into this pattern.
            std::memset(extra, 0xA5, c.extra);
            r = r->preccNextRecord;
        }
        EXPECT_EQ(r, nullptr);
        std::vector<PRECORDCORE> all(seen.begin(), seen.end());
        EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_FREERECORD, all.data(), MPFROMLONG(all.size()))), (ULONG)TRUE);
    }
    // Asking for no records gives null instead of an empty allocation.
    EXPECT_EQ(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(0)), nullptr);
}

TEST_F(ContainerTest, RecordsKeepTheirAddressAndFieldsThroughInsertionAndRemoval)
{
    TestRecord *kept = add("kept", nullptr, 77);
    kept->node = kept;
    // So many insertions give the container's own tables reason to grow. The record's address must
    // not change with them, because the program keeps pointers to it and its node field here
    // points to itself.
    for (int i = 0; i < 2000; i++)
        add("filler");
    PRECORDCORE one = &kept->core;
    // Without CMA_FREE the record leaves the container but its memory stays with the program. The
    // container then refuses it as a starting point and accepts it for a new insertion, which
    // brings the count back to 2001.
    WinSendMsg(cnr, CM_REMOVERECORD, &one, MPFROM2SHORT(1, CMA_INVALIDATE));
    EXPECT_EQ(query(cnr, kept, CMA_NEXT), reinterpret_cast<PRECORDCORE>(-1));
    EXPECT_EQ(insert(cnr, kept, nullptr, CMA_FIRST), 2001u);
    EXPECT_EQ(query(cnr, nullptr, CMA_FIRST), &kept->core);
    EXPECT_EQ(kept->tag, 77);
    EXPECT_EQ(kept->node, kept);
    EXPECT_STREQ(kept->core.pszTree, "kept");
}

TEST_F(ContainerTest, SiblingsKeepTheOrderOfTheirInsertion)
{
    // With CMA_FIRST each new record goes in front of the ones before: A, then B A, then C B A.
    const struct {
        const char *name;
        ULONG order;
        std::vector<std::string> expected;
    } cases[] = {
        {"first among siblings", CMA_FIRST, {"C", "B", "A"}},
        {"at the end", CMA_END, {"A", "B", "C"}},
    };
    for (const auto &c : cases) {
        for (bool underParent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (underParent ? " under a parent" : " at the root"));
            // A null list with a count of 0 removes all records, so each round starts empty;
            // CMA_FREE releases them too.
            WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
            TestRecord *parent = underParent ? add("P") : nullptr;
            for (const char *t : {"A", "B", "C"})
                EXPECT_NE(insert(cnr, alloc(cnr, t), parent, c.order), 0u);
            EXPECT_EQ(children(parent), c.expected);
            EXPECT_EQ(childrenBackwards(parent), c.expected);
            if (parent) {
                PRECORDCORE kid = query(cnr, parent, CMA_FIRSTCHILD);
                EXPECT_EQ(query(cnr, kid, CMA_PARENT), &parent->core);
                // A root record has no parent and the answer is null, which differs from the -1 of
                // a refused query.
                EXPECT_EQ(query(cnr, parent, CMA_PARENT), nullptr);
            }
        }
    }
    TestRecord *a = asTest(query(cnr, nullptr, CMA_FIRST));
    TestRecord *after = alloc(cnr, "after P");
    // The last round left P with its three children, four records in all, so this one is the
    // fifth. It goes behind P at the root and not behind P's children.
    EXPECT_EQ(insert(cnr, after, nullptr, 0, a), 5u);
    EXPECT_EQ(children(nullptr), (std::vector<std::string>{"P", "after P"}));
}

TEST_F(ContainerTest, InsertionFailsWithoutChangingAnything)
{
    HWND other = makeContainer(WS_VISIBLE, 2, 420);
    TestRecord *parent = add("parent");
    TestRecord *child = add("child", parent);
    TestRecord *loose = alloc(cnr, "loose");
    TestRecord *foreign = alloc(other, "foreign");
    // A record that could be inserted. It is used wherever the parent or sibling is at fault, so
    // that nothing else explains the refusal.
    TestRecord *fresh = alloc(cnr, "fresh");
    RECORDINSERT zero{sizeof(RECORDINSERT), reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 0};
    const struct {
        const char *name;
        TestRecord *record;
        TestRecord *parent;
        TestRecord *after;
    } cases[] = {
        {"record already inserted", child, nullptr, nullptr},
        {"record of another container", foreign, nullptr, nullptr},
        {"parent never inserted", fresh, loose, nullptr},
        {"parent of another container", fresh, foreign, nullptr},
        {"sibling under another parent", fresh, nullptr, child},
        {"no record", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insert(cnr, c.record, c.parent, CMA_END, c.after), 0u);
        // A refused insertion must leave both the count and the sibling lists as they were, not
        // half linked.
        EXPECT_EQ(count(), 2u);
        EXPECT_EQ(children(nullptr), (std::vector<std::string>{"parent"}));
        EXPECT_EQ(children(parent), (std::vector<std::string>{"child"}));
    }
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_INSERTRECORD, &fresh->core, &zero)), 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_INSERTRECORD, &fresh->core, nullptr)), 0u);
    // The record refused several times above now goes in as the third, so the failed attempts left
    // no mark on it.
    EXPECT_EQ(insert(cnr, fresh, parent, CMA_FIRST), 3u);
    WinDestroyWindow(other);
}

TEST_F(ContainerTest, WalksIncludeFilteredRecordsAndRefuseOtherRecords)
{
    TestRecord *group = add("group");
    for (const char *t : {"a", "b", "c"})
        add(t, group);
    // The first child and then the group itself are filtered. The walks still return them, as they
    // follow the records the program inserted and not what is on view.
    TestRecord *hidden = asTest(query(cnr, group, CMA_FIRSTCHILD));
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, hidden, MPFROM2SHORT(TRUE, CRA_FILTERED));
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, group, MPFROM2SHORT(TRUE, CRA_FILTERED));
    EXPECT_EQ(children(group), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(children(nullptr), (std::vector<std::string>{"group"}));

    HWND other = makeContainer(WS_VISIBLE, 2, 420);
    TestRecord *foreign = alloc(other, "foreign");
    EXPECT_NE(insert(other, foreign), 0u);
    TestRecord *loose = alloc(cnr, "loose");
    auto *const error = reinterpret_cast<PRECORDCORE>(-1);
    for (USHORT cmd : {CMA_NEXT, CMA_PREV, CMA_PARENT, CMA_FIRSTCHILD, CMA_LASTCHILD}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(query(cnr, foreign, cmd), error);
        EXPECT_EQ(query(cnr, loose, cmd), error);
        // A null record is fine for CMA_FIRST and CMA_LAST, which start at the root, but these
        // commands need a record to start from.
        EXPECT_EQ(query(cnr, nullptr, cmd), error);
    }
    // The record and command are good here, but the flag is not CMA_ITEMORDER, and that alone gets
    // the query refused.
    EXPECT_EQ(WinSendMsg(cnr, CM_QUERYRECORD, group, MPFROM2SHORT(CMA_NEXT, 0x4000)), error);
    WinDestroyWindow(other);
}

TEST_F(ContainerTest, RemovingAParentTakesItsSubtree)
{
    TestRecord *first = add("first");
    TestRecord *parent = add("parent");
    for (const char *t : {"a", "b", "c"})
        add(t, add(t, parent));
    TestRecord *last = add("last");
    WinSendMsg(cnr, CM_EXPANDTREE, parent, 0);
    // Puts the cursor inside the subtree about to go, so the removal has to give up the cursor too
    // instead of keeping a pointer to freed memory.
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, query(cnr, parent, CMA_FIRSTCHILD), MPFROM2SHORT(TRUE, CRA_CURSORED));
    ASSERT_EQ(count(), 9u);
    PRECORDCORE list[] = {&parent->core};
    // The result is what remains: 9 records less the parent and its 6 descendants leave 2.
    EXPECT_EQ((LONG)LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, list, MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE))), 2);
    EXPECT_EQ(children(nullptr), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(query(cnr, first, CMA_NEXT), &last->core);
    EXPECT_TRUE(withEmphasis(CRA_CURSORED).empty());
    // A paint straight after the removal would run into any reference to the freed records that
    // the container still held.
    grab();

    TestRecord *loose = alloc(cnr, "loose");
    // A good record stands before one that was never inserted. The call must check the whole list
    // before it acts, so first has to survive the refusal.
    PRECORDCORE bad[] = {&first->core, &loose->core};
    EXPECT_EQ((LONG)LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, bad, MPFROM2SHORT(2, CMA_FREE))), -1);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(children(nullptr), (std::vector<std::string>{"first", "last"}));
}

/* Another thread may re-point a record's text while holding the owner's
 * lock; painting reads the texts only while holding it too. */
int dataLockDepth, dataLockTaken;

TEST_F(ContainerTest, TextsAreReadUnderTheOwnersDataLock)
{
    dataLockDepth = dataLockTaken = 0;
    // The callbacks are passed as plain functions, so the lambdas cannot capture and count in
    // globals. Depth goes up and down with the lock, while taken just grows.
    WinSetContainerDataLock([] { dataLockDepth++, dataLockTaken++; }, [] { dataLockDepth--; });
    add("first");
    grab();
    // The callbacks are withdrawn before the results are judged, so that later tests paint without
    // them.
    WinSetContainerDataLock(nullptr, nullptr);
    EXPECT_GT(dataLockTaken, 0);
    // Zero means that each lock taken was released again. A lock left held after painting would
    // block the other thread for good.
    EXPECT_EQ(dataLockDepth, 0);
}

TEST_F(ContainerTest, FreeRecordRefusesInsertedRecords)
{
    TestRecord *inserted = add("inserted");
    TestRecord *loose = alloc(cnr, "loose");
    // The loose record comes first, so a call that freed as it went would have released it before
    // it met the inserted one.
    PRECORDCORE mixed[] = {&loose->core, &inserted->core};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_FREERECORD, mixed, MPFROMLONG(2))), (ULONG)FALSE);
    EXPECT_EQ(query(cnr, nullptr, CMA_FIRST), &inserted->core);
    // The same record twice in one list must be refused as a whole, or its memory would be freed
    // twice.
    PRECORDCORE twice[] = {&loose->core, &loose->core};
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_FREERECORD, twice, MPFROMLONG(2))), (ULONG)FALSE);
    // With a count of 1 the list covers just the loose record. Freeing it now succeeds, which
    // shows that the two refusals left it alone.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_FREERECORD, mixed, MPFROMLONG(1))), (ULONG)TRUE);
    PRECORDCORE removed = &inserted->core;
    WinSendMsg(cnr, CM_REMOVERECORD, &removed, MPFROM2SHORT(1, 0));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_FREERECORD, &removed, MPFROMLONG(1))), (ULONG)TRUE);
    EXPECT_EQ(count(), 0u);
}

// [SECTION] Filtering

TEST_F(ContainerTest, FilterHidesRecordsWithTheirSubtrees)
{
    // Groups 1 and 2 with buddies 11, 12 and 21, 22.
    TestRecord *g1 = add("g1", nullptr, 1), *g2 = add("g2", nullptr, 2);
    TestRecord *b11 = add("b11", g1, 11), *b12 = add("b12", g1, 12);
    TestRecord *b21 = add("b21", g2, 21), *b22 = add("b22", g2, 22);
    for (TestRecord *g : {g1, g2})
        WinSendMsg(cnr, CM_EXPANDTREE, g, 0);
    std::vector<TestRecord *> all{g1, g2, b11, b12, b21, b22};
    const struct {
        const char *name;
        std::set<int> hidden;
        bool posted;
        std::set<int> shownTags;
    } cases[] = {
        {"one buddy, sent", {12}, false, {1, 2, 11, 21, 22}},
        {"one buddy, posted", {21}, true, {1, 2, 11, 12, 22}},
        {"a group hides its buddies", {1}, false, {2, 21, 22}},
        {"a group and its buddies, posted", {2, 21, 22}, true, {1, 11, 12}},
        {"nothing", {}, false, {1, 2, 11, 12, 21, 22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy the callback's untyped pointer can refer to, as the table is const. It also has
        // to outlive the posted message, which is handled in the settle call inside this round.
        std::set<int> hidden = c.hidden;
        if (c.posted) {
            EXPECT_TRUE(WinPostMsg(cnr, CM_FILTER, reinterpret_cast<MPARAM>(&hideTagged), &hidden));
            settle();
        } else {
            WinSendMsg(cnr, CM_FILTER, reinterpret_cast<MPARAM>(&hideTagged), &hidden);
        }
        for (TestRecord *r : all) {
            SCOPED_TRACE(r->core.pszTree);
            // The flag is set just on records the callback refused, whereas visibility depends on
            // the ancestors too. With {1} hidden, b11 is not flagged, yet it is not shown because
            // its group is not. Each pass replaces the one before, so tag 12, hidden in the first
            // round, is back in the second.
            EXPECT_EQ((r->core.flRecordAttr & CRA_FILTERED) != 0, c.hidden.count(r->tag) != 0);
            EXPECT_EQ(shown(r), c.shownTags.count(r->tag) != 0);
        }
        EXPECT_EQ(count(), 6u);
    }
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, g1, MPFROM2SHORT(TRUE, CRA_FILTERED));
    EXPECT_FALSE(shown(g1));
    EXPECT_FALSE(shown(b11));
    EXPECT_TRUE(shown(g2));
    // A filter without a callback clears the flag on all records, also where it was set by message
    // and not by a filter.
    WinSendMsg(cnr, CM_FILTER, nullptr, nullptr);
    for (TestRecord *r : all)
        EXPECT_TRUE(shown(r)) << r->core.pszTree;
}

TEST_F(ContainerTest, RecordsAllocatedHiddenStayHiddenUntilFiltered)
{
    TestRecord *r = alloc(cnr, "new buddy");
    // Set before the insertion, so the record never flashes up. It stays hidden until a filter
    // pass judges it, and the empty set below lets it through.
    r->core.flRecordAttr = CRA_FILTERED;
    ASSERT_NE(insert(cnr, r, nullptr, CMA_FIRST), 0u);
    EXPECT_FALSE(shown(r));
    std::set<int> none;
    WinPostMsg(cnr, CM_FILTER, reinterpret_cast<MPARAM>(&hideTagged), &none);
    settle();
    EXPECT_TRUE(shown(r));
}

// [SECTION] Emphasis

TEST_F(ContainerTest, EmphasisIsQueriedInItemOrderAndReportedToTheOwner)
{
    TestRecord *g = add("g"), *a = add("a", g), *b = add("b"), *c = add("c", g);
    clearNotes();
    // The steps build on each other. Notes come for real changes alone, so repeating a step gives
    // none. Moving the cursor gives two, first for the record that loses it and then for the one
    // that gets it. Two bits changed in one call arrive as one mask, and a null record with
    // CRA_SOURCE means the container's background.
    const struct {
        const char *name;
        TestRecord *record;
        BOOL on;
        ULONG bits;
        std::vector<std::pair<TestRecord *, ULONG>> expected; // CN_EMPHASIS (record, mask)
    } steps[] = {
        {"in use set by the program", a, TRUE, CRA_INUSE, {{a, CRA_INUSE}}},
        {"the same again", a, TRUE, CRA_INUSE, {}},
        {"select b", b, TRUE, CRA_SELECTED, {{b, CRA_SELECTED}}},
        {"select c and mark it in use", c, TRUE, CRA_SELECTED | CRA_INUSE, {{c, CRA_SELECTED | CRA_INUSE}}},
        {"cursor to a", a, TRUE, CRA_CURSORED, {{a, CRA_CURSORED}}},
        {"cursor moves to b", b, TRUE, CRA_CURSORED, {{a, CRA_CURSORED}, {b, CRA_CURSORED}}},
        {"source emphasis", g, TRUE, CRA_SOURCE, {{g, CRA_SOURCE}}},
        {"source off", g, FALSE, CRA_SOURCE, {{g, CRA_SOURCE}}},
        {"filtering is not emphasis", g, TRUE, CRA_FILTERED, {}},
        {"background source", nullptr, TRUE, CRA_SOURCE, {{nullptr, CRA_SOURCE}}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        clearNotes();
        EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_SETRECORDEMPHASIS, s.record, MPFROM2SHORT(s.on, s.bits))),
                  (ULONG)TRUE);
        std::vector<Note> got = notesOf(CN_EMPHASIS);
        ASSERT_EQ(got.size(), s.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].record, s.expected[i].first ? &s.expected[i].first->core : nullptr);
            EXPECT_EQ(got[i].mask, s.expected[i].second);
        }
    }
    // Depth first: g, a, c, b.
    EXPECT_EQ(withEmphasis(CRA_SELECTED), (std::vector<PRECORDCORE>{&c->core, &b->core}));
    EXPECT_EQ(withEmphasis(CRA_INUSE), (std::vector<PRECORDCORE>{&a->core, &c->core}));
    // Asking for two bits finds the records that have both: b is selected but not in use, a is in
    // use but not selected, so c alone is left.
    EXPECT_EQ(withEmphasis(CRA_SELECTED | CRA_INUSE), (std::vector<PRECORDCORE>{&c->core}));
    EXPECT_EQ(withEmphasis(CRA_CURSORED), (std::vector<PRECORDCORE>{&b->core}));
    EXPECT_EQ(withEmphasis(CRA_FILTERED), (std::vector<PRECORDCORE>{&g->core}));
    TestRecord *loose = alloc(cnr, "loose");
    EXPECT_EQ(WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, loose, MPFROMSHORT(CRA_SELECTED)), (MRESULT)-1);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_SETRECORDEMPHASIS, loose, MPFROM2SHORT(TRUE, CRA_SELECTED))),
              (ULONG)FALSE);
    // Source emphasis may go to the background, but selection needs a record, so a null one fails
    // here.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_SETRECORDEMPHASIS, nullptr, MPFROM2SHORT(TRUE, CRA_SELECTED))),
              (ULONG)FALSE);
}

// [SECTION] Input

class ContainerInputTest : public ContainerTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, as it creates the container and the icon that add
        // needs.
        ContainerTest::SetUp();
        for (const char *t : {"r0", "r1", "r2", "r3", "r4", "r5"})
            rows.push_back(add(t));
        settle();
        clearNotes();
    }

    std::vector<std::string> selected()
    {
        std::vector<std::string> out;
        for (PRECORDCORE r : withEmphasis(CRA_SELECTED))
            out.push_back(r->pszTree);
        return out;
    }

    std::string cursored()
    {
        std::vector<PRECORDCORE> c = withEmphasis(CRA_CURSORED);
        // More than one cursored record also gives "none", so a cursor left behind on an old row
        // fails the comparison.
        return c.size() == 1 ? c[0]->pszTree : "none";
    }

    std::vector<TestRecord *> rows;
};

TEST_F(ContainerInputTest, ClicksSelectWithExtendedSelection)
{
    // Plain clicks select one row; Ctrl toggles one; both set the anchor for Shift, which replaces
    // the selection by the range from there. After r1 and Ctrl on r3 the anchor is r3, so Shift on
    // r5 gives r3 to r5 and drops r1. The second Ctrl on r3 takes it out but still moves the
    // cursor there. The plain click on r2 makes it the anchor, so Shift on r0 gives r0 to r2. A
    // click on the empty area clears the selection and leaves the cursor.
    const struct {
        int row; // -1: the empty area
        Qt::KeyboardModifiers mods;
        std::vector<std::string> selected;
        std::string cursor;
    } steps[] = {
        {1, {}, {"r1"}, "r1"},
        {3, Qt::ControlModifier, {"r1", "r3"}, "r3"},
        {5, Qt::ShiftModifier, {"r3", "r4", "r5"}, "r5"},
        {1, Qt::ControlModifier, {"r1", "r3", "r4", "r5"}, "r1"},
        {3, Qt::ControlModifier, {"r1", "r4", "r5"}, "r3"},
        {2, {}, {"r2"}, "r2"},
        {0, Qt::ShiftModifier, {"r0", "r1", "r2"}, "r0"},
        {-1, {}, {}, "r0"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE("click on row " + std::to_string(s.row));
        click(s.row < 0 ? emptyPoint() : centreOf(rows[s.row], CMA_TEXT), Qt::LeftButton, s.mods);
        EXPECT_EQ(selected(), s.selected);
        EXPECT_EQ(cursored(), s.cursor);
    }
    std::vector<Note> emphasis = notesOf(CN_EMPHASIS);
    ASSERT_FALSE(emphasis.empty());
    EXPECT_EQ(emphasis[0].record, &rows[1]->core);
    EXPECT_EQ(emphasis[0].mask, (ULONG)CRA_SELECTED);
    // The first click reports the selection before the cursor.
    EXPECT_EQ(emphasis[1].mask, (ULONG)CRA_CURSORED);
}

TEST_F(ContainerInputTest, KeysMoveTheCursorAndExtendTheSelection)
{
    focusContainer();
    // With no cursor yet, the first Down lands on r0. Plain moves select the new row alone, Shift
    // extends from r1, and Ctrl moves the cursor without touching the selection. Space then
    // toggles the row under the cursor, which takes r4 out. All six rows fit into the view, so
    // PageDown reaches r5 at once.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> selected;
        std::string cursor;
    } steps[] = {
        {Qt::Key_Down, {}, {"r0"}, "r0"},
        {Qt::Key_Down, {}, {"r1"}, "r1"},
        {Qt::Key_Down, Qt::ShiftModifier, {"r1", "r2"}, "r2"},
        {Qt::Key_End, Qt::ShiftModifier, {"r1", "r2", "r3", "r4", "r5"}, "r5"},
        {Qt::Key_Up, Qt::ControlModifier, {"r1", "r2", "r3", "r4", "r5"}, "r4"},
        {Qt::Key_Space, {}, {"r1", "r2", "r3", "r5"}, "r4"},
        {Qt::Key_Home, {}, {"r0"}, "r0"},
        {Qt::Key_PageDown, {}, {"r5"}, "r5"},
        {Qt::Key_Up, {}, {"r4"}, "r4"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(static_cast<int>(s.key));
        key(s.key, s.mods);
        EXPECT_EQ(selected(), s.selected);
        EXPECT_EQ(cursored(), s.cursor);
    }
    EXPECT_TRUE(keysAtOwner.empty());
    for (Qt::Key k : {Qt::Key_Tab, Qt::Key_Escape})
        key(k);
    // Keys the container has no use for go on to the owner, and Tab must not make Qt move the
    // focus away.
    EXPECT_EQ(keysAtOwner, (std::vector<ULONG>{VK_TAB, VK_ESC}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), cnr);
}

TEST_F(ContainerInputTest, DoubleClickAndEnterOpenTheRecord)
{
    focusContainer();
    QTest::mouseDClick(windowOf(cnr), Qt::LeftButton, {}, centreOf(rows[2], CMA_ICON));
    settle();
    // A double click beside the records is reported with a null record. It leaves the cursor on
    // r2, which is why both Enter keys below still name that row.
    QTest::mouseDClick(windowOf(cnr), Qt::LeftButton, {}, emptyPoint());
    settle();
    key(Qt::Key_Return);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    std::vector<Note> enter = notesOf(CN_ENTER);
    ASSERT_EQ(enter.size(), 4u);
    EXPECT_EQ(enter[0].record, &rows[2]->core);
    EXPECT_EQ(enter[0].fKey, (ULONG)FALSE);
    EXPECT_EQ(enter[1].record, nullptr);
    for (int i : {2, 3}) {
        EXPECT_EQ(enter[i].record, &rows[2]->core) << "the cursored record";
        EXPECT_EQ(enter[i].fKey, (ULONG)TRUE);
    }
    EXPECT_TRUE(keysAtOwner.empty());
}

TEST_F(ContainerInputTest, ContextMenuNamesTheRecordAndLeavesTheSelection)
{
    click(centreOf(rows[0], CMA_TEXT));
    // The click on r0 has changed the selection and cursor; its notes must go, since the test
    // later expects no CN_EMPHASIS at all.
    clearNotes();
    click(centreOf(rows[3], CMA_ICON), Qt::RightButton);
    click(emptyPoint(), Qt::RightButton);
    focusContainer();
    // From the keyboard the menu belongs to the cursored record, still r0, because the right click
    // on r3 moved neither the cursor nor the selection.
    key(Qt::Key_F10, Qt::ShiftModifier);
    key(Qt::Key_Menu);
    std::vector<Note> menu = notesOf(CN_CONTEXTMENU);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].record, &rows[3]->core);
    EXPECT_EQ(menu[1].record, nullptr);
    EXPECT_EQ(menu[2].record, &rows[0]->core);
    EXPECT_EQ(menu[3].record, &rows[0]->core);
    EXPECT_TRUE(notesOf(CN_EMPHASIS).empty());
    EXPECT_EQ(selected(), (std::vector<std::string>{"r0"}));
}

TEST_F(ContainerInputTest, TreeButtonsExpandAndCollapse)
{
    // A new parent starts collapsed, so the child has no rectangle until the button of r1 is
    // clicked.
    TestRecord *kid = add("kid", rows[1]);
    EXPECT_FALSE(shown(kid));
    click(centreOf(rows[1], CMA_TREEICON));
    EXPECT_TRUE(shown(kid));
    EXPECT_TRUE(selected().empty()) << "the button does not select";
    click(centreOf(rows[1], CMA_TREEICON));
    EXPECT_FALSE(shown(kid));
    EXPECT_FALSE(shown(rows[0], CMA_TREEICON)) << "no button without children";
}

// [SECTION] Editing

TEST_F(ContainerInputTest, EditingFollowsTheBufferProtocol)
{
    // Somewhere for the focus to go in the case that ends an edit by losing it. It starts at 450,
    // to the right of the container's edge at 410.
    HWND button = WinCreateWindow(client, WC_BUTTON, "Other", WS_VISIBLE, 450, 60, 100, 30, client, HWND_TOP,
                                  9, nullptr, nullptr);
    enum Open { Message, F2, AltClick };
    enum End { Enter, FocusLoss, Escape };
    // accept is what the owner would answer, stored is what must come of it. They differ where the
    // owner is never asked: after Escape, and when nothing was typed.
    const struct {
        const char *name;
        ULONG view;
        Open open;
        const char *typed; // null: nothing typed
        End end;
        bool accept;
        bool stored;
    } cases[] = {
        {"accepted with Enter", treeView, Message, "Robert", Enter, true, true},
        {"refused", treeView, Message, "Robert", Enter, false, false},
        {"accepted when the focus leaves", treeView, F2, "Bob", FocusLoss, true, true},
        {"cancelled with Escape", treeView, Message, "Bob", Escape, true, false},
        {"unchanged text", treeView, AltClick, nullptr, Enter, true, false},
        {"icon view", iconView, Message, "Icons", Enter, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setView(cnr, c.view);
        TestRecord *r = rows[2];
        const char *old = "r2";
        // The round before may have left the record pointing to an owner's buffer. Both texts are
        // set back to a known address, so the comparisons below can tell an untouched pointer from
        // a replaced one.
        r->core.pszTree = r->core.pszIcon = const_cast<PSZ>(old);
        // The editor changes the text of the current view: pszTree in the tree and pszIcon in the
        // icon view.
        PSZ *field = c.view == treeView ? &r->core.pszTree : &r->core.pszIcon;
        acceptNewText = c.accept;
        focusContainer();
        clearNotes();
        if (c.open == Message) {
            CNREDITDATA ed{sizeof ed, cnr, &r->core, nullptr, nullptr, 0, cnrId};
            EXPECT_EQ(LONGFROMMR(WinSendMsg(cnr, CM_OPENEDIT, &ed, 0)), (ULONG)TRUE);
        } else if (c.open == F2) {
            // F2 carries no record, so the cursor has to be on the row to be edited first.
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, r, MPFROM2SHORT(TRUE, CRA_CURSORED));
            key(Qt::Key_F2);
        } else {
            click(centreOf(r, CMA_TEXT), Qt::LeftButton, Qt::AltModifier);
        }
        settle();
        ASSERT_EQ(notesOf(CN_BEGINEDIT).size(), 1u);
        // The typed text replaces the old one. For "Robert" the owner is later asked for 6 bytes
        // and not for 8, so the editor must open with "r2" selected.
        for (const char *t = c.typed; t && *t; t++)
            QTest::keyClick(windowOf(cnr), *t);
        settle();
        if (c.end == Enter)
            key(Qt::Key_Return);
        else if (c.end == Escape)
            key(Qt::Key_Escape);
        else
            WinSetFocus(HWND_DESKTOP, button);
        settle();
        std::vector<Note> realloc = notesOf(CN_REALLOCPSZ), end = notesOf(CN_ENDEDIT);
        // The owner is asked for room once if there is a new text to store. Leaving the editor
        // counts as accepting it, Escape drops it.
        bool changed = c.typed && c.end != Escape;
        ASSERT_EQ(realloc.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(realloc[0].record, &r->core);
            EXPECT_EQ(realloc[0].ppszText, field);
            EXPECT_EQ(realloc[0].cbText, std::strlen(c.typed));
        }
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(end[0].record, &r->core);
        if (c.stored) {
            // Compares addresses: the record must point to the very buffer the owner gave for this
            // edit, not to a copy of the container's own.
            EXPECT_EQ(*field, ownerBuffers.back());
            EXPECT_STREQ(*field, c.typed);
            EXPECT_EQ(end[0].ppszText, field);
            EXPECT_EQ(end[0].text, c.typed);
        } else {
            // The field has to keep its old pointer, and the text behind it must be unchanged too,
            // as an editor could have written into it directly.
            EXPECT_EQ(*field, old);
            EXPECT_STREQ(old, "r2");
            EXPECT_EQ(end[0].ppszText, nullptr);
        }
        EXPECT_TRUE(keysAtOwner.empty());
        EXPECT_EQ(notesOf(CN_ENTER).size(), 0u) << "Enter belongs to the editor";
    }
}

// [SECTION] Owner drawing and painting

TEST_F(ContainerTest, OwnerDrawsTheIconOfEveryShownRecord)
{
    TestRecord *g = add("g"), *hiddenGroup = add("hidden group");
    TestRecord *a = add("a", g), *b = add("b", g), *filtered = add("filtered", g);
    add("under hidden", hiddenGroup);
    WinSendMsg(cnr, CM_EXPANDTREE, g, 0);
    WinSendMsg(cnr, CM_EXPANDTREE, hiddenGroup, 0);
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, filtered, MPFROM2SHORT(TRUE, CRA_FILTERED));
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, hiddenGroup, MPFROM2SHORT(TRUE, CRA_FILTERED));
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "the owner draws" : "the container draws");
        ownerDrawsIcons = owner;
        clearNotes();
        // One paint, and with it the WM_DRAWITEM messages that the checks below go through.
        QImage image = grab();
        std::map<PRECORDCORE, Drawn> icons;
        for (const Drawn &d : drawn) {
            if (d.idItem == CMA_ICON) {
                EXPECT_TRUE(icons.emplace(d.record, d).second) << "one icon per record and paint";
            }
        }
        // g, a and b. The filtered child, the hidden group and the record below that group are
        // left out, although both groups are expanded.
        EXPECT_EQ(icons.size(), 3u);
        for (TestRecord *r : {g, a, b}) {
            SCOPED_TRACE(r->core.pszTree);
            ASSERT_TRUE(icons.count(&r->core));
            RECTL want;
            ASSERT_TRUE(shown(r, CMA_ICON, &want));
            const Drawn &d = icons[&r->core];
            // The rectangle given to the owner equals the one a query returns, so an owner can
            // draw in the same place where the container finds its clicks.
            EXPECT_EQ(std::memcmp(&d.rcl, &want, sizeof want), 0);
            EXPECT_EQ(d.rcl.xRight - d.rcl.xLeft, 32);
            EXPECT_EQ(d.rcl.yTop - d.rcl.yBottom, 32);
            EXPECT_EQ(d.fsAttribute, r->core.flRecordAttr);
            int reds = 0, total = 0;
            QRect q = pmToQtRect(cnr, &want);
            // QRect's right and bottom are the last pixels inside, hence the inclusive loops: 32
            // by 32 gives 1024 pixels, and all of them must be red if the owner drew.
            for (int y = q.top(); y <= q.bottom(); y++)
                for (int x = q.left(); x <= q.right(); x++, total++)
                    reds += image.pixel(x, y) == qRgb(255, 0, 0);
            if (owner)
                EXPECT_EQ(reds, total);
            else
                EXPECT_EQ(reds, 0);
            if (!owner) {
                QImage part = image.copy(q);
                std::set<QRgb> colours;
                for (int y = 0; y < part.height(); y++)
                    for (int x = 0; x < part.width(); x++)
                        colours.insert(part.pixel(x, y));
                // A blank area has one colour and a plain shape on it two, so more than two means
                // that a real picture was drawn.
                EXPECT_GT(colours.size(), 2u);
            }
        }
        std::set<PRECORDCORE> buttons;
        for (const Drawn &d : drawn)
            if (d.idItem == CMA_TREEICON)
                buttons.insert(d.record);
        // The tree button is asked for on records that have children: of the three shown, that is
        // g.
        EXPECT_EQ(buttons, (std::set<PRECORDCORE>{&g->core}));
    }
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, a, MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_INUSE));
    clearNotes();
    grab();
    for (const Drawn &d : drawn) {
        if (d.record == &a->core) {
            EXPECT_EQ(d.fsAttribute, (ULONG)(CRA_SELECTED | CRA_INUSE));
            // The old attributes are those of the last paint, when a had none. The second paint
            // below finds the same flags in both fields, as nothing changed in between.
            EXPECT_EQ(d.fsAttributeOld, 0u);
        }
    }
    clearNotes();
    grab();
    for (const Drawn &d : drawn) {
        if (d.record == &a->core) {
            EXPECT_EQ(d.fsAttributeOld, (ULONG)(CRA_SELECTED | CRA_INUSE));
        }
    }
}

TEST_F(ContainerTest, PaintingTouchesOnlyTheRowsInView)
{
    std::vector<TestRecord *> all;
    for (int i = 0; i < 2000; i++)
        all.push_back(add("row", nullptr, i));
    RECTL window;
    WinQueryWindowRect(cnr, &window);
    RECTL first;
    ASSERT_TRUE(shown(all[0], CMA_ICON, &first));
    // Rows are 40 high, so a window of 380 holds 380 / 40 = 9 whole rows. The 2 more allow for
    // rows cut off at the top and the bottom, and the paint may thus touch 9 to 11 of the 2000.
    const size_t inView = (window.yTop - window.yBottom) / 40 + 2;
    for (bool toTheEnd : {false, true}) {
        SCOPED_TRACE(toTheEnd ? "scrolled to the end" : "at the top");
        if (toTheEnd) {
            focusContainer();
            // End moves the cursor to the last row and scrolls it into view, so the row tagged
            // 1999 must be painted.
            key(Qt::Key_End);
        }
        clearNotes();
        grab();
        std::set<int> tags;
        for (const Drawn &d : drawn) {
            if (d.idItem == CMA_ICON)
                tags.insert(asTest(d.record)->tag);
        }
        EXPECT_GE(tags.size(), inView - 2);
        EXPECT_LE(tags.size(), inView);
        EXPECT_EQ(tags.count(toTheEnd ? 1999 : 0), 1u);
    }
}

TEST_F(ContainerTest, TextIsReadAfreshAtEveryPaint)
{
    for (ULONG view : {treeView, iconView}) {
        SCOPED_TRACE(view == treeView ? "tree" : "icons");
        WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
        setView(cnr, view);
        // Two buffers with the same text at different addresses, so that equal pictures can come
        // from the text alone.
        char first[] = "Alice Liddell", second[] = "Bob", again[] = "Alice Liddell";
        TestRecord *r = add(first);
        QImage alice = grab();
        // The program changes the pointer without telling the container, as it may do at any time;
        // the next paint has to show it.
        r->core.pszTree = r->core.pszIcon = second;
        QImage bob = grab();
        EXPECT_NE(alice, bob);
        r->core.pszTree = r->core.pszIcon = again;
        // Spoils the buffer the record pointed to first, but keeps its terminating zero. A
        // container that had remembered the old pointer would now paint a row of x.
        std::memset(first, 'x', sizeof first - 1);
        WinSendMsg(cnr, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
        EXPECT_EQ(grab(), alice);
        // The records go before the local buffers they point to leave their scope.
        WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
    }
}

// [SECTION] Drag and drop

TEST_F(ContainerTest, DragOverAsksTheOwnerAboutTheRecordUnderThePointer)
{
    TestRecord *online = add("online"), *offline = add("offline");
    // The owner accepts this record alone; offline and the empty area get its default refusal.
    dragAnswers[&online->core] = MRFROM2SHORT(DOR_DROP, DO_COPY);
    DRAGINFO info{sizeof(DRAGINFO), sizeof(DRAGITEM), DO_DEFAULT, 0, 0, 0, 0, 0};
    // Takes a point of the top-level window back to the container, turns y upwards and maps it to
    // the desktop, because drag messages carry desktop coordinates, packed into two shorts.
    auto at = [&](QPoint windowPt) {
        QWidget *w = pmWidget(cnr);
        QPoint local = w->mapFrom(w->window(), windowPt);
        POINTL p{local.x(), w->height() - 1 - local.y()};
        WinMapWindowPoints(cnr, HWND_DESKTOP, &p, 1);
        return MPFROM2SHORT(p.x, p.y);
    };
    const struct {
        const char *name;
        QPoint where;
        PRECORDCORE record;
        MRESULT answer;
    } cases[] = {
        {"over a record that takes files", centreOf(online, CMA_TEXT), &online->core, MRFROM2SHORT(DOR_DROP, DO_COPY)},
        {"over its icon", centreOf(online, CMA_ICON), &online->core, MRFROM2SHORT(DOR_DROP, DO_COPY)},
        {"over a record that refuses", centreOf(offline, CMA_TEXT), &offline->core,
         MRFROM2SHORT(DOR_NODROP, DO_DEFAULT)},
        {"over the empty area", emptyPoint(), nullptr, MRFROM2SHORT(DOR_NODROP, DO_DEFAULT)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearNotes();
        MRESULT r = WinSendMsg(cnr, DM_DRAGOVER, &info, at(c.where));
        EXPECT_EQ(r, c.answer);
        std::vector<Note> over = notesOf(CN_DRAGOVER);
        ASSERT_EQ(over.size(), 1u);
        EXPECT_EQ(over[0].record, c.record);
        EXPECT_EQ(over[0].drag, &info);
        // The target mark follows the pointer. It is set while online is under it and must be gone
        // again in the rounds over offline and the empty area.
        EXPECT_EQ((online->core.flRecordAttr & CRA_TARGET) != 0, c.record == &online->core);
    }
    clearNotes();
    WinSendMsg(cnr, DM_DROP, &info, at(centreOf(online, CMA_TEXT)));
    std::vector<Note> drop = notesOf(CN_DROP);
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_EQ(drop[0].record, &online->core);
    EXPECT_EQ(drop[0].drag, &info);
    // The drag ends with the drop, so the mark must not stay behind on the record.
    EXPECT_EQ(online->core.flRecordAttr & CRA_TARGET, 0u);
}

} // namespace
