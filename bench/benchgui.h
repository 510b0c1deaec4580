/* The GUI set-up and take-down that the benchmarks with the program's
 * windows share: the log silenced, the figures on standard error, the
 * window classes, and a data folder with its profile. */
#ifndef PARLOVI_BENCH_BENCHGUI_H
#define PARLOVI_BENCH_BENCHGUI_H

#include "internal.h"

#include "debug.h"
#include "localserver.h"
#include "memorycheck.h"
#include "pmcontainer.h"
#include "purplelock.h"
#include "resources.h"
#include "sessionwin.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

struct BenchGui {
    HAB hab = 0;
    HMQ hmq = 0;
    std::string dir;
};

/* Standard output, where every log line goes, to /dev/null; the figures'
 * stream on a copy of standard error, or null. */
inline FILE *figuresOnStderr()
{
    int figures = dup(2);
    int devnull = open("/dev/null", O_WRONLY);
    if (figures < 0 || devnull < 0)
        return nullptr;
    dup2(devnull, 1);
    close(devnull);
    return fdopen(figures, "w");
}

/* The memory checker, the message queue, the window classes, and a new
 * folder "/tmp/parlovi-NAME.XXXXXX", entered, with the profile opened in
 * it. Null on success, else what failed. */
inline const char *openBenchGui(BenchGui *gui, const char *name)
{
    initializeMemoryChecker(debugf);
    gui->hab = WinInitialize(0);
    gui->hmq = WinCreateMsgQueue(gui->hab, 0);
    registerParloviResources();
    WinSetContainerDataLock(purpleLock, purpleUnlock);
    initWindowStacks(gui->hab);
    WinRegisterClass(gui->hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS);
    return enterUserDir(gui->hab, name, &gui->dir) ? nullptr
                                                    : "cannot make or enter a folder under /tmp";
}

/* The GUI thread's stalls: Qt's timers, like input, run only when the
 * window system's queue is empty, so a late tick of a timer every periodMs
 * is input that would have waited as long. */
struct StallProbe {
    long long lastAt = -1;
    long long longest = 0;
    long over100 = 0;
};

/* One tick at now (ms); counted once measuring has begun. */
inline void stallTick(StallProbe *probe, long long now, int periodMs, bool measuring)
{
    if (probe->lastAt >= 0 && measuring) {
        long long stall = now - probe->lastAt - periodMs;
        if (stall > probe->longest)
            probe->longest = stall;
        if (stall > 100)
            probe->over100++;
    }
    probe->lastAt = now;
}

/* After thread 1 and the servers have stopped. */
inline void closeBenchGui(BenchGui *gui)
{
    closeIni();
    removeTree(gui->dir);
    WinDestroyMsgQueue(gui->hmq);
    WinTerminate(gui->hab);
}

#endif
