/* libpurple's notices (messages, e-mail, formatted texts, user info,
 * search results, links) as plain records: thread 1 copies each into a
 * NoticeRecord for a notice window, which owns it from then on; the
 * window's close and a search result's buttons go back through the
 * channel. */
#ifndef PARLOVI_NOTICES_H
#define PARLOVI_NOTICES_H

#include "parlovi.h"

#include <purple.h>

/* The kinds of notice. */
#define NOTICE_MESSAGE 0   /* type: PurpleNotifyMsgType; primary, secondary as text */
#define NOTICE_FORMATTED 1 /* text: libpurple's HTML */
#define NOTICE_USERINFO 2  /* entries: label, value (HTML), entryKinds */
#define NOTICE_SEARCH 3    /* columns, cells (count rows of columns), buttonLabels */
#define NOTICE_URI 4       /* text: the address */

/* Every block is checked and owned by the record. */
typedef struct _NoticeRecord {
    ULONG kind;
    ULONG type;
    char *title;
    char *primary;
    char *secondary;
    char *text;
    ULONG count;          /* user info entries, or search result rows */
    char **labels;
    char **values;
    BYTE *entryKinds;     /* PurpleNotifyUserInfoEntryType */
    ULONG columns;
    char **columnTitles;
    char **cells;         /* row r, column c at r * columns + c */
    ULONG buttons;
    char **buttonLabels;
    HWND *result;         /* thread 1's: the window's handle, set before the semaphore */
    HWND *client;         /* thread 1's, or null: the window's client, set with it */
} NoticeRecord;

NoticeRecord *allocNoticeRecord(ULONG kind, const char *title, const char *primary,
                                const char *secondary);
void freeNoticeRecord(NoticeRecord *notice);

/* libpurple's table, installed with the others. */
extern PurpleNotifyUiOps os2_notify_ops;

/* [SECTION] The channel */

/* IPC_NOTIFY_CLOSED: the notice's window handle. Thread 1 tells libpurple
 * the notice is closed, when it still is open. */
BOOL ipcSendNoticeClosed(void *handle);
/* IPC_SEARCH_BUTTON: the search window's handle, the button's index and
 * the chosen row's (-1: none). Thread 1 calls the button's callback with
 * that row while the search and its connection are still there. */
BOOL ipcSendSearchButton(void *handle, int button, int row);
/* IPC_GET_INFO: a buddy record (BuddyRecord); thread 1 asks the server
 * for that buddy's user info, which comes back as a notice. */
BOOL ipcSendGetInfo(BuddyRecord *record);
void ipcNoticeClosed(int fd);
void ipcSearchButton(int fd);
void ipcGetInfo(int fd);

/* [SECTION] The GUI thread */

/* The session manager's handling of WM_NOTICE (mp1 the record, mp2 the
 * semaphore): opens the notice's window, which owns the record, stores
 * its handle at the record's result and posts the semaphore. */
void createNoticeWindow(NoticeRecord *notice, HEV done);
/* A search window's handling of WM_SEARCHROWS (mp1 a NOTICE_SEARCH record
 * holding only the rows that came since, which it frees; mp2 the
 * semaphore): the rows are added at the end of its table. */
/* The viewer markup of user info entries: every label and value as text
 * (values are libpurple's HTML, converted as conversation lines are).
 * Checked, or null. */
char *userInfoMarkup(const NoticeRecord *notice);
MRESULT EXPENTRY pmNoticeWindow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
