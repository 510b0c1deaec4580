/* libpurple's forms (field requests, choices) as plain records: thread 1
 * copies a request into a FieldsForm, the form window shows it and fills
 * in the answers, and the same record goes back to thread 1 with the
 * answer, which applies it to libpurple's fields. */
#ifndef PARLOVI_FORMS_H
#define PARLOVI_FORMS_H

#include "parlovi.h"

/* The kinds of a form's entries. */
#define FORM_HEADING 0 /* a group's title */
#define FORM_STRING 1
#define FORM_INTEGER 2
#define FORM_BOOLEAN 3
#define FORM_CHOICE 4  /* one of items, number the chosen index */
#define FORM_LIST 5    /* items, selected the chosen ones */
#define FORM_LABEL 6
#define FORM_IMAGE 7
#define FORM_ACCOUNT 8 /* one of items (the accounts' names), number the chosen index or -1 */

/* One entry. Every block is checked and owned by the entry. */
typedef struct _FormField {
    ULONG kind;
    char *label;
    char *text;        /* a string's value */
    LONG number;       /* an integer's value, a boolean's 0 or 1, the chosen index */
    BOOL required;
    BOOL masked;       /* the text is a secret: never logged, wiped when freed */
    BOOL multiline;
    BOOL multiple;     /* a list of which several may be chosen */
    BOOL readonly;
    ULONG itemCount;
    char **items;
    BYTE *selected;    /* a list's: one flag per item */
    void *image;       /* the image's bytes as libpurple holds them (PNG, JPEG...) */
    ULONG imageSize;
} FormField;

typedef struct _FieldsForm {
    char *title;
    char *primary;
    char *secondary;
    char *okText;
    char *cancelText;
    ULONG count;
    FormField *fields; /* checked array of count */
    HWND *result;      /* thread 1's: the window's handle, set before the semaphore */
} FieldsForm;

/* Frees a form and everything it owns, secrets wiped; null is ignored. */
void freeFieldsForm(FieldsForm *form);
/* A new empty form of count entries with copies of its texts; null when
 * out of memory. */
FieldsForm *allocFieldsForm(ULONG count, const char *title, const char *primary,
                            const char *secondary, const char *okText, const char *cancelText);
/* TRUE when every required entry has a value: a string some text, an
 * integer a number, a list a chosen item, an account one chosen. */
BOOL formComplete(const FieldsForm *form);

/* [SECTION] The channel */

/* IPC_EXEC_FIELDS_CALLBACK: the request's window handle, 1 for OK or 0
 * for Cancel, the filled form, which belongs to thread 1 from then on. */
BOOL ipcSendFieldsAnswer(void *handle, BOOL ok, FieldsForm *form);
/* Thread 1's dispatcher: reads the rest of that command and, when the
 * request is still open, hands the answer to libpurple's callback. */
void ipcExecFieldsCallback(int fd);

/* Thread 1, as libpurple closes a request: a form's fields go with it. */
void formRequestClosed(void *handle);

/* [SECTION] The GUI thread */

/* The session manager's handling of WM_REQUESTFIELDS (mp1 the form,
 * mp2 the handshake's semaphore): opens the form window, which owns the
 * form from then on, stores its handle at the form's result (0 when there
 * is none, the form then freed) and posts the semaphore. */
void createFieldsWindow(FieldsForm *form, HEV done);
MRESULT EXPENTRY pmFieldsForm(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
