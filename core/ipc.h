/* The thread-1 command channel: the GUI thread writes commands to
 * ipc_socks[1], thread 1 reads and runs them from ipc_socks[0] in its main
 * loop.
 *
 * A command is a 32-bit code and a 64-bit stamp (written by ipcWriteCode),
 * then its items: pointer-sized words, a 32-bit text length and text
 * (IPC_SEND_IM, IPC_EXEC_INPUT_CALLBACK), a 260-byte path field
 * (IPC_EXEC_FILE_CALLBACK). Every item is written and read completely.
 * Strings that thread 1 frees come from the checked allocator and belong to
 * thread 1 once their word is written. */
#ifndef IPC_H
#define IPC_H

#include "parlovi.h"

#include <purple.h>

#include <stddef.h>
#include <stdint.h>

/* [SECTION] Objects that commands name
 *
 * A command names an object by its address. Whoever frees such an object
 * calls ipcObjectGone(object), on either thread, once the GUI can no
 * longer name it and before its memory can be reused. On thread 1 a command's handler tests each
 * object it reads with stillNamed() (ipc.cpp; the alive checks there do)
 * and drops the command with its log line when the object went after the
 * command was written. */
void ipcObjectGone(const void *object);

/* Thread 1, in a command's handler: the account it names is among
 * libpurple's and has not gone since the command was written. */
BOOL ipcAccountAlive(PurpleAccount *account);

/* [SECTION] Reading a command's head */

/* The bytes before a command's items: its code, then the stamp. */
#define IPC_HEAD_SIZE (sizeof(ULONG) + sizeof(uint64_t))

/* Reads the code and the stamp (stamp may be null); FALSE on a short read. */
BOOL ipcReadHead(int fd, ULONG *code, uint64_t *stamp);

/* [SECTION] GUI side: writing commands */

/* Each returns TRUE when the item was written completely or waits, in
 * order, for the channel's writer thread to write it; a failure is logged.
 * None blocks on a full socket. Only the GUI thread writes. */
BOOL ipcWriteCode(ULONG code);
BOOL ipcWriteWord(uintptr_t word);
BOOL ipcWritePointer(const void *pointer);
BOOL ipcWriteLength(ULONG length);
BOOL ipcWriteBytes(const void *bytes, size_t length);

/* A whole command of words: the code and count words. */
BOOL ipcSendCommand(ULONG code, int count, ...);
/* IPC_SEND_IM: the text goes with its terminating zero. */
BOOL ipcSendIm(PurpleConvIm *im, const char *sender, const char *text);
/* IPC_SEND_CHAT: as IPC_SEND_IM, for a chat. */
BOOL ipcSendChat(PurpleConvChat *chat, const char *sender, const char *text);
/* IPC_JOIN_CHAT: the connection, count, then count pairs of a key and
 * its value, checked strings that belong to thread 1 from here on (the
 * arrays stay the caller's). Thread 1 joins with them as the chat's
 * components. */
BOOL ipcSendJoinChat(PurpleConnection *gc, int count, char **keys, char **values);
/* IPC_ADD_CHAT: the account, the group's name and the alias (null: none),
 * then the fields as IPC_JOIN_CHAT's; every string is checked and belongs
 * to thread 1 from here on. Thread 1 keeps them as a chat node of the
 * group, made when there is none of that name. */
BOOL ipcSendAddChat(PurpleAccount *account, char *group, char *alias, int count, char **keys,
                    char **values);
/* IPC_EXEC_FILE_CALLBACK: path cut to fit the 260-byte field. */
BOOL ipcSendFileCallback(void (*function)(void *, const char *), void *data, const char *path);
/* IPC_EXEC_ACTION_CALLBACK: the function (0: none), its data, the chosen
 * action's index as a word, the request's window handle (0: none). Thread
 * 1 calls function(data, index), then tells libpurple that the request
 * with that handle is closed. */
BOOL ipcSendActionCallback(void (*function)(void *, int), void *data, int index, void *handle);
/* IPC_EXEC_INPUT_CALLBACK: the function (0: none), its data, the
 * request's window handle (0: none), the text's 32-bit length N counting
 * its terminating zero, then N bytes. Thread 1 calls function(data, text),
 * tells libpurple that the request is closed and wipes its copy; the text
 * is never logged. */
BOOL ipcSendInputCallback(void (*function)(void *, const char *), void *data, void *handle,
                          const char *text);
/* IPC_SET_STATUS: the PurpleStatusPrimitive as a word, then a checked
 * message (0: none) that thread 1 frees. Thread 1 activates a saved
 * status of that primitive and message on every account. */
BOOL ipcSendSetStatus(ULONG primitive, char *message);

/* Thread 1, once the GUI thread has ended: shuts the channel, waits for
 * the writer thread to end (what it still held is dropped) and closes both
 * sockets. */
void ipcCloseChannel(void);
/* Waits until what was written has all gone into the socket (the writer
 * thread has ended); returns at once if nothing was waiting. */
void ipcWaitForWriter(void);

/* [SECTION] Thread 1: the dispatcher and the event-loop glue */

/* The requests libpurple holds open, by the window handle it knows each
 * by and the data its callbacks take: an answer to a request closed since
 * is dropped. The bridge tells both as a request opens and closes. */
void ipcRequestOpened(void *handle, void *data);
void ipcRequestClosed(void *handle);

/* The bridge, as libpurple removes a node of the buddy list, before the
 * GUI frees the node's record. */
void ipcNodeRemoved(PurpleBlistNode *node);

/* The account that the last IPC_NEW_ACCOUNT made; null when it made none
 * (it was refused). For a command that follows it. */
PurpleAccount *ipcNewestAccount(void);

/* Reads and runs one command from fd. A command whose account,
 * connection, buddy, group, conversation or request has gone since it was
 * written is dropped, and what it owned is freed. */
void plv_communicate_to_thread1(gpointer data, gint fd, PurpleInputCondition condition);

guint glib_input_add(gint fd, PurpleInputCondition condition, PurpleInputFunction function,
                     gpointer data);
gboolean purple_glib_io_invoke(GIOChannel *channel, GIOCondition condition, gpointer data);
void purple_glib_io_destroy(gpointer data);

/* Reads exactly length bytes; FALSE on end of stream or error. */
BOOL ipcReadFully(int fd, void *buffer, size_t length);

#endif
