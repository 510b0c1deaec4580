/* Program start: the GUI thread's window system and an empty session
 * manager frame until the program's windows land. */
#include "pmwin.h"
#include "resources.h"

extern "C" BOOL ROVARegister(HAB hab);

static MRESULT EXPENTRY pmSessionManager(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int main(void)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    registerParloviResources();
    ROVARegister(hab);
    WinRegisterClass(hab, "Parlovi Session Manager", pmSessionManager, 0, sizeof(void *));
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                  FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, "Parlovi Session Manager",
                                    "Parlovi for OS/2 - Session Manager", WS_VISIBLE, 0, 1, &client);
    SWP swp;
    WinQueryTaskSizePos(hab, 0, &swp);
    WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinShowWindow(frame, TRUE);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
