/* The GUI thread ends while thread 1 waits in a handshake: the request
 * message sits in the queue behind WM_QUIT and is never dispatched. Thread
 * 1 (the test's main thread) must be released, must take its record back,
 * and the process must end normally without leaks. */
#include "bridge.h"
#include "debug.h"
#include "liveblocks.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmsem.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

std::atomic<bool> guiReady;
std::atomic<int> requestsHandled;

MRESULT EXPENTRY sessionManagerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_REQUESTINPUT) {
        BundleOfJoy *b = (BundleOfJoy *)mp1;
        HEV done = b->done_sem;
        *(HWND *)mp2 = 0;
        freeBundleOfJoy(b);
        requestsHandled++;
        DosPostEventSem(done);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* The GUI thread's life in short, in the order of the program's own. */
void guiThread()
{
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Session Manager Stand-in", sessionManagerProc, 0, 8);
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Session Manager Stand-in", "SM", 0,
                                    0, 0, &client);
    smClientWin = client;
    smFrameWin = frame;
    guiReady = true;
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
    releaseWaitingOperations();
    /* Ending takes a while; thread 1 must not wait for it. */
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    smFrameWin = smClientWin = 0;
    WinDestroyWindow(frame);
    WinTerminate(hab);
}

TEST(BridgeGuiEnd, WaitingRequestIsReleasedAndTakenBack)
{
    initializeMemoryChecker(debugf);
    std::thread gui(guiThread);
    while (!guiReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    /* Answered while the GUI runs. */
    EXPECT_EQ(os2_request_input("Before", "p", "s", "d", FALSE, FALSE, NULL, "OK", NULL, "Cancel",
                                NULL, NULL, "who", NULL, NULL),
              nullptr);
    EXPECT_EQ(requestsHandled, 1);

    /* The GUI leaves its loop before it reaches the request. */
    WinPostMsg(0, WM_QUIT, 0, 0);
    auto start = std::chrono::steady_clock::now();
    void *handle = os2_request_input("During", "p", "s", "password", FALSE, TRUE, NULL, "OK", NULL,
                                     "Cancel", NULL, NULL, "who", NULL, NULL);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(handle, nullptr);
    EXPECT_LT(waited, std::chrono::milliseconds(250)) << "released only when the windows went";
    EXPECT_EQ(requestsHandled, 1);

    /* From now on nothing waits. */
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(os2_request_input("After", "p", "s", "d", FALSE, FALSE, NULL, "OK", NULL, "Cancel",
                                NULL, NULL, "who", NULL, NULL),
              nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    gui.join();
    expectCleanLeakReport();
}

} // namespace
