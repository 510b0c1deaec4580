/* libpurple's plug-ins: the window that lists, loads and unloads them,
 * and thread 1's side of it. The loaded set is saved in libpurple's
 * preferences and loaded again at start. */
#ifndef PARLOVI_PLUGINS_H
#define PARLOVI_PLUGINS_H

#include "parlovi.h"

/* The preference that lists the plug-ins to load. libpurple loads the
 * preferences in purple_core_init, so it is registered and read after it. */
#define SAVED_PLUGINS_PREF "/parlovi/plugins/saved"

/* [SECTION] The channel */

/* IPC_PLUGINS_PROBE: thread 1 looks for plug-ins installed since (new
 * protocols among them), then posts WM_PLUGINLIST to window. */
BOOL ipcSendPluginsProbe(HWND window);
/* IPC_PLUGIN_LOAD: a plug-in, 1 to load or 0 to unload, the window told
 * with WM_PLUGINLIST when it is done. The loaded set is saved. */
BOOL ipcSendPluginLoad(void *plugin, BOOL load, HWND window);
/* IPC_PLUGIN_PREFS: a loaded plug-in's preferences, asked in the form
 * window and saved when its OK is pressed. */
BOOL ipcSendPluginPrefs(void *plugin);
void ipcPluginsProbe(int fd);
void ipcPluginLoad(int fd);
void ipcPluginPrefs(int fd);

/* [SECTION] The GUI thread */

/* "Plug-ins...": opens the window, or brings the open one to the top;
 * its frame or 0. */
HWND createPluginsWindow(void);
MRESULT EXPENTRY pmPluginsWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
