/*
 * Writes rosters as Lua tables into the data folder below prosodyDir(), so the server's folder
 * must exist first. One writer takes a list of items; the other makes up numbered contacts, each
 * with an account and a roster that points back at the owner. Names go into the text as they are,
 * so they must hold no quotes or backslashes.
 */
#include "massroster.h"

#include "xmppserver.h"

#include <sys/stat.h>

#include <stdio.h>

#include <fstream>

std::string massContactName(int i)
{
    char name[24];
    // Four digits are a minimum, not a limit: 7 gives "c0007" and 12345 gives "c12345".
    snprintf(name, sizeof name, "c%04d", i);
    return name;
}

std::string massGroupName(int i, int groups)
{
    char group[24];
    // Contacts go round the groups in turn: with 10 groups, contact 23 lands in "Group 03". groups
    // must not be 0.
    snprintf(group, sizeof group, "Group %02d", i % groups);
    return group;
}

bool writeRoster(const std::string &owner, const std::vector<RosterItem> &items)
{
    std::string data = prosodyDir() + "/data/localhost";
    // The results are ignored because the folders may already exist; if one is really absent,
    // opening the file below it fails.
    mkdir(data.c_str(), 0700);
    mkdir((data + "/roster").c_str(), 0700);
    std::ofstream f(data + "/roster/" + owner + ".dat");
    // The key false cannot clash with a contact, whose key is a string.
    f << "return {\n\t[false] = { [\"version\"] = 1; };\n";
    for (const RosterItem &item : items) {
        f << "\t[\"" << item.contact << "\"] = { [\"subscription\"] = \"both\"; [\"groups\"] = { ";
        if (!item.group.empty())
            f << "[\"" << item.group << "\"] = true; ";
        f << "};";
        if (!item.name.empty())
            f << " [\"name\"] = \"" << item.name << "\";";
        f << " };\n";
    }
    f << "};\n";
    return (bool)f;
}

bool writeMassRoster(const std::string &owner, int contacts, int groups)
{
    std::string data = prosodyDir() + "/data/localhost";
    mkdir(data.c_str(), 0700);
    mkdir((data + "/roster").c_str(), 0700);
    mkdir((data + "/accounts").c_str(), 0700);
    std::ofstream roster(data + "/roster/" + owner + ".dat");
    roster << "return {\n\t[false] = { [\"version\"] = 1; };\n";
    for (int i = 0; i < contacts; i++) {
        std::string name = massContactName(i);
        roster << "\t[\"" << name << "@localhost\"] = { [\"subscription\"] = \"both\"; "
               << "[\"groups\"] = { [\"" << massGroupName(i, groups) << "\"] = true; }; };\n";
        // Both files close at the end of each round, so thousands of contacts do not use up the
        // file descriptors.
        std::ofstream back(data + "/roster/" + name + ".dat");
        back << "return {\n\t[false] = { [\"version\"] = 1; };\n\t[\"" << owner << "@localhost\"] = { "
             << "[\"subscription\"] = \"both\"; [\"groups\"] = { }; };\n};\n";
        std::ofstream account(data + "/accounts/" + name + ".dat");
        account << "return { [\"password\"] = \"x\"; };\n";
        if (!back || !account)
            return false;
    }
    roster << "};\n";
    return (bool)roster;
}
