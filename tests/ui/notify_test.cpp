/* The notice windows under real input: what each kind shows (a server's
 * text as text), what closing one and a search's buttons send through the
 * channel, that a link goes to the desktop only when agreed to and only
 * when it is a web, mail or XMPP address, and that the record goes with
 * its window. The test reads the far end of a real socket pair. */
#include "internal.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"
#include "guienv.h"

#include "debug.h"
#include "ipc.h"
#include "liveblocks.h"
#include "memorycheck.h"
#include "notices.h"
#include "parlovi.h"
#include "pmlistbox.h"
#include "pmuri.h"
#include "ui.h"
#include "windowstacks.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// Builds notice records by hand, opens their windows directly and checks both what the controls
// show and what goes out through the channel. A test usually fills a NoticeRecord, passes it to
// openNotice, presses controls found by number and compares sentWords with the commands it
// expects. The Notify fixture closes the circle: after each test no command may be left unread and
// the count of live blocks must be back where it began. NotifyLink runs the same course once for
// each address in its table.
extern "C" BOOL ROVARegister(HAB hab);

namespace {

class NotifyEnvironment : public GuiEnvironment {
public:
    void SetUp() override
    {
        // The base class comes first, since registering needs the anchor block its setup provides.
        GuiEnvironment::SetUp();
        ASSERT_TRUE(ROVARegister(pmTestHab()));
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new NotifyEnvironment);

/* The words of every command the GUI wrote since the last call. */
std::vector<uintptr_t> sentWords()
{
    std::vector<uintptr_t> words;
    pollfd p = {ipc_socks[0], POLLIN, 0};
    // A timeout of zero takes only what has already arrived, so callers pump messages before they
    // ask.
    while (poll(&p, 1, 0) == 1) {
        ULONG code;
        // Without this exit a closed socket, which poll keeps reporting, would hold the loop
        // forever.
        if (!ipcReadHead(ipc_socks[0], &code, NULL))
            break;
        words.push_back(code);
        // A search button is followed by three words, the frame, the button and the row; the other
        // commands read here by one, the frame. A wrong count would put every later command out of
        // step.
        int count = code == IPC_SEARCH_BUTTON ? 3 : 1;
        for (int i = 0; i < count; i++) {
            uintptr_t w = 0;
            ipcReadFully(ipc_socks[0], &w, sizeof w);
            words.push_back(w);
        }
    }
    return words;
}

// The record's texts are freed along with it, so a literal has to be copied to the heap first.
char *copy(const char *text)
{
    return (char *)checkedStrdup(text);
}

// Makes one block for the array and one for each text, all of which must be gone again when the
// fixture counts.
char **texts(const std::vector<const char *> &items)
{
    char **out = (char **)checkedCalloc(items.size(), sizeof(char *));
    for (size_t k = 0; k < items.size(); k++)
        out[k] = copy(items[k]);
    return out;
}

// Opens the window for a record and returns its frame. The record belongs to the window afterwards
// and goes with it, so tests do not touch it again.
HWND openNotice(NoticeRecord *notice)
{
    // Starts as neither zero nor a likely handle, so a result that was never written does not pass
    // for a failure to open.
    HWND result = (HWND)-1;
    notice->result = &result;
    HEV done = 0;
    DosCreateEventSem(NULL, &done, 0, FALSE);
    createNoticeWindow(notice, done);
    // Waits for no time at all: the semaphore must already be posted when createNoticeWindow
    // returns, and with it the result, which points into this function's frame.
    EXPECT_EQ(DosWaitEventSem(done, 0), 0u);
    DosCloseEventSem(done);
    pmPump(50);
    return result;
}

/* The user's click, and what it sets off handled. */
void press(HWND hwnd)
{
    click(hwnd);
    pmPump(30);
}

/* Catches what would go to the desktop's handler. */
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices finds this by the name "open", so it has to stay a slot taking a QUrl.
    void open(const QUrl &url) { opened.push_back(url.toString().toStdString()); }

public:
    std::vector<std::string> opened;
};

class Notify : public ::testing::Test {
protected:
    void SetUp() override { before = liveBlocks(); }
    void TearDown() override
    {
        // Lets closes still in the queue finish, since their commands and freed blocks count in
        // the checks below.
        pmPump(30);
        EXPECT_TRUE(sentWords().empty());
        EXPECT_EQ(liveBlocks(), before) << "the record or its window's list was not freed";
    }
    LONG before = 0;
};

TEST_F(Notify, AMessageShowsItsTextsAsTheyAreAndItsCloseTellsThread1)
{
    NoticeRecord *n = allocNoticeRecord(NOTICE_MESSAGE, NULL, "<b>Not bold</b>", "a\nb ~c");
    // The record has no title, so the caption comes from the type: 0 gives "Error".
    n->type = 0;
    HWND frame = openNotice(n);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frame), "Error");
    EXPECT_EQ(windowText(frameControl(frame, 1)), "<b>Not bold</b>");
    // A tilde normally marks a mnemonic in Presentation Manager texts; here it has to appear as a
    // character.
    EXPECT_EQ(windowText(frameControl(frame, 2)), "a\nb ~c");
    press(frameControl(frame, 7));
    EXPECT_EQ(sentWords(), (std::vector<uintptr_t>{IPC_NOTIFY_CLOSED, (uintptr_t)frame}));
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
}

TEST_F(Notify, AWithdrawnNoticeClosesWithoutTellingThread1)
{
    HWND frame = openNotice(allocNoticeRecord(NOTICE_MESSAGE, "Note", "Hello", NULL));
    ASSERT_NE(frame, 0u);
    // The value in mp1 tells this close from the user's own. That nothing was sent is checked in
    // TearDown, which finds the channel empty.
    WinPostMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
    pmPump(50);
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
}

TEST_F(Notify, UserInfoMarkupKeepsEveryLabelAndValueText)
{
    NoticeRecord *n = allocNoticeRecord(NOTICE_USERINFO, "Info for bob", "bob", NULL);
    n->count = 4;
    n->labels = texts({"<i>Name", "", "Section <b>", "Note"});
    n->values = texts({"Bob &lt;b&gt; <b>bold</b>", "", "", "<font color=red>red</font><br>x"});
    // Zeroed, so entries 0 and 3 stay ordinary label and value pairs; only the break and the
    // header are marked.
    n->entryKinds = (BYTE *)checkedCalloc(4, 1);
    n->entryKinds[1] = PURPLE_NOTIFY_USER_INFO_ENTRY_SECTION_BREAK;
    n->entryKinds[2] = PURPLE_NOTIFY_USER_INFO_ENTRY_SECTION_HEADER;
    char *markup = userInfoMarkup(n);
    ASSERT_NE(markup, nullptr);
    // Labels are plain text, so <i>Name becomes <<i>Name. Values are HTML: &lt;b&gt; turns into
    // the literal <<b>, the bold tags stay and the font tag is dropped. Only the pairs get a colon
    // after their label.
    EXPECT_STREQ(markup, "STF!<b><<i>Name:</b> Bob <<b> <b>bold</b><br><br><br><b>Section <<b></b><br>"
                         "<b>Note:</b> red<br>x<br>");
    checkedFree(markup);
    HWND frame = openNotice(n);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frame), "Info for bob");
    // Sent rather than posted, so the close has been handled when the call returns and the words
    // can be read without pumping.
    WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, 0, 0);
    EXPECT_EQ(sentWords(), (std::vector<uintptr_t>{IPC_NOTIFY_CLOSED, (uintptr_t)frame}));
}

TEST_F(Notify, SearchResultsListTheRowsAndEachButtonSendsTheChosenRow)
{
    NoticeRecord *n = allocNoticeRecord(NOTICE_SEARCH, "Search", "Found", "Two users");
    n->columns = 2;
    n->columnTitles = texts({"JID", "Name"});
    n->count = 2;
    // Cells lie row by row in one array: with two columns, row 1 begins at index 2, with b@x.
    n->cells = texts({"a@x", "<b>A</b>", "b@x", "B"});
    n->buttons = 2;
    n->buttonLabels = texts({"Add", "IM"});
    HWND frame = openNotice(n);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frameControl(frame, 4)), "JID  |  Name");
    HWND rows = frameControl(frame, 5);
    ASSERT_EQ(LONGFROMMR(WinSendMsg(rows, LM_QUERYITEMCOUNT, 0, 0)), 2);
    char line[64] = "";
    WinSendMsg(rows, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof line), MPFROMP(line));
    EXPECT_STREQ(line, "a@x  |  <b>A</b>");
    WinSendMsg(rows, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    // Buttons are numbered from control 20, so 21 is the one with index 1.
    EXPECT_EQ(windowText(frameControl(frame, 21)), "IM");
    press(frameControl(frame, 21));
    EXPECT_EQ(sentWords(),
              (std::vector<uintptr_t>{IPC_SEARCH_BUTTON, (uintptr_t)frame, 1, 1}));
    EXPECT_TRUE(WinIsWindow(pmTestHab(), frame)) << "a button leaves the results open";
    press(frameControl(frame, 7));
    EXPECT_EQ(sentWords(), (std::vector<uintptr_t>{IPC_NOTIFY_CLOSED, (uintptr_t)frame}));
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters and
// digits.
struct LinkCase {
    const char *name;
    const char *uri;
    bool openable;
};

class NotifyLink : public Notify, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(NotifyLink, OpensOnlyWhenAgreedAndOnlyWebMailOrXmppAddresses)
{
    const LinkCase &c = GetParam();
    UrlCatcher catcher;
    // The schemes that must be refused are caught too, so that one let through by mistake is
    // counted here and not opened on the machine running the test.
    for (const char *scheme : {"http", "https", "mailto", "xmpp", "file", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    NoticeRecord *n = allocNoticeRecord(NOTICE_URI, "Open Link", NULL, NULL);
    n->text = copy(c.uri);
    HWND frame = openNotice(n);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frameControl(frame, 2)), c.uri);
    EXPECT_EQ(WinIsWindowEnabled(frameControl(frame, 8)) != 0, c.openable);
    EXPECT_TRUE(catcher.opened.empty()) << "opened before the user agreed";
    if (c.openable)
        press(frameControl(frame, 8));
    else
        press(frameControl(frame, 7));
    EXPECT_EQ(catcher.opened.size(), c.openable ? 1u : 0u);
    // Asks the function itself as well, without the disabled button in front of it. For an allowed
    // address this opens it a second time, which is why the catcher was counted before.
    EXPECT_FALSE(WinOpenUri(c.uri) && !c.openable);
    EXPECT_EQ(sentWords(), (std::vector<uintptr_t>{IPC_NOTIFY_CLOSED, (uintptr_t)frame}));
    // The handlers point at the local catcher and must be removed before it goes out of scope.
    for (const char *scheme : {"http", "https", "mailto", "xmpp", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

INSTANTIATE_TEST_SUITE_P(
    Links, NotifyLink,
    ::testing::Values(LinkCase{"web", "https://example.org/a?b=<c>", true},
                      LinkCase{"mail", "mailto:bob@example.org", true},
                      LinkCase{"xmpp", "xmpp:bob@example.org?message", true},
                      LinkCase{"file", "file:///etc/passwd", false},
                      LinkCase{"program", "javascript:alert(1)", false},
                      LinkCase{"empty", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

#include "notify_test.moc"
