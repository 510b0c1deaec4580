// The buddy list model without its window: libpurple's node events drive
// the record operations on a hidden container, as the window's procedure
// would on WM_NEWNODE, WM_UPDATEBUDDY and WM_REMOVEBUDDY.
#include "buddytest.h"

#include <algorithm>

using namespace buddytest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Each test gets its own container, window data and two accounts. While target() names the
// container and data, node events that libpurple raises reach the record operations. With an empty
// Target a new node gets no record, which tests use to put a node into a chosen state before
// calling createBuddyRecord or updateBuddyNode themselves.
class Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Created without a visible style, so nothing appears on the desktop, yet the container
        // still answers record and rectangle queries.
        cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, NULL, 0, 0, 0, 300, 400, HWND_DESKTOP,
                              HWND_TOP, BL_ID_CONTAINER, NULL, NULL);
        ASSERT_NE(cnr, 0u);
        CNRINFO info = {sizeof info, CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON, 0, 0, 0};
        WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
        // Must come before the fields are filled: data has no initializer of its own, and the
        // zeroed uninserted pointer is the empty GSList that TearDown compares against.
        memset(&data, 0, sizeof data);
        for (int k = 0; k < BL_ICON_COUNT; k++)
            data.icons[k] = WinLoadPointer(HWND_DESKTOP, 0, k + BL_FIRST_ICON);
        data.chatIcon = WinLoadPointer(HWND_DESKTOP, 0, BL_ICON_CHAT);
        data.filter = BLF_ALL;
        // Set only after the container and data are complete, because from here on a node event
        // works on both.
        target() = Target{cnr, &data, 0};
        alice.create("alice@localhost/model");
        carol.create("carol@localhost/model");
        // Only alice starts connected. Buddies of carol are therefore hidden by the filter until a
        // test connects her.
        alice.setConnected(true);
    }
    void TearDown() override
    {
        // The list is cleared while target() still points at this container, so that the removals
        // reach the records and empty data.uninserted. Only then is the target reset, which keeps
        // the account teardown away from the container, and the icons go after the records that
        // showed them.
        clearList();
        EXPECT_EQ(data.uninserted, nullptr) << "a record outlived its node";
        target() = Target{};
        alice.destroy();
        carol.destroy();
        for (HPOINTER p : data.icons)
            WinDestroyPointer(p);
        WinDestroyPointer(data.chatIcon);
        WinDestroyWindow(cnr);
    }
    // Undoes the offset used when loading: the icon with id BL_FIRST_ICON + 2 is icons[2]. The id
    // must lie within BL_ICON_COUNT of BL_FIRST_ICON; the chat icon is kept in a field of its own.
    HPOINTER icon(ULONG id) { return data.icons[id - BL_FIRST_ICON]; }
    void filterAll(ULONG filter)
    {
        // The mask is stored as well as sent, so that later operations given data work with the
        // same filter as this pass. CM_FILTER hands the mask to buddyListFilter as a pointer-sized
        // value, not as an address.
        data.filter = filter;
        WinSendMsg(cnr, CM_FILTER, MPFROMP((PVOID)buddyListFilter), MPFROMP((PVOID)(uintptr_t)filter));
    }
    bool shownOnScreen(BuddyRecord *r)
    {
        // Lets pending window work finish before asking. The rectangle itself is not used: the
        // query's failure is what tells that the record has no place on the screen.
        pmPump(10);
        RECTL rcl;
        QUERYRECORDRECT q = {sizeof q, &r->core, CMA_TEXT};
        return WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&rcl), MPFROMP(&q)) != 0;
    }

    HWND cnr = 0;
    BuddyListWindowData data;
    Account alice, carol;
};

// Groups and buddies are listed newest first: each is inserted first
// among its siblings, without sorting.
TEST_F(Model, InsertionOrderIsNewestFirst)
{
    PurpleGroup *first = addGroup("First");
    PurpleGroup *second = addGroup("Second");
    PurpleGroup *third = addGroup("Third");
    addBuddy(alice.account, "one@localhost", second);
    addBuddy(alice.account, "two@localhost", second);
    addBuddy(alice.account, "three@localhost", first);
    addBuddy(alice.account, "four@localhost", second);
    // Updating a group that is already listed must not move it: First is updated last and still
    // comes last in the expected order.
    updateBuddyNode(cnr, &data, (PurpleBlistNode *)first);
    EXPECT_EQ(textsUnder(cnr, nullptr), (std::vector<std::string>{"Third", "Second", "First"}));
    EXPECT_TRUE(recordOf(third)->inserted);
    // Second received one, two and four in that order, so it reads four, two, one. The buddy added
    // to First in between has no effect here.
    EXPECT_EQ(textsUnder(cnr, recordOf(second)),
              (std::vector<std::string>{"four@localhost", "two@localhost", "one@localhost"}));
    EXPECT_EQ(textsUnder(cnr, recordOf(first)), (std::vector<std::string>{"three@localhost"}));
}

// A buddy's update inserts its group first, at the root and first among
// the groups, then the buddy under it: whether libpurple reported the
// group before (a record allocated, not inserted) or never did.
TEST_F(Model, BuddyWhoseGroupHasNoRecordYet)
{
    for (bool groupReported : {true, false}) {
        SCOPED_TRACE(groupReported ? "group allocated, not inserted" : "group never reported");
        PurpleGroup *old = addGroup("Old");
        updateBuddyNode(cnr, &data, (PurpleBlistNode *)old);
        // Without a target the new group goes unnoticed, so both rounds start with no record for
        // Fresh. Old was inserted before, to show that Fresh is later placed ahead of it.
        target() = Target{};
        PurpleGroup *fresh = addGroup("Fresh");
        target() = Target{cnr, &data, 0};
        // Allocates the record and leaves it out of the container; updateBuddyNode would insert it
        // as well and spoil this case.
        if (groupReported)
            createBuddyRecord(cnr, &data, (PurpleBlistNode *)fresh);
        if (groupReported) {
            ASSERT_NE(recordOf(fresh), nullptr);
            EXPECT_FALSE(recordOf(fresh)->inserted);
        } else {
            ASSERT_EQ(recordOf(fresh), nullptr);
        }
        // Only the buddy is reported here, so the group's insertion checked below can come from
        // nothing but the buddy's own update.
        PurpleBuddy *b = addBuddy(alice.account, "newcomer@localhost", fresh);
        ASSERT_NE(recordOf(fresh), nullptr);
        EXPECT_TRUE(recordOf(fresh)->inserted);
        EXPECT_EQ(recordOf(fresh)->core.hptrIcon, icon(BL_ICON_GROUP));
        EXPECT_EQ(textsUnder(cnr, nullptr), (std::vector<std::string>{"Fresh", "Old"}));
        EXPECT_EQ(query(cnr, recordOf(b), CMA_PARENT), recordOf(fresh));
        EXPECT_TRUE(recordOf(b)->inserted);
        // The second round uses the same group and buddy names and needs an empty list.
        clearList();
    }
}

// Contacts never get a record and change nothing; the two buddies of one
// contact are two entries of the group. A chat is an entry of its group
// with the chat icon and its alias, shown under the available flag while
// its account is connected, and its group with it.
TEST_F(Model, ContactsGiveNoRecordAndChatsOneOfTheirOwn)
{
    PurpleGroup *g = addGroup("Friends");
    PurpleContact *contact;
    PurpleChat *chat;
    {
        PurpleLockGuard lock;
        contact = purple_contact_new();
        purple_blist_add_contact(contact, g, NULL);
    }
    addBuddy(alice.account, "first@localhost", g, contact);
    addBuddy(alice.account, "second@localhost", g, contact);
    // Taken before the direct calls on the contact, so that the comparison afterwards shows they
    // left the rows alone.
    std::vector<std::string> before = textsUnder(cnr, recordOf(g));
    EXPECT_EQ(createBuddyRecord(cnr, &data, (PurpleBlistNode *)contact), nullptr);
    EXPECT_FALSE(updateBuddyNode(cnr, &data, (PurpleBlistNode *)contact));
    EXPECT_EQ(recordOf(contact), nullptr);
    EXPECT_EQ(before, (std::vector<std::string>{"second@localhost", "first@localhost"}));
    EXPECT_EQ(textsUnder(cnr, recordOf(g)), before);
    EXPECT_EQ(textsUnder(cnr, nullptr), (std::vector<std::string>{"Friends"}));

    PurpleGroup *rooms = addGroup("Rooms");
    {
        PurpleLockGuard lock;
        // The table frees its keys and values with g_free, hence the g_strdup on both. The chat
        // owns the table once purple_chat_new has taken it.
        GHashTable *components = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(components, g_strdup("room"), g_strdup("lobby"));
        g_hash_table_insert(components, g_strdup("server"), g_strdup("conference.localhost"));
        chat = purple_chat_new(alice.account, "Lobby", components);
        purple_blist_add_chat(chat, rooms, NULL);
    }
    ASSERT_NE(recordOf(chat), nullptr);
    EXPECT_TRUE(recordOf(chat)->inserted);
    EXPECT_EQ(recordOf(chat)->core.hptrIcon, data.chatIcon);
    EXPECT_EQ(textsUnder(cnr, recordOf(rooms)), (std::vector<std::string>{"Lobby"}));
    for (bool connected : {true, false}) {
        alice.setConnected(connected);
        for (ULONG filter = 0; filter <= BLF_ALL; filter++) {
            // Mask 0 shows nothing even when connected, and a mask without BLF_AVAILABLE hides the
            // chat whatever else it holds. Rooms has no other entry, so the same answer is
            // expected of the group.
            bool shown = connected && (filter & BLF_AVAILABLE);
            EXPECT_EQ(nodeIsVisible((PurpleBlistNode *)chat, filter), shown) << filter;
            EXPECT_EQ(nodeIsVisible((PurpleBlistNode *)rooms, filter), shown) << filter;
        }
    }
    alice.setConnected(true);
    {
        PurpleLockGuard lock;
        // No update is called by hand: the new row text has to arrive through the event that
        // libpurple raises for the alias.
        purple_blist_alias_chat(chat, "The lobby");
    }
    EXPECT_EQ(textsUnder(cnr, recordOf(rooms)), (std::vector<std::string>{"The lobby"}));
}

// The status icon and the filter flag of each presence; a buddy of an
// account that is not connected keeps its last icon and is hidden under
// every filter, and so is its group.
TEST_F(Model, PresenceGivesIconAndVisibility)
{
    static const struct {
        const char *status;
        ULONG icon;
        ULONG flag;
    } cases[] = {
        {"available", BL_ICON_AVAILABLE, BLF_AVAILABLE},
        {"away", BL_ICON_AWAY, BLF_AWAY},
        {"xa", BL_ICON_AWAY, BLF_AWAY},
        {"dnd", BL_ICON_UNAVAILABLE, BLF_UNAVAILABLE},
        {"offline", BL_ICON_OFFLINE, BLF_OFFLINE},
    };
    // One buddy to a group, so that each group's visibility depends on that buddy alone. In a
    // shared group, bob would keep the group shown and hide the effect of carol's lost connection.
    PurpleGroup *g = addGroup("Friends");
    PurpleGroup *h = addGroup("Others");
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    PurpleBuddy *away = addBuddy(carol.account, "dave@localhost", h);
    EXPECT_EQ(recordOf(b)->core.hptrIcon, icon(BL_ICON_OFFLINE));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        setStatus(b, c.status);
        // The account is connected just long enough for the status change to reach the record.
        // After the disconnection the icon checked below is the one set in that moment.
        carol.setConnected(true);
        setStatus(away, c.status);
        carol.setConnected(false);
        EXPECT_EQ(recordOf(b)->core.hptrIcon, icon(c.icon));
        EXPECT_EQ(recordOf(away)->core.hptrIcon, icon(c.icon));
        for (ULONG filter = 0; filter <= BLF_ALL; filter++) {
            // For "away", a mask of BLF_AWAY with BLF_OFFLINE shows the buddy, while BLF_AVAILABLE
            // alone does not. The container's callback, given the record, must agree with
            // nodeIsVisible, given the node.
            bool shown = (filter & c.flag) != 0;
            EXPECT_EQ(nodeIsVisible((PurpleBlistNode *)b, filter), shown) << filter;
            EXPECT_EQ(nodeIsVisible((PurpleBlistNode *)g, filter), shown) << filter;
            EXPECT_EQ(buddyListFilter(&recordOf(b)->core, (PVOID)(uintptr_t)filter), shown);
            EXPECT_FALSE(nodeIsVisible((PurpleBlistNode *)away, filter)) << filter;
            EXPECT_FALSE(nodeIsVisible((PurpleBlistNode *)h, filter)) << filter;
        }
        // The checks above only ask the functions. This pass applies the answer to the records,
        // which is what filtered() and shownOnScreen() then look at.
        filterAll(BLF_ALL);
        EXPECT_FALSE(filtered(recordOf(b)));
        EXPECT_TRUE(filtered(recordOf(away)));
        EXPECT_TRUE(filtered(recordOf(h)));
        EXPECT_TRUE(shownOnScreen(recordOf(b)));
        EXPECT_FALSE(shownOnScreen(recordOf(away)));
    }
    // Connected and updated again, it is shown.
    carol.setConnected(true);
    setStatus(away, "available");
    filterAll(BLF_ALL);
    EXPECT_FALSE(filtered(recordOf(away)));
    EXPECT_FALSE(filtered(recordOf(h)));
    // A null record is answered with "not shown", even under the widest mask.
    EXPECT_FALSE(buddyListFilter(nullptr, (PVOID)(uintptr_t)BLF_ALL));
}

// Available is tested first: a buddy that is available and away at once
// shows the available icon and follows BLF_AVAILABLE alone.
TEST_F(Model, AvailableWinsOverAway)
{
    PurpleGroup *g = addGroup("Friends");
    PurpleBuddy *b = addBuddy(alice.account, "bob@localhost", g);
    PurpleStatusType *extra;
    {
        PurpleLockGuard lock;
        PurplePresence *presence = purple_buddy_get_presence(b);
        purple_presence_switch_status(presence, "available");
        // The last TRUE makes the status independent, so it can be active beside "available". An
        // exclusive status would switch "available" off when activated, and the two would never
        // hold at once.
        extra = purple_status_type_new_full(PURPLE_STATUS_AWAY, "also-away", "Away too", FALSE,
                                            FALSE, TRUE);
        purple_presence_add_status(presence, purple_status_new(extra, presence));
        purple_presence_set_status_active(presence, "also-away", TRUE);
        // Proves that the setup took effect; otherwise the checks below would pass with a buddy
        // that is merely available.
        ASSERT_TRUE(purple_presence_is_status_primitive_active(presence, PURPLE_STATUS_AWAY));
    }
    updateBuddyNode(cnr, &data, (PurpleBlistNode *)b);
    EXPECT_EQ(recordOf(b)->core.hptrIcon, icon(BL_ICON_AVAILABLE));
    EXPECT_TRUE(nodeIsVisible((PurpleBlistNode *)b, BLF_AVAILABLE));
    EXPECT_FALSE(nodeIsVisible((PurpleBlistNode *)b, BLF_AWAY));
    // The buddy's presence holds a status of this type, so the list goes first and the type is
    // destroyed after it. The type was made here and added to no account, so the test has to free
    // it.
    clearList();
    purple_status_type_destroy(extra);
}

// The group whose last shown buddy goes is hidden at once, before any
// filtering pass; a group that still shows a buddy stays.
TEST_F(Model, EmptiedGroupIsHiddenAtOnce)
{
    PurpleGroup *lonely = addGroup("Lonely");
    PurpleGroup *busy = addGroup("Busy");
    PurpleGroup *quiet = addGroup("Quiet");
    PurpleBuddy *only = addBuddy(alice.account, "only@localhost", lonely);
    PurpleBuddy *stays = addBuddy(alice.account, "stays@localhost", busy);
    PurpleBuddy *goes = addBuddy(alice.account, "goes@localhost", busy);
    PurpleBuddy *seen = addBuddy(alice.account, "seen@localhost", quiet);
    PurpleBuddy *unseen = addBuddy(alice.account, "unseen@localhost", quiet);
    for (PurpleBuddy *b : {only, stays, goes, seen})
        setStatus(b, "available");
    setStatus(unseen, "offline");
    // With this mask all three groups begin shown: Lonely by one buddy, Busy by two, Quiet by
    // "seen" alone, since "unseen" is offline.
    filterAll(BLF_AVAILABLE);
    for (PurpleGroup *g : {lonely, busy, quiet})
        ASSERT_FALSE(filtered(recordOf(g)));
    {
        PurpleLockGuard lock;
        // No filterAll follows the removals, so a group found hidden below was hidden by the
        // removal itself.
        purple_blist_remove_buddy(only);
        purple_blist_remove_buddy(goes);
        purple_blist_remove_buddy(seen);
    }
    EXPECT_TRUE(filtered(recordOf(lonely)));
    EXPECT_FALSE(filtered(recordOf(busy)));
    // What counts is a shown buddy, not a remaining one: Quiet still has a child here and is
    // hidden all the same.
    EXPECT_TRUE(filtered(recordOf(quiet))) << "its remaining buddy is offline, not shown";
    EXPECT_EQ(textsUnder(cnr, recordOf(busy)), (std::vector<std::string>{"stays@localhost"}));
}

// A record never inserted is freed, not removed, when its node goes.
TEST_F(Model, RecordNeverInsertedIsFreedWithItsNode)
{
    PurpleGroup *g = addGroup("Friends");
    // Keeps the creation of the buddy from being reported, so that the createBuddyRecord call
    // below is the first to give it a record.
    target() = Target{};
    PurpleBuddy *b;
    {
        PurpleLockGuard lock;
        b = purple_buddy_new(alice.account, "pending@localhost", NULL);
    }
    target() = Target{cnr, &data, 0};
    BuddyRecord *r = createBuddyRecord(cnr, &data, (PurpleBlistNode *)b);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(filtered(r)) << "a new record starts hidden";
    EXPECT_EQ(r->core.hptrIcon, icon(BL_ICON_OFFLINE));
    // A node has at most one record: a second call returns null and leaves the first in place.
    EXPECT_EQ(createBuddyRecord(cnr, &data, (PurpleBlistNode *)b), nullptr) << "a second one";
    EXPECT_EQ(recordOf(b), r);
    ASSERT_NE(data.uninserted, nullptr);
    EXPECT_EQ(data.uninserted->data, r);
    // Drops the record only; the libpurple buddy lives on. Its ui_data must be cleared too, or
    // adding the buddy below would find a pointer to freed memory.
    removeBuddyNode(cnr, &data, (PurpleBlistNode *)b);
    EXPECT_EQ(recordOf(b), nullptr);
    EXPECT_EQ(data.uninserted, nullptr);
    {
        PurpleLockGuard lock;
        purple_blist_add_buddy(b, NULL, g, NULL);
    }
    ASSERT_NE(recordOf(b), nullptr) << "the next update creates it again";
    EXPECT_TRUE(recordOf(b)->inserted);
}

// findGroups yields the groups in the reverse of the list's order.
TEST_F(Model, FindGroupsReversesTheListOrder)
{
    PurpleGroup *a = addGroup("A");
    PurpleGroup *b = addGroup("B");
    PurpleGroup *c = addGroup("C");
    // Gives one group a child, so that the comparison also shows that buddies are not among the
    // results.
    addBuddy(alice.account, "x@localhost", b);
    std::vector<void *> listed;
    for (PurpleBlistNode *n = purple_blist_get_root(); n; n = n->next)
        listed.insert(listed.begin(), n);
    ASSERT_EQ(listed.size(), 3u);
    GSList *groups = findGroups(purple_blist_get_root(), NULL);
    std::vector<void *> found;
    for (GSList *l = groups; l; l = l->next)
        found.push_back(l->data);
    // Frees the links alone. The groups still belong to the buddy list, so the pointers copied to
    // found stay valid.
    g_slist_free(groups);
    EXPECT_EQ(found, listed);
    // Ties the result to the groups created here, so that the test does not rest only on comparing
    // two walks of the same list.
    for (PurpleGroup *g : {a, b, c})
        EXPECT_NE(std::find(found.begin(), found.end(), g), found.end());
}

} // namespace
