/* The window manager's records and state, shared by its files (window,
 * class, message, input, winpos) and by frame.cpp and presparam.cpp only.
 * GUI thread, except where a declaration says otherwise. attention.cpp reads them too. */
#ifndef PM_WINTABLE_H
#define PM_WINTABLE_H

#include "internal.h"

#include <QPointer>
#include <QWindow>
#include <map>
#include <string>
#include <vector>

struct PmClass {
    std::string name;
    PFNWP proc;
    ULONG style;
    ULONG cbWindowData;
    bool predefined;
};

struct PmWindow {
    HWND hwnd = 0;
    PmClass *cls = nullptr;
    PFNWP proc = nullptr;
    HWND parent = 0;
    HWND owner = 0;
    USHORT id = 0;
    ULONG style = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    std::vector<uintptr_t> words;
    HWND focusSave = 0;
    std::vector<HWND> children;
    std::map<ULONG, std::vector<BYTE>> presParams;
    QPointer<QWidget> widget;
    void *ctlData = nullptr;
    void (*ctlDeleter)(void *) = nullptr;
    bool destroying = false;
    bool isFrame = false;
};

/* The live window of a handle, or null. GUI thread. */
PmWindow *pmLookup(HWND hwnd);
/* Every live window (GUI thread). */
std::vector<PmWindow *> pmAllWindows();
/* Places the window's widget from its y-up record, and its children. */
void pmApplyGeometry(PmWindow *w);
/* Sends a message straight to the window's procedure. */
MRESULT pmCall(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The window presentation parameters are inherited from. */
HWND pmInheritParent(const PmWindow *w);
/* Reads a PRESPARAMS block into the window's own parameters, silently. */
void pmStorePresParams(PmWindow *w, const void *block);

/* A top-level frame moved or resized by the desktop's window manager. */
void pmFrameGeometryChanged(HWND hwnd, const QRect &geometry);

/* [SECTION] Windows (window.cpp) */
/* Whether a handle is live; any thread. */
bool pmHandleIsLive(HWND hwnd);
/* Window procedures running now; repaints are asked for at once then. */
extern int pmProcDepth;
/* Deletes the Qt objects and records of destroyed windows once no window
 * procedure runs. */
void pmFlushDead();

/* [SECTION] Classes (class.cpp) */
PmClass *pmFindClass(PCSZ name);
PmClass *pmAddClass(const std::string &name, PFNWP proc, ULONG style, ULONG cb, bool predefined);
void pmAddPredefinedClasses();
void pmForgetClasses();

/* [SECTION] Queue and loop (message.cpp) */
struct QueueItem {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    QEvent *event;           /* input only: the intercepted Qt event */
    QPointer<QWindow> window; /* input only: where Qt sent it */
};

extern HAB pmHab;
/* Any thread. */
bool pmOnGuiThread();
ULONG pmMsNow();
/* Appends to the queue and wakes the loop; any thread. false once the
 * window system has ended: the item is not queued (its event is deleted). */
bool pmEnqueue(QueueItem item);
/* Holds back Qt's request to repaint widget while the queue is busy; TRUE
 * when it was held. */
bool pmHoldPaint(QWidget *widget);

/* [SECTION] Input (input.cpp) */
extern HWND pmForeignInput; /* input for Qt's own windows: popups, dialogs */
extern HWND pmMouseCapture; /* the window that took the last button press */
extern HWND pmFocusWindow;
extern int pmFocusChanging;

/* The innermost dispatch of queued input, for pmResendInput. */
struct Dispatching {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    QEvent *event;
    QWindow *window;
};
extern std::vector<Dispatching> pmDispatching;

/* The filter that queues Qt's input events. */
QObject *pmNewInputFilter();
/* The window a queued input event is for, decided as it leaves the queue. */
HWND pmInputTarget(QueueItem &item);
/* Turns a queued input event into its message for hwnd. */
void pmInputParams(HWND hwnd, QueueItem &item);
MRESULT EXPENTRY pmForeignInputProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] Geometry (winpos.cpp) */
int pmScreenHeight();

#endif
