/* Thread 1's side of the plug-ins window: probing for plug-ins installed
 * since, loading and unloading (the loaded set saved), and a plug-in's
 * preferences asked as a form.
 *
 * [SECTION] Commands
 * [SECTION] Preferences as a form */
#include "plugins.h"

#include "debug.h"
#include "ipc.h"

#include <purple.h>

#include <string.h>

// Searches libpurple's current plug-in list for the address and reads nothing through the pointer,
// so a handle the window kept after its plug-in went away is turned down without being followed.
// Null is turned down before the search.
static BOOL pluginAlive(PurplePlugin *plugin)
{
    return plugin && g_list_find(purple_plugins_get_all(), plugin) != NULL;
}

static void askPreferences(PurplePlugin *plugin);

/* [SECTION] Commands */

BOOL ipcSendPluginsProbe(HWND window)
{
    // The 1 is the number of arguments that follow; ipcPluginsProbe reads back exactly one window
    // handle.
    return ipcSendCommand(IPC_PLUGINS_PROBE, 1, (uintptr_t)window);
}

BOOL ipcSendPluginLoad(void *plugin, BOOL load, HWND window)
{
    // Three arguments, which ipcPluginLoad reads in this same order. The flag travels as a full
    // uintptr_t and is read as one, so order and widths have to change on both sides together.
    return ipcSendCommand(IPC_PLUGIN_LOAD, 3, (uintptr_t)plugin, (uintptr_t)(load ? 1 : 0),
                          (uintptr_t)window);
}

BOOL ipcSendPluginPrefs(void *plugin)
{
    return ipcSendCommand(IPC_PLUGIN_PREFS, 1, (uintptr_t)plugin);
}

void ipcPluginsProbe(int fd)
{
    HWND window;
    if (!ipcReadFully(fd, &window, sizeof window)) {
        debugf("Plug-ins:  Unable to read the window's handle.\n");
        return;
    }
    // The probe looks for files with the platform's module suffix. It comes before the post, so
    // whatever list the window reads on WM_PLUGINLIST already holds the newly found plug-ins.
    purple_plugins_probe(G_MODULE_SUFFIX);
    debugf("Plug-ins:  %d known.\n", (int)g_list_length(purple_plugins_get_all()));
    WinPostMsg(window, WM_PLUGINLIST, 0, 0);
}

void ipcPluginLoad(int fd)
{
    PurplePlugin *plugin;
    uintptr_t load;
    HWND window;
    // All three arguments are read before any is judged, so a command for a plug-in that has gone
    // still leaves none of its bytes behind to be taken for the next command.
    if (!ipcReadFully(fd, &plugin, sizeof plugin) || !ipcReadFully(fd, &load, sizeof load) ||
        !ipcReadFully(fd, &window, sizeof window)) {
        debugf("Plug-ins:  Unable to read the command.\n");
        return;
    }
    if (!pluginAlive(plugin)) {
        debugf("Plug-ins:  The plug-in is gone.\n");
        return;
    }
    // A plug-in without info, or whose info has no name, is logged by its path.
    const char *name = plugin->info && plugin->info->name ? plugin->info->name : plugin->path;
    gboolean done = load ? purple_plugin_load(plugin) : purple_plugin_unload(plugin);
    debugf("Plug-ins:  %s %s%s.\n", load ? "Loading" : "Unloading", name,
           done ? "" : " failed");
    if (!done && plugin->error)
        debugf("Plug-ins:  %s\n", plugin->error);
    // Saved and posted after a failure as well: the preference then holds the set that is really
    // loaded, and the window is told to show the real state, not the one the user asked for.
    purple_plugins_save_loaded(SAVED_PLUGINS_PREF);
    WinPostMsg(window, WM_PLUGINLIST, 0, 0);
}

void ipcPluginPrefs(int fd)
{
    PurplePlugin *plugin;
    if (!ipcReadFully(fd, &plugin, sizeof plugin)) {
        debugf("Plug-ins:  Unable to read the plug-in.\n");
        return;
    }
    // Life is checked first, because purple_plugin_is_loaded follows the pointer. The frame comes
    // from the plug-in's own function, which is called only while the plug-in is loaded.
    if (!pluginAlive(plugin) || !purple_plugin_is_loaded(plugin)) {
        debugf("Plug-ins:  The plug-in is gone or not loaded.\n");
        return;
    }
    askPreferences(plugin);
}

/* [SECTION] Preferences as a form
 *
 * Each named preference of the plug-in's frame is a field whose id is the
 * preference's name; a choice's values are looked up in the frame again
 * when the form is answered. */

static void freeFrame(void *frame, PurpleRequestFields *)
{
    // The answer to Cancel: no preference is written and only the frame goes. savePreferences
    // releases the same frame after a save, so the frame lives as long as the form is open.
    purple_plugin_pref_frame_destroy((PurplePluginPrefFrame *)frame);
}

/* The value of choice index among the alternating labels and values. */
static gpointer choiceValue(PurplePluginPref *pref, int index)
{
    // Choice 0 has its value at element 1 and choice 2 at element 5. An index beyond the list
    // gives null, which savePreferences stores as 0 or as an empty string.
    return g_list_nth_data(purple_plugin_pref_get_choices(pref), (guint)(2 * index + 1));
}

// Walks the frame, not the form's fields, because only the frame knows a choice's values; the form
// returns just the index picked.
static void savePreferences(void *data, PurpleRequestFields *fields)
{
    PurplePluginPrefFrame *frame = (PurplePluginPrefFrame *)data;
    for (GList *l = purple_plugin_pref_frame_get_prefs(frame); l; l = l->next) {
        PurplePluginPref *pref = (PurplePluginPref *)l->data;
        const char *name = purple_plugin_pref_get_name(pref);
        // Passes over plain labels, which have no name, and preferences for which prefField made
        // no field.
        if (!name || !purple_request_fields_exists(fields, name))
            continue;
        BOOL choice = purple_plugin_pref_get_type(pref) == PURPLE_PLUGIN_PREF_CHOICE;
        // The stored preference's type picks the setter, as it picked the kind of field in
        // prefField. A boolean is a check box even if the plug-in declares it a choice, so that
        // case doesn't look at the choice flag.
        switch (purple_prefs_get_type(name)) {
        case PURPLE_PREF_BOOLEAN:
            purple_prefs_set_bool(name, purple_request_fields_get_bool(fields, name));
            break;
        case PURPLE_PREF_INT:
            // With the choices "Low", 1, "High", 5, picking "High" returns index 1; choiceValue
            // reads element 3, and 5 is stored.
            purple_prefs_set_int(name, choice ? GPOINTER_TO_INT(choiceValue(
                                                    pref, purple_request_fields_get_choice(fields, name)))
                                              : purple_request_fields_get_integer(fields, name));
            break;
        case PURPLE_PREF_STRING: {
            const char *value = choice ? (const char *)choiceValue(
                                             pref, purple_request_fields_get_choice(fields, name))
                                       : purple_request_fields_get_string(fields, name);
            purple_prefs_set_string(name, value ? value : "");
            break;
        }
        default:
            break;
        }
    }
    debugf("Plug-ins:  Preferences saved.\n");
    // Last, since the preferences and choice lists read in the loop belong to the frame.
    purple_plugin_pref_frame_destroy(frame);
}

static PurpleRequestField *choiceField(PurplePluginPref *pref, const char *name,
                                       const char *label, PurplePrefType type)
{
    // Remains 0 when no choice matches the stored value, so the first one is then preselected.
    int current = 0;
    int k = 0;
    PurpleRequestField *field = purple_request_field_choice_new(name, label, 0);
    // Steps over a label and its value together while k counts the pairs. Testing l->next drops a
    // last label that has no value.
    for (GList *l = purple_plugin_pref_get_choices(pref); l && l->next; l = l->next->next, k++) {
        purple_request_field_choice_add(field, (const char *)l->data);
        // An integer value is held in the list's pointer itself, a string value is pointed to.
        // With the values 10, 20, 30 and a stored 20, current becomes 1. If a value occurs twice,
        // the later pair wins.
        BOOL same = type == PURPLE_PREF_INT
                        ? GPOINTER_TO_INT(l->next->data) == purple_prefs_get_int(name)
                        : g_strcmp0((const char *)l->next->data, purple_prefs_get_string(name)) == 0;
        if (same)
            current = k;
    }
    purple_request_field_choice_set_default_value(field, current);
    // The field was created with value 0, and the value is what savePreferences gets back, so
    // setting the default alone would turn an untouched form into the first choice.
    purple_request_field_choice_set_value(field, current);
    return field;
}

// Builds the field that shows a preference's present value, with the preference's name as its id
// so that savePreferences can find it. Null means the preference has no form field, and
// askPreferences leaves it out.
static PurpleRequestField *prefField(PurplePluginPref *pref)
{
    const char *name = purple_plugin_pref_get_name(pref);
    const char *label = purple_plugin_pref_get_label(pref);
    // Such labels all share one id, which does no harm because savePreferences skips nameless
    // entries.
    if (!name)
        return purple_request_field_label_new("label", label ? label : "");
    PurplePrefType type = purple_prefs_get_type(name);
    // Only integer and string choices become a list; a choice of another type falls through to the
    // switch.
    if (purple_plugin_pref_get_type(pref) == PURPLE_PLUGIN_PREF_CHOICE &&
        (type == PURPLE_PREF_INT || type == PURPLE_PREF_STRING))
        return choiceField(pref, name, label, type);
    switch (type) {
    case PURPLE_PREF_BOOLEAN:
        return purple_request_field_bool_new(name, label, purple_prefs_get_bool(name));
    case PURPLE_PREF_INT:
        return purple_request_field_int_new(name, label, purple_prefs_get_int(name));
    case PURPLE_PREF_STRING: {
        // The format type is a set of flags, so the multiline bit is tested alone.
        gboolean multiline = (purple_plugin_pref_get_format_type(pref) &
                              PURPLE_STRING_FORMAT_TYPE_MULTILINE) != 0;
        PurpleRequestField *field =
            purple_request_field_string_new(name, label, purple_prefs_get_string(name), multiline);
        purple_request_field_string_set_masked(field, purple_plugin_pref_get_masked(pref));
        return field;
    }
    default:
        return NULL;
    }
}

static void askPreferences(PurplePlugin *plugin)
{
    PurplePluginUiInfo *ui = plugin->info ? plugin->info->prefs_info : NULL;
    PurplePluginPrefFrame *frame =
        ui && ui->get_plugin_pref_frame ? ui->get_plugin_pref_frame(plugin) : NULL;
    if (!frame) {
        debugf("Plug-ins:  %s has no preferences.\n", plugin->info ? plugin->info->name : "");
        return;
    }
    PurpleRequestFields *fields = purple_request_fields_new();
    PurpleRequestFieldGroup *group = purple_request_field_group_new(NULL);
    purple_request_fields_add_group(fields, group);
    for (GList *l = purple_plugin_pref_frame_get_prefs(frame); l; l = l->next) {
        PurpleRequestField *field = prefField((PurplePluginPref *)l->data);
        if (field)
            purple_request_field_group_add_field(group, field);
    }
    // The frame goes along as the user data and reaches savePreferences or freeFrame, whichever
    // button is pressed. plugin->info needs no test here: a frame can only have come through it.
    purple_request_fields(plugin, "Plug-in Preferences", plugin->info->name, NULL, fields,
                          "_Save", G_CALLBACK(savePreferences), "_Cancel", G_CALLBACK(freeFrame),
                          NULL, NULL, NULL, frame);
}
