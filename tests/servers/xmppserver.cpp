/*
 * Runs a private prosody and slixmpp peers as child processes and exchanges text lines with the
 * peers over pipes. The server's folder, configuration path, port and pid are file-level state:
 * startProsodyWith fills them in, restartProsody launches from them, and stopProsody takes the
 * process and folder away. A peer is a Python script put together from a shared prelude, a body
 * and an epilogue, and is told the current server port, so the server has to be started first. All
 * reading from a peer goes through nextPeerLine, which keeps unfinished text in the peer's buffer
 * and lets the caller's pump run while it waits.
 */
#include "xmppserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

/* [SECTION] The server */

static std::string serverDir, serverConfig, serverFailure;
// Chosen by startProsodyWith and left alone by stopProsody and restartProsody, so a restarted
// server listens where its clients already expect it.
static int serverPort;
static pid_t serverPid = -1;

const XmppAccountSetting xmppAccountSettings[4] = {
    /* The server offers no TLS; the default "require_tls" would refuse it. */
    {"connection_security", "opportunistic_tls"},
    {"connect_server", "127.0.0.1"},
    {"port", nullptr},
    /* The default names a proxy on the internet. */
    {"ft_proxies", ""},
};

// Returns 0 so that callers can hand it straight back as the port. The argument why is built
// before stopProsody removes the folder, which is what lets restartProsody quote the log files in
// it.
static int failWith(const std::string &why)
{
    serverFailure = why;
    stopProsody();
    return 0;
}

// Needs only the configuration file and data folder, not a running server: startProsodyWith calls
// it before prosody is launched.
bool registerXmppUser(const ServerUser &user)
{
    return runCommand({"prosodyctl", "--config", serverConfig, "register", user.name, "localhost",
                       user.password}) == 0;
}

int startProsody(const std::vector<ServerUser> &users, const std::vector<std::string> &modules,
                 const std::string &config)
{
    ProsodyOptions options;
    options.modules = modules;
    options.config = config;
    return startProsodyWith(users, options);
}

int startProsodyWith(const std::vector<ServerUser> &users, const ProsodyOptions &options)
{
    // Takes both files to turn TLS on; with only one of them the server is configured without it.
    bool tls = !options.certificate.empty() && !options.key.empty();
    serverFailure.clear();
    serverDir = makeTempDir("parlovi-prosody");
    if (serverDir.empty())
        return failWith("no folder under /tmp");
    /* An empty certificate folder: no TLS, and no warning about a missing one. */
    mkdir((serverDir + "/certs").c_str(), 0700);
    mkdir((serverDir + "/data").c_str(), 0700);
    // The port must be known before the configuration is written, since c2s_ports names it.
    serverPort = freeLoopbackPort();
    serverConfig = serverDir + "/prosody.cfg.lua";
    std::string enabled = "\"roster\", \"saslauth\", \"disco\", \"ping\"";
    std::string disabled = "\"s2s\"";
    if (tls)
        enabled += ", \"tls\"";
    else
        disabled += ", \"tls\"";
    if (options.registration)
        enabled += ", \"register\"";
    // Tracks whether the caller asked for "offline", so that the name lands in just one of the
    // enabled and disabled lists.
    bool offline = false;
    for (const std::string &m : options.modules) {
        enabled += ", \"" + m + "\"";
        offline |= m == "offline";
    }
    if (!offline)
        disabled += ", \"offline\"";
    std::ofstream f(serverConfig);
    f << "data_path = \"" << serverDir << "/data\"\n"
      << "certificates = \"" << serverDir << "/certs\"\n"
      << "run_as_root = true\n"
      << "interfaces = { \"127.0.0.1\" }\n"
      << "c2s_ports = { " << serverPort << " }\n"
      << "s2s_ports = { }\n"
      << "c2s_require_encryption = " << (tls ? "true" : "false") << "\n"
      /* libpurple then signs in with SCRAM-SHA-1, without a prompt. */
      << "authentication = \"internal_hashed\"\n"
      << "modules_enabled = { " << enabled << " }\n"
      << "modules_disabled = { " << disabled << " }\n"
      << "allow_registration = " << (options.registration ? "true" : "false") << "\n";
    if (tls)
        f << "ssl = { certificate = \"" << options.certificate << "\"; key = \""
          << options.key << "\"; }\n";
    // Order matters from here: options.config comes before the VirtualHost line and so stays
    // global, while lines after it belong to that host until options.extra opens another section.
    f << "log = { warn = \"" << serverDir << "/prosody.log\" }\n"
      << options.config << "\n"
      << "VirtualHost \"localhost\"\n"
      << options.extra;
    // Closing flushes the buffer, so the test below also catches a write that fails late, and
    // prosodyctl then reads a complete file.
    f.close();
    if (!f)
        return failWith("cannot write " + serverConfig);
    for (const ServerUser &u : users)
        if (!registerXmppUser(u))
            return failWith("prosodyctl register " + u.name + " failed");
    return restartProsody();
}

// Also the last step of a first start. It relies on the folder and configuration still being
// there; a failure here removes the folder through failWith, so after a 0 only a full start can
// bring the server back.
int restartProsody()
{
    serverPid = startServerChild({"prosody", "--config", serverConfig}, serverDir + "/output.log");
    if (serverPid < 0)
        return failWith("fork failed");
    if (!waitForPort(serverPort, &serverPid, 5000))
        return failWith("port " + std::to_string(serverPort) + " does not answer:\n" +
                        readWholeFile(serverDir + "/output.log") +
                        readWholeFile(serverDir + "/prosody.log"));
    return serverPort;
}

pid_t prosodyPid()
{
    return serverPid;
}

// Also the clean-up of a failed start, when serverPid may still be -1. The failure text is kept,
// so prosodyFailure can be asked afterwards.
void stopProsody()
{
    stopServerChild(serverPid);
    serverPid = -1;
    removeTree(serverDir);
    serverDir.clear();
}

int prosodyPort()
{
    return serverPort;
}

std::string prosodyConfig()
{
    return serverConfig;
}

std::string prosodyDir()
{
    return serverDir;
}

std::string prosodyFailure()
{
    return serverFailure;
}

/* [SECTION] The peer */

/* Every peer signs in the same way and says what happens in lines of
 * words; a body adds what that peer does. */
static const char peerPrelude[] = R"PY(
import asyncio, os, sys
import slixmpp

class BasePeer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("failed_auth", lambda e: self.fail("authentication"))
        self.add_event_handler("connection_failed", lambda e: self.fail("connection"))
        self.add_event_handler("disconnected", lambda e: self.loop.stop())
        # The server holds no messages for later: a sender waits for this.
        self.add_event_handler("presence_available",
                               lambda p: self.say("available", p["from"].bare))

    def say(self, *words):
        print(*words, flush=True)

    def fail(self, why):
        self.say("failed", why)
        self.loop.stop()

    async def started(self, event):
        self.send_presence()
        await self.settle()
        self.listen()

    async def settle(self):
        # One round trip to the server: what was sent before it, the first
        # presence above all, is the server's once the answer is in, so a
        # line sent here after "ready" finds this resource available.
        iq = self.Iq(stype="get")
        iq.enable("roster")
        await iq.send()

    def listen(self):
        self.say("ready")
        self.loop.add_reader(sys.stdin.fileno(), self.command)

    def chat(self, rest):
        to, _, body = rest.partition(" ")
        self.send_message(mto=to, mbody=body, mtype="chat")
        self.say("sent")

    def quit(self):
        self.loop.remove_reader(sys.stdin.fileno())
        self.disconnect()

    def received(self, msg):
        # Chat states come without a body.
        if msg["type"] in ("chat", "normal") and msg["body"]:
            self.say("message", msg["from"].bare, msg["body"].replace("\n", "\\n"))
)PY";

// With python3 -c, sys.argv[0] is "-c", so the script's own arguments start at 1: jid, password,
// port, then whatever Peer takes beyond those. The loop runs until a failure or the disconnect
// stops it, and the process then ends.
static const char peerEpilogue[] = R"PY(
peer = Peer(sys.argv[1], sys.argv[2], *sys.argv[4:])
peer.connect(("127.0.0.1", int(sys.argv[3])), disable_starttls=True)
peer.loop.run_forever()
)PY";

std::string peerScriptWith(const char *body)
{
    return std::string(peerPrelude) + body + peerEpilogue;
}

// At end of input readline gives an empty string, which falls to the last branch, so closing the
// pipe makes the peer quit just as "quit" does. The "-" for no groups keeps the fields in place,
// and "roster-end" lets a reader recognise even an empty roster.
static const char plainPeer[] = R"PY(
class Peer(BasePeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.add_event_handler("message", self.received)

    def command(self):
        line = sys.stdin.readline()
        word, _, rest = line.rstrip("\n").partition(" ")
        if word == "send":
            self.chat(rest)
        elif word == "roster":
            asyncio.ensure_future(self.list_roster())
        else:
            self.quit()

    async def list_roster(self):
        # Asked afresh: the client's own roster cache keeps removed items.
        iq = self.Iq(stype="get")
        iq.enable("roster")
        answer = await iq.send()
        for jid, item in answer["roster"]["items"].items():
            groups = ",".join(sorted(item["groups"])) or "-"
            self.say("roster", jid, item["subscription"], groups, item["name"])
        self.say("roster-end")
)PY";

// True means only that the fork worked. If python3 cannot be run, the child exits with 127 and the
// caller sees just the end of the output.
bool startPeerScript(XmppPeer *peer, const char *script, const std::vector<std::string> &args)
{
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0)
        return false;
    if (pipe(fromPeer) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        return false;
    }
    // Built before the fork, so the child need not allocate memory, which could deadlock if
    // another thread held the allocator's lock. The pointers borrow from args.
    std::vector<const char *> argv{"python3", "-c", script};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The signal is tied to the thread that forked: the peer is ended when that thread exits,
        // even if the process lives on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would send no signal, so the child checks
        // that it still has the same one.
        if (getppid() != parent)
            _exit(1);
        dup2(toPeer[0], 0);
        dup2(fromPeer[1], 1);
        // Holding the write end of its own input would keep the child from ever seeing end of file
        // there.
        close(toPeer[1]);
        close(fromPeer[0]);
        /* Debian's own python3: the first on PATH may lack slixmpp. */
        execv("/usr/bin/python3", (char **)argv.data());
        _exit(127);
    }
    // Without closing the child's ends here, the read in nextPeerLine would not report the end of
    // a peer that has exited.
    close(toPeer[0]);
    close(fromPeer[1]);
    if (pid < 0) {
        close(toPeer[1]);
        close(fromPeer[0]);
        return false;
    }
    // Keeps programs started later from inheriting these ends; a second peer holding the first
    // one's input open would hide its end of file.
    fcntl(toPeer[1], F_SETFD, FD_CLOEXEC);
    fcntl(fromPeer[0], F_SETFD, FD_CLOEXEC);
    peer->pid = pid;
    peer->in = toPeer[1];
    peer->out = fromPeer[0];
    peer->pending.clear();
    return true;
}

bool startPeerWith(XmppPeer *peer, const char *body, const ServerUser &user,
                   const std::string &resource, const std::vector<std::string> &extra)
{
    // The order must match the sys.argv indexes in peerEpilogue. User "ann" with resource "desk"
    // becomes "ann@localhost/desk".
    std::vector<std::string> args{user.name + "@localhost/" + resource, user.password,
                                  std::to_string(serverPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    return startPeerScript(peer, peerScriptWith(body).c_str(), args);
}

bool startXmppPeer(XmppPeer *peer, const ServerUser &user, const std::string &resource)
{
    return startPeerWith(peer, plainPeer, user, resource, {});
}

bool sendToPeer(XmppPeer *peer, const std::string &line)
{
    std::string text = line + "\n";
    return peer->in >= 0 && write(peer->in, text.data(), text.size()) == (ssize_t)text.size();
}

static long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* The next whole line within ms; false on time-out or end. */
static bool nextPeerLine(XmppPeer *peer, std::string *line, long deadline,
                         const std::function<void()> &pump)
{
    for (;;) {
        // Buffered lines go out first, even past the deadline or after the peer ended. From
        // "ready\nmess" the caller gets "ready", and "mess" waits for its remainder.
        size_t end = peer->pending.find('\n');
        if (end != std::string::npos) {
            *line = peer->pending.substr(0, end);
            peer->pending.erase(0, end + 1);
            return true;
        }
        if (peer->out < 0 || nowMs() >= deadline)
            return false;
        pollfd p{peer->out, POLLIN, 0};
        // The wait is a short 5 ms so that pump gets its turn often even when the peer is silent.
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            ssize_t n = read(peer->out, buf, sizeof buf);
            if (n <= 0) {
                close(peer->out);
                peer->out = -1;
            } else {
                peer->pending.append(buf, (size_t)n);
            }
        }
        if (pump)
            pump();
    }
}

std::string waitForPeerLine(XmppPeer *peer, const std::string &prefix, int ms,
                            const std::function<void()> &pump)
{
    // One deadline covers all the lines read, so dropped lines do not extend the wait.
    long deadline = nowMs() + ms;
    std::string line;
    while (nextPeerLine(peer, &line, deadline, pump))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "";
}

std::vector<std::string> peerLinesUntil(XmppPeer *peer, const std::string &last, int ms,
                                        const std::function<void()> &pump)
{
    long deadline = nowMs() + ms;
    std::vector<std::string> lines;
    std::string line;
    // On time-out or end the lines read so far are returned, so a caller must look at the final
    // one to know whether last was reached.
    while (nextPeerLine(peer, &line, deadline, pump)) {
        lines.push_back(line);
        if (line.rfind(last, 0) == 0)
            break;
    }
    return lines;
}

// A line "roster bob@localhost both Friends Bob" becomes the key "bob@localhost" with "both
// Friends Bob", the leading space cut off. Other lines read meanwhile, such as messages, are
// consumed and lost to later waits. A time-out yields whatever items had come.
std::map<std::string, std::string> peerRoster(XmppPeer *peer, const std::function<void()> &pump)
{
    std::map<std::string, std::string> roster;
    sendToPeer(peer, "roster");
    for (const std::string &line : peerLinesUntil(peer, "roster-end", 5000, pump)) {
        std::istringstream words(line);
        std::string word, jid, rest;
        words >> word >> jid;
        if (word != "roster")
            continue;
        std::getline(words, rest);
        roster[jid] = rest.empty() ? rest : rest.substr(1);
    }
    return roster;
}

std::map<std::string, std::string> peerRosterWhen(
    XmppPeer *peer, const std::function<bool(const std::map<std::string, std::string> &)> &done,
    const std::function<void()> &pump)
{
    std::map<std::string, std::string> roster;
    for (int i = 0; i < 30; i++) {
        roster = peerRoster(peer, pump);
        if (done(roster))
            break;
        // Pumps through the pause instead of sleeping; pump must hold a function here, whereas
        // nextPeerLine accepts an empty one.
        for (long until = nowMs() + 100; nowMs() < until;)
            pump();
    }
    return roster;
}

void stopXmppPeer(XmppPeer *peer)
{
    // Makes a second stop harmless, as the reset at the end puts pid back to -1, which waitpid
    // would take to mean any child.
    if (peer->pid <= 0)
        return;
    sendToPeer(peer, "quit");
    int status;
    pid_t gone = 0;
    // Up to 200 waits of 10 ms, about 2 seconds, for the peer to leave by itself. A waitpid error
    // gives -1, which ends the loop and also skips the SIGTERM.
    for (int i = 0; i < 200 && gone == 0; i++) {
        gone = waitpid(peer->pid, &status, WNOHANG);
        if (gone == 0)
            usleep(10000);
    }
    if (gone == 0) {
        kill(peer->pid, SIGTERM);
        waitpid(peer->pid, &status, 0);
    }
    if (peer->in >= 0)
        close(peer->in);
    if (peer->out >= 0)
        close(peer->out);
    *peer = XmppPeer();
}
