/* The window manager's own interface for the other modules of the layer
 * (controls, painting, menus, dialogs). Not for the program: it speaks Qt. */
#ifndef PM_INTERNAL_H
#define PM_INTERNAL_H

#include "pmwin.h"
#include "pmpresparam.h"

#include <QColor>
#include <QFont>
#include <QRegion>
#include <QWidget>

class QEvent;
class QWindow;

/* A predefined class: its constant (WC_*), procedure, class style and
 * window-data size. The class name is "#" and the constant's low half. */
struct PmClassDesc {
    PCSZ constant;
    PFNWP proc;
    ULONG style;
    ULONG cbWindowData;
};

/* Each control module defines its descriptor. */
extern const PmClassDesc pmFrameClass;
extern const PmClassDesc pmButtonClass;
extern const PmClassDesc pmStaticClass;
extern const PmClassDesc pmEntryFieldClass;
extern const PmClassDesc pmMleClass;
extern const PmClassDesc pmListBoxClass;
extern const PmClassDesc pmSpinButtonClass;
extern const PmClassDesc pmScrollBarClass;
extern const PmClassDesc pmMenuClass;
extern const PmClassDesc pmContainerClass;

/* [SECTION] Windows and their widgets */

/* The widget showing a window, or null. */
QWidget *pmWidget(HWND hwnd);
/* The widget a child of hwnd is placed in (a frame's content, a control's
 * widget); the top level for the desktop. */
QWidget *pmChildParentWidget(HWND hwnd);
/* The registered window a widget (or its nearest registered ancestor)
 * belongs to, or 0. */
HWND pmWindowFromWidget(const QWidget *widget);
/* A control's WM_CREATE gives its window its widget, made as a child of
 * pmChildParentWidget(WinQueryWindow(hwnd, QW_PARENT)). The window manager
 * places, shows, enables and fonts it, and deletes it with the window. It
 * replaces a widget set before (a superclass over a user class). */
void pmAttachWidget(HWND hwnd, QWidget *widget);
/* A control's private state, deleted with the window by the deleter. */
void pmSetControlData(HWND hwnd, void *data, void (*deleter)(void *));
void *pmControlData(HWND hwnd);
ULONG pmWindowStyle(HWND hwnd);
HWND pmOwner(HWND hwnd);
HWND pmParent(HWND hwnd);
USHORT pmWindowId(HWND hwnd);

/* y-up window coordinates of a point in the widget's own (y-down) ones. */
POINTL pmToWindowPoint(HWND hwnd, int qx, int qy);
/* Qt's y-down rectangle for a window rectangle (exclusive edges). */
QRect pmToQtRect(HWND hwnd, const RECTL *rect);
RECTL pmFromQtRect(HWND hwnd, const QRect &rect);

/* [SECTION] Notifications: a control tells its owner. */
MRESULT pmNotifyOwner(HWND control, USHORT code, MPARAM mp2);   /* WM_CONTROL, sent */
BOOL pmCommandOwner(HWND control, USHORT command, USHORT source); /* WM_COMMAND, posted */

/* [SECTION] Window text. Answers the text part of WM_QUERYWINDOWPARAMS
 * from a UTF-8 text: WPM_TEXT copies at most cchText - 1 bytes and a zero,
 * never cutting a character, and sets cchText to the bytes copied;
 * WPM_CCHTEXT alone gives the length without the zero. Clears the bits it
 * answered; TRUE when nothing asked is left. */
BOOL pmAnswerTextQuery(PWNDPARAMS wp, const char *text, size_t length);
/* TRUE when ch, a character typed with Alt, is the mnemonic of text: the
 * character after a marker ("~" in the program's texts, "&" in Qt's), a
 * doubled marker standing for itself. Letters match in either case. */
bool pmIsMnemonic(const QString &text, QChar marker, USHORT ch);

/* [SECTION] Mnemonics. A frame sends PMM_MNEMONIC (mp1 the character) for
 * Alt with a character to its menu bar, then to the controls of its client
 * in creation order, until one answers TRUE: the one whose mnemonic it is,
 * which acts as if chosen (a button is pressed, the menu bar opens that
 * menu, a static text hands the focus to the control after it). */
#define PMM_MNEMONIC 0x0FF1

/* Internal: a WinShowWindow from another thread, carried to the GUI thread. */
#define PMM_SHOWWINDOW 0x0FF0

/* [SECTION] Input. While a queued input message is dispatched, its Qt
 * event is kept. A control's procedure calls pmResendInput for the input
 * it handles itself: the original event goes back to the control's
 * widget. A WM_CHAR that was sent by the program, not queued, becomes a
 * fresh key event. Returns FALSE when there was nothing to deliver. */
BOOL pmResendInput(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The case labels of every mouse message, for a procedure's switch. */
#define PM_MOUSE_MESSAGE_CASES                                                          \
    case WM_MOUSEMOVE:                                                                  \
    case WM_BUTTON1DOWN:                                                                \
    case WM_BUTTON1UP:                                                                  \
    case WM_BUTTON1DBLCLK:                                                              \
    case WM_BUTTON2DOWN:                                                                \
    case WM_BUTTON2UP:                                                                  \
    case WM_BUTTON2DBLCLK:                                                              \
    case WM_BUTTON3DOWN:                                                                \
    case WM_BUTTON3UP:                                                                  \
    case WM_BUTTON3DBLCLK:                                                              \
    case WM_MOUSEWHEEL
/* Decoding WM_CHAR. */
#define CHARMSG_FS(mp1) SHORT1FROMMP(mp1)
#define CHARMSG_VKEY(mp2) SHORT2FROMMP(mp2)
#define CHARMSG_CHR(mp2) SHORT1FROMMP(mp2)

/* [SECTION] Running Qt code that may call window procedures. Keeps the
 * Qt objects of destroyed windows alive until the call chain unwinds. */
class PmProcScope {
public:
    PmProcScope();
    ~PmProcScope();
    PmProcScope(const PmProcScope &) = delete;
    PmProcScope &operator=(const PmProcScope &) = delete;
};

/* [SECTION] Painting hooks for the paint module: the widget being painted
 * and its update region (Qt coordinates) while WM_PAINT runs. */
struct PmPaintContext {
    QWidget *widget;
    QRegion region;
};
PmPaintContext *pmCurrentPaint(HWND hwnd);
/* For controls that paint their own widget: while it lives (inside the
 * widget's paintEvent), WinBeginPaint on hwnd draws on that widget. */
class PmPaintScope {
public:
    PmPaintScope(HWND hwnd, QWidget *widget, const QRegion &region);
    ~PmPaintScope();
    PmPaintScope(const PmPaintScope &) = delete;
    PmPaintScope &operator=(const PmPaintScope &) = delete;

private:
    PmPaintContext context;
    PmPaintContext *savedContext;
    HWND savedHwnd;
};

/* [SECTION] Presentation parameters as Qt values. */
/* The font of a "points.face" string; FALSE when it cannot be read. */
BOOL pmFontFromString(const char *value, QFont *font);
/* Drops the remembered fonts: the installed fonts changed, or Qt ends. */
void pmForgetFonts();
/* The window's effective font (its own or inherited), else the default. */
QFont pmWindowFont(HWND hwnd);
/* A colour parameter pair (RGB id, index id) as a colour; FALSE if none. */
BOOL pmWindowColor(HWND hwnd, ULONG rgbId, ULONG indexId, QColor *color);
/* Applies the effective font and colours to the window's widget. The
 * default procedure does this for WM_PRESPARAMCHANGED and at creation. */
void pmApplyPresParams(HWND hwnd);

/* [SECTION] Colours */
/* RGB (0xRRGGBB) of a CLR_* index or a SYSCLR_* system colour; -1 if none. */
LONG pmColorIndexToRgb(LONG index);

/* [SECTION] Modal loops */
/* Runs WinGetMsg/WinDispatchMsg until *done becomes TRUE. A WM_QUIT ends
 * the loop, is posted again for the outer loop, and returns FALSE. */
BOOL pmRunModalLoop(const BOOL *done);

#endif
