/* libpurple's notices end to end on a private prosody: thread 1 runs
 * libpurple with the bridge and the channel, the GUI thread the notice
 * windows. A slixmpp peer publishes a vCard whose values look like
 * markup; its user info shows them as text. A certificate is shown with
 * its subject, issuer, dates and fingerprint, in a window that leaves the
 * others usable. Run inside the private network namespace of
 * scripts/netns.sh. */
#include "ui/standin.h"

#include "notices.h"
#include "pmlistbox.h"
#include "resources.h"

// Plays both ends of a notice: lambdas handed to onThread1 call libpurple, and what it raises
// reaches smProc as WM_NOTICE on the GUI thread, where the window is opened and its controls read
// by number. The tests share the environment's signed-in account and the list of opened windows. A
// test takes the size of that list before it triggers anything, then waits with nextOpened for the
// window added after that point. Windows and thread 1 both need the GUI thread to keep pumping, so
// results are waited for rather than read at once.
extern "C" BOOL ROVARegister(HAB hab);

namespace {

using namespace standin;

/* [SECTION] The session manager's client: notices go to their windows */

MRESULT EXPENTRY smProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Session messages are answered first; only what is left over is looked at as a notice.
    if (answerSessionMessage(msg, mp2))
        return 0;
    switch (msg) {
    case WM_NOTICE:
        // The message carries the record in mp1 and an event semaphore in mp2, and both go on to
        // the function that builds the window.
        openAndNote((NoticeRecord *)mp1, (HEV)mp2, createNoticeWindow);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] The environment */

const ServerUser alice{"alice", "alice-pw"};
const ServerUser bob{"bob", "bob-pw"};
// Filled in by startThread1 during SetUp; the tests use it inside their thread 1 lambdas to reach
// the connection.
PurpleAccount *account;

class NotifyE2eEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A fatal assertion inside a helper returns only from that helper, so the wrapper is
        // needed to stop SetUp as well. The order matters: the window classes and the session
        // manager window exist before thread 1 starts, and the server before the sign-in.
        ASSERT_NO_FATAL_FAILURE(openGui());
        registerParloviResources();
        ASSERT_TRUE(ROVARegister(hab));
        createSessionManagerWindow(smProc);
        // Both accounts are created here although only alice signs in through libpurple; bob is
        // kept for the slixmpp peer.
        ASSERT_NE(startProsody({alice, bob}, {"vcard"}), 0)
            << prosodyFailure();
        ASSERT_NO_FATAL_FAILURE(startThread1("notify-e2e", false, alice, &account));
        ASSERT_NO_FATAL_FAILURE(signIn(account));
    }
    void TearDown() override
    {
        closeAll();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new NotifyE2eEnvironment);

/* [SECTION] Helpers */

/* [SECTION] Tests */

const char vcardPeer[] = R"PY(
class Peer(BasePeer):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.register_plugin("xep_0054")

    async def started(self, event):
        self.send_presence()
        vcard = self["xep_0054"].make_vcard()
        vcard["FN"] = "Bob <b>Builder</b>"
        vcard["NICKNAME"] = "bobby & <i>co</i>"
        await self["xep_0054"].publish_vcard(vcard)
        self.say("published")
        self.listen()

    def command(self):
        self.quit()
)PY";

// Reads control 3 of a notice, the viewer. A frame without one gives an empty string, so the
// caller's comparison fails instead of the call.
std::string viewerText(HWND frame)
{
    HWND viewer = frameControl(frame, 3);
    LONG length = viewer ? WinQueryWindowTextLength(viewer) : 0;
    // One byte more than the length, for the terminating zero: five characters need a buffer of
    // six, and the resize below brings the string back to five.
    std::string text((size_t)length + 1, '\0');
    if (viewer)
        WinQueryWindowText(viewer, length + 1, text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

TEST(NotifyE2e, APeersVCardIsShownAsUserInfoWithEveryValueAsText)
{
    XmppPeer peer;
    ASSERT_TRUE(startPeerWith(&peer, vcardPeer, bob, "peer", {}));
    // The request must not go out before the vCard is on the server, so the test waits for the
    // peer's word, pumping the GUI meanwhile.
    ASSERT_NE(waitForPeerLine(&peer, "published", 15000, [] { pump(5); }), "");
    size_t from = opened.size();
    onThread1([] {
        serv_get_info(purple_account_get_connection(account), "bob@localhost");
    });
    HWND info = nextOpened(from);
    ASSERT_NE(info, 0u) << "no user info window";
    EXPECT_EQ(windowText(info), "Info for bob@localhost");
    std::string text = viewerText(info);
    // In the viewer's markup a doubled < stands for a literal one. The value Bob <b>Builder</b>
    // therefore arrives as Bob <<b>Builder<</b>, while the tags around the label stay single and
    // take effect.
    EXPECT_NE(text.find("<b>Full Name:</b> Bob <<b>Builder<</b><br>"), std::string::npos) << text;
    // Only the < is doubled; the ampersand passes through as it is.
    EXPECT_NE(text.find("bobby & <<i>co<</i>"), std::string::npos) << text;
    click(frameControl(info, 7));
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, info); }));
    stopXmppPeer(&peer);
}

/* A self-signed certificate made for the test. */
std::string makeCertificate(const std::string &dir)
{
    std::string path = dir + "/cert.pem";
    // The key is left without a passphrase by -nodes, so openssl has nothing to ask for. The CN
    // given here is the name the test later looks for, and a failed command gives an empty path.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "
                          "'/CN=chat.example.test/O=Parlovi Test' -keyout " +
                          dir + "/key.pem -out " + path + " 2>/dev/null";
    return system(command.c_str()) == 0 ? path : "";
}

TEST(NotifyE2e, ACertificateIsShownWithSubjectIssuerDatesAndFingerprint)
{
    std::string path = makeCertificate(userDir);
    ASSERT_NE(path, "");
    // A second top-level window, there to show that the notice neither disables it nor keeps the
    // focus from it.
    HWND other = 0;
    {
        HWND client = 0;
        ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
        other = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, WC_WINDOWSTACK, "Other", WS_VISIBLE, 0,
                                   0, &client);
        WinSendMsg(client, WM_RESETSTACK,
                   MPFROMP(allocWindowStackCreate(0, 0, TRUE, NULL, 8, 8, 0, nullptr, 0)), 0);
    }
    size_t from = opened.size();
    std::string fingerprint;
    onThread1([&] {
        PurpleCertificateScheme *x509 = purple_certificate_find_scheme("x509");
        ASSERT_NE(x509, nullptr);
        PurpleCertificate *crt = purple_certificate_import(x509, path.c_str());
        ASSERT_NE(crt, nullptr);
        // The key is new on every run, so the expected fingerprint is taken from the certificate
        // itself. It is stored before the display call, and is therefore complete once the window
        // can be seen.
        GByteArray *sha1 = purple_certificate_get_fingerprint_sha1(crt);
        char *printable = purple_base16_encode_chunked(sha1->data, sha1->len);
        fingerprint = printable;
        g_free(printable);
        g_byte_array_free(sha1, TRUE);
        purple_certificate_display_x509(crt);
        purple_certificate_destroy(crt);
    });
    HWND shown = nextOpened(from);
    ASSERT_NE(shown, 0u) << "the certificate was not shown";
    std::string details = windowText(frameControl(shown, 2));
    EXPECT_NE(details.find("chat.example.test"), std::string::npos) << details;
    EXPECT_NE(details.find("Issued By"), std::string::npos) << details;
    EXPECT_NE(details.find(fingerprint), std::string::npos) << details;
    EXPECT_NE(details.find("Activation date"), std::string::npos) << details;
    EXPECT_NE(details.find("Expiration date"), std::string::npos) << details;
    /* The notice blocks no other window. */
    EXPECT_TRUE(WinIsWindowEnabled(other));
    pump(200);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(other, FID_CLIENT));
    pump(200);
    // Walks from the focus window up through its parents. Meeting the notice on the way means that
    // the focus is still somewhere inside it.
    bool inNotice = false;
    for (HWND w = WinQueryFocus(HWND_DESKTOP); w; w = WinQueryWindow(w, QW_PARENT))
        inNotice = inNotice || w == shown;
    EXPECT_FALSE(inNotice) << "the notice holds the focus to itself";
    click(frameControl(shown, 7));
    ASSERT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, shown); }));
    WinDestroyWindow(other);
    // Closing the certificate's window must leave no other notice behind.
    EXPECT_FALSE(anyOpen());
}

/* What a search button handed its callback: the row's first cell. */
std::string chosenCell;
void searchButtonPressed(PurpleConnection *, GList *row, gpointer)
{
    // An empty chosenCell means that the callback has not run yet, so a press without a row has to
    // store something else.
    chosenCell = row && row->data ? (const char *)row->data : "(none)";
}

// Builds a row with its cells in column order, JID before name. The results free their cells with
// g_free, so each must be a heap copy.
GList *searchRow(const char *jid, const char *name)
{
    return g_list_append(g_list_append(NULL, g_strdup(jid)), g_strdup(name));
}

/* Rows a protocol adds to results already shown join the open table, and
 * a button on one of them hands the protocol that row. */
TEST(NotifyE2e, SearchRowsThatComeLaterJoinTheOpenTable)
{
    size_t from = opened.size();
    PurpleNotifySearchResults *results = nullptr;
    void *handle = nullptr;
    onThread1([&] {
        results = purple_notify_searchresults_new();
        purple_notify_searchresults_column_add(results, purple_notify_searchresults_column_new("JID"));
        purple_notify_searchresults_column_add(results, purple_notify_searchresults_column_new("Name"));
        purple_notify_searchresults_button_add(results, PURPLE_NOTIFY_BUTTON_ADD, searchButtonPressed);
        purple_notify_searchresults_row_add(results, searchRow("bob@localhost", "Bob"));
        handle = purple_notify_searchresults(purple_account_get_connection(account), "Search",
                                             "Users found", NULL, results, NULL, NULL);
    });
    HWND frame = nextOpened(from);
    ASSERT_NE(frame, 0u);
    // The handle libpurple got back is the frame window itself, and the later call passes it to
    // name the table to extend.
    ASSERT_EQ((void *)frame, handle);
    HWND list = frameControl(frame, 5);
    ASSERT_EQ(listBoxLines(list), std::vector<std::string>({"bob@localhost  |  Bob"}));
    onThread1([&] {
        // The results still hold bob's row when the two are added, so exactly three lines
        // afterwards also shows that bob is not listed twice.
        purple_notify_searchresults_row_add(results, searchRow("<b>carol</b>@localhost", "Carol"));
        purple_notify_searchresults_row_add(results, searchRow("dave@localhost", "Dave & co"));
        purple_notify_searchresults_new_rows(purple_account_get_connection(account), results, handle);
    });
    EXPECT_TRUE(pumpUntil([&] { return listBoxLines(list).size() == 3; }))
        << "the later rows were not added";
    EXPECT_EQ(listBoxLines(list), std::vector<std::string>({"bob@localhost  |  Bob",
                                                         "<b>carol</b>@localhost  |  Carol",
                                                         "dave@localhost  |  Dave & co"}));
    // Items count from zero: 2 is dave's line, one of the rows that came later.
    WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE));
    click(frameControl(frame, 20));
    /* The callback writes it on thread 1, under the libpurple lock. */
    std::string cell;
    // The guard lives for one poll only, so thread 1 can take the lock between polls and run the
    // callback.
    EXPECT_TRUE(pumpUntil([&] {
        PurpleLockGuard lock;
        cell = chosenCell;
        return !cell.empty();
    }));
    EXPECT_EQ(cell, "dave@localhost");
    click(frameControl(frame, 7));
    EXPECT_TRUE(pumpUntil([&] { return !WinIsWindow(hab, frame); }));
}

} // namespace
