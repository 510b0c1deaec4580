// What the layer's own modules need from loaded resources. Not for the
// program: it sees only the handles of pmresource.h.
#ifndef PM_RESOURCEPRIV_H
#define PM_RESOURCEPRIV_H

#include "pmresource.h"

#include <QIcon>
#include <QImage>

// The pointer's icon with all its pixel sizes; null for a bad handle.
QIcon pmPointerIcon(HPOINTER hptr);

// The bitmap as decoded, rows top-down as in any QImage (window-system
// bitmap coordinates count rows from the bottom). A 1-bit bitmap is
// Format_Mono or Format_MonoLSB, and pixel index 1 is a set bit. Null for a
// bad handle; valid until GpiDeleteBitmap.
const QImage *pmBitmapImage(HBITMAP hbm);

// Pointer `id` of the module as an icon, without a handle (frame icons);
// null when the module has no such pointer.
QIcon pmResourceIcon(HMODULE module, ULONG id);

#endif
