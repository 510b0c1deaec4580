// A screenshot under Xvfb of a group chat window: the topic, a transcript
// with peers' lines, an action, a line naming the user and system lines,
// and members of every rank, as a PNG in the build folder.
#include "internal.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"
#include "shotwindow.h"

#include "debug.h"
#include "imwin.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmlistbox.h"
#include "windowstacks.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <purple.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "servers/screenshot.h"
#include "servers/xvfb.h"

// Builds a chat window on a virtual display, fills its controls directly without a libpurple
// conversation, saves a picture of the frame and then searches the picture for the colours of
// special lines. The transcript goes through the same line formatter for each sample, so the
// colours found come from the formatter and the drawing together. The window has to be painted
// before the shot and destroyed before the final check for leftover blocks.
extern char **environ;

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

TEST(Screenshot, ChatWithMembersAndSystemLines)
{
    // Without a display server the test counts as skipped, not failed.
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    ShotWindow w;
    // A fatal assertion in a helper only leaves the helper; the wrapper ends the test too, before
    // an unset frame is used.
    ASSERT_NO_FATAL_FAILURE(openShotWindow(createChatWindow, "#parlovi", 40, 120, 640, 440, &w));
    HWND frame = w.frame, client = w.client;

    const struct {
        const char *alias, *html;
        ULONG flags;
    } lines[] = {
        {nullptr, "<b>carol</b> entered the room.", PURPLE_MESSAGE_SYSTEM},
        {nullptr, "bob has changed the topic to: Release on Friday", PURPLE_MESSAGE_SYSTEM},
        {"bob", "Morning all, the build is <b>green</b>", PURPLE_MESSAGE_RECV},
        {"carol", "alice: can you check the &lt;b&gt; markup test?",
         PURPLE_MESSAGE_RECV | PURPLE_MESSAGE_NICK},
        {"alice", "/me looks at it", PURPLE_MESSAGE_SEND},
        {"alice", "Done, it stays text.", PURPLE_MESSAGE_SEND},
        {nullptr, "dave is now known as dave_away", PURPLE_MESSAGE_SYSTEM},
        {nullptr, "There is no such command.", PURPLE_MESSAGE_ERROR},
    };
    // The prefix stands once, ahead of all the lines, and the control gets the whole transcript in
    // one call.
    std::string text = "STF!";
    for (const auto &l : lines) {
        char *line = formatConversationLine(l.alias, l.html, l.flags, 0, 0);
        ASSERT_NE(line, nullptr);
        text += line;
        checkedFree(line);
    }
    WinSetWindowText(stackControl(client, IM_ID_TRANSCRIPT), text.c_str());
    WinSetWindowText(stackControl(client, CHAT_ID_TOPIC), "Release on Friday <b>no markup</b>");
    HWND members = stackControl(client, CHAT_ID_MEMBERS);
    // Each name goes in at the end, so the list shows this order as written, prefixes and suffixes
    // included.
    for (const char *m : {"~owner", "@bob", "%carol", "+erin", "alice", "dave_away (away)"})
        WinSendMsg(members, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(m));
    WinSetWindowText(stackControl(client, IM_ID_ENTRY), "Typing a reply...");
    pmPump(500);

    std::string path = std::filesystem::absolute("chatwindow.png").string();
    ASSERT_TRUE(saveShot(frame, path));

    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    // Matches are exact, so blended edge pixels don't count; a single pixel of the full colour
    // sets a flag, which then stays set.
    bool grey = false, nickRed = false, action = false;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) {
            QRgb p = image.pixel(x, y);
            grey |= p == qRgb(0x5f, 0x5f, 0x5f);
            nickRed |= p == qRgb(0xc0, 0, 0);
            action |= p == qRgb(0x7f, 0, 0x7f);
        }
    EXPECT_TRUE(grey) << "no system line drawn in grey";
    EXPECT_TRUE(nickRed) << "no line naming the user drawn in red";
    EXPECT_TRUE(action) << "no action drawn in purple";

    WinDestroyWindow(frame);
    pmPump(50);
    expectNoLiveBlocksFrom({"imwin/"});
}

} // namespace
