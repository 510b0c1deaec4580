/* The data folder, the program's session manager window and the profile
 * as the end-to-end tests and the benchmarks with windows set them up and
 * take them down. Needs no test framework. */
#ifndef PARLOVI_TESTS_SESSIONWIN_H
#define PARLOVI_TESTS_SESSIONWIN_H

#include "internal.h"

#include "bridge.h"
#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmprofile.h"
#include "ui.h"
#include "windowstacks.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

/* The memory checker and the calling thread's message queue, started as
 * the program starts them; the anchor block. */
inline HAB openTestQueue()
{
    initializeMemoryChecker(debugf);
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    return hab;
}

/* A hidden frame, titled title, whose client is of the test's own class
 * cls. */
inline HWND openPlainFrame(const char *cls, const char *title, HWND *client)
{
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
    return WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, cls, title, 0, 0, 0, client);
}

/* Two such frames that stand in for the session manager and the progress
 * window, in the program's handles of them. */
inline void openStandInManagerAndProgress(const char *cls, const char *title, HWND *smFrame,
                                          HWND *progressFrame)
{
    HWND client = 0;
    *smFrame = openPlainFrame(cls, title, &client);
    smFrameWin = *smFrame;
    smClientWin = client;
    *progressFrame = openPlainFrame(cls, title, &client);
    progressFrameWin = *progressFrame;
    progressClientWin = client;
}

/* The program's handles of its windows cleared, so that what thread 1
 * posts as it ends reaches none of them. */
inline void forgetProgramWindows()
{
    smFrameWin = smClientWin = blistFrameWin = blistClientWin = 0;
    progressFrameWin = progressClientWin = 0;
}

/* Builds a request's window with build(bundle, result), a semaphore of
 * the caller's own in the bundle, so that the handle build stores in
 * thread 1's result is read while thread 1 still waits; then lets thread 1
 * go. The window. */
template <class Build>
HWND openRequestWindow(MPARAM mp1, MPARAM mp2, Build build)
{
    BundleOfJoy *bundle = (BundleOfJoy *)mp1;
    HEV threads = bundle->done_sem;
    HEV mine = 0;
    DosCreateEventSem(NULL, &mine, 0, FALSE);
    bundle->done_sem = mine;
    build(bundle, (HWND *)mp2);
    DosWaitEventSem(mine, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(mine);
    HWND window = *(HWND *)mp2;
    DosPostEventSem(threads);
    return window;
}

/* Answers a request of libpurple's that no test expects: no window, its
 * bundle freed and thread 1 let go. Its title, for the test's failure. */
inline std::string refuseRequest(MPARAM mp1, MPARAM mp2)
{
    BundleOfJoy *bundle = (BundleOfJoy *)mp1;
    HEV done = bundle->done_sem;
    std::string title = bundle->title ? bundle->title : "";
    *(HWND *)mp2 = 0;
    freeBundleOfJoy(bundle);
    DosPostEventSem(done);
    return title;
}

/* Frees what WM_ACCOUNTFAILED carries, for a session manager that shows
 * no failure. */
inline void dropAccountFailure(MPARAM mp1)
{
    AccountFailure *failure = (AccountFailure *)mp1;
    checkedFree(failure->text);
    checkedFree(failure);
}

/* A new folder "/tmp/parlovi-NAME.XXXXXX"; "" when none could be made. */
inline std::string makeUserDir(const char *name)
{
    std::string path = std::string("/tmp/parlovi-") + name + ".XXXXXX";
    return mkdtemp(&path[0]) ? path : std::string();
}

/* makeUserDir's folder in *dir, entered, with the profile opened in it;
 * false when the folder could not be made or entered. */
inline bool enterUserDir(HAB hab, const char *name, std::string *dir)
{
    *dir = makeUserDir(name);
    if (dir->empty() || chdir(dir->c_str()) != 0)
        return false;
    initializeIni(hab);
    return true;
}

/* The entry of a form window (ui/fields.cpp: entry i is control 100 + i,
 * its label 1100 + i) whose label holds the words, or 0. */
inline HWND formEntryLabelled(HWND frame, const std::string &words)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    for (USHORT i = 0; i < 64; i++) {
        WindowStackItem *label = WinWindowStackFromID(client, (USHORT)(1100 + i));
        char text[512] = "";
        if (label && label->hwnd && WinQueryWindowText(label->hwnd, sizeof text, text) >= 0 &&
            std::string(text).find(words) != std::string::npos) {
            WindowStackItem *entry = WinWindowStackFromID(client, (USHORT)(100 + i));
            return entry ? entry->hwnd : 0;
        }
    }
    return 0;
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

/* Destroys the buddy list, when there is one, and clears the program's
 * handles of it. */
inline void closeBuddyList()
{
    HWND blist = blistFrameWin.exchange(0);
    blistClientWin = 0;
    if (blist)
        WinDestroyWindow(blist);
}

/* closeBuddyList, then smFrame (0 for none) destroyed and the program's
 * handles of it cleared. */
inline void closeBuddyListAndManager(HWND smFrame)
{
    closeBuddyList();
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

/* A stand-in session manager for tests whose own procedure takes thread
 * 1's messages: an empty window stack, in smFrameWin and smClientWin where
 * thread 1 posts to it. Its frame. */
inline HWND openStandInSessionManager(PFNWP proc)
{
    WindowStackCreate *list = allocWindowStackCreate(0, 0, TRUE, proc, 8, 8, 0, nullptr, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_TASKLIST;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "Session Manager",
                                    WS_VISIBLE, 0, 0, &client);
    smClientWin = client;
    smFrameWin = frame;
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    return frame;
}

#endif
