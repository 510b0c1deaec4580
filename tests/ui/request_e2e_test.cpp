/* libpurple's questions end to end on a private prosody: thread 1 runs
 * libpurple with the bridge and the channel, the GUI thread the request
 * windows, and an independent XMPP peer (slixmpp) adds us and offers
 * files. Answers are given with real input. Run inside the private network
 * namespace of scripts/netns.sh. */
#include "ui/standin.h"

#include <QFileDialog>
#include <QLineEdit>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

using namespace standin;

/* [SECTION] The session manager's client: requests go to the request
 * windows, as in the program */

struct Opened {
    // Which request it was, used to tell an action window from a file dialog when both come from
    // one offer.
    ULONG msg;
    HWND window;
};
// Grows over the whole run and keeps windows that are long gone. A test therefore notes the size
// before it causes a request and searches from there.
std::vector<Opened> opened;

// build is anything that takes the record and a place for the new handle, which lets both plain
// functions and the lambda below pass through here.
template <class Build>
void openAndNote(ULONG msg, MPARAM mp1, MPARAM mp2, Build build)
{
    opened.push_back({msg, openRequestWindow(mp1, mp2, build)});
}

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (answerSessionMessage(msg, mp2))
        return 0;
    switch (msg) {
    case WM_REQUESTINPUT:
        openAndNote(msg, mp1, mp2, createPurpleRequestInput);
        return 0;
    case WM_REQUESTACTION:
        openAndNote(msg, mp1, mp2, createPurpleRequestAction);
        return 0;
    case WM_REQUESTFILE:
        // The file dialog also needs an owner window, so the lambda adds hwnd and keeps the
        // two-argument shape openAndNote expects.
        openAndNote(msg, mp1, mp2,
                    [hwnd](BundleOfJoy *b, HWND *r) { createPurpleRequestFile(hwnd, b, r); });
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] The peer: bob, with presence subscriptions and file offers */

const char peerBody[] = R"PY(
import uuid
from slixmpp.exceptions import IqError
from slixmpp.plugins.xep_0096.stanza import File

IBB = "http://jabber.org/protocol/ibb"

class Peer(BasePeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        for p in ("xep_0030", "xep_0047", "xep_0095", "xep_0096"):
            self.register_plugin(p)
        self.add_event_handler("presence_subscribed", lambda p: self.say("subscribed", p["from"].bare))
        self.add_event_handler("presence_unsubscribed", lambda p: self.say("unsubscribed", p["from"].bare))
        self.add_event_handler("presence_available", lambda p: self.say("available", p["from"].bare))

    async def started(self, event):
        self.send_presence()
        await self.get_roster()
        self.listen()

    def command(self):
        word, _, rest = sys.stdin.readline().rstrip("\n").partition(" ")
        if word == "subscribe":
            self.send_presence(pto=rest, ptype="subscribe")
            self.say("asked")
        elif word == "sendfile":
            to, _, path = rest.partition(" ")
            asyncio.ensure_future(self.sendfile(to, path))
        else:
            self.quit()

    async def sendfile(self, to, path):
        data = open(path, "rb").read()
        f = File()
        f["name"] = os.path.basename(path)
        f["size"] = len(data)
        sid = uuid.uuid4().hex
        try:
            await self["xep_0095"].offer(to, sid=sid, profile=File.namespace, payload=f,
                                         methods={"value": IBB}, timeout=120)
        except IqError as e:
            self.say("declined", e.iq["error"]["condition"])
            return
        stream = await self["xep_0047"].open_stream(to, sid=sid, block_size=4096)
        await stream.sendall(data)
        # libpurple never answers the final close: all data was acknowledged.
        stream.close()
        self.say("transferred", len(data))
)PY";

// Starts a peer with the script above. It takes one command per line: "subscribe" and "sendfile"
// act, while any other word, or the end of input, makes it quit. Its answers are lines whose first
// word says what happened, which is what the tests wait for.
bool startPeer(XmppPeer *peer, const ServerUser &user)
{
    return startPeerWith(peer, peerBody, user, "peer", {});
}

/* [SECTION] The environment */

const ServerUser alice{"alice", "alice-pw"};
// Each authorisation test uses its own asker: bob is accepted, carol denied and dave left
// unanswered. An answer changes the subscription on the server, so a shared user would carry one
// test's result into the next.
const ServerUser bob{"bob", "bob-pw"};
const ServerUser carol{"carol", "carol-pw"};
const ServerUser dave{"dave", "dave-pw"};
// Signed in once by the environment and used by all the tests of this program.
PurpleAccount *account;

class RequestE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The GUI and the session manager come first, then the server and thread 1, and the
        // sign-in last, since it needs all of them.
        ASSERT_NO_FATAL_FAILURE(openGui());
        createSessionManagerWindow(smProc);
        ASSERT_NE(startProsody({alice, bob, carol, dave}), 0) << prosodyFailure();
        ASSERT_NO_FATAL_FAILURE(startThread1("request-e2e", true, alice, &account));
        ASSERT_NO_FATAL_FAILURE(signIn(account));
    }
    void TearDown() override
    {
        /* Every request record and window list came back, and so did the
         * authorisations still open at the end. */
        closeAll();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new RequestE2eEnvironment);

/* [SECTION] Helpers */

/* The next request window of that kind opened from now on. */
HWND nextWindow(ULONG msg, size_t from, int ms = 20000)
{
    HWND found = 0;
    // from has to be taken before the action that causes the window; taken later, it could already
    // lie past the entry.
    pumpUntil(
        [&] {
            // Entries whose window could not be opened hold 0 and are passed over. If several
            // match, the latest one is returned.
            for (size_t i = from; i < opened.size(); i++)
                if (opened[i].msg == msg && opened[i].window)
                    found = opened[i].window;
            return found != 0;
        },
        ms);
    return found;
}

QFileDialog *openDialog()
{
    // The dialog is a Qt window, so it is looked up by object name among the top-level widgets.
    // Hidden ones are left out because a closed dialog may still exist for a while.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmFileDialog") && w->isVisible())
            return qobject_cast<QFileDialog *>(w);
    return nullptr;
}

bool anyRequestOpen()
{
    // The noted handles may be dead, so each is checked with WinIsWindow. The Qt file dialog is
    // looked for separately.
    for (const Opened &o : opened)
        if (o.window && WinIsWindow(hab, o.window))
            return true;
    return openDialog() != nullptr;
}

std::string readFile(const std::string &path)
{
    // A file that does not exist yet reads as empty, so this can be polled while a transfer is
    // still running.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class RequestE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh bob, and waits until he is signed in before it gives him a
        // command.
        ASSERT_TRUE(startPeer(&peer, bob));
        ASSERT_NE(waitForPeerLine(&peer, "ready", 15000, [] { pump(5); }), "");
        dir = makeUserDir("files");
    }
    void TearDown() override
    {
        // The peer stops before its folder is removed, since a transfer may still be reading from
        // there.
        stopXmppPeer(&peer);
        removeTree(dir);
        EXPECT_FALSE(anyRequestOpen()) << "a request window was left open";
    }
    XmppPeer peer;
    std::string dir;
};

/* [SECTION] Tests */

TEST_F(RequestE2e, AContactWhoAddsYouIsAuthorisedAndSeesYourPresence)
{
    // Noted before the peer is told to ask, so that the window cannot be missed.
    size_t from = opened.size();
    ASSERT_TRUE(sendToPeer(&peer, "subscribe alice@localhost"));
    HWND frame = nextWindow(WM_REQUESTACTION, from);
    ASSERT_NE(frame, 0u) << "no authorisation window";
    EXPECT_EQ(windowText(frameControl(frame, 1)),
              "bob@localhost wants to add you to their buddy list");
    EXPECT_EQ(windowText(frameControl(frame, 4)), "Authorize");
    EXPECT_EQ(windowText(frameControl(frame, 5)), "Deny");
    // Button 4 carries the first action, here "Authorize". The peer then has to report both the
    // granted subscription and alice's presence.
    click(frameControl(frame, 4));
    EXPECT_NE(waitForPeerLine(&peer, "subscribed alice@localhost", 15000, [] { pump(5); }), "");
    EXPECT_NE(waitForPeerLine(&peer, "available alice@localhost", 15000, [] { pump(5); }), "");
    EXPECT_FALSE(WinIsWindow(hab, frame));

    /* Adding bob back: his presence now shows in libpurple. */
    PurpleBuddy *buddy = nullptr;
    // The buddy is made on thread 1 and put in the local buddy list, which then owns it, before
    // the account asks the server to add it. The NULL arguments leave the placement to libpurple.
    onThread1([&] {
        buddy = purple_buddy_new(account, "bob@localhost", NULL);
        purple_blist_add_buddy(buddy, NULL, NULL, NULL);
        purple_account_add_buddy(account, buddy);
    });
    EXPECT_TRUE(pumpUntil(
        [&] {
            // The lock is taken anew for each poll and released between them, so that thread 1 can
            // get on with bringing the presence in.
            PurpleLockGuard lock;
            return purple_presence_is_online(purple_buddy_get_presence(buddy)) == TRUE;
        },
        15000))
        << "bob's presence did not arrive";
}

TEST_F(RequestE2e, AContactWhoIsDeniedIsToldSo)
{
    // Carol's peer runs beside the fixture's bob and is stopped by the test itself, because
    // TearDown knows only bob's.
    XmppPeer other;
    ASSERT_TRUE(startPeer(&other, carol));
    ASSERT_NE(waitForPeerLine(&other, "ready", 15000, [] { pump(5); }), "");
    size_t from = opened.size();
    ASSERT_TRUE(sendToPeer(&other, "subscribe alice@localhost"));
    HWND frame = nextWindow(WM_REQUESTACTION, from);
    ASSERT_NE(frame, 0u) << "no authorisation window";
    EXPECT_EQ(windowText(frameControl(frame, 1)),
              "carol@localhost wants to add you to their buddy list");
    click(frameControl(frame, 5));
    // The peer's "unsubscribed" line is how the refusal shows on the asker's side.
    EXPECT_NE(waitForPeerLine(&other, "unsubscribed alice@localhost", 15000, [] { pump(5); }), "");
    EXPECT_FALSE(WinIsWindow(hab, frame));
    stopXmppPeer(&other);
}

TEST_F(RequestE2e, AnAuthorisationClosedFromItsFrameGoesUnanswered)
{
    XmppPeer other;
    ASSERT_TRUE(startPeer(&other, dave));
    ASSERT_NE(waitForPeerLine(&other, "ready", 15000, [] { pump(5); }), "");
    size_t from = opened.size();
    ASSERT_TRUE(sendToPeer(&other, "subscribe alice@localhost"));
    HWND frame = nextWindow(WM_REQUESTACTION, from);
    ASSERT_NE(frame, 0u) << "no authorisation window";
    // Closes through the Qt window, the way the window manager's close button does, instead of
    // pressing one of the answers.
    pmWidget(frame)->window()->windowHandle()->close();
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }, 5000));
    // Here the empty result is the success: for 1.5 seconds no "subscribed" line may come.
    EXPECT_EQ(waitForPeerLine(&other, "subscribed alice@localhost", 1500, [] { pump(5); }), "");
    // Closing a frame can end a program's message loop; the session manager's handle still being
    // set shows that it did not.
    EXPECT_NE(smFrameWin.load(), 0u) << "the program ended";
    stopXmppPeer(&other);
}

TEST_F(RequestE2e, AnOfferedFileIsAcceptedSavedAndArrivesWhole)
{
    std::string source = dir + "/offered.bin";
    std::string content;
    // The pattern takes every byte value and moves on by one with each 256 bytes: byte 0 is 0 and
    // byte 256 is 1792 + 1, which is 1 as a byte. Blocks of the peer's 4096 bytes thus differ by
    // 16 at each place, so a lost or swapped block shows. 20000 bytes make four full blocks and
    // one of 3616.
    for (int i = 0; i < 20000; i++)
        content.push_back((char)(i * 7 + i / 256));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the peer is told to read it.
    std::ofstream(source, std::ios::binary) << content;
    // Differs from the offered name, so that finding the file proves the typed path was used.
    std::string target = dir + "/saved-here.bin";
    size_t from = opened.size();
    // A file offer goes to one client and not to the whole account, hence the full address with
    // its resource.
    ASSERT_TRUE(sendToPeer(&peer, "sendfile alice@localhost/parlovi " + source));
    HWND offer = nextWindow(WM_REQUESTACTION, from);
    ASSERT_NE(offer, 0u) << "no offer window";
    click(frameControl(offer, 4));
    // The same from works for both windows because nextWindow also compares the kind of request.
    ASSERT_NE(nextWindow(WM_REQUESTFILE, from), 0u) << "no save dialog";
    QFileDialog *d = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (d = openDialog()) != nullptr; }, 5000));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    QLineEdit *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The suggested name is cleared, or the typed path would be added to it.
    name->clear();
    // The keys go to the dialog's window, which passes them to the widget with the focus.
    for (char ch : target)
        QTest::keyClick(d->windowHandle(), ch);
    QTest::keyClick(d->windowHandle(), Qt::Key_Return);
    EXPECT_NE(waitForPeerLine(&peer, "transferred", 30000, [] { pump(5); }), "");
    // The peer reports the end of its sending, while the receiving side may still be writing. The
    // size is therefore awaited before the contents are compared.
    EXPECT_TRUE(pumpUntil([&] { return readFile(target).size() == content.size(); }, 15000));
    // Compared inside EXPECT_TRUE so that a failure does not print 20000 bytes of binary data.
    EXPECT_TRUE(readFile(target) == content) << "the file arrived changed";
}

TEST_F(RequestE2e, ADeclinedOfferLeavesNoFileAndNoWindow)
{
    std::string source = dir + "/offered.bin";
    std::ofstream(source, std::ios::binary) << "not wanted";
    size_t from = opened.size();
    ASSERT_TRUE(sendToPeer(&peer, "sendfile alice@localhost/parlovi " + source));
    HWND offer = nextWindow(WM_REQUESTACTION, from);
    ASSERT_NE(offer, 0u) << "no offer window";
    click(frameControl(offer, 5));
    EXPECT_NE(waitForPeerLine(&peer, "declined", 15000, [] { pump(5); }), "");
    // Leaves time for a late window to show up before the absence is checked.
    pump(200);
    EXPECT_FALSE(anyRequestOpen());
    struct stat st;
    EXPECT_NE(stat((dir + "/saved-here.bin").c_str(), &st), 0);
    // The offer itself accounts for the one new entry; a save dialog would have made it two.
    EXPECT_EQ(opened.size(), from + 1) << "no further request was made";
}

} // namespace
