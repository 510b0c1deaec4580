/* The dispatcher's reading of the channel: what it does with commands cut
 * short, unknown codes and zero callbacks, and items that arrive in
 * pieces. No libpurple object is touched: every case ends before a
 * command would reach libpurple, or runs a callback of the test's own. */
#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmsem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/* Runs fn with standard output going to a file, and returns what it
 * printed. */
std::string captureLog(const std::function<void()> &fn)
{
    // mkstemp writes the generated name over the six X characters, so the template must be a
    // writable array. The same array later serves unlink.
    char name[] = "/tmp/ipc_test_log.XXXXXX";
    int file = mkstemp(name);
    // Text still buffered from earlier output has to leave for the real standard output first.
    // Without this flush it would land in the file and be returned as if fn had printed it.
    fflush(stdout);
    int saved = dup(1);
    dup2(file, 1);
    fn();
    // Pushes what fn printed into the file while descriptor 1 still leads there. After the next
    // dup2 the buffered rest would go to the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // Descriptor 1 was a duplicate of file and shared its offset, which now stands behind the last
    // byte printed. Without the rewind the first read would return 0 and the log would look empty.
    lseek(file, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(file);
    unlink(name);
    return text;
}

// One socket pair for the length of a test, also installed in the global ipc_socks that the ipc
// functions use. The test hands fds[0] to the dispatcher itself, and what the ipc functions write
// comes out there. The globals are not reset at the end; the next Channel overwrites them.
struct Channel {
    int fds[2];
    /* A writer thread still busy with the last test's channel would take
     * this test's writes into its queue and write them late: it ends
     * first (that channel is closed, so it cannot block). */
    Channel()
    {
        ipcWaitForWriter();
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ipc_socks[0] = fds[0];
        ipc_socks[1] = fds[1];
    }
    ~Channel()
    {
        close(fds[0]);
        // After endWriting() the number is -1. Closing the old number a second time could hit a
        // descriptor opened in the meantime.
        if (fds[1] >= 0)
            close(fds[1]);
    }
    /* Ends the stream, so that a read past what was written sees its end. */
    void endWriting()
    {
        // Bytes already in the socket stay readable after the close, and only then does a read
        // return 0. A command cut short therefore ends in a failed read; with this end open the
        // dispatcher would wait for the rest.
        close(fds[1]);
        fds[1] = -1;
    }
};

// Writes only the first bytes of a pointer-sized word, so bytes must be smaller than
// sizeof(uintptr_t) for the word to count as cut. With 3 the reader gets three bytes of the word
// and then the end of the stream.
void writeCutWord(int bytes)
{
    uintptr_t word = 0x1234;
    ipcWriteBytes(&word, size_t(bytes));
}

// Makes a copy from the checked allocator for commands that carry a text pointer. The cases for
// new buddies and new accounts pass such copies, since a string literal could not be released by a
// receiver.
char *checkedText(const char *s)
{
    return (char *)checkedStrdup(s);
}

// One row of the failure table. The name also becomes part of the test's name, so two rows must
// still differ once their punctuation and spaces have turned into underscores.
struct FailureCase {
    const char *name;
    std::function<void()> write; /* what the GUI side managed to write */
    const char *line;            /* the log line of the failure */
};

// The table is built on the first call and kept, so an index means the same row in the range, in
// the test's name and in its body, and a reference to a row stays valid.
const std::vector<FailureCase> &failureCases()
{
    // In the ipcSendCommand calls the number after the code is the count of words that follow it.
    // Sending one word fewer than a command needs moves the failure to the next item, which is how
    // the rows step through a command. The rows with a zero function send the whole command and
    // expect the line that announces the callback.
    static const std::vector<FailureCase> cases = {
        {"code cut short", [] { ULONG c = IPC_LOGIN; ipcWriteBytes(&c, 2); },
         "Bad message length through shutdown IPC socket!\n"},
        {"no code at all", [] {}, "Bad message length through shutdown IPC socket!\n"},
        {"code 0", [] { ipcWriteCode(0); }, "Spurious message (0x00000000) received through IPC socket!?!\n"},
        {"code 22, past the last", [] { ipcWriteCode(22); }, "Spurious message (0x00000016) received through IPC socket!?!\n"},
        {"code far out", [] { ipcWriteCode(0xdeadbeef); },
         "Spurious message (0xdeadbeef) received through IPC socket!?!\n"},
        {"create conversation, word cut", [] { ipcWriteCode(IPC_CREATE_CONV); writeCutWord(3); },
         "Create conversation:  Unable to read buddyRecord from IPC socket.\n"},
        {"destroy conversation, no word", [] { ipcWriteCode(IPC_DESTROY_CONV); },
         "Kill conversation:  Unable to read pointer from IPC socket.\n"},
        {"send IM, no IM data", [] { ipcWriteCode(IPC_SEND_IM); },
         "Send IM:  Unable to read conversation data from IPC socket.\n"},
        {"send IM, no sender", [] { ipcSendCommand(IPC_SEND_IM, 1, (uintptr_t)1); },
         "Send IM:  Unable to read sender name from IPC socket.\n"},
        {"send IM, no length", [] { ipcSendCommand(IPC_SEND_IM, 2, (uintptr_t)1, (uintptr_t)2); },
         "Send IM:  Unable to message length from IPC socket.\n"},
        {"send IM, text cut short",
         [] {
             // The length promises 10 bytes and 4 arrive, so the reader is 6 short when the stream
             // ends. Both words and the length must be complete, or an earlier failure line would
             // be logged.
             ipcSendCommand(IPC_SEND_IM, 2, (uintptr_t)1, (uintptr_t)2);
             ipcWriteLength(10);
             ipcWriteBytes("abcd", 4);
         },
         "Send IM:  Unable to read message from IPC socket.\n"},
        {"login, no account", [] { ipcWriteCode(IPC_LOGIN); },
         "Login:  Fatal error reading account information from IPC socket.\n"},
        {"remove buddy on server, no buddy", [] { ipcWriteCode(IPC_REMOVE_BUDDY_SERVER); },
         "Remove buddy:  Unable to read buddy record pointer in thread 1.\n"},
        {"remove buddy locally, no group", [] { ipcSendCommand(IPC_REMOVE_BUDDY_LOCAL, 1, (uintptr_t)1); },
         "Remove buddy:  Unable to read group record pointer in thread 1.\n"},
        {"new buddy, no name", [] { ipcWriteCode(IPC_NEW_BUDDY); },
         "New buddy:  Unable to read buddy name pointer in thread 1.\n"},
        {"new buddy, no user name",
         [] { ipcSendCommand(IPC_NEW_BUDDY, 1, (uintptr_t)checkedText("bud")); },
         "New buddy:  Unable to read account name pointer in thread 1.\n"},
        {"new buddy, no protocol",
         [] { ipcSendCommand(IPC_NEW_BUDDY, 2, (uintptr_t)checkedText("bud"), (uintptr_t)checkedText("me")); },
         "New buddy:  Unable to read protocol pointer in thread 1.\n"},
        {"new buddy, no group",
         [] {
             // Name, user name and protocol are there, and the stream ends where the group is due.
             ipcSendCommand(IPC_NEW_BUDDY, 3, (uintptr_t)checkedText("bud"), (uintptr_t)checkedText("me"),
                            (uintptr_t)checkedText("prpl-jabber"));
         },
         "New buddy:  Unable to read group name in thread 1.\n"},
        {"new group, no name", [] { ipcWriteCode(IPC_NEW_GROUP); },
         "New group:  Unable to read group name in thread 1.\n"},
        {"remove group, no record", [] { ipcWriteCode(IPC_REMOVE_GROUP); },
         "Remove group:  Unable to read group record pointer in thread 1.\n"},
        {"send file, no connection", [] { ipcWriteCode(IPC_SEND_FILE); },
         "Send File:  Could not read connection pointer from IPC socket!\n"},
        {"send file, no name", [] { ipcSendCommand(IPC_SEND_FILE, 1, (uintptr_t)1); },
         "Send File:  Could not read buddy name pointer from IPC socket!\n"},
        {"send file, no file", [] { ipcSendCommand(IPC_SEND_FILE, 2, (uintptr_t)1, (uintptr_t)2); },
         "Send File:  Could not read file name pointer from IPC socket!\n"},
        {"set alias, no record", [] { ipcWriteCode(IPC_SET_ALIAS); },
         "Set alias:  Unable to read buddy record pointer from IPC socket.\n"},
        {"set alias, no alias", [] { ipcSendCommand(IPC_SET_ALIAS, 1, (uintptr_t)1); },
         "Set alias:  Unable to read alias pointer from IPC socket.\n"},
        {"remove account, no account", [] { ipcWriteCode(IPC_REMOVE_ACCOUNT); },
         "Remove Account:  Unable to read account pointer.\n"},
        {"disconnect account, no account", [] { ipcWriteCode(IPC_DISCONNECT_ACCOUNT); },
         "Disconnect Account:  Unable to read account pointer.\n"},
        {"new account, no user name", [] { ipcWriteCode(IPC_NEW_ACCOUNT); },
         "New account:  Unable to read user name pointer from IPC socket.\n"},
        {"new account, no password",
         [] { ipcSendCommand(IPC_NEW_ACCOUNT, 1, (uintptr_t)checkedText("me")); },
         "New account:  Unable to read password pointer from IPC socket.\n"},
        {"new account, no protocol",
         [] { ipcSendCommand(IPC_NEW_ACCOUNT, 2, (uintptr_t)checkedText("me"), (uintptr_t)0); },
         "New account:  Unable to read protocol pointer from IPC socket.\n"},
        {"callback, no function", [] { ipcWriteCode(IPC_EXEC_CALLBACK); },
         "Execute callback:  Unable to read callback function pointer.\n"},
        {"callback, no data", [] { ipcSendCommand(IPC_EXEC_CALLBACK, 1, (uintptr_t)0); },
         "Execute callback:  Unable to read callback data pointer.\n"},
        {"callback, zero function", [] { ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)0, (uintptr_t)7); },
         "Executing callback 0x00000000.\n"},
        {"file callback, no function", [] { ipcWriteCode(IPC_EXEC_FILE_CALLBACK); },
         "Execute callback:  Unable to read callback function pointer.\n"},
        {"file callback, no data", [] { ipcSendCommand(IPC_EXEC_FILE_CALLBACK, 1, (uintptr_t)0); },
         "Execute callback:  Unable to read callback data pointer.\n"},
        {"file callback, path cut short",
         [] {
             // The path travels as a field of fixed size, so a terminated "/tmp/x" inside 100
             // bytes is not enough. The case depends on IPC_PATH_SIZE being more than 100.
             ipcSendCommand(IPC_EXEC_FILE_CALLBACK, 2, (uintptr_t)0, (uintptr_t)0);
             char part[100] = "/tmp/x";
             ipcWriteBytes(part, sizeof part);
         },
         "Execute callback:  Unable to read callback filename.\n"},
        {"file callback, zero function",
         [] { ipcSendFileCallback(nullptr, nullptr, "/tmp/some file"); },
         "Executing callback 0x00000000 for file /tmp/some file.\n"},
        {"action callback, no data", [] { ipcSendCommand(IPC_EXEC_ACTION_CALLBACK, 1, (uintptr_t)0); },
         "Execute callback:  Unable to read callback data pointer.\n"},
        {"action callback, no index",
         [] { ipcSendCommand(IPC_EXEC_ACTION_CALLBACK, 2, (uintptr_t)0, (uintptr_t)0); },
         "Execute callback:  Unable to read the action's index.\n"},
        {"action callback, no handle",
         [] { ipcSendCommand(IPC_EXEC_ACTION_CALLBACK, 3, (uintptr_t)0, (uintptr_t)0, (uintptr_t)2); },
         "Execute callback:  Unable to read the request's handle.\n"},
        {"action callback, zero function", [] { ipcSendActionCallback(nullptr, nullptr, 2, nullptr); },
         "Executing callback 0x00000000 for action 2.\n"},
        {"input callback, no handle",
         [] { ipcSendCommand(IPC_EXEC_INPUT_CALLBACK, 2, (uintptr_t)0, (uintptr_t)0); },
         "Execute callback:  Unable to read the request's handle.\n"},
        {"input callback, no length",
         [] { ipcSendCommand(IPC_EXEC_INPUT_CALLBACK, 3, (uintptr_t)0, (uintptr_t)0, (uintptr_t)0); },
         "Execute callback:  Unable to read the input's length.\n"},
        {"input callback, text cut short",
         [] {
             // Function, data and handle come first, then the length. Of the 10 bytes announced 3
             // arrive, so the failure falls on the text and not on the length.
             ipcSendCommand(IPC_EXEC_INPUT_CALLBACK, 3, (uintptr_t)0, (uintptr_t)0, (uintptr_t)0);
             ipcWriteLength(10);
             ipcWriteBytes("abc", 3);
         },
         "Execute callback:  Unable to read the input's text.\n"},
        {"input callback, zero function", [] { ipcSendInputCallback(nullptr, nullptr, nullptr, "secret"); },
         "Executing callback 0x00000000 for input.\n"},
    };
    return cases;
}

// The parameter is an index into failureCases(), not the row itself.
class DispatcherFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(DispatcherFailure, LogsTheLineAndReturns)
{
    const FailureCase &c = failureCases()[GetParam()];
    Channel channel;
    c.write();
    // This has to come after the row's writes and before the dispatcher runs. The dispatcher is
    // called on this same thread, so if it waited for more input nothing could wake it.
    channel.endWriting();
    std::string log = captureLog([&] { plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ); });
    // A search and not a comparison: the dispatcher may log other lines around the expected one.
    // The whole log is printed on failure.
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\nlog:\n" << log;
}

// The range stops before size(), so a row added to the table is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Table, DispatcherFailure, ::testing::Range(size_t(0), failureCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string n = failureCases()[info.param].name;
                             // Test names may hold only letters, digits and underscores. "code 22,
                             // past the last" becomes "code_22__past_the_last". The cast keeps a
                             // negative char out of isalnum, where it would be undefined.
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

/* [SECTION] Commands that run */

struct Called {
    // Both plainCallback and fileCallback raise this count, so a test that sends one of each
    // expects 2.
    int count = 0;
    void *data = nullptr;
    // A copy of the text, so the test can compare it after the callback has returned.
    std::string path;
};

/* A file request open for the callback's data while it lives, as the
 * bridge records one: the dispatcher answers no other. */
struct OpenFileRequest {
    void *handle;
    // The data pointer doubles as the request's handle. Declared after the Called object in the
    // tests, the request is closed before that object goes away.
    explicit OpenFileRequest(void *data) : handle(data) { ipcRequestOpened(handle, data); }
    ~OpenFileRequest() { ipcRequestClosed(handle); }
};

// The data must point to a Called; it arrives as a bare word and nothing checks its type.
void plainCallback(void *data)
{
    static_cast<Called *>(data)->count++;
}

void fileCallback(void *data, const char *path)
{
    Called *c = static_cast<Called *>(data);
    c->count++;
    c->path = path;
}

TEST(Dispatcher, CallbackRunsWithItsData)
{
    Channel channel;
    Called called;
    ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)plainCallback, (uintptr_t)&called);
    // The writing end is still open here, so the dispatcher must stop after the function and data
    // words. A read for anything more would block the test.
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.count, 1);
}

TEST(Dispatcher, WakeupLogsNothingAndLeavesTheNextCommandInStep)
{
    Channel channel;
    Called called;
    ipcWriteCode(IPC_WAKEUP);
    ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)plainCallback, (uintptr_t)&called);
    std::string log = captureLog([&] { plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ); });
    EXPECT_EQ(log, "");
    // Each call takes one command. Had the wakeup left bytes behind or taken some of the next
    // command's, this call would start in the middle of a command and the callback would not run.
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.count, 1);
}

TEST(Dispatcher, FileCallbackReadsTheWholeFieldWhateverThePathLength)
{
    Channel channel;
    Called called;
    OpenFileRequest request(&called);
    // "/a" needs three bytes with its terminator, but the whole field of IPC_PATH_SIZE bytes is
    // sent. The plain callback behind it runs only if the dispatcher has read the padding too.
    ipcSendFileCallback(fileCallback, &called, "/a");
    ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)plainCallback, (uintptr_t)&called);
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.path, "/a");
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.count, 2);
}

TEST(Dispatcher, UnterminatedPathFieldIsCutInsideTheField)
{
    Channel channel;
    Called called;
    OpenFileRequest request(&called);
    // The field is written by hand, because ipcSendFileCallback would cut the path and terminate
    // it itself.
    ipcSendCommand(IPC_EXEC_FILE_CALLBACK, 2, (uintptr_t)fileCallback, (uintptr_t)&called);
    char field[IPC_PATH_SIZE];
    // No zero byte anywhere in the field. The reader has to give up the last byte for the
    // terminator, which leaves IPC_PATH_SIZE - 1 letters.
    memset(field, 'p', sizeof field);
    ipcWriteBytes(field, sizeof field);
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.path, std::string(IPC_PATH_SIZE - 1, 'p'));
}

/* A long path for the writer is cut to the field, never overrun. */
TEST(Dispatcher, LongPathIsCutByTheWriter)
{
    Channel channel;
    Called called;
    OpenFileRequest request(&called);
    // The length must be at least IPC_PATH_SIZE for the cut to be seen.
    std::string longPath(1000, 'q');
    ipcSendFileCallback(fileCallback, &called, longPath.c_str());
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(called.path, std::string(IPC_PATH_SIZE - 1, 'q'));
}

/* Items that arrive a few bytes at a time are still read whole: the
 * stream stays in step for the command after. */
TEST(Dispatcher, ItemsArrivingInPiecesAreReadWhole)
{
    Channel channel;
    Called called;
    OpenFileRequest request(&called);
    std::vector<char> bytes;
    // Appends a copy of the bytes, so code, fn and field can be changed or reused after they are
    // added.
    auto add = [&](const void *p, size_t n) { bytes.insert(bytes.end(), (const char *)p, (const char *)p + n); };
    ULONG code = IPC_EXEC_FILE_CALLBACK;
    // An 8-byte stamp follows the code of a command and comes before its words. Its value plays no
    // part in this test, but leaving it out would shift everything after it.
    uint64_t stamp = 0;
    uintptr_t fn = (uintptr_t)fileCallback, data = (uintptr_t)&called;
    // The initializer fills the rest of the array with zeros, so the path is terminated and the
    // field has its full size.
    char field[IPC_PATH_SIZE] = "/in/pieces";
    add(&code, sizeof code);
    add(&stamp, sizeof stamp);
    add(&fn, sizeof fn);
    add(&data, sizeof data);
    add(field, sizeof field);
    // The second command reuses the same variables; data and stamp keep their values. It shows
    // whether the first one was read to its exact end.
    code = IPC_EXEC_CALLBACK;
    fn = (uintptr_t)plainCallback;
    add(&code, sizeof code);
    add(&stamp, sizeof stamp);
    add(&fn, sizeof fn);
    add(&data, sizeof data);
    // Pieces of 3 bytes do not line up with the items: the 8-byte stamp alone needs at least three
    // writes. The pause gives the reader time to empty the socket, so that it meets partial items
    // and not one merged block. The last piece may be shorter, hence the minimum.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size(); at += 3) {
            ipcWriteBytes(&bytes[at], std::min<size_t>(3, bytes.size() - at));
            usleep(200);
        }
    });
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    writer.join();
    EXPECT_EQ(called.path, "/in/pieces");
    EXPECT_EQ(called.count, 2);
}

/* More than a socket buffer holds goes through whole while the reader
 * keeps up; a single write or read would have cut it. */
TEST(Dispatcher, WriteLargerThanTheSocketBufferCompletes)
{
    Channel channel;
    std::vector<char> big(4 << 20, 'x');
    std::vector<char> got(big.size());
    BOOL ok = FALSE;
    // ok is a plain variable set by the writer thread. It may be read only after the join, which
    // also orders the two accesses.
    std::thread writer([&] { ok = ipcWriteBytes(big.data(), big.size()); });
    EXPECT_TRUE(ipcReadFully(channel.fds[0], got.data(), got.size()));
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, big);
}

/* [SECTION] Writes the socket cannot take at once */

struct Received {
    int inputs = 0;
    int callbacks = 0;
    size_t length = 0;
    bool intact = false;
    // -1 means countingCallback has not run. Otherwise it is the number of inputs seen by then: 1
    // if the order was kept, 0 if the callback overtook the text.
    int inputsBeforeCallback = -1;
};

// One megabyte of 'p' with a marker letter at the start of each 4096 bytes: 'a' at 0, 'b' at 4096,
// and 'a' again at 106496 after 26 blocks. A lost or swapped block thus tends to show, where a
// uniform text would hide it. There is no zero byte, so strlen sees the full length.
std::string bigPaste()
{
    std::string text(1 << 20, 'p');
    for (size_t i = 0; i < text.size(); i += 4096)
        text[i] = char('a' + (i / 4096) % 26);
    return text;
}

void bigInputCallback(void *data, const char *text)
{
    Received *r = static_cast<Received *>(data);
    r->inputs++;
    r->length = strlen(text);
    // Compares contents, not addresses, since the right side is a std::string. The text is built
    // anew for the comparison.
    r->intact = text == bigPaste();
}

void countingCallback(void *data)
{
    Received *r = static_cast<Received *>(data);
    r->callbacks++;
    r->inputsBeforeCallback = r->inputs;
}

/* With nobody reading, a megabyte goes in without blocking, and a command
 * written after it is read after it. */
TEST(Writer, LargeWriteReturnsAtOnceAndKeepsTheOrder)
{
    Channel channel;
    Received received;
    std::string text = bigPaste();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ipcSendInputCallback(bigInputCallback, &received, nullptr, text.c_str()));
    EXPECT_TRUE(ipcSendCommand(IPC_EXEC_CALLBACK, 2, (uintptr_t)countingCallback, (uintptr_t)&received));
    // Measured before the first dispatcher call, so no byte has been read yet and the time is that
    // of the two writes alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
    EXPECT_EQ(received.inputs, 1);
    EXPECT_EQ(received.length, text.size());
    EXPECT_TRUE(received.intact);
    EXPECT_EQ(received.callbacks, 1);
    EXPECT_EQ(received.inputsBeforeCallback, 1);
}

/* Closing the channel with a backlog nobody will read ends the writer and
 * returns. */
TEST(Writer, ClosingWithAnUnreadBacklogEndsTheWriter)
{
    // No Channel object here: ipcCloseChannel() closes both ends itself, and a Channel's
    // destructor would close the same numbers again.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
    std::string text = bigPaste();
    std::string log = captureLog([&] {
        // The callback's data may be null because nothing reads the channel, so bigInputCallback
        // does not run.
        EXPECT_TRUE(ipcSendInputCallback(bigInputCallback, nullptr, nullptr, text.c_str()));
        // Closing belongs inside the capture, because the writer's failure is logged while the
        // channel goes down. It must be printed before standard output is put back.
        ipcCloseChannel();
    });
    EXPECT_EQ(ipc_socks[0], -1);
    EXPECT_EQ(ipc_socks[1], -1);
    // The search stops at the opening bracket, so the test does not depend on the reason given
    // after it.
    EXPECT_NE(log.find("IPC:  Unable to write to the IPC socket ("), std::string::npos) << log;
}

// Counted from WM_USER, where an application's own messages begin, so it cannot collide with a
// system message.
constexpr ULONG WM_PASTE = WM_USER + 0x40;

struct Paste {
    // Written by the GUI thread and polled by the test's thread, hence atomic. Zero means the
    // window does not exist yet.
    std::atomic<HWND> window{0};
    // Needs no lock: the GUI thread only passes on its address, and the callback that fills it
    // runs from the dispatcher on the test's thread.
    Received received;
    std::string text = bigPaste();
};

// The way for pasteProc and pasteGui to reach the test's state. It is set before the GUI thread
// starts and cleared after that thread has been joined.
Paste *paste;

/* The entry field's paste in short: the GUI thread writes the long line,
 * then answers the handshake. */
MRESULT EXPENTRY pasteProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PASTE) {
        ipcSendInputCallback(bigInputCallback, &paste->received, nullptr, paste->text.c_str());
        // mp2 carries the event semaphore on which the sender waits. It is posted only after the
        // write returns, so a write that blocked would leave the sender waiting too.
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Queue, window and message loop belong to one thread, so all of them are made and destroyed here.
// WM_QUIT makes WinGetMsg return false, which ends the loop and starts the teardown.
void pasteGui()
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Paste Window", pasteProc, 0, 0);
    ULONG fcf = FCF_TITLEBAR;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Paste Window", "Paste", 0, 0, 0, &client);
    // Published only once the window exists, as the test posts to it as soon as the value is not
    // zero.
    paste->window = client;
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

/* Thread 1 (the test's thread) waits in a handshake whose answer comes
 * after the GUI thread wrote more than the socket holds. Before the
 * writer thread, the GUI thread blocked in that write and never answered.
 * If it hangs, a rescuer reads the socket so that the test can end. */
TEST(Writer, LargeWriteWhileThread1WaitsInAHandshake)
{
    Channel channel;
    Paste state;
    paste = &state;
    std::thread gui(pasteGui);
    while (!state.window)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::atomic<bool> answered{false};
    std::atomic<bool> rescued{false};
    // Waits up to 20 seconds for the answer, looking every 10 ms, and leaves without touching the
    // socket if it comes. Otherwise it marks the test as rescued and starts to drain the channel.
    std::thread rescuer([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (answered)
            return;
        rescued = true;
        std::vector<char> sink(1 << 16);
        while (!answered) {
            pollfd p = {channel.fds[0], POLLIN, 0};
            // The poll gives up after 50 ms, so the loop notices the answer even when no more data
            // arrives. A plain read could block after the last byte and hold up the join.
            if (poll(&p, 1, 50) == 1 && read(channel.fds[0], sink.data(), sink.size()) <= 0)
                break;
        }
    });
    EXPECT_TRUE(postAndWait(state.window, WM_PASTE, 0));
    // Must be set before the join, since it is what lets the rescuer leave.
    answered = true;
    rescuer.join();
    EXPECT_FALSE(rescued) << "the GUI thread blocked on the channel while thread 1 waited for it";
    // A rescuer has already read and thrown away part of the command, so the dispatcher would find
    // no whole command in the channel.
    if (!rescued) {
        plv_communicate_to_thread1(nullptr, channel.fds[0], PURPLE_INPUT_READ);
        EXPECT_EQ(state.received.inputs, 1);
        EXPECT_TRUE(state.received.intact);
    }
    // The GUI thread must have ended before paste is cleared and state goes out of scope, as its
    // window procedure uses both.
    WinPostMsg(state.window, WM_QUIT, 0, 0);
    gui.join();
    paste = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the tests because checkedText() allocates through the checker. debugf is handed
    // over as its output function.
    initializeMemoryChecker(debugf);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
