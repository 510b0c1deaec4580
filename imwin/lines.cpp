/* Transcript lines: one conversation line as viewer markup, by the kind
 * libpurple's flags give it and with the time libpurple gave it. Shared by
 * every window that shows conversation lines.
 *
 * [SECTION] Times
 * [SECTION] Lines */
#include "imwin.h"

#include "debug.h"
#include "memorycheck.h"

#include <purple.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* [SECTION] Times */

void formatLineTime(char *buffer, size_t size, time_t when, BOOL withDate)
{
    struct tm local;
    if (!buffer || !size)
        return;
    buffer[0] = 0;
    if (!localtime_r(&when, &local))
        return;
    strftime(buffer, size, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
}

/* [SECTION] Lines */

/* The colours of the line's parts; a line of an earlier conversation has
 * one dim colour throughout. */
typedef struct _LineColours {
    const char *time;
    const char *alias;
    const char *text;
    const char *system;
    const char *error;
    const char *action;
    const char *nick;       /* the text of a line that names the user */
} LineColours;

static const LineColours plainColours = {"<#7f7f7f>", "<#7f0000>", "<#00007f>", "<#7f7f7f>",
                                         "<#bf0000>", "<#7f007f>", "<#c00000>"};
static const LineColours dimColours = {"<#a0a0a0>", "<#a0a0a0>", "<#a0a0a0>", "<#a0a0a0>",
                                       "<#a0a0a0>", "<#a0a0a0>", "<#a0a0a0>"};

static char *joined(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    char *line = length < 0 ? NULL : (char *)checkedMalloc((size_t)length + 1);
    if (line)
        vsnprintf(line, (size_t)length + 1, format, again);
    else
        debugf("Conversation:  Unable to allocate a transcript line.\n");
    va_end(again);
    return line;
}

char *formatConversationLine(const char *alias, const char *message, ULONG flags, time_t mtime,
                             ULONG show)
{
    const LineColours *c = (show & LINE_DIMMED) ? &dimColours : &plainColours;
    char when[32] = "";
    char stamp[64] = "";
    if (show & LINE_SHOW_TIME) {
        formatLineTime(when, sizeof when, mtime, (flags & PURPLE_MESSAGE_DELAYED) != 0);
        if (when[0])
            snprintf(stamp, sizeof stamp, "%s(%s) ", c->time, when);
    }
    /* "/me waves" is an action of the sender's. */
    gchar *action = g_strdup(message ? message : "");
    BOOL acts = !(flags & (PURPLE_MESSAGE_ERROR | PURPLE_MESSAGE_SYSTEM)) && alias && *alias &&
                purple_message_meify(action, -1);
    char *what = convertMessageMarkup(acts ? action : message ? message : "");
    g_free(action);
    char *who = escapeViewerText(alias ? alias : "");
    char *line = NULL;
    if (what && who) {
        if (flags & PURPLE_MESSAGE_ERROR)
            line = joined("%s%s%s<br>", stamp, c->error, what);
        else if ((flags & PURPLE_MESSAGE_SYSTEM) || !alias)
            line = joined("%s%s<i>%s</i><br>", stamp, c->system, what);
        else if (acts)
            line = joined("%s%s* <b>%s</b> %s<br>", stamp, c->action, who, what);
        else if (flags & PURPLE_MESSAGE_NICK)
            line = joined("%s%s[<b>%s</b>]: %s<b>%s</b><br>", stamp, c->alias, who, c->nick, what);
        else if (flags & PURPLE_MESSAGE_AUTO_RESP)
            line = joined("%s%s[<b>%s</b>] <i>" IM_AUTO_REPLY_TEXT "</i>: %s%s<br>", stamp,
                          c->alias, who, c->text, what);
        else
            line = joined("%s%s[<b>%s</b>]: %s%s<br>", stamp, c->alias, who, c->text, what);
    }
    checkedFree(what);
    checkedFree(who);
    return line;
}

/* Whether viewer markup shows any text: "<<" is text, other tags not. */
static BOOL showsText(const char *markup)
{
    for (const char *p = markup; *p; p++) {
        if (p[0] == '<' && p[1] == '<')
            return TRUE;
        if (*p == '<') {
            const char *close = strchr(p, '>');
            if (!close)
                return FALSE;
            p = close;
        } else if (!g_ascii_isspace(*p)) {
            return TRUE;
        }
    }
    return FALSE;
}

char *formatEarlierLines(const char *log, int count)
{
    if (!log || count <= 0)
        return NULL;
    /* Each line converted; the log's head (the HTML logger's and the
     * text logger's first line) and lines that show nothing left out. */
    gchar **lines = g_strsplit(log, "\n", -1);
    guint n = 0;
    for (gchar **l = lines; *l; l++) {
        BOOL head = g_str_has_prefix(*l, "<html") || g_str_has_prefix(*l, "Conversation with ");
        char *markup = head ? NULL : convertMessageMarkup(*l);
        g_free(*l);
        if (markup && showsText(markup))
            lines[n++] = markup;
        else if (markup)
            checkedFree(markup);
    }
    lines[n] = NULL;
    GString *out = g_string_new(NULL);
    for (guint i = 0; i < n; i++) {
        size_t length = strlen(lines[i]);
        BOOL ended = length >= 4 && strcmp(lines[i] + length - 4, "<br>") == 0;
        if (i + (guint)count >= n)
            g_string_append_printf(out, "%s%s%s", dimColours.text, lines[i], ended ? "" : "<br>");
        checkedFree(lines[i]);
    }
    g_free(lines);
    char *shown = out->len ? (char *)checkedStrdup(out->str) : NULL;
    g_string_free(out, TRUE);
    return shown;
}

char *formatTranscriptLine(const char *alias, const char *message)
{
    return formatConversationLine(alias ? alias : "", message, 0, 0, 0);
}

/* The length of the word of words that begins at text, case aside, or 0. */
static size_t wordAt(const char *text, char **each)
{
    for (char **w = each; *w; w++) {
        size_t n = strlen(*w);
        if (n && g_ascii_strncasecmp(text, *w, n) == 0)
            return n;
    }
    return 0;
}

char *markWords(const char *markup, const char *words)
{
    gchar **each = g_strsplit_set(words ? words : "", " \t", -1);
    size_t length = strlen(markup);
    /* At most one mark of 7 bytes around every byte. */
    char *out = (char *)checkedMalloc(length * 8 + 1);
    if (!out) {
        debugf("Conversation:  Unable to allocate the marked text.\n");
        g_strfreev(each);
        return NULL;
    }
    size_t o = 0;
    for (const char *p = markup; *p;) {
        if (p[0] == '<' && p[1] == '<') {
            out[o++] = *p++;
            out[o++] = *p++;
            continue;
        }
        if (*p == '<') {
            const char *close = strchr(p, '>');
            size_t n = close ? (size_t)(close - p) + 1 : strlen(p);
            memcpy(out + o, p, n);
            o += n;
            p += n;
            continue;
        }
        size_t n = wordAt(p, each);
        if (n && !memchr(p, '<', n)) {
            memcpy(out + o, "<u>", 3);
            memcpy(out + o + 3, p, n);
            memcpy(out + o + 3 + n, "</u>", 4);
            o += n + 7;
            p += n;
            continue;
        }
        out[o++] = *p++;
    }
    out[o] = 0;
    g_strfreev(each);
    return out;
}
