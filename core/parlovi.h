/* Parlovi's chief header: the command codes of the thread-1 channel, the
 * program's user messages, the records that travel with them, and the
 * globals both threads share.
 *
 * Thread 1 (main) owns libpurple and GLib's default main loop; the GUI
 * thread (windowThread) owns every window. Thread 1 reaches windows only by
 * posting; the GUI thread reaches libpurple through the channel, and reads
 * libpurple objects only under the libpurple lock (purplelock.h). */
#ifndef PARLOVI_H
#define PARLOVI_H

#include "pmcontainer.h"
#include "pmpercent.h"
#include "pmsem.h"
#include "pmwin.h"
#include "windowstacks.h"

#include <atomic>
#include <time.h>

typedef struct _GMainLoop GMainLoop;
typedef struct _PurpleAccount PurpleAccount;
typedef struct _PurpleBlistNode PurpleBlistNode;
typedef struct _PurpleConnection PurpleConnection;
typedef struct _PurpleConversation PurpleConversation;

/* The user-interface id: given to purple_core_init, the UI information's
 * name and the UI for which accounts are enabled. */
#define PARLOVI_UI "Parlovi for OS/2"
#define PARLOVI_VERSION "0.0.1"
#define PARLOVI_WEBSITE "https://parlovi.example.org/"

/* [SECTION] Command codes of the thread-1 channel (ipc.h) */
#define IPC_QUIT 1
#define IPC_WAKEUP 2
#define IPC_CREATE_CONV 3
#define IPC_DESTROY_CONV 4
#define IPC_SEND_IM 5
#define IPC_LOGIN 6
#define IPC_REMOVE_BUDDY_SERVER 7
#define IPC_REMOVE_BUDDY_LOCAL 8
#define IPC_NEW_BUDDY 9
#define IPC_NEW_GROUP 10
#define IPC_REMOVE_GROUP 11
#define IPC_SEND_FILE 12
#define IPC_SET_ALIAS 13
#define IPC_REMOVE_ACCOUNT 14
#define IPC_DISCONNECT_ACCOUNT 15
#define IPC_NEW_ACCOUNT 16
#define IPC_EXEC_CALLBACK 17
#define IPC_EXEC_FILE_CALLBACK 18
#define IPC_EXEC_ACTION_CALLBACK 19
#define IPC_EXEC_INPUT_CALLBACK 20
#define IPC_SET_STATUS 21
/* Conversations: typing, new messages, logs. */
#define IPC_SEND_TYPING 40 /* conversation, TYPING_* word */
#define IPC_NEW_IM 41      /* account, checked name (thread 1 frees it) */
#define IPC_LIST_LOGS 42   /* window, account, checked name, LOG_OF_*, checked words or 0: WM_LOGLIST */
#define IPC_READ_LOG 43    /* window, account, checked name, LOG_OF_*, log time, request: WM_LOGPIECE */
#define IPC_LOG_SHOWN 44   /* window, request, 1 next piece / 0 no more (of any request): the log window took a piece */
#define IPC_SET_CONV_PREF 45 /* CONV_PREF_* index, 1 on / 0 off */
#define IPC_NOTIFY_LINE 46 /* checked sender, checked HTML line: a desktop notification */

/* The word of IPC_SEND_TYPING: what the user's key did to the entry field. */
#define TYPING_EMPTIED 0 /* the field became empty: stopped */
#define TYPING_KEY 1     /* a key changed the text */
#define TYPING_FIRST 2   /* a key filled the empty field */

/* The logs a log window lists: a partner's conversations or a chat's. */
#define LOG_OF_IM 0
#define LOG_OF_CHAT 1

/* Conversation settings, libpurple preferences (registered by the bridge). */
#define CONV_PREFS "/parlovi/conversations"
#define CONV_TIMES_PREF CONV_PREFS "/show_times"     /* each line's time at its start */
#define CONV_EARLIER_PREF CONV_PREFS "/earlier_lines" /* the last lines of the last conversation */
#define CONV_NOTIFY_PREF CONV_PREFS "/notify"        /* a desktop notice of a line not seen */
#define LOG_IMS_PREF "/purple/logging/log_ims"
#define LOG_CHATS_PREF "/purple/logging/log_chats"
/* The settings IPC_SET_CONV_PREF sets, by index, in this order. */
#define CONV_PREF_LOG_IMS 0
#define CONV_PREF_LOG_CHATS 1
#define CONV_PREF_TIMES 2
#define CONV_PREF_EARLIER 3
#define CONV_PREF_NOTIFY 4
#define CONV_PREF_COUNT 5

/* Group chats: joining, sending, the topic, a member's conversation. */
#define IPC_JOIN_CHAT 30        /* connection, count, then count pairs of checked key and value */
#define IPC_SEND_CHAT 31        /* PurpleConvChat, sender, 32-bit length, text (as IPC_SEND_IM) */
#define IPC_SET_CHAT_TOPIC 32   /* conversation, checked topic */
#define IPC_CHAT_MEMBER_IM 33   /* conversation, checked member name */
/* Chats kept in the buddy list: records of chat nodes. */
#define IPC_JOIN_CHAT_NODE 34   /* record: its chat joined, or its open window presented */
#define IPC_SET_CHAT_AUTOJOIN 35 /* record, 1 joined at sign-in / 0 not */
#define IPC_REMOVE_CHAT 36      /* record */
#define IPC_ADD_CHAT 37         /* account, checked group, checked alias or 0, count, pairs */

/* Forms, notices and plug-ins. */
#define IPC_EXEC_FIELDS_CALLBACK 60
#define IPC_NOTIFY_CLOSED 61
#define IPC_SEARCH_BUTTON 62
#define IPC_GET_INFO 63
#define IPC_PLUGINS_PROBE 64
#define IPC_PLUGIN_LOAD 65
#define IPC_PLUGIN_PREFS 66

/* The protocol's actions of an account (accountactions.h). */
#define IPC_ACTIONS_LIST 67 /* window, request number, account: WM_ACCOUNTACTIONS */
#define IPC_ACTION_RUN 68   /* account, index, checked label (thread 1 frees it) */

/* The path field of IPC_EXEC_FILE_CALLBACK. */
#define IPC_PATH_SIZE 260

/* [SECTION] User messages */
/* WM_USER + 0x00 to 0x02: the window stack's (windowstacks.h). */
/* Sent by the bridge on thread 1 unless noted. "sem" is an event semaphore
 * that the receiver posts exactly once, on every path, when it is done. */
#define WM_DEBUGTEXT (WM_USER + 0x03)      /* mp1 checked line, freed by the receiver */
#define WM_NEWBLIST (WM_USER + 0x04)       /* mp1 PurpleBuddyList, mp2 sem */
#define WM_UPDATEBUDDY (WM_USER + 0x05)    /* mp1 node, mp2 sem or 0 */
#define WM_REMOVEBUDDY (WM_USER + 0x06)    /* mp1 node, mp2 sem */
#define WM_NEWNODE (WM_USER + 0x07)        /* mp1 node, mp2 sem or 0 */
#define WM_ACCOUNTSTATUS (WM_USER + 0x08)  /* mp1 account, mp2 1 connected / 0 not */
/* WM_USER + 0x09 to 0x0B: the percent bar's (pmpercent.h): WM_PROGRESSRANGE
 * (mp1 steps), WM_PROGRESSPOS (mp1 step), WM_PROGRESSADVANCE. */
#define WM_PROGRESSTEXT (WM_USER + 0x0C)   /* mp1 checked text, freed by the receiver */
#define WM_NEWCONV (WM_USER + 0x0D)        /* mp1 conversation, mp2 sem or 0 */
#define WM_WRITECONV (WM_USER + 0x0E)      /* mp1 WriteConvRecord (receiver frees it), mp2 sem */
#define WM_DESTROYCONV (WM_USER + 0x0F)    /* mp1 conversation, mp2 sem */
#define WM_SETVISBLIST (WM_USER + 0x10)    /* mp1 1 show / 0 hide */
#define WM_DESTROYBLIST (WM_USER + 0x11)
#define WM_FILEDROPPED (WM_USER + 0x12)    /* GUI thread; mp1 FileDropRequest, freed by the receiver */
#define WM_ACCOUNTUPDATE (WM_USER + 0x13)  /* mp1 account, mp2 1 new / 0 listing */
#define WM_SESSIONSAVED (WM_USER + 0x14)   /* GUI thread; mp1 account */
#define WM_REQUESTINPUT (WM_USER + 0x15)   /* mp1 BundleOfJoy, mp2 HWND * for the result */
#define WM_REQUESTACTION (WM_USER + 0x16)  /* as WM_REQUESTINPUT */
#define WM_REQUESTFILE (WM_USER + 0x17)    /* as WM_REQUESTINPUT */
#define WM_XFERADD (WM_USER + 0x18)        /* mp1 PurpleXfer, mp2 sem */
#define WM_XFERDESTROY (WM_USER + 0x19)    /* mp1 PurpleXfer, mp2 sem */
#define WM_XFERPROGRESS (WM_USER + 0x1A)   /* mp1 PurpleXfer */
#define WM_SHOWBLIST (WM_USER + 0x1B)      /* show the buddy list frame; thread 1 touches no window */
/* Answers of thread 1 to the session manager. */
#define WM_ACCOUNTEXISTS (WM_USER + 0x1C)  /* a new account was refused: libpurple has it already */

/* Accounts: failed connections and reconnecting, thread 1 to smClientWin. */
#define WM_ACCOUNTFAILED (WM_USER + 0x40)    /* mp1 AccountFailure, freed by the receiver */
#define WM_ACCOUNTRECONNECT (WM_USER + 0x41) /* mp1 account, mp2 RECONNECT_* */
#define WM_SEARCHROWS (WM_USER + 0x42)       /* to a search window's client: mp1 NoticeRecord of new rows, mp2 sem */
#define WM_ACCOUNTACTIONS (WM_USER + 0x43)   /* to the session manager: mp1 ActionList, freed by the receiver */

/* Group chats, to the chat's window. The receiver reads the chat itself,
 * under the lock, while the chat is still among libpurple's. */
#define WM_CHATMEMBERS (WM_USER + 0x20) /* mp1 conversation whose members changed, mp2 sem or 0 */
#define WM_CHATUPDATE (WM_USER + 0x21)  /* mp1 conversation, mp2 PurpleConvUpdateType */
/* GUI thread: the join dialog to itself, to be built for another account. */
#define WM_JOINCHATREBUILD (WM_USER + 0x22) /* mp1 the account's index, mp2 ChatPreset or 0, freed */
/* libpurple asks for the "Add Chat" dialog, to the buddy list. */
#define WM_ADDCHATREQUEST (WM_USER + 0x23)  /* mp1 ChatPreset, freed by the receiver */

/* Conversations: the peer's typing, the attention, logs. */
#define WM_CONVTYPING (WM_USER + 0x30)     /* to the chat window: mp1 conversation, mp2 PurpleTypingState */
#define WM_PRESENTCONV (WM_USER + 0x31)    /* to the chat window: mp1 conversation; brings it to the user */
#define WM_LOGLIST (WM_USER + 0x32)        /* to the log window: mp1 LogList, freed by the receiver */
#define WM_LOGPIECE (WM_USER + 0x33)       /* to the log window: mp1 LogPiece, freed by the receiver */
#define WM_EARLIERLINES (WM_USER + 0x34)   /* to the chat window: mp1 conversation, mp2 checked end of its last log */

/* Forms, notices and plug-ins. */
#define WM_REQUESTFIELDS (WM_USER + 0x50)  /* mp1 FieldsForm (forms.h), mp2 sem */
#define WM_REQUESTFOLDER (WM_USER + 0x51)  /* as WM_REQUESTINPUT */
#define WM_NOTICE (WM_USER + 0x52)         /* mp1 NoticeRecord (notices.h), mp2 sem */
#define WM_PLUGINLIST (WM_USER + 0x53)     /* to the plug-ins window: the list changed */

/* mp1 of the WM_CLOSE by which libpurple withdraws a request: the window
 * closes without answering. A WM_CLOSE from the frame carries 0. */
#define REQUEST_WITHDRAWN 0x5744

/* The GUI thread's answer to a handshake, the one post of its "sem" (or of
 * a record's done_sem): a handler calls it exactly once on every path, also
 * when it fails. 0 is a message the window sent itself: nobody waits. */
static inline void answerHandshake(HEV sem)
{
    if (sem)
        DosPostEventSem(sem);
}

/* [SECTION] Shared records */

/* A container record of the buddy list, standing for one libpurple node. */
typedef struct _BuddyRecord {
    RECORDCORE core;        /* pszTree: the text shown, a checked copy the record owns */
    PurpleBlistNode *node;  /* null once detached */
    HWND hwndConvFrame;     /* the open conversation window, or 0 */
    HWND hwndConvClient;
    UCHAR inserted;         /* inserted into the container */
} BuddyRecord;

/* Id of the container that holds them in the buddy list's stack */
#define BL_ID_CONTAINER 1

/* A libpurple callback as stored in a request; called on thread 1 only. */
typedef void (*RequestCallback)(void);

/* One libpurple request for a request window. The strings are checked
 * copies owned by the record; the GUI owns the record once it is posted. */
typedef struct _BundleOfJoy {
    char *title;
    char *primary;
    char *secondary;
    char *default_value;
    char *ok_text;
    char *cancel_text;
    char *who;
    char *filename;
    BOOL multiline;
    BOOL masked;
    BOOL savedialog;
    RequestCallback ok_cb;
    RequestCallback cancel_cb;
    PurpleAccount *account;
    PurpleConversation *conv;
    void *user_data;
    HEV done_sem;              /* posted once by the GUI; the operation waits on its own copy */
    ULONG action_count;
    ULONG default_action;
    const char **action_labels; /* checked array; the labels are libpurple's, valid until done_sem */
    RequestCallback *action_callbacks; /* checked array */
} BundleOfJoy;

/* One conversation line of WM_WRITECONV. The strings are libpurple's and
 * valid only until the receiver posts the semaphore; the receiver frees
 * the record. */
typedef struct _WriteConvRecord {
    PurpleConversation *conv;
    const char *name;
    const char *alias;
    const char *message;
    ULONG flags;               /* PurpleMessageFlags */
    time_t mtime;
} WriteConvRecord;

/* The logs of one conversation partner (WM_LOGLIST), newest first: all
 * of them, or those holding every one of the words searched for. Checked,
 * with its entries in one block. */
typedef struct _LogEntry {
    time_t time;               /* when the conversation began: the log's key */
    LONG size;                 /* bytes */
} LogEntry;

typedef struct _LogList {
    char *words;               /* checked: the words searched for, or null */
    ULONG count;
    LogEntry entries[1];
} LogList;

/* A piece of a log's text, libpurple's HTML cut at a line's end
 * (WM_LOGPIECE); checked, the text following the record. */
typedef struct _LogPiece {
    ULONG request;             /* the IPC_READ_LOG it answers */
    BOOL last;                 /* the log's end (or its failure: found FALSE) */
    BOOL found;
    char text[1];
} LogPiece;

/* What a chat dialog starts with (WM_ADDCHATREQUEST, WM_JOINCHATREBUILD):
 * checked copies, each null when not given. */
typedef struct _ChatPreset {
    PurpleAccount *account;    /* the account chosen first, or null */
    char *name;                /* the chat's name, put in the protocol's fields */
    char *alias;
    char *group;
} ChatPreset;

/* A dropped file offered for sending (WM_FILEDROPPED). */
typedef struct _FileDropRequest {
    char *question;            /* checked */
    char *path;                /* checked; goes to thread 1 with IPC_SEND_FILE */
    ULONG command;             /* IPC_SEND_FILE */
    PurpleConnection *connection;
    char *who;                 /* checked; goes to thread 1 with IPC_SEND_FILE */
} FileDropRequest;

/* A connection that failed (WM_ACCOUNTFAILED), made by thread 1 with the
 * checked allocator. */
typedef struct _AccountFailure {
    PurpleAccount *account;
    ULONG reason;              /* PurpleConnectionError */
    char *text;                /* checked copy of libpurple's text, shown as text */
    ULONG reconnectSeconds;    /* the wait before thread 1 tries again; 0: it does not */
    BOOL askPassword;          /* authentication failed and no password is saved */
} AccountFailure;

/* mp2 of WM_ACCOUNTRECONNECT. */
#define RECONNECT_ENDED 0      /* no more attempts: the user or a fatal error stopped them */
#define RECONNECT_TRYING 1     /* an attempt is signing in now */

/* [SECTION] Globals shared by the two threads */

/* Defined in purplelock.cpp, which everything on either side of the
 * channel links; the debug window's debugFrame and debugHwnd belong to the
 * log below core/ (debug.h). */

/* [0] read by thread 1 only, [1] written by the GUI thread only. Set by
 * main before the GUI thread starts. */
extern int ipc_socks[2];
/* Thread 1's main loop; 0 once thread 1 has begun to quit. */
extern std::atomic<GMainLoop *> loop;

/* Written by the GUI thread, zeroed at its end before thread 1 shuts
 * libpurple down; thread 1 tests them before it posts or waits. */
extern std::atomic<HWND> smFrameWin;
extern std::atomic<HWND> smClientWin;
extern std::atomic<HWND> blistFrameWin;
extern std::atomic<HWND> blistClientWin;
extern std::atomic<HWND> progressFrameWin;
extern std::atomic<HWND> progressClientWin;

/* The GUI thread's entry; started by main. */
void windowThread(void *arg);

#endif
