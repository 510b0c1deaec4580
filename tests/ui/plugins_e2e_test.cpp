/* Plug-ins end to end on a private prosody with message carbons: the
 * plug-ins window loads Debian's XMPP carbons plug-in, and a line that
 * alice's second client sends to bob reaches alice's conversation as her
 * own. Run inside the private network namespace of scripts/netns.sh. */
#include "ui/standin.h"

#include "forms.h"
#include "plugins.h"
#include "pmlistbox.h"

namespace {

using namespace standin;

/* [SECTION] The session manager's client, and a buddy list that notes
 * the conversations' lines */


struct Line {
    std::string message;
    ULONG flags;
};
// Filled by blistProc as lines arrive and read by the carbon test. Nothing here empties it, so a
// search sees every line since the program started.
std::vector<Line> lines;

// Takes the buddy list's place for the conversation messages. mp1 carries the conversation or the
// line record, and mp2 an event semaphore that is posted once the message has been dealt with.
MRESULT EXPENTRY blistProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_NEWCONV: {
        PurpleConversation *conv = (PurpleConversation *)mp1;
        {
            PurpleLockGuard lock;
            // The buddy list's own handle stands in for a conversation window, so none has to be
            // opened. The lock is held because the conversation belongs to libpurple, which runs
            // on thread 1.
            conv->ui_data = (gpointer)hwnd;
        }
        // A new conversation may come without a semaphore; the two cases below post theirs without
        // asking.
        if (mp2)
            DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_WRITECONV: {
        WriteConvRecord *line = (WriteConvRecord *)mp1;
        // The text is copied before the record is freed below. A null text is kept as an empty
        // one, since a std::string must not be built from a null pointer.
        lines.push_back({line->message ? line->message : "", line->flags});
        checkedFree(line);
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    case WM_DESTROYCONV: {
        PurpleConversation *conv = (PurpleConversation *)mp1;
        {
            PurpleLockGuard lock;
            // The handle is taken back before the semaphore is posted, so whoever waits on it
            // finds the conversation without a window.
            conv->ui_data = nullptr;
        }
        DosPostEventSem((HEV)mp2);
        return 0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The shared answers come first; only a message they leave alone reaches the switch below.
    if (answerSessionMessage(msg, mp2))
        return 0;
    switch (msg) {
    case WM_REQUESTFIELDS:
        // The form is noted in opened, where the preferences test finds its handle.
        openAndNote((FieldsForm *)mp1, (HEV)mp2, createFieldsWindow);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Stays 0 until the window exists, which lets TearDown skip the destroy when SetUp stopped early.
HWND blistFrame;

void createBuddyListWindow()
{
    WindowStackCreate *list = allocWindowStackCreate(0, 0, TRUE, blistProc, 8, 8, 0, nullptr, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND client = 0;
    blistFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "Buddy List", 0, 0, 0,
                                    &client);
    // The window stack gets its first page, with blistProc as its procedure, through this message
    // rather than at creation.
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    // These two are shared with the program's code, so they must name a live window for as long as
    // thread 1 may use them; TearDown sets both back to 0.
    blistClientWin = client;
    blistFrameWin = blistFrame;
}

/* [SECTION] The environment */

const ServerUser alice{"alice", "alice-pw"};
const ServerUser bob{"bob", "bob-pw"};
// Set by startThread1 in SetUp, but signed in only by the carbon test, after the plug-in is
// loaded.
PurpleAccount *account;

class PluginsE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The order matters: the session manager and the buddy list exist before thread 1 starts,
        // because its messages go to them. The macro is needed since a fatal failure inside a
        // helper only returns from that helper.
        ASSERT_NO_FATAL_FAILURE(openGui());
        createSessionManagerWindow(smProc);
        createBuddyListWindow();
        // A return of 0 means that the server did not start; prosodyFailure then supplies the
        // reason. The second list names the extra server module that this test depends on.
        ASSERT_NE(startProsody({alice, bob}, {"carbons"}), 0)
            << prosodyFailure();
        ASSERT_NO_FATAL_FAILURE(startThread1("plugins-e2e", false, alice, &account));
    }
    void TearDown() override
    {
        if (blistFrame)
            WinDestroyWindow(blistFrame);
        blistFrameWin = blistClientWin = 0;
        closeAll();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new PluginsE2eEnvironment);

/* [SECTION] Helpers */

/* The line of the plug-ins list that starts with the name, or -1. */
LONG lineOf(HWND list, const std::string &name, std::string *text = nullptr)
{
    // The count is asked anew at each call, because the list can be refilled between two calls.
    LONG count = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; i++) {
        char line[256] = "";
        WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
        // rfind with position 0 can match only at the start, so "XMPP Message Carbons" finds its
        // line both with and without a trailing "(loaded)".
        if (std::string(line).rfind(name, 0) == 0) {
            if (text)
                *text = line;
            return i;
        }
    }
    // Without a match *text keeps its old value, so a caller that polls must not take it for a
    // fresh line.
    return -1;
}

/* Selects the plug-in's line and waits for its details: the list is filled
 * again when thread 1's probe comes back, which can move the line. */
std::string selectPlugin(HWND frame, HWND list, const std::string &name)
{
    std::string details;
    // The result of the wait is dropped on purpose: after a timeout the caller gets the last
    // details read and reports them in its own check.
    pumpUntil([&] {
        LONG at = lineOf(list, name);
        // Selects only when another line, or none, is selected. Repeating the selection at each
        // poll would send the window needless selection changes.
        if (at >= 0 &&
            (LONG)LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0)) != at)
            WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(at), MPFROMLONG(TRUE));
        // Read again in each round, since the details may follow the selection only after more
        // messages have run.
        details = windowText(frameControl(frame, 2));
        return details.find(name) != std::string::npos;
    });
    return details;
}

bool carbonsSaved()
{
    bool saved = false;
    // The preferences are read on thread 1, where libpurple lives. saved is captured by reference
    // and is valid once onThread1 has returned.
    onThread1([&] {
        for (GList *l = purple_prefs_get_path_list(SAVED_PLUGINS_PREF); l; l = l->next) {
            // The loop goes on after a match because each path still has to be freed.
            saved = saved || strstr((const char *)l->data, "carbons") != nullptr;
            g_free(l->data);
        }
    });
    return saved;
}

/* [SECTION] Tests */

TEST(PluginsE2e, CarbonsLoadedFromTheWindowShowALineFromASecondClientAsSent)
{
    // libpurple adds a preference only below an existing parent, so the two parent nodes come
    // first and the path list last.
    onThread1([] {
        purple_prefs_add_none("/parlovi");
        purple_prefs_add_none("/parlovi/plugins");
        purple_prefs_add_path_list(SAVED_PLUGINS_PREF, NULL);
    });
    HWND frame = createPluginsWindow();
    ASSERT_NE(frame, 0u);
    HWND list = frameControl(frame, 1);
    const std::string name = "XMPP Message Carbons";
    // The lines arrive some time after the window opens, so the test waits for the name before it
    // selects anything.
    ASSERT_TRUE(pumpUntil([&] { return lineOf(list, name) >= 0; }))
        << "the carbons plug-in is not listed";
    std::string details = selectPlugin(frame, list, name);
    EXPECT_NE(details.find(name), std::string::npos) << details;
    EXPECT_NE(details.find("By "), std::string::npos) << details;
    // Button 4 serves both ways: its text is "~Load" for an unloaded plug-in and "~Unload" for a
    // loaded one. The tilde marks the mnemonic.
    EXPECT_EQ(windowText(frameControl(frame, 4)), "~Load");
    click(frameControl(frame, 4));
    std::string line;
    // line is declared outside the wait so that the failure message can show the last text the
    // list had.
    ASSERT_TRUE(pumpUntil([&] {
        lineOf(list, name, &line);
        return line.find("(loaded)") != std::string::npos;
    })) << line;
    EXPECT_EQ(windowText(frameControl(frame, 4)), "~Unload");
    EXPECT_TRUE(carbonsSaved()) << "the loaded set was not saved";

    // Signing in has to follow the loading, because the plug-in makes its request to the server
    // during the sign-in.
    ASSERT_NO_FATAL_FAILURE(signIn(account));
    // bobPeer receives the message; phone signs in with alice's own name and password, which makes
    // it her second client.
    XmppPeer bobPeer, phone;
    ASSERT_TRUE(startXmppPeer(&bobPeer, bob, "peer"));
    // The idle callback runs the GUI's messages for 5 ms at a time while the test waits. An empty
    // result means that the line did not come within 15 seconds.
    ASSERT_NE(waitForPeerLine(&bobPeer, "ready", 15000, [] { pump(5); }), "");
    ASSERT_TRUE(startXmppPeer(&phone, alice, "phone"));
    ASSERT_NE(waitForPeerLine(&phone, "ready", 15000, [] { pump(5); }), "");
    /* The plug-in asks the server for carbons as alice signs in; until the
     * server has the request, a line from the phone is not copied to her,
     * so the phone sends again until one is. */
    auto carbonSeen = [] {
        for (const Line &l : lines)
            if (l.message.find("sent from the phone") != std::string::npos)
                return true;
        return false;
    };
    bool seen = false;
    // At most ten sends, each followed by up to 1.5 seconds of waiting for the copy. Bob's
    // "message" line is awaited first, so a missing copy is not blamed on a message still under
    // way.
    for (int i = 0; i < 10 && !seen; i++) {
        ASSERT_TRUE(sendToPeer(&phone, "send bob@localhost sent from the phone"));
        EXPECT_NE(waitForPeerLine(&bobPeer, "message", 15000, [] { pump(5); }), "");
        seen = pumpUntil(carbonSeen, 1500);
    }
    ASSERT_TRUE(seen) << "the carbon did not reach the conversation";
    // Repeated sends can leave several copies in the list, so the flag is checked on each matching
    // line and not just the first.
    for (const Line &l : lines) {
        if (l.message.find("sent from the phone") != std::string::npos) {
            EXPECT_TRUE(l.flags & PURPLE_MESSAGE_SEND) << "not shown as the user's own line";
        }
    }
    stopXmppPeer(&phone);
    stopXmppPeer(&bobPeer);

    // The same button now unloads; the wait is for the "(loaded)" mark to go.
    click(frameControl(frame, 4));
    ASSERT_TRUE(pumpUntil([&] {
        lineOf(list, name, &line);
        return line.find("(loaded)") == std::string::npos;
    }));
    EXPECT_FALSE(carbonsSaved()) << "the unloaded plug-in is still saved";
    // Button 6 closes the plug-ins window, which is gone only after more messages have run.
    click(frameControl(frame, 6));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }));
}

/* The entry whose label holds the words. */
HWND entryLabelled(HWND frame, const std::string &words)
{
    // A label with id 1100 + i belongs to the entry with id 100 + i, so a match on 1103 returns
    // control 103. An entry that carries its own text is matched directly. Ids without a control
    // are skipped, and 0 means that none of the 64 places matched.
    for (USHORT i = 0; i < 64; i++) {
        HWND label = frameControl(frame, (USHORT)(1100 + i));
        if (label && windowText(label).find(words) != std::string::npos)
            return frameControl(frame, (USHORT)(100 + i));
        HWND box = frameControl(frame, (USHORT)(100 + i));
        if (box && windowText(box).find(words) != std::string::npos)
            return box;
    }
    return 0;
}

// Follows a plug-in's preferences from the disabled button through the form to libpurple's stored
// value, then unloads the plug-in again.
TEST(PluginsE2e, APluginsPreferencesAreAskedInTheFormAndSaved)
{
    HWND frame = createPluginsWindow();
    ASSERT_NE(frame, 0u);
    HWND list = frameControl(frame, 1);
    const std::string name = "Autoaccept";
    ASSERT_TRUE(pumpUntil([&] { return lineOf(list, name) >= 0; }));
    EXPECT_NE(selectPlugin(frame, list, name).find(name), std::string::npos);
    EXPECT_FALSE(WinIsWindowEnabled(frameControl(frame, 5))) << "preferences of a plug-in not loaded";
    click(frameControl(frame, 4));
    // The button becoming enabled is the sign that loading has finished; a click before that would
    // open no form.
    ASSERT_TRUE(pumpUntil([&] { return WinIsWindowEnabled(frameControl(frame, 5)) != 0; }));
    const char *pref = "/plugins/core/core-plugin_pack-autoaccept/path";
    click(frameControl(frame, 5));
    // This wait works because opened is still empty here: the test above opens no form.
    ASSERT_TRUE(pumpUntil([] { return !opened.empty(); })) << "no form for the preferences";
    HWND form = opened.back();
    HWND path = entryLabelled(form, "Path");
    ASSERT_NE(path, 0u);
    // The text is set directly instead of typed, so the field does not need the focus.
    WinSetWindowText(path, "/tmp/received-files");
    click(frameControl(form, 4));
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, form); }));
    std::string saved;
    // The form can be gone before thread 1 has stored the answer, so the preference is polled. A
    // missing value counts as empty, and the check after the wait reports the last one read.
    pumpUntil([&] {
        onThread1([&] { saved = purple_prefs_get_string(pref) ? purple_prefs_get_string(pref) : ""; });
        return saved == "/tmp/received-files";
    });
    EXPECT_EQ(saved, "/tmp/received-files");
    click(frameControl(frame, 4));
    std::string line;
    EXPECT_TRUE(pumpUntil([&] {
        lineOf(list, name, &line);
        return line.find("(loaded)") == std::string::npos;
    }));
    click(frameControl(frame, 6));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }));
}

} // namespace
