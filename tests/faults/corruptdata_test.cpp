// The whole program started on damaged files: a corrupt "PARLOVI.INI" and
// corrupt libpurple files. It starts, logs the damage through the debug log,
// shows the accounts libpurple could read, ends normally without leaks,
// and leaves the user's accounts where libpurple reads them.
#include "debug.h"
#include "programdriver.h"
#include "parlovi.h"
#include "purplelock.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const char accountName[] = "carol@localhost/parlovi";

const char goodAccounts[] = R"(<?xml version='1.0' encoding='UTF-8' ?>
<account version='1.0'>
 <account>
  <protocol>prpl-jabber</protocol>
  <name>carol@localhost/parlovi</name>
  <settings>
   <setting name='connect_server' type='string'>127.0.0.1</setting>
  </settings>
 </account>
</account>
)";

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

/* Tells the parent what the running program shows, then closes the
 * session manager. */
void reportAndExit()
{
    if (!waitForSessionManager()) {
        askParent("fact no session manager");
        return;
    }
    /* Runs in the message loop, so after the session manager was filled
     * with the saved accounts. */
    bool found = false, shown = false;
    onGuiThread([&] {
        PurpleLockGuard lock;
        PurpleAccount *account = purple_accounts_find(accountName, "prpl-jabber");
        found = account != nullptr;
        shown = account && account->ui_data;
    });
    askParent(std::string("fact account ") + (found ? "read" : "missing"));
    askParent(std::string("fact account ") + (shown ? "shown" : "not shown"));
    WinPostMsg(smFrameWin, WM_CLOSE, 0, 0);
}

struct Damage {
    const char *name;
    const char *file;     /* the damaged file */
    const char *content;  /* what it holds */
    bool accountsRead;    /* libpurple still reads the account */
    const char *logged;   /* a line that tells of the damage */
};

const Damage damages[] = {
    {"garbage profile", "PARLOVI.INI", "\x01\x02 not a profile\n", true,
     "PARLOVI.INI is corrupt (line 1: not a profile of this format); starting with an empty profile."},
    {"profile cut short", "PARLOVI.INI", "PARLOVI-PROFILE 1\napp Buddy List\nkey Buddy Filter\nval 1f",
     true, "PARLOVI.INI is corrupt (line 4: last line not ended)"},
    {"saved statuses cut short", "status.xml", "<?xml version='1.0' encoding='UTF-8' ?>\n<statuses",
     true, "Error parsing file ./status.xml"},
    {"accounts cut short", "accounts.xml", "<?xml version='1.0' encoding='UTF-8' ?>\n<account ve",
     false, "Error parsing file ./accounts.xml"},
};

TEST(CorruptData, ProgramStartsLogsTheDamageAndKeepsTheAccounts)
{
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        std::string dir = makeTempDir("parlovi-corrupt");
        ASSERT_NE(dir, "");
        writeFile(dir + "/accounts.xml", goodAccounts);
        writeFile(dir + "/" + d.file, d.content);
        std::vector<std::string> facts;
        ProgramRun run = runProgramChild(dir, parloviMain, reportAndExit, [&](const std::string &r) {
            facts.push_back(r);
            return std::string("ok");
        });
        expectOrderlyEnd(run);
        std::string line = lineWith(run.log, d.logged);
        EXPECT_NE(line, "") << run.log;
        /* Through the debug log, with its prefix. */
        EXPECT_EQ(line.rfind("[TID", 0), 0u) << line;
        std::vector<std::string> expected;
        if (d.accountsRead)
            expected = {"fact account read", "fact account shown"};
        else
            expected = {"fact account missing", "fact account not shown"};
        EXPECT_EQ(facts, expected);
        /* The account stays where libpurple reads it at the next start. */
        std::string accounts = readWholeFile(dir + "/accounts.xml");
        if (d.accountsRead) {
            EXPECT_NE(accounts.find(accountName), std::string::npos) << accounts;
        } else {
            EXPECT_EQ(readWholeFile(dir + "/accounts.xml~"), d.content) << "no copy of the damaged file";
        }
        /* Nor is the damaged file replaced by an empty list. */
        if (!d.accountsRead) {
            EXPECT_EQ(accounts, d.content);
        }
        removeTree(dir);
    }
}

} // namespace
