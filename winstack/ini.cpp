/* The settings profile: opened once by the GUI thread, read and written
 * straight through the profile functions, never cached. */
#include "ini.h"

#include "memorycheck.h"
#include "pmprofile.h"

HINI iniFile = 0;

// The two tables run in parallel: an index picks the application from one and the key from the
// other. A new setting needs an entry at the same place in both, because the range checks count
// this table alone.
static PCSZ const intApps[] = {"Buddy List"};
static PCSZ const intKeys[] = {"Buddy Filter"};
#define INT_SETTINGS ((LONG)(sizeof intApps / sizeof intApps[0]))

void initializeIni(HAB hab)
{
    iniFile = PrfOpenProfile(hab, "PARLOVI.INI");
}

void setIniInt(LONG index, LONG value)
{
    if (index < 0 || index >= INT_SETTINGS)
        return;
    PrfWriteProfileData(iniFile, intApps[index], intKeys[index], &value, sizeof value);
}

LONG queryIniInt(LONG index, LONG defaultValue)
{
    if (index < 0 || index >= INT_SETTINGS)
        return defaultValue;
    /* A shorter stored value replaces only the bytes it has. */
    LONG value = defaultValue;
    ULONG size = sizeof value;
    if (!PrfQueryProfileData(iniFile, intApps[index], intKeys[index], &value, &size))
        return defaultValue;
    return value;
}

BOOL queryProfileLong(HINI hini, PCSZ app, PCSZ key, LONG *value)
{
    ULONG size = 0;
    // The size test comes first so that the query below can neither fill the caller's number in
    // part nor overrun it.
    if (!PrfQueryProfileSize(hini, app, key, &size) || size != sizeof(LONG))
        return FALSE;
    return PrfQueryProfileData(hini, app, key, value, &size);
}

char *queryProfileString(HINI hini, PCSZ app, PCSZ key)
{
    ULONG size = 0;
    if (!PrfQueryProfileSize(hini, app, key, &size))
        return NULL;
    char *buffer = (char *)checkedMalloc((size_t)size + 1);
    if (!buffer)
        return NULL;
    // On return this holds the bytes really copied, at most the size passed in, so the terminator
    // below lands inside the extra byte allocated above.
    ULONG read = size;
    if (!PrfQueryProfileData(hini, app, key, buffer, &read)) {
        checkedFree(buffer);
        return NULL;
    }
    buffer[read] = 0;
    return buffer;
}
