/* The window manager's records, shared by window.cpp, frame.cpp,
 * presparam.cpp and attention.cpp only. */
#ifndef PM_WINTABLE_H
#define PM_WINTABLE_H

#include "internal.h"

#include <QPointer>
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

#endif
