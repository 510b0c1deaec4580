// A real conversation's log across a restart of the whole program: alice
// signs in against a private prosody, bob (a slixmpp peer) writes to her and
// his line opens her conversation window, and she answers there; she exits.
// The program starts again on the same data folder, she signs in, and "View
// Log..." on bob's popup lists that conversation, shows both lines as text,
// and its search finds a word of bob's and marks it. Run inside the private
// network namespace of scripts/netns.sh.
#include "programdriver.h"
#include "platform/pmtest.h"

#include "actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const ServerUser alice{"alice", "alice-pw"};
const ServerUser bob{"bob", "bob-pw"};
const char aliceName[] = "alice@localhost/parlovi";
const char bobJid[] = "bob@localhost";

/* Words that nothing else in a log holds. */
const char bobsLine[] = "is the kettle whistling yet";
const char alicesLine[] = "pour two cups of oolong";

/* The log window's controls. */
enum : USHORT { LW_LIST = 1, LW_VIEWER = 2, LW_WORDS = 4, LW_SEARCH = 5 };

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ProsodyEnvironment({alice, bob}));

/* alice signed in from the session manager with bob online in her list;
 * null on failure, already reported. The first run makes her account in
 * the session editor; the next finds it saved. */
PurpleAccount *signInWithBob(bool makeAccount)
{
    if (!checkInChild("gui-up", waitForSessionManager()))
        return nullptr;
    PurpleAccount *a = nullptr;
    if (makeAccount)
        a = newAccountThroughEditor(aliceName, alice.password);
    else
        onThread1([&] { a = purple_accounts_find(aliceName, "prpl-jabber"); });
    if (!checkInChild("account-there", a != nullptr))
        return nullptr;
    commandOnAccount(a, SM_START);
    if (!checkInChild("signed-in", waitUntil([&] {
            return purpleConnected(a) && shownInUse(a) && blistClientWin != 0;
        }, harnessPatienceMs)))
        return nullptr;
    if (makeAccount)
        onThread1([&] {
            PurpleBuddy *b = purple_buddy_new(a, bobJid, NULL);
            purple_blist_add_buddy(b, NULL, NULL, NULL);
            purple_account_add_buddy(a, b);
        });
    checkInChild("bob-started", askParent("start-bob") == "ok");
    if (!checkInChild("bob-shown", waitUntil([&] {
            return buddyOnline(a, bobJid) && recordOfBuddy(a, bobJid);
        }, harnessPatienceMs)))
        return nullptr;
    return a;
}

void exitProgram()
{
    onGuiThread([] {
        if (smClientWin)
            pushButton(smClientWin, 7 /* Exit */);
    });
}

/* bob's line opens alice's window; she answers in it. */
void converseAndExit()
{
    PurpleAccount *a = signInWithBob(true);
    if (a) {
        askParent(std::string("bob-send ") + bobsLine);
        BuddyRecord *record = recordOfBuddy(a, bobJid);
        HWND chat = 0;
        checkInChild("window-opened-by-bob", waitUntil([&] {
            onGuiThread([&] { chat = record->hwndConvClient; });
            return chat && transcriptShows(chat, bobsLine);
        }, harnessPatienceMs));
        if (chat) {
            sendLine(chat, alicesLine);
            std::string got = askParent("bob-says message");
            checkInChild("bob-got-line", got == std::string("message alice@localhost ") + alicesLine,
                         got);
        }
    }
    exitProgram();
}

/* GUI thread: the client of the log window on bob's conversations, or 0. */
HWND bobsLogWindow()
{
    return WinWindowFromID(shownFrame(std::string("Conversations with ") + bobJid), FID_CLIENT);
}

/* Waits, within the harness's patience, until the log window lists one
 * conversation and its viewer holds every one of shown; detail gets what
 * it showed last, on one line. */
bool logWindowShows(const std::vector<std::string> &shown, std::string *detail)
{
    return waitUntil([&] {
        bool all = false;
        onGuiThread([&] {
            HWND client = bobsLogWindow();
            if (!client)
                return;
            std::vector<std::string> lines = listBoxLines(stackControl(client, LW_LIST));
            std::string viewer = windowText(stackControl(client, LW_VIEWER));
            *detail = (lines.empty() ? std::string("(nothing listed)") : lines[0]) + " | " + viewer;
            std::replace(detail->begin(), detail->end(), '\n', ' ');
            all = lines.size() == 1 && lines[0].find(" bytes)") != std::string::npos;
            for (const std::string &text : shown)
                all = all && viewer.find(text) != std::string::npos;
        });
        return all;
    }, harnessPatienceMs);
}

/* After the restart: the log window from bob's popup, then a search. */
void viewLogAndExit()
{
    PurpleAccount *a = signInWithBob(false);
    if (a) {
        BuddyRecord *record = recordOfBuddy(a, bobJid);
        onGuiThread([&] { buddyMenuCommand(record, BL_CMD_VIEW_LOG); });
        std::string detail;
        checkInChild("conversation-listed-and-shown",
                     logWindowShows({bobsLine, alicesLine}, &detail), detail);
        onGuiThread([] {
            HWND client = bobsLogWindow();
            WinSetWindowText(stackControl(client, LW_WORDS), "kettle");
            pushButton(client, LW_SEARCH);
        });
        checkInChild("search-finds-bobs-word",
                     logWindowShows({"is the <u>kettle</u> whistling"}, &detail), detail);
    }
    exitProgram();
}

TEST(ConversationLog, WrittenInOneRunShownAndSearchedInTheNext)
{
    std::string dir = makeTempDir("parlovi-conversation-log");
    ASSERT_NE(dir, "");
    const std::vector<std::string> signIn = {"gui-up", "account-there", "signed-in", "bob-started",
                                             "bob-shown"};
    {
        PeerParent parent{bob, aliceName};
        ProgramRun run = parent.run(dir, converseAndExit);
        std::vector<std::string> expected = signIn;
        expected.insert(expected.end(), {"window-opened-by-bob", "bob-got-line"});
        expectCleanRun(run, parent.checks, expected);
    }
    {
        PeerParent parent{bob, aliceName};
        ProgramRun run = parent.run(dir, viewLogAndExit);
        std::vector<std::string> expected = signIn;
        expected.insert(expected.end(), {"conversation-listed-and-shown", "search-finds-bobs-word"});
        expectCleanRun(run, parent.checks, expected);
    }
    removeTree(dir);
}

} // namespace
