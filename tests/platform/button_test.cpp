// Push buttons and check boxes, driven by real input through the queue.
#include "internal.h"
#include "pmbutton.h"
#include "pmresource.h"
#include "msgseq.h"
#include "pmtest.h"

#include <QAbstractButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test works on a live frame whose client window is parent and owner of the controls. The
// fixture's MsgSequence records what the client receives; a test creates a control, clears the
// record, gives one input through the Qt window, lets the queue settle and reads the record back.
// Clearing just before the input matters: messages left from creating, focusing or setting up a
// control would otherwise count as effects of the input.
constexpr USHORT buttonId = 7;

// Answers the messages under test here, so that the default procedure does not get them. A Tab or
// Enter a button hands to its owner therefore ends at the client, and the focus checks see what
// the button alone did.
MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
    case WM_CHAR:
        return MRFROMLONG(TRUE);
    case WM_CONTROL:
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// BM_QUERYCHECK of the sender when a WM_CONTROL came.
intptr_t checkAtArrival(HWND, ULONG msg, MPARAM, MPARAM mp2)
{
    // The sender's handle travels in mp2. Asking it from inside the notification gives the state
    // at that very moment, which a query after the input could not tell; the tests find the answer
    // in SeenMsg::noted.
    return msg == WM_CONTROL ? SHORT1FROMMR(WinSendMsg(HWNDFROMMP(mp2), BM_QUERYCHECK, 0, 0)) : 0;
}

enum Input { MouseClick, SpaceKey };

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // SetUp runs before each test, but the class is registered once in the process. The kept
        // result makes the assertion below stop later tests too if that one registration failed.
        static BOOL registered = WinRegisterClass(hab, "Button Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Button Test Client", "Button test",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        seq.watch(client);
        seq.probe(checkAtArrival);
        // Showing and sizing the frame may still have messages under way, so the queue is drained
        // before the record is emptied; the other order would let them into the first test.
        settle();
        seq.clear();
    }

    void TearDown() override
    {
        // The controls are children of the client and go with the frame, so a test may leave its
        // buttons undestroyed.
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // The client is passed as parent and as owner, which is why notifications arrive where seq
    // watches. A control is 140 wide and starts at 20, so it ends at 160; tests that need a second
    // one put it at 200 to keep both clickable.
    HWND create(ULONG style, PCSZ text, LONG x = 20, USHORT id = buttonId, PVOID ctlData = nullptr)
    {
        return WinCreateWindow(client, WC_BUTTON, text, WS_VISIBLE | style, x, 20, 140, 40, client,
                               HWND_TOP, id, ctlData, nullptr);
    }

    void settle() { pmSettle(client); }

    // Empties the fixture's record as its last step, so the messages of the focus change do not
    // count. Whatever was recorded before the call is lost as well.
    void focus(HWND hwnd)
    {
        WinSetFocus(HWND_DESKTOP, hwnd);
        settle();
        seq.clear();
    }

    // Key presses (not releases) with this virtual key that reached the owner.
    int keyDownsAtOwner(USHORT vkey) const
    {
        int n = 0;
        for (const SeenMsg &m : seq.of(WM_CHAR))
            if (!(CHARMSG_FS(m.mp1) & KC_KEYUP) && CHARMSG_VKEY(m.mp2) == vkey)
                n++;
        return n;
    }

    // The mouse goes straight to the control, while the key goes to the top-level window and Qt
    // hands it to the focus widget, hence the focus call first. That call clears seq, so with
    // SpaceKey the record holds nothing older than the key.
    void give(Input input, HWND hwnd)
    {
        if (input == MouseClick) {
            click(hwnd);
        } else {
            focus(hwnd);
            QTest::keyClick(windowOf(hwnd), Qt::Key_Space);
        }
        settle();
    }

    // The cast is unchecked: hwnd must be a control made by create.
    static QAbstractButton *widgetOf(HWND hwnd) { return static_cast<QAbstractButton *>(pmWidget(hwnd)); }

    HWND frame = 0;
    HWND client = 0;
    MsgSequence seq;
};

const struct {
    const char *name;
    Input input;
} inputs[] = {
    { "mouse click", MouseClick },
    { "Space", SpaceKey },
};

TEST_F(ButtonTest, ClickPostsOneCommandToTheOwner)
{
    for (ULONG style : { 0u, (ULONG)BS_DEFAULT, (ULONG)(BS_DEFAULT | BS_NOPOINTERFOCUS) }) {
        for (const auto &c : inputs) {
            SCOPED_TRACE(std::string(c.name) + ", style " + std::to_string(style));
            HWND button = create(style, "~Send");
            ASSERT_NE(button, 0u);
            // A new button for each of the six rounds (three styles, two inputs) and a cleared
            // record make the count of exactly one command belong to this input.
            seq.clear();
            give(c.input, button);
            std::vector<SeenMsg> commands = seq.of(WM_COMMAND);
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(SHORT1FROMMP(commands[0].mp1), buttonId);
            EXPECT_EQ(SHORT1FROMMP(commands[0].mp2), CMDSRC_PUSHBUTTON);
            // The button must use up the space key. Had it also passed the key on, the owner would
            // see both a command and a key press for one action.
            EXPECT_EQ(keyDownsAtOwner(VK_SPACE), 0);
            WinDestroyWindow(button);
        }
    }
}

TEST_F(ButtonTest, DisabledButtonPostsNothing)
{
    for (const auto &c : inputs) {
        SCOPED_TRACE(c.name);
        HWND button = create(WS_DISABLED, "Delete");
        seq.clear();
        give(c.input, button);
        EXPECT_TRUE(seq.of(WM_COMMAND).empty());
        // The same button is enabled and given the same input again. Its one command shows that
        // the silence before came from the disabled state and not from input that missed the
        // button.
        WinEnableWindow(button, TRUE);
        give(c.input, button);
        EXPECT_EQ(seq.of(WM_COMMAND).size(), 1u);
        WinDestroyWindow(button);
    }
}

// Tab and Enter belong to the owner, even on a default button: Qt must
// neither move the focus nor press the button.
TEST_F(ButtonTest, TabAndEnterGoToTheOwner)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        USHORT vkey;
    } keys[] = {
        { Qt::Key_Tab, Qt::NoModifier, VK_TAB },
        { Qt::Key_Backtab, Qt::ShiftModifier, VK_BACKTAB },
        { Qt::Key_Return, Qt::NoModifier, VK_NEWLINE },
        { Qt::Key_Enter, Qt::KeypadModifier, VK_ENTER },
    };
    HWND first = create(BS_DEFAULT, "Save", 20, 1);
    // Gives Qt a second widget that Tab could move to. With a single button, an unwanted focus
    // change might have nowhere to go and stay unnoticed.
    HWND second = create(0, "Cancel", 200, 2);
    for (const auto &k : keys) {
        SCOPED_TRACE(k.vkey);
        focus(first);
        QTest::keyClick(windowOf(first), k.key, k.modifiers);
        settle();
        EXPECT_EQ(keyDownsAtOwner(k.vkey), 1);
        EXPECT_TRUE(seq.of(WM_COMMAND).empty());
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), first);
        // The window system's focus and Qt's focus widget are compared separately, because one
        // could move without the other.
        EXPECT_EQ(pmWidget(first)->window()->focusWidget(), pmWidget(first));
    }
    WinDestroyWindow(second);
}

TEST_F(ButtonTest, CheckBoxNotifiesAfterItToggled)
{
    for (USHORT initial : { 0, 1 }) {
        for (const auto &c : inputs) {
            SCOPED_TRACE(std::string(c.name) + ", initially " + std::to_string(initial));
            HWND box = create(BS_AUTOCHECKBOX, "Save password");
            ASSERT_NE(box, 0u);
            seq.clear();
            // Setting the state by message must stay silent: an owner that sets a box from its own
            // settings would otherwise take its own call for a click.
            WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(initial), 0);
            settle();
            EXPECT_TRUE(seq.of(WM_CONTROL).empty()) << "BM_SETCHECK is no click";
            seq.clear();
            give(c.input, box);
            std::vector<SeenMsg> notes = seq.of(WM_CONTROL);
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(SHORT1FROMMP(notes[0].mp1), buttonId);
            EXPECT_EQ(SHORT2FROMMP(notes[0].mp1), BN_CLICKED);
            EXPECT_EQ(HWNDFROMMP(notes[0].mp2), box);
            // The state seen during the notification is already the new one: a box that started at
            // 0 answers 1 while the owner is being told, so an owner may query the box from its
            // handler.
            EXPECT_EQ(notes[0].noted, !initial);
            EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, 0, 0)), !initial);
            EXPECT_TRUE(seq.of(WM_COMMAND).empty());
            WinDestroyWindow(box);
        }
    }
}

TEST_F(ButtonTest, SetCheckReturnsThePreviousState)
{
    HWND box = create(BS_AUTOCHECKBOX, "Automatic login on startup");
    // Each call answers with the state it replaces: 0 when going to 1, then 1 when going back to
    // 0.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(1), 0)), 0);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(0), 0)), 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, 0, 0)), 0);
}

// A pointer-focus-less button (Send) leaves the focus in the field being
// typed in; an ordinary one takes it.
TEST_F(ButtonTest, PointerFocusFollowsTheStyle)
{
    const struct {
        ULONG style;
        bool takesFocus;
    } cases[] = {
        { BS_DEFAULT | BS_NOPOINTERFOCUS, false },
        { BS_NOPOINTERFOCUS, false },
        { 0, true },
    };
    HWND holder = create(0, "Holder", 20, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        HWND button = create(c.style, "Send", 200, 2);
        // The focus is put back on the holder in each round, since the round before may have moved
        // it to a button that is now destroyed.
        focus(holder);
        give(MouseClick, button);
        // Without this check a click that never landed would pass as a button that leaves the
        // focus alone.
        EXPECT_EQ(seq.of(WM_COMMAND).size(), 1u);
        QWidget *focused = pmWidget(holder)->window()->focusWidget();
        EXPECT_EQ(focused, pmWidget(c.takesFocus ? button : holder));
        WinDestroyWindow(button);
    }
}

TEST_F(ButtonTest, MnemonicIsShownNotBound)
{
    // The tilde becomes Qt's ampersand mark, a real ampersand is doubled so that Qt shows it, and
    // a doubled tilde stands for one plain tilde.
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        { "~Save", "&Save" },
        { "Log ~in", "Log &in" },
        { "Fish & Chips", "Fish && Chips" },
        { "Home ~~/in", "Home ~/in" },
        { "Cancel", "Cancel" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        HWND button = create(0, c.text);
        EXPECT_EQ(widgetOf(button)->text().toStdString(), c.shown);
        // Qt derives a shortcut from an ampersand whenever the text of a button is set. It has to
        // be removed again, or Alt with that letter would press the button past the owner.
        EXPECT_TRUE(widgetOf(button)->shortcut().isEmpty());
        char buffer[64];
        // The caller gets back its own text with the tilde, not Qt's form: "~Save" gives 5
        // characters, and "Fish & Chips" comes back with one ampersand.
        EXPECT_EQ(WinQueryWindowText(button, sizeof buffer, buffer), (LONG)strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
        WinDestroyWindow(button);
    }
    HWND button = create(0, "Old");
    // Changing the text later makes Qt bind a shortcut anew, so this path is checked apart from
    // creation.
    EXPECT_TRUE(WinSetWindowText(button, "~New"));
    EXPECT_EQ(widgetOf(button)->text().toStdString(), "&New");
    EXPECT_TRUE(widgetOf(button)->shortcut().isEmpty());
}

TEST_F(ButtonTest, IconButtonShowsThePointerOfItsControlData)
{
    const struct {
        const char *name;
        bool iconStyle;
        ULONG cb;
        BOOL accepted;
        bool showsImage;
    } cases[] = {
        { "BS_ICON added", true, sizeof(BTNCDATA), TRUE, true },
        { "text button", false, sizeof(BTNCDATA), TRUE, false },
        { "record too short for the handle", true, 10, FALSE, false },
    };
    HPOINTER pointer = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 2);
    ASSERT_NE(pointer, 0u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND button = create(0, "Filter");
        if (c.iconStyle)
            WinSetWindowULong(button, QWL_STYLE, WinQueryWindowULong(button, QWL_STYLE) | BS_ICON);
        // Both length fields carry the case's count. In the last case they promise 10 bytes, which
        // end before the handle does, so the record must be refused and no image shown.
        BTNCDATA data = { (USHORT)c.cb, 0, 0, pointer };
        WNDPARAMS wp = {};
        wp.fsStatus = WPM_CTLDATA | WPM_CBCTLDATA;
        wp.cbCtlData = c.cb;
        wp.pCtlData = &data;
        EXPECT_EQ(LONGFROMMR(WinSendMsg(button, WM_SETWINDOWPARAMS, MPFROMP(&wp), 0)), c.accepted);
        EXPECT_EQ(!widgetOf(button)->icon().isNull(), c.showsImage);
        // The text disappears because of BS_ICON alone, even where the control data was refused.
        EXPECT_EQ(widgetOf(button)->text().isEmpty(), c.iconStyle);
        WinDestroyWindow(button);
    }

    // Here the control data comes with the creation call instead of a later WM_SETWINDOWPARAMS,
    // which is a second way to the same image.
    BTNCDATA atCreation = { sizeof(BTNCDATA), 0, 0, pointer };
    HWND button = create(BS_ICON, nullptr, 20, buttonId, &atCreation);
    ASSERT_NE(button, 0u);
    EXPECT_FALSE(widgetOf(button)->icon().isNull());
    give(MouseClick, button);
    EXPECT_EQ(seq.of(WM_COMMAND).size(), 1u);
    WinDestroyWindow(button);
    WinDestroyPointer(pointer);
}

TEST_F(ButtonTest, CarriesAUserPointer)
{
    int callback = 0;
    HWND button = create(0, "OK");
    EXPECT_EQ(WinQueryWindowPtr(button, QWL_USER), nullptr);
    EXPECT_TRUE(WinSetWindowPtr(button, QWL_USER, &callback));
    EXPECT_EQ(WinQueryWindowPtr(button, QWL_USER), &callback);
}

} // namespace

// A push button's click reaches the owner as a posted WM_COMMAND, a check
// box's as a sent WM_CONTROL, whether by the mouse or by the space bar.
TEST_F(ButtonTest, ClickReachesTheOwnerPostedOrSentByKind)
{
    for (const auto &c : inputs) {
        SCOPED_TRACE(c.name);
        HWND button = create(0, "~Send");
        HWND box = create(BS_AUTOCHECKBOX, "Save password", 200, buttonId + 1);
        ASSERT_NE(button, 0u);
        ASSERT_NE(box, 0u);
        settle();
        // This local record hides the fixture's. Focusing the check box for the space key clears
        // the fixture's seq, which would drop the button's command; the local one keeps both
        // messages so that their order can be compared.
        MsgSequence seq;
        seq.watch(client);
        give(c.input, button);
        give(c.input, box);
        EXPECT_TRUE(seq.matches({
            {WM_COMMAND, MSG_POSTED | MSG_MP1 | MSG_MP2, MPFROMSHORT(buttonId),
             MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE)},
            {WM_CONTROL, MSG_SENT | MSG_MP1 | MSG_MP2, MPFROM2SHORT(buttonId + 1, BN_CLICKED),
             MPFROMHWND(box)},
        }));
        WinDestroyWindow(button);
        WinDestroyWindow(box);
    }
}

