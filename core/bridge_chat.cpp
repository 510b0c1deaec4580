/* The group chats' side of the bridge: libpurple's chat operations, the
 * signals that say a chat's topic, title or state changed, and the lines
 * typed in a conversation, which may be commands.
 *
 * [SECTION] Member changes   gathered per chat, handed over in one handshake
 * [SECTION] Operations       libpurple's chat operations of the conversation table
 * [SECTION] Signals          topic, title, leaving, signing out and in
 * [SECTION] Invitations      libpurple's own request, answered Accept or Decline
 * [SECTION] Kept chats       the buddy list's chat nodes: joining, auto-join, titles, adding
 * [SECTION] Typed lines      commands through libpurple, the rest sent
 * [SECTION] Start and end    what the bridge sets up once libpurple runs */
#include "bridge.h"

#include "debug.h"
#include "memorycheck.h"
#include "pmwin.h"

#include <string.h>

/* The conversation's own lines about its account's connection. */
#define CONV_DISCONNECTED_TEXT "Disconnected."
#define CONV_CONNECTED_TEXT "Connected again."
#define CONV_OFFLINE_TEXT "Not sent: the account is not connected."
#define CONV_NOT_IN_CHAT_TEXT "Not sent: you are not in this chat."

/* [SECTION] Member changes */

/* A channel's names list arrives as one call with every member, a busy
 * channel's joins and parts one by one. The window reads the members as
 * they are when it handles the change, so a chat waits here once however
 * often it changes; what is gathered goes over when thread 1 is idle or
 * before any other handshake, in one handshake. */
#define CHAT_BATCH_MAX 64

static PurpleConversation *changedChats[CHAT_BATCH_MAX];
static size_t changedCount;
static guint chatFlushSource;

static HWND chatWindow(PurpleConversation *conv)
{
    return conv ? (HWND)(uintptr_t)conv->ui_data : 0;
}

void flushChatMembers(void)
{
    size_t count = changedCount;
    changedCount = 0;
    HWND last = 0;
    PurpleConversation *lastConv = NULL;
    for (size_t i = 0; i < count; i++) {
        HWND window = chatWindow(changedChats[i]);
        if (!window)
            continue;
        if (last)
            WinPostMsg(last, WM_CHATMEMBERS, (MPARAM)lastConv, 0);
        last = window;
        lastConv = changedChats[i];
    }
    if (last)
        postAheadAndWait(last, WM_CHATMEMBERS, (MPARAM)lastConv);
}

static gboolean flushChatsWhenIdle(gpointer)
{
    chatFlushSource = 0;
    flushChatMembers();
    return G_SOURCE_REMOVE;
}

static void membersChanged(PurpleConversation *conv)
{
    if (!conv || !conv->ui_data)
        return;
    for (size_t i = 0; i < changedCount; i++)
        if (changedChats[i] == conv)
            return;
    if (changedCount == CHAT_BATCH_MAX)
        flushChatMembers();
    changedChats[changedCount++] = conv;
    if (!chatFlushSource)
        chatFlushSource = g_idle_add_full(G_PRIORITY_HIGH, flushChatsWhenIdle, NULL, NULL);
}

/* libpurple frees a chat's members before it tells the window that the
 * chat is gone. */
static void forgetChat(PurpleConversation *conv)
{
    for (size_t i = 0; i < changedCount; i++) {
        if (changedChats[i] != conv)
            continue;
        memmove(&changedChats[i], &changedChats[i + 1],
                (changedCount - i - 1) * sizeof changedChats[0]);
        changedCount--;
        return;
    }
}

/* [SECTION] Operations */

void os2_chat_add_users(PurpleConversation *conv, GList *, gboolean)
{
    membersChanged(conv);
}

void os2_chat_rename_user(PurpleConversation *conv, const char *, const char *, const char *)
{
    membersChanged(conv);
}

void os2_chat_remove_users(PurpleConversation *conv, GList *)
{
    membersChanged(conv);
}

void os2_chat_update_user(PurpleConversation *conv, const char *)
{
    membersChanged(conv);
}

/* [SECTION] Signals */

static int signalsHandle;

static void writeNotice(PurpleConversation *conv, const char *text, PurpleMessageFlags flags)
{
    gchar *escaped = g_markup_escape_text(text, -1);
    purple_conversation_write(conv, NULL, escaped, (PurpleMessageFlags)(flags | PURPLE_MESSAGE_NO_LOG),
                              time(NULL));
    g_free(escaped);
}

/* A system line in each open conversation of the account, one-to-one
 * conversations only or chats too. */
static void writeAccountNotice(PurpleAccount *account, BOOL imsOnly, const char *text)
{
    for (GList *l = purple_get_conversations(); l; l = l->next) {
        PurpleConversation *conv = (PurpleConversation *)l->data;
        if (conv->ui_data && purple_conversation_get_account(conv) == account &&
            (!imsOnly || purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_IM))
            writeNotice(conv, text, PURPLE_MESSAGE_SYSTEM);
    }
}

static void conversationUpdated(PurpleConversation *conv, PurpleConvUpdateType type)
{
    if (purple_conversation_get_type(conv) != PURPLE_CONV_TYPE_CHAT)
        return;
    if (type != PURPLE_CONV_UPDATE_TOPIC && type != PURPLE_CONV_UPDATE_CHATLEFT &&
        type != PURPLE_CONV_UPDATE_TITLE)
        return;
    HWND window = chatWindow(conv);
    if (window)
        WinPostMsg(window, WM_CHATUPDATE, (MPARAM)conv, MPFROMLONG(type));
}

static void deletingConversation(PurpleConversation *conv)
{
    forgetChat(conv);
}

/* Conversations stay open through a lost connection: each one of the
 * account says so, and a chat is left (libpurple marks it so next). */
static void signingOff(PurpleConnection *gc)
{
    PurpleAccount *account = purple_connection_get_account(gc);
    writeAccountNotice(account, FALSE, CONV_DISCONNECTED_TEXT);
    /* No word of the partner's typing comes after this. */
    for (GList *l = purple_get_ims(); l; l = l->next) {
        PurpleConvIm *im = PURPLE_CONV_IM((PurpleConversation *)l->data);
        if (purple_conversation_get_account(purple_conv_im_get_conversation(im)) == account &&
            purple_conv_im_get_typing_state(im) != PURPLE_NOT_TYPING)
            purple_conv_im_set_typing_state(im, PURPLE_NOT_TYPING);
    }
}

/* [SECTION] Invitations */

/* libpurple asks about an invitation itself, right after "chat-invited",
 * with Accept and Cancel buttons whose second declines it: the signal
 * marks the request that follows, which shows Decline. A plug-in that
 * answers the signal first leaves no request: the mark goes at idle. */
static struct {
    PurpleAccount *account;
    gchar *inviter;
    guint expiry;
} invitation;

static void forgetInvitation(void)
{
    if (invitation.expiry)
        g_source_remove(invitation.expiry);
    g_free(invitation.inviter);
    invitation = {};
}

static gboolean invitationExpired(gpointer)
{
    invitation.expiry = 0;
    forgetInvitation();
    return G_SOURCE_REMOVE;
}

static int chatInvited(PurpleAccount *account, const char *inviter, const char *, const char *,
                       GHashTable *)
{
    forgetInvitation();
    invitation.account = account;
    invitation.inviter = g_strdup(inviter);
    invitation.expiry = g_idle_add(invitationExpired, NULL);
    return 0;
}

BOOL takeInvitationRequest(PurpleAccount *account, const char *who)
{
    if (!invitation.account || account != invitation.account ||
        g_strcmp0(who, invitation.inviter) != 0)
        return FALSE;
    forgetInvitation();
    return TRUE;
}

/* [SECTION] Kept chats */

void joinChatNode(PurpleChat *chat)
{
    PurpleAccount *account = purple_chat_get_account(chat);
    PurpleConnection *gc = purple_account_get_connection(account);
    if (!gc || purple_connection_get_state(gc) != PURPLE_CONNECTED) {
        debugf("Join chat:  %s is not signed in.\n", purple_account_get_username(account));
        return;
    }
    PurplePluginProtocolInfo *info = PURPLE_PLUGIN_PROTOCOL_INFO(purple_connection_get_prpl(gc));
    GHashTable *components = purple_chat_get_components(chat);
    /* A chat joined already comes to the front instead. */
    char *name = info && info->get_chat_name ? info->get_chat_name(components) : NULL;
    PurpleConversation *conv =
        name ? purple_find_conversation_with_account(PURPLE_CONV_TYPE_CHAT, name, account) : NULL;
    g_free(name);
    if (conv && !purple_conv_chat_has_left(purple_conversation_get_chat_data(conv))) {
        purple_conversation_present(conv);
        return;
    }
    debugf("Join chat:  Joining %s.\n", purple_chat_get_name(chat));
    serv_join_chat(gc, components);
}

/* The account's one-to-one conversations are usable again, and its
 * chats marked for auto-join are joined as it signs in (libpurple takes
 * a chat left before for the new one, so its window serves again). */
static void signedOn(PurpleConnection *gc)
{
    PurpleAccount *account = purple_connection_get_account(gc);
    writeAccountNotice(account, TRUE, CONV_CONNECTED_TEXT);
    for (PurpleBlistNode *node = purple_blist_get_root(); node;
         node = purple_blist_node_next(node, FALSE))
        if (PURPLE_BLIST_NODE_IS_CHAT(node) &&
            purple_chat_get_account((PurpleChat *)node) == account &&
            purple_blist_node_get_bool(node, CHAT_AUTOJOIN_SETTING))
            joinChatNode((PurpleChat *)node);
}

/* A chat kept in the buddy list under an alias is titled by the alias,
 * else by its name. */
static void titleChat(PurpleConversation *conv)
{
    const char *name = purple_conversation_get_name(conv);
    PurpleChat *chat = purple_blist_find_chat(purple_conversation_get_account(conv), name);
    const char *alias = chat ? chat->alias : NULL;
    const char *title = alias && *alias ? alias : name;
    const char *now = purple_conversation_get_title(conv);
    if (title && (!now || strcmp(now, title) != 0))
        purple_conversation_set_title(conv, title);
}

static void conversationCreated(PurpleConversation *conv)
{
    if (purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT)
        titleChat(conv);
}

/* A kept chat renamed while it is open: its window follows. */
static void nodeAliased(PurpleBlistNode *node, const char *)
{
    if (!PURPLE_BLIST_NODE_IS_CHAT(node))
        return;
    PurpleAccount *account = purple_chat_get_account((PurpleChat *)node);
    for (GList *l = purple_get_chats(); l; l = l->next) {
        PurpleConversation *conv = (PurpleConversation *)l->data;
        if (purple_conversation_get_account(conv) == account &&
            purple_blist_find_chat(account, purple_conversation_get_name(conv)) ==
                (PurpleChat *)node)
            titleChat(conv);
    }
}

static char *presetCopy(const char *text)
{
    return text ? (char *)checkedStrdup(text) : NULL;
}

void freeChatPreset(ChatPreset *preset)
{
    if (!preset)
        return;
    char *texts[] = {preset->name, preset->alias, preset->group};
    for (char *text : texts)
        if (text)
            checkedFree(text);
    checkedFree(preset);
}

ChatPreset *newChatPreset(PurpleAccount *account, const char *name, const char *alias,
                          const char *group)
{
    ChatPreset *preset = (ChatPreset *)checkedCalloc(1, sizeof *preset);
    if (!preset)
        return NULL;
    preset->account = account;
    preset->name = presetCopy(name);
    preset->alias = presetCopy(alias);
    preset->group = presetCopy(group);
    if ((name && !preset->name) || (alias && !preset->alias) || (group && !preset->group)) {
        freeChatPreset(preset);
        return NULL;
    }
    return preset;
}

static void presetDropped(HWND, ULONG, MPARAM mp1, MPARAM)
{
    freeChatPreset((ChatPreset *)mp1);
}

void os2_request_add_chat(PurpleAccount *account, PurpleGroup *group, const char *alias,
                          const char *name)
{
    HWND blist = blistClientWin;
    ChatPreset *preset = blist ? newChatPreset(account, name, alias,
                                               group ? purple_group_get_name(group) : NULL)
                               : NULL;
    if (!preset) {
        debugf("Add chat:  No buddy list to ask in.\n");
        return;
    }
    pmOnDroppedMsg(WM_ADDCHATREQUEST, presetDropped);
    if (!WinPostMsg(blist, WM_ADDCHATREQUEST, (MPARAM)preset, 0))
        freeChatPreset(preset);
}

/* [SECTION] Typed lines */

static const char *commandFailure(PurpleConversation *conv, PurpleCmdStatus status)
{
    switch (status) {
    case PURPLE_CMD_STATUS_NOT_FOUND: return "There is no such command.";
    case PURPLE_CMD_STATUS_WRONG_ARGS: return "Wrong arguments for that command.";
    case PURPLE_CMD_STATUS_WRONG_PRPL: return "That command does not work on this account.";
    case PURPLE_CMD_STATUS_WRONG_TYPE:
        return purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT
                   ? "That command works only in one-to-one conversations."
                   : "That command works only in group chats.";
    default: return "The command failed.";
    }
}

static void sendLine(PurpleConversation *conv, const char *html)
{
    /* libpurple drops a line without a connection, silently. */
    BOOL chat = purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT;
    if (!purple_conversation_get_gc(conv) ||
        (chat && purple_conv_chat_has_left(purple_conversation_get_chat_data(conv)))) {
        writeNotice(conv, chat ? CONV_NOT_IN_CHAT_TEXT : CONV_OFFLINE_TEXT, PURPLE_MESSAGE_ERROR);
        return;
    }
    if (chat)
        purple_conv_chat_send(purple_conversation_get_chat_data(conv), html);
    else
        purple_conv_im_send_with_flags(purple_conversation_get_im_data(conv), html,
                                       PURPLE_MESSAGE_SEND);
}

void sendTypedLine(PurpleConversation *conv, const char *html)
{
    /* "//" sends a line that starts with "/". */
    if (html[0] != '/' || html[1] == '/') {
        sendLine(conv, html[0] == '/' ? html + 1 : html);
        return;
    }
    gchar *plain = purple_markup_strip_html(html + 1);
    gchar *error = NULL;
    PurpleCmdStatus status = purple_cmd_do_command(conv, plain, html + 1, &error);
    debugf("Command:  /%s gave status %d.\n", plain, (int)status);
    if (status != PURPLE_CMD_STATUS_OK)
        writeNotice(conv, error && *error ? error : commandFailure(conv, status),
                    PURPLE_MESSAGE_ERROR);
    g_free(error);
    g_free(plain);
}

/* The protocols that have no /me of their own send it as the line
 * itself, which peers show as an action. */
static PurpleCmdRet commandMe(PurpleConversation *conv, const gchar *, gchar **args, gchar **,
                              void *)
{
    gchar *line = g_strconcat("/me ", args[0], NULL);
    sendLine(conv, line);
    g_free(line);
    return PURPLE_CMD_RET_OK;
}

/* Commands' help texts are HTML already. */
static PurpleCmdRet commandHelp(PurpleConversation *conv, const gchar *, gchar **args, gchar **,
                                void *)
{
    GString *text = g_string_new(NULL);
    if (args[0]) {
        GList *help = purple_cmd_help(conv, args[0]);
        for (GList *l = help; l; l = l->next)
            g_string_append_printf(text, "%s%s", text->len ? "<br>" : "", (const char *)l->data);
        if (!help)
            g_string_append(text, "There is no such command.");
        g_list_free(help);
    } else {
        g_string_append(text, "Commands:");
        GList *names = purple_cmd_list(conv);
        for (GList *l = names; l; l = l->next)
            g_string_append_printf(text, " /%s", (const char *)l->data);
        g_list_free(names);
    }
    purple_conversation_write(conv, NULL, text->str,
                              (PurpleMessageFlags)(PURPLE_MESSAGE_SYSTEM | PURPLE_MESSAGE_NO_LOG),
                              time(NULL));
    g_string_free(text, TRUE);
    return PURPLE_CMD_RET_OK;
}

static PurpleCmdId meCommand;
static PurpleCmdId helpCommand;

/* [SECTION] Start and end */

void startChatOperations(void)
{
    void *conversations = purple_conversations_get_handle();
    purple_signal_connect(conversations, "conversation-updated", &signalsHandle,
                          PURPLE_CALLBACK(conversationUpdated), NULL);
    purple_signal_connect(conversations, "deleting-conversation", &signalsHandle,
                          PURPLE_CALLBACK(deletingConversation), NULL);
    purple_signal_connect(purple_connections_get_handle(), "signing-off", &signalsHandle,
                          PURPLE_CALLBACK(signingOff), NULL);
    purple_signal_connect(conversations, "chat-invited", &signalsHandle,
                          PURPLE_CALLBACK(chatInvited), NULL);
    purple_signal_connect(purple_connections_get_handle(), "signed-on", &signalsHandle,
                          PURPLE_CALLBACK(signedOn), NULL);
    purple_signal_connect(conversations, "conversation-created", &signalsHandle,
                          PURPLE_CALLBACK(conversationCreated), NULL);
    purple_signal_connect(purple_blist_get_handle(), "blist-node-aliased", &signalsHandle,
                          PURPLE_CALLBACK(nodeAliased), NULL);
    PurpleCmdFlag both = (PurpleCmdFlag)(PURPLE_CMD_FLAG_IM | PURPLE_CMD_FLAG_CHAT);
    meCommand = purple_cmd_register("me", "s", PURPLE_CMD_P_DEFAULT, both, NULL, commandMe,
                                    "me &lt;action&gt;:  Send an action.", NULL);
    helpCommand = purple_cmd_register(
        "help", "w", PURPLE_CMD_P_DEFAULT,
        (PurpleCmdFlag)(both | PURPLE_CMD_FLAG_ALLOW_WRONG_ARGS), NULL, commandHelp,
        "help &lt;command&gt;:  Help on a command, or the list of commands.", NULL);
}

void os2_ui_quit(void)
{
    purple_cmd_unregister(meCommand);
    purple_cmd_unregister(helpCommand);
    meCommand = helpCommand = 0;
    purple_signals_disconnect_by_handle(&signalsHandle);
    forgetInvitation();
    if (chatFlushSource)
        g_source_remove(chatFlushSource);
    chatFlushSource = 0;
    changedCount = 0;
}
