/* A sign-in with 5,000 contacts in 50 groups on a private prosody: the real
 * buddy list window on the GUI thread (this process's main thread, with
 * the real message loop), libpurple on thread 1. Prints the time from the
 * account's connection to the last node update shown on screen, and the
 * longest stretch in which the GUI thread could not have taken input.
 *
 * Run it inside scripts/netns.sh, under Xvfb or QT_QPA_PLATFORM=offscreen,
 * from the folder of the program (it writes its own folder under /tmp).
 * The program's log goes to /dev/null; the figures go to standard error.
 * With --debug-window the log's window is open too, as in the program. */
#include "internal.h"
#include "../benchgui.h"

#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "debugwindow.h"
#include "ini.h"
#include "ipc.h"
#include "massroster.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "thread1.h"
#include "resources.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <purple.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

const int CONTACTS = 5000, GROUPS = 50;
const ServerUser massUser{"mass", "mass-pw"};
const char massName[] = "mass@localhost/parlovi";
/* The roster counts as shown once nothing changed for this long. */
const qint64 QUIET_MS = 3000;
const qint64 GIVE_UP_MS = 120000;
/* How often the probe asks for the GUI thread's attention. */
const int PROBE_MS = 5;

QElapsedTimer clock_;
qint64 askedAt = -1, connectedAt = -1, lastUpdateAt = -1, shownAt = -1;
long nodeMessages = 0;
StallProbe stalls;
std::string userDir;

/* Qt's events only: the window system's messages wait for the main loop,
 * which times them. */
void pumpQt()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/* The container's paints: the first one after the last update is when
 * that update was shown. */
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && lastUpdateAt >= 0 && shownAt < lastUpdateAt) {
            HWND client = blistClientWin;
            WindowStackItem *item = client ? WinWindowStackFromID(client, BL_ID_CONTAINER) : nullptr;
            if (item && watched == pmWidget(item->hwnd))
                shownAt = clock_.elapsed();
        }
        return false;
    }
};

bool isNodeMessage(ULONG msg)
{
    return msg == WM_NEWNODE || msg == WM_UPDATEBUDDY || msg == WM_REMOVEBUDDY ||
           msg == WM_FILTERBLIST;
}

/* The probe ticks; it also ends the run. */
void probe()
{
    qint64 now = clock_.elapsed();
    stallTick(&stalls, now, PROBE_MS, askedAt >= 0);
    bool quiet = lastUpdateAt >= 0 && shownAt >= lastUpdateAt && now - lastUpdateAt > QUIET_MS;
    if (quiet || (askedAt >= 0 && now - askedAt > GIVE_UP_MS))
        WinPostMsg(0, WM_QUIT, 0, 0);
}

/* The records under the roster's groups, counted under the lock. */
int buddiesShown()
{
    int buddies = 0;
    PurpleLockGuard lock;
    for (PurpleBlistNode *g = purple_blist_get_root(); g; g = g->next)
        for (PurpleBlistNode *c = g->child; c; c = c->next)
            for (PurpleBlistNode *b = c->child; b; b = b->next) {
                BuddyRecord *r = (BuddyRecord *)b->ui_data;
                if (r && r->inserted)
                    buddies++;
            }
    return buddies;
}

int fail(const char *why)
{
    fprintf(stderr, "rosterbench:  %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool withDebugWindow = argc > 1 && strcmp(argv[1], "--debug-window") == 0;
    FILE *out = figuresOnStderr();
    if (!out)
        return fail("cannot set up the output");
    BenchGui gui;
    if (const char *why = openBenchGui(&gui, "rosterbench"))
        return fail(why);
    userDir = gui.dir;
    HAB hab = gui.hab;
    if (!startProsody({massUser})) {
        fprintf(out, "rosterbench:  prosody:  %s\n", prosodyFailure().c_str());
        return 1;
    }
    if (!writeMassRoster(massUser.name, CONTACTS, GROUPS))
        return fail("cannot write the roster");
    if (!thread1::start(userDir, true, pumpQt))
        return fail("thread 1 did not start");

    HWND smFrame = openSessionManager();
    if (!smFrame)
        return fail("no session manager");

    HWND debugWindowFrame = 0;
    WindowStackCreate *debugList = NULL;
    if (withDebugWindow) {
        if (!createDebugFrame(&debugList))
            return fail("no debug window");
        debugWindowFrame = debugFrame;
        WinSendMsg(debugHwnd, WM_RESETSTACK, MPFROMP(debugList), 0);
        WinShowWindow(debugWindowFrame, TRUE);
    }
    PurpleAccount *account = thread1::createXmppAccount(massName, massUser.password, pumpQt);
    if (!account)
        return fail("the account was not made");
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [] { probe(); });
    ticks.start(PROBE_MS);
    clock_.start();
    askedAt = clock_.elapsed();
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
        if (q.msg == WM_ACCOUNTSTATUS && LONGFROMMP(q.mp2) == 1 && connectedAt < 0)
            connectedAt = clock_.elapsed();
        WinDispatchMsg(hab, &q);
        if (isNodeMessage(q.msg)) {
            nodeMessages++;
            lastUpdateAt = clock_.elapsed();
        }
    }
    ticks.stop();
    qApp->removeEventFilter(&watch);
    int buddies = buddiesShown();
    fprintf(out,
            "Roster sign-in%s:  %d of %d contacts shown in %d groups; login asked to connected "
            "%lld ms; connected to last update shown %lld ms (asked to shown %lld ms); longest "
            "stall of the GUI thread %lld ms (%ld over 100 ms); %ld node messages.\n",
            withDebugWindow ? " with the debug window" : "", buddies, CONTACTS, GROUPS,
            (long long)(connectedAt - askedAt), (long long)(shownAt - connectedAt),
            (long long)(shownAt - askedAt), stalls.longest, stalls.over100, nodeMessages);
    fflush(out);

    closeBuddyListAndManager(smFrame);
    if (debugWindowFrame) {
        debugHwnd = 0;
        debugFrame = 0;
        WinDestroyWindow(debugWindowFrame);
    }
    releaseWaitingOperations();
    thread1::stop(pumpQt);
    stopProsody();
    closeBenchGui(&gui);
    return buddies == CONTACTS && shownAt >= 0 ? 0 : 1;
}
