/* A burst of 1,000 numbered messages from an independent XMPP peer (slixmpp,
 * its own process) on a private prosody, received by the program's real
 * windows (the session manager, the buddy list, the conversation window
 * on the GUI thread, which is this process's main thread with the real
 * message loop; libpurple on thread 1), and by a bare libpurple client
 * (bareburst, no window) from the same peer in the same run, one burst
 * after the other. Each message carries its send time on CLOCK_MONOTONIC.
 *
 * Per run and as medians over the runs: the time from the peer's first
 * send to the 1,000th line appended to the transcript and painted, and the
 * median time from a message's send to its line being painted, and how
 * long the viewer took to take its new texts and to paint; beside them the
 * bare client's first send to 1,000th received and its median.
 *
 * Usage: burstbench [RUNS] (default 5). Run it inside scripts/netns.sh,
 * under Xvfb or QT_QPA_PLATFORM=offscreen. The program's log goes to
 * /dev/null; the figures go to standard error. */
#include "internal.h"
#include "../benchgui.h"
#include "servers/childprocess.h"
#include "thread1.h"

#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "resources.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" BOOL ROVARegister(HAB hab);

namespace {

const int BURST = 1000;
const ServerUser aliceUser{"alice", "alice-pw"};
const ServerUser bobUser{"bob", "bob-pw"};
const ServerUser carolUser{"carol", "carol-pw"};
const char aliceName[] = "alice@localhost/parlovi";
const double STAGE_LIMIT_S = 60;

double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

FILE *out;

int fail(const std::string &why)
{
    fprintf(out, "burstbench:  %s\n", why.c_str());
    fflush(out);
    return 1;
}

/* [SECTION] Helper processes */

/* The peer: prints "ready" once signed in; reads "send JID TEXT" and
 * "burst JID N" (N messages "burst NNNN STAMP", each stamped as it is
 * sent) and answers "sent"; anything else ends it. */
const char peerBody[] = R"PY(
import time

class Peer(BasePeer):
    def command(self):
        word, _, rest = sys.stdin.readline().rstrip("\n").partition(" ")
        to, _, text = rest.partition(" ")
        if word == "send":
            self.send_message(mto=to, mbody=text, mtype="chat")
        elif word == "burst":
            for i in range(int(text)):
                self.send_message(mto=to, mbody="burst %04d %.6f" % (i, time.monotonic()),
                                  mtype="chat")
        else:
            self.quit()
            return
        self.say("sent")
)PY";

ChildProcess bob, bare;

/* [SECTION] The GUI thread while it waits */

std::string userDir;

/* Never a busy wait: the peers and thread 1 share the processors. */
void pumpAWhile()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    usleep(1000);
}

/* [SECTION] The transcript's lines */

struct Line {
    double stamp;
    double appended;
    double painted;
};

std::vector<Line> lines;
size_t appendedLines, paintedLines;
bool outOfOrder;
/* Where the text not yet looked at begins. */
size_t scannedTo;
bool measuring;
/* Where the GUI thread's time went during a burst: the viewer taking its
 * new text, and painting. */
double settingSeconds, paintingSeconds;
int paints;
PFNWP viewerOriginal;
HWND viewer;

std::string viewerText()
{
    LONG n = WinQueryWindowTextLength(viewer);
    std::string text((size_t)n + 1, '\0');
    LONG got = WinQueryWindowText(viewer, n + 1, text.data());
    text.resize((size_t)std::max<LONG>(got, 0));
    return text;
}

/* The burst's lines that the new text gained since it was last looked at:
 * only its unseen end is read, so that watching costs the window nothing
 * that grows with the transcript. */
void noteAppended(const WNDPARAMS *set, double now)
{
    if (!set || !(set->fsStatus & WPM_TEXT) || !set->pszText)
        return;
    const char *text = set->pszText;
    if (scannedTo > set->cchText)
        return;
    const char *at;
    while ((at = strstr(text + scannedTo, "burst ")) != nullptr) {
        int number;
        double stamp;
        if (sscanf(at, "burst %d %lf", &number, &stamp) != 2)
            break;
        scannedTo = (size_t)(at - text) + 6;
        if (number != (int)appendedLines)
            outOfOrder = true;
        if (appendedLines < lines.size())
            lines[appendedLines++] = {stamp, now, 0};
    }
}

/* The viewer's procedure seen from outside: a new text is a line
 * appended; the paint after it shows every line appended until then. */
MRESULT EXPENTRY viewerWatch(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    double start = monotonicSeconds();
    MRESULT result = viewerOriginal(hwnd, msg, mp1, mp2);
    double now = monotonicSeconds();
    if (measuring && msg == WM_SETWINDOWPARAMS) {
        settingSeconds += now - start;
        noteAppended((const WNDPARAMS *)mp1, now);
    } else if (measuring && msg == WM_PAINT) {
        paintingSeconds += now - start;
        paints++;
        for (; paintedLines < appendedLines; paintedLines++)
            lines[paintedLines].painted = now;
    }
    return result;
}

/* bob's conversation window's transcript, once there is one. */
HWND findViewer()
{
    HWND client = 0;
    {
        PurpleLockGuard lock;
        for (GList *l = purple_get_conversations(); l && !client; l = l->next) {
            PurpleConversation *conv = (PurpleConversation *)l->data;
            if (g_str_has_prefix(purple_conversation_get_name(conv), "bob@localhost"))
                client = (HWND)(uintptr_t)conv->ui_data;
        }
    }
    WindowStackItem *item = client ? WinWindowStackFromID(client, IM_ID_TRANSCRIPT) : nullptr;
    return item ? item->hwnd : 0;
}

/* [SECTION] The runs */

struct Run {
    double bareLast, bareMedian;
    bool bareInOrder;
    double appendedLast, paintedLast, paintedMedian;
    bool inOrder;
    double settingMs, paintingMs;
    int paints;
};

enum Stage { SIGNING_IN, OPENING, BARE_BURST, PARLOVI_BURST, DONE };

Stage stage = SIGNING_IN;
double stageStarted;
bool asked;
int runsWanted = 5;
std::vector<Run> runs;
Run current;
PurpleAccount *alice;
std::string failure;

void enter(Stage next)
{
    stage = next;
    stageStarted = monotonicSeconds();
    asked = false;
}

bool aliceConnected()
{
    PurpleLockGuard lock;
    return purple_account_is_connected(alice);
}

void finishParloviBurst()
{
    measuring = false;
    std::vector<double> latencies;
    for (const Line &l : lines)
        latencies.push_back(l.painted - l.stamp);
    current.appendedLast = (lines.back().appended - lines.front().stamp) * 1000;
    current.paintedLast = (lines.back().painted - lines.front().stamp) * 1000;
    current.paintedMedian = median(latencies) * 1000;
    current.inOrder = !outOfOrder;
    current.settingMs = settingSeconds * 1000;
    current.paintingMs = paintingSeconds * 1000;
    current.paints = paints;
    runs.push_back(current);
    fprintf(out,
            "Run %zu:  bare libpurple:  first send to 1,000th received %.1f ms, median send to "
            "received %.2f ms%s;  Parlovi:  first send to 1,000th appended %.1f ms, to "
            "1,000th painted %.1f ms, median send to painted %.2f ms%s; the viewer took its "
            "text in %.1f ms and painted %d times in %.1f ms.\n",
            runs.size(), current.bareLast, current.bareMedian,
            current.bareInOrder ? "" : " (out of order)", current.appendedLast,
            current.paintedLast, current.paintedMedian, current.inOrder ? "" : " (out of order)",
            current.settingMs, current.paints, current.paintingMs);
    fflush(out);
    enter((int)runs.size() < runsWanted ? BARE_BURST : DONE);
}

/* One step of the benchmark, from a timer of the GUI thread: timers run
 * only when the window system's queue is empty, so the steps never delay
 * the lines. */
void step()
{
    if (stage != DONE && monotonicSeconds() - stageStarted > STAGE_LIMIT_S) {
        failure = "stage " + std::to_string((int)stage) + " took longer than a minute";
        enter(DONE);
    }
    switch (stage) {
    case SIGNING_IN:
        if (!aliceConnected())
            return;
        bob.command("send alice@localhost hello");
        enter(OPENING);
        return;
    case OPENING:
        viewer = findViewer();
        if (!viewer)
            return;
        viewerOriginal = WinSubclassWindow(viewer, viewerWatch);
        enter(BARE_BURST);
        return;
    case BARE_BURST: {
        if (!asked) {
            asked = bob.command("burst carol@localhost " + std::to_string(BURST));
            return;
        }
        std::string line = bare.take("burst ");
        int inOrder;
        if (line.empty() ||
            sscanf(line.c_str(), "burst %lf %lf %d", &current.bareLast, &current.bareMedian,
                   &inOrder) != 3)
            return;
        current.bareInOrder = inOrder != 0;
        enter(PARLOVI_BURST);
        return;
    }
    case PARLOVI_BURST:
        if (!asked) {
            lines.assign(BURST, Line{0, 0, 0});
            appendedLines = paintedLines = 0;
            settingSeconds = paintingSeconds = 0;
            paints = 0;
            outOfOrder = false;
            scannedTo = viewerText().size();
            measuring = true;
            asked = bob.command("burst alice@localhost " + std::to_string(BURST));
            return;
        }
        if (paintedLines == lines.size())
            finishParloviBurst();
        return;
    case DONE:
        WinPostMsg(0, WM_QUIT, 0, 0);
        return;
    }
}

void printMedians()
{
    std::vector<double> bareLast, bareMedian, appendedLast, paintedLast, paintedMedian;
    for (const Run &r : runs) {
        bareLast.push_back(r.bareLast);
        bareMedian.push_back(r.bareMedian);
        appendedLast.push_back(r.appendedLast);
        paintedLast.push_back(r.paintedLast);
        paintedMedian.push_back(r.paintedMedian);
    }
    fprintf(out,
            "Burst of %d messages, medians of %zu runs:  bare libpurple:  first send to last "
            "received %.1f ms, median send to received %.2f ms;  Parlovi:  first send to last "
            "appended %.1f ms, to last painted %.1f ms, median send to painted %.2f ms.\n",
            BURST, runs.size(), median(bareLast), median(bareMedian), median(appendedLast),
            median(paintedLast), median(paintedMedian));
    fflush(out);
}

/* The folder of this program, where bareburst is built too. */
std::string ownFolder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        runsWanted = std::max(1, atoi(argv[1]));
    out = figuresOnStderr();
    if (!out)
        return 1;
    std::string bareProgram = ownFolder() + "/bareburst";
    BenchGui gui;
    if (const char *why = openBenchGui(&gui, "burstbench"))
        return fail(why);
    ROVARegister(gui.hab);
    userDir = gui.dir;
    HAB hab = gui.hab;
    if (!startProsody({aliceUser, bobUser, carolUser}))
        return fail("prosody:  " + prosodyFailure());
    std::string port = std::to_string(prosodyPort());
    if (!bob.start({"/usr/bin/python3", "-c", peerScriptWith(peerBody),
                    bobUser.name + "@localhost/peer",
                    bobUser.password, port}) ||
        !bare.start({bareProgram, userDir + "/bare", carolUser.name + "@localhost/bare",
                     carolUser.password, port, std::to_string(BURST)}))
        return fail("cannot start the peer or the bare client");
    /* Conversation logs as libpurple keeps them, as in the bare client. */
    if (!thread1::start(userDir, true, pumpAWhile))
        return fail("thread 1 did not start");

    HWND smFrame = openSessionManager();
    if (!smFrame)
        return fail("no session manager");

    alice = thread1::createXmppAccount(aliceName, aliceUser.password, pumpAWhile);
    bool bobReady = false, bareReady = false;
    bool peersReady = alice && thread1::pumpUntil(
                                   [&] {
                                       bobReady = bobReady || bob.take("ready") == "ready";
                                       bareReady = bareReady || bare.take("ready") == "ready";
                                       return bobReady && bareReady;
                                   },
                                   pumpAWhile, 30000);
    int rc = 0;
    if (!alice || !peersReady) {
        rc = fail(alice ? "the peer or the bare client did not sign in" : "the account was not made");
    } else {
        enter(SIGNING_IN);
        ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)alice);
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [] { step(); });
        ticks.start(2);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0))
            WinDispatchMsg(hab, &q);
        ticks.stop();
        if (!failure.empty())
            rc = fail(failure);
        if (!runs.empty())
            printMedians();
    }

    if (viewer && viewerOriginal)
        WinSubclassWindow(viewer, viewerOriginal);
    closeBuddyListAndManager(smFrame);
    releaseWaitingOperations();
    thread1::stop(pumpAWhile);
    bob.stop(pumpAWhile);
    bare.stop(pumpAWhile);
    stopProsody();
    closeBenchGui(&gui);
    return rc;
}
