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

/* [SECTION] Control ids of the chat window */
#define IM_ID_TRANSCRIPT 1
#define IM_ID_ENTRY 2
#define IM_ID_BUTTONROW 3
#define IM_ID_SEND 4
#define IM_ID_CLOSE 5

/* [SECTION] Control ids of the group chat window, beside the five above */
#define CHAT_ID_TOPIC 6
#define CHAT_ID_MIDDLE 7
#define CHAT_ID_MEMBERS 8

/* The transcript's line, as a format of the alias and the message. */
#define IM_LINE_FORMAT "<#7f0000>[<b>%s</b>]: <#00007f>%s<br>"
/* A line that names the user's own nick in a chat. */
#define IM_NICK_LINE_FORMAT "<#7f0000>[<b>%s</b>]: <#c00000><b>%s</b><br>"
/* "/me waves": the alias and the rest. */
#define IM_ACTION_FORMAT "<#7f007f>* <b>%s</b> %s<br>"
/* libpurple's own lines (joins, parts, nick changes, topics) and errors. */
#define IM_SYSTEM_FORMAT "<#5f5f5f><i>%s</i><br>"
#define IM_ERROR_FORMAT "<#c00000><i>%s</i><br>"

/* [SECTION] Transcript text (convert.cpp) */

/* libpurple's HTML as viewer markup: bold, italic and underline (tags or
 * span styles) and line breaks kept, character entities decoded, "<"
 * written as "<<", every other tag dropped; formats still open at the end
 * are closed. A checked string, or null (logged). */
char *convertMessageMarkup(const char *html);
/* A plain text as viewer markup: "<" written as "<<". Checked, or null. */
char *escapeViewerText(const char *text);
/* One transcript line of the sender's alias (plain text) and the message
 * (libpurple's HTML). Checked, or null. */
char *formatTranscriptLine(const char *alias, const char *message);
/* The same with the line's PurpleMessageFlags: system and error lines,
 * actions and lines naming the user's nick each in their own style. */
char *formatConversationLine(const char *alias, const char *message, ULONG flags);
/* A peer's name or topic for a one-line control: control characters as
 * blanks, the marks that turn the direction of text dropped. Checked, or
 * null. */
char *plainDisplayText(const char *text);
/* What the user typed as the HTML libpurple sends: the text escaped, its
 * line breaks as "<br>". Checked, or null. */
char *typedTextToHtml(const char *text);

/* [SECTION] The chat window (imwin.cpp) */

/* The class procedure of the entry field, saved when it is subclassed. */
extern PFNWP pmMLEoriginal;

/* The window's creation list; its userData holds the PurpleConversation. */
WindowStackCreate *createImWindow(HINI hini, PCSZ title);
MRESULT EXPENTRY pmImChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The conversation the window serves, or null once it is unbound. */
PurpleConversation *imWindowConversation(HWND hwnd);

/* Appends a line of viewer markup to a transcript and scrolls to it. */
void appendTranscriptLine(HWND viewer, const char *line);
/* Sends what the window's entry field holds to its conversation, an IM
 * or a chat, and empties the field. */
void sendTypedMessage(HWND hwnd);
/* Tab or Back-Tab while the transcript has the focus: to next or prev. */
void tabOutOfTranscript(HWND hwnd, USHORT vkey, USHORT next, USHORT prev);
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

/* [SECTION] The group chat window (chatwin.cpp) */

/* The window's creation list; its userData holds the PurpleConversation,
 * as the IM window's. */
WindowStackCreate *createChatWindow(HINI hini, PCSZ title);
MRESULT EXPENTRY pmChatWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Once the window is bound and shown: members, topic and state. */
void chatWindowOpened(HWND hwnd);

/* [SECTION] The entry field (entryfield.cpp) */

MRESULT EXPENTRY pmSubMLE(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
