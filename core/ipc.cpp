/* The thread-1 command channel: the GUI side's writers, thread 1's
 * dispatcher, and the glue through which libpurple and the dispatcher
 * watch sockets in GLib's main loop.
 *
 * [SECTION] Reading and writing items
 * [SECTION] Objects that went
 * [SECTION] Writers
 * [SECTION] Event-loop glue
 * [SECTION] What is still alive
 * [SECTION] Commands
 * [SECTION] Conversation logs
 * [SECTION] Dispatcher */
#include "ipc.h"

#include "accountactions.h"
#include "bridge.h"
#include "debug.h"
#include "forms.h"
#include "notices.h"
#include "plugins.h"
#include "memorycheck.h"
#include "signin.h"

#include <errno.h>
#include <time.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The channel's queues and tables stay inside this file, on the run-time
 * heap: the one exception to the checked allocator (docs/architecture.md). */
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

/* [SECTION] Reading and writing items */

/* A stream socket may hand over an item in pieces (a long pasted message
 * exceeds the socket buffer); taking one piece for the whole item would
 * lose the rest and put the stream out of step. */
BOOL ipcReadFully(int fd, void *buffer, size_t length)
{
    char *at = (char *)buffer;
    while (length > 0) {
        // A read may return less than asked for. If 600 of 1000 bytes come first, at moves on by
        // 600, length drops to 400 and the next turn asks for just those. A length of 0 returns
        // TRUE without reading.
        ssize_t got = read(fd, at, length);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the other end has closed, so an item cut off in the middle fails like an
        // error. Whatever arrived before that stays in the buffer, and the caller must not use it.
        if (got <= 0)
            return FALSE;
        at += got;
        length -= (size_t)got;
    }
    return TRUE;
}

BOOL ipcReadHead(int fd, ULONG *code, uint64_t *stamp)
{
    uint64_t value;
    if (!ipcReadFully(fd, code, sizeof *code) || !ipcReadFully(fd, &value, sizeof value))
        return FALSE;
    if (stamp)
        *stamp = value;
    return TRUE;
}

/* What the GUI thread writes goes straight into the socket while the
 * socket takes it; the rest waits here, in order, for a writer thread of
 * its own. So the GUI thread never blocks on a full socket: a paste larger
 * than the socket buffer would otherwise hold it while thread 1, waiting
 * for the GUI in a handshake, reads nothing. */
static std::mutex writeLock;
// Notified by writerThread as it ends and waited for by ipcCloseChannel. The writer is detached,
// so it cannot be joined.
static std::condition_variable writerEnded;
// The blocks not yet sent, oldest first, guarded by writeLock. While writerRunning is set, new
// bytes must go in here and not straight to the socket, or they would overtake what is waiting.
// While it is not set, the queue is empty between calls.
static std::deque<std::vector<char>> pending;
/* Set while the writer thread runs; it ends once pending is empty. */
static bool writerRunning;

/* The text of a request may be a password: no copy of it stays behind in
 * freed memory. */
static void wipeBlock(std::vector<char> *block)
{
    // explicit_bzero, because the compiler may drop a plain memset on memory that is about to be
    // freed. It must come before clear, which sets the size to 0 and so would leave nothing to
    // wipe.
    explicit_bzero(block->data(), block->size());
    block->clear();
}

/* Writes as much as the socket takes; FALSE on an error other than a full
 * socket. */
static BOOL putBytes(int fd, const char **at, size_t *length, int flags)
{
    while (*length > 0) {
        // MSG_NOSIGNAL turns a closed reading side into an ordinary error; otherwise SIGPIPE would
        // end the process. The caller's flags decide about waiting: MSG_DONTWAIT for the direct
        // attempt, 0 where blocking is wanted.
        ssize_t put = send(fd, *at, *length, flags | MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        // TRUE here does not mean that everything went out: the caller has to look at *length. If
        // the socket takes 3000 of 5000 bytes, *at has moved on by 3000 and *length is 2000, which
        // is what ipcWriteBytes then queues.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TRUE;
        if (put <= 0) {
            debugf("IPC:  Unable to write to the IPC socket (%s).\n", strerror(errno));
            return FALSE;
        }
        *at += put;
        *length -= (size_t)put;
    }
    return TRUE;
}

// Sends the queued blocks one at a time until none is left. It holds writeLock only while it
// touches the queue and the flag, never during a send, so ipcWriteBytes can go on appending while
// this thread waits for a full socket.
static void *writerThread(void *)
{
    std::unique_lock<std::mutex> hold(writeLock);
    while (!pending.empty()) {
        // The block is moved out before the lock is released, so appending to the queue cannot
        // disturb it. Even if the queue is now empty, writerRunning stays set, and bytes written
        // during the send line up behind this block.
        std::vector<char> block = std::move(pending.front());
        pending.pop_front();
        int fd = ipc_socks[1];
        hold.unlock();
        const char *at = block.data();
        size_t length = block.size();
        BOOL ok = putBytes(fd, &at, &length, 0);
        wipeBlock(&block);
        hold.lock();
        /* The reader is gone: what follows can never be read in step. */
        if (!ok) {
            for (std::vector<char> &rest : pending)
                wipeBlock(&rest);
            pending.clear();
        }
    }
    // Cleared under the same hold of the lock in which pending was found empty. If the lock were
    // released in between, ipcWriteBytes could append a block, see a running writer and leave the
    // block with nobody to send it.
    writerRunning = false;
    writerEnded.notify_all();
    return nullptr;
}

/* Under writeLock. */
static BOOL startWriter(void)
{
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached, since nobody joins it: its resources go when it returns, and writerRunning with
    // writerEnded tells when it is finished.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attributes, writerThread, nullptr);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        debugf("IPC:  Unable to start the writer thread (%s).\n", strerror(rc));
        return FALSE;
    }
    // Setting the flag after pthread_create is in time only because the caller holds writeLock:
    // the new thread stops at that lock first, so it cannot clear the flag before it is set here.
    writerRunning = true;
    return TRUE;
}

// Sends the bytes or queues a copy of them, so the caller may reuse its buffer on return. TRUE
// means sent or queued, not read by thread 1. The lock covers one call, not a whole command: the
// items of a command stay together only if no other thread writes between them.
BOOL ipcWriteBytes(const void *bytes, size_t length)
{
    const char *at = (const char *)bytes;
    std::lock_guard<std::mutex> hold(writeLock);
    if (!writerRunning) {
        // The direct attempt is allowed only without a writer, when nothing older is waiting. It
        // may send part of the bytes; at and length then describe the rest, which is queued below.
        if (!putBytes(ipc_socks[1], &at, &length, MSG_DONTWAIT))
            return FALSE;
        if (length == 0)
            return TRUE;
    }
    pending.emplace_back(at, at + length);
    if (writerRunning || startWriter())
        return TRUE;
    /* Without a writer the GUI thread can only wait for the socket. */
    std::vector<char> block = std::move(pending.back());
    // No writer was running, so the queue was empty before this call and its last block is the one
    // just added. It is taken out again, which leaves the queue empty as it must be without a
    // writer.
    pending.pop_back();
    at = block.data();
    length = block.size();
    BOOL ok = putBytes(ipc_socks[1], &at, &length, 0);
    wipeBlock(&block);
    return ok;
}

void ipcWaitForWriter(void)
{
    std::unique_lock<std::mutex> hold(writeLock);
    writerEnded.wait(hold, [] { return !writerRunning; });
}

void ipcCloseChannel(void)
{
    /* A writer blocked on a full socket fails once the reading side is
     * shut, and ends. */
    shutdown(ipc_socks[0], SHUT_RDWR);
    ipcWaitForWriter();
    close(ipc_socks[0]);
    close(ipc_socks[1]);
    ipc_socks[0] = ipc_socks[1] = -1;
}

/* [SECTION] Objects that went
 *
 * Every command carries the count of goings when it was written; a going
 * gets the next count, kept with the object's address until no command
 * written before it can still be unread. So an object at a freed one's
 * address is never taken for the one a command named. */
static std::atomic<uint64_t> goings;
static std::mutex goneLock;
static std::unordered_map<const void *, uint64_t> goneAt;
static std::deque<std::pair<uint64_t, const void *>> goneOrder;
/* The stamp of the command being run; thread 1. */
static uint64_t commandStamp;

void ipcObjectGone(const void *object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> hold(goneLock);
    uint64_t count = goings.load() + 1;
    goneAt[object] = count;
    goneOrder.emplace_back(count, object);
    goings.store(count);
}

/* Commands are read in the order written, so their stamps only grow:
 * goings up to this one's stamp concern no command still to come. */
static void beginCommand(uint64_t stamp)
{
    commandStamp = stamp;
    std::lock_guard<std::mutex> hold(goneLock);
    while (!goneOrder.empty() && goneOrder.front().first <= stamp) {
        auto entry = goneAt.find(goneOrder.front().second);
        if (entry != goneAt.end() && entry->second == goneOrder.front().first)
            goneAt.erase(entry);
        goneOrder.pop_front();
    }
}

/* The object the running command names is still the one its writer
 * meant: it has not gone since. */
static BOOL stillNamed(const void *object)
{
    std::lock_guard<std::mutex> hold(goneLock);
    auto entry = goneAt.find(object);
    return entry == goneAt.end() || entry->second <= commandStamp;
}

/* [SECTION] Writers */

BOOL ipcWriteCode(ULONG code)
{
    char head[IPC_HEAD_SIZE];
    uint64_t stamp = goings.load();
    memcpy(head, &code, sizeof code);
    memcpy(head + sizeof code, &stamp, sizeof stamp);
    return ipcWriteBytes(head, sizeof head);
}

BOOL ipcWriteWord(uintptr_t word)
{
    return ipcWriteBytes(&word, sizeof word);
}

BOOL ipcWritePointer(const void *pointer)
{
    return ipcWriteWord((uintptr_t)pointer);
}

BOOL ipcWriteLength(ULONG length)
{
    return ipcWriteBytes(&length, sizeof length);
}

// Writes a code and count words after it. Each word must be passed as a uintptr_t or something of
// its size and kind: va_arg reads a full word, and a plain int such as 0 is narrower than that on
// a 64-bit system, so it needs a cast.
BOOL ipcSendCommand(ULONG code, int count, ...)
{
    if (!ipcWriteCode(code))
        return FALSE;
    va_list words;
    va_start(words, count);
    BOOL ok = TRUE;
    for (int i = 0; i < count && ok; i++)
        ok = ipcWriteWord(va_arg(words, uintptr_t));
    va_end(words);
    return ok;
}

static BOOL sendLineCommand(ULONG code, const void *target, const char *sender, const char *text)
{
    size_t length = strlen(text) + 1;
    return ipcWriteCode(code) && ipcWritePointer(target) && ipcWritePointer(sender) &&
           ipcWriteLength((ULONG)length) && ipcWriteBytes(text, length);
}

BOOL ipcSendIm(PurpleConvIm *im, const char *sender, const char *text)
{
    return sendLineCommand(IPC_SEND_IM, im, sender, text);
}

BOOL ipcSendChat(PurpleConvChat *chat, const char *sender, const char *text)
{
    return sendLineCommand(IPC_SEND_CHAT, chat, sender, text);
}

/* The count and pairs of IPC_JOIN_CHAT and IPC_ADD_CHAT, after ok items. */
static BOOL writeComponents(BOOL ok, int count, char **keys, char **values)
{
    ok = ok && ipcWriteWord((uintptr_t)count);
    int i = 0;
    for (; i < count && ok; i++)
        ok = ipcWritePointer(keys[i]) && ipcWritePointer(values[i]);
    /* What was never written is still the caller's: freed here so that
     * the strings always change owner. */
    for (int j = ok ? count : i - 1; j < count; j++) {
        if (j < 0)
            continue;
        checkedFree(keys[j]);
        checkedFree(values[j]);
    }
    return ok;
}

BOOL ipcSendJoinChat(PurpleConnection *gc, int count, char **keys, char **values)
{
    return writeComponents(ipcWriteCode(IPC_JOIN_CHAT) && ipcWritePointer(gc), count, keys,
                           values);
}

BOOL ipcSendAddChat(PurpleAccount *account, char *group, char *alias, int count, char **keys,
                    char **values)
{
    BOOL ok = ipcWriteCode(IPC_ADD_CHAT) && ipcWritePointer(account) && ipcWritePointer(group);
    if (!ok)
        checkedFree(group);
    ok = ok && ipcWritePointer(alias);
    if (!ok && alias)
        checkedFree(alias);
    return writeComponents(ok, count, keys, values);
}

BOOL ipcSendFileCallback(void (*function)(void *, const char *), void *data, const char *path)
{
    // The path travels as a field of fixed size, so no length goes with it. A null path becomes an
    // empty string and a longer one is cut to IPC_PATH_SIZE - 1 characters. The field is zeroed
    // first, so the last byte is always zero.
    char field[IPC_PATH_SIZE] = {0};
    strncpy(field, path ? path : "", sizeof field - 1);
    return ipcWriteCode(IPC_EXEC_FILE_CALLBACK) && ipcWritePointer((const void *)function) &&
           ipcWritePointer(data) && ipcWriteBytes(field, sizeof field);
}

BOOL ipcSendActionCallback(void (*function)(void *, int), void *data, int index, void *handle)
{
    // The index is widened through intptr_t to keep its sign: -1 is read back as -1 by
    // ipcExecActionCallback, which takes the word as an intptr_t.
    return ipcWriteCode(IPC_EXEC_ACTION_CALLBACK) && ipcWritePointer((const void *)function) &&
           ipcWritePointer(data) && ipcWriteWord((uintptr_t)(intptr_t)index) &&
           ipcWritePointer(handle);
}

BOOL ipcSendInputCallback(void (*function)(void *, const char *), void *data, void *handle,
                          const char *text)
{
    // A null text is sent as an empty one with the length 1. The reader refuses a length of 0, and
    // the callback would then not run.
    if (!text)
        text = "";
    size_t length = strlen(text) + 1;
    return ipcWriteCode(IPC_EXEC_INPUT_CALLBACK) && ipcWritePointer((const void *)function) &&
           ipcWritePointer(data) && ipcWritePointer(handle) && ipcWriteLength((ULONG)length) &&
           ipcWriteBytes(text, length);
}

// On success the message block belongs to thread 1: ipcSetStatus frees it with checkedFree, so it
// must come from the checked allocator and must not be touched afterwards. Null stands for no
// message.
BOOL ipcSendSetStatus(ULONG primitive, char *message)
{
    return ipcWriteCode(IPC_SET_STATUS) && ipcWriteWord(primitive) && ipcWritePointer(message);
}

/* [SECTION] Event-loop glue */

typedef struct _PurpleGLibIOClosure {
    PurpleInputFunction function;
    guint result;
    gpointer data;
} PurpleGLibIOClosure;

// Hang-up and error belong to both masks. A watch that asked only for reading or only for writing
// is therefore still woken when the connection breaks, and its function finds out from its own
// read or write.
#define PURPLE_GLIB_READ_COND (G_IO_IN | G_IO_HUP | G_IO_ERR)
#define PURPLE_GLIB_WRITE_COND (G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL)

void purple_glib_io_destroy(gpointer data)
{
    g_free(data);
}

// Translates GLib's condition into libpurple's and calls the watcher. A hang-up is in both masks,
// so G_IO_HUP alone arrives as read and write together, even at a watch that asked for one of
// them.
gboolean purple_glib_io_invoke(GIOChannel *channel, GIOCondition condition, gpointer data)
{
    PurpleGLibIOClosure *closure = (PurpleGLibIOClosure *)data;
    int purpleCondition = 0;
    if (condition & PURPLE_GLIB_READ_COND)
        purpleCondition |= PURPLE_INPUT_READ;
    if (condition & PURPLE_GLIB_WRITE_COND)
        purpleCondition |= PURPLE_INPUT_WRITE;
    if (closure->function)
        closure->function(closure->data, g_io_channel_unix_get_fd(channel),
                          (PurpleInputCondition)purpleCondition);
    // TRUE keeps the watch. It lasts until its source is removed by the id that glib_input_add
    // returned; GLib then calls purple_glib_io_destroy to free the closure.
    return TRUE;
}

guint glib_input_add(gint fd, PurpleInputCondition condition, PurpleInputFunction function,
                     gpointer data)
{
    PurpleGLibIOClosure *closure = g_new0(PurpleGLibIOClosure, 1);
    closure->function = function;
    closure->data = data;
    int cond = 0;
    if (condition & PURPLE_INPUT_READ)
        cond |= PURPLE_GLIB_READ_COND;
    if (condition & PURPLE_INPUT_WRITE)
        cond |= PURPLE_GLIB_WRITE_COND;
    GIOChannel *channel = g_io_channel_unix_new(fd);
    closure->result = g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, (GIOCondition)cond,
                                          purple_glib_io_invoke, closure, purple_glib_io_destroy);
    // The watch holds its own reference to the channel, so this one can go. The channel does not
    // close the descriptor when it is freed; fd stays the caller's.
    g_io_channel_unref(channel);
    return closure->result;
}

/* [SECTION] What is still alive
 *
 * A command's pointers were valid when the GUI wrote it; libpurple may
 * have freed their objects since, while thread 1 ran other events. Each
 * is looked up among what libpurple (or the bridge) holds now, never
 * followed first. Thread 1, under the libpurple lock. */

/* Open requests: the window handle libpurple knows a request by, and the
 * data its callbacks take. */
static std::unordered_map<void *, void *> openRequests;

// A null handle is not entered, because in a command a null handle means that there is no request
// to check.
void ipcRequestOpened(void *handle, void *data)
{
    if (handle)
        openRequests[handle] = data;
}

void ipcRequestClosed(void *handle)
{
    auto request = openRequests.find(handle);
    if (request == openRequests.end())
        return;
    void *data = request->second;
    openRequests.erase(request);
    ipcObjectGone(handle);
    for (const auto &other : openRequests)
        if (other.second == data)
            return;
    ipcObjectGone(data);
}

static BOOL inList(GList *list, const void *object)
{
    return object && stillNamed(object) && g_list_find(list, object) != NULL;
}

static BOOL accountAlive(PurpleAccount *account)
{
    return inList(purple_accounts_get_all(), account);
}

BOOL ipcAccountAlive(PurpleAccount *account)
{
    return accountAlive(account);
}

static BOOL connectionAlive(PurpleConnection *gc)
{
    return inList(purple_connections_get_all(), gc);
}

static BOOL conversationAlive(PurpleConversation *conv)
{
    return inList(purple_get_conversations(), conv);
}

static BOOL chatAlive(PurpleConvChat *chat)
{
    if (!stillNamed(chat))
        return FALSE;
    for (GList *l = purple_get_chats(); l && chat; l = l->next)
        if (purple_conversation_get_chat_data((PurpleConversation *)l->data) == chat)
            return TRUE;
    return FALSE;
}

static BOOL imAlive(PurpleConvIm *im)
{
    if (!stillNamed(im))
        return FALSE;
    for (GList *l = purple_get_ims(); l && im; l = l->next)
        if (purple_conversation_get_im_data((PurpleConversation *)l->data) == im)
            return TRUE;
    return FALSE;
}

/* A record is the GUI's, freed as its node is removed or the list window
 * clears: only a live node that still holds it tells it is alive. Records
 * are indexed by one walk of the list, redone when a record is not found
 * (the GUI made it since); an entry goes as its node is removed, so every
 * entry names a live node of the indexed list. */
static std::unordered_map<BuddyRecord *, PurpleBlistNode *> recordNodes;
// The same pairs the other way round, so that ipcNodeRemoved can find the entry from the node
// without a walk. Both maps must be changed together.
static std::unordered_map<PurpleBlistNode *, BuddyRecord *> nodeRecords;
// The buddy list the maps were built from. It is only compared with the current one: if they
// differ, the nodes in the maps do not count.
static PurpleBuddyList *indexedList;

static void indexRecords(void)
{
    // Emptied before the test for a list, so that without one no old entry is left behind.
    recordNodes.clear();
    nodeRecords.clear();
    indexedList = purple_get_blist();
    if (!indexedList)
        return;
    for (PurpleBlistNode *node = purple_blist_get_root(); node;
         node = purple_blist_node_next(node, TRUE)) {
        BuddyRecord *record = (BuddyRecord *)node->ui_data;
        if (record) {
            recordNodes[record] = node;
            nodeRecords[node] = record;
        }
    }
}

// Has to be called for a node before its memory is freed, since indexedNode reads through the
// nodes in the maps. A node that is not in the index, having no record or being added after the
// last walk, is passed over.
void ipcNodeRemoved(PurpleBlistNode *node)
{
    auto entry = nodeRecords.find(node);
    if (entry == nodeRecords.end())
        return;
    // The record is taken from the entry, so this erase comes first; the one below makes the entry
    // invalid.
    recordNodes.erase(entry->second);
    nodeRecords.erase(entry);
}

static PurpleBlistNode *indexedNode(BuddyRecord *record)
{
    if (!indexedList || indexedList != purple_get_blist())
        return NULL;
    auto entry = recordNodes.find(record);
    // The node may have been given another record, or none, since the walk. Its ui_data decides,
    // and record itself is only compared, never read.
    if (entry == recordNodes.end() || entry->second->ui_data != record)
        return NULL;
    return entry->second;
}

static PurpleBlistNode *nodeOfRecord(BuddyRecord *record, PurpleBlistNodeType type)
{
    if (!record || !stillNamed(record))
        return NULL;
    PurpleBlistNode *node = indexedNode(record);
    if (!node) {
        indexRecords();
        node = indexedNode(record);
    }
    return node && purple_blist_node_get_type(node) == type ? node : NULL;
}

/* A request's data is alive while some open request still takes it. */
static BOOL requestDataAlive(void *data)
{
    if (!stillNamed(data))
        return FALSE;
    for (const auto &request : openRequests)
        if (request.second == data)
            return TRUE;
    return FALSE;
}

static BOOL requestOpen(void *handle)
{
    return stillNamed(handle) && openRequests.count(handle) != 0;
}

/* [SECTION] Commands */

static BOOL readWord(int fd, void *word)
{
    // The target must be exactly one word in size, a pointer or an intptr_t; a smaller variable
    // would be written past its end.
    return ipcReadFully(fd, word, sizeof(uintptr_t));
}

/* One word of a command; a short read is logged with the item's line. */
static BOOL readItem(int fd, void *word, const char *failure)
{
    if (readWord(fd, word))
        return TRUE;
    debugf("%s", failure);
    return FALSE;
}

// Here count is the number of strings read so far, not the size of the array. If the third read
// fails, i is 2 and only strings[0] and strings[1] are freed; the rest were never set.
static void freeStrings(char **strings, int count)
{
    for (int i = 0; i < count; i++)
        if (strings[i])
            checkedFree(strings[i]);
}

static void dropLogReadings(void);

static void ipcQuit(void)
{
    GMainLoop *running = loop.exchange(nullptr);
    if (!running)
        return;
    signinShutdown();
    dropLogReadings();
    stopDesktopNotices();
    debugf("Calling purple_core_quit.\n");
    purple_core_quit();
    debugf("Returned from purple_core_quit.\n");
    debugf("Quitting GLib main loop.\n");
    g_main_loop_quit(running);
}

static void ipcCreateConv(int fd)
{
    BuddyRecord *record;
    if (!readItem(fd, &record, "Create conversation:  Unable to read buddyRecord from IPC socket.\n"))
        return;
    PurpleBuddy *buddy = (PurpleBuddy *)nodeOfRecord(record, PURPLE_BLIST_BUDDY_NODE);
    if (!buddy) {
        debugf("Create conversation:  The buddy is gone.\n");
        return;
    }
    PurpleConversation *conv = purple_conversation_new(
        PURPLE_CONV_TYPE_IM, purple_buddy_get_account(buddy), purple_buddy_get_name(buddy));
    debugf("New conversation object was created:  0x%08lx.\n", (unsigned long)conv);
    /* The user asked for it: its window takes the focus, where one opened
     * by a partner's line stays behind. */
    if (conv)
        purple_conversation_present(conv);
}

static void ipcDestroyConv(int fd)
{
    PurpleConversation *conv;
    if (!readItem(fd, &conv, "Kill conversation:  Unable to read pointer from IPC socket.\n"))
        return;
    if (!conversationAlive(conv)) {
        debugf("Kill conversation:  0x%08lx is gone already.\n", (unsigned long)conv);
        return;
    }
    debugf("Kill conversation:  0x%08lx.\n", (unsigned long)conv);
    purple_conversation_destroy(conv);
    debugf("Conversation object was destroyed:  0x%08lx.\n", (unsigned long)conv);
}

/* The items of IPC_SEND_IM and IPC_SEND_CHAT after the code: the target,
 * the sender, the text. The text as a checked string, or null (logged). */
static char *readTypedLine(int fd, void **target, const char *subject)
{
    const char *sender;
    ULONG length;
    if (!readWord(fd, target)) {
        debugf("%s:  Unable to read conversation data from IPC socket.\n", subject);
        return NULL;
    }
    if (!readWord(fd, &sender)) {
        debugf("%s:  Unable to read sender name from IPC socket.\n", subject);
        return NULL;
    }
    if (!ipcReadFully(fd, &length, sizeof length)) {
        debugf("%s:  Unable to message length from IPC socket.\n", subject);
        return NULL;
    }
    /* One byte more, always zero: libpurple takes the text as a C string
     * whatever the sender put in its last byte. */
    char *text = (char *)checkedMalloc((size_t)length + 1);
    if (!text) {
        debugf("%s:  Unable to allocate %lu bytes for the message.\n", subject,
               (unsigned long)length);
        return NULL;
    }
    text[length] = 0;
    if (!ipcReadFully(fd, text, length)) {
        debugf("%s:  Unable to read message from IPC socket.\n", subject);
        checkedFree(text);
        return NULL;
    }
    return text;
}

static void ipcSendImCommand(int fd)
{
    debugf("Thread 1 is receiving a request to send a message.\n");
    void *im;
    char *text = readTypedLine(fd, &im, "Send IM");
    if (!text)
        return;
    if (imAlive((PurpleConvIm *)im))
        sendTypedLine(purple_conv_im_get_conversation((PurpleConvIm *)im), text);
    else
        debugf("Send IM:  The conversation is gone.\n");
    checkedFree(text);
}

static void ipcSendChat(int fd)
{
    void *chat;
    char *text = readTypedLine(fd, &chat, "Send chat");
    if (!text)
        return;
    if (chatAlive((PurpleConvChat *)chat))
        sendTypedLine(purple_conv_chat_get_conversation((PurpleConvChat *)chat), text);
    else
        debugf("Send chat:  The chat is gone.\n");
    checkedFree(text);
}

/* The count and pairs of IPC_JOIN_CHAT and IPC_ADD_CHAT as a chat's
 * components; null (logged) when they could not all be read. */
static GHashTable *readComponents(int fd, const char *subject)
{
    uintptr_t count;
    if (!readWord(fd, &count)) {
        debugf("%s:  Unable to read the field count from IPC socket.\n", subject);
        return NULL;
    }
    GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (uintptr_t i = 0; i < count; i++) {
        char *pair[2] = {NULL, NULL};
        if (!readWord(fd, &pair[0]) || !readWord(fd, &pair[1])) {
            debugf("%s:  Unable to read field %lu from IPC socket.\n", subject, (unsigned long)i);
            freeStrings(pair, 2);
            g_hash_table_destroy(components);
            return NULL;
        }
        if (pair[0] && pair[1])
            g_hash_table_replace(components, g_strdup(pair[0]), g_strdup(pair[1]));
        freeStrings(pair, 2);
    }
    return components;
}

static void ipcJoinChat(int fd)
{
    PurpleConnection *gc;
    if (!readItem(fd, &gc, "Join chat:  Unable to read the connection from IPC socket.\n"))
        return;
    GHashTable *components = readComponents(fd, "Join chat");
    if (!components)
        return;
    if (!connectionAlive(gc)) {
        debugf("Join chat:  The connection is gone.\n");
    } else {
        debugf("Join chat:  Joining on connection 0x%08lx.\n", (unsigned long)gc);
        serv_join_chat(gc, components);
    }
    g_hash_table_destroy(components);
}

static PurpleGroup *addGroup(const char *name);

/* The new chat node takes the components; its group is made when there
 * is none of that name. */
static void ipcAddChat(int fd)
{
    PurpleAccount *account;
    char *texts[2] = {NULL, NULL};
    if (!readItem(fd, &account, "Add chat:  Unable to read the account from IPC socket.\n") ||
        !readItem(fd, &texts[0], "Add chat:  Unable to read the group from IPC socket.\n"))
        return;
    if (!readItem(fd, &texts[1], "Add chat:  Unable to read the alias from IPC socket.\n")) {
        freeStrings(texts, 1);
        return;
    }
    GHashTable *components = readComponents(fd, "Add chat");
    if (components && !accountAlive(account)) {
        debugf("Add chat:  The account is gone.\n");
        g_hash_table_destroy(components);
    } else if (components) {
        const char *name = texts[0] && *texts[0] ? texts[0] : "Chats";
        PurpleGroup *group = purple_find_group(name);
        PurpleChat *chat =
            purple_chat_new(account, texts[1] && *texts[1] ? texts[1] : NULL, components);
        purple_blist_add_chat(chat, group ? group : addGroup(name), NULL);
        debugf("Add chat:  %s was added to %s.\n", purple_chat_get_name(chat), name);
    }
    freeStrings(texts, 2);
}

static PurpleChat *chatOfCommand(int fd, const char *subject)
{
    BuddyRecord *record;
    if (!readWord(fd, &record)) {
        debugf("%s:  Unable to read the chat's record from IPC socket.\n", subject);
        return NULL;
    }
    PurpleChat *chat = (PurpleChat *)nodeOfRecord(record, PURPLE_BLIST_CHAT_NODE);
    if (!chat)
        debugf("%s:  The chat is gone.\n", subject);
    return chat;
}

static void ipcJoinChatNode(int fd)
{
    PurpleChat *chat = chatOfCommand(fd, "Join chat");
    if (chat)
        joinChatNode(chat);
}

static void ipcSetChatAutojoin(int fd)
{
    PurpleChat *chat = chatOfCommand(fd, "Auto-join");
    uintptr_t on;
    if (!readItem(fd, &on, "Auto-join:  Unable to read the setting from IPC socket.\n") || !chat)
        return;
    purple_blist_node_set_bool((PurpleBlistNode *)chat, CHAT_AUTOJOIN_SETTING, on != 0);
}

static void ipcRemoveChat(int fd)
{
    PurpleChat *chat = chatOfCommand(fd, "Remove chat");
    if (chat)
        purple_blist_remove_chat(chat);
}

static void ipcSetChatTopic(int fd)
{
    PurpleConversation *conv;
    char *topic;
    if (!readItem(fd, &conv, "Set topic:  Unable to read the conversation from IPC socket.\n"))
        return;
    if (!readItem(fd, &topic, "Set topic:  Unable to read the topic from IPC socket.\n"))
        return;
    PurpleConnection *gc = NULL;
    PurplePluginProtocolInfo *info = NULL;
    if (conversationAlive(conv) && purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT) {
        gc = purple_conversation_get_gc(conv);
        info = gc ? PURPLE_PLUGIN_PROTOCOL_INFO(purple_connection_get_prpl(gc)) : NULL;
    }
    PurpleConvChat *chat = gc ? purple_conversation_get_chat_data(conv) : NULL;
    if (!info || !info->set_chat_topic || !chat || purple_conv_chat_has_left(chat))
        debugf("Set topic:  The chat is gone or takes no topic.\n");
    else
        info->set_chat_topic(gc, purple_conv_chat_get_id(chat), topic ? topic : "");
    if (topic)
        checkedFree(topic);
}

static void ipcChatMemberIm(int fd)
{
    PurpleConversation *conv;
    char *member;
    if (!readItem(fd, &conv, "Member conversation:  Unable to read the chat from IPC socket.\n"))
        return;
    if (!readItem(fd, &member, "Member conversation:  Unable to read the member from IPC socket.\n"))
        return;
    PurpleConvChat *chat = NULL;
    if (member && conversationAlive(conv) &&
        purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT)
        chat = purple_conversation_get_chat_data(conv);
    PurpleConnection *gc = chat ? purple_conversation_get_gc(conv) : NULL;
    if (!gc || !purple_conv_chat_cb_find(chat, member)) {
        debugf("Member conversation:  The chat or the member is gone.\n");
    } else {
        PurplePluginProtocolInfo *info =
            PURPLE_PLUGIN_PROTOCOL_INFO(purple_connection_get_prpl(gc));
        /* In a room that hides addresses the protocol names the member by
         * room and nick. */
        char *real = info && info->get_cb_real_name
                         ? info->get_cb_real_name(gc, purple_conv_chat_get_id(chat), member)
                         : NULL;
        const char *who = real ? real : member;
        PurpleAccount *account = purple_conversation_get_account(conv);
        PurpleConversation *im =
            purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, who, account);
        if (im)
            purple_conversation_present(im);
        else
            purple_conversation_new(PURPLE_CONV_TYPE_IM, account, who);
        g_free(real);
    }
    if (member)
        checkedFree(member);
}

/* What the user's keys do to the entry field becomes the typing state
 * the partner sees: "typing" on the first key, on the first after a pause
 * and again once the protocol's interval is up; "paused" after libpurple's
 * few seconds without a key (its send-typed timeout); "stopped" when the
 * field is emptied, a line sent included. */
static void ipcSendTypingCommand(int fd)
{
    PurpleConversation *conv;
    uintptr_t what;
    if (!readItem(fd, &conv, "Send typing:  Unable to read conversation from IPC socket.\n") ||
        !readItem(fd, &what, "Send typing:  Unable to read state from IPC socket.\n"))
        return;
    if (!conversationAlive(conv) || purple_conversation_get_type(conv) != PURPLE_CONV_TYPE_IM)
        return;
    PurpleConvIm *im = PURPLE_CONV_IM(conv);
    PurpleConnection *gc = purple_conversation_get_gc(conv);
    const char *name = purple_conversation_get_name(conv);
    if (!gc || !name || !purple_prefs_get_bool("/purple/conversations/im/send_typing"))
        return;
    /* libpurple's timeout says "paused" once, forgets its id and leaves a
     * time to say "typing" again in a second; this client says it at the
     * next key. */
    guint timer = purple_conv_im_get_send_typed_timeout(im);
    time_t again = purple_conv_im_get_type_again(im);
    BOOL paused = timer == 0 && again != 0;
    if (what == TYPING_EMPTIED) {
        BOOL told = timer != 0 || again != 0;
        purple_conv_im_stop_send_typed_timeout(im);
        purple_conv_im_set_type_again(im, 0);
        if (told)
            serv_send_typing(gc, name, PURPLE_NOT_TYPING);
        return;
    }
    purple_conv_im_stop_send_typed_timeout(im);
    purple_conv_im_start_send_typed_timeout(im);
    if (what == TYPING_FIRST || paused || (again != 0 && time(NULL) > again))
        purple_conv_im_set_type_again(im, serv_send_typing(gc, name, PURPLE_TYPING));
}

/* "New Message...": a conversation with anyone, on the buddy list or
 * not, presented to the user. */
static void ipcNewImCommand(int fd)
{
    PurpleAccount *account;
    char *name;
    if (!readItem(fd, &account, "New IM:  Unable to read account from IPC socket.\n"))
        return;
    if (!readItem(fd, &name, "New IM:  Unable to read name from IPC socket.\n"))
        return;
    if (!accountAlive(account) || !purple_account_is_connected(account)) {
        debugf("New IM:  The account is gone or signed out.\n");
    } else if (name && *name) {
        PurpleConversation *conv = purple_conversation_new(PURPLE_CONV_TYPE_IM, account, name);
        if (conv)
            purple_conversation_present(conv);
    }
    checkedFree(name);
}

/* [SECTION] Conversation logs
 *
 * Reading logs is libpurple's work, on thread 1: the log window asks for
 * the list and for one log's text, which comes back in pieces. Thread 1
 * keeps the text and hands over the next piece only when the window has
 * shown the last (IPC_LOG_SHOWN), and a moment later: the GUI's queue
 * empties between two pieces, and the user's input, which the window
 * system takes in only on an empty queue, gets in. */

/* The size of a piece of a log's text; cut after a line's end. */
#define LOG_PIECE_BYTES 65536
/* The pause before the next piece, in which the GUI's queue runs empty. */
#define LOG_PIECE_PAUSE_MS 1

/* A log being handed to a window, piece by piece. */
typedef struct _LogReading {
    HWND window;
    ULONG request;
    char *text;                /* libpurple's (g_free) */
    size_t length;
    size_t at;                 /* where the next piece begins */
    guint pause;               /* the timeout that posts the next piece, or 0 */
    struct _LogReading *next;
} LogReading;

static LogReading *logReadings;

static void dropLogReading(HWND window)
{
    for (LogReading **r = &logReadings; *r; r = &(*r)->next) {
        if ((*r)->window != window)
            continue;
        LogReading *gone = *r;
        *r = gone->next;
        if (gone->pause)
            g_source_remove(gone->pause);
        g_free(gone->text);
        checkedFree(gone);
        return;
    }
}

/* libpurple quits: what no window took any more goes. */
static void dropLogReadings(void)
{
    while (logReadings)
        dropLogReading(logReadings->window);
}

static PurpleLogType logTypeOf(uintptr_t of)
{
    return of == LOG_OF_CHAT ? PURPLE_LOG_CHAT : PURPLE_LOG_IM;
}

/* Whether every word (blank-separated) is in the text, case aside. */
static BOOL holdsWords(const char *text, const char *words)
{
    gchar *haystack = g_utf8_casefold(text, -1);
    gchar *needles = g_utf8_casefold(words, -1);
    gchar **each = g_strsplit_set(needles, " \t", -1);
    BOOL all = TRUE;
    for (gchar **w = each; *w && all; w++)
        if (**w && !strstr(haystack, *w))
            all = FALSE;
    g_strfreev(each);
    g_free(needles);
    g_free(haystack);
    return all;
}

static void ipcListLogs(int fd)
{
    HWND window;
    PurpleAccount *account;
    uintptr_t of;
    char *name = NULL, *words = NULL;
    if (!readItem(fd, &window, "List logs:  Unable to read the window.\n") ||
        !readItem(fd, &account, "List logs:  Unable to read the account.\n") ||
        !readItem(fd, &name, "List logs:  Unable to read the name.\n") ||
        !readItem(fd, &of, "List logs:  Unable to read the kind of log.\n") ||
        !readItem(fd, &words, "List logs:  Unable to read the words.\n")) {
        checkedFree(name);
        return;
    }
    GList *logs = accountAlive(account) && name ? purple_log_get_logs(logTypeOf(of), name, account)
                                                : NULL;
    guint count = g_list_length(logs);
    LogList *list = (LogList *)checkedCalloc(1, sizeof(LogList) + count * sizeof(LogEntry));
    if (list) {
        list->words = words;
        words = NULL;
        for (GList *l = logs; l; l = l->next) {
            PurpleLog *log = (PurpleLog *)l->data;
            if (list->words && *list->words) {
                char *html = purple_log_read(log, NULL);
                char *text = html ? purple_markup_strip_html(html) : NULL;
                BOOL hit = text && holdsWords(text, list->words);
                g_free(text);
                g_free(html);
                if (!hit)
                    continue;
            }
            list->entries[list->count].time = log->time;
            list->entries[list->count].size = purple_log_get_size(log);
            list->count++;
        }
        if (!WinPostMsg(window, WM_LOGLIST, MPFROMP(list), 0)) {
            checkedFree(list->words);
            checkedFree(list);
        }
    } else {
        debugf("List logs:  Unable to allocate the list of %u logs.\n", count);
    }
    g_list_free_full(logs, (GDestroyNotify)purple_log_free);
    checkedFree(name);
    checkedFree(words);
}

static BOOL postLogPiece(HWND window, ULONG request, const char *text, size_t length, BOOL last,
                         BOOL found)
{
    LogPiece *piece = (LogPiece *)checkedMalloc(sizeof(LogPiece) + length);
    if (!piece) {
        debugf("Read log:  Unable to allocate a piece of %lu bytes.\n", (unsigned long)length);
        return FALSE;
    }
    piece->request = request;
    piece->last = last;
    piece->found = found;
    memcpy(piece->text, text, length);
    piece->text[length] = 0;
    if (!WinPostMsg(window, WM_LOGPIECE, MPFROMP(piece), 0)) {
        checkedFree(piece);
        return FALSE;
    }
    return TRUE;
}

/* The reading's next piece to its window; the reading goes with its last
 * piece, or when the window cannot take it. */
static void postNextPiece(LogReading *reading)
{
    const char *text = reading->text;
    size_t length = reading->length, at = reading->at;
    size_t end = at + LOG_PIECE_BYTES < length ? at + LOG_PIECE_BYTES : length;
    while (end < length && text[end - 1] != '\n')
        end++;
    reading->at = end;
    if (!postLogPiece(reading->window, reading->request, text + at, end - at, end == length,
                      TRUE) ||
        end == length)
        dropLogReading(reading->window);
}

static void ipcReadLog(int fd)
{
    HWND window;
    PurpleAccount *account;
    char *name = NULL;
    uintptr_t of, when, request;
    if (!readItem(fd, &window, "Read log:  Unable to read the window.\n") ||
        !readItem(fd, &account, "Read log:  Unable to read the account.\n") ||
        !readItem(fd, &name, "Read log:  Unable to read the name.\n") ||
        !readItem(fd, &of, "Read log:  Unable to read the kind of log.\n") ||
        !readItem(fd, &when, "Read log:  Unable to read the time.\n") ||
        !readItem(fd, &request, "Read log:  Unable to read the request.\n")) {
        checkedFree(name);
        return;
    }
    dropLogReading(window);
    GList *logs = accountAlive(account) && name ? purple_log_get_logs(logTypeOf(of), name, account)
                                                : NULL;
    char *text = NULL;
    for (GList *l = logs; l && !text; l = l->next)
        if (((PurpleLog *)l->data)->time == (time_t)when)
            text = purple_log_read((PurpleLog *)l->data, NULL);
    g_list_free_full(logs, (GDestroyNotify)purple_log_free);
    checkedFree(name);
    LogReading *reading = text ? (LogReading *)checkedCalloc(1, sizeof(LogReading)) : NULL;
    if (!reading) {
        g_free(text);
        postLogPiece(window, (ULONG)request, "", 0, TRUE, FALSE);
        return;
    }
    reading->window = window;
    reading->request = (ULONG)request;
    reading->text = text;
    reading->length = strlen(text);
    reading->next = logReadings;
    logReadings = reading;
    postNextPiece(reading);
}

static gboolean pieceAfterPause(gpointer data)
{
    LogReading *reading = (LogReading *)data;
    reading->pause = 0;
    postNextPiece(reading);
    return G_SOURCE_REMOVE;
}

static void ipcLogShown(int fd)
{
    HWND window;
    uintptr_t request, more;
    if (!readItem(fd, &window, "Log shown:  Unable to read the window.\n") ||
        !readItem(fd, &request, "Log shown:  Unable to read the request.\n") ||
        !readItem(fd, &more, "Log shown:  Unable to read what comes next.\n"))
        return;
    /* No more: whatever the window was still being handed goes. */
    if (!more) {
        dropLogReading(window);
        return;
    }
    LogReading *reading = logReadings;
    while (reading && reading->window != window)
        reading = reading->next;
    if (reading && reading->request == (ULONG)request && !reading->pause)
        reading->pause = g_timeout_add(LOG_PIECE_PAUSE_MS, pieceAfterPause, reading);
}

/* [SECTION] Conversation settings and notices */

static void ipcSetConvPref(int fd)
{
    uintptr_t index, on;
    if (readItem(fd, &index, "Conversation settings:  Unable to read the setting.\n") &&
        readItem(fd, &on, "Conversation settings:  Unable to read its value.\n"))
        setConvPref((ULONG)index, on != 0);
}

static void ipcNotifyLine(int fd)
{
    char *sender = NULL, *html = NULL;
    if (readItem(fd, &sender, "Desktop notice:  Unable to read the sender.\n") &&
        readItem(fd, &html, "Desktop notice:  Unable to read the line.\n"))
        notifyDesktop(sender, html);
    if (sender)
        checkedFree(sender);
    if (html)
        checkedFree(html);
}

static void ipcLogin(int fd)
{
    PurpleAccount *account;
    if (!readItem(fd, &account, "Login:  Fatal error reading account information from IPC socket.\n"))
        return;
    if (!accountAlive(account)) {
        debugf("Login:  The account is gone.\n");
        return;
    }
    debugf("Trying to log in to account %s (%s).\n", purple_account_get_username(account),
           purple_account_get_protocol_id(account));
    signinStopReconnecting(account);
    PurpleSavedStatus *status = purple_savedstatus_get_current();
    if (!status)
        status = purple_savedstatus_new(NULL, PURPLE_STATUS_AVAILABLE);
    purple_savedstatus_activate(status);
    /* The first sign-in gives the list its window, then its stored nodes. */
    PurpleBuddyList *list = purple_get_blist();
    PurpleBlistUiOps *ops = purple_blist_get_ui_ops();
    if (!list) {
        purple_set_blist(purple_blist_new());
        purple_blist_load();
    } else if (!list->ui_data && !purple_blist_get_root()) {
        if (ops && ops->new_list)
            ops->new_list(list);
        purple_blist_load();
    }
    purple_account_set_enabled(account, PARLOVI_UI, TRUE);
}

static void ipcRemoveBuddy(int fd, ULONG code)
{
    BuddyRecord *buddyRecord;
    BuddyRecord *groupRecord;
    if (!readItem(fd, &buddyRecord, "Remove buddy:  Unable to read buddy record pointer in thread 1.\n"))
        return;
    if (!readItem(fd, &groupRecord, "Remove buddy:  Unable to read group record pointer in thread 1.\n"))
        return;
    PurpleBuddy *buddy = (PurpleBuddy *)nodeOfRecord(buddyRecord, PURPLE_BLIST_BUDDY_NODE);
    PurpleGroup *group = (PurpleGroup *)nodeOfRecord(groupRecord, PURPLE_BLIST_GROUP_NODE);
    // A null group record is allowed and passes a null group on. A record that was given but finds
    // no live group stops the removal.
    if (!buddy || (groupRecord && !group)) {
        debugf("Remove buddy:  The buddy or its group is gone.\n");
        return;
    }
    if (code == IPC_REMOVE_BUDDY_SERVER) {
        debugf("Telling server to remove this buddy.\n");
        // The server is told first, while the buddy still exists: purple_blist_remove_buddy below
        // frees it. With IPC_REMOVE_BUDDY_LOCAL only that second step happens.
        purple_account_remove_buddy(purple_buddy_get_account(buddy), buddy, group);
    }
    purple_blist_remove_buddy(buddy);
    debugf("Buddy removed.\n");
}

static PurpleGroup *addGroup(const char *name)
{
    PurpleGroup *group = purple_group_new(name);
    // libpurple inserts the group after the node given here, so it becomes the second in the list,
    // or the first if the list is empty.
    purple_blist_add_group(group, purple_blist_get_root());
    return group;
}

// Takes over four string blocks from the GUI, in the order name, user, protocol, group, and frees
// them on each way out.
static void ipcNewBuddy(int fd)
{
    static const char *const missing[] = {
        "New buddy:  Unable to read buddy name pointer in thread 1.\n",
        "New buddy:  Unable to read account name pointer in thread 1.\n",
        "New buddy:  Unable to read protocol pointer in thread 1.\n",
        "New buddy:  Unable to read group name in thread 1.\n",
    };
    char *strings[4];
    for (int i = 0; i < 4; i++) {
        if (!readWord(fd, &strings[i])) {
            debugf("%s", missing[i]);
            freeStrings(strings, i);
            return;
        }
    }
    char *name = strings[0], *user = strings[1], *protocol = strings[2], *groupName = strings[3];
    PurpleAccount *account = purple_accounts_find(user, protocol);
    if (!account) {
        debugf("New buddy:  Unable to locate account %s (protocol %s)!\n", user, protocol);
        freeStrings(strings, 4);
        return;
    }
    PurpleGroup *group = purple_find_group(groupName);
    if (!group) {
        debugf("New buddy:  Unable to locate group %s!  Attempting to create one.\n", groupName);
        group = addGroup(groupName);
    }
    // Without a name nothing is added to the group, though the group itself has been created if it
    // did not exist.
    if (name) {
        PurpleBuddy *buddy = purple_buddy_new(account, name, NULL);
        // Into the list first: purple_account_add_buddy hands the protocol the buddy together with
        // its group, and the buddy has a group only once it is in the list.
        purple_blist_add_buddy(buddy, NULL, group, NULL);
        purple_account_add_buddy(account, buddy);
        debugf("Buddy %s was added to group %s.\n", name, groupName);
    }
    freeStrings(strings, 4);
}

static void ipcNewGroup(int fd)
{
    char *name;
    if (!readItem(fd, &name, "New group:  Unable to read group name in thread 1.\n"))
        return;
    // An existing group of that name is left as it is. The name was handed over by the GUI and is
    // freed either way.
    if (!purple_find_group(name)) {
        addGroup(name);
        debugf("Group %s was added.\n", name);
    }
    checkedFree(name);
}

static void ipcRemoveGroup(int fd)
{
    BuddyRecord *record;
    if (!readItem(fd, &record, "Remove group:  Unable to read group record pointer in thread 1.\n"))
        return;
    PurpleBlistNode *group = nodeOfRecord(record, PURPLE_BLIST_GROUP_NODE);
    if (!group) {
        debugf("Remove group:  The group is gone.\n");
        return;
    }
    purple_blist_remove_group((PurpleGroup *)group);
    debugf("Group removed.\n");
}

static void ipcSendFile(int fd)
{
    PurpleConnection *gc;
    char *who;
    char *file;
    if (!readItem(fd, &gc, "Send File:  Could not read connection pointer from IPC socket!\n"))
        return;
    if (!readItem(fd, &who, "Send File:  Could not read buddy name pointer from IPC socket!\n"))
        return;
    if (!readItem(fd, &file, "Send File:  Could not read file name pointer from IPC socket!\n"))
        return;
    // Checked after all three items are read, so a lost connection does not leave items in the
    // socket. The two strings belong to this function by now and are freed on both ways.
    if (!connectionAlive(gc)) {
        debugf("Send File:  The connection is gone.\n");
        checkedFree(who);
        checkedFree(file);
        return;
    }
    debugf("Initiating file transfer for %s to %s.\n", file, who);
    serv_send_file(gc, who, file);
    checkedFree(who);
    checkedFree(file);
}

/* The row shows the text edited in place, a copy of its own, until an
 * update gives it the node's; libpurple sends none when the alias was
 * already this one. */
static void refreshRow(PurpleBlistNode *node)
{
    PurpleBlistUiOps *ops = purple_blist_get_ui_ops();
    if (ops && ops->update)
        ops->update(purple_get_blist(), node);
}

static void ipcSetAlias(int fd)
{
    BuddyRecord *record;
    char *alias;
    if (!readItem(fd, &record, "Set alias:  Unable to read buddy record pointer from IPC socket.\n"))
        return;
    if (!readItem(fd, &alias, "Set alias:  Unable to read alias pointer from IPC socket.\n"))
        return;
    PurpleBuddy *buddy = (PurpleBuddy *)nodeOfRecord(record, PURPLE_BLIST_BUDDY_NODE);
    PurpleChat *chat = buddy ? NULL : (PurpleChat *)nodeOfRecord(record, PURPLE_BLIST_CHAT_NODE);
    if (chat) {
        /* An emptied alias shows the chat's own name again. */
        purple_blist_alias_chat(chat, alias && *alias ? alias : NULL);
        debugf("Set alias:  The chat is now %s.\n", purple_chat_get_name(chat));
        refreshRow((PurpleBlistNode *)chat);
    } else if (buddy) {
        debugf("Setting local alias for %s = %s.\n", purple_buddy_get_name(buddy), alias);
        purple_blist_alias_buddy(buddy, alias);
        serv_alias_buddy(buddy);
        refreshRow((PurpleBlistNode *)buddy);
        debugf("New alias was sent to the server.\n");
    } else {
        debugf("Set alias:  The buddy is gone.\n");
    }
    if (alias)
        checkedFree(alias);
}

static PurpleAccount *newestAccount;

PurpleAccount *ipcNewestAccount(void)
{
    return newestAccount;
}

static void ipcRemoveAccount(int fd)
{
    PurpleAccount *account;
    if (!readItem(fd, &account, "Remove Account:  Unable to read account pointer.\n"))
        return;
    if (!accountAlive(account)) {
        debugf("Remove Account:  The account is gone already.\n");
        return;
    }
    signinStopReconnecting(account);
    purple_accounts_delete(account);
    ipcObjectGone(account);
    if (newestAccount == account)
        newestAccount = NULL;
    debugf("Account was removed.\n");
}

static void ipcDisconnectAccount(int fd)
{
    PurpleAccount *account;
    if (!readItem(fd, &account, "Disconnect Account:  Unable to read account pointer.\n"))
        return;
    if (!accountAlive(account)) {
        debugf("Disconnect Account:  The account is gone.\n");
        return;
    }
    /* Waiting to be tried again, it has no connection to end. */
    if (signinStopReconnecting(account) && purple_account_is_disconnected(account))
        return;
    purple_account_disconnect(account);
    debugf("Account %s was disconnected.\n", purple_account_get_username(account));
}

static void ipcNewAccount(int fd)
{
    static const char *const missing[] = {
        "New account:  Unable to read user name pointer from IPC socket.\n",
        "New account:  Unable to read password pointer from IPC socket.\n",
        "New account:  Unable to read protocol pointer from IPC socket.\n",
    };
    char *strings[3];
    for (int i = 0; i < 3; i++) {
        if (!readWord(fd, &strings[i])) {
            debugf("%s", missing[i]);
            freeStrings(strings, i);
            return;
        }
    }
    char *user = strings[0], *password = strings[1], *protocol = strings[2];
    newestAccount = NULL;
    /* libpurple hands back the account it has under this name (as it
     * normalises it) and protocol: that one keeps its settings. */
    if (user && protocol && purple_accounts_find(user, protocol)) {
        debugf("New account:  %s (%s) exists already.\n", user, protocol);
        freeStrings(strings, 3);
        HWND sm = smClientWin;
        if (sm)
            WinPostMsg(sm, WM_ACCOUNTEXISTS, 0, 0);
        return;
    }
    PurpleAccount *account = purple_account_new(user, protocol);
    if (password && *password) {
        purple_account_set_password(account, password);
        purple_account_set_remember_password(account, TRUE);
    } else {
        purple_account_set_remember_password(account, FALSE);
    }
    freeStrings(strings, 3);
    purple_accounts_add(account);
    newestAccount = account;
    HWND sm = smClientWin;
    if (sm)
        WinPostMsg(sm, WM_ACCOUNTUPDATE, (MPARAM)account, MPFROMLONG(1));
}

static void ipcExecCallback(int fd)
{
    void (*function)(void *);
    void *data;
    if (!readItem(fd, &function, "Execute callback:  Unable to read callback function pointer.\n"))
        return;
    if (!readItem(fd, &data, "Execute callback:  Unable to read callback data pointer.\n"))
        return;
    debugf("Executing callback 0x%08lx.\n", (unsigned long)function);
    if (function)
        function(data);
}

static void ipcExecFileCallback(int fd)
{
    char path[IPC_PATH_SIZE];
    memset(path, 0, sizeof path);
    void (*function)(void *, const char *);
    void *data;
    if (!readItem(fd, &function, "Execute callback:  Unable to read callback function pointer.\n"))
        return;
    if (!readItem(fd, &data, "Execute callback:  Unable to read callback data pointer.\n"))
        return;
    if (!ipcReadFully(fd, path, sizeof path)) {
        debugf("Execute callback:  Unable to read callback filename.\n");
        return;
    }
    /* The field comes from another thread's buffer: end it here. */
    path[sizeof path - 1] = 0;
    // The data is looked up only when there is a function to give it to; with a null function
    // nothing would touch it.
    if (function && !requestDataAlive(data)) {
        debugf("Execute callback:  The file request was withdrawn.\n");
        return;
    }
    debugf("Executing callback 0x%08lx for file %s.\n", (unsigned long)function, path);
    if (function)
        function(data, path);
}

static void ipcExecActionCallback(int fd)
{
    void (*function)(void *, int);
    void *data;
    intptr_t index;
    void *handle;
    if (!readItem(fd, &function, "Execute callback:  Unable to read callback function pointer.\n"))
        return;
    if (!readItem(fd, &data, "Execute callback:  Unable to read callback data pointer.\n"))
        return;
    if (!readItem(fd, &index, "Execute callback:  Unable to read the action's index.\n"))
        return;
    if (!readItem(fd, &handle, "Execute callback:  Unable to read the request's handle.\n"))
        return;
    // A null handle skips the check and the closing below. Otherwise the request must still be
    // open, since its data may have gone with it.
    if (handle && !requestOpen(handle)) {
        debugf("Execute callback:  The request was withdrawn.\n");
        return;
    }
    debugf("Executing callback 0x%08lx for action %d.\n", (unsigned long)function, (int)index);
    if (function)
        function(data, (int)index);
    /* libpurple keeps a request until it is told that it is closed; the
     * window is gone already, so its close_request finds a dead handle. */
    if (handle)
        purple_request_close(PURPLE_REQUEST_ACTION, handle);
}

static void ipcExecInputCallback(int fd)
{
    void (*function)(void *, const char *);
    void *data;
    void *handle;
    ULONG length;
    if (!readItem(fd, &function, "Execute callback:  Unable to read callback function pointer.\n"))
        return;
    if (!readItem(fd, &data, "Execute callback:  Unable to read callback data pointer.\n"))
        return;
    if (!readItem(fd, &handle, "Execute callback:  Unable to read the request's handle.\n"))
        return;
    // A length of 0 is refused because text[length - 1] below needs at least one byte. The sender
    // counts the closing zero, so even an empty input has the length 1.
    if (!ipcReadFully(fd, &length, sizeof length) || length == 0) {
        debugf("Execute callback:  Unable to read the input's length.\n");
        return;
    }
    char *text = (char *)checkedMalloc(length);
    if (!text) {
        debugf("Execute callback:  Unable to allocate the input's text.\n");
        return;
    }
    /* The text may be a password: kept out of the log and the leak report. */
    markSecretBlock(text);
    if (!ipcReadFully(fd, text, length)) {
        debugf("Execute callback:  Unable to read the input's text.\n");
        // Part of the text may have arrived before the read failed, so the whole block is wiped
        // here too.
        explicit_bzero(text, length);
        checkedFree(text);
        return;
    }
    // Ends the string whatever the last byte was. For "abc" the length is 4 and this sets text[3].
    text[length - 1] = 0;
    if (handle && !requestOpen(handle)) {
        debugf("Execute callback:  The request was withdrawn.\n");
    } else {
        debugf("Executing callback 0x%08lx for input.\n", (unsigned long)function);
        if (function)
            function(data, text);
    }
    // Wiped whether or not the callback ran, and over the full length, as the callback may have
    // put a zero earlier in the text.
    explicit_bzero(text, length);
    checkedFree(text);
    // Comes after the callback, so that its data is used while the request is still open. A
    // withdrawn request gets here too; libpurple looks the handle up among its open requests and
    // passes over one it does not find.
    if (handle)
        purple_request_close(PURPLE_REQUEST_INPUT, handle);
}

static void ipcSetStatus(int fd)
{
    uintptr_t primitive;
    char *message;
    if (!readItem(fd, &primitive, "Set status:  Unable to read the status primitive from IPC socket.\n"))
        return;
    if (!readItem(fd, &message, "Set status:  Unable to read the status message pointer from IPC socket.\n"))
        return;
    // Both ends are excluded: PURPLE_STATUS_OFFLINE and the unset value below it are refused, and
    // so is the count at the top. The word is compared before the cast, so no value outside the
    // enumeration gets into it.
    if (primitive <= PURPLE_STATUS_OFFLINE || primitive >= PURPLE_STATUS_NUM_PRIMITIVES) {
        debugf("Set status:  Unknown status primitive %lu.\n", (unsigned long)primitive);
        if (message)
            checkedFree(message);
        return;
    }
    PurpleStatusPrimitive type = (PurpleStatusPrimitive)primitive;
    // An empty message counts as none, so that both find the same saved status below. The text
    // points into message, which is therefore freed last.
    const char *text = message && *message ? message : NULL;
    /* A status set before is reused, so that repeating one adds no saved
     * status. */
    PurpleSavedStatus *status = purple_savedstatus_find_transient_by_type_and_message(type, text);
    if (!status) {
        // A null title makes the status transient, which is the kind the search above looks
        // through.
        status = purple_savedstatus_new(NULL, type);
        purple_savedstatus_set_message(status, text);
    }
    debugf("Setting status %s:  %s.\n", purple_primitive_get_id_from_type(type), text ? text : "");
    purple_savedstatus_activate(status);
    if (message)
        checkedFree(message);
}

/* The server's user info of a buddy, shown when it comes as a notice. */
void ipcGetInfo(int fd)
{
    BuddyRecord *record;
    if (!readItem(fd, &record, "Get info:  Unable to read the buddy's record.\n"))
        return;
    PurpleBuddy *buddy = (PurpleBuddy *)nodeOfRecord(record, PURPLE_BLIST_BUDDY_NODE);
    PurpleAccount *account = buddy ? purple_buddy_get_account(buddy) : NULL;
    PurpleConnection *gc = account ? purple_account_get_connection(account) : NULL;
    if (!gc) {
        debugf("Get info:  The buddy or its connection is gone.\n");
        return;
    }
    debugf("Get info:  %s.\n", purple_buddy_get_name(buddy));
    serv_get_info(gc, purple_buddy_get_name(buddy));
}

BOOL ipcSendGetInfo(BuddyRecord *record)
{
    return ipcSendCommand(IPC_GET_INFO, 1, (uintptr_t)record);
}

/* [SECTION] Dispatcher */

void plv_communicate_to_thread1(gpointer, gint fd, PurpleInputCondition)
{
    ULONG code;
    uint64_t stamp;
    if (!ipcReadHead(fd, &code, &stamp)) {
        debugf("Bad message length through shutdown IPC socket!\n");
        return;
    }
    beginCommand(stamp);
    purple_idle_touch();
    switch (code) {
    case IPC_QUIT: ipcQuit(); break;
    case IPC_WAKEUP: break;
    case IPC_CREATE_CONV: ipcCreateConv(fd); break;
    case IPC_DESTROY_CONV: ipcDestroyConv(fd); break;
    case IPC_SEND_IM: ipcSendImCommand(fd); break;
    case IPC_LOGIN: ipcLogin(fd); break;
    case IPC_REMOVE_BUDDY_SERVER:
    case IPC_REMOVE_BUDDY_LOCAL: ipcRemoveBuddy(fd, code); break;
    case IPC_NEW_BUDDY: ipcNewBuddy(fd); break;
    case IPC_NEW_GROUP: ipcNewGroup(fd); break;
    case IPC_REMOVE_GROUP: ipcRemoveGroup(fd); break;
    case IPC_SEND_FILE: ipcSendFile(fd); break;
    case IPC_SET_ALIAS: ipcSetAlias(fd); break;
    case IPC_REMOVE_ACCOUNT: ipcRemoveAccount(fd); break;
    case IPC_DISCONNECT_ACCOUNT: ipcDisconnectAccount(fd); break;
    case IPC_NEW_ACCOUNT: ipcNewAccount(fd); break;
    case IPC_EXEC_CALLBACK: ipcExecCallback(fd); break;
    case IPC_EXEC_FILE_CALLBACK: ipcExecFileCallback(fd); break;
    case IPC_EXEC_ACTION_CALLBACK: ipcExecActionCallback(fd); break;
    case IPC_EXEC_INPUT_CALLBACK: ipcExecInputCallback(fd); break;
    case IPC_SET_STATUS: ipcSetStatus(fd); break;
    case IPC_JOIN_CHAT: ipcJoinChat(fd); break;
    case IPC_SEND_CHAT: ipcSendChat(fd); break;
    case IPC_SET_CHAT_TOPIC: ipcSetChatTopic(fd); break;
    case IPC_CHAT_MEMBER_IM: ipcChatMemberIm(fd); break;
    case IPC_JOIN_CHAT_NODE: ipcJoinChatNode(fd); break;
    case IPC_SET_CHAT_AUTOJOIN: ipcSetChatAutojoin(fd); break;
    case IPC_REMOVE_CHAT: ipcRemoveChat(fd); break;
    case IPC_ADD_CHAT: ipcAddChat(fd); break;
    case IPC_SEND_TYPING: ipcSendTypingCommand(fd); break;
    case IPC_NEW_IM: ipcNewImCommand(fd); break;
    case IPC_LIST_LOGS: ipcListLogs(fd); break;
    case IPC_READ_LOG: ipcReadLog(fd); break;
    case IPC_LOG_SHOWN: ipcLogShown(fd); break;
    case IPC_SET_CONV_PREF: ipcSetConvPref(fd); break;
    case IPC_NOTIFY_LINE: ipcNotifyLine(fd); break;
    case IPC_EXEC_FIELDS_CALLBACK: ipcExecFieldsCallback(fd); break;
    case IPC_NOTIFY_CLOSED: ipcNoticeClosed(fd); break;
    case IPC_SEARCH_BUTTON: ipcSearchButton(fd); break;
    case IPC_GET_INFO: ipcGetInfo(fd); break;
    case IPC_PLUGINS_PROBE: ipcPluginsProbe(fd); break;
    case IPC_PLUGIN_LOAD: ipcPluginLoad(fd); break;
    case IPC_PLUGIN_PREFS: ipcPluginPrefs(fd); break;
    case IPC_ACTIONS_LIST: ipcActionsList(fd); break;
    case IPC_ACTION_RUN: ipcActionRun(fd); break;
    default:
        debugf("Spurious message (0x%08lx) received through IPC socket!?!\n", (unsigned long)code);
        break;
    }
}
