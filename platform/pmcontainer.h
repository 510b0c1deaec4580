/* Container (WC_CONTAINER): records of the caller's, shown as an icon view
 * on a grid or as a tree.
 *
 * The container allocates the records (CM_ALLOCRECORD), each a RECORDCORE
 * followed by the caller's own bytes, zero-filled, at an address that stays
 * the same until the record is freed. Text and icon fields are pointers the
 * container never copies: it reads them afresh, once per record, at every
 * paint, so the owner (or another thread) may re-point them at any time.
 * Siblings keep the order they were inserted in; nothing is sorted.
 *
 * The container tells its owner what the user does through WM_CONTROL
 * (mp1 = MPFROM2SHORT(id, CN_*), mp2 as given below) and asks it to draw
 * items when the view has CA_OWNERDRAW. Keys it does not use (Tab,
 * Back-Tab, Escape...) go to the owner as WM_CHAR.
 *
 * Records from another container, records never inserted where an
 * inserted one is needed, and other bad arguments fail without touching
 * anything: FALSE, 0, -1 or (PRECORDCORE)-1 as each message says. */
#ifndef PM_CONTAINER_H
#define PM_CONTAINER_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* [SECTION] Window styles */
#define CCS_EXTENDSEL 0x0001    /* Ctrl+click toggles, Shift+click selects a range */
#define CCS_MULTIPLESEL 0x0002  /* every click toggles */
#define CCS_SINGLESEL 0x0004    /* one record at most (also without any of the three) */
#define CCS_AUTOPOSITION 0x0008 /* accepted: records are always arranged */
#define CCS_READONLY 0x0020     /* no in-place editing */

/* [SECTION] View attributes (CNRINFO flWindowAttr) */
#define CV_TEXT 0x00000001
#define CV_NAME 0x00000002
#define CV_ICON 0x00000004        /* icons: an icon grid, or icons in tree rows */
#define CV_DETAIL 0x00000008
#define CV_FLOW 0x00000010
#define CV_MINI 0x00000020        /* half-size icons */
#define CV_TREE 0x00000040        /* a tree: one row per record, children indented */
#define CV_GRID 0x00000080        /* the icon view on a grid */
#define CA_OWNERDRAW 0x00004000   /* WM_DRAWITEM to the owner before each item part */
#define CA_DRAWICON 0x00040000    /* icons from hptrIcon (else from hbmBitmap) */
/* Container titles are never shown, so read-only titles have nothing to
 * protect: the bit is the one the program's icon-view attributes carry. */
#define CA_TITLEREADONLY CA_DRAWICON
#define CA_TREELINE 0x00400000    /* lines join the rows of the tree */

/* [SECTION] Record attributes (flRecordAttr, CM_SETRECORDEMPHASIS) */
#define CRA_SELECTED 0x00000001
#define CRA_TARGET 0x00000002   /* set by the container while a drop on it is allowed */
#define CRA_CURSORED 0x00000004 /* the keyboard cursor: at most one record */
#define CRA_INUSE 0x00000008    /* hatched behind the icon */
#define CRA_FILTERED 0x00000010 /* hidden, with its subtree */
#define CRA_SOURCE 0x00000020   /* dotted outline; a null record means the background */

/* [SECTION] Records */
typedef struct _TREEITEMDESC {
    HBITMAP hbmExpanded;
    HBITMAP hbmCollapsed;
    HPOINTER hptrExpanded;  /* in tree view, the icon of an expanded record */
    HPOINTER hptrCollapsed; /* ... and of a collapsed one */
} TREEITEMDESC, *PTREEITEMDESC;

typedef struct _RECORDCORE {
    ULONG cb;                            /* sizeof(RECORDCORE), set by CM_ALLOCRECORD */
    ULONG flRecordAttr;                  /* CRA_* */
    POINTL ptlIcon;
    struct _RECORDCORE *preccNextRecord; /* chains of CM_ALLOCRECORD and CM_INSERTRECORD */
    PSZ pszIcon;                         /* text of the icon view */
    HPOINTER hptrIcon;
    HPOINTER hptrMiniIcon;               /* CV_MINI */
    HBITMAP hbmBitmap;
    HBITMAP hbmMiniBitmap;
    PTREEITEMDESC pTreeItemDesc;
    PSZ pszText;
    PSZ pszName;
    PSZ pszTree;                         /* text of the tree view */
} RECORDCORE, *PRECORDCORE;

/* Not used by any view; named by the records that carry one. */
typedef struct _FIELDINFO FIELDINFO, *PFIELDINFO;

/* Places, walks and parts. CMA_FIRST, CMA_END and CMA_TOP are also given
 * where a record pointer is expected. */
#define CMA_TOP 0x0001        /* z-order of an insertion */
#define CMA_BOTTOM 0x0002
#define CMA_FIRST 0x0010
#define CMA_LAST 0x0020
#define CMA_END 0x0040
#define CMA_PREV 0x0080
#define CMA_NEXT 0x0100
#define CMA_TREEICON 0x0400   /* the expand/collapse button of a record with children */
#define CMA_ICON 0x0800
#define CMA_TEXT 0x1000
#define CMA_PARENT 0x2000
#define CMA_FIRSTCHILD 0x4000
#define CMA_LASTCHILD 0x8000

/* Orders of CM_QUERYRECORD. Records never overlap, so z-order is item order. */
#define CMA_ITEMORDER 0x0001
#define CMA_ZORDER 0x0008

/* CM_REMOVERECORD and CM_INVALIDATERECORD */
#define CMA_FREE 0x0001
#define CMA_INVALIDATE 0x0002
#define CMA_TEXTCHANGED 0x0004

typedef struct _RECORDINSERT {
    ULONG cb;                 /* sizeof(RECORDINSERT) */
    PRECORDCORE pRecordOrder; /* CMA_FIRST, CMA_END, or the sibling to follow */
    PRECORDCORE pRecordParent; /* null: the root */
    ULONG fInvalidateRecord;  /* TRUE: show the records at once */
    ULONG zOrder;             /* CMA_TOP or CMA_BOTTOM */
    ULONG cRecordsInsert;     /* records of the chain, from mp1 along preccNextRecord */
} RECORDINSERT, *PRECORDINSERT;

/* [SECTION] Container information */
#define CMA_FLWINDOWATTR 0x0010
#define CMA_LINESPACING 0x0100
#define CMA_CXTREEINDENT 0x0200

typedef struct _CNRINFO {
    ULONG cb;           /* sizeof(CNRINFO) */
    ULONG flWindowAttr; /* CV_* and CA_* */
    ULONG cRecords;     /* inserted records; query only */
    LONG lLineSpacing;  /* extra pixels between tree rows */
    LONG cxTreeIndent;  /* pixels per tree level; 0 or less: the default */
} CNRINFO, *PCNRINFO;

typedef struct _QUERYRECORDRECT {
    ULONG cb;           /* sizeof(QUERYRECORDRECT) */
    PRECORDCORE pRecord;
    ULONG fsExtent;     /* CMA_TREEICON, CMA_ICON, CMA_TEXT: the union of those */
} QUERYRECORDRECT, *PQUERYRECORDRECT;

typedef struct _CNREDITDATA {
    ULONG cb;           /* sizeof(CNREDITDATA) */
    HWND hwndCnr;
    PRECORDCORE pRecord;
    PFIELDINFO pFieldInfo;
    PSZ *ppszText;      /* the record's text pointer (pszTree or pszIcon) */
    ULONG cbText;       /* length of the new text, without its zero */
    ULONG id;           /* the container's window id */
} CNREDITDATA, *PCNREDITDATA;

/* [SECTION] Messages */
/* mp1 = extra bytes per record, mp2 = number of records. Returns the first
 * record (several come linked by preccNextRecord), or null. */
#define CM_ALLOCRECORD 0x0340
/* mp1 = array of records, mp2 = count. Only records never inserted (or
 * removed without CMA_FREE); returns FALSE and frees none otherwise. */
#define CM_FREERECORD 0x0341
/* mp1 = record (first of a chain), mp2 = PRECORDINSERT. Returns the number
 * of inserted records, or 0 when nothing was inserted. */
#define CM_INSERTRECORD 0x0342
/* mp1 = array of records (null with count 0: all), mp2 = MPFROM2SHORT(count,
 * CMA_FREE | CMA_INVALIDATE). A record goes with its subtree. Returns the
 * records left, or -1 when a record is not inserted here. */
#define CM_REMOVERECORD 0x0343
/* mp1 = record (null for CMA_FIRST, CMA_LAST), mp2 = MPFROM2SHORT(CMA_FIRST |
 * CMA_LAST | CMA_NEXT | CMA_PREV | CMA_PARENT | CMA_FIRSTCHILD | CMA_LASTCHILD,
 * CMA_ITEMORDER | CMA_ZORDER). Filtered records are included. Returns the
 * record, null when there is none, (PRECORDCORE)-1 on error. */
#define CM_QUERYRECORD 0x0344
/* mp1 = record, mp2 = MPFROM2SHORT(TRUE to set / FALSE to clear, CRA_*). */
#define CM_SETRECORDEMPHASIS 0x0345
/* mp1 = CMA_FIRST or the record to search after, mp2 = CRA_* (all of them
 * wanted). Returns the next record in item order, depth first, or null. */
#define CM_QUERYRECORDEMPHASIS 0x0346
/* mp1 = array of records, mp2 = MPFROM2SHORT(count, CMA_* flags); count 0:
 * every record. Redraws them, reading their fields again. */
#define CM_INVALIDATERECORD 0x0347
#define CM_EXPANDTREE 0x0348   /* mp1 = record */
#define CM_COLLAPSETREE 0x0349 /* mp1 = record */
/* mp1 = PFN, mp2 = the storage word handed to it. Calls the function for
 * every record: FALSE hides the record (CRA_FILTERED), TRUE shows it; a null
 * function shows every record. */
#define CM_FILTER 0x034A
typedef BOOL (*PFNFILTER)(PRECORDCORE record, PVOID storage);
#define CM_SETCNRINFO 0x034B   /* mp1 = PCNRINFO, mp2 = CMA_FLWINDOWATTR | ... */
#define CM_QUERYCNRINFO 0x034C /* mp1 = PCNRINFO, mp2 = its size; returns the bytes written */
/* mp1 = PCNREDITDATA naming the record (pRecord); the other fields are
 * ignored. Opens the in-place editor over the record's text. */
#define CM_OPENEDIT 0x034D
#define CM_CLOSEEDIT 0x034E    /* ends the edit as Enter does */
/* mp1 = PRECTL receiving the window rectangle, mp2 = PQUERYRECORDRECT.
 * FALSE when the record is not shown (filtered, collapsed away). */
#define CM_QUERYRECORDRECT 0x034F

/* [SECTION] Notifications (WM_CONTROL codes) */
#define CN_DRAGOVER 1    /* PCNRDRAGINFO; the owner's answer is DM_DRAGOVER's */
#define CN_DROP 2        /* PCNRDRAGINFO */
#define CN_ENTER 3       /* PNOTIFYRECORDENTER: double click or Enter */
#define CN_CONTEXTMENU 4 /* the record under the pointer, the cursored one for keys, or null */
#define CN_EMPHASIS 5    /* PNOTIFYRECORDEMPHASIS, for selection, cursor, in-use, source */
#define CN_BEGINEDIT 6   /* PCNREDITDATA */
/* PCNREDITDATA with the new text's length: the owner returns TRUE after it
 * has stored a buffer of cbText + 1 bytes through ppszText, and the
 * container copies the new text there; FALSE keeps the old text. */
#define CN_REALLOCPSZ 7
/* PCNREDITDATA, after every edit. ppszText is null when no new text was
 * stored (the edit was cancelled with Escape, left the text as it was, or
 * the owner refused the buffer): the record's text is then still the old
 * one. */
#define CN_ENDEDIT 8
/* No data: the container got the keyboard focus (also when its frame is
 * activated again). */
#define CN_SETFOCUS 9

typedef struct _NOTIFYRECORDENTER {
    HWND hwndCnr;
    ULONG fKey;          /* TRUE: Enter; FALSE: a double click */
    PRECORDCORE pRecord; /* null over the empty area */
} NOTIFYRECORDENTER, *PNOTIFYRECORDENTER;

typedef struct _NOTIFYRECORDEMPHASIS {
    HWND hwndCnr;
    PRECORDCORE pRecord;  /* null: the container's background (CRA_SOURCE) */
    ULONG fEmphasisMask;  /* the CRA_* bits that changed */
} NOTIFYRECORDEMPHASIS, *PNOTIFYRECORDEMPHASIS;

struct _DRAGINFO;
typedef struct _CNRDRAGINFO {
    struct _DRAGINFO *pDragInfo;
    PRECORDCORE pRecord; /* under the pointer, or null */
} CNRDRAGINFO, *PCNRDRAGINFO;

/* [SECTION] Owner drawing: WM_DRAWITEM, mp1 = the container's id, mp2 =
 * POWNERITEM. The owner returns TRUE when it drew the part, FALSE to let
 * the container draw it. */
typedef struct _OWNERITEM {
    HWND hwnd;            /* the container */
    HPS hps;              /* draws on the container, clipped to what is repainted */
    ULONG fsState;        /* as fsAttribute */
    ULONG fsAttribute;    /* the record's flRecordAttr now */
    ULONG fsStateOld;     /* as fsAttributeOld */
    ULONG fsAttributeOld; /* flRecordAttr when the record was drawn before */
    RECTL rclItem;        /* the part, in the container's coordinates */
    LONG idItem;          /* CMA_TREEICON, CMA_ICON or CMA_TEXT */
    LHANDLE hItem;        /* (PCNRDRAWITEMINFO) */
} OWNERITEM, *POWNERITEM;

typedef struct _CNRDRAWITEMINFO {
    PRECORDCORE pRecord;
    PFIELDINFO pFieldInfo; /* always null */
} CNRDRAWITEMINFO, *PCNRDRAWITEMINFO;

/* Records' text and icon fields may be re-pointed by another thread that
 * holds a lock of the program's: the container reads them only while
 * holding it too (lock and unlock must allow nesting). */
void WinSetContainerDataLock(void (*lock)(void), void (*unlock)(void));

#ifdef __cplusplus
}
#endif

#endif
