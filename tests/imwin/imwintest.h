/* Shared fixture of the chat window's tests: libpurple with the program's
 * UI operations; the test's thread is the GUI thread, and "thread 1" is a
 * helper thread that runs one libpurple call under the libpurple lock while
 * the GUI thread dispatches, so that the bridge's handshakes happen as in
 * the program. A stand-in buddy list window (a stack with a container at
 * id 1) hands WM_NEWCONV and WM_WRITECONV to the chat window's functions
 * and keeps one record per buddy. The command channel is a real socket pair
 * whose far end the test reads. */
#ifndef IMWIN_TEST_H
#define IMWIN_TEST_H

#include "internal.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"

#include "bridge.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmlistbox.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "stfviewer.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace imwintest {

/* [SECTION] The command channel */

struct Command {
    ULONG code;
    void *word;            /* IPC_SEND_IM: the IM data (IPC_SEND_CHAT: the chat's); IPC_DESTROY_CONV, IPC_SEND_TYPING: the conversation; IPC_LIST_LOGS: the account */
    uintptr_t state;       /* IPC_SEND_TYPING: TYPING_*; IPC_LIST_LOGS: LOG_OF_* */
    const char *sender;    /* IPC_SEND_IM */
    std::string text;      /* IPC_SEND_IM: the N bytes, their zero included; else the string */
    std::string from;      /* IPC_NOTIFY_LINE: the sender; text holds the line */
};

inline std::vector<Command> &commands()
{
    static std::vector<Command> all;
    return all;
}

/* Reads what the GUI wrote. IPC_DESTROY_CONV is carried out as thread 1
 * would (a chat is left first: the stand-in connection has no server to
 * part from); IPC_SEND_IM, IPC_SEND_CHAT, IPC_SEND_TYPING, IPC_LIST_LOGS
 * and IPC_NOTIFY_LINE are only recorded, their strings freed. */
inline void readCommands()
{
    for (;;) {
        pollfd p = {ipc_socks[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return;
        Command c{0, nullptr, 0, nullptr, {}, {}};
        ASSERT_TRUE(ipcReadHead(ipc_socks[0], &c.code, NULL));
        if (c.code == IPC_SEND_IM || c.code == IPC_SEND_CHAT) {
            ULONG n = 0;
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.sender, sizeof c.sender));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &n, sizeof n));
            c.text.resize(n);
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], c.text.data(), n));
        } else if (c.code == IPC_SEND_TYPING) {
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.state, sizeof c.state));
        } else if (c.code == IPC_DESTROY_CONV) {
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            PurpleLockGuard lock;
            PurpleConversation *conv = (PurpleConversation *)c.word;
            PurpleConvChat *chat = purple_conversation_get_chat_data(conv);
            if (chat && !purple_conv_chat_has_left(chat))
                serv_got_chat_left(purple_conversation_get_gc(conv), purple_conv_chat_get_id(chat));
            purple_conversation_destroy(conv);
        } else if (c.code == IPC_LIST_LOGS) {
            char *name = nullptr, *words = nullptr;
            void *window = nullptr;
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &window, sizeof window));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &name, sizeof name));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.state, sizeof c.state));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &words, sizeof words));
            c.text = name;
            checkedFree(name);
            if (words)
                checkedFree(words);
        } else if (c.code == IPC_NOTIFY_LINE) {
            char *from = nullptr, *line = nullptr;
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &from, sizeof from));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &line, sizeof line));
            c.from = from;
            c.text = line;
            checkedFree(from);
            checkedFree(line);
        } else if (c.code == IPC_SET_CHAT_TOPIC || c.code == IPC_CHAT_MEMBER_IM) {
            char *text = nullptr;
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &text, sizeof text));
            c.text = text;
            checkedFree(text);
        } else {
            ADD_FAILURE() << "unexpected command " << c.code;
            return;
        }
        commands().push_back(c);
    }
}

inline std::vector<Command> commandsOf(ULONG code)
{
    std::vector<Command> out;
    for (const Command &c : commands())
        if (c.code == code)
            out.push_back(c);
    return out;
}

inline void settle(int ms = 60)
{
    pmPumpWith(ms, readCommands);
}

/* The active window once it is the one titled so, or whatever is active
 * after ms: activation goes through the platform's queue and may come a
 * moment after the window that asked for it is shown. */
inline HWND activeWindowTitled(const std::string &title, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (windowText(WinQueryActiveWindow(HWND_DESKTOP)) == title)
            break;
        settle(10);
    }
    return WinQueryActiveWindow(HWND_DESKTOP);
}

/* Runs work on a thread of its own under the libpurple lock, as thread 1
 * runs libpurple, while this thread dispatches. No GLib loop runs here:
 * the node changes the work gathered go over as its dispatch would end. */
inline void onThread1(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        {
            PurpleLockGuard lock;
            work();
            flushNodeChanges();
        }
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000) {
        pmPump(5);
        readCommands();
    }
    EXPECT_TRUE(done) << "thread 1 stayed blocked";
    t.join();
}

/* [SECTION] The stand-in buddy list */

/* The questions of the drops it was handed, in order. */
inline std::vector<std::string> droppedQuestions;
/* Set: each drop is taken as confirmed and sent to thread 1 as the buddy
 * list sends it. */
inline bool sendDrops = false;

inline MRESULT EXPENTRY pmStandInBuddyList(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_NEWCONV:
        handleNewConv(hwnd, (PurpleConversation *)mp1, (HEV)(uintptr_t)mp2);
        return 0;
    case WM_WRITECONV:
        handleWriteConv(hwnd, (WriteConvRecord *)mp1, (HEV)(uintptr_t)mp2);
        return 0;
    case WM_NEWNODE: {
        PurpleBlistNode *node = (PurpleBlistNode *)mp1;
        WindowStackItem *cnr = WinWindowStackFromID(hwnd, BL_ID_CONTAINER);
        if (PURPLE_BLIST_NODE_IS_BUDDY(node) && cnr) {
            BuddyRecord *r = (BuddyRecord *)WinSendMsg(
                cnr->hwnd, CM_ALLOCRECORD, MPFROMLONG(sizeof(BuddyRecord) - sizeof(RECORDCORE)),
                MPFROMLONG(1));
            if (r) {
                r->node = node;
                node->ui_data = r;
                RECORDINSERT ri = {sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 1};
                WinSendMsg(cnr->hwnd, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
            }
        }
        DosPostEventSem((HEV)(uintptr_t)mp2);
        return 0;
    }
    case WM_UPDATEBUDDY:
    case WM_REMOVEBUDDY:
    case WM_XFERADD:
    case WM_XFERDESTROY:
        if (mp2)
            DosPostEventSem((HEV)(uintptr_t)mp2);
        return 0;
    case WM_FILEDROPPED: {
        FileDropRequest *r = (FileDropRequest *)mp1;
        droppedQuestions.push_back(r->question);
        checkedFree(r->question);
        if (sendDrops)
            ipcSendCommand(r->command, 3, (uintptr_t)r->connection, (uintptr_t)r->who,
                           (uintptr_t)r->path);
        else {
            checkedFree(r->path);
            checkedFree(r->who);
        }
        checkedFree(r);
        return 0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline HWND openStandInBuddyList()
{
    WindowStackCreate *list =
        allocWindowStackCreate(1, 0, TRUE, pmStandInBuddyList, 0, 0, 0, nullptr, 0);
    appendToWindowStack(list, WC_CONTAINER, nullptr, WS_VISIBLE, 100, 100, BL_ID_CONTAINER,
                        BL_ID_CONTAINER, BL_ID_CONTAINER, nullptr, nullptr, 0, 32, 9,
                        WSI_PROPORTIONAL);
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, "Buddy List", 0, 0,
                                    0, &client);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 200, 300, SWP_SIZE | SWP_MOVE);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    blistFrameWin = frame;
    blistClientWin = client;
    return frame;
}

/* [SECTION] Helpers */

inline HWND clientOf(PurpleConversation *conv)
{
    PurpleLockGuard lock;
    return (HWND)(uintptr_t)conv->ui_data;
}

/* The lines of a chat window's member list; none without a window. */
inline std::vector<std::string> membersOf(HWND client)
{
    std::vector<std::string> all;
    HWND list = client ? stackControl(client, CHAT_ID_MEMBERS) : 0;
    LONG n = list ? LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) : 0;
    for (LONG i = 0; i < n; i++) {
        char text[8192];
        LONG got = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text),
                                         MPFROMP(text)));
        all.emplace_back(text, got > 0 ? (size_t)got : 0);
    }
    return all;
}

inline void typeText(HWND hwnd, const char *text)
{
    for (QChar c : QString::fromUtf8(text)) {
        if (c.unicode() < 128)
            QTest::keyClick(windowOf(hwnd), (char)c.unicode());
        else
            QTest::sendKeyEvent(QTest::Click, windowOf(hwnd), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
}

/* [SECTION] The chat window's fixture
 *
 * libpurple with the program's UI operations in a folder of its own, a
 * connected IRC account without a network, the stand-in buddy list and
 * the channel's socket pair; register it as a global environment. */

class ImEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        dir = makeUserDir(folder());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(ROVARegister(hab));
        initializeIni(hab);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        blistFrame = openStandInBuddyList();
        PurpleLockGuard lock;
        purple_util_set_user_dir(dir.c_str());
        installUiOps();
        ASSERT_TRUE(purple_core_init(PARLOVI_UI));
        addAccount();
    }
    void TearDown() override
    {
        readCommands();
        WinDestroyWindow(blistFrame);
        blistFrameWin = blistClientWin = 0;
        {
            PurpleLockGuard lock;
            purple_account_set_connection(account, nullptr);
            g_free(connection);
            purple_core_quit();
        }
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        PrfCloseProfile(iniFile);
        iniFile = 0;
        std::string rm = "rm -rf " + dir;
        EXPECT_EQ(system(rm.c_str()), 0);
        /* Every block of the windows came back: creation lists, lines,
         * transcript texts, send buffers, drop requests. */
        expectNoLiveBlocksFrom({"imwin/"});
    }
    std::string dir;
    HWND blistFrame = 0;
    static inline PurpleAccount *account = nullptr;
    static inline PurpleConnection *connection = nullptr;

protected:
    virtual const char *folder() const { return "imwin"; }

    /* Under the lock, once libpurple runs: the buddy list and the account. */
    virtual void addAccount()
    {
        ASSERT_NE(iniFile, 0u);
        os2_new_blist(purple_get_blist());
        /* A connected account without a network: libpurple opens IM
         * conversations only on a connection, and IRC's protocol asks
         * nothing of it when one is closed. */
        account = purple_account_new("me@localhost", "prpl-irc");
        purple_account_set_alias(account, "Me");
        connect();
        purple_prefs_set_bool("/purple/conversations/im/send_typing", FALSE);
        /* Lines without their times, which the tests of times switch on. */
        purple_prefs_set_bool(CONV_TIMES_PREF, FALSE);
        /* No conversation logs: nothing here reads them. */
        purple_prefs_set_bool("/purple/logging/log_ims", FALSE);
    }

    static void connect()
    {
        purple_accounts_add(account);
        connection = g_new0(PurpleConnection, 1);
        connection->prpl = purple_find_prpl("prpl-irc");
        connection->account = account;
        connection->state = PURPLE_CONNECTED;
        purple_account_set_connection(account, connection);
    }
};


inline PurpleAccount *account()
{
    return ImEnvironment::account;
}

class ImWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        commands().clear();
        droppedQuestions.clear();
    }
    void TearDown() override
    {
        for (PurpleConversation *c : open) {
            HWND client = clientOf(c);
            if (client)
                WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
        }
        settle(40);
    }
    /* A conversation that libpurple opens, as when the user double-clicks
     * a buddy: the bridge asks the buddy list, which opens the window, and
     * thread 1 presents it to the user. */
    PurpleConversation *converse(const char *who)
    {
        PurpleConversation *conv = nullptr;
        onThread1([&] {
            conv = purple_conversation_new(PURPLE_CONV_TYPE_IM, account(), who);
            purple_conversation_present(conv);
        });
        EXPECT_NE(conv, nullptr);
        open.push_back(conv);
        settle(30);
        return conv;
    }
    PurpleBuddy *addBuddy(const char *who)
    {
        PurpleBuddy *b = nullptr;
        onThread1([&] {
            b = purple_buddy_new(account(), who, nullptr);
            purple_blist_add_buddy(b, nullptr, nullptr, nullptr);
        });
        return b;
    }
    void removeBuddy(PurpleBuddy *b)
    {
        onThread1([&] { purple_blist_remove_buddy(b); });
    }
    std::vector<PurpleConversation *> open;
};

} // namespace imwintest

#endif
