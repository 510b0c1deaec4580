/* Shared fixture of the session manager's and session editor's GUI tests:
 * libpurple with its protocol plug-ins on the test's thread (the GUI
 * thread; nothing runs libpurple's loop), the command channel as a real
 * socket pair whose far end the test reads, and the session manager as the
 * program builds it. Commands that only change libpurple's data are run by
 * the real dispatcher, as thread 1 would; the others are only recorded. */
#ifndef SESSION_TEST_H
#define SESSION_TEST_H

#include "internal.h"
#include "platform/pmtest.h"

#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmmenu.h"
#include "pmmsgbox.h"
#include "purplelock.h"
#include "ui.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace sessiontest {

/* One command read from the channel: its code and its first word. */
struct Command {
    ULONG code;
    uintptr_t word;
};

inline std::vector<Command> &commands()
{
    static std::vector<Command> all;
    return all;
}

inline int wordsOf(ULONG code)
{
    switch (code) {
    case IPC_LOGIN:
    case IPC_REMOVE_ACCOUNT:
    case IPC_DISCONNECT_ACCOUNT: return 1;
    case IPC_EXEC_CALLBACK: return 2;
    case IPC_NEW_ACCOUNT: return 3;
    case IPC_ACTIONS_LIST: return 4;
    default: return 0;
    }
}

/* Clear where a real thread 1 reads the channel itself. */
inline bool &testReadsCommands()
{
    static bool reads = true;
    return reads;
}

/* Reads what the GUI wrote. IPC_NEW_ACCOUNT, IPC_EXEC_CALLBACK and
 * IPC_REMOVE_ACCOUNT go through the dispatcher; the rest is consumed. */
inline void readCommands()
{
    while (testReadsCommands()) {
        pollfd p = {ipc_socks[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return;
        unsigned char head[IPC_HEAD_SIZE + sizeof(uintptr_t)] = {};
        ULONG code = 0;
        ASSERT_EQ(recv(ipc_socks[0], &code, sizeof code, MSG_PEEK), (ssize_t)sizeof code);
        Command c{code, 0};
        if (wordsOf(code) > 0) {
            ASSERT_EQ(recv(ipc_socks[0], head, sizeof head, MSG_PEEK), (ssize_t)sizeof head);
            memcpy(&c.word, head + IPC_HEAD_SIZE, sizeof c.word);
        }
        commands().push_back(c);
        if (code == IPC_NEW_ACCOUNT || code == IPC_EXEC_CALLBACK || code == IPC_REMOVE_ACCOUNT) {
            PurpleLockGuard lock;
            plv_communicate_to_thread1(NULL, ipc_socks[0], PURPLE_INPUT_READ);
        } else {
            size_t length = IPC_HEAD_SIZE + wordsOf(code) * sizeof(uintptr_t);
            std::vector<unsigned char> skip(length);
            ASSERT_TRUE(ipcReadFully(ipc_socks[0], skip.data(), length));
        }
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

/* Dispatches for a while, running what thread 1 would run. */
inline void settle(int ms = 60)
{
    pmPumpWith(ms, readCommands);
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
        userDir = makeUserDir("ui");
        PurpleLockGuard lock;
        purple_util_set_user_dir(userDir.c_str());
        installUiOps();
        ASSERT_TRUE(purple_core_init(PARLOVI_UI));
    }
    void TearDown() override
    {
        {
            PurpleLockGuard lock;
            purple_core_quit();
        }
        close(ipc_socks[0]);
        close(ipc_socks[1]);
        std::string rm = "rm -rf " + userDir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    std::string userDir;
};

inline PurpleAccount *addAccount(const char *name, const char *protocolId, const char *password)
{
    PurpleLockGuard lock;
    PurpleAccount *a = purple_account_new(name, protocolId);
    if (password) {
        purple_account_set_password(a, password);
        purple_account_set_remember_password(a, TRUE);
    }
    purple_accounts_add(a);
    return a;
}

inline void removeAllAccounts()
{
    PurpleLockGuard lock;
    while (GList *l = purple_accounts_get_all())
        purple_accounts_delete((PurpleAccount *)l->data);
}

/* The program's message box now open, or null. */
inline QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

struct BoxSeen {
    bool shown = false;
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/* Arms answers for the next message boxes, in order: once a box is open,
 * notes what it shows and presses the key on it. */
inline void answerBoxes(std::vector<std::pair<BoxSeen *, Qt::Key>> answers)
{
    auto *pending = new std::vector<std::pair<BoxSeen *, Qt::Key>>(std::move(answers));
    auto *poll = new std::function<void()>;
    *poll = [pending, poll] {
        QMessageBox *box = openBox();
        if (box && !box->property("answered").toBool()) {
            BoxSeen *seen = pending->front().first;
            seen->shown = true;
            seen->title = box->windowTitle().toStdString();
            seen->text = box->text().toStdString();
            seen->icon = box->icon();
            box->setProperty("answered", true);
            QTest::keyClick(box->windowHandle(), pending->front().second);
            pending->erase(pending->begin());
        }
        if (pending->empty()) {
            delete pending;
            QTimer::singleShot(0, [poll] { delete poll; });
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(10, *poll);
}

inline void answerNextBox(BoxSeen *seen, Qt::Key key)
{
    answerBoxes({{seen, key}});
}

/* TRUE when hwnd is frame or lies inside it. */
inline bool isInside(HWND hwnd, HWND frame)
{
    for (; hwnd && hwnd != HWND_DESKTOP; hwnd = WinQueryWindow(hwnd, QW_PARENT))
        if (hwnd == frame)
            return true;
    return false;
}

/* The session manager as the GUI thread builds it. */
struct Manager {
    HWND frame = 0;
    HWND client = 0;

    void open()
    {
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                      FCF_MAXBUTTON | FCF_TASKLIST | FCF_ICON;
        WindowStackCreate *list = createSessionManager(NULL);
        ASSERT_NE(list, nullptr);
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                   "Parlovi for OS/2 - Session Manager", WS_VISIBLE, 0, 1, &client);
        ASSERT_NE(frame, 0u);
        smFrameWin = frame;
        smClientWin = client;
        WinSetWindowPos(frame, HWND_TOP, 100, 100, 640, 420, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
        WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
        WinShowWindow(frame, TRUE);
        settle();
    }
    void close()
    {
        if (frame)
            WinDestroyWindow(frame);
        frame = client = 0;
        smFrameWin = smClientWin = 0;
        HWND progress = progressFrameWin.exchange(0);
        progressClientWin = 0;
        if (progress)
            WinDestroyWindow(progress);
        settle();
    }
    HWND control(USHORT id)
    {
        return stackControl(client, id);
    }
    HWND container() { return control(1); }
    SessionManagerData *data()
    {
        return (SessionManagerData *)((WindowStackCreate *)WinQueryWindowPtr(client, 0))->userData;
    }
    AccountRecord *recordOf(PurpleAccount *a)
    {
        PurpleLockGuard lock;
        return (AccountRecord *)a->ui_data;
    }
    std::vector<AccountRecord *> records()
    {
        std::vector<AccountRecord *> out;
        MRESULT r = WinSendMsg(container(), CM_QUERYRECORD, NULL, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
        while (r && r != (MRESULT)-1) {
            out.push_back((AccountRecord *)r);
            r = WinSendMsg(container(), CM_QUERYRECORD, r, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        }
        return out;
    }
    /* The record's icon centre, in its top-level window. */
    QPoint iconOf(AccountRecord *r)
    {
        RECTL rcl;
        QUERYRECORDRECT q = {sizeof q, &r->core, CMA_ICON};
        EXPECT_TRUE(WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)));
        QWidget *w = pmWidget(container());
        return w->mapTo(w->window(), QPoint((rcl.xLeft + rcl.xRight) / 2,
                                            w->height() - 1 - (rcl.yBottom + rcl.yTop) / 2));
    }
    void clickRecord(AccountRecord *r, Qt::KeyboardModifiers mods = {},
                     Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(windowOf(container()), button, mods, iconOf(r));
        settle();
    }
    BOOL menuItemEnabled(USHORT id)
    {
        HWND menu = WinWindowFromID(frame, FID_MENU);
        return !(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE),
                                       MPFROMSHORT(MIA_DISABLED))) & MIA_DISABLED);
    }
};

/* The top-level window of the open session editor with the given frame. */
inline HWND editorClient(HWND frame)
{
    return WinWindowFromID(frame, FID_CLIENT);
}

/* Every open frame titled "Account Settings". */
inline std::vector<HWND> openEditors()
{
    std::vector<HWND> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String("Account Settings"))
            if (HWND h = pmWindowFromWidget(w))
                out.push_back(h);
    return out;
}

} // namespace sessiontest

#endif
