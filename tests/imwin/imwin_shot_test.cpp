// A screenshot under Xvfb of an IM chat window whose transcript holds
// formatted lines from both sides, converted from the HTML libpurple
// delivers, as a PNG in the build folder.
#include "internal.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"
#include "shotwindow.h"

#include "debug.h"
#include "imwin.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "stfviewer.h"
#include "windowstacks.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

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

extern char **environ;

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The picture is judged from the saved PNG read back from disk, by its colours alone, so fonts and
// layout may change without failing the test.
TEST(Screenshot, ConversationWithFormattedLines)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    ShotWindow w;
    // A fatal failure inside the helper only returns from the helper; the wrapper also ends the
    // test, before the handles in w are used.
    ASSERT_NO_FATAL_FAILURE(openShotWindow(createImWindow, "bob@localhost", 60, 160, 520, 380, &w));
    HWND frame = w.frame, client = w.client;

    // The cases cover an XHTML-IM document, entities beside plain tags and an emoji, escaped text
    // that looks like markup and must stay text, and an alias containing "<".
    const struct {
        const char *alias, *html;
    } lines[] = {
        {"Bob", "<html xmlns='http://jabber.org/protocol/xhtml-im'><body "
                "xmlns='http://www.w3.org/1999/xhtml'><p>Hello, are you <span "
                "style='font-weight: bold;'>there</span>?</p></body></html>"},
        {"Alice", "Yes! I &lt;3 <i>italic</i> and <u>underlined</u> text &amp; emoji \xF0\x9F\x98\x80"},
        {"Bob", "&lt;#ff0000&gt;not red&lt;ul&gt; stays text<BR>and a second line"},
        {"E<ve", "<b>bold <i>and italic</i></b> plain"},
    };
    // The prefix stands once, at the head of the whole text; the formatted lines follow it
    // directly.
    std::string text = "STF!";
    for (const auto &l : lines) {
        char *line = formatTranscriptLine(l.alias, l.html);
        ASSERT_NE(line, nullptr);
        text += line;
        // Each line is the caller's to free, and text already holds its own copy.
        checkedFree(line);
    }
    WindowStackItem *viewer = WinWindowStackFromID(client, IM_ID_TRANSCRIPT);
    ASSERT_NE(viewer, nullptr);
    WinSetWindowText(viewer->hwnd, text.c_str());
    WindowStackItem *entry = WinWindowStackFromID(client, IM_ID_ENTRY);
    ASSERT_NE(entry, nullptr);
    WinSetWindowText(entry->hwnd, "Typing a reply...");
    // Gives the window time to paint the new texts before the shot is taken.
    pmPump(500);

    std::string path = std::filesystem::absolute("imwindow.png").string();
    ASSERT_TRUE(saveShot(frame, path));

    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    std::set<QRgb> colours;
    bool darkRed = false, darkBlue = false;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) {
            QRgb p = image.pixel(x, y);
            colours.insert(p);
            // Only exact matches count: blended edge pixels of smoothed glyphs differ, so at least
            // one pixel must have the full colour, 7f0000 for an alias or 00007f for a message.
            darkRed |= p == qRgb(0x7f, 0, 0);
            darkBlue |= p == qRgb(0, 0, 0x7f);
        }
    EXPECT_GT(colours.size(), 3u) << path << " is blank";
    EXPECT_TRUE(darkRed) << "no alias drawn in dark red";
    EXPECT_TRUE(darkBlue) << "no message drawn in dark blue";

    WinDestroyWindow(frame);
    // Lets work still queued after the destruction run before the live blocks are checked.
    pmPump(50);
    expectNoLiveBlocksFrom({"imwin/"});
}

} // namespace
