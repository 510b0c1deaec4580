// Static text: a QLabel behind one window procedure.
#include "internal.h"
#include "pmstatic.h"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The text is kept beside the label so that queries are answered with the bytes that were set, not
// with a conversion back from Qt's string.
struct StaticText {
    std::string text;
    QPointer<QLabel> label;
};

void deleteStatic(void *data)
{
    delete static_cast<StaticText *>(data);
}

// Gives null before WM_CREATE has stored the state and also when Qt has already deleted the label,
// so callers may use the label without a further test.
StaticText *staticOf(HWND hwnd)
{
    auto *s = static_cast<StaticText *>(pmControlData(hwnd));
    return s && s->label ? s : nullptr;
}

Qt::Alignment alignmentOf(ULONG style)
{
    // When several bits are set, centring wins over right or bottom alignment; with none, the text
    // sits at the top left.
    Qt::Alignment a = (style & DT_CENTER) ? Qt::AlignHCenter
                      : (style & DT_RIGHT) ? Qt::AlignRight
                                           : Qt::AlignLeft;
    a |= (style & DT_VCENTER) ? Qt::AlignVCenter : (style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    return a;
}

MRESULT staticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        ULONG style = cs ? cs->flStyle : pmWindowStyle(hwnd);
        auto *s = new StaticText;
        if (cs && cs->pszText)
            s->text = cs->pszText;
        s->label = new QLabel(pmChildParentWidget(pmParent(hwnd)));
        // "&" and markup are text like any other.
        s->label->setTextFormat(Qt::PlainText);
        s->label->setFocusPolicy(Qt::NoFocus);
        s->label->setAlignment(alignmentOf(style));
        s->label->setWordWrap(style & DT_WORDBREAK);
        s->label->setText(QString::fromStdString(s->text));
        // Hands ownership of the state to the window, which frees it through deleteStatic.
        pmSetControlData(hwnd, s, deleteStatic);
        pmAttachWidget(hwnd, s->label);
        return 0;
    }
    case WM_SETWINDOWPARAMS: {
        StaticText *s = staticOf(hwnd);
        auto *p = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
        if (!s || !p || !(p->fsStatus & WPM_TEXT))
            return MRFROMLONG(FALSE);
        // Takes at most cchText bytes and stops earlier at a terminator, so the caller's text need
        // not be terminated: "abcdef" with a count of 3 gives "abc". A null pointer clears the
        // text.
        s->text = p->pszText ? std::string(p->pszText, strnlen(p->pszText, p->cchText)) : std::string();
        s->label->setText(QString::fromStdString(s->text));
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
        StaticText *s = staticOf(hwnd);
        if (!s)
            return MRFROMLONG(FALSE);
        return MRFROMLONG(pmAnswerTextQuery(static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1)), s->text.data(), s->text.size()));
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmStaticClass = { WC_STATIC, staticProc, 0, 4 };
