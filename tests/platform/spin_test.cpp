// Spin buttons: copied arrays, the current value as text and as index,
// spinning by keys and arrows, and typing into an editable one.
#include "internal.h"
#include "pmspin.h"
#include "msgseq.h"
#include "pmtest.h"

#include <QAbstractSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The low half of mp1 in a WM_CONTROL carries this id. The focus test gives its second button
// spinId + 1 to keep the two apart.
constexpr USHORT spinId = 5;

// A global because clientProc is a plain function with no access to the fixture. SetUp puts it
// back to false, so a test that sets it does not affect the next.
bool destroyOnArrow; // the owner destroys the spin button when it steps

// A buffer length of 0 asks for the index instead of the text, written to the buffer as a LONG.
// Starting at -1 makes a query that writes nothing visible, and SPBQ_DONOTUPDATE keeps the query
// from changing what it measures.
LONG indexOf(HWND spin)
{
    LONG index = -1;
    WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(&index), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
    return index;
}

// Owner of the spin buttons. It answers TRUE to WM_CHAR, so a key handed up to it counts as used
// and stops here.
MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        return MRFROMLONG(TRUE);
    case WM_CONTROL:
        // The notification is sent, so the spin button is destroyed while its own code is still
        // waiting for the answer.
        if (destroyOnArrow && SHORT2FROMMP(mp1) == SPBN_UPARROW)
            WinDestroyWindow(HWNDFROMMP(mp2));
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// For SPBN_CHANGE: the sender's index as it came, asked as the add-buddy
// dialog asks.
intptr_t indexAtArrival(HWND, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_CONTROL)
        return 0;
    // The answer is kept as noted in the recorded message. It has to be asked during delivery:
    // after three Up keys the index is 0, while the three changes arrived at 1, 2 and 0.
    return SHORT2FROMMP(mp1) == SPBN_CHANGE ? indexOf(HWNDFROMMP(mp2)) : -1;
}

const ULONG readOnlyStyle = SPBS_MASTER | SPBS_JUSTRIGHT | SPBS_READONLY;
const ULONG editableStyle = SPBS_MASTER | SPBS_JUSTLEFT;

// Gives each test a fresh frame and client, with seq recording what reaches the client. Spin
// buttons are created as children of the client and are owned by it, so their keys and
// notifications end up in that record.
class SpinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // A local static: the class is registered in the first SetUp of the process, and later
        // tests reuse the result.
        static BOOL registered = WinRegisterClass(hab, "Spin Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Spin Test Client", "Spin test", WS_VISIBLE, 0, 0,
                                   &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        // Recording starts before the window has settled, and the clear below then drops what
        // creation and showing produced, so a test begins with an empty record.
        seq.watch(client);
        seq.probe(indexAtArrival);
        settle();
        seq.clear();
        destroyOnArrow = false;
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // Returns a button with the first value current, or one without an array if values is empty.
    // The pointer table dies on return, so this relies on the copying that TheArrayIsCopied
    // checks.
    HWND create(ULONG style, std::vector<const char *> values = { "alice", "bob", "carol" })
    {
        HWND spin = WinCreateWindow(client, WC_SPINBUTTON, nullptr, WS_VISIBLE | style, 20, 20, 220, 30, client,
                                    HWND_TOP, spinId, nullptr, nullptr);
        if (spin && !values.empty()) {
            WinSendMsg(spin, SPBM_SETTEXTLIMIT, MPFROMSHORT(128), 0);
            WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(values.data()), MPFROMLONG(values.size()));
            // Comes after the array, because an index is refused unless the array has an entry for
            // it.
            WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(0), 0);
        }
        return spin;
    }

    void settle() { pmSettle(client); }

    // What reached the owner: key messages and notifications.
    std::vector<SeenMsg> received() const { return seq.of({WM_CHAR, WM_CONTROL}); }

    std::vector<SeenMsg> changes() const
    {
        std::vector<SeenMsg> out;
        for (const SeenMsg &m : seq.of(WM_CONTROL))
            if (SHORT2FROMMP(m.mp1) == SPBN_CHANGE)
                out.push_back(m);
        return out;
    }

    // Call this before the keys whose messages are to be counted: it also clears the record, so
    // whatever the focus change caused is left out.
    void focus(HWND hwnd)
    {
        WinSetFocus(HWND_DESKTOP, hwnd);
        settle();
        seq.clear();
    }

    // Keys go to the window, and Qt passes them to the widget that has the focus, so the spin
    // button must be focused first.
    static void type(HWND hwnd, const char *text)
    {
        for (const char *p = text; *p; p++)
            QTest::keyClick(windowOf(hwnd), *p);
    }

    // A nonzero length asks for the text. The buffer starts as "unchanged", so a query that writes
    // nothing cannot pass for an empty value. The mode decides whether typed text may become the
    // current value, and result receives the message's answer.
    static std::string textOf(HWND spin, USHORT mode = SPBQ_DONOTUPDATE, BOOL *result = nullptr)
    {
        char buffer[260] = "unchanged";
        BOOL ok = LONGFROMMR(WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(buffer), MPFROM2SHORT(sizeof buffer, mode)));
        if (result)
            *result = ok;
        return buffer;
    }

    // Where the up or down arrow of the spin button is, in its window.
    static QPoint arrow(HWND spin, QStyle::SubControl which)
    {
        // QAbstractSpinBox::initStyleOption is protected, so the fields the style needs to place
        // the arrows are filled in here from the public getters.
        auto *box = qobject_cast<QAbstractSpinBox *>(pmWidget(spin));
        QStyleOptionSpinBox opt;
        opt.initFrom(box);
        opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame |
                          QStyle::SC_SpinBoxEditField;
        opt.buttonSymbols = box->buttonSymbols();
        opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        opt.frame = box->hasFrame();
        QRect r = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, box);
        // The rectangle is relative to the spin box, while the clicks are sent to its top-level
        // window, hence the mapping.
        return box->mapTo(box->window(), r.center());
    }

    HWND frame = 0;
    HWND client = 0;
    MsgSequence seq;
};

// The add-buddy dialog and the transfer row free their arrays at once.
TEST_F(SpinTest, TheArrayIsCopied)
{
    HWND spin = create(readOnlyStyle, {});
    std::vector<char *> names = { strdup("report.pdf"), strdup("song.ogg"), strdup("photo.png") };
    WinSendMsg(spin, SPBM_SETARRAY, MPFROMP(names.data()), MPFROMLONG(names.size()));
    for (char *&name : names) {
        // Overwritten before the free, since freed memory often keeps its old contents and a
        // button that held on to the pointers could still show the right names.
        std::memset(name, 'x', std::strlen(name));
        std::free(name);
        // Clearing the entry also shows that the pointer table itself was copied, not just the
        // strings.
        name = nullptr;
    }
    const char *expected[] = { "report.pdf", "song.ogg", "photo.png" };
    for (LONG i : { 2, 0, 1 }) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(LONGFROMMR(WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(i), 0)));
        EXPECT_EQ(textOf(spin), expected[i]);
        EXPECT_EQ(indexOf(spin), i);
    }
    // With three values, 3 is one past the end: the message answers FALSE and the index stays at
    // 1, where the last round left it.
    EXPECT_FALSE(LONGFROMMR(WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(3), 0)));
    EXPECT_EQ(indexOf(spin), 1);
    // A value set by message is not announced; the owner hears of spinning alone.
    EXPECT_TRUE(changes().empty());
}

TEST_F(SpinTest, TheIndexComesBackInTheBufferAndAsTheResult)
{
    HWND spin = create(readOnlyStyle);
    WinSendMsg(spin, SPBM_SETCURRENTVALUE, MPFROMLONG(2), 0);
    LONG index = -1;
    MRESULT r = WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(&index), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(LONGFROMMR(r), 2u);
    // Without a buffer the index still comes back as the result.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(spin, SPBM_QUERYVALUE, 0, MPFROM2SHORT(0, SPBQ_DONOTUPDATE))), 2u);

    // A length of 4 still means text, although a LONG is that size too: "carol" is cut to "car"
    // plus the terminator.
    char small[4];
    WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(small), MPFROM2SHORT(sizeof small, SPBQ_DONOTUPDATE));
    EXPECT_STREQ(small, "car");

    char text[32];
    EXPECT_EQ(WinQueryWindowText(spin, sizeof text, text), 5);
    EXPECT_STREQ(text, "carol");
}

TEST_F(SpinTest, AnEmptyArrayShowsNothing)
{
    for (ULONG style : { readOnlyStyle, editableStyle }) {
        SCOPED_TRACE(style);
        HWND spin = create(style);
        // Replaces the three values that create set, so this also covers going from a filled array
        // to an empty one.
        WinSendMsg(spin, SPBM_SETARRAY, 0, 0);
        EXPECT_EQ(textOf(spin), "");
        EXPECT_EQ(indexOf(spin), 0);
        focus(spin);
        // With nothing to step to, the key must neither change the value nor report a change.
        QTest::keyClick(windowOf(spin), Qt::Key_Up);
        settle();
        EXPECT_TRUE(changes().empty());
        EXPECT_EQ(textOf(spin), "");
        WinDestroyWindow(spin);
    }
}

TEST_F(SpinTest, SpinningChangesTheValueAndTellsTheOwner)
{
    // Each case starts at index 0 of three values, so Down gives 2 and three Ups give 1, 2, 0. The
    // last case leaves out SPBS_MASTER and must still spin by key.
    const struct {
        const char *name;
        ULONG style;
        std::vector<Qt::Key> keys;
        std::vector<LONG> indexes; // at each SPBN_CHANGE
    } cases[] = {
        { "Up goes to the next value", readOnlyStyle, { Qt::Key_Up }, { 1 } },
        { "Down wraps to the last", readOnlyStyle, { Qt::Key_Down }, { 2 } },
        { "Up wraps to the first", readOnlyStyle, { Qt::Key_Up, Qt::Key_Up, Qt::Key_Up }, { 1, 2, 0 } },
        { "editable", editableStyle, { Qt::Key_Up, Qt::Key_Up, Qt::Key_Down }, { 1, 2, 1 } },
        { "no arrows of its own", SPBS_JUSTLEFT | SPBS_READONLY, { Qt::Key_Up }, { 1 } },
    };
    const char *values[] = { "alice", "bob", "carol" };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND spin = create(c.style);
        focus(spin);
        for (Qt::Key key : c.keys)
            QTest::keyClick(windowOf(spin), key);
        settle();
        std::vector<LONG> indexes;
        for (const SeenMsg &r : changes()) {
            EXPECT_EQ(SHORT1FROMMP(r.mp1), spinId);
            EXPECT_EQ(HWNDFROMMP(r.mp2), spin);
            indexes.push_back(r.noted);
        }
        EXPECT_EQ(indexes, c.indexes);
        EXPECT_EQ(textOf(spin), values[c.indexes.back()]);
        // Each key makes two messages, the arrow note and the change: three Ups give six. A
        // WM_CHAR passed on to the owner would raise the count.
        EXPECT_TRUE(received().size() == 2 * indexes.size()) << "arrow notes and changes only";
        WinDestroyWindow(spin);
    }
}

TEST_F(SpinTest, TheArrowsSpin)
{
    HWND spin = create(readOnlyStyle);
    settle();
    QTest::mouseClick(windowOf(spin), Qt::LeftButton, {}, arrow(spin, QStyle::SC_SpinBoxUp));
    settle();
    EXPECT_EQ(indexOf(spin), 1);
    QTest::mouseClick(windowOf(spin), Qt::LeftButton, {}, arrow(spin, QStyle::SC_SpinBoxDown));
    // From index 1 the first Down goes to 0 and the second wraps to 2.
    QTest::mouseClick(windowOf(spin), Qt::LeftButton, {}, arrow(spin, QStyle::SC_SpinBoxDown));
    settle();
    EXPECT_EQ(indexOf(spin), 2);
    std::vector<USHORT> codes;
    for (const SeenMsg &r : received())
        if (r.msg == WM_CONTROL)
            codes.push_back(SHORT2FROMMP(r.mp1));
    EXPECT_EQ(codes, (std::vector<USHORT>{ SPBN_UPARROW, SPBN_CHANGE, SPBN_DOWNARROW, SPBN_CHANGE, SPBN_DOWNARROW,
                                           SPBN_CHANGE }));
}

TEST_F(SpinTest, AnOwnerMayDestroyTheSpinButtonWhenTold)
{
    HWND spin = create(readOnlyStyle);
    destroyOnArrow = true;
    focus(spin);
    QTest::keyClick(windowOf(spin), Qt::Key_Up);
    settle();
    EXPECT_FALSE(WinIsWindow(pmTestHab(), spin));
    // The arrow note is the last thing the owner hears: no SPBN_CHANGE may follow from a window
    // that is gone.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(SHORT2FROMMP(received()[0].mp1), SPBN_UPARROW);
}

// The group spin button: pick a group or type a new one.
TEST_F(SpinTest, AnEditableSpinButtonReturnsTheTypedText)
{
    HWND spin = create(editableStyle, { "Buddies", "Family", "Work" });
    focus(spin);
    // Selects the whole text, so that the typing replaces "Buddies" instead of adding to it.
    QTest::keyClick(windowOf(spin), Qt::Key_A, Qt::ControlModifier);
    type(spin, "Old friends");
    QTest::keyClick(windowOf(spin), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(textOf(spin), "Old friend");
    EXPECT_EQ(indexOf(spin), 0);
    BOOL valid = TRUE;
    // "Old friend" is not in the array: the text is still returned, but the answer is FALSE and
    // the index is not moved.
    EXPECT_EQ(textOf(spin, SPBQ_UPDATEIFVALID, &valid), "Old friend");
    EXPECT_FALSE(valid);

    QTest::keyClick(windowOf(spin), Qt::Key_A, Qt::ControlModifier);
    type(spin, "Work");
    settle();
    // The typed text now matches an entry, yet the index stays at 0 until a query with
    // SPBQ_UPDATEIFVALID takes it over and moves it to 2.
    EXPECT_EQ(indexOf(spin), 0);
    EXPECT_EQ(textOf(spin, SPBQ_UPDATEIFVALID, &valid), "Work");
    EXPECT_TRUE(valid);
    EXPECT_EQ(indexOf(spin), 2);
    EXPECT_TRUE(changes().empty());
    for (const SeenMsg &r : received())
        EXPECT_EQ(CHARMSG_VKEY(r.mp2), VK_CTRL) << "only the lone Ctrl key reaches the owner";
}

TEST_F(SpinTest, TypingKeepsToTheLimitAndTheStyle)
{
    // In the numeric case the letters are dropped and so is the second minus, which is not at the
    // front: "-a1-2b3" leaves "-123".
    const struct {
        const char *name;
        ULONG style;
        SHORT limit;
        const char *typed;
        const char *expected;
    } cases[] = {
        { "text limit", editableStyle, 4, "abcdefg", "abcd" },
        { "numeric only", editableStyle | SPBS_NUMERICONLY, 128, "-a1-2b3", "-123" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND spin = create(c.style, { "x" });
        // Replaces the limit of 128 set by create. The "x" must be selected before typing, or it
        // would take up one of the four places.
        WinSendMsg(spin, SPBM_SETTEXTLIMIT, MPFROMSHORT(c.limit), 0);
        focus(spin);
        QTest::keyClick(windowOf(spin), Qt::Key_A, Qt::ControlModifier);
        type(spin, c.typed);
        settle();
        EXPECT_EQ(textOf(spin), c.expected);
        WinDestroyWindow(spin);
    }
}

TEST_F(SpinTest, AReadOnlySpinButtonTakesNoTyping)
{
    HWND spin = create(readOnlyStyle);
    focus(spin);
    type(spin, "zz");
    QTest::keyClick(windowOf(spin), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(textOf(spin), "alice");
    EXPECT_TRUE(changes().empty());
}

// Tab, Enter and Escape are the owner's, and Qt never moves the focus.
TEST_F(SpinTest, KeysItDoesNotUseGoToTheOwner)
{
    for (ULONG style : { readOnlyStyle, editableStyle }) {
        SCOPED_TRACE(style);
        HWND spin = create(style);
        // A second button gives Tab somewhere to go; without it the focus would stay put whatever
        // Qt did.
        HWND other = WinCreateWindow(client, WC_SPINBUTTON, nullptr, WS_VISIBLE | style, 20, 80, 220, 30, client,
                                     HWND_TOP, spinId + 1, nullptr, nullptr);
        focus(spin);
        for (Qt::Key key : { Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape })
            QTest::keyClick(windowOf(spin), key);
        settle();
        std::vector<USHORT> keysAtOwner;
        // Key releases are skipped, leaving one entry for each key pressed.
        for (const SeenMsg &r : received())
            if (r.msg == WM_CHAR && !(CHARMSG_FS(r.mp1) & KC_KEYUP))
                keysAtOwner.push_back(CHARMSG_VKEY(r.mp2));
        EXPECT_EQ(keysAtOwner, (std::vector<USHORT>{ VK_TAB, VK_NEWLINE, VK_ESC }));
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), spin);
        EXPECT_EQ(textOf(spin), "alice");
        WinDestroyWindow(other);
        WinDestroyWindow(spin);
    }
}

// An arrow key says which way it spun, then that the value changed: both
// sent, so the owner reads the new value while it is told.
TEST_F(SpinTest, AnArrowKeyNotifiesTheOwnerInOrder)
{
    HWND spin = create(readOnlyStyle);
    focus(spin);
    settle();
    // Hides the fixture's seq. This one has no probe and starts recording after the focus change.
    MsgSequence seq;
    seq.watch(client);
    QTest::keyClick(windowOf(spin), Qt::Key_Up);
    settle();
    MPARAM from = MPFROMHWND(spin);
    // MSG_SENT asks for a sent message, not a posted one; the other flags have mp1 and mp2
    // compared too.
    EXPECT_TRUE(seq.matches({
        {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2, MPFROM2SHORT(spinId, SPBN_UPARROW), from},
        {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2, MPFROM2SHORT(spinId, SPBN_CHANGE), from},
    }));
}

} // namespace
