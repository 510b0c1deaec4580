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
#include "pmsem.h"
#include "pmwin.h"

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
/* Forms, notices and plug-ins. */
#define IPC_EXEC_FIELDS_CALLBACK 60
#define IPC_NOTIFY_CLOSED 61
#define IPC_SEARCH_BUTTON 62
#define IPC_GET_INFO 63
#define IPC_PLUGINS_PROBE 64
#define IPC_PLUGIN_LOAD 65
#define IPC_PLUGIN_PREFS 66

/* The path field of IPC_EXEC_FILE_CALLBACK. */
#define IPC_PATH_SIZE 260

/* [SECTION] User messages */
/* The window stack's. */
#define WM_RESETSTACK (WM_USER + 0x00)
#define WM_STACKWINDOWFROMID (WM_USER + 0x01)
#define WM_FORWARDPP (WM_USER + 0x02)
/* Sent by the bridge on thread 1 unless noted. "sem" is an event semaphore
 * that the receiver posts exactly once, on every path, when it is done. */
#define WM_DEBUGTEXT (WM_USER + 0x03)      /* mp1 checked line, freed by the receiver */
#define WM_NEWBLIST (WM_USER + 0x04)       /* mp1 PurpleBuddyList, mp2 sem */
#define WM_UPDATEBUDDY (WM_USER + 0x05)    /* mp1 node, mp2 sem or 0 */
#define WM_REMOVEBUDDY (WM_USER + 0x06)    /* mp1 node, mp2 sem */
#define WM_NEWNODE (WM_USER + 0x07)        /* mp1 node, mp2 sem or 0 */
#define WM_ACCOUNTSTATUS (WM_USER + 0x08)  /* mp1 account, mp2 1 connected / 0 not */
#define WM_PROGRESSRANGE (WM_USER + 0x09)  /* mp1 steps */
#define WM_PROGRESSPOS (WM_USER + 0x0A)    /* mp1 step */
#define WM_PROGRESSADVANCE (WM_USER + 0x0B) /* the progress bar to itself: mp1 steps to add */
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
/* Forms, notices and plug-ins. */
#define WM_REQUESTFIELDS (WM_USER + 0x50)  /* mp1 FieldsForm (forms.h), mp2 sem */
#define WM_REQUESTFOLDER (WM_USER + 0x51)  /* as WM_REQUESTINPUT */
#define WM_NOTICE (WM_USER + 0x52)         /* mp1 NoticeRecord (notices.h), mp2 sem */
#define WM_PLUGINLIST (WM_USER + 0x53)     /* to the plug-ins window: the list changed */

/* mp1 of the WM_CLOSE by which libpurple withdraws a request: the window
 * closes without answering. A WM_CLOSE from the frame carries 0. */
#define REQUEST_WITHDRAWN 0x5744

/* [SECTION] Shared records */

/* A container record of the buddy list, standing for one libpurple node. */
typedef struct _BuddyRecord {
    RECORDCORE core;        /* pszTree: the text shown, libpurple's string */
    PurpleBlistNode *node;  /* null once detached */
    HWND hwndConvFrame;     /* the open conversation window, or 0 */
    HWND hwndConvClient;
    UCHAR inserted;         /* inserted into the container */
} BuddyRecord;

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

/* A dropped file offered for sending (WM_FILEDROPPED). */
typedef struct _FileDropRequest {
    char *question;            /* checked */
    char *path;                /* checked; goes to thread 1 with IPC_SEND_FILE */
    ULONG command;             /* IPC_SEND_FILE */
    PurpleConnection *connection;
    char *who;                 /* checked; goes to thread 1 with IPC_SEND_FILE */
} FileDropRequest;

/* [SECTION] Globals shared by the two threads */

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
extern std::atomic<HWND> debugFrame;
extern std::atomic<HWND> debugHwnd;

/* The GUI thread's entry; started by main. */
void windowThread(void *arg);

#endif
