// The buddy list's actions end to end against a private prosody on
// loopback: the real thread 1 runs libpurple and the channel, the test's
// main thread is the GUI thread with the real session manager and buddy
// list window. alice signs in; bob, her buddy, is an independent slixmpp
// peer in another process that reports alice's presence and takes the
// files offered to him in-band. A status set with "Set status..." reaches
// bob; a file sent with "Send File..." and one dropped on bob arrive byte
// for byte. Run inside the private network namespace of scripts/netns.sh.
#include "internal.h"
#include "platform/pmtest.h"

#include "actions.h"
#include "bridge.h"
#include "childprocess.h"
#include "buddylist.h"
#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "massroster.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "e2eenv.h"
#include "xmppserver.h"

#include <purple.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace e2e;

// The same credentials create the server's accounts and sign the two sides in.
const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
// The part after the slash is the resource. bob reports bare addresses, so the tests expect
// alice@localhost without it.
const char aliceName[] = "alice@localhost/parlovi";

// Directory where bob's process writes what it receives; set in SetUp before startBob passes it
// on.
std::string inbox;

/* [SECTION] bob: a slixmpp peer that reports alice's presence and takes
 * the files offered to him */

const char peerScript[] = R"PY(
import asyncio, os, sys
import slixmpp
from slixmpp.xmlstream.handler import CoroutineCallback
from slixmpp.xmlstream.matcher import StanzaPath

class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, inbox):
        super().__init__(jid, password)
        self.inbox = inbox
        for p in ("xep_0030", "xep_0047", "xep_0095", "xep_0096"):
            self.register_plugin(p)
        # The plug-in registers its coroutine as a plain callback, which is
        # never awaited: offers made to it would go unanswered.
        self.remove_handler("SI Request")
        self.register_handler(CoroutineCallback("SI Request", StanzaPath("iq@type=set/si"),
                                                self["xep_0095"]._handle_request))
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("presence", self.presence)
        self.add_event_handler("si_request", lambda iq: asyncio.ensure_future(self.offered(iq)))
        self.add_event_handler("failed_auth", lambda e: self.stop("failed"))
        self.add_event_handler("connection_failed", lambda e: self.stop("failed"))
        self.add_event_handler("disconnected", lambda e: self.stop("gone"))

    def say(self, *words):
        print(*words, flush=True)

    def stop(self, word):
        self.say(word)
        self.loop.stop()

    async def started(self, event):
        self.send_presence()
        self.say("ready")
        self.loop.add_reader(sys.stdin.fileno(), self.command)

    def presence(self, p):
        if p["from"].bare != self.boundjid.bare:
            self.say("presence", p["from"].bare, p["type"], p["status"])

    async def offered(self, iq):
        name = os.path.basename(iq["si"]["file"]["name"])
        size = int(iq["si"]["file"]["size"])
        self.say("offered", name, size)
        def started(stream):
            asyncio.ensure_future(self.receive(stream, name, size))
        await self["xep_0095"].accept(iq["from"], iq["si"]["id"], ifrom=iq["to"],
                                      stream_handler=started)

    async def receive(self, stream, name, size):
        # Counted by its size: the end of the stream may come unanswered.
        data = await stream.gather(max_data=size - 1, timeout=120)
        with open(os.path.join(self.inbox, name), "wb") as f:
            f.write(data)
        self.say("received", name, len(data))

    def command(self):
        sys.stdin.readline()
        self.loop.remove_reader(sys.stdin.fileno())
        self.disconnect()

peer = Peer(sys.argv[1], sys.argv[2], sys.argv[4])
peer.connect(("127.0.0.1", int(sys.argv[3])), disable_starttls=True)
peer.loop.run_forever()
)PY";

// Shared by all tests: its output lines are what the tests wait for.
ChildProcess bob;

// Arguments follow the order in which the script reads sys.argv: address, password, port, inbox.
// The server must already be running, since its port is one of them.
bool startBob()
{
    std::string jid = bobUser.name + "@localhost/peer";
    return bob.start({"/usr/bin/python3", "-c", peerScript, jid, bobUser.password,
                      std::to_string(prosodyPort()), inbox});
}

/* Waits for bob's line that is line, pumping the GUI meanwhile. */
bool bobSays(const std::string &line, int ms = 15000)
{
    // An empty result means the line has not come yet. Returns false once ms milliseconds pass
    // without it.
    return pumpUntil([&] { return !bob.take(line, true).empty(); }, ms);
}

/* Both rosters, each listing the other with a mutual subscription,
 * written before either signs in. */
bool writeRosters()
{
    return writeRoster("alice", {{"bob@localhost", "Friends", ""}}) &&
           writeRoster("bob", {{"alice@localhost", "Friends", ""}});
}

/* [SECTION] The environment */

PurpleAccount *alice;

// One server, one peer and one signed-in alice serve all tests, so state carries over from test to
// test: the status set in the first is not reset for the others.
class ActionsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A fatal assertion inside a helper only leaves that helper; this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(openGui("actions-e2e"));
        inbox = userDir + "/inbox";
        // mkdir also fails if the directory exists, so each run needs a fresh userDir.
        ASSERT_EQ(mkdir(inbox.c_str(), 0700), 0);
        ASSERT_NE(startProsody({aliceUser, bobUser}), 0) << prosodyFailure();
        ASSERT_TRUE(writeRosters());
        ASSERT_TRUE(startBob());
        // The script prints this after sending its presence, so bob is signed in before alice's
        // login is requested below.
        ASSERT_TRUE(bobSays("ready")) << "bob's peer did not sign in";
        ASSERT_TRUE(thread1::start(userDir, true, pumpOnce));
        ASSERT_NO_FATAL_FAILURE(openManager());

        alice = thread1::createXmppAccount(aliceName, aliceUser.password, pumpOnce, 15000);
        ASSERT_NE(alice, nullptr);
        // Only requests the login. The fixture's SetUp waits until bob is online and shown, which
        // shows that it went through.
        ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice);
    }
    void TearDown() override
    {
        // Ends alice's side first, then the peer and the server it is connected to, and the GUI
        // last, since stopping bob still pumps it.
        stopThread1();
        bob.stop(pumpOnce);
        stopProsody();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ActionsEnvironment);

/* [SECTION] Helpers */

BuddyRecord *bobRecord()
{
    // libpurple runs on thread 1, so this thread reads its buddy list under the lock. The result
    // is null while bob is not in alice's list or his node carries no record yet.
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(alice, "bob@localhost");
    return b ? (BuddyRecord *)((PurpleBlistNode *)b)->ui_data : nullptr;
}

bool bobOnline()
{
    // This is alice's view of bob's presence, which lags behind his own sign-in.
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(alice, "bob@localhost");
    return b && purple_presence_is_online(purple_buddy_get_presence(b));
}

// Null until the list's client window exists; the tests use it only after the fixture has seen bob
// in the list.
BuddyListWindowData *listData()
{
    HWND client = blistClientWin;
    return client ? buddyListData(client) : nullptr;
}

HWND container()
{
    return stackControl(blistClientWin, BL_ID_CONTAINER);
}

// Control coordinates count y from the bottom edge, Qt counts from the top: at a height of 200, y
// = 4 becomes 195. The point is then mapped to the top-level window, where the mouse events go.
QPoint windowPoint(LONG x, LONG y)
{
    QWidget *w = pmWidget(container());
    return w->mapTo(w->window(), QPoint(x, w->height() - 1 - y));
}

bool bobShown(QPoint *at = nullptr)
{
    BuddyRecord *r = bobRecord();
    RECTL rcl;
    // Asks for the rectangle of the record's text. A missing record gives a null pointer here, but
    // the check of r below returns before the message is sent.
    QUERYRECORDRECT q = {sizeof q, r ? &r->core : nullptr, CMA_TEXT};
    if (!r || !WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)))
        return false;
    // The middle of the text, so that a click or drop lands on bob himself.
    if (at)
        *at = windowPoint((rcl.xLeft + rcl.xRight) / 2, (rcl.yBottom + rcl.yTop) / 2);
    return true;
}

// ASSERT macros need a void function, hence EXPECT: on failure the test goes on with the point (0,
// 0).
QPoint bobPoint()
{
    QPoint at;
    EXPECT_TRUE(bobShown(&at));
    return at;
}

// Just above the bottom edge, which is free because the roster holds a single buddy at the top.
QPoint emptyPoint()
{
    return windowPoint(pmWidget(container())->width() / 2, 4);
}

/* Right-click at, then the popup item whose text (without its mnemonic
 * marker) is text. */
void chooseFromPopup(QPoint at, HWND menu, const char *text)
{
    // The click goes to the top-level window, as at is in its coordinates; the pump gives the
    // popup time to open before an item is clicked.
    QTest::mouseClick(windowOf(container()), Qt::RightButton, {}, at);
    pump(50);
    clickPopupItem(menu, text);
}

// Finds a dialog by object name, visibility and type. Null means it is not open yet, so the timers
// below simply try again.
template <class W> W *openTopLevel(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            if (W *t = qobject_cast<W *>(w))
                return t;
    return nullptr;
}

// The i / 251 term shifts the pattern as it goes on, so lost or swapped blocks show up in the
// comparison. The stream is a temporary, so the file is flushed and closed before the path is
// returned.
std::string makeFile(const std::string &name, size_t size)
{
    std::string path = userDir + "/" + name, content;
    for (size_t i = 0; i < size; i++)
        content.push_back((char)(i * 31 + i / 251));
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file that cannot be opened reads as empty, which fails the comparison with the non-empty
// original.
std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ActionsE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needed because the login runs in the background: the menus and bobPoint depend on the
        // list window being open with bob in it.
        ASSERT_TRUE(pumpUntil([] { return bobOnline() && blistFrameWin && bobShown(); }, 20000))
            << "bob is not shown online";
    }
};

/* [SECTION] Tests */

// Away with a message, chosen in the status dialog, is what bob sees.
TEST_F(ActionsE2e, StatusSetInTheDialogReachesThePeer)
{
    chooseFromPopup(emptyPoint(), listData()->hwndMenuBackground, "Set status...");
    QWidget *dialog = nullptr;
    // The dialog opens while events are pumped, so its window title is looked for until it turns
    // up.
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("Set status..."))
                dialog = w;
        return dialog != nullptr;
    }, 5000));
    QWindow *w = dialog->windowHandle();
    // Up changes the selected status and Tab moves on to the message. bob's line at the end proves
    // both, as it carries the state and the text.
    QTest::keyClick(w, Qt::Key_Up);
    QTest::keyClick(w, Qt::Key_Tab);
    for (char c : std::string("out to lunch"))
        QTest::keyClick(w, c);
    pump(20);
    QPushButton *set = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Set"))
            set = b;
    ASSERT_NE(set, nullptr);
    // The event is sent to the dialog's window, so the button's centre is first converted to the
    // dialog's coordinates.
    QTest::mouseClick(w, Qt::LeftButton, {}, set->mapTo(dialog, set->rect().center()));
    // The script prints sender, type and status text in this order.
    EXPECT_TRUE(bobSays("presence alice@localhost away out to lunch"))
        << "bob did not see alice away";
}

// "Send File...": the file chosen in the dialog arrives whole once bob
// accepts it.
TEST_F(ActionsE2e, FileSentByMenuArrivesWhole)
{
    std::string path = makeFile("by-menu.bin", 30000);
    /* The dialog is modal: answered from a timer while it runs. */
    bool chosen = false;
    QTimer answer;
    answer.setInterval(10);
    // Polls every 10 ms until the dialog is there, and stops before pressing Return so that it is
    // answered only once.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QFileDialog *d = openTopLevel<QFileDialog>("pmFileDialog")) {
            answer.stop();
            d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
            QTest::keyClick(d->windowHandle(), Qt::Key_Return);
            chosen = true;
        }
    });
    answer.start();
    chooseFromPopup(bobPoint(), listData()->hwndMenuBuddy, "Send File...");
    ASSERT_TRUE(pumpUntil([&] { return chosen; }, 5000)) << "no file dialog";
    ASSERT_TRUE(bobSays("offered by-menu.bin 30000", 20000)) << "bob was offered nothing";
    // Printed after the script has closed the file, so it can be read at once.
    ASSERT_TRUE(bobSays("received by-menu.bin 30000", 60000)) << "the file did not arrive";
    // Comparing inside EXPECT_TRUE keeps thousands of raw bytes out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(readFile(inbox + "/by-menu.bin") == readFile(path)) << "the file arrived changed";
}

// A file dropped on bob, confirmed with Yes, arrives whole.
TEST_F(ActionsE2e, FileDroppedOnTheBuddyArrivesWhole)
{
    std::string path = makeFile("dropped.bin", 20000);
    /* The box is modal: answered from a timer while it runs. */
    std::string title, text;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QMessageBox *box = openTopLevel<QMessageBox>("pmMessageBox")) {
            answer.stop();
            // Copied before the click, because the box closes then; the checks follow once the
            // drop is done.
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start();
    // The events keep only a pointer to this object, so it has to outlive all three.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QPoint at = bobPoint();
    QWindow *w = windowOf(container());
    // Enter, move and drop follow each other as in a real drag, so the target can judge the data
    // before the drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &move);
    EXPECT_TRUE(move.isAccepted()) << "the drop was refused";
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &drop);
    // title is filled only when the box has been found, so it doubles as the sign that the
    // question was answered.
    ASSERT_TRUE(pumpUntil([&] { return !title.empty(); }, 5000)) << "no confirmation";
    EXPECT_EQ(title, "Confirm file transfer...");
    EXPECT_EQ(text, "Send file " + path + " to user bob@localhost?");
    ASSERT_TRUE(bobSays("offered dropped.bin 20000", 20000)) << "bob was offered nothing";
    ASSERT_TRUE(bobSays("received dropped.bin 20000", 60000)) << "the file did not arrive";
    EXPECT_TRUE(readFile(inbox + "/dropped.bin") == readFile(path)) << "the file arrived changed";
}

} // namespace
