/* A private ngircd on a loopback port of its own, for tests that run real
 * libpurple against a real IRC server. Run inside the private network
 * namespace of scripts/netns.sh. */
#ifndef PARLOVI_TESTS_IRCSERVER_H
#define PARLOVI_TESTS_IRCSERVER_H

#include "localserver.h"

#include <string>

/* Writes a configuration in a new folder under /tmp (server name
 * "irc.localhost"; DNS, Ident and PAM off) and starts ngircd in the
 * foreground. Returns its port once it answers, or 0; then
 * ngircdFailure() says why. One server per process. */
int startNgircd();
/* The same with extra lines for its [Limits] section (connections, joins). */
int startNgircdWith(const std::string &limits);
/* Stops it by its pid and removes its folder. */
void stopNgircd();

int ngircdPort();
/* Its folder: configuration and log. */
std::string ngircdDir();
std::string ngircdFailure();

/* A client for the tests to drive, as a python3 script: argv is the port,
 * the nick and the real name. It registers, answers the server's pings and
 * prints "ready" once registered, "gone" when the server closes. body
 * defines command(word, rest), called for each line of input, which ends
 * the client with a QUIT when it returns False, and received(who, parts)
 * for every other line from the server, parts being the line split at its
 * first three spaces; both may use the socket s. */
std::string ircPeerScriptWith(const char *body);

#endif
