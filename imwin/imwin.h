/* Conversations: the IM chat window (a frame whose client is a top-level
 * window stack), its message entry field, and the lines of its transcript.
 *
 * The buddy list window owns WM_NEWCONV and WM_WRITECONV and hands them to
 * handleNewConv and handleWriteConv. Everything here runs on the GUI thread
 * and reads libpurple only under the libpurple lock. */
#ifndef PARLOVI_IMWIN_H
#define PARLOVI_IMWIN_H

#include "parlovi.h"
#include "pmwin.h"
#include "windowstacks.h"

#include <stddef.h>
#include <time.h>

/* [SECTION] Control ids of the chat window */
#define IM_ID_TRANSCRIPT 1
#define IM_ID_ENTRY 2
#define IM_ID_BUTTONROW 3
#define IM_ID_SEND 4
#define IM_ID_CLOSE 5
#define IM_ID_VIEWLOG 9

/* [SECTION] Control ids of the group chat window, beside the five above */
#define CHAT_ID_TOPIC 6
#define CHAT_ID_MIDDLE 7
#define CHAT_ID_MEMBERS 8

/* [SECTION] Transcript text (convert.cpp) */

/* libpurple's HTML as viewer markup: bold, italic and underline (tags or
 * span styles) and line breaks kept, character entities decoded, "<"
 * written as "<<", every other tag dropped; formats still open at the end
 * are closed. A checked string, or null (logged). */
char *convertMessageMarkup(const char *html);
/* A plain text as viewer markup: "<" written as "<<". Checked, or null. */
char *escapeViewerText(const char *text);
/* A peer's name or topic for a one-line control: control characters as
 * blanks, the marks that turn the direction of text dropped. Checked, or
 * null. */
char *plainDisplayText(const char *text);
/* What the user typed as the HTML libpurple sends: the text escaped, its
 * line breaks as "<br>". Checked, or null. */
char *typedTextToHtml(const char *text);

/* [SECTION] Transcript lines (lines.cpp) */

/* How formatConversationLine shows a line. */
#define LINE_SHOW_TIME 0x0001 /* its time at its start */
#define LINE_DIMMED 0x0002    /* one dim colour: a line of an earlier conversation */

/* The mark of an automatic reply. */
#define IM_AUTO_REPLY_TEXT "auto-reply"

/* when as local time, "12:34:56", or "2026-12-31 12:34:56" withDate, into
 * buffer (empty when it cannot be told). */
void formatLineTime(char *buffer, size_t size, time_t when, BOOL withDate);
/* One conversation line as transcript markup, by libpurple's flags: the
 * sender's alias (plain text) and the message (libpurple's HTML); a system
 * line (or one without a sender) in grey italics, an error line in red, an
 * action ("/me") and a line that names the user's nick (PURPLE_MESSAGE_NICK)
 * in their own colours, an automatic reply marked;
 * with LINE_SHOW_TIME the time mtime first, with its date for a line that
 * came late (PURPLE_MESSAGE_DELAYED). Checked, or null (logged). */
char *formatConversationLine(const char *alias, const char *message, ULONG flags, time_t mtime,
                             ULONG show);
/* The viewer markup with each of the words (blank-separated, case aside)
 * in its text marked, tags and "<<" left alone. Checked, or null. */
char *markWords(const char *markup, const char *words);
/* The last count lines of a conversation's log text (libpurple's HTML or
 * plain text, lines ending in line breaks), each converted as the log
 * window converts it, in the dim colour of earlier lines. Checked, or
 * null when there is none. */
char *formatEarlierLines(const char *log, int count);
/* A plain line of the sender's alias and the message, without its time. */
char *formatTranscriptLine(const char *alias, const char *message);

/* [SECTION] The chat window (imwin.cpp) */

/* The window's own data: the creation list's userData. */
typedef struct _ImWindowState {
    PurpleConversation *conv;  /* first, the conversation word; null once unbound */
    char *title;               /* checked: the conversation's title */
    ULONG typing;              /* the partner's PurpleTypingState */
    ULONG unread;              /* the partner's lines since the window was last active */
} ImWindowState;

/* The frame's title while the partner types or has paused. */
#define IM_TYPING_TEXT "typing..."
#define IM_PAUSED_TEXT "paused"

/* The class procedure of the entry field, saved when it is subclassed. */
extern PFNWP pmMLEoriginal;

/* The top-level creation list of a conversation or chat window with room
 * for count items, kept in the profile under "APP - TITLE" (app alone
 * without a title); null, logged under who, when it could not be made. */
WindowStackCreate *allocConversationList(HINI hini, const char *app, PCSZ title, LONG count,
                                         PFNWP proc, const char *who);
/* The window's creation list; its userData holds the PurpleConversation. */
WindowStackCreate *createImWindow(HINI hini, PCSZ title);
MRESULT EXPENTRY pmImChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The conversation the window serves, or null once it is unbound. */
PurpleConversation *imWindowConversation(HWND hwnd);
/* A key of the user's changed the entry field's text from before bytes to
 * after: thread 1 tells the partner that the user types or stopped. */
void imWindowTyped(HWND hwnd, LONG before, LONG after);

/* The row of "Send", "View Log..." and "Close" under the entry field;
 * Tab goes from "Close" to afterClose. */
void appendConversationButtons(WindowStackCreate *row, USHORT afterClose);
/* "View Log...": the log window on the window's conversation, an IM's
 * partner or a chat. */
void viewConversationLog(HWND hwnd);
/* How many lines of the last conversation a new window shows. */
#define IM_EARLIER_LINES 6
/* WM_EARLIERLINES: the end of the last log (checked, freed here) above
 * the transcript of the window's conversation conv. */
void showEarlierLines(HWND hwnd, PurpleConversation *conv, char *text);
/* The window's title becomes title, a checked copy the window takes, shown
 * with the unread count as every title is. */
void retitleImWindow(HWND hwnd, char *title);
/* Appends a line of viewer markup to a transcript and scrolls to it. */
void appendTranscriptLine(HWND viewer, const char *line);
/* Sends what the window's entry field holds to its conversation, an IM
 * or a chat, and empties the field. */
void sendTypedMessage(HWND hwnd);
/* Tab or Back-Tab while the transcript has the focus: to next or prev. */
void tabOutOfTranscript(HWND hwnd, USHORT vkey, USHORT next, USHORT prev);
/* The partner's entry in the buddy list, its buddy or its kept chat, is
 * marked in use and linked to the window, or loses both. */
void markPartner(HWND hwnd, BOOL inUse);
/* WM_DESTROY of a conversation's window: unbound and, unless libpurple
 * ends it, ended through the channel. */
void unbindOnDestroy(HWND hwnd);
/* WM_DESTROYCONV: the window goes, then sem is posted. */
void unbindOnDestroyConv(HWND hwnd, PurpleConversation *conv, HEV sem);

/* WM_NEWCONV at the buddy list window blist: opens the conversation's
 * window unless it has one; posts sem (when not 0) exactly once. */
void handleNewConv(HWND blist, PurpleConversation *conv, HEV sem);
/* WM_WRITECONV: appends the record's line to its conversation's
 * transcript, opening the window first when there is none; frees the
 * record and posts sem (when not 0) exactly once. */
void handleWriteConv(HWND blist, WriteConvRecord *record, HEV sem);

/* A frame titled title whose client is a stack of the creation list that
 * build makes, cx by cy at the desktop's suggested place, not yet shown;
 * its client in *client. The frame, or 0 (logged under subject). */
HWND openStackFrame(PCSZ title, ULONG frameFlags, WindowStackCreate *(*build)(void), LONG cx,
                    LONG cy, const char *subject, HWND *client);

/* [SECTION] The group chat window (chatwin.cpp) */

/* The window's creation list; its userData holds the PurpleConversation,
 * as the IM window's. */
WindowStackCreate *createChatWindow(HINI hini, PCSZ title);
MRESULT EXPENTRY pmChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Once the window is bound and shown: members, topic and state. */
void chatWindowOpened(HWND hwnd);

/* [SECTION] The log window (logwin.cpp) */

/* Opens a window on the logged conversations of account with the partner
 * name (of LOG_OF_IM) or in the chat name (LOG_OF_CHAT); its frame or 0. */
HWND createLogWindow(PurpleAccount *account, const char *name, ULONG of);
MRESULT EXPENTRY pmLogWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] The conversation settings (convsettings.cpp) */

/* Opens "Conversation Settings", or brings up the one that is open; its
 * frame or 0. */
HWND createConversationSettings(void);
MRESULT EXPENTRY pmConversationSettings(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] "New Message..." (newmessage.cpp) */

/* Opens the window, or brings up the one that is open; its frame or 0. */
HWND createNewMessageWindow(void);
MRESULT EXPENTRY pmNewMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* [SECTION] The entry field (entryfield.cpp) */

MRESULT EXPENTRY pmSubMLE(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
