/* The debug window: a list of the log's lines that the GUI thread opens at
 * start next to the session manager. debugf posts each line to its client
 * (debugHwnd) as WM_DEBUGTEXT. Once closed it stays closed for the run.
 *
 * Building it: createDebugFrame, place the frame, send WM_RESETSTACK with
 * the list it returned to debugHwnd, show the frame. */
#ifndef DEBUGWINDOW_H
#define DEBUGWINDOW_H

#include "windowstacks.h"

/* The most lines the window keeps; the oldest go first. */
#define DEBUG_WINDOW_LINES 10000

/* Creates the frame "Parlovi debug log" with an empty window stack as its
 * client and stores both in debugFrame and debugHwnd, so that lines queue
 * for it from now on; *list receives the creation list that fills it.
 * FALSE, with nothing created or set, when either cannot be made. */
BOOL createDebugFrame(WindowStackCreate **list);

/* The window's creation list, or null when it cannot be allocated. */
WindowStackCreate *createDebugWindow(void);

MRESULT EXPENTRY pmDebugWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
