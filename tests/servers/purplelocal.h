/* libpurple pointed at the local servers: an XMPP account's settings for
 * the private prosody, and the network preferences of a machine with
 * loopback alone (no port mapping, STUN or address discovery). On thread 1
 * or under the libpurple lock. */
#ifndef PARLOVI_TESTS_PURPLELOCAL_H
#define PARLOVI_TESTS_PURPLELOCAL_H

#include "xmppserver.h"

#include <purple.h>

inline void pointAtLocalServer(PurpleAccount *account)
{
    for (const XmppAccountSetting &s : xmppAccountSettings)
        if (s.text)
            purple_account_set_string(account, s.key, s.text);
        else
            purple_account_set_int(account, s.key, prosodyPort());
}

inline void useLoopbackNetwork()
{
    purple_prefs_set_bool("/purple/network/map_ports", FALSE);
    purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
    purple_prefs_set_string("/purple/network/public_ip", "127.0.0.1");
    purple_prefs_set_string("/purple/network/stun_server", "");
}

#endif
