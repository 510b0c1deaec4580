// Frames under real keys: Alt with a mnemonic letter, as the controls show
// it underlined, opens the menu bar's menu, presses a button, toggles a
// check box or moves the focus past a static text; other Alt keys and
// disabled controls are left to the client.
#include "internal.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmmenu.h"
#include "pmstatic.h"
#include "pmtest.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

enum : USHORT { ID_GO = 10, ID_KEEP, ID_OFF, ID_LABEL, ID_NAME, ID_OTHER };

std::vector<USHORT> commands;
std::vector<USHORT> controls;
std::vector<USHORT> charsAtClient;

// Takes commands and notifications, and passes keys on as a client does.
MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        commands.push_back(SHORT1FROMMP(mp1));
        return 0;
    case WM_CONTROL:
        controls.push_back(SHORT1FROMMP(mp1));
        return 0;
    case WM_CHAR:
        if (!(CHARMSG_FS(mp1) & KC_KEYUP) && CHARMSG_CHR(mp2))
            charsAtClient.push_back(CHARMSG_CHR(mp2));
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class FrameMnemonics : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        static BOOL registered = WinRegisterClass(hab, "Mnemonic Client", clientProc, 0, 0);
        ASSERT_TRUE(registered);
        // The session manager's menu bar: "~Session", "~Program Settings", "~Help".
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MENU;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Mnemonic Client", "Mnemonics",
                                   WS_VISIBLE, 0, 1, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 600, 300, SWP_SIZE | SWP_MOVE);
        control(WC_BUTTON, "~Go", 0, ID_GO, 10);
        control(WC_BUTTON, "~Keep it", BS_AUTOCHECKBOX, ID_KEEP, 110);
        control(WC_BUTTON, "~Off", WS_DISABLED, ID_OFF, 210);
        control(WC_STATIC, "~Name:", DT_MNEMONIC, ID_LABEL, 310);
        name = control(WC_ENTRYFIELD, "", 0, ID_NAME, 410);
        other = control(WC_ENTRYFIELD, "", 0, ID_OTHER, 510);
        WinShowWindow(frame, TRUE);
        WinSetFocus(HWND_DESKTOP, other);
        settle();
        commands.clear();
        controls.clear();
        charsAtClient.clear();
    }
    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }
    HWND control(PCSZ cls, PCSZ text, ULONG style, USHORT id, LONG x)
    {
        return WinCreateWindow(client, cls, text, WS_VISIBLE | style, x, 20, 90, 30, client,
                               HWND_TOP, id, nullptr, nullptr);
    }
    void settle() { pmSettle(client); }
    void altKey(Qt::Key key)
    {
        QTest::keyClick(pmWidget(frame)->windowHandle(), key, Qt::AltModifier);
        settle();
    }
    QMenu *menuOf(USHORT id)
    {
        auto *bar = qobject_cast<QMenuBar *>(pmWidget(WinWindowFromID(frame, FID_MENU)));
        for (QAction *a : bar->actions())
            if (a->data().toInt() == id)
                return a->menu<QMenu *>();
        return nullptr;
    }
    HWND frame = 0, client = 0, name = 0, other = 0;
};

TEST_F(FrameMnemonics, AltWithTheUnderlinedLetterActsAsTheUserExpects)
{
    // "~Session" opens at its first item; Escape closes it, the focus stays.
    altKey(Qt::Key_S);
    QMenu *session = menuOf(1012);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->isVisible());
    ASSERT_NE(session->activeAction(), nullptr);
    EXPECT_EQ(session->activeAction()->data().toInt(), 1016);
    QTest::keyClick(session->windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(session->isVisible());
    EXPECT_TRUE(commands.empty());

    // Case does not matter; a button is pressed once.
    QTest::keyClick(pmWidget(frame)->windowHandle(), Qt::Key_G, Qt::AltModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(commands, std::vector<USHORT>{ID_GO});

    // A check box toggles, tells its owner and takes the focus.
    altKey(Qt::Key_K);
    EXPECT_EQ(controls, std::vector<USHORT>{ID_KEEP});
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(WinWindowFromID(client, ID_KEEP), BM_QUERYCHECK, 0, 0)), 1);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(client, ID_KEEP));

    // A static text hands the focus to the field after it.
    altKey(Qt::Key_N);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), name);

    // A disabled button's letter, and a letter nobody has, stay the client's.
    charsAtClient.clear();
    altKey(Qt::Key_O);
    altKey(Qt::Key_Z);
    EXPECT_EQ(commands, std::vector<USHORT>{ID_GO});
    EXPECT_EQ(charsAtClient, (std::vector<USHORT>{'o', 'z'}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), name);
}

TEST_F(FrameMnemonics, StaticTextUnderlinesItsLetterAndKeepsMarkupAsText)
{
    auto *label = qobject_cast<QLabel *>(pmWidget(WinWindowFromID(client, ID_LABEL)));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "<span style=\"white-space:pre-wrap\"><u>N</u>ame:</span>");
    WinSetWindowText(WinWindowFromID(client, ID_LABEL), "<b>~~1</b> ~x");
    EXPECT_EQ(label->text().toStdString(),
              "<span style=\"white-space:pre-wrap\">&lt;b&gt;~1&lt;/b&gt; <u>x</u></span>");
}

} // namespace
