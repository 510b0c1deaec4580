/* Getting the user's attention: a frame that asks the desktop to be looked
 * at (the urgency hint) until it is activated, frames shown without taking
 * the focus from the window the user works in, and word of a frame's
 * activation. Top-level frames only; GUI thread. */
#ifndef PM_NOTIFY_H
#define PM_NOTIFY_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The frame asks the desktop for the user's attention until it becomes
 * the active window; nothing while it is active. FALSE for no frame. */
BOOL WinAlertWindow(HWND frame);
/* Shows the frame as WinShowWindow does, but leaves the active window and
 * the focus where they are. */
BOOL WinShowWindowInactive(HWND frame);
/* From now on receiver gets WM_ACTIVATE (mp1 TRUE when the frame became
 * active, FALSE when it stopped being so; mp2 the frame) before the frame
 * moves the focus. One receiver per frame; it lasts as long as the frame. */
BOOL WinNotifyActivation(HWND frame, HWND receiver);

#ifdef __cplusplus
}
#endif

#endif
