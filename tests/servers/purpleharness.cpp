/*
 * Forks the program under test and joins it to the test process by two pipes: the driver's
 * questions go up one, the answers come back on the other. A single loop in the parent watches for
 * the child's end, its questions and the deadline, then gathers exit status and log. Helpers
 * search that log, signals to prosody's pid imitate server faults, and a python peer accepts file
 * offers.
 */
#include "purpleharness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

/* [SECTION] The program in a child */

static long nowMs()
{
    timespec t;
    // The monotonic clock keeps deadlines right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* The child's ends of the request and reply pipes. */
static int requestFd = -1, replyFd = -1;

// write may take only part of the text, hence the loop. A closed pipe shows up as a failed write
// because runProgramChild ignores SIGPIPE, a setting the child inherits.
static bool writeLine(int fd, const std::string &line)
{
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

/* One whole line from fd into *line, bytes after it kept in *pending;
 * false at the end of the stream. */
static bool readLine(int fd, std::string *pending, std::string *line)
{
    for (;;) {
        // Kept bytes are searched before reading, since one read can bring several lines: after
        // "a\nb\n" this call returns "a" and the next returns "b" without a read that could block.
        size_t end = pending->find('\n');
        if (end != std::string::npos) {
            *line = pending->substr(0, end);
            pending->erase(0, end + 1);
            return true;
        }
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending->append(buf, (size_t)n);
    }
}

// A reply is matched to its request by order alone, so only one thread at a time may ask, and
// request must hold no newline. An empty answer from the handler looks the same as a lost parent.
std::string askParent(const std::string &request)
{
    static std::string pending;
    std::string reply;
    if (requestFd < 0 || !writeLine(requestFd, request) || !readLine(replyFd, &pending, &reply))
        return "";
    return reply;
}

ProgramRun runProgramChild(const std::string &dir, int (*programMain)(void),
                           const std::function<void()> &driver, const ParentHandler &handler,
                           int limitMs)
{
    ProgramRun run;
    // dir must be an absolute path, because the child opens logPath after it has entered dir.
    std::string logPath = dir + "/stdout.log";
    /* A child that ends between a request and its reply must not end the
     * test with it. */
    signal(SIGPIPE, SIG_IGN);
    int requests[2], replies[2];
    if (pipe(requests) != 0)
        return run;
    if (pipe(replies) != 0) {
        close(requests[0]);
        close(requests[1]);
        return run;
    }
    // Otherwise the child would inherit a copy of the text still buffered and could write it into
    // its own log.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The kernel sends this when the thread that forked ends, so an aborted test leaves no
        // program running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A pipe reports its end only when all its write ends are closed. If the child kept
        // replies[1], askParent would wait forever for a parent that has died.
        close(requests[0]);
        close(replies[1]);
        requestFd = requests[1];
        replyFd = replies[0];
        if (chdir(dir.c_str()) != 0)
            _exit(90);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        close(log);
        std::thread(driver).detach();
        // _exit skips the test process's exit handlers, which fork copied here, and takes the
        // detached driver down with it. Only eight bits of a status reach the parent, so 256 would
        // arrive as 0.
        _exit(programMain() & 0xff);
    }
    // With the parent's copy closed, the child's end shows as the end of the stream in readLine.
    close(requests[1]);
    close(replies[0]);
    if (child < 0) {
        close(requests[0]);
        close(replies[1]);
        return run;
    }
    int status = 0;
    long deadline = nowMs() + limitMs;
    pid_t gone = 0;
    std::string pending, request;
    bool childTalks = true;
    // waitpid reaps the child as soon as it has ended. The handler runs inside this loop, so a
    // slow one delays the check of the deadline.
    while ((gone = waitpid(child, &status, WNOHANG)) == 0 && nowMs() < deadline) {
        pollfd p{requests[0], POLLIN, 0};
        // Once the stream has ended poll would return at once, so the loop sleeps 10 ms instead of
        // spinning. After a poll that timed out, the wait has already been spent.
        if (!childTalks || poll(&p, 1, 10) <= 0)
            usleep(childTalks ? 0 : 10000);
        else if (!readLine(requests[0], &pending, &request))
            childTalks = false;
        else
            writeLine(replies[1], handler ? handler(request) : "");
    }
    close(requests[0]);
    close(replies[1]);
    if (gone == 0) {
        run.timedOut = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // A child ended by SIGKILL, as at the deadline, gives 128 + 9 = 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.log = readWholeFile(logPath);
    return run;
}

// test runs before the clock is checked, so it is tried at least once even when ms is 0.
bool waitUntil(const std::function<bool()> &test, int ms)
{
    long deadline = nowMs() + ms;
    while (!test()) {
        if (nowMs() >= deadline)
            return false;
        usleep(10000);
    }
    return true;
}

std::string lineWith(const std::string &text, const std::string &what)
{
    size_t at = text.find(what);
    if (at == std::string::npos)
        return "";
    size_t start = text.rfind('\n', at);
    // In "ab\ncd\nef" a search for "d" hits index 4; the newline before it is at 2 and the one
    // after at 5, so two characters from index 3 give "cd".
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find('\n', at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool linesInOrder(const std::string &text, const std::vector<std::string> &lines,
                  std::string *missing)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos) {
            *missing = line;
            return false;
        }
        // The next search starts behind this match, so a line listed twice must occur twice.
        // Matches are substrings, not whole lines.
        at = found + line.size();
    }
    return true;
}

/* [SECTION] Server faults */

void killProsody()
{
    pid_t pid = prosodyPid();
    // kill with 0 or -1 would signal a whole group of processes or all that the user may reach.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    // Only the process that started prosody can reap it, so a driver in the child has to ask the
    // parent for this.
    waitpid(pid, nullptr, 0);
}

void pauseProsody()
{
    // The kernel goes on taking bytes for a stopped process until its buffers fill, so clients
    // meet silence rather than a closed connection.
    if (prosodyPid() > 0)
        kill(prosodyPid(), SIGSTOP);
}

void resumeProsody()
{
    if (prosodyPid() > 0)
        kill(prosodyPid(), SIGCONT);
}

/* [SECTION] The file-taking peer */

static const char filePeer[] = R"PY(
from slixmpp.xmlstream.handler import CoroutineCallback
from slixmpp.xmlstream.matcher import StanzaPath

class Peer(BasePeer):
    def __init__(self, jid, password, folder, buddy):
        super().__init__(jid, password)
        self.folder = folder
        self.buddy = buddy
        self.names = {}
        for p in ("xep_0030", "xep_0047", "xep_0095", "xep_0096"):
            self.register_plugin(p)
        # slixmpp 1.8.3 registers its offer handler, a coroutine, as a plain
        # callback that is never awaited.
        self.remove_handler("SI Request")
        self.register_handler(CoroutineCallback("SI Request", StanzaPath("iq@type=set/si"),
                                                self["xep_0095"]._handle_request))
        self.add_event_handler("si_request", self.offered)
        self.add_event_handler("ibb_stream_start", self.stream)
        self.add_event_handler("message", self.received)

    async def started(self, event):
        # Without a presence of ours at her buddy, libpurple sends a second
        # file nowhere once the first has made it look for our resources.
        self.send_presence()
        self.send_presence(pto=self.buddy)
        await self.settle()
        self.listen()

    def command(self):
        line = sys.stdin.readline()
        word, _, rest = line.rstrip("\n").partition(" ")
        if word == "send":
            self.chat(rest)
        elif word == "subscribe":
            self.send_presence(pto=rest, ptype="subscribe")
            self.say("subscribed")
        else:
            self.quit()

    async def offered(self, iq):
        sid = iq["si"]["id"]
        self.names[sid] = (iq["si"]["file"]["name"], int(iq["si"]["file"]["size"]))
        self.say("offered", self.names[sid][0])
        await self["xep_0095"].accept(iq["from"], sid)

    async def stream(self, stream):
        name, size = self.names[stream.sid]
        data = await stream.gather(max_data=size, timeout=120)
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)
        self.say("received", name, len(data))
)PY";

// folder and buddy follow the order of Peer's constructor. In the script, offered stores name and
// size under the stream id before it accepts, because stream looks them up by that id.
bool startFilePeer(XmppPeer *peer, const ServerUser &user, const std::string &resource,
                   const std::string &folder, const std::string &buddy)
{
    return startPeerWith(peer, filePeer, user, resource, {folder, buddy});
}

void killPeer(XmppPeer *peer)
{
    if (peer->pid <= 0)
        return;
    // The kill comes before the pipes are closed: at the end of its input the peer's command would
    // call quit and leave in good order.
    kill(peer->pid, SIGKILL);
    waitpid(peer->pid, nullptr, 0);
    if (peer->in >= 0)
        close(peer->in);
    if (peer->out >= 0)
        close(peer->out);
    *peer = XmppPeer();
}
