/* Shared fixture of the window-system tests: one GUI thread (the test's
 * main thread), its anchor block and queue, a pump that dispatches what
 * arrives for a while, and the user's hand: clicks and keys through Qt's
 * test input, and a window's text as the user reads it. */
#ifndef PM_TEST_H
#define PM_TEST_H

#include "internal.h"
#include "pmlistbox.h"
#include "pmwin.h"
#include "resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

/* Ends the window system after the last test, so that the leak checker
 * sees what the layer itself keeps. */
class PmTestEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (hab)
            WinTerminate(hab);
        hab = 0;
    }
    static inline HAB hab = 0;
};

inline HAB pmTestHab()
{
    if (!PmTestEnvironment::hab) {
        ::testing::AddGlobalTestEnvironment(new PmTestEnvironment);
        PmTestEnvironment::hab = WinInitialize(0);
        WinCreateMsgQueue(PmTestEnvironment::hab, 0);
        registerParloviResources();
    }
    return PmTestEnvironment::hab;
}

/* The queued message pmPump is dispatching, for msgseq.h to tell posted
 * messages from sent ones; null between dispatches. */
inline const QMSG *pmTestDispatched = nullptr;

/* The marker pmSettle posts, and the flag its coming out of the queue
 * raises; no window procedure ever sees it. */
constexpr ULONG WM_PMTEST_SETTLED = WM_USER + 0x7F00;
inline bool *pmTestSettled = nullptr;

/* Dispatches every message for about ms milliseconds, or until *until
 * becomes true. WM_QUIT is dispatched like any other message here. */
inline void pmPump(int ms, const bool *until = nullptr)
{
    HAB hab = pmTestHab();
    QElapsedTimer t;
    t.start();
    QMSG q;
    while (t.elapsed() < ms && !(until && *until)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
            if (q.msg == WM_PMTEST_SETTLED && pmTestSettled) {
                *pmTestSettled = true;
                continue;
            }
            pmTestDispatched = &q;
            WinDispatchMsg(hab, &q);
            pmTestDispatched = nullptr;
        }
    }
}

/* Dispatches for about ms milliseconds, running between after each short
 * pump: what a test's stand-in for thread 1 does meanwhile. */
inline void pmPumpWith(int ms, void (*between)())
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        pmPump(10);
        between();
    }
}

/* Dispatches everything the input so far has caused: each round posts a
 * marker through hwnd and pumps until it comes out of the queue, so what
 * a message posts while dispatched lands before the next round's marker. */
inline void pmSettle(HWND hwnd, int rounds = 2)
{
    for (int round = 0; round < rounds; round++) {
        bool settled = false;
        pmTestSettled = &settled;
        WinPostMsg(hwnd, WM_PMTEST_SETTLED, 0, 0);
        pmPump(3000, &settled);
        pmTestSettled = nullptr;
    }
}

/* The Qt window that input to a window goes to: its top-level's. */
inline QWindow *windowOf(HWND hwnd)
{
    return pmWidget(hwnd)->window()->windowHandle();
}

/* A point of a window (Qt's coordinates, y down) in its top-level's. */
inline QPoint pointIn(HWND hwnd, QPoint local)
{
    QWidget *w = pmWidget(hwnd);
    return w->mapTo(w->window(), local);
}

/* The user's click in the middle of a window. */
inline void click(HWND hwnd, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = {})
{
    QTest::mouseClick(windowOf(hwnd), button, mods, pointIn(hwnd, pmWidget(hwnd)->rect().center()));
}

/* A window's whole text. */
inline std::string windowText(HWND hwnd)
{
    LONG length = WinQueryWindowTextLength(hwnd);
    std::string text((size_t)length + 1, '\0');
    text.resize((size_t)WinQueryWindowText(hwnd, length + 1, text.data()));
    return text;
}

/* A list box's lines, top to bottom. */
inline std::vector<std::string> listBoxLines(HWND box)
{
    std::vector<std::string> lines;
    LONG count = LONGFROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; i++) {
        char line[256] = "";
        WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
        lines.push_back(line);
    }
    return lines;
}

#endif
