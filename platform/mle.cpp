// Multi-line entry field (WC_MLE): a QPlainTextEdit behind the window.
//
// [SECTION] Keys the field uses
// [SECTION] Text
// [SECTION] Window procedure
#include "internal.h"
#include "pmmle.h"

#include <QPlainTextEdit>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Runs a multi-line text window on a QPlainTextEdit. mleProc creates the widget on WM_CREATE and
// keeps it in an MleData stored as the window's control data, from which each later message
// fetches it. Key messages are first sorted by mleKeyUse: the widget gets them, a tab is inserted
// directly, or they fall through to WinDefWindowProc. Text enters and leaves as UTF-8, so lengths
// are bytes.
struct MleData {
    QPlainTextEdit *edit;
};

MleData *mleData(HWND hwnd)
{
    return static_cast<MleData *>(pmControlData(hwnd));
}

// [SECTION] Keys the field uses

enum class KeyUse { edit, tab, owner };

// Virtual keys are judged first; one the switch does not list falls out of it and is then judged
// by its character, if it carries one.
KeyUse mleKeyUse(ULONG style, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    USHORT chr = CHARMSG_CHR(mp2);
    if (fs & KC_VIRTUALKEY) {
        switch (CHARMSG_VKEY(mp2)) {
        case VK_BACKSPACE:
        case VK_DELETE:
        case VK_INSERT:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PAGEUP:
        case VK_PAGEDOWN:
        case VK_NEWLINE:
        case VK_ENTER:
        case VK_SPACE:
            return KeyUse::edit;
        case VK_TAB:
            // Qt would move the focus on a Tab, so the field never passes
            // one on: it inserts the character itself.
            return (style & MLS_IGNORETAB) || (fs & (KC_CTRL | KC_ALT)) ? KeyUse::owner
                                                                       : KeyUse::tab;
        case VK_BACKTAB:
        case VK_ESC:
            return KeyUse::owner;
        default:
            break;
        }
    }
    if (!(fs & KC_CHAR) || (fs & KC_ALT))
        return KeyUse::owner;
    if (fs & KC_CTRL) {
        // The character of Ctrl+letter may come as the letter or as its
        // control code.
        int letter = chr >= 1 && chr <= 26 ? 'a' + chr - 1 : chr < 0x80 ? std::tolower(chr) : 0;
        // Character 3 becomes 'a' + 3 - 1 = 'c', an editing key, while 8 becomes 'h' and goes to
        // the owner. Zero must be ruled out first, since strchr would match it with the string's
        // terminator.
        return letter && std::strchr("acvxyz", letter) ? KeyUse::edit : KeyUse::owner;
    }
    // Control codes that arrive without a listed virtual key stay out of the text.
    return chr >= 0x20 ? KeyUse::edit : KeyUse::owner;
}

// [SECTION] Text

QByteArray mleText(const MleData *d)
{
    return d->edit->toPlainText().toUtf8();
}

void mleSetText(MleData *d, const char *text, size_t cb)
{
    // The length stops at the first null byte or at cb, so the text need not be terminated. A null
    // pointer empties the field.
    size_t len = text ? strnlen(text, cb) : 0;
    d->edit->setPlainText(QString::fromUtf8(text ? text : "", static_cast<qsizetype>(len)));
}

BOOL mleQueryParams(MleData *d, WNDPARAMS *p)
{
    // The bytes need a named local: constData() points into it and must last until the query is
    // answered.
    QByteArray text = mleText(d);
    return pmAnswerTextQuery(p, text.constData(), (size_t)text.size());
}

void mleApplyStyle(QPlainTextEdit *edit, ULONG style)
{
    if (style & MLS_WORDWRAP) {
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // A word longer than a whole line is broken inside, so nothing runs past the edge.
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    } else {
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    edit->setFrameShape(style & MLS_BORDER ? QFrame::StyledPanel : QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy(style & MLS_VSCROLL ? Qt::ScrollBarAlwaysOn
                                                         : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(style & MLS_HSCROLL ? Qt::ScrollBarAlwaysOn
                                                           : Qt::ScrollBarAlwaysOff);
    // Centring lets the view scroll beyond the last line; MLS_LIMITVSCROLL turns that off.
    edit->setCenterOnScroll(!(style & MLS_LIMITVSCROLL));
    edit->setReadOnly(style & MLS_READONLY);
    edit->setTabChangesFocus(false);
}

// [SECTION] Window procedure

MRESULT EXPENTRY mleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_CREATE has stored the data, hence the checks in the cases below.
    MleData *d = mleData(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<PCREATESTRUCT>(PVOIDFROMMP(mp2));
        auto *edit = new QPlainTextEdit(pmChildParentWidget(pmParent(hwnd)));
        mleApplyStyle(edit, cs ? cs->flStyle : pmWindowStyle(hwnd));
        d = new MleData{edit};
        // The deleter frees only the record, not the QPlainTextEdit it points to.
        pmSetControlData(hwnd, d, [](void *p) { delete static_cast<MleData *>(p); });
        pmAttachWidget(hwnd, edit);
        if (cs && cs->pszText)
            mleSetText(d, cs->pszText, std::strlen(cs->pszText));
        return 0;
    }
    case WM_CHAR:
        if (!d)
            break;
        switch (mleKeyUse(pmWindowStyle(hwnd), mp1, mp2)) {
        case KeyUse::edit:
            pmResendInput(hwnd, msg, mp1, mp2);
            return MRFROMLONG(TRUE);
        case KeyUse::tab:
            // The release of the key is answered like the press but inserts nothing, so one stroke
            // gives one tab. insertPlainText works on a read-only widget too, so that state is
            // tested here.
            if (!(CHARMSG_FS(mp1) & KC_KEYUP) && !d->edit->isReadOnly())
                d->edit->insertPlainText(QStringLiteral("\t"));
            return MRFROMLONG(TRUE);
        case KeyUse::owner:
            break;
        }
        break;
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS: {
        auto *p = static_cast<WNDPARAMS *>(PVOIDFROMMP(mp1));
        if (!d || !p || !(p->fsStatus & WPM_TEXT))
            return MRFROMLONG(FALSE);
        mleSetText(d, p->pszText, p->cchText);
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
        auto *p = static_cast<WNDPARAMS *>(PVOIDFROMMP(mp1));
        if (!d || !p)
            return MRFROMLONG(FALSE);
        return MRFROMLONG(mleQueryParams(d, p));
    }
    case MLM_QUERYTEXTLENGTH:
        // Counts UTF-8 bytes, not characters: "é" adds 2. The whole text is converted for each
        // query.
        return MRFROMLONG(d ? mleText(d).size() : 0);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmMleClass = {WC_MLE, mleProc, 0, 0};
