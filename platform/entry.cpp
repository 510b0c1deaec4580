// One-line entry field: a QLineEdit behind one window procedure.
#include "internal.h"
#include "pmentry.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Room for an ordinary XMPP address with its resource; 32 is too short.
constexpr int defaultTextLimit = 1024;
constexpr int marginWidth = 3;

class LineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The standard menu, without the nested loop of QMenu::exec that
    // would hold up the queue.
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
};

struct Entry {
    QPointer<LineEdit> edit;
};

void deleteEntry(void *data)
{
    delete static_cast<Entry *>(data);
}

Entry *entryOf(HWND hwnd)
{
    auto *e = static_cast<Entry *>(pmControlData(hwnd));
    return e && e->edit ? e : nullptr;
}

// The keys that edit the text: printable characters, the editing and
// cursor keys and the standard clipboard, select-all and undo sequences.
bool usesKey(MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    bool ctrl = fs & KC_CTRL;
    bool alt = fs & KC_ALT;
    if ((fs & KC_VIRTUALKEY) && CHARMSG_VKEY(mp2)) {
        switch (CHARMSG_VKEY(mp2)) {
        case VK_BACKSPACE:
        case VK_DELETE:
        case VK_INSERT:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END:
            return !alt;
        case VK_SPACE:
            return !ctrl && !alt;
        default:
            return false;
        }
    }
    USHORT ch = CHARMSG_CHR(mp2);
    if (ctrl && !alt) {
        // Ctrl with a letter comes without its character when the platform
        // turns it into a control code; the line edit then tells its own
        // sequences from the rest.
        if (!ch)
            return true;
        if (ch >= 'A' && ch <= 'Z')
            ch += 'a' - 'A';
        return ch == 'a' || ch == 'c' || ch == 'v' || ch == 'x' || ch == 'y' || ch == 'z';
    }
    // Alt with a letter is a mnemonic, the owner's.
    if (alt && !ctrl)
        return false;
    return ch >= 0x20 && ch != 0x7F;
}

MRESULT entryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        ULONG style = cs ? cs->flStyle : pmWindowStyle(hwnd);
        auto *e = new Entry;
        e->edit = new LineEdit(pmChildParentWidget(pmParent(hwnd)));
        e->edit->setMaxLength(defaultTextLimit);
        e->edit->setEchoMode(style & ES_UNREADABLE ? QLineEdit::Password : QLineEdit::Normal);
        e->edit->setReadOnly(style & ES_READONLY);
        if (style & ES_MARGIN)
            e->edit->setTextMargins(marginWidth, 0, marginWidth, 0);
        e->edit->setFocusPolicy(Qt::StrongFocus);
        if (cs && cs->pszText)
            e->edit->setText(QString::fromUtf8(cs->pszText));
        pmSetControlData(hwnd, e, deleteEntry);
        pmAttachWidget(hwnd, e->edit);
        QObject::connect(e->edit, &QLineEdit::textChanged,
                         [hwnd] { pmNotifyOwner(hwnd, EN_CHANGE, MPFROMHWND(hwnd)); });
        return 0;
    }
    case WM_CHAR:
        // Tab must never reach Qt, which would move the focus itself.
        if (usesKey(mp1, mp2)) {
            pmResendInput(hwnd, msg, mp1, mp2);
            return MRFROMLONG(TRUE);
        }
        break;
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS: {
        Entry *e = entryOf(hwnd);
        auto *p = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
        if (!e || !p || !(p->fsStatus & WPM_TEXT))
            return MRFROMLONG(FALSE);
        // setText cuts the text at the limit, as typing does.
        e->edit->setText(p->pszText ? QString::fromUtf8(p->pszText, strnlen(p->pszText, p->cchText))
                                    : QString());
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
        Entry *e = entryOf(hwnd);
        if (!e)
            return MRFROMLONG(FALSE);
        QByteArray text = e->edit->text().toUtf8();
        return MRFROMLONG(pmAnswerTextQuery(static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1)), text.constData(),
                                            (size_t)text.size()));
    }
    case EM_SETTEXTLIMIT: {
        Entry *e = entryOf(hwnd);
        if (!e)
            return MRFROMLONG(FALSE);
        e->edit->setMaxLength(SHORT1FROMMP(mp1));
        return MRFROMLONG(TRUE);
    }
    case EM_QUERYTEXTLIMIT: {
        Entry *e = entryOf(hwnd);
        return MRFROMLONG(e ? e->edit->maxLength() : 0);
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmEntryFieldClass = { WC_ENTRYFIELD, entryProc, 0, 4 };
