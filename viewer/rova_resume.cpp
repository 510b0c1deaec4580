/* The markup compile that can go on where an earlier one stood. The
 * transcript is set whole after every message, so the viewer compiles
 * only what was added: it keeps the state of the last place up to which
 * the text cannot compile differently when it grows, and goes on from
 * there. The grammar is parseSTFtext's; the tests and the fuzz target hold
 * the two to the same output. */
#include "rova.h"

#include <stdlib.h>
#include <string.h>

/* Room for bytes more; the list grows by half again so that a transcript
 * growing line by line is copied a bounded number of times. */
static BOOL reserve(DisplayBuffer *buf, ULONG bytes)
{
    if (bytes <= buf->capacity - buf->length)
        return TRUE;
    uint64_t need = (uint64_t)buf->length + bytes;
    uint64_t size = need + need / 2 + 64;
    if (need > 0xFFFFFFFFu)
        return FALSE;
    if (size > 0xFFFFFFFFu)
        size = need;
    UCHAR *grown = (UCHAR *)realloc(buf->list, (size_t)size);
    if (!grown)
        return FALSE;
    buf->list = grown;
    buf->capacity = (ULONG)size;
    return TRUE;
}

static BOOL putByte(DisplayBuffer *buf, UCHAR c)
{
    if (!reserve(buf, 1))
        return FALSE;
    buf->list[buf->length++] = c;
    return TRUE;
}

static BOOL putColor(DisplayBuffer *buf, LONG color)
{
    if (color == COLOR_DEFAULT)
        return putByte(buf, REC_DEFCOLOR);
    return putByte(buf, REC_COLOR) && putByte(buf, (UCHAR)color) &&
           putByte(buf, (UCHAR)(color >> 8)) && putByte(buf, (UCHAR)(color >> 16));
}

/* An empty word; blanks beyond what one header holds go into empty words
 * in front of it. *word gets the offset of its header. */
static BOOL beginWord(DisplayBuffer *buf, ULONG spaces, ULONG *word)
{
    do {
        ULONG here = spaces > WORD_MAX ? WORD_MAX : spaces;
        if (!reserve(buf, 1 + WORD_HEADER_SIZE))
            return FALSE;
        UCHAR *w = buf->list + buf->length;
        memset(w, 0, 1 + WORD_HEADER_SIZE);
        w[0] = REC_WORD;
        putShort(w + 1 + WH_SPACES, (USHORT)here);
        *word = buf->length + 1;
        buf->length += 1 + WORD_HEADER_SIZE;
        spaces -= here;
    } while (spaces > 0);
    return TRUE;
}

static void endWord(DisplayBuffer *buf, ULONG word)
{
    putShort(buf->list + word + WH_LENGTH, (USHORT)(buf->length - word - WORD_HEADER_SIZE));
}

static ULONG utf8Length(UCHAR c)
{
    if (c >= 0xC0 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    return 1;
}

/* A word that outgrows its header goes on in a new record; a character
 * that would not fit whole moves there. */
static BOOL putWordByte(DisplayBuffer *buf, ULONG *word, UCHAR c)
{
    ULONG used = buf->length - *word - WORD_HEADER_SIZE;
    if (used + utf8Length(c) > WORD_MAX) {
        endWord(buf, *word);
        if (!beginWord(buf, 0, word))
            return FALSE;
    }
    return putByte(buf, c);
}

static BOOL isBlank(UCHAR c)
{
    return c >= 1 && c <= 32;
}

static const UCHAR *skipBlanks(const UCHAR *p, ULONG *count)
{
    while (isBlank(*p)) {
        p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        (*count)++;
    }
    return p;
}

/* After a block tag only the blanks after its last line end count. */
static const UCHAR *skipBlanksAfterBlock(const UCHAR *p, ULONG *count)
{
    for (; isBlank(*p); p++)
        *count = (*p == '\r' || *p == '\n') ? 0 : *count + 1;
    return p;
}

static const UCHAR *skipTag(const UCHAR *p)
{
    while (*p && *p != '>')
        p++;
    return *p ? p + 1 : p;
}

void initMarkupPoint(MarkupPoint *point)
{
    memset(point, 0, sizeof *point);
    initParseFormat(&point->state);
    point->writtenColor = COLOR_DEFAULT;
}

BOOL compileMarkupFrom(DisplayBuffer *buf, PCSZ text, MarkupPoint *point)
{
    ParseFormat state = point->state;
    ULONG header = point->header;
    UCHAR writtenFormat = point->writtenFormat;
    LONG writtenColor = point->writtenColor;
    const UCHAR *start = (const UCHAR *)text;
    const UCHAR *p = start + point->textOffset;

    buf->length = point->listLength;
    if (buf->length == 0) {
        if (!reserve(buf, PARA_HEADER_SIZE))
            return FALSE;
        memset(buf->list, 0, PARA_HEADER_SIZE);
        header = 0;
        buf->length = PARA_HEADER_SIZE;
    } else {
        putShort(buf->list + header + PH_INDENT, point->headerIndent);
        buf->list[header + PH_FLAGS] = point->headerFlags;
    }
    while (*p) {
        /* The word before ended on a byte of the text, having looked at
         * most at the one after it. */
        if (p[1]) {
            point->state = state;
            point->header = header;
            point->headerIndent = getShort(buf->list + header + PH_INDENT);
            point->headerFlags = buf->list[header + PH_FLAGS];
            point->writtenFormat = writtenFormat;
            point->writtenColor = writtenColor;
            point->textOffset = (ULONG)(p - start);
            point->listLength = buf->length;
        }
        ULONG spaces = 0;
        p = skipBlanks(p, &spaces);
        while (p[0] == '<' && p[1] != '<') {
            if (p[1] == '/')
                p = (const UCHAR *)parseTagEnd((PCSZ)p + 2, &state);
            else
                p = (const UCHAR *)parseTagStart((PCSZ)p + 1, &state);
            if (state.format != writtenFormat) {
                if (!putByte(buf, REC_FORMAT) || !putByte(buf, state.format))
                    return FALSE;
                writtenFormat = state.format;
            }
            if (state.color != writtenColor) {
                if (!putColor(buf, state.color))
                    return FALSE;
                writtenColor = state.color;
            }
            if (state.blockCode) {
                spaces = 0;
                if (!setFormat(&state, buf, &header))
                    return FALSE;
                p = skipBlanksAfterBlock(skipTag(p), &spaces);
            } else {
                p = skipBlanks(skipTag(p), &spaces);
            }
        }

        ULONG word;
        state.paraFlags |= PF_TEXT;
        if (!beginWord(buf, spaces, &word))
            return FALSE;
        if (*p && isDBCSLeadChar(*p)) {
            if (!putByte(buf, *p++))
                return FALSE;
            if (*p && !putByte(buf, *p++))
                return FALSE;
        } else {
            while (*p > 32) {
                if (*p == '<') {
                    if (p[1] != '<')
                        break;
                    p++;
                }
                if (!putWordByte(buf, &word, *p++))
                    return FALSE;
            }
        }
        endWord(buf, word);
    }
    if (!reserve(buf, 1))
        return FALSE;
    buf->list[buf->length] = REC_END;
    return TRUE;
}
