// The transfer row end to end on a private prosody: the real thread 1 runs
// libpurple with the bridge and the channel, the test's main thread is the
// GUI thread with the real buddy list window, made when libpurple makes its
// list. alice sends two files through the channel's IPC_SEND_FILE to bob,
// an independent slixmpp peer that accepts them over in-band streams. The
// row appears with the older file's name and a bar that grows while the
// bytes go, lists both files newest first, and disappears when both
// transfers have ended; both files arrive whole. Run inside the private
// network namespace of scripts/netns.sh.
#include "internal.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"

#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmspin.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xferrow.h"
#include "purpleharness.h"
#include "e2eenv.h"
#include "xmppserver.h"

#include <purple.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace {

const ServerUser alice{"alice", "alice-pw"};
const ServerUser bob{"bob", "bob-pw"};

/* [SECTION] The GUI thread's pump */

HAB hab;

void pumpOnce()
{
    thread1::pumpMessages(hab, 2, 500);
}

bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

void onThread1(const std::function<void()> &work)
{
    thread1::run(work, pumpOnce);
}

std::string userDir;

/* [SECTION] The session manager's client: the buddy list window as in the
 * program */

std::atomic<int> connected{0};

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_ACCOUNTSTATUS:
        connected = (int)LONGFROMMP(mp2);
        return 0;
    case WM_NEWBLIST:
        createBuddyListWin((PurpleBuddyList *)mp1);
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND smFrame;

void createSessionManagerWindow()
{
    smFrame = openStandInSessionManager(smProc);
}

/* [SECTION] The environment */

PurpleAccount *account;

class XferE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(openTestGui(&hab));
        createSessionManagerWindow();
        ASSERT_NE(startProsody({alice, bob}), 0) << prosodyFailure();
        userDir = makeUserDir("xfer-e2e");
        ASSERT_NE(userDir, "");
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        onThread1([] {
            account = purple_account_new("alice@localhost/parlovi", "prpl-jabber");
            purple_account_set_password(account, alice.password.c_str());
            pointAtLocalServer(account);
            purple_accounts_add(account);
        });
        ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
        ASSERT_TRUE(pumpUntil([] { return connected.load() == 1; }, 20000)) << "alice not signed in";
        ASSERT_NE(blistClientWin.load(), 0u) << "no buddy list window";
    }
    void TearDown() override
    {
        closeBuddyListAndManager(smFrame);
        thread1::stop(pumpOnce);
        stopProsody();
        removeTree(userDir);
        expectNoLiveBlocksFrom({});
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new XferE2eEnvironment);

/* [SECTION] Helpers */

HWND control(USHORT id)
{
    return stackControl(blistClientWin, id);
}

LONG rowHeight()
{
    SWP swp;
    WinQueryWindowPos(control(BL_ID_XFERROW), &swp);
    return swp.cy;
}

std::string shownName()
{
    char text[1024] = "";
    WinQueryWindowText(control(BL_ID_XFERSPIN), sizeof text, text);
    return text;
}

ULONG barPosition()
{
    return WinQueryWindowULong(control(BL_ID_XFERBAR), 8);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string makeFile(const std::string &path, size_t size, unsigned seed)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++)
        content[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    std::ofstream(path, std::ios::binary) << content;
    return content;
}

/* IPC_SEND_FILE as the buddy list's commands send it: the name and the
 * path are checked copies that thread 1 frees. */
void sendFile(const char *who, const std::string &path)
{
    PurpleConnection *gc;
    {
        PurpleLockGuard lock;
        gc = purple_account_get_connection(account);
    }
    char *name = (char *)checkedStrdup(who);
    char *copy = (char *)checkedStrdup(path.c_str());
    ASSERT_TRUE(ipcSendCommand(IPC_SEND_FILE, 3, (uintptr_t)gc, (uintptr_t)name, (uintptr_t)copy));
}

/* [SECTION] Test */

TEST(XferRowE2e, TwoFilesSentShowTheRowWhileTheyRun)
{
    std::string dir = makeUserDir("xfer-files");
    std::string inbox = dir + "/inbox";
    ASSERT_EQ(mkdir(inbox.c_str(), 0700), 0);
    onThread1([] {
        PurpleGroup *friends = purple_group_new("Friends");
        purple_blist_add_group(friends, NULL);
        purple_blist_add_buddy(purple_buddy_new(account, "bob@localhost", NULL), NULL, friends, NULL);
    });
    XmppPeer peer;
    ASSERT_TRUE(startFilePeer(&peer, bob, "peer", inbox, "alice@localhost/parlovi"));
    ASSERT_NE(waitForPeerLine(&peer, "ready", 15000, [] { pump(5); }), "");
    pump(1000);
    EXPECT_EQ(rowHeight(), 0);

    std::string first = dir + "/first.bin", second = dir + "/second.bin";
    std::string firstContent = makeFile(first, 3 << 20, 1);
    std::string secondContent = makeFile(second, 1 << 20, 2);
    static const char to[] = "bob@localhost/peer";
    sendFile(to, first);
    ASSERT_TRUE(pumpUntil([] { return rowHeight() == XFERROW_SHOWN_HEIGHT; }, 20000))
        << "the row did not appear";
    EXPECT_EQ(shownName(), first);
    sendFile(to, second);

    /* The bar as it is seen while the bytes go: it grows, and the row
     * lists both, the newer first, while both run. */
    std::set<ULONG> positions;
    bool sawBoth = false;
    ULONG last = 0;
    bool shrank = false;
    pumpUntil(
        [&] {
            XferList *xl = xferRowList(blistClientWin);
            if (xl && xl->count == 2 && shownName() == first) {
                sawBoth = true;
                ULONG p = barPosition();
                if (p < last)
                    shrank = true;
                last = p;
                positions.insert(p);
            }
            return rowHeight() == 0;
        },
        120000);
    EXPECT_EQ(rowHeight(), 0) << "the row stayed after both transfers ended";
    EXPECT_TRUE(sawBoth);
    EXPECT_FALSE(shrank) << "the older transfer's bar went back";
    size_t between = 0;
    for (ULONG p : positions)
        between += p > 0 && p < 1000;
    EXPECT_GE(between, 2u) << "the bar was not seen growing";
    std::string got = waitForPeerLine(&peer, "received first.bin", 20000, [] { pump(5); });
    EXPECT_TRUE(readFile(inbox + "/first.bin") == firstContent) << "first.bin arrived changed";
    EXPECT_TRUE(readFile(inbox + "/second.bin") == secondContent) << "second.bin arrived changed";
    ASSERT_NE(xferRowList(blistClientWin), nullptr);
    EXPECT_EQ(xferRowList(blistClientWin)->count, 0u);
    stopXmppPeer(&peer);
    removeTree(dir);
}

} // namespace
