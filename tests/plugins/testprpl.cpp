/* A protocol plug-in of the tests' own, found only once a test puts it in
 * a folder libpurple searches: a protocol installed after the program
 * started, and one the program has no icon for. The sign-in of a user
 * named "online" succeeds at once, every other one fails; its account
 * actions hold a separator, and "Greet..." tells, as a notice, which
 * account's connection it ran for. */
#define PURPLE_PLUGINS
#include <purple.h>

#include <string.h>

static const char *listIcon(PurpleAccount *, PurpleBuddy *)
{
    return "parlovi-test";
}

static GList *statusTypes(PurpleAccount *)
{
    return g_list_append(NULL, purple_status_type_new(PURPLE_STATUS_AVAILABLE, NULL, NULL, TRUE));
}

static void login(PurpleAccount *account)
{
    PurpleConnection *gc = purple_account_get_connection(account);
    if (strcmp(purple_account_get_username(account), "online") == 0)
        purple_connection_set_state(gc, PURPLE_CONNECTED);
    else
        purple_connection_error_reason(gc, PURPLE_CONNECTION_ERROR_NETWORK_ERROR,
                                       "No such network.");
}

static void greet(PurplePluginAction *action)
{
    PurpleAccount *account = purple_connection_get_account((PurpleConnection *)action->context);
    purple_notify_message(action->plugin, PURPLE_NOTIFY_MSG_INFO, "Greeting", "Hello from",
                          purple_account_get_username(account), NULL, NULL);
}

static void stayQuiet(PurplePluginAction *)
{
}

static GList *actions(PurplePlugin *, gpointer)
{
    GList *list = g_list_append(NULL, purple_plugin_action_new("Greet...", greet));
    list = g_list_append(list, NULL);
    return g_list_append(list, purple_plugin_action_new("Stay Quiet", stayQuiet));
}

static void closeConnection(PurpleConnection *)
{
}

static PurplePluginProtocolInfo protocolInfo;
static PurplePluginInfo pluginInfo;

extern "C" G_MODULE_EXPORT gboolean purple_init_plugin(PurplePlugin *plugin)
{
    protocolInfo.list_icon = listIcon;
    protocolInfo.status_types = statusTypes;
    protocolInfo.login = login;
    protocolInfo.close = closeConnection;
    protocolInfo.struct_size = sizeof protocolInfo;
    pluginInfo.magic = PURPLE_PLUGIN_MAGIC;
    pluginInfo.major_version = PURPLE_MAJOR_VERSION;
    pluginInfo.minor_version = PURPLE_MINOR_VERSION;
    pluginInfo.type = PURPLE_PLUGIN_PROTOCOL;
    pluginInfo.priority = PURPLE_PRIORITY_DEFAULT;
    pluginInfo.id = (char *)"prpl-parlovi-test";
    pluginInfo.name = (char *)"Parlovi Test";
    pluginInfo.version = (char *)"1.0";
    pluginInfo.summary = (char *)"A protocol for tests";
    pluginInfo.description = (char *)"A protocol for tests";
    pluginInfo.extra_info = &protocolInfo;
    pluginInfo.actions = actions;
    plugin->info = &pluginInfo;
    return purple_plugin_register(plugin);
}
