/* Rosters written straight into the private prosody's storage before their
 * owner signs in: a few contacts, or thousands for the large sign-ins. */
#ifndef PARLOVI_TESTS_MASSROSTER_H
#define PARLOVI_TESTS_MASSROSTER_H

#include <string>
#include <vector>

/* A contact of a roster; an empty group or name is left out. */
struct RosterItem {
    std::string contact;
    std::string group;
    std::string name;
};

/* owner's roster on the running server (see startProsody): the items, each
 * with a mutual subscription. owner must not be signed in yet. */
bool writeRoster(const std::string &owner, const std::vector<RosterItem> &items);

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
