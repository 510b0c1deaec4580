// A picture under Xvfb of the buddy list window: two groups, buddies of
// two protocols in several presence states with their emblems, one buddy
// with an open conversation (in use), and a group of kept chats, an IRC
// channel and an XMPP room with their emblems, written as a PNG file in the
// build folder.
#include "buddytest.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <csignal>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include "servers/screenshot.h"
#include "servers/xvfb.h"

extern char **environ;

using namespace buddytest;

namespace {

/* The build folder is the current one when the test starts; the fixture
 * then moves into its own. */
const std::string buildFolder = std::filesystem::current_path().string();

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(Screenshot, BuddyListWithGroupsAndChats)
{
    if (!XvfbEnvironment::running)
        GTEST_SKIP() << "Xvfb is not available";
    Account xmpp, irc;
    xmpp.create("alice@localhost/shot");
    xmpp.setConnected(true);
    {
        PurpleLockGuard lock;
        irc.account = purple_account_new("alice@irc.localhost", "prpl-irc");
        purple_accounts_add(irc.account);
    }
    irc.setConnected(true);
    PrfWriteProfileData(iniFile, "Buddy List", "Buddy Filter", NULL, 0);
    createBuddyListWin(purple_get_blist());
    ASSERT_NE(blistClientWin.load(), 0u);
    target() = Target{0, nullptr, blistClientWin};
    WinSetWindowPos(blistFrameWin, HWND_TOP, 40, 60, 260, 540, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);

    PurpleGroup *rooms = addGroup("Rooms");
    static const struct {
        bool onIrc;
        const char *alias;
        const char *keys[2];
        const char *values[2];
    } chats[] = {
        {false, "Release planning", {"room", "server"}, {"release", "conference.localhost"}},
        {true, nullptr, {"channel", nullptr}, {"#parlovi", nullptr}},
    };
    for (const auto &c : chats) {
        PurpleLockGuard lock;
        GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        for (int i = 0; i < 2 && c.keys[i]; i++)
            g_hash_table_insert(components, g_strdup(c.keys[i]), g_strdup(c.values[i]));
        purple_blist_add_chat(purple_chat_new(c.onIrc ? irc.account : xmpp.account, c.alias,
                                              components),
                              rooms, NULL);
    }
    PurpleGroup *colleagues = addGroup("Colleagues");
    PurpleGroup *friends = addGroup("Friends");
    static const struct {
        bool onIrc;
        const char *name;
        const char *status;
    } buddies[] = {
        {true, "frank", "offline"},
        {true, "erin", "away"},
        {true, "grace", "available"},
        {false, "dave@localhost", "dnd"},
        {false, "carol@localhost", "away"},
        {false, "bob@localhost", "available"},
    };
    PurpleBuddy *bob = nullptr;
    for (const auto &b : buddies) {
        PurpleBuddy *buddy = addBuddy(b.onIrc ? irc.account : xmpp.account, b.name,
                                      b.onIrc ? colleagues : friends);
        setStatus(buddy, b.status);
        if (!b.onIrc && strcmp(b.status, "available") == 0)
            bob = buddy;
    }
    pmPump(100);
    HWND cnr = WinWindowStackFromID(blistClientWin, BL_ID_CONTAINER)->hwnd;
    // As an open conversation window marks it.
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(recordOf(bob)), MPFROM2SHORT(TRUE, CRA_INUSE));
    EXPECT_EQ(textsUnder(cnr, nullptr),
              (std::vector<std::string>{"Friends", "Colleagues", "Rooms"}));
    EXPECT_EQ(textsUnder(cnr, recordOf(rooms)),
              (std::vector<std::string>{"#parlovi", "Release planning"}));
    EXPECT_EQ(textsUnder(cnr, recordOf(friends)),
              (std::vector<std::string>{"bob@localhost", "carol@localhost", "dave@localhost"}));
    pmPump(500);

    std::string path = buildFolder + "/buddylist.png";
    ASSERT_TRUE(saveShot(blistFrameWin, path));
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(coloursOf(image, 2), 16u) << "the picture is nearly blank";

    target() = Target{};
    WinDestroyWindow(blistFrameWin);
    pmPump(20);
    clearList();
    xmpp.destroy();
    irc.destroy();
}

} // namespace
