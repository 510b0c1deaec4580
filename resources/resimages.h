/* The program's pointers and bitmaps, embedded from the PNG files under
 * resources/ at build time. */
#ifndef PARLOVI_RESIMAGES_H
#define PARLOVI_RESIMAGES_H

#include "pmresource.h"

extern const RESOURCEENTRY parloviImageEntries[];
extern const ULONG parloviImageEntryCount;

#endif
