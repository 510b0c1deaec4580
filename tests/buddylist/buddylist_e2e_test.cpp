// The buddy list end to end against a private prosody on loopback: the real
// thread 1 runs libpurple and the channel, the test's main thread is the
// GUI thread with the real session manager, which builds the real buddy
// list window when libpurple makes its list. alice signs in; bob, her
// buddy in "Friends", is an independent slixmpp peer in another process
// whose presence the test changes. The list appears hidden and is shown at
// the first sign-in; bob's icon and his visibility under the filter follow
// his presence. A second account then signs in with 5,000 contacts in 50
// groups, and the figures of that sign-in are printed.
#include "internal.h"
#include "platform/pmtest.h"

#include "bridge.h"
#include "childprocess.h"
#include "buddylist.h"
#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "massroster.h"
#include "windowstacks.h"
#include "e2eenv.h"
#include "xmppserver.h"

#include <purple.h>

#include <QAbstractButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>

namespace {

/* The GUI thread's pump is this test's own. */
using e2e::closeGui;
using e2e::hab;
using e2e::openGui;
using e2e::openManager;
using e2e::smFrame;
using e2e::userDir;

const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";

/* [SECTION] The GUI thread's pump, watching the buddy list frame after
 * every message */

/* Whether the frame was seen hidden right after it was created, and seen
 * shown later. */
bool seenHiddenAtCreation, seenShown;
HWND frameSeen;

void watchFrame()
{
    HWND frame = blistFrameWin;
    if (frame && frame != frameSeen) {
        frameSeen = frame;
        seenHiddenAtCreation = !WinIsWindowVisible(frame);
    }
    if (frame && WinIsWindowVisible(frame))
        seenShown = true;
}

/* For the large roster: when the last node update or filtering pass was
 * handled, and the longest stretch in which queued messages kept the GUI
 * thread from input (the window system takes input only once its queue is
 * empty). */
QElapsedTimer sinceStart;
qint64 lastUpdateAt = -1, longestBusy = 0;

void pumpOnce()
{
    QMSG q;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    qint64 busyFrom = sinceStart.elapsed();
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
        if (q.msg != WM_QUIT)
            WinDispatchMsg(hab, &q);
        if (q.msg == WM_UPDATEBUDDY || q.msg == WM_FILTERBLIST)
            lastUpdateAt = sinceStart.elapsed();
        watchFrame();
    }
    longestBusy = std::max(longestBusy, sinceStart.elapsed() - busyFrom);
    usleep(1000);
}

bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    if (!sinceStart.isValid())
        sinceStart.start();
    return thread1::pumpUntil(done, pumpOnce, ms);
}

/* [SECTION] bob: a slixmpp peer that changes its presence on command */

const char peerBody[] = R"PY(
class Peer(BasePeer):
    def command(self):
        word = sys.stdin.readline().strip()
        if word == "away":
            self.send_presence(pshow="away", pstatus="out")
        elif word == "available":
            self.send_presence()
        else:
            self.quit()
            return
        self.say("done")
)PY";

ChildProcess bob;

bool startBob()
{
    std::string jid = bobUser.name + "@localhost/peer";
    return bob.start({"/usr/bin/python3", "-c", peerScriptWith(peerBody), jid, bobUser.password,
                      std::to_string(prosodyPort())});
}

/* Waits for bob's line that is word, pumping the GUI meanwhile. */
bool bobSays(const char *word)
{
    return pumpUntil([&] { return !bob.take(word, true).empty(); });
}

/* Both rosters on the server, each listing the other with a mutual
 * subscription, written before either signs in. */
bool writeRosters()
{
    return writeRoster("alice", {{"bob@localhost", "Friends", "Bob"}}) &&
           writeRoster("bob", {{"alice@localhost", "Friends", "Alice"}});
}

const int MASS_CONTACTS = 5000, MASS_GROUPS = 50;
const ServerUser massUser{"mass", "mass-pw"};
const char massName[] = "mass@localhost/parlovi";

/* [SECTION] The environment */

class BuddyListEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("blist-e2e"));
        ASSERT_NE(startProsody({aliceUser, bobUser, massUser}), 0) << prosodyFailure();
        ASSERT_TRUE(writeRosters());
        ASSERT_TRUE(startBob());
        ASSERT_TRUE(bobSays("ready")) << "bob's peer did not sign in";
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        ASSERT_NO_FATAL_FAILURE(openManager());
    }
    void TearDown() override
    {
        closeBuddyListAndManager(smFrame);
        thread1::stop(pumpOnce);
        bob.stop(pumpOnce);
        stopProsody();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new BuddyListEnvironment);

/* [SECTION] Helpers */

PurpleAccount *createAccount(const char *name, const std::string &password)
{
    return thread1::createXmppAccount(name, password, pumpOnce, 15000);
}

BuddyRecord *bobRecord(PurpleAccount *alice)
{
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(alice, "bob@localhost");
    return b ? (BuddyRecord *)((PurpleBlistNode *)b)->ui_data : nullptr;
}

BuddyListWindowData *listData()
{
    HWND client = blistClientWin;
    return client ? buddyListData(client) : nullptr;
}

HPOINTER iconFor(ULONG id)
{
    return listData()->icons[id - BL_FIRST_ICON];
}

bool shownOnScreen(BuddyRecord *r)
{
    if (!r)
        return false;
    RECTL rcl;
    QUERYRECORDRECT q = {sizeof q, &r->core, CMA_TEXT};
    return WinSendMsg(stackControl(blistClientWin, BL_ID_CONTAINER), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)) != 0;
}

void clickFilter(USHORT id)
{
    click(stackControl(blistClientWin, id));
    pumpUntil([] { return false; }, 50);
}

/* [SECTION] The test */

TEST(BuddyListEndToEnd, AppearsAtSignInAndFollowsThePeersPresence)
{
    PurpleAccount *alice = createAccount(aliceName, aliceUser.password);
    ASSERT_TRUE(alice);
    EXPECT_EQ(blistFrameWin.load(), 0u) << "no list before the first sign-in";
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice);

    // The list appears hidden and is shown once alice is signed in.
    ASSERT_TRUE(pumpUntil([] { return seenShown; })) << "the buddy list was never shown";
    EXPECT_TRUE(seenHiddenAtCreation);
    {
        PurpleLockGuard lock;
        EXPECT_EQ(purple_get_blist()->ui_data, (gpointer)(uintptr_t)blistClientWin.load());
    }

    // bob, available, under "Friends" with the available icon.
    ASSERT_TRUE(pumpUntil([&] {
        BuddyRecord *r = bobRecord(alice);
        return r && r->inserted && r->core.hptrIcon == iconFor(BL_ICON_AVAILABLE) && shownOnScreen(r);
    })) << "bob is not shown available";
    BuddyRecord *r = bobRecord(alice);
    BuddyRecord *group = (BuddyRecord *)WinSendMsg(stackControl(blistClientWin, BL_ID_CONTAINER), CM_QUERYRECORD,
                                                   MPFROMP(r), MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->core.pszTree, "Friends");
    EXPECT_TRUE(shownOnScreen(group));

    // Away: the away icon; hidden while the away button is off.
    ASSERT_TRUE(bob.command("away"));
    ASSERT_TRUE(bobSays("done"));
    ASSERT_TRUE(pumpUntil([&] { return bobRecord(alice)->core.hptrIcon == iconFor(BL_ICON_AWAY); }))
        << "bob's icon did not turn away";
    EXPECT_TRUE(shownOnScreen(bobRecord(alice)));
    clickFilter(BL_ID_FILTER_FIRST + 1);
    EXPECT_FALSE(shownOnScreen(bobRecord(alice)));
    EXPECT_FALSE(shownOnScreen(group)) << "the group has no buddy left to show";
    clickFilter(BL_ID_FILTER_FIRST + 1);
    EXPECT_TRUE(shownOnScreen(bobRecord(alice)));

    // Available again, with the available button off: hidden at once.
    clickFilter(BL_ID_FILTER_FIRST);
    ASSERT_TRUE(bob.command("available"));
    ASSERT_TRUE(bobSays("done"));
    ASSERT_TRUE(pumpUntil([&] {
        return bobRecord(alice)->core.hptrIcon == iconFor(BL_ICON_AVAILABLE) &&
               !shownOnScreen(bobRecord(alice));
    })) << "bob did not turn available and hidden";
    clickFilter(BL_ID_FILTER_FIRST);
    EXPECT_TRUE(shownOnScreen(bobRecord(alice)));

    // Offline: the offline icon; shown under BLF_OFFLINE, hidden without it.
    bob.stop(pumpOnce);
    ASSERT_TRUE(pumpUntil([&] { return bobRecord(alice)->core.hptrIcon == iconFor(BL_ICON_OFFLINE); }))
        << "bob's icon did not turn offline";
    EXPECT_TRUE(shownOnScreen(bobRecord(alice)));
    clickFilter(BL_ID_FILTER_LAST);
    EXPECT_FALSE(shownOnScreen(bobRecord(alice)));
    clickFilter(BL_ID_FILTER_LAST);
    EXPECT_TRUE(shownOnScreen(bobRecord(alice)));
    EXPECT_EQ(listData()->filter, (ULONG)BLF_ALL);
}

// 5,000 contacts in 50 groups: every one gets its record under its group,
// and the tree ends filtered. The figures go to standard error. Its own
// sign-in makes the list when no test before it did.
TEST(BuddyListEndToEnd, LargeRosterIsShownAndFiltered)
{
    ASSERT_TRUE(writeMassRoster(massUser.name, MASS_CONTACTS, MASS_GROUPS));
    PurpleAccount *mass = createAccount(massName, massUser.password);
    ASSERT_TRUE(mass);
    qint64 asked = sinceStart.elapsed();
    longestBusy = 0;
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)mass);
    qint64 connectedAt = -1;
    ASSERT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        if (connectedAt < 0 && purple_account_is_connected(mass))
            connectedAt = sinceStart.elapsed();
        return connectedAt >= 0;
    }, 60000));
    ASSERT_TRUE(pumpUntil([] { return blistClientWin.load() != 0; })) << "no list after the sign-in";
    ASSERT_TRUE(pumpUntil([] { return sinceStart.elapsed() - lastUpdateAt > 2000; }, 120000));
    HWND cnr = stackControl(blistClientWin, BL_ID_CONTAINER);
    int groups = 0, buddies = 0, wrong = 0;
    {
        PurpleLockGuard lock;
        for (PurpleBlistNode *g = purple_blist_get_root(); g; g = g->next) {
            if (!g->ui_data || strncmp(purple_group_get_name((PurpleGroup *)g), "Group ", 6) != 0)
                continue;
            groups++;
            for (PurpleBlistNode *c = g->child; c; c = c->next)
                for (PurpleBlistNode *b = c->child; b; b = b->next) {
                    BuddyRecord *r = (BuddyRecord *)b->ui_data;
                    if (!r || !r->inserted || purple_buddy_get_account((PurpleBuddy *)b) != mass)
                        continue;
                    buddies++;
                    if ((BuddyRecord *)WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r),
                                                  MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER)) !=
                        (BuddyRecord *)g->ui_data)
                        wrong++;
                    if (((r->core.flRecordAttr & CRA_FILTERED) != 0) ==
                        (bool)nodeIsVisible(b, listData()->filter))
                        wrong++;
                }
        }
    }
    EXPECT_EQ(groups, MASS_GROUPS);
    EXPECT_EQ(buddies, MASS_CONTACTS);
    EXPECT_EQ(wrong, 0) << "records under the wrong group or filtered wrongly";
    fprintf(stderr,
            "Large roster:  %d contacts in %d groups; sign-in asked to connected %lld ms, "
            "connected to last update shown %lld ms; longest stretch without input %lld ms.\n",
            buddies, groups, (long long)(connectedAt - asked), (long long)(lastUpdateAt - connectedAt),
            (long long)longestBusy);
}

} // namespace
