// The IM chat window under real input: conversations opened by libpurple
// through the bridge, Enter and "Send", editing keys, Tab, the three ways
// of closing, thread 1 destroying a conversation, incoming lines in the
// transcript, geometry kept per partner, and files dragged over and
// dropped on the entry field.
#include "imwintest.h"

#include "dragpriv.h"
#include "pmdrag.h"
#include "pmscrollbar.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

using namespace imwintest;

namespace {

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ImEnvironment);

/* [SECTION] Opening and the transcript */

TEST_F(ImWindow, ConversationOpensBoundWindow)
{
    // converse creates the conversation on a helper thread while this thread dispatches, then
    // settles, so the window and its binding in ui_data can be checked at once.
    PurpleConversation *conv = converse("alice@localhost");
    HWND client = clientOf(conv);
    ASSERT_NE(client, 0u);
    HWND frame = WinQueryWindow(client, QW_PARENT);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(imWindowConversation(client), conv);
    char title[128] = {};
    WinQueryWindowText(frame, sizeof title, title);
    EXPECT_STREQ(title, "alice@localhost");
    HWND viewer = stackControl(client, IM_ID_TRANSCRIPT);
    ASSERT_NE(viewer, 0u);
    // "STF!" is the bare header of the transcript's text, so finding it alone means that nothing
    // has been written yet.
    EXPECT_EQ(windowText(viewer), "STF!");
    EXPECT_EQ(windowText(stackControl(client, IM_ID_SEND)), "Send");
    EXPECT_EQ(windowText(stackControl(client, IM_ID_CLOSE)), "Close");
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), stackControl(client, IM_ID_ENTRY));
    /* A second creation for the same conversation opens nothing new. */
    handleNewConv(blistClientWin, conv, 0);
    // The second call must leave ui_data pointing at the first window; a new one would take over
    // the binding and orphan the old window.
    EXPECT_EQ(clientOf(conv), client);
}

/* Lines written by libpurple through the bridge: each one converted,
 * appended in order, the transcript scrolled to its end. */
TEST_F(ImWindow, IncomingLinesAppendInOrder)
{
    PurpleConversation *conv = converse("bob@localhost");
    HWND viewer = stackControl(clientOf(conv), IM_ID_TRANSCRIPT);
    const char *html[] = {"<html xmlns='http://jabber.org/protocol/xhtml-im'><body><p>Hi "
                          "<span style='font-weight: bold;'>there</span></p></body></html>",
                          "I &lt;3 &lt;#ff0000&gt;", "two<BR>lines"};
    // Each write gets its own onThread1 call, which returns after the write has finished, so the
    // three lines reach the window one after the other.
    for (const char *h : html)
        onThread1([&] {
            purple_conv_im_write(PURPLE_CONV_IM(conv), "bob@localhost", h, PURPLE_MESSAGE_RECV,
                                 time(nullptr));
        });
    settle(30);
    std::string text = windowText(viewer);
    // A literal < is doubled in the transcript's markup. "&lt;#ff0000&gt;" therefore ends as
    // "<<#ff0000>", which shows as text and cannot turn into a colour tag of the partner's
    // choosing.
    EXPECT_EQ(text, "STF!"
                    "<#7f0000>[<b>bob@localhost</b>]: <#00007f>Hi <b>there</b><br>"
                    "<#7f0000>[<b>bob@localhost</b>]: <#00007f>I <<3 <<#ff0000><br>"
                    "<#7f0000>[<b>bob@localhost</b>]: <#00007f>two<br>lines<br>");
}

/* A line for a conversation that has no window opens one first. */
TEST_F(ImWindow, LineWithoutWindowOpensOne)
{
    // Taking the buddy list's handle away leaves the bridge no window to ask, so the conversation
    // comes into being without a chat window. The handle goes back before the line is written,
    // because handleWriteConv is given it and the later tests need it.
    HWND blist = blistClientWin.exchange(0);
    PurpleConversation *conv = converse("carol@localhost");
    blistClientWin = blist;
    ASSERT_EQ(clientOf(conv), 0u);
    // The record is not freed here: it passes to handleWriteConv, and the environment's closing
    // check for live blocks would report it if it stayed behind. The strings are literals, so they
    // are not handed over with it.
    WriteConvRecord *r = (WriteConvRecord *)checkedCalloc(1, sizeof *r);
    r->conv = conv;
    r->name = "carol@localhost";
    // The alias differs from the name and holds a <, so the expected line shows two things: the
    // alias is preferred to the name, and it is escaped like message text, "Carol <3" becoming
    // "Carol <<3".
    r->alias = "Carol <3";
    r->message = "hello";
    handleWriteConv(blistClientWin, r, 0);
    settle(20);
    HWND client = clientOf(conv);
    ASSERT_NE(client, 0u);
    EXPECT_EQ(imWindowConversation(client), conv);
    EXPECT_EQ(windowText(stackControl(client, IM_ID_TRANSCRIPT)),
              "STF!<#7f0000>[<b>Carol <<3</b>]: <#00007f>hello<br>");
}

TEST_F(ImWindow, WriteWithoutConversationOnlyReleases)
{
    // The zeroed record has no conversation, so there is no window to find or open.
    WriteConvRecord *r = (WriteConvRecord *)checkedCalloc(1, sizeof *r);
    HEV sem = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &sem, 0, FALSE), 0u);
    handleWriteConv(blistClientWin, r, sem);
    // The semaphore was created unposted and the wait has a timeout of 0, so the result is 0 just
    // when the handler posted before it returned. A thread 1 waiting on such a request would
    // otherwise stay blocked.
    EXPECT_EQ(DosWaitEventSem(sem, 0), 0u);
    handleNewConv(blistClientWin, nullptr, sem);
    EXPECT_EQ(DosWaitEventSem(sem, 0), 0u);
    DosCloseEventSem(sem);
}

/* Each line scrolls the transcript to its end. */
TEST_F(ImWindow, TranscriptFollowsItsEnd)
{
    PurpleConversation *conv = converse("lars@localhost");
    HWND viewer = stackControl(clientOf(conv), IM_ID_TRANSCRIPT);
    HWND scroll = WinWindowFromID(viewer, VIEWER_SCROLL_ID);
    ASSERT_NE(scroll, 0u);
    for (int i = 0; i < 60; i++) {
        WriteConvRecord *r = (WriteConvRecord *)checkedCalloc(1, sizeof *r);
        r->conv = conv;
        r->alias = "lars";
        r->message = "a line of its own";
        handleWriteConv(blistClientWin, r, 0);
        pmPump(2);
        // The range is asked for again in each round because it grows with the text; its second
        // half is the last position, which the slider must have reached.
        MRESULT range = WinSendMsg(scroll, SBM_QUERYRANGE, 0, 0);
        LONG pos = LONGFROMMR(WinSendMsg(scroll, SBM_QUERYPOS, 0, 0));
        EXPECT_EQ(pos, (LONG)SHORT2FROMMR(range)) << "after line " << i;
    }
    // Without this check the loop could pass with position and range both 0, that is, with a
    // transcript too short to scroll.
    EXPECT_GT(SHORT2FROMMR(WinSendMsg(scroll, SBM_QUERYRANGE, 0, 0)), 0) << "nothing to scroll";
}

/* A new window shows the last lines of the partner's last logged
 * conversation above, dimmed, converted as the log window converts them (a
 * partner's markup stays text); with the setting off, none. */
TEST_F(ImWindow, NewWindowShowsTheLastConversationsEndDimmed)
{
    onThread1([] {
        // The environment keeps IM logging off, so it is switched on just long enough to write
        // this log and then off again, which keeps the test's own conversations out of the log.
        purple_prefs_set_bool("/purple/logging/log_ims", TRUE);
        PurpleLog *log =
            purple_log_new(PURPLE_LOG_IM, "olga@localhost", account(), NULL, 1798600000, NULL);
        for (int i = 1; i <= 8; i++) {
            char line[64];
            snprintf(line, sizeof line, i == 8 ? "&lt;b&gt;not bold %d" : "earlier line %d", i);
            purple_log_write(log, PURPLE_MESSAGE_RECV, "olga", 1798600000 + i, line);
        }
        purple_log_free(log);
        purple_prefs_set_bool("/purple/logging/log_ims", FALSE);
    });
    PurpleConversation *conv = converse("olga@localhost");
    HWND viewer = stackControl(clientOf(conv), IM_ID_TRANSCRIPT);
    settle(30);
    std::string text = windowText(viewer);
    EXPECT_EQ(text.find("earlier line 2<"), std::string::npos) << text;
    for (const char *shown : {"earlier line 3<", "earlier line 7<", "<<b>not bold 8<"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " missing in " << text;
    // rfind with position 0 can match at the start alone, so this is a "starts with" test: the
    // dimmed colour comes directly after the header.
    EXPECT_EQ(text.rfind("STF!<#a0a0a0>", 0), 0u) << text;
    EXPECT_EQ(text.find("<#7f0000>"), std::string::npos) << "an earlier line not dimmed";
    /* The new lines follow in their own colours. */
    onThread1([&] {
        purple_conv_im_write(PURPLE_CONV_IM(conv), "olga@localhost", "new", PURPLE_MESSAGE_RECV,
                             time(nullptr));
    });
    settle(30);
    text = windowText(viewer);
    EXPECT_GT(text.find("<#00007f>new<br>"), text.find("not bold 8")) << text;

    // The old window and its conversation must both be gone first: purple_conversation_new hands
    // back an existing IM conversation with the same partner instead of making a new one, and then
    // no new window would be filled.
    WinDestroyWindow(WinQueryWindow(clientOf(conv), QW_PARENT));
    settle(30);
    // The conversation has been freed by now. TearDown reads ui_data from the entries in open, so
    // a pointer left there would be read after its release.
    open.clear();
    onThread1([] { purple_prefs_set_bool(CONV_EARLIER_PREF, FALSE); });
    conv = converse("olga@localhost");
    settle(30);
    EXPECT_EQ(windowText(stackControl(clientOf(conv), IM_ID_TRANSCRIPT)), "STF!");
    // Preferences outlive the test within the process, so the setting is put back for the tests
    // that follow.
    onThread1([] { purple_prefs_set_bool(CONV_EARLIER_PREF, TRUE); });
}

/* "View Log..." opens the log window on the partner's logs. */
TEST_F(ImWindow, ViewLogOpensThePartnersLogs)
{
    PurpleConversation *conv = converse("pia@localhost");
    click(stackControl(clientOf(conv), IM_ID_VIEWLOG));
    settle(30);
    // readCommands just records this request and nothing answers it, so what is checked is the
    // question the GUI asks, not a list of logs.
    std::vector<Command> asked = commandsOf(IPC_LIST_LOGS);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].word, account());
    EXPECT_EQ(asked[0].text, "pia@localhost");
    EXPECT_EQ(asked[0].state, (uintptr_t)LOG_OF_IM);
    HWND logs = activeWindowTitled("Conversations with pia@localhost");
    EXPECT_EQ(windowText(logs), "Conversations with pia@localhost");
    // TearDown closes the windows of conversations, not the log window, so the test has to destroy
    // it.
    WinDestroyWindow(logs);
}

/* [SECTION] Typing and sending */

TEST_F(ImWindow, EnterSendsAndClears)
{
    PurpleConversation *conv = converse("dave@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    typeText(entry, "Hello <b> & you");
    settle(20);
    EXPECT_EQ(windowText(entry), "Hello <b> & you");
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    settle(20);
    EXPECT_EQ(windowText(entry), "");
    // A field holding nothing but spaces counts as text and is sent as it stands; the keypad's
    // Enter, used here, must do the same as Return.
    typeText(entry, "   ");
    QTest::keyClick(windowOf(entry), Qt::Key_Enter, Qt::KeypadModifier);
    settle(20);
    std::vector<Command> sent = commandsOf(IPC_SEND_IM);
    ASSERT_EQ(sent.size(), 2u);
    PurpleConvIm *im;
    {
        // The GUI thread reads libpurple's data here, so it takes the lock, in a block that ends
        // before the checks.
        PurpleLockGuard lock;
        im = purple_conversation_get_im_data(conv);
    }
    EXPECT_EQ(sent[0].word, im);
    EXPECT_STREQ(sent[0].sender, "Me");
    // The length counts the terminating zero: 25 characters after escaping plus 1 make 26. It has
    // to be given, since a string built from the literal alone would stop before the zero.
    EXPECT_EQ(sent[0].text, std::string("Hello &lt;b&gt; &amp; you", 26));
    EXPECT_EQ(sent[1].text, std::string("   ", 4));
}

/* Keys that change the text tell thread 1 that the user types: the
 * first key into an empty field, later ones, and the field emptied by
 * Backspace or by sending. Keys that change nothing say nothing. */
TEST_F(ImWindow, KeysTellTheTypingState)
{
    PurpleConversation *conv = converse("typer@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    QWindow *w = windowOf(entry);
    typeText(entry, "ab");
    QTest::keyClick(w, Qt::Key_Left);
    QTest::keyClick(w, Qt::Key_End);
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_Backspace);
    typeText(entry, "c");
    QTest::keyClick(w, Qt::Key_Return);
    settle(20);
    std::vector<uintptr_t> states;
    for (const Command &c : commandsOf(IPC_SEND_TYPING)) {
        EXPECT_EQ(c.word, conv);
        states.push_back(c.state);
    }
    // Traced: "a" gives FIRST and "b" gives KEY; Left and End give nothing; Backspace to "a" gives
    // KEY and Backspace to "" gives EMPTIED; "c" gives FIRST again, and Return, which clears the
    // field, gives EMPTIED.
    EXPECT_EQ(states, (std::vector<uintptr_t>{TYPING_FIRST, TYPING_KEY, TYPING_KEY,
                                              TYPING_EMPTIED, TYPING_FIRST, TYPING_EMPTIED}));
    EXPECT_EQ(commandsOf(IPC_SEND_IM).size(), 1u);
}

/* The partner's state from libpurple shows in the title until it ends or
 * a line of theirs arrives; the user's own line leaves it. */
TEST_F(ImWindow, PartnersTypingStateInTitle)
{
    PurpleConversation *conv = converse("ivy@localhost");
    HWND frame = WinQueryWindow(clientOf(conv), QW_PARENT);
    auto title = [&] { return windowText(frame); };
    auto setState = [&](PurpleTypingState state) {
        onThread1([&] { purple_conv_im_set_typing_state(PURPLE_CONV_IM(conv), state); });
        settle(20);
    };
    auto write = [&](PurpleMessageFlags flags) {
        onThread1([&] {
            purple_conv_im_write(PURPLE_CONV_IM(conv), "ivy@localhost", "hi", flags,
                                 time(nullptr));
        });
        settle(20);
    };
    setState(PURPLE_TYPING);
    EXPECT_EQ(title(), "ivy@localhost - typing...");
    setState(PURPLE_TYPED);
    EXPECT_EQ(title(), "ivy@localhost - paused");
    setState(PURPLE_NOT_TYPING);
    EXPECT_EQ(title(), "ivy@localhost");
    // The state is set again before the two writes so that the same title is tested against both
    // directions: the sent line must leave it, the received one must clear it.
    setState(PURPLE_TYPING);
    write(PURPLE_MESSAGE_SEND);
    EXPECT_EQ(title(), "ivy@localhost - typing...");
    write(PURPLE_MESSAGE_RECV);
    EXPECT_EQ(title(), "ivy@localhost");
    /* A state meant for another conversation's window changes nothing. */
    WinPostMsg(clientOf(conv), WM_CONVTYPING, MPFROMP(frame), MPFROMLONG(PURPLE_TYPING));
    settle(20);
    EXPECT_EQ(title(), "ivy@localhost");
}

/* The account's connection going leaves the window open: it says so and
 * forgets the partner's typing, and says when the account is back. */
TEST_F(ImWindow, ConnectionGoingAndComingBackIsToldInTheWindow)
{
    PurpleConversation *conv = converse("una@localhost");
    HWND client = clientOf(conv);
    HWND frame = WinQueryWindow(client, QW_PARENT);
    onThread1([&] { purple_conv_im_set_typing_state(PURPLE_CONV_IM(conv), PURPLE_TYPING); });
    settle(20);
    ASSERT_EQ(windowText(frame), "una@localhost - typing...");
    // The environment's connection has no network that could fail, so the test emits libpurple's
    // own signals for it by hand.
    PurpleConnection *gc = purple_account_get_connection(account());
    onThread1([&] { purple_signal_emit(purple_connections_get_handle(), "signing-off", gc); });
    settle(30);
    // The same client handle shows that the window stayed, rather than being closed and opened
    // anew.
    EXPECT_EQ(clientOf(conv), client);
    EXPECT_EQ(windowText(frame), "una@localhost");
    std::string t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    EXPECT_NE(t.find("<i>Disconnected.</i>"), std::string::npos) << t;
    onThread1([&] { purple_signal_emit(purple_connections_get_handle(), "signed-on", gc); });
    settle(30);
    t = windowText(stackControl(client, IM_ID_TRANSCRIPT));
    // The search starts where "Disconnected." was found, so the message about the return must
    // stand after it.
    EXPECT_NE(t.find("<i>Connected again.</i>", t.find("Disconnected.")), std::string::npos) << t;
}

// Return and the keypad's Enter both do nothing on an empty field, unlike the Send button, which
// sends even then.
TEST_F(ImWindow, EnterInEmptyFieldSendsNothing)
{
    PurpleConversation *conv = converse("erin@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    QTest::keyClick(windowOf(entry), Qt::Key_Return);
    QTest::keyClick(windowOf(entry), Qt::Key_Enter, Qt::KeypadModifier);
    settle(20);
    EXPECT_TRUE(commandsOf(IPC_SEND_IM).empty());
    EXPECT_EQ(windowText(entry), "");
}

// The field goes through "Hellp", "Hell", "Hello", "ello" and "Jello"; End and Left then put the
// cursor before the "o", where the two UTF-8 bytes enter as one character. None of these keys may
// send.
TEST_F(ImWindow, OtherKeysEdit)
{
    PurpleConversation *conv = converse("frank@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    QWindow *w = windowOf(entry);
    QTest::keyClick(w, Qt::Key_H, Qt::ShiftModifier, 0);
    typeText(entry, "ellp");
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_O);
    QTest::keyClick(w, Qt::Key_Home);
    QTest::keyClick(w, Qt::Key_Delete);
    typeText(entry, "J");
    QTest::keyClick(w, Qt::Key_End);
    QTest::keyClick(w, Qt::Key_Left);
    typeText(entry, "\xC3\xBC");
    settle(20);
    EXPECT_EQ(windowText(entry), "Jell\xC3\xBCo");
    EXPECT_TRUE(commandsOf(IPC_SEND_IM).empty());
}

// The transmitted length includes the closing zero, so an empty field sent with the button arrives
// as one byte and not as none.
TEST_F(ImWindow, SendWithEmptyFieldSendsLengthOne)
{
    PurpleConversation *conv = converse("grace@localhost");
    click(stackControl(clientOf(conv), IM_ID_SEND));
    settle(20);
    std::vector<Command> sent = commandsOf(IPC_SEND_IM);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, std::string("", 1));
}

TEST_F(ImWindow, PastedLineBreaksAndLongTextGoWhole)
{
    PurpleConversation *conv = converse("heidi@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    std::string big;
    // A line break is added when the length so far is a multiple of 7 and a space otherwise, so
    // breaks fall at irregular distances through about a megabyte of text.
    while (big.size() < (1u << 20))
        big += "line " + std::to_string(big.size()) + (big.size() % 7 ? " " : "\n");
    // This overwrites the "e" in the second "line", which puts a break in the middle of a word as
    // well.
    big[10] = '\n';
    WinSetWindowText(entry, big.c_str());
    /* More than the socket holds: thread 1 reads while the GUI writes. */
    std::atomic<bool> stop{false};
    // The click below writes to the socket on this thread and would block once the socket is full,
    // so another thread has to empty it meanwhile. Polling for 10 ms at a time lets the loop
    // notice stop even if nothing arrives.
    std::thread reader([&] {
        while (!stop && commands().empty()) {
            pollfd p = {ipc_socks[0], POLLIN, 0};
            if (poll(&p, 1, 10) == 1)
                readCommands();
        }
    });
    click(stackControl(clientOf(conv), IM_ID_SEND));
    // pmPump and not settle: settle would call readCommands on this thread too, and two readers
    // would split a command between them and share the unguarded list. The list is read here again
    // after the join.
    pmPump(50);
    stop = true;
    reader.join();
    std::vector<Command> sent = commandsOf(IPC_SEND_IM);
    ASSERT_EQ(sent.size(), 1u);
    std::string want;
    // Each line break must arrive as "<BR>", so the expected text grows by 3 bytes per break
    // before the closing zero is added.
    for (char c : big)
        want += c == '\n' ? std::string("<BR>") : std::string(1, c);
    want.push_back('\0');
    EXPECT_EQ(sent[0].text.size(), want.size());
    // The plain comparison keeps a failure from printing both texts, a megabyte each; the line
    // before has already reported the sizes.
    EXPECT_TRUE(sent[0].text == want);
    EXPECT_EQ(windowText(entry), "");
}

/* [SECTION] Tab */

TEST_F(ImWindow, TabRunsTranscriptEntrySendViewLogClose)
{
    PurpleConversation *conv = converse("ivan@localhost");
    HWND client = clientOf(conv);
    HWND viewer = stackControl(client, IM_ID_TRANSCRIPT);
    HWND entry = stackControl(client, IM_ID_ENTRY);
    // Focus on a child of the viewer counts as focus on the transcript. The result is 0 when the
    // focus is somewhere else, which matches no expected id.
    auto focusedId = [&]() -> int {
        HWND f = WinQueryFocus(HWND_DESKTOP);
        if (f == viewer || WinQueryWindow(f, QW_PARENT) == viewer)
            return IM_ID_TRANSCRIPT;
        for (USHORT id : {IM_ID_ENTRY, IM_ID_SEND, IM_ID_VIEWLOG, IM_ID_CLOSE})
            if (f == stackControl(client, id))
                return id;
        return 0;
    };
    ASSERT_EQ(focusedId(), IM_ID_ENTRY);
    // Starting from the entry field, the run wraps from Close to the transcript and goes one step
    // past the entry field, to Send, which shows that Tab also leaves the field after a full
    // round.
    const int forward[] = {IM_ID_SEND, IM_ID_VIEWLOG, IM_ID_CLOSE, IM_ID_TRANSCRIPT, IM_ID_ENTRY,
                           IM_ID_SEND};
    for (int want : forward) {
        QTest::keyClick(windowOf(entry), Qt::Key_Tab);
        settle(10);
        EXPECT_EQ(focusedId(), want);
    }
    // The way back begins at Send, where the forward run ended, and wraps from the transcript to
    // Close.
    const int backward[] = {IM_ID_ENTRY, IM_ID_TRANSCRIPT, IM_ID_CLOSE, IM_ID_VIEWLOG,
                            IM_ID_SEND};
    for (int want : backward) {
        QTest::keyClick(windowOf(entry), Qt::Key_Backtab, Qt::ShiftModifier);
        settle(10);
        EXPECT_EQ(focusedId(), want);
    }
    // Tab must move the focus without leaving a tab character in the text.
    EXPECT_EQ(windowText(entry), "");
}

/* [SECTION] Closing */

enum class CloseBy { Button, Frame, Message };

TEST_F(ImWindow, ThreeWaysOfClosingAgree)
{
    PurpleBuddy *buddy = addBuddy("judy@localhost");
    BuddyRecord *record = (BuddyRecord *)((PurpleBlistNode *)buddy)->ui_data;
    ASSERT_NE(record, nullptr);
    const std::pair<CloseBy, const char *> ways[] = {
        {CloseBy::Button, "Close"}, {CloseBy::Frame, "frame"}, {CloseBy::Message, "WM_CLOSE"}};
    for (auto [way, name] : ways) {
        SCOPED_TRACE(name);
        // Clearing the commands in each round makes the count of one below refer to this way of
        // closing alone.
        commands().clear();
        PurpleConversation *conv = converse("judy@localhost");
        // The test closes the window itself, and settle then carries out IPC_DESTROY_CONV, which
        // frees the conversation. TearDown must not find the pointer in open.
        open.clear();
        HWND client = clientOf(conv);
        HWND frame = WinQueryWindow(client, QW_PARENT);
        EXPECT_EQ(record->hwndConvFrame, frame);
        EXPECT_EQ(record->hwndConvClient, client);
        EXPECT_TRUE(record->core.flRecordAttr & CRA_INUSE);
        switch (way) {
        case CloseBy::Button: click(stackControl(client, IM_ID_CLOSE)); break;
        case CloseBy::Frame: windowOf(client)->close(); break;
        case CloseBy::Message: WinPostMsg(client, WM_CLOSE, 0, 0); break;
        }
        settle(40);
        EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
        std::vector<Command> destroyed = commandsOf(IPC_DESTROY_CONV);
        ASSERT_EQ(destroyed.size(), 1u);
        // conv is compared as an address and not followed, since the conversation has already been
        // destroyed.
        EXPECT_EQ(destroyed[0].word, conv);
        EXPECT_EQ(record->hwndConvFrame, 0u);
        EXPECT_EQ(record->hwndConvClient, 0u);
        EXPECT_FALSE(record->core.flRecordAttr & CRA_INUSE);
        // The lock lasts to the end of this round. It has to be free again before the next
        // converse, whose helper thread takes it.
        PurpleLockGuard lock;
        EXPECT_EQ(purple_find_conversation_with_account(PURPLE_CONV_TYPE_IM, "judy@localhost",
                                                        account()),
                  nullptr);
    }
    removeBuddy(buddy);
}

/* Thread 1 destroys a conversation whose window is open: the window goes,
 * thread 1 goes on, and nothing is asked of thread 1 in return. */
TEST_F(ImWindow, DestroyedByThread1ClosesAndReleases)
{
    PurpleBuddy *buddy = addBuddy("ken@localhost");
    BuddyRecord *record = (BuddyRecord *)((PurpleBlistNode *)buddy)->ui_data;
    PurpleConversation *conv = converse("ken@localhost");
    open.clear();
    HWND frame = WinQueryWindow(clientOf(conv), QW_PARENT);
    // onThread1 fails after 10 seconds, so its return also shows that the window released thread 1
    // from its wait.
    onThread1([&] { purple_conversation_destroy(conv); });
    settle(30);
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    // A command here would ask thread 1 to destroy a conversation that it has already destroyed.
    EXPECT_TRUE(commandsOf(IPC_DESTROY_CONV).empty());
    EXPECT_EQ(record->hwndConvFrame, 0u);
    EXPECT_FALSE(record->core.flRecordAttr & CRA_INUSE);
    removeBuddy(buddy);
}

/* A part of the frame that takes a while to go, as a busy machine makes
 * any of them: its destruction outlasts a slice of thread 1's wait. */
MRESULT EXPENTRY slowToGoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_DESTROY)
        QThread::msleep(80);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* libpurple frees the conversation as soon as thread 1 goes on, so the
 * window must be done with it before it answers, however long its frame
 * then takes to go. */
TEST_F(ImWindow, DestroyedByThread1WhileItsFrameIsSlowToGo)
{
    ASSERT_TRUE(WinRegisterClass(pmTestHab(), "Slow To Go", slowToGoProc, 0, 0));
    PurpleConversation *conv = converse("lena@localhost");
    open.clear();
    HWND frame = WinQueryWindow(clientOf(conv), QW_PARENT);
    // The slow window is a child of the frame and a sibling of the client, so its delay falls into
    // the destruction of the frame and not into the client's own handling.
    ASSERT_TRUE(WinCreateWindow(frame, "Slow To Go", nullptr, 0, 0, 0, 1, 1, frame, HWND_TOP, 0,
                                nullptr, nullptr));
    onThread1([&] { purple_conversation_destroy(conv); });
    settle(30);
    EXPECT_FALSE(WinIsWindow(pmTestHab(), frame));
    EXPECT_TRUE(commandsOf(IPC_DESTROY_CONV).empty());
}

/* [SECTION] Geometry */

TEST_F(ImWindow, PartnersKeepTheirOwnGeometry)
{
    struct Place {
        const char *who;
        LONG x, y, cx, cy;
    };
    const Place places[] = {{"leo@localhost", 30, 40, 420, 310}, {"mia@localhost", 300, 200, 350, 260}};
    // Both windows are placed and closed before either is opened again. If they shared one stored
    // position, leo's window would come back at mia's 300, 200 and fail.
    for (const Place &p : places) {
        PurpleConversation *conv = converse(p.who);
        open.clear();
        HWND frame = WinQueryWindow(clientOf(conv), QW_PARENT);
        WinSetWindowPos(frame, HWND_TOP, p.x, p.y, p.cx, p.cy, SWP_SIZE | SWP_MOVE);
        settle(20);
        // The message is sent and not posted, so the client has handled it before the call
        // returns; settle then carries out what it asked of thread 1.
        WinSendMsg(clientOf(conv), WM_CLOSE, 0, 0);
        settle(20);
    }
    for (const Place &p : places) {
        SCOPED_TRACE(p.who);
        PurpleConversation *conv = converse(p.who);
        SWP swp = {};
        WinQueryWindowPos(WinQueryWindow(clientOf(conv), QW_PARENT), &swp);
        EXPECT_EQ(swp.x, p.x);
        EXPECT_EQ(swp.y, p.y);
        EXPECT_EQ(swp.cx, p.cx);
        EXPECT_EQ(swp.cy, p.cy);
    }
}

/* [SECTION] Drag and drop */

class ImDrop : public ImWindow {
protected:
    /* One drag event of data over the entry field; whether Qt was told
     * the drop is accepted. */
    bool send(QEvent::Type type, HWND entry, QMimeData *data)
    {
        QWidget *w = pmWidget(entry);
        // The event goes to the top-level window, as a real drag does, so the entry field's centre
        // is given in that window's coordinates and Qt finds the widget under it.
        QPointF at = w->mapTo(w->window(), w->rect().center());
        std::unique_ptr<QDropEvent> e;
        if (type == QEvent::Drop)
            e = std::make_unique<QDropEvent>(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        else
            e = std::make_unique<QDragMoveEvent>(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton,
                                                 Qt::NoModifier, type);
        QCoreApplication::sendEvent(windowOf(entry), e.get());
        // Both parts count: an event can be accepted and still carry IgnoreAction, which tells the
        // source that nothing will be taken.
        return e->isAccepted() && e->dropAction() != Qt::IgnoreAction;
    }
    QTemporaryDir dir;

    std::string makeFile(const char *name)
    {
        QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
        return path.toStdString();
    }
    // Plays a whole drag in the order enter, move, drop. data lives on the stack and stays valid
    // through the three events, and settle then dispatches what the drop posted to the buddy list.
    void dropFiles(HWND entry, const std::vector<std::string> &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string &p : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        data.setUrls(urls);
        send(QEvent::DragEnter, entry, &data);
        send(QEvent::DragMove, entry, &data);
        send(QEvent::Drop, entry, &data);
        settle(30);
    }
};

TEST_F(ImDrop, FilesAcceptedOtherDataRefused)
{
    PurpleConversation *conv = converse("nina@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    struct Case {
        const char *what;
        std::function<void(QMimeData *)> fill;
        bool accepted;
    };
    // The file is not created: while the drag is still moving, a local file address is enough, and
    // whether the file can be read matters at the drop.
    QString file = dir.filePath("a.txt");
    const Case cases[] = {
        {"a file", [&](QMimeData *d) { d->setUrls({QUrl::fromLocalFile(file)}); }, true},
        {"text", [](QMimeData *d) { d->setText("hello"); }, false},
        {"a web address", [](QMimeData *d) { d->setUrls({QUrl("https://example.org/a.txt")}); }, false},
    };
    for (const Case &c : cases) {
        QMimeData data;
        c.fill(&data);
        send(QEvent::DragEnter, entry, &data);
        EXPECT_EQ(send(QEvent::DragMove, entry, &data), c.accepted) << c.what;
        // The leave event ends this drag without a drop, so that the next case starts a new one.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(windowOf(entry), &leave);
    }
}

/* Every readable file gives one question, in the order of the items; a
 * file that cannot be read gives none. */
TEST_F(ImDrop, DropOffersEachReadableFile)
{
    PurpleConversation *conv = converse("otto@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    // The names hold a space and a non-ASCII letter, which are encoded in a URL and must come back
    // unchanged in the question.
    std::string a = makeFile("a.txt"), b = makeFile("b c.txt"), c = makeFile("\xC3\xBC.bin");
    std::string missing = dir.filePath("gone.txt").toStdString();
    // The missing file stands between readable ones, so the test also shows that skipping it does
    // not end the run through the items.
    dropFiles(entry, {a, missing, b, c});
    const std::vector<std::string> want = {
        "Send file " + a + " to user otto@localhost?",
        "Send file " + b + " to user otto@localhost?",
        "Send file " + c + " to user otto@localhost?",
    };
    EXPECT_EQ(droppedQuestions, want);
}

/* The account is not connected: the drop is ignored. */
TEST_F(ImDrop, DropWithoutConnectionIgnored)
{
    PurpleConversation *conv = converse("pia@localhost");
    HWND entry = stackControl(clientOf(conv), IM_ID_ENTRY);
    std::string a = makeFile("a.txt");
    PurpleConnection *gc;
    {
        PurpleLockGuard lock;
        // The conversation was opened while the account was still connected, as libpurple
        // requires. The connection is kept in gc because the tests that follow share the account
        // and need it back.
        gc = purple_account_get_connection(account());
        purple_account_set_connection(account(), nullptr);
    }
    dropFiles(entry, {a});
    {
        PurpleLockGuard lock;
        purple_account_set_connection(account(), gc);
    }
    EXPECT_TRUE(droppedQuestions.empty());
}

} // namespace
