// The file dialog: modal and modeless, driven by real keys through its
// window, with posted messages flowing while it is open.
#include "internal.h"
#include "pmfiledlg.h"
#include "pmlog.h"
#include "pmmsgbox.h"
#include "pmsem.h"
#include "pmtest.h"
#include "roundtrips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdio.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// With the terminating zero, the longest path that fits has 259 bytes.
static_assert(sizeof(((FILEDLG *)nullptr)->szFullFile) == 260);
// Programs keep a pointer in ulUser, so it must be as wide as one.
static_assert(sizeof(((FILEDLG *)nullptr)->ulUser) == sizeof(void *));
static_assert(DID_OK == 1 && DID_CANCEL == 2);

constexpr ULONG WM_PING = WM_USER + 1; // mp1: the event semaphore to post
constexpr ULONG WM_ACT = WM_USER + 2;  // mp1: an Act, mp2: its text or answer
constexpr ULONG WM_NEXT = WM_USER + 3; // mp1: the script's run

// The steps a script is made of. Enter, Post, Destroy, Answer and End don't insist on an open
// dialog; the others fail the test if there is none. End is added by runModal() and runModeless(),
// not written in the tests' own lists.
enum Act {
    Type,   // types the text with real keys, then Enter
    Enter,  // Enter again while the dialog is open: the first may only have
            // closed the name completion's list
    Choose, // puts the text in the name field, then presses Enter
    Key,    // one key (mp2 a Qt::Key)
    Close,  // the window manager's close button
    Post,   // posts WM_CLOSE to the dialog window
    Destroy, // destroys the dialog window
    Answer, // presses a button of the open message box (mp2 an MBID_*)
    Look,   // records what the dialog shows
    Active, // waits until the dialog is the active window
    End,    // ends a dialog left open by a failed case
};

// What clientProc() and act() gather about a dialog. Tests with several cases assign a fresh Seen
// before each one where they check it; otherwise a value from the case before could pass for a new
// one. looked tells a real Look from the defaults.
struct Seen {
    int pingsWhileOpen = 0;
    int keysAtOwner = 0;
    bool looked = false;
    std::string title;
    std::string okText;
    std::string directory;
    std::string name;
    QRect geometry;
    bool modal = false;
    bool focusOnName = false;
    bool focusInDialog = false;
    std::string boxText;
};
Seen seen;
std::vector<Seen> looks; // every Look, in order

// Also serves as the test for "a dialog is open": a hidden one does not count, and the result is
// then null.
QFileDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmFileDialog") && w->isVisible())
            return qobject_cast<QFileDialog *>(w);
    return nullptr;
}

// The box may stand over an open file dialog, so openDialog() and this can both find something at
// once.
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmMessageBox") && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

// The name is the one Qt gives the line edit in its own widget dialog; a native dialog would have
// no such child.
QLineEdit *nameField(QFileDialog *d)
{
    return d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

// Set by SetUp() for the free functions here, which post to the client but cannot reach the
// fixture's member.
HWND clientWindow;
HWND dialogWindow; // the last dialog's, from its WM_INITDLG

// Runs one act, called from clientProc() or directly by a test. A failed ASSERT_* leaves this
// function only: nextAct() still posts the next step, so the script goes on to End and the dialog
// gets closed.
void act(Act what, MPARAM arg)
{
    // Spare Enters must do no harm. If the Return from Type already closed the dialog, or a
    // message box is up, nothing is pressed, so an Enter meant for the dialog cannot answer the
    // box.
    if (what == Enter) {
        if (QFileDialog *d = openDialog(); d && !openBox())
            QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        return;
    }
    // These go through the window handle saved at WM_INITDLG, the way a program would do it, and
    // not through the Qt dialog.
    if (what == Post || what == Destroy) {
        if (what == Post)
            WinPostMsg(dialogWindow, WM_CLOSE, 0, 0);
        else
            WinDestroyWindow(dialogWindow);
        return;
    }
    if (what == Answer) {
        QMessageBox *box = openBox();
        ASSERT_NE(box, nullptr);
        // Read before the click, which closes the box.
        seen.boxText = box->text().toStdString();
        ULONG answer = LONGFROMMP(arg);
        box->button(answer == MBID_YES  ? QMessageBox::Yes
                    : answer == MBID_NO ? QMessageBox::No
                                        : QMessageBox::Ok)
            ->click();
        return;
    }
    if (what == End) {
        // The box lies over the dialog and has to go first. Posting End again brings a second pass
        // for the dialog below; WM_ACT is used because the script has no further acts by then.
        if (QMessageBox *box = openBox()) {
            ADD_FAILURE() << "a message box was left open";
            box->reject();
            WinPostMsg(clientWindow, WM_ACT, MPFROMLONG(End), 0);
        } else if (QFileDialog *d = openDialog()) {
            ADD_FAILURE() << "the dialog was left open";
            d->reject();
        }
        return;
    }
    QFileDialog *d = openDialog();
    ASSERT_NE(d, nullptr);
    switch (what) {
    case Type:
        for (const char *c = (const char *)arg; *c; c++)
            QTest::keyClick(d->windowHandle(), *c);
        QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        break;
    case Choose:
        // setText() is not typing, so it does not open the completion list that can take the first
        // Enter after Type. One Return is enough here.
        nameField(d)->setText(QString::fromUtf8((const char *)arg));
        QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        break;
    case Key:
        QTest::keyClick(d->windowHandle(), static_cast<Qt::Key>(LONGFROMMP(arg)));
        break;
    case Close:
        d->close();
        break;
    case Active:
        // Keys sent before the window is active could miss the name field. The wait runs the event
        // loop and gives up after a while, which fails the test.
        EXPECT_TRUE(QTest::qWaitFor([d] { return d->isActiveWindow(); }));
        break;
    case Look: {
        seen.looked = true;
        seen.title = d->windowTitle().toStdString();
        QDialogButtonBox *buttons = d->findChild<QDialogButtonBox *>();
        // The button is found by its role because its label is what the tests check.
        for (QAbstractButton *b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                seen.okText = b->text().toStdString();
        seen.directory = d->directory().absolutePath().toStdString();
        seen.name = nameField(d)->text().toStdString();
        seen.geometry = d->geometry();
        seen.modal = d->isModal();
        QWidget *focus = QApplication::focusWidget();
        // Compared with the application's focus widget, so it is true only while the dialog really
        // has the keyboard.
        seen.focusOnName = focus == nameField(d);
        seen.focusInDialog = focus && d->isAncestorOf(focus);
        // A copy of seen as it stands, so a later Look does not overwrite the earlier one.
        looks.push_back(seen);
        break;
    }
    // The acts handled above have already returned.
    default:
        break;
    }
}

using Acts = std::vector<std::pair<Act, MPARAM>>;

// Acts run one after the other: each next one comes after the keys the
// one before put in the queue, inside the message box they may open.
// A script that ended with its dialog leaves a WM_NEXT behind, which the
// next script must not take for its own.
std::deque<std::pair<Act, MPARAM>> script;
// Raised by each play(). If run 4 leaves a WM_NEXT behind, the next play() makes this 5, and the
// old message with its 4 is ignored instead of starting the new script's first act too early.
ULONG scriptRun;

void nextAct(ULONG run)
{
    if (run != scriptRun || script.empty())
        return;
    // The act is copied and taken off before it runs, because act() may dispatch messages itself;
    // a nested call then finds the script already moved on.
    auto [what, arg] = script.front();
    script.pop_front();
    act(what, arg);
    WinPostMsg(clientWindow, WM_NEXT, MPFROMLONG(run), 0);
}

void play(const Acts &acts)
{
    script.assign(acts.begin(), acts.end());
    // Posted and not called, so the first act runs in whatever loop dispatches next. For a modal
    // dialog that is the loop inside WinFileDlg().
    WinPostMsg(clientWindow, WM_NEXT, MPFROMLONG(++scriptRun), 0);
}

MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PING:
        // Counted before the semaphore is posted, so the waiting thread goes on only after its
        // ping has been recorded.
        if (openDialog())
            seen.pingsWhileOpen++;
        DosPostEventSem(static_cast<HEV>(LONGFROMMP(mp1)));
        return 0;
    case WM_ACT:
        act(static_cast<Act>(LONGFROMMP(mp1)), mp2);
        return 0;
    case WM_NEXT:
        nextAct(LONGFROMMP(mp1));
        return 0;
    case WM_CHAR:
        // The client owns the dialogs, so a key the dialog failed to keep to itself would show up
        // here.
        seen.keysAtOwner++;
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// What a dialog procedure sees: the message, the dialog's window pointer,
// and the FILEDLG's result at that moment.
struct DlgSeen {
    // fullFile is a copy, because the FILEDLG may be freed before the test looks.
    ULONG msg;
    void *user;
    void *mp2;
    LONG lReturn;
    std::string fullFile;
};
std::vector<DlgSeen> dlgSeen;
// Frees the FILEDLG once WinDefFileDlgProc has had WM_DESTROY, as the
// program does.
bool freeAtDestroy;

MRESULT EXPENTRY recordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Fetched before WinDefFileDlgProc() runs, so the pointer is at hand for the delete after it.
    PFILEDLG f = (PFILEDLG)WinQueryWindowPtr(hwnd, QWL_USER);
    // A modal WinFileDlg() returns its handle only when the dialog is over; acts that need it
    // while the dialog is open get it from here.
    if (msg == WM_INITDLG)
        dialogWindow = hwnd;
    // Recorded before the default procedure sees the message, so a WM_DESTROY entry shows the
    // result a program's procedure would find on arrival. An lReturn of -1 stands for a missing
    // window pointer.
    if (msg == WM_INITDLG || msg == WM_DESTROY)
        dlgSeen.push_back({msg, f, mp2, f ? f->lReturn : -1, f ? f->szFullFile : ""});
    MRESULT r = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
    // Only for a FILEDLG made with new. Most tests have theirs on the stack and leave the flag
    // off.
    if (msg == WM_DESTROY && freeAtDestroy)
        delete f;
    return r;
}

std::vector<ULONG> dlgMessages()
{
    std::vector<ULONG> out;
    for (const DlgSeen &s : dlgSeen)
        out.push_back(s.msg);
    return out;
}

std::string logged;
// Adds to logged until a test clears it. A single line is cut at 511 characters.
void captureLog(const char *format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    logged += line;
}

// Just the pointer travels in the message, so the string must live until its act has run. Literals
// do; a std::string has to outlast the run of its script.
MPARAM text(const char *s)
{
    return (MPARAM)s;
}

MPARAM key(Qt::Key k)
{
    return MPFROMLONG(k);
}

class FileDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        static BOOL registered =
            WinRegisterClass(hab, "FileDlg Test Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "FileDlg Test Client", "Buddy list",
                                   WS_VISIBLE, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        clientWindow = client;
        WinSetWindowPos(frame, HWND_TOP, 40, 40, 400, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        pmPump(10);
        ASSERT_TRUE(dir.isValid());
        for (const char *name : {"alpha.txt", "beta.txt"})
            ASSERT_TRUE(makeFile(name));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("docs")));
        // These globals outlive the fixture, so each test starts them afresh. scriptRun is left
        // alone on purpose: starting it over could let a WM_NEXT from an earlier test match a new
        // script.
        seen = Seen{};
        looks.clear();
        script.clear();
        dlgSeen.clear();
        dialogWindow = 0;
        freeAtDestroy = false;
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // False if the file cannot be opened or its one byte not written.
    bool makeFile(const std::string &name)
    {
        QFile f(dir.filePath(QString::fromStdString(name)));
        return f.open(QIODevice::WriteOnly) && f.write("x", 1) == 1;
    }

    // Without a name this is the folder with a slash at its end, which as a start value means this
    // folder and no file name.
    std::string path(const std::string &name = "") const
    {
        return dir.path().toStdString() + "/" + name;
    }

    // Builds the FILEDLG by value and keeps the title and button pointers as they are, so those
    // strings must outlive the dialog. Fields not set here are zero.
    static FILEDLG request(ULONG fl, const std::string &start,
                           PCSZ title = "Select the file to send...", PCSZ ok = "Send")
    {
        FILEDLG f;
        memset(&f, 0, sizeof f);
        f.cbSize = sizeof f;
        f.fl = fl;
        f.pszTitle = (PSZ)title;
        f.pszOKButton = (PSZ)ok;
        // Each request goes through the recording procedure, which is how dlgSeen and dialogWindow
        // get filled.
        f.pfnDlgProc = recordingDlgProc;
        snprintf(f.szFullFile, sizeof f.szFullFile, "%s", start.c_str());
        return f;
    }

    // Runs a modal dialog whose loop then meets the given acts, in order,
    // once the dialog is active.
    HWND runModal(FILEDLG *f, Acts acts)
    {
        // acts is a copy, so a case table stays as it was. {Type, Enter, Enter} becomes Active,
        // Type, Enter, Enter, End; End closes a dialog that a failing case left open, which would
        // otherwise block the call for good.
        acts.insert(acts.begin(), {Active, 0});
        acts.push_back({End, 0});
        // Before WinFileDlg(), because that call does not return until the dialog has ended.
        play(acts);
        HWND dlg = WinFileDlg(HWND_DESKTOP, client, f);
        // When the dialog ends early, acts are left over, such as spare Enters and End. They must
        // not run later.
        script.clear();
        return dlg;
    }

    // Plays the acts on an open modeless dialog until it is gone.
    void runModeless(HWND dlg, Acts acts)
    {
        // Active is not added here, so the caller makes the dialog active first.
        acts.push_back({End, 0});
        play(acts);
        pumpUntilGone(dlg);
        script.clear();
    }

    // A modeless dialog, active.
    HWND openModeless(FILEDLG *f)
    {
        HWND dlg = WinFileDlg(HWND_DESKTOP, client, f);
        // Called directly, since a modeless WinFileDlg() has already returned and the dialog is
        // open.
        if (dlg)
            act(Active, 0);
        return dlg;
    }

    // Pumps until the dialog window is gone, with a bound for a broken one.
    static void pumpUntilGone(HWND dlg)
    {
        // After 2000 rounds the loop gives up, and the test's own check of the window fails
        // instead of the run hanging.
        for (int i = 0; i < 2000 && WinIsWindow(0, dlg); i++)
            pmPump(5);
    }

    HWND frame = 0;
    HWND client = 0;
    QTemporaryDir dir;
};

constexpr ULONG sendFile = FDS_OPEN_DIALOG | FDS_CENTER | FDS_PRELOAD_VOLINFO;
// Names neither open nor save-as; a test adds the one it needs.
constexpr ULONG fileRequest = FDS_CENTER | FDS_MODELESS | FDS_ENABLEFILELB;

TEST_F(FileDlgTest, ModalOpenTakesATypedNameAndEnter)
{
    FILEDLG f = request(sendFile, path());
    // Type presses Return once. If that only closes the completion list, the first Enter accepts
    // the name and the second finds no dialog and does nothing.
    HWND dlg = runModal(&f, {{Type, text("alpha.txt")}, {Enter, 0}, {Enter, 0}});
    EXPECT_NE(dlg, 0u);
    // The handle comes back nonzero although its window is already gone: nonzero means that the
    // dialog ran, not that it still exists.
    EXPECT_FALSE(WinIsWindow(0, dlg));
    EXPECT_EQ(f.lReturn, DID_OK);
    EXPECT_EQ(std::string(f.szFullFile), path("alpha.txt"));
    EXPECT_EQ(openDialog(), nullptr);
    ASSERT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    // The result must already be in the FILEDLG when WM_DESTROY arrives, because that is a
    // procedure's last chance to read it.
    EXPECT_EQ(dlgSeen[1].lReturn, DID_OK);
    EXPECT_EQ(dlgSeen[1].fullFile, path("alpha.txt"));
}

TEST_F(FileDlgTest, ModalEndsAsCancelWithFullFileUnchanged)
{
    // Return on an empty name must leave the dialog open, which is why that case still needs
    // Escape. A dialog destroyed by the program counts as cancelled too, with a nonzero handle.
    const struct {
        const char *name;
        Acts acts;
    } cases[] = {
        {"Escape", {{Key, key(Qt::Key_Escape)}}},
        {"Enter with no name, then Escape", {{Choose, text("")}, {Key, key(Qt::Key_Escape)}}},
        {"close button", {{Close, 0}}},
        {"WM_CLOSE", {{Post, 0}}},
        {"destroyed by the program", {{Destroy, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dlgSeen.clear();
        FILEDLG f = request(sendFile, path("beta.txt"));
        HWND dlg = runModal(&f, c.acts);
        EXPECT_NE(dlg, 0u);
        EXPECT_EQ(f.lReturn, DID_CANCEL);
        EXPECT_EQ(std::string(f.szFullFile), path("beta.txt"));
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    }
}

// Tab belongs to the dialog: Qt moves the focus inside it, nothing goes
// to the owner.
TEST_F(FileDlgTest, TabMovesTheFocusInsideTheDialog)
{
    FILEDLG f = request(sendFile, path());
    // The Look before Tab shows that the focus started on the name field, so the second one proves
    // a move.
    runModal(&f, {{Look, 0}, {Key, key(Qt::Key_Tab)}, {Look, 0}, {Key, key(Qt::Key_Escape)}});
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_TRUE(looks[0].focusOnName);
    EXPECT_FALSE(looks[1].focusOnName);
    EXPECT_TRUE(looks[1].focusInDialog);
    EXPECT_EQ(seen.keysAtOwner, 0);
    EXPECT_EQ(f.lReturn, DID_CANCEL);
}

TEST_F(FileDlgTest, ShowsTitleAndOkTextCentredOnTheScreen)
{
    const struct {
        ULONG fl;
        PCSZ title;
        PCSZ ok;
    } cases[] = {
        {sendFile, "Select the file to send...", "Send"},
        {fileRequest | FDS_OPEN_DIALOG, "Open a file for alice@example.org", "Open"},
        {fileRequest | FDS_SAVEAS_DIALOG, "Save incoming file", "Save"},
    };
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        seen = Seen{};
        FILEDLG f = request(c.fl, path(), c.title, c.ok);
        // The modeless branch has to pump until the window is gone: f lives on the stack of this
        // round, and the dialog still uses it up to WM_DESTROY.
        if (c.fl & FDS_MODELESS) {
            HWND dlg = openModeless(&f);
            act(Look, 0);
            WinPostMsg(dlg, WM_CLOSE, 0, 0);
            pumpUntilGone(dlg);
        } else {
            runModal(&f, {{Look, 0}, {Key, key(Qt::Key_Escape)}});
        }
        ASSERT_TRUE(seen.looked);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.okText, c.ok);
        EXPECT_EQ(seen.modal, !(c.fl & FDS_MODELESS));
        // Halving odd sizes can put the centre a pixel off in each direction, hence 2 in all.
        EXPECT_LE((seen.geometry.center() - screenCentre).manhattanLength(), 2);
    }
}

TEST_F(FileDlgTest, StartsInTheFolderWithTheNameOfFullFile)
{
    // "docs" without a slash names an existing folder, so it is opened and the name stays empty,
    // the same as for "docs/". The report does not exist, yet its name must still be offered.
    const struct {
        const char *start;
        ULONG fl;
        const char *folder;
        const char *name;
    } cases[] = {
        {"beta.txt", sendFile, "", "beta.txt"},
        {"docs/", sendFile, "docs", ""},
        {"docs", sendFile, "docs", ""},
        {"docs/report 2.pdf", fileRequest | FDS_SAVEAS_DIALOG, "docs", "report 2.pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        seen = Seen{};
        // FDS_MODELESS is taken out because runModal() relies on WinFileDlg() blocking until the
        // end.
        FILEDLG f = request(c.fl & ~FDS_MODELESS, path(c.start));
        runModal(&f, {{Look, 0}, {Key, key(Qt::Key_Escape)}});
        ASSERT_TRUE(seen.looked);
        // absolutePath() has no slash at its end and path() has one only after an empty name, so
        // both sides are brought to the same form: "docs" compares as the folder, then "docs/".
        EXPECT_EQ(seen.directory + "/", path(c.folder) + (*c.folder ? "/" : ""));
        EXPECT_EQ(seen.name, c.name);
    }
}

// The program's file request: a modeless dialog on a FILEDLG of the heap,
// which its procedure frees after WM_DESTROY.
TEST_F(FileDlgTest, ModelessReturnsAtOnceAndReportsThroughItsProcedure)
{
    int record = 0;
    FILEDLG *f = new FILEDLG(request(fileRequest | FDS_OPEN_DIALOG, path(), "Open", "Open"));
    f->ulUser = (uintptr_t)&record;
    f->usDlgId = 9876;
    // From here on recordingDlgProc() deletes f at WM_DESTROY, so the test must not free it, nor
    // read through it once the dialog has ended.
    freeAtDestroy = true;
    HWND dlg = WinFileDlg(HWND_DESKTOP, client, f);
    ASSERT_NE(dlg, 0u);
    EXPECT_TRUE(WinIsWindow(0, dlg));
    EXPECT_EQ(WinQueryWindowUShort(dlg, QWS_ID), 9876);
    EXPECT_EQ(WinQueryWindowPtr(dlg, QWL_USER), f);
    // WM_INITDLG has been handled by the time the call returns, and WM_DESTROY has not come yet.
    ASSERT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG}));
    EXPECT_EQ(dlgSeen[0].user, f);
    EXPECT_EQ(dlgSeen[0].mp2, f);
    EXPECT_NE(openDialog(), nullptr);

    act(Active, 0);
    runModeless(dlg, {{Type, text("beta.txt")}, {Enter, 0}, {Enter, 0}});
    EXPECT_FALSE(WinIsWindow(0, dlg));
    ASSERT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    // f has been freed by now; its address is compared, not what it pointed to.
    EXPECT_EQ(dlgSeen[1].user, (void *)f);
    EXPECT_EQ(dlgSeen[1].lReturn, DID_OK);
    EXPECT_EQ(dlgSeen[1].fullFile, path("beta.txt"));
    EXPECT_EQ(openDialog(), nullptr);
}

// Thread 1 closes a file request by posting WM_CLOSE to its handle.
TEST_F(FileDlgTest, WmCloseFromAnotherThreadCancelsAModelessDialog)
{
    FILEDLG f = request(fileRequest | FDS_SAVEAS_DIALOG, path("incoming.bin"), "Save", "Save");
    HWND dlg = WinFileDlg(HWND_DESKTOP, client, &f);
    ASSERT_NE(dlg, 0u);
    std::atomic<bool> posted{false};
    std::thread other([dlg, &posted] { posted = WinPostMsg(dlg, WM_CLOSE, 0, 0); });
    // The thread does nothing but post, so joining before any pumping cannot deadlock.
    other.join();
    EXPECT_TRUE(posted.load());
    // f is on this test's stack, so the dialog has to be gone before the test returns.
    pumpUntilGone(dlg);
    EXPECT_FALSE(WinIsWindow(0, dlg));
    ASSERT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    EXPECT_EQ(dlgSeen[1].lReturn, DID_CANCEL);
    EXPECT_EQ(dlgSeen[1].fullFile, path("incoming.bin"));
}

// Thread 1 waits on an event semaphore that a window posts when it gets
// thread 1's message: the open dialog must keep that going.
TEST_F(FileDlgTest, PostedMessagesFlowWhileAModalDialogIsOpen)
{
    constexpr int roundTrips = 100;
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    std::atomic<int> answered{0};
    std::thread other = startRoundTrips(
        {client, WM_PING, roundTrips, WM_ACT, MPFROMLONG(Key), MPFROMLONG(Qt::Key_Escape)}, hev, &answered);
    FILEDLG f = request(sendFile, path());
    HWND dlg = WinFileDlg(HWND_DESKTOP, client, &f);
    other.join();
    EXPECT_NE(dlg, 0u);
    EXPECT_EQ(answered.load(), roundTrips);
    EXPECT_EQ(seen.pingsWhileOpen, roundTrips);
    EXPECT_EQ(f.lReturn, DID_CANCEL);
    DosCloseEventSem(hev);
}

// Save-as asks before replacing a file; No keeps the dialog open.
TEST_F(FileDlgTest, SaveAsAsksBeforeReplacing)
{
    // After No the dialog is still open, so that case needs Escape to end, and the FILEDLG keeps
    // its start name.
    const struct {
        const char *name;
        Acts acts;
        LONG lReturn;
        const char *fullFile;
        bool asked;
    } cases[] = {
        {"a new file", {{Choose, text("gamma.txt")}}, DID_OK, "gamma.txt", false},
        {"replaced", {{Choose, text("alpha.txt")}, {Answer, MPFROMLONG(MBID_YES)}}, DID_OK,
         "alpha.txt", true},
        {"not replaced",
         {{Choose, text("alpha.txt")}, {Answer, MPFROMLONG(MBID_NO)}, {Key, key(Qt::Key_Escape)}},
         DID_CANCEL, "start.txt", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen{};
        FILEDLG f = request(FDS_SAVEAS_DIALOG | FDS_CENTER, path("start.txt"), "Save", "Save");
        runModal(&f, c.acts);
        EXPECT_EQ(f.lReturn, c.lReturn);
        EXPECT_EQ(std::string(f.szFullFile), path(c.fullFile));
        // A case that asks nothing leaves boxText empty, so the search finds nothing and gives
        // false, as asked expects.
        EXPECT_EQ(seen.boxText.find("alpha.txt") != std::string::npos, c.asked);
        EXPECT_EQ(openBox(), nullptr);
    }
}

// Enter on a missing name says so and keeps the dialog open.
TEST_F(FileDlgTest, OpenTakesExistingFilesOnly)
{
    FILEDLG f = request(sendFile, path());
    runModal(&f, {{Choose, text("missing.txt")},
                  {Answer, MPFROMLONG(MBID_OK)},
                  {Look, 0},
                  {Key, key(Qt::Key_Escape)}});
    // The Look comes after the box was answered, so it proves that the dialog outlived the
    // message.
    EXPECT_TRUE(seen.looked);
    EXPECT_NE(seen.boxText.find("missing.txt"), std::string::npos);
    EXPECT_EQ(f.lReturn, DID_CANCEL);
    EXPECT_EQ(std::string(f.szFullFile), path());
}

// A path that does not fit szFullFile is refused, never cut: a cut path
// names another file.
TEST_F(FileDlgTest, APathLongerThanFullFileIsRefused)
{
    // One length on each side of the limit: 259 characters and the zero fill the 260 bytes
    // exactly, 260 characters need one byte more.
    const struct {
        size_t length;
        bool fits;
    } cases[] = {{CCHMAXPATH - 1, true}, {CCHMAXPATH, false}};
    pmSetLogFunction(captureLog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        seen = Seen{};
        logged.clear();
        // path() already counts the slash, so folder and name together come to exactly c.length.
        // The file is really created, because a missing one would be refused for another reason.
        std::string name(c.length - path().size(), 'n');
        ASSERT_TRUE(makeFile(name));
        ASSERT_EQ(path(name).size(), c.length);
        FILEDLG f = request(sendFile, path());
        Acts acts = {{Choose, text(name.c_str())}};
        // A refused path brings a message box first; the Look after it then shows whether the
        // dialog is still there.
        if (!c.fits)
            acts.insert(acts.end(), {{Answer, MPFROMLONG(MBID_OK)}, {Look, 0},
                                     {Key, key(Qt::Key_Escape)}});
        runModal(&f, acts);
        if (c.fits) {
            EXPECT_EQ(f.lReturn, DID_OK);
            EXPECT_EQ(std::string(f.szFullFile), path(name));
        } else {
            EXPECT_TRUE(seen.looked); // still open after the message
            EXPECT_EQ(f.lReturn, DID_CANCEL);
            EXPECT_EQ(std::string(f.szFullFile), path());
            EXPECT_NE(logged.find("does not fit"), std::string::npos);
        }
    }
    pmSetLogFunction(nullptr);
}

// The window manager focuses the dialog's window; typing must still reach
// the field the user left.
TEST_F(FileDlgTest, TypingWorksAfterTheFocusLeftAndCameBack)
{
    FILEDLG f = request(fileRequest | FDS_OPEN_DIALOG, path(), "Open", "Open");
    HWND dlg = openModeless(&f);
    ASSERT_NE(dlg, 0u);
    // The focus goes to the client and back to the dialog's window, not to its name field. Pumping
    // after each step lets the change take effect before the next.
    WinSetFocus(HWND_DESKTOP, client);
    pmPump(20);
    WinSetFocus(HWND_DESKTOP, dlg);
    pmPump(20);
    runModeless(dlg, {{Type, text("alpha.txt")}, {Enter, 0}, {Enter, 0}});
    ASSERT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    EXPECT_EQ(dlgSeen[1].lReturn, DID_OK);
    EXPECT_EQ(dlgSeen[1].fullFile, path("alpha.txt"));
}

TEST_F(FileDlgTest, QuitWhileModalEndsTheDialogAsCancelAndReachesTheOuterLoop)
{
    FILEDLG f = request(sendFile, path("alpha.txt"));
    // Queued before the dialog exists and ahead of WM_QUIT, so the Look runs in the dialog's own
    // loop and proves that the dialog was up when the quit came.
    WinPostMsg(client, WM_ACT, MPFROMLONG(Look), 0);
    WinPostMsg(0, WM_QUIT, 0, 0);
    HWND dlg = WinFileDlg(HWND_DESKTOP, client, &f);
    EXPECT_NE(dlg, 0u);
    EXPECT_TRUE(seen.looked);
    EXPECT_FALSE(WinIsWindow(0, dlg));
    EXPECT_EQ(dlgMessages(), (std::vector<ULONG>{WM_INITDLG, WM_DESTROY}));
    EXPECT_EQ(f.lReturn, DID_CANCEL);
    EXPECT_EQ(openDialog(), nullptr);
    QMSG q;
    // WinGetMsg() returns FALSE for WM_QUIT. The dialog's loop has met the message already, so it
    // must be there again for the program's main loop, which would otherwise keep running.
    EXPECT_FALSE(WinGetMsg(pmTestHab(), &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
}

TEST_F(FileDlgTest, NoDialogWithoutAWholeFileDlg)
{
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, client, nullptr), 0u);
    FILEDLG f = request(sendFile, path());
    // A single byte too few is refused, and the empty dlgSeen shows that the dialog procedure was
    // not called for either request.
    f.cbSize = sizeof f - 1;
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, client, &f), 0u);
    EXPECT_TRUE(dlgSeen.empty());
    EXPECT_EQ(openDialog(), nullptr);
}

} // namespace
