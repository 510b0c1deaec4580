/* Helpers of the viewer's controls: colours from presentation parameters
 * and the 3-D frame. */
#ifndef CTRLUTIL_H
#define CTRLUTIL_H

#include "pmtypes.h"

/* The RGB value of the colour parameter pair (rgbId, indexId) of the
 * window; without either, a system colour index given as the default
 * (-50 to -10) becomes its RGB value and any other default is returned. */
LONG CtrlClrGet(HWND hwnd, ULONG rgbId, ULONG indexId, LONG defaultColor, BOOL inherit);

/* A frame of width lines on the rectangle, whose right and top edges are
 * drawn: left and top in the first colour, right and bottom in the
 * second. */
void CtrlDraw3DBorder(HPS ps, const RECTL *rect, LONG topLeftColor, LONG bottomRightColor,
                      LONG width);

#endif
