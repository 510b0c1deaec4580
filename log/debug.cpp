/* The debug log and libpurple's debug operations. */
#include "debug.h"

#include "memorycheck.h"
#include "pmsem.h"
#include "pmwin.h"

#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

std::atomic<HWND> debugFrame{0};
std::atomic<HWND> debugHwnd{0};

/* Held from reading debugHwnd until the line is posted, so that once the
 * window has let go of debugHwnd no line can still be on its way to it. */
static std::mutex posting;

/* The catalogue's number (parlovi.h), repeated so that the log does not
 * pull in every record of the program. */
#define WM_DEBUGTEXT (WM_USER + 0x03)

/* The room of a window line: 254 characters and the zero. */
#define DEBUG_LINE_TEXT 255

int debugf(const char *format, ...)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    /* The window keeps only the text, so its block is just the text's
     * size: at sign-in thousands of lines wait in the queue. Allocated
     * before standard output is locked: the checker may report through
     * here while it holds its own lock. */
    char text[DEBUG_LINE_TEXT];
    vsnprintf(text, sizeof text, format, again);
    va_end(again);
    size_t size = strlen(text) + 1;
    char *line = (char *)checkedMalloc(size);
    /* The prefix and its message as one piece, even with two threads. */
    flockfile(stdout);
    printf("[TID%02d - %02d/%02d/%04d, %02d:%02d:%02d]: ", int(pmThreadId()), local.tm_mon + 1,
           local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    int length = vprintf(format, args);
    fflush(stdout);
    funlockfile(stdout);
    va_end(args);
    if (!line)
        return length;
    memcpy(line, text, size);
    MEM_CHECK_ACCESS(line, size);

    for (char *c = line; *c; c++)
        if (*c == '\r' || *c == '\n' || *c == '\t')
            *c = ' ';
    bool posted = false;
    {
        std::lock_guard<std::mutex> hold(posting);
        HWND target = debugHwnd.load();
        posted = target && WinPostMsg(target, WM_DEBUGTEXT, MPFROMP(line), MPVOID);
    }
    if (!posted)
        checkedFree(line);
    return length;
}

void debugStopWindowLines()
{
    std::lock_guard<std::mutex> hold(posting);
    debugHwnd = 0;
}

void print_debug(PurpleDebugLevel level, const char *category, const char *text)
{
    /* libpurple allows a null category. */
    if (!category)
        category = "";
    if (!text)
        text = "";
    size_t categoryLength = strlen(category);
    if (categoryLength + strlen(text) + 7 <= 255) {
        debugf("%s[%d]: %s\n", category, int(level), text);
        return;
    }
    char *cut = (char *)checkedMalloc(256);
    if (!cut) {
        debugf("%s[%d]: %s\n", category, int(level), text);
        return;
    }
    /* A category of 249 characters or more leaves no room for the text. */
    size_t keep = categoryLength < 249 ? 249 - categoryLength : 0;
    memcpy(cut, text, keep);
    cut[keep] = 0;
    debugf("%s[%d]: %s\n", category, int(level), cut);
    debugf("<< previous string truncated >>\n");
    checkedFree(cut);
}

gboolean debug_is_enabled(PurpleDebugLevel level, const char *category)
{
    if (category && strcmp(category, "oscar") == 0)
        return TRUE;
    if (level <= PURPLE_DEBUG_MISC)
        return FALSE;
    if (category && (strcmp(category, "soap") == 0 || strcmp(category, "msn") == 0))
        return level >= PURPLE_DEBUG_WARNING;
    return TRUE;
}
