/* libpurple's request windows: text input and choice among actions, built
 * from window stacks, and file names through the standard file dialog.
 * Every answer goes to thread 1 as a command; the record of a request
 * lives exactly as long as its window.
 *
 * [SECTION] Helpers
 * [SECTION] Input and action windows
 * [SECTION] File dialog */
#include "ui.h"

#include "bridge.h"
#include "debug.h"
#include "ini.h"
#include "ipc.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmfiledlg.h"
#include "pmstatic.h"
#include "windowstacks.h"

#include <string.h>

/* Controls of the input window. */
#define INPUT_PRIMARY 1
#define INPUT_SECONDARY 2
#define INPUT_FIELD 3
#define INPUT_ROW 4
#define INPUT_OK 5
#define INPUT_CANCEL 6

/* Controls of the action window; button i has the id ACTION_FIRST + i. */
#define ACTION_PRIMARY 1
#define ACTION_SECONDARY 2
#define ACTION_ROW 3
#define ACTION_FIRST 4

#define REQUEST_APP "Purple Request Window"
#define REQUEST_FRAME_FLAGS 0x83Bu
#define REQUEST_TEXT_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)
#define REQUEST_REF_HEIGHT 32
#define REQUEST_FONT_SIZE 9
#define FILE_DIALOG_ID 9876

/* [SECTION] Helpers */

static BundleOfJoy *bundleOf(HWND client)
{
    // The list's user data holds a pointer to the record, not the record itself. It becomes null
    // in WM_DESTROY, so a message arriving after that finds no record.
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(client, 0);
    return list && list->userData ? *(BundleOfJoy **)list->userData : NULL;
}

/* The input window has its entry field where the action window has its
 * row; an action request without actions is still an action window. */
static BOOL isInputWindow(HWND client)
{
    WindowStackItem *item = WinWindowStackFromID(client, INPUT_FIELD);
    // The class is compared as a pointer on purpose: a predefined class such as WC_ENTRYFIELD is a
    // number in pointer form, and reading it as a string would fault.
    return item && item->pszClass == WC_ENTRYFIELD;
}

/* Gives thread 1 the window for libpurple's handle, or none. */
static void handOver(BundleOfJoy *bundle, HWND *result, HWND window)
{
    HEV done = bundle->done_sem;
    *result = window;
    answerHandshake(done);
}

/* No window: thread 1 goes on without one. The record holds the semaphore,
 * so it is read before the record goes. */
static void giveUp(BundleOfJoy *bundle)
{
    HEV done = bundle->done_sem;
    freeBundleOfJoy(bundle);
    answerHandshake(done);
}

static BOOL hasText(const char *text)
{
    return text && *text;
}

/* libpurple leaves the title out of many requests (a file offer has only
 * its question); a frame still needs a name in the window list. */
static const char *requestTitle(const BundleOfJoy *bundle)
{
    // The first non-empty text of title, question and program name is used. The pointer returned
    // may point into the record, so it is good only while the record lives.
    if (hasText(bundle->title))
        return bundle->title;
    return hasText(bundle->primary) ? bundle->primary : PARLOVI_UI;
}

/* libpurple marks a button's mnemonic with "_" and writes a literal
 * underscore "__"; a button here marks it with "~" and writes a literal
 * tilde "~~". A marker before a tilde is dropped. */
char *requestButtonText(const char *text)
{
    if (!text)
        return NULL;
    char *out = (char *)checkedCalloc(1, 2 * strlen(text) + 1);
    if (!out)
        return NULL;
    char *to = out;
    for (const char *at = text; *at; at++) {
        if (*at == '~') {
            *to++ = '~';
            *to++ = '~';
        } else if (*at == '_' && at[1] == '_') {
            *to++ = '_';
            at++;
        } else if (*at == '_' && at[1] && at[1] != '~') {
            *to++ = '~';
        } else if (*at != '_' || !at[1]) {
            *to++ = *at;
        }
    }
    return out;
}

/* The buttons are made with libpurple's labels; they show them in this
 * window system's own marking. */
static void markButton(HWND client, USHORT id, const char *label)
{
    HWND button = stackControl(client, id);
    char *text = button ? requestButtonText(label) : NULL;
    if (!text)
        return;
    WinSetWindowText(button, text);
    checkedFree(text);
}

/* The frame titled after the request, sized and placed as the window list
 * places a new task, its client an empty stack. */
static HWND createRequestFrame(PCSZ title, HWND *client)
{
    ULONG flags = REQUEST_FRAME_FLAGS;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_WINDOWSTACK, title,
                                    WS_VISIBLE, 0, 0, client);
    if (!frame || !*client) {
        if (frame)
            WinDestroyWindow(frame);
        return 0;
    }
    placeFrameAsTask(frame, 1, 1);
    return frame;
}

void freeRequestList(WindowStackCreate *list)
{
    if (!list)
        return;
    for (LONG i = 0; i < list->count; i++)
        if (list->items[i].pszClass && !WinIsPredefinedClass(list->items[i].pszClass) &&
            strcmp(list->items[i].pszClass, WC_WINDOWSTACK) == 0)
            freeWindowStackCreate((WindowStackCreate *)list->items[i].pCtlData);
    freeWindowStackCreate(list);
}

HWND openRequestWindow(PCSZ title, WindowStackCreate *list, const char *what)
{
    HWND client = 0;
    HWND frame = createRequestFrame(title, &client);
    if (!frame) {
        debugf("%s:  Unable to create the request window.\n", what);
        freeRequestList(list);
        return 0;
    }
    WinSendMsg(client, WM_RESETSTACK, MPFROMP(list), 0);
    return frame;
}

/* [SECTION] Input and action windows */

static WindowStackCreate *inputList(BundleOfJoy *bundle)
{
    WindowStackCreate *list = allocWindowStackCreate(4, sizeof(BundleOfJoy *), TRUE,
                                                     pmPurpleRequest, 8, 8, iniFile, REQUEST_APP,
                                                     WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, 2);
    if (!row)
        return NULL;
    *(BundleOfJoy **)list->userData = bundle;
    ULONG field = WS_VISIBLE | ES_AUTOSCROLL | (bundle->masked ? ES_UNREADABLE : 0);
    appendToWindowStack(list, WC_STATIC, bundle->primary, REQUEST_TEXT_STYLE, 100, 25,
                        INPUT_PRIMARY, INPUT_SECONDARY, INPUT_CANCEL, NULL, NULL, 1,
                        REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE, WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_STATIC, bundle->secondary, REQUEST_TEXT_STYLE, 100, 25,
                        INPUT_SECONDARY, INPUT_FIELD, INPUT_CANCEL, NULL, NULL, 1,
                        REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE, WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_ENTRYFIELD, bundle->default_value, field, 100, 25, INPUT_FIELD,
                        INPUT_OK, INPUT_CANCEL, NULL, NULL, 1, REQUEST_REF_HEIGHT,
                        REQUEST_FONT_SIZE, WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 25, INPUT_ROW, INPUT_OK,
                        INPUT_FIELD, row, NULL, 1, REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE,
                        WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, bundle->ok_text, WS_VISIBLE | BS_DEFAULT, 50, 100,
                        INPUT_OK, INPUT_CANCEL, INPUT_FIELD, NULL, NULL, 2, REQUEST_REF_HEIGHT,
                        REQUEST_FONT_SIZE, WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(row, WC_BUTTON, bundle->cancel_text, WS_VISIBLE, 50, 100, INPUT_CANCEL,
                        INPUT_FIELD, INPUT_OK, NULL, NULL, 2, REQUEST_REF_HEIGHT,
                        REQUEST_FONT_SIZE, WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    return list;
}

static WindowStackCreate *actionList(BundleOfJoy *bundle)
{
    LONG n = (LONG)bundle->action_count;
    WindowStackCreate *list = allocWindowStackCreate(3, sizeof(BundleOfJoy *), TRUE,
                                                     pmPurpleRequest, 8, 8, iniFile, REQUEST_APP,
                                                     WSC_PERSIST);
    WindowStackCreate *row = allocWindowStackRow(list, n);
    if (!row)
        return NULL;
    *(BundleOfJoy **)list->userData = bundle;
    appendToWindowStack(list, WC_STATIC, bundle->primary, REQUEST_TEXT_STYLE, 100, 33,
                        ACTION_PRIMARY, ACTION_SECONDARY, (SHORT)(n + 3), NULL, NULL, 1,
                        REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE, WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_STATIC, bundle->secondary, REQUEST_TEXT_STYLE, 100, 33,
                        ACTION_SECONDARY, ACTION_ROW, (SHORT)(n + 3), NULL, NULL, 1,
                        REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE, WSI_SCALEFONT | WSI_PROPORTIONAL);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, 34, ACTION_ROW,
                        ACTION_FIRST, ACTION_SECONDARY, row, NULL, 1, REQUEST_REF_HEIGHT,
                        REQUEST_FONT_SIZE, WSI_SCALEFONT | WSI_PROPORTIONAL);
    for (LONG i = 0; i < n; i++) {
        ULONG style = WS_VISIBLE | ((ULONG)i == bundle->default_action ? BS_DEFAULT : 0);
        SHORT next = i == n - 1 ? ACTION_PRIMARY : (SHORT)(i + 5);
        appendToWindowStack(row, WC_BUTTON, bundle->action_labels[i], style, 100 / n, 100,
                            (USHORT)(ACTION_FIRST + i), next, (SHORT)(i + 3), NULL, NULL, 2,
                            REQUEST_REF_HEIGHT, REQUEST_FONT_SIZE,
                            WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    }
    return list;
}

void createPurpleRequestInput(BundleOfJoy *bundle, HWND *result)
{
    if (!bundle || !result)
        return;
    *result = 0;
    WindowStackCreate *list = inputList(bundle);
    HWND frame = list ? openRequestWindow(requestTitle(bundle), list, "Request input") : 0;
    if (!frame) {
        if (!list)
            debugf("Request input:  Unable to build the window's list.\n");
        giveUp(bundle);
        return;
    }
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    markButton(client, INPUT_OK, bundle->ok_text);
    markButton(client, INPUT_CANCEL, bundle->cancel_text);
    WinShowWindow(frame, TRUE);
    handOver(bundle, result, frame);
}

void createPurpleRequestAction(BundleOfJoy *bundle, HWND *result)
{
    if (!bundle || !result)
        return;
    *result = 0;
    WindowStackCreate *list = actionList(bundle);
    HWND frame = list ? openRequestWindow(requestTitle(bundle), list, "Request action") : 0;
    if (!frame) {
        if (!list)
            debugf("Request action:  Unable to build the window's list.\n");
        giveUp(bundle);
        return;
    }
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    for (ULONG i = 0; i < bundle->action_count; i++) {
        HWND button = stackControl(client, (USHORT)(ACTION_FIRST + i));
        if (button)
            WinSetWindowPtr(button, QWL_USER, (PVOID)bundle->action_callbacks[i]);
        markButton(client, (USHORT)(ACTION_FIRST + i), bundle->action_labels[i]);
    }
    WinShowWindow(frame, TRUE);
    handOver(bundle, result, frame);
}

/* Sends the entry's text with the callback, then wipes the copy: the text
 * of a masked request is a secret. */
static void answerInput(HWND client, BundleOfJoy *bundle, RequestCallback callback)
{
    HWND field = stackControl(client, INPUT_FIELD);
    LONG length = field ? WinQueryWindowTextLength(field) : 0;
    char *text = (char *)checkedCalloc(1, (size_t)length + 1);
    if (!text) {
        debugf("Request input:  Unable to read the entry's text.\n");
        return;
    }
    markSecretBlock(text);
    if (field)
        WinQueryWindowText(field, length + 1, text);
    ipcSendInputCallback((PurpleRequestInputCb)callback, bundle->user_data,
                         (void *)WinQueryWindow(client, QW_PARENT), text);
    explicit_bzero(text, (size_t)length + 1);
    checkedFree(text);
}

/* The action at the button's index; an id that is no action's is none. */
static void answerAction(HWND client, BundleOfJoy *bundle, USHORT id)
{
    if (id < ACTION_FIRST || (ULONG)(id - ACTION_FIRST) >= bundle->action_count)
        return;
    HWND button = stackControl(client, id);
    if (!button)
        return;
    RequestCallback callback = (RequestCallback)WinQueryWindowPtr(button, QWL_USER);
    ipcSendActionCallback((PurpleRequestActionCb)callback, bundle->user_data,
                          (int)(id - ACTION_FIRST), (void *)WinQueryWindow(client, QW_PARENT));
    WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
}

MRESULT EXPENTRY pmPurpleRequest(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND: {
        BundleOfJoy *bundle = bundleOf(hwnd);
        if (!bundle)
            break;
        USHORT id = SHORT1FROMMP(mp1);
        if (!isInputWindow(hwnd)) {
            answerAction(hwnd, bundle, id);
            return 0;
        }
        if (id != INPUT_OK && id != INPUT_CANCEL)
            break;
        answerInput(hwnd, bundle, id == INPUT_OK ? bundle->ok_cb : bundle->cancel_cb);
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    }
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        USHORT vkey = SHORT2FROMMP(mp2);
        HWND field = stackControl(hwnd, INPUT_FIELD);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vkey == VK_NEWLINE || vkey == VK_ENTER) &&
            isInputWindow(hwnd) && field && WinQueryFocus(HWND_DESKTOP) == field) {
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(INPUT_OK),
                       MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
            return 0;
        }
        break;
    }
    case WM_CLOSE: {
        /* From the frame: answered as a cancel. Withdrawn by libpurple:
         * closed without an answer. Only this window goes. */
        BundleOfJoy *bundle = bundleOf(hwnd);
        HWND frame = WinQueryWindow(hwnd, QW_PARENT);
        if (bundle && LONGFROMMP(mp1) != REQUEST_WITHDRAWN) {
            if (isInputWindow(hwnd))
                answerInput(hwnd, bundle, bundle->cancel_cb);
            else
                ipcSendActionCallback(NULL, bundle->user_data, -1, (void *)frame);
        }
        WinDestroyWindow(frame);
        return 0;
    }
    case WM_DESTROY: {
        WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(hwnd, 0);
        if (list && list->userData) {
            freeBundleOfJoy(*(BundleOfJoy **)list->userData);
            *(BundleOfJoy **)list->userData = NULL;
        }
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* [SECTION] File dialog */

/* A file dialog for the request, of the kind the flags add. */
static void openFileDialog(HWND owner, BundleOfJoy *bundle, HWND *result, ULONG kind)
{
    if (!bundle || !result)
        return;
    *result = 0;
    FILEDLG *dialog = (FILEDLG *)checkedCalloc(1, sizeof(FILEDLG));
    if (!dialog) {
        debugf("Request file:  Unable to allocate the file dialog's settings.\n");
        giveUp(bundle);
        return;
    }
    dialog->cbSize = sizeof(FILEDLG);
    dialog->fl = FDS_CENTER | FDS_MODELESS | FDS_ENABLEFILELB | kind |
                 (bundle->savedialog ? FDS_SAVEAS_DIALOG : FDS_OPEN_DIALOG);
    dialog->ulUser = (uintptr_t)bundle;
    /* Without a title of its own the dialog names itself after its kind. */
    dialog->pszTitle = hasText(bundle->title) ? bundle->title : NULL;
    dialog->pszOKButton = (PSZ)(kind == FDS_FOLDER_DIALOG ? "Choose"
                                : bundle->savedialog            ? "Save"
                                                                : "Open");
    dialog->pfnDlgProc = pmPurpleRequestFile;
    if (bundle->filename)
        strncpy(dialog->szFullFile, bundle->filename, sizeof dialog->szFullFile - 1);
    dialog->usDlgId = FILE_DIALOG_ID;
    debugf("rboj = 0x%08lx\n", (unsigned long)(uintptr_t)bundle);
    HWND window = WinFileDlg(HWND_DESKTOP, owner, dialog);
    if (!window) {
        debugf("Request file:  Unable to open the file dialog.\n");
        checkedFree(dialog);
        giveUp(bundle);
        return;
    }
    handOver(bundle, result, window);
}

void createPurpleRequestFile(HWND owner, BundleOfJoy *bundle, HWND *result)
{
    openFileDialog(owner, bundle, result, 0);
}

void createPurpleRequestFolder(HWND owner, BundleOfJoy *bundle, HWND *result)
{
    openFileDialog(owner, bundle, result, FDS_FOLDER_DIALOG);
}

MRESULT EXPENTRY pmPurpleRequestFile(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: {
        FILEDLG *dialog = (FILEDLG *)mp2;
        debugf("CHECK INIT: 0x%08lx rboj\n", (unsigned long)(dialog ? dialog->ulUser : 0));
        break;
    }
    case WM_CLOSE:
        /* Withdrawn by libpurple: nothing may answer it any more. */
        if (LONGFROMMP(mp1) == REQUEST_WITHDRAWN) {
            // Clearing both callbacks is enough: the default procedure still closes the dialog,
            // and WM_DESTROY then finds no callback to send but frees the record as usual.
            FILEDLG *dialog = (FILEDLG *)WinQueryWindowPtr(hwnd, QWL_USER);
            BundleOfJoy *bundle = dialog ? (BundleOfJoy *)dialog->ulUser : NULL;
            if (bundle)
                bundle->ok_cb = bundle->cancel_cb = NULL;
        }
        break;
    // The file answer is sent from here and not from the buttons, so every way of ending the
    // dialog passes through one place.
    case WM_DESTROY: {
        FILEDLG *dialog = (FILEDLG *)WinQueryWindowPtr(hwnd, QWL_USER);
        if (!dialog) {
            debugf("FILEDLG QWL_USER was not set!\n");
            break;
        }
        BundleOfJoy *bundle = (BundleOfJoy *)dialog->ulUser;
        if (!bundle) {
            debugf("Request bundle-of-joy was not found!\n");
        } else {
            // Anything other than DID_OK counts as a cancel. The file name is sent along in both
            // cases.
            RequestCallback callback = dialog->lReturn == DID_OK ? bundle->ok_cb : bundle->cancel_cb;
            if (callback)
                ipcSendFileCallback((PurpleRequestFileCb)callback, bundle->user_data,
                                    dialog->szFullFile);
            freeBundleOfJoy(bundle);
            // Cleared so that a later message cannot reach the freed record through the dialog's
            // settings.
            dialog->ulUser = 0;
        }
        // The default procedure may still use the settings while it cleans up, so it runs before
        // they are freed. Its result is returned from here because the call at the end would run
        // it a second time on a freed block.
        MRESULT r = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
        checkedFree(dialog);
        return r;
    }
    }
    return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
}
