// A server with a self-signed certificate end to end: a private prosody
// that requires TLS with a certificate the test makes with openssl, real
// libpurple on thread 1, the real session manager and request windows on
// the test's GUI thread. libpurple's question comes up and the sign-in's
// time limit does not run while it waits; refused, the failure is shown;
// accepted, the sign-in goes on, and the next one does not ask. Run inside
// the private network namespace of scripts/netns.sh.
#include "internal.h"
#include "winstack/stacktest.h"

#include "bridge.h"
#include "e2eenv.h"
#include "ipc.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace e2e;

const ServerUser jo{"jo", "jo-pw"};
const char joName[] = "jo@localhost/parlovi";
const char question[] = "SSL Certificate Verification";
/* Shorter than the question stays open in the test. */
const int limitSeconds = 2;

std::string certDir;
PurpleAccount *account;

class TlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        waitMs = 30000;
        ASSERT_NO_FATAL_FAILURE(openGui("signin-tls-e2e"));
        certDir = makeTempDir("parlovi-cert");
        ASSERT_NE(certDir, "");
        ProsodyOptions options;
        options.certificate = certDir + "/cert.pem";
        options.key = certDir + "/key.pem";
        ASSERT_EQ(runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                              "-keyout", options.key, "-out", options.certificate, "-days", "2",
                              "-subj", "/CN=localhost"}),
                  0);
        ASSERT_NE(startProsodyWith({jo}, options), 0) << prosodyFailure();
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        thread1::run([] {
            purple_prefs_add_none("/parlovi");
            purple_prefs_add_int(SIGNIN_LIMIT_PREF, SIGNIN_LIMIT_DEFAULT);
            purple_prefs_set_int(SIGNIN_LIMIT_PREF, limitSeconds);
        }, pumpOnce);
        ASSERT_NO_FATAL_FAILURE(openManager());
        account = thread1::createXmppAccount(joName, jo.password, pumpOnce);
        ASSERT_NE(account, nullptr);
        PurpleLockGuard lock;
        purple_account_set_string(account, "connection_security", "require_tls");
    }
    void TearDown() override
    {
        closeSession();
        removeTree(certDir);
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

/* [SECTION] Helpers */

bool connected()
{
    PurpleLockGuard lock;
    return purple_account_is_connected(account);
}

bool connecting()
{
    PurpleLockGuard lock;
    return purple_account_is_connecting(account);
}

bool inUse()
{
    PurpleLockGuard lock;
    AccountRecord *r = (AccountRecord *)account->ui_data;
    return r && (r->core.flRecordAttr & CRA_INUSE);
}

/* The question's button labelled text (its mnemonic marker left out). */
HWND button(HWND frame, const std::string &text)
{
    for (USHORT id = 4; id < 10; id++) {
        HWND b = frameControl(frame, id);
        std::string label = b ? windowText(b) : "";
        label.erase(std::remove(label.begin(), label.end(), '~'), label.end());
        if (b && label == text)
            return b;
    }
    return 0;
}

/* Signs in and waits for the question, which stays open past the sign-in's
 * limit without ending the sign-in. */
HWND askedAndWaiting()
{
    if (!startLoginFromThread2(account))
        return 0;
    HWND frame = 0;
    if (!pumpUntil([&] { return (frame = shownFrame(question)) != 0; }))
        return 0;
    pump((limitSeconds + 2) * 1000);
    EXPECT_TRUE(connecting()) << "the sign-in ended while the question was open";
    EXPECT_EQ(shownFrame("Connection Error"), 0u);
    EXPECT_TRUE(WinIsWindow(hab, frame));
    return frame;
}

/* [SECTION] Tests */

// Refused: the sign-in fails, shown as any failure, and is not tried again.
TEST(Certificate, RefusedIsShownAsAFailure)
{
    HWND frame = askedAndWaiting();
    ASSERT_NE(frame, 0u);
    HWND reject = button(frame, "Reject");
    ASSERT_NE(reject, 0u);
    click(reject);
    HWND failure = 0;
    ASSERT_TRUE(pumpUntil([&] { return (failure = shownFrame("Connection Error")) != 0; }));
    EXPECT_NE(windowText(frameControl(failure, 2)), "");
    EXPECT_TRUE(pumpUntil([&] { return !connecting() && !connected() && !inUse(); }, 5000));
    click(frameControl(failure, 6));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, failure); }, 5000));
}

// Accepted: the sign-in goes on; the next sign-in does not ask again.
TEST(Certificate, AcceptedOnceIsNotAskedAgain)
{
    HWND frame = askedAndWaiting();
    ASSERT_NE(frame, 0u);
    HWND accept = button(frame, "Accept");
    ASSERT_NE(accept, 0u);
    click(accept);
    ASSERT_TRUE(pumpUntil([&] { return connected() && inUse(); })) << "no sign-in";
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)account);
    ASSERT_TRUE(pumpUntil([&] { return !connected() && !inUse(); }));
    ASSERT_TRUE(startLoginFromThread2(account));
    bool asked = false;
    ASSERT_TRUE(pumpUntil([&] {
        asked = asked || shownFrame(question);
        return connected() && inUse();
    })) << "no second sign-in";
    EXPECT_FALSE(asked) << "asked again";
    ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)account);
    EXPECT_TRUE(pumpUntil([&] { return !connected() && !inUse(); }));
}

} // namespace
