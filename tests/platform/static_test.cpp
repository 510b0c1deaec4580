// Static text: placement, word break, text replacement and the focus.
#include "internal.h"
#include "pmpresparam.h"
#include "pmstatic.h"
#include "pmtest.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds a visible 500 by 300 standard window before each test and checks the WC_STATIC controls
// that create() places in its client. The tests change a control through Win calls, then compare
// both what the Win queries answer and the state of the QLabel that labelOf() finds behind the
// handle. SetUp has to succeed first, because create() uses the client handle it fills in.
// Controls a test leaves behind are children of the client and go when TearDown destroys the
// frame.
class StaticTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        // The static initializer runs once per process, so later tests reuse the first
        // registration's result instead of registering the class again.
        static BOOL registered = WinRegisterClass(hab, "Static Test Client", WinDefWindowProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Static Test Client", "Static test", WS_VISIBLE,
                                   0, 0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        pmPump(20);
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    HWND create(ULONG style, PCSZ text)
    {
        HWND label = WinCreateWindow(client, WC_STATIC, text, WS_VISIBLE | style, 20, 20, 200, 60, client,
                                     HWND_TOP, 1, nullptr, nullptr);
        // EXPECT rather than ASSERT: the ASSERT macros return without a value and do not compile
        // in a function that returns a handle.
        EXPECT_NE(label, 0u);
        return label;
    }

    // The cast is unchecked, so pass only handles whose widget is a QLabel, such as those from
    // create().
    static QLabel *labelOf(HWND hwnd) { return static_cast<QLabel *>(pmWidget(hwnd)); }

    HWND frame = 0;
    HWND client = 0;
};

TEST_F(StaticTest, StyleSetsPlacementAndWordBreak)
{
    // With no DT_ flags the text sits left and top on one line. Each flag then changes just its
    // own part: DT_VCENTER with DT_WORDBREAK gives left, vertically centred and wrapped.
    const struct {
        ULONG style;
        Qt::Alignment alignment;
        bool wraps;
    } cases[] = {
        { SS_TEXT, Qt::AlignLeft | Qt::AlignTop, false },
        { SS_TEXT | DT_CENTER | DT_WORDBREAK, Qt::AlignHCenter | Qt::AlignTop, true },
        { SS_TEXT | DT_WORDBREAK, Qt::AlignLeft | Qt::AlignTop, true },
        { SS_TEXT | DT_VCENTER | DT_WORDBREAK, Qt::AlignLeft | Qt::AlignVCenter, true },
        { SS_TEXT | DT_RIGHT | DT_BOTTOM, Qt::AlignRight | Qt::AlignBottom, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        HWND label = create(c.style, "Enter your account name:");
        EXPECT_EQ(labelOf(label)->alignment(), c.alignment);
        EXPECT_EQ(labelOf(label)->wordWrap(), c.wraps);
        WinDestroyWindow(label);
    }
}

TEST_F(StaticTest, TextIsReplacedAndReadBack)
{
    HWND label = create(SS_TEXT | DT_VCENTER | DT_WORDBREAK, "Progress:");
    char buffer[64];
    EXPECT_EQ(WinQueryWindowText(label, sizeof buffer, buffer), 9);
    EXPECT_STREQ(buffer, "Progress:");
    // The empty text must read back with length 0, and the last one keeps its ampersand and tags
    // as plain characters in every query.
    const char *texts[] = { "Connecting", "", "Password for alice (XMPP):", "Fish & <b>Chips</b>" };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(WinSetWindowText(label, text));
        EXPECT_EQ(WinQueryWindowTextLength(label), (LONG)strlen(text));
        EXPECT_EQ(WinQueryWindowText(label, sizeof buffer, buffer), (LONG)strlen(text));
        EXPECT_STREQ(buffer, text);
        EXPECT_EQ(labelOf(label)->text().toStdString(), text) << "shown as it stands";
    }
    // Room for 3 bytes means two characters and the terminator, so the last text is cut to "Fi"
    // and 2 is returned.
    EXPECT_EQ(WinQueryWindowText(label, 3, buffer), 2);
    EXPECT_STREQ(buffer, "Fi");
}

TEST_F(StaticTest, NeverTakesTheFocusAndShowsDisabled)
{
    HWND label = create(SS_TEXT | DT_CENTER | DT_WORDBREAK, "Enter your password:");
    EXPECT_EQ(labelOf(label)->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(labelOf(label)->isEnabled());
    WinEnableWindow(label, FALSE);
    EXPECT_FALSE(labelOf(label)->isEnabled());
    EXPECT_FALSE(WinIsWindowEnabled(label));
}

TEST_F(StaticTest, FontComesFromThePresentationParameters)
{
    HWND label = create(SS_TEXT | DT_WORDBREAK, "New group's name:");
    const char font[] = "14.Helv";
    // The size counts the terminator: 7 characters and the null make 8. The number before the dot
    // becomes the point size.
    EXPECT_TRUE(WinSetPresParam(label, PP_FONTNAMESIZE, sizeof font, (PVOID)font));
    EXPECT_EQ(labelOf(label)->font().pointSize(), 14);
}

} // namespace
