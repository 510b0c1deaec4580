/* The request windows under real input: what they show, what each answer
 * sends through the channel, which callback thread 1's dispatcher then
 * calls with what, and that the record goes with its window. The test is
 * thread 1 as far as the channel goes: it reads the far end of a real
 * socket pair and runs the real dispatcher on it. */
#include "internal.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"
#include "guienv.h"

#include "bridge.h"
#include "debug.h"
#include "ipc.h"
#include "liveblocks.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmbutton.h"
#include "pmfiledlg.h"
#include "ui.h"
#include "windowstacks.h"
#include "sessionwin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

/* [SECTION] Fixture */


::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

/* What libpurple's callbacks received on "thread 1". */
struct Call {
    // The name the callback gives itself, which tells the callbacks apart.
    std::string which;
    void *data;
    // The action's index; input callbacks have none and record 0.
    int index;
    std::string text;
};
// Filled only while runThread1 runs the dispatcher, so a test has to settle before it looks here.
std::vector<Call> calls;

// The three action callbacks differ only in the name they record, so a mix-up between buttons
// shows even when the index is right.
void actionOne(void *data, int index) { calls.push_back({"one", data, index, ""}); }
void actionTwo(void *data, int index) { calls.push_back({"two", data, index, ""}); }
void actionThree(void *data, int index) { calls.push_back({"three", data, index, ""}); }
void inputOk(void *data, const char *text) { calls.push_back({"ok", data, 0, text}); }
void inputCancel(void *data, const char *text) { calls.push_back({"cancel", data, 0, text}); }

/* One command as it crossed the channel: its code and its first words. */
struct Sent {
    ULONG code;
    // The first words after the command's head. Words that the command does not have stay 0.
    uintptr_t words[4];
};
std::vector<Sent> sent;
// What the dispatcher printed, kept so that a test can check that typed text does not appear in
// it.
std::string dispatchLog;

/* Runs what the GUI wrote through the dispatcher, as thread 1 would. */
void runThread1()
{
    for (;;) {
        // A timeout of 0 makes this a plain question. The loop handles one command per round and
        // returns when the channel is empty, so it never blocks the GUI.
        pollfd p = {ipc_socks[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return;
        unsigned char head[IPC_HEAD_SIZE + 4 * sizeof(uintptr_t)] = {};
        // Only peeks: the command stays in the socket, and the dispatcher below reads it whole.
        ssize_t got = recv(ipc_socks[0], head, sizeof head, MSG_PEEK);
        // A fatal failure here leaves only runThread1; the test goes on and fails at its own
        // checks.
        ASSERT_GE(got, (ssize_t)IPC_HEAD_SIZE);
        Sent s = {};
        memcpy(&s.code, head, sizeof s.code);
        // The buffer ends four words after the head, so the copy cannot run past words; anything
        // longer is cut in the record but not for the dispatcher.
        memcpy(s.words, head + IPC_HEAD_SIZE, (size_t)got - IPC_HEAD_SIZE);
        sent.push_back(s);
        // Each capture has to be ended before the next begins, because googletest allows only one
        // at a time. That is why it encloses a single command.
        testing::internal::CaptureStdout();
        plv_communicate_to_thread1(NULL, ipc_socks[0], PURPLE_INPUT_READ);
        dispatchLog += testing::internal::GetCapturedStdout();
    }
}

void settle(int ms = 80)
{
    // Runs the window messages and thread 1's side in turn on this one thread, so an answer can
    // cross the channel and reach its callback within the call.
    pmPumpWith(ms, runThread1);
}

template <class F>
bool settleUntil(F done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before any waiting and once more at the end. Since the time is
    // checked between steps of 20 ms, the limit can be overrun by about one step.
    while (!done() && t.elapsed() < ms)
        settle(20);
    return done();
}

char *copy(const char *text)
{
    // Uses the checked allocator because the record's strings are freed with the record and
    // counted by liveBlocks. NULL stays NULL, which lets tests leave a text out.
    return text ? (char *)checkedStrdup(text) : NULL;
}

/* A record as thread 1's request operations make it. */
BundleOfJoy *newBundle(const char *title)
{
    // Zeroed, so any field that a test does not set reads as absent, 0 or FALSE.
    BundleOfJoy *b = (BundleOfJoy *)checkedCalloc(1, sizeof(BundleOfJoy));
    b->title = copy(title);
    // Created unposted; openRequest checks that opening the window posts it, and closes it.
    EXPECT_EQ(DosCreateEventSem(NULL, &b->done_sem, 0, FALSE), 0u);
    return b;
}

const char *const actionLabels[3] = {"Allow", "Deny", "Later"};
// Only its address matters: it must come back unchanged in the callback.
int userData;

// count can be at most 3, the size of the label and callback tables. With 0 both arrays stay NULL.
BundleOfJoy *actionBundle(ULONG count, ULONG defaultAction)
{
    BundleOfJoy *b = newBundle("Authorise");
    b->primary = copy("bob wants to add you");
    b->secondary = copy("Hello, it is Bob.");
    b->who = copy("bob@localhost");
    b->user_data = &userData;
    b->action_count = count;
    b->default_action = defaultAction;
    static const RequestCallback callbacks[3] = {(RequestCallback)actionOne,
                                                 (RequestCallback)actionTwo,
                                                 (RequestCallback)actionThree};
    if (count) {
        // The array is an allocated block that goes with the record, while the labels put into it
        // are constants and must not be freed.
        b->action_labels = (const char **)checkedCalloc(count, sizeof(const char *));
        b->action_callbacks = (RequestCallback *)checkedCalloc(count, sizeof(RequestCallback));
        for (ULONG i = 0; i < count; i++) {
            b->action_labels[i] = actionLabels[i];
            b->action_callbacks[i] = callbacks[i];
        }
    }
    return b;
}

BundleOfJoy *inputBundle(BOOL masked)
{
    BundleOfJoy *b = newBundle("Enter a word");
    b->primary = copy("Which word?");
    b->secondary = copy("Any word will do.");
    // Already in the field when the window opens, so the answers are expected to begin with "pre".
    b->default_value = copy("pre");
    b->ok_text = copy("OK");
    b->cancel_text = copy("Cancel");
    b->masked = masked;
    b->ok_cb = (RequestCallback)inputOk;
    b->cancel_cb = (RequestCallback)inputCancel;
    b->user_data = &userData;
    return b;
}

/* Runs the session manager's handling and checks the handshake: the
 * handle stored, then done_sem posted, the semaphore closed here as thread
 * 1 closes its own copy. */
template <class Open>
HWND openRequest(BundleOfJoy *b, Open open)
{
    // Semaphore and user data are read out first, because the record belongs to the window once
    // open has been called and may not be touched afterwards.
    HEV done = b->done_sem;
    void *data = b->user_data;
    // A value that open would not store, so that a result never written differs from 0, a window
    // that could not be made.
    HWND result = (HWND)-1;
    open(b, &result);
    /* As the bridge does once a request's window is open. */
    ipcRequestOpened((void *)result, data);
    // A timeout of 0 only asks: the semaphore has to be posted already when open returns.
    EXPECT_EQ(DosWaitEventSem(done, 0), 0u) << "done_sem was not posted";
    DosCloseEventSem(done);
    EXPECT_NE(result, (HWND)-1);
    settle(50);
    return result;
}

void type(HWND field, const std::string &text)
{
    // Keys go to the window and from there to the widget with the focus, so the field must have
    // been given the focus before.
    for (char ch : text)
        QTest::keyClick(windowOf(field), ch);
}

QFileDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("pmFileDialog") && w->isVisible())
            return qobject_cast<QFileDialog *>(w);
    return nullptr;
}

bool quitPosted()
{
    QMSG q;
    // PM_NOREMOVE leaves a quit message in the queue, so looking for it changes nothing.
    return WinPeekMsg(pmTestHab(), &q, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

class Request : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        sent.clear();
        dispatchLog.clear();
        // The level that TearDown compares with, taken before the test makes its first record.
        before = liveBlocks();
    }
    void TearDown() override
    {
        // Lets commands and destroyed windows finish first; blocks still on their way to being
        // freed would otherwise count as leaked.
        settle(30);
        EXPECT_EQ(liveBlocks(), before) << "the record or its window's list was not freed";
        EXPECT_FALSE(quitPosted()) << "a request window ended the program";
    }
    LONG before = 0;
};

/* [SECTION] Action windows */

TEST_F(Request, ThreeActionsShareTheRowAndTheSecondSendsIndexOne)
{
    // Action 1 is the default, so that a window which simply marks the first button would fail.
    HWND frame = openRequest(actionBundle(3, 1), createPurpleRequestAction);
    ASSERT_NE(frame, 0u);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(windowText(frame), "Authorise");
    EXPECT_EQ(windowText(frameControl(frame, 1)), "bob wants to add you");
    EXPECT_EQ(windowText(frameControl(frame, 2)), "Hello, it is Bob.");
    HWND row = frameControl(frame, 3);
    RECTL rowRect;
    WinQueryWindowRect(row, &rowRect);
    LONG rowWidth = rowRect.xRight - rowRect.xLeft;
    // The buttons' ids follow the row's: action i has id 4 + i, here 4, 5 and 6.
    for (USHORT i = 0; i < 3; i++) {
        HWND button = frameControl(frame, 4 + i);
        ASSERT_NE(button, 0u);
        SCOPED_TRACE(actionLabels[i]);
        EXPECT_EQ(windowText(button), actionLabels[i]);
        SWP swp;
        WinQueryWindowPos(button, &swp);
        // Each button is 33 percent of the row, give or take 2 pixels: in a row of 300 it would be
        // 99 wide.
        EXPECT_NEAR(swp.cx, rowWidth * 33 / 100, 2) << "a third of the row";
        bool isDefault = WinQueryWindowULong(button, QWL_STYLE) & BS_DEFAULT;
        EXPECT_EQ(isDefault, i == 1);
    }

    // Starts at the last button so that one Tab has to wrap round to the first; Back-Tab then has
    // to wrap the other way.
    WinSetFocus(HWND_DESKTOP, frameControl(frame, 6));
    QTest::keyClick(windowOf(frameControl(frame, 6)), Qt::Key_Tab);
    settle(30);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), frameControl(frame, 4)) << "Tab from the last button";
    QTest::keyClick(windowOf(frameControl(frame, 4)), Qt::Key_Backtab, Qt::ShiftModifier);
    settle(30);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), frameControl(frame, 6)) << "Back-Tab from the first";

    click(frameControl(frame, 5));
    // The callback is the last step of the answer, so once it has come the window and the command
    // can be checked without more waiting.
    ASSERT_TRUE(settleUntil([&] { return !calls.empty(); }));
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].which, "two");
    EXPECT_EQ(calls[0].data, &userData);
    EXPECT_EQ(calls[0].index, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, (ULONG)IPC_EXEC_ACTION_CALLBACK);
    // For an action command the window's handle is the fourth word.
    EXPECT_EQ(sent[0].words[3], (uintptr_t)frame) << "libpurple is told which request closed";
}

TEST_F(Request, EachActionButtonSendsItsOwnCallbackAndIndex)
{
    static const char *const expected[3] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Emptied for each button, or the wait below would be satisfied by the previous round's
        // call.
        calls.clear();
        HWND frame = openRequest(actionBundle(3, 0), createPurpleRequestAction);
        click(frameControl(frame, (USHORT)(4 + i)));
        ASSERT_TRUE(settleUntil([&] { return !calls.empty(); }));
        EXPECT_EQ(calls[0].which, expected[i]);
        EXPECT_EQ(calls[0].index, i);
        EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    }
}

TEST_F(Request, NoActionsShowsTheTextsAndAnEmptyRow)
{
    HWND frame = openRequest(actionBundle(0, 0), createPurpleRequestAction);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frameControl(frame, 1)), "bob wants to add you");
    EXPECT_NE(frameControl(frame, 3), 0u);
    // No control may take the first button's id when there are no actions.
    EXPECT_EQ(frameControl(frame, 4), 0u);
    // There is no button to answer with, so the test destroys the window itself; TearDown then
    // checks that this alone frees the record.
    WinDestroyWindow(frame);
}

/* [SECTION] Texts from libpurple */

QAbstractButton *buttonWidget(HWND button)
{
    // Gives null when the control is not a button.
    return qobject_cast<QAbstractButton *>(pmWidget(button));
}

TEST_F(Request, ButtonLabelsTakeThisSystemsMnemonicMarks)
{
    // Three ways of marking a mnemonic meet here: libpurple writes "_", the window text "~" and Qt
    // "&". A doubled mark stands for the character itself, so "Fish & _Chips" becomes "Fish &
    // ~Chips" and is shown as "Fish && &Chips". In "_~home" the mark falls on a tilde, which is
    // kept as a plain character without a mnemonic; a "_" at the end stays as it is.
    const struct {
        const char *given; /* as libpurple writes it */
        const char *text;  /* the button's window text */
        const char *shown; /* what the button shows, in Qt's marking */
    } cases[] = {
        {"_Accept", "~Accept", "&Accept"},
        {"Save _As", "Save ~As", "Save &As"},
        {"snake__case", "snake_case", "snake_case"},
        {"__init__", "_init_", "_init_"},
        {"~/Downloads", "~~/Downloads", "~/Downloads"},
        {"_~home", "~~home", "~home"},
        {"End_", "End_", "End_"},
        {"Fish & _Chips", "Fish & ~Chips", "Fish && &Chips"},
        {"Plain", "Plain", "Plain"},
        {"", "", ""},
    };
    // Ten cases, so the buttons have the ids 4 to 13.
    const ULONG n = sizeof cases / sizeof cases[0];
    BundleOfJoy *b = newBundle("Labels");
    b->action_count = n;
    b->action_labels = (const char **)checkedCalloc(n, sizeof(const char *));
    b->action_callbacks = (RequestCallback *)checkedCalloc(n, sizeof(RequestCallback));
    for (ULONG i = 0; i < n; i++) {
        b->action_labels[i] = cases[i].given;
        // No button is pressed here; the callback only fills its place.
        b->action_callbacks[i] = (RequestCallback)actionOne;
    }
    HWND frame = openRequest(b, createPurpleRequestAction);
    ASSERT_NE(frame, 0u);
    for (ULONG i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].given);
        HWND button = frameControl(frame, (USHORT)(4 + i));
        ASSERT_NE(button, 0u);
        EXPECT_EQ(windowText(button), cases[i].text);
        ASSERT_NE(buttonWidget(button), nullptr);
        EXPECT_EQ(buttonWidget(button)->text().toStdString(), cases[i].shown);
    }
    WinDestroyWindow(frame);
}

TEST_F(Request, InputButtonsShowTheirMnemonic)
{
    BundleOfJoy *b = inputBundle(FALSE);
    // The builder's texts are freed before they are replaced, or TearDown would count them as
    // leaked.
    checkedFree(b->ok_text);
    checkedFree(b->cancel_text);
    b->ok_text = copy("_Send");
    b->cancel_text = copy("_Cancel");
    HWND frame = openRequest(b, createPurpleRequestInput);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(buttonWidget(frameControl(frame, 5))->text().toStdString(), "&Send");
    EXPECT_EQ(buttonWidget(frameControl(frame, 6))->text().toStdString(), "&Cancel");
    WinDestroyWindow(frame);
}

TEST_F(Request, AWindowWithoutTitleIsNamedAfterItsQuestion)
{
    // The title is used if there is one, then the question, then the program's name. An empty text
    // has to count as absent, just as NULL does.
    const struct {
        const char *title;
        const char *primary;
        const char *shown;
    } cases[] = {
        {"Authorise", "bob wants to add you", "Authorise"},
        {NULL, "alice wants to send you notes.txt (2 KB)", "alice wants to send you notes.txt (2 KB)"},
        {"", "Which word?", "Which word?"},
        {NULL, NULL, PARLOVI_UI},
        {"", "", PARLOVI_UI},
    };
    for (const auto &c : cases) {
        // Both kinds of window go through the same cases, since each is built by its own function.
        for (bool input : {false, true}) {
            SCOPED_TRACE(std::string(c.shown) + (input ? " (input)" : " (action)"));
            BundleOfJoy *b = input ? inputBundle(FALSE) : actionBundle(2, 0);
            checkedFree(b->title);
            checkedFree(b->primary);
            b->title = copy(c.title);
            b->primary = copy(c.primary);
            HWND frame =
                openRequest(b, input ? createPurpleRequestInput : createPurpleRequestAction);
            ASSERT_NE(frame, 0u);
            EXPECT_EQ(windowText(frame), c.shown);
            // The window text and the title of the Qt window are separate, so both are checked.
            EXPECT_EQ(windowOf(frame)->title().toStdString(), c.shown);
            WinDestroyWindow(frame);
        }
    }
}

/* [SECTION] Input windows */

enum Answer { OK_BUTTON, ENTER_IN_FIELD, CANCEL_BUTTON };

struct InputCase {
    // Names the test and is also part of the text typed in it.
    const char *name;
    BOOL masked;
    Answer answer;
    // The name that the expected callback records in Call::which.
    const char *callback;
};

class RequestInput : public Request, public ::testing::WithParamInterface<InputCase> {};

TEST_P(RequestInput, AnswerSendsTheTypedTextToItsCallback)
{
    const InputCase &c = GetParam();
    HWND frame = openRequest(inputBundle(c.masked), createPurpleRequestInput);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frame), "Enter a word");
    EXPECT_EQ(windowText(frameControl(frame, 1)), "Which word?");
    EXPECT_EQ(windowText(frameControl(frame, 5)), "OK");
    EXPECT_EQ(windowText(frameControl(frame, 6)), "Cancel");
    HWND field = frameControl(frame, 3);
    QLineEdit *edit = static_cast<QLineEdit *>(pmWidget(field));
    EXPECT_EQ(edit->echoMode(), c.masked ? QLineEdit::Password : QLineEdit::Normal);
    EXPECT_EQ(windowText(field), "pre");
    WinSetFocus(HWND_DESKTOP, field);
    // Puts the cursor behind the default text, so that the typed text is added after it.
    QTest::keyClick(windowOf(field), Qt::Key_End);
    // Unusual enough not to turn up in the dispatcher's output by chance. For "plainOk" the typed
    // text is "Zq7plainOk" and the field then holds "preZq7plainOk".
    std::string typed = std::string("Zq7") + c.name;
    type(field, typed);
    settle(30);
    EXPECT_EQ(windowText(field), "pre" + typed);
    // Enter in the field has to answer like the OK button.
    if (c.answer == ENTER_IN_FIELD)
        QTest::keyClick(windowOf(field), Qt::Key_Return);
    else
        click(frameControl(frame, c.answer == OK_BUTTON ? 5 : 6));
    ASSERT_TRUE(settleUntil([&] { return !calls.empty(); }));
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].which, c.callback);
    EXPECT_EQ(calls[0].data, &userData);
    // The text is sent with a cancel too, so this holds for each of the cases.
    EXPECT_EQ(calls[0].text, "pre" + typed);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, (ULONG)IPC_EXEC_INPUT_CALLBACK);
    // An input command has the handle as its third word, where an action command has it as its
    // fourth.
    EXPECT_EQ(sent[0].words[2], (uintptr_t)frame);
    // Holds for plain fields as well as masked ones: what a user types must not end up in the
    // program's output.
    EXPECT_EQ(dispatchLog.find(typed), std::string::npos) << "the text was logged: " << dispatchLog;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RequestInput,
    ::testing::Values(InputCase{"plainOk", FALSE, OK_BUTTON, "ok"},
                      InputCase{"plainEnter", FALSE, ENTER_IN_FIELD, "ok"},
                      InputCase{"plainCancel", FALSE, CANCEL_BUTTON, "cancel"},
                      InputCase{"maskedOk", TRUE, OK_BUTTON, "ok"},
                      InputCase{"maskedEnter", TRUE, ENTER_IN_FIELD, "ok"},
                      InputCase{"maskedCancel", TRUE, CANCEL_BUTTON, "cancel"}),
    [](const auto &info) { return std::string(info.param.name); });

/* [SECTION] File dialogs */

struct FileCalls {
    std::vector<std::string> ok, cancel;
};
// Request::SetUp does not empty this, so a test that reads it outside RequestFile has to do so
// itself.
FileCalls fileCalls;
void fileOk(void *, const char *path) { fileCalls.ok.push_back(path); }
void fileCancel(void *, const char *path) { fileCalls.cancel.push_back(path); }

BundleOfJoy *fileBundle(const std::string &name)
{
    BundleOfJoy *b = newBundle("Save the offered file");
    // A full path: the dialog takes both its folder and its suggested name from it.
    b->filename = copy(name.c_str());
    b->savedialog = TRUE;
    b->ok_cb = (RequestCallback)fileOk;
    b->cancel_cb = (RequestCallback)fileCancel;
    b->user_data = &userData;
    return b;
}

class RequestFile : public Request {
protected:
    void SetUp() override
    {
        // The base runs first and takes its count of blocks before this fixture does anything of
        // its own.
        Request::SetUp();
        fileCalls = {};
        dir = makeUserDir("request");
    }
    void TearDown() override
    {
        // The base's checks run while the folder still exists, since the dialog may use it until
        // it is gone.
        Request::TearDown();
        std::string rm = "rm -rf " + dir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    HWND open(const std::string &name)
    {
        return openRequest(fileBundle(name), [](BundleOfJoy *b, HWND *r) {
            createPurpleRequestFile(HWND_DESKTOP, b, r);
        });
    }
    std::string dir;
};

TEST_F(RequestFile, SaveDialogChosenSendsOkWithThePath)
{
    HWND dialog = open(dir + "/offered.bin");
    ASSERT_NE(dialog, 0u);
    QFileDialog *d = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (d = openDialog()) != nullptr; }));
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->windowTitle().toStdString(), "Save the offered file");
    QDialogButtonBox *buttons = d->findChild<QDialogButtonBox *>();
    std::string okText;
    // The button is found by its role, because its text is what is being checked.
    for (QAbstractButton *b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
            okText = b->text().toStdString();
    EXPECT_EQ(okText, "Save");
    QLineEdit *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The field shows the name alone; the folder part of the path became the dialog's folder.
    EXPECT_EQ(name->text().toStdString(), "offered.bin");
    name->clear();
    for (char ch : std::string("chosen.bin"))
        QTest::keyClick(d->windowHandle(), ch);
    QTest::keyClick(d->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return !fileCalls.ok.empty(); }));
    // The typed name had no folder, so the path sent has to be completed with the one the dialog
    // started in.
    EXPECT_EQ(fileCalls.ok, std::vector<std::string>{dir + "/chosen.bin"});
    EXPECT_TRUE(fileCalls.cancel.empty());
    EXPECT_FALSE(WinIsWindow(pmTestHab(), dialog));
}

TEST_F(RequestFile, AFolderDialogListsFoldersAndSendsTheChosenOne)
{
    ASSERT_EQ(mkdir((dir + "/inbox").c_str(), 0700), 0);
    BundleOfJoy *b = fileBundle(dir + "/");
    // With the slash at the end the path names only a folder to start in and suggests no file.
    b->savedialog = FALSE;
    HWND dialog = openRequest(b, [](BundleOfJoy *b, HWND *r) {
        createPurpleRequestFolder(HWND_DESKTOP, b, r);
    });
    ASSERT_NE(dialog, 0u);
    QFileDialog *d = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (d = openDialog()) != nullptr; }));
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
    QDialogButtonBox *buttons = d->findChild<QDialogButtonBox *>();
    std::string okText;
    for (QAbstractButton *button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            okText = button->text().toStdString();
    EXPECT_EQ(okText, "Choose");
    QLineEdit *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The focus is set here so that the keys below land in the name field and not in the list of
    // folders.
    name->setFocus();
    for (char ch : std::string("inbox"))
        QTest::keyClick(d->windowHandle(), ch);
    QTest::keyClick(d->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return !fileCalls.ok.empty(); }));
    EXPECT_EQ(fileCalls.ok, std::vector<std::string>{dir + "/inbox"});
    EXPECT_FALSE(WinIsWindow(pmTestHab(), dialog));
}

TEST_F(RequestFile, SaveDialogCancelledSendsCancel)
{
    HWND dialog = open(dir + "/offered.bin");
    QFileDialog *d = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (d = openDialog()) != nullptr; }));
    QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return !fileCalls.cancel.empty(); }));
    EXPECT_TRUE(fileCalls.ok.empty());
    // A cancel sends the path that the dialog was opened with, not an empty one.
    EXPECT_EQ(fileCalls.cancel, std::vector<std::string>{dir + "/offered.bin"});
    EXPECT_FALSE(WinIsWindow(pmTestHab(), dialog));
}

TEST_F(RequestFile, ADialogWithoutTitleIsNamedAfterItsKind)
{
    for (const char *title : {(const char *)NULL, ""}) {
        SCOPED_TRACE(title ? "empty" : "null");
        // Emptied for each round, or the second wait would end at once on the first round's
        // cancel.
        fileCalls = {};
        BundleOfJoy *b = fileBundle(dir + "/offered.bin");
        checkedFree(b->title);
        b->title = copy(title);
        HWND dialog = openRequest(b, [](BundleOfJoy *r, HWND *h) {
            createPurpleRequestFile(HWND_DESKTOP, r, h);
        });
        ASSERT_NE(dialog, 0u);
        QFileDialog *d = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (d = openDialog()) != nullptr; }));
        EXPECT_FALSE(d->windowTitle().isEmpty());
        QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(settleUntil([&] { return !fileCalls.cancel.empty(); }));
    }
}

TEST_F(RequestFile, ANameLongerThanTheFieldStartsCutToFit)
{
    // 300 characters are more than the dialog's path field holds, whatever the folder's length.
    std::string name = dir + "/" + std::string(300, 'n');
    HWND dialog = open(name);
    FILEDLG *f = (FILEDLG *)WinQueryWindowPtr(dialog, QWL_USER);
    ASSERT_NE(f, nullptr);
    // One place is kept for the terminating zero: with CCHMAXPATH at 260 the first 259 characters
    // remain.
    EXPECT_EQ(std::string(f->szFullFile), name.substr(0, CCHMAXPATH - 1));
    // The field is read before this, because the dialog's data goes with its window. The close is
    // answered as a cancel, which ends the test without a file.
    WinPostMsg(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(settleUntil([&] { return !fileCalls.cancel.empty(); }));
}

/* [SECTION] Closing */

enum Kind { INPUT, ACTION, FILE_REQUEST };

// Opens one window of the given kind, so that the tests on closing can run the same steps for all
// three.
HWND openKind(Kind kind)
{
    if (kind == INPUT)
        return openRequest(inputBundle(FALSE), createPurpleRequestInput);
    if (kind == ACTION)
        return openRequest(actionBundle(3, 0), createPurpleRequestAction);
    return openRequest(fileBundle("/tmp/offered.bin"), [](BundleOfJoy *b, HWND *r) {
        createPurpleRequestFile(HWND_DESKTOP, b, r);
    });
}

struct CloseCase {
    const char *name;
    Kind kind;
    ULONG code;        /* what the close sends */
    const char *which; /* the callback it reaches, "" for none */
};

class RequestClosedFromFrame : public Request, public ::testing::WithParamInterface<CloseCase> {
};

TEST_P(RequestClosedFromFrame, AnswersAsCancelAndClosesOnlyThatWindow)
{
    const CloseCase &c = GetParam();
    fileCalls = {};
    // A bystander that has to outlive the close; it is opened first and destroyed by the test.
    HWND other = openRequest(actionBundle(2, 0), createPurpleRequestAction);
    HWND window = openKind(c.kind);
    ASSERT_NE(window, 0u);
    // Closes the Qt window as the window manager would, without touching a button.
    windowOf(window)->close();
    ASSERT_TRUE(settleUntil([&] { return !WinIsWindow(pmTestHab(), window); }));
    // Time for a second, unwanted command to arrive before they are counted.
    settle(50);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, c.code);
    if (c.kind == ACTION) {
        // An action window has no cancel callback, so the command carries none and only reports
        // the closed window.
        EXPECT_EQ(sent[0].words[0], 0u) << "no action";
        EXPECT_EQ(sent[0].words[3], (uintptr_t)window) << "libpurple is told it is closed";
        EXPECT_TRUE(calls.empty());
    } else if (c.kind == INPUT) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].which, c.which);
        // The untouched default goes with the cancel.
        EXPECT_EQ(calls[0].text, "pre");
    } else {
        EXPECT_EQ(fileCalls.cancel, std::vector<std::string>{"/tmp/offered.bin"});
    }
    EXPECT_TRUE(WinIsWindow(pmTestHab(), other)) << "another request window went too";
    WinDestroyWindow(other);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RequestClosedFromFrame,
                         ::testing::Values(CloseCase{"input", INPUT, IPC_EXEC_INPUT_CALLBACK,
                                                     "cancel"},
                                           CloseCase{"action", ACTION, IPC_EXEC_ACTION_CALLBACK,
                                                     ""},
                                           CloseCase{"file", FILE_REQUEST,
                                                     IPC_EXEC_FILE_CALLBACK, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

class RequestWithdrawn : public Request, public ::testing::WithParamInterface<Kind> {};

TEST_P(RequestWithdrawn, CloseRequestDestroysWithoutAnswerAndADeadHandleIsIgnored)
{
    fileCalls = {};
    HWND window = openKind(GetParam());
    ASSERT_NE(window, 0u);
    // The request type is INPUT for each of the three kinds, so the handle alone has to be enough
    // to find the window.
    os2_close_request(PURPLE_REQUEST_INPUT, (void *)window);
    ASSERT_TRUE(settleUntil([&] { return !WinIsWindow(pmTestHab(), window); }));
    // The handle is dead by now; a second close must do nothing, as a withdrawal can come after
    // the window has gone.
    os2_close_request(PURPLE_REQUEST_INPUT, (void *)window);
    settle(50);
    // A withdrawal comes from libpurple's side, so sending an answer back would call callbacks
    // that it no longer expects.
    EXPECT_TRUE(sent.empty()) << "a withdrawn request was answered";
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fileCalls.ok.empty() && fileCalls.cancel.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RequestWithdrawn,
                         ::testing::Values(INPUT, ACTION, FILE_REQUEST),
                         [](const auto &info) {
                             return std::string(info.param == INPUT    ? "input"
                                                : info.param == ACTION ? "action"
                                                                       : "file");
                         });

TEST_F(Request, MessagesWithoutRecordOrResultAreIgnored)
{
    // Any value that is not a result will do: it has to be unchanged after the three calls, which
    // shows that nothing was stored without a record.
    HWND result = (HWND)7;
    createPurpleRequestInput(NULL, &result);
    createPurpleRequestAction(NULL, &result);
    createPurpleRequestFile(HWND_DESKTOP, NULL, &result);
    EXPECT_EQ(result, (HWND)7);
}

} // namespace
