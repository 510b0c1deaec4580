/* The viewer's two compilers, markup and plain text, which turn a window
 * text into a display list (see rova_displaylist.h). A transcript is set
 * whole after every message, so the markup compiler goes on from the last
 * place up to which a longer text cannot compile differently.
 *
 * [SECTION] Display-list storage
 * [SECTION] Double-byte lead bytes
 * [SECTION] Tags
 * [SECTION] Block actions
 * [SECTION] Markup compiler
 * [SECTION] Plain-text compiler */
#include "rova_displaylist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pmmsgbox.h"
#include "pmsem.h"
#include "pmwin.h"

/* [SECTION] Display-list storage */

ULONG displayListCapacity(ULONG textLength)
{
    /* Eight bytes per character cover every pair of a one-character word
     * and a line break; the two bytes beyond the first header and the
     * terminating 0 are for a last one-character word after such pairs,
     * which has no line break to share its cost with. */
    uint64_t size = 8 * (uint64_t)(textLength < 16 ? 16 : textLength) + PARA_HEADER_SIZE + 1 + 2;
    // The sum is formed in 64 bits, so a huge length is capped here instead of wrapping to a tiny
    // block. An empty text gets 8 * 16 + 5 + 1 + 2 = 136 bytes.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ULONG)size;
}

ULONG recordSize(const UCHAR *rec)
{
    switch (rec[0]) {
    case REC_END:
        // A walk over the list has to stop at REC_END itself, since stepping by 0 would stay on
        // the same record forever.
        return 0;
    case REC_BULLET:
    case REC_FORMAT:
        return 2;
    case REC_NUMBER:
        return 1 + NUM_TEXT + rec[1 + NUM_LENGTH];
    case REC_PARAGRAPH:
        return 1 + PARA_HEADER_SIZE;
    case REC_LINEWORD:
    case REC_WORD:
        // The length is read from the record, so it must be stored before anyone steps over the
        // word. A five-byte word takes 1 + 8 + 5 = 14 bytes.
        return 1 + WORD_HEADER_SIZE + getShort(rec + 1 + WH_LENGTH);
    case REC_COLOR:
        return 4;
    default:
        return 1;
    }
}

/* Make room for bytes more; a block too small for the text is enlarged
 * rather than overrun, by half again so that a transcript growing line by
 * line is copied a bounded number of times. */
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

/* A paragraph header at the end of buf; *header gets its offset. */
static BOOL putHeader(DisplayBuffer *buf, SHORT indent, UCHAR flags, ULONG *header)
{
    if (!reserve(buf, PARA_HEADER_SIZE))
        return FALSE;
    UCHAR *h = buf->list + buf->length;
    putShort(h + PH_INDENT, (USHORT)indent);
    putShort(h + PH_FIRSTLINEWIDTH, 0);
    h[PH_FLAGS] = flags;
    *header = buf->length;
    buf->length += PARA_HEADER_SIZE;
    return TRUE;
}

static BOOL putParagraph(DisplayBuffer *buf, SHORT indent, UCHAR flags, ULONG *header)
{
    return putByte(buf, REC_PARAGRAPH) && putHeader(buf, indent, flags, header);
}

static void addIndent(DisplayBuffer *buf, ULONG header, int delta)
{
    UCHAR *h = buf->list + header + PH_INDENT;
    // The field is stored unsigned but means a signed number, so it is widened through SHORT
    // before adding. An indent of 0 less 45 is stored as 0xFFD3 and reads back as -45.
    putShort(h, (USHORT)(SHORT)((SHORT)getShort(h) + delta));
}

/* A word record with an empty word; *word gets the offset of its header.
 * Blanks beyond what the header holds go into empty words in front. */
static BOOL beginWord(DisplayBuffer *buf, ULONG spaces, ULONG *word)
{
    // The loop body runs at least once, so a word without blanks still gets its record. For 70000
    // blanks it writes an empty word with 65535 spaces and then the open word with the remaining
    // 4465; *word ends up at the last one.
    do {
        ULONG here = spaces > WORD_MAX ? WORD_MAX : spaces;
        if (!reserve(buf, 1 + WORD_HEADER_SIZE))
            return FALSE;
        UCHAR *w = buf->list + buf->length;
        w[0] = REC_WORD;
        putShort(w + 1 + WH_SPACES, (USHORT)here);
        putShort(w + 1 + WH_SPACEWIDTH, 0);
        putShort(w + 1 + WH_LENGTH, 0);
        putShort(w + 1 + WH_WIDTH, 0);
        *word = buf->length + 1;
        buf->length += 1 + WORD_HEADER_SIZE;
        spaces -= here;
    } while (spaces > 0);
    return TRUE;
}

static void endWord(DisplayBuffer *buf, ULONG word)
{
    // The length is whatever lies between the word header and the end of the buffer, so this must
    // run before another record is appended. putWordByte keeps the result within 16 bits.
    putShort(buf->list + word + WH_LENGTH, (USHORT)(buf->length - word - WORD_HEADER_SIZE));
}

/* Bytes of the UTF-8 character that c begins. */
static ULONG utf8Length(UCHAR c)
{
    if (c >= 0xC0 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    // Continuation bytes count as 1 as well, because the room for them was already checked at the
    // byte that begins the character.
    return 1;
}

/* Append c to the open word, continuing it in a new word record when the
 * header's length is used up; a character that would not fit whole moves
 * to the new record. */
static BOOL putWordByte(DisplayBuffer *buf, ULONG *word, UCHAR c)
{
    ULONG used = buf->length - *word - WORD_HEADER_SIZE;
    // With 65533 bytes used, a two-byte character still fits exactly, but a three-byte one would
    // reach 65536 and so starts a new record with no leading spaces. Its later bytes then follow
    // it there.
    if (used + utf8Length(c) > WORD_MAX) {
        endWord(buf, *word);
        if (!beginWord(buf, 0, word))
            return FALSE;
    }
    return putByte(buf, c);
}

/* Terminate the list and shrink its block; null (and the block freed) on
 * failure. */
static UCHAR *finishList(DisplayBuffer *buf, ULONG *length)
{
    if (!putByte(buf, REC_END)) {
        free(buf->list);
        return NULL;
    }
    UCHAR *shrunk = (UCHAR *)realloc(buf->list, buf->length);
    // The old block is still allocated when realloc fails, and the caller has given it up, so it
    // is freed here before null is returned.
    if (!shrunk) {
        free(buf->list);
        return NULL;
    }
    *length = buf->length - 1;
    return shrunk;
}

/* [SECTION] Double-byte lead bytes */

static DBCSEnvQuery leadByteQuery;
// May be null, in which case a failed query is reported only through the return value.
static MessageBoxCall leadByteMessageBox;

void setLeadByteSource(DBCSEnvQuery query, MessageBoxCall messageBox)
{
    leadByteQuery = query;
    leadByteMessageBox = messageBox;
}

BOOL queryLeadByteRanges(UCHAR ranges[12])
{
    memset(ranges, 0, 12);
    if (!leadByteQuery)
        return TRUE;
    ULONG country[2] = {0, 0}; /* the current country and code page */
    if (leadByteQuery(12, country, (PCHAR)ranges) != NO_ERROR) {
        // The failed call may have filled part of the buffer, so it is cleared again to keep the
        // promise of an empty result.
        memset(ranges, 0, 12);
        if (leadByteMessageBox)
            leadByteMessageBox(HWND_DESKTOP, HWND_DESKTOP, "DosQueryDBCSEnv failed",
                               "Debugging information", 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        return FALSE;
    }
    return TRUE;
}

BOOL isDBCSLeadChar(UCHAR c)
{
    UCHAR ranges[12];
    // The return value can be ignored: after a failure the ranges are all zero and the loop below
    // finds no lead byte. The ranges are queried afresh on every call.
    queryLeadByteRanges(ranges);
    for (int i = 0; i < 12; i += 2) {
        if (ranges[i] == 0 && ranges[i + 1] == 0)
            break;
        if (c >= ranges[i] && c <= ranges[i + 1])
            return TRUE;
    }
    return FALSE;
}

/* [SECTION] Tags */

void initParseFormat(ParseFormat *state)
{
    memset(state, 0, sizeof *state);
    state->color = COLOR_DEFAULT;
    // 0 is a valid stack index, so -1 marks that no list is open. bulletDepth also starts at -1,
    // which makes the first bulleted list depth 0 and gives it bullet style 0.
    state->listTop = -1;
    state->bulletDepth = -1;
}

static BOOL isBlank(UCHAR c)
{
    // The 0 byte is not a blank, which is what stops the skipping loops at the end of the text.
    // The control characters below 32 do count as blanks.
    return c >= 1 && c <= 32;
}

static const UCHAR *nameEnd(const UCHAR *name)
{
    // The test for > 32 also stops at the text's 0 byte. Anything after a blank inside the tag is
    // not part of the name and is passed over later by skipTag.
    while (*name > 32 && *name != '>')
        name++;
    return name;
}

/* The name of len bytes equals word (lower case) when A to Z are taken as
 * lower case. */
static BOOL nameIs(const UCHAR *name, size_t len, const char *word)
{
    // Comparing lengths first keeps "h" from matching "h1" and bounds the loop for both strings.
    if (strlen(word) != len)
        return FALSE;
    for (size_t i = 0; i < len; i++) {
        UCHAR c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = (UCHAR)(c - 'A' + 'a');
        if (c != (UCHAR)word[i])
            return FALSE;
    }
    return TRUE;
}

static int hexDigit(UCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Read [p, end) as strtol does in base 16 with the window system's 32-bit
 * LONG (sign, "0x", saturation); FALSE unless it takes every byte. An
 * empty text reads as 0, as strtol gives for it. */
static BOOL readHex(const UCHAR *p, const UCHAR *end, LONG *value)
{
    if (p == end) {
        *value = 0;
        return TRUE;
    }
    BOOL negative = FALSE;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // The prefix is skipped only when a hex digit follows it. Otherwise the 0 is read as a digit
    // and the x then makes the whole text invalid.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0)
        p += 2;
    if (p == end || hexDigit(*p) < 0)
        return FALSE;
    uint64_t v = 0;
    for (; p < end; p++) {
        int d = hexDigit(*p);
        if (d < 0)
            return FALSE;
        v = v * 16 + (uint64_t)d;
        // Holding v just above the limit keeps the multiplication within 64 bits however many
        // digits follow, while the rest of the text is still checked for bad characters.
        if (v > 0x80000000u)
            v = 0x80000001u; /* saturated: only its side of the range matters */
    }
    if (negative)
        *value = v > 0x80000000u ? INT32_MIN : (LONG)(0 - (int64_t)v);
    else
        *value = v > 0x7FFFFFFFu ? INT32_MAX : (LONG)v;
    return TRUE;
}

// Only the state changes here; the list is written by the caller, which compares format and colour
// with what is in force and hands a block code to setFormat. An unknown name changes nothing. The
// returned pointer is at the end of the name, not past the '>'.
PCSZ parseTagStart(PCSZ name, ParseFormat *state)
{
    const UCHAR *n = (const UCHAR *)name;
    const UCHAR *end = nameEnd(n);
    size_t len = (size_t)(end - n);

    if (len >= 1 && n[0] == '#') {
        LONG color;
        // A value that is not hex throughout leaves the current colour alone. "#" with nothing
        // after it reads as 0 and sets colour 0.
        if (readHex(n + 1, end, &color))
            state->color = color;
    } else if (nameIs(n, len, "b")) {
        state->format |= FMT_BOLD;
    } else if (nameIs(n, len, "i")) {
        state->format |= FMT_ITALIC;
    } else if (nameIs(n, len, "u")) {
        state->format |= FMT_UNDERLINE;
    } else if (nameIs(n, len, "h") || nameIs(n, len, "h1") || nameIs(n, len, "h2")) {
        state->format |= FMT_HEADING;
        // BLK_BR breaks the paragraph unconditionally, so it is requested only when there is text
        // in front of the heading. A heading at the start of a paragraph uses that paragraph.
        if (state->paraFlags & PF_TEXT)
            state->blockCode = BLK_BR;
    } else if (nameIs(n, len, "h3")) {
        // This is the same bit that "b" sets, and it is not counted, so either end tag switches
        // bold off however many start tags came before.
        state->format |= FMT_BOLD;
    } else if (nameIs(n, len, "p")) {
        state->blockCode = BLK_P;
    } else if (nameIs(n, len, "br")) {
        state->blockCode = BLK_BR;
    } else if (nameIs(n, len, "li") || nameIs(n, len, "*")) {
        state->blockCode = BLK_ITEM;
    } else if (nameIs(n, len, "dl")) {
        state->blockCode = BLK_DL;
    } else if (nameIs(n, len, "ol")) {
        state->blockCode = BLK_OL;
    } else if (nameIs(n, len, "ul")) {
        state->blockCode = BLK_UL;
    } else if (nameIs(n, len, "dt")) {
        state->blockCode = BLK_DT;
    } else if (nameIs(n, len, "dd")) {
        state->blockCode = BLK_DD;
    } else if (nameIs(n, len, "center")) {
        state->blockCode = BLK_CENTER;
    }
    return (PCSZ)end;
}

PCSZ parseTagEnd(PCSZ name, ParseFormat *state)
{
    const UCHAR *n = (const UCHAR *)name;
    const UCHAR *end = nameEnd(n);
    size_t len = (size_t)(end - n);

    if (nameIs(n, len, "#")) {
        // Colours are not nested: the end tag goes back to the default colour, not to the one in
        // force before the last start tag.
        state->color = COLOR_DEFAULT;
    } else if (nameIs(n, len, "b")) {
        state->format &= (UCHAR)~FMT_BOLD;
    } else if (nameIs(n, len, "i")) {
        state->format &= (UCHAR)~FMT_ITALIC;
    } else if (nameIs(n, len, "u")) {
        state->format &= (UCHAR)~FMT_UNDERLINE;
    } else if (nameIs(n, len, "h") || nameIs(n, len, "h1") || nameIs(n, len, "h2")) {
        state->format &= (UCHAR)~FMT_HEADING;
        if (state->paraFlags & PF_TEXT)
            state->blockCode = BLK_BR;
    } else if (nameIs(n, len, "h3")) {
        state->format &= (UCHAR)~FMT_BOLD;
    } else if (nameIs(n, len, "dl")) {
        state->blockCode = BLK_ENDDL;
    } else if (nameIs(n, len, "ol")) {
        state->blockCode = BLK_ENDOL;
    } else if (nameIs(n, len, "ul")) {
        state->blockCode = BLK_ENDUL;
    } else if (nameIs(n, len, "center")) {
        state->blockCode = BLK_ENDCENTER;
    }
    return (PCSZ)end;
}

/* [SECTION] Block actions */

static void openList(ParseFormat *state, SHORT entry)
{
    // The bound keeps listTop at 31 or below, the last index of listStack.
    if (state->listTop < LIST_DEPTH - 1)
        state->listStack[++state->listTop] = entry;
}

static void closeList(ParseFormat *state)
{
    // An end tag with no list open is ignored here, so listTop does not fall below -1.
    if (state->listTop >= 0)
        state->listStack[state->listTop--] = 0;
}

static BOOL putItemMark(ParseFormat *state, DisplayBuffer *buf)
{
    // Entries of 0 or more belong to numbered lists and hold the items so far; the bulleted and
    // definition markers are negative. The first item after "ol" turns 0 into 1 and writes the
    // text "1." in a record of 1 + 2 + 2 = 5 bytes.
    if (state->listTop >= 0 && state->listStack[state->listTop] >= 0) {
        SHORT *entry = &state->listStack[state->listTop];
        *entry = (SHORT)(*entry + 1);
        char text[16];
        int n = snprintf(text, sizeof text, "%d.", *entry);
        if (!reserve(buf, 1 + NUM_TEXT + (ULONG)n))
            return FALSE;
        UCHAR *r = buf->list + buf->length;
        r[0] = REC_NUMBER;
        r[1 + NUM_LENGTH] = (UCHAR)n;
        r[1 + NUM_WIDTH] = 0;
        memcpy(r + 1 + NUM_TEXT, text, (size_t)n);
        buf->length += 1 + NUM_TEXT + (ULONG)n;
        // A number counts as text, so an item tag directly after an empty item still begins a new
        // paragraph.
        state->paraFlags |= PF_TEXT;
        return TRUE;
    }
    // Styles repeat every four levels: depth 4 uses style 0 again. Outside any bulleted list the
    // depth is -1, and -1 % 4 stays -1, the style that draws nothing.
    return putByte(buf, REC_BULLET) && putByte(buf, (UCHAR)(signed char)(state->bulletDepth % 4));
}

BOOL setFormat(ParseFormat *state, DisplayBuffer *buf, ULONG *header)
{
    // The indent is read before a new header is written, because *header moves with it and the new
    // paragraph inherits the old one's indent.
    SHORT indent = (SHORT)getShort(buf->list + *header + PH_INDENT);
    UCHAR code = state->blockCode;
    // The action is cleared at once so that the next inline tag does not carry it out again.
    state->blockCode = 0;

    // Codes without BLK_IFTEXT always break. The others reuse a paragraph that is still empty, so
    // "ul" directly followed by "li" gives one paragraph, not two. PF_CENTER and PHF_CENTERED are
    // the same bit, so the flag can be copied straight into the header.
    if ((state->paraFlags & PF_TEXT) || !(code & BLK_IFTEXT)) {
        if (!putParagraph(buf, indent, state->paraFlags & PF_CENTER, header))
            return FALSE;
        state->paraFlags &= (UCHAR)~PF_TEXT;
    }
    // Gives back the indent that a "dt" took away. With "dl" the indent is 45, "dt" lowers it to 0
    // for the term, and "dd" starts a paragraph that inherits 0 and is raised to 45 here.
    if (state->paraFlags & PF_TERMINDENT) {
        state->paraFlags &= (UCHAR)~PF_TERMINDENT;
        addIndent(buf, *header, LIST_INDENT);
    }
    switch (code & 0x7F) {
    case BLK_DL & 0x7F:
        openList(state, LIST_DEFINITION);
        addIndent(buf, *header, LIST_INDENT);
        break;
    case BLK_OL & 0x7F:
        openList(state, 0);
        addIndent(buf, *header, LIST_INDENT);
        break;
    case BLK_UL & 0x7F:
        openList(state, LIST_BULLETED);
        addIndent(buf, *header, LIST_INDENT);
        state->bulletDepth = (SHORT)(state->bulletDepth + 1);
        break;
    case BLK_ENDDL & 0x7F:
    case BLK_ENDOL & 0x7F:
        closeList(state);
        addIndent(buf, *header, -LIST_INDENT);
        break;
    case BLK_ENDUL & 0x7F:
        state->bulletDepth = (SHORT)(state->bulletDepth - 1);
        closeList(state);
        addIndent(buf, *header, -LIST_INDENT);
        break;
    case BLK_ITEM & 0x7F:
        if (!putItemMark(state, buf))
            return FALSE;
        break;
    case BLK_P:
        // The break above has already begun a paragraph, so this second one leaves it empty in
        // front of the text that follows.
        if (!putParagraph(buf, indent, state->paraFlags & PF_CENTER, header))
            return FALSE;
        break;
    case BLK_CENTER & 0x7F:
        state->paraFlags |= PF_CENTER;
        // Overwriting the whole flags byte loses nothing, since the format bits beside it are
        // filled in only by measuring.
        buf->list[*header + PH_FLAGS] = PHF_CENTERED;
        break;
    case BLK_ENDCENTER & 0x7F:
        state->paraFlags &= (UCHAR)~PF_CENTER;
        buf->list[*header + PH_FLAGS] = 0;
        break;
    case BLK_DT & 0x7F:
        // Outside a definition list the tag does no more than break the paragraph, so the indent
        // is lowered only where a "dl" has raised it.
        if (state->listTop >= 0 && state->listStack[state->listTop] == LIST_DEFINITION) {
            addIndent(buf, *header, -LIST_INDENT);
            state->paraFlags |= PF_TERMINDENT;
        }
        break;
    default:
        break;
    }
    return TRUE;
}

/* [SECTION] Markup compiler */

/* Skip whitespace, adding one to *count per byte and one per CR LF pair. */
static const UCHAR *skipBlanks(const UCHAR *p, ULONG *count)
{
    while (isBlank(*p)) {
        p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        (*count)++;
    }
    return p;
}

/* Skip whitespace after a block tag: only blanks after its last line end
 * count, since the block already broke the line. */
static const UCHAR *skipBlanksAfterBlock(const UCHAR *p, ULONG *count)
{
    // For a line end followed by two blanks the count finishes at 2: the line end resets it and
    // the blanks after it add up.
    for (; isBlank(*p); p++)
        *count = (*p == '\r' || *p == '\n') ? 0 : *count + 1;
    return p;
}

static const UCHAR *skipTag(const UCHAR *p)
{
    while (*p && *p != '>')
        p++;
    // An unclosed tag swallows the rest of the text, and the pointer then stays on the 0 byte so
    // that the caller's loop ends.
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
        if (!putHeader(buf, 0, 0, &header))
            return FALSE;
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

/* A whole text is a grown text compiled from its start. */
UCHAR *parseSTFtext(UCHAR *list, ULONG capacity, PCSZ text, ULONG *length)
{
    DisplayBuffer buf = {list, capacity, 0};
    MarkupPoint point;
    initMarkupPoint(&point);
    if (!compileMarkupFrom(&buf, text, &point)) {
        free(buf.list);
        return NULL;
    }
    return finishList(&buf, length);
}

/* [SECTION] Plain-text compiler */

UCHAR *parseText(UCHAR *list, ULONG capacity, PCSZ text, ULONG *length)
{
    DisplayBuffer buf = {list, capacity, 0};
    ULONG header, word = 0;
    ULONG spaces = 0, column = 0;
    BOOL inWord = FALSE;

    if (!putHeader(&buf, 0, 0, &header))
        goto failed;
    for (const UCHAR *p = (const UCHAR *)text; *p; p++) {
        UCHAR c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                endWord(&buf, word);
            inWord = FALSE;
        }
        if (c == ' ') {
            spaces++;
            column++;
        } else if (c == '\t') {
            ULONG n = 8 - column % 8;
            spaces += n;
            column += n;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && p[1] == '\n')
                p++;
            spaces = 0;
            column = 0;
            if (!putParagraph(&buf, 0, 0, &header))
                goto failed;
        } else {
            if (!inWord) {
                if (!beginWord(&buf, spaces, &word))
                    goto failed;
                spaces = 0;
                inWord = TRUE;
            }
            if (!putWordByte(&buf, &word, c))
                goto failed;
            /* Tab stops count characters: a UTF-8 continuation byte
             * adds none. */
            if ((c & 0xC0) != 0x80)
                column++;
        }
    }
    if (inWord)
        endWord(&buf, word);
    return finishList(&buf, length);

failed:
    free(buf.list);
    return NULL;
}
