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

#include "bridge.h"
#include "debug.h"
#include "imwin.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmprofile.h"
#include "purplelock.h"
#include "stfviewer.h"
#include "windowstacks.h"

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
    void *word;            /* IPC_SEND_IM: the IM data (IPC_SEND_CHAT: the chat's); else the conversation */
    const char *sender;    /* IPC_SEND_IM */
    std::string text;      /* IPC_SEND_IM: the N bytes, their zero included; else the string */
};

inline std::vector<Command> &commands()
{
    static std::vector<Command> all;
    return all;
}

/* Reads what the GUI wrote. IPC_DESTROY_CONV is carried out as thread 1
 * would (a chat is left first: the stand-in connection has no server to
 * part from); the rest is only recorded, its strings freed. */
inline void readCommands()
{
    for (;;) {
        pollfd p = {ipc_socks[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return;
        Command c{0, nullptr, nullptr, {}};
        ASSERT_TRUE(ipcReadHead(ipc_socks[0], &c.code, NULL));
        if (c.code == IPC_SEND_IM || c.code == IPC_SEND_CHAT) {
            ULONG n = 0;
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.sender, sizeof c.sender));
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &n, sizeof n));
            c.text.resize(n);
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], c.text.data(), n));
        } else if (c.code == IPC_DESTROY_CONV) {
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], &c.word, sizeof c.word));
            PurpleLockGuard lock;
            PurpleConversation *conv = (PurpleConversation *)c.word;
            PurpleConvChat *chat = purple_conversation_get_chat_data(conv);
            if (chat && !purple_conv_chat_has_left(chat))
                serv_got_chat_left(purple_conversation_get_gc(conv), purple_conv_chat_get_id(chat));
            purple_conversation_destroy(conv);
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
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        pmPump(10);
        readCommands();
    }
}

/* Runs work on a thread of its own under the libpurple lock, as thread 1
 * runs libpurple, while this thread dispatches. */
inline void onThread1(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        {
            PurpleLockGuard lock;
            work();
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

inline QWindow *windowOf(HWND hwnd)
{
    return pmWidget(hwnd)->window()->windowHandle();
}

inline HWND controlOf(HWND stack, USHORT id)
{
    WindowStackItem *item = WinWindowStackFromID(stack, id);
    return item ? item->hwnd : 0;
}

inline HWND clientOf(PurpleConversation *conv)
{
    PurpleLockGuard lock;
    return (HWND)(uintptr_t)conv->ui_data;
}

inline std::string windowText(HWND hwnd)
{
    LONG n = WinQueryWindowTextLength(hwnd);
    std::string s((size_t)n + 1, '\0');
    LONG got = WinQueryWindowText(hwnd, n + 1, s.data());
    s.resize((size_t)got);
    return s;
}

inline void click(HWND hwnd)
{
    QWidget *w = pmWidget(hwnd);
    QTest::mouseClick(windowOf(hwnd), Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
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

} // namespace imwintest

#endif
