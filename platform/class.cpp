/* Window classes: the registered ones and the predefined controls. */
#include "wintable.h"
#include "pmlog.h"

#include <memory>
#include <stdio.h>
#include <string.h>

// Keeps the table of window classes, keyed by name, and answers queries about it. Predefined
// classes are named by a constant instead of a string; predefinedName turns that into a text key
// such as "#3", so both kinds share one map. pmAddPredefinedClasses fills in the built-in entries
// from their descriptors. pmForgetClasses destroys every entry, after which no pointer from
// pmFindClass or pmAddClass may be used.
static std::map<std::string, std::unique_ptr<PmClass>> classes;

static const PmClassDesc *const predefinedClasses[] = {
    &pmFrameClass, &pmButtonClass, &pmStaticClass, &pmEntryFieldClass, &pmMleClass,
    &pmListBoxClass, &pmSpinButtonClass, &pmScrollBarClass, &pmMenuClass, &pmContainerClass,
};

static std::string predefinedName(PCSZ constant)
{
    char name[8];
    // Only the low 16 bits count; the longest result, "#65535", takes seven bytes with its
    // terminator and fits.
    snprintf(name, sizeof name, "#%u", (unsigned)((uintptr_t)constant & 0xFFFF));
    return name;
}

PmClass *pmFindClass(PCSZ name)
{
    if (!name)
        return nullptr;
    std::string key = WinIsPredefinedClass(name) ? predefinedName(name) : std::string(name);
    auto it = classes.find(key);
    return it == classes.end() ? nullptr : it->second.get();
}

PmClass *pmAddClass(const std::string &name, PFNWP proc, ULONG style, ULONG cb, bool predefined)
{
    // Adding a name again rewrites the existing object in place, so pointers already handed out
    // stay valid and see the new values.
    std::unique_ptr<PmClass> &c = classes[name];
    if (!c)
        c = std::make_unique<PmClass>();
    c->name = name;
    c->proc = proc;
    c->style = style;
    c->cbWindowData = cb;
    c->predefined = predefined;
    return c.get();
}

void pmAddPredefinedClasses()
{
    for (const PmClassDesc *d : predefinedClasses)
        pmAddClass(predefinedName(d->constant), d->proc, d->style, d->cbWindowData, true);
}

void pmForgetClasses()
{
    classes.clear();
}

BOOL WinRegisterClass(HAB, PCSZ className, PFNWP proc, ULONG style, ULONG cbWindowData)
{
    // The predefined test comes before *className, because a predefined name is a number in
    // pointer form and must not be dereferenced.
    if (!className || WinIsPredefinedClass(className) || !proc || !*className)
        return FALSE;
    pmAddClass(className, proc, style, cbWindowData, false);
    return TRUE;
}

BOOL WinQueryClassInfo(HAB, PCSZ className, PCLASSINFO info)
{
    PmClass *c = pmFindClass(className);
    if (!c || !info)
        return FALSE;
    info->flClassStyle = c->style;
    info->pfnWindowProc = c->proc;
    info->cbWindowData = c->cbWindowData;
    return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCH buffer)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w || cchMax <= 0 || !buffer)
        return 0;
    // One byte is kept for the terminator: with cchMax 5, "Clock" comes back as "Cloc" and the
    // result is 4.
    LONG n = (LONG)std::min<size_t>(w->cls->name.size(), (size_t)cchMax - 1);
    memcpy(buffer, w->cls->name.data(), n);
    buffer[n] = 0;
    return n;
}
