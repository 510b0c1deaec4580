// Scroll bar: a QScrollBar that reports what the user does instead of
// acting on it. The position the owner set is the window's own; the Qt
// slider shows it, except while the user drags it.
//
// All state is in the control data, never in class words, because a
// superclass (the viewer's "enhScrollbar") runs this procedure on windows
// of its own class.
//
// [SECTION] State
// [SECTION] Widget
// [SECTION] Window procedure
#include "internal.h"
#include "pmscrollbar.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

// Puts a QScrollBar behind a window handle and turns mouse and key input into WM_VSCROLL or
// WM_HSCROLL messages to the owner. Range, position and thumb size live in a state block found
// through the handle; messages from the owner change it, and apply() clamps the position and
// passes the result to the widget. User input leaves the stored position alone until the owner
// sets a new one. Reports are sent synchronously, so the owner's handler can change or destroy the
// state before they return.
static_assert(sizeof(SBCDATA) == 14, "SBCDATA is seven 16-bit fields");

namespace {

// [SECTION] State

class ScrollView;

// Owned by the window's control data and freed through deleteScrollBar. `hilite` and `text` are
// merely stored and handed back on a query. `view` is a QPointer because Qt may delete the widget
// first, along with its parent.
struct ScrollBar {
    HWND hwnd = 0;
    bool vertical = false;
    SHORT first = 0;
    SHORT last = 0;
    SHORT pos = 0;
    SHORT visible = 0;
    SHORT total = 0;
    USHORT hilite = 0;
    std::string text;
    QPointer<ScrollView> view;
};

ScrollBar *scrollBar(HWND hwnd)
{
    return static_cast<ScrollBar *>(pmControlData(hwnd));
}

void deleteScrollBar(void *p)
{
    delete static_cast<ScrollBar *>(p);
}

// The first parameter carries the window id, the second the position in its low half and the
// command in its high half. Treat `sb` as possibly gone once this returns.
void report(const ScrollBar *sb, USHORT command, SHORT pos)
{
    WinSendMsg(pmOwner(sb->hwnd), sb->vertical ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(pmWindowId(sb->hwnd)),
               MPFROM2SHORT(pos, command));
}

// Qt's slider length is pageStep / (range + pageStep); ours is visible / total.
int pageStepFor(const ScrollBar *sb)
{
    int range = sb->last - sb->first;
    if (range <= 0)
        return 1;
    if (sb->visible <= 0)
        return 1;
    // Everything is visible, so the slider should nearly fill the bar: a step of 1000 times the
    // range makes it 1000/1001 of the length.
    if (sb->total <= sb->visible)
        return std::min(INT_MAX / 2, range * 1000);
    // Solves step / (range + step) = visible / total for the step, which gives visible * range /
    // (total - visible), rounded. With range 80, visible 20 and total 100 that is 1600 / 80 = 20,
    // and 20 / (80 + 20) is the wanted fifth.
    return std::max(1, static_cast<int>((static_cast<long long>(sb->visible) * range + (sb->total - sb->visible) / 2) /
                                        (sb->total - sb->visible)));
}

// [SECTION] Widget

// The owner may destroy the scroll bar while it handles a report: after
// each one the state is looked up again before it is used.
class ScrollView : public QScrollBar {
public:
    ScrollView(HWND hwnd, Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent), hwnd_(hwnd)
    {
        setFocusPolicy(Qt::ClickFocus);
        setContextMenuPolicy(Qt::PreventContextMenu);
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { onAction(action); });
        // Dragging reports the slider's place, not the stored position, which stays as the owner
        // last set it.
        connect(this, &QAbstractSlider::sliderMoved, this, [this](int value) {
            PmProcScope scope;
            if (ScrollBar *sb = scrollBar(hwnd_))
                report(sb, SB_SLIDERTRACK, static_cast<SHORT>(value));
        });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] {
            PmProcScope scope;
            ScrollBar *sb = scrollBar(hwnd_);
            if (!sb)
                return;
            report(sb, SB_SLIDERPOSITION, static_cast<SHORT>(sliderPosition()));
            // Comparing with the earlier pointer catches a window destroyed by the owner during
            // the report.
            if (scrollBar(hwnd_) != sb)
                return;
            report(sb, SB_ENDSCROLL, sb->pos);
            // sync() leaves the slider alone during a drag, so it is brought to the stored
            // position here. If the bar was dragged from 10 to 40 and the owner set nothing, it
            // goes back to 10.
            if (scrollBar(hwnd_) == sb)
                setValue(sb->pos);
        });
    }

    void sync(const ScrollBar *sb)
    {
        // The range must come before the value, which Qt clamps to the range in force: going from
        // 0..10 to 0..100 with position 50, the other order would leave the slider at 10. A last
        // below first collapses to a range of one position.
        setRange(sb->first, std::max(sb->first, sb->last));
        setPageStep(pageStepFor(sb));
        setSingleStep(1);
        if (!isSliderDown())
            setValue(sb->pos);
    }

protected:
    bool focusNextPrevChild(bool) override { return false; }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        PmProcScope scope;
        QScrollBar::mouseReleaseEvent(event);
        // Looked up after the base handler, because that one emits sliderReleased at the end of a
        // drag and so may already have called the owner.
        ScrollBar *sb = scrollBar(hwnd_);
        // Holding the button repeats the step reports; the single SB_ENDSCROLL follows on release.
        // After a mere drag `stepping_` is false, as the sliderReleased handler has sent it
        // already.
        if (stepping_ && sb)
            report(sb, SB_ENDSCROLL, sb->pos);
        stepping_ = false;
    }

private:
    // Qt has already moved the slider for a step; put it back before the
    // owner answers, so only the owner's SBM_SETPOS moves it.
    void onAction(int action)
    {
        PmProcScope scope;
        ScrollBar *sb = scrollBar(hwnd_);
        if (!sb)
            return;
        USHORT command;
        switch (action) {
        case SliderSingleStepSub: command = SB_LINEUP; break;
        case SliderSingleStepAdd: command = SB_LINEDOWN; break;
        case SliderPageStepSub: command = SB_PAGEUP; break;
        case SliderPageStepAdd: command = SB_PAGEDOWN; break;
        // Other actions, such as the SliderMove of a drag, must not reset the slider; drags are
        // reported through sliderMoved.
        default: return;
        }
        setSliderPosition(sb->pos);
        stepping_ = true;
        report(sb, command, sb->pos);
    }

    HWND hwnd_;
    bool stepping_ = false;
};

// Every change of range, position or thumb size ends here. The inner max keeps the upper bound
// from falling below the lower one, which std::clamp requires: with 0..10 a position of 50 becomes
// 10, with an inverted 5..0 it becomes 5.
void apply(ScrollBar *sb)
{
    sb->pos = std::clamp(sb->pos, sb->first, std::max(sb->first, sb->last));
    if (sb->view)
        sb->view->sync(sb);
}

// Expects data that passed validControlData; all fields are stored before apply() so that the
// position is clamped against the new range.
void setControlData(ScrollBar *sb, const SBCDATA *data)
{
    sb->hilite = data->sHilite;
    sb->first = data->posFirst;
    sb->last = data->posLast;
    sb->pos = data->posThumb;
    sb->visible = data->cVisible;
    sb->total = data->cTotal;
    apply(sb);
}

// `cb` is the caller's statement of the structure's size; a smaller one is refused before the
// other fields are read.
bool validControlData(const void *p)
{
    return p && static_cast<const SBCDATA *>(p)->cb >= sizeof(SBCDATA);
}

// Control data and text are handled independently: bad control data makes the answer FALSE, yet a
// text in the same call is still stored. A call that asks for neither also gets FALSE.
MRESULT setWindowParams(ScrollBar *sb, const WNDPARAMS *wp)
{
    if (!wp)
        return MRFROMLONG(FALSE);
    bool done = true;
    if (wp->fsStatus & WPM_CTLDATA) {
        if (validControlData(wp->pCtlData))
            setControlData(sb, static_cast<const SBCDATA *>(wp->pCtlData));
        else
            done = false;
    }
    if (wp->fsStatus & WPM_TEXT)
        sb->text = wp->pszText ? wp->pszText : "";
    return MRFROMLONG(done && (wp->fsStatus & (WPM_CTLDATA | WPM_TEXT)));
}

MRESULT queryWindowParams(const ScrollBar *sb, WNDPARAMS *wp)
{
    if (!wp)
        return MRFROMLONG(FALSE);
    pmAnswerTextQuery(wp, sb->text.data(), sb->text.size());
    if (wp->fsStatus & WPM_CBCTLDATA) {
        wp->cbCtlData = sizeof(SBCDATA);
        // A cleared flag marks a request as answered. The result is TRUE only if none of the four
        // flags tested at the end is left.
        wp->fsStatus &= ~WPM_CBCTLDATA;
    }
    if ((wp->fsStatus & WPM_CTLDATA) && wp->pCtlData && wp->cbCtlData >= sizeof(SBCDATA)) {
        SBCDATA data = { sizeof(SBCDATA), sb->hilite, sb->first, sb->last, sb->pos, sb->visible, sb->total };
        std::memcpy(wp->pCtlData, &data, sizeof data);
        wp->fsStatus &= ~WPM_CTLDATA;
    }
    return MRFROMLONG(!(wp->fsStatus & (WPM_TEXT | WPM_CCHTEXT | WPM_CBCTLDATA | WPM_CTLDATA)));
}

// The command a key stands for, or 0 for keys the owner gets.
USHORT commandForKey(const ScrollBar *sb, USHORT vkey)
{
    switch (vkey) {
    case VK_UP: return sb->vertical ? SB_LINEUP : 0;
    case VK_DOWN: return sb->vertical ? SB_LINEDOWN : 0;
    case VK_LEFT: return sb->vertical ? 0 : SB_LINELEFT;
    case VK_RIGHT: return sb->vertical ? 0 : SB_LINERIGHT;
    case VK_PAGEUP: return SB_PAGEUP;
    case VK_PAGEDOWN: return SB_PAGEDOWN;
    // Home and End share one command; onChar supplies the position that tells them apart.
    case VK_HOME:
    case VK_END: return SB_SLIDERPOSITION;
    default: return 0;
    }
}

// Keys without a command, or pressed with Ctrl or Alt, go to the default procedure. For the
// others, key-up and input to a disabled window are swallowed with TRUE, so they do not travel on.
MRESULT onChar(ScrollBar *sb, HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    ULONG fs = CHARMSG_FS(mp1);
    USHORT vkey = CHARMSG_VKEY(mp2);
    USHORT command = (fs & KC_VIRTUALKEY) && !(fs & (KC_CTRL | KC_ALT)) ? commandForKey(sb, vkey) : 0;
    if (!command)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    if ((fs & KC_KEYUP) || !WinIsWindowEnabled(hwnd))
        return MRFROMLONG(TRUE);
    // With range 0..100 and position 10, End reports 100 and a line key reports 10. The
    // SB_ENDSCROLL that follows carries the stored position, so 100 only if the owner has set it
    // meanwhile.
    SHORT pos = vkey == VK_HOME ? sb->first : vkey == VK_END ? sb->last : sb->pos;
    report(sb, command, pos);
    if (scrollBar(hwnd) == sb)
        report(sb, SB_ENDSCROLL, sb->pos);
    return MRFROMLONG(TRUE);
}

// [SECTION] Window procedure

MRESULT scrollBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    ScrollBar *sb = scrollBar(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = static_cast<const CREATESTRUCT *>(PVOIDFROMMP(mp2));
        auto *state = new ScrollBar;
        state->hwnd = hwnd;
        state->vertical = cs->flStyle & SBS_VERT;
        if (cs->pszText)
            state->text = cs->pszText;
        // From here on the window owns the state, and scrollBar(hwnd) finds it, which the view's
        // handlers depend on.
        pmSetControlData(hwnd, state, deleteScrollBar);
        state->view = new ScrollView(hwnd, state->vertical ? Qt::Vertical : Qt::Horizontal,
                                     pmChildParentWidget(pmParent(hwnd)));
        if (validControlData(PVOIDFROMMP(mp1)))
            setControlData(state, static_cast<const SBCDATA *>(PVOIDFROMMP(mp1)));
        else
            apply(state);
        // Attached last, when the widget already shows the initial range and position.
        pmAttachWidget(hwnd, state->view);
        return MRFROMLONG(0);
    }
    case WM_CHAR:
        if (!sb)
            break;
        return onChar(sb, hwnd, mp1, mp2);
    PM_MOUSE_MESSAGE_CASES:
        pmResendInput(hwnd, msg, mp1, mp2);
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS:
        return sb ? setWindowParams(sb, static_cast<const WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case WM_QUERYWINDOWPARAMS:
        return sb ? queryWindowParams(sb, static_cast<WNDPARAMS *>(PVOIDFROMMP(mp1))) : MRFROMLONG(FALSE);
    case SBM_SETSCROLLBAR:
        if (!sb)
            return MRFROMLONG(FALSE);
        // The casts restore the sign, so 0xFFFF becomes -1. Position and range are all stored
        // before apply(); clamping earlier would measure the new position against the old range.
        sb->pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
        sb->first = static_cast<SHORT>(SHORT1FROMMP(mp2));
        sb->last = static_cast<SHORT>(SHORT2FROMMP(mp2));
        apply(sb);
        return MRFROMLONG(TRUE);
    case SBM_SETPOS:
        if (!sb)
            return MRFROMLONG(FALSE);
        sb->pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
        apply(sb);
        return MRFROMLONG(TRUE);
    // Gives the position the owner set, even while the user is dragging the slider elsewhere.
    case SBM_QUERYPOS:
        return MRFROMSHORT(sb ? sb->pos : 0);
    case SBM_QUERYRANGE:
        return sb ? MRFROM2SHORT(sb->first, sb->last) : MRFROM2SHORT(0, 0);
    case SBM_SETTHUMBSIZE:
        if (!sb)
            return MRFROMLONG(FALSE);
        // Both sizes come packed in the first parameter, visible part in the low half and total in
        // the high half; they change the slider's length through pageStepFor.
        sb->visible = static_cast<SHORT>(SHORT1FROMMP(mp1));
        sb->total = static_cast<SHORT>(SHORT2FROMMP(mp1));
        apply(sb);
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

const PmClassDesc pmScrollBarClass = { WC_SCROLLBAR, scrollBarProc, CS_PUBLIC, 4 };
