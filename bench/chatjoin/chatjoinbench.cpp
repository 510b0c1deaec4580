/* Joining an IRC channel of 2,000 members on a private ngircd with its
 * connection limits raised; one peer process holds the 2,000 connections.
 * The program's session manager, buddy list and chat window on the GUI
 * thread (this process's main thread, with the real message loop),
 * libpurple on thread 1. Prints the time from the join to the window, from
 * the server's names list (the last member libpurple adds) to every member
 * shown in the list, and the longest stretch in which the GUI thread could
 * not have taken input. With --bare the same join in a bare libpurple
 * client without any GUI: join to every member known.
 *
 * The server takes about a dozen new connections a second, so the peers
 * need some minutes to come in before the join is timed.
 *
 * Run it inside scripts/netns.sh, under Xvfb or QT_QPA_PLATFORM=offscreen.
 * The program's log goes to /dev/null; the figures go to standard error. */
#include "internal.h"
#include "../benchgui.h"

#include "bridge.h"
#include "imwin.h"
#include "ipc.h"
#include "ircserver.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmlistbox.h"
#include "purplelock.h"
#include "thread1.h"

#include <purple.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace {

// The peers alone; the account that joins is a member too, so a full list has MEMBERS + 1 = 2,001
// entries.
const int MEMBERS = 2000;
const char channel[] = "#big";
// Counted from the join request. In both modes it ends a run in which the list never fills.
const qint64 GIVE_UP_MS = 120000;
const int PROBE_MS = 5;

/* argv: port, count, channel. Registers count nicks, each joins; prints
 * "ready" once every join is back, then holds the connections until its
 * input ends. */
const char peersScript[] = R"PY(
import resource, selectors, socket, sys
port, count, chan = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
sel = selectors.DefaultSelector()
bufs = {}
joined = 0

def serve(timeout):
    global joined
    for key, _ in sel.select(timeout):
        if key.data is None:
            if not sys.stdin.readline():
                sys.exit(0)
            continue
        s = key.fileobj
        try:
            got = s.recv(65536)
        except BlockingIOError:
            continue
        if not got:
            sel.unregister(s)
            continue
        bufs[s] += got
        while b"\r\n" in bufs[s]:
            raw, bufs[s] = bufs[s].split(b"\r\n", 1)
            parts = raw.decode("utf-8", "replace").split(" ")
            if parts[0] == "PING":
                s.sendall(("PONG " + parts[1] + "\r\n").encode())
            elif len(parts) > 1 and parts[1] == "001":
                s.sendall(("JOIN %s\r\n" % chan).encode())
            elif len(parts) > 2 and parts[1] == "JOIN" and parts[0][1:].split("!")[0] == key.data:
                joined += 1
                if joined == count:
                    print("ready", flush=True)

sel.register(sys.stdin, selectors.EVENT_READ, None)
# The server takes new connections slowly; those made wait for their
# welcome and their pings meanwhile.
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    nick = "m%04d" % i
    s.sendall(("NICK %s\r\nUSER %s 0 * :%s\r\n" % (nick, nick, nick)).encode())
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, nick)
    bufs[s] = b""
    serve(0)
while True:
    serve(None)
)PY";

// Time base of the stamps below; it has to be started before the join is asked for, since
// memberAdded, probe and watchBare read it.
QElapsedTimer clock_;
// Atomic because, with windows, thread 1 writes it while the GUI thread reads it for the report.
std::atomic<qint64> lastAddedAt{-1};
// Milliseconds on clock_; -1 means not yet. 0 is a valid stamp, so the tests are for >= 0.
qint64 askedAt = -1, windowAt = -1, shownAt = -1;
long memberMessages = 0;
StallProbe stalls;

int fail(const char *why)
{
    fprintf(stderr, "chatjoinbench:  %s\n", why);
    return 1;
}

// On success the caller owns both descriptors: *in feeds the script's standard input and keeps it
// alive while open, *out delivers its "ready". Returns -1 if a pipe or the fork fails.
pid_t startPeers(int port, int *in, int *out)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // If the child kept this write end, its own standard input would never reach end of file
        // and closing *in would not end the script.
        close(toChild[1]);
        close(fromChild[0]);
        std::string count = std::to_string(MEMBERS), p = std::to_string(port);
        execl("/usr/bin/python3", "python3", "-c", peersScript, p.c_str(), count.c_str(), channel,
              (char *)NULL);
        // Reached only if execl failed; _exit leaves the stdio buffers copied from the parent
        // unflushed.
        _exit(127);
    }
    // With the parent's copy of the child's write end closed too, a script that dies early gives
    // waitReady an end of file instead of a read that blocks for good.
    close(toChild[0]);
    close(fromChild[1]);
    *in = toChild[1];
    *out = fromChild[0];
    return pid;
}

// Blocks without a time limit until the script prints or exits; an exit before "ready" reads as 0
// bytes and gives false.
bool waitReady(int out)
{
    char buffer[64];
    ssize_t got = read(out, buffer, sizeof buffer - 1);
    return got > 0 && strncmp(buffer, "ready", 5) == 0;
}

void stopPeers(pid_t pid, int in, int out)
{
    // The script has its standard input in its selector, so this end of file wakes it and it
    // exits, dropping its connections.
    close(in);
    close(out);
    int status;
    // Up to 100 looks 20 ms apart, so about two seconds for the script to go by itself.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++)
        usleep(20000);
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
}

/* Thread 1: the names list is in once libpurple has added its last
 * member. */
void memberAdded(PurpleConversation *, const char *, PurpleConvChatBuddyFlags, gboolean)
{
    // Overwritten at each addition, so the value left at the end is the time of the last one.
    lastAddedAt = clock_.elapsed();
}

// Makes the account known to libpurple but does not sign it in: withWindows does that with
// IPC_LOGIN, bareClient by enabling it.
PurpleAccount *ircAccount(const char *name, int port)
{
    PurpleAccount *account = purple_account_new(name, "prpl-irc");
    purple_account_set_int(account, "port", port);
    purple_accounts_add(account);
    return account;
}

// Handed to the thread1 calls that wait, so that the GUI thread goes on handling Qt's events
// meanwhile, for up to 5 ms a call.
void pumpQt()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The window of the first chat that has one, or 0 while there is none. Thread 1 changes the list
// of chats, hence the lock around the walk.
HWND chatClient()
{
    PurpleLockGuard lock;
    for (GList *l = purple_get_chats(); l; l = l->next)
        if (((PurpleConversation *)l->data)->ui_data)
            return (HWND)(uintptr_t)((PurpleConversation *)l->data)->ui_data;
    return 0;
}

void probe()
{
    qint64 now = clock_.elapsed();
    // Ticks at 100 and 230 ms, for example, give a stall of 230 - 100 - 5 = 125 ms, which also
    // counts as one over 100 ms.
    stallTick(&stalls, now, PROBE_MS, askedAt >= 0);
    // Runs on for a second after the last member is shown, so that stalls from work still queued
    // then are counted too.
    if ((shownAt >= 0 && now - shownAt > 1000) || (askedAt >= 0 && now - askedAt > GIVE_UP_MS))
        WinPostMsg(0, WM_QUIT, 0, 0);
}

int withWindows(FILE *out, int port)
{
    BenchGui gui;
    if (const char *why = openBenchGui(&gui, "chatjoinbench"))
        return fail(why);
    if (!thread1::start(gui.dir, false, pumpQt))
        return fail("thread 1 did not start");
    HWND smFrame = openSessionManager();
    if (!smFrame)
        return fail("no session manager");
    PurpleAccount *account = nullptr;
    // libpurple belongs to thread 1, so the account and the signal handler are made there. account
    // is captured by reference and used right after this call.
    thread1::run(
        [&] {
            account = ircAccount("alice@127.0.0.1", port);
            // The address of lastAddedAt serves only as the handle that identifies this connection
            // to libpurple; the handler does not get it.
            purple_signal_connect(purple_conversations_get_handle(), "chat-buddy-joined",
                                  &lastAddedAt, PURPLE_CALLBACK(memberAdded), NULL);
        },
        pumpQt);
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
    // Waits up to 30 seconds. Window messages are dispatched meanwhile, and the lock is held only
    // for the length of one check.
    if (!thread1::pumpUntil([&] {
            PurpleLockGuard lock;
            return (bool)purple_account_is_connected(account);
        }, [&] { thread1::pumpMessages(gui.hab); }, 30000))
        return fail("alice did not sign in");
    PurpleConnection *gc;
    {
        PurpleLockGuard lock;
        gc = purple_account_get_connection(account);
    }
    QTimer ticks;
    // Qt may shift a coarse timer's ticks to group them with others, and such a shift would pass
    // for a stall.
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [] { probe(); });
    ticks.start(PROBE_MS);
    // Started after sign-in, so that neither the login nor the opening of the windows is in the
    // figures.
    clock_.start();
    askedAt = clock_.elapsed();
    char *keys[] = {(char *)checkedStrdup("channel")};
    char *values[] = {(char *)checkedStrdup(channel)};
    ipcSendJoinChat(gc, 1, keys, values);
    QMSG q;
    int shown = 0;
    while (WinGetMsg(gui.hab, &q, 0, 0, 0)) {
        WinDispatchMsg(gui.hab, &q);
        // Looked at after the dispatch, so the time includes the handling of the message. Only the
        // first new conversation counts.
        if (q.msg == WM_NEWCONV && windowAt < 0)
            windowAt = clock_.elapsed();
        if (q.msg != WM_CHATMEMBERS)
            continue;
        // The list is asked for its count after the message was handled, so shown is what the
        // control really holds, not what libpurple knows. It stays 0 while there is no chat window
        // or no list in it.
        memberMessages++;
        HWND client = chatClient();
        HWND list = client ? stackControl(client, CHAT_ID_MEMBERS) : 0;
        shown = list ? (int)LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) : 0;
        if (shown == MEMBERS + 1 && shownAt < 0)
            shownAt = clock_.elapsed();
    }
    ticks.stop();
    fprintf(out,
            "Chat join with windows:  %d of %d members shown; join to window %lld ms; names list "
            "in to every member shown %lld ms (join to shown %lld ms); longest stall of the GUI "
            "thread %lld ms (%ld over 100 ms); %ld member messages.\n",
            shown, MEMBERS + 1, (long long)(windowAt - askedAt),
            (long long)(shownAt - lastAddedAt), (long long)(shownAt - askedAt),
            stalls.longest, stalls.over100, memberMessages);
    fflush(out);
    closeBuddyListAndManager(smFrame);
    releaseWaitingOperations();
    thread1::stop(pumpQt);
    closeBenchGui(&gui);
    // The figures are printed even after giving up; the exit code tells whether the list ever
    // filled.
    return shownAt >= 0 ? 0 : 1;
}

// Polled about every millisecond, which is also how fine shownAt can be here. Returning FALSE
// removes the timer. Before sign-on askedAt is still -1, so the limit then runs from the start of
// the clock and also ends a run that never signs on.
gboolean watchBare(gpointer data)
{
    GMainLoop *bare = (GMainLoop *)data;
    for (GList *l = purple_get_chats(); l; l = l->next)
        if (g_list_length(purple_conv_chat_get_users(
                purple_conversation_get_chat_data((PurpleConversation *)l->data))) ==
            (guint)MEMBERS + 1) {
            shownAt = clock_.elapsed();
            g_main_loop_quit(bare);
            return FALSE;
        }
    if (clock_.elapsed() - askedAt > GIVE_UP_MS) {
        g_main_loop_quit(bare);
        return FALSE;
    }
    return TRUE;
}

void connectedBare(PurpleConnection *gc, gpointer)
{
    // No destroy functions, because key and value are constants that must not be freed; only the
    // table itself is released below.
    GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, NULL);
    g_hash_table_insert(components, (gpointer) "channel", (gpointer)channel);
    askedAt = clock_.elapsed();
    serv_join_chat(gc, components);
    g_hash_table_destroy(components);
}

// Timeouts and inputs go to GLib's main loop. The null entries are optional or reserved; without a
// timer in seconds libpurple uses the one in milliseconds.
PurpleEventLoopUiOps bareLoop = {g_timeout_add, g_source_remove, glib_input_add, g_source_remove,
                                 NULL, NULL, NULL, NULL, NULL};

int bareClient(FILE *out, int port)
{
    char tmpl[] = "/tmp/parlovi-chatjoin-bare.XXXXXX";
    if (!mkdtemp(tmpl))
        return fail("no folder under /tmp");
    // The folder and the event loop have to be set before purple_core_init, which already uses
    // both.
    purple_util_set_user_dir(tmpl);
    purple_eventloop_set_ui_ops(&bareLoop);
    if (!purple_core_init("bare"))
        return fail("libpurple did not start");
    // Keeps the writing of chat logs out of the measured time.
    purple_prefs_set_bool("/purple/logging/log_chats", FALSE);
    purple_set_blist(purple_blist_new());
    GMainLoop *bare = g_main_loop_new(NULL, FALSE);
    static int handle;
    // Both handlers are connected before the account is enabled, so that no signal is missed. The
    // address of handle just identifies them.
    purple_signal_connect(purple_connections_get_handle(), "signed-on", &handle,
                          PURPLE_CALLBACK(connectedBare), NULL);
    purple_signal_connect(purple_conversations_get_handle(), "chat-buddy-joined", &handle,
                          PURPLE_CALLBACK(memberAdded), NULL);
    clock_.start();
    PurpleAccount *account = ircAccount("bare@127.0.0.1", port);
    purple_savedstatus_activate(purple_savedstatus_new(NULL, PURPLE_STATUS_AVAILABLE));
    // The name must be the one given to purple_core_init, as libpurple keeps the enabled state per
    // user interface. With an available status active, enabling starts the connection.
    purple_account_set_enabled(account, "bare", TRUE);
    g_timeout_add(1, watchBare, bare);
    g_main_loop_run(bare);
    fprintf(out,
            "Chat join, bare libpurple:  join to every member known %lld ms; names list in to "
            "the last member added %lld ms.\n",
            (long long)(shownAt - askedAt), (long long)(shownAt - lastAddedAt));
    fflush(out);
    purple_core_quit();
    g_main_loop_unref(bare);
    std::string rm = std::string("rm -rf ") + tmpl;
    // Removed only after purple_core_quit, which may still write settings there. A failed removal
    // makes the run fail too.
    return system(rm.c_str()) == 0 && shownAt >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    bool bare = argc > 1 && strcmp(argv[1], "--bare") == 0;
    FILE *out = figuresOnStderr();
    if (!out)
        return fail("cannot set up the output");
    if (!startNgircdWith("MaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nPingTimeout = 900\n")) {
        fprintf(out, "chatjoinbench:  ngircd:  %s\n", ngircdFailure().c_str());
        return 1;
    }
    int in, peersOut;
    pid_t peers = startPeers(ngircdPort(), &in, &peersOut);
    // Stays here until all the peers have joined, which takes minutes, so the timed join meets a
    // full channel.
    if (peers < 0 || !waitReady(peersOut)) {
        // Shows up to three lines of the server's log that are not about ordinary connections
        // coming and going. grep exits with non-zero when it finds none, which leads to the
        // message below.
        std::string why = "grep -m3 -v 'registered\\|Accepted\\|closed (in' " + ngircdDir() +
                          "/ngircd.log >&2";
        if (system(why.c_str()) != 0)
            fprintf(out, "chatjoinbench:  nothing in the server's log.\n");
        stopNgircd();
        return fail("the peers did not join");
    }
    int rc = bare ? bareClient(out, ngircdPort()) : withWindows(out, ngircdPort());
    // The peers hold their connections until the measurement is over; had they left earlier, the
    // member count would have fallen short.
    stopPeers(peers, in, peersOut);
    stopNgircd();
    return rc;
}
