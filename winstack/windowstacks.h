/* Window stacks: the "Stackable Scaling Window" control that builds a
 * window's controls from a creation list, lays them out one after another
 * along a main axis and scales their fonts with their height. Every window
 * of the program is a frame whose client is a top-level stack; the stack
 * also moves the focus on Tab, gathers the commands of all its controls and
 * keeps geometry, fonts and colours in the profile. */
#ifndef WINDOWSTACKS_H
#define WINDOWSTACKS_H

#include "pmwin.h"

/* Messages of the stack, the first of the program's user messages:
 *   WM_RESETSTACK         mp1 = the new list or null
 *   WM_STACKWINDOWFROMID  mp1 = control id; returns the item or 0
 *   WM_FORWARDPP          mp1 = presentation-parameter type, mp2 = source item */
#define WM_RESETSTACK (WM_USER + 0x00)
#define WM_STACKWINDOWFROMID (WM_USER + 0x01)
#define WM_FORWARDPP (WM_USER + 0x02)
#define WC_WINDOWSTACK "Stackable Scaling Window"

/* Stack flags */
#define WSC_HORIZONTAL 0x01
#define WSC_SAVEPP 0x02
#define WSC_RESTOREPP 0x04
#define WSC_SAVEPOS 0x08
#define WSC_RESTOREPOS 0x10
/* All four persistence bits: what every dialog and main window uses */
#define WSC_PERSIST (WSC_SAVEPP | WSC_RESTOREPP | WSC_SAVEPOS | WSC_RESTOREPOS)

/* Item flags */
#define WSI_TABSTOP 0x01
#define WSI_SCALEFONT 0x02
#define WSI_PROPORTIONAL 0x04

/* Along the main axis an item takes its size value in pixels, or with
 * WSI_PROPORTIONAL that percentage of the flexible space; across it, its
 * other value is always a percentage. A vertical stack's main-axis value is
 * cy, a horizontal one's cx. */
typedef struct _WindowStackItem {
    PCSZ pszClass;      /* class name or WC_* constant; null: a free slot */
    PCSZ pszText;       /* not copied */
    ULONG flStyle;
    USHORT id;
    PVOID pCtlData;     /* for a nested stack, its list */
    PVOID pPresParams;
    LONG refHeight;     /* height at which fontSize applies; 0: not known yet */
    LONG fontSize;
    LONG ppGroup;       /* 0: none */
    LONG cx;
    LONG cy;
    SHORT nextId;       /* Tab */
    SHORT prevId;       /* Back-Tab */
    ULONG flags;
    HWND hwnd;          /* set by the stack */
    PFNWP pfnOldProc;   /* set by the stack when it subclasses the child */
} WindowStackItem;

/* The header and its slots are one block. A list handed to a stack belongs
 * to it; the list owns appName and userData, not what its items point to. */
typedef struct _WindowStackCreate {
    USHORT cb;
    BYTE flags;
    BYTE topLevel;
    BYTE busy;          /* the stack's own changes are under way */
    LONG count;
    PFNWP userProc;
    LONG xMargin;
    LONG yMargin;
    HINI hini;
    PSZ appName;
    PVOID userData;
    WindowStackItem items[];
} WindowStackCreate;

WindowStackCreate *allocWindowStackCreate(LONG count, ULONG userDataSize, BOOL topLevel,
                                          PFNWP userProc, LONG xMargin, LONG yMargin, HINI hini,
                                          PCSZ appName, ULONG flags);
LONG appendToWindowStack(WindowStackCreate *list, PCSZ pszClass, PCSZ pszText, ULONG flStyle,
                         LONG cx, LONG cy, USHORT id, SHORT nextId, SHORT prevId, PVOID pCtlData,
                         PVOID pPresParams, LONG ppGroup, LONG refHeight, LONG fontSize,
                         ULONG flags);
void freeWindowStackCreate(WindowStackCreate *list);
/* A row of count controls side by side to nest in list, which it takes:
 * null, with list freed, when either could not be made. */
WindowStackCreate *allocWindowStackRow(WindowStackCreate *list, LONG count);

BOOL initWindowStacks(HAB hab);
WindowStackItem *WinWindowStackFromID(HWND hwndStack, USHORT id);
/* The control of the stack (or a stack nested in it) with that id, or 0. */
HWND stackControl(HWND hwndStack, USHORT id);
/* Gives a BS_ICON button of a stack the image it shows. */
void setButtonImage(HWND button, HPOINTER image);
/* Moves frame to where the window list places a new task, sized a
 * widthPart-th of a task's width and a heightPart-th of its height. */
void placeFrameAsTask(HWND frame, LONG widthPart, LONG heightPart);

MRESULT EXPENTRY pmWindowStack(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY pmForwardPP(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND findTopLevelWindowStack(HWND hwnd, BOOL passBusy);

#endif
