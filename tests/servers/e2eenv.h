/* What the end-to-end tests' environments set up and take down alike: a
 * data folder of their own, the program's session manager window, the
 * profile and the memory checker's verdict at the end. For GoogleTest
 * programs only. */
#ifndef PARLOVI_TESTS_E2EENV_H
#define PARLOVI_TESTS_E2EENV_H

#include "internal.h"

#include "ini.h"
#include "localserver.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmprofile.h"
#include "ui.h"
#include "windowstacks.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

/* A new folder "/tmp/parlovi-NAME.XXXXXX"; "" when none could be made. */
inline std::string makeUserDir(const char *name)
{
    std::string path = std::string("/tmp/parlovi-") + name + ".XXXXXX";
    return mkdtemp(&path[0]) ? path : std::string();
}

/* The program's session manager, shown, with smFrameWin and smClientWin
 * set; its frame, or 0 when it could not be made. */
inline HWND openSessionManager()
{
    WindowStackCreate *list = createSessionManager(NULL);
    if (!list)
        return 0;
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                  FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    "Session Manager", WS_VISIBLE, 0, 1, &client);
    smFrameWin = frame;
    smClientWin = client;
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    WinShowWindow(frame, TRUE);
    return frame;
}

/* Destroys the buddy list, when there is one, and smFrame (0 for none),
 * and clears the program's handles of both. */
inline void closeBuddyListAndManager(HWND smFrame)
{
    HWND blist = blistFrameWin.exchange(0);
    blistClientWin = 0;
    if (blist)
        WinDestroyWindow(blist);
    if (smFrame)
        WinDestroyWindow(smFrame);
    smFrameWin = smClientWin = 0;
}

inline void closeIni()
{
    if (iniFile)
        PrfCloseProfile(iniFile);
    iniFile = 0;
}

/* Ends the memory checker and fails the test unless its report, which it
 * prints, finds nothing left. */
inline void expectNoLeaks()
{
    testing::internal::CaptureStdout();
    shutdownMemoryChecker();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("NO MEMORY LEAKS WERE FOUND."), std::string::npos) << report;
}

#endif
