// Scroll bars: control data, positions, the commands that clicks, keys and
// drags send to the owner, the disabled state, and a superclass built the
// way the viewer builds "enhScrollbar".
#include "internal.h"
#include "pmscrollbar.h"
#include "pmtest.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr USHORT barId = 0xA000;

struct Scroll {
    ULONG msg;
    USHORT id;
    SHORT pos;
    USHORT command;
    bool operator==(const Scroll &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Scroll &s)
{
    return os << (s.msg == WM_VSCROLL ? "WM_VSCROLL" : "WM_HSCROLL") << "(id " << s.id << ", pos " << s.pos
              << ", SB " << s.command << ")";
}

// Filled by clientProc in order of arrival and shared by all tests. clear() empties both lists
// after a test's preparations, so that only what follows is compared.
std::vector<Scroll> scrolls;
std::vector<USHORT> keysAtOwner;
// Like the viewer: answer line, page and track commands with SBM_SETPOS.
bool ownerMoves;

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_VSCROLL:
    case WM_HSCROLL: {
        Scroll s{ msg, SHORT1FROMMP(mp1), (SHORT)SHORT1FROMMP(mp2), SHORT2FROMMP(mp2) };
        scrolls.push_back(s);
        HWND bar = WinWindowFromID(hwnd, s.id);
        // The bar is asked for its position now, and SBM_SETPOS is sent, not posted, so the move
        // is done before this procedure returns and the SB_ENDSCROLL that follows can carry the
        // new position. From 20, SB_PAGEDOWN gives a delta of 10 and position 30.
        SHORT pos = (SHORT)SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, 0, 0));
        int delta = s.command == SB_LINEUP ? -1 : s.command == SB_LINEDOWN ? 1 : s.command == SB_PAGEUP ? -10
                    : s.command == SB_PAGEDOWN ? 10 : 0;
        if (ownerMoves && (delta || s.command == SB_SLIDERTRACK))
            WinSendMsg(bar, SBM_SETPOS, MPFROMSHORT(s.command == SB_SLIDERTRACK ? s.pos : pos + delta), 0);
        return 0;
    }
    case WM_CHAR:
        if (!(CHARMSG_FS(mp1) & KC_KEYUP))
            keysAtOwner.push_back(CHARMSG_VKEY(mp2));
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The viewer's superclass: Home and End jump to the ends of the range.
PFNWP systemScrollProc;

// A press of Home or End goes to the owner as a single SB_SLIDERTRACK and never reaches the system
// procedure, so no SB_ENDSCROLL follows. All else is passed to systemScrollProc, which must be set
// before a window of this class is created. The message is WM_VSCROLL whatever the bar's
// direction.
MRESULT enhScrollProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR && !(CHARMSG_FS(mp1) & KC_KEYUP) && (CHARMSG_FS(mp1) & KC_VIRTUALKEY) &&
        (CHARMSG_VKEY(mp2) == VK_HOME || CHARMSG_VKEY(mp2) == VK_END)) {
        MRESULT range = systemScrollProc(hwnd, SBM_QUERYRANGE, 0, 0);
        USHORT pos = CHARMSG_VKEY(mp2) == VK_HOME ? SHORT1FROMMR(range) : SHORT2FROMMR(range);
        WinSendMsg(WinQueryWindow(hwnd, QW_OWNER), WM_VSCROLL, MPFROMSHORT(pmWindowId(hwnd)),
                   MPFROM2SHORT(pos, SB_SLIDERTRACK));
        return MRFROMLONG(TRUE);
    }
    return systemScrollProc(hwnd, msg, mp1, mp2);
}

SBCDATA data(SHORT first, SHORT last, SHORT thumb, SHORT visible, SHORT total)
{
    return SBCDATA{ sizeof(SBCDATA), 0, first, last, thumb, visible, total };
}

class ScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        static BOOL registered = WinRegisterClass(hab, "Scroll Bar Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Scroll Bar Test Client", "Scroll bar test",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 400, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        settle();
        ownerMoves = false;
        clear();
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    HWND create(ULONG style = SBS_VERT | SBS_AUTOTRACK, PCSZ cls = WC_SCROLLBAR, SBCDATA *ctl = nullptr)
    {
        bool vertical = style & SBS_VERT;
        LONG cx = vertical ? WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL) : 300;
        LONG cy = vertical ? 300 : WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL);
        // The client is both parent and owner: as owner it gets the scroll messages, as parent it
        // lets clientProc find the bar by its id. Bars share barId, so a test that makes several
        // destroys each before the next.
        HWND bar = WinCreateWindow(client, cls, nullptr, WS_VISIBLE | style, 20, 20, cx, cy, client, HWND_TOP,
                                   barId, ctl, nullptr);
        settle();
        return bar;
    }

    // cbCtlData is the full size whatever sbc.cb says, which lets a test pass a wrong cb. wp and
    // sbc can be locals because a sent message is answered before the call returns.
    static BOOL setData(HWND bar, SBCDATA sbc)
    {
        WNDPARAMS wp = {};
        wp.fsStatus = WPM_CTLDATA;
        wp.cbCtlData = sizeof sbc;
        wp.pCtlData = &sbc;
        return LONGFROMMR(WinSendMsg(bar, WM_SETWINDOWPARAMS, MPFROMP(&wp), 0));
    }

    // The cast gives the low word its sign back: 0xFFEC is -20.
    static SHORT pos(HWND bar) { return (SHORT)SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, 0, 0)); }

    void settle() { pmSettle(client); }

    static void clear()
    {
        scrolls.clear();
        keysAtOwner.clear();
    }

    void focus(HWND hwnd)
    {
        WinSetFocus(HWND_DESKTOP, hwnd);
        settle();
        clear();
    }

    static QScrollBar *widgetOf(HWND bar) { return qobject_cast<QScrollBar *>(pmWidget(bar)); }
    // A part of the scroll bar (arrows, trough, slider) in its window.
    static QRect part(HWND bar, QStyle::SubControl which)
    {
        // QScrollBar's own function for filling the option is protected, so it is rebuilt here
        // from the widget's public state. The style then tells where the parts are, and no test
        // needs to know its pixel sizes. Without the current sliderPosition the slider and the
        // page areas beside it would come out in the wrong place.
        QScrollBar *w = widgetOf(bar);
        QStyleOptionSlider opt;
        opt.initFrom(w);
        opt.subControls = QStyle::SC_All;
        opt.orientation = w->orientation();
        if (opt.orientation == Qt::Horizontal)
            opt.state |= QStyle::State_Horizontal;
        opt.minimum = w->minimum();
        opt.maximum = w->maximum();
        opt.sliderPosition = w->sliderPosition();
        opt.sliderValue = w->value();
        opt.singleStep = w->singleStep();
        opt.pageStep = w->pageStep();
        QRect r = w->style()->subControlRect(QStyle::CC_ScrollBar, &opt, which, w);
        return QRect(w->mapTo(w->window(), r.topLeft()), r.size());
    }

    void click(HWND bar, QStyle::SubControl which)
    {
        QTest::mouseClick(windowOf(bar), Qt::LeftButton, {}, part(bar, which).center());
        settle();
    }

    HWND frame = 0;
    HWND client = 0;
};

Scroll vs(SHORT pos, USHORT command)
{
    return { WM_VSCROLL, barId, pos, command };
}

TEST_F(ScrollBarTest, ControlDataIsAcceptedAndAnswered)
{
    // The thumb is clamped to the range: 99 in 0 to 10 becomes 10, and -30 in -20 to -5 becomes
    // -20. The cases run on one bar, so each must fully replace the data before it.
    const struct {
        const char *name;
        SBCDATA in;
        SHORT first, last, thumb;
    } cases[] = {
        { "the viewer's text", data(0, 40, 12, 20, 60), 0, 40, 12 },
        { "everything fits", data(0, 0, 0, 20, 10), 0, 0, 0 },
        { "thumb beyond the end", data(0, 10, 99, 5, 15), 0, 10, 10 },
        { "negative range", data(-20, -5, -30, 1, 16), -20, -5, -20 },
    };
    HWND bar = create();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(setData(bar, c.in));
        MRESULT range = WinSendMsg(bar, SBM_QUERYRANGE, 0, 0);
        EXPECT_EQ((SHORT)SHORT1FROMMR(range), c.first);
        EXPECT_EQ((SHORT)SHORT2FROMMR(range), c.last);
        EXPECT_EQ(pos(bar), c.thumb);
        EXPECT_EQ(widgetOf(bar)->value(), c.thumb);

        SBCDATA out = {};
        WNDPARAMS wp = {};
        wp.fsStatus = WPM_CTLDATA | WPM_CBCTLDATA;
        wp.cbCtlData = sizeof out;
        wp.pCtlData = &out;
        EXPECT_TRUE(LONGFROMMR(WinSendMsg(bar, WM_QUERYWINDOWPARAMS, MPFROMP(&wp), 0)));
        // The bar clears the request bits it has answered, so 0 means that both were. 14 is seven
        // fields of two bytes.
        EXPECT_EQ(wp.fsStatus, 0u);
        EXPECT_EQ(wp.cbCtlData, 14u);
        EXPECT_EQ(out.posFirst, c.first);
        EXPECT_EQ(out.posLast, c.last);
        EXPECT_EQ(out.posThumb, c.thumb);
        EXPECT_EQ(out.cVisible, c.in.cVisible);
        EXPECT_EQ(out.cTotal, c.in.cTotal);
    }
    // A cb of 10 is less than the 14 of a full structure, so the data must be refused and the
    // range stay as it was. The -5 is the end of the table's last case and changes if the cases
    // are reordered.
    SBCDATA tooShort = data(0, 99, 50, 1, 100);
    tooShort.cb = 10;
    EXPECT_FALSE(setData(bar, tooShort));
    EXPECT_EQ((SHORT)SHORT2FROMMR(WinSendMsg(bar, SBM_QUERYRANGE, 0, 0)), -5);
}

TEST_F(ScrollBarTest, CreationDataAndPositionMessages)
{
    SBCDATA ctl = data(0, 100, 30, 10, 110);
    HWND bar = create(SBS_VERT, WC_SCROLLBAR, &ctl);
    EXPECT_EQ(pos(bar), 30);
    const struct {
        SHORT set;
        SHORT expected;
    } positions[] = { { 55, 55 }, { 0, 0 }, { 100, 100 }, { 250, 100 }, { -3, 0 } };
    for (const auto &p : positions) {
        EXPECT_TRUE(LONGFROMMR(WinSendMsg(bar, SBM_SETPOS, MPFROMSHORT(p.set), 0)));
        EXPECT_EQ(pos(bar), p.expected) << p.set;
        EXPECT_EQ(widgetOf(bar)->value(), p.expected);
    }
    WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(7), MPFROM2SHORT(5, 9));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, SBM_QUERYRANGE, 0, 0)), LONGFROMMR(MRFROM2SHORT(5, 9)));
    EXPECT_EQ(pos(bar), 7);
    // The slider's share of the trough follows visible out of total.
    int small = part(bar, QStyle::SC_ScrollBarSlider).height();
    // The control data said 10 of 110 visible, a small part; 40 of 50 is four fifths. Only the
    // growth is checked, as the exact height is the style's choice.
    WinSendMsg(bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(40, 50), 0);
    EXPECT_GT(part(bar, QStyle::SC_ScrollBarSlider).height(), small);
    // Positions set by the program must not be reported. Otherwise an owner that answers scroll
    // messages with SBM_SETPOS would cause new ones by its own answer.
    EXPECT_TRUE(scrolls.empty());
}

TEST_F(ScrollBarTest, ClicksSendCommandsAndOnlyTheOwnerMovesTheSlider)
{
    const struct {
        QStyle::SubControl part;
        USHORT command;
        SHORT movedTo; // by an owner that answers
    } cases[] = {
        { QStyle::SC_ScrollBarAddLine, SB_LINEDOWN, 21 },
        { QStyle::SC_ScrollBarSubLine, SB_LINEUP, 19 },
        { QStyle::SC_ScrollBarAddPage, SB_PAGEDOWN, 30 },
        { QStyle::SC_ScrollBarSubPage, SB_PAGEUP, 10 },
    };
    HWND bar = create();
    for (bool answer : { false, true }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.command) + (answer ? ", owner answers" : ", owner silent"));
            setData(bar, data(0, 40, 20, 20, 60));
            ownerMoves = answer;
            clear();
            click(bar, c.part);
            // The command carries the position before the move, and SB_ENDSCROLL the one after it:
            // for a page down 20 and then 30 if the owner answers, 20 twice if not.
            EXPECT_EQ(scrolls, (std::vector<Scroll>{ vs(20, c.command), vs(answer ? c.movedTo : 20, SB_ENDSCROLL) }));
            SHORT expected = answer ? c.movedTo : 20;
            EXPECT_EQ(pos(bar), expected);
            // Qt would step its slider on a click by itself, so the widget's value and slider
            // position are checked too, not only the position the bar reports.
            EXPECT_EQ(widgetOf(bar)->value(), expected);
            EXPECT_EQ(widgetOf(bar)->sliderPosition(), expected);
        }
    }
}

TEST_F(ScrollBarTest, DraggingTheSliderTracksContinuously)
{
    for (bool answer : { false, true }) {
        SCOPED_TRACE(answer ? "owner answers" : "owner silent");
        HWND bar = create();
        setData(bar, data(0, 200, 0, 20, 220));
        ownerMoves = answer;
        clear();
        QWindow *window = windowOf(bar);
        QPoint start = part(bar, QStyle::SC_ScrollBarSlider).center();
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        settle();
        // Eight moves of 10 pixels, each settled before the next so that every one can be tracked.
        // Which positions they give depends on the style, hence the loose check below for at least
        // 5, strictly rising.
        for (int dy = 10; dy <= 80; dy += 10) {
            QTest::mouseMove(window, start + QPoint(0, dy));
            settle();
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, 80));
        settle();

        std::vector<SHORT> tracked;
        for (const Scroll &s : scrolls)
            if (s.command == SB_SLIDERTRACK)
                tracked.push_back(s.pos);
        ASSERT_GE(tracked.size(), 5u);
        for (size_t i = 1; i < tracked.size(); i++)
            EXPECT_GT(tracked[i], tracked[i - 1]);
        // Room for the two messages after the last track: SB_SLIDERPOSITION with the final
        // position, then SB_ENDSCROLL. It also keeps size() - 2 from wrapping around.
        ASSERT_GE(scrolls.size(), tracked.size() + 2);
        EXPECT_EQ(scrolls[scrolls.size() - 2], vs(tracked.back(), SB_SLIDERPOSITION));
        EXPECT_EQ(scrolls.back().command, SB_ENDSCROLL);
        // Released, the slider shows what the owner set.
        SHORT expected = answer ? tracked.back() : 0;
        EXPECT_EQ(pos(bar), expected);
        EXPECT_EQ(widgetOf(bar)->value(), expected);
        WinDestroyWindow(bar);
    }
}

TEST_F(ScrollBarTest, KeysActWhenFocusedAndOthersGoToTheOwner)
{
    const struct {
        const char *name;
        ULONG style;
        Qt::Key key;
        std::vector<Scroll> expected;
        std::vector<USHORT> atOwner;
    } cases[] = {
        { "Down", SBS_VERT, Qt::Key_Down, { vs(20, SB_LINEDOWN), vs(20, SB_ENDSCROLL) }, {} },
        { "Up", SBS_VERT, Qt::Key_Up, { vs(20, SB_LINEUP), vs(20, SB_ENDSCROLL) }, {} },
        { "Page Down", SBS_VERT, Qt::Key_PageDown, { vs(20, SB_PAGEDOWN), vs(20, SB_ENDSCROLL) }, {} },
        { "Page Up", SBS_VERT, Qt::Key_PageUp, { vs(20, SB_PAGEUP), vs(20, SB_ENDSCROLL) }, {} },
        { "Home", SBS_VERT, Qt::Key_Home, { vs(0, SB_SLIDERPOSITION), vs(20, SB_ENDSCROLL) }, {} },
        { "End", SBS_VERT, Qt::Key_End, { vs(40, SB_SLIDERPOSITION), vs(20, SB_ENDSCROLL) }, {} },
        { "Left on a vertical bar", SBS_VERT, Qt::Key_Left, {}, { VK_LEFT } },
        { "Tab", SBS_VERT, Qt::Key_Tab, {}, { VK_TAB } },
        { "Right", SBS_HORZ, Qt::Key_Right,
          { { WM_HSCROLL, barId, 20, SB_LINERIGHT }, { WM_HSCROLL, barId, 20, SB_ENDSCROLL } }, {} },
        { "Down on a horizontal bar", SBS_HORZ, Qt::Key_Down, {}, { VK_DOWN } },
    };
    // ownerMoves is false from SetUp, so the position stays 20 in every case. Home and End only
    // name their target, 0 or 40, in SB_SLIDERPOSITION, and SB_ENDSCROLL still says 20. Tab and
    // the arrows across the bar's direction reach the owner as WM_CHAR.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND bar = create(c.style);
        setData(bar, data(0, 40, 20, 20, 60));
        focus(bar);
        QTest::keyClick(windowOf(bar), c.key);
        settle();
        EXPECT_EQ(scrolls, c.expected);
        EXPECT_EQ(keysAtOwner, c.atOwner);
        // Qt can move the focus on Tab by itself; here the key must go to the owner and the focus
        // stay.
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), bar);
        EXPECT_EQ(pos(bar), 20);
        WinDestroyWindow(bar);
    }
}

// The conversation window shows the end of its text this way.
TEST_F(ScrollBarTest, EndSentByTheProgram)
{
    HWND bar = create();
    setData(bar, data(0, 75, 3, 10, 85));
    // No key is pressed and the bar was not given the focus. The list is compared as soon as
    // WinSendMsg returns, with no pump in between, so the bar has to send its messages to the
    // owner and not post them.
    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
    EXPECT_EQ(scrolls, (std::vector<Scroll>{ vs(75, SB_SLIDERPOSITION), vs(3, SB_ENDSCROLL) }));
}

TEST_F(ScrollBarTest, ADisabledScrollBarTakesNoInput)
{
    HWND bar = create(WS_DISABLED | SBS_VERT | SBS_AUTOTRACK);
    setData(bar, data(0, 40, 20, 20, 60));
    EXPECT_FALSE(WinIsWindowEnabled(bar));
    EXPECT_FALSE(widgetOf(bar)->isEnabled());
    click(bar, QStyle::SC_ScrollBarAddLine);
    // Sent straight to the window's procedure, past Qt's input, so the bar itself must refuse it
    // when disabled.
    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_DOWN));
    EXPECT_TRUE(scrolls.empty());

    WinEnableWindow(bar, TRUE);
    settle();
    EXPECT_TRUE(widgetOf(bar)->isEnabled());
    // The same click now works, which shows that the first one was ignored for the disabled state
    // and did not simply miss the arrow.
    click(bar, QStyle::SC_ScrollBarAddLine);
    EXPECT_EQ(scrolls, (std::vector<Scroll>{ vs(20, SB_LINEDOWN), vs(20, SB_ENDSCROLL) }));
}

TEST_F(ScrollBarTest, ASuperclassFromTheClassInfoWorks)
{
    HAB hab = pmTestHab();
    CLASSINFO ci = {};
    ASSERT_TRUE(WinQueryClassInfo(hab, WC_SCROLLBAR, &ci));
    EXPECT_TRUE(ci.flClassStyle & CS_PUBLIC);
    ASSERT_NE(ci.pfnWindowProc, nullptr);
    // Set before the first window exists, as enhScrollProc passes it the messages of the creation.
    // The class keeps cbWindowData, the room the system procedure expects in the window, and drops
    // CS_PUBLIC.
    systemScrollProc = ci.pfnWindowProc;
    static BOOL registered =
        WinRegisterClass(hab, "testEnhScroll", enhScrollProc, ci.flClassStyle & ~CS_PUBLIC, ci.cbWindowData);
    ASSERT_TRUE(registered);

    HWND bar = create(0xC0000005u, "testEnhScroll");
    ASSERT_NE(bar, 0u);
    EXPECT_FALSE(WinIsWindowEnabled(bar));
    ASSERT_NE(widgetOf(bar), nullptr);
    EXPECT_TRUE(setData(bar, data(0, 30, 0, 10, 40)));
    WinEnableWindow(bar, TRUE);
    ownerMoves = true;
    focus(bar);

    WinSendMsg(bar, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
    // Only the superclass's message arrives, and the owner answers it by setting 30. The system
    // procedure would have sent SB_SLIDERPOSITION and SB_ENDSCROLL instead.
    EXPECT_EQ(scrolls, std::vector<Scroll>{ vs(30, SB_SLIDERTRACK) });
    EXPECT_EQ(pos(bar), 30);

    clear();
    QTest::keyClick(windowOf(bar), Qt::Key_Up);
    QTest::keyClick(windowOf(bar), Qt::Key_Home);
    settle();
    // Up goes through the system procedure: SB_LINEUP at 30, the owner moves to 29, SB_ENDSCROLL
    // reports 29. Home is the superclass's and adds a single track to 0.
    EXPECT_EQ(scrolls, (std::vector<Scroll>{ vs(30, SB_LINEUP), vs(29, SB_ENDSCROLL), vs(0, SB_SLIDERTRACK) }));
    EXPECT_EQ(pos(bar), 0);

    clear();
    click(bar, QStyle::SC_ScrollBarAddLine);
    EXPECT_EQ(scrolls, (std::vector<Scroll>{ vs(0, SB_LINEDOWN), vs(1, SB_ENDSCROLL) }));
    EXPECT_EQ(widgetOf(bar)->value(), 1);
}

} // namespace
