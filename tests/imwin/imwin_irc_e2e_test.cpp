// Conversations end to end over IRC against a private ngircd on loopback:
// the real thread 1 runs libpurple and the channel, the test's main thread
// is the GUI thread with the stand-in buddy list, alice signs in with
// libpurple's IRC protocol, and bob is an independent client in another
// process speaking the protocol over a plain socket. bob's message opens
// alice's window with its bold part bold; what alice types reaches bob
// exactly; a burst of numbered lines typed in the window all reach bob in
// order.
#include "imwintest.h"
#include "childprocess.h"
#include "thread1.h"
#include "sessionwin.h"

#include "ircserver.h"


#include <algorithm>

using namespace imwintest;

namespace {

const char aliceName[] = "alice@127.0.0.1";
const int BURST_LINES = 200;

std::string userDir;

void pumpAWhile()
{
    pmPump(2);
}

bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pumpAWhile, ms);
}

/* [SECTION] bob */

/* Prints "ready" once registered, then "message NICK JSON-TEXT" per private
 * message; reads "send NICK TEXT"; anything else ends it. */
const char peerScript[] = R"PY(
import json
import select
import socket
import sys

s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"NICK bob\r\nUSER bob 0 * :Bob\r\n")
buf = b""
while True:
    ready, _, _ = select.select([s, sys.stdin], [], [])
    if sys.stdin in ready:
        line = sys.stdin.readline().rstrip("\n")
        word, _, rest = line.partition(" ")
        if word != "send":
            s.sendall(b"QUIT\r\n")
            break
        to, _, text = rest.partition(" ")
        s.sendall(("PRIVMSG %s :%s\r\n" % (to, text)).encode())
        print("sent", flush=True)
    if s in ready:
        got = s.recv(65536)
        if not got:
            print("gone", flush=True)
            break
        buf += got
        while b"\r\n" in buf:
            raw, buf = buf.split(b"\r\n", 1)
            line = raw.decode("utf-8", "replace")
            parts = line.split(" ", 3)
            if parts[0] == "PING":
                s.sendall(("PONG " + line[5:] + "\r\n").encode())
            elif len(parts) > 1 and parts[1] == "001":
                print("ready", flush=True)
            elif len(parts) > 3 and parts[1] == "PRIVMSG":
                print("message", parts[0][1:].split("!")[0], json.dumps(parts[3][1:]), flush=True)
)PY";

ChildProcess bob;
PurpleAccount *alice;

/* [SECTION] The environment */

class IrcE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(ROVARegister(hab));
        userDir = makeUserDir("imwin-irc");
        ASSERT_EQ(chdir(userDir.c_str()), 0);
        initializeIni(hab);
        ASSERT_NE(startNgircd(), 0) << ngircdFailure();
        ASSERT_TRUE(bob.start({"/usr/bin/python3", "-c", peerScript, std::to_string(ngircdPort())}));
        ASSERT_EQ(bob.expect("ready", 15000, pumpAWhile), "ready") << "bob's peer did not sign in";
        openStandInBuddyList();
        ASSERT_TRUE(thread1::start(userDir, false, pumpAWhile));
        {
            PurpleLockGuard lock;
            alice = purple_account_new(aliceName, "prpl-irc");
            purple_account_set_int(alice, "port", ngircdPort());
            /* libpurple's own limit (a short burst, then a line every 2 s)
             * would stretch a burst of lines over minutes; no interval
             * lifts it. */
            purple_account_set_int(alice, "ratelimit-interval", 0);
            purple_account_set_int(alice, "ratelimit-burst", BURST_LINES * 2);
            purple_accounts_add(alice);
        }
        ASSERT_TRUE(ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice));
        ASSERT_TRUE(pumpUntil([] {
            PurpleLockGuard lock;
            return (bool)purple_account_is_connected(alice);
        })) << "alice did not sign in";
    }
    void TearDown() override
    {
        for (PurpleConversation *conv : conversations()) {
            HWND client = clientOf(conv);
            if (client)
                WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
        }
        pmPump(100);
        HWND blist = blistFrameWin.exchange(0);
        blistClientWin = 0;
        if (blist)
            WinDestroyWindow(blist);
        thread1::stop(pumpAWhile);
        bob.stop(pumpAWhile);
        stopNgircd();
        if (iniFile)
            PrfCloseProfile(iniFile);
        iniFile = 0;
        removeTree(userDir);
        testing::internal::CaptureStdout();
        shutdownMemoryChecker();
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
    }
    static std::vector<PurpleConversation *> conversations()
    {
        PurpleLockGuard lock;
        std::vector<PurpleConversation *> all;
        for (GList *l = purple_get_conversations(); l; l = l->next)
            all.push_back((PurpleConversation *)l->data);
        return all;
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new IrcE2eEnvironment);

/* [SECTION] Helpers */

/* alice's conversation with bob, once libpurple has one with a window. */
HWND bobWindow()
{
    for (PurpleConversation *conv : IrcE2eEnvironment::conversations()) {
        PurpleLockGuard lock;
        if (g_ascii_strcasecmp(purple_conversation_get_name(conv), "bob") == 0 && conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
    }
    return 0;
}

std::string transcript()
{
    HWND client = bobWindow();
    HWND viewer = client ? stackControl(client, IM_ID_TRANSCRIPT) : 0;
    return viewer ? windowText(viewer) : std::string();
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* [SECTION] Tests */

TEST(IrcE2e, PeerMessageOpensWindowWithBold)
{
    ASSERT_TRUE(bob.command("send alice Hello \x02world\x02 & <you>"));
    ASSERT_TRUE(pumpUntil([] { return bobWindow() != 0 && transcript().size() > 4; }))
        << "no window for bob's message";
    EXPECT_TRUE(WinIsWindowVisible(WinQueryWindow(bobWindow(), QW_PARENT)));
    std::string t = transcript();
    EXPECT_EQ(t.rfind("STF!<#7f7f7f>(", 0), 0u) << "no time first: " << t;
    EXPECT_TRUE(endsWith(t, ") <#7f0000>[<b>bob</b>]: <#00007f>Hello <b>world</b> & <<you><br>"))
        << t;
}

TEST(IrcE2e, TypedLineReachesPeerExactly)
{
    if (!bobWindow()) {
        bob.command("send alice hi");
        ASSERT_TRUE(pumpUntil([] { return bobWindow() != 0; }));
    }
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    WinSetFocus(HWND_DESKTOP, entry);
    typeText(entry, "Hi <bob> & \"you\" 1 < 2 &amp; <#ff0000>");
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    std::string line = bob.expect("message ", 15000, pumpAWhile);
    EXPECT_EQ(line, "message alice \"Hi <bob> & \\\"you\\\" 1 < 2 &amp; <#ff0000>\"");
    EXPECT_TRUE(pumpUntil([] {
        return endsWith(transcript(), "]: <#00007f>Hi <<bob> & \"you\" 1 << 2 &amp; <<#ff0000><br>");
    })) << transcript();
}

/* Lines sent from the window one after another as fast as the window
 * takes them: with the raised limit they all reach bob, in order, in
 * seconds. */
TEST(IrcE2e, BurstFromWindowAllReachPeerInOrder)
{
    if (!bobWindow()) {
        bob.command("send alice hi");
        ASSERT_TRUE(pumpUntil([] { return bobWindow() != 0; }));
    }
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    HWND send = stackControl(bobWindow(), IM_ID_SEND);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < BURST_LINES; i++) {
        char line[32];
        snprintf(line, sizeof line, "burst %04d", i);
        WinSetWindowText(entry, line);
        click(send);
        ASSERT_TRUE(pumpUntil([&] { return windowText(entry).empty(); })) << "line " << i << " not sent";
    }
    /* libpurple's own limit would take over 6 minutes for them. */
    const qint64 allowed = 30000;
    for (int i = 0; i < BURST_LINES; i++) {
        char want[64];
        snprintf(want, sizeof want, "message alice \"burst %04d\"", i);
        std::string line = bob.expect("message alice ", (int)std::max<qint64>(1, allowed - timer.elapsed()), pumpAWhile);
        ASSERT_EQ(line, want) << "line " << i << " missing, out of order or late";
    }
    printf("IRC burst of %d lines from the window: the last at the peer after %lld ms.\n",
           BURST_LINES, (long long)timer.elapsed());
}

} // namespace

namespace {

/* A line that starts with "/" is a command in a one-to-one conversation
 * too: /me reaches bob as an action, an unknown command is answered in
 * the transcript and nothing goes out. */
TEST(IrcE2e, CommandsInTheImWindow)
{
    if (!bobWindow()) {
        bob.command("send alice hi");
        ASSERT_TRUE(pumpUntil([] { return bobWindow() != 0; }));
    }
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    WinSetFocus(HWND_DESKTOP, entry);
    typeText(entry, "/nosuchcommand");
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([] {
        return transcript().find("<#bf0000>There is no such command.<br>") != std::string::npos;
    })) << transcript();
    typeText(entry, "/me waves");
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    EXPECT_EQ(bob.expect("message ", 15000, pumpAWhile), "message alice \"\\u0001ACTION waves\\u0001\"");
    EXPECT_TRUE(pumpUntil([] { return endsWith(transcript(), "* <b>alice</b> waves<br>"); }))
        << transcript();
}

} // namespace
