/* Transcript text: libpurple delivers HTML (XHTML-IM wrapped in html, body
 * and p; escaped plain text with "<BR>"), the viewer reads its own markup.
 * Passing one as the other would show entities as written and let a peer
 * inject the viewer's colour, list and centring tags, so only the formats
 * the transcript keeps are translated and everything else becomes text.
 *
 * [SECTION] Growing buffer
 * [SECTION] Tags
 * [SECTION] Conversion
 * [SECTION] Aliases and typed text */
#include "imwin.h"

#include "debug.h"
#include "memorycheck.h"

#include <purple.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

/* [SECTION] Growing buffer */

typedef struct _Text {
    char *bytes;
    size_t length;
    size_t size;
    BOOL failed;
} Text;

static void appendBytes(Text *t, const char *bytes, size_t length)
{
    if (t->failed)
        return;
    if (t->length + length + 1 > t->size) {
        size_t size = t->size ? t->size : 64;
        while (size < t->length + length + 1)
            size *= 2;
        char *grown = (char *)checkedRealloc(t->bytes, size);
        if (!grown) {
            t->failed = TRUE;
            return;
        }
        t->bytes = grown;
        t->size = size;
    }
    memcpy(t->bytes + t->length, bytes, length);
    t->length += length;
    t->bytes[t->length] = 0;
}

static void appendString(Text *t, const char *s)
{
    appendBytes(t, s, strlen(s));
}

/* Text for the viewer: its only escape is "<<". */
static void appendLiteral(Text *t, const char *bytes, size_t length)
{
    const char *end = bytes + length;
    while (bytes < end) {
        const char *lt = (const char *)memchr(bytes, '<', (size_t)(end - bytes));
        if (!lt) {
            appendBytes(t, bytes, (size_t)(end - bytes));
            return;
        }
        appendBytes(t, bytes, (size_t)(lt - bytes) + 1);
        appendBytes(t, "<", 1);
        bytes = lt + 1;
    }
}

/* The finished string, or null (logged) when it could not be grown. */
static char *finish(Text *t, const char *what)
{
    if (!t->failed && !t->bytes)
        appendBytes(t, "", 0);
    if (t->failed) {
        debugf("Conversation:  Unable to allocate the %s.\n", what);
        checkedFree(t->bytes);
        return NULL;
    }
    return t->bytes;
}

/* [SECTION] Tags */

#define FMT_BOLD 0
#define FMT_ITALIC 1
#define FMT_UNDERLINE 2
#define FMT_COUNT 3
#define SPAN_DEPTH 64

static const char *const openTags[FMT_COUNT] = {"<b>", "<i>", "<u>"};
static const char *const closeTags[FMT_COUNT] = {"</b>", "</i>", "</u>"};

/* A tag as read: its name, whether it ends an element, and its attributes'
 * bytes (up to the closing ">"). */
typedef struct _Tag {
    char name[16];
    BOOL end;
    BOOL selfClosing;           /* "<x/>": opens nothing */
    const char *attributes;
    size_t attributesLength;
} Tag;

/* The end of the tag beginning at p ("<"), past its ">"; null when p does
 * not begin a tag. Quoted attribute values may hold ">". */
static const char *scanTag(const char *p, Tag *tag)
{
    const char *q = p + 1;
    memset(tag, 0, sizeof *tag);
    if (strncmp(q, "!--", 3) == 0) {
        const char *close = strstr(q + 3, "-->");
        return close ? close + 3 : NULL;
    }
    if (*q == '/') {
        tag->end = TRUE;
        q++;
    }
    if (!isalpha((unsigned char)*q) && !(*q == '!' && !tag->end) && !(*q == '?' && !tag->end))
        return NULL;
    /* A name too long for any tag kept reads as empty: dropped. */
    size_t n = 0;
    BOOL overlong = FALSE;
    for (; *q && !isspace((unsigned char)*q) && *q != '>' && *q != '/'; q++) {
        if (n + 1 < sizeof tag->name)
            tag->name[n++] = (char)tolower((unsigned char)*q);
        else
            overlong = TRUE;
    }
    tag->name[overlong ? 0 : n] = 0;
    tag->attributes = q;
    char quote = 0;
    for (; *q; q++) {
        if (quote) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            tag->attributesLength = (size_t)(q - tag->attributes);
            tag->selfClosing = q > tag->attributes && q[-1] == '/';
            return q + 1;
        }
    }
    return NULL;
}

static BOOL named(const Tag *tag, const char *a, const char *b)
{
    return strcmp(tag->name, a) == 0 || (b && strcmp(tag->name, b) == 0);
}

/* The formats a style attribute turns on, as a bit mask. */
static unsigned styleFormats(const Tag *tag)
{
    char attrs[512];
    size_t n = tag->attributesLength < sizeof attrs - 1 ? tag->attributesLength : sizeof attrs - 1;
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        if (!isspace((unsigned char)tag->attributes[i]))
            attrs[k++] = (char)tolower((unsigned char)tag->attributes[i]);
    attrs[k] = 0;
    const char *style = strstr(attrs, "style=");
    if (!style)
        return 0;
    unsigned mask = 0;
    const char *weight = strstr(style, "font-weight:");
    if (weight && (strncmp(weight + 12, "bold", 4) == 0 || strncmp(weight + 12, "bolder", 6) == 0 ||
                   (weight[12] >= '6' && weight[12] <= '9' && weight[13] == '0' && weight[14] == '0')))
        mask |= 1u << FMT_BOLD;
    const char *slant = strstr(style, "font-style:");
    if (slant && (strncmp(slant + 11, "italic", 6) == 0 || strncmp(slant + 11, "oblique", 7) == 0))
        mask |= 1u << FMT_ITALIC;
    const char *decoration = strstr(style, "text-decoration:");
    if (decoration) {
        const char *value = decoration + 16;
        const char *stop = strpbrk(value, ";'\"");
        size_t len = stop ? (size_t)(stop - value) : strlen(value);
        for (const char *u = value; u + 9 <= value + len; u++)
            if (strncmp(u, "underline", 9) == 0)
                mask |= 1u << FMT_UNDERLINE;
    }
    return mask;
}

/* [SECTION] Conversion */

/* Nesting counts of the three formats; the viewer's tags only switch a
 * format on and off, so a tag is written when a count leaves or reaches 0. */
typedef struct _Formats {
    int depth[FMT_COUNT];
    unsigned spans[SPAN_DEPTH]; /* what each open span turned on */
    int spanTop;
    int spanOverflow;           /* spans opened beyond the stack */
    BOOL wroteText;
    BOOL pendingBreak;          /* a paragraph ended; a break goes before more text */
} Formats;

static void formatOn(Text *t, Formats *f, int which)
{
    if (f->depth[which]++ == 0)
        appendString(t, openTags[which]);
}

static void formatOff(Text *t, Formats *f, int which)
{
    if (f->depth[which] > 0 && --f->depth[which] == 0)
        appendString(t, closeTags[which]);
}

static void beforeText(Text *t, Formats *f)
{
    if (f->pendingBreak)
        appendString(t, "<br>");
    f->pendingBreak = FALSE;
    f->wroteText = TRUE;
}

static void applyTag(Text *t, Formats *f, const Tag *tag)
{
    int which = -1;
    if (named(tag, "b", "strong"))
        which = FMT_BOLD;
    else if (named(tag, "i", "em"))
        which = FMT_ITALIC;
    else if (named(tag, "u", NULL))
        which = FMT_UNDERLINE;
    if (which >= 0) {
        if (tag->selfClosing)
            return;
        if (tag->end)
            formatOff(t, f, which);
        else
            formatOn(t, f, which);
    } else if (named(tag, "br", NULL)) {
        beforeText(t, f);
        appendString(t, "<br>");
    } else if (named(tag, "p", "div")) {
        if (f->wroteText)
            f->pendingBreak = TRUE;
    } else if (named(tag, "span", NULL) && !tag->selfClosing) {
        if (!tag->end) {
            unsigned mask = styleFormats(tag);
            if (f->spanTop < SPAN_DEPTH) {
                f->spans[f->spanTop++] = mask;
                for (int k = 0; k < FMT_COUNT; k++)
                    if (mask & (1u << k))
                        formatOn(t, f, k);
            } else {
                f->spanOverflow++;
            }
        } else if (f->spanOverflow > 0) {
            f->spanOverflow--;
        } else if (f->spanTop > 0) {
            unsigned mask = f->spans[--f->spanTop];
            for (int k = FMT_COUNT - 1; k >= 0; k--)
                if (mask & (1u << k))
                    formatOff(t, f, k);
        }
    }
}

char *convertMessageMarkup(const char *html)
{
    Text t = {};
    Formats f = {};
    const char *p = html ? html : "";
    while (*p) {
        const char *run = p;
        while (*p && *p != '<' && *p != '&')
            p++;
        if (p > run) {
            beforeText(&t, &f);
            appendLiteral(&t, run, (size_t)(p - run));
        }
        if (*p == '<') {
            Tag tag;
            const char *after = scanTag(p, &tag);
            if (after) {
                applyTag(&t, &f, &tag);
                p = after;
            } else {
                beforeText(&t, &f);
                appendString(&t, "<<");
                p++;
            }
        } else if (*p == '&') {
            int length = 0;
            const char *decoded = purple_markup_unescape_entity(p, &length);
            beforeText(&t, &f);
            if (decoded && length > 0) {
                appendLiteral(&t, decoded, strlen(decoded));
                p += length;
            } else {
                appendBytes(&t, "&", 1);
                p++;
            }
        }
    }
    for (int k = FMT_COUNT - 1; k >= 0; k--)
        if (f.depth[k] > 0)
            appendString(&t, closeTags[k]);
    return finish(&t, "transcript text of a message");
}

/* [SECTION] Aliases and typed text */

char *escapeViewerText(const char *text)
{
    Text t = {};
    if (text)
        appendLiteral(&t, text, strlen(text));
    return finish(&t, "transcript text of an alias");
}

/* Bidirectional embeddings, overrides, isolates and marks: U+061C,
 * U+200E, U+200F, U+202A..U+202E, U+2066..U+2069. */
static BOOL turnsDirection(gunichar c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

char *plainDisplayText(const char *text)
{
    if (!text)
        text = "";
    Text t = {};
    const char *end = text + strlen(text);
    for (const char *at = text; at < end;) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == (gunichar)-1 || c == (gunichar)-2) {
            appendString(&t, "\xEF\xBF\xBD");
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            appendString(&t, " ");
        else if (!turnsDirection(c))
            appendBytes(&t, at, (size_t)(next - at));
        at = next;
    }
    return finish(&t, "display text of a name");
}

char *typedTextToHtml(const char *text)
{
    gchar *escaped = purple_markup_escape_text(text ? text : "", -1);
    gchar *html = escaped ? purple_strdup_withhtml(escaped) : NULL;
    char *copy = html ? (char *)checkedStrdup(html) : NULL;
    if (!copy)
        debugf("Conversation:  Unable to allocate the message to send.\n");
    g_free(escaped);
    g_free(html);
    return copy;
}
