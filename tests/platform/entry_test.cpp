// One-line entry fields: typing through the queue, keys for the owner,
// text limits, masking and the window-text protocol.
#include "internal.h"
#include "pmentry.h"
#include "pmtest.h"

#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {


// Both parameters of each WM_CHAR that reached the client, which owns the fields. Presses and
// releases alike are stored; the counting functions sort them out.
std::vector<std::pair<MPARAM, MPARAM>> charsAtOwner;

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        charsAtOwner.push_back({ mp1, mp2 });
        // TRUE says the key has been dealt with, so it ends at the owner and does not go on to the
        // default procedure.
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Releases are skipped, so a key that is pressed and let go counts once.
int keyDownsAtOwner(USHORT vkey)
{
    int n = 0;
    for (const auto &[mp1, mp2] : charsAtOwner)
        if (!(CHARMSG_FS(mp1) & KC_KEYUP) && CHARMSG_VKEY(mp2) == vkey)
            n++;
    return n;
}

// Shift, Ctrl and Alt by themselves may reach the owner; a test of Ctrl+A is about the A, not
// about the Ctrl press that comes with it.
int keyDownsAtOwnerBesidesModifiers()
{
    int n = 0;
    for (const auto &[mp1, mp2] : charsAtOwner) {
        USHORT vkey = CHARMSG_VKEY(mp2);
        if (!(CHARMSG_FS(mp1) & KC_KEYUP) && vkey != VK_SHIFT && vkey != VK_CTRL && vkey != VK_ALT)
            n++;
    }
    return n;
}

// One step of typing: a character, or a key with modifiers.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Keys are sent to the top-level window and find the field through the focus, so a test calls
// focus before it types. The client is both parent and owner of the fields, which is how unused
// keys end up in charsAtOwner.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // Registered once per process, while SetUp runs for each test.
        static BOOL registered = WinRegisterClass(hab, "Entry Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Entry Test Client", "Entry test", WS_VISIBLE,
                                   0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        settle();
        charsAtOwner.clear();
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // A second field on the same client needs its own y and id, or it would cover the first. A
    // failed creation is noted but does not stop the test here.
    HWND create(ULONG style, PCSZ text = nullptr, LONG y = 20, USHORT id = 2)
    {
        HWND field = WinCreateWindow(client, WC_ENTRYFIELD, text, WS_VISIBLE | style, 20, y, 300, 30,
                                     client, HWND_TOP, id, nullptr, nullptr);
        EXPECT_NE(field, 0u);
        return field;
    }

    // Dispatches everything the input so far has caused.
    void settle() { pmSettle(client); }

    void focus(HWND field)
    {
        WinSetFocus(HWND_DESKTOP, field);
        settle();
        // Cleared only after settling, so what the owner has afterwards comes from keys sent after
        // the focus change.
        charsAtOwner.clear();
    }

    // The cast is not checked, so hwnd must be an entry field.
    static QLineEdit *editOf(HWND hwnd) { return static_cast<QLineEdit *>(pmWidget(hwnd)); }

    // Clicks each character in turn, press and release, and dispatches the results once at the
    // end. It goes byte by byte, so the text should be ASCII. Empty text only settles.
    void type(HWND field, const std::string &text)
    {
        for (char c : text)
            QTest::keyClick(windowOf(field), c);
        settle();
    }

    void press(HWND field, const std::vector<Key> &keys)
    {
        for (const Key &k : keys)
            QTest::keyClick(windowOf(field), k.key, k.modifiers);
        settle();
    }

    // Asks for the length first and adds one byte for the closing zero, so the text comes back
    // uncut whatever its length.
    static std::string textOf(HWND field)
    {
        std::vector<char> buffer(WinQueryWindowTextLength(field) + 1);
        WinQueryWindowText(field, (LONG)buffer.size(), buffer.data());
        return buffer.data();
    }

    HWND frame = 0;
    HWND client = 0;
};

// Each key goes to the owner as one WM_CHAR press, and the field keeps
// both the focus and the letters typed around it.
TEST_F(EntryTest, KeysItDoesNotUseGoToTheOwner)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        USHORT vkey;
    } cases[] = {
        { Qt::Key_Tab, Qt::NoModifier, VK_TAB },
        { Qt::Key_Backtab, Qt::ShiftModifier, VK_BACKTAB },
        { Qt::Key_Return, Qt::NoModifier, VK_NEWLINE },
        { Qt::Key_Enter, Qt::KeypadModifier, VK_ENTER },
        { Qt::Key_Escape, Qt::NoModifier, VK_ESC },
        { Qt::Key_Up, Qt::NoModifier, VK_UP },
        { Qt::Key_PageDown, Qt::NoModifier, VK_PAGEDOWN },
    };
    // Masked fields must pass on the same keys as plain ones.
    for (ULONG style : { (ULONG)ES_AUTOSCROLL, (ULONG)(ES_AUTOSCROLL | ES_UNREADABLE) }) {
        HWND field = create(style);
        // Gives the focus somewhere to go: if Tab moved it inside Qt, the "c" typed later would
        // land here.
        HWND other = create(ES_AUTOSCROLL, nullptr, 80, 4);
        for (const auto &c : cases) {
            SCOPED_TRACE("style " + std::to_string(style) + ", vkey " + std::to_string(c.vkey));
            // One field serves all the cases, so the text of the case before has to go.
            WinSetWindowText(field, "");
            focus(field);
            type(field, "ab");
            press(field, { { c.key, c.modifiers } });
            // Shows that the key left caret and text alone. Had the field lost the focus the
            // letter would be missing, and had its text become selected the result would be "c".
            type(field, "c");
            EXPECT_EQ(keyDownsAtOwner(c.vkey), 1);
            EXPECT_EQ(textOf(field), "abc");
            // Both views of the focus are checked, the window system's and Qt's, as they could
            // come apart.
            EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), field);
            EXPECT_EQ(pmWidget(field)->window()->focusWidget(), pmWidget(field));
            EXPECT_EQ(textOf(other), "");
        }
        WinDestroyWindow(other);
        WinDestroyWindow(field);
    }
}

// Each case starts with the caret after "abcdef". Two Lefts put it between d and e, so Delete
// removes the e and leaves "abcdf"; two Lefts with Shift select "ef", and Backspace leaves "abcd".
TEST_F(EntryTest, EditingKeysStayInTheField)
{
    const struct {
        const char *name;
        std::vector<Key> keys;
        const char *result;
    } cases[] = {
        { "Backspace", { { Qt::Key_Backspace } }, "abcde" },
        { "Home", { { Qt::Key_Home }, { Qt::Key_X } }, "xabcdef" },
        { "Left and Delete", { { Qt::Key_Left }, { Qt::Key_Left }, { Qt::Key_Delete } }, "abcdf" },
        { "End after Home", { { Qt::Key_Home }, { Qt::Key_End }, { Qt::Key_X } }, "abcdefx" },
        { "Space", { { Qt::Key_Space } }, "abcdef " },
        { "select all", { { Qt::Key_A, Qt::ControlModifier }, { Qt::Key_Z } }, "z" },
        { "word back", { { Qt::Key_Backspace, Qt::ControlModifier } }, "" },
        { "select left", { { Qt::Key_Left, Qt::ShiftModifier }, { Qt::Key_Left, Qt::ShiftModifier },
                           { Qt::Key_Backspace } }, "abcd" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND field = create(ES_AUTOSCROLL);
        focus(field);
        type(field, "abcdef");
        press(field, c.keys);
        EXPECT_EQ(textOf(field), c.result);
        // A key the field uses must not be offered to the owner as well.
        EXPECT_EQ(keyDownsAtOwnerBesidesModifiers(), 0);
        WinDestroyWindow(field);
    }
}

// With the letter as its text (as test input has it) and with a control
// code (as X11 has it).
TEST_F(EntryTest, CopyAndPasteWithTheStandardKeys)
{
    for (bool controlCode : { false, true }) {
        SCOPED_TRACE(controlCode ? "control code" : "letter");
        HWND field = create(ES_AUTOSCROLL, "alice@example.org");
        focus(field);
        auto ctrl = [&](Qt::Key key) {
            // Ctrl+C arrives as the letter c in one round and as code 3 in the other, since Key_C
            // is two past Key_A.
            QString text(QChar(controlCode ? key - Qt::Key_A + 1 : key - Qt::Key_A + 'a'));
            // The event is handed in directly because this call takes the key's text as an
            // argument of its own.
            for (QEvent::Type type : { QEvent::KeyPress, QEvent::KeyRelease })
                qt_handleKeyEvent(windowOf(field), type, key, Qt::ControlModifier, text);
        };
        ctrl(Qt::Key_A);
        ctrl(Qt::Key_C);
        // Ctrl+A has left everything selected. End drops the selection and puts the caret behind
        // the text, so the paste adds a second copy and does not replace the first.
        press(field, { { Qt::Key_End } });
        ctrl(Qt::Key_V);
        settle();
        EXPECT_EQ(textOf(field), "alice@example.orgalice@example.org");
        ctrl(Qt::Key_A);
        ctrl(Qt::Key_X);
        settle();
        EXPECT_EQ(textOf(field), "");
        WinDestroyWindow(field);
    }
}

// The field holds 1024 characters unless told otherwise, so a long XMPP
// address fits; a limit cuts set and typed text alike.
TEST_F(EntryTest, TextLimitCutsSetAndTypedText)
{
    const struct {
        USHORT limit; // 0: the default
        size_t setLength;
        const char *typed;
        size_t expected;
    } cases[] = {
        { 0, 40, "", 40 },
        { 0, 2000, "", 1024 },
        { 0, 1022, "xyz", 1024 },
        { 128, 200, "", 128 },
        { 128, 127, "xyz", 128 },
        { 128, 10, "xyz", 13 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", set " + std::to_string(c.setLength));
        HWND field = create(ES_AUTOSCROLL);
        // Limit 0 sends no EM_SETTEXTLIMIT, so the query below must report the default.
        if (c.limit) {
            EXPECT_TRUE(LONGFROMMR(WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(c.limit), 0)));
        }
        EXPECT_EQ(LONGFROMMR(WinSendMsg(field, EM_QUERYTEXTLIMIT, 0, 0)), c.limit ? c.limit : 1024u);
        std::string text(c.setLength, 'a');
        // Setting a text longer than the limit still succeeds; it is cut, not refused.
        EXPECT_TRUE(WinSetWindowText(field, text.c_str()));
        focus(field);
        // Typing should go on after the set text, wherever setting it has left the caret.
        press(field, { { Qt::Key_End } });
        type(field, c.typed);
        // Cuts set and typed text as one string: 127 letters and "xyz" make 130, and a limit of
        // 128 keeps only the x.
        std::string expected = (text + c.typed).substr(0, c.expected);
        EXPECT_EQ(WinQueryWindowTextLength(field), (LONG)c.expected);
        EXPECT_EQ(textOf(field), expected);
        WinDestroyWindow(field);
    }
}

// The address has 47 characters and no limit is set, so all of it has to arrive, key by key.
TEST_F(EntryTest, TypingPastThirtyTwoCharacters)
{
    HWND field = create(ES_AUTOSCROLL);
    focus(field);
    const std::string address = "someone.with.a.long.name@conference.example.org";
    type(field, address);
    EXPECT_EQ(textOf(field), address);
}

// The creation text shows masked; typing goes on after it; the program
// reads the real text.
TEST_F(EntryTest, UnreadableFieldMasksButKeepsTheText)
{
    HWND field = create(ES_AUTOSCROLL | ES_UNREADABLE, "secret");
    EXPECT_EQ(textOf(field), "secret");
    QString shown = editOf(field)->displayText();
    // One mask character for each letter, so the length still shows.
    EXPECT_EQ(shown.size(), 6);
    EXPECT_FALSE(shown.contains(QLatin1String("secret")));
    focus(field);
    press(field, { { Qt::Key_End } });
    type(field, "42");
    // Had the masked form been stored in place of the text, the first six characters would be lost
    // here.
    EXPECT_EQ(textOf(field), "secret42");
    EXPECT_FALSE(editOf(field)->displayText().contains(QLatin1String("42")));
}

TEST_F(EntryTest, ReadOnlyFieldIgnoresTyping)
{
    HWND field = create(ES_AUTOSCROLL | ES_READONLY, "fixed");
    focus(field);
    type(field, "xy");
    press(field, { { Qt::Key_Backspace } });
    EXPECT_EQ(textOf(field), "fixed");
    // Read-only holds for the keyboard only; the program can still replace the text.
    EXPECT_TRUE(WinSetWindowText(field, "changed"));
    EXPECT_EQ(textOf(field), "changed");
}

// The buffer size counts bytes and includes the closing zero, so a size of 3 leaves room for two.
// That is exactly one two-byte character, but after an "a" only one byte is left, so the character
// is dropped whole.
TEST_F(EntryTest, QueryTextFillsTheBufferGiven)
{
    const struct {
        const char *text;
        LONG buffer;
        const char *expected;
    } cases[] = {
        { "abc", 3, "ab" },
        { "abc", 4, "abc" },
        { "abc", 64, "abc" },
        { "abc", 1, "" },
        { "", 8, "" },
        { "\xC3\xA4" "bc", 3, "\xC3\xA4" },  // two bytes of one character
        { "a\xC3\xA4" "c", 3, "a" },         // never half a character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.buffer));
        HWND field = create(ES_AUTOSCROLL, c.text);
        // The length is in bytes, not characters.
        EXPECT_EQ(WinQueryWindowTextLength(field), (LONG)strlen(c.text));
        char buffer[80];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(WinQueryWindowText(field, c.buffer, buffer), (LONG)strlen(c.expected));
        EXPECT_STREQ(buffer, c.expected);
        // The array is larger than any size in the table, so this byte, the first one beyond the
        // stated size, can be read in each case.
        EXPECT_EQ(buffer[c.buffer], 'X') << "wrote past the buffer";
        WinDestroyWindow(field);
    }
}

TEST_F(EntryTest, SetTextReplacesAndClears)
{
    HWND field = create(ES_AUTOSCROLL, "old");
    EXPECT_TRUE(WinSetWindowText(field, "bob@example.org/home"));
    EXPECT_EQ(textOf(field), "bob@example.org/home");
    EXPECT_TRUE(WinSetWindowText(field, ""));
    EXPECT_EQ(WinQueryWindowTextLength(field), 0);
    // The text is UTF-8 and comes back byte for byte, here with a character of three bytes.
    EXPECT_TRUE(WinSetWindowText(field, "\xE2\x82\xAC 5"));
    EXPECT_EQ(textOf(field), "\xE2\x82\xAC 5");
}

TEST_F(EntryTest, DisabledFieldTakesNoTyping)
{
    HWND field = create(ES_AUTOSCROLL | WS_DISABLED, "x");
    // Asking for the focus is not enough to make a disabled field take keys.
    focus(field);
    type(field, "yz");
    EXPECT_EQ(textOf(field), "x");
    WinEnableWindow(field, TRUE);
    // The focus is asked for again after enabling, as the first request was made while the field
    // was disabled.
    focus(field);
    press(field, { { Qt::Key_End } });
    type(field, "yz");
    EXPECT_EQ(textOf(field), "xyz");
}

} // namespace
