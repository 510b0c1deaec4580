// Conversations end to end over IRC against a private ngircd on loopback:
// the real thread 1 runs libpurple and the channel, the test's main thread
// is the GUI thread with the stand-in buddy list, alice signs in with
// libpurple's IRC protocol, and bob is an independent client in another
// process speaking the protocol over a plain socket. bob's message opens
// alice's window with its bold part bold; what alice types reaches bob
// exactly; a burst of numbered lines typed in the window all reach bob in
// order.
#include "imwine2e.h"
#include "sessionwin.h"

#include <algorithm>

using namespace imwine2e;

namespace {

const char aliceName[] = "alice@127.0.0.1";
const int BURST_LINES = 200;

/* [SECTION] bob */

/* Prints "message NICK JSON-TEXT" per private message; reads "send NICK
 * TEXT", answered with "sent"; anything else ends it. */
const char peerBody[] = R"PY(
def command(word, rest):
    if word != "send":
        return False
    to, _, text = rest.partition(" ")
    s.sendall(("PRIVMSG %s :%s\r\n" % (to, text)).encode())
    print("sent", flush=True)
    return True

def received(who, parts):
    if len(parts) > 3 and parts[1] == "PRIVMSG":
        print("message", who, json.dumps(parts[3][1:]), flush=True)
)PY";

ChildProcess bob;
PurpleAccount *alice;

/* [SECTION] The environment */

class IrcE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("imwin-irc"));
        ASSERT_NE(startNgircd(), 0) << ngircdFailure();
        ASSERT_NO_FATAL_FAILURE(startIrcPeer(&bob, peerBody, "bob", "Bob"));
        ASSERT_EQ(bob.expect("ready", 15000, pumpAWhile), "ready") << "bob's peer did not sign in";
        openStandInBuddyList();
        ASSERT_TRUE(thread1::start(userDir, false, pumpAWhile));
        ASSERT_NO_FATAL_FAILURE(signInToNgircd(aliceName, &alice, BURST_LINES * 2));
    }
    void TearDown() override
    {
        closeConversationWindows();
        stopThread1();
        bob.stop(pumpAWhile);
        stopNgircd();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new IrcE2eEnvironment);

/* [SECTION] Helpers */

/* alice's conversation with bob, once libpurple has one with a window. */
HWND bobWindow()
{
    for (PurpleConversation *conv : conversations()) {
        PurpleLockGuard lock;
        if (g_ascii_strcasecmp(purple_conversation_get_name(conv), "bob") == 0 && conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
    }
    return 0;
}

std::string transcript()
{
    return transcriptOf(bobWindow());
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
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice hi", bobWindow));
    typeLine(stackControl(bobWindow(), IM_ID_ENTRY), "Hi <bob> & \"you\" 1 < 2 &amp; <#ff0000>");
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
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice hi", bobWindow));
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
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice hi", bobWindow));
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
