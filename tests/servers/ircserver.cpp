/*
 * Runs one ngircd at a time for the tests; its folder, port, shell pid and last failure sit in
 * file-level variables. A start makes the folder, picks a port, writes the configuration, launches
 * the shell that owns ngircd and waits for the port. A step that fails goes through the same
 * teardown as a normal stop. The last part joins a python client from two fixed pieces with the
 * caller's functions between them.
 */
#include "ircserver.h"

#include <fstream>

// serverFailure survives stopNgircd, so the reason can still be read after the teardown; the next
// start clears it.
static std::string serverDir, serverFailure;
static int serverPort;
// The pid of the sh that runs guardian, not of ngircd itself; -1 while there is none.
static pid_t shellPid = -1;

/* ngircd started as root drops to "nobody", and the kernel then clears the
 * parent-death signal; and it cannot write its pid file. A shell that
 * keeps the parent-death signal holds ngircd's pid ($!) and stops it when
 * it is told to stop, or when the test dies. */
static const char guardian[] =
    "trap 'kill $p; wait $p; exit 0' TERM; ngircd -n -f \"$1\" & p=$!; wait $p";

// Returns 0 so that a start can hand it on as its port. The reason is complete before the call, so
// a log quoted in it is read before stopNgircd removes the folder.
static int failWith(const std::string &why)
{
    serverFailure = why;
    stopNgircd();
    return 0;
}

int startNgircd()
{
    return startNgircdWith("");
}

int startNgircdWith(const std::string &limits)
{
    serverFailure.clear();
    serverDir = makeTempDir("parlovi-ngircd");
    if (serverDir.empty())
        return failWith("no folder under /tmp");
    serverPort = freeLoopbackPort();
    std::string config = serverDir + "/ngircd.conf";
    std::ofstream f(config);
    f << "[Global]\n"
      << "Name = irc.localhost\n"
      << "Info = Parlovi test server\n"
      << "AdminInfo1 = Parlovi tests\n"
      << "AdminInfo2 = loopback\n"
      << "AdminEMail = root@localhost\n"
      << "Listen = 127.0.0.1\n"
      << "Ports = " << serverPort << "\n"
      << "MotdPhrase = \"Parlovi test server\"\n"
      /* Tests send bursts of lines; a penalty would space them out. */
      << "[Limits]\n"
      << "MaxPenaltyTime = 0\n"
      << limits
      << "[Options]\n"
      << "DNS = no\n"
      << "Ident = no\n"
      << "PAM = no\n";
    // Closing first flushes the buffer, so the test below also catches a write that fails only
    // then.
    f.close();
    if (!f)
        return failWith("cannot write " + config);
    std::string log = serverDir + "/ngircd.log";
    // sh -c takes the first argument after the script as $0, so the second "sh" fills that place
    // and config becomes $1.
    shellPid = startServerChild({"sh", "-c", guardian, "sh", config}, log);
    if (shellPid < 0)
        return failWith("fork failed");
    // When ngircd exits early, the shell's wait returns and the shell ends too, so a refused
    // configuration is noticed before the 5 seconds are over. shellPid is then -1, and the
    // teardown holds no stale pid.
    if (!waitForPort(serverPort, &shellPid, 5000))
        return failWith("port " + std::to_string(serverPort) + " does not answer:\n" +
                        readWholeFile(log));
    return serverPort;
}

void stopNgircd()
{
    // The shell's trap waits for ngircd before it exits, so ngircd is gone before its folder is
    // removed.
    stopServerChild(shellPid);
    shellPid = -1;
    removeTree(serverDir);
    serverDir.clear();
}

int ngircdPort()
{
    return serverPort;
}

std::string ngircdDir()
{
    return serverDir;
}

std::string ngircdFailure()
{
    return serverFailure;
}

/* [SECTION] The peer */

static const char peerPrelude[] = R"PY(
import json
import select
import socket
import sys

s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(("NICK %s\r\nUSER %s 0 * :%s\r\n" % (sys.argv[2], sys.argv[2], sys.argv[3])).encode())
)PY";

// Bytes collect in buf until a CRLF ends a line, so a line split over two reads is still handled
// whole. From ":ann!a@host PRIVMSG #c :hi there" received gets "ann" and four parts, the last ":hi
// there". At the end of input command is called with an empty word.
static const char peerLoop[] = R"PY(
buf = b""
while True:
    ready, _, _ = select.select([s, sys.stdin], [], [])
    if sys.stdin in ready:
        line = sys.stdin.readline().rstrip("\n")
        word, _, rest = line.partition(" ")
        if not command(word, rest):
            s.sendall(b"QUIT\r\n")
            break
    if s in ready:
        got = s.recv(65536)
        if not got:
            print("gone", flush=True)
            break
        buf += got
        while b"\r\n" in buf:
            raw, buf = buf.split(b"\r\n", 1)
            line = raw.decode("utf-8", "replace")
            parts = line.split(" ", 3)
            if parts[0] == "PING":
                s.sendall(("PONG " + line[5:] + "\r\n").encode())
            elif len(parts) > 1 and parts[1] == "001":
                print("ready", flush=True)
            else:
                received(parts[0][1:].split("!")[0], parts)
)PY";

std::string ircPeerScriptWith(const char *body)
{
    // body must come before the loop, which runs until the client ends and calls command and
    // received; it comes after the prelude, which opens s.
    return std::string(peerPrelude) + body + peerLoop;
}
