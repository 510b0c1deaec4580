/* Frame windows: a top-level Qt window holding the menu bar and the
 * client, laid out on every resize. The desktop's window manager draws
 * title bar and borders, so a frame's rectangle is its inner area. */
#include "wintable.h"
#include "pmlog.h"
#include "pmmenu.h"
#include "resourcepriv.h"

#include <QCloseEvent>
#include <QWidget>
#include <string.h>

#include <vector>

// Puts a Qt top-level widget behind a window procedure and keeps the menu and client inside it in
// step. WinCreateStdWindow hands its flags and resource ids to WM_CREATE in a FRAMECDATA, then
// adds the menu and client, lays them out and shows the frame last. From then on the widget turns
// Qt's close, geometry and activation events into messages or calls of the layer, and frameProc
// passes commands, menu messages and closing on to the client. The parts find each other by
// FID_MENU and FID_CLIENT, so those ids must stay set.
typedef struct _FRAMECDATA {
    USHORT cb;
    ULONG flCreateFlags;
    HMODULE hmodResources;
    ULONG idResources;
} FRAMECDATA;

class PmFrameWidget : public QWidget {
public:
    PmFrameWidget(HWND hwnd, Qt::WindowFlags flags) : QWidget(nullptr, flags), hwnd(hwnd)
    {
        setFocusPolicy(Qt::NoFocus);
        /* Drops are offered to the window under the pointer as messages. */
        setAcceptDrops(true);
    }

protected:
    void closeEvent(QCloseEvent *e) override
    {
        // An accepted close event would let Qt hide the window at once. Ignoring it leaves the
        // decision to whoever handles the posted WM_CLOSE, the client if there is one.
        e->ignore();
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        WinPostMsg(client ? client : hwnd, WM_CLOSE, 0, 0);
    }
    void resizeEvent(QResizeEvent *) override
    {
        geometryChanged();
    }
    void moveEvent(QMoveEvent *) override
    {
        geometryChanged();
    }
    void changeEvent(QEvent *e) override
    {
        QWidget::changeEvent(e);
        // Qt sends ActivationChange on loss as well as on gain; only the gain matters here.
        if (e->type() != QEvent::ActivationChange || !isActiveWindow())
            return;
        PmProcScope scope;
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        // A focus window whose widget already lies in this top level keeps the focus. Without the
        // test, each return to the frame would take the focus away from the control the user left.
        PmWindow *f = pmLookup(focus);
        if (!f || !f->widget || f->widget->window() != this)
            WinSetFocus(HWND_DESKTOP, hwnd);
    }
    bool focusNextPrevChild(bool) override
    {
        // Keeps Qt from moving the focus itself on Tab.
        return false;
    }

private:
    void geometryChanged()
    {
        if (!isVisible() || isMinimized())
            return;
        PmProcScope scope;
        pmFrameGeometryChanged(hwnd, geometry());
    }
    HWND hwnd;
};

static Qt::WindowFlags frameFlags(ULONG fcf)
{
    // CustomizeWindowHint turns off Qt's default decorations, so only the hints added below are
    // asked for.
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
    if (fcf & FCF_TITLEBAR)
        f |= Qt::WindowTitleHint;
    if (fcf & FCF_SYSMENU)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (fcf & (FCF_MINBUTTON | FCF_HIDEBUTTON))
        f |= Qt::WindowMinimizeButtonHint;
    if (fcf & FCF_MAXBUTTON)
        f |= Qt::WindowMaximizeButtonHint;
    // One border flag is enough to keep the window manager's frame, even without a title bar.
    if (!(fcf & (FCF_TITLEBAR | FCF_SIZEBORDER | FCF_BORDER | FCF_DLGBORDER)))
        f |= Qt::FramelessWindowHint;
    return f;
}

static void layoutFrame(HWND frame)
{
    RECTL r;
    if (!WinQueryWindowRect(frame, &r))
        return;
    // The y axis runs upwards, so the menu is cut from the top and the client keeps the origin.
    // With a height of 400 and a menu of 25, the menu sits at y 375 and the client gets height
    // 375. If the menu is taller than the frame, the client's height is held at 0.
    LONG top = r.yTop;
    HWND menu = WinWindowFromID(frame, FID_MENU);
    QWidget *mw = pmWidget(menu);
    if (mw) {
        LONG h = mw->sizeHint().height();
        WinSetWindowPos(menu, 0, 0, top - h, r.xRight, h, SWP_MOVE | SWP_SIZE);
        top -= h;
    }
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    if (client)
        WinSetWindowPos(client, 0, 0, 0, r.xRight, std::max<LONG>(0, top), SWP_MOVE | SWP_SIZE);
}

static MRESULT textParams(HWND hwnd, ULONG msg, PWNDPARAMS wp)
{
    QWidget *w = pmWidget(hwnd);
    if (!wp || !w)
        return (MRESULT)FALSE;
    if (msg == WM_SETWINDOWPARAMS) {
        if (!(wp->fsStatus & WPM_TEXT))
            return (MRESULT)FALSE;
        w->setWindowTitle(QString::fromUtf8(wp->pszText ? wp->pszText : "", (int)wp->cchText));
        return (MRESULT)TRUE;
    }
    QByteArray title = w->windowTitle().toUtf8();
    return MRFROMLONG(pmAnswerTextQuery(wp, title.constData(), (size_t)title.size()));
}

static bool isMnemonicKey(MPARAM mp1, MPARAM mp2)
{
    USHORT fs = CHARMSG_FS(mp1);
    // Only a key press with Alt and a character counts. Ctrl together with Alt is left out, as is
    // the key's release.
    return (fs & KC_ALT) && (fs & KC_CHAR) && !(fs & (KC_CTRL | KC_KEYUP)) && CHARMSG_CHR(mp2);
}

/* The first shown, enabled control below hwnd, in creation order, that
 * takes the mnemonic. */
static bool mnemonicBelow(HWND hwnd, USHORT ch)
{
    PmWindow *w = pmLookup(hwnd);
    if (!w)
        return false;
    // The loop works on a copy and looks each handle up again, because a called control may create
    // or destroy windows and so change the list.
    std::vector<HWND> children = w->children;
    for (HWND c : children) {
        PmWindow *cw = pmLookup(c);
        // Skipping a hidden or disabled window skips everything below it too.
        if (!cw || cw->destroying || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED))
            continue;
        // PMM_MNEMONIC goes only to the predefined classes; a program's own window is merely
        // searched for children.
        if (cw->cls->predefined && pmCall(c, PMM_MNEMONIC, MPFROMSHORT(ch), 0))
            return true;
        if (mnemonicBelow(c, ch))
            return true;
    }
    return false;
}

static bool takeMnemonic(HWND frame, USHORT ch)
{
    HWND menu = WinWindowFromID(frame, FID_MENU);
    // The menu is asked first, so it wins over a control with the same letter.
    if (menu && pmCall(menu, PMM_MNEMONIC, MPFROMSHORT(ch), 0))
        return true;
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    return client && mnemonicBelow(client, ch);
}

static MRESULT EXPENTRY frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: {
        const FRAMECDATA *fcd = (const FRAMECDATA *)mp1;
        PCREATESTRUCT cs = (PCREATESTRUCT)mp2;
        // Without a FRAMECDATA the flags are 0, which gives a frameless window.
        ULONG fcf = fcd ? fcd->flCreateFlags : 0;
        PmFrameWidget *w = new PmFrameWidget(hwnd, frameFlags(fcf));
        if (cs && cs->pszText)
            w->setWindowTitle(QString::fromUtf8(cs->pszText));
        if (fcd && (fcf & FCF_ICON))
            w->setWindowIcon(pmResourceIcon(fcd->hmodResources, fcd->idResources));
        pmAttachWidget(hwnd, w);
        return 0;
    }
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_MENUEND:
    case WM_INITMENU:
    case WM_MENUSELECT: {
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        return client ? WinSendMsg(client, msg, mp1, mp2) : 0;
    }
    case WM_SYSCOMMAND:
        // SC_CLOSE takes the same posted route as the widget's close event; other system commands
        // are swallowed.
        if (SHORT1FROMMP(mp1) == SC_CLOSE) {
            HWND client = WinWindowFromID(hwnd, FID_CLIENT);
            WinPostMsg(client ? client : hwnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_CHAR:
        if (isMnemonicKey(mp1, mp2) && takeMnemonic(hwnd, CHARMSG_CHR(mp2)))
            return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SETWINDOWPARAMS:
    case WM_QUERYWINDOWPARAMS:
        return textParams(hwnd, msg, (PWNDPARAMS)mp1);
    case WM_SIZE:
        layoutFrame(hwnd);
        return 0;
    case WM_CLOSE: {
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        // The client's answer is final: the default procedure sees WM_CLOSE only when there is no
        // client.
        if (client)
            return WinSendMsg(client, WM_CLOSE, mp1, mp2);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

const PmClassDesc pmFrameClass = {WC_FRAME, frameProc, CS_FRAME, sizeof(void *)};

HWND WinCreateStdWindow(HWND parent, ULONG frameStyle, PULONG createFlags, PCSZ clientClass,
                        PCSZ title, ULONG clientStyle, HMODULE resources, ULONG id, PHWND client)
{
    ULONG fcf = createFlags ? *createFlags : 0;
    FRAMECDATA fcd = {sizeof(FRAMECDATA), fcf, resources, id};
    // WS_VISIBLE is held back so that the frame does not appear before its menu and client are in
    // place.
    HWND frame = WinCreateWindow(parent, WC_FRAME, title, frameStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0,
                                 HWND_TOP, id, &fcd, nullptr);
    if (!frame)
        return 0;
    if (fcf & FCF_MENU) {
        HWND menu = WinLoadMenu(frame, resources, id);
        // layoutFrame and takeMnemonic look the menu up by this id. A missing menu is only logged,
        // and the frame is made without it.
        if (menu)
            WinSetWindowUShort(menu, QWS_ID, FID_MENU);
        else
            pmLog("WinCreateStdWindow:  menu %lu not found.\n", (unsigned long)id);
    }
    HWND c = 0;
    if (clientClass) {
        /* A client is shown with its frame whatever its style says: the
         * frame is what the program hides and shows. */
        c = WinCreateWindow(frame, clientClass, nullptr, clientStyle | WS_VISIBLE, 0, 0, 0, 0,
                            frame, HWND_TOP, FID_CLIENT, nullptr, nullptr);
        // A client that fails to be created takes the frame with it, and the caller's client
        // handle is left unwritten.
        if (!c) {
            WinDestroyWindow(frame);
            return 0;
        }
    }
    // The children were made with no size, so they need this first layout before the frame is
    // shown.
    layoutFrame(frame);
    if (client)
        *client = c;
    if (frameStyle & WS_VISIBLE)
        WinShowWindow(frame, TRUE);
    return frame;
}
