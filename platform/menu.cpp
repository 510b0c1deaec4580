// Menu bars and popup menus (WC_MENU): a QMenuBar or a QMenu behind the
// window, built from a menu template of a module's resources.
//
// [SECTION] Building from a template
// [SECTION] Choice and end
// [SECTION] Item attributes
// [SECTION] Window procedure
// [SECTION] Loading and popping up
#include "internal.h"
#include "pmlog.h"
#include "pmmenu.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <cstring>
#include <vector>

namespace {

struct MenuCreateData {
    const MENUTEMPLATEITEM *items;
    ULONG count;
    bool bar;
};

struct MenuData {
    QWidget *widget;      // the QMenuBar or the popup's QMenu
    QMenu *popup;         // null for a menu bar
    HWND popupOwner = 0;  // the owner of the last WinPopupMenu
    bool byMouse = false; // the last input that reached the menu was a mouse button
    bool dying = false;
};

MenuData *menuData(HWND hwnd)
{
    char name[8];
    if (WinQueryClassName(hwnd, sizeof name, name) <= 0 || std::strcmp(name, "#4") != 0)
        return nullptr;
    return static_cast<MenuData *>(pmControlData(hwnd));
}

// Input to an open menu goes straight to Qt's popup, so the menu learns
// how an item was chosen by watching its own widgets.
class MenuInputWatch : public QObject {
public:
    MenuInputWatch(HWND hwnd, QObject *parent) : QObject(parent), hwnd(hwnd) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyPress)
            if (MenuData *d = menuData(hwnd))
                d->byMouse = e->type() == QEvent::MouseButtonRelease;
        return false;
    }

private:
    HWND hwnd;
};

// [SECTION] Choice and end

HWND menuCommandTarget(HWND hwnd, const MenuData *d)
{
    return d->popup && d->popupOwner ? d->popupOwner : pmOwner(hwnd);
}

void menuChosen(HWND hwnd, USHORT id)
{
    MenuData *d = menuData(hwnd);
    if (!d || d->dying)
        return;
    // Choosing an item ends the menu, also when the action is triggered
    // while it stays open.
    if (d->popup && d->popup->isVisible())
        d->popup->hide();
    WinPostMsg(menuCommandTarget(hwnd, d), WM_COMMAND, MPFROMSHORT(id),
               MPFROM2SHORT(CMDSRC_MENU, d->byMouse ? TRUE : FALSE));
    d->byMouse = false;
}

// A submenu about to open: its owner may change its items first.
void menuOpening(HWND hwnd, USHORT id)
{
    MenuData *d = menuData(hwnd);
    if (!d || d->dying)
        return;
    WinSendMsg(menuCommandTarget(hwnd, d), WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(hwnd));
}

void menuEnded(HWND hwnd)
{
    MenuData *d = menuData(hwnd);
    if (!d || d->dying || !d->popupOwner)
        return;
    WinPostMsg(d->popupOwner, WM_MENUEND, MPFROMSHORT(pmWindowId(hwnd)), MPFROMHWND(hwnd));
}

// [SECTION] Building from a template

// "~" marks the mnemonic letter and "~~" is a "~"; Qt's marker "&" must
// then be doubled.
QString menuText(PCSZ text)
{
    QString in = QString::fromUtf8(text ? text : "");
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'&')
            out += QStringLiteral("&&");
        else if (in[i] == u'~' && i + 1 < in.size() && in[i + 1] == u'~')
            out += in[++i];
        else if (in[i] == u'~' && i + 1 < in.size())
            out += u'&';
        else
            out += in[i];
    }
    return out;
}

void menuBuild(HWND hwnd, QWidget *top, const MenuCreateData &create, MenuInputWatch *watch)
{
    std::vector<QWidget *> levels{top};
    for (ULONG i = 0; i < create.count; ++i) {
        const MENUTEMPLATEITEM &item = create.items[i];
        if (item.level >= levels.size()) {
            pmLog("WinLoadMenu:  item %u has no submenu to belong to.\n", (unsigned)item.id);
            continue;
        }
        levels.resize(item.level + 1u);
        QWidget *in = levels.back();
        QAction *action;
        if (item.style & MIS_SEPARATOR) {
            action = new QAction(in);
            action->setSeparator(true);
        } else if (item.style & MIS_SUBMENU) {
            auto *sub = new QMenu(menuText(item.text), in);
            sub->installEventFilter(watch);
            USHORT id = item.id;
            QObject::connect(sub, &QMenu::aboutToShow, sub, [hwnd, id] { menuOpening(hwnd, id); });
            action = sub->menuAction();
            levels.push_back(sub);
        } else {
            action = new QAction(menuText(item.text), in);
            USHORT id = item.id;
            QObject::connect(action, &QAction::triggered, action,
                             [hwnd, id] { menuChosen(hwnd, id); });
        }
        action->setData(static_cast<int>(item.id));
        action->setEnabled(!(item.attr & MIA_DISABLED));
        if (item.attr & MIA_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        in->addAction(action);
    }
}

// [SECTION] Item attributes

// The item of that id and, in holder, the menu that holds it. Template
// separators have no id; inserted ones do.
QAction *menuItem(QWidget *in, USHORT id, bool submenus, QWidget **holder = nullptr)
{
    const QList<QAction *> actions = in->actions();
    for (QAction *a : actions)
        if ((!a->isSeparator() || id != 0) && a->data().toInt() == id) {
            if (holder)
                *holder = in;
            return a;
        }
    if (submenus)
        for (QAction *a : actions)
            if (QMenu *sub = a->menu<QMenu *>())
                if (QAction *found = menuItem(sub, id, true, holder))
                    return found;
    return nullptr;
}

LONG menuInsert(HWND hwnd, QWidget *top, const MENUITEM *item, PCSZ text)
{
    QWidget *in = top;
    if (item->submenu) {
        QAction *cascade = menuItem(top, item->submenu, true);
        in = cascade ? cascade->menu<QMenu *>() : nullptr;
    }
    if (!in)
        return MIT_ERROR;
    QAction *action;
    if (item->afStyle & MIS_SEPARATOR) {
        action = new QAction(in);
        action->setSeparator(true);
    } else {
        action = new QAction(menuText(text), in);
        USHORT id = item->id;
        QObject::connect(action, &QAction::triggered, action, [hwnd, id] { menuChosen(hwnd, id); });
    }
    action->setData(static_cast<int>(item->id));
    action->setEnabled(!(item->afAttribute & MIA_DISABLED));
    const QList<QAction *> actions = in->actions();
    if (item->iPosition < 0 || item->iPosition >= actions.size()) {
        in->addAction(action);
        return static_cast<LONG>(actions.size());
    }
    in->insertAction(actions[item->iPosition], action);
    return item->iPosition;
}

LONG menuDelete(QWidget *top, USHORT id, bool submenus)
{
    QWidget *holder = nullptr;
    QAction *a = menuItem(top, id, submenus, &holder);
    if (!a)
        return MIT_ERROR;
    holder->removeAction(a);
    // A submenu's item belongs to the submenu.
    if (QMenu *sub = a->menu<QMenu *>())
        delete sub;
    else
        delete a;
    return static_cast<LONG>(holder->actions().size());
}

ULONG menuItemAttr(const QAction *a)
{
    return (a->isEnabled() ? 0 : MIA_DISABLED) | (a->isChecked() ? MIA_CHECKED : 0);
}

void menuSetItemAttr(QAction *a, USHORT mask, USHORT values)
{
    if (mask & MIA_DISABLED)
        a->setEnabled(!(values & MIA_DISABLED));
    if (mask & MIA_CHECKED) {
        a->setCheckable(true);
        a->setChecked(values & MIA_CHECKED);
    }
}

// Alt with a menu bar item's mnemonic opens its menu at the first item, or
// chooses an item without one.
bool openByMnemonic(QMenuBar *bar, USHORT ch)
{
    for (QAction *a : bar->actions()) {
        if (a->isSeparator() || !a->isEnabled() || !a->isVisible() || !pmIsMnemonic(a->text(), u'&', ch))
            continue;
        QMenu *sub = a->menu<QMenu *>();
        if (!sub) {
            a->trigger();
            return true;
        }
        bar->setActiveAction(a);
        for (QAction *item : sub->actions())
            if (!item->isSeparator() && item->isEnabled()) {
                sub->setActiveAction(item);
                break;
            }
        return true;
    }
    return false;
}

// [SECTION] Window procedure

MRESULT EXPENTRY menuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MenuData *d = menuData(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *create = static_cast<const MenuCreateData *>(PVOIDFROMMP(mp1));
        QWidget *parent = pmChildParentWidget(pmParent(hwnd));
        d = new MenuData{};
        if (create && create->bar) {
            d->widget = new QMenuBar(parent);
        } else {
            d->popup = new QMenu(parent);
            d->widget = d->popup;
            QObject::connect(d->popup, &QMenu::aboutToHide, d->popup, [hwnd] { menuEnded(hwnd); });
        }
        auto *watch = new MenuInputWatch(hwnd, d->widget);
        d->widget->installEventFilter(watch);
        if (create)
            menuBuild(hwnd, d->widget, *create, watch);
        pmSetControlData(hwnd, d, [](void *p) { delete static_cast<MenuData *>(p); });
        pmAttachWidget(hwnd, d->widget);
        return 0;
    }
    case MM_ISITEMVALID:
        return MRFROMLONG(d && menuItem(d->widget, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)));
    case MM_SETITEMATTR: {
        QAction *a = d ? menuItem(d->widget, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)) : nullptr;
        if (!a)
            return MRFROMLONG(FALSE);
        menuSetItemAttr(a, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        return MRFROMLONG(TRUE);
    }
    case MM_INSERTITEM:
        return MRFROMLONG(d && mp1 ? menuInsert(hwnd, d->widget,
                                                static_cast<const MENUITEM *>(PVOIDFROMMP(mp1)),
                                                static_cast<PCSZ>(PVOIDFROMMP(mp2)))
                                   : MIT_ERROR);
    case MM_DELETEITEM:
        return MRFROMLONG(d ? menuDelete(d->widget, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1))
                            : MIT_ERROR);
    case MM_QUERYITEMATTR: {
        QAction *a = d ? menuItem(d->widget, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)) : nullptr;
        return MRFROMLONG(a ? menuItemAttr(a) & SHORT1FROMMP(mp2) : 0);
    }
    case PMM_MNEMONIC:
        return MRFROMLONG(d && !d->popup && openByMnemonic(static_cast<QMenuBar *>(d->widget),
                                                           SHORT1FROMMP(mp1)));
    case WM_DESTROY:
        if (d) {
            // A menu that goes away while open ends without telling.
            d->dying = true;
            if (d->popup)
                d->popup->hide();
        }
        break;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool isFrame(HWND hwnd)
{
    char name[8];
    return WinQueryClassName(hwnd, sizeof name, name) > 0 && std::strcmp(name, "#1") == 0;
}

} // namespace

const PmClassDesc pmMenuClass = {WC_MENU, menuProc, 0, 4};

// [SECTION] Loading and popping up

HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id)
{
    ULONG count = 0;
    auto *items =
        static_cast<const MENUTEMPLATEITEM *>(pmFindResource(module, RT_MENU, id, &count));
    if (!items) {
        pmLog("WinLoadMenu:  no menu %lu in module %lu.\n", (unsigned long)id,
              (unsigned long)module);
        return 0;
    }
    MenuCreateData create{items, count, isFrame(owner)};
    return WinCreateWindow(owner, WC_MENU, nullptr, create.bar ? WS_VISIBLE : 0, 0, 0, 0, 0, owner,
                           HWND_TOP, id, &create, nullptr);
}

BOOL WinPopupMenu(HWND, HWND owner, HWND menu, LONG x, LONG y, LONG, ULONG)
{
    MenuData *d = menuData(menu);
    if (!d || !d->popup || d->dying)
        return FALSE;
    if (d->popup->isVisible())
        d->popup->hide();
    d->popupOwner = owner;
    d->byMouse = false;
    // Desktop points count from the bottom of the screen; the menu opens
    // below and right of the point, as the desktop's context menus do.
    LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    d->popup->popup(QPoint(x, cyScreen - 1 - y));
    return TRUE;
}
