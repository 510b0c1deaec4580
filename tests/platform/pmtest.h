/* Shared fixture of the window-system tests: one GUI thread (the test's
 * main thread), its anchor block and queue, and a pump that dispatches
 * what arrives for a while. */
#ifndef PM_TEST_H
#define PM_TEST_H

#include "pmwin.h"
#include "resources.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>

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
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }
}

#endif
