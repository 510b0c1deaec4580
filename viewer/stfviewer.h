/* The viewer control's public face: what the program and its windows may
 * rely on of ornaview. Content goes in and out as window text and
 * presentation parameters; nothing else crosses. */
#ifndef STFVIEWER_H
#define STFVIEWER_H

#include "pmtypes.h"

#define WC_STFVIEWER "STFviewer"

/* Window style: a sunken two-pixel frame and 3-pixel margins. */
#define STFS_BORDER 0x0001

/* The viewer's scroll bar, its child */
#define VIEWER_SCROLL_ID 0xA000

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the viewer's classes; call once on the GUI thread. */
BOOL ROVARegister(HAB hab);

#ifdef __cplusplus
}
#endif

#endif
