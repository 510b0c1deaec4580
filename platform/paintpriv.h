// For controls that draw their own parts through the presentation space
// their owner draws into (WM_DRAWITEM). Not for the program.
#ifndef PM_PAINTPRIV_H
#define PM_PAINTPRIV_H

#include "pmtypes.h"

class QPainter;

// The painter of a space from WinBeginPaint inside WM_PAINT; null for any
// other space.
QPainter *pmPainterOfPS(HPS hps);

#endif
