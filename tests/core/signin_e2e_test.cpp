// Reconnecting end to end against a private prosody that is killed under a
// signed-in account: real libpurple on thread 1 with the channel, the test's
// main thread the GUI thread with the real session manager. The lost
// connection is tried again by itself with waits that double, shown on the
// account's record; the server back, the account signs in without a click.
// The user's sign-out during a wait, and a fatal error, stop it. Run inside
// the private network namespace of scripts/netns.sh.
#include "internal.h"

#include "bridge.h"
#include "e2eenv.h"
#include "ipc.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "purpleharness.h"
#include "purplelock.h"
#include "signin.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const ServerUser gina{"gina", "gina-pw"};
const ServerUser hank{"hank", "hank-pw"};
const ServerUser ivy{"ivy", "ivy-pw"};
const ServerUser jay{"jay", "jay-pw"};

class ReconnectEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        /* The server is killed and back only after the waits between
         * tries. */
        waitMs = 30000;
        ASSERT_NO_FATAL_FAILURE(openSession("signin-e2e", {gina, hank, ivy, jay}));
    }
    void TearDown() override
    {
        closeSession();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ReconnectEnvironment);

/* [SECTION] Helpers */

bool enabled(PurpleAccount *a)
{
    PurpleLockGuard lock;
    return purple_account_get_enabled(a, PARLOVI_UI);
}

void setFirstWait(int seconds)
{
    thread1::run([=] {
        purple_prefs_add_none("/parlovi");
        purple_prefs_add_int(RECONNECT_FIRST_PREF, RECONNECT_FIRST_DEFAULT);
        purple_prefs_set_int(RECONNECT_FIRST_PREF, seconds);
    }, pumpOnce);
}

/* A new account of the user, signed in from the session manager. */
PurpleAccount *signedIn(const ServerUser &user)
{
    /* A test that failed may have left it dead. */
    if (prosodyPid() < 0 && !restartProsody())
        return nullptr;
    std::string name = user.name + "@localhost/parlovi";
    PurpleAccount *a =
        thread1::createXmppAccount(name.c_str(), user.password, pumpOnce);
    if (!a || !startLoginFromThread2(a) || !pumpUntil([&] { return connected(a) && inUse(a); }))
        return nullptr;
    return a;
}

/* The session manager's "Disconnect" on the account alone. */
void disconnectFromManager(PurpleAccount *a)
{
    HWND cnr = WinWindowStackFromID(smClientWin, 1)->hwnd;
    MRESULT other;
    while ((other = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                               MPFROMLONG(CRA_SELECTED))) &&
           other != (MRESULT)-1)
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(other), MPFROM2SHORT(FALSE, CRA_SELECTED));
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(recordOf(a)), MPFROM2SHORT(TRUE, CRA_SELECTED));
    WinSendMsg(smClientWin, WM_COMMAND, MPFROMSHORT(1027), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

/* [SECTION] Tests */

// Each attempt against the dead server fails, and the next wait is about
// twice the last; the record stays in use and says so. Back, the server
// has the account signed in again without a click.
TEST(Reconnect, LostConnectionIsTriedAgainWithGrowingWaits)
{
    setFirstWait(1);
    PurpleAccount *a = signedIn(gina);
    ASSERT_NE(a, nullptr);
    killProsody();
    /* Each wait is longer than the last: a new one shows as a new value. */
    std::vector<ULONG> waits;
    ASSERT_TRUE(pumpUntil([&] {
        AccountRecord *r = recordOf(a);
        if (r->state == ACCOUNT_WAITING && (waits.empty() || waits.back() != r->waitSeconds)) {
            waits.push_back(r->waitSeconds);
            EXPECT_EQ(recordText(a), "gina@localhost/parlovi\nReconnecting in " +
                                         std::to_string(r->waitSeconds) + " s");
            EXPECT_TRUE(inUse(a));
        }
        return waits.size() == 3;
    })) << waits.size() << " waits announced";
    EXPECT_EQ(waits[0], 1u);
    EXPECT_EQ(waits[1], 2u);
    EXPECT_GE(waits[2], 3u);
    EXPECT_LE(waits[2], 5u);
    EXPECT_FALSE(connected(a));
    EXPECT_EQ(shownFrame("Connection Error"), 0u);
    ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    ASSERT_TRUE(pumpUntil([&] {
        return connected(a) && inUse(a) && recordOf(a)->state == ACCOUNT_PLAIN;
    })) << "not back by itself";
    EXPECT_EQ(recordText(a), "gina@localhost/parlovi");
    disconnectFromManager(a);
    EXPECT_TRUE(pumpUntil([&] { return !connected(a) && !inUse(a); }));
}

// "Disconnect" while the account waits: no attempt follows, the record
// goes out of use, and the server coming back signs nothing in.
TEST(Reconnect, SignOutWhileWaitingStopsIt)
{
    setFirstWait(3);
    PurpleAccount *a = signedIn(hank);
    ASSERT_NE(a, nullptr);
    killProsody();
    ASSERT_TRUE(pumpUntil([&] { return recordOf(a)->state == ACCOUNT_WAITING; }));
    disconnectFromManager(a);
    EXPECT_TRUE(pumpUntil([&] { return !inUse(a); }, 5000));
    EXPECT_EQ(recordText(a), "hank@localhost/parlovi");
    ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    pump(5000);
    EXPECT_FALSE(connected(a));
    EXPECT_FALSE(enabled(a));
    EXPECT_FALSE(inUse(a));
    EXPECT_EQ(recordOf(a)->state, (ULONG)ACCOUNT_PLAIN);
}

// A fatal error ends the connection for good: the failure is shown and
// nothing is tried again.
TEST(Reconnect, FatalErrorIsNotTriedAgain)
{
    setFirstWait(1);
    PurpleAccount *a = signedIn(ivy);
    ASSERT_NE(a, nullptr);
    thread1::run([&] {
        purple_connection_error_reason(purple_account_get_connection(a),
                                       PURPLE_CONNECTION_ERROR_NAME_IN_USE, "Resource conflict");
    }, pumpOnce);
    HWND frame = 0;
    ASSERT_TRUE(pumpUntil([&] { return (frame = shownFrame("Connection Error")) != 0; }));
    EXPECT_TRUE(pumpUntil([&] { return !inUse(a); }, 5000));
    pump(3000);
    EXPECT_FALSE(enabled(a));
    EXPECT_FALSE(connected(a));
    EXPECT_EQ(recordText(a), "ivy@localhost/parlovi\nConnection failed");
    WinDestroyWindow(frame);
}

// A password typed into the query and not saved serves the attempts: a
// lost connection leaves it on the account, and no query comes up.
TEST(Reconnect, AnUnsavedPasswordServesTheAttempts)
{
    setFirstWait(1);
    if (prosodyPid() < 0) {
        ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    }
    PurpleAccount *a = thread1::createXmppAccount("jay@localhost/parlovi", "", pumpOnce);
    ASSERT_NE(a, nullptr);
    {
        /* As the password query does. */
        PurpleLockGuard lock;
        ASSERT_FALSE(purple_account_get_remember_password(a));
        purple_account_set_password(a, jay.password.c_str());
    }
    ASSERT_TRUE(startLoginFromThread2(a));
    ASSERT_TRUE(pumpUntil([&] { return connected(a) && inUse(a); }));
    killProsody();
    ASSERT_TRUE(pumpUntil([&] { return recordOf(a)->state == ACCOUNT_WAITING; }));
    ASSERT_NE(restartProsody(), 0) << prosodyFailure();
    ASSERT_TRUE(pumpUntil([&] {
        return connected(a) && recordOf(a)->state == ACCOUNT_PLAIN;
    })) << "not back by itself";
    EXPECT_EQ(shownFrame("Password query..."), 0u);
    disconnectFromManager(a);
    EXPECT_TRUE(pumpUntil([&] { return !connected(a) && !inUse(a); }));
}

} // namespace
