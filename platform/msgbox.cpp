// Message boxes and the alarm.
//
// The box is a QMessageBox shown with show() and application modality,
// run by a nested loop of the window system's queue: Qt's exec() would
// stop the queue, and thread 1 may be waiting for one of its messages.
#include "internal.h"
#include "pmlog.h"
#include "pmmsgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <vector>

namespace {

struct BoxButton {
    ULONG answer;
    QMessageBox::StandardButton button; // NoButton: a button of our own text
};

std::vector<BoxButton> boxButtons(ULONG style)
{
    using B = QMessageBox;
    switch (style & 0x000F) {
    case MB_OK:
        return {{MBID_OK, B::Ok}};
    case MB_OKCANCEL:
        return {{MBID_OK, B::Ok}, {MBID_CANCEL, B::Cancel}};
    case MB_RETRYCANCEL:
        return {{MBID_RETRY, B::Retry}, {MBID_CANCEL, B::Cancel}};
    case MB_ABORTRETRYIGNORE:
        return {{MBID_ABORT, B::Abort}, {MBID_RETRY, B::Retry}, {MBID_IGNORE, B::Ignore}};
    case MB_YESNO:
        return {{MBID_YES, B::Yes}, {MBID_NO, B::No}};
    case MB_YESNOCANCEL:
        return {{MBID_YES, B::Yes}, {MBID_NO, B::No}, {MBID_CANCEL, B::Cancel}};
    case MB_CANCEL:
        return {{MBID_CANCEL, B::Cancel}};
    case MB_ENTER:
        return {{MBID_ENTER, B::NoButton}};
    default:
        return {};
    }
}

QMessageBox::Icon boxIcon(ULONG style)
{
    switch (style & 0x00F0) {
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_INFORMATION:
        return QMessageBox::Information;
    case MB_ICONHAND:
        return QMessageBox::Critical;
    default:
        return QMessageBox::NoIcon;
    }
}

// Over the owner's window, which is not made the box's parent widget:
// input for a child of a window of ours would be taken for that window's.
void boxPlace(QMessageBox *box, HWND owner)
{
    QWidget *ownerWidget = pmWidget(owner);
    if (!ownerWidget)
        return;
    QWidget *top = ownerWidget->window();
    box->winId();
    if (QWindow *transient = top->windowHandle())
        box->windowHandle()->setTransientParent(transient);
    box->adjustSize();
    QRect over = top->frameGeometry();
    box->move(over.center() - box->rect().center());
}

} // namespace

ULONG WinMessageBox(HWND, HWND owner, PCSZ text, PCSZ title, ULONG, ULONG style)
{
    const std::vector<BoxButton> buttons = boxButtons(style);
    if (buttons.empty()) {
        pmLog("WinMessageBox:  unknown style 0x%04lx.\n", (unsigned long)style);
        return MBID_ERROR;
    }
    QPointer<QMessageBox> box = new QMessageBox;
    box->setObjectName(QStringLiteral("pmMessageBox"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QString::fromUtf8(title ? title : ""));
    box->setText(QString::fromUtf8(text ? text : ""));
    box->setIcon(boxIcon(style));

    std::vector<std::pair<QPushButton *, ULONG>> answers;
    QPushButton *escape = nullptr;
    for (const BoxButton &b : buttons) {
        QPushButton *button =
            b.button == QMessageBox::NoButton
                ? box->addButton(QStringLiteral("Enter"), QMessageBox::AcceptRole)
                : box->addButton(b.button);
        answers.emplace_back(button, b.answer);
        if (b.answer == MBID_CANCEL || (b.answer == MBID_NO && !escape))
            escape = button;
    }
    if (escape)
        box->setEscapeButton(escape);
    size_t defaultIndex = (style & 0x0F00) >> 8;
    QPushButton *defaultButton = answers[defaultIndex < answers.size() ? defaultIndex : 0].first;
    box->setDefaultButton(defaultButton);

    BOOL done = FALSE;
    QObject::connect(box, &QDialog::finished, box, [&done] { done = TRUE; });
    QObject::connect(box, &QObject::destroyed, [&done] { done = TRUE; });
    boxPlace(box, owner);
    box->show();
    defaultButton->setFocus();

    BOOL ended = pmRunModalLoop(&done);
    ULONG answer = MBID_ERROR;
    if (box) {
        if (ended)
            for (const auto &[button, id] : answers)
                if (button == box->clickedButton())
                    answer = id;
        delete box.data();
    }
    return answer;
}

BOOL WinAlarm(HWND, ULONG)
{
    QApplication::beep();
    return TRUE;
}
