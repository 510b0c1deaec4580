/* Building a form as the bridge hands it to the GUI: its texts, lists and
 * fields in checked blocks that the form's window frees. */
#ifndef PARLOVI_TESTS_FORMFIELDS_H
#define PARLOVI_TESTS_FORMFIELDS_H

#include "forms.h"
#include "memorycheck.h"

#include <string.h>

#include <vector>

inline char *copy(const char *text)
{
    return text ? (char *)checkedStrdup(text) : NULL;
}

inline char **copyItems(const std::vector<const char *> &items)
{
    char **out = (char **)checkedCalloc(items.size(), sizeof(char *));
    for (size_t k = 0; k < items.size(); k++)
        out[k] = copy(items[k]);
    return out;
}

/* Appends a field of that kind and label, zeroed otherwise. */
inline FormField *addField(FieldsForm *form, ULONG kind, const char *label)
{
    form->fields = (FormField *)checkedRealloc(form->fields, (form->count + 1) * sizeof(FormField));
    FormField *f = &form->fields[form->count++];
    memset(f, 0, sizeof *f);
    f->kind = kind;
    f->label = copy(label);
    return f;
}

#endif
