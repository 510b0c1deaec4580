/* The display list: the compiled form of a viewer text, and the two
 * compilers that build it.
 *
 * A display list is a byte sequence ended by a 0 byte (not counted in its
 * length). It starts with a paragraph header that has no record code in
 * front of it; after that come records, each introduced by a one-byte code.
 * Multi-byte fields are little-endian and unaligned, so read and write them
 * with getShort/putShort only.
 *
 *   code            bytes after the code
 *   REC_END         none: end of the list
 *   REC_BULLET      1: bullet style, signed; 0 to 3, negative draws nothing
 *   REC_NUMBER      1: text length n; 1: pixel width (measuring); n: text
 *   REC_PARAGRAPH   PARA_HEADER_SIZE: a paragraph header
 *   REC_LINEWORD    WORD_HEADER_SIZE + n: a word that begins a wrapped line
 *   REC_FORMAT      1: format index 0 to 15 (FMT_* bits)
 *   REC_COLOR       3: colour, blue, green, red
 *   REC_DEFCOLOR    none: the viewer's default text colour
 *   REC_WORD        WORD_HEADER_SIZE + n: one word
 * Any other code is a one-byte record without meaning.
 *
 * A word longer than WORD_MAX bytes is stored as several consecutive
 * words, the later ones with no leading spaces; a multi-byte UTF-8
 * character is never divided between them. More than WORD_MAX blanks in
 * front of a word are stored as empty words of WORD_MAX spaces each, in
 * front of the word that carries the rest. Step over every record with
 * recordSize, which reads the stored lengths. */
#ifndef ROVA_DISPLAYLIST_H
#define ROVA_DISPLAYLIST_H

#include "pmtypes.h"

#define REC_END 0x00
#define REC_BULLET 0x07
#define REC_NUMBER 0x08
#define REC_PARAGRAPH 0x0A
#define REC_LINEWORD 0x0D
#define REC_FORMAT 0x1D
#define REC_COLOR 0x1E
#define REC_DEFCOLOR 0x1F
#define REC_WORD 0x20

/* Paragraph header, at the start of the list and after REC_PARAGRAPH. */
#define PARA_HEADER_SIZE 5
#define PH_INDENT 0          /* signed 16-bit, pixels from the text area's left edge */
#define PH_FIRSTLINEWIDTH 2  /* unsigned 16-bit, width of the first line (layout) */
#define PH_FLAGS 4           /* PHF_* */
#define PHF_CENTERED 0x80
#define PHF_FORMATS 0x0F     /* OR of the format indexes in the paragraph (measuring) */

/* Word header, after REC_WORD and REC_LINEWORD; the word's bytes follow. */
#define WORD_HEADER_SIZE 8
#define WH_SPACES 0          /* whitespace characters in front of the word */
#define WH_SPACEWIDTH 2      /* their pixel width; in REC_LINEWORD the line's width */
#define WH_LENGTH 4          /* count of the word's bytes */
#define WH_WIDTH 6           /* pixel width of the word (measuring) */
#define WORD_MAX 65535

/* REC_NUMBER: the length byte, then the width byte, then the text. */
#define NUM_LENGTH 0
#define NUM_WIDTH 1
#define NUM_TEXT 2

/* Format index bits. */
#define FMT_BOLD 0x01
#define FMT_ITALIC 0x02
#define FMT_UNDERLINE 0x04
#define FMT_HEADING 0x08

/* The colour value that stands for the viewer's default text colour. */
#define COLOR_DEFAULT (-3)

/* Nesting depth of the lists the markup compiler keeps track of. */
#define LIST_DEPTH 32

static inline USHORT getShort(const UCHAR *p)
{
    return (USHORT)(p[0] | (p[1] << 8));
}

static inline void putShort(UCHAR *p, USHORT value)
{
    p[0] = (UCHAR)value;
    p[1] = (UCHAR)(value >> 8);
}

/* Size in bytes of the record at rec, its code included; 0 for REC_END. */
ULONG recordSize(const UCHAR *rec);

/* Storage a caller allocates for compiling a window text of textLength
 * bytes (the magic "STF!" included). */
ULONG displayListCapacity(ULONG textLength);

/* Compile a text into list, a block from malloc of capacity bytes. The
 * list is taken over: on success the returned block (list itself or a
 * reallocation of it) holds the display list, shrunk to *length + 1 bytes;
 * on failure the block has been freed and null is returned. A block of
 * displayListCapacity bytes is always large enough; a smaller one is
 * enlarged as needed. parseSTFtext takes the text after the magic "STF!";
 * parseText takes a whole plain text. Both read up to the text's 0 byte. */
UCHAR *parseSTFtext(UCHAR *list, ULONG capacity, PCSZ text, ULONG *length);
UCHAR *parseText(UCHAR *list, ULONG capacity, PCSZ text, ULONG *length);

/* The markup compiler's state during one run. */
typedef struct _ParseFormat {
    LONG color;         /* current text colour, COLOR_DEFAULT for the default */
    UCHAR format;       /* current format index */
    UCHAR blockCode;    /* block action of the tag just read (BLK_*), 0 for none */
    UCHAR paraFlags;    /* PF_* */
    SHORT listStack[LIST_DEPTH]; /* LIST_DEFINITION, LIST_BULLETED or items so far */
    SHORT listTop;      /* innermost open list, -1 for none */
    SHORT bulletDepth;  /* open bulleted lists minus one */
} ParseFormat;

#define PF_TEXT 0x01        /* a word or number since the paragraph began */
#define PF_TERMINDENT 0x02  /* the next paragraph is indented by a definition term */
#define PF_CENTER 0x80

#define LIST_DEFINITION (-2)
#define LIST_BULLETED (-1)

/* Block codes; BLK_IFTEXT breaks the paragraph only if it holds text. */
#define BLK_IFTEXT 0x80
#define BLK_DL 0x81
#define BLK_OL 0x82
#define BLK_UL 0x83
#define BLK_ENDDL 0x84
#define BLK_ENDOL 0x85
#define BLK_ENDUL 0x86
#define BLK_ITEM 0x87
#define BLK_P 0x09
#define BLK_BR 0x0A
#define BLK_CENTER 0x8B
#define BLK_ENDCENTER 0x8C
#define BLK_DT 0x8E
#define BLK_DD 0x8F

/* Pixels of indent per list level and after a definition term. */
#define LIST_INDENT 45

void initParseFormat(ParseFormat *state);

/* Read one tag name at name and update state; return where the name ends. */
PCSZ parseTagStart(PCSZ name, ParseFormat *state);
PCSZ parseTagEnd(PCSZ name, ParseFormat *state);

/* A display list being written: the block, its size and the bytes used. */
typedef struct _DisplayBuffer {
    UCHAR *list;
    ULONG capacity;
    ULONG length;
} DisplayBuffer;

/* Carry out state->blockCode at the end of buf; *header is the offset of
 * the current paragraph header and may move. FALSE if buf cannot grow. */
BOOL setFormat(ParseFormat *state, DisplayBuffer *buf, ULONG *header);

/* The compile's state at the start of a word (or of the tags in front of
 * it) whose bytes, and the byte after them, all lie in the text compiled:
 * a longer text with the same beginning compiles the same up to there. */
typedef struct _MarkupPoint {
    ParseFormat state;
    ULONG header;         /* offset of the current paragraph header */
    USHORT headerIndent;  /* the compiler's part of that header */
    UCHAR headerFlags;
    UCHAR writtenFormat;  /* the format and colour in force in the list */
    LONG writtenColor;
    ULONG textOffset;     /* in the text after the magic */
    ULONG listLength;
} MarkupPoint;

void initMarkupPoint(MarkupPoint *point);
/* Compile text (after the magic) into buf, going on from *point, where
 * an earlier compile of a beginning of the same text stood (its list is
 * in buf up to point->listLength); *point becomes the last place a longer
 * text can go on from. The list is terminated; FALSE if it cannot grow. */
BOOL compileMarkupFrom(DisplayBuffer *buf, PCSZ text, MarkupPoint *point);

/* Where the lead-byte ranges come from. With no query (the start value)
 * there are no lead bytes; the library installs DosQueryDBCSEnv and
 * WinMessageBox when it registers its classes. */
typedef APIRET (*DBCSEnvQuery)(ULONG cb, void *countryCode, PCHAR buf);
typedef ULONG (*MessageBoxCall)(HWND parent, HWND owner, PCSZ text, PCSZ title,
                                ULONG idWindow, ULONG style);
void setLeadByteSource(DBCSEnvQuery query, MessageBoxCall messageBox);

/* Fill ranges with the lead-byte ranges: pairs of low and high byte, a
 * pair of zeros ending the list. FALSE (after telling the user) if the
 * system cannot report them; ranges is then empty. */
BOOL queryLeadByteRanges(UCHAR ranges[12]);

BOOL isDBCSLeadChar(UCHAR c);

#endif
