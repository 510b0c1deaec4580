/* A log of 100,000 lines opened in the log window: thread 1 reads it and
 * hands it over piece by piece while a timer on the GUI thread measures
 * how long the thread stays away from its queue. Prints the longest stall,
 * the count over 100 ms, the time from the window's opening to the first
 * piece shown and to the whole log shown, and the longest time the window
 * took over one piece.
 *
 * The program's log goes to /dev/null; the figures go to standard error. */
#include "internal.h"
#include "../benchgui.h"
#include "thread1.h"

#include "imwin.h"
#include "windowstacks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <purple.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

extern "C" BOOL ROVARegister(HAB hab);

namespace {

#define LINES 100000
#define PROBE_MS 10
#define GIVE_UP_MS 60000

const char aliceName[] = "alice@localhost/parlovi";
const char bobName[] = "bob@localhost";

QElapsedTimer clock_;
qint64 openedAt = -1, shownAt = -1;
StallProbe stalls;
/* The GUI thread's own CPU time across its longest stall: a stall of the
 * thread's own work costs as much CPU as wall time, one of a machine too
 * busy to run it little. */
long long lastCpuUs = -1, longestStallCpuMs = 0;

long long threadCpuUs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int fail(const char *why)
{
    fprintf(stderr, "logviewbench:  %s\n", why);
    return 1;
}

void pumpQt()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/* A logged conversation with bob as libpurple's HTML logger writes it:
 * one line through libpurple, then the rest added to its file. */
bool writeLongLog(PurpleAccount *account)
{
    PurpleLog *log = purple_log_new(PURPLE_LOG_IM, bobName, account, NULL, 1798700000, NULL);
    purple_log_write(log, PURPLE_MESSAGE_RECV, "bob", 1798700000, "the long one");
    purple_log_free(log);
    std::string path;
    GList *logs = purple_log_get_logs(PURPLE_LOG_IM, bobName, account);
    for (GList *l = logs; l; l = l->next) {
        auto *data = (PurpleLogCommonLoggerData *)((PurpleLog *)l->data)->logger_data;
        if (data && data->path)
            path = data->path;
    }
    g_list_free_full(logs, (GDestroyNotify)purple_log_free);
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "a");
    if (!f)
        return false;
    for (int i = 0; i < LINES; i++)
        fprintf(f,
                "<font color=\"#A82F2F\"><font size=\"2\">(06:53:20)</font> <b>bob:</b></font> "
                "line number %d of a long conversation<br/>\n",
                i);
    return fclose(f) == 0;
}

HWND viewerOf(HWND frame)
{
    WindowStackItem *item = WinWindowStackFromID(WinWindowFromID(frame, FID_CLIENT), 2);
    return item ? item->hwnd : 0;
}

/* The viewer's text ends with the last line once all of it is in. */
bool wholeLogShown(HWND viewer)
{
    static const char tail[] = "line number 99999 of a long conversation<br>";
    LONG n = WinQueryWindowTextLength(viewer);
    if (n < (LONG)sizeof tail)
        return false;
    std::string text((size_t)n + 1, '\0');
    text.resize((size_t)WinQueryWindowText(viewer, n + 1, text.data()));
    return text.find(tail, text.size() > 256 ? text.size() - 256 : 0) != std::string::npos;
}

} // namespace

int main()
{
    FILE *out = figuresOnStderr();
    if (!out)
        return fail("cannot set up the output");
    BenchGui gui;
    if (const char *why = openBenchGui(&gui, "logviewbench"))
        return fail(why);
    if (!ROVARegister(gui.hab))
        return fail("no viewer");
    if (!thread1::start(gui.dir, true, pumpQt))
        return fail("thread 1 did not start");
    PurpleAccount *account = nullptr;
    bool written = false;
    thread1::run(
        [&] {
            account = purple_account_new(aliceName, "prpl-jabber");
            purple_accounts_add(account);
            written = writeLongLog(account);
        },
        pumpQt);
    if (!written)
        return fail("the log was not written");

    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    HWND viewer = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        qint64 now = clock_.elapsed();
        long long longest = stalls.longest, cpu = threadCpuUs();
        stallTick(&stalls, now, PROBE_MS, openedAt >= 0 && shownAt < 0);
        if (stalls.longest > longest && lastCpuUs >= 0)
            longestStallCpuMs = (cpu - lastCpuUs) / 1000;
        lastCpuUs = cpu;
        if (shownAt < 0 && viewer && wholeLogShown(viewer))
            shownAt = clock_.elapsed();
        if (shownAt >= 0 || now - openedAt > GIVE_UP_MS)
            WinPostMsg(0, WM_QUIT, 0, 0);
    });
    clock_.start();
    ticks.start(PROBE_MS);
    openedAt = clock_.elapsed();
    HWND frame = createLogWindow(account, bobName, LOG_OF_IM);
    viewer = frame ? viewerOf(frame) : 0;
    if (!viewer)
        return fail("no log window");
    QMSG q;
    /* The longest piece: what the window's own work costs, apart from
     * what the machine's other load adds to the timer's stalls. */
    qint64 longestPiece = 0, firstAt = -1;
    long pieces = 0;
    while (WinGetMsg(gui.hab, &q, 0, 0, 0)) {
        qint64 before = clock_.elapsed();
        WinDispatchMsg(gui.hab, &q);
        if (q.msg == WM_LOGPIECE) {
            if (!pieces++)
                firstAt = clock_.elapsed();
            longestPiece = std::max(longestPiece, clock_.elapsed() - before);
        }
    }
    ticks.stop();
    fprintf(out,
            "Log of %d lines:  first piece shown %lld ms and whole log %lld ms after the window "
            "opened; longest stall of the GUI thread %lld ms, of which it ran %lld ms (%ld over "
            "100 ms); %ld pieces, the longest taken in %lld ms.\n",
            LINES, (long long)(firstAt - openedAt), (long long)(shownAt - openedAt),
            stalls.longest, longestStallCpuMs,
            stalls.over100, pieces, (long long)longestPiece);
    fflush(out);
    WinDestroyWindow(frame);
    thread1::stop(pumpQt);
    closeBenchGui(&gui);
    return shownAt >= 0 ? 0 : 1;
}
