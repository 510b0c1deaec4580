/* Helpers of the viewer's controls. */
#include "ctrlutil.h"

#include "pmcolor.h"
#include "pmgpi.h"
#include "pmpresparam.h"
#include "pmwin.h"

// Asks for the pair in one query: QPF_ID2COLORINDEX turns an index value into RGB, and
// QPF_NOINHERIT is added unless the caller wants the owners' colours too. A default of -20 goes
// through WinQuerySysColor, while 0x00FFFFFF comes back unchanged.
LONG CtrlClrGet(HWND hwnd, ULONG rgbId, ULONG indexId, LONG defaultColor, BOOL inherit)
{
    LONG rgb = 0;
    ULONG found;
    ULONG options = QPF_ID2COLORINDEX | QPF_PURERGBCOLOR | (inherit ? 0 : QPF_NOINHERIT);
    if (WinQueryPresParam(hwnd, rgbId, indexId, &found, sizeof rgb, &rgb, options) >= sizeof rgb)
        return rgb;
    if (defaultColor >= -50 && defaultColor <= -10)
        return WinQuerySysColor(HWND_DESKTOP, defaultColor, 0);
    return defaultColor;
}

void CtrlDraw3DBorder(HPS ps, const RECTL *rect, LONG topLeftColor, LONG bottomRightColor,
                      LONG width)
{
    RECTL r = *rect;
    // Each pass draws one frame and shrinks it by one on every side: 0,0 to 10,10 is followed by
    // 1,1 to 9,9.
    for (LONG i = 0; i < width; i++) {
        POINTL p = {r.xLeft, r.yBottom};
        GpiSetColor(ps, topLeftColor);
        GpiMove(ps, &p);
        p.y = r.yTop;
        GpiLine(ps, &p);
        p.x = r.xRight;
        GpiLine(ps, &p);
        GpiSetColor(ps, bottomRightColor);
        p.y = r.yBottom;
        GpiLine(ps, &p);
        p.x = r.xLeft + 1;
        GpiLine(ps, &p);
        r.xLeft++;
        r.yBottom++;
        r.xRight--;
        r.yTop--;
    }
}
