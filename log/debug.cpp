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

/* Room for the prefix and a message of most lines; a longer one is
 * formatted again into a block of its size. */
#define DEBUG_STACK_LINE 1024

/* Writes this thread's prefix into out (room for 64) and returns its
 * length. The stamp changes once a second, so the thread keeps the last
 * one it made instead of asking for the local time at every line. */
static size_t writePrefix(char *out)
{
    thread_local time_t second = -1;
    thread_local ULONG thread = 0;
    thread_local char stamp[64];
    thread_local size_t stampLength = 0;
    time_t now = time(nullptr);
    ULONG id = pmThreadId();
    if (now != second || id != thread) {
        struct tm local;
        localtime_r(&now, &local);
        int n = snprintf(stamp, sizeof stamp, "[TID%02d - %02d/%02d/%04d, %02d:%02d:%02d]: ",
                         int(id), local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                         local.tm_hour, local.tm_min, local.tm_sec);
        stampLength = n < 0 ? 0 : size_t(n) < sizeof stamp ? size_t(n) : sizeof stamp - 1;
        second = now;
        thread = id;
    }
    memcpy(out, stamp, stampLength);
    return stampLength;
}

int debugf(const char *format, ...)
{
    /* The prefix and the message are formatted once, together, and leave
     * in one write: the prefix stays with its message even with two
     * threads, and the line is out before debugf returns. */
    char stackLine[DEBUG_STACK_LINE];
    size_t prefixLength = writePrefix(stackLine);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(stackLine + prefixLength, sizeof stackLine - prefixLength, format, args);
    va_end(args);
    size_t messageLength = length < 0 ? 0 : size_t(length);
    /* Every block is taken before standard output is locked: the checker
     * may report through here while it holds its own lock. */
    char *whole = stackLine;
    if (prefixLength + messageLength >= sizeof stackLine) {
        whole = (char *)checkedMalloc(prefixLength + messageLength + 1);
        if (whole) {
            memcpy(whole, stackLine, prefixLength);
            vsnprintf(whole + prefixLength, messageLength + 1, format, again);
        }
    }
    /* The window keeps only the text, so its block is just the text's
     * size: at sign-in thousands of lines wait in the queue. */
    size_t cut = messageLength < DEBUG_LINE_TEXT - 1 ? messageLength : DEBUG_LINE_TEXT - 1;
    char *line = (char *)checkedMalloc(cut + 1);
    flockfile(stdout);
    if (whole) {
        fwrite_unlocked(whole, 1, prefixLength + messageLength, stdout);
    } else {
        /* No room for the long line: the message goes out from its format. */
        fwrite_unlocked(stackLine, 1, prefixLength, stdout);
        vprintf(format, again);
    }
    fflush_unlocked(stdout);
    funlockfile(stdout);
    va_end(again);
    if (line) {
        /* The long line's block holds the message whole; the stack line
         * holds at least its first 254 characters. */
        memcpy(line, (whole ? whole : stackLine) + prefixLength, cut);
        line[cut] = 0;
    }
    if (whole && whole != stackLine)
        checkedFree(whole);
    if (!line)
        return length;
    MEM_CHECK_ACCESS(line, cut + 1);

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
