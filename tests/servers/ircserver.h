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

#endif
