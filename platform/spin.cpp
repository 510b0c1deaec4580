// Spin button: the window's state holds the copied array and the current
// index; a QAbstractSpinBox shows the text and turns arrows, keys and the
// wheel into steps.
//
// [SECTION] State
// [SECTION] Widget
// [SECTION] Window procedure
#include "internal.h"
#include "pmlog.h"
#include "pmspin.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// [SECTION] State

class SpinView;

// The window's control data owns this, and deleteSpin frees it. index stays inside values, or is 0
// while values is empty, and showCurrent reads values[index] without a check. Any code that
// changes one must keep the other in step.
struct Spin {
    HWND hwnd = 0;
    bool readOnly = false;
    bool numericOnly = false;
    std::vector<std::string> values;
    int index = 0;
    // Becomes null when Qt deletes the widget, so code that runs after creation tests it before
    // use.
    QPointer<SpinView> view;
};

Spin *spinState(HWND hwnd)
{
    return static_cast<Spin *>(pmControlData(hwnd));
}

void deleteSpin(void *p)
{
    delete static_cast<Spin *>(p);
}

void spinBy(Spin *spin, int steps, bool byUser);

// [SECTION] Widget

class SpinView : public QAbstractSpinBox {
public:
    SpinView(HWND hwnd, QWidget *parent) : QAbstractSpinBox(parent), hwnd_(hwnd)
    {
        setWrapping(true);
        setFocusPolicy(Qt::ClickFocus);
    }

    // Qt calls this for arrows, keys and the wheel. The state is looked up by handle each time
    // rather than kept as a pointer, so a widget that outlives its state does nothing.
    void stepBy(int steps) override
    {
        PmProcScope scope;
        if (Spin *spin = spinState(hwnd_))
            spinBy(spin, steps, true);
    }

    // Numeric-only buttons take digits with an optional leading minus: "-12" passes and "1-2" is
    // refused. Empty text and a lone "-" pass too, since a user goes through both while typing.
    QValidator::State validate(QString &input, int &) const override
    {
        Spin *spin = spinState(hwnd_);
        if (!spin || !spin->numericOnly)
            return QValidator::Acceptable;
        for (qsizetype i = 0; i < input.size(); i++)
            if (!input[i].isDigit() && !(i == 0 && input[i] == u'-'))
                return QValidator::Invalid;
        return QValidator::Acceptable;
    }

    QLineEdit *edit() const { return lineEdit(); }
    void show(const std::string &text) { lineEdit()->setText(QString::fromUtf8(text)); }
    std::string shown() const { return lineEdit()->text().toStdString(); }

protected:
    // Both directions stay enabled at either end of the array because spinBy wraps around. The
    // read-only flag is not consulted, so a read-only button can still be stepped.
    StepEnabled stepEnabled() const override
    {
        Spin *spin = spinState(hwnd_);
        return spin && !spin->values.empty() && isEnabled() ? StepUpEnabled | StepDownEnabled : StepNone;
    }

    // Keeps Qt from moving the focus itself on Tab.
    bool focusNextPrevChild(bool) override { return false; }

private:
    HWND hwnd_;
};

void showCurrent(Spin *spin)
{
    if (spin->view)
        spin->view->show(spin->values.empty() ? std::string() : spin->values[spin->index]);
}

// Steps count from the stored index, not from text typed since; the typed text is overwritten by
// the new value. byUser is false for steps the program asks for by message, and those send the
// owner no notification.
void spinBy(Spin *spin, int steps, bool byUser)
{
    int n = static_cast<int>(spin->values.size());
    if (n == 0 || steps == 0)
        return;
    // In C++ the remainder of a negative number is negative or zero, hence the added n. With 3
    // values at index 0, one step down gives (-1 + 3) % 3 = 2, the last value.
    spin->index = ((spin->index + steps) % n + n) % n;
    showCurrent(spin);
    if (byUser) {
        // Copied first, because spin may be freed during the first notification and must not be
        // read after it.
        HWND hwnd = spin->hwnd;
        pmNotifyOwner(hwnd, steps > 0 ? SPBN_UPARROW : SPBN_DOWNARROW, MPFROMHWND(hwnd));
        // The owner may have destroyed the spin button meanwhile.
        if (spinState(hwnd))
            pmNotifyOwner(hwnd, SPBN_CHANGE, MPFROMHWND(hwnd));
    }
}

std::string shownText(const Spin *spin)
{
    return spin->view ? spin->view->shown() : std::string();
}

// Copies the strings, so the caller may free its array afterwards. A null entry becomes an empty
// string; a null array empties the list whatever the count. The index returns to 0 and the first
// value, or nothing, replaces the shown text.
MRESULT setArray(Spin *spin, const char *const *array, ULONG count)
{
    std::vector<std::string> values;
    if (array)
        for (ULONG i = 0; i < count; i++)
            values.emplace_back(array[i] ? array[i] : "");
    spin->values = std::move(values);
    spin->index = 0;
    showCurrent(spin);
    return MRFROMLONG(TRUE);
}

// Works from the shown text, which the user may have edited. Unless the button is read-only or the
// mode forbids it, text equal to a value moves the index to the first such value. Text that
// matches nothing leaves the index alone.
MRESULT queryValue(Spin *spin, void *buffer, USHORT size, USHORT mode)
{
    std::string text = shownText(spin);
    bool valid = true;
    if (!spin->readOnly && mode != SPBQ_DONOTUPDATE) {
        auto found = std::find(spin->values.begin(), spin->values.end(), text);
        valid = found != spin->values.end();
        if (valid)
            spin->index = static_cast<int>(found - spin->values.begin());
    }
    // A size of 0 asks for the index instead of the text. The buffer may be null here; otherwise
    // it must have room for a LONG, although the size says 0.
    if (size == 0) {
        LONG index = spin->index;
        if (buffer)
            std::memcpy(buffer, &index, sizeof index);
        return MRFROMLONG(index);
    }
    if (!buffer)
        return MRFROMLONG(FALSE);
    // size is at least 1 here, so the subtraction cannot wrap. With size 4, "12345" is cut to
    // "123" and the terminator.
    size_t n = std::min<size_t>(text.size(), size - 1u);
    std::memcpy(buffer, text.data(), n);
    static_cast<char *>(buffer)[n] = '\0';
    // FALSE only when the mode is SPBQ_UPDATEIFVALID and the text is not in the array; the text
    // has been copied out even then.
    return MRFROMLONG(valid || mode != SPBQ_UPDATEIFVALID);
}

// Changes only the shown text. values and index stay as they are until queryValue finds the new
// text in the array.
MRESULT setWindowParams(Spin *spin, const WNDPARAMS *wp)
{
    if (!wp || !(wp->fsStatus & WPM_TEXT))
        return MRFROMLONG(FALSE);
    if (spin->view)
        spin->view->show(wp->pszText ? wp->pszText : "");
    return MRFROMLONG(TRUE);
}

MRESULT queryWindowParams(const Spin *spin, WNDPARAMS *wp)
{
    std::string text = shownText(spin);
    return MRFROMLONG(pmAnswerTextQuery(wp, text.data(), text.size()));
}

// True sends the key to the Qt widget, false leaves it to the default window procedure. The
// stepping keys work in a read-only button too; the editing keys do not.
bool usesKey(const Spin *spin, ULONG fs, USHORT chr, USHORT vkey)
{
    bool plain = !(fs & (KC_CTRL | KC_ALT));
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_UP: case VK_DOWN: case VK_PAGEUP: case VK_PAGEDOWN:
            return plain;
        case VK_LEFT: case VK_RIGHT: case VK_HOME: case VK_END:
            return !spin->readOnly;
        case VK_BACKSPACE: case VK_DELETE: case VK_SPACE:
            return !spin->readOnly && plain;
        case VK_INSERT: // Ctrl+Insert copies, Shift+Insert pastes
            return !spin->readOnly;
        default:
            return false;
        }
    }
    if (spin->readOnly)
        return false;
    if ((fs & KC_CTRL) && !(fs & KC_ALT)) {
        // Ctrl with a letter may come without its character; the line edit
        // then tells its own sequences from the rest.
        if (!chr)
            return true;
        // Setting bit 0x20 folds upper case to lower: 'C' (0x43) becomes 'c' (0x63).
        switch (chr | 0x20) {
        case 'a': case 'c': case 'v': case 'x': case 'z': case 'y':
            return true;
        default:
            return false;
        }
    }
    if (!(fs & KC_CHAR) || (fs & KC_ALT))
        return false;
    // Control codes such as 0x0d, and delete (0x7f), are not text and go to the default procedure.
    return chr >= ' ' && chr != 0x7f;
}

// [SECTION] Window procedure

MRESULT spinButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Spin *spin = spinState(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        auto *state = new Spin;
        state->hwnd = hwnd;
        state->readOnly = cs->flStyle & SPBS_READONLY;
        state->numericOnly = cs->flStyle & SPBS_NUMERICONLY;
        // Must come before the widget is made: validate and stepEnabled find the state through the
        // handle.
        pmSetControlData(hwnd, state, deleteSpin);
        auto *view = new SpinView(hwnd, pmChildParentWidget(pmParent(hwnd)));
        state->view = view;
        // Set on the line edit alone, which blocks typing but leaves stepping to stepEnabled.
        view->edit()->setReadOnly(state->readOnly);
        if (!(cs->flStyle & SPBS_MASTER))
            view->setButtonSymbols(QAbstractSpinBox::NoButtons);
        // The centre style also serves as the mask for the justify bits; whatever is neither right
        // nor centre is aligned left.
        switch (cs->flStyle & SPBS_JUSTCENTER) {
        case SPBS_JUSTRIGHT: view->setAlignment(Qt::AlignRight | Qt::AlignVCenter); break;
        case SPBS_JUSTCENTER: view->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter); break;
        default: view->setAlignment(Qt::AlignLeft | Qt::AlignVCenter); break;
        }
        if (cs->pszText)
            view->show(cs->pszText);
        pmAttachWidget(hwnd, view);
        return MRFROMLONG(0);
    }
    case WM_CHAR:
        if (!spin || !usesKey(spin, CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2)))
            break;
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS:
        return spin ? setWindowParams(spin, static_cast<const WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case WM_QUERYWINDOWPARAMS:
        return spin ? queryWindowParams(spin, static_cast<WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case SPBM_SETTEXTLIMIT:
        if (spin && spin->view)
            spin->view->edit()->setMaxLength(std::max<int>(1, SHORT1FROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case SPBM_SPINUP:
    case SPBM_SPINDOWN:
        if (spin) {
            // A count of 0 still moves one step.
            int steps = std::max<int>(1, SHORT1FROMMP(mp1));
            spinBy(spin, msg == SPBM_SPINUP ? steps : -steps, false);
        }
        return MRFROMLONG(TRUE);
    case SPBM_SETARRAY:
        return spin ? setArray(spin, static_cast<const char *const *>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2))
                    : MRFROMLONG(FALSE);
    case SPBM_SETCURRENTVALUE: {
        LONG index = static_cast<LONG>(LONGFROMMP(mp1));
        // Guards the index rule of Spin; with an empty array even index 0 is refused.
        if (!spin || index < 0 || index >= static_cast<LONG>(spin->values.size())) {
            pmLog("spin button: no value %d\n", static_cast<int>(index));
            return MRFROMLONG(FALSE);
        }
        spin->index = index;
        showCurrent(spin);
        return MRFROMLONG(TRUE);
    }
    case SPBM_QUERYVALUE:
        return spin ? queryValue(spin, PVOIDFROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)) : MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmSpinButtonClass = { WC_SPINBUTTON, spinButtonProc, CS_PUBLIC, 4 };
