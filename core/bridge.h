/* The libpurple UI-ops bridge: the nine tables through which libpurple's
 * events, always on thread 1, become messages posted to the GUI thread's
 * windows, and the handshake by which thread 1 waits for a window where
 * libpurple needs the GUI's work done first. */
#ifndef PARLOVI_BRIDGE_H
#define PARLOVI_BRIDGE_H

#include "parlovi.h"

#include <glib.h>
#include <purple.h>

extern PurpleDebugUiOps os2_debug;
extern PurpleCoreUiOps os2_core_uiops;
extern PurpleEventLoopUiOps os2_eventloops;
extern PurpleAccountUiOps os2_account_ops;
extern PurpleBlistUiOps os2_blist_ops;
extern PurpleConnectionUiOps os2_connection_ops;
extern PurpleConversationUiOps os2_conversation_ops;
extern PurpleRequestUiOps os2_request_ops;
extern PurpleXferUiOps os2_xfer_ops;

/* Hands libpurple the nine tables, the debug table first. Thread 1, before
 * purple_core_init. */
void installUiOps(void);

GHashTable *os2_ui_info(void);
/* The end of purple_core_init (the core's ui_init): the conversation
 * signals the windows follow and the conversation preferences. */
void startConversationOperations(void);

/* Buddy list */
void os2_new_blist(PurpleBuddyList *list);
void os2_new_blist_node(PurpleBlistNode *node);
void os2_show_blist(PurpleBuddyList *list);
void os2_update_buddy(PurpleBuddyList *list, PurpleBlistNode *node);
void os2_remove_buddy(PurpleBuddyList *list, PurpleBlistNode *node);
void os2_destroy_blist(PurpleBuddyList *list);
void os2_set_vis_blist(PurpleBuddyList *list, gboolean show);

/* Conversations */
void os2_create_conversation(PurpleConversation *conv);
void os2_destroy_conversation(PurpleConversation *conv);
void os2_write_conv(PurpleConversation *conv, const char *name, const char *alias,
                    const char *message, PurpleMessageFlags flags, time_t mtime);
/* The user asked for the conversation: its window comes to the front. */
void os2_present_conversation(PurpleConversation *conv);
/* "conversation-updated": the partner's typing state goes to the window. */
void os2_conversation_updated(PurpleConversation *conv, PurpleConvUpdateType type);

/* Conversation settings, earlier lines and desktop notices
 * (bridge_conv.cpp), thread 1. */
/* The preference of a CONV_PREF_* index, or null. */
const char *convPrefPath(ULONG index);
void setConvPref(ULONG index, BOOL on);
/* A window just opened for conv: the end of the conversation's newest log
 * goes to it (WM_EARLIERLINES) when the setting asks for it. */
void postEarlierLines(PurpleConversation *conv);
/* A line of sender's that the user has not seen (libpurple's HTML): a
 * notice on the desktop, its text as plain text, when the setting asks
 * for it and a notification service is there; else nothing. Never waits. */
void notifyDesktop(const char *sender, const char *html);
/* libpurple quits: what is on its way is dropped and the bus let go. */
void stopDesktopNotices(void);

/* Group chats (bridge_chat.cpp). Chat lines go through os2_write_conv. */
void os2_chat_add_users(PurpleConversation *conv, GList *cbuddies, gboolean new_arrivals);
void os2_chat_rename_user(PurpleConversation *conv, const char *old_name, const char *new_name,
                          const char *new_alias);
void os2_chat_remove_users(PurpleConversation *conv, GList *users);
void os2_chat_update_user(PurpleConversation *conv, const char *user);
/* Once libpurple runs (the core's ui_init): the chat signals and the
 * program's own commands. As it quits (the core's quit): their end. */
void startChatOperations(void);
void os2_ui_quit(void);
/* Chats whose members changed (WM_CHATMEMBERS), thread 1 only: handed
 * over now, one handshake for all; before any other handshake. */
void flushChatMembers(void);
/* A line typed in conv, as HTML, thread 1: a line that starts with "/"
 * runs as a command (an error is written to the conversation, nothing
 * sent), "//" sends it with one "/" fewer; anything else is sent. */
void sendTypedLine(PurpleConversation *conv, const char *html);
/* Whether the action request being made (of account, from who) is the
 * one libpurple makes for the invitation just reported: its second
 * action, libpurple's Cancel, declines. Asked once per request. */
BOOL takeInvitationRequest(PurpleAccount *account, const char *who);

/* Chats kept in the buddy list. The node setting that marks a chat joined
 * as its account signs in; stored in blist.xml with the node. */
#define CHAT_AUTOJOIN_SETTING "autojoin"
/* Joins the node's chat, thread 1; one joined already comes to the front. */
void joinChatNode(PurpleChat *chat);
/* libpurple's request_add_chat: the buddy list opens its "Add Chat"
 * dialog with what is given. */
void os2_request_add_chat(PurpleAccount *account, PurpleGroup *group, const char *alias,
                          const char *name);
/* A preset of checked copies (null texts stay null), or null; either
 * thread. */
ChatPreset *newChatPreset(PurpleAccount *account, const char *name, const char *alias,
                          const char *group);
void freeChatPreset(ChatPreset *preset);

/* Connections */

/* libpurple preference: the seconds a sign-in may go without progress
 * before it is ended as a network error (0: no limit). libpurple's XMPP
 * sign-in itself waits as long as the socket lives, so a server that takes
 * the connection and then says nothing would leave it connecting for ever. */
#define SIGNIN_LIMIT_PREF "/parlovi/signin_timeout"
#define SIGNIN_LIMIT_DEFAULT 60

/* The limit of a sign-in, started again from its whole length, or ended. */
void restartSigninLimit(PurpleConnection *gc);
void cancelSigninLimit(PurpleConnection *gc);

void os2_connect_progress(PurpleConnection *gc, const char *text, size_t step, size_t step_count);
void os2_connected(PurpleConnection *gc);
void os2_disconnected(PurpleConnection *gc);
void os2_conn_notice(PurpleConnection *gc, const char *text);
void os2_report_disconnect_reason(PurpleConnection *gc, PurpleConnectionError reason,
                                  const char *text);

/* Accounts */
void os2_notify_added(PurpleAccount *account, const char *remote_user, const char *id,
                      const char *alias, const char *message);
void os2_status_changed(PurpleAccount *account, PurpleStatus *status);
/* A contact asks to see this account's presence: an action window with
 * "Authorize" and "Deny", answered through the channel. Returns the
 * window's handle, which close_account_request closes unanswered. */
void *os2_request_authorize(PurpleAccount *account, const char *remote_user, const char *id,
                            const char *alias, const char *message, gboolean on_list,
                            PurpleAccountRequestAuthorizationCb authorize_cb,
                            PurpleAccountRequestAuthorizationCb deny_cb, void *user_data);
void os2_close_account_request(void *ui_handle);

/* Transfers */
void os2_xfer_new(PurpleXfer *xfer);
void os2_xfer_add(PurpleXfer *xfer);
void os2_xfer_destroy(PurpleXfer *xfer);
void os2_xfer_progress(PurpleXfer *xfer, double percent);
/* Once libpurple's core is up (its UI start): a running transfer whose
 * buddy signs off is cancelled. libpurple itself waits for a vanished
 * peer's answers for ever, and the buddy list's row would keep it. */
void watchTransferPeers(void);

/* Requests */
void *os2_request_input(const char *title, const char *primary, const char *secondary,
                        const char *default_value, gboolean multiline, gboolean masked,
                        gchar *hint, const char *ok_text, GCallback ok_cb,
                        const char *cancel_text, GCallback cancel_cb, PurpleAccount *account,
                        const char *who, PurpleConversation *conv, void *user_data);
void *os2_request_choice(const char *title, const char *primary, const char *secondary,
                         int default_value, const char *ok_text, GCallback ok_cb,
                         const char *cancel_text, GCallback cancel_cb, PurpleAccount *account,
                         const char *who, PurpleConversation *conv, void *user_data,
                         va_list choices);
void *os2_request_action(const char *title, const char *primary, const char *secondary,
                         int default_action, PurpleAccount *account, const char *who,
                         PurpleConversation *conv, void *user_data, size_t action_count,
                         va_list actions);
void *os2_request_fields(const char *title, const char *primary, const char *secondary,
                         PurpleRequestFields *fields, const char *ok_text, GCallback ok_cb,
                         const char *cancel_text, GCallback cancel_cb, PurpleAccount *account,
                         const char *who, PurpleConversation *conv, void *user_data);
void *os2_request_file(const char *title, const char *filename, gboolean savedialog,
                       GCallback ok_cb, GCallback cancel_cb, PurpleAccount *account,
                       const char *who, PurpleConversation *conv, void *user_data);
void os2_close_request(PurpleRequestType type, void *handle);
void *os2_request_folder(const char *title, const char *dirname, GCallback ok_cb,
                         GCallback cancel_cb, PurpleAccount *account, const char *who,
                         PurpleConversation *conv, void *user_data);

/* Frees a request record with everything it owns; null is ignored. */
void freeBundleOfJoy(BundleOfJoy *bundle);

/* The handshake, thread 1 only. Posts msg with mp1 and a new event
 * semaphore in mp2 to receiver and waits until the receiver posts it.
 * FALSE, without waiting, when the post fails; FALSE too when the message
 * was never handled: the window system dropped it because the receiver
 * went first, or the GUI thread ended with it queued. While it waits, thread 1
 * leaves the libpurple lock to the GUI thread. Gathered node changes and
 * chat member changes are handed over first. */
BOOL postAndWait(HWND receiver, ULONG msg, MPARAM mp1);

/* Node changes of the buddy list (WM_NEWNODE, WM_UPDATEBUDDY), thread 1
 * only: gathered and handed over together, in order, in one handshake,
 * when thread 1 is idle, when enough are gathered, or before any other
 * handshake. An update of a node whose update is still gathered is
 * dropped: the receiver reads the node's state when it handles the first. */
void postNodeChange(HWND receiver, ULONG msg, PurpleBlistNode *node);
/* The same for a change after which libpurple may free the node
 * (WM_REMOVEBUDDY): it and everything gathered before it are handled
 * before this returns. */
void postNodeChangeAndWait(HWND receiver, ULONG msg, PurpleBlistNode *node);
/* A handshake that goes ahead of the gathered node changes, for a message
 * whose receiver needs none of them. */
BOOL postAheadAndWait(HWND receiver, ULONG msg, MPARAM mp1);
/* Hands over what is gathered now and waits until it is handled; before a
 * list's end, after which its nodes go. */
void flushNodeChanges(void);

/* The GUI thread, once its message loop has ended: a handshake waiting now
 * gives up at once, and later ones post nothing that could be handled. */
void releaseWaitingOperations(void);

/* The handshake of the request messages: the semaphore travels in the
 * record's done_sem, mp2 points to the window handle the receiver stores.
 * On FALSE the record was never handed over and is still the caller's. */
BOOL postRequestAndWait(HWND receiver, ULONG msg, BundleOfJoy *bundle, HWND *result);

#endif
