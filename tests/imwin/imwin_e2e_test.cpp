// Conversations end to end against a private prosody on loopback: the real
// thread 1 runs libpurple and the channel, the test's main thread is the GUI
// thread with the stand-in buddy list, alice signs in, and bob is an
// independent slixmpp peer in another process. bob's XHTML-IM message opens
// alice's window and shows its bold part bold; what alice types reaches bob
// exactly, a long paste too; a burst of 1,000 numbered messages from bob
// all appear in order.
#include "imwine2e.h"

#include "massroster.h"
#include "xmppserver.h"

#include "pmspin.h"

#include <QCryptographicHash>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

using namespace imwine2e;

namespace {

const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";

/* [SECTION] bob */

/* Prints "ready", then "message FROM-BARE-JID JSON-BODY" per chat message
 * (and answers "refuse this" with an error) and "state FROM-BARE-JID
 * STATE" per chat state; reads "send JID TEXT",
 * "html JID TEXT|XHTML-BODY-CONTENT", "state JID STATE" and "burst JID N",
 * answering each with "sent"; anything else ends it. Takes a file
 * offered by stream initiation over in-band bytestreams and prints
 * "file NAME SIZE SHA256" when it is complete. */
const char peerBody[] = R"PY(
import base64
import hashlib
import json
import xml.etree.ElementTree as ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

SI = "http://jabber.org/protocol/si"
FT = "http://jabber.org/protocol/si/profile/file-transfer"
IBB = "http://jabber.org/protocol/ibb"

class Peer(BasePeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.register_plugin("xep_0030")
        self.register_plugin("xep_0071")
        self.register_plugin("xep_0085")
        self.add_event_handler("chatstate", self.state)
        self.files = {}
        for ns in (SI, FT, IBB):
            self["xep_0030"].add_feature(ns)
        for name, path in (("si", SI + "}si"), ("open", IBB + "}open"), ("data", IBB + "}data"),
                           ("close", IBB + "}close")):
            self.register_handler(Callback(name, MatchXPath("{jabber:client}iq/{" + path),
                                           getattr(self, "on_" + name)))
        self.add_event_handler("message", self.got)

    def got(self, msg):
        if msg["type"] in ("chat", "normal") and msg["body"]:
            print("message", msg["from"].bare, json.dumps(msg["body"]), flush=True)
            if msg["body"] == "refuse this":
                err = msg.reply(clear=False)
                err["type"] = "error"
                err["error"]["type"] = "modify"
                err["error"]["condition"] = "not-acceptable"
                err["error"]["text"] = "bob refuses the line"
                err.send()

    def state(self, msg):
        print("state", msg["from"].bare, msg["chat_state"], flush=True)

    def on_si(self, iq):
        si = iq.xml.find("{%s}si" % SI)
        f = si.find("{%s}file" % FT)
        self.files[si.get("id")] = [f.get("name"), bytearray()]
        reply = iq.reply(clear=True)
        reply.xml.append(ET.fromstring(
            "<si xmlns='%s'><feature xmlns='http://jabber.org/protocol/feature-neg'>"
            "<x xmlns='jabber:x:data' type='submit'><field var='stream-method'>"
            "<value>%s</value></field></x></feature></si>" % (SI, IBB)))
        reply.send()

    def on_open(self, iq):
        iq.reply(clear=True).send()

    def on_data(self, iq):
        d = iq.xml.find("{%s}data" % IBB)
        self.files[d.get("sid")][1] += base64.b64decode(d.text or "")
        iq.reply(clear=True).send()

    def on_close(self, iq):
        sid = iq.xml.find("{%s}close" % IBB).get("sid")
        name, data = self.files.pop(sid)
        iq.reply(clear=True).send()
        print("file", name, len(data), hashlib.sha256(data).hexdigest(), flush=True)

    def command(self):
        line = sys.stdin.readline().rstrip("\n")
        word, _, rest = line.partition(" ")
        to, _, text = rest.partition(" ")
        if word == "send":
            self.send_message(mto=to, mbody=text, mtype="chat")
        elif word == "html":
            body, _, xhtml = text.partition("|")
            msg = self.make_message(mto=to, mbody=body, mtype="chat")
            msg["html"].xml.append(ET.fromstring(
                '<body xmlns="http://www.w3.org/1999/xhtml">' + xhtml + "</body>"))
            msg.send()
        elif word == "state":
            msg = self.make_message(mto=to, mtype="chat")
            msg["chat_state"] = text
            msg.send()
        elif word == "burst":
            for i in range(int(text)):
                self.send_message(mto=to, mbody="burst %04d" % i, mtype="chat")
        else:
            self.quit()
            return
        self.say("sent")
)PY";

ChildProcess bob;
PurpleAccount *alice;

/* Both rosters on the server, each listing the other with a mutual
 * subscription, so that alice knows bob's resource (libpurple ignores the
 * presence of strangers) and can offer him a file. */
bool writeRosters()
{
    return writeRoster("alice", {{"bob@localhost", "", ""}}) &&
           writeRoster("bob", {{"alice@localhost", "", ""}});
}

/* [SECTION] The environment */

class ImE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("imwin-e2e"));
        /* The server keeps what bob sends while alice is away. */
        ASSERT_NE(startProsody({aliceUser, bobUser}, {"offline"}), 0) << prosodyFailure();
        ASSERT_TRUE(writeRosters());
        ASSERT_TRUE(bob.start({"/usr/bin/python3", "-c", peerScriptWith(peerBody),
                           bobUser.name + "@localhost/peer",
                           bobUser.password, std::to_string(prosodyPort())}));
        ASSERT_EQ(bob.expect("ready", 15000, pumpAWhile), "ready") << "bob's peer did not sign in";
        openStandInBuddyList();
        ASSERT_TRUE(thread1::start(userDir, false, pumpAWhile));
        {
            PurpleLockGuard lock;
            alice = purple_account_new(aliceName, "prpl-jabber");
            purple_account_set_password(alice, aliceUser.password.c_str());
            purple_account_set_remember_password(alice, TRUE);
            pointAtLocalServer(alice);
            purple_accounts_add(alice);
        }
        ASSERT_NO_FATAL_FAILURE(signIn(alice));
        /* Connected is not yet available: a line bob sent before the server
         * has alice's presence would be refused. */
        ASSERT_EQ(bob.expect("available alice@localhost", 15000, pumpAWhile),
                  "available alice@localhost")
            << "bob never saw alice online";
    }
    void TearDown() override
    {
        closeConversationWindows();
        stopThread1();
        bob.stop(pumpAWhile);
        stopProsody();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ImE2eEnvironment);

/* [SECTION] Helpers */

/* alice's conversation with bob, once libpurple has one with a window. */
HWND bobWindow()
{
    return conversationWindow("bob@localhost");
}

std::string transcript()
{
    return transcriptOf(bobWindow());
}

/* [SECTION] Tests */

TEST(ImE2e, PeerMessageOpensWindowWithBold)
{
    ASSERT_TRUE(bob.command("html alice@localhost Hello world & <you>|<p>Hello "
                            "<span style='font-weight: bold;'>world</span> &amp; &lt;you&gt;</p>"));
    ASSERT_TRUE(pumpUntil([] { return bobWindow() != 0 && transcript().size() > 4; }))
        << "no window for bob's message";
    HWND frame = WinQueryWindow(bobWindow(), QW_PARENT);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    std::string t = transcript();
    EXPECT_TRUE(endsWith(t, "]: <#00007f>Hello <b>world</b> & <<you><br>")) << t;
    /* The line starts with its time. */
    EXPECT_EQ(t.rfind("STF!<#7f7f7f>(", 0), 0u) << t;
    EXPECT_NE(t.find(") <#7f0000>[<b>"), std::string::npos) << t;
}

TEST(ImE2e, TypedLineReachesPeerExactly)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    typeLine(stackControl(bobWindow(), IM_ID_ENTRY), "Hi <bob> & \"you\" 1 < 2 &amp; <#ff0000>");
    std::string line = bob.expect("message ", 15000, pumpAWhile);
    EXPECT_EQ(line, "message alice@localhost \"Hi <bob> & \\\"you\\\" 1 < 2 &amp; <#ff0000>\"");
    EXPECT_TRUE(pumpUntil([] {
        return endsWith(transcript(), "]: <#00007f>Hi <<bob> & \"you\" 1 << 2 &amp; <<#ff0000><br>");
    })) << transcript();
}

/* A long paste goes whole to the peer and into the transcript; prosody
 * takes stanzas of up to 256 KiB from a client. */
TEST(ImE2e, LongPasteGoesWhole)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    std::string text;
    while (text.size() < 200000)
        text += "word" + std::to_string(text.size()) + " ";
    text += "end";
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    WinSetWindowText(entry, text.c_str());
    click(stackControl(bobWindow(), IM_ID_SEND));
    std::string line = bob.expect("message ", 30000, pumpAWhile);
    EXPECT_EQ(line.size(), strlen("message alice@localhost \"\"") + text.size());
    EXPECT_TRUE(line == "message alice@localhost \"" + text + "\"");
    EXPECT_TRUE(pumpUntil([&] { return endsWith(transcript(), "]: <#00007f>" + text + "<br>"); }));
}

/* A file dropped on alice's entry field is offered to bob once the drop is
 * confirmed, and arrives byte for byte. */
TEST(ImE2e, DroppedFileArrives)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    std::string path = userDir + "/dropped file.bin";
    std::string bytes;
    for (int i = 0; i < 70000; i++)
        bytes.push_back((char)((i * 7919) >> 3));
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    QByteArray digest = QCryptographicHash::hash(QByteArray(bytes.data(), (int)bytes.size()),
                                                 QCryptographicHash::Sha256);
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    QWidget *w = pmWidget(entry);
    QPointF at = w->mapTo(w->window(), w->rect().center());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    droppedQuestions.clear();
    sendDrops = true;
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(windowOf(entry), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(windowOf(entry), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(windowOf(entry), &drop);
    std::string line = bob.expect("file ", 30000, pumpAWhile);
    sendDrops = false;
    ASSERT_EQ(droppedQuestions.size(), 1u);
    EXPECT_EQ(droppedQuestions[0].rfind("Send file " + path + " to user bob@localhost", 0), 0u)
        << droppedQuestions[0];
    EXPECT_EQ(line, "file dropped file.bin 70000 " + digest.toHex().toStdString());
}

std::string bobTitle()
{
    HWND client = bobWindow();
    if (!client)
        return std::string();
    return windowText(WinQueryWindow(client, QW_PARENT));
}

/* Chat states both ways: bob's show in alice's title until his line
 * arrives; alice's keys reach bob as composing, paused after libpurple's
 * five seconds without a key, composing again, and active once her field
 * is empty. */
TEST(ImE2e, ChatStatesBothWays)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    const struct {
        const char *command, *title;
    } steps[] = {{"state alice@localhost composing", " - typing..."},
                 {"state alice@localhost paused", " - paused"},
                 {"state alice@localhost active", ""},
                 {"state alice@localhost composing", " - typing..."},
                 {"send alice@localhost here it is", ""}};
    for (const auto &step : steps) {
        ASSERT_TRUE(bob.command(step.command));
        EXPECT_TRUE(pumpUntil([&] {
            std::string t = bobTitle();
            return *step.title ? endsWith(t, step.title) : t.find(" - ") == std::string::npos;
        }))
            << step.command << ": " << bobTitle();
    }
    EXPECT_TRUE(pumpUntil([] { return transcript().find("here it is") != std::string::npos; }));

    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    WinSetFocus(HWND_DESKTOP, entry);
    typeText(entry, "x");
    EXPECT_EQ(bob.expect("state alice@localhost composing", 15000, pumpAWhile),
              "state alice@localhost composing");
    EXPECT_EQ(bob.expect("state alice@localhost", 15000, pumpAWhile),
              "state alice@localhost paused");
    typeText(entry, "y");
    EXPECT_EQ(bob.expect("state alice@localhost", 15000, pumpAWhile),
              "state alice@localhost composing");
    QTest::keyClick(windowOf(entry), Qt::Key_Backspace);
    QTest::keyClick(windowOf(entry), Qt::Key_Backspace);
    EXPECT_EQ(bob.expect("state alice@localhost", 15000, pumpAWhile),
              "state alice@localhost active");
}

/* bob answers a line with an error: libpurple's words for it show in
 * the transcript as an error line. */
TEST(ImE2e, ErrorReplyShowsAsErrorLine)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    HWND entry = stackControl(bobWindow(), IM_ID_ENTRY);
    WinSetWindowText(entry, "refuse this");
    click(stackControl(bobWindow(), IM_ID_SEND));
    EXPECT_EQ(bob.expect("message ", 15000, pumpAWhile), "message alice@localhost \"refuse this\"");
    ASSERT_TRUE(pumpUntil([] { return transcript().find("bob refuses the line") != std::string::npos; }))
        << transcript().substr(transcript().size() - std::min<size_t>(transcript().size(), 300));
    std::string t = transcript();
    std::string last = t.substr(t.rfind("<#7f7f7f>("));
    EXPECT_NE(last.find(") <#bf0000>"), std::string::npos) << last;
    EXPECT_NE(last.find("bob refuses the line"), std::string::npos) << last;
}

/* "New Message..." to a name on no list: the window opens in front with
 * the focus in its entry field; the server knows no such user, and its
 * error shows as an error line. */
TEST(ImE2e, NewMessageToAnyoneAndTheUnknownPeersError)
{
    HWND frame = createNewMessageWindow();
    ASSERT_NE(frame, 0u);
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    HWND spin = stackControl(client, 2);
    char account[128] = "";
    WinSendMsg(spin, SPBM_QUERYVALUE, MPFROMP(account), MPFROM2SHORT(sizeof account, SPBQ_DONOTUPDATE));
    EXPECT_STREQ(account, aliceName);
    WinSetWindowText(stackControl(client, 4), "nobody@localhost");
    click(stackControl(client, 6));
    HWND window = 0;
    ASSERT_TRUE(pumpUntil([&] {
        for (PurpleConversation *conv : conversations()) {
            PurpleLockGuard lock;
            if (strcmp(purple_conversation_get_name(conv), "nobody@localhost") == 0)
                window = (HWND)(uintptr_t)conv->ui_data;
        }
        return window && WinQueryFocus(HWND_DESKTOP) == stackControl(window, IM_ID_ENTRY);
    })) << "no conversation with the focus";
    EXPECT_FALSE(WinIsWindow(0, frame)) << "the window stayed open";
    typeText(stackControl(window, IM_ID_ENTRY), "anyone there?");
    QTest::keyClick(windowOf(stackControl(window, IM_ID_ENTRY)), Qt::Key_Return);
    HWND viewer = stackControl(window, IM_ID_TRANSCRIPT);
    EXPECT_TRUE(pumpUntil([&] {
        return windowText(viewer).find("<#bf0000>Message delivery to nobody@localhost failed") !=
               std::string::npos;
    })) << windowText(viewer);
    WinDestroyWindow(WinQueryWindow(window, QW_PARENT));
}

/* A line bob sends while alice is signed out waits on the server and
 * shows at her sign-in with the date and time it was sent. */
TEST(ImE2e, LineSentWhileOfflineArrivesWithItsTime)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    ASSERT_TRUE(ipcSendCommand(IPC_DISCONNECT_ACCOUNT, 1, (uintptr_t)alice));
    ASSERT_TRUE(pumpUntil([] {
        PurpleLockGuard lock;
        return !purple_account_is_connected(alice);
    }));
    pmPump(1000);
    time_t sent = time(nullptr);
    ASSERT_TRUE(bob.command("send alice@localhost written while you were away"));
    ASSERT_EQ(bob.expect("sent", 15000, pumpAWhile), "sent");
    /* Long enough that the line comes late. */
    pmPump(4000);
    ASSERT_TRUE(ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice));
    ASSERT_TRUE(pumpUntil([] {
        return transcript().find("written while you were away") != std::string::npos;
    })) << "the kept line did not arrive";
    std::string t = transcript();
    std::string line = t.substr(t.rfind("<#7f7f7f>("));
    char at[32], after[32];
    formatLineTime(at, sizeof at, sent, TRUE);
    formatLineTime(after, sizeof after, sent + 1, TRUE);
    EXPECT_TRUE(line.rfind(std::string("<#7f7f7f>(") + at + ") ", 0) == 0 ||
                line.rfind(std::string("<#7f7f7f>(") + after + ") ", 0) == 0)
        << "sent at " << at << ": " << line;
    EXPECT_EQ(bob.expect("available alice@localhost", 15000, pumpAWhile),
              "available alice@localhost");
}

TEST(ImE2e, BurstOfAThousandAllAppearInOrder)
{
    ASSERT_NO_FATAL_FAILURE(openWindowBy(&bob, "send alice@localhost hi", bobWindow));
    size_t before = transcript().size();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(bob.command("burst alice@localhost 1000"));
    /* Responsive: the GUI thread comes back to its queue often while the
     * lines pour in. A GUI thread held up by thread 1 would be away for
     * the whole burst; a loaded machine or a sanitizer alone stretches a
     * pass over the queue to a few hundred milliseconds. */
    qint64 longest = 0, last = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            qint64 now = timer.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            return transcript().find("burst 0999") != std::string::npos;
        },
        60000))
        << "the burst did not arrive";
    qint64 ms = timer.elapsed();
    EXPECT_LT(longest, 1000) << "the window was unresponsive for " << longest << " ms";
    std::string t = transcript().substr(before);
    size_t at = 0;
    for (int i = 0; i < 1000; i++) {
        char want[64];
        snprintf(want, sizeof want, "]: <#00007f>burst %04d<br>", i);
        size_t found = t.find(want, at);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing or out of order";
        at = found + strlen(want);
    }
    printf("Burst of 1,000 messages: the last shown %lld ms after the command to send; the "
           "longest time away from the queue %lld ms.\n",
           (long long)ms, (long long)longest);
}

} // namespace
