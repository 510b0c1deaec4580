// The add-buddy and add-group dialogs under real input: keys typed into
// their fields and spin buttons, clicks on their buttons and on the frame's
// close. Opening and closing with the background menu's items, the account
// and protocol spin buttons in step, the group list ("Buddies" when there
// is none), what Add sends and what thread 1 makes of it, each refusal with
// its box, and the add-group dialog's 128-character limit.
//
// libpurple runs on the test's thread; the commands the dialogs write are
// read from the channel and run by the real dispatcher, as thread 1 would.
#include "internal.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"
#include "servers/logcapture.h"

#include "adddialogs.h"
#include "bridge.h"
#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmmenu.h"
#include "pmprofile.h"
#include "pmspin.h"
#include "purplelock.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <purple.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// These ids are looked up through item(), which searches the client in the fixture's `client`
// member. The same number means different things in the two dialogs: 5 is ACCOUNT here and
// GROUP_DONE below, so `client` must belong to the dialog being tested.
enum { USER = 2, ACCOUNT = 5, PROTOCOL = 6, GROUP = 8, ADD = 10, DONE = 11 };
enum { GROUP_NAME = 2, GROUP_ADD = 4, GROUP_DONE = 5 };

/* [SECTION] The channel: what the dialogs sent, then run by the dispatcher */

struct Sent {
    ULONG code;
    // Copies of the command's texts in argument order: user, account, protocol and group for
    // IPC_NEW_BUDDY, the group's name alone for IPC_NEW_GROUP.
    std::vector<std::string> texts;
};

// Filled by readCommands() and emptied in the fixture's SetUp, so that a test counts its own
// commands and none of an earlier test's.
std::vector<Sent> sent;

// Drains the channel. Each command is first looked at without being taken out, its texts are
// copied into `sent`, and then the real dispatcher reads and runs it. The copy has to come first,
// because the dispatcher takes over the texts the pointers lead to.
void readCommands()
{
    for (;;) {
        // A timeout of 0 makes this a test and not a wait: with nothing in the channel the
        // function returns at once, which is also how the loop ends after the last command.
        pollfd p = {ipc_socks[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return;
        // Big enough for the longer of the two commands, a head and four pointer-sized words.
        unsigned char head[IPC_HEAD_SIZE + 4 * sizeof(uintptr_t)] = {};
        ULONG code = 0;
        // MSG_PEEK leaves the bytes in the socket. Taking them here would make the dispatcher
        // start in the middle of a command.
        ASSERT_EQ(recv(ipc_socks[0], &code, sizeof code, MSG_PEEK), (ssize_t)sizeof code);
        // The number of words is known for these two commands alone. With another code the
        // assertion leaves the function before a wrong length is used.
        ASSERT_TRUE(code == IPC_NEW_BUDDY || code == IPC_NEW_GROUP) << "command " << code;
        size_t words = code == IPC_NEW_BUDDY ? 4 : 1;
        size_t length = IPC_HEAD_SIZE + words * sizeof(uintptr_t);
        // Peeking starts at the first byte again, so `head` holds the code as well as the words. A
        // short count means the command is not complete and fails the test.
        ASSERT_EQ(recv(ipc_socks[0], head, length, MSG_PEEK), (ssize_t)length);
        Sent s{code, {}};
        for (size_t i = 0; i < words; i++) {
            const char *text;
            // The words are addresses within this process. memcpy reads them without needing the
            // byte buffer to be aligned for pointers.
            memcpy(&text, head + IPC_HEAD_SIZE + i * sizeof(uintptr_t), sizeof text);
            // A std::string must not be made from a null pointer, so a null argument is recorded
            // as a visible "(null)" that no expectation matches.
            s.texts.push_back(text ? text : "(null)");
        }
        sent.push_back(s);
        PurpleLockGuard lock;
        // This takes the command out of the socket and carries it out. Without it the next turn
        // would peek at the same command again.
        plv_communicate_to_thread1(NULL, ipc_socks[0], PURPLE_INPUT_READ);
    }
}

// Pumps window messages with readCommands() as the work to do meanwhile. A click's command reaches
// `sent` and libpurple through this pumping, so a test must settle before it checks either of
// them.
void settle(int ms = 60)
{
    pmPumpWith(ms, readCommands);
}

/* [SECTION] The buddy list the dialogs belong to: a window stack whose data
 * is a BuddyListWindowData with the program's background menu */

MRESULT EXPENTRY standInProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The dialogs need the window's data and menu and no behaviour of its own, so the default
    // procedure answers everything.
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// `data` points into the window stack's own user data. It is borrowed: close() forgets the pointer
// and does not free it, and nothing may use it after the frame has gone.
struct BuddyList {
    HWND frame = 0;
    HWND client = 0;
    BuddyListWindowData *data = nullptr;

    void open()
    {
        WindowStackCreate *list = allocWindowStackCreate(0, sizeof(BuddyListWindowData), TRUE,
                                                         standInProc, 8, 8, 0, nullptr, 0);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Buddy List", 0, 0, 0,
                                   &client);
        ASSERT_NE(frame, 0u);
        // The client takes up the stack here. The user data is filled in afterwards, through the
        // pointer kept from the same stack.
        WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
        data = (BuddyListWindowData *)list->userData;
        // The menu holds the items the tests ask about: 1004 opens the add-buddy dialog, 1005 the
        // add-group dialog, and 1006 belongs to neither.
        data->hwndMenuBackground = WinLoadMenu(client, NULLHANDLE, 1000);
        ASSERT_NE(data->hwndMenuBackground, 0u);
        // These globals are how the program knows that a buddy list window exists. A closing
        // dialog leaves the list's data alone once they are zero.
        blistFrameWin = frame;
        blistClientWin = client;
    }
    // The handles are cleared first, so that code run by the destruction finds no buddy list. The
    // menu goes next, while `data` can still be read, and the frame last. The checks let this work
    // after an open() that failed half way.
    void close()
    {
        blistFrameWin = blistClientWin = 0;
        if (data && data->hwndMenuBackground)
            WinDestroyWindow(data->hwndMenuBackground);
        if (frame)
            WinDestroyWindow(frame);
        frame = client = 0;
        data = nullptr;
    }
    // The menu answers with the item's attributes masked to MIA_DISABLED, so a clear bit means
    // enabled. TRUE beside the id extends the search to submenus.
    bool itemEnabled(USHORT id)
    {
        return !(LONGFROMMR(WinSendMsg(data->hwndMenuBackground, MM_QUERYITEMATTR,
                                       MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                 MIA_DISABLED);
    }
};

/* [SECTION] The environment */

class Environment : public ::testing::Environment {
public:
    // The order matters: the memory checker starts before the dialogs allocate anything, the
    // channel exists before a command can be sent, and libpurple gets its user directory and UI
    // operations before its core starts, as it uses both while starting.
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        // Both ends stay in this process. Commands come out at ipc_socks[0], where readCommands()
        // and the dispatcher read them.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        userDir = makeUserDir("adddialogs");
        ASSERT_EQ(chdir(userDir.c_str()), 0);
        initializeIni(hab);
        // Held to the end of SetUp, since the calls below all work on libpurple's state.
        PurpleLockGuard lock;
        purple_util_set_user_dir(userDir.c_str());
        installUiOps();
        ASSERT_TRUE(purple_core_init(PARLOVI_UI));
        /* libpurple's list was made while no buddy list window exists, and
         * stays unbound: its node events are only logged, since nothing here
         * could answer a handshake. */
    }
    void TearDown() override
    {
        {
            // The inner block gives the lock back as soon as libpurple has quit, before the
            // channel and the profile are closed.
            PurpleLockGuard lock;
            purple_core_quit();
        }
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        if (iniFile)
            PrfCloseProfile(iniFile);
        iniFile = 0;
        // The directory is removed after libpurple has quit, because quitting can still write
        // pending settings into it.
        std::string rm = "rm -rf " + userDir;
        EXPECT_EQ(system(rm.c_str()), 0);
        /* Every copy the dialogs made was freed, by them or by thread 1. */
        expectNoLiveBlocksFrom({"adddialogs.cpp"});
    }
    std::string userDir;
};

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

/* [SECTION] Input helpers */

/* The user's click, and what it sets off handled. */
void press(HWND hwnd)
{
    click(hwnd);
    settle(20);
}

/* Keys to whatever has the focus in hwnd's window. */
void typeKeys(HWND hwnd, const std::string &keys)
{
    // There is no click here, so the keys go to the control that already has the focus. Tests rely
    // on this to show that a dialog opens with its field ready for typing, and that clearField()
    // leaves the focus where it clicked.
    for (char k : keys)
        QTest::keyClick(windowOf(hwnd), k);
    settle(20);
}

// Clicks for the focus, selects the whole text with Ctrl+A and deletes it. The field keeps the
// focus, so typeKeys() can follow directly.
void clearField(HWND hwnd)
{
    press(hwnd);
    QTest::keyClick(windowOf(hwnd), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(windowOf(hwnd), Qt::Key_Delete);
    settle(20);
}

// Sends a key `times` times to the window hwnd lies in. As with typeKeys(), the focus decides
// which control receives it, so click the control first unless it already has the focus.
void press(HWND hwnd, Qt::Key key, int times = 1)
{
    for (int i = 0; i < times; i++)
        QTest::keyClick(windowOf(hwnd), key);
    settle(20);
}

std::string textOf(HWND hwnd)
{
    // Longer than the texts these tests type, the 130-character names included, so a shortened
    // result comes from the field and not from this buffer.
    char buf[1100] = "";
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

// `shown` stays false until a box has been found and read, which separates "no box came" from a
// box with empty texts.
struct BoxSeen {
    bool shown = false;
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Message boxes are recognised by their object name among the visible top-level widgets. The
// result is null while none is open.
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

/* Once the next box is open: notes what it shows and presses Enter. */
void answerNextBox(BoxSeen *seen)
{
    // Call this before the action that opens the box. The function lives on the heap so that it
    // can schedule itself again after this call has returned. `seen` is written later, from a
    // timer, and must stay alive until then.
    auto *poll = new std::function<void()>;
    *poll = [seen, poll] {
        QMessageBox *box = openBox();
        if (!box) {
            // No box yet, so look again in 10 ms. The timer keeps its own copy of the function,
            // and that copy still refers to the one on the heap.
            QTimer::singleShot(10, *poll);
            return;
        }
        // Everything is noted before the key is sent, because Enter closes the box.
        seen->shown = true;
        seen->title = box->windowTitle().toStdString();
        seen->text = box->text().toStdString();
        seen->icon = box->icon();
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        // Freed in a later turn of the event loop, once this callback has finished.
        QTimer::singleShot(0, [poll] { delete poll; });
    };
    QTimer::singleShot(10, *poll);
}

/* [SECTION] libpurple's accounts and groups */

PurpleAccount *addAccount(const char *name, const char *protocolId)
{
    PurpleLockGuard lock;
    PurpleAccount *a = purple_account_new(name, protocolId);
    // libpurple's account list owns the account from here on. The returned pointer is good until
    // clearLibpurple() deletes it at the end of the test.
    purple_accounts_add(a);
    return a;
}

void addGroup(const char *name)
{
    PurpleLockGuard lock;
    // With NULL for the place, the group goes to the front of the list. Adding "Family" and then
    // "Work" gives Work, Family.
    purple_blist_add_group(purple_group_new(name), NULL);
}

bool groupExists(const std::string &name)
{
    PurpleLockGuard lock;
    return purple_find_group(name.c_str()) != nullptr;
}

/* The group of the account's buddy, "" when there is no such buddy. */
std::string groupOfBuddy(PurpleAccount *account, const char *name)
{
    // The search is within one account, so a buddy of the same name under another account does not
    // count. The group's name is copied into the result while the lock is still held.
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_find_buddy(account, name);
    return b ? purple_group_get_name(purple_buddy_get_group(b)) : "";
}

// Empties libpurple for the next test, working from the inside out: buddies, then their group,
// then the accounts.
void clearLibpurple()
{
    PurpleLockGuard lock;
    // The root is read again on each turn, since removing a group changes the head of the list.
    // The loop ends when no group is left.
    while (PurpleBlistNode *group = purple_blist_get_root()) {
        for (PurpleBlistNode *contact = group->child; contact;) {
            // Taken before the buddies go: libpurple removes a contact together with its last
            // buddy, after which contact->next can no longer be read.
            PurpleBlistNode *nextContact = contact->next;
            for (PurpleBlistNode *b = contact->child; b;) {
                // Saved for the same reason, as removing the buddy frees the node.
                PurpleBlistNode *nextBuddy = b->next;
                purple_blist_remove_buddy((PurpleBuddy *)b);
                b = nextBuddy;
            }
            contact = nextContact;
        }
        // libpurple refuses to remove a group that still has children. Had the buddies not gone
        // first, the root would stay and the loop would not end.
        purple_blist_remove_group((PurpleGroup *)group);
    }
    // Deleting an account takes it out of the list, so the head is fetched anew until it is null.
    while (GList *l = purple_accounts_get_all())
        purple_accounts_delete((PurpleAccount *)l->data);
}

/* [SECTION] The fixture: a buddy list and the dialog opened from it */

class AddDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        sent.clear();
        blist.open();
    }
    void TearDown() override
    {
        // Dialogs still open are destroyed before the buddy list, because closing one enables its
        // menu item and clears its frame in the list's data. A test that ends the list itself must
        // set these fields to 0.
        if (blist.data) {
            if (blist.data->hwndNewBuddyFrame)
                WinDestroyWindow(blist.data->hwndNewBuddyFrame);
            if (blist.data->hwndNewGroupFrame)
                WinDestroyWindow(blist.data->hwndNewGroupFrame);
        }
        blist.close();
        // Handles what the closing windows left behind, and runs commands still in the channel,
        // before libpurple is emptied.
        settle();
        clearLibpurple();
    }

    // Needs an account in libpurple beforehand: without one the dialog does not open and the
    // assertion fails.
    void openBuddyDialog()
    {
        frame = createAddBuddyDialog(blist.data);
        ASSERT_NE(frame, 0u);
        client = WinWindowFromID(frame, FID_CLIENT);
        settle();
    }
    void openGroupDialog()
    {
        frame = createAddGroupDialog(blist.data);
        ASSERT_NE(frame, 0u);
        client = WinWindowFromID(frame, FID_CLIENT);
        settle();
    }
    // Gives 0 when the client's stack has no item with this id.
    HWND item(USHORT id)
    {
        WindowStackItem *i = WinWindowStackFromID(client, id);
        return i ? i->hwnd : 0;
    }
    std::string text(USHORT id) { return textOf(item(id)); }
    // Collects a spin button's values by stepping Up until the first one comes round again. From
    // "Family" the steps give Friends, Work and Family, so three values are returned; a single
    // value comes back after one step. The values must differ from one another, and the limit of
    // 20 ends the loop if the first never returns.
    std::vector<std::string> spinValues(USHORT id)
    {
        std::vector<std::string> out;
        press(item(id));
        std::string first = text(id);
        do {
            out.push_back(text(id));
            press(item(id), Qt::Key_Up);
        } while (text(id) != first && out.size() < 20);
        return out;
    }
    bool isOpen() { return WinIsWindow(0, frame); }

    BuddyList blist;
    HWND frame = 0;
    HWND client = 0;
};

// [SECTION] Opening and closing

struct DialogCase {
    const char *name;
    HWND (*create)(BuddyListWindowData *);
    const char *title;
    USHORT menuItem;
    USHORT otherItem;
    USHORT field;
    // Says which field of the buddy list's data holds this dialog's frame, so that one test body
    // can check either dialog with data->*frameField.
    HWND BuddyListWindowData::*frameField;
};

// The two menu items change places between the rows: what is one dialog's own item must stay
// enabled while the other dialog is open.
const DialogCase dialogCases[] = {
    {"AddBuddy", createAddBuddyDialog, "Add new buddies...", 1004, 1005, USER,
     &BuddyListWindowData::hwndNewBuddyFrame},
    {"AddGroup", createAddGroupDialog, "Add new groups...", 1005, 1004, GROUP_NAME,
     &BuddyListWindowData::hwndNewGroupFrame},
};

class EitherDialog : public AddDialogs, public ::testing::WithParamInterface<DialogCase> {
protected:
    // The account is there for the add-buddy dialog, which does not open without one. The
    // add-group dialog merely ignores it.
    void open()
    {
        addAccount("alice@localhost/parlovi", "prpl-jabber");
        frame = GetParam().create(blist.data);
        ASSERT_NE(frame, 0u);
        client = WinWindowFromID(frame, FID_CLIENT);
        settle();
    }
};

TEST_P(EitherDialog, OpensTitledWithTheFocusInItsFieldAndItsMenuItemDisabled)
{
    const DialogCase &c = GetParam();
    ASSERT_TRUE(blist.itemEnabled(c.menuItem));
    open();
    EXPECT_EQ(textOf(frame), c.title);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(blist.data->*c.frameField, frame);
    EXPECT_FALSE(blist.itemEnabled(c.menuItem));
    EXPECT_TRUE(blist.itemEnabled(c.otherItem));
    EXPECT_TRUE(blist.itemEnabled(1006));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item(c.field));
    // Typed without a click, which shows that the focus reported above really receives the keys.
    typeKeys(item(c.field), "typed");
    EXPECT_EQ(text(c.field), "typed");
}

TEST_P(EitherDialog, ASecondOpeningLeavesTheOpenDialogAsItIs)
{
    const DialogCase &c = GetParam();
    open();
    typeKeys(item(c.field), "kept");
    LogCapture log;
    log.start();
    // The refusal is a 0 result and a line in the log. The frame already noted, its text and the
    // disabled menu item must all survive it.
    EXPECT_EQ(c.create(blist.data), 0u);
    std::string logged = log.stop();
    EXPECT_NE(logged.find(std::string("New ") + (c.menuItem == 1004 ? "buddy" : "group") +
                          " window was already opened, but menu item was not disabled!\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(blist.data->*c.frameField, frame);
    EXPECT_EQ(text(c.field), "kept");
    EXPECT_FALSE(blist.itemEnabled(c.menuItem));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EitherDialog, ::testing::ValuesIn(dialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

enum class Closing { Done, FrameClose, Destroy };

struct ClosingCase {
    DialogCase dialog;
    Closing how;
    // Used with Closing::Done alone; the rows that close in another way leave it 0.
    USHORT doneId;
    const char *name;
};

class ClosingDialog : public AddDialogs, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingDialog, EnablesTheMenuItemAgainAndForgetsTheFrame)
{
    const ClosingCase &c = GetParam();
    addAccount("alice@localhost/parlovi", "prpl-jabber");
    frame = c.dialog.create(blist.data);
    ASSERT_NE(frame, 0u);
    client = WinWindowFromID(frame, FID_CLIENT);
    settle();
    ASSERT_FALSE(blist.itemEnabled(c.dialog.menuItem));
    // The three ways end in the same state, so the enabling of the menu item and the clearing of
    // the frame cannot depend on the Done button being pressed.
    switch (c.how) {
    case Closing::Done: press(item(c.doneId)); break;
    case Closing::FrameClose: windowOf(frame)->close(); break;
    case Closing::Destroy: WinDestroyWindow(frame); break;
    }
    settle();
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(blist.itemEnabled(c.dialog.menuItem));
    EXPECT_EQ(blist.data->*c.dialog.frameField, 0u);
    // Closing is not adding: nothing may have been sent.
    EXPECT_TRUE(sent.empty());
    /* And it opens again. */
    frame = c.dialog.create(blist.data);
    EXPECT_NE(frame, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClosingDialog,
    ::testing::Values(ClosingCase{dialogCases[0], Closing::Done, DONE, "BuddyByDone"},
                      ClosingCase{dialogCases[0], Closing::FrameClose, 0, "BuddyByFrameClose"},
                      ClosingCase{dialogCases[0], Closing::Destroy, 0, "BuddyByDestroy"},
                      ClosingCase{dialogCases[1], Closing::Done, GROUP_DONE, "GroupByDone"},
                      ClosingCase{dialogCases[1], Closing::FrameClose, 0, "GroupByFrameClose"},
                      ClosingCase{dialogCases[1], Closing::Destroy, 0, "GroupByDestroy"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AddDialogs, WithoutAccountsTheBuddyDialogDoesNotOpen)
{
    LogCapture log;
    log.start();
    EXPECT_EQ(createAddBuddyDialog(blist.data), 0u);
    std::string logged = log.stop();
    EXPECT_NE(logged.find("Requested to add a new buddy through the popup menu.\n"), std::string::npos);
    EXPECT_NE(logged.find("Unable to retrieve the list of active accounts from libpurple!\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(blist.data->hwndNewBuddyFrame, 0u);
    // The failed opening must not leave the item disabled, or the user could not try again after
    // setting up an account.
    EXPECT_TRUE(blist.itemEnabled(1004));
    /* The group dialog needs no account. */
    EXPECT_NE(createAddGroupDialog(blist.data), 0u);
}

TEST_F(AddDialogs, ClosingAfterTheBuddyListHasGoneTouchesNoBuddyListData)
{
    addAccount("alice@localhost/parlovi", "prpl-jabber");
    HWND buddyFrame = createAddBuddyDialog(blist.data);
    HWND groupFrame = createAddGroupDialog(blist.data);
    ASSERT_NE(buddyFrame, 0u);
    ASSERT_NE(groupFrame, 0u);
    settle();
    /* The buddy list window ends: its handles are cleared and its menu
     * destroyed, while its data still holds the dialogs' frames. */
    blistFrameWin = blistClientWin = 0;
    WinDestroyWindow(blist.data->hwndMenuBackground);
    // item() looks in `client`, so it is pointed at each dialog in turn, the buddy dialog first.
    client = WinWindowFromID(buddyFrame, FID_CLIENT);
    press(item(DONE));
    client = WinWindowFromID(groupFrame, FID_CLIENT);
    press(item(GROUP_DONE));
    settle();
    EXPECT_FALSE(WinIsWindow(0, buddyFrame));
    EXPECT_FALSE(WinIsWindow(0, groupFrame));
    // The old frame handles being still there is the proof: a dialog that had touched the list's
    // data would have set them to 0.
    EXPECT_EQ(blist.data->hwndNewBuddyFrame, buddyFrame);
    EXPECT_EQ(blist.data->hwndNewGroupFrame, groupFrame);
    // Cleared by hand, as the windows and the menu are already destroyed and TearDown would
    // otherwise destroy them again.
    blist.data->hwndNewBuddyFrame = blist.data->hwndNewGroupFrame = 0;
    blist.data->hwndMenuBackground = 0;
}

TEST_F(AddDialogs, TabWalksTheBuddyDialogInItsOrder)
{
    addAccount("alice@localhost/parlovi", "prpl-jabber");
    openBuddyDialog();
    // USER stands at both ends, so the seven entries make six Tab steps and the last one, from
    // DONE, has to come back to the first field.
    const USHORT ring[] = {USER, ACCOUNT, PROTOCOL, GROUP, ADD, DONE, USER};
    for (size_t i = 0; i + 1 < G_N_ELEMENTS(ring); i++) {
        ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), item(ring[i])) << "step " << i;
        press(item(ring[i]), Qt::Key_Tab);
    }
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item(USER));
    QTest::keyClick(windowOf(item(USER)), Qt::Key_Backtab, Qt::ShiftModifier);
    settle(20);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), item(DONE));
}

// [SECTION] The add-buddy dialog's spin buttons

struct Account3 {
    const char *name;
    const char *protocol;
};
// The names and protocols all differ, so a protocol that lagged behind its account would show. The
// position in this table is also the expected index in both spin buttons.
const Account3 threeAccounts[] = {
    {"alice@localhost/parlovi", "prpl-jabber"},
    {"alice", "prpl-irc"},
    {"alice-aim", "prpl-aim"},
};

struct StepCase {
    const char *name;
    std::vector<Qt::Key> keys;
    int index;
};

class AccountSpin : public AddDialogs, public ::testing::WithParamInterface<StepCase> {};

TEST_P(AccountSpin, TheProtocolFollowsTheAccount)
{
    for (const Account3 &a : threeAccounts)
        addAccount(a.name, a.protocol);
    openBuddyDialog();
    EXPECT_EQ(text(ACCOUNT), threeAccounts[0].name);
    EXPECT_EQ(text(PROTOCOL), threeAccounts[0].protocol);
    // The dialog opens with the focus in the user field, so the account spin button needs a click
    // before it gets keys.
    press(item(ACCOUNT));
    for (Qt::Key k : GetParam().keys)
        press(item(ACCOUNT), k);
    const Account3 &expected = threeAccounts[GetParam().index];
    EXPECT_EQ(text(ACCOUNT), expected.name);
    EXPECT_EQ(text(PROTOCOL), expected.protocol);
    // Asked without a text buffer, the spin button gives the index of its value, and
    // SPBQ_DONOTUPDATE keeps the question from changing what is shown. The index shows that the
    // protocol button really moved with the account.
    LONG protocolIndex = (LONG)LONGFROMMR(
        WinSendMsg(item(PROTOCOL), SPBM_QUERYVALUE, 0, MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
    EXPECT_EQ(protocolIndex, GetParam().index);
}

// All rows start at index 0 of three. Three times Up goes 1, 2 and round to 0; one Down goes
// straight to 2; Up, Up, Down goes 1, 2, 1. Page Up moves one step, as Up does.
INSTANTIATE_TEST_SUITE_P(
    Keys, AccountSpin,
    ::testing::Values(StepCase{"UpOnce", {Qt::Key_Up}, 1},
                      StepCase{"UpTwice", {Qt::Key_Up, Qt::Key_Up}, 2},
                      StepCase{"UpPastTheEnd", {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}, 0},
                      StepCase{"DownWraps", {Qt::Key_Down}, 2},
                      StepCase{"UpThenDown", {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}, 1},
                      StepCase{"PageUp", {Qt::Key_PageUp}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

struct GroupsCase {
    const char *name;
    std::vector<const char *> added;
    std::vector<std::string> listed; /* libpurple's order: a new group goes first */
    // The order in which Up steps through the values, beginning with the one shown first. It is
    // the reverse of `listed`: Work, Friends, Family in the list is offered as Family, Friends,
    // Work.
    std::vector<std::string> offered;
};

std::vector<std::string> groupsInListOrder()
{
    PurpleLockGuard lock;
    std::vector<std::string> out;
    // The nodes at the top level of libpurple's list are groups, which is why the cast needs no
    // check.
    for (PurpleBlistNode *n = purple_blist_get_root(); n; n = n->next)
        out.push_back(purple_group_get_name((PurpleGroup *)n));
    return out;
}

class GroupSpin : public AddDialogs, public ::testing::WithParamInterface<GroupsCase> {};

TEST_P(GroupSpin, OffersTheGroupsOfTheBuddyList)
{
    addAccount("alice@localhost/parlovi", "prpl-jabber");
    for (const char *g : GetParam().added)
        addGroup(g);
    // Checks the starting point first, so that a change in libpurple's own order is not mistaken
    // for a fault of the dialog.
    ASSERT_EQ(groupsInListOrder(), GetParam().listed);
    openBuddyDialog();
    EXPECT_EQ(spinValues(GROUP), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GroupSpin,
    ::testing::Values(GroupsCase{"NoGroupGivesBuddies", {}, {}, {"Buddies"}},
                      GroupsCase{"OneGroup", {"Friends"}, {"Friends"}, {"Friends"}},
                      GroupsCase{"ThreeGroupsInReverseListOrder", {"Family", "Friends", "Work"},
                                 {"Work", "Friends", "Family"}, {"Family", "Friends", "Work"}}),
    [](const auto &info) { return std::string(info.param.name); });

// [SECTION] Adding a buddy

TEST_F(AddDialogs, AddSendsTheFourTextsAndThread1AddsTheBuddy)
{
    for (const Account3 &a : threeAccounts)
        addAccount(a.name, a.protocol);
    addGroup("Friends");
    openBuddyDialog();
    typeKeys(item(USER), "bob");
    press(item(ACCOUNT));
    // One step Up goes from the first account to the second, "alice" with prpl-irc. The command
    // must then carry this pair and not the one the dialog opened with.
    press(item(ACCOUNT), Qt::Key_Up);
    press(item(ADD));
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, (ULONG)IPC_NEW_BUDDY);
    EXPECT_EQ(sent[0].texts, (std::vector<std::string>{"bob", "alice", "prpl-irc", "Friends"}));
    PurpleAccount *irc;
    {
        PurpleLockGuard lock;
        irc = purple_accounts_find("alice", "prpl-irc");
    }
    // Looking under the IRC account shows that the protocol was used too, since a first account
    // whose name also begins with alice exists.
    EXPECT_EQ(groupOfBuddy(irc, "bob"), "Friends");
    /* The dialog stays, its fields as they were. */
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(text(USER), "bob");
    EXPECT_EQ(text(ACCOUNT), "alice");
    EXPECT_EQ(text(PROTOCOL), "prpl-irc");
    EXPECT_EQ(text(GROUP), "Friends");
}

TEST_F(AddDialogs, ATypedNewGroupIsSentAndThread1CreatesIt)
{
    PurpleAccount *alice = addAccount("alice@localhost/parlovi", "prpl-jabber");
    openBuddyDialog();
    ASSERT_EQ(text(GROUP), "Buddies");
    typeKeys(item(USER), "carol@localhost");
    // The field already holds "Buddies". Without clearing it the typed name would be added to that
    // text.
    clearField(item(GROUP));
    typeKeys(item(GROUP), "Colleagues");
    press(item(ADD));
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].texts[3], "Colleagues");
    EXPECT_TRUE(groupExists("Colleagues"));
    EXPECT_EQ(groupOfBuddy(alice, "carol@localhost"), "Colleagues");
}

TEST_F(AddDialogs, TheUserIdIsNotCutAtThirtyTwoCharacters)
{
    PurpleAccount *alice = addAccount("alice@localhost/parlovi", "prpl-jabber");
    openBuddyDialog();
    const std::string longId = "someone.with.a.long.name@conference.example.org";
    // The id has 47 characters. The check keeps the test meaningful should somebody shorten it.
    ASSERT_GT(longId.size(), 32u);
    typeKeys(item(USER), longId);
    press(item(ADD));
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].texts[0], longId);
    // No group existed, so thread 1 has also created the "Buddies" that the dialog offered.
    EXPECT_EQ(groupOfBuddy(alice, longId.c_str()), "Buddies");
}

TEST_F(AddDialogs, ATypedGroupHoldsAtMost128CharactersAndIsSentWhole)
{
    PurpleAccount *alice = addAccount("alice@localhost/parlovi", "prpl-jabber");
    openBuddyDialog();
    std::string typed;
    // The letters run through the alphabet, so the cut can be seen: of 130 characters the 128th is
    // X, and the Y and Z after it must be dropped.
    for (int i = 0; i < 130; i++)
        typed += (char)('A' + i % 26);
    const std::string kept = typed.substr(0, 128);
    typeKeys(item(USER), "erin@localhost");
    clearField(item(GROUP));
    typeKeys(item(GROUP), typed);
    EXPECT_EQ(text(GROUP), kept);
    press(item(ADD));
    settle();
    ASSERT_EQ(sent.size(), 1u);
    // Compared with the kept text and not with the typed one. The limit belongs to the field, and
    // what the field holds must pass through the command and into libpurple without further loss.
    EXPECT_EQ(sent[0].texts[3], kept);
    EXPECT_EQ(groupOfBuddy(alice, "erin@localhost"), kept);
}

TEST_F(AddDialogs, AddTwiceSendsTwoCommands)
{
    addAccount("alice@localhost/parlovi", "prpl-jabber");
    openBuddyDialog();
    typeKeys(item(USER), "dave@localhost");
    press(item(ADD));
    press(item(ADD));
    settle();
    // The dialog does not hold back a repeated Add. Both presses send the same four texts, even
    // though the buddy exists by the second.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].texts, sent[1].texts);
    EXPECT_TRUE(isOpen());
}

struct RefusalCase {
    const char *name;
    const char *accountName;
    const char *protocol;
    const char *user;
    // Empties the group field, which is otherwise never empty: with no groups in libpurple it
    // shows "Buddies".
    bool clearGroup;
    const char *text;
};

class BuddyRefusal : public AddDialogs, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BuddyRefusal, ShowsItsBoxSendsNothingAndKeepsTheFields)
{
    const RefusalCase &c = GetParam();
    addAccount(c.accountName, c.protocol);
    openBuddyDialog();
    if (*c.user)
        typeKeys(item(USER), c.user);
    if (c.clearGroup)
        clearField(item(GROUP));
    // Read after the clearing, so the later comparison expects "" in the EmptyGroup row and
    // "Buddies" in the others.
    std::string group = text(GROUP);
    BoxSeen box;
    // Must come before the press. The box waits for an answer, and the timer set here is what
    // gives it.
    answerNextBox(&box);
    press(item(ADD));
    // Longer than usual, to leave room for the 10 ms polling, the Enter key and the closing of the
    // box.
    settle(200);
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Add a new buddy...");
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(text(USER), c.user);
    EXPECT_EQ(text(ACCOUNT), c.accountName);
    EXPECT_EQ(text(PROTOCOL), c.protocol);
    EXPECT_EQ(text(GROUP), group);
}

// One thing is wrong in each row and the rest is filled in, so the text shown tells which check
// refused. An empty account name and an empty protocol share one message.
INSTANTIATE_TEST_SUITE_P(
    Fields, BuddyRefusal,
    ::testing::Values(
        RefusalCase{"EmptyUserId", "alice@localhost/parlovi", "prpl-jabber", "", false,
                    "You must specify the buddy's name!"},
        RefusalCase{"EmptyAccountName", "", "prpl-jabber", "bob", false,
                    "You must specify a valid account!"},
        RefusalCase{"EmptyProtocol", "alice@localhost/parlovi", "", "bob", false,
                    "You must specify a valid account!"},
        RefusalCase{"EmptyGroup", "alice@localhost/parlovi", "prpl-jabber", "bob", true,
                    "You must specify a valid group!"}),
    [](const auto &info) { return std::string(info.param.name); });

// [SECTION] Adding a group

TEST_F(AddDialogs, TheGroupNameHoldsAtMost128Characters)
{
    openGroupDialog();
    std::string typed;
    // As with the typed group above: the 128th character is x, and the y and z that follow must
    // not get into the field.
    for (int i = 0; i < 130; i++)
        typed += (char)('a' + i % 26);
    typeKeys(item(GROUP_NAME), typed);
    EXPECT_EQ(text(GROUP_NAME), typed.substr(0, 128));
    press(item(GROUP_ADD));
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, (ULONG)IPC_NEW_GROUP);
    EXPECT_EQ(sent[0].texts[0], typed.substr(0, 128));
    EXPECT_TRUE(groupExists(typed.substr(0, 128)));
}

TEST_F(AddDialogs, AddGroupSendsEachPressAndStaysOpen)
{
    openGroupDialog();
    typeKeys(item(GROUP_NAME), "Friends");
    press(item(GROUP_ADD));
    press(item(GROUP_ADD));
    settle();
    // The second press is sent too, though "Friends" exists by then. The dialog does not compare
    // the name with libpurple's list.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].texts, std::vector<std::string>{"Friends"});
    EXPECT_EQ(sent[1].texts, std::vector<std::string>{"Friends"});
    EXPECT_TRUE(groupExists("Friends"));
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(text(GROUP_NAME), "Friends");
}

TEST_F(AddDialogs, AnEmptyGroupNameIsRefused)
{
    openGroupDialog();
    BoxSeen box;
    // Set up ahead of the press, as in the buddy refusals, because the box needs its answer while
    // it is open.
    answerNextBox(&box);
    press(item(GROUP_ADD));
    settle(200);
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Add a new group...");
    EXPECT_EQ(box.text, "You must specify the group's name!");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(isOpen());
}

} // namespace
