/* The IM chat window: a transcript viewer over the entry field and a row
 * with "Send" and "Close", bound to one libpurple conversation; and the
 * buddy list's side of WM_NEWCONV and WM_WRITECONV, which open these
 * windows and append the conversation's lines.
 *
 * [SECTION] Helpers
 * [SECTION] Creation list
 * [SECTION] Opening and writing
 * [SECTION] Sending
 * [SECTION] Unbinding
 * [SECTION] Window procedure */
#include "imwin.h"

#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmmle.h"
#include "pmnotify.h"
#include "purplelock.h"
#include "stfviewer.h"

#include <purple.h>

#include <stdio.h>
#include <string.h>

#define IM_APP_NAME "IM Chat Window"
// FCF_SHELLPOSITION is left out because openConversationWindow sets place and size itself. There
// is no menu, icon or accelerator flag either, so the frame needs no resources.
#define IM_FRAME_FLAGS (FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | \
                        FCF_MAXBUTTON | FCF_TASKLIST)

PFNWP pmMLEoriginal = NULL;

/* [SECTION] Helpers */

static ImWindowState *windowState(HWND hwnd)
{
    // Window word 0 holds the creation list, and the list's userData is the ImWindowState. Before
    // the stack has its list this is null, so callers have to expect a null state.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
    return list ? (ImWindowState *)list->userData : NULL;
}

static PurpleConversation **conversationWord(HWND hwnd)
{
    // Gives the address of the conv field rather than its value, so that the unbinding code can
    // clear it in place.
    ImWindowState *state = windowState(hwnd);
    return state ? &state->conv : NULL;
}

PurpleConversation *imWindowConversation(HWND hwnd)
{
    PurpleConversation **word = conversationWord(hwnd);
    return word ? *word : NULL;
}

/* The frame's title: the count of unread lines, the conversation's title,
 * and what the partner's typing state says. */
static void showTitle(HWND hwnd)
{
    ImWindowState *state = windowState(hwnd);
    if (!state)
        return;
    const char *typing = state->typing == PURPLE_TYPING  ? " - " IM_TYPING_TEXT
                         : state->typing == PURPLE_TYPED ? " - " IM_PAUSED_TEXT
                                                         : "";
    const char *title = state->title ? state->title : "";
    // Sixteen bytes are enough: a 32-bit count has at most 10 digits, which with "(", ")", the
    // blank and the terminator makes 14.
    char count[16] = "";
    if (state->unread)
        snprintf(count, sizeof count, "(%lu) ", (unsigned long)state->unread);
    // With two unread lines from "Ann", who is typing, the parts are "(2) ", "Ann" and " -
    // typing...": 4 + 3 + 12 + 1 = 20 bytes.
    size_t length = strlen(count) + strlen(title) + strlen(typing) + 1;
    char *text = (char *)checkedMalloc(length);
    if (!text) {
        debugf("IM chat window:  Unable to allocate the title.\n");
        return;
    }
    snprintf(text, length, "%s%s%s", count, title, typing);
    WinSetWindowText(WinQueryWindow(hwnd, QW_PARENT), text);
    checkedFree(text);
}

void retitleImWindow(HWND hwnd, char *title)
{
    ImWindowState *state = windowState(hwnd);
    // The caller has given title away whatever happens, so it is freed here when the window has no
    // state to keep it in.
    if (!state) {
        if (title)
            checkedFree(title);
        return;
    }
    if (state->title)
        checkedFree(state->title);
    state->title = title;
    showTitle(hwnd);
}

static void showTyping(HWND hwnd, ULONG typing)
{
    ImWindowState *state = windowState(hwnd);
    // An unchanged typing state stops here, which spares the title bar a redraw for each repeated
    // notice.
    if (!state || state->typing == typing)
        return;
    state->typing = typing;
    showTitle(hwnd);
}

/* A partner's line in a window the user is not looking at: counted in
 * the title, the desktop asked for attention, and a desktop notice with
 * the sender and the line (thread 1 tells whether the setting wants it). */
static void markUnread(HWND hwnd, const WriteConvRecord *record)
{
    ImWindowState *state = windowState(hwnd);
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    // A line that arrives while this frame is the active window counts as read: no count, no alert
    // and no notice.
    if (!state || WinQueryActiveWindow(HWND_DESKTOP) == frame)
        return;
    state->unread++;
    showTitle(hwnd);
    WinAlertWindow(frame);
    // An empty alias is treated like a missing one, and the sender's name stands in for it.
    const char *who = record->alias && *record->alias ? record->alias : record->name;
    char *sender = plainDisplayText(who ? who : "");
    // Both strings are copies because handleWriteConv frees the record soon after this returns,
    // while the command is handled on thread 1.
    char *line = (char *)checkedStrdup(record->message ? record->message : "");
    if (sender && line) {
        // The two copies go with the command, so they are not freed on this path. The frees below
        // serve the case where one of the two allocations failed.
        ipcSendCommand(IPC_NOTIFY_LINE, 2, (uintptr_t)sender, (uintptr_t)line);
        return;
    }
    if (sender)
        checkedFree(sender);
    if (line)
        checkedFree(line);
}

/* The window became active: read, and typing goes to the entry field. */
static void activated(HWND hwnd)
{
    ImWindowState *state = windowState(hwnd);
    if (state && state->unread) {
        state->unread = 0;
        showTitle(hwnd);
    }
    /* The focus stays on a control of the window's; the window itself, its
     * frame or another window hand it to the entry field. */
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    HWND up = focus;
    // Climbs from the focus window through its parents. With the focus on the transcript's scroll
    // bar the walk goes from scroll bar to viewer to hwnd and stops there, so the focus stays put.
    // Outside this window it runs out at 0.
    while (up && up != hwnd)
        up = WinQueryWindow(up, QW_PARENT);
    if (!up || focus == hwnd)
        WinSetFocus(HWND_DESKTOP, stackControl(hwnd, IM_ID_ENTRY));
}

static void present(HWND hwnd)
{
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    // Without SWP_MOVE and SWP_SIZE the four zeros are ignored, so the window keeps the place and
    // size the user gave it.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW);
    WinSetFocus(HWND_DESKTOP, stackControl(hwnd, IM_ID_ENTRY));
}

/* The buddy list's record of the conversation's partner, or null: the
 * buddy of an IM, the kept chat of a chat (found only while the account is
 * connected). Under the lock. */
static BuddyRecord *partnerRecord(PurpleConversation *conv, PurpleBlistNode **found)
{
    PurpleAccount *account = purple_conversation_get_account(conv);
    const char *name = purple_conversation_get_name(conv);
    PurpleBlistNode *node =
        purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT
            ? (PurpleBlistNode *)purple_blist_find_chat(account, name)
            : (PurpleBlistNode *)purple_find_buddy(account, name);
    // The node is handed out even when it carries no record, which lets the caller log what was
    // found.
    if (found)
        *found = node;
    // A partner missing from the buddy list, or a node without ui_data, gives null, and
    // markPartnerIn then leaves the list alone.
    return node ? (BuddyRecord *)node->ui_data : NULL;
}

/* The entry in the buddy list that is linked to this window loses its
 * in-use mark and its link. It is found among the marked records, not by
 * the partner's name: libpurple has already cleared the name when it
 * destroys a conversation. */
static void unmarkPartner(HWND hwnd)
{
    HWND blist = blistClientWin;
    HWND container = blist ? stackControl(blist, BL_ID_CONTAINER) : 0;
    if (!container)
        return;
    MPARAM after = MPFROMLONG(CMA_FIRST);
    BuddyRecord *record;
    // Each query continues behind the record named in after and gives the next one in use. Null
    // ends the walk, and -1 is the container's error value, which must not be followed as a
    // pointer.
    while ((record = (BuddyRecord *)WinSendMsg(container, CM_QUERYRECORDEMPHASIS, after,
                                               MPFROMLONG(CRA_INUSE))) != NULL &&
           (intptr_t)record != -1) {
        after = MPFROMP(record);
        if (record->hwndConvClient != hwnd)
            continue;
        // The mask names CRA_INUSE alone, so the entry's selection and other emphasis stay as they
        // are.
        WinSendMsg(container, CM_SETRECORDEMPHASIS, MPFROMP(record),
                   MPFROM2SHORT(FALSE, CRA_INUSE));
        record->hwndConvFrame = 0;
        record->hwndConvClient = 0;
        return;
    }
}

/* The partner's entry in the buddy list blist is marked in use and linked
 * to this window. */
static void markPartnerIn(HWND blist, HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    HWND container = blist ? stackControl(blist, BL_ID_CONTAINER) : 0;
    if (!conv || !container)
        return;
    PurpleBlistNode *node;
    BuddyRecord *record;
    {
        // The lock covers the libpurple reads and the log line that prints them. It is released
        // before the container is sent a message.
        PurpleLockGuard lock;
        record = partnerRecord(conv, &node);
        debugf("NEW CONV:  node=0x%08lx, pa=0x%08lx, name=%s\n", (unsigned long)(uintptr_t)node,
               (unsigned long)(uintptr_t)purple_conversation_get_account(conv),
               purple_conversation_get_name(conv));
    }
    // A record that is already linked to this window needs no second marking, so repeated calls do
    // no harm.
    if (!record || record->hwndConvClient == hwnd)
        return;
    record->hwndConvFrame = WinQueryWindow(hwnd, QW_PARENT);
    record->hwndConvClient = hwnd;
    WinSendMsg(container, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(TRUE, CRA_INUSE));
}

void markPartner(HWND hwnd, BOOL inUse)
{
    // Takes the buddy list from the global, whereas openConversationWindow passes the window that
    // received the message.
    if (inUse)
        markPartnerIn(blistClientWin, hwnd);
    else
        unmarkPartner(hwnd);
}

/* [SECTION] Creation list */

WindowStackCreate *allocConversationList(HINI hini, const char *app, PCSZ title, LONG count,
                                         PFNWP proc, const char *who)
{
    char *appName = NULL;
    if (title) {
        // The 3 is for " - " and the 1 for the terminator: "IM Chat Window" with the title "Ann"
        // takes 14 + 3 + 3 + 1 = 21 bytes.
        size_t length = strlen(app) + 3 + strlen(title) + 1;
        appName = (char *)checkedMalloc(length);
        if (!appName) {
            debugf("%s:  Unable to allocate the profile name.\n", who);
            return NULL;
        }
        snprintf(appName, length, "%s - %s", app, title);
    }
    // The userData is sized for ImWindowState because windowState casts it to that type. A
    // conversation window whose list reserved less would let the helpers write past its end.
    WindowStackCreate *list = allocWindowStackCreate(count, sizeof(ImWindowState), TRUE, proc, 8,
                                                     8, hini, appName ? appName : app, WSC_PERSIST);
    if (appName)
        checkedFree(appName);
    return list;
}

WindowStackCreate *createImWindow(HINI hini, PCSZ title)
{
    WindowStackCreate *list =
        allocConversationList(hini, IM_APP_NAME, title, 3, pmImChatWindow, "IM chat window");
    WindowStackCreate *row = allocWindowStackRow(list, 3);
    if (!row) {
        debugf("IM chat window:  Unable to allocate the creation lists.\n");
        return NULL;
    }
    // "STF!" is the prefix that showEarlierLines keeps at the front of the text. The ids behind
    // the window's own are its Tab neighbours, forward and then back: from here to the entry
    // field, or back to "Close".
    appendToWindowStack(list, WC_STFVIEWER, "STF!", WS_VISIBLE | STFS_BORDER, 100, 70,
                        IM_ID_TRANSCRIPT, IM_ID_ENTRY, IM_ID_CLOSE, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    // MLS_IGNORETAB keeps Tab out of the message text, so that the key can move the focus between
    // the controls.
    appendToWindowStack(list, WC_MLE, NULL,
                        WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_IGNORETAB | MLS_LIMITVSCROLL,
                        100, 30, IM_ID_ENTRY, IM_ID_SEND, IM_ID_TRANSCRIPT, NULL, NULL, 1, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    // Alone of the three items the row is neither proportional nor a tab stop; the buttons inside
    // it carry the tab stops.
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 32, IM_ID_BUTTONROW,
                        IM_ID_SEND, IM_ID_ENTRY, row, NULL, 0, 32, 9, 0);
    // Tab from "Close" returns to the transcript, which closes the ring of transcript, entry,
    // Send, View Log and Close.
    appendConversationButtons(row, IM_ID_TRANSCRIPT);
    return list;
}

void appendConversationButtons(WindowStackCreate *row, USHORT afterClose)
{
    // BS_NOPOINTERFOCUS leaves the focus where it was when a button is clicked, so the user can go
    // on typing after "Send". The widths 34, 33 and 33 add up to 100.
    appendToWindowStack(row, WC_BUTTON, "Send", WS_VISIBLE | BS_DEFAULT | BS_NOPOINTERFOCUS, 34,
                        100, IM_ID_SEND, IM_ID_VIEWLOG, IM_ID_ENTRY, NULL, NULL, 2, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, "View Log...", WS_VISIBLE | BS_NOPOINTERFOCUS, 33, 100,
                        IM_ID_VIEWLOG, IM_ID_CLOSE, IM_ID_SEND, NULL, NULL, 2, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, "Close", WS_VISIBLE | BS_NOPOINTERFOCUS, 33, 100,
                        IM_ID_CLOSE, afterClose, IM_ID_VIEWLOG, NULL, NULL, 2, 32, 9,
                        WSI_TABSTOP | WSI_PROPORTIONAL);
}

void viewConversationLog(HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    if (!conv)
        return;
    PurpleAccount *account;
    char *name;
    ULONG of;
    {
        PurpleLockGuard lock;
        account = purple_conversation_get_account(conv);
        // The name is copied under the lock because createLogWindow runs after the lock is
        // released, when libpurple may change or free its own string.
        name = (char *)checkedStrdup(purple_conversation_get_name(conv));
        of = purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT ? LOG_OF_CHAT : LOG_OF_IM;
    }
    if (!name)
        return;
    createLogWindow(account, name, of);
    checkedFree(name);
}

HWND openStackFrame(PCSZ title, ULONG frameFlags, WindowStackCreate *(*build)(void), LONG cx,
                    LONG cy, const char *subject, HWND *client)
{
    ULONG flags = frameFlags;
    *client = 0;
    // Created without WS_VISIBLE, so the frame stays hidden while it is sized and filled; showing
    // it is left to the caller.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK, title, 0, 0,
                                    0, client);
    // The list is built once frame and client both exist. A failure of any of the three ends in
    // the same branch, which destroys the frame and clears *client.
    WindowStackCreate *list = frame && *client ? build() : NULL;
    if (!list) {
        debugf("%s:  Unable to create the window.\n", subject);
        if (frame)
            WinDestroyWindow(frame);
        *client = 0;
        return 0;
    }
    SWP swp = {};
    WinQueryTaskSizePos(WinQueryAnchorBlock(*client), 0, &swp);
    // Only the suggested position is used; the size is the caller's cx and cy.
    WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(*client, WM_RESETSTACK, MPFROMP(list), 0);
    return frame;
}

/* [SECTION] Opening and writing */

/* Earlier lines whose window went before they came. */
static void earlierLinesDropped(HWND, ULONG, MPARAM, MPARAM mp2)
{
    if (mp2)
        checkedFree(PVOIDFROMMP(mp2));
}

/* The conversation's window: the frame and its stack, bound to conv. */
static HWND openConversationWindow(HWND blist, PurpleConversation *conv)
{
    pmOnDroppedMsg(WM_EARLIERLINES, earlierLinesDropped);
    char *title;
    BOOL chat;
    {
        PurpleLockGuard lock;
        // A conversation that has a window already gets that one back, so a repeated WM_NEWCONV
        // opens no second window.
        if (conv->ui_data)
            return (HWND)(uintptr_t)conv->ui_data;
        const char *t = purple_conversation_get_title(conv);
        // A cleaned copy is taken under the lock, since the title is used long after the lock is
        // released. It may be null, and the frame then gets an empty title.
        title = t ? plainDisplayText(t) : NULL;
        chat = purple_conversation_get_type(conv) == PURPLE_CONV_TYPE_CHAT;
    }
    ULONG flags = IM_FRAME_FLAGS;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_WINDOWSTACK,
                                    title ? title : "", 0, 0, 0, &client);
    WindowStackCreate *list = !frame || !client ? NULL
                              : chat             ? createChatWindow(iniFile, title)
                                                 : createImWindow(iniFile, title);
    if (!list) {
        debugf("IM chat window:  Unable to create the window.\n");
        if (frame)
            WinDestroyWindow(frame);
        checkedFree(title);
        return 0;
    }
    ImWindowState *state = (ImWindowState *)list->userData;
    // The state is filled in before WM_RESETSTACK hands the list over, so the window knows its
    // conversation as soon as windowState can find the list.
    state->conv = conv;
    // From here the state owns the title: retitleImWindow frees it when it is replaced,
    // unbindOnDestroy when the window goes.
    state->title = title;
    {
        PurpleLockGuard lock;
        // This is the link back from the conversation to its window, through which handleWriteConv
        // finds the client for later lines.
        conv->ui_data = (gpointer)(uintptr_t)client;
    }
    SWP swp = {};
    WinQueryTaskSizePos(WinQueryAnchorBlock(client), 0, &swp);
    // Half the suggested width and height: a suggestion of 800 by 600 gives a window of 400 by
    // 300.
    WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, swp.cx / 2, swp.cy / 2,
                    SWP_SIZE | SWP_MOVE | SWP_ZORDER);
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    // A chat window is shown in the usual way and finishes its own setup. The quiet opening below
    // is for IM windows.
    if (chat) {
        WinShowWindow(frame, TRUE);
        chatWindowOpened(client);
        return client;
    }
    /* Opened by a partner's line, the window must not take the focus from
     * the one the user types in; the user's own opening presents it. */
    WinNotifyActivation(frame, client);
    WinShowWindowInactive(frame);

    markPartnerIn(blist, client);
    return client;
}

void handleNewConv(HWND blist, PurpleConversation *conv, HEV sem)
{
    if (conv)
        openConversationWindow(blist, conv);
    // Answered even without a conversation or when the window could not be opened, because the
    // sender of the message may be waiting on sem.
    answerHandshake(sem);
}

// The viewer holds the transcript as one window text, so an append builds that text anew and sets
// it again; the cost grows with the transcript.
void appendTranscriptLine(HWND viewer, const char *line)
{
    LONG have = WinQueryWindowTextLength(viewer);
    size_t add = strlen(line);
    char *text = (char *)checkedMalloc((size_t)(have > 0 ? have : 0) + add + 1);
    if (!text) {
        debugf("IM chat window:  Unable to allocate the transcript's text.\n");
        return;
    }
    LONG n = have > 0 ? WinQueryWindowText(viewer, have, text) : 0;
    // The extra byte copies the line's terminator, which ends the joined text as well.
    memcpy(text + n, line, add + 1);
    WinSetWindowText(viewer, text);
    checkedFree(text);
    HWND scroll = WinWindowFromID(viewer, VIEWER_SCROLL_ID);
    // Scrolls by sending the viewer's scroll bar a press of the End key, with a repeat count of 1.
    if (scroll)
        WinSendMsg(scroll, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_END));
}

void showEarlierLines(HWND hwnd, PurpleConversation *conv, char *text)
{
    HWND viewer = stackControl(hwnd, IM_ID_TRANSCRIPT);
    // Lines meant for another conversation, or for a window that has been unbound, are not
    // formatted. The text is freed below in either case.
    char *lines = viewer && conv && conv == imWindowConversation(hwnd)
                      ? formatEarlierLines(text, IM_EARLIER_LINES)
                      : NULL;
    checkedFree(text);
    if (!lines)
        return;
    /* Above whatever came already. */
    LONG have = WinQueryWindowTextLength(viewer);
    size_t add = strlen(lines);
    // The 5 spare bytes are for a "STF!" the present text may lack and for the terminator.
    char *whole = (char *)checkedMalloc((size_t)(have > 0 ? have : 0) + add + 5);
    if (whole) {
        LONG n = have > 0 ? WinQueryWindowText(viewer, have + 1, whole) : 0;
        const char *after = n >= 4 && memcmp(whole, "STF!", 4) == 0 ? whole + 4 : whole;
        size_t rest = (size_t)n - (size_t)(after - whole);
        // The present text moves first, because the earlier lines are then written over its old
        // place; the ranges can overlap, hence memmove. With "STF!abc" and the lines "xy", rest is
        // 3, "abc" moves to offset 6 and the result is "STF!xyabc", ended at offset 9.
        memmove(whole + 4 + add, after, rest);
        memcpy(whole, "STF!", 4);
        memcpy(whole + 4, lines, add);
        whole[4 + add + rest] = 0;
        WinSetWindowText(viewer, whole);
        checkedFree(whole);
    } else {
        debugf("IM chat window:  Unable to allocate the transcript's text.\n");
    }
    checkedFree(lines);
}

void handleWriteConv(HWND blist, WriteConvRecord *record, HEV sem)
{
    HWND client = 0;
    if (record && record->conv) {
        PurpleConversation *conv = record->conv;
        {
            PurpleLockGuard lock;
            client = (HWND)(uintptr_t)conv->ui_data;
        }
        // The first line of a conversation may come before it has a window, so one is opened here.
        if (!client)
            client = openConversationWindow(blist, conv);
    }
    HWND viewer = client ? stackControl(client, IM_ID_TRANSCRIPT) : 0;
    // A viewer implies a record, since client is set inside the record's test. Lines without
    // PURPLE_MESSAGE_RECV, such as the user's own, touch neither the typing state nor the unread
    // count.
    if (viewer && (record->flags & PURPLE_MESSAGE_RECV)) {
        // A line that has arrived ends the partner's "typing..." in the title.
        showTyping(client, PURPLE_NOT_TYPING);
        markUnread(client, record);
    }
    if (viewer) {
        char *line;
        {
            PurpleLockGuard lock;
            ULONG show = purple_prefs_get_bool(CONV_TIMES_PREF) ? LINE_SHOW_TIME : 0;
            line = formatConversationLine(record->alias ? record->alias : record->name,
                                          record->message, record->flags, record->mtime, show);
        }
        if (line)
            appendTranscriptLine(viewer, line);
        checkedFree(line);
    }
    checkedFree(record);
    // No path returns early, so the handshake is answered even when no window or line could be
    // made.
    answerHandshake(sem);
}

/* [SECTION] Sending */

void sendTypedMessage(HWND hwnd)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    HWND entry = stackControl(hwnd, IM_ID_ENTRY);
    if (!conv || !entry)
        return;
    PurpleConvIm *im;
    PurpleConvChat *chat;
    const char *sender;
    BOOL online;
    {
        PurpleLockGuard lock;
        PurpleAccount *account = purple_conversation_get_account(conv);
        online = account && purple_account_is_connected(account);
        sender = account ? purple_account_get_alias(account) : NULL;
        // An account without an alias sends under its user name.
        if (!sender && account)
            sender = purple_account_get_username(account);
        // libpurple gives null for the kind the conversation is not, so a non-null chat decides
        // below which command is sent.
        im = purple_conversation_get_im_data(conv);
        chat = purple_conversation_get_chat_data(conv);
    }
    // Counts the terminator, so an empty field gives 1.
    LONG n = WinQueryWindowTextLength(entry) + 1;
    char *typed = (char *)checkedMalloc((size_t)n);
    if (!typed) {
        debugf("IM chat window:  Unable to allocate %ld bytes for the message.\n", (long)n);
        return;
    }
    WinQueryWindowText(entry, n, typed);
    /* libpurple takes HTML: the typed text is escaped so that it reaches
     * the partner exactly as typed. */
    char *html = typedTextToHtml(typed);
    checkedFree(typed);
    if (!html)
        return;
    debugf("Telling IPC to send the message.\n");
    if (chat)
        ipcSendChat(chat, sender, html);
    else
        ipcSendIm(im, sender, html);
    checkedFree(html);
    /* Thread 1 refuses the line while the account is away, in the
     * transcript; the typed text stays to be sent once it is back. */
    if (!online)
        return;
    WinSetWindowText(entry, "");
    // Clearing the field by program is no key of the user's, so the change is reported by hand:
    // from n - 1 bytes to 0, which becomes TYPING_EMPTIED. If the field was empty, both are 0 and
    // nothing is sent.
    imWindowTyped(hwnd, n - 1, 0);
}

void imWindowTyped(HWND hwnd, LONG before, LONG after)
{
    PurpleConversation *conv = imWindowConversation(hwnd);
    if (!conv || before == after)
        return;
    // From 5 bytes to 0 is TYPING_EMPTIED, from 0 to 1 TYPING_FIRST, and from 5 to 6 TYPING_KEY.
    // An unchanged length was sorted out above.
    ULONG what = after == 0 ? TYPING_EMPTIED : before == 0 ? TYPING_FIRST : TYPING_KEY;
    ipcSendCommand(IPC_SEND_TYPING, 2, (uintptr_t)conv, (uintptr_t)what);
}

/* [SECTION] Unbinding */

void unbindOnDestroy(HWND hwnd)
{
    debugf("Destroying IM chat window.\n");
    ImWindowState *state = windowState(hwnd);
    if (state) {
        if (state->title)
            checkedFree(state->title);
        state->title = NULL;
    }
    PurpleConversation **word = conversationWord(hwnd);
    PurpleConversation *conv = word ? *word : NULL;
    // After WM_DESTROYCONV the word is null already. The window then goes without asking thread 1
    // to end the conversation a second time.
    if (!conv || !blistClientWin)
        return;
    {
        PurpleLockGuard lock;
        if (!conv->ui_data)
            return;
    }
    unmarkPartner(hwnd);
    {
        PurpleLockGuard lock;
        // Cleared before the command is sent, so that thread 1 finds no window on the conversation
        // when it ends it.
        conv->ui_data = NULL;
    }
    *word = NULL;
    ipcSendCommand(IPC_DESTROY_CONV, 1, (uintptr_t)conv);
}

/* Thread 1 waits on sem while it destroys conv, so libpurple's data holds
 * still until the post; after it conv may be gone, so the window goes
 * last. */
void unbindOnDestroyConv(HWND hwnd, PurpleConversation *conv, HEV sem)
{
    PurpleConversation **word = conversationWord(hwnd);
    unmarkPartner(hwnd);
    // WinDestroyWindow below brings WM_DESTROY to unbindOnDestroy. With the word cleared, that
    // frees the title and returns without touching conv, which may be gone by then.
    if (word)
        *word = NULL;
    if (conv) {
        PurpleLockGuard lock;
        conv->ui_data = NULL;
    }
    answerHandshake(sem);
    WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
}

/* The viewer hands its focus to its scroll bar, a child the stack does
 * not know, so the stack's own Tab walk cannot start from it. */
void tabOutOfTranscript(HWND hwnd, USHORT vkey, USHORT next, USHORT prev)
{
    if (vkey != VK_TAB && vkey != VK_BACKTAB)
        return;
    HWND viewer = stackControl(hwnd, IM_ID_TRANSCRIPT);
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // Acts when the focus window is a direct child of the viewer, as its scroll bar is; with the
    // focus on any other control the key is left to the stack.
    if (!viewer || !focus || WinQueryWindow(focus, QW_PARENT) != viewer)
        return;
    WinSetFocus(HWND_DESKTOP, stackControl(hwnd, vkey == VK_TAB ? next : prev));
}

/* [SECTION] Window procedure */

MRESULT EXPENTRY pmImChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        HWND entry = stackControl(hwnd, IM_ID_ENTRY);
        // One global serves all these windows because each entry field is a new WC_MLE with the
        // same class procedure.
        if (entry)
            pmMLEoriginal = WinSubclassWindow(entry, pmSubMLE);
        break;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp2) == CMDSRC_PUSHBUTTON) {
            if (SHORT1FROMMP(mp1) == IM_ID_SEND) {
                sendTypedMessage(hwnd);
            } else if (SHORT1FROMMP(mp1) == IM_ID_VIEWLOG) {
                viewConversationLog(hwnd);
            } else if (SHORT1FROMMP(mp1) == IM_ID_CLOSE) {
                WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
                // Returns at once because hwnd no longer exists and must not reach the default
                // procedure.
                return 0;
            }
        }
        break;
    case WM_ACTIVATE:
        // mp1 is zero when the window loses activation, and the unread count and the focus are
        // then left alone.
        if (LONGFROMMP(mp1))
            activated(hwnd);
        return 0;
    case WM_CHAR:
        // Key releases are ignored; otherwise one press of Tab would be handled twice.
        if (!(SHORT1FROMMP(mp1) & KC_KEYUP) && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY))
            tabOutOfTranscript(hwnd, SHORT2FROMMP(mp2), IM_ID_ENTRY, IM_ID_CLOSE);
        break;
    case WM_PRESENTCONV:
        if ((PurpleConversation *)PVOIDFROMMP(mp1) == imWindowConversation(hwnd))
            present(hwnd);
        return 0;
    case WM_CONVTYPING:
        // The test of mp1 matters for an unbound window: its conversation is null, and a null mp1
        // would match it.
        if (mp1 && (PurpleConversation *)PVOIDFROMMP(mp1) == imWindowConversation(hwnd))
            showTyping(hwnd, LONGFROMMP(mp2));
        return 0;
    case WM_EARLIERLINES:
        showEarlierLines(hwnd, (PurpleConversation *)PVOIDFROMMP(mp1), (char *)PVOIDFROMMP(mp2));
        return 0;
    case WM_DESTROYCONV:
        unbindOnDestroyConv(hwnd, (PurpleConversation *)PVOIDFROMMP(mp1), (HEV)(uintptr_t)mp2);
        return 0;
    case WM_CLOSE:
        // Handled here because the default procedure answers WM_CLOSE by posting WM_QUIT, which
        // would end the thread's message loop and not just this window.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    case WM_DESTROY:
        unbindOnDestroy(hwnd);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
