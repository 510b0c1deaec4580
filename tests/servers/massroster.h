/* A large roster written straight into the private prosody's storage, for
 * sign-ins with thousands of contacts. */
#ifndef PARLOVI_TESTS_MASSROSTER_H
#define PARLOVI_TESTS_MASSROSTER_H

#include <string>

/* The name of contact i: "c0000", "c0001", ... */
std::string massContactName(int i);
/* The group of contact i among groups: "Group 00", "Group 01", ... */
std::string massGroupName(int i, int groups);

/* owner's roster on the running server (see startProsody): contacts
 * contacts with a mutual subscription, spread over groups groups. Each
 * contact exists as a user and lists owner in turn; otherwise prosody
 * answers the presence probes with "unsubscribed" and rewrites owner's
 * roster at every sign-in. owner must not be signed in yet. */
bool writeMassRoster(const std::string &owner, int contacts, int groups);

#endif
