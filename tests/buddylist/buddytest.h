/* Shared fixture of the buddy list tests: libpurple with its protocol
 * plug-ins on the test's thread (nothing runs its loop), accounts whose
 * connection the test switches on and off, and buddy-list operations that
 * hand libpurple's node events to the model or to the window the way
 * thread 1's handshake does, without a second thread. */
#ifndef BUDDY_TEST_H
#define BUDDY_TEST_H

#include "internal.h"
#include "platform/pmtest.h"
#include "servers/logcapture.h"

#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "pmprofile.h"
#include "pmresource.h"
#include "purplelock.h"
#include "ui.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <purple.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace buddytest {

/* Where the node events go: a model (container and data) or the window. */
struct Target {
    HWND cnr = 0;
    BuddyListWindowData *data = nullptr;
    HWND window = 0;
};

inline Target &target()
{
    static Target t;
    return t;
}

inline void newNode(PurpleBlistNode *node)
{
    Target &t = target();
    if (t.window)
        WinSendMsg(t.window, WM_NEWNODE, MPFROMP(node), 0);
    else if (t.cnr)
        createBuddyRecord(t.cnr, t.data, node);
}

inline void updateNode(PurpleBuddyList *, PurpleBlistNode *node)
{
    Target &t = target();
    if (t.window)
        WinSendMsg(t.window, WM_UPDATEBUDDY, MPFROMP(node), 0);
    else if (t.cnr)
        updateBuddyNode(t.cnr, t.data, node);
}

inline void removeNode(PurpleBuddyList *, PurpleBlistNode *node)
{
    Target &t = target();
    if (t.window)
        WinSendMsg(t.window, WM_REMOVEBUDDY, MPFROMP(node), 0);
    else if (t.cnr)
        removeBuddyNode(t.cnr, t.data, node);
}

inline PurpleBlistUiOps &testBlistOps()
{
    static PurpleBlistUiOps ops = {};
    ops.new_node = newNode;
    ops.update = updateNode;
    ops.remove = removeNode;
    return ops;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_TRUE(WinRegisterClass(hab, WC_PERCENTBAR, pmPercentProc, 0, PERCENTBAR_WINDOW_WORDS));
        userDir = makeUserDir("blist");
        ASSERT_EQ(chdir(userDir.c_str()), 0);
        initializeIni(hab);
        PurpleLockGuard lock;
        purple_util_set_user_dir(userDir.c_str());
        installUiOps();
        purple_blist_set_ui_ops(&testBlistOps());
        ASSERT_TRUE(purple_core_init(PARLOVI_UI));
    }
    void TearDown() override
    {
        {
            PurpleLockGuard lock;
            purple_core_quit();
        }
        if (iniFile)
            PrfCloseProfile(iniFile);
        iniFile = 0;
        std::string rm = "rm -rf " + userDir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    std::string userDir;
};

/* An XMPP account whose connection the test fakes: connected means a
 * connection in the connected state, which is all the filter asks. */
struct Account {
    PurpleAccount *account = nullptr;
    PurpleConnection *gc = nullptr;

    void create(const char *name)
    {
        PurpleLockGuard lock;
        account = purple_account_new(name, "prpl-jabber");
        purple_accounts_add(account);
    }
    void setConnected(bool on)
    {
        PurpleLockGuard lock;
        if (on && !gc) {
            gc = g_new0(PurpleConnection, 1);
            gc->account = account;
            gc->state = PURPLE_CONNECTED;
            purple_account_set_connection(account, gc);
        } else if (!on && gc) {
            purple_account_set_connection(account, NULL);
            g_free(gc);
            gc = nullptr;
        }
    }
    void destroy()
    {
        setConnected(false);
        PurpleLockGuard lock;
        if (account)
            purple_accounts_delete(account);
        account = nullptr;
    }
};

inline PurpleGroup *addGroup(const char *name)
{
    PurpleLockGuard lock;
    PurpleGroup *g = purple_group_new(name);
    purple_blist_add_group(g, NULL);
    return g;
}

inline PurpleBuddy *addBuddy(PurpleAccount *account, const char *name, PurpleGroup *group,
                             PurpleContact *contact = nullptr)
{
    PurpleLockGuard lock;
    PurpleBuddy *b = purple_buddy_new(account, name, NULL);
    purple_blist_add_buddy(b, contact, group, NULL);
    return b;
}

/* The buddy's presence as a protocol reports it, which updates the node. */
inline void setStatus(PurpleBuddy *b, const char *statusId)
{
    PurpleLockGuard lock;
    purple_prpl_got_user_status(purple_buddy_get_account(b), purple_buddy_get_name(b), statusId,
                                NULL);
}

/* Removes every group, and with them every node, from libpurple's list. */
inline void clearList()
{
    PurpleLockGuard lock;
    PurpleBlistNode *n;
    while ((n = purple_blist_get_root())) {
        for (PurpleBlistNode *c = n->child; c;) {
            PurpleBlistNode *nextContact = c->next;
            for (PurpleBlistNode *b = c->child; b;) {
                PurpleBlistNode *nextBuddy = b->next;
                if (PURPLE_BLIST_NODE_IS_BUDDY(b))
                    purple_blist_remove_buddy((PurpleBuddy *)b);
                b = nextBuddy;
            }
            if (PURPLE_BLIST_NODE_IS_CHAT(c))
                purple_blist_remove_chat((PurpleChat *)c);
            c = nextContact;
        }
        purple_blist_remove_group((PurpleGroup *)n);
    }
}

inline BuddyRecord *recordOf(void *node)
{
    PurpleLockGuard lock;
    return (BuddyRecord *)((PurpleBlistNode *)node)->ui_data;
}

inline BuddyRecord *query(HWND cnr, BuddyRecord *r, USHORT cmd)
{
    MRESULT m = WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(cmd, CMA_ITEMORDER));
    return m == (MRESULT)-1 ? nullptr : (BuddyRecord *)m;
}

/* The texts of the root records, or of a record's children, in order. */
inline std::vector<std::string> textsUnder(HWND cnr, BuddyRecord *parent)
{
    std::vector<std::string> out;
    BuddyRecord *r = parent ? query(cnr, parent, CMA_FIRSTCHILD) : query(cnr, nullptr, CMA_FIRST);
    for (; r; r = query(cnr, r, CMA_NEXT))
        out.push_back(r->core.pszTree ? r->core.pszTree : "");
    return out;
}

inline bool filtered(BuddyRecord *r)
{
    return r && (r->core.flRecordAttr & CRA_FILTERED);
}

} // namespace buddytest

#endif
