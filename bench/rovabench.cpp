/* Figures of the viewer library on this machine: a transcript grown to
 * 10,000 message lines one line at a time, as the conversation window
 * grows it: the whole text is read back, the line is added, the whole text
 * is set again, the scroll bar is sent End and the viewer is painted.
 * For every thousandth line it prints the time of that append (set,
 * measure, lay out, paint) and the median and the total of the thousand
 * appends that led to it; the totals of equal blocks show whether the run
 * grows linearly.
 * Usage: rovabench [lines]   (10000 by default) */
#include "pmgpi.h"
#include "pmwin.h"
#include "resources.h"
#include "rova.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" BOOL ROVARegister(HAB hab);

using Clock = std::chrono::steady_clock;

static const char *const messages[] = {
    "hello, are you there?",
    "yes, just back from lunch",
    "did you read the report I sent this morning",
    "not yet, I will look at it after the meeting",
    "the figures in the third table look wrong to me",
    "ok",
};

static PFNWP viewerProc;
static long paints;

/* Counts the viewer's paints, so that an append is timed with its paint. */
static MRESULT EXPENTRY countPaints(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT)
        paints++;
    return viewerProc(hwnd, msg, mp1, mp2);
}

static double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

int main(int argc, char **argv)
{
    long lines = argc > 1 ? atol(argv[1]) : 10000;
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    registerParloviResources();
    if (!ROVARegister(hab)) {
        fprintf(stderr, "rovabench: ROVARegister failed\n");
        return 1;
    }
    /* The conversation window's transcript at its usual size. */
    HWND viewer = WinCreateWindow(HWND_DESKTOP, "STFviewer", "STF!", WS_VISIBLE | STFS_BORDER, 0, 0,
                                  420, 300, 0, HWND_TOP, 1, NULL, NULL);
    if (!viewer) {
        fprintf(stderr, "rovabench: no viewer\n");
        return 1;
    }
    viewerProc = WinSubclassWindow(viewer, countPaints);
    HWND scroll = WinWindowFromID(viewer, VIEWER_SCROLL_ID);
    QCoreApplication::processEvents();

    std::vector<double> block;
    double blockClient = 0, total = 0, last = 0;
    long missedPaints = 0;
    printf("%8s %12s %12s %12s %12s\n", "lines", "append ms", "median ms", "block s",
           "client s");
    for (long i = 1; i <= lines; i++) {
        char line[256];
        snprintf(line, sizeof line, "<#7f0000>[<b>%s</b>]: <#00007f>%s (%ld)<br>",
                 i % 2 ? "alice" : "bob", messages[i % 6], i);

        Clock::time_point t0 = Clock::now();
        LONG length = WinQueryWindowTextLength(viewer);
        size_t add = strlen(line);
        char *text = (char *)malloc((size_t)length + add);
        LONG got = WinQueryWindowText(viewer, length, text);
        memcpy(text + got, line, add + 1);

        Clock::time_point t1 = Clock::now();
        long before = paints;
        WinSetWindowText(viewer, text);
        WinSendMsg(scroll, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 0, 0), MPFROM2SHORT(0, VK_END));
        QCoreApplication::processEvents();
        Clock::time_point t2 = Clock::now();
        if (paints == before)
            missedPaints++;
        free(text);

        double append = ms(t2 - t1);
        block.push_back(append);
        blockClient += ms(t1 - t0);
        total += append;
        last = append;
        if (i % 1000 == 0 || i == lines) {
            double sum = 0;
            for (double b : block)
                sum += b;
            std::sort(block.begin(), block.end());
            printf("%8ld %12.3f %12.3f %12.3f %12.3f\n", i, append, block[block.size() / 2],
                   sum / 1000, blockClient / 1000);
            block.clear();
            blockClient = 0;
        }
    }
    printf("last append: %.3f ms (target 5 ms); all appends: %.3f s; text %ld bytes\n", last,
           total / 1000, (long)WinQueryWindowTextLength(viewer) - 1);
    if (missedPaints)
        printf("appends without a paint: %ld\n", missedPaints);
    WinDestroyWindow(viewer);
    WinTerminate(hab);
    return 0;
}
