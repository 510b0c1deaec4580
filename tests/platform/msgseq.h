/* The message-sequence checker: the windows a test watches record every
 * message that reaches their procedure, and whether pmPump took it from the
 * queue (posted) or it came by WinSendMsg (sent); the test then compares
 * them with one table of the messages it expects, in order:
 *
 *     MsgSequence seq;
 *     seq.watch(client);
 *     click(button);
 *     pmSettle(client);
 *     EXPECT_TRUE(seq.matches({{WM_COMMAND, MSG_POSTED | MSG_MP1, MPFROMSHORT(7)}}));
 *
 * Only messages of the kinds the table names are compared, so a window's
 * own traffic (painting, sizing, text queries) needs no entries. */
#ifndef PM_MSGSEQ_H
#define PM_MSGSEQ_H

#include "platform/pmtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <sstream>
#include <vector>

enum : unsigned {
    MSG_SENT = 0x01,     /* came by WinSendMsg */
    MSG_POSTED = 0x02,   /* came through the queue */
    MSG_OPTIONAL = 0x04, /* may be missing */
    MSG_MP1 = 0x08,      /* mp1 must be the entry's */
    MSG_MP2 = 0x10,      /* mp2 must be the entry's */
};

struct ExpectedMsg {
    ULONG msg;
    unsigned flags;
    MPARAM mp1 = 0;
    MPARAM mp2 = 0;
};

struct SeenMsg {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    bool posted;
    intptr_t noted; /* what the sequence's probe read as the message came */
};

/* Reads, as a message arrives and before its window handles it, what a
 * test wants to know of that moment (a sender's state, say). */
using MsgProbe = intptr_t (*)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

class MsgSequence {
public:
    /* Sequences nest: one made while another records (a test's own
     * beside its fixture's) records too, and ends first. One that
     * watches no window records all that reaches record. */
    MsgSequence() : outer(current()) { current() = this; }
    ~MsgSequence()
    {
        for (HWND hwnd : subclassed) {
            /* A handle now another window's keeps that window's procedure. */
            PFNWP now = WinIsWindow(0, hwnd) ? WinSubclassWindow(hwnd, procs()[hwnd]) : nullptr;
            if (now && now != record)
                WinSubclassWindow(hwnd, now);
            procs().erase(hwnd);
        }
        current() = outer;
    }
    MsgSequence(const MsgSequence &) = delete;
    MsgSequence &operator=(const MsgSequence &) = delete;

    /* Records what the window's procedure gets from now on. */
    void watch(HWND hwnd)
    {
        watched.push_back(hwnd);
        if (!procs().count(hwnd)) {
            procs()[hwnd] = WinSubclassWindow(hwnd, record);
            subclassed.push_back(hwnd);
        }
    }
    void clear() { seen.clear(); }
    void probe(MsgProbe reader) { prober = reader; }

    /* What came of the given kinds, in order. */
    std::vector<SeenMsg> of(std::initializer_list<ULONG> kinds) const
    {
        std::vector<SeenMsg> out;
        for (const SeenMsg &m : seen)
            if (std::find(kinds.begin(), kinds.end(), m.msg) != kinds.end())
                out.push_back(m);
        return out;
    }
    std::vector<SeenMsg> of(ULONG msg) const { return of({msg}); }

    /* A window procedure of its own: what a window of a class or stack
     * made with it gets is recorded from WM_CREATE on, then handled by
     * WinDefWindowProc. */
    static MRESULT EXPENTRY record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
    {
        static int depth = 0;
        const QMSG *q = pmTestDispatched;
        bool posted = depth == 0 && q && q->hwnd == hwnd && q->msg == msg && q->mp1 == mp1 &&
                      q->mp2 == mp2;
        for (MsgSequence *s = current(); s; s = s->outer)
            if (s->watched.empty() || std::count(s->watched.begin(), s->watched.end(), hwnd))
                s->seen.push_back({hwnd, msg, mp1, mp2, posted,
                                   s->prober ? s->prober(hwnd, msg, mp1, mp2) : 0});
        auto it = procs().find(hwnd);
        PFNWP proc = it != procs().end() ? it->second : nullptr;
        depth++;
        MRESULT r = proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
        depth--;
        return r;
    }

    /* The recorded messages of the table's kinds against the table. */
    ::testing::AssertionResult matches(const std::vector<ExpectedMsg> &expected) const
    {
        std::vector<SeenMsg> compared;
        for (const SeenMsg &m : seen)
            if (std::any_of(expected.begin(), expected.end(),
                            [&](const ExpectedMsg &e) { return e.msg == m.msg; }))
                compared.push_back(m);
        size_t at = 0;
        for (size_t i = 0; i < expected.size(); i++) {
            const ExpectedMsg &e = expected[i];
            if (at < compared.size() && fits(e, compared[at])) {
                at++;
                continue;
            }
            if (e.flags & MSG_OPTIONAL)
                continue;
            std::ostringstream entry;
            entry << "entry " << i << " (message 0x" << std::hex << e.msg << ") "
                  << (at < compared.size() ? "does not match" : "never came") << "; came:\n";
            return ::testing::AssertionFailure() << entry.str() << listing(compared);
        }
        if (at < compared.size())
            return ::testing::AssertionFailure()
                   << "more came than the table has; came:\n" << listing(compared);
        return ::testing::AssertionSuccess();
    }

private:
    static MsgSequence *&current()
    {
        static MsgSequence *sequence = nullptr;
        return sequence;
    }
    static std::map<HWND, PFNWP> &procs()
    {
        static std::map<HWND, PFNWP> watched;
        return watched;
    }

    static bool fits(const ExpectedMsg &e, const SeenMsg &m)
    {
        if (e.msg != m.msg)
            return false;
        if ((e.flags & MSG_SENT) && m.posted)
            return false;
        if ((e.flags & MSG_POSTED) && !m.posted)
            return false;
        if ((e.flags & MSG_MP1) && e.mp1 != m.mp1)
            return false;
        return !((e.flags & MSG_MP2) && e.mp2 != m.mp2);
    }

    static std::string listing(const std::vector<SeenMsg> &messages)
    {
        std::ostringstream out;
        for (const SeenMsg &m : messages)
            out << "  0x" << std::hex << m.msg << (m.posted ? " posted" : " sent") << " mp1 0x"
                << (uintptr_t)m.mp1 << " mp2 0x" << (uintptr_t)m.mp2 << "\n";
        return out.str();
    }

    MsgSequence *const outer;
    std::vector<HWND> watched, subclassed;
    std::vector<SeenMsg> seen;
    MsgProbe prober = nullptr;
};

#endif
