// The container's in-place editor and the text buffer protocol with its
// owner (CN_BEGINEDIT, CN_REALLOCPSZ, CN_ENDEDIT).
#include "cnrpriv.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cstring>
#include <string>

namespace pm::cnr {

// [SECTION] Editing

class Editor : public QLineEdit {
public:
    Editor(HWND cnr, QWidget *parent) : QLineEdit(parent), cnr_(cnr)
    {
        setContextMenuPolicy(Qt::NoContextMenu);
    }

protected:
    bool focusNextPrevChild(bool) override { return false; }

    void keyPressEvent(QKeyEvent *event) override
    {
        PmProcScope scope;
        Cnr *c = cnrOf(cnr_);
        int key = event->key();
        // Enter keeps the text and Escape drops it. endEdit only schedules this editor's deletion,
        // so the handler can still return through the object.
        if (c && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
            event->accept();
            endEdit(c, key != Qt::Key_Escape);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    // Leaving the editor keeps what was typed; a window losing its
    // activation does not end the edit.
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
            return;
        PmProcScope scope;
        // closeEditorQuietly clears c->editor before it moves the focus, so the focus loss it
        // causes fails this test and does not end the edit twice.
        if (Cnr *c = cnrOf(cnr_); c && c->editor == this)
            endEdit(c, true);
    }

private:
    HWND cnr_;
};

// The edited field depends on the view: pszTree in a tree, pszIcon otherwise, the same choice
// textOf makes for display.
static PSZ *textField(Cnr *c, Node *n)
{
    return c->tree() ? &n->rec.pszTree : &n->rec.pszIcon;
}

static CNREDITDATA editData(Cnr *c, Node *n, PSZ *field, ULONG cbText)
{
    return CNREDITDATA{sizeof(CNREDITDATA), c->hwnd, &n->rec, nullptr, field, cbText, pmWindowId(c->hwnd)};
}

void CnrView::openEditor(Cnr *c, Node *n)
{
    if (c->style & CCS_READONLY)
        return;
    if (c->editing)
        endEdit(c, true);
    int row = rowOf(c, n);
    if (row < 0 || !stillInserted(c, n))
        return;
    scrollToRow(row);
    WinSetFocus(HWND_DESKTOP, hwnd_);
    auto *editor = new Editor(hwnd_, this);
    // The text is copied under the lock, since another thread may re-point the field once the lock
    // is released.
    QByteArray text;
    {
        DataLock lock;
        const char *t = readShared(*textField(c, n));
        text = t ? t : "";
    }
    editor->setText(QString::fromUtf8(text));
    editor->selectAll();
    // Both must be set before placeEditor, which finds the row and the widget through them.
    c->editing = n;
    c->editor = editor;
    placeEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    update();
    CNREDITDATA ed = editData(c, n, textField(c, n), static_cast<ULONG>(text.size()));
    pmNotifyOwner(hwnd_, CN_BEGINEDIT, &ed);
}

// Over the record's text; an edit whose record goes out of sight ends as
// if the editor had lost the focus.
void CnrView::placeEditor()
{
    Cnr *c = cnrOf(hwnd_);
    if (!c || !c->editor)
        return;
    int row = rowOf(c, c->editing);
    if (row < 0) {
        // placeEditor runs during layout and painting, so ending the edit, which notifies the
        // owner and may change the records, is left to the event loop. The lambda looks everything
        // up again, because by then the record may be back in view or the edit over.
        QMetaObject::invokeMethod(
            this,
            [hwnd = hwnd_] {
                PmProcScope scope;
                if (Cnr *cnr = cnrOf(hwnd); cnr && cnr->editing && rowOf(cnr, cnr->editing) < 0)
                    endEdit(cnr, true);
            },
            Qt::QueuedConnection);
        return;
    }
    const Row &r = c->rows[row];
    QRect label = textRect(r, textOf(c, &r.node->rec));
    int h = std::max(label.height(), c->editor->sizeHint().height());
    QRect place;
    if (tree_) {
        // A label 50 wide gets an editor of 120, one 100 wide gets 140; either is cut at the
        // view's right edge.
        int w = std::max(label.width() + 40, 120);
        place = QRect(label.left() - 2, label.center().y() - h / 2, std::min(w, viewWidth_ - label.left()), h);
    } else {
        QRect cell = rowRect(row);
        place = QRect(cell.left(), label.top(), cell_, h);
    }
    c->editor->setGeometry(place);
}

void closeEditorQuietly(Cnr *c)
{
    // The state is cleared before the focus moves, so handlers run by the focus change see no edit
    // in progress.
    QPointer<Editor> editor = c->editor;
    c->editing = nullptr;
    c->editor = nullptr;
    if (!editor)
        return;
    // The focus returns to the view only if the editor still has it; when it has already gone
    // elsewhere, it stays there.
    if (editor->hasFocus() && c->view)
        c->view->setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
    repaint(c);
}

// keep: the typed text becomes the record's when it differs and the owner
// gives a buffer for it.
void endEdit(Cnr *c, bool keep)
{
    Node *n = c->editing;
    if (!n)
        return;
    // The text is read before the editor closes. Closing and each message below can let the owner
    // remove the record, so stillInserted is asked again every time.
    std::string typed = c->editor ? c->editor->text().toStdString() : std::string();
    closeEditorQuietly(c);
    if (!stillInserted(c, n))
        return;
    PSZ *field = textField(c, n);
    bool changed;
    {
        DataLock lock;
        const char *old = readShared(*field);
        changed = keep && typed != (old ? old : "");
    }
    bool stored = false;
    if (changed) {
        CNREDITDATA ed = editData(c, n, field, static_cast<ULONG>(typed.size()));
        if (pmNotifyOwner(c->hwnd, CN_REALLOCPSZ, &ed) && stillInserted(c, n) && *field) {
            // cbText does not count the terminator, but the copy includes it: for "abc" the owner
            // is told 3 and 4 bytes are written.
            std::memcpy(*field, typed.c_str(), typed.size() + 1);
            stored = true;
        }
    }
    if (!stillInserted(c, n))
        return;
    repaint(c);
    // CN_ENDEDIT is sent for dropped and unchanged text too; a null field pointer and a length of
    // 0 say that nothing was stored.
    CNREDITDATA ed = editData(c, n, stored ? field : nullptr, stored ? static_cast<ULONG>(typed.size()) : 0);
    pmNotifyOwner(c->hwnd, CN_ENDEDIT, &ed);
}

} // namespace pm::cnr
