/*
 * Holds the program's menus as flat tables and hands them, with the embedded images, to the window
 * system. A row's first number is its depth: an item with MIS_SUBMENU is followed by its children
 * one level deeper, as "Account Ac~tions" at depth 1 owns "(none)" at depth 2, so the order of
 * rows is the structure. The MENU macro wraps a table in an entry with its id and length, and
 * registerParloviResources passes on both entry tables.
 */
#include "resources.h"

#include "resimages.h"

// All items start enabled; the windows disable what they must at run time.

// Session manager's menu bar.
static const MENUTEMPLATEITEM menuSessionManager[] = {
    {0, 1012, MIS_TEXT | MIS_SUBMENU, 0, "~Session"},
    {1, 1016, MIS_TEXT, 0, "~Connect to Existing Account..."},
    {1, 1027, MIS_TEXT, 0, "~Disconnect from Account..."},
    {1, 1132, MIS_TEXT, 0, "~Join Chat..."},
    {1, 380, MIS_TEXT | MIS_SUBMENU, 0, "Account Ac~tions"},
    {2, 382, MIS_TEXT, 0, "(none)"},
    {1, 0, MIS_SEPARATOR, 0, nullptr},
    {1, 1015, MIS_TEXT, 0, "~New Account..."},
    {1, 1017, MIS_TEXT, 0, "~Account Settings..."},
    {1, 1018, MIS_TEXT, 0, "~Remove Selected Account(s)"},
    {1, 0, MIS_SEPARATOR, 0, nullptr},
    {1, 1026, MIS_TEXT, 0, "Exit Parlovi"},
    {0, 1013, MIS_TEXT | MIS_SUBMENU, 0, "~Program Settings"},
    {1, 1019, MIS_TEXT, 0, "Check for ~Updates..."},
    {1, 1020, MIS_TEXT, 0, "Program ~Startup..."},
    {1, 1021, MIS_TEXT, 0, "Colors..."},
    {1, 1022, MIS_TEXT, 0, "Fonts..."},
    {1, 1433, MIS_TEXT, 0, "~Plug-ins..."},
    {1, 1235, MIS_TEXT, 0, "Con~versations..."},
    {1, 1023, MIS_TEXT, 0, "Sound..."},
    {0, 1014, MIS_TEXT | MIS_SUBMENU, 0, "~Help"},
    {1, 1024, MIS_TEXT, 0, "~About Parlovi"},
    {1, 1025, MIS_TEXT, 0, "Online ~Help..."},
};

// Buddy list popups: the empty area, a buddy, a group, a chat.
static const MENUTEMPLATEITEM menuBuddyListBackground[] = {
    {0, 1004, MIS_TEXT, 0, "Add ~Buddy..."},
    {0, 1005, MIS_TEXT, 0, "Add ~Group..."},
    {0, 1538, MIS_TEXT, 0, "Add ~Chat..."},
    {0, 1132, MIS_TEXT, 0, "~Join Chat..."},
    {0, 1006, MIS_TEXT, 0, "~Set status..."},
    {0, 1232, MIS_TEXT, 0, "~New Message..."},
};

// "View ~Log..." is 1233 here and 1234 in the chat popup, so the same text gives two different
// commands.
static const MENUTEMPLATEITEM menuBuddy[] = {
    {0, 1010, MIS_TEXT, 0, "~Send File..."},
    {0, 1011, MIS_TEXT, 0, "Set ~Alias/Nickname..."},
    {0, 1233, MIS_TEXT, 0, "View ~Log..."},
    {0, 1007, MIS_TEXT, 0, "~Remove buddy (server-side)"},
    {0, 1008, MIS_TEXT, 0, "Remove buddy (~local list)"},
    {0, 1432, MIS_TEXT, 0, "Get ~Info"},
};

// "Add ~Chat..." is 1539 here but 1538 in the empty area's popup, which keeps the two commands
// apart.
static const MENUTEMPLATEITEM menuGroup[] = {
    {0, 1539, MIS_TEXT, 0, "Add ~Chat..."},
    {0, 1009, MIS_TEXT, 0, "~Remove entire group"},
};

static const MENUTEMPLATEITEM menuChat[] = {
    {0, 1534, MIS_TEXT, 0, "~Join"},
    {0, 1234, MIS_TEXT, 0, "View ~Log..."},
    {0, 1535, MIS_TEXT, 0, "A~uto-join"},
    {0, 1536, MIS_TEXT, 0, "Set ~Alias..."},
    {0, 1537, MIS_TEXT, 0, "~Remove chat"},
};

// Session manager's popup for an account.
static const MENUTEMPLATEITEM menuAccount[] = {
    {0, 1028, MIS_TEXT, 0, "~Connect to account"},
    {0, 1031, MIS_TEXT, 0, "~Disconnect from account"},
    {0, 381, MIS_TEXT | MIS_SUBMENU, 0, "Account Ac~tions"},
    {1, 383, MIS_TEXT, 0, "(none)"},
    {0, 0, MIS_SEPARATOR, 0, nullptr},
    {0, 1029, MIS_TEXT, 0, "~Account Settings..."},
    {0, 1030, MIS_TEXT, 0, "~Remove Account"},
};

// Takes the length from the array's own type, so items must name an array and not a pointer;
// menuGroup, for one, gives 2.
#define MENU(id, items) {RT_MENU, id, items, sizeof(items) / sizeof(items[0])}

// The numbers are the ids the menus are loaded by; they are separate from the command ids inside
// the tables.
static const RESOURCEENTRY menus[] = {
    MENU(1, menuSessionManager),
    MENU(1000, menuBuddyListBackground),
    MENU(1001, menuBuddy),
    MENU(1002, menuGroup),
    MENU(1003, menuAccount),
    MENU(1104, menuChat),
};

void registerParloviResources(void)
{
    // This length can be computed because the array is defined above. The image table is declared
    // without a bound, so its length has to come from parloviImageEntryCount.
    pmRegisterResources(NULLHANDLE, menus, sizeof(menus) / sizeof(menus[0]));
    pmRegisterResources(NULLHANDLE, parloviImageEntries, parloviImageEntryCount);
}
