/* Basic types and parameter macros of the window system.
 *
 * Words that may hold a pointer (handles, message parameters, window
 * pointers) are pointer-sized; ULONG and LONG stay 32 bits, as the program's
 * records and profile values expect. */
#ifndef PM_TYPES_H
#define PM_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* Gives the window system its fixed-width scalars, handles, geometry records and the macros that
   carry values through message parameters. A sender packs a value into a pointer-sized MPARAM with
   an MPFROM macro, and the receiver takes it out with the matching FROMMP macro; results travel
   back the same way through the MRFROM and FROMMR macros. Packing zero-extends 16-bit and 32-bit
   values, so signed ones need a cast after unpacking. */
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint32_t BOOL;
typedef uint32_t APIRET;

typedef ULONG *PULONG;
typedef LONG *PLONG;
typedef USHORT *PUSHORT;
typedef UCHAR *PUCHAR;
typedef BYTE *PBYTE;
typedef BOOL *PBOOL;
typedef char *PSZ;
typedef const char *PCSZ;
typedef char *PCH;
typedef char *PCHAR;
typedef void *PVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULLHANDLE
#define NULLHANDLE 0
#endif

/* Handles: pointer-sized, 0 is none. */
typedef uintptr_t LHANDLE;
/* The handle types are all the same integer type, so the compiler accepts one kind where another
   is meant and cannot overload on them. */
typedef LHANDLE HWND;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HDC;
typedef LHANDLE HPOINTER;
typedef LHANDLE HBITMAP;
typedef LHANDLE HMODULE;
typedef LHANDLE HINI;
typedef LHANDLE HEV;
typedef LHANDLE HMTX;
typedef LHANDLE HSTR;
typedef LHANDLE HLIB;
typedef HWND *PHWND;
typedef HEV *PHEV;
typedef HMTX *PHMTX;

typedef void *MPARAM;
typedef void *MRESULT;
typedef MPARAM *PMPARAM;
typedef MRESULT (*PFNWP)(HWND, ULONG, MPARAM, MPARAM);

#define EXPENTRY
#define APIENTRY

/* Building and taking apart message parameters. The two 16-bit halves sit
 * in the low 32 bits of the word. */
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(void *)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(h))
#define MPFROMCHAR(c) ((MPARAM)(uintptr_t)(USHORT)(c))
/* A negative value comes back unsigned: -5 is packed as 0xFFFB, and SHORT1FROMMP gives 65531 until
   it is cast to SHORT. */
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROM2SHORT(s1, s2) \
    ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
/* The first character lands in bits 16 to 23 and the second in bits 24 to 31, where CHAR3FROMMP
   and CHAR4FROMMP read them. */
#define MPFROMSH2CH(s, c1, c2) MPFROM2SHORT(s, ((USHORT)(UCHAR)(c1)) | (((USHORT)(UCHAR)(c2)) << 8))

#define PVOIDFROMMP(mp) ((void *)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define CHAR1FROMMP(mp) ((UCHAR)((uintptr_t)(mp)))
#define CHAR2FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 24))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((uintptr_t)(mp) >> 16))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))

#define MRFROMP(p) ((MRESULT)(void *)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROM2SHORT(s1, s2) ((MRESULT)MPFROM2SHORT(s1, s2))
#define PVOIDFROMMR(mr) ((void *)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)((uintptr_t)(mr) >> 16))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))

/* The low half comes first: MAKEULONG(0x1234, 0xABCD) is 0xABCD1234. */
#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) (((USHORT)(l)) | ((USHORT)(h)) << 8)
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)((USHORT)(w) >> 8))
#define LOUSHORT(l) ((USHORT)(ULONG)(l))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l)) >> 16))

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

/* Right and top edges are outside the rectangle. */
typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    /* Width is xRight - xLeft with no added 1: edges 10 and 30 cover columns 10 to 29. */
    LONG xRight;
    LONG yTop;
} RECTL, *PRECTL;

typedef struct _SIZEL {
    LONG cx;
    LONG cy;
} SIZEL, *PSIZEL;

/* Here cy precedes cx and y precedes x, the reverse of SIZEL and POINTL, which matters to
   positional initializers. */
typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
} SWP, *PSWP;

#endif
