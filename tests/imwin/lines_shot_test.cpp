// Screenshots under Xvfb, as PNGs in the build folder: a conversation that
// shows each line's time, a line that came late with its date, the end of
// the last conversation dimmed above, and the partner typing in the
// title; and the log window on a partner's logs with a searched word
// marked, its commands run by the real command dispatcher.
#include "servers/xvfb.h"

#include "imwintest.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <filesystem>

using namespace imwintest;

namespace {

/* The X server first, so that it outlives the window system. */
::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ImEnvironment);

/* 2026-12-30 17:00:00 UTC and on. */
const time_t noon = 1798650000;

/* Where the test started: the fixture moves to a folder it removes. */
const std::filesystem::path startDir = std::filesystem::current_path();

/* A logged conversation with who, bob's lines and the user's by turns. */
void writeLog(const char *who, time_t when, const std::vector<const char *> &lines)
{
    onThread1([&] {
        PurpleLog *log = purple_log_new(PURPLE_LOG_IM, who, account(), NULL, when, NULL);
        for (size_t i = 0; i < lines.size(); i++)
            purple_log_write(log, i % 2 ? PURPLE_MESSAGE_SEND : PURPLE_MESSAGE_RECV,
                             i % 2 ? "Me" : "Bob", when + 60 * (time_t)i, lines[i]);
        purple_log_free(log);
    });
}

/* The window's picture as a PNG named file, under a band with the frame's
 * title, which Xvfb, without a window manager, does not draw; fails unless
 * it holds colour (red-brown aliases and the like). */
void shoot(HWND frame, const char *file)
{
    pmPump(500);
    QWidget *top = pmWidget(frame)->window();
    QPixmap grabbed = top->screen()->grabWindow(top->winId());
    const int band = 24;
    QPixmap shot(grabbed.width(), grabbed.height() + band);
    shot.fill(QColor(0x3a, 0x5f, 0x9f));
    {
        QPainter painter(&shot);
        painter.drawPixmap(0, band, grabbed);
        painter.setPen(Qt::white);
        painter.drawText(QRect(8, 0, shot.width() - 16, band), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(windowText(frame)));
    }
    std::string path = (startDir / file).string();
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
    printf("Screenshot: %s\n", path.c_str());
    QImage image(QString::fromStdString(path));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << path << " is nearly blank";
}

TEST_F(ImWindow, ScreenshotConversationWithTimesAndTyping)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    setenv("TZ", "UTC", 1);
    tzset();
    writeLog("bob@localhost", noon - 86400,
             {"Did the build pass?", "All green.", "Then ship it tomorrow."});
    onThread1([] { purple_prefs_set_bool(CONV_TIMES_PREF, TRUE); });
    /* Lines of now, and one the server kept two hours. */
    time_t now = time(nullptr);
    PurpleConversation *conv = converse("bob@localhost");
    HWND client = clientOf(conv);
    HWND frame = WinQueryWindow(client, QW_PARENT);
    WinSetWindowPos(frame, HWND_TOP, 60, 160, 560, 400, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    const struct {
        const char *who, *html;
        PurpleMessageFlags flags;
        time_t when;
    } lines[] = {
        {"bob@localhost", "Sent while you were away", PURPLE_MESSAGE_RECV, now - 7200},
        {"bob@localhost", "Good morning! Is it <b>shipped</b>?", PURPLE_MESSAGE_RECV, now},
        {"Me", "Yes, an hour ago &lt;3", PURPLE_MESSAGE_SEND, now + 1},
    };
    for (const auto &l : lines)
        onThread1([&] {
            purple_conv_im_write(PURPLE_CONV_IM(conv), l.who, l.html, l.flags, l.when);
        });
    onThread1([] {
        serv_got_typing(purple_account_get_connection(account()), "bob@localhost", 0,
                        PURPLE_TYPING);
    });
    settle(60);
    WinSetWindowText(stackControl(client, IM_ID_ENTRY), "Great, thanks");
    EXPECT_EQ(windowText(frame), "bob@localhost - " IM_TYPING_TEXT);
    std::string text = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    char late[32], shown[32];
    formatLineTime(late, sizeof late, now - 7200, TRUE);
    formatLineTime(shown, sizeof shown, now, FALSE);
    EXPECT_NE(text.find(std::string("(") + late + ")"), std::string::npos) << "no date on the late line";
    EXPECT_NE(text.find(std::string("(") + shown + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("<#a0a0a0>"), std::string::npos) << "no earlier lines";
    shoot(frame, "imwindow-times.png");
    onThread1([] {
        serv_got_typing_stopped(purple_account_get_connection(account()), "bob@localhost");
        purple_prefs_set_bool(CONV_TIMES_PREF, FALSE);
    });
}

/* The dispatcher runs what the log window asks on a thread of its own,
 * under the libpurple lock, while this thread dispatches. */
void serveCommands(int ms)
{
    std::atomic<bool> stop{false};
    std::thread thread1([&] {
        while (!stop) {
            pollfd p = {ipc_socks[0], POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                PurpleLockGuard lock;
                plv_communicate_to_thread1(nullptr, ipc_socks[0], PURPLE_INPUT_READ);
            }
        }
    });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        pmPump(10);
    stop = true;
    thread1.join();
}

TEST_F(ImWindow, ScreenshotLogWindowWithAWordFound)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    writeLog("rita@localhost", noon - 3 * 86400, {"Lunch on Friday?", "Sure, the usual place."});
    writeLog("rita@localhost", noon - 86400,
             {"The <b>release</b> notes are up", "Thanks, reading them now",
              "Tell me if the release date is wrong", "It says Thursday: right."});
    writeLog("rita@localhost", noon, {"Happy new year's eve!", "To you too!"});
    HWND frame = createLogWindow(account(), "rita@localhost", LOG_OF_IM);
    ASSERT_NE(frame, 0u);
    WinSetWindowPos(frame, HWND_TOP, 60, 120, 560, 440, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    serveCommands(300);
    WinSetWindowText(stackControl(client, 4), "release");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(5), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    serveCommands(300);
    std::string text = windowText(stackControl(client, 2));
    EXPECT_NE(text.find("<u>release</u>"), std::string::npos) << text;
    /* The search row sits at the foot of the window, tall enough for its
     * field and button, right under the viewer. */
    SWP row = {}, viewer = {}, word = {};
    WinQueryWindowPos(stackControl(client, 3), &row);
    WinQueryWindowPos(stackControl(client, 2), &viewer);
    WinQueryWindowPos(stackControl(client, 4), &word);
    EXPECT_LE(row.y, 8);
    EXPECT_GE(word.cy, 20);
    EXPECT_LE(viewer.y - (row.y + row.cy), 12) << "a gap between the viewer and the row";
    shoot(frame, "logwindow.png");
    WinDestroyWindow(frame);
    serveCommands(50);
}

} // namespace
