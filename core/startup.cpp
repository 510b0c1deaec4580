/* Program start and shutdown: thread 1 (parloviMain, run by main) with
 * libpurple and its GLib loop, the GUI thread (windowThread) with its
 * message loop, and the order in which both end.
 *
 * [SECTION] GUI thread
 * [SECTION] Thread 1 */
#include "startup.h"

#include "bridge.h"
#include "debug.h"
#include "debugwindow.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "plugins.h"
#include "pmcontainer.h"
#include "pmgpi.h"
#include "pmlog.h"
#include "pmpresparam.h"
#include "pmprofile.h"
#include "pmsocket.h"
#include "purplelock.h"
#include "resources.h"
#include "signin.h"
#include "stfviewer.h"
#include "ui.h"
#include "windowstacks.h"

#include <glib.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char preferredFont[15] = "Workplace Sans";
const char fallbackFont[] = "Helvetica";

/* Qt's widgets and text layout, fontconfig and the sanitizers are written
 * for the 8 MiB a Linux thread gets by default, not for 131072 bytes; the
 * window system raises any smaller request to that anyway, so the thread
 * asks for it outright. */
#define GUI_STACK_SIZE (8u << 20)

/* Set by the GUI thread when it could not start; main then ends with a
 * failure status. */
static std::atomic<bool> guiFailed;

/* [SECTION] GUI thread */

/* A PRESPARAMS block with one font parameter; both live until the GUI
 * thread ends. */
static PRESPARAMS *buildFontPresParams(const char *face, char **fontSpec)
{
    size_t length = strlen(face) + strlen("9.");
    *fontSpec = (char *)checkedMalloc(length + 16);
    PRESPARAMS *pp = (PRESPARAMS *)checkedMalloc(sizeof(PRESPARAMS) + length + 16);
    if (!*fontSpec || !pp) {
        checkedFree(*fontSpec);
        checkedFree(pp);
        *fontSpec = NULL;
        return NULL;
    }
    snprintf(*fontSpec, length + 16, "9.%s", face);
    pp->cb = (ULONG)(length + 9);
    pp->aparam[0].id = PP_FONTNAMESIZE;
    pp->aparam[0].cb = (ULONG)(length + 1);
    memcpy(pp->aparam[0].ab, *fontSpec, length + 1);
    return pp;
}

static const char *chooseInterfaceFont(void)
{
    HPS hps = WinGetPS(WinQueryDesktopWindow(0, 0));
    LONG requested = 0;
    LONG found = GpiQueryFonts(hps, QF_PUBLIC, preferredFont, &requested, 0, NULL);
    WinReleasePS(hps);
    if (found > 0) {
        debugf("The Workplace Sans font is installed.  Let's use that!\n");
        return preferredFont;
    }
    debugf("Workplace Sans font was not found on the system.  Using Helvetica.  :-(\n");
    return fallbackFont;
}

static void placeFrame(HAB hab, HWND frame)
{
    SWP swp;
    if (WinQueryTaskSizePos(hab, 0, &swp))
        WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx, swp.cy,
                        SWP_SIZE | SWP_MOVE | SWP_ZORDER);
}

/* The session manager's frame, its client an empty window stack; *list
 * receives the creation list that fills it. */
static BOOL createSessionManagerFrame(PRESPARAMS *pp, WindowStackCreate **list)
{
    *list = createSessionManager(pp);
    if (!*list)
        return FALSE;
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                  FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    "Parlovi for OS/2 - Session Manager", WS_VISIBLE, 0, 1,
                                    &client);
    if (!frame || !client) {
        freeWindowStackCreate(*list);
        *list = NULL;
        return FALSE;
    }
    smClientWin = client;
    smFrameWin = frame;
    return TRUE;
}

static void destroyFrame(std::atomic<HWND> &frame, std::atomic<HWND> *client)
{
    HWND f = frame.exchange(0);
    if (client)
        *client = 0;
    if (f)
        WinDestroyWindow(f);
}

/* The texts handed over with log lines and progress reports are the
 * receiver's to free; one whose window went first is freed here. */
static void freeDroppedText(HWND, ULONG, MPARAM mp1, MPARAM)
{
    if (mp1)
        checkedFree(mp1);
}

void freeTextsOfDroppedMessages(void)
{
    pmOnDroppedMsg(WM_DEBUGTEXT, freeDroppedText);
    pmOnDroppedMsg(WM_PROGRESSTEXT, freeDroppedText);
}

void windowThread(void *)
{
    HAB hab = WinInitialize(0);
    initializeIni(hab);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    freeTextsOfDroppedMessages();
    char *fontSpec = NULL;
    PRESPARAMS *pp = NULL;
    WindowStackCreate *smList = NULL;
    WindowStackCreate *debugList = NULL;
    if (!hmq) {
        debugf("GUI thread:  Unable to create the message queue.\n");
        guiFailed = true;
    } else {
        registerParloviResources();
        /* Thread 1 re-points records' texts (aliases) under this lock. */
        WinSetContainerDataLock(purpleLock, purpleUnlock);
        initWindowStacks(hab);
        if (!WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS))
            debugf("GUI thread:  Unable to register the percent bar class.\n");
        ROVARegister(hab);
        pp = buildFontPresParams(chooseInterfaceFont(), &fontSpec);
        if (!pp || !createSessionManagerFrame(pp, &smList)) {
            debugf("GUI thread:  Unable to create the session manager window.\n");
            guiFailed = true;
        } else if (!createDebugFrame(&debugList)) {
            debugf("GUI thread:  Unable to create the debug window.\n");
            freeWindowStackCreate(smList);
            guiFailed = true;
        }
    }
    if (!guiFailed) {
        placeFrame(hab, debugFrame);
        placeFrame(hab, smFrameWin);
        WinSendMsg(smClientWin, WM_RESETSTACK, MPFROMP(smList), 0);
        WinSendMsg(debugHwnd, WM_RESETSTACK, MPFROMP(debugList), 0);
        WinShowWindow(debugFrame, TRUE);
        WinShowWindow(smFrameWin, TRUE);
        WinSetFocus(HWND_DESKTOP, smFrameWin);
        startAutomaticLogins();
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            /* Any input in any window means the user is active. */
            if (qmsg.msg == WM_MOUSEMOVE || qmsg.msg == WM_CHAR)
                ipcWriteCode(IPC_WAKEUP);
            WinDispatchMsg(hab, &qmsg);
        }
    }
    debugStopWindowLines();
    debugf("Message loop has quit.\n");
    releaseWaitingOperations();
    progressClientWin = 0;
    destroyFrame(smFrameWin, &smClientWin);
    destroyFrame(blistFrameWin, &blistClientWin);
    destroyFrame(progressFrameWin, &progressClientWin);
    destroyFrame(debugFrame, NULL);
    if (iniFile)
        PrfCloseProfile(iniFile);
    iniFile = 0;
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    checkedFree(fontSpec);
    checkedFree(pp);
    if (loop) {
        debugf("Telling libpurple to quit now.\n");
        ipcWriteCode(IPC_QUIT);
    }
    debugf(guiFailed ? "GUI thread ended after a failure.\n" : "GUI thread ended normally.\n");
}

/* [SECTION] Thread 1 */

static void loadSavedPlugins(void)
{
    purple_prefs_add_none("/parlovi");
    purple_prefs_add_int(SIGNIN_LIMIT_PREF, SIGNIN_LIMIT_DEFAULT);
    purple_prefs_add_int(RECONNECT_FIRST_PREF, RECONNECT_FIRST_DEFAULT);
    purple_prefs_add_none("/parlovi/plugins");
    purple_prefs_add_path_list(SAVED_PLUGINS_PREF, NULL);
    purple_plugins_load_saved(SAVED_PLUGINS_PREF);
}

/* The window system's own lines (a damaged profile, a failed write) go to
 * the debug log like every other line. */
static void logPlatformLine(const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    debugf("%s", text);
}

/* The memory checker ends the program's last step; debugf needs it. */
static void stopMemoryChecker(void)
{
    pmSetLogFunction(NULL);
    shutdownMemoryChecker();
}

/* The end of a start that failed after libpurple came up. */
static int abandonStart(GMainLoop *mainLoop)
{
    loop = nullptr;
    purple_core_quit();
    g_main_loop_unref(mainLoop);
    purpleUnlock();
    stopMemoryChecker();
    return -1;
}

int parloviMain(void)
{
    setlocale(LC_ALL, "");
    initializeMemoryChecker(debugf);
    pmSetLogFunction(logPlatformLine);
    pmPrepareFonts();
    /* Thread 1 holds the lock whenever it runs. */
    purpleLock();
    if (sock_init() != 0) {
        debugf("Socket subsystem initialization failure!\n");
        return -1;
    }
    GMainLoop *mainLoop = g_main_loop_new(NULL, FALSE);
    loop = mainLoop;
    installPurplePoll();
    purple_util_set_user_dir(".");
    installUiOps();
    purple_plugins_add_search_path(".");
    debugf("About to initialize the core...\n");
    if (!purple_core_init(PARLOVI_UI)) {
        debugf("libpurple initialization failed.\n");
        return -1;
    }
    debugf("libpurple core was initialized successfully!\n\n");
    loadSavedPlugins();
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks) != 0) {
        debugf("Unable to create the IPC socket pair:  %s.\n", strerror(errno));
        return abandonStart(mainLoop);
    }
    glib_input_add(ipc_socks[0], PURPLE_INPUT_READ, plv_communicate_to_thread1, NULL);
    int tid = _beginthread(windowThread, NULL, GUI_STACK_SIZE, mainLoop);
    if (tid == -1) {
        debugf("Unable to start the GUI thread.\n");
        soclose(ipc_socks[0]);
        soclose(ipc_socks[1]);
        return abandonStart(mainLoop);
    }
    pmGatherWakeUps(TRUE);
    g_main_loop_run(mainLoop);
    pmGatherWakeUps(FALSE);
    debugf("g_main_loop_run has returned.\n");
    ULONG gui = (ULONG)tid;
    DosWaitThread(&gui, DCWW_WAIT);
    debugf("GUI thread has ended.\n");
    g_main_loop_unref(mainLoop);
    ipcCloseChannel();
    purpleUnlock();
    if (guiFailed) {
        debugf("C main() function in thread 1 has ended after a failure of the GUI thread.\n");
        stopMemoryChecker();
        return -1;
    }
    debugf("C main() function in thread 1 has ended normally.\n");
    stopMemoryChecker();
    return 0;
}
