/* A private prosody on a loopback port of its own, for tests that run real
 * libpurple against a real XMPP server, and an independent XMPP peer
 * (slixmpp) that a test drives line by line. Run inside the private network
 * namespace of scripts/netns.sh. */
#ifndef PARLOVI_TESTS_XMPPSERVER_H
#define PARLOVI_TESTS_XMPPSERVER_H

#include "localserver.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ServerUser {
    std::string name;
    std::string password;
};

/* Writes a configuration in a new folder under /tmp, registers the users
 * on the virtual host "localhost" and starts prosody in the foreground as
 * a child of the calling thread (see startServerChild). Returns its port
 * once it answers, or 0; then prosodyFailure() says why. One server per
 * process. Its modules are roster, saslauth, disco and ping, and those
 * named in modules ("offline": messages kept for a user who is away);
 * config is added to prosody's global section. */
int startProsody(const std::vector<ServerUser> &users, const std::vector<std::string> &modules = {},
                 const std::string &config = "");
/* What a test may change of the server. */
struct ProsodyOptions {
    /* PEM files: with both, clients must encrypt with this certificate. */
    std::string certificate;
    std::string key;
    /* Clients may create accounts (in-band registration). */
    bool registration = false;
    /* Modules beyond the four above, as for startProsody. */
    std::vector<std::string> modules;
    /* Lines of prosody's global section. */
    std::string config;
    /* Extra lines of configuration after the virtual host (a component, a
     * module's settings). */
    std::string extra;
};
int startProsodyWith(const std::vector<ServerUser> &users, const ProsodyOptions &options);
/* Stops it by its pid and removes its folder. */
void stopProsody();
/* The running server's pid, -1 when there is none. A test that kills it
 * itself must reap it and then call restartProsody or stopProsody. */
pid_t prosodyPid();
/* Starts it again with the same folder, port and users after it died;
 * the port once it answers, or 0 (see prosodyFailure). */
int restartProsody();

int prosodyPort();
std::string prosodyConfig();
/* Its folder: configuration, data, logs. */
std::string prosodyDir();
std::string prosodyFailure();
/* Registers another user on the running server; true on success. */
bool registerXmppUser(const ServerUser &user);

/* libpurple's account settings for the local server: no TLS offered, so
 * "opportunistic_tls"; no outside file-transfer proxy. Apply them to a new
 * prpl-jabber account with purple_account_set_string/int. */
struct XmppAccountSetting {
    const char *key;
    const char *text; /* null for the port */
};
extern const XmppAccountSetting xmppAccountSettings[4];

/* The peer: Debian's own python3 with slixmpp, signed in as user@localhost
 * with the given resource. It prints one line per event:
 *   "ready"                              signed in, presence sent
 *   "failed REASON"                      could not sign in
 *   "message FROM-BARE-JID BODY"         a chat message arrived
 *   "roster JID SUBSCRIPTION GROUPS NAME" one per item (GROUPS joined by ",",
 *                                        "-" when none), after "roster"
 *   "roster-end"
 *   "sent"                               after "send"
 * and reads commands, one per line: "send JID BODY", "roster", "quit". */
struct XmppPeer {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string pending;
};

bool startXmppPeer(XmppPeer *peer, const ServerUser &user, const std::string &resource);
/* Any peer: Debian's python3 running script with args, its standard input
 * and output piped to the test, ended by SIGTERM if the test dies. */
bool startPeerScript(XmppPeer *peer, const char *script, const std::vector<std::string> &args);
/* A whole peer script around body, which defines class Peer(BasePeer).
 * BasePeer signs in, prints "failed REASON" when it cannot, and offers
 * say(WORDS), listen() (prints "ready", then calls command() for each line
 * of input), chat("JID BODY") (sends it, prints "sent"), quit() and
 * received(msg) (prints the "message" line above);
 * its started() sends presence and listens. Peer gets the jid, the
 * password and the arguments after the port. */
std::string peerScriptWith(const char *body);
/* A peer of that script signed in as user@localhost/resource on the
 * running server; extra goes to Peer after the password. */
bool startPeerWith(XmppPeer *peer, const char *body, const ServerUser &user,
                   const std::string &resource, const std::vector<std::string> &extra);
bool sendToPeer(XmppPeer *peer, const std::string &line);
/* The next line that starts with prefix, read within ms; lines before it
 * are dropped. pump runs between reads (a test's GUI keeps answering).
 * "" on time-out or when the peer ended. */
std::string waitForPeerLine(XmppPeer *peer, const std::string &prefix, int ms,
                            const std::function<void()> &pump);
/* Every line up to and including the first that starts with last. */
std::vector<std::string> peerLinesUntil(XmppPeer *peer, const std::string &last, int ms,
                                        const std::function<void()> &pump);
/* The roster of a peer of startXmppPeer as the server has it, asked
 * afresh: jid -> "SUBSCRIPTION GROUPS NAME". */
std::map<std::string, std::string> peerRoster(XmppPeer *peer, const std::function<void()> &pump);
/* peerRoster asked again, up to 30 times 100 ms apart, until done holds
 * of it (a roster changes a moment after a client has asked); the last
 * one read. */
std::map<std::string, std::string> peerRosterWhen(
    XmppPeer *peer, const std::function<bool(const std::map<std::string, std::string> &)> &done,
    const std::function<void()> &pump);
/* "quit", then waits for it; SIGTERM if it does not go. */
void stopXmppPeer(XmppPeer *peer);

#endif
