// Push buttons and auto check boxes: a QPushButton or a QCheckBox behind
// one window procedure.
#include "internal.h"
#include "pmbutton.h"
#include "pmlog.h"
#include "resourcepriv.h"

#include <QCheckBox>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Qt's own default button acts on Enter, which belongs to the owner; the
// style option gives the look alone.
class PushButton : public QPushButton {
public:
    PushButton(QWidget *parent, bool drawnDefault) : QPushButton(parent), drawnDefault(drawnDefault)
    {
        setAutoDefault(false);
        setDefault(false);
    }

protected:
    void initStyleOption(QStyleOptionButton *option) const override
    {
        QPushButton::initStyleOption(option);
        if (drawnDefault)
            option->features |= QStyleOptionButton::DefaultButton;
    }

    // An image button shows its pointer as large as the button allows.
    void resizeEvent(QResizeEvent *event) override
    {
        // The icon keeps 8 pixels clear of the shorter side and is never smaller than 1: a button
        // of 60 by 30 shows it at 22 by 22.
        int side = std::max(1, std::min(width(), height()) - 8);
        setIconSize(QSize(side, side));
        QPushButton::resizeEvent(event);
    }

private:
    bool drawnDefault;
};

// State behind one button window, handed to the window as its control data and freed by
// deleteButton. The widget is a QPointer because Qt may destroy it first, through its parent.
struct Button {
    std::string text; // as given, "~" included
    HPOINTER image = 0;
    QPointer<QAbstractButton> widget;
    bool checkBox = false;
};

void deleteButton(void *data)
{
    delete static_cast<Button *>(data);
}

// Null once the widget is gone, even while the Button remains, so a message handler needs one
// check before it uses both.
Button *buttonOf(HWND hwnd)
{
    auto *b = static_cast<Button *>(pmControlData(hwnd));
    return b && b->widget ? b : nullptr;
}

// "~~" is a tilde; Qt's own marker "&" must be doubled.
QString displayText(const std::string &text)
{
    // For example "~Save ~~ R&D" becomes "&Save ~ R&&D". A tilde at the very end has no letter to
    // mark and stays a tilde.
    QString in = QString::fromStdString(text);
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

void showContent(Button *b, ULONG style)
{
    // Icon and text exclude each other: each branch clears the other, so nothing of the former
    // content stays on the widget.
    if (style & BS_ICON) {
        b->widget->setText(QString());
        b->widget->setIcon(pmPointerIcon(b->image));
    } else {
        b->widget->setIcon(QIcon());
        b->widget->setText(displayText(b->text));
    }
    // setText binds the mnemonic as a Qt shortcut, which would take the
    // key before the owner sees it.
    b->widget->setShortcut(QKeySequence());
}

// cbGiven: the size the sender vouches for, when it says one.
bool takeControlData(Button *b, const BTNCDATA *data, ULONG cbGiven)
{
    if (!data)
        return false;
    // A sender's size below the structure settles it without reading data->cb; otherwise the
    // structure's own cb must be large enough as well.
    ULONG cb = cbGiven < sizeof(BTNCDATA) ? cbGiven : data->cb;
    if (cb < sizeof(BTNCDATA)) {
        pmLog("WC_BUTTON:  control data of %u bytes is shorter than BTNCDATA (%u).\n",
              (unsigned)cb, (unsigned)sizeof(BTNCDATA));
        return false;
    }
    b->image = data->hImage;
    if (b->checkBox)
        b->widget->setChecked(data->fsCheckState != 0);
    return true;
}

// The text need not be terminated: copying stops at a null byte or after cchText bytes, whichever
// comes first. A null pointer gives an empty text.
std::string paramText(const WNDPARAMS *p)
{
    if (!p->pszText)
        return std::string();
    return std::string(p->pszText, strnlen(p->pszText, p->cchText));
}

// A virtual key decides when there is one; the character is looked at only without it. Ctrl or Alt
// rules the key out, so Alt+Space is left to default processing.
bool isSpace(MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    if (fs & (KC_CTRL | KC_ALT))
        return false;
    if ((fs & KC_VIRTUALKEY) && CHARMSG_VKEY(mp2))
        return CHARMSG_VKEY(mp2) == VK_SPACE;
    return CHARMSG_CHR(mp2) == ' ';
}

// Input is sent on to the Qt widget, and the widget's clicked signal then tells the owner, so
// mouse, Space and mnemonic all end in the same notification.
MRESULT buttonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        ULONG style = cs ? cs->flStyle : pmWindowStyle(hwnd);
        auto *b = new Button;
        if (cs && cs->pszText)
            b->text = cs->pszText;
        QWidget *parent = pmChildParentWidget(pmParent(hwnd));
        if ((style & BS_PRIMARYSTYLES) == BS_AUTOCHECKBOX) {
            b->checkBox = true;
            b->widget = new QCheckBox(parent);
            // The widget is the connection's context object, so the lambda goes away with it. A
            // check box sends BN_CLICKED, while a push button sends a command that carries its
            // window id.
            QObject::connect(b->widget, &QAbstractButton::clicked, b->widget, [hwnd] {
                PmProcScope scope;
                pmNotifyOwner(hwnd, BN_CLICKED, MPFROMHWND(hwnd));
            });
        } else {
            b->widget = new PushButton(parent, style & BS_DEFAULT);
            QObject::connect(b->widget, &QAbstractButton::clicked, b->widget, [hwnd] {
                PmProcScope scope;
                pmCommandOwner(hwnd, pmWindowId(hwnd), CMDSRC_PUSHBUTTON);
            });
        }
        b->widget->setFocusPolicy(style & BS_NOPOINTERFOCUS ? Qt::TabFocus : Qt::StrongFocus);
        pmSetControlData(hwnd, b, deleteButton);
        pmAttachWidget(hwnd, b->widget);
        // Control data is applied once the widget exists, because the check state is set on it,
        // and before showContent, which needs the image.
        if (mp1) {
            auto *data = static_cast<const BTNCDATA *>(PVOIDFROMMP(mp1));
            takeControlData(b, data, sizeof(BTNCDATA));
        }
        showContent(b, style);
        return 0;
    }
    case WM_CHAR:
        // Space presses and releases the button; every other key is the owner's.
        if (isSpace(mp1, mp2)) {
            pmResendInput(hwnd, msg, mp1, mp2);
            return MRFROMLONG(TRUE);
        }
        break;
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS: {
        Button *b = buttonOf(hwnd);
        auto *p = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
        if (!b || !p)
            return MRFROMLONG(FALSE);
        bool ok = true;
        // What fsStatus does not flag keeps its value. Bad control data makes the answer FALSE,
        // yet a text sent along with it is still taken.
        if (p->fsStatus & WPM_TEXT)
            b->text = paramText(p);
        if (p->fsStatus & WPM_CTLDATA) {
            // Without WPM_CBCTLDATA the sender states no size, so only data->cb is checked.
            ULONG cb = (p->fsStatus & WPM_CBCTLDATA) ? p->cbCtlData : (ULONG)sizeof(BTNCDATA);
            ok = takeControlData(b, static_cast<const BTNCDATA *>(p->pCtlData), cb);
        }
        showContent(b, pmWindowStyle(hwnd));
        return MRFROMLONG(ok);
    }
    case WM_QUERYWINDOWPARAMS: {
        Button *b = buttonOf(hwnd);
        if (!b)
            return MRFROMLONG(FALSE);
        return MRFROMLONG(pmAnswerTextQuery(static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1)), b->text.data(), b->text.size()));
    }
    case BM_SETCHECK: {
        Button *b = buttonOf(hwnd);
        if (!b || !b->checkBox)
            return 0;
        // The answer is the state before the change. setChecked does not emit clicked, so the
        // owner gets no BN_CLICKED for it.
        bool was = b->widget->isChecked();
        b->widget->setChecked(SHORT1FROMMP(mp1) != 0);
        return MRFROMSHORT(was);
    }
    case BM_QUERYCHECK: {
        Button *b = buttonOf(hwnd);
        return MRFROMSHORT(b && b->checkBox && b->widget->isChecked());
    }
    case PMM_MNEMONIC: {
        Button *b = buttonOf(hwnd);
        if (!b || !b->widget->isEnabled() ||
            !pmIsMnemonic(QString::fromStdString(b->text), u'~', SHORT1FROMMP(mp1)))
            return MRFROMLONG(FALSE);
        // A check box takes the focus before the click; a push button is clicked without taking
        // it.
        if (b->checkBox)
            WinSetFocus(HWND_DESKTOP, hwnd);
        b->widget->click();
        return MRFROMLONG(TRUE);
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

// One word, QWL_USER: the program keeps a callback in it.
const PmClassDesc pmButtonClass = { WC_BUTTON, buttonProc, 0, 4 };
