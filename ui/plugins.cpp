/* The plug-ins window: libpurple's plug-ins with their name, version,
 * summary, author and site; a chosen one is loaded or unloaded, and its
 * preferences asked, by thread 1. The list is read under the libpurple
 * lock each time thread 1 says it changed.
 *
 * [SECTION] Creation list
 * [SECTION] Showing
 * [SECTION] Window procedure */
#include "plugins.h"
#include "ui.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmlistbox.h"
#include "pmstatic.h"
#include "purplelock.h"
#include "windowstacks.h"

#include <purple.h>

#include <string.h>

#define PLUGINS_LIST 1
#define PLUGINS_DETAILS 2
#define PLUGINS_ROW 3
#define PLUGINS_LOAD 4
#define PLUGINS_PREFS 5
#define PLUGINS_CLOSE 6

#define PLUGINS_APP "Plug-ins Window"
#define DETAILS_STYLE (WS_VISIBLE | SS_TEXT | DT_LEFT | DT_WORDBREAK)
#define ITEM_FLAGS (WSI_SCALEFONT | WSI_PROPORTIONAL)
#define BUTTON_FLAGS (WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL)

// The one plug-ins window, or 0 while there is none; createPluginsWindow() sets it and WM_DESTROY
// clears it.
static HWND pluginsFrame;

/* [SECTION] Creation list */

static WindowStackCreate *pluginsList(void)
{
    // No user data is asked for: the window's state lies in the list box, whose item handles are
    // the plug-ins' pointers.
    WindowStackCreate *list = allocWindowStackCreate(3, 0, TRUE, pmPluginsWindow, 8, 8, iniFile,
                                                     PLUGINS_APP, WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 3);
    if (!row)
        return NULL;
    // The heights 55 + 35 + 10 add up to 100, as do the button widths 34 + 33 + 33 below. The tab
    // order runs list, Load, Preferences, Close and back to the list.
    appendToWindowStack(list, WC_LISTBOX, NULL, WS_VISIBLE, 100, 55, PLUGINS_LIST, PLUGINS_LOAD,
                        PLUGINS_CLOSE, NULL, NULL, 1, 32, 9, WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_STATIC, NULL, DETAILS_STYLE, 100, 35, PLUGINS_DETAILS,
                        PLUGINS_LOAD, PLUGINS_LIST, NULL, NULL, 1, 32, 9, WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 10, PLUGINS_ROW,
                        PLUGINS_LOAD, PLUGINS_LIST, row, NULL, 1, 32, 9, ITEM_FLAGS);
    // The label is only the first one; showChosen() switches it between Load and Unload.
    appendToWindowStack(row, WC_BUTTON, "~Load", WS_VISIBLE | BS_DEFAULT, 34, 100, PLUGINS_LOAD,
                        PLUGINS_PREFS, PLUGINS_LIST, NULL, NULL, 2, 32, 9, BUTTON_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "~Preferences...", WS_VISIBLE, 33, 100, PLUGINS_PREFS,
                        PLUGINS_CLOSE, PLUGINS_LOAD, NULL, NULL, 2, 32, 9, BUTTON_FLAGS);
    appendToWindowStack(row, WC_BUTTON, "~Close", WS_VISIBLE, 33, 100, PLUGINS_CLOSE,
                        PLUGINS_LIST, PLUGINS_PREFS, NULL, NULL, 2, 32, 9, BUTTON_FLAGS);
    return list;
}

/* [SECTION] Showing */

/* The plug-ins a user loads: not protocols or loaders, not hidden, and
 * not another program's. Under the libpurple lock. */
static BOOL listed(PurplePlugin *plugin)
{
    PurplePluginInfo *info = plugin->info;
    // The order of the tests matters: a plug-in without info is turned down before its fields are
    // read, and one that names no required program passes without reaching strcmp().
    return info && info->type == PURPLE_PLUGIN_STANDARD &&
           !(info->flags & PURPLE_PLUGIN_FLAG_INVISIBLE) &&
           (!info->ui_requirement || strcmp(info->ui_requirement, PARLOVI_UI) == 0);
}

// Plug-ins may leave these fields NULL, which must not reach a %s of the formatted lines.
static const char *orEmpty(const char *text)
{
    return text ? text : "";
}

static PurplePlugin *chosenPlugin(HWND client)
{
    HWND list = stackControl(client, PLUGINS_LIST);
    LONG at = list ? LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0))
                   : LIT_NONE;
    // The pointer is the one stored when the list was last filled, and the plug-in may be gone
    // since. Callers look it up in libpurple's list before reading through it. NULL means that
    // nothing is chosen.
    return at >= 0 ? (PurplePlugin *)WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMLONG(at), 0)
                   : NULL;
}

/* The chosen plug-in's details, and what its buttons can do. */
static void showChosen(HWND client)
{
    PurplePlugin *plugin = chosenPlugin(client);
    char *details = NULL;
    BOOL loaded = FALSE, prefs = FALSE;
    {
        // The lock covers just this block: what the controls need is copied out, and they are set
        // after it is released.
        PurpleLockGuard lock;
        // g_list_find() compares addresses only, so a pointer to a vanished plug-in is not
        // followed; the details then stay empty.
        if (plugin && g_list_find(purple_plugins_get_all(), plugin)) {
            PurplePluginInfo *info = plugin->info;
            loaded = purple_plugin_is_loaded(plugin);
            // Preferences need a plug-in that is loaded and that supplies a function for its
            // frame.
            prefs = loaded && info->prefs_info && info->prefs_info->get_plugin_pref_frame;
            char *text = g_strdup_printf("%s %s\n%s\nBy %s\n%s", orEmpty(info->name),
                                         orEmpty(info->version), orEmpty(info->summary),
                                         orEmpty(info->author), orEmpty(info->homepage));
            // GLib's text must be freed with g_free(), while details goes to checkedFree(), so a
            // copy passes from one allocator to the other.
            details = (char *)checkedStrdup(text);
            g_free(text);
        }
    }
    WinSetWindowText(stackControl(client, PLUGINS_DETAILS), details ? details : "");
    if (details)
        checkedFree(details);
    WinSetWindowText(stackControl(client, PLUGINS_LOAD), loaded ? "~Unload" : "~Load");
    WinEnableWindow(stackControl(client, PLUGINS_LOAD), plugin != NULL);
    WinEnableWindow(stackControl(client, PLUGINS_PREFS), prefs);
}

/* Every listed plug-in, "name version", loaded ones marked; the choice
 * stays on the plug-in it was on. */
static void showPlugins(HWND client)
{
    HWND list = stackControl(client, PLUGINS_LIST);
    if (!list)
        return;
    // The choice is read before the list is emptied, as the item handles go with the items.
    PurplePlugin *chosen = chosenPlugin(client);
    WinSendMsg(list, LM_DELETEALL, 0, 0);
    // Holds pairs, a plug-in followed by its line of text. Two plug-ins make four nodes, gathered
    // under the lock so that the list box can be filled without it.
    GList *lines = NULL;
    {
        PurpleLockGuard lock;
        for (GList *l = purple_plugins_get_all(); l; l = l->next) {
            PurplePlugin *plugin = (PurplePlugin *)l->data;
            if (!listed(plugin))
                continue;
            char *line = g_strdup_printf("%s %s%s", orEmpty(plugin->info->name),
                                         orEmpty(plugin->info->version),
                                         purple_plugin_is_loaded(plugin) ? "  (loaded)" : "");
            lines = g_list_append(lines, plugin);
            lines = g_list_append(lines, line);
        }
    }
    // Steps from pair to pair. The plug-in's pointer is only stored and compared here, not
    // followed, since the lock is no longer held.
    for (GList *l = lines; l && l->next; l = l->next->next) {
        // Sorting can put a line anywhere, so the handle must be set at the index that the
        // insertion returns, not at a running count.
        LONG at = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING),
                                        MPFROMP(l->next->data)));
        if (at >= 0) {
            WinSendMsg(list, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(l->data));
            if (l->data == chosen)
                WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(at), MPFROMLONG(TRUE));
        }
        // Freed even when the insertion failed; the nodes themselves go after the loop.
        g_free(l->next->data);
    }
    g_list_free(lines);
    // Nothing is chosen on the first filling, or when the former choice is no longer listed; the
    // first line then takes its place.
    if (!chosenPlugin(client) && LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) > 0)
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    // Also called for an empty list, where it clears the details and disables Load and
    // Preferences.
    showChosen(client);
}

HWND createPluginsWindow(void)
{
    // A second request brings the open window to the front instead of making another.
    if (pluginsFrame && WinIsWindow(0, pluginsFrame)) {
        WinSetWindowPos(pluginsFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE | SWP_SHOW);
        return pluginsFrame;
    }
    WindowStackCreate *list = pluginsList();
    HWND frame = list ? openRequestWindow("Plug-ins", list, "Plug-ins") : 0;
    if (!frame) {
        if (!list)
            debugf("Plug-ins:  Unable to build the window's list.\n");
        return 0;
    }
    pluginsFrame = frame;
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    // The list is filled while the frame is still hidden, so the window appears complete.
    showPlugins(client);
    WinShowWindow(frame, TRUE);
    /* Plug-ins installed since the start show once thread 1 has looked. */
    ipcSendPluginsProbe(client);
    return frame;
}

/* [SECTION] Window procedure */

MRESULT EXPENTRY pmPluginsWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case PLUGINS_LOAD: {
            // Whether to load or unload is decided from the plug-in's state now, under the lock,
            // not from the button's label. A loaded one sends FALSE, to unload it.
            PurplePlugin *plugin = chosenPlugin(hwnd);
            BOOL loaded = FALSE;
            if (plugin) {
                PurpleLockGuard lock;
                loaded = g_list_find(purple_plugins_get_all(), plugin) &&
                         purple_plugin_is_loaded(plugin);
            }
            // Sent after the lock is released, with this window's handle along with the wish.
            if (plugin)
                ipcSendPluginLoad(plugin, !loaded, hwnd);
            return 0;
        }
        case PLUGINS_PREFS:
            if (chosenPlugin(hwnd))
                ipcSendPluginPrefs(chosenPlugin(hwnd));
            return 0;
        case PLUGINS_CLOSE:
            WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
            return 0;
        }
        return 0;
    case WM_CONTROL:
        // Each new selection refreshes the details and the buttons; the message still goes on to
        // the default procedure.
        if (SHORT1FROMMP(mp1) == PLUGINS_LIST && SHORT2FROMMP(mp1) == LN_SELECT)
            showChosen(hwnd);
        break;
    case WM_PLUGINLIST:
        // The whole list is rebuilt, and the choice survives because it is kept by pointer, not by
        // index.
        showPlugins(hwnd);
        return 0;
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY:
        // Cleared only if it names this very frame, so that the next request creates a new window.
        if (pluginsFrame == WinQueryWindow(hwnd, QW_PARENT))
            pluginsFrame = 0;
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
