// Message boxes: modal, with posted messages flowing while they are open.
#include "internal.h"
#include "pmmsgbox.h"
#include "pmsem.h"
#include "pmtest.h"
#include "roundtrips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// The program's boxes.
static_assert((MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE) == 0x4114);
// The tests below give these styles as plain numbers, so the assertions tie each number to the
// constants it is made of.
static_assert((MB_YESNO | MB_QUERY | MB_MOVEABLE) == 0x4014);
static_assert((MB_OK | MB_ERROR | MB_MOVEABLE) == 0x4040);
static_assert(MB_DEFBUTTON2 == 0x100);

constexpr ULONG WM_PING = WM_USER + 1; // mp1: the event semaphore to post
constexpr ULONG WM_ACT = WM_USER + 2;  // mp1: an Act, mp2: its argument

// Travels as a number in mp1 of WM_ACT. The argument in mp2 is an MBID_ value for Press and a Qt
// key for Key; Close and Look ignore it.
enum Act { Press, Key, Close, Look };

// What the client saw of the open box.
struct Seen {
    int pingsWhileOpen = 0;
    bool looked = false;
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QMessageBox::StandardButton focused = QMessageBox::NoButton;
};
// Written by clientProc and act while the box's loop runs, and read by the test after
// WinMessageBox has returned. The tests that run a table reset it before each case, so nothing
// carries over from the box before.
Seen seen;

// Finds the box by its object name among the top-level widgets. It must be visible, so a box being
// built or already hidden does not count as open.
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

// Unlike openBox this also counts hidden boxes, so a box that was closed but never deleted is
// noticed.
bool anyBoxLeft()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox"))
            return true;
    return false;
}

// MBID_ENTER is the one button of our own text.
QAbstractButton *buttonOf(QMessageBox *box, ULONG answer)
{
    // The standard buttons are found by their Qt role; a button the box does not have gives null,
    // which act checks before the click.
    switch (answer) {
    case MBID_OK: return box->button(QMessageBox::Ok);
    case MBID_CANCEL: return box->button(QMessageBox::Cancel);
    case MBID_ABORT: return box->button(QMessageBox::Abort);
    case MBID_RETRY: return box->button(QMessageBox::Retry);
    case MBID_IGNORE: return box->button(QMessageBox::Ignore);
    case MBID_YES: return box->button(QMessageBox::Yes);
    case MBID_NO: return box->button(QMessageBox::No);
    default:
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Enter"))
                return b;
        return nullptr;
    }
}

// Runs inside the box's own loop, called from clientProc when WM_ACT is dispatched. It needs the
// box to be open at that moment.
void act(Act what, ULONG arg)
{
    QMessageBox *box = openBox();
    ASSERT_NE(box, nullptr);
    switch (what) {
    case Press: {
        QAbstractButton *b = buttonOf(box, arg);
        ASSERT_NE(b, nullptr);
        b->click();
        break;
    }
    case Key:
        // Sent to the box's window and not to a particular button, so the key takes the path of
        // real input and the box decides what it means.
        QTest::keyClick(box->windowHandle(), static_cast<Qt::Key>(arg));
        break;
    case Close:
        box->close();
        break;
    case Look:
        seen.looked = true;
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        // A focus widget that is missing or is no standard button gives NoButton, the same value
        // as the field's default.
        seen.focused =
            box->standardButton(qobject_cast<QAbstractButton *>(box->focusWidget()));
        break;
    }
}

MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PING:
        // Pings are counted only while a box is visible, but the semaphore is posted either way,
        // since the sending thread waits for it before its next message.
        if (openBox())
            seen.pingsWhileOpen++;
        DosPostEventSem(static_cast<HEV>(LONGFROMMP(mp1)));
        return 0;
    case WM_ACT:
        act(static_cast<Act>(LONGFROMMP(mp1)), LONGFROMMP(mp2));
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        static BOOL registered =
            WinRegisterClass(hab, "MsgBox Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "MsgBox Test Client", "Buddy list",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 400, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        pmPump(10);
        // Reset last, after the pump, so that messages from showing the frame leave no trace in
        // it.
        seen = Seen{};
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // Shows a box whose loop then meets the given acts, in order.
    ULONG ask(ULONG style, std::initializer_list<std::pair<Act, ULONG>> acts,
              PCSZ text = "Are you sure?", PCSZ title = "Question")
    {
        // The acts must be posted before the call, which does not return until the box is
        // answered. They wait in the queue until the box's loop takes them, in the order given;
        // the last one has to end the box or the call would not come back.
        for (const auto &[what, arg] : acts)
            WinPostMsg(client, WM_ACT, MPFROMLONG(what), MPFROMLONG(arg));
        return WinMessageBox(HWND_DESKTOP, client, text, title, 9000, style);
    }

    HWND frame = 0;
    HWND client = 0;
};

// Thread 1 waits on an event semaphore that a window posts when it gets
// thread 1's message: the box must keep that going.
TEST_F(MsgBoxTest, PostedMessagesFlowWhileTheBoxIsOpen)
{
    constexpr int roundTrips = 100;
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    std::atomic<int> answered{0};
    // The thread starts first because WinMessageBox then holds this one. The message given after
    // the count is the act that presses Yes; nothing else in this test ends the box.
    std::thread other = startRoundTrips(
        {client, WM_PING, roundTrips, WM_ACT, MPFROMLONG(Press), MPFROMLONG(MBID_YES)}, hev, &answered);
    ULONG answer = WinMessageBox(HWND_DESKTOP, client,
                                 "You are about to remove this buddy from your local buddy list.  "
                                 "Are you sure?",
                                 "Removing buddy: Alice", 9000, 0x4114);
    // The thread must be finished before its count is compared and before the semaphore it waits
    // on is closed.
    other.join();
    EXPECT_EQ(answered.load(), roundTrips);
    // Every ping must have met an open box: a loop that held back posted messages until the end
    // would leave this count short.
    EXPECT_EQ(seen.pingsWhileOpen, roundTrips);
    EXPECT_EQ(answer, (ULONG)MBID_YES);
    EXPECT_FALSE(anyBoxLeft());
    DosCloseEventSem(hev);
}

// The button pressed is also the expected answer, as both are MBID_ values. The number of buttons
// is checked too, so a box with one too many fails even if the right one was there to press.
TEST_F(MsgBoxTest, ReturnsTheButtonPressed)
{
    const struct {
        ULONG style;
        int buttons;
        ULONG press;
    } cases[] = {
        {0x4114, 2, MBID_YES},
        {0x4114, 2, MBID_NO},
        {0x4014, 2, MBID_YES},
        {0x4040, 1, MBID_OK},
        {MB_CANCEL | MB_ICONHAND | MB_MOVEABLE, 1, MBID_CANCEL},
        {MB_OKCANCEL, 2, MBID_OK},
        {MB_RETRYCANCEL, 2, MBID_RETRY},
        {MB_ABORTRETRYIGNORE, 3, MBID_ABORT},
        {MB_ABORTRETRYIGNORE, 3, MBID_IGNORE},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, 3, MBID_CANCEL},
        {MB_ENTER, 1, MBID_ENTER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " press " + std::to_string(c.press));
        seen = Seen{};
        // Look has to come before Press, since the press closes the box and there would be nothing
        // left to look at.
        EXPECT_EQ(ask(c.style, {{Look, 0}, {Press, c.press}}), c.press);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_FALSE(anyBoxLeft());
    }
}

// Enter takes the default button, which has the focus; Escape and closing
// answer Cancel, else No, else the only button.
TEST_F(MsgBoxTest, KeysAndClosingAnswer)
{
    // The focused button and the answer are separate columns because they can differ: for 0x4014
    // the focus is on Yes, so Enter answers Yes, but Escape answers No. For 0x4114 the second
    // button is the default and both keys give No.
    const struct {
        const char *name;
        ULONG style;
        Act act;
        ULONG arg;
        QMessageBox::StandardButton focused;
        ULONG answer;
    } cases[] = {
        {"removal, Enter", 0x4114, Key, Qt::Key_Return, QMessageBox::No, MBID_NO},
        {"file drop, Enter", 0x4014, Key, Qt::Key_Return, QMessageBox::Yes, MBID_YES},
        {"removal, Escape", 0x4114, Key, Qt::Key_Escape, QMessageBox::No, MBID_NO},
        {"file drop, Escape", 0x4014, Key, Qt::Key_Escape, QMessageBox::Yes, MBID_NO},
        {"yes/no/cancel, Escape", MB_YESNOCANCEL, Key, Qt::Key_Escape, QMessageBox::Yes,
         MBID_CANCEL},
        {"ok/cancel, Escape", MB_OKCANCEL | MB_DEFBUTTON2, Key, Qt::Key_Escape,
         QMessageBox::Cancel, MBID_CANCEL},
        {"ok, Escape", 0x4040, Key, Qt::Key_Escape, QMessageBox::Ok, MBID_OK},
        {"removal, closed", 0x4114, Close, 0, QMessageBox::No, MBID_NO},
        {"cancel only, closed", MB_CANCEL | MB_ICONHAND, Close, 0, QMessageBox::Cancel,
         MBID_CANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen{};
        EXPECT_EQ(ask(c.style, {{Look, 0}, {c.act, c.arg}}), c.answer);
        EXPECT_EQ(seen.focused, c.focused);
        EXPECT_FALSE(anyBoxLeft());
    }
}

// The window manager's close button reaches the box as a Qt event, not
// through the queue; the box's loop must still end.
TEST_F(MsgBoxTest, ClosedFromOutsideTheQueue)
{
    // A timer of zero fires when events are next processed, which here is inside the box's loop,
    // since the test calls WinMessageBox straight away.
    QTimer::singleShot(0, [] {
        if (QMessageBox *box = openBox())
            box->close();
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "text", "title", 9000, 0x4014),
              (ULONG)MBID_NO);
    EXPECT_FALSE(anyBoxLeft());
}

TEST_F(MsgBoxTest, ShowsTextTitleAndIconAsGiven)
{
    const struct {
        ULONG style;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_MOVEABLE,
         QMessageBox::Question},
        {MB_CANCEL | MB_ICONHAND | MB_MOVEABLE, QMessageBox::Critical},
        {MB_OK | MB_WARNING, QMessageBox::Warning},
        {MB_OK | MB_INFORMATION, QMessageBox::Information},
        {MB_OK | MB_NOICON, QMessageBox::NoIcon},
    };
    const char *text = "This account is currently connected.  Please disconnect this account "
                       "before trying to delete it.";
    // The angle brackets must come through unchanged, as the title is compared as a whole string.
    const char *title = "Unable to remove account: alice@example.org <home>";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        seen = Seen{};
        // Escape ends the box for every style in the table, whichever buttons it has, so one act
        // serves them all. The answer is not checked here.
        ask(c.style, {{Look, 0}, {Key, Qt::Key_Escape}}, text, title);
        // Without this the last row could pass on defaults alone, because a Seen nobody filled in
        // already has NoIcon.
        ASSERT_TRUE(seen.looked);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.title, title);
        EXPECT_EQ(seen.icon, c.icon);
    }
}

TEST_F(MsgBoxTest, QuitWhileOpenEndsTheBoxAndReachesTheOuterLoop)
{
    // Look is posted ahead of WM_QUIT so that the box is shown to have been open when the quit
    // arrived.
    WinPostMsg(client, WM_ACT, MPFROMLONG(Look), 0);
    WinPostMsg(0, WM_QUIT, 0, 0);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "Send file a.txt to user bob?",
                            "Confirm file transfer...", 9000, 0x4014),
              (ULONG)MBID_ERROR);
    EXPECT_TRUE(seen.looked);
    EXPECT_FALSE(anyBoxLeft());
    QMSG q;
    // The box's loop must not use up the quit. The next WinGetMsg returns FALSE with WM_QUIT in
    // the message, which is what ends a program's main loop.
    EXPECT_FALSE(WinGetMsg(pmTestHab(), &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
}

// The style names no known set of buttons, so the call must answer at once without a box. No act
// is posted here; a box that did open would have nothing to end it.
TEST_F(MsgBoxTest, UnknownButtonsAreAnError)
{
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client, "text", "title", 1, 0x000F), (ULONG)MBID_ERROR);
    EXPECT_FALSE(anyBoxLeft());
}

} // namespace
