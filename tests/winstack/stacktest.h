/* For tests of windows built as window stacks: a control found through the
 * frame the test holds. */
#ifndef PARLOVI_TESTS_STACKTEST_H
#define PARLOVI_TESTS_STACKTEST_H

#include "pmwin.h"
#include "windowstacks.h"

/* The control with that id in the stack that is the frame's client, or 0. */
inline HWND frameControl(HWND frame, USHORT id)
{
    return stackControl(WinWindowFromID(frame, FID_CLIENT), id);
}

#endif
