// The multi-line entry field, driven by real input through the queue.
#include "internal.h"
#include "pmmle.h"
#include "pmtest.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The conversation's entry field.
constexpr ULONG chatEntryStyle = WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_IGNORETAB |
                                 MLS_LIMITVSCROLL;
// Pins the combined value, so a style constant that changes in the headers stops the build instead
// of quietly testing another kind of field.
static_assert(chatEntryStyle == 0x800000A3u);
static_assert(MLM_QUERYTEXTLENGTH == 0x01C0);

constexpr USHORT mleId = 2;

struct Key {
    USHORT fs;
    USHORT vkey;
};

// Filled by clientProc. create empties it once the new field has the focus, so a test finds only
// the keys it sent itself.
std::vector<Key> atOwner;   // key presses that reached the client, modifiers aside
std::vector<Key> atSubclass; // Enter presses the subclass swallowed
// Set from the result of WinSubclassWindow before any key is typed, and called by subMle for what
// it does not swallow. There is one slot, so only one field at a time may be subclassed.
PFNWP mleOriginal;

// The virtual key is compared only when KC_VIRTUALKEY is set. Both Enter keys count: the main one
// arrives as VK_NEWLINE, the keypad's as VK_ENTER.
bool isEnter(MPARAM mp1, MPARAM mp2)
{
    return (CHARMSG_FS(mp1) & KC_VIRTUALKEY) &&
           (CHARMSG_VKEY(mp2) == VK_NEWLINE || CHARMSG_VKEY(mp2) == VK_ENTER);
}

// Swallows the press and the release of Enter alike, but records the press alone, so one keyClick
// gives one entry. Everything else goes on to the field's own procedure.
MRESULT EXPENTRY subMle(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR && isEnter(mp1, mp2)) {
        if (!(CHARMSG_FS(mp1) & KC_KEYUP))
            atSubclass.push_back({CHARMSG_FS(mp1), CHARMSG_VKEY(mp2)});
        return 0;
    }
    return mleOriginal(hwnd, msg, mp1, mp2);
}

// Stands in for the owner: a WM_CHAR the field passes up ends here and is answered TRUE as
// handled. Shift, Ctrl and Alt are left out of the record because they may arrive as keys of their
// own; Back-Tab with Shift must still count as one key.
MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        if (!(CHARMSG_FS(mp1) & KC_KEYUP) && CHARMSG_VKEY(mp2) != VK_SHIFT &&
            CHARMSG_VKEY(mp2) != VK_CTRL && CHARMSG_VKEY(mp2) != VK_ALT)
            atOwner.push_back({CHARMSG_FS(mp1), CHARMSG_VKEY(mp2)});
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Reads the whole text by asking for its length first. The buffer size given includes the
// terminating null: "ab" has length 2, needs a buffer of 3 and reports 2 copied. The resize then
// drops the null, so the result compares equal to a plain string.
std::string textOf(HWND hwnd)
{
    LONG length = WinQueryWindowTextLength(hwnd);
    std::string text(length + 1, '\0');
    LONG copied = WinQueryWindowText(hwnd, length + 1, text.data());
    EXPECT_EQ(copied, length);
    text.resize(copied);
    return text;
}

void type(QWindow *window, const char *text)
{
    for (const char *c = text; *c; c++)
        QTest::keyClick(window, *c);
}

class MleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // A static initialiser runs once per process, so the class is registered for the first
        // test and the later ones reuse the result.
        static BOOL registered =
            WinRegisterClass(hab, "Mle Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Mle Test Client", "MLE test",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 400, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        settle();
    }

    // Destroying the frame takes its client and any field a failed assertion left behind with it.
    // The records are emptied after the pump, since messages handled there could still add to
    // them.
    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
        atOwner.clear();
        atSubclass.clear();
    }

    // Makes a field whose parent and owner are both the client, so keys it does not use reach
    // clientProc. It is given the focus and the queue is settled before the record is emptied; the
    // caller starts with a field ready for input. atSubclass is not touched here.
    HWND create(ULONG style)
    {
        HWND mle = WinCreateWindow(client, WC_MLE, "", style, 10, 10, 300, 200, client, HWND_TOP,
                                   mleId, nullptr, nullptr);
        EXPECT_NE(mle, 0u);
        WinSetFocus(HWND_DESKTOP, mle);
        settle();
        atOwner.clear();
        return mle;
    }

    void settle() { pmSettle(client); }

    HWND frame = 0;
    HWND client = 0;
};

// Types "ab", Enter, "cd" into a plain and a subclassed field. A plain field breaks the line and
// gives "ab\ncd"; when subMle swallows the key the field never sees it and the text is "abcd". The
// client gets nothing in either case.
TEST_F(MleTest, SubclassSeesEnterFirstAndMaySwallowIt)
{
    const struct {
        const char *name;
        bool subclassed;
        Qt::Key enter;
        Qt::KeyboardModifiers modifiers;
        USHORT vkey;
        const char *text;
    } cases[] = {
        {"plain, Enter", false, Qt::Key_Return, Qt::NoModifier, VK_NEWLINE, "ab\ncd"},
        {"plain, keypad Enter", false, Qt::Key_Enter, Qt::KeypadModifier, VK_ENTER, "ab\ncd"},
        {"subclassed, Enter", true, Qt::Key_Return, Qt::NoModifier, VK_NEWLINE, "abcd"},
        {"subclassed, keypad Enter", true, Qt::Key_Enter, Qt::KeypadModifier, VK_ENTER, "abcd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND mle = create(chatEntryStyle);
        if (c.subclassed)
            mleOriginal = WinSubclassWindow(mle, subMle);
        // create leaves this list alone, so without the clear the entry of one subclassed case
        // would be counted again in the next.
        atSubclass.clear();
        type(windowOf(mle), "ab");
        QTest::keyClick(windowOf(mle), c.enter, c.modifiers);
        type(windowOf(mle), "cd");
        settle();
        EXPECT_EQ(textOf(mle), c.text);
        // An assertion rather than an expectation, because the element is read just below and must
        // exist.
        ASSERT_EQ(atSubclass.size(), c.subclassed ? 1u : 0u);
        if (c.subclassed) {
            EXPECT_EQ(atSubclass[0].vkey, c.vkey);
        }
        EXPECT_TRUE(atOwner.empty());
        WinDestroyWindow(mle);
    }
}

// Tab never reaches Qt: with MLS_IGNORETAB it is the owner's and the focus
// stays; without, the field inserts it. Back-Tab and Escape are the
// owner's either way.
TEST_F(MleTest, KeysTheFieldDoesNotUseGoToTheOwner)
{
    // Each row sends X, the key, then Y. The text shows whether the field inserted anything
    // between the two, and the Y arriving shows that it still takes input afterwards.
    const struct {
        ULONG style;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        USHORT vkey;
        bool toOwner;
        const char *text;
    } cases[] = {
        {chatEntryStyle, Qt::Key_Tab, Qt::NoModifier, VK_TAB, true, "xy"},
        {chatEntryStyle, Qt::Key_Backtab, Qt::ShiftModifier, VK_BACKTAB, true, "xy"},
        {chatEntryStyle, Qt::Key_Escape, Qt::NoModifier, VK_ESC, true, "xy"},
        {WS_VISIBLE | MLS_BORDER, Qt::Key_Tab, Qt::NoModifier, VK_TAB, false, "x\ty"},
        {WS_VISIBLE | MLS_BORDER, Qt::Key_Backtab, Qt::ShiftModifier, VK_BACKTAB, true, "xy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.vkey) + " style " + std::to_string(c.style));
        HWND mle = create(c.style);
        QTest::keyClick(windowOf(mle), Qt::Key_X);
        QTest::keyClick(windowOf(mle), c.key, c.modifiers);
        QTest::keyClick(windowOf(mle), Qt::Key_Y);
        settle();
        EXPECT_EQ(textOf(mle), c.text);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), mle);
        if (c.toOwner) {
            ASSERT_EQ(atOwner.size(), 1u);
            EXPECT_EQ(atOwner[0].vkey, c.vkey);
            EXPECT_TRUE(atOwner[0].fs & KC_VIRTUALKEY);
        } else {
            EXPECT_TRUE(atOwner.empty());
        }
        WinDestroyWindow(mle);
    }
}

// The length is in bytes of UTF-8, with a line break as one byte. The text with two accented
// letters has 9 characters but 11 bytes, and "line one\nline two\n" counts 18.
TEST_F(MleTest, TextLengthCountsBytesWithLineBreaks)
{
    const char *texts[] = {"", "a", "Hello there", "line one\nline two\n", "gr\xc3\xbc\xc3\x9f dich",
                           "  two  blanks  "};
    HWND mle = create(chatEntryStyle);
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(WinSetWindowText(mle, text));
        LONG bytes = static_cast<LONG>(std::strlen(text));
        EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)), static_cast<ULONG>(bytes));
        EXPECT_EQ(WinQueryWindowTextLength(mle), bytes);
        EXPECT_EQ(textOf(mle), text);
    }
    // Text is put in first so that the null pointer has something to remove; a call that did
    // nothing would leave 9 bytes.
    WinSetWindowText(mle, "something");
    WinSetWindowText(mle, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)), 0u);
    EXPECT_EQ(WinQueryWindowTextLength(mle), 0);
}

TEST_F(MleTest, ShortBufferGetsTheStartOfTheText)
{
    HWND mle = create(chatEntryStyle);
    WinSetWindowText(mle, "first\nsecond");
    // The size includes the null, so a buffer of 7 holds the six bytes "first\n" and 13 is the
    // smallest that takes all twelve. A buffer of 1 has room for the null alone.
    const struct {
        LONG buffer;
        const char *text;
    } cases[] = {{1, ""}, {2, "f"}, {7, "first\n"}, {13, "first\nsecond"}, {40, "first\nsecond"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        // Filled with marks and one byte longer than the size given to the call, so a missing
        // terminator shows up as a mark in the string comparison.
        std::string buffer(c.buffer + 1, '#');
        LONG copied = WinQueryWindowText(mle, c.buffer, buffer.data());
        EXPECT_EQ(copied, static_cast<LONG>(std::strlen(c.text)));
        EXPECT_STREQ(buffer.c_str(), c.text);
    }
}

TEST_F(MleTest, TypedAndPastedTextKeepsItsLineBreaks)
{
    HWND mle = create(chatEntryStyle);
    QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\nthree"));
    type(windowOf(mle), "> ");
    QTest::keyClick(windowOf(mle), Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(textOf(mle), "> one\ntwo\nthree");
    EXPECT_TRUE(atOwner.empty());

    // Select all and Backspace must empty the field, and a single undo must bring back the typed
    // and the pasted part with their line breaks.
    QTest::keyClick(windowOf(mle), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(windowOf(mle), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(WinQueryWindowTextLength(mle), 0);
    QTest::keyClick(windowOf(mle), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(textOf(mle), "> one\ntwo\nthree");
}

// A context menu that ran a nested loop would stop the queue.
TEST_F(MleTest, ContextMenuLeavesTheQueueRunning)
{
    HWND mle = create(chatEntryStyle);
    click(mle, Qt::RightButton);
    settle();
    // Control has come back here with the menu still open, which a menu running its own loop would
    // not allow. Escape goes to the popup's own window to close it.
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_NE(qobject_cast<QMenu *>(popup), nullptr);
    QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MleTest, TextGivenAtCreationIsKept)
{
    // Created directly because create passes an empty text.
    HWND mle = WinCreateWindow(client, WC_MLE, "ready\nsteady", chatEntryStyle, 10, 10, 300, 200,
                               client, HWND_TOP, mleId, nullptr, nullptr);
    ASSERT_NE(mle, 0u);
    EXPECT_EQ(textOf(mle), "ready\nsteady");
}

} // namespace
