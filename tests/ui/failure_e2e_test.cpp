// A refused sign-in end to end against a private prosody: real libpurple on
// thread 1 with the channel, the test's main thread the GUI thread with the
// real session manager. A wrong saved password brings up the failure
// window, which names the account and shows the server's answer as text;
// "Modify Account" opens the editor, the right password is saved, and
// "Reconnect" signs in. A wrong password that was not saved asks for it
// again. Run inside the private network namespace of scripts/netns.sh.
#include "internal.h"
#include "winstack/stacktest.h"

#include "bridge.h"
#include "e2eenv.h"
#include "ipc.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const ServerUser carol{"carol", "carol-pw"};
const ServerUser dan{"dan", "dan-pw"};
const ServerUser erin{"erin", "erin-pw"};

class FailureEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        waitMs = 20000;
        ASSERT_NO_FATAL_FAILURE(openSession("failure-e2e", {carol, dan, erin}));
    }
    void TearDown() override
    {
        closeSession();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new FailureEnvironment);

/* [SECTION] Helpers */

void type(HWND field, const std::string &text)
{
    QWidget *w = pmWidget(field);
    for (char ch : text)
        QTest::keyClick(w->window()->windowHandle(), ch);
}

PurpleAccount *account(const ServerUser &user, const char *password)
{
    std::string name = user.name + "@localhost/parlovi";
    return thread1::createXmppAccount(name.c_str(), password ? password : "", pumpOnce);
}

void signOut(PurpleAccount *a)
{
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)a);
    EXPECT_TRUE(pumpUntil([&] { return !connected(a) && !inUse(a); }));
}

/* [SECTION] Tests */

// The failure window: the account and the server's answer, the record
// shown failed and out of use; "Modify Account" opens the editor, where
// the right password is saved; "Reconnect" signs in, and the window and
// the record's failure go.
TEST(Failure, WrongSavedPasswordIsShownThenModifiedAndReconnected)
{
    PurpleAccount *a = account(carol, "not-carols");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    HWND frame = 0;
    ASSERT_TRUE(pumpUntil([&] { return (frame = shownFrame("Connection Error")) != 0; }))
        << "no failure shown";
    EXPECT_EQ(recordOf(a)->failureFrame, frame);
    EXPECT_EQ(windowText(frameControl(frame, 1)), "Connection of carol@localhost/parlovi (XMPP) failed:");
    EXPECT_EQ(windowText(frameControl(frame, 2)), "Incorrect username or password");
    EXPECT_TRUE(pumpUntil([&] { return !inUse(a); }));
    EXPECT_EQ(recordText(a), "carol@localhost/parlovi\nConnection failed");
    EXPECT_EQ(progressFrameWin.load(), 0u);
    /* An ordinary window: the session manager still takes input. */
    EXPECT_TRUE(WinIsWindowEnabled(smFrame));

    click(frameControl(frame, 5));
    pump(100);
    HWND editor = recordOf(a)->editorFrame;
    ASSERT_NE(editor, 0u) << "Modify Account opened no editor";
    EXPECT_TRUE(WinIsWindow(hab, frame)) << "the failure stays until it is answered";
    WinSetWindowText(frameControl(editor, SE_ID_PASSWORD), carol.password.c_str());
    click(frameControl(editor, SE_ID_SAVE));
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, editor); }, 5000));

    click(frameControl(frame, 4));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return connected(a) && inUse(a); })) << "no sign-in";
    EXPECT_EQ(recordText(a), "carol@localhost/parlovi");
    EXPECT_EQ(recordOf(a)->failureFrame, 0u);
    signOut(a);
}

// No saved password: the server's refusal asks for it again, with the
// server's answer above the prompt; the right one signs in, and no failure
// window comes up.
TEST(Failure, WrongUnsavedPasswordIsAskedForAgain)
{
    PurpleAccount *a = account(dan, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    HWND query = 0;
    ASSERT_TRUE(pumpUntil([&] { return (query = shownFrame("Password query...")) != 0; }));
    type(frameControl(query, 2), "not-dans");
    QTest::keyClick(pmWidget(frameControl(query, 2))->window()->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, query); }, 5000));
    HWND again = 0;
    ASSERT_TRUE(pumpUntil([&] { return (again = shownFrame("Password query...")) != 0; }))
        << "the password was not asked for again";
    EXPECT_EQ(windowText(frameControl(again, 1)),
              "Incorrect username or password\nPassword for dan@localhost/parlovi (prpl-jabber):");
    EXPECT_EQ(shownFrame("Connection Error"), 0u);
    type(frameControl(again, 2), dan.password);
    QTest::keyClick(pmWidget(frameControl(again, 2))->window()->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return connected(a) && inUse(a); })) << "no sign-in";
    EXPECT_EQ(recordText(a), "dan@localhost/parlovi");
    signOut(a);
}

// A server's text is shown as it stands, markup and all; a second failure
// replaces the text in the one window, and "Close" closes it.
TEST(Failure, ServerTextIsShownAsText)
{
    PurpleAccount *a = account(erin, erin.password.c_str());
    ASSERT_NE(a, nullptr);
    const char *texts[] = {"<b>bold</b> &amp; <a href='x'>link</a>", "STF!<i>second</i>"};
    HWND frame = 0;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        /* The last failure's connection goes in libpurple's own time; an
         * error raised on it before then is dropped as a repeat. */
        ASSERT_TRUE(pumpUntil([&] {
            PurpleLockGuard lock;
            return purple_account_get_connection(a) == nullptr;
        }));
        ASSERT_TRUE(startLoginFromThread2(a));
        ASSERT_TRUE(pumpUntil([&] {
            PurpleLockGuard lock;
            /* Enabled again: this sign-in's, not the last one's. */
            return purple_account_get_connection(a) && purple_account_get_enabled(a, PARLOVI_UI);
        }));
        thread1::run([&] {
            PurpleConnection *gc = purple_account_get_connection(a);
            if (gc)
                purple_connection_error_reason(gc, PURPLE_CONNECTION_ERROR_OTHER_ERROR, text);
        }, pumpOnce);
        ASSERT_TRUE(pumpUntil([&] {
            HWND f = shownFrame("Connection Error");
            return f && windowText(frameControl(f, 2)) == text;
        })) << "not shown";
        /* Reused, or a new one where a sign-in that got through before
         * the error closed the last: never two. */
        EXPECT_EQ(shownFrames("Connection Error").size(), 1u) << "a second window for one account";
        frame = shownFrame("Connection Error");
        QLabel *label = qobject_cast<QLabel *>(pmWidget(frameControl(frame, 2)));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(pumpUntil([&] { return !connected(a) && !inUse(a); }));
    }
    click(frameControl(frame, 6));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 5000));
    EXPECT_EQ(recordOf(a)->failureFrame, 0u);
}

// An error raised while the sign-in finishes: libpurple reports the
// connection signed in after it failed. The failure stays shown and the
// record out of use, as the connection goes.
TEST(Failure, AFailureJustBeforeTheSignInEndsStaysShown)
{
    const ServerUser fay{"fay", "fay-pw"};
    ASSERT_TRUE(registerXmppUser(fay));
    PurpleAccount *a = account(fay, fay.password.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(startLoginFromThread2(a));
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return purple_account_get_connection(a) != nullptr;
    }));
    thread1::run([&] {
        PurpleConnection *gc = purple_account_get_connection(a);
        if (!gc)
            return;
        purple_connection_error_reason(gc, PURPLE_CONNECTION_ERROR_OTHER_ERROR, "failed late");
        purple_connection_set_state(gc, PURPLE_CONNECTED);
    }, pumpOnce);
    HWND frame = 0;
    ASSERT_TRUE(pumpUntil([&] {
        frame = shownFrame("Connection Error");
        return frame && windowText(frameControl(frame, 2)) == "failed late";
    })) << "not shown";
    EXPECT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        return purple_account_get_connection(a) == nullptr;
    }));
    pump(300);
    EXPECT_TRUE(WinIsWindow(hab, frame)) << "the failure's window closed";
    EXPECT_FALSE(inUse(a));
    click(frameControl(frame, 6));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 5000));
}

} // namespace
