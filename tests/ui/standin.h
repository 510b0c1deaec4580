/* What the end-to-end tests of the request, form, notice and plug-in
 * windows share: the GUI thread's pump beside a real thread 1, and a
 * stand-in session manager that receives thread 1's messages. */
#ifndef PARLOVI_TEST_STANDIN_H
#define PARLOVI_TEST_STANDIN_H

#include "sessionwin.h"
#include "thread1.h"

#include <functional>
#include <string>
#include <vector>

namespace standin {

inline HAB hab;
inline std::string userDir;
inline HWND smFrame;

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

inline void createSessionManagerWindow(PFNWP proc)
{
    smFrame = openStandInSessionManager(proc);
    WinSetWindowPos(smFrame, HWND_TOP, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_SHOW);
}

/* Opens the window of a record thread 1 handed over (a form, a notice)
 * and notes it while thread 1 still waits on its own semaphore, so that
 * the record's result is still there to read. */
template <typename Record, typename Create>
void openAndNote(Record *record, HEV threads, Create create, std::vector<HWND> *opened)
{
    HWND *result = record->result;
    HEV mine = 0;
    DosCreateEventSem(NULL, &mine, 0, FALSE);
    create(record, mine);
    DosWaitEventSem(mine, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(mine);
    opened->push_back(result ? *result : 0);
    DosPostEventSem(threads);
}

} // namespace standin

#endif
