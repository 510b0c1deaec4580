/* Round trips between the two threads: IPC_WAKEUP from the GUI side's
 * write until thread 1 has handled it, a 1 MB command (a long paste) from
 * its write until the write returns and until thread 1 has handled it, and
 * a handshake from thread 1's post until the GUI has answered and thread 1
 * runs again. Thread 1 runs
 * the real GLib loop with the real dispatcher and the libpurple lock's
 * poll; the GUI thread runs the real message loop. */
#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "purplelock.h"

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#define WM_BENCHASK (WM_USER + 0x70)
#define ROUNDS 5000
#define LARGE_ROUNDS 50
#define LARGE_BYTES (1 << 20)

using Clock = std::chrono::steady_clock;

static HWND answerWin;
static HEV handled;
static std::atomic<bool> guiReady;
static FILE *out;

static MRESULT EXPENTRY pmAnswer(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_BENCHASK) {
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

static void signalHandled(void *)
{
    DosPostEventSem(handled);
}

static void ignoreInput(void *, const char *)
{
}

static void report(const char *what, std::vector<double> &us)
{
    std::sort(us.begin(), us.end());
    fprintf(out, "%-44s median %7.1f us   p99 %7.1f us   (%zu rounds)\n", what, us[us.size() / 2],
           us[us.size() * 99 / 100], us.size());
}

/* The GUI side of the wakeup: each sample writes IPC_WAKEUP and a callback
 * that signals; the callback alone is measured too, so the wakeup's own
 * share shows. */
static void guiThread(void *)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Bench Answer", pmAnswer, 0, 0);
    answerWin = WinCreateWindow(HWND_OBJECT, "Bench Answer", NULL, 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                                NULL, NULL);
    guiReady = true;
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    WinDestroyWindow(answerWin);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

static void measureWakeups(GMainLoop *mainLoop)
{
    std::vector<double> both, alone;
    ULONG count;
    for (int i = 0; i < ROUNDS; i++) {
        auto t0 = Clock::now();
        ipcWriteCode(IPC_WAKEUP);
        ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)signalHandled, (uintptr_t)0);
        DosWaitEventSem(handled, SEM_INDEFINITE_WAIT);
        auto t1 = Clock::now();
        DosResetEventSem(handled, &count);
        ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)signalHandled, (uintptr_t)0);
        DosWaitEventSem(handled, SEM_INDEFINITE_WAIT);
        auto t2 = Clock::now();
        DosResetEventSem(handled, &count);
        both.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        alone.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    report("IPC_WAKEUP + signalling callback", both);
    report("signalling callback alone", alone);
    std::vector<double> diff;
    for (size_t i = 0; i < both.size(); i++)
        diff.push_back(both[i] - alone[i]);
    report("IPC_WAKEUP, write to handled (difference)", diff);
    std::string paste(LARGE_BYTES, 'p');
    std::vector<double> returned, done;
    for (int i = 0; i < LARGE_ROUNDS; i++) {
        auto t0 = Clock::now();
        ipcSendInputCallback(ignoreInput, NULL, NULL, paste.c_str());
        auto t1 = Clock::now();
        ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)signalHandled, (uintptr_t)0);
        DosWaitEventSem(handled, SEM_INDEFINITE_WAIT);
        auto t2 = Clock::now();
        DosResetEventSem(handled, &count);
        returned.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        done.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
    report("1 MB command, write to write returned", returned);
    report("1 MB command, write to handled", done);
    g_main_loop_quit(mainLoop);
}

static void measureHandshakes(void *)
{
    std::vector<double> us;
    for (int i = 0; i < ROUNDS; i++) {
        auto t0 = Clock::now();
        postAndWait(answerWin, WM_BENCHASK, 0);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report("handshake, post to thread 1 resumed", us);
}

int main(void)
{
    setenv("QT_NO_GLIB", "1", 1);
    initializeMemoryChecker(debugf);
    purpleLock();
    GMainLoop *mainLoop = g_main_loop_new(NULL, FALSE);
    installPurplePoll();
    socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks);
    glib_input_add(ipc_socks[0], PURPLE_INPUT_READ, plv_communicate_to_thread1, NULL);
    DosCreateEventSem(NULL, &handled, 0, FALSE);
    int tid = _beginthread(guiThread, NULL, 0, NULL);
    while (!guiReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    /* The report goes to standard output; the log of every callback, which
     * goes there too, would drown it. */
    out = fdopen(dup(1), "w");
    if (!out || !freopen("/dev/null", "w", stdout))
        return 1;
    std::thread writer(measureWakeups, mainLoop);
    g_main_loop_run(mainLoop);
    writer.join();
    measureHandshakes(NULL);
    WinPostMsg(answerWin, WM_QUIT, 0, 0);
    ULONG gui = (ULONG)tid;
    DosWaitThread(&gui, DCWW_WAIT);
    fclose(out);
    return 0;
}
