// List boxes: insertion order, handles, selection and its scrolling, text
// copies, and real keys and clicks through the queue.
#include "internal.h"
#include "pmlistbox.h"
#include "msgseq.h"
#include "pmtest.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each list box that create() makes has this id, which comes back in the low half of mp1 of its
// WM_CONTROL. Tests that make several boxes destroy one before creating the next, so the id stays
// unambiguous.
constexpr USHORT listId = 1;

// Set by create() to the newest list box. The probe below is a plain function and cannot reach the
// fixture, so it finds the box here.
HWND listBoxOfTest;

// Answers TRUE to WM_CHAR, so a key the list box passes on counts as handled and goes no further.
// The tests read what arrived from the MsgSequence that watches the client, not from this
// procedure.
MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        return MRFROMLONG(TRUE);
    case WM_CONTROL:
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// For WM_CONTROL: LM_QUERYSELECTION of the sender as it came.
intptr_t selectionAtArrival(HWND, ULONG msg, MPARAM, MPARAM)
{
    // The cast to LONG comes before the widening to intptr_t, so a negative answer keeps its sign
    // and compares equal to what selection() returns.
    return msg == WM_CONTROL
               ? (LONG)LONGFROMMR(WinSendMsg(listBoxOfTest, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0))
               : 0;
}

// Gives each test a fresh frame and client, with seq recording what reaches the client. A test
// creates its list box as a child of the client, drives it with LM_ messages or real input, calls
// settle() so that queued work is done, and then reads the state or seq.
class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // SetUp runs for every test, but the class is registered once per process. The static
        // keeps the result, so a failed registration fails each later test at the assertion too.
        static BOOL registered = WinRegisterClass(hab, "List Box Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "List Box Test Client", "List box test", WS_VISIBLE, 0,
                                   0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        seq.watch(client);
        // From here on, each recorded message also carries the probe's value in its noted field,
        // taken when the message arrives.
        seq.probe(selectionAtArrival);
        settle();
        // Forgets what showing the frame caused, so a test's counts start from nothing.
        seq.clear();
    }

    void TearDown() override
    {
        // The list boxes are children of the client and go with the frame, so a test may leave its
        // last one standing.
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // A style passed in replaces the default instead of adding to it: create(LS_HORZSCROLL) makes
    // a box without LS_NOADJUSTPOS.
    HWND create(ULONG style = LS_NOADJUSTPOS, LONG cx = 200, LONG cy = 120)
    {
        HWND lb = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE | style, 20, 20, cx, cy, client, HWND_TOP,
                                  listId, nullptr, nullptr);
        listBoxOfTest = lb;
        return lb;
    }

    void settle() { pmSettle(client); }

    void focus(HWND hwnd)
    {
        WinSetFocus(HWND_DESKTOP, hwnd);
        settle();
        // Drops the messages caused by the focus change. Anything a test wants to find in seq must
        // happen after this call.
        seq.clear();
    }

    // The cast gives null for a widget that is no scroll area. The callers use the result
    // directly, so they depend on the list box being built on one.
    static QAbstractScrollArea *areaOf(HWND hwnd) { return qobject_cast<QAbstractScrollArea *>(pmWidget(hwnd)); }

    static LONG insert(HWND lb, LONG where, const char *text)
    {
        // Returns the new line's index or a negative error. Without the cast to LONG an error
        // would be a large unsigned number and not compare equal to LIT_ERROR.
        return (LONG)LONGFROMMR(WinSendMsg(lb, LM_INSERTITEM, MPFROMLONG(where), MPFROMP(text)));
    }

    static std::string textOf(HWND lb, LONG index)
    {
        // If the query writes nothing, the caller sees "unchanged" instead of stray bytes. The
        // longest text read back through here has 200 characters, which fits with its terminator.
        char buffer[256] = "unchanged";
        WinSendMsg(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof buffer), MPFROMP(buffer));
        return buffer;
    }

    static std::vector<std::string> lines(HWND lb)
    {
        std::vector<std::string> out;
        LONG n = (LONG)LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMCOUNT, 0, 0));
        for (LONG i = 0; i < n; i++)
            out.push_back(textOf(lb, i));
        return out;
    }

    // Finds the first selected line after the given one. Feeding each result back in walks a
    // multiple selection until LIT_NONE comes.
    static LONG selection(HWND lb, LONG after = LIT_FIRST)
    {
        return (LONG)LONGFROMMR(WinSendMsg(lb, LM_QUERYSELECTION, MPFROMLONG(after), 0));
    }

    // The index LIT_NONE with on set to FALSE clears the whole selection.
    static BOOL select(HWND lb, LONG index, BOOL on = TRUE)
    {
        return LONGFROMMR(WinSendMsg(lb, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(on)));
    }

    // Pixels of the viewport painted in the selection colour.
    static int highlightedPixels(HWND lb)
    {
        QWidget *viewport = areaOf(lb)->viewport();
        QImage image = viewport->grab().toImage();
        // Takes the active colour whether or not the window is active, so the list must paint its
        // selection in it even without the focus. The comparison masks out alpha. Text drawn over
        // the bar hides some pixels, so callers only ask for zero or more than zero.
        QRgb highlight = viewport->palette().color(QPalette::Active, QPalette::Highlight).rgb();
        int n = 0;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++)
                n += (image.pixel(x, y) & 0xffffff) == (highlight & 0xffffff);
        return n;
    }

    HWND frame = 0;
    HWND client = 0;
    MsgSequence seq;
};

struct Insertion {
    LONG where;
    const char *text;
    // The index the insertion must return at that moment; later insertions may move the line.
    LONG index;
};

// An index equal to the line count appends: with "a" and "b" present, "d" goes in at 2, and "c" at
// 2 then pushes it to 3. In the ascending case "irc" arrives when the list is aim, IRC, Sametime,
// SILC, XMPP; it lands behind its equal "IRC" and returns 2.
const struct {
    const char *name;
    std::vector<Insertion> insertions;
    std::vector<std::string> order;
} insertionCases[] = {
    { "at the end",
      { { LIT_END, "one", 0 }, { LIT_END, "two", 1 }, { LIT_END, "three", 2 } },
      { "one", "two", "three" } },
    { "at an index",
      { { LIT_END, "b", 0 }, { 0, "a", 0 }, { 2, "d", 2 }, { 2, "c", 2 } },
      { "a", "b", "c", "d" } },
    // The protocol list: letter case does not decide, equal texts keep
    // their insertion order.
    { "sorted ascending",
      { { LIT_SORTASCENDING, "XMPP", 0 },
        { LIT_SORTASCENDING, "IRC", 0 },
        { LIT_SORTASCENDING, "aim", 0 },
        { LIT_SORTASCENDING, "Sametime", 2 },
        { LIT_SORTASCENDING, "SILC", 3 },
        { LIT_SORTASCENDING, "irc", 2 },
        { LIT_SORTASCENDING, "Bonjour", 1 } },
      { "aim", "Bonjour", "IRC", "irc", "Sametime", "SILC", "XMPP" } },
    { "sorted descending",
      { { LIT_SORTDESCENDING, "b", 0 }, { LIT_SORTDESCENDING, "C", 0 }, { LIT_SORTDESCENDING, "a", 2 } },
      { "C", "b", "a" } },
};

TEST_F(ListBoxTest, InsertionReturnsTheIndexAndKeepsTheOrder)
{
    for (const auto &c : insertionCases) {
        SCOPED_TRACE(c.name);
        HWND lb = create();
        for (const Insertion &i : c.insertions)
            EXPECT_EQ(insert(lb, i.where, i.text), i.index) << i.text;
        EXPECT_EQ(lines(lb), c.order);
        WinDestroyWindow(lb);
    }
}

TEST_F(ListBoxTest, RefusedInsertionsFailWithDistinctValuesAndChangeNothing)
{
    // With one line in the list, index 1 would still append, so 2 is the first index past the
    // allowed range. The refusals leave that one line alone, which is why the final insertion
    // returns 1.
    HWND lb = create();
    insert(lb, LIT_END, "only");
    EXPECT_EQ(insert(lb, 2, "beyond the end"), LIT_ERROR);
    EXPECT_EQ(insert(lb, -7, "no such place"), LIT_ERROR);
    EXPECT_EQ(insert(lb, LIT_END, nullptr), LIT_ERROR);
    EXPECT_EQ(lines(lb), std::vector<std::string>{ "only" });
    // If an error equalled a placement constant, a failed result passed on as a place would be
    // taken for a valid request.
    for (LONG failure : { LIT_ERROR, LIT_MEMERROR })
        for (LONG place : { LIT_END, LIT_SORTASCENDING, LIT_SORTDESCENDING })
            EXPECT_NE(failure, place);
    // The 16-bit form of a placement constant is understood as well.
    EXPECT_EQ((LONG)LONGFROMMR(WinSendMsg(lb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("last"))), 1);
}

TEST_F(ListBoxTest, TextsAreCopiedAndReadBack)
{
    HWND lb = create();
    char text[] = "GET /status";
    insert(lb, LIT_END, text);
    // Both strings have 11 characters, so this overwrites the caller's whole buffer in place. A
    // list that had kept the pointer would now show the new text.
    std::strcpy(text, "overwritten");
    EXPECT_EQ(textOf(lb, 0), "GET /status");
    EXPECT_EQ(LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(0), 0)), 11u);

    // Five bytes hold four characters and the terminator. The text is cut to fit, and the returned
    // count leaves the terminator out.
    char small[5];
    EXPECT_EQ(LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof small), MPFROMP(small))), 4u);
    EXPECT_STREQ(small, "GET ");

    char replacement[] = "POST";
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(lb, LM_SETITEMTEXT, MPFROMLONG(0), MPFROMP(replacement))));
    std::strcpy(replacement, "PUT!");
    EXPECT_EQ(textOf(lb, 0), "POST");
    EXPECT_EQ((LONG)LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(3), 0)), LIT_ERROR);
}

// A log's list drops its oldest line as each new one comes; the new lines,
// longer, shorter or much shorter than the one dropped, keep their own
// texts and lengths.
TEST_F(ListBoxTest, RollingLinesKeepTheirOwnTexts)
{
    HWND lb = create();
    // From the fourth text on, each insertion drops a line: the fourth replaces a slightly shorter
    // one, the empty text replaces "short", 90 characters replace 200, and "tail" replaces the
    // fourth.
    const std::string texts[] = {
        "a line of medium length, as most log lines are",
        "short",
        std::string(200, 'x'),
        "a line of medium length, as most log lines are, and a bit",
        "",
        std::string(90, 'y'),
        "tail",
    };
    std::vector<std::string> kept;
    for (const std::string &t : texts) {
        insert(lb, LIT_END, t.c_str());
        kept.push_back(t);
        // The new line goes in before the oldest goes out, so the list holds four lines for a
        // moment and three afterwards.
        if (kept.size() > 3) {
            WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(0), 0);
            kept.erase(kept.begin());
        }
        EXPECT_EQ(lines(lb), kept);
        for (size_t i = 0; i < kept.size(); i++)
            EXPECT_EQ(LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(i), 0)),
                      kept[i].size());
    }
}

// The session editor keeps a plug-in pointer per line and reads it back
// from the selected line after the sorted list has grown around it.
TEST_F(ListBoxTest, HandlesStayWithTheirLinesAndHoldPointers)
{
    HWND lb = create();
    // Only the addresses serve as handles; the values are never read.
    int plugins[3];
    const char *names[] = { "XMPP", "IRC", "AIM" };
    for (int i = 0; i < 3; i++) {
        LONG index = insert(lb, LIT_SORTASCENDING, names[i]);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(LONGFROMMR(WinSendMsg(lb, LM_SETITEMHANDLE, MPFROMLONG(index), MPFROMP(&plugins[i]))));
        if (i == 0)
            select(lb, index);
    }
    // "XMPP" was selected at index 0. "IRC" and then "AIM" each went in at 0, moving it to 2
    // together with its selection and handle.
    LONG selected = selection(lb);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(PVOIDFROMMR(WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(selected), 0)), &plugins[0]);
    EXPECT_EQ(PVOIDFROMMR(WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(0), 0)), &plugins[2]);

    // A handle is as wide as a pointer. With 64 bits this is 0xffffffffffffedcb, which an unsigned
    // 32-bit field would return as 0xffffedcb.
    uintptr_t wide = ~(uintptr_t)0 - 0x1234;
    WinSendMsg(lb, LM_SETITEMHANDLE, MPFROMLONG(1), (MPARAM)wide);
    EXPECT_EQ((uintptr_t)WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(1), 0), wide);

    // Removing "AIM" moves the others up by one: "IRC" with the wide handle to 0, "XMPP" and the
    // selection to 1. Index 5 is then past the end and gives a null handle.
    WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(0), 0);
    EXPECT_EQ((uintptr_t)WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(0), 0), wide);
    EXPECT_EQ(PVOIDFROMMR(WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(1), 0)), &plugins[0]);
    EXPECT_EQ(selection(lb), 1);
    EXPECT_EQ(PVOIDFROMMR(WinSendMsg(lb, LM_QUERYITEMHANDLE, MPFROMLONG(5), 0)), nullptr);
}

TEST_F(ListBoxTest, SelectionQueries)
{
    const struct {
        const char *name;
        ULONG style;
        // Applied in order. The expected indexes are ascending whatever the order of selecting: 3,
        // 0, 2 and then 2 off leaves 0 and 3.
        std::vector<std::pair<LONG, BOOL>> selects;
        std::vector<LONG> selected;
    } cases[] = {
        { "nothing selected", 0, {}, {} },
        { "single: the last one wins", 0, { { 1, TRUE }, { 3, TRUE } }, { 3 } },
        { "single: deselected", 0, { { 1, TRUE }, { 1, FALSE } }, {} },
        { "single: deselect all", 0, { { 2, TRUE }, { LIT_NONE, FALSE } }, {} },
        { "multiple", LS_MULTIPLESEL, { { 3, TRUE }, { 0, TRUE }, { 2, TRUE }, { 2, FALSE } }, { 0, 3 } },
        { "multiple: deselect all", LS_MULTIPLESEL, { { 3, TRUE }, { 0, TRUE }, { LIT_NONE, FALSE } }, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND lb = create(c.style);
        for (const char *t : { "a", "b", "c", "d" })
            insert(lb, LIT_END, t);
        for (auto [index, on] : c.selects)
            EXPECT_TRUE(select(lb, index, on));
        std::vector<LONG> got;
        // The limit of 10, well above the four lines, ends the walk if LIT_NONE never comes.
        for (LONG i = selection(lb); i != LIT_NONE && got.size() < 10; i = selection(lb, i))
            got.push_back(i);
        EXPECT_EQ(got, c.selected);
        EXPECT_FALSE(select(lb, 4));
        WinDestroyWindow(lb);
    }
}

TEST_F(ListBoxTest, SelectionFollowsItsLineWhenLinesComeAndGo)
{
    HWND lb = create();
    for (const char *t : { "b", "d" })
        insert(lb, LIT_SORTASCENDING, t);
    // Selects "d". "a" then sorts in at 0 and pushes it to 2. Deleting the selected line leaves
    // nothing selected; no neighbour takes its place.
    select(lb, 1);
    insert(lb, LIT_SORTASCENDING, "a");
    EXPECT_EQ(selection(lb), 2);
    EXPECT_EQ(textOf(lb, selection(lb)), "d");
    WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(2), 0);
    EXPECT_EQ(selection(lb), LIT_NONE);
    WinSendMsg(lb, LM_DELETEALL, 0, 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(lb, LM_QUERYITEMCOUNT, 0, 0)), 0u);
}

// The debug window appends a line and selects it, for every log line.
TEST_F(ListBoxTest, SelectingScrollsTheLineIntoView)
{
    HWND lb = create(LS_NOADJUSTPOS | LS_HORZSCROLL);
    settle();
    for (int i = 0; i < 500; i++) {
        std::string line = "log line " + std::to_string(i);
        LONG index = insert(lb, LIT_END, line.c_str());
        ASSERT_EQ(index, i);
        select(lb, index);
    }
    settle();
    QScrollBar *vertical = areaOf(lb)->verticalScrollBar();
    EXPECT_EQ(vertical->value(), vertical->maximum());
    // Value and maximum are also equal when both are 0, so this proves that the list really
    // scrolled.
    EXPECT_GT(vertical->value(), 0);
    EXPECT_GT(highlightedPixels(lb), 0);

    select(lb, 0);
    settle();
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_GT(highlightedPixels(lb), 0);

    select(lb, LIT_NONE, FALSE);
    settle();
    EXPECT_EQ(highlightedPixels(lb), 0);
}

TEST_F(ListBoxTest, LongLinesScrollHorizontallyOnlyWithTheStyle)
{
    const std::string wide(300, 'w');
    // The cast gives both elements one type, which the braced list in a range-based for needs.
    for (ULONG style : { (ULONG)LS_HORZSCROLL, 0u }) {
        SCOPED_TRACE(style);
        HWND lb = create(style);
        insert(lb, LIT_END, "short");
        insert(lb, LIT_END, wide.c_str());
        settle();
        QScrollBar *horizontal = areaOf(lb)->horizontalScrollBar();
        if (style) {
            EXPECT_TRUE(horizontal->isVisible());
            EXPECT_GT(horizontal->maximum(), 0);
            // Only "short" is left and it fits the box, so the horizontal range must shrink to
            // nothing.
            WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(1), 0);
            settle();
            EXPECT_EQ(horizontal->maximum(), 0);
        } else {
            EXPECT_FALSE(horizontal->isVisible());
        }
        WinDestroyWindow(lb);
    }
}

// A log drops its oldest lines one by one, often one of several equally
// wide ones: the range follows the widest line still there, measured as
// the text is drawn.
TEST_F(ListBoxTest, TheRangeFollowsTheWidestLineLeft)
{
    const std::string wide(300, 'w'), wider = std::string(300, 'W') + " [TID02]: (x)";
    HWND lb = create(LS_HORZSCROLL);
    for (const std::string *line : { &wide, &wider, &wider })
        insert(lb, LIT_END, line->c_str());
    settle();
    QAbstractScrollArea *area = areaOf(lb);
    QScrollBar *horizontal = area->horizontalScrollBar();
    // The scroll maximum is the part of the content that does not fit, so adding the viewport's
    // width gives the full content width.
    int shown = horizontal->maximum() + area->viewport()->width();
    int drawn = area->fontMetrics().horizontalAdvance(QString::fromStdString(wider));
    EXPECT_NEAR(shown, drawn + 4, 3);
    // The second of the two equal widest lines moves to index 1, so the width must stay. Deleting
    // that one too leaves the 'w' line, which is narrower but still wider than the viewport.
    WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(1), 0);
    settle();
    EXPECT_EQ(horizontal->maximum() + area->viewport()->width(), shown);
    WinSendMsg(lb, LM_DELETEITEM, MPFROMLONG(1), 0);
    settle();
    EXPECT_LT(horizontal->maximum() + area->viewport()->width(), shown);
    EXPECT_GT(horizontal->maximum(), 0);
    WinDestroyWindow(lb);
}

TEST_F(ListBoxTest, KeysMoveTheSelectionAndTellTheOwner)
{
    const struct {
        const char *name;
        std::vector<Qt::Key> keys;
        // A negative value means that the exact line depends on how many rows fit a page; the test
        // then only asks for a line beyond 1.
        LONG selected;
    } cases[] = {
        { "Down from nothing", { Qt::Key_Down }, 0 },
        { "Down, Down, Up", { Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up }, 1 },
        { "End", { Qt::Key_End }, 29 },
        { "End, Home", { Qt::Key_End, Qt::Key_Home }, 0 },
        { "Up stops at the top", { Qt::Key_Home, Qt::Key_Up }, 0 },
        { "Page Down goes further than Down", { Qt::Key_Home, Qt::Key_PageDown }, -2 },
        { "a letter finds the next line starting with it", { Qt::Key_M }, 12 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND lb = create();
        for (int i = 0; i < 30; i++) {
            std::string line = (i == 12 ? "mail " : "line ") + std::to_string(i);
            insert(lb, LIT_END, line.c_str());
        }
        focus(lb);
        for (Qt::Key key : c.keys)
            QTest::keyClick(windowOf(lb), key);
        settle();
        if (c.selected >= 0)
            EXPECT_EQ(selection(lb), c.selected);
        else
            EXPECT_GT(selection(lb), 1);
        // Only the last notification is checked, so a case may cause several.
        std::vector<SeenMsg> notes = seq.of(WM_CONTROL);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(SHORT1FROMMP(notes.back().mp1), listId);
        EXPECT_EQ(SHORT2FROMMP(notes.back().mp1), LN_SELECT);
        // The probe asked for the selection while the message was being delivered, so the list
        // must update its selection before it tells the owner.
        EXPECT_EQ(notes.back().noted, selection(lb));
        EXPECT_TRUE(seq.of(WM_CHAR).empty());
        WinDestroyWindow(lb);
    }
}

TEST_F(ListBoxTest, TabAndEnterGoToTheOwnerAndTheFocusStays)
{
    HWND lb = create();
    insert(lb, LIT_END, "a");
    focus(lb);
    for (Qt::Key key : { Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape })
        QTest::keyClick(windowOf(lb), key);
    settle();
    std::vector<USHORT> keysAtOwner;
    // Key releases are left out, so each key counts once.
    for (const SeenMsg &r : seq.of(WM_CHAR))
        if (!(CHARMSG_FS(r.mp1) & KC_KEYUP))
            keysAtOwner.push_back(CHARMSG_VKEY(r.mp2));
    EXPECT_EQ(keysAtOwner, (std::vector<USHORT>{ VK_TAB, VK_NEWLINE, VK_ESC }));
    // Qt by itself would move the focus on Tab; here the key must reach the owner and leave the
    // focus alone.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), lb);
    EXPECT_EQ(selection(lb), LIT_NONE);
}

TEST_F(ListBoxTest, ClicksSelectAndDoubleClicksEnter)
{
    HWND lb = create();
    for (const char *t : { "first", "second", "third" })
        insert(lb, LIT_END, t);
    settle();
    QWidget *viewport = areaOf(lb)->viewport();
    // The mouse events go to the native window, so the point just inside the first row is
    // converted from viewport to window coordinates.
    QPoint onFirst = viewport->mapTo(viewport->window(), QPoint(10, 2));
    QTest::mouseClick(windowOf(lb), Qt::LeftButton, {}, onFirst);
    settle();
    EXPECT_EQ(selection(lb), 0);
    // Exactly one: filling the list by messages must not notify the owner, and the click must do
    // so once.
    ASSERT_EQ(seq.of(WM_CONTROL).size(), 1u);
    EXPECT_EQ(SHORT2FROMMP(seq.of(WM_CONTROL)[0].mp1), LN_SELECT);

    seq.clear();
    QTest::mouseDClick(windowOf(lb), Qt::LeftButton, {}, onFirst);
    settle();
    // A double click may bring more than one notification; the last must be LN_ENTER.
    std::vector<SeenMsg> notes = seq.of(WM_CONTROL);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(SHORT2FROMMP(notes.back().mp1), LN_ENTER);
}

// A click selects and says so at once; a double click on the selected
// line enters it: both sent to the owner, nothing posted.
TEST_F(ListBoxTest, ClickAndDoubleClickNotifyTheOwnerInOrder)
{
    HWND lb = create();
    for (const char *t : { "first", "second" })
        insert(lb, LIT_END, t);
    settle();
    // Hides the fixture's member of the same name and starts empty, so matches() judges only what
    // comes after the list was filled.
    MsgSequence seq;
    seq.watch(client);
    QWidget *viewport = areaOf(lb)->viewport();
    QPoint onFirst = viewport->mapTo(viewport->window(), QPoint(10, 2));
    QTest::mouseClick(windowOf(lb), Qt::LeftButton, {}, onFirst);
    settle();
    QTest::mouseDClick(windowOf(lb), Qt::LeftButton, {}, onFirst);
    settle();
    MPARAM from = MPFROMHWND(lb);
    // A double click begins with an ordinary press, which may select the line again; the second
    // LN_SELECT is therefore optional. In each entry mp2 must be the list box's handle.
    EXPECT_TRUE(seq.matches({
        {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2, MPFROM2SHORT(listId, LN_SELECT), from},
        {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2 | MSG_OPTIONAL, MPFROM2SHORT(listId, LN_SELECT), from},
        {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2, MPFROM2SHORT(listId, LN_ENTER), from},
    }));
}

} // namespace
