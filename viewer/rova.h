/* The viewer control "STFviewer": its window data, and the passes that
 * lie between compiling a text (rova_displaylist.h) and painting it:
 * fonts, measuring, line layout and the scroll bar.
 *
 * A transcript grows by one line at a time and is set whole each time, so
 * every pass can start from a resume point: where the last compile, the
 * last measuring and the last layout stood at one place of the display
 * list. A text that extends the one before it is compiled, measured and
 * laid out from there only. */
#ifndef ROVA_H
#define ROVA_H

#include "pmtypes.h"
#include "rova_displaylist.h"
#include "stfviewer.h"

/* StfViewerData.flags */
#define SVF_BORDER 0x0004
#define SVF_WRAPPED 0x0100 /* the last layout wrapped a line */
#define SVF_METRICS 0x2000 /* measure the font metrics before the next measuring */

#define FONT_COUNT 9
#define FONT_HEADING 8
#define SIZE_STEPS 4

#define VIEWER_DATA_OFFSET 4 /* window-data offset of the StfViewerData pointer */
#define VIEWER_WINDOW_DATA 8

/* The font of a format index: indexes with the heading bit all use the
 * heading font, the only font of the set at the larger size. */
#define FONT_OF(format) (((format) & FMT_HEADING) ? FONT_HEADING : ((format) & 0x07))

typedef struct _FontMetric {
    UCHAR descender;
    UCHAR height; /* also the line pitch */
    UCHAR spaceAdvance;
} FontMetric;

/* The line layout's state at one record of the list. */
typedef struct _LayoutPoint {
    ULONG header;       /* offset of the current paragraph header */
    ULONG lineWord;     /* offset of the header of the word that began the line; 0 on a first line */
    LONG x;             /* end of the line so far, from the paragraph's indent */
    ULONG width;        /* width of the line so far */
    ULONG lines;        /* lines of the current paragraph so far */
    ULONG heightAbove;  /* height of the paragraphs before the current one */
    ULONG paragraphs;   /* entries of the paragraph index so far */
    LONG color;         /* colour in force, COLOR_DEFAULT for the default */
    UCHAR format;       /* format index in force */
    BOOL wrapped;
} LayoutPoint;

typedef struct _ResumePoint {
    MarkupPoint compile;
    UCHAR formats;          /* measuring: formats ORed into the header so far */
    LayoutPoint layout;
    USHORT lineWidthField;  /* layout: the line-width field of the line so far, as it was */
    BOOL measured;          /* the last measuring passed the point */
    BOOL laidOut;           /* the last layout passed the point */
    BOOL valid;             /* the compile part holds */
} ResumePoint;

/* One paragraph, for painting from the first one in view. */
typedef struct _ParagraphEntry {
    ULONG header;  /* offset of the header */
    ULONG top;     /* pixels from the top of the text to the paragraph's top */
    LONG color;    /* colour in force at the header */
    UCHAR format;  /* format index in force at the header */
} ParagraphEntry;

typedef struct _StfViewerData {
    FontMetric fontMetrics[FONT_COUNT];
    UCHAR *displayList;
    ULONG displayLength;
    PSZ sourceText;
    LONG backColor;
    LONG textColor;
    HWND hwndScroll;
    LONG textWidth;
    LONG textHeight;
    LONG marginX;
    LONG marginY;
    LONG topLine;
    LONG totalLines;
    LONG pageLines;
    ULONG totalHeight;
    USHORT flags;
    UCHAR sizeStep;
    UCHAR scrollWidth;

    ULONG sourceLength;
    ULONG sourceCapacity;
    ULONG listCapacity;
    ResumePoint resume;
    ParagraphEntry *paragraphs;
    ULONG paragraphCount;
    ULONG paragraphCapacity;
} StfViewerData;

/* [SECTION] Fonts (rova_font.cpp) */

/* The nine fonts in a presentation space, font k as logical font id
 * k + 1. Each is made when it is first selected: making a font costs more
 * than drawing a screenful, and most texts use two or three of them. */
typedef struct _FontSet {
    HPS ps;
    const StfViewerData *viewer;
    USHORT created; /* bit k: font k has its id */
    LONG selected;  /* id selected, 0 for the space's default font */
} FontSet;

BOOL getTextPointSize(HWND hwnd, StfViewerData *viewer);
void getFontIDs(HPS ps);
void createLogicalFontSet(FontSet *set, HPS ps, const StfViewerData *viewer);
BOOL selectFont(FontSet *set, int font);
void deleteLogicalFontSet(FontSet *set);
BOOL getFontSizes(FontSet *set, StfViewerData *viewer);
/* The bullet image, loaded once per process from the running program. */
HBITMAP bulletBitmap(void);
BOOL loadBulletBitmap(HPS ps);

/* Measuring: the whole list, or from the resume point on. Both capture
 * the measuring part of the resume point when they pass it. */
BOOL measureText(HWND hwnd, StfViewerData *viewer);
BOOL measureFrom(HWND hwnd, StfViewerData *viewer, ULONG offset, ULONG header, UCHAR format);

/* [SECTION] Layout (rova_layout.cpp) */
BOOL reflowText(StfViewerData *viewer);
BOOL reflowFrom(StfViewerData *viewer, const LayoutPoint *start, ULONG offset);
void scrollBarUpdate(StfViewerData *viewer);
/* The scroll bar's position for a top line, and the top line for a
 * position: the bar counts in 16 bits, the viewer in 32. */
LONG scrollBarPosition(const StfViewerData *viewer, LONG line);
LONG lineAtScrollBarPosition(const StfViewerData *viewer, LONG position);

/* [SECTION] Text (rova.cpp) */
BOOL setText(HWND hwnd, PCSZ text, LONG length, StfViewerData *viewer);

/* [SECTION] Painting and scrolling (rova_paint.cpp) */
void rovaPaint(HWND hwnd, StfViewerData *viewer);
void rovaPaintText(HPS ps, StfViewerData *viewer);
void paintULbullet(HPS ps, SHORT style, const POINTL *position, StfViewerData *viewer);
void scrollV(HWND hwnd, StfViewerData *viewer, LONG delta);

#endif
