/* Direct manipulation: files dragged onto a window arrive as DM_DRAGOVER
 * and DM_DROP with a DRAGINFO; each item names its rendering mechanism and
 * gives the directory (container name, ending in "/") and the file name
 * (source name) through string handles. */
#ifndef PM_DRAG_H
#define PM_DRAG_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mp1 = PDRAGINFO, mp2 = MPFROM2SHORT(x, y) of the pointer on the desktop.
 * DM_DRAGOVER answers MRFROM2SHORT(DOR_*, DO_*). */
#define DM_DROP 0x032F
#define DM_DRAGOVER 0x032E
#define DM_DRAGLEAVE 0x032D
#define DM_DROPHELP 0x032C
#define DM_ENDCONVERSATION 0x032B

#define DOR_NODROP 0x0000
#define DOR_DROP 0x0001
#define DOR_NODROPOP 0x0002
#define DOR_NEVERDROP 0x0003

#define DO_DEFAULT 0xBFFE
#define DO_UNKNOWN 0xBFFF
#define DO_COPY 0x0010
#define DO_MOVE 0x0020
#define DO_LINK 0x0018

#define DMFL_TARGETSUCCESSFUL 0x0001
#define DMFL_TARGETFAIL 0x0002

typedef struct _DRAGITEM {
    HWND hwndItem;
    ULONG ulItemID;
    HSTR hstrType;
    HSTR hstrRMF;
    HSTR hstrContainerName;
    HSTR hstrSourceName;
    HSTR hstrTargetName;
    SHORT cxOffset;
    SHORT cyOffset;
    USHORT fsControl;
    USHORT fsSupportedOps;
} DRAGITEM, *PDRAGITEM;

typedef struct _DRAGINFO {
    ULONG cbDraginfo;
    USHORT cbDragitem;
    USHORT usOperation;
    HWND hwndSource;
    SHORT xDrop;
    SHORT yDrop;
    USHORT cditem;
    USHORT usReserved;
} DRAGINFO, *PDRAGINFO;

BOOL DrgAccessDraginfo(PDRAGINFO info);
BOOL DrgFreeDraginfo(PDRAGINFO info);
ULONG DrgQueryDragitemCount(PDRAGINFO info);
PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO info, ULONG index);
BOOL DrgVerifyRMF(PDRAGITEM item, PCSZ mechanism, PCSZ format);
HSTR DrgAddStrHandle(PCSZ text);
ULONG DrgQueryStrNameLen(HSTR hstr);
ULONG DrgQueryStrName(HSTR hstr, ULONG cbBuffer, PSZ buffer);
BOOL DrgDeleteStrHandle(HSTR hstr);

#ifdef __cplusplus
}
#endif

#endif
