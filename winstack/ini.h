/* The settings profile "PARLOVI.INI" and the reading helpers the window
 * stacks use on it. */
#ifndef INI_H
#define INI_H

#include "pmwin.h"

/* The open settings profile, 0 when it could not be opened. */
extern HINI iniFile;

void initializeIni(HAB hab);

/* Numbered integer settings: index 0 is the buddy list's filter. */
void setIniInt(LONG index, LONG value);
LONG queryIniInt(LONG index, LONG defaultValue);

/* TRUE only for a value of exactly 4 bytes. */
BOOL queryProfileLong(HINI hini, PCSZ app, PCSZ key, LONG *value);
/* The value with a zero byte after it, or with a null key the application's
 * key names; null when there is none. The caller frees it. */
char *queryProfileString(HINI hini, PCSZ app, PCSZ key);

#endif
