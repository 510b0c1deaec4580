/* Presentation parameters: a window's own fonts and colours, inherited
 * along the owner chain unless the query forbids it. Every change sends
 * WM_PRESPARAMCHANGED (mp1 = the type) to the window and to the windows
 * it owns that inherit that type. */
#ifndef PM_PRESPARAM_H
#define PM_PRESPARAM_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PP_FOREGROUNDCOLOR 1
#define PP_FOREGROUNDCOLORINDEX 2
#define PP_BACKGROUNDCOLOR 3
#define PP_BACKGROUNDCOLORINDEX 4
#define PP_HILITEFOREGROUNDCOLOR 5
#define PP_HILITEFOREGROUNDCOLORINDEX 6
#define PP_HILITEBACKGROUNDCOLOR 7
#define PP_HILITEBACKGROUNDCOLORINDEX 8
#define PP_DISABLEDFOREGROUNDCOLOR 9
#define PP_DISABLEDFOREGROUNDCOLORINDEX 10
#define PP_BORDERCOLOR 13
#define PP_BORDERCOLORINDEX 14
#define PP_FONTNAMESIZE 15
#define PP_USER 0x8000

#define QPF_NOINHERIT 0x0001
#define QPF_ID1COLORINDEX 0x0002
#define QPF_ID2COLORINDEX 0x0004
#define QPF_PURERGBCOLOR 0x0008

/* A block of parameters as given to WinCreateWindow: cb counts the bytes
 * of the PARAM list that follows. */
typedef struct _PARAM {
    ULONG id;
    ULONG cb;
    BYTE ab[1];
} PARAM, *PPARAM;

typedef struct _PRESPARAMS {
    ULONG cb;
    PARAM aparam[1];
} PRESPARAMS, *PPRESPARAMS;

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID value);
BOOL WinRemovePresParam(HWND hwnd, ULONG id);
/* Returns the length of the value found (0 when none); *idFound tells which
 * of the two ids it was. */
ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG idFound, ULONG cbBuf,
                        PVOID buffer, ULONG options);

#ifdef __cplusplus
}
#endif

#endif
