/* What the end-to-end tests of the request, form, notice and plug-in
 * windows share: the GUI thread's pump beside a real thread 1 on a local
 * prosody, alice's account there, and a stand-in session manager that
 * receives thread 1's messages. */
#ifndef PARLOVI_TEST_STANDIN_H
#define PARLOVI_TEST_STANDIN_H

#include "internal.h"
#include "winstack/stacktest.h"
#include "platform/pmtest.h"
#include "servers/liveblocks.h"

#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "purplelock.h"
#include "sessionwin.h"
#include "thread1.h"
#include "ui.h"
#include "windowstacks.h"
#include "xmppserver.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace standin {

inline HAB hab;
inline std::string userDir;
inline HWND smFrame;
/* The state of alice's account as the session manager was last told. */
inline std::atomic<int> accountStatus{0};
/* The windows openAndNote opened, in order; 0 for one that did not open. */
inline std::vector<HWND> opened;

inline void pumpOnce()
{
    thread1::pumpMessages(hab, 5, 0);
}

inline bool pumpUntil(const std::function<bool()> &done, int ms = 15000)
{
    return thread1::pumpUntil(done, pumpOnce, ms);
}

inline void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

/* Runs work on thread 1 and waits for it, the GUI thread answering
 * meanwhile. */
inline void onThread1(const std::function<void()> &work)
{
    thread1::run(work, pumpOnce);
}

/* The memory checker, the GUI thread's queue and the window stacks. */
inline void openGui()
{
    hab = openTestQueue();
    ASSERT_TRUE(initWindowStacks(hab));
}

inline void createSessionManagerWindow(PFNWP proc)
{
    smFrame = openStandInSessionManager(proc);
    WinSetWindowPos(smFrame, HWND_TOP, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
}

/* What every stand-in session manager answers: the account's state,
 * noted in accountStatus, and the buddy list's handshake. False for any
 * other message. */
inline bool answerSessionMessage(ULONG msg, MPARAM mp2)
{
    switch (msg) {
    case WM_ACCOUNTSTATUS:
        accountStatus = (int)LONGFROMMP(mp2);
        return true;
    case WM_NEWBLIST:
        DosPostEventSem((HEV)mp2);
        return true;
    }
    return false;
}

/* Thread 1 on a new user's folder "/tmp/parlovi-NAME.*", with
 * conversation logs or none, and user's account on the local prosody
 * added. */
inline void startThread1(const char *name, bool logs, const ServerUser &user,
                         PurpleAccount **account)
{
    userDir = makeUserDir(name);
    ASSERT_TRUE(thread1::start(userDir, logs, pumpOnce));
    std::string jid = user.name + "@localhost/parlovi";
    onThread1([&] {
        *account = purple_account_new(jid.c_str(), "prpl-jabber");
        purple_account_set_password(*account, user.password.c_str());
        pointAtLocalServer(*account);
        purple_accounts_add(*account);
    });
}

inline void signIn(PurpleAccount *account)
{
    ipcSendCommand(IPC_LOGIN, 1, (uintptr_t)account);
    ASSERT_TRUE(pumpUntil([] { return accountStatus.load() == 1; }, 20000)) << "alice not signed in";
}

/* The session manager closed, thread 1 and prosody stopped, the user's
 * folder removed; fails the test for every block still allocated. */
inline void closeAll()
{
    thread1::stopWithStandIn(smFrame, hab, userDir, pumpOnce);
    expectNoLiveBlocksFrom({});
}

/* Opens the window of a record thread 1 handed over (a form, a notice)
 * and notes it in opened while thread 1 still waits on its own semaphore,
 * so that the record's result is still there to read. */
template <typename Record, typename Create>
void openAndNote(Record *record, HEV threads, Create create)
{
    HWND *result = record->result;
    HEV mine = 0;
    DosCreateEventSem(NULL, &mine, 0, FALSE);
    create(record, mine);
    DosWaitEventSem(mine, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(mine);
    opened.push_back(result ? *result : 0);
    DosPostEventSem(threads);
}

/* The first window opened from the from'th on, waiting up to ms; 0 when
 * none came. */
inline HWND nextOpened(size_t from, int ms = 20000)
{
    HWND found = 0;
    pumpUntil(
        [&] {
            for (size_t i = from; i < opened.size() && !found; i++)
                found = opened[i];
            return found != 0;
        },
        ms);
    return found;
}

inline bool anyOpen()
{
    for (HWND w : opened)
        if (w && WinIsWindow(hab, w))
            return true;
    return false;
}

} // namespace standin

#endif
