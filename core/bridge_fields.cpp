/* libpurple's field and choice requests on thread 1: each is copied into a
 * FieldsForm for the form window, kept open by its window's handle, and
 * answered when the form comes back through the channel: the values go
 * into libpurple's fields, then its callback runs.
 *
 * [SECTION] Form records
 * [SECTION] Open requests
 * [SECTION] Copying fields
 * [SECTION] Answers
 * [SECTION] The request operations */
#include "bridge.h"
#include "forms.h"

#include "debug.h"
#include "ipc.h"
#include "memorycheck.h"
#include "signin.h"

#include <string.h>

/* [SECTION] Form records */

static char *copyText(const char *text)
{
    return text ? (char *)checkedStrdup(text) : NULL;
}

// Frees a text made by copyText. A null text is skipped, so freeFieldsForm can pass optional
// fields without testing them.
static void freeText(char *text, BOOL secret)
{
    if (!text)
        return;
    // The wipe has to come before the free and uses explicit_bzero because a compiler may drop a
    // plain memset on memory that is about to be released. It covers the characters up to the
    // terminator.
    if (secret)
        explicit_bzero(text, strlen(text));
    checkedFree(text);
}

// Makes a zeroed form with count entries and its own copies of the five texts, so the caller's
// strings may go once this returns. Null texts stay null. The entries are left for copyFields or
// os2_request_choice to fill, and the result is released with freeFieldsForm.
FieldsForm *allocFieldsForm(ULONG count, const char *title, const char *primary,
                            const char *secondary, const char *okText, const char *cancelText)
{
    FieldsForm *form = (FieldsForm *)checkedCalloc(1, sizeof(FieldsForm));
    if (!form)
        return NULL;
    form->fields = count ? (FormField *)checkedCalloc(count, sizeof(FormField)) : NULL;
    // A form with a count but no array would make the loops over its entries follow a null
    // pointer, so it is given up here. A count of zero with a null array is valid.
    if (count && !form->fields) {
        checkedFree(form);
        return NULL;
    }
    form->count = count;
    form->title = copyText(title);
    form->primary = copyText(primary);
    form->secondary = copyText(secondary);
    form->okText = copyText(okText);
    form->cancelText = copyText(cancelText);
    return form;
}

// Releases a form with all its entries; null is accepted. It also works on a form filled only in
// part, because allocFieldsForm zeroes the entries and null members are skipped.
void freeFieldsForm(FieldsForm *form)
{
    if (!form)
        return;
    for (ULONG i = 0; i < form->count; i++) {
        FormField *f = &form->fields[i];
        freeText(f->label, FALSE);
        // The masked flag decides whether the text is wiped, so it must still hold its value from
        // copyField when the form is freed.
        freeText(f->text, f->masked);
        for (ULONG k = 0; k < f->itemCount && f->items; k++)
            freeText(f->items[k], FALSE);
        if (f->items)
            checkedFree(f->items);
        if (f->selected)
            checkedFree(f->selected);
        if (f->image)
            checkedFree(f->image);
    }
    if (form->fields)
        checkedFree(form->fields);
    freeText(form->title, FALSE);
    freeText(form->primary, FALSE);
    freeText(form->secondary, FALSE);
    freeText(form->okText, FALSE);
    freeText(form->cancelText, FALSE);
    checkedFree(form);
}

// Tells whether each required entry has a value. Only strings, lists, accounts and choices can
// fail; other kinds pass even when required, since the switch has no case for them. A null form
// counts as complete.
BOOL formComplete(const FieldsForm *form)
{
    for (ULONG i = 0; form && i < form->count; i++) {
        const FormField *f = &form->fields[i];
        if (!f->required)
            continue;
        switch (f->kind) {
        case FORM_STRING:
            if (!f->text || !*f->text)
                return FALSE;
            break;
        case FORM_LIST: {
            // One marked item is enough: with three items and marks 0, 1, 0 the entry passes. A
            // list with no items or no marks fails.
            BOOL any = FALSE;
            for (ULONG k = 0; k < f->itemCount && f->selected; k++)
                any = any || f->selected[k];
            if (!any)
                return FALSE;
            break;
        }
        case FORM_ACCOUNT:
        case FORM_CHOICE:
            // The number is an index into the items, with -1 for nothing chosen. The sign is
            // tested first because -1 cast to ULONG would become a huge value. With two items, 0
            // and 1 pass and 2 fails.
            if (f->number < 0 || (ULONG)f->number >= f->itemCount)
                return FALSE;
            break;
        }
    }
    return TRUE;
}

/* [SECTION] Open requests
 *
 * Thread 1 only. An open form knows libpurple's field for each entry (0
 * for a group's heading) and, for an account entry, the accounts it
 * offered, so that an answer names only what libpurple still holds. */

typedef struct _OpenForm {
    // The key of the record: findForm compares it, and the answer from the window carries it back.
    void *handle;
    BOOL choice;                /* a choice request: its values, no fields */
    // Stays null until os2_request_fields has a window, and for a choice request. Once set,
    // freeOpenForm destroys the fields with the record.
    PurpleRequestFields *fields;
    PurpleRequestField **entries; /* g_new, one per entry of the form */
    GList **accounts;             /* g_new, per entry: the accounts offered */
    int *values;                  /* a choice's values, g_new */
    // The number of form entries for a fields request, but the number of values for a choice,
    // whose form has a single entry.
    ULONG count;
    // Given to a choice's callback on cancel, or when no item is marked.
    int defaultValue;
    // Both callbacks are kept untyped; answerForm casts them to the choice or the fields signature
    // according to the choice flag, so that flag must match the request.
    GCallback ok_cb;
    GCallback cancel_cb;
    void *user_data;
    PurpleAccount *account;       /* the request's, or null */
} OpenForm;

static GSList *openForms;

static OpenForm *findForm(void *handle)
{
    for (GSList *l = openForms; l; l = l->next)
        if (((OpenForm *)l->data)->handle == handle)
            return (OpenForm *)l->data;
    return NULL;
}

// Frees the record and what it owns; the caller must have taken it off openForms first. The
// account lists are freed but not the accounts in them, which belong to libpurple.
static void freeOpenForm(OpenForm *open)
{
    for (ULONG i = 0; open->accounts && i < open->count; i++)
        g_list_free(open->accounts[i]);
    g_free(open->accounts);
    g_free(open->entries);
    g_free(open->values);
    if (open->fields)
        purple_request_fields_destroy(open->fields);
    g_free(open);
}

// Drops the record of a request without running a callback, and destroys its fields. An unknown or
// null handle does nothing, so a request already taken off the list by ipcExecFieldsCallback is
// left alone.
void formRequestClosed(void *handle)
{
    OpenForm *open = handle ? findForm(handle) : NULL;
    if (!open)
        return;
    openForms = g_slist_remove(openForms, open);
    freeOpenForm(open);
}

/* [SECTION] Copying fields */

static char **copyLabels(GList *labels, ULONG *count)
{
    *count = g_list_length(labels);
    char **items = *count ? (char **)checkedCalloc(*count, sizeof(char *)) : NULL;
    ULONG k = 0;
    for (GList *l = labels; l && items; l = l->next)
        items[k++] = copyText((const char *)l->data);
    // Count and array must agree: if the allocation failed the count goes back to zero, so later
    // loops do not index a null array.
    if (!items)
        *count = 0;
    return items;
}

// Lists the accounts a field may choose from: connected ones only, unless the field shows all, and
// then those its filter accepts. The caller frees the list but not the accounts. Their order
// matters, since an answer names an account by its position here.
static GList *offeredAccounts(PurpleRequestField *field)
{
    gboolean all = purple_request_field_account_get_show_all(field);
    PurpleFilterAccountFunc filter = purple_request_field_account_get_filter(field);
    GList *offered = NULL;
    for (GList *l = purple_accounts_get_all(); l; l = l->next) {
        PurpleAccount *account = (PurpleAccount *)l->data;
        if (!all && !purple_account_is_connected(account))
            continue;
        if (filter && !filter(account))
            continue;
        offered = g_list_append(offered, account);
    }
    return offered;
}

// Fills one zeroed entry from libpurple's field, choosing the kind that formComplete and
// applyField later switch on. For an account field it also hands back the list of offered
// accounts, which the open request must keep.
static void copyField(PurpleRequestField *field, FormField *f, GList **accounts)
{
    f->label = copyText(purple_request_field_get_label(field));
    f->required = purple_request_field_is_required(field) ? TRUE : FALSE;
    switch (purple_request_field_get_type(field)) {
    case PURPLE_REQUEST_FIELD_STRING: {
        f->kind = FORM_STRING;
        f->masked = purple_request_field_string_is_masked(field) ? TRUE : FALSE;
        f->multiline = purple_request_field_string_is_multiline(field) ? TRUE : FALSE;
        f->readonly = purple_request_field_string_is_editable(field) ? FALSE : TRUE;
        const char *value = purple_request_field_string_get_value(field);
        // A field with no value of its own yet starts with its default.
        f->text = copyText(value ? value : purple_request_field_string_get_default_value(field));
        if (f->masked && f->text)
            markSecretBlock(f->text);
        break;
    }
    case PURPLE_REQUEST_FIELD_INTEGER:
        f->kind = FORM_INTEGER;
        f->number = purple_request_field_int_get_value(field);
        break;
    case PURPLE_REQUEST_FIELD_BOOLEAN:
        f->kind = FORM_BOOLEAN;
        f->number = purple_request_field_bool_get_value(field) ? 1 : 0;
        break;
    case PURPLE_REQUEST_FIELD_CHOICE:
        f->kind = FORM_CHOICE;
        f->items = copyLabels(purple_request_field_choice_get_labels(field), &f->itemCount);
        f->number = purple_request_field_choice_get_value(field);
        break;
    case PURPLE_REQUEST_FIELD_LIST: {
        f->kind = FORM_LIST;
        GList *items = purple_request_field_list_get_items(field);
        f->multiple = purple_request_field_list_get_multi_select(field) ? TRUE : FALSE;
        f->items = copyLabels(items, &f->itemCount);
        // One byte per item, in the same order as the labels, so mark k belongs to item k here and
        // when applyField walks the list again.
        f->selected = f->itemCount ? (BYTE *)checkedCalloc(f->itemCount, 1) : NULL;
        ULONG k = 0;
        for (GList *l = items; l && f->selected; l = l->next, k++)
            f->selected[k] = purple_request_field_list_is_selected(field, (const char *)l->data);
        break;
    }
    case PURPLE_REQUEST_FIELD_IMAGE: {
        f->kind = FORM_IMAGE;
        gsize size = purple_request_field_image_get_size(field);
        const char *buffer = purple_request_field_image_get_buffer(field);
        f->image = buffer && size ? checkedMalloc(size) : NULL;
        if (f->image) {
            // The size is recorded only once the bytes are copied, so a failed allocation leaves
            // an entry with no image and size zero.
            memcpy(f->image, buffer, size);
            f->imageSize = (ULONG)size;
        }
        break;
    }
    case PURPLE_REQUEST_FIELD_ACCOUNT: {
        f->kind = FORM_ACCOUNT;
        *accounts = offeredAccounts(field);
        // The field's value comes first, then its default. If both are null the first offered
        // account is preselected below; if the chosen one is not among those offered, the number
        // stays -1.
        PurpleAccount *chosen = purple_request_field_account_get_value(field);
        if (!chosen)
            chosen = purple_request_field_account_get_default_value(field);
        f->itemCount = g_list_length(*accounts);
        f->items = f->itemCount ? (char **)checkedCalloc(f->itemCount, sizeof(char *)) : NULL;
        f->number = -1;
        ULONG k = 0;
        for (GList *l = *accounts; l && f->items; l = l->next, k++) {
            PurpleAccount *account = (PurpleAccount *)l->data;
            char *name = g_strdup_printf("%s (%s)", purple_account_get_username(account),
                                         purple_account_get_protocol_name(account));
            f->items[k] = copyText(name);
            g_free(name);
            // For example, with three accounts offered and the second one chosen, k is 1 at the
            // match and the number becomes 1, which applyField looks up again in the same list.
            if (account == chosen || (!chosen && k == 0))
                f->number = (LONG)k;
        }
        if (!f->items)
            f->itemCount = 0;
        break;
    }
    default:
        /* Labels, and what this program has no control for, show their text. */
        f->kind = FORM_LABEL;
        break;
    }
}

// Counts the entries copyFields will make: one for each group title and one for each visible
// field. A titled group with three fields, one of them hidden, gives 1 + 2 = 3. The two functions
// must apply the same tests, or entries would be cut off or left blank.
static ULONG countEntries(PurpleRequestFields *fields)
{
    ULONG count = 0;
    for (GList *g = purple_request_fields_get_groups(fields); g; g = g->next) {
        PurpleRequestFieldGroup *group = (PurpleRequestFieldGroup *)g->data;
        if (purple_request_field_group_get_title(group))
            count++;
        for (GList *l = purple_request_field_group_get_fields(group); l; l = l->next)
            if (purple_request_field_is_visible((PurpleRequestField *)l->data))
                count++;
    }
    return count;
}

/* The form of libpurple's fields, and the open request that maps its
 * entries back. */
static void copyFields(PurpleRequestFields *fields, FieldsForm *form, OpenForm *open)
{
    // g_new0 returns NULL for zero elements, so an empty form gets one unused slot and both arrays
    // are non-null.
    open->entries = g_new0(PurpleRequestField *, form->count ? form->count : 1);
    open->accounts = g_new0(GList *, form->count ? form->count : 1);
    ULONG i = 0;
    for (GList *g = purple_request_fields_get_groups(fields); g; g = g->next) {
        PurpleRequestFieldGroup *group = (PurpleRequestFieldGroup *)g->data;
        const char *title = purple_request_field_group_get_title(group);
        // A heading takes a form entry, but its slot in entries stays null, so answerForm skips
        // it. The index test here and in the loop below keeps writes inside the arrays sized from
        // form->count.
        if (title && i < form->count) {
            form->fields[i].kind = FORM_HEADING;
            form->fields[i].label = copyText(title);
            i++;
        }
        for (GList *l = purple_request_field_group_get_fields(group); l && i < form->count;
             l = l->next) {
            PurpleRequestField *field = (PurpleRequestField *)l->data;
            if (!purple_request_field_is_visible(field))
                continue;
            // The same index i is used for the field, the form entry and the account list;
            // answerForm depends on the three staying in step.
            open->entries[i] = field;
            copyField(field, &form->fields[i], &open->accounts[i]);
            i++;
        }
    }
}

/* [SECTION] Answers */

static void applyField(PurpleRequestField *field, const FormField *f, GList *accounts)
{
    switch (f->kind) {
    case FORM_STRING:
        if (!f->readonly)
            purple_request_field_string_set_value(field, f->text ? f->text : "");
        break;
    case FORM_INTEGER:
        purple_request_field_int_set_value(field, (int)f->number);
        break;
    case FORM_BOOLEAN:
        purple_request_field_bool_set_value(field, f->number != 0);
        break;
    case FORM_CHOICE:
        // An index outside the items is ignored, so the field keeps its earlier value.
        if (f->number >= 0 && (ULONG)f->number < f->itemCount)
            purple_request_field_choice_set_value(field, (int)f->number);
        break;
    case FORM_LIST: {
        // The old selection is cleared first, since adding alone would keep items the user has
        // unmarked. The walk then pairs item k with mark k.
        purple_request_field_list_clear_selected(field);
        ULONG k = 0;
        for (GList *l = purple_request_field_list_get_items(field); l && k < f->itemCount;
             l = l->next, k++)
            if (f->selected && f->selected[k])
                purple_request_field_list_add_selected(field, (const char *)l->data);
        break;
    }
    case FORM_ACCOUNT: {
        /* An account removed while the form was open is chosen no more. */
        PurpleAccount *account =
            f->number >= 0 ? (PurpleAccount *)g_list_nth_data(accounts, (guint)f->number) : NULL;
        // The index is resolved in the list kept since the form opened, so a removal elsewhere
        // does not shift it: if A, B and C were offered and B has gone, 2 still means C.
        // g_list_find compares pointers without following them, so a stale pointer can be tested.
        if (account && g_list_find(purple_accounts_get_all(), account))
            purple_request_field_account_set_value(field, account);
        break;
    }
    }
}

/* The entry a choice request's list was made of. */
static int chosenValue(const OpenForm *open, const FieldsForm *form)
{
    // Only the first marked item counts. For the values 10, 20, 30 and marks 0, 1, 0 the result is
    // 20.
    const FormField *f = form->count ? &form->fields[0] : NULL;
    for (ULONG k = 0; f && f->selected && k < f->itemCount && k < open->count; k++)
        if (f->selected[k])
            return open->values[k];
    return open->defaultValue;
}

// Runs the callback for one answer. The record must be off openForms already and outlive this
// call; the caller frees both it and the form.
static void answerForm(OpenForm *open, BOOL ok, FieldsForm *form)
{
    if (open->choice) {
        PurpleRequestChoiceCb callback =
            (PurpleRequestChoiceCb)(ok ? open->ok_cb : open->cancel_cb);
        int value = ok ? chosenValue(open, form) : open->defaultValue;
        debugf("Executing callback 0x%08lx for choice %d.\n", (unsigned long)(uintptr_t)callback,
               value);
        if (callback)
            callback(open->user_data, value);
        return;
    }
    // On cancel the form's values are ignored, and the cancel callback receives the fields as they
    // were.
    if (ok)
        for (ULONG i = 0; i < form->count && i < open->count; i++)
            if (open->entries[i] && form->fields[i].kind != FORM_HEADING)
                applyField(open->entries[i], &form->fields[i], open->accounts[i]);
    // This comes after the values are applied, so the fields it receives are the answered ones,
    // and before the callback runs. The account may have been removed while the form was open, so
    // it is looked up first.
    if (open->account && g_list_find(purple_accounts_get_all(), open->account))
        signinRegistrationAnswered(open->account, open->fields, ok);
    PurpleRequestFieldsCb callback = (PurpleRequestFieldsCb)(ok ? open->ok_cb : open->cancel_cb);
    debugf("Executing callback 0x%08lx for fields.\n", (unsigned long)(uintptr_t)callback);
    if (callback)
        callback(open->user_data, open->fields);
}

// Sends the answer as code, handle, ok and form. Only the form's address travels, not its
// contents, so the sender must leave the form alone after success; ipcExecFieldsCallback frees it.
// The first failed write ends the command and returns FALSE.
BOOL ipcSendFieldsAnswer(void *handle, BOOL ok, FieldsForm *form)
{
    return ipcWriteCode(IPC_EXEC_FIELDS_CALLBACK) && ipcWritePointer(handle) &&
           ipcWriteWord(ok ? 1 : 0) && ipcWritePointer(form);
}

void ipcExecFieldsCallback(int fd)
{
    void *handle;
    uintptr_t ok;
    FieldsForm *form;
    // The three values are read in the order ipcSendFieldsAnswer writes them, and at the same
    // width: ok is a whole word, not a BOOL.
    if (!ipcReadFully(fd, &handle, sizeof handle) || !ipcReadFully(fd, &ok, sizeof ok) ||
        !ipcReadFully(fd, &form, sizeof form)) {
        debugf("Execute callback:  Unable to read the form's answer.\n");
        return;
    }
    OpenForm *open = handle ? findForm(handle) : NULL;
    // A request can be closed while its answer is still on the way. The form has arrived all the
    // same and is freed here, or it would leak.
    if (!open || !form) {
        debugf("Execute callback:  The request was withdrawn.\n");
        freeFieldsForm(form);
        return;
    }
    /* The callback may close other requests; this one is answered. */
    openForms = g_slist_remove(openForms, open);
    answerForm(open, ok != 0, form);
    freeFieldsForm(form);
    // The record is already off the list, so formRequestClosed would not find it, and it can still
    // be read here for the request's type. It is freed only after the close.
    purple_request_close(open->choice ? PURPLE_REQUEST_CHOICE : PURPLE_REQUEST_FIELDS, handle);
    freeOpenForm(open);
}

/* [SECTION] The request operations */

/* Hands the form to the session manager; the window's handle, or null
 * when none was made (the open request then goes). */
static void *openForm(FieldsForm *form, OpenForm *open)
{
    // The window is read once, so the test and the post use the same value.
    HWND sm = smClientWin;
    HWND handle = 0;
    // The result points at a local variable, so it has to be written before postAndWait returns.
    form->result = &handle;
    // The form is freed here only if it was not handed over. After a successful post this function
    // does not touch it again.
    if (!smFrameWin || !sm || !postAndWait(sm, WM_REQUESTFIELDS, (MPARAM)form)) {
        freeFieldsForm(form);
        handle = 0;
    }
    if (!handle) {
        // A failed request leaves libpurple's fields to os2_request_fields, which still passes
        // them to the cancel callback, so freeOpenForm must not destroy them.
        open->fields = NULL;
        freeOpenForm(open);
        return NULL;
    }
    open->handle = (void *)handle;
    openForms = g_slist_prepend(openForms, open);
    return (void *)handle;
}

void *os2_request_fields(const char *title, const char *primary, const char *secondary,
                         PurpleRequestFields *fields, const char *ok_text, GCallback ok_cb,
                         const char *cancel_text, GCallback cancel_cb, PurpleAccount *account,
                         const char *who, PurpleConversation *, void *user_data)
{
    debugf("request fields:  title=%s, primary=%s, secondary=%s, ok=%s, cancel=%s, who=%s\n",
           title, primary, secondary, ok_text, cancel_text, who);
    if (!fields)
        return NULL;
    // Without the session manager's windows no form is made, and the request goes straight to the
    // cancelled path below.
    FieldsForm *form = smFrameWin && smClientWin
                           ? allocFieldsForm(countEntries(fields), title, primary, secondary,
                                             ok_text, cancel_text)
                           : NULL;
    OpenForm *open = g_new0(OpenForm, 1);
    open->count = form ? form->count : 0;
    open->ok_cb = ok_cb;
    open->cancel_cb = cancel_cb;
    open->user_data = user_data;
    open->account = account;
    // This runs before the fields are copied, so a value it sets in them would show up in the
    // form.
    signinRegistrationForm(account, fields);
    if (form)
        copyFields(fields, form, open);
    void *handle = form ? openForm(form, open) : NULL;
    if (!form)
        freeOpenForm(open);
    /* The fields are the UI's from the request on; with no window they
     * are answered as cancelled, then go. */
    if (!handle) {
        // The callback may read the fields, so they are destroyed only after it returns.
        if (cancel_cb)
            ((PurpleRequestFieldsCb)cancel_cb)(user_data, fields);
        purple_request_fields_destroy(fields);
        return NULL;
    }
    // The record takes over the fields only now that a window exists. findForm cannot return null
    // here, as openForm has just put the record at the head of the list.
    findForm(handle)->fields = fields;
    return handle;
}

void *os2_request_choice(const char *title, const char *primary, const char *secondary,
                         int default_value, const char *ok_text, GCallback ok_cb,
                         const char *cancel_text, GCallback cancel_cb, PurpleAccount *,
                         const char *who, PurpleConversation *, void *user_data, va_list choices)
{
    debugf("request choice:  title=%s, primary=%s, secondary=%s, default=%d, ok=%s, cancel=%s, "
           "who=%s\n",
           title, primary, secondary, default_value, ok_text, cancel_text, who);
    GPtrArray *labels = g_ptr_array_new();
    GArray *values = g_array_new(FALSE, FALSE, sizeof(int));
    const char *label;
    // The choices come as pairs of label and int, ended by a null label, which has no value after
    // it. "Yes", 1, "No", 0, NULL gives two items; with a default of 0 the marks become 0, 1, and
    // OK returns values[1], which is 0.
    while ((label = va_arg(choices, const char *)) != NULL) {
        int value = va_arg(choices, int);
        g_ptr_array_add(labels, (gpointer)label);
        g_array_append_val(values, value);
    }
    FieldsForm *form = smFrameWin && smClientWin
                           ? allocFieldsForm(1, title, primary, secondary, ok_text, cancel_text)
                           : NULL;
    FormField *f = form ? &form->fields[0] : NULL;
    if (f) {
        f->kind = FORM_LIST;
        // If no value equals the default, nothing is marked, and formComplete refuses the form
        // until an item is picked.
        f->required = TRUE;
        f->itemCount = labels->len;
        f->items = labels->len ? (char **)checkedCalloc(labels->len, sizeof(char *)) : NULL;
        f->selected = labels->len ? (BYTE *)checkedCalloc(labels->len, 1) : NULL;
        for (guint k = 0; k < labels->len && f->items && f->selected; k++) {
            f->items[k] = copyText((const char *)g_ptr_array_index(labels, k));
            f->selected[k] = g_array_index(values, int, k) == default_value;
        }
        if (labels->len && (!f->items || !f->selected))
            f->itemCount = 0;
    }
    // This frees the array of pointers only; the label strings are the caller's, and the form has
    // its own copies.
    g_ptr_array_free(labels, TRUE);
    OpenForm *open = g_new0(OpenForm, 1);
    open->choice = TRUE;
    // The length must be read before g_array_free, which releases the array's header but returns
    // its data. The record then owns the values and frees them with g_free.
    open->count = values->len;
    open->values = (int *)g_array_free(values, FALSE);
    open->defaultValue = default_value;
    open->ok_cb = ok_cb;
    open->cancel_cb = cancel_cb;
    open->user_data = user_data;
    void *handle = form ? openForm(form, open) : NULL;
    if (!form)
        freeOpenForm(open);
    if (!handle && cancel_cb)
        ((PurpleRequestChoiceCb)cancel_cb)(user_data, default_value);
    return handle;
}
