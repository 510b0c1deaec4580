// The standard file dialog.
//
// The dialog is a window of an internal class whose widget is Qt's own,
// non-native file dialog, so it looks and behaves the same everywhere.
// Its input comes through the queue like any window's and is handed back
// to the widget by the default procedure. A modal dialog runs the queue's
// nested loop, never Qt's exec(): thread 1 may be waiting for a posted
// message. For the same reason the checks before accepting ask through
// WinMessageBox rather than the Qt dialog's own boxes.
#include "internal.h"
#include "pmfiledlg.h"
#include "pmlog.h"
#include "pmmsgbox.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <string.h>

namespace {

constexpr char dialogClass[] = "#file dialog";

struct DialogState {
    PFILEDLG fild;
    BOOL *done; // modal: WinFileDlg's loop flag
};

// The dialog's end, whichever way the window goes: a modal loop must not
// wait for a window that is gone.
void stateDeleter(void *p)
{
    DialogState *s = static_cast<DialogState *>(p);
    if (s->done)
        *s->done = TRUE;
    delete s;
}

bool fitsFullFile(const QByteArray &path)
{
    return path.size() < CCHMAXPATH;
}

class FileDialog : public QFileDialog {
public:
    FileDialog(HWND hwnd, bool save, bool folder) : hwnd(hwnd)
    {
        setObjectName(QStringLiteral("pmFileDialog"));
        setOption(DontUseNativeDialog);
        setOption(DontConfirmOverwrite); // asked in accept(), without a Qt loop
        setAcceptMode(save && !folder ? AcceptSave : AcceptOpen);
        setFileMode(folder ? Directory : save ? AnyFile : ExistingFile);
        if (folder)
            setOption(ShowDirsOnly);
        nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && now != this && isAncestorOf(now))
                lastFocus = now;
        });
        connect(this, &QDialog::finished, this, &FileDialog::end);
    }

    void focusName()
    {
        if (nameEdit)
            nameEdit->setFocus(Qt::OtherFocusReason);
    }

protected:
    void accept() override;

    // The window manager focuses the window's widget, the dialog itself;
    // the focus belongs where the user left it, at first the name.
    void focusInEvent(QFocusEvent *e) override
    {
        QWidget *to = lastFocus ? lastFocus.data() : nameEdit.data();
        if (to)
            to->setFocus(e->reason());
        else
            QFileDialog::focusInEvent(e);
    }

private:
    void end(int result);
    ULONG tell(const QString &text, ULONG style)
    {
        QByteArray t = text.toUtf8();
        QByteArray title = windowTitle().toUtf8();
        return WinMessageBox(HWND_DESKTOP, hwnd, t.constData(), title.constData(), 0,
                             style | MB_MOVEABLE);
    }

    HWND hwnd;
    QPointer<QLineEdit> nameEdit;
    QPointer<QWidget> lastFocus;
};

void FileDialog::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    QFileInfo chosen(files.first());
    // A folder is entered by the base class.
    if (!chosen.isDir()) {
        if (fileMode() == ExistingFile && !chosen.exists()) {
            tell(tr("%1\nThe file does not exist.").arg(chosen.fileName()), MB_OK | MB_ERROR);
            return;
        }
        QByteArray path = QFile::encodeName(chosen.absoluteFilePath());
        if (!fitsFullFile(path)) {
            pmLog("WinFileDlg:  a path of %lld bytes does not fit; the dialog stays open.\n",
                  (long long)path.size());
            tell(tr("The path of %1 is too long: at most %2 bytes fit.")
                    .arg(chosen.fileName())
                    .arg(CCHMAXPATH - 1),
                MB_OK | MB_ERROR);
            return;
        }
        if (acceptMode() == AcceptSave && chosen.exists() &&
            tell(tr("%1 already exists.\nDo you want to replace it?").arg(chosen.fileName()),
                 MB_YESNO | MB_WARNING | MB_DEFBUTTON2) != MBID_YES)
            return;
    }
    QFileDialog::accept();
}

void FileDialog::end(int result)
{
    DialogState *s = static_cast<DialogState *>(pmControlData(hwnd));
    if (!s)
        return;
    PFILEDLG f = s->fild;
    QByteArray path;
    if (result == Accepted && !selectedFiles().isEmpty())
        path = QFile::encodeName(QFileInfo(selectedFiles().first()).absoluteFilePath());
    if (!path.isEmpty() && fitsFullFile(path)) {
        memcpy(f->szFullFile, path.constData(), path.size() + 1);
        f->lReturn = DID_OK;
    } else {
        f->lReturn = DID_CANCEL;
    }
    WinDestroyWindow(hwnd);
}

FileDialog *dialogOf(HWND hwnd)
{
    return dynamic_cast<FileDialog *>(pmWidget(hwnd));
}

// The folder and the preselected name from the initial szFullFile.
void startAt(FileDialog *d, const FILEDLG *f)
{
    QString initial =
        QFile::decodeName(QByteArray(f->szFullFile, strnlen(f->szFullFile, CCHMAXPATH)));
    if (initial.isEmpty())
        return;
    QFileInfo start(initial);
    if (initial.endsWith(QLatin1Char('/')) || start.isDir()) {
        d->setDirectory(start.absoluteFilePath());
        return;
    }
    d->setDirectory(start.absolutePath());
    d->selectFile(start.fileName());
}

void placeDialog(HWND hwnd, FileDialog *d, HWND owner, const FILEDLG *f)
{
    if (QWidget *ownerWidget = pmWidget(owner)) {
        d->winId();
        if (QWindow *transient = ownerWidget->window()->windowHandle())
            d->windowHandle()->setTransientParent(transient);
    }
    QSize size = d->sizeHint().expandedTo(d->minimumSizeHint());
    LONG x = f->x, y = f->y;
    if (f->fl & FDS_CENTER) {
        x = (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - size.width()) / 2;
        y = (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - size.height()) / 2;
    }
    WinSetWindowPos(hwnd, 0, x, y, size.width(), size.height(), SWP_SIZE | SWP_MOVE);
}

} // namespace

MRESULT WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    // The dialog's keys are all its own, Tab included: Qt moves the focus
    // inside it.
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
    case WM_BUTTON2DBLCLK:
    case WM_BUTTON3DOWN:
    case WM_BUTTON3UP:
    case WM_BUTTON3DBLCLK:
    case WM_MOUSEWHEEL:
        return (MRESULT)(uintptr_t)pmResendInput(hwnd, msg, mp1, mp2);
    case WM_CLOSE:
        if (FileDialog *d = dialogOf(hwnd))
            d->reject();
        return 0;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND WinFileDlg(HWND, HWND owner, PFILEDLG pfild)
{
    if (!pfild || pfild->cbSize < sizeof(FILEDLG)) {
        pmLog("WinFileDlg:  no FILEDLG, or one too short.\n");
        return 0;
    }
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        pmLog("WinFileDlg:  called outside the GUI thread.\n");
        return 0;
    }
    HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
    CLASSINFO info;
    if (!WinQueryClassInfo(hab, dialogClass, &info) &&
        !WinRegisterClass(hab, dialogClass, WinDefFileDlgProc, 0, sizeof(ULONG)))
        return 0;
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, dialogClass, pfild->pszTitle, 0, 0, 0, 0, 0, owner,
                                HWND_TOP, pfild->usDlgId, nullptr, nullptr);
    if (!hwnd) {
        pmLog("WinFileDlg:  the dialog window could not be made.\n");
        return 0;
    }
    const bool modal = !(pfild->fl & FDS_MODELESS);
    BOOL done = FALSE;
    pfild->lReturn = DID_CANCEL;
    pfild->lSRC = FDS_SUCCESSFUL;
    pmSetControlData(hwnd, new DialogState{pfild, modal ? &done : nullptr}, stateDeleter);

    QPointer<FileDialog> d = new FileDialog(hwnd, pfild->fl & FDS_SAVEAS_DIALOG, pfild->fl & FDS_FOLDER_DIALOG);
    if (pfild->pszTitle)
        d->setWindowTitle(QString::fromUtf8(pfild->pszTitle));
    if (pfild->pszOKButton)
        d->setLabelText(QFileDialog::Accept, QString::fromUtf8(pfild->pszOKButton));
    if (modal)
        d->setWindowModality(Qt::ApplicationModal);
    startAt(d, pfild);
    pmAttachWidget(hwnd, d);
    pmApplyPresParams(hwnd);
    placeDialog(hwnd, d, owner, pfild);

    WinSetWindowPtr(hwnd, QWL_USER, pfild);
    if (pfild->pfnDlgProc)
        WinSubclassWindow(hwnd, pfild->pfnDlgProc);
    WinSendMsg(hwnd, WM_INITDLG, 0, pfild);
    if (!WinIsWindow(0, hwnd))
        return hwnd;
    WinShowWindow(hwnd, TRUE);
    WinSetFocus(HWND_DESKTOP, hwnd);
    d->focusName();
    if (!modal)
        return hwnd;

    if (!pmRunModalLoop(&done) && d)
        d->reject();
    return hwnd;
}
