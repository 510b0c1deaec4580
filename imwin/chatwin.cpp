/* The group chat window: the topic line over the transcript and the
 * member list, the entry field and a row with "Send" and "Close", bound to
 * one libpurple chat. Its lines, its entry field and its sending are the
 * IM window's (imwin.cpp, entryfield.cpp); what is its own are the members,
 * the topic and the chat's state.
 *
 * [SECTION] Helpers           the chat as libpurple still holds it
 * [SECTION] Creation list     the window's controls
 * [SECTION] Members           read under the lock, sorted by rank then name
 * [SECTION] Topic and state   the topic line, the title, leaving
 * [SECTION] Window procedure  pmChatWindow */
#include "imwin.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "pmmle.h"
#include "purplelock.h"
#include "stfviewer.h"

#include <purple.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Libpurple's data is copied under the lock, and the controls are filled from those copies after
// it is released. Updates arrive as window messages: WM_CHATMEMBERS rebuilds the member list and
// WM_CHATUPDATE refreshes title, topic and enabled state, both only when they carry the
// conversation bound to this window. A new topic or a double-clicked member goes the other way, as
// an IPC command with the conversation and a checked copy of the text, freed here only if sending
// fails. Every member item owns its name through its handle, so the list is emptied through
// clearMemberList.
#define CHAT_APP_NAME "Chat Window"
/* Topics and nicks may be long; the line shows them whole. */
#define CHAT_TOPIC_LIMIT 8192

/* [SECTION] Helpers */

/* The chat while libpurple still holds it: it leaves libpurple's list of
 * chats before it frees the chat's data. Under the lock. */
static PurpleConvChat *liveChat(PurpleConversation *conv)
{
    // The pointer is only compared with the list's entries, so looking up a conversation that is
    // already gone does not read its memory.
    if (!conv || !g_list_find(purple_get_chats(), conv))
        return NULL;
    return purple_conversation_get_chat_data(conv);
}

/* [SECTION] Creation list */

WindowStackCreate *createChatWindow(HINI hini, PCSZ title)
{
    WindowStackCreate *list =
        allocConversationList(hini, CHAT_APP_NAME, title, 4, pmChatWindow, "Chat window");
    WindowStackCreate *middle =
        allocWindowStackCreate(2, 0, FALSE, NULL, 0, 0, 0, NULL, WSC_HORIZONTAL);
    WindowStackCreate *row =
        allocWindowStackCreate(3, 0, FALSE, NULL, 0, 0, 0, NULL, WSC_HORIZONTAL);
    // The inner lists are not attached to the outer one yet, so each of the three is freed by
    // itself.
    if (!list || !middle || !row) {
        debugf("Chat window:  Unable to allocate the creation lists.\n");
        freeWindowStackCreate(list);
        freeWindowStackCreate(middle);
        freeWindowStackCreate(row);
        return NULL;
    }
    // The two ids after a control's own are its neighbours in a ring: topic, transcript, members,
    // entry field, the button row from Send to Close, and the topic again. A control added in
    // between has to be entered in both of its neighbours.
    appendToWindowStack(list, WC_ENTRYFIELD, "", WS_VISIBLE | ES_MARGIN | ES_AUTOSCROLL, 100, 28,
                        CHAT_ID_TOPIC, IM_ID_TRANSCRIPT, IM_ID_CLOSE, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 70, CHAT_ID_MIDDLE,
                        IM_ID_TRANSCRIPT, CHAT_ID_TOPIC, middle, NULL, 0, 32, 9,
                        WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_MLE, NULL,
                        WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_IGNORETAB | MLS_LIMITVSCROLL,
                        100, 30, IM_ID_ENTRY, IM_ID_SEND, CHAT_ID_MEMBERS, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 32, IM_ID_BUTTONROW,
                        IM_ID_SEND, IM_ID_ENTRY, row, NULL, 0, 32, 9, 0);
    appendToWindowStack(middle, WC_STFVIEWER, "STF!", WS_VISIBLE | STFS_BORDER, 75, 100,
                        IM_ID_TRANSCRIPT, CHAT_ID_MEMBERS, CHAT_ID_TOPIC, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(middle, WC_LISTBOX, NULL, WS_VISIBLE | LS_NOADJUSTPOS, 25, 100,
                        CHAT_ID_MEMBERS, IM_ID_ENTRY, IM_ID_TRANSCRIPT, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendConversationButtons(row, CHAT_ID_TOPIC);
    return list;
}

/* [SECTION] Members */

typedef struct _MemberRow {
    // From 0 to 4 as rankOf gives it; also the index into rankMarks.
    int rank;
    char *key;     /* the name folded for sorting */
    char *text;    /* as shown */
    // Passes to the list item once inserted, while key and text stay with the row.
    char *name;    /* as libpurple knows it; the list item's handle */
} MemberRow;

// Indexed by rank, so the order must match rankOf: an operator has rank 3 and is marked "@".
static const char *const rankMarks[] = {"", "+", "%", "@", "~"};

// The flags can be combined, so they are tested from the highest down: a member with both OP and
// VOICE gets 3, not 1.
static int rankOf(PurpleConvChatBuddyFlags flags)
{
    if (flags & PURPLE_CBFLAGS_FOUNDER)
        return 4;
    if (flags & PURPLE_CBFLAGS_OP)
        return 3;
    if (flags & PURPLE_CBFLAGS_HALFOP)
        return 2;
    if (flags & PURPLE_CBFLAGS_VOICE)
        return 1;
    return 0;
}

// Needs the lock, since cb and its strings are libpurple's. A voiced member "ann" who is away
// becomes "+ann (away)". The result may be null, which readMembers checks, and is freed with
// checkedFree.
static char *memberText(PurpleConvChatBuddy *cb, int rank)
{
    const char *name = purple_conv_chat_cb_get_name(cb);
    const char *shown = cb->alias && *cb->alias ? cb->alias : name;
    PurpleConvChatBuddyFlags flags = cb->flags;
    gchar *text = g_strdup_printf("%s%s%s%s", rankMarks[rank], shown ? shown : "",
                                  flags & PURPLE_CBFLAGS_AWAY ? " (away)" : "",
                                  flags & PURPLE_CBFLAGS_TYPING ? " (typing)" : "");
    char *plain = plainDisplayText(text);
    g_free(text);
    return plain;
}

// Case folding makes "Bob" and "bob" sort alike, and the collation key lets a plain strcmp follow
// the locale's order. The key is copied because freeRows uses checkedFree, while GLib's own
// strings need g_free.
static char *sortKey(const char *name)
{
    gchar *folded = g_utf8_casefold(name ? name : "", -1);
    gchar *key = g_utf8_collate_key(folded, -1);
    char *copy = (char *)checkedStrdup(key);
    g_free(key);
    g_free(folded);
    return copy;
}

// Higher ranks come first, then keys ascending. qsort does not keep equal rows in order, so the
// name decides between two members with the same alias, and they do not change places from one
// refresh to the next.
static int compareRows(const void *a, const void *b)
{
    const MemberRow *x = (const MemberRow *)a;
    const MemberRow *y = (const MemberRow *)b;
    if (x->rank != y->rank)
        return y->rank - x->rank;
    int order = strcmp(x->key, y->key);
    return order ? order : strcmp(x->name, y->name);
}

// Pass names as FALSE once the list items have taken the names over, or they would be freed twice.
// Null fields are skipped, as a row whose allocation failed may be half filled.
static void freeRows(MemberRow *rows, size_t count, BOOL names)
{
    for (size_t i = 0; i < count; i++) {
        if (rows[i].key)
            checkedFree(rows[i].key);
        if (rows[i].text)
            checkedFree(rows[i].text);
        if (names && rows[i].name)
            checkedFree(rows[i].name);
    }
    checkedFree(rows);
}

/* The chat's members, copied; null with count 0 when it has none or is
 * gone. */
static MemberRow *readMembers(PurpleConversation *conv, size_t *count)
{
    *count = 0;
    // Held until return, because the user list, its entries and their strings all belong to
    // libpurple.
    PurpleLockGuard lock;
    PurpleConvChat *chat = liveChat(conv);
    GList *users = chat ? purple_conv_chat_get_users(chat) : NULL;
    size_t n = g_list_length(users);
    if (!n)
        return NULL;
    MemberRow *rows = (MemberRow *)checkedCalloc(n, sizeof *rows);
    if (!rows) {
        debugf("Chat window:  Unable to allocate %lu members.\n", (unsigned long)n);
        return NULL;
    }
    size_t i = 0;
    for (GList *l = users; l; l = l->next) {
        PurpleConvChatBuddy *cb = (PurpleConvChatBuddy *)l->data;
        const char *name = purple_conv_chat_cb_get_name(cb);
        MemberRow *row = &rows[i];
        row->rank = rankOf(cb->flags);
        row->name = (char *)checkedStrdup(name ? name : "");
        // Sorts by what is shown, without the rank mark; the name stays separate to identify the
        // member.
        row->key = sortKey(cb->alias && *cb->alias ? cb->alias : name);
        row->text = memberText(cb, row->rank);
        if (!row->name || !row->key || !row->text) {
            debugf("Chat window:  Unable to allocate a member's row.\n");
            // i + 1 takes in the row that has just failed, whose other fields may be allocated.
            freeRows(rows, i + 1, TRUE);
            return NULL;
        }
        i++;
    }
    *count = n;
    // The count is stored only on success, so after a failed allocation showMembers gets 0 rows
    // and leaves the list empty.
    return rows;
}

// The handles are read and freed before LM_DELETEALL, after which the names could no longer be
// reached.
static void clearMemberList(HWND list)
{
    LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < n; i++) {
        void *name = PVOIDFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMLONG(i), 0));
        if (name)
            checkedFree(name);
    }
    WinSendMsg(list, LM_DELETEALL, 0, 0);
}

/* The selected member's name, a copy, or null. */
static char *selectedMember(HWND list)
{
    LONG index = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    if (index == LIT_NONE)
        return NULL;
    const char *name = (const char *)PVOIDFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE,
                                                            MPFROMLONG(index), 0));
    return name ? (char *)checkedStrdup(name) : NULL;
}

// The selection is kept by name, since positions shift: with "bob" selected at index 2, a new
// operator sorted above moves him to 3 and the selection follows. A member who has left is simply
// no longer selected.
static void showMembers(HWND hwnd, PurpleConversation *conv)
{
    HWND list = stackControl(hwnd, CHAT_ID_MEMBERS);
    if (!list)
        return;
    size_t count;
    MemberRow *rows = readMembers(conv, &count);
    if (rows)
        qsort(rows, count, sizeof *rows, compareRows);
    // Must come before the clearing, which frees the name held by the selected item.
    char *selected = selectedMember(list);
    clearMemberList(list);
    for (size_t i = 0; i < count; i++) {
        LONG index = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END),
                                           MPFROMP(rows[i].text)));
        // A negative index is the list box's error. No item took the name, and freeRows below
        // leaves names alone, so it is freed here.
        if (index < 0) {
            checkedFree(rows[i].name);
            continue;
        }
        WinSendMsg(list, LM_SETITEMHANDLE, MPFROMLONG(index), MPFROMP(rows[i].name));
        if (selected && strcmp(selected, rows[i].name) == 0)
            WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
    }
    if (selected)
        checkedFree(selected);
    if (rows)
        freeRows(rows, count, FALSE);
}

/* A one-to-one conversation with the member double-clicked. */
static void openMemberConversation(HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    HWND list = stackControl(hwnd, CHAT_ID_MEMBERS);
    char *name = list && conv ? selectedMember(list) : NULL;
    // Once sent, the copy belongs to the command; only a failed send leaves it here.
    if (name && !ipcSendCommand(IPC_CHAT_MEMBER_IM, 2, (uintptr_t)conv, (uintptr_t)name))
        checkedFree(name);
}

/* [SECTION] Topic and state */

static void setChatTopic(HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    HWND topic = stackControl(hwnd, CHAT_ID_TOPIC);
    // showChatState disables the line when the user has left or the protocol cannot set topics;
    // Enter then sends nothing.
    if (!conv || !topic || !WinIsWindowEnabled(topic))
        return;
    // One more for the terminating null: a topic of 5 bytes needs a buffer of 6.
    LONG n = WinQueryWindowTextLength(topic) + 1;
    char *text = (char *)checkedMalloc((size_t)n);
    if (!text) {
        debugf("Chat window:  Unable to allocate the topic.\n");
        return;
    }
    WinQueryWindowText(topic, n, text);
    if (!ipcSendCommand(IPC_SET_CHAT_TOPIC, 2, (uintptr_t)conv, (uintptr_t)text))
        checkedFree(text);
}

/* The title, the topic and whether the user is still in the chat, as
 * libpurple has them now. A chat the user has left, kicked or ended by the
 * server, stays open to be read. */
static void showChatState(HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    char *title = NULL;
    char *topic = NULL;
    BOOL left = TRUE;
    BOOL topicSettable = FALSE;
    {
        // The block ends the lock before any window call below. Leaving early for a chat that is
        // gone happens before anything is allocated.
        PurpleLockGuard lock;
        PurpleConvChat *chat = liveChat(conv);
        if (!chat)
            return;
        title = plainDisplayText(purple_conversation_get_title(conv));
        topic = plainDisplayText(purple_conv_chat_get_topic(chat));
        left = purple_conv_chat_has_left(chat);
        PurpleConnection *gc = purple_conversation_get_gc(conv);
        PurplePluginProtocolInfo *info =
            gc ? PURPLE_PLUGIN_PROTOCOL_INFO(purple_connection_get_prpl(gc)) : NULL;
        // Without a connection or a set_chat_topic function the topic can only be read.
        topicSettable = info && info->set_chat_topic;
    }
    if (title)
        retitleImWindow(hwnd, title);
    HWND topicLine = stackControl(hwnd, CHAT_ID_TOPIC);
    if (topicLine && topic) {
        WinSetWindowText(topicLine, topic);
        WinEnableWindow(topicLine, !left && topicSettable);
    }
    if (topic)
        checkedFree(topic);
    HWND entry = stackControl(hwnd, IM_ID_ENTRY);
    // The entry field's enabled state doubles as the record of what was last shown, so it is read
    // before being changed below.
    BOOL wasIn = entry && WinIsWindowEnabled(entry);
    if (entry)
        WinEnableWindow(entry, !left);
    HWND send = stackControl(hwnd, IM_ID_SEND);
    if (send)
        WinEnableWindow(send, !left);
    markPartner(hwnd, !left);
    HWND viewer = stackControl(hwnd, IM_ID_TRANSCRIPT);
    /* A chat left and joined again (libpurple reuses it) says both. */
    if (viewer && !left == !wasIn) {
        // Reached only on a change: left with the field enabled before, or present with it
        // disabled before. A mere title or topic update adds no line.
        char *line = formatConversationLine(NULL, left ? "You are no longer in this chat."
                                                       : "You are back in this chat.",
                                            PURPLE_MESSAGE_SYSTEM, time(NULL), 0);
        if (line) {
            appendTranscriptLine(viewer, line);
            checkedFree(line);
        }
    }
}

// The limit is raised before showChatState sets the topic, as the entry field's default limit
// could cut a long one.
void chatWindowOpened(HWND hwnd)
{
    HWND topic = stackControl(hwnd, CHAT_ID_TOPIC);
    if (topic)
        WinSendMsg(topic, EM_SETTEXTLIMIT, MPFROMSHORT(CHAT_TOPIC_LIMIT), 0);
    showMembers(hwnd, imWindowConversation(hwnd));
    showChatState(hwnd);
}

/* [SECTION] Window procedure */

static BOOL isEnter(MPARAM mp1, MPARAM mp2)
{
    // Key releases are ignored so that one press counts once; both the main Enter key and the
    // keypad's are accepted.
    USHORT flags = SHORT1FROMMP(mp1);
    USHORT vkey = SHORT2FROMMP(mp2);
    return !(flags & KC_KEYUP) && (flags & KC_VIRTUALKEY) &&
           (vkey == VK_NEWLINE || vkey == VK_ENTER);
}

MRESULT EXPENTRY pmChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        HWND entry = stackControl(hwnd, IM_ID_ENTRY);
        if (entry) {
            pmMLEoriginal = WinSubclassWindow(entry, pmSubMLE);
            WinSetFocus(HWND_DESKTOP, entry);
        }
        break;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp2) == CMDSRC_PUSHBUTTON) {
            if (SHORT1FROMMP(mp1) == IM_ID_SEND) {
                HWND entry = stackControl(hwnd, IM_ID_ENTRY);
                // The button's command is posted, so it may arrive after the user has left and the
                // field was disabled.
                if (entry && WinIsWindowEnabled(entry))
                    sendTypedMessage(hwnd);
            } else if (SHORT1FROMMP(mp1) == IM_ID_VIEWLOG) {
                viewConversationLog(hwnd);
            } else if (SHORT1FROMMP(mp1) == IM_ID_CLOSE) {
                // Destroying the frame takes this client window with it, so hwnd is not used
                // afterwards.
                WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
                return 0;
            }
        }
        break;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == CHAT_ID_MEMBERS && SHORT2FROMMP(mp1) == LN_ENTER) {
            openMemberConversation(hwnd);
            return 0;
        }
        break;
    case WM_CHAR:
        if (isEnter(mp1, mp2) &&
            WinQueryFocus(HWND_DESKTOP) == stackControl(hwnd, CHAT_ID_TOPIC)) {
            setChatTopic(hwnd);
            return 0;
        }
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY))
            tabOutOfTranscript(hwnd, SHORT2FROMMP(mp2), CHAT_ID_MEMBERS, CHAT_ID_TOPIC);
        break;
    case WM_CHATMEMBERS:
        if ((PurpleConversation *)PVOIDFROMMP(mp1) == imWindowConversation(hwnd))
            showMembers(hwnd, (PurpleConversation *)PVOIDFROMMP(mp1));
        // Answered even if the message was for another conversation, since the sender waits on
        // this semaphore. It comes after showMembers, which can take the libpurple lock because
        // thread 1 gives up its holds for a handshake wait.
        answerHandshake((HEV)(uintptr_t)mp2);
        return 0;
    case WM_CHATUPDATE:
        if ((PurpleConversation *)PVOIDFROMMP(mp1) == imWindowConversation(hwnd))
            showChatState(hwnd);
        return 0;
    case WM_EARLIERLINES:
        showEarlierLines(hwnd, (PurpleConversation *)PVOIDFROMMP(mp1), (char *)PVOIDFROMMP(mp2));
        return 0;
    case WM_DESTROYCONV:
        unbindOnDestroyConv(hwnd, (PurpleConversation *)PVOIDFROMMP(mp1), (HEV)(uintptr_t)mp2);
        return 0;
    case WM_CLOSE:
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY: {
        // The names can be freed only while the list box still exists to be asked for its handles.
        HWND list = stackControl(hwnd, CHAT_ID_MEMBERS);
        if (list)
            clearMemberList(list);
        unbindOnDestroy(hwnd);
        return 0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
