/* The debug log: every component reports through debugf, from either
 * thread, before and after the GUI exists. Each line goes to standard
 * output with the prefix "[TIDnn - mm/dd/yyyy, hh:mm:ss]: ", and while
 * debugHwnd is set, a copy cut to 254 characters is posted to it as
 * WM_DEBUGTEXT (mp1 a checked block of the text and its zero, which the
 * receiver frees).
 *
 * Never pass a password or any masked input to debugf, not even in part:
 * the log is on standard output and in a window anyone can read. For the
 * same reason libpurple's "unsafe" debugging (purple_debug_set_unsafe),
 * which prints passwords and message texts, stays off. */
#ifndef DEBUG_H
#define DEBUG_H

#include "pmtypes.h"

#include <libpurple/debug.h>

#include <atomic>

/* The debug window's frame and client, or 0. Set by the GUI thread, read
 * by both. */
extern std::atomic<HWND> debugFrame;
extern std::atomic<HWND> debugHwnd;

/* Clears debugHwnd; when it returns, every line debugf will ever post to
 * the old window is already in its queue. */
void debugStopWindowLines();

/* Returns the length of the formatted message. */
int debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* libpurple's debug UI operations. */
void print_debug(PurpleDebugLevel level, const char *category, const char *text);
gboolean debug_is_enabled(PurpleDebugLevel level, const char *category);

#endif
