/* The form window: one window for every libpurple form (registration,
 * room settings, passwords, user info, service discovery, commands, a
 * choice among several), its creation list built from the form's
 * entries. OK is enabled while every required entry has a value; the
 * answer goes to thread 1 with the filled form.
 *
 * [SECTION] Helpers
 * [SECTION] Creation list
 * [SECTION] Filling
 * [SECTION] Reading
 * [SECTION] Answering
 * [SECTION] Window procedure */
#include "forms.h"
#include "ui.h"

#include "debug.h"
#include "ini.h"
#include "memorycheck.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "pmmle.h"
#include "pmresource.h"
#include "pmspin.h"
#include "pmstatic.h"
#include "windowstacks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FORM_PRIMARY 1
#define FORM_SECONDARY 2
#define FORM_BUTTONROW 3
#define FORM_OK 4
#define FORM_CANCEL 5
/* Entry i: its control, its label, the row holding both. */
#define FORM_CONTROL 100
// Entry 7 has control 107, label 1107 and row 2107. The three ranges stay apart for up to 1000
// entries.
#define FORM_LABEL_ID 1100
#define FORM_ROW 2100

#define FORM_APP "Purple Fields Window"
#define ROW_HEIGHT 26
#define TEXT_HEIGHT 36
#define IMAGE_HEIGHT 72
#define FONT_SIZE 9
#define TEXT_STYLE (WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER | DT_WORDBREAK)
#define CENTER_STYLE (WS_VISIBLE | SS_TEXT | DT_CENTER | DT_WORDBREAK)

/* User data of the form's list. */
typedef struct _FieldsWindowData {
    FieldsForm *form;  /* 0 once answered */
    // Kept apart from the form because WM_DESTROY still needs the number of images after the form
    // has gone to thread 1.
    ULONG count;
    HPOINTER *images;  /* checked, one per entry: an image entry's pointer */
    BOOL filled;       /* the controls show the form: their changes are the user's */
} FieldsWindowData;

/* [SECTION] Helpers */

static FieldsWindowData *windowData(HWND client)
{
    WindowStackCreate *list = (WindowStackCreate *)WinQueryWindowPtr(client, 0);
    return list ? (FieldsWindowData *)list->userData : NULL;
}

static BOOL hasText(const char *text)
{
    return text && *text;
}

/* Entries the user changes, and so takes Tab to. */
static BOOL takesInput(const FormField *f)
{
    return f->kind != FORM_HEADING && f->kind != FORM_LABEL && f->kind != FORM_IMAGE;
}

/* An entry in a row of its own beside its label. */
static BOOL hasRow(const FormField *f)
{
    // A boolean has no row because its check box carries the label itself; an image does get one,
    // though it takes no input.
    return f->kind != FORM_HEADING && f->kind != FORM_LABEL && f->kind != FORM_BOOLEAN;
}

static BOOL growsWithWindow(const FormField *f)
{
    return (f->kind == FORM_STRING && f->multiline) || f->kind == FORM_LIST;
}

/* A text a server or peer chose, on a control that reads "~" as the
 * mnemonic's mark: every tilde shown as itself. */
static char *plainControlText(const char *text)
{
    size_t length = text ? strlen(text) : 0;
    // Sized for the worst case, a text made only of tildes. "a~b" becomes "a~~b", 4 of the 7
    // bytes, and the zeroed block supplies the terminator. A null text gives an empty string.
    char *out = (char *)checkedCalloc(1, 2 * length + 1);
    char *to = out;
    for (size_t i = 0; out && i < length; i++) {
        if (text[i] == '~')
            *to++ = '~';
        *to++ = text[i];
    }
    return out;
}

// Takes ownership of the text and frees it once the control has it. A null text, from a failed
// allocation, leaves the control as it was.
static void setControlText(HWND control, char *text)
{
    if (!text)
        return;
    WinSetWindowText(control, text);
    checkedFree(text);
}

/* [SECTION] Creation list */

/* The ids that Tab visits, in order: the entries, then OK and Cancel. */
static ULONG tabOrder(const FieldsForm *form, USHORT *ids)
{
    // The caller's array needs room for form->count + 2 ids. A heading, a text and an integer
    // entry as entries 0 to 2 give 101, 102, 4, 5 and a result of 4.
    ULONG n = 0;
    for (ULONG i = 0; i < form->count; i++)
        if (takesInput(&form->fields[i]))
            ids[n++] = (USHORT)(FORM_CONTROL + i);
    ids[n++] = FORM_OK;
    ids[n++] = FORM_CANCEL;
    return n;
}

static void tabNeighbours(const USHORT *ids, ULONG n, USHORT id, SHORT *next, SHORT *prev)
{
    *next = *prev = (SHORT)id;
    // With the ids 101, 102, 4, 5, OK (4) gets 5 as next and 102 as previous, and Cancel (5) wraps
    // to 101. Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at k
    // = 0. An id that is not in the list, such as a heading's, stays its own neighbour.
    for (ULONG k = 0; k < n; k++)
        if (ids[k] == id) {
            *next = (SHORT)ids[(k + 1) % n];
            *prev = (SHORT)ids[(k + n - 1) % n];
        }
}

// Returns the window class and sets the matching style. The fall-through at the end is the check
// box of a boolean; headings and labels are handled by appendEntry before it calls this.
static PCSZ controlClass(const FormField *f, ULONG *style)
{
    switch (f->kind) {
    case FORM_STRING:
        if (f->multiline) {
            *style = WS_VISIBLE | MLS_BORDER | MLS_WORDWRAP | MLS_VSCROLL | MLS_IGNORETAB |
                     (f->readonly ? MLS_READONLY : 0);
            return WC_MLE;
        }
        *style = WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN | (f->masked ? ES_UNREADABLE : 0) |
                 (f->readonly ? ES_READONLY : 0);
        return WC_ENTRYFIELD;
    case FORM_INTEGER:
        *style = WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN;
        return WC_ENTRYFIELD;
    case FORM_CHOICE:
    case FORM_ACCOUNT:
        *style = WS_VISIBLE | SPBS_MASTER | SPBS_READONLY | SPBS_JUSTLEFT;
        return WC_SPINBUTTON;
    case FORM_LIST:
        *style = WS_VISIBLE | (f->multiple ? LS_MULTIPLESEL : 0) | LS_NOADJUSTPOS;
        return WC_LISTBOX;
    case FORM_IMAGE:
        *style = WS_VISIBLE | BS_ICON | BS_NOPOINTERFOCUS;
        return WC_BUTTON;
    }
    *style = WS_VISIBLE | BS_AUTOCHECKBOX;
    return WC_BUTTON;
}

/* The share of the flexible space of each entry that grows. */
static LONG growingShare(const FieldsForm *form)
{
    LONG growing = 0;
    for (ULONG i = 0; i < form->count; i++)
        growing += growsWithWindow(&form->fields[i]) ? 1 : 0;
    // Integer division: three growing entries get 33 each. With none the share is 0, which is then
    // not used.
    return growing ? 100 / growing : 0;
}

static BOOL appendEntry(WindowStackCreate *list, FieldsForm *form, ULONG i, const USHORT *ids,
                        ULONG n, LONG share)
{
    FormField *f = &form->fields[i];
    USHORT id = (USHORT)(FORM_CONTROL + i);
    SHORT next, prev;
    tabNeighbours(ids, n, id, &next, &prev);
    // Headings and labels are a single static that carries the control id itself, without a row
    // and without WSI_TABSTOP.
    if (f->kind == FORM_HEADING || f->kind == FORM_LABEL) {
        appendToWindowStack(list, WC_STATIC, f->label, f->kind == FORM_HEADING ? CENTER_STYLE : TEXT_STYLE,
                            100, TEXT_HEIGHT, id, next, prev, NULL, NULL, 1, TEXT_HEIGHT,
                            FONT_SIZE, WSI_SCALEFONT);
        return TRUE;
    }
    ULONG style;
    PCSZ cls = controlClass(f, &style);
    // The check box is created without text; fillEntry sets its label later, with the tildes
    // doubled.
    if (!hasRow(f)) {
        appendToWindowStack(list, cls, NULL, style, 100, ROW_HEIGHT, id, next, prev, NULL, NULL,
                            1, ROW_HEIGHT, FONT_SIZE, WSI_TABSTOP | WSI_SCALEFONT);
        return TRUE;
    }
    WindowStackCreate *row = allocWindowStackCreate(2, 0, FALSE, NULL, 0, 0, 0, NULL,
                                                    WSC_HORIZONTAL);
    if (!row)
        return FALSE;
    // A growing entry gets a percentage share and WSI_PROPORTIONAL; the others get a fixed height
    // and no such flag. The two choices must agree, or a share would be taken for a height.
    BOOL grows = growsWithWindow(f);
    LONG cy = grows ? share : f->kind == FORM_IMAGE ? IMAGE_HEIGHT : ROW_HEIGHT;
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, cy,
                        (USHORT)(FORM_ROW + i), next, prev, row, NULL, 1, ROW_HEIGHT, FONT_SIZE,
                        grows ? WSI_PROPORTIONAL : 0);
    // Label and control split the row's width 35 to 65. The label takes the control's Tab
    // neighbours but is no tab stop.
    appendToWindowStack(row, WC_STATIC, f->label, TEXT_STYLE, 35, 100,
                        (USHORT)(FORM_LABEL_ID + i), next, prev, NULL, NULL, 1, ROW_HEIGHT,
                        FONT_SIZE, WSI_PROPORTIONAL);
    appendToWindowStack(row, cls, NULL, style, 65, 100, id, next, prev, NULL, NULL, 1,
                        ROW_HEIGHT, FONT_SIZE,
                        (takesInput(f) ? WSI_TABSTOP : 0) | WSI_PROPORTIONAL);
    return TRUE;
}

static WindowStackCreate *formList(FieldsForm *form)
{
    // Must equal the number of items appended below: the entries, the button row, and one for each
    // of the two headings that has text. Three entries with only a primary text make 5.
    LONG count = (LONG)form->count + 1 + (hasText(form->primary) ? 1 : 0) +
                 (hasText(form->secondary) ? 1 : 0);
    WindowStackCreate *list = allocWindowStackCreate(count, sizeof(FieldsWindowData), TRUE,
                                                     pmFieldsForm, 8, 8, iniFile, FORM_APP,
                                                     WSC_PERSIST);
    WindowStackCreate *buttons =
        allocWindowStackCreate(2, 0, FALSE, NULL, 0, 0, 0, NULL, WSC_HORIZONTAL);
    // Two more than the entries, for OK and Cancel.
    USHORT *ids = (USHORT *)checkedCalloc(form->count + 2, sizeof(USHORT));
    // An empty form has no images array, so the check below treats a null pointer as a failure
    // only when there are entries.
    HPOINTER *images = form->count ? (HPOINTER *)checkedCalloc(form->count, sizeof(HPOINTER)) : NULL;
    if (!list || !buttons || !ids || (form->count && !images)) {
        freeWindowStackCreate(list);
        freeWindowStackCreate(buttons);
        if (ids)
            checkedFree(ids);
        if (images)
            checkedFree(images);
        return NULL;
    }
    FieldsWindowData *data = (FieldsWindowData *)list->userData;
    data->form = form;
    data->images = images;
    data->count = form->count;
    ULONG n = tabOrder(form, ids);
    // The headings are no tab stops; their neighbours are the first and last ids of the ring.
    if (hasText(form->primary))
        appendToWindowStack(list, WC_STATIC, form->primary, CENTER_STYLE, 100, TEXT_HEIGHT,
                            FORM_PRIMARY, (SHORT)ids[0], FORM_CANCEL, NULL, NULL, 1,
                            TEXT_HEIGHT, FONT_SIZE, WSI_SCALEFONT);
    if (hasText(form->secondary))
        appendToWindowStack(list, WC_STATIC, form->secondary, CENTER_STYLE, 100, TEXT_HEIGHT,
                            FORM_SECONDARY, (SHORT)ids[0], FORM_CANCEL, NULL, NULL, 1,
                            TEXT_HEIGHT, FONT_SIZE, WSI_SCALEFONT);
    LONG share = growingShare(form);
    BOOL ok = TRUE;
    // Stops at the first entry whose row could not be allocated. The button row is still appended
    // afterwards, so the failure path below releases it through the list and not by itself.
    for (ULONG i = 0; i < form->count && ok; i++)
        ok = appendEntry(list, form, i, ids, n, share);
    SHORT next, prev;
    tabNeighbours(ids, n, FORM_OK, &next, &prev);
    appendToWindowStack(list, WC_WINDOWSTACK, NULL, WS_VISIBLE, 100, ROW_HEIGHT + 4,
                        FORM_BUTTONROW, FORM_OK, prev, buttons, NULL, 1, ROW_HEIGHT, FONT_SIZE, 0);
    appendToWindowStack(buttons, WC_BUTTON, NULL, WS_VISIBLE | BS_DEFAULT, 50, 100, FORM_OK,
                        next, prev, NULL, NULL, 2, ROW_HEIGHT, FONT_SIZE,
                        WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    tabNeighbours(ids, n, FORM_CANCEL, &next, &prev);
    appendToWindowStack(buttons, WC_BUTTON, NULL, WS_VISIBLE, 50, 100, FORM_CANCEL, next, prev,
                        NULL, NULL, 2, ROW_HEIGHT, FONT_SIZE,
                        WSI_TABSTOP | WSI_SCALEFONT | WSI_PROPORTIONAL);
    checkedFree(ids);
    // Fails only after at least one entry was tried, so images is not null here. The form is left
    // to the caller, which frees it.
    if (!ok) {
        checkedFree(images);
        freeRequestList(list);
        return NULL;
    }
    return list;
}

/* The height the entries need: the fixed ones, and room for those that
 * grow. */
static LONG formHeight(const FieldsForm *form)
{
    // A primary text and one single-line entry need 16 + 26 + 4 + 36 + 26 = 108. An entry that
    // grows counts as 96, its room at the start and not a limit.
    LONG height = 16 + ROW_HEIGHT + 4 + (hasText(form->primary) ? TEXT_HEIGHT : 0) +
                  (hasText(form->secondary) ? TEXT_HEIGHT : 0);
    for (ULONG i = 0; i < form->count; i++) {
        const FormField *f = &form->fields[i];
        height += growsWithWindow(f) ? 96
                  : f->kind == FORM_IMAGE ? IMAGE_HEIGHT
                  : f->kind == FORM_HEADING || f->kind == FORM_LABEL ? TEXT_HEIGHT
                  : ROW_HEIGHT;
    }
    return height;
}

/* [SECTION] Filling */

static void fillEntry(HWND client, FieldsWindowData *data, ULONG i)
{
    FormField *f = &data->form->fields[i];
    HWND control = stackControl(client, (USHORT)(FORM_CONTROL + i));
    if (!control)
        return;
    switch (f->kind) {
    case FORM_STRING:
        if (f->text)
            WinSetWindowText(control, f->text);
        break;
    case FORM_INTEGER: {
        // Room enough for a 64-bit long, which takes at most 20 characters and a terminator.
        char number[24];
        snprintf(number, sizeof number, "%ld", (long)f->number);
        WinSetWindowText(control, number);
        break;
    }
    case FORM_BOOLEAN:
        setControlText(control, plainControlText(f->label));
        WinSendMsg(control, BM_SETCHECK, MPFROMSHORT(f->number ? 1 : 0), 0);
        break;
    case FORM_CHOICE:
    case FORM_ACCOUNT:
        if (f->itemCount) {
            WinSendMsg(control, SPBM_SETARRAY, MPFROMP(f->items), MPFROMSHORT(f->itemCount));
            // A negative number means that no item is chosen yet; the spin button is then left at
            // its own starting value.
            if (f->number >= 0)
                WinSendMsg(control, SPBM_SETCURRENTVALUE, MPFROMLONG(f->number), 0);
        }
        break;
    case FORM_LIST:
        // Items are added at the end, so the list box index equals k, which both the selection
        // here and readForm depend on. A null item is added as an empty one to keep the indexes in
        // step.
        for (ULONG k = 0; k < f->itemCount; k++) {
            WinSendMsg(control, LM_INSERTITEM, MPFROMLONG(LIT_END),
                       MPFROMP(f->items[k] ? f->items[k] : ""));
            if (f->selected && f->selected[k])
                WinSendMsg(control, LM_SELECTITEM, MPFROMLONG(k), MPFROMLONG(TRUE));
        }
        break;
    case FORM_IMAGE:
        // The pointer belongs to the window data, not to the button or the form; WM_DESTROY
        // destroys it.
        data->images[i] = WinCreatePointerFromData(f->image, f->imageSize);
        if (data->images[i])
            setButtonImage(control, data->images[i]);
        // The image is only shown, so its button must not react to a press.
        WinEnableWindow(control, FALSE);
        break;
    }
}

/* [SECTION] Reading */

static char *controlText(HWND control)
{
    LONG length = WinQueryWindowTextLength(control);
    char *text = (char *)checkedCalloc(1, (size_t)length + 1);
    if (text)
        WinQueryWindowText(control, length + 1, text);
    return text;
}

/* The controls' values into the form; FALSE when an integer entry holds
 * no number. */
static BOOL readForm(HWND client, FieldsForm *form)
{
    // An invalid integer does not end the loop: the entries after it are still read, so the form
    // holds the latest value of each.
    BOOL valid = TRUE;
    for (ULONG i = 0; i < form->count; i++) {
        FormField *f = &form->fields[i];
        HWND control = stackControl(client, (USHORT)(FORM_CONTROL + i));
        if (!control)
            continue;
        switch (f->kind) {
        case FORM_STRING: {
            char *text = controlText(control);
            // When the text cannot be allocated, the entry keeps its earlier text.
            if (!text)
                break;
            if (f->masked)
                markSecretBlock(text);
            // This runs on each change the controls report, so the earlier text is replaced many
            // times while the user types. A masked one is wiped before it is freed, to leave no
            // partial password behind in the heap.
            if (f->text) {
                if (f->masked)
                    explicit_bzero(f->text, strlen(f->text));
                checkedFree(f->text);
            }
            f->text = text;
            break;
        }
        case FORM_INTEGER: {
            char *text = controlText(control);
            char *end = NULL;
            long number = text ? strtol(text, &end, 10) : 0;
            // The whole text must be a number: "12" is taken, while "12a" and an empty field make
            // the form invalid and leave f->number as it was.
            if (text && end != text && *end == 0)
                f->number = number;
            else
                valid = FALSE;
            if (text)
                checkedFree(text);
            break;
        }
        case FORM_BOOLEAN:
            f->number = LONGFROMMR(WinSendMsg(control, BM_QUERYCHECK, 0, 0)) ? 1 : 0;
            break;
        case FORM_CHOICE:
        case FORM_ACCOUNT:
            if (f->itemCount)
                f->number = LONGFROMMR(WinSendMsg(control, SPBM_QUERYVALUE, 0,
                                                  MPFROM2SHORT(0, SPBQ_DONOTUPDATE)));
            break;
        case FORM_LIST: {
            // The flags are cleared first, since the loop below sets flags only for selected items
            // and would otherwise keep items the user has deselected.
            if (f->selected)
                memset(f->selected, 0, f->itemCount);
            LONG at = LIT_FIRST;
            // In a multiple-selection list each query resumes after the index found last: with
            // items 1 and 3 selected it gives 1, then 3, then LIT_NONE.
            while ((at = LONGFROMMR(WinSendMsg(control, LM_QUERYSELECTION, MPFROMLONG(at), 0))) !=
                   LIT_NONE) {
                // Guards the write to selected, which has one flag for each item of the form.
                if (at < 0 || (ULONG)at >= f->itemCount)
                    break;
                if (f->selected)
                    f->selected[at] = 1;
            }
            break;
        }
        }
    }
    return valid;
}

static void showReadiness(HWND client)
{
    FieldsWindowData *data = windowData(client);
    HWND ok = stackControl(client, FORM_OK);
    /* A control being filled says it changed, before the others are. */
    if (!data || !data->form || !ok || !data->filled)
        return;
    // Reads the controls into the form on the way, so formComplete judges what is on screen now.
    BOOL ready = readForm(client, data->form) && formComplete(data->form);
    WinEnableWindow(ok, ready);
}

/* [SECTION] Answering */

/* OK (when every required entry is filled) or Cancel: the form goes to
 * thread 1 and the window closes. */
static void answer(HWND client, BOOL ok)
{
    FieldsWindowData *data = windowData(client);
    FieldsForm *form = data ? data->form : NULL;
    if (!form)
        return;
    // The controls are read for Cancel too, but only OK is held back by an incomplete form; the
    // window then stays open.
    BOOL ready = readForm(client, form) && formComplete(form);
    if (ok && !ready)
        return;
    HWND frame = WinQueryWindow(client, QW_PARENT);
    // The form is detached before it is sent: thread 1 owns it from then on, and WM_DESTROY must
    // not free it a second time. It also makes a repeated answer return at once. Only when sending
    // fails is the form freed here.
    data->form = NULL;
    if (!ipcSendFieldsAnswer((void *)frame, ok, form)) {
        debugf("Request fields:  Unable to send the answer.\n");
        freeFieldsForm(form);
    }
    WinDestroyWindow(frame);
}

static const char *formTitle(const FieldsForm *form)
{
    if (hasText(form->title))
        return form->title;
    return hasText(form->primary) ? form->primary : PARLOVI_UI;
}

// Takes ownership of the form. Each of the three ways out answers the handshake, since whoever
// waits on done would otherwise go on waiting.
void createFieldsWindow(FieldsForm *form, HEV done)
{
    if (!form) {
        answerHandshake(done);
        return;
    }
    // Taken out of the form now, because the form may be freed further down. The 0 stands as the
    // result if no window can be made.
    HWND *result = form->result;
    if (result)
        *result = 0;
    WindowStackCreate *list = formList(form);
    HWND frame = list ? openRequestWindow(formTitle(form), list, "Request fields") : 0;
    if (!frame) {
        if (!list)
            debugf("Request fields:  Unable to build the window's list.\n");
        freeFieldsForm(form);
        answerHandshake(done);
        return;
    }
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    FieldsWindowData *data = windowData(client);
    // The controls exist only once openRequestWindow has returned, so values that are not in the
    // creation list are set here, while filled still holds showReadiness back.
    for (ULONG i = 0; i < form->count; i++)
        fillEntry(client, data, i);
    // From here on changes count as the user's. It must come before the call of showReadiness
    // below, which would otherwise return without setting OK.
    data->filled = TRUE;
    setControlText(stackControl(client, FORM_OK),
                   requestButtonText(hasText(form->okText) ? form->okText : "_OK"));
    setControlText(stackControl(client, FORM_CANCEL),
                   requestButtonText(hasText(form->cancelText) ? form->cancelText : "_Cancel"));
    SWP swp;
    WinQueryWindowPos(frame, &swp);
    LONG cy = formHeight(form) + 40;
    // The window is only ever enlarged. Presentation Manager measures y from the bottom, so y is
    // lowered by the growth to keep the top edge in place: y 300 and height 100, enlarged to 148,
    // give y 252 and a top still at 400.
    if (cy > swp.cy)
        WinSetWindowPos(frame, 0, swp.x, swp.y + swp.cy - cy, swp.cx, cy, SWP_SIZE | SWP_MOVE);
    showReadiness(client);
    WinShowWindow(frame, TRUE);
    // Set before the handshake, so that the waiting side finds the frame and not the 0.
    if (result)
        *result = frame;
    answerHandshake(done);
}

/* [SECTION] Window procedure */

static BOOL isSingleLineEntry(HWND client, HWND focus)
{
    FieldsWindowData *data = windowData(client);
    for (ULONG i = 0; data && data->form && i < data->form->count; i++) {
        const FormField *f = &data->form->fields[i];
        // Multiline texts are left out because Enter has to start a new line there.
        if ((f->kind == FORM_INTEGER || (f->kind == FORM_STRING && !f->multiline)) &&
            stackControl(client, (USHORT)(FORM_CONTROL + i)) == focus)
            return TRUE;
    }
    return FALSE;
}

MRESULT EXPENTRY pmFieldsForm(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == FORM_OK || SHORT1FROMMP(mp1) == FORM_CANCEL) {
            answer(hwnd, SHORT1FROMMP(mp1) == FORM_OK);
            return 0;
        }
        break;
    // Sent by the controls when their contents change; OK is enabled or disabled to match.
    case WM_CONTROL:
        showReadiness(hwnd);
        break;
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        USHORT vkey = SHORT2FROMMP(mp2);
        // Acts on the key press and not on its release, so one stroke gives one answer. With the
        // focus elsewhere, Enter goes on to the default handling.
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vkey == VK_NEWLINE || vkey == VK_ENTER) &&
            isSingleLineEntry(hwnd, WinQueryFocus(HWND_DESKTOP))) {
            answer(hwnd, TRUE);
            return 0;
        }
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && vkey == VK_ESC) {
            answer(hwnd, FALSE);
            return 0;
        }
        break;
    }
    case WM_CLOSE: {
        /* From the frame: a cancel. Withdrawn by libpurple: no answer. */
        if (LONGFROMMP(mp1) != REQUEST_WITHDRAWN) {
            answer(hwnd, FALSE);
            return 0;
        }
        // The form is still attached here, so WM_DESTROY frees it and nothing goes to thread 1.
        WinDestroyWindow(WinQueryWindow(hwnd, QW_PARENT));
        return 0;
    }
    case WM_DESTROY: {
        FieldsWindowData *data = windowData(hwnd);
        if (data) {
            // Uses data->count because the form is already detached when the window closes after
            // an answer.
            for (ULONG i = 0; data->images && i < data->count; i++)
                if (data->images[i])
                    WinDestroyPointer(data->images[i]);
            if (data->images)
                checkedFree(data->images);
            data->images = NULL;
            freeFieldsForm(data->form);
            data->form = NULL;
        }
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
