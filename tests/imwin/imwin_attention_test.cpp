// The attention a conversation asks for, under a real X server (Xvfb),
// whose window activation Qt's offscreen platform does not model: a
// partner's first line opens its window behind the one the user types in,
// its lines count in the title while it is inactive, and activating it
// clears the count and the urgency hint and gives its entry field the
// focus. A chat's window counts its lines the same way. Each line of an
// inactive window, and only those, goes to thread 1 for a desktop notice
// with its sender.
#include "servers/xvfb.h"
#include "servers/xear.h"

#include "imwintest.h"

using namespace imwintest;

namespace {

/* The X server first, so that it outlives the window system. */
::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ImEnvironment);

template <typename F> bool within(int ms, F done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        settle(10);
    return done();
}

/* A partner's first line opens its window behind the one the user types
 * in; its lines count in its title while it is inactive, and activating it
 * clears the count and gives its entry field the focus. */
TEST_F(ImWindow, LinesInInactiveWindowCountedUntilActivated)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    WindowManagerEar ear;
    ASSERT_TRUE(ear.open());
    PurpleConversation *mine = converse("kim@localhost");
    HWND myFrame = WinQueryWindow(clientOf(mine), QW_PARENT);
    HWND myEntry = stackControl(clientOf(mine), IM_ID_ENTRY);
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), myEntry);
    PurpleConversation *theirs = nullptr;
    auto line = [&](PurpleConversation *conv) {
        onThread1([&] {
            purple_conv_im_write(PURPLE_CONV_IM(conv), "lee@localhost", "hello",
                                 PURPLE_MESSAGE_RECV, time(nullptr));
        });
        settle(20);
    };
    onThread1([&] {
        theirs = purple_conversation_new(PURPLE_CONV_TYPE_IM, account(), "lee@localhost");
        purple_conv_im_write(PURPLE_CONV_IM(theirs), "lee@localhost", "hello", PURPLE_MESSAGE_RECV,
                             time(nullptr));
    });
    open.push_back(theirs);
    settle(30);
    HWND frame = WinQueryWindow(clientOf(theirs), QW_PARENT);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), myFrame);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), myEntry);
    EXPECT_EQ(windowText(frame), "(1) lee@localhost");
    EXPECT_TRUE(within(3000, [&] { return ear.of(frame) == true; }))
        << "no urgency hint on the X server";
    line(theirs);
    EXPECT_EQ(windowText(frame), "(2) lee@localhost");
    line(mine);
    EXPECT_EQ(windowText(myFrame), "kim@localhost") << "the active window counted a line";
    std::vector<Command> notices = commandsOf(IPC_NOTIFY_LINE);
    ASSERT_EQ(notices.size(), 2u) << "one notice per line of the inactive window";
    for (const Command &c : notices) {
        EXPECT_EQ(c.from, "lee@localhost");
        EXPECT_EQ(c.text, "hello");
    }

    /* As the desktop activates it when the user clicks it. */
    pmWidget(frame)->window()->activateWindow();
    settle(100);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
    EXPECT_EQ(windowText(frame), "lee@localhost");
    EXPECT_TRUE(within(3000, [&] { return ear.of(frame) == false; }))
        << "the hint outlived the activation";
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), stackControl(clientOf(theirs), IM_ID_ENTRY));
    line(mine);
    EXPECT_EQ(windowText(myFrame), "(1) kim@localhost");
}

/* A chat's lines in its inactive window count in its title and ask for
 * attention as an IM's do; a new topic, which shows the chat's state
 * again, keeps the count. */
TEST_F(ImWindow, ChatLinesCountedThroughTopicChanges)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    WindowManagerEar ear;
    ASSERT_TRUE(ear.open());
    PurpleConversation *mine = converse("kim@localhost");
    HWND myFrame = WinQueryWindow(clientOf(mine), QW_PARENT);
    PurpleConnection *gc = nullptr;
    PurpleConversation *room = nullptr;
    onThread1([&] {
        gc = purple_account_get_connection(account());
        room = serv_got_joined_chat(gc, 9, "#room");
    });
    ASSERT_NE(room, nullptr);
    open.push_back(room);
    settle(30);
    HWND frame = WinQueryWindow(clientOf(room), QW_PARENT);
    EXPECT_EQ(windowText(frame), "#room");

    /* The user goes back to the conversation they type in. */
    pmWidget(myFrame)->window()->activateWindow();
    ASSERT_TRUE(within(3000, [&] { return WinQueryActiveWindow(HWND_DESKTOP) == myFrame; }));
    onThread1([&] { serv_got_chat_in(gc, 9, "lee", PURPLE_MESSAGE_RECV, "hello", time(nullptr)); });
    settle(20);
    EXPECT_EQ(windowText(frame), "(1) #room");
    EXPECT_TRUE(within(3000, [&] { return ear.of(frame) == true; }))
        << "no urgency hint on the X server";
    onThread1([&] { purple_conv_chat_set_topic(PURPLE_CONV_CHAT(room), "lee", "new topic"); });
    settle(20);
    EXPECT_EQ(windowText(frame), "(1) #room") << "the topic's change dropped the count";
}

} // namespace
