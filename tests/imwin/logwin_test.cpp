// The log window against real libpurple on a real thread 1: logging is on
// by default; logs written in one run of libpurple are listed in the next,
// newest first with their sizes; the chosen one shows converted as the
// conversation converts its lines, a peer's markup staying text; a search
// lists only the conversations holding the words and marks them; a chat's
// logs are listed and shown apart from the partners'; a log of 100,000
// lines opens in pieces while the GUI keeps answering; and the
// conversation settings window shows libpurple's settings and changes
// them on thread 1.
#include "e2eenv.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"
#include "thread1.h"

#include "bridge.h"
#include "imwin.h"
#include "pmbutton.h"
#include "internal.h"
#include "pmlistbox.h"
#include "windowstacks.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <string>

extern "C" BOOL ROVARegister(HAB hab);

namespace {

std::string userDir;
const char aliceName[] = "alice@localhost/parlovi";
const char bobName[] = "bob@localhost";

void pump()
{
    pmPump(2);
}

PurpleAccount *alice()
{
    PurpleLockGuard lock;
    return purple_accounts_find(aliceName, "prpl-jabber");
}

/* A logged conversation with bob that began at when: its lines, each
 * bob's at its own second, and then more lines as libpurple's HTML logger
 * writes them, added to its file. */
void writeLog(time_t when, const std::vector<std::string> &lines, int more = 0)
{
    std::string path;
    ASSERT_TRUE(thread1::run(
        [&] {
            PurpleAccount *a = purple_accounts_find(aliceName, "prpl-jabber");
            PurpleLog *log = purple_log_new(PURPLE_LOG_IM, bobName, a, NULL, when, NULL);
            for (size_t i = 0; i < lines.size(); i++)
                purple_log_write(log, PURPLE_MESSAGE_RECV, "bob", when + (time_t)i,
                                 lines[i].c_str());
            purple_log_free(log);
            /* libpurple's own listing knows the file. */
            GList *logs = purple_log_get_logs(PURPLE_LOG_IM, bobName, a);
            for (GList *l = logs; l; l = l->next) {
                PurpleLog *found = (PurpleLog *)l->data;
                auto *data = (PurpleLogCommonLoggerData *)found->logger_data;
                if (found->time == when && data && data->path)
                    path = data->path;
            }
            g_list_free_full(logs, (GDestroyNotify)purple_log_free);
        },
        pump));
    FILE *f = more ? fopen(path.c_str(), "a") : nullptr;
    for (int i = 0; f && i < more; i++)
        fprintf(f,
                "<font color=\"#A82F2F\"><font size=\"2\">(06:53:20)</font> <b>bob:</b></font> "
                "line number %d of a long conversation<br/>\n",
                i);
    if (f)
        fclose(f);
}

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        HAB hab;
        ASSERT_TRUE(openTestGui(&hab));
        ASSERT_TRUE(ROVARegister(hab));
        ASSERT_TRUE(enterUserDir(hab, "logwin", &userDir));
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(thread1::start(userDir, true, pump));
        bool logged = false;
        ASSERT_TRUE(thread1::run(
            [&] {
                logged = purple_prefs_get_bool("/purple/logging/log_ims");
                PurpleAccount *a = purple_account_new(aliceName, "prpl-jabber");
                purple_accounts_add(a);
            },
            pump));
        EXPECT_TRUE(logged) << "conversations are not logged by default";
        writeLog(1798600000, {"the first conversation", "&lt;#ff0000&gt;not red &amp; <b>bold</b>"});
        writeLog(1798650000, {"a later one with the needle in it", "and a NEEDLE again"});
        /* The program ends and starts again: what it shows comes from the
         * files. */
        thread1::stop(pump);
        ASSERT_TRUE(thread1::start(userDir, true, pump));
    }
    void TearDown() override
    {
        thread1::stop(pump);
        closeIni();
        removeTree(userDir);
        expectNoLeaks();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

HWND clientOf(HWND frame)
{
    return WinWindowFromID(frame, FID_CLIENT);
}


bool until(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pump, ms);
}

TEST(LogWindow, ListsNewestFirstAndShowsTheChosenOneAsText)
{
    HWND frame = createLogWindow(alice(), bobName, LOG_OF_IM);
    ASSERT_NE(frame, 0u);
    HWND box = frameControl(frame, 1), viewer = frameControl(frame, 2);
    ASSERT_TRUE(until([&] { return listBoxLines(box).size() == 2; }));
    std::vector<std::string> listed = listBoxLines(box);
    EXPECT_EQ(listed[0].rfind("2026-12-30 17:00:00  (", 0), 0u) << listed[0];
    EXPECT_EQ(listed[1].rfind("2026-12-30 03:06:40  (", 0), 0u) << listed[1];
    EXPECT_NE(listed[0].find(" bytes)"), std::string::npos);
    ASSERT_TRUE(until([&] { return windowText(viewer).find("needle") != std::string::npos; }));
    /* The second entry, chosen by the user. */
    WinSetFocus(HWND_DESKTOP, box);
    QTest::keyClick(pmWidget(box)->window()->windowHandle(), Qt::Key_Down);
    ASSERT_TRUE(until([&] { return windowText(viewer).find("not red") != std::string::npos; }))
        << windowText(viewer);
    std::string shown = windowText(viewer);
    EXPECT_NE(shown.find("<<#ff0000>not red & <b>bold</b>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("needle"), std::string::npos) << "the other log's text is shown";
    WinDestroyWindow(frame);
}

TEST(LogWindow, SearchListsTheConversationsWithTheWordsAndMarksThem)
{
    HWND frame = createLogWindow(alice(), bobName, LOG_OF_IM);
    HWND box = frameControl(frame, 1), viewer = frameControl(frame, 2);
    ASSERT_TRUE(until([&] { return listBoxLines(box).size() == 2; }));
    WinSetWindowText(frameControl(frame, 4), "needle");
    WinSendMsg(clientOf(frame), WM_COMMAND, MPFROMSHORT(5), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    ASSERT_TRUE(until([&] { return listBoxLines(box).size() == 1; }));
    EXPECT_EQ(listBoxLines(box)[0].rfind("2026-12-30 17:00:00", 0), 0u);
    ASSERT_TRUE(until([&] { return windowText(viewer).find("<u>NEEDLE</u>") != std::string::npos; }))
        << windowText(viewer);
    EXPECT_NE(windowText(viewer).find("the <u>needle</u> in it"), std::string::npos);
    WinSetWindowText(frameControl(frame, 4), "nowhere-said");
    WinSendMsg(clientOf(frame), WM_COMMAND, MPFROMSHORT(5), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    ASSERT_TRUE(until([&] { return listBoxLines(box).empty(); }));
    EXPECT_TRUE(until([&] { return windowText(viewer).find("No conversation holds") != std::string::npos; }));
    WinDestroyWindow(frame);
}

TEST(LogWindow, ChatLogsListedApartFromPartners)
{
    const char room[] = "lounge@conference.localhost";
    ASSERT_TRUE(thread1::run(
        [&] {
            PurpleAccount *a = purple_accounts_find(aliceName, "prpl-jabber");
            PurpleLog *log = purple_log_new(PURPLE_LOG_CHAT, room, a, NULL, 1798660000, NULL);
            purple_log_write(log, PURPLE_MESSAGE_RECV, "carol", 1798660000, "said in the lounge");
            purple_log_free(log);
        },
        pump));
    HWND frame = createLogWindow(alice(), room, LOG_OF_CHAT);
    ASSERT_NE(frame, 0u);
    HWND box = frameControl(frame, 1), viewer = frameControl(frame, 2);
    EXPECT_EQ(windowText(frame), std::string("Conversations in ") + room);
    ASSERT_TRUE(until([&] { return windowText(viewer).find("said in the lounge") != std::string::npos; }))
        << windowText(viewer);
    EXPECT_EQ(listBoxLines(box).size(), 1u);
    EXPECT_EQ(listBoxLines(box)[0].rfind("2026-12-30 19:46:40", 0), 0u) << listBoxLines(box)[0];
    WinDestroyWindow(frame);
    /* bob's logs hold nothing of the chat's. */
    frame = createLogWindow(alice(), bobName, LOG_OF_IM);
    box = frameControl(frame, 1);
    ASSERT_TRUE(until([&] { return listBoxLines(box).size() >= 2; }));
    for (const std::string &listed : listBoxLines(box))
        EXPECT_EQ(listed.rfind("2026-12-30 19:46:40", 0), std::string::npos) << listed;
    WinDestroyWindow(frame);
}

/* The settings window shows what libpurple holds; "OK" changes on thread
 * 1 what the user changed, and "Cancel" nothing. */
TEST(ConversationSettings, ShowsLibpurplesSettingsAndChangesThemOnThread1)
{
    auto prefs = [] {
        std::vector<bool> on;
        thread1::run(
            [&] {
                for (ULONG k = 0; k < CONV_PREF_COUNT; k++)
                    on.push_back(purple_prefs_get_bool(convPrefPath(k)));
            },
            pump);
        return on;
    };
    const std::vector<bool> defaults(CONV_PREF_COUNT, true);
    ASSERT_EQ(prefs(), defaults) << "logging, times, earlier lines and notices are on by default";
    auto box = [](HWND frame, ULONG k) { return frameControl(frame, (USHORT)(1 + k)); };
    auto checked = [&](HWND frame) {
        std::vector<bool> on;
        for (ULONG k = 0; k < CONV_PREF_COUNT; k++)
            on.push_back(SHORT1FROMMR(WinSendMsg(box(frame, k), BM_QUERYCHECK, 0, 0)) != 0);
        return on;
    };
    const struct {
        USHORT button;
        std::vector<bool> after;
    } cases[] = {
        {12, defaults},                              /* Cancel */
        {11, {false, true, true, true, false}},      /* OK: IMs not logged, no notices */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        HWND frame = createConversationSettings();
        ASSERT_NE(frame, 0u);
        EXPECT_EQ(createConversationSettings(), frame) << "a second window opened";
        EXPECT_EQ(checked(frame), defaults);
        WinSendMsg(box(frame, CONV_PREF_LOG_IMS), BM_SETCHECK, MPFROMSHORT(0), 0);
        WinSendMsg(box(frame, CONV_PREF_NOTIFY), BM_SETCHECK, MPFROMSHORT(0), 0);
        WinSendMsg(clientOf(frame), WM_COMMAND, MPFROMSHORT(c.button),
                   MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
        EXPECT_FALSE(WinIsWindow(0, frame));
        EXPECT_TRUE(until([&] { return prefs() == c.after; }));
    }
    HWND frame = createConversationSettings();
    EXPECT_EQ(checked(frame), cases[1].after) << "the window does not show libpurple's settings";
    for (ULONG k = 0; k < CONV_PREF_COUNT; k++)
        WinSendMsg(box(frame, k), BM_SETCHECK, MPFROMSHORT(1), 0);
    WinSendMsg(clientOf(frame), WM_COMMAND, MPFROMSHORT(11), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
    EXPECT_TRUE(until([&] { return prefs() == defaults; }));
}

/* 100,000 lines: the pieces arrive while the GUI thread keeps coming back
 * to its queue; the figures are printed. */
TEST(LogWindow, LongLogOpensInPieces)
{
    writeLog(1798700000, {"the long one"}, 100000);
    HWND frame = createLogWindow(alice(), bobName, LOG_OF_IM);
    HWND viewer = frameControl(frame, 2);
    QElapsedTimer timer;
    timer.start();
    qint64 longest = 0, last = 0;
    ASSERT_TRUE(until(
        [&] {
            qint64 now = timer.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            return windowText(viewer).find("line number 99999 ") != std::string::npos;
        },
        120000))
        << "the long log did not arrive";
    printf("Log of 100,000 lines: shown whole %lld ms after the window opened; the GUI thread "
           "was away from its queue for at most %lld ms.\n",
           (long long)timer.elapsed(), (long long)longest);
    WinDestroyWindow(frame);
}

} // namespace
