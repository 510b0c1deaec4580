// The buddy list's rows while libpurple changes their texts: the real
// thread 1 runs libpurple with the program's UI operations, which gather
// node updates and hand them over later; the test's main thread is the
// GUI thread with the real buddy list window. libpurple frees a server
// alias, a contact alias or a group name right after it reports the change,
// so the rows, painted and hit-tested before the gathered updates arrive,
// must show texts of their own (the address sanitizer sees any other read).
// A rename, and thread 1 setting the alias a direct edit asked for, change
// nothing the GUI reads meanwhile (the thread sanitizer sees a race).
#include "internal.h"
#include "platform/pmtest.h"

#include "actions.h"
#include "bridge.h"
#include "buddylist.h"
#include "debug.h"
#include "e2eenv.h"
#include "ipc.h"
#include "localserver.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmcontainer.h"
#include "purplelock.h"
#include "thread1.h"
#include "windowstacks.h"

#include <purple.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace e2e;

bool onThread1(const std::function<void()> &work)
{
    return thread1::run(work, pumpOnce);
}

class ModelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openGui("blist-model"));
        ASSERT_TRUE(thread1::start(userDir, false, pumpOnce));
    }
    void TearDown() override
    {
        stopThread1();
        closeGui();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ModelEnvironment);

/* alice, whose connection thread 1 fakes (connected is all the filter
 * asks), her buddies bob and carol in "Friends", carol in a contact of her
 * own, and the buddy list window showing them. */
struct Roster {
    PurpleAccount *account = nullptr;
    PurpleConnection *gc = nullptr;
    PurpleGroup *group = nullptr;
    PurpleBuddy *bob = nullptr, *carol = nullptr;
    PurpleContact *carols = nullptr;

    bool open()
    {
        PurpleBuddyList *list = nullptr;
        if (!onThread1([&] {
                purple_set_blist(purple_blist_new());
                list = purple_get_blist();
            }))
            return false;
        createBuddyListWin(list);
        if (!blistClientWin)
            return false;
        WinShowWindow(blistFrameWin, TRUE);
        return onThread1([&] {
            account = purple_account_new("alice@localhost/rows", "prpl-jabber");
            purple_accounts_add(account);
            gc = g_new0(PurpleConnection, 1);
            gc->account = account;
            gc->state = PURPLE_CONNECTED;
            purple_account_set_connection(account, gc);
            group = purple_group_new("Friends");
            purple_blist_add_group(group, NULL);
            bob = purple_buddy_new(account, "bob@localhost", NULL);
            purple_blist_add_buddy(bob, NULL, group, NULL);
            carols = purple_contact_new();
            purple_blist_add_contact(carols, group, NULL);
            carol = purple_buddy_new(account, "carol@localhost", NULL);
            purple_blist_add_buddy(carol, carols, group, NULL);
        });
    }
    void close()
    {
        disconnect();
        closeBuddyListAndManager(0);
        pumpUntil([] { return false; }, 30);
        onThread1([&] {
            purple_blist_remove_buddy(bob);
            purple_blist_remove_buddy(carol);
            purple_blist_remove_group(group);
            purple_accounts_delete(account);
        });
    }
    /* Without a connection: the protocol is not asked to store an alias. */
    void disconnect()
    {
        onThread1([&] {
            purple_account_set_connection(account, NULL);
            g_free(gc);
            gc = nullptr;
        });
    }
};

HWND container()
{
    return stackControl(blistClientWin, BL_ID_CONTAINER);
}

BuddyRecord *recordOf(void *node)
{
    PurpleLockGuard lock;
    return (BuddyRecord *)((PurpleBlistNode *)node)->ui_data;
}

/* A row's text as the container reads it. */
std::string rowText(void *node)
{
    PurpleLockGuard lock;
    BuddyRecord *r = (BuddyRecord *)((PurpleBlistNode *)node)->ui_data;
    return r && r->core.pszTree ? r->core.pszTree : "(none)";
}

/* What a paint and a hit test read: every row's text. */
void paintAndHitTest(void *const *nodes, int count)
{
    pmWidget(container())->repaint();
    for (int i = 0; i < count; i++) {
        RECTL rcl;
        QUERYRECORDRECT q = {sizeof q, &recordOf(nodes[i])->core, CMA_TEXT};
        EXPECT_TRUE(WinSendMsg(container(), CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)));
    }
}

// Each round, thread 1 changes bob's server alias, carol's contact alias
// and the group's name, and lets the GUI paint before the gathered updates
// go over: the rows show the texts of the last round until they arrive,
// then the new ones.
TEST(RowTexts, StayReadableWhileAliasesAndGroupNamesChange)
{
    Roster roster;
    ASSERT_TRUE(roster.open());
    void *nodes[] = {roster.group, roster.bob, roster.carol};
    ASSERT_TRUE(pumpUntil([&] {
        for (void *n : nodes)
            if (!recordOf(n) || !recordOf(n)->inserted)
                return false;
        return true;
    })) << "the rows did not appear";
    std::string shown[] = {"Friends", "bob@localhost", "carol@localhost"};
    for (int round = 1; round <= 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string next[] = {"Friends " + std::to_string(round), "Bob " + std::to_string(round),
                              "Carol " + std::to_string(round)};
        std::atomic<bool> changed{false}, painted{false};
        thread1::Task task;
        task.work = [&] {
            purple_blist_server_alias_buddy(roster.bob, next[1].c_str());
            purple_blist_alias_contact(roster.carols, next[2].c_str());
            purple_blist_rename_group(roster.group, next[0].c_str());
            unlockPurpleForWait();
            changed = true;
            for (int i = 0; i < 10000 && !painted; i++)
                usleep(1000);
            relockPurpleAfterWait();
        };
        thread1::post(&task);
        ASSERT_TRUE(pumpUntil([&] { return changed.load(); }));
        paintAndHitTest(nodes, 3);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(rowText(nodes[i]), shown[i]) << "before the updates arrived";
        painted = true;
        ASSERT_TRUE(pumpUntil([&] { return task.done.load(); }));
        EXPECT_TRUE(pumpUntil([&] {
            for (int i = 0; i < 3; i++)
                if (rowText(nodes[i]) != next[i])
                    return false;
            return true;
        })) << rowText(nodes[0]) << ", " << rowText(nodes[1]) << ", " << rowText(nodes[2]);
        paintAndHitTest(nodes, 3);
        for (int i = 0; i < 3; i++)
            shown[i] = next[i];
    }
    roster.close();
}

/* The visible message box of the window system, or null. */
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox") && w->isVisible())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                return box;
    return nullptr;
}

// Thread 1 sets the alias a direct edit asked for while the GUI titles a
// removal box with the same row's text: thread 1 leaves the row's text to
// the GUI, and the row shows the alias once its update arrives.
TEST(RowTexts, SettingAnAliasLeavesTheRowToTheGui)
{
    Roster roster;
    ASSERT_TRUE(roster.open());
    ASSERT_TRUE(pumpUntil([&] { return recordOf(roster.bob) && recordOf(roster.bob)->inserted; }));
    BuddyRecord *record = recordOf(roster.bob);
    HWND menu = buddyListData(blistClientWin)->hwndMenuBuddy;
    roster.disconnect();
    std::vector<std::string> titles;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QMessageBox *box = openBox()) {
            titles.push_back(box->windowTitle().toStdString());
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start();
    std::string alias;
    for (int i = 1; i <= 5; i++) {
        alias = "Bobby " + std::to_string(i);
        ipcSendCommand(IPC_SET_ALIAS, 2, (uintptr_t)record, (uintptr_t)checkedStrdup(alias.c_str()));
        WinSetWindowPtr(menu, QWL_USER, record);
        WinSendMsg(blistClientWin, WM_COMMAND, MPFROMSHORT(BL_CMD_REMOVE_LOCAL), 0);
    }
    answer.stop();
    ASSERT_EQ(titles.size(), 5u);
    for (const std::string &t : titles)
        EXPECT_EQ(t.rfind("Removing buddy: ", 0), 0u) << t;
    EXPECT_TRUE(pumpUntil([&] { return rowText(roster.bob) == alias; })) << rowText(roster.bob);
    roster.close();
}

} // namespace
