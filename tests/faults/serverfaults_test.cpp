// The whole program against a private prosody that fails under it: killed
// during a session, then brought back, the account signing in again by
// itself and the open conversation window serving again; paused with
// SIGSTOP while an account signs in, until the sign-in's time limit ends it.
// The account is made in the session editor and connected and disconnected
// from the session manager. Run inside the private network namespace of
// scripts/netns.sh.
#include "programdriver.h"

#include "bridge.h"
#include "debug.h"
#include "signin.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

const ServerUser dave{"dave", "dave-pw"};
const ServerUser frank{"frank", "frank-pw"};
const char daveName[] = "dave@localhost/parlovi";

/* The sign-in time limit for the paused server: libpurple's XMPP sign-in
 * would wait as long as the socket lives. */
const int hangSeconds = 8;

/* A GUI thread waiting on thread 1 would miss the whole hang; one that
 * answers at all within this is only slowed by a loaded machine or a
 * sanitizer. */
const long responsiveMs = 2000;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(startProsody({dave, frank}), 0) << prosodyFailure(); }
    void TearDown() override
    {
        resumeProsody();
        stopProsody();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* How long the GUI thread takes to run an empty call. */
long guiRoundTripMs()
{
    long start = nowMs();
    onGuiThread([] {});
    return nowMs() - start;
}

bool connectedAndShown(PurpleAccount *a)
{
    return purpleConnected(a) && shownInUse(a) && progressFrameWin == 0;
}

bool disconnectedAndShown(PurpleAccount *a)
{
    return !purpleConnected(a) && !shownInUse(a) && progressFrameWin == 0;
}

/* Shown windows that were not there before. */
std::string newWindows(const std::vector<std::string> &before)
{
    std::vector<std::string> now;
    onGuiThread([&] { now = shownWindowTitles(); });
    std::string extra;
    for (const std::string &t : now)
        if (std::find(before.begin(), before.end(), t) == before.end())
            extra += "\"" + t + "\" ";
    return extra;
}

/* The program keeps working: both threads answer. */
bool bothThreadsAnswer()
{
    bool ran = false;
    onThread1([&] { ran = purple_accounts_find(daveName, "prpl-jabber") != nullptr; });
    return ran && guiRoundTripMs() < responsiveMs;
}

/* frank, a peer in dave's list, online and in an open conversation. */
HWND chatWithFrank(PurpleAccount *a)
{
    onThread1([&] {
        purple_blist_add_buddy(purple_buddy_new(a, "frank@localhost", NULL), NULL, NULL, NULL);
    });
    if (!checkInChild("frank-online", askParent("start-frank") == "ok"))
        return 0;
    HWND chat = openChatWith(recordOfBuddy(a, "frank@localhost"));
    if (!checkInChild("chat-opened", chat != 0))
        return 0;
    sendLine(chat, "before");
    std::string got = askParent("frank-says message");
    checkInChild("frank-got-line", got == "message dave@localhost before", got);
    return chat;
}

/* The session manager shows the account waiting to be signed in again,
 * or signing in again, by itself. */
bool shownReconnecting(PurpleAccount *a)
{
    bool shown = false;
    onGuiThread([&] {
        AccountRecord *r = recordOf(a);
        shown = r && (r->core.flRecordAttr & CRA_INUSE) && r->core.pszIcon &&
                strstr(r->core.pszIcon, "\nReconnecting") != nullptr;
    });
    return shown;
}

void killedServer(PurpleAccount *a)
{
    /* The first wait, short for the test; each further one doubles. */
    onThread1([] { purple_prefs_set_int(RECONNECT_FIRST_PREF, 1); });
    commandOnAccount(a, SM_START);
    if (!checkInChild("connected", waitUntil([&] { return connectedAndShown(a); }, harnessPatienceMs)))
        return;
    HWND chat = chatWithFrank(a);
    if (!chat)
        return;
    std::vector<std::string> before;
    onGuiThread([&] { before = shownWindowTitles(); });
    /* A question of libpurple's open when the server goes. */
    askParent("frank-subscribes");
    checkInChild("authorization-asked", waitUntil([] {
        HWND frame = 0;
        onGuiThread([&] { frame = shownFrame("Authorization request"); });
        return frame != 0;
    }, harnessPatienceMs));
    askParent("kill-server");
    checkInChild("reconnecting-after-kill", waitUntil([&] {
        return !purpleConnected(a) && shownReconnecting(a) && progressFrameWin == 0;
    }, harnessPatienceMs));
    /* libpurple withdraws its question after it reports the disconnection. */
    std::string extra;
    checkInChild("no-window-left",
                 waitUntil([&] { return (extra = newWindows(before)).empty(); }, harnessPatienceMs),
                 extra);
    /* The buddy left the list with the connection; its conversation
     * window stays, to be used again. */
    bool chatOpen = false;
    onGuiThread([&] { chatOpen = WinIsWindow(0, chat); });
    checkInChild("chat-stays", chatOpen);
    checkInChild("still-working", bothThreadsAnswer());
    checkInChild("server-back", askParent("restart-server") == "ok");
    /* Back without a click, and no failure to answer (frank's pending
     * subscription is asked for again). */
    checkInChild("connected-again", waitUntil([&] {
        return connectedAndShown(a) && !shownReconnecting(a);
    }, harnessPatienceMs));
    HWND asked = 0;
    onGuiThread([&] { asked = shownFrame("Connection Error") | shownFrame("Password query..."); });
    checkInChild("nothing-to-answer", asked == 0);
    checkInChild("frank-back", askParent("start-frank") == "ok");
    checkInChild("frank-shown-again", waitUntil([&] { return recordOfBuddy(a, "frank@localhost"); }, harnessPatienceMs));
    HWND again = openChatWith(recordOfBuddy(a, "frank@localhost"));
    checkInChild("same-window", again == chat);
    sendLine(again, "after");
    std::string got = askParent("frank-says message");
    checkInChild("frank-got-line-again", got == "message dave@localhost after", got);
    commandOnAccount(a, SM_DISCONNECT);
    checkInChild("disconnected-by-user", waitUntil([&] { return disconnectedAndShown(a); }, harnessPatienceMs));
}

void pausedServer(PurpleAccount *a)
{
    onThread1([] { purple_prefs_set_int(SIGNIN_LIMIT_PREF, hangSeconds); });
    askParent("pause-server");
    commandOnAccount(a, SM_START);
    long start = nowMs();
    long slowest = 0;
    bool progressStayed = true;
    /* Until shortly before the limit the sign-in hangs with its window up. */
    while (nowMs() - start < (hangSeconds - 1) * 1000L) {
        slowest = std::max(slowest, guiRoundTripMs());
        progressStayed = progressStayed && progressFrameWin != 0 && shownInUse(a);
        usleep(50000);
    }
    checkInChild("progress-while-hanging", progressStayed);
    debugf("Test:  slowest GUI call while the sign-in hung: %ld ms.\n", slowest);
    checkInChild("gui-responsive", slowest < responsiveMs,
                 "slowest call " + std::to_string(slowest) + " ms");
    checkInChild("given-up-at-limit", waitUntil([&] { return disconnectedAndShown(a); }, harnessPatienceMs));
    askParent("resume-server");
    checkInChild("still-working-after-hang", bothThreadsAnswer());
}

void serverFaults()
{
    if (!checkInChild("gui-up", waitForSessionManager()))
        return;
    PurpleAccount *a = newAccountThroughEditor(daveName, dave.password);
    if (checkInChild("account-made", a != nullptr)) {
        killedServer(a);
        pausedServer(a);
    }
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
}

TEST(ServerFaults, KilledAndPausedServerEndDisconnectedAndTheProgramGoesOn)
{
    std::string dir = makeTempDir("parlovi-server-faults");
    ASSERT_NE(dir, "");
    ChildChecks checks;
    XmppPeer frankPeer;
    std::string folder = dir + "/frank";
    mkdir(folder.c_str(), 0700);
    checks.serve = [&](const std::string &request) {
        if (request == "start-frank") {
            stopXmppPeer(&frankPeer);
            if (!startFilePeer(&frankPeer, frank, "peer", folder, daveName) ||
                waitForPeerLine(&frankPeer, "ready", harnessPatienceMs, nullptr) == "")
                return std::string("failed");
            return std::string("ok");
        }
        if (request.rfind("frank-says ", 0) == 0)
            return waitForPeerLine(&frankPeer, request.substr(11), harnessPatienceMs, nullptr);
        if (request == "frank-subscribes") {
            sendToPeer(&frankPeer, "subscribe dave@localhost");
            return waitForPeerLine(&frankPeer, "subscribed", harnessPatienceMs, nullptr);
        }
        if (request == "kill-server")
            killProsody();
        else if (request == "restart-server")
            return std::string(restartProsody() ? "ok" : "failed");
        else if (request == "pause-server")
            pauseProsody();
        else if (request == "resume-server")
            resumeProsody();
        return std::string("ok");
    };
    ProgramRun run = runProgramChild(dir, parloviMain, serverFaults, checks.handler(),
                                     (hangSeconds + 120) * 1000);
    stopXmppPeer(&frankPeer);
    std::cout << lineWith(run.log, "slowest GUI call") << "\n";
    EXPECT_NE(lineWith(run.log, "no progress for " + std::to_string(hangSeconds) + " seconds, giving up"), "");
    expectCleanRun(run, checks,
                   {"gui-up", "account-made", "connected", "frank-online", "chat-opened",
                    "frank-got-line", "authorization-asked", "reconnecting-after-kill",
                    "no-window-left", "chat-stays", "still-working", "server-back",
                    "connected-again", "nothing-to-answer", "frank-back", "frank-shown-again",
                    "same-window", "frank-got-line-again",
                    "disconnected-by-user", "progress-while-hanging", "gui-responsive",
                    "given-up-at-limit", "still-working-after-hang"});
    removeTree(dir);
}

} // namespace
