// Static text: a QLabel behind one window procedure.
#include "internal.h"
#include "pmstatic.h"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// text keeps the string as the program gave it, "~" included, because the label may hold markup
// made from it. Queries and mnemonic checks use text, never the label's content.
struct StaticText {
    std::string text;
    QPointer<QLabel> label;
};

void deleteStatic(void *data)
{
    delete static_cast<StaticText *>(data);
}

// Also null once Qt has deleted the label, so callers need only one test before using either
// field.
StaticText *staticOf(HWND hwnd)
{
    auto *s = static_cast<StaticText *>(pmControlData(hwnd));
    return s && s->label ? s : nullptr;
}

// Centre wins if both the centre and right bits are set, and likewise vertical centre over bottom.
// With no bits set the text sits top left.
Qt::Alignment alignmentOf(ULONG style)
{
    Qt::Alignment a = (style & DT_CENTER) ? Qt::AlignHCenter
                      : (style & DT_RIGHT) ? Qt::AlignRight
                                           : Qt::AlignLeft;
    a |= (style & DT_VCENTER) ? Qt::AlignVCenter : (style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    return a;
}

// "&" and markup are text like any other; with DT_MNEMONIC the letter after
// "~" is underlined, the rest escaped.
void showText(StaticText *s, ULONG style)
{
    QString text = QString::fromStdString(s->text);
    if (!(style & DT_MNEMONIC)) {
        s->label->setTextFormat(Qt::PlainText);
        s->label->setText(text);
        return;
    }
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The doubled mark is tested first: "a~~b" shows "a~b", while "~File" underlines the F. A
        // single "~" at the very end has no letter to mark and is shown as it is.
        if (text[i] == u'~' && i + 1 < text.size() && text[i + 1] == u'~')
            shown += text[++i];
        else if (text[i] == u'~' && i + 1 < text.size())
            shown += QStringLiteral("<u>") + QString(text[++i]).toHtmlEscaped() + QStringLiteral("</u>");
        else
            shown += QString(text[i]).toHtmlEscaped();
    }
    // Rich text would fold runs of spaces and line breaks into one space; pre-wrap keeps them as
    // plain text does.
    s->label->setTextFormat(Qt::RichText);
    s->label->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">") + shown +
                      QStringLiteral("</span>"));
}

// The next control after hwnd in creation order that takes the focus.
void focusNextAfter(HWND hwnd)
{
    // The walk does not wrap around: if no later control qualifies, the focus stays where it is.
    for (HWND n = WinQueryWindow(hwnd, QW_PREV); n; n = WinQueryWindow(n, QW_PREV)) {
        QWidget *w = pmWidget(n);
        if (w && w->focusPolicy() != Qt::NoFocus && WinIsWindowVisible(n) && WinIsWindowEnabled(n)) {
            WinSetFocus(HWND_DESKTOP, n);
            return;
        }
    }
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
        // This also makes focusNextAfter pass over static texts.
        s->label->setFocusPolicy(Qt::NoFocus);
        s->label->setAlignment(alignmentOf(style));
        s->label->setWordWrap(style & DT_WORDBREAK);
        showText(s, style);
        // The window now owns the state. deleteStatic frees only the struct, not the label, which
        // belongs to its Qt parent.
        pmSetControlData(hwnd, s, deleteStatic);
        pmAttachWidget(hwnd, s->label);
        return 0;
    }
    case WM_SETWINDOWPARAMS: {
        StaticText *s = staticOf(hwnd);
        auto *p = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
        if (!s || !p || !(p->fsStatus & WPM_TEXT))
            return MRFROMLONG(FALSE);
        // cchText is an upper limit, and an earlier terminator ends the text sooner: "Hello" with
        // 3 gives "Hel", with 10 "Hello".
        s->text = p->pszText ? std::string(p->pszText, strnlen(p->pszText, p->cchText)) : std::string();
        showText(s, pmWindowStyle(hwnd));
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
        StaticText *s = staticOf(hwnd);
        if (!s)
            return MRFROMLONG(FALSE);
        return MRFROMLONG(pmAnswerTextQuery(static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1)), s->text.data(), s->text.size()));
    }
    case PMM_MNEMONIC: {
        StaticText *s = staticOf(hwnd);
        // Without DT_MNEMONIC a "~" is ordinary text, so no key can match.
        if (!s || !(pmWindowStyle(hwnd) & DT_MNEMONIC) ||
            !pmIsMnemonic(QString::fromStdString(s->text), u'~', SHORT1FROMMP(mp1)))
            return MRFROMLONG(FALSE);
        focusNextAfter(hwnd);
        return MRFROMLONG(TRUE);
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmStaticClass = { WC_STATIC, staticProc, 0, 4 };
