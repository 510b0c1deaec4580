/* Painting: presentation spaces, colours and mixes, lines, boxes, text,
 * logical fonts, bitmaps and pointers, and the device a space draws on.
 *
 * Coordinates are the window's, y-up, in pixels. A pixel (x, y) is the
 * square from (x, y) to (x + 1, y + 1); rectangles and boxes cover their
 * left and bottom edges, not their right and top ones. Text is placed on
 * its baseline. All calls belong to the GUI thread. */
#ifndef PM_GPI_H
#define PM_GPI_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef LHANDLE HRGN;
typedef char STR8[8];
typedef char *PSTR8;

#define GPI_ERROR 0
#define GPI_OK 1
#define GPI_ALTERROR (-1)

/* [SECTION] Presentation spaces */

/* Only while the window handles WM_PAINT: a space drawing on the window,
 * clipped to the area to repaint, whose bounding rectangle goes to
 * *update. Called at any other time it returns a space that draws
 * nothing. hps must be 0. */
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL update);
BOOL WinEndPaint(HPS hps);
/* A space for measuring text and querying fonts of a window or of the
 * desktop; what is drawn on it is not shown. */
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);

/* Marks the rectangle (all of the window when null) for a later WM_PAINT. */
BOOL WinInvalidateRect(HWND hwnd, PRECTL rect, BOOL includeChildren);

/* Moves the pixels of scroll (the whole window when null), limited to
 * clip (when not null), by dx to the right and dy upward; the part left
 * uncovered is repainted, its bounding rectangle goes to *update. Returns
 * RGN_NULL when nothing was uncovered, RGN_RECT when something was. */
#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATERGN 0x0002
#define RGN_ERROR 0
#define RGN_NULL 1
#define RGN_RECT 2
LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL scroll, PRECTL clip, HRGN hrgnUpdate,
                     PRECTL update, ULONG fl);

/* [SECTION] Colours and mixes. A space starts in index mode (CLR_* and
 * SYSCLR_* values); after GpiCreateLogColorTable with LCOLF_RGB it takes
 * 0xRRGGBB values, and still CLR_DEFAULT, CLR_WHITE, CLR_BLACK and the
 * system colours. */
#define LCOL_RESET 0x0001
#define LCOLF_DEFAULT 0
#define LCOLF_RGB 2
BOOL GpiCreateLogColorTable(HPS hps, ULONG options, LONG format, LONG start, LONG count,
                            PLONG table);

/* The three set every primitive's value at once. */
BOOL GpiSetColor(HPS hps, LONG color);
BOOL GpiSetBackColor(HPS hps, LONG color);
BOOL GpiSetMix(HPS hps, LONG mix);
BOOL GpiSetBackMix(HPS hps, LONG mix);

#define FM_DEFAULT 0
#define FM_OR 1
#define FM_OVERPAINT 2
#define FM_XOR 4
#define FM_LEAVEALONE 5
#define FM_AND 6

#define BM_DEFAULT 0
#define BM_OVERPAINT 2
#define BM_LEAVEALONE 5

/* [SECTION] Attribute bundles */
#define PRIM_LINE 1
#define PRIM_CHAR 2
#define PRIM_AREA 4
#define PRIM_IMAGE 5

#define LINETYPE_DEFAULT 0
#define LINETYPE_DOT 1
#define LINETYPE_SOLID 7
#define LINETYPE_ALTERNATE 9 /* every other pixel */

#define PATSYM_DEFAULT 0
#define PATSYM_DIAG1 9 /* hatched, lower left to upper right */
#define PATSYM_SOLID 16
#define PATSYM_BLANK 64

typedef struct _LINEBUNDLE {
    LONG lColor;
    LONG lBackColor;
    USHORT usMixMode;
    USHORT usBackMixMode;
    LONG fxWidth;
    LONG lGeomWidth;
    USHORT usType;
    USHORT usEnd;
    USHORT usJoin;
    USHORT usReserved;
} LINEBUNDLE, *PLINEBUNDLE;

#define LBB_COLOR 0x0001
#define LBB_BACK_COLOR 0x0002
#define LBB_MIX_MODE 0x0004
#define LBB_BACK_MIX_MODE 0x0008
#define LBB_WIDTH 0x0010
#define LBB_GEOM_WIDTH 0x0020
#define LBB_TYPE 0x0040
#define LBB_END 0x0080
#define LBB_JOIN 0x0100

typedef struct _AREABUNDLE {
    LONG lColor;
    LONG lBackColor;
    USHORT usMixMode;
    USHORT usBackMixMode;
    USHORT usSet;
    USHORT usSymbol;
    POINTL ptlRefPoint;
} AREABUNDLE, *PAREABUNDLE;

#define ABB_COLOR 0x0001
#define ABB_BACK_COLOR 0x0002
#define ABB_MIX_MODE 0x0004
#define ABB_BACK_MIX_MODE 0x0008
#define ABB_SET 0x0010
#define ABB_SYMBOL 0x0020
#define ABB_REF_POINT 0x0040

/* Character and image bundles: colours and mixes only. */
typedef struct _CHARBUNDLE {
    LONG lColor;
    LONG lBackColor;
    USHORT usMixMode;
    USHORT usBackMixMode;
} CHARBUNDLE, *PCHARBUNDLE;

#define CBB_COLOR 0x0001
#define CBB_BACK_COLOR 0x0002
#define CBB_MIX_MODE 0x0004
#define CBB_BACK_MIX_MODE 0x0008

typedef struct _IMAGEBUNDLE {
    LONG lColor;
    LONG lBackColor;
    USHORT usMixMode;
    USHORT usBackMixMode;
} IMAGEBUNDLE, *PIMAGEBUNDLE;

#define IBB_COLOR 0x0001
#define IBB_BACK_COLOR 0x0002

/* Sets the attributes of attrMask from the bundle (LINEBUNDLE for
 * PRIM_LINE, AREABUNDLE for PRIM_AREA, ...) and those of defMask back to
 * their defaults. */
BOOL GpiSetAttrs(HPS hps, LONG primType, ULONG attrMask, ULONG defMask, PVOID bundle);

/* [SECTION] Position, lines and boxes */
BOOL GpiMove(HPS hps, PPOINTL point);
BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL point);
/* From the current position to point, both ends drawn, in the line
 * attributes; point becomes the current position. */
LONG GpiLine(HPS hps, PPOINTL point);

#define DRO_FILL 1
#define DRO_OUTLINE 2
#define DRO_OUTLINEFILL 3
/* The box between the current position and the opposite corner, which is
 * outside it like a rectangle's upper right: a GpiMove to a rectangle's
 * lower left and a box to its (xRight, yTop) cover exactly the rectangle.
 * Filled in the area attributes, outlined (on its edge pixels) in the line
 * attributes. Rounded corners are not drawn; the current position stays. */
LONG GpiBox(HPS hps, LONG control, PPOINTL corner, LONG hRound, LONG vRound);

/* Fills the rectangle with a colour of the space's colour mode, whatever
 * the mixes and patterns. */
BOOL WinFillRect(HPS hps, PRECTL rect, LONG color);

/* [SECTION] Text. Strings are UTF-8; bytes that do not form a character
 * (a string cut in the middle of one) show as replacement characters. */

/* Draws at the current position on the baseline in the current font and
 * the character attributes; the current position moves to the end, by
 * the advance GpiQueryTextBox gives. */
LONG GpiCharString(HPS hps, LONG count, PCH string);
LONG GpiCharStringAt(HPS hps, PPOINTL point, LONG count, PCH string);

#define TXTBOX_TOPLEFT 0
#define TXTBOX_BOTTOMLEFT 1
#define TXTBOX_TOPRIGHT 2
#define TXTBOX_BOTTOMRIGHT 3
#define TXTBOX_CONCAT 4
#define TXTBOX_COUNT 5
/* The first `count` points of the string's box, relative to its start on
 * the baseline: the left ones at x 0, the top ones at the font's ascent,
 * the bottom ones at minus its descent, the concatenation point at
 * (advance, 0). */
BOOL GpiQueryTextBox(HPS hps, LONG cchString, PCH string, LONG count, PPOINTL points);

/* [SECTION] Fonts */
#define FACESIZE 32

#define FATTR_SEL_ITALIC 0x0001
#define FATTR_SEL_UNDERSCORE 0x0002
#define FATTR_SEL_STRIKEOUT 0x0010
#define FATTR_SEL_BOLD 0x0020

typedef struct _FATTRS {
    USHORT usRecordLength; /* sizeof(FATTRS), 56 */
    USHORT fsSelection;
    LONG lMatch;           /* a font's lMatch from GpiQueryFonts, or 0 */
    CHAR szFacename[FACESIZE];
    USHORT idRegistry;
    USHORT usCodePage;
    LONG lMaxBaselineExt;  /* pixels, for lMatch 0; 0 is the face's default size */
    LONG lAveCharWidth;
    USHORT fsType;
    USHORT fsFontUse;
} FATTRS, *PFATTRS;

#define FONT_DEFAULT 1 /* the face is not installed: a default font was taken */
#define FONT_MATCH 2

/* Local ids 1 to 254; a local id must be deleted before it is reused. */
LONG GpiCreateLogFont(HPS hps, PSTR8 name, LONG lcid, PFATTRS attrs);
/* 0 selects the space's default font, the window's font. */
BOOL GpiSetCharSet(HPS hps, LONG lcid);
/* The selected font cannot be deleted; LCID_ALL deletes every other one. */
#define LCID_ALL (-1)
BOOL GpiDeleteSetId(HPS hps, LONG lcid);

#define FM_DEFN_OUTLINE 0x0001
#define FM_TYPE_FIXED 0x0001

typedef struct _FONTMETRICS {
    CHAR szFamilyname[FACESIZE];
    CHAR szFacename[FACESIZE];
    LONG lEmHeight;
    LONG lXHeight;
    LONG lMaxAscender;
    LONG lMaxDescender;
    LONG lInternalLeading;
    LONG lExternalLeading;
    LONG lAveCharWidth;
    LONG lMaxCharInc;
    LONG lMaxBaselineExt;
    SHORT sXDeviceRes;
    SHORT sYDeviceRes;
    SHORT sNominalPointSize; /* decipoints */
    SHORT sMinimumPointSize;
    SHORT sMaximumPointSize;
    USHORT fsType;
    USHORT fsDefn;
    USHORT fsSelection;
    LONG lMatch;
} FONTMETRICS, *PFONTMETRICS;

#define QF_PUBLIC 0x0001
#define QF_PRIVATE 0x0002
/* Fonts of the face (all fonts when face is null): up to *requested
 * records of cbMetrics bytes each go to metrics and *requested becomes
 * the number written. Returns the number of fonts not written, so 0 fonts
 * requested gives the face's count; GPI_ALTERROR on failure.
 *
 * "Helv" and "Helv Combined" have bitmap fonts of 8, 10, 12, 14 and 18
 * points at the device's font resolution and one outline font; every other
 * installed family, "Helvetica" among them, has one outline font. */
LONG GpiQueryFonts(HPS hps, ULONG options, PCSZ face, PLONG requested, LONG cbMetrics,
                   PFONTMETRICS metrics);

/* [SECTION] Device */
HDC GpiQueryDevice(HPS hps);

#define CAPS_WIDTH 3                 /* pixels */
#define CAPS_HEIGHT 4
#define CAPS_HORIZONTAL_RESOLUTION 8 /* pixels per metre */
#define CAPS_VERTICAL_RESOLUTION 9
#define CAPS_COLORS 13
#define CAPS_HORIZONTAL_FONT_RES 22  /* pixels per inch */
#define CAPS_VERTICAL_FONT_RES 23
/* Capabilities start to start + count - 1; unknown ones are 0. */
BOOL DevQueryCaps(HDC hdc, LONG start, LONG count, PLONG data);

/* [SECTION] Pointers and bitmaps */
#define DP_NORMAL 0x0000
#define DP_MINI 0x0004
/* The pointer's icon with its lower-left corner at (x, y): SV_CXICON
 * pixels square, half that with DP_MINI. */
BOOL WinDrawPointer(HPS hps, LONG x, LONG y, HPOINTER hptr, ULONG fl);

#define DBM_NORMAL 0x0000
#define DBM_IMAGEATTRS 0x0008
/* Draws the part src of the bitmap (rows counted from its bottom, all of
 * it when null) with its lower-left corner at *dst. A one-bit bitmap
 * draws its set bits in fg and its clear bits in bg, or with
 * DBM_IMAGEATTRS in the space's image colours (those of GpiSetColor and
 * GpiSetBackColor). */
BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, PRECTL src, PPOINTL dst, LONG fg, LONG bg, ULONG fl);

#ifdef __cplusplus
}
#endif

#endif
