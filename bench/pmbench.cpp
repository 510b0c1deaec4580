/* Figures of the window system on this machine:
 *   - messages posted from a second thread and handled by a window
 *     procedure, per second;
 *   - the cost of one WinSendMsg;
 *   - the time from process start to a first frame shown, for a frame of
 *     ours and for a plain Qt window (the floor), measured in child
 *     processes of this same run.
 * Usage: pmbench            all figures
 *        pmbench --child pm|qt   (internal) show one window and report */
#include "pmwin.h"
#include "resources.h"

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// Counts the WM_USER messages benchProc has handled. Relaxed order is enough because only the
// number matters and no other data is handed over through it.
static std::atomic<long> handled;
// The pipe end that takes the first-paint byte, or -1 when there is nothing to report. The first
// paint sets it back to -1, so later paints write nothing; in the parent it stays -1 throughout.
static int reportFd = -1;

static MRESULT EXPENTRY benchProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_USER:
        handled.fetch_add(1, std::memory_order_relaxed);
        return 0;
    // Handing the argument back lets sendCost build a checksum that depends on the result of every
    // call.
    case WM_USER + 1:
        return mp1;
    case WM_PAINT:
        if (reportFd >= 0) {
            ssize_t r = write(reportFd, "x", 1);
            (void)r;
            reportFd = -1;
            WinPostMsg(hwnd, WM_QUIT, 0, 0);
        }
        return 0;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

static void postRate(HAB hab, HWND client)
{
    const long count = 1000000;
    handled = 0;
    auto start = Clock::now();
    // A refused post is tried again, so exactly count messages get in; a dropped one would leave
    // the loop below waiting for a total it never reaches.
    std::thread poster([client] {
        for (long i = 0; i < count; i++)
            while (!WinPostMsg(client, WM_USER, 0, 0))
                ;
    });
    QMSG q;
    // The count is tested before WinGetMsg, which would otherwise block on an empty queue once the
    // last message had been handled.
    while (handled.load(std::memory_order_relaxed) < count && WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
    poster.join();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    printf("posted from a second thread:  %.0f messages per second (%ld in %.3f s)\n",
           count / s, count, s);
}

static void sendCost(HWND client)
{
    const long count = 5000000;
    uintptr_t sum = 0;
    auto start = Clock::now();
    for (long i = 0; i < count; i++)
        sum += (uintptr_t)WinSendMsg(client, WM_USER + 1, (MPARAM)(uintptr_t)i, 0);
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
    // If every call returns its argument, the sum is 0 + 1 + ... + 4999999 = 12499997500000, whose
    // low 16 bits print as 8800.
    printf("WinSendMsg:  %.1f ns per call (checksum %lu)\n", ns, (unsigned long)(sum & 0xFFFF));
}

/* Shows one window and writes a byte to fd when it has been painted. */
static int childMain(const char *kind, int fd)
{
    reportFd = fd;
    if (strcmp(kind, "qt") == 0) {
        // QApplication keeps references to argc and argv, so both are locals that outlive it.
        int argc = 1;
        char name[] = "pmbench";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        struct Shown : QWidget {
            void paintEvent(QPaintEvent *) override
            {
                if (reportFd >= 0) {
                    ssize_t r = write(reportFd, "x", 1);
                    (void)r;
                    reportFd = -1;
                    // Queued, so that quit runs from the event loop after this paint has returned,
                    // and exec() below then ends.
                    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
                }
            }
        } w;
        w.setWindowTitle("Parlovi benchmark");
        w.resize(400, 300);
        w.show();
        return app.exec();
    }
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    // Comes before the frame is created, since FCF_MENU and FCF_ICON make it look up its menu and
    // icon under resource id 1.
    registerParloviResources();
    WinRegisterClass(hab, "Bench Client", benchProc, 0, sizeof(void *));
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
    HWND client;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Bench Client", "Parlovi benchmark",
                                    WS_VISIBLE, 0, 1, &client);
    WinSetWindowPos(frame, HWND_TOP, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
    return 0;
}

/* Milliseconds from fork to the child's first painted frame. */
static double firstFrame(const char *self, const char *kind)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        char fd[16];
        // The descriptor stays open across exec, so its number as text is all the child needs to
        // find it.
        snprintf(fd, sizeof fd, "%d", p[1]);
        execl(self, self, "--child", kind, fd, (char *)nullptr);
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies early gives read an end of
    // file, n == 0, instead of blocking it for good.
    close(p[1]);
    char c;
    ssize_t n = read(p[0], &c, 1);
    // Taken before waitpid, so the child's shutdown is not counted.
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(p[0]);
    int status;
    waitpid(pid, &status, 0);
    return n == 1 ? ms : -1;
}

// Takes its own copy because it sorts; with 7 values it returns v[3], the fourth smallest.
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--child") == 0)
        return childMain(argv[2], atoi(argv[3]));
    // Set in the parent before any fork, so the children inherit the same platform.
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    printf("platform: %s\n", getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "default");
    std::vector<double> ours, plain;
    // The two kinds take turns, so a change in the machine's load during the run touches both.
    for (int i = 0; i < 7; i++) {
        plain.push_back(firstFrame("/proc/self/exe", "qt"));
        ours.push_back(firstFrame("/proc/self/exe", "pm"));
    }
    printf("process start to first frame:  %.1f ms (plain Qt window: %.1f ms), median of 7\n",
           median(ours), median(plain));

    // Started only after the children are done; this thread owns the window, so the loop in
    // postRate handles what the second thread posts.
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Bench Client", benchProc, 0, sizeof(void *));
    ULONG fcf = FCF_TITLEBAR;
    HWND client;
    WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Bench Client", "bench", 0, 0, 0, &client);
    postRate(hab, client);
    sendCost(client);
    return 0;
}
