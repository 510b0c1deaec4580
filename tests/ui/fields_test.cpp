/* The form window under real input: each kind of entry shows its value
 * and sends back what the user made of it, required entries hold OK back,
 * Cancel, the frame's close and libpurple's withdrawal, and that the form
 * goes with its window or to thread 1. The test reads the far end of a
 * real socket pair as thread 1 would. */
#include "internal.h"
#include "platform/pmtest.h"
#include "winstack/stacktest.h"
#include "guienv.h"
#include "formfields.h"

#include "debug.h"
#include "forms.h"
#include "ipc.h"
#include "liveblocks.h"
#include "memorycheck.h"
#include "parlovi.h"
#include "pmbutton.h"
#include "pmentry.h"
#include "pmlistbox.h"
#include "pmspin.h"
#include "ui.h"
#include "windowstacks.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {


::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

/* [SECTION] Helpers */

/* One answer as it crossed the channel. */
struct Answer {
    // The command code from the message head; the OK tests compare it with
    // IPC_EXEC_FIELDS_CALLBACK.
    ULONG code = 0;
    // The form's frame window. By the time the tests compare it the window may already be
    // destroyed, so it serves as a value to match, not as a window to use.
    void *handle = nullptr;
    // 1 when the form was sent with OK or Enter, 0 when it was cancelled or closed from the frame.
    uintptr_t ok = 0;
    // The same block the test allocated, not a copy. Whoever takes the answer owns it and must
    // call freeFieldsForm, or TearDown finds blocks left over.
    FieldsForm *form = nullptr;
};

// Takes one answer if one is waiting. The poll has a timeout of 0, so an empty channel gives false
// at once instead of blocking; callers must therefore pump the windows first. False also comes
// from a failed read.
bool readAnswer(Answer *a)
{
    pollfd p = {ipc_socks[0], POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    // The arguments have no tags, so they must be read in the order they were sent: handle, ok,
    // form. Each read takes the full size of its variable, and && stops at the first one that
    // fails.
    return ipcReadHead(ipc_socks[0], &a->code, NULL) &&
           ipcReadFully(ipc_socks[0], &a->handle, sizeof a->handle) &&
           ipcReadFully(ipc_socks[0], &a->ok, sizeof a->ok) &&
           ipcReadFully(ipc_socks[0], &a->form, sizeof a->form);
}

// A form with no fields yet. The underscore in "_Send" marks the mnemonic in libpurple's style;
// the window shows it as "~Send", which the parameterized test checks.
FieldsForm *newForm()
{
    return allocFieldsForm(0, "Form", "Fill it in", "Every field counts.", "_Send", "_Cancel");
}

/* Opens the window through the session manager's handling and checks the
 * handshake: the handle stored, then the semaphore posted. */
HWND openForm(FieldsForm *form)
{
    // Neither a valid handle nor 0, which the callers treat as failure. If it is still -1
    // afterwards, createFieldsWindow never stored a result.
    HWND result = (HWND)-1;
    // This is the address of a local, so the handle has to be stored before openForm returns; the
    // pointer means nothing after that.
    form->result = &result;
    HEV done = 0;
    EXPECT_EQ(DosCreateEventSem(NULL, &done, 0, FALSE), 0u);
    createFieldsWindow(form, done);
    // With a timeout of 0 this does not wait: the semaphore must already be posted when
    // createFieldsWindow returns.
    EXPECT_EQ(DosWaitEventSem(done, 0), 0u) << "the semaphore was not posted";
    DosCloseEventSem(done);
    EXPECT_NE(result, (HWND)-1);
    pmPump(50);
    return result;
}

// Field i of the form has the control id 100 + i. Headings and labels use up a number too, so with
// a heading first the next field is i = 1, id 101.
HWND entry(HWND frame, ULONG i)
{
    return frameControl(frame, (USHORT)(100 + i));
}

/* The user's click, and what it sets off handled. */
void press(HWND hwnd)
{
    click(hwnd);
    pmPump(30);
}

void typeInto(HWND field, const std::string &text)
{
    // The keys go to the top-level window and from there to the control with the focus, so the
    // focus must be set and settled before the first key. Existing text is kept: "x" typed into
    // "pre" gives "prex".
    WinSetFocus(HWND_DESKTOP, field);
    pmPump(10);
    for (char ch : text)
        QTest::keyClick(windowOf(field), ch);
    pmPump(30);
}

// Id 4 is OK; its neighbour with id 5 is Cancel.
HWND okButton(HWND frame)
{
    return frameControl(frame, 4);
}

// Brackets each test with two checks: no unread answer may remain in the socket, where the next
// test would take it for its own, and the number of checked blocks must be back to where it began.
class Fields : public ::testing::Test {
protected:
    void SetUp() override { before = liveBlocks(); }
    void TearDown() override
    {
        // Lets posted closes and destructions run first; otherwise a late answer or a form not yet
        // freed would be missed or miscounted.
        pmPump(30);
        Answer stray;
        EXPECT_FALSE(readAnswer(&stray)) << "an answer nobody expected";
        EXPECT_EQ(liveBlocks(), before) << "the form or its window's list was not freed";
    }
    /* Presses OK and takes the answer; the window must be gone. */
    Answer pressOk(HWND frame)
    {
        // Needs OK enabled. The checks here do not stop the test, so a caller that goes on to use
        // the form must first make sure it is not null.
        press(okButton(frame));
        Answer a;
        EXPECT_TRUE(readAnswer(&a)) << "OK sent nothing";
        EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
        return a;
    }
    LONG before = 0;
};

/* [SECTION] Each kind of entry */

/* A tiny PNG: one red pixel. */
const unsigned char onePixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
    0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One row of the parameterized test: make prepares the field before the window exists, input
// checks what is shown and then acts on the control, and check looks at the field after it has
// come back.
struct KindCase {
    const char *name;
    std::function<void(FormField *)> make;    /* the entry as thread 1 copies it */
    std::function<void(HWND control)> input;  /* what the user does */
    std::function<void(const FormField &)> check;
};

// Each make gets a field that addField has zeroed and labelled, so it sets just what differs from
// zero and leaves the label alone.
std::vector<KindCase> kindCases()
{
    return {
        {"string", [](FormField *f) { f->kind = FORM_STRING; f->text = copy("pre"); },
         [](HWND c) {
             EXPECT_EQ(windowText(c), "pre");
             typeInto(c, "x");
         },
         [](const FormField &f) { EXPECT_STREQ(f.text, "prex"); }},
        {"masked", [](FormField *f) { f->kind = FORM_STRING; f->masked = TRUE; },
         [](HWND c) {
             auto *edit = qobject_cast<QLineEdit *>(pmWidget(c));
             ASSERT_NE(edit, nullptr);
             EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
             typeInto(c, "pw");
         },
         [](const FormField &f) { EXPECT_STREQ(f.text, "pw"); }},
        {"multiline", [](FormField *f) { f->kind = FORM_STRING; f->multiline = TRUE; f->text = copy("one"); },
         [](HWND c) {
             EXPECT_EQ(windowText(c), "one");
             WinSetWindowText(c, "one\ntwo");
         },
         [](const FormField &f) { EXPECT_STREQ(f.text, "one\ntwo"); }},
        {"integer", [](FormField *f) { f->kind = FORM_INTEGER; f->number = 5; },
         [](HWND c) {
             EXPECT_EQ(windowText(c), "5");
             // Without this the typed characters would join the 5 already there and the result
             // would not be -42.
             WinSetWindowText(c, "");
             typeInto(c, "-42");
         },
         [](const FormField &f) { EXPECT_EQ(f.number, -42); }},
        {"boolean", [](FormField *f) { f->kind = FORM_BOOLEAN; },
         [](HWND c) {
             // In a button's text a single tilde marks the mnemonic, so the label's "~tilde" has
             // to be doubled to show as itself. The static text of the label case below keeps it
             // single.
             EXPECT_EQ(windowText(c), "A label with a ~~tilde <b>as text</b>");
             press(c);
         },
         [](const FormField &f) { EXPECT_EQ(f.number, 1); }},
        {"choice", [](FormField *f) {
             f->kind = FORM_CHOICE;
             f->items = copyItems({"red", "green", "blue"});
             f->itemCount = 3;
             // An index into items, counted from 0: 1 is "green".
             f->number = 1;
         },
         [](HWND c) {
             EXPECT_EQ(windowText(c), "green");
             WinSetFocus(HWND_DESKTOP, c);
             // Up moves to the next higher index, from 1 "green" to 2 "blue".
             QTest::keyClick(windowOf(c), Qt::Key_Up);
             pmPump(20);
         },
         [](const FormField &f) { EXPECT_EQ(f.number, 2); }},
        {"list", [](FormField *f) {
             f->kind = FORM_LIST;
             f->items = copyItems({"a", "b", "c"});
             f->itemCount = 3;
             // One byte per item, 1 for selected; its length must match itemCount.
             f->selected = (BYTE *)checkedCalloc(3, 1);
             f->selected[0] = 1;
         },
         [](HWND c) {
             EXPECT_EQ(LONGFROMMR(WinSendMsg(c, LM_QUERYITEMCOUNT, 0, 0)), 3);
             // With single selection, choosing item 2 drops item 0: {1,0,0} becomes {0,0,1}.
             WinSendMsg(c, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE));
         },
         [](const FormField &f) {
             EXPECT_EQ(std::vector<int>(f.selected, f.selected + 3), (std::vector<int>{0, 0, 1}));
         }},
        {"multiple", [](FormField *f) {
             f->kind = FORM_LIST;
             f->multiple = TRUE;
             f->items = copyItems({"a", "b", "c"});
             f->itemCount = 3;
             f->selected = (BYTE *)checkedCalloc(3, 1);
             // The same steps as the case above, but multiple keeps the earlier choice: {1,0,0}
             // becomes {1,0,1}.
             f->selected[0] = 1;
         },
         [](HWND c) { WinSendMsg(c, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE)); },
         [](const FormField &f) {
             EXPECT_EQ(std::vector<int>(f.selected, f.selected + 3), (std::vector<int>{1, 0, 1}));
         }},
        {"account", [](FormField *f) {
             f->kind = FORM_ACCOUNT;
             f->items = copyItems({"alice@localhost (XMPP)", "alice (IRC)"});
             f->itemCount = 2;
             f->number = 0;
         },
         [](HWND c) {
             EXPECT_EQ(windowText(c), "alice@localhost (XMPP)");
             WinSendMsg(c, SPBM_SETCURRENTVALUE, MPFROMLONG(1), 0);
         },
         [](const FormField &f) { EXPECT_EQ(f.number, 1); }},
        {"label", [](FormField *f) { f->kind = FORM_LABEL; },
         [](HWND c) { EXPECT_EQ(windowText(c), "A label with a ~tilde <b>as text</b>"); },
         [](const FormField &f) { EXPECT_EQ(f.kind, (ULONG)FORM_LABEL); }},
        {"image", [](FormField *f) {
             f->kind = FORM_IMAGE;
             // The form owns its image and frees it with the rest, so the static bytes are copied
             // into a checked block.
             f->image = checkedMalloc(sizeof onePixel);
             memcpy(f->image, onePixel, sizeof onePixel);
             f->imageSize = sizeof onePixel;
         },
         [](HWND c) {
             EXPECT_FALSE(WinIsWindowEnabled(c)) << "an image is nothing to press";
             EXPECT_NE(WinQueryWindowULong(c, QWL_STYLE) & BS_ICON, 0u);
         },
         [](const FormField &f) { EXPECT_EQ(f.imageSize, sizeof onePixel); }},
    };
}

class FieldKinds : public Fields, public ::testing::WithParamInterface<KindCase> {};

// Runs one row through the whole round trip: build, open, act, press OK, read the answer, check
// the field. The window must write the control's state back into the form before sending it.
TEST_P(FieldKinds, ShowsItsValueAndSendsWhatTheUserMadeOfIt)
{
    const KindCase &c = GetParam();
    FieldsForm *form = newForm();
    // Takes index 0, so the field under test is fields[1] and its control is entry 1.
    addField(form, FORM_HEADING, "Group");
    FormField *f = addField(form, FORM_LABEL, "A label with a ~tilde <b>as text</b>");
    // The pointer f holds only until the next addField, which may move the array. The kind set
    // here replaces FORM_LABEL.
    c.make(f);
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(windowText(frame), "Form");
    EXPECT_EQ(windowText(okButton(frame)), "~Send");
    HWND field = entry(frame, 1);
    ASSERT_NE(field, 0u);
    c.input(field);
    Answer a = pressOk(frame);
    EXPECT_EQ(a.code, (ULONG)IPC_EXEC_FIELDS_CALLBACK);
    EXPECT_EQ(a.handle, (void *)frame);
    EXPECT_EQ(a.ok, 1u);
    ASSERT_EQ(a.form, form) << "the form itself goes back";
    ASSERT_EQ(a.form->count, 2u);
    c.check(a.form->fields[1]);
    freeFieldsForm(a.form);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, FieldKinds, ::testing::ValuesIn(kindCases()),
                         [](const auto &info) { return std::string(info.param.name); });

/* [SECTION] Required entries, cancel, close, withdrawal */

TEST_F(Fields, EveryEntrysValueSurvivesTheFillingOfTheOthers)
{
    FieldsForm *form = newForm();
    addField(form, FORM_STRING, "Name")->text = copy("room");
    addField(form, FORM_BOOLEAN, "Keep")->number = 1;
    FormField *choice = addField(form, FORM_CHOICE, "Who");
    choice->items = copyItems({"all", "members", "moderators"});
    choice->itemCount = 3;
    choice->number = 2;
    FormField *list = addField(form, FORM_LIST, "Languages");
    list->items = copyItems({"en", "eo"});
    list->itemCount = 2;
    list->selected = (BYTE *)checkedCalloc(2, 1);
    list->selected[1] = 1;
    FormField *about = addField(form, FORM_STRING, "About");
    about->multiline = TRUE;
    about->text = copy("one\ntwo");
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(entry(frame, 1), BM_QUERYCHECK, 0, 0)), 1);
    EXPECT_EQ(windowText(entry(frame, 2)), "moderators");
    EXPECT_EQ(windowText(entry(frame, 4)), "one\ntwo");
    Answer a = pressOk(frame);
    ASSERT_EQ(a.form, form);
    EXPECT_STREQ(a.form->fields[0].text, "room");
    EXPECT_EQ(a.form->fields[1].number, 1);
    EXPECT_EQ(a.form->fields[2].number, 2);
    EXPECT_EQ(std::vector<int>(a.form->fields[3].selected, a.form->fields[3].selected + 2),
              (std::vector<int>{0, 1}));
    EXPECT_STREQ(a.form->fields[4].text, "one\ntwo");
    freeFieldsForm(a.form);
}

TEST_F(Fields, RequiredEntriesHoldOkBackUntilFilled)
{
    FieldsForm *form = newForm();
    FormField *name = addField(form, FORM_STRING, "Name");
    name->required = TRUE;
    FormField *pick = addField(form, FORM_LIST, "Pick");
    pick->required = TRUE;
    pick->items = copyItems({"one", "two"});
    pick->itemCount = 2;
    // Zeroed, so nothing is selected and the required list counts as empty.
    pick->selected = (BYTE *)checkedCalloc(2, 1);
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    EXPECT_FALSE(WinIsWindowEnabled(okButton(frame)));
    typeInto(entry(frame, 0), "bob");
    EXPECT_FALSE(WinIsWindowEnabled(okButton(frame))) << "the list is still empty";
    WinSetFocus(HWND_DESKTOP, entry(frame, 1));
    // Down in a list without a selection selects an item, which fills the second required entry
    // and enables OK.
    QTest::keyClick(windowOf(entry(frame, 1)), Qt::Key_Down);
    pmPump(20);
    EXPECT_TRUE(WinIsWindowEnabled(okButton(frame)));
    /* Emptied again: OK goes grey, and Enter in the field sends nothing. */
    WinSetWindowText(entry(frame, 0), "");
    pmPump(20);
    EXPECT_FALSE(WinIsWindowEnabled(okButton(frame)));
    WinSetFocus(HWND_DESKTOP, entry(frame, 0));
    QTest::keyClick(windowOf(entry(frame, 0)), Qt::Key_Return);
    pmPump(20);
    Answer none;
    EXPECT_FALSE(readAnswer(&none));
    ASSERT_TRUE(WinIsWindow(pmTestHab(), frame));
    /* Filled, Enter answers as OK. */
    typeInto(entry(frame, 0), "carol");
    QTest::keyClick(windowOf(entry(frame, 0)), Qt::Key_Return);
    pmPump(30);
    Answer a;
    ASSERT_TRUE(readAnswer(&a));
    EXPECT_EQ(a.ok, 1u);
    EXPECT_STREQ(a.form->fields[0].text, "carol");
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    freeFieldsForm(a.form);
}

TEST_F(Fields, AnIntegerEntryWithoutANumberHoldsOkBack)
{
    FieldsForm *form = newForm();
    addField(form, FORM_INTEGER, "Port")->number = 5222;
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    EXPECT_TRUE(WinIsWindowEnabled(okButton(frame)));
    // The text becomes 5222 with an "x" in it, which is no number. The field is not marked
    // required, yet OK must go grey.
    typeInto(entry(frame, 0), "x");
    EXPECT_FALSE(WinIsWindowEnabled(okButton(frame)));
    // Sent, not posted, so the answer is already in the socket when the call returns. A first
    // parameter of 0 means an ordinary close, which is answered with ok = 0.
    WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, 0, 0);
    Answer a;
    ASSERT_TRUE(readAnswer(&a));
    EXPECT_EQ(a.ok, 0u) << "closed from the frame: a cancel";
    freeFieldsForm(a.form);
}

TEST_F(Fields, CancelAndTheFramesCloseAnswerAsCancelled)
{
    for (int how = 0; how < 2; how++) {
        FieldsForm *form = newForm();
        // Required and left empty: this greys OK but must not hold back a cancel.
        addField(form, FORM_STRING, "Name")->required = TRUE;
        HWND frame = openForm(form);
        ASSERT_NE(frame, 0u);
        if (how == 0)
            press(frameControl(frame, 5));
        else
            windowOf(frame)->close();
        pmPump(30);
        Answer a;
        ASSERT_TRUE(readAnswer(&a)) << how;
        EXPECT_EQ(a.ok, 0u);
        EXPECT_EQ(a.handle, (void *)frame);
        EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
        freeFieldsForm(a.form);
    }
}

TEST_F(Fields, AWithdrawnFormClosesUnansweredAndGoesWithItsWindow)
{
    FieldsForm *form = newForm();
    addField(form, FORM_STRING, "Password")->masked = TRUE;
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    typeInto(entry(frame, 0), "secret");
    // REQUEST_WITHDRAWN tells the window to close without an answer. No one else receives the form
    // then, so the window frees it; calling freeFieldsForm here would free it twice. TearDown
    // checks both the silence and the freed blocks.
    WinPostMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
    pmPump(50);
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
}

TEST_F(Fields, ATabCyclesThroughTheEntriesAndButtons)
{
    FieldsForm *form = newForm();
    addField(form, FORM_LABEL, "Read this");
    addField(form, FORM_STRING, "First");
    addField(form, FORM_BOOLEAN, "Second");
    HWND frame = openForm(form);
    ASSERT_NE(frame, 0u);
    WinSetFocus(HWND_DESKTOP, entry(frame, 1));
    pmPump(10);
    std::vector<HWND> seen;
    // Four Tabs from entry 1 go to entry 2, OK, Cancel and back to entry 1. The label at index 0
    // takes no focus and must be skipped.
    for (int k = 0; k < 4; k++) {
        QTest::keyClick(windowOf(frame ? entry(frame, 1) : 0), Qt::Key_Tab);
        pmPump(10);
        seen.push_back(WinQueryFocus(HWND_DESKTOP));
    }
    EXPECT_EQ(seen, (std::vector<HWND>{entry(frame, 2), frameControl(frame, 4), frameControl(frame, 5),
                                        entry(frame, 1)}));
    WinPostMsg(WinWindowFromID(frame, FID_CLIENT), WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
    pmPump(30);
}

} // namespace
