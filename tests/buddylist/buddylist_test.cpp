// The buddy list window under real input on the offscreen platform: its
// visibility, the filter restored from the profile, the filter buttons'
// images and their effect on the tree, and its destruction, which leaves no
// node pointing at a record. libpurple's node events reach the window as
// the messages thread 1 posts, sent without a semaphore.
#include "buddytest.h"

#include "resourcepriv.h"

#include <QAbstractButton>
#include <QImage>
#include <QTest>
#include <QWindow>

#include <algorithm>

using namespace buddytest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

void forgetStoredFilter()
{
    PrfWriteProfileData(iniFile, "Buddy List", "Buddy Filter", NULL, 0);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.create("alice@localhost/window");
        alice.setConnected(true);
    }
    void TearDown() override
    {
        close();
        clearList();
        alice.destroy();
    }
    void open()
    {
        createBuddyListWin(purple_get_blist());
        ASSERT_NE(blistClientWin.load(), 0u);
        target() = Target{0, nullptr, blistClientWin};
        pmPump(30);
    }
    void close()
    {
        target() = Target{};
        HWND frame = blistFrameWin;
        if (frame)
            WinDestroyWindow(frame);
        pmPump(10);
    }
    BuddyListWindowData *data() { return buddyListData(blistClientWin); }
    HWND control(USHORT id)
    {
        return stackControl(blistClientWin, id);
    }
    HWND container() { return control(BL_ID_CONTAINER); }
    bool frameVisible() { return WinIsWindowVisible(blistFrameWin); }
    /* The image a filter button shows equals pointer `id`. */
    bool buttonShows(USHORT button, ULONG id)
    {
        auto *b = qobject_cast<QAbstractButton *>(pmWidget(control(button)));
        if (!b || !b->text().isEmpty())
            return false;
        QImage shown = b->icon().pixmap(16, 16).toImage();
        QImage wanted = pmPointerIcon(data()->icons[id - BL_FIRST_ICON]).pixmap(16, 16).toImage();
        return !shown.isNull() && shown == wanted;
    }
    void clickButton(USHORT id)
    {
        HWND b = control(id);
        QWidget *w = pmWidget(b);
        QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {},
                          w->mapTo(w->window(), w->rect().center()));
        pmPump(30);
    }
    bool shownOnScreen(void *node)
    {
        pmPump(10);
        BuddyRecord *r = recordOf(node);
        RECTL rcl;
        QUERYRECORDRECT q = {sizeof q, &r->core, CMA_TEXT};
        return r && WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q));
    }

    Account alice;
};

// Created hidden; shown on WM_SETVISBLIST and on libpurple's show
// operation; closing only hides it, with its entries unchanged.
TEST_F(Window, HiddenUntilAskedAndClosingOnlyHides)
{
    PurpleGroup *g = addGroup("Friends");
    open();
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    setStatus(b, "available");
    pmPump(30);
    EXPECT_FALSE(frameVisible());
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
    pmPump(30);
    EXPECT_TRUE(frameVisible());
    std::vector<std::string> before = textsUnder(container(), recordOf(g));
    WinSendMsg(blistClientWin, WM_CLOSE, 0, 0);
    pmPump(30);
    EXPECT_FALSE(frameVisible());
    ASSERT_NE(blistClientWin.load(), 0u) << "closing destroyed it";
    WinPostMsg(blistClientWin, WM_SHOWBLIST, 0, 0);
    pmPump(30);
    EXPECT_TRUE(frameVisible());
    EXPECT_EQ(textsUnder(container(), recordOf(g)), before);
    EXPECT_TRUE(shownOnScreen(b));
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(0), 0);
    pmPump(30);
    EXPECT_FALSE(frameVisible());
}

// The stored filter comes back through the buttons: the five flags set,
// then the clear ones cleared; bits outside them are logged and dropped,
// and the value written back at the end is the filter.
TEST_F(Window, FilterRestoredFromTheProfile)
{
    static const struct {
        bool stored;
        LONG value;
        ULONG filter;
        bool logged;
    } cases[] = {
        {false, 0, 0x1F, false},
        {true, 0x05, 0x05, false},
        {true, 0x25, 0x05, true},
        {true, 0x00, 0x00, false},
        {true, 0x1A, 0x1A, false},
    };
    const std::string line = "Error restoring the filter state (sanity check bounced - bad INI value?).";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        if (c.stored)
            setIniInt(0, c.value);
        else
            forgetStoredFilter();
        LogCapture log;
        log.start();
        open();
        std::string logged = log.stop();
        EXPECT_EQ(data()->filter, c.filter);
        EXPECT_EQ(logged.find(line) != std::string::npos, c.logged);
        for (int k = 0; k < 5; k++) {
            bool set = c.filter & (1u << k);
            EXPECT_TRUE(buttonShows(BL_ID_FILTER_FIRST + k,
                                    set ? BL_ICON_AVAILABLE + k : BL_ICON_FILTER_CLEAR + k))
                << "button " << BL_ID_FILTER_FIRST + k;
        }
        EXPECT_EQ(queryIniInt(0, -1), c.stored ? c.value : -1) << "written before the end";
        close();
        EXPECT_EQ(queryIniInt(0, -1), (LONG)c.filter);
    }
    forgetStoredFilter();
}

// Each button, clicked, flips its flag: its image changes and the buddies
// of its class (and a group left with none shown) disappear; a second
// click brings back the image and the entries.
TEST_F(Window, FilterButtonsFlipImageAndEntries)
{
    forgetStoredFilter();
    PurpleGroup *g = addGroup("Friends");
    PurpleGroup *h = addGroup("Away");
    open();
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
    PurpleBuddy *available = addBuddy(alice.account, "available@localhost", g);
    PurpleBuddy *dnd = addBuddy(alice.account, "dnd@localhost", g);
    PurpleBuddy *offline = addBuddy(alice.account, "offline@localhost", g);
    PurpleBuddy *away = addBuddy(alice.account, "away@localhost", h);
    setStatus(available, "available");
    setStatus(dnd, "dnd");
    setStatus(offline, "offline");
    setStatus(away, "away");
    pmPump(50);
    std::vector<void *> all = {available, dnd, offline, away, g, h};
    for (void *n : all)
        ASSERT_TRUE(shownOnScreen(n));
    static const struct {
        USHORT button;
        std::vector<int> hidden; /* indexes into all */
    } cases[] = {
        {BL_ID_FILTER_FIRST, {0}},
        {BL_ID_FILTER_FIRST + 1, {3, 5}},
        {BL_ID_FILTER_FIRST + 2, {1}},
        {BL_ID_FILTER_FIRST + 3, {}},
        {BL_ID_FILTER_LAST, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        int k = c.button - BL_ID_FILTER_FIRST;
        clickButton(c.button);
        EXPECT_EQ(data()->filter, BLF_ALL & ~(1u << k));
        EXPECT_TRUE(buttonShows(c.button, BL_ICON_FILTER_CLEAR + k));
        for (size_t i = 0; i < all.size(); i++) {
            bool hidden = std::find(c.hidden.begin(), c.hidden.end(), (int)i) != c.hidden.end();
            EXPECT_EQ(shownOnScreen(all[i]), !hidden) << i;
        }
        clickButton(c.button);
        EXPECT_EQ(data()->filter, (ULONG)BLF_ALL);
        EXPECT_TRUE(buttonShows(c.button, BL_ICON_AVAILABLE + k));
        for (void *n : all)
            EXPECT_TRUE(shownOnScreen(n));
    }
    clickButton(BL_ID_FILTER_FIRST);
    clickButton(BL_ID_FILTER_FIRST + 2);
    EXPECT_EQ(queryIniInt(0, -1), -1) << "stored only at the end";
    close();
    EXPECT_EQ(queryIniInt(0, -1), 0x1A);
    forgetStoredFilter();
}

// Destroying the window detaches every record, inserted or not, and the
// list itself: no node is left pointing at a freed record.
TEST_F(Window, DestructionLeavesNoNodePointingAtARecord)
{
    open();
    PurpleGroup *g = addGroup("Friends");
    PurpleGroup *empty = addGroup("Empty");
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    PurpleBuddy *c = addBuddy(alice.account, "carol@localhost", g);
    setStatus(b, "available");
    PurpleBuddy *pending;
    {
        PurpleLockGuard lock;
        pending = purple_buddy_new(alice.account, "pending@localhost", NULL);
    }
    std::vector<void *> nodes = {g, empty, b, c, pending};
    for (void *n : nodes)
        ASSERT_NE(recordOf(n), nullptr);
    EXPECT_FALSE(recordOf(pending)->inserted);
    EXPECT_EQ(purple_get_blist()->ui_data, (gpointer)(uintptr_t)blistClientWin.load());
    LogCapture log;
    log.start();
    WinPostMsg(blistClientWin, WM_DESTROYBLIST, 0, 0);
    pmPump(50);
    std::string logged = log.stop();
    EXPECT_EQ(blistClientWin.load(), 0u);
    EXPECT_EQ(blistFrameWin.load(), 0u);
    for (void *n : nodes)
        EXPECT_EQ(recordOf(n), nullptr);
    EXPECT_EQ(purple_get_blist()->ui_data, nullptr);
    EXPECT_NE(logged.find("Removing buddy list UI data."), std::string::npos);
    EXPECT_NE(logged.find("Removing buddy bob@localhost from container."), std::string::npos);
    {
        PurpleLockGuard lock;
        purple_buddy_destroy(pending);
    }
    // A new window for the same list builds its records from later updates.
    open();
    setStatus(c, "away");
    EXPECT_NE(recordOf(c), nullptr);
    EXPECT_NE(recordOf(g), nullptr);
    EXPECT_EQ(textsUnder(container(), nullptr), (std::vector<std::string>{"Friends"}));
}

/* A stand-in debug window: the lines it was handed, in order. */
std::vector<std::string> linesSeen;

MRESULT EXPENTRY lineRecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_DEBUGTEXT)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    linesSeen.push_back((const char *)mp1);
    checkedFree(mp1);
    return 0;
}

long linesSeenWith(const char *text)
{
    return std::count_if(linesSeen.begin(), linesSeen.end(),
                         [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

// A new node or an update that thread 1 waits for is answered only behind
// the log lines the window wrote while it handled it: thread 1 then cannot
// keep the queue from running empty, and input waiting, while a large
// roster arrives.
TEST_F(Window, NodeMessagesAreAnsweredBehindTheirLogLines)
{
    open();
    PurpleGroup *g = addGroup("Friends");
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    PurpleBuddy *fresh;
    target() = Target{};
    {
        PurpleLockGuard lock;
        fresh = purple_buddy_new(alice.account, "fresh@localhost", NULL);
    }
    ASSERT_TRUE(WinRegisterClass(pmTestHab(), "Line Recorder", lineRecorderProc, 0, 0));
    HWND recorder = WinCreateWindow(HWND_OBJECT, "Line Recorder", NULL, 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                                    NULL, NULL);
    ASSERT_NE(recorder, 0u);
    const struct {
        ULONG msg;
        PurpleBuddy *buddy;
        const char *line;
    } cases[] = {
        {WM_NEWNODE, fresh, "Record created for fresh@localhost."},
        {WM_UPDATEBUDDY, b, "Buddy update received for bob@localhost."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        linesSeen.clear();
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(NULL, &hev, 0, FALSE), (APIRET)NO_ERROR);
        debugHwnd = recorder;
        ASSERT_TRUE(WinPostMsg(blistClientWin, c.msg, MPFROMP(c.buddy), (MPARAM)hev));
        long linesWhenAnswered = -1;
        QMSG q;
        for (int i = 0; i < 200 && linesWhenAnswered < 0; i++) {
            if (!WinPeekMsg(pmTestHab(), &q, 0, 0, 0, PM_REMOVE))
                break;
            WinDispatchMsg(pmTestHab(), &q);
            if (DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN) == NO_ERROR)
                linesWhenAnswered = linesSeenWith(c.line);
        }
        debugHwnd = 0;
        pmPump(20);
        DosCloseEventSem(hev);
        EXPECT_EQ(linesWhenAnswered, 1) << "answered before its line was handled, or never";
    }
    WinDestroyWindow(recorder);
    close();
    PurpleLockGuard lock;
    purple_buddy_destroy(fresh);
}

// The arrow keys work as soon as the list has the focus: it takes the
// cursor on its first entry, and Down moves it to the next.
TEST_F(Window, ArrowKeysMoveTheCursorBeforeAnyClick)
{
    PurpleGroup *g = addGroup("Friends");
    open();
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    PurpleBuddy *c = addBuddy(alice.account, "carol@localhost", g);
    setStatus(b, "available");
    setStatus(c, "available");
    WinPostMsg(blistClientWin, WM_SETVISBLIST, MPFROMLONG(1), 0);
    pmPump(50);
    ASSERT_TRUE(frameVisible());
    QWindow *window = pmWidget(blistFrameWin)->window()->windowHandle();
    window->requestActivate();
    pmPump(50);
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), container()) << "the list does not have the focus";
    auto cursored = [](void *node) { return (recordOf(node)->core.flRecordAttr & CRA_CURSORED) != 0; };
    EXPECT_TRUE(cursored(g)) << "no cursor on the first entry";
    QTest::keyClick(window, Qt::Key_Down);
    pmPump(30);
    EXPECT_FALSE(cursored(g));
    EXPECT_TRUE(cursored(c)) << "Down did not move to the group's first buddy";
    QTest::keyClick(window, Qt::Key_Down);
    pmPump(30);
    EXPECT_TRUE(cursored(b));
}

} // namespace
