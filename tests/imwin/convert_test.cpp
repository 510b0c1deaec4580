// Transcript text: what libpurple delivers (XHTML-IM, escaped plain text,
// other clients' HTML) and what a peer may send on purpose (the viewer's
// own markup), each with the exact markup the transcript gets; aliases;
// whole lines; and what the user types as the HTML that libpurple sends.
#include "imwin.h"
#include "servers/liveblocks.h"

#include <purple.h>

#include "debug.h"
#include "memorycheck.h"

#include <gtest/gtest.h>

#include <purple.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

// GoogleTest runs a global environment's SetUp once, before the first test, so the memory checker
// is in place before any conversion allocates a string.
class ConvertEnvironment : public ::testing::Environment {
public:
    void SetUp() override { initializeMemoryChecker(debugf); }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ConvertEnvironment);

/* The conversions return checked strings; every one of them must come
 * back, which the program's leak report would otherwise name at exit. */
class Convert : public ::testing::Test {
protected:
    // Runs after each test's body, so a string that a test fails to free is reported against that
    // test. A test must therefore have freed all its checked strings by the time its body ends.
    void TearDown() override
    {
        expectNoLiveBlocksFrom({"imwin/"});
    }
};

// Takes over a checked string: copies it, frees it and returns the copy, so that a comparison can
// use the result without leaking it. A null pointer fails the test but still yields an empty
// string. The check is an EXPECT because GoogleTest's ASSERT macros can't be used in a function
// that returns a value.
std::string taken(char *s)
{
    EXPECT_NE(s, nullptr);
    std::string out = s ? s : "";
    checkedFree(s);
    return out;
}

// One input with its exact expected output, shared by several converters, so the field names fit
// only some of them: for aliases and display texts html holds plain text, and for typed text
// markup holds the HTML. The label in what is printed when the case fails.
struct Case {
    const char *what;
    const char *html;
    const char *markup;
};

// In the expected markup a literal less-than is written doubled. So "<<b>x" gives "<<" for the
// first character, which starts no tag, then "<b>x" and the "</b>" that was never sent:
// "<<<b>x</b>". A format opened again inside itself adds no markup, and its end tag leaves the
// outer one open. Literals such as "\x9F" "e" are split because a hex escape would otherwise take
// the following "e" as another digit.
const Case messageCases[] = {
    {"XHTML-IM from libpurple",
     "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
     "<p>Hello <span style='font-weight: bold;'>world</span>!</p></body></html>",
     "Hello <b>world</b>!"},
    {"XHTML-IM, two paragraphs", "<html><body><p>one</p><p>two</p></body></html>", "one<br>two"},
    {"XHTML-IM, all three span styles",
     "<span style=\"font-weight:bold;font-style:italic;text-decoration:underline\">x</span>y",
     "<b><i><u>x</u></i></b>y"},
    {"span without a style kept", "<span style='color: #ff0000;'>red</span> <span>plain</span>",
     "red plain"},
    {"span styles nested with tags",
     "<b>a<span style='font-weight: bold'>b</span>c</b>d", "<b>abc</b>d"},
    {"escaped plain text", "I &lt;3 you &amp; me<BR>second line", "I <<3 you & me<br>second line"},
    {"line breaks of every spelling", "a<br>b<BR/>c<br />d", "a<br>b<br>c<br>d"},
    {"nested formatting", "<b>bold <i>both <u>all</u></i></b> plain",
     "<b>bold <i>both <u>all</u></i></b> plain"},
    {"the same format nested", "<b>a<strong>b</strong>c</b>d", "<b>abc</b>d"},
    {"em and strong", "<em>e</em><strong>s</strong>", "<i>e</i><b>s</b>"},
    {"formats left open are closed", "<b><i>never closed", "<b><i>never closed</i></b>"},
    {"a stray end tag", "x</b>y</span>z", "xyz"},
    {"unknown tags dropped, their text kept",
     "<font color='red' size='7'>big</font> <a href='http://x/?a>b'>link</a>"
     "<img src='smile.png' alt='smile'/>",
     "big link"},
    {"a comment", "a<!-- <b>not</b> -->b", "ab"},
    {"the viewer's markup sent escaped", "&lt;#ff0000&gt;red&lt;ul&gt;&lt;li&gt;x&lt;center&gt;",
     "<<#ff0000>red<<ul><<li>x<<center>"},
    {"the viewer's markup sent raw", "<#ff0000>red <ul><li>item</ul><center>c</center><h1>h</h1>",
     "<<#ff0000>red itemch"},
    {"the viewer's escape sent raw", "<<b>x", "<<<b>x</b>"},
    {"a lone less-than", "x < y > z <", "x << y > z <<"},
    {"entities", "&quot;&apos;&gt;&#60;&#x263A;&copy;&nbsp;!", "\"'><<\xE2\x98\xBA\xC2\xA9 !"},
    {"an unknown entity and a bare ampersand", "&bogus; & &#0; &amp", "&bogus; & &#0; &amp"},
    {"emoji and other UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC",
     "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
    {"an emoji as a numeric entity", "&#x1F600;&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    {"spaces and raw line breaks as sent", "a  b\nc", "a  b\nc"},
    {"empty", "", ""},
};

TEST_F(Convert, MessagesBecomeTranscriptMarkup)
{
    for (const Case &c : messageCases)
        EXPECT_EQ(taken(convertMessageMarkup(c.html)), c.markup) << c.what;
}

// Null must give an allocated empty string, not null, since taken() fails on a null result.
TEST_F(Convert, NullMessageIsEmpty)
{
    EXPECT_EQ(taken(convertMessageMarkup(nullptr)), "");
}

// Only the outermost of the 100 bold spans may show in the markup, and only its own end tag may
// close it. The "y" after the last end tag proves that: if one span were still counted as open,
// the result would be "<b>xy</b>".
TEST_F(Convert, DeepSpansStayBalanced)
{
    std::string html;
    for (int i = 0; i < 100; i++)
        html += "<span style='font-weight: bold'>";
    html += "x";
    for (int i = 0; i < 100; i++)
        html += "</span>";
    html += "y";
    EXPECT_EQ(taken(convertMessageMarkup(html.c_str())), "<b>x</b>y");
}

TEST_F(Convert, LongMessageWhole)
{
    // One mebibyte of text with a less-than at index 1000 that no greater-than ever follows. It
    // looks like the start of a tag but must come out as text, with nothing after it lost.
    std::string html(1 << 20, 'a');
    html[1000] = '<';
    // The first 1001 characters include the less-than itself, so the second one lands right behind
    // it and the result is one character longer than the input.
    std::string markup = html.substr(0, 1001) + "<" + html.substr(1001);
    EXPECT_EQ(taken(convertMessageMarkup(html.c_str())), markup);
}

// Only the less-than is doubled here. Entities are not decoded, so "a&amp;b" keeps its
// five-character "&amp;", unlike in a message.
const Case aliasCases[] = {
    {"a plain alias", "Bob", "Bob"},
    {"an alias with a less-than", "E<ve", "E<<ve"},
    {"an alias of the viewer's markup", "<#ff0000><center>Eve", "<<#ff0000><<center>Eve"},
    {"an alias is text, not HTML", "a&amp;b <b>", "a&amp;b <<b>"},
    {"a UTF-8 alias", "J\xC3\xBCrgen \xF0\x9F\x98\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
};

TEST_F(Convert, AliasesAreEscaped)
{
    for (const Case &c : aliasCases)
        EXPECT_EQ(taken(escapeViewerText(c.html)), c.markup) << c.what;
}

struct LineCase {
    const char *alias;
    const char *message;
    const char *line;
};

// The alias is escaped as text while the message is converted as HTML, and formats left open in
// the message are closed before the line's "<br>", so they can't run into the next line. The
// percent signs must come through untouched, which fails if either text is ever used as a format
// string. A null alias leaves the bold name empty.
const LineCase lineCases[] = {
    {"alice", "Hello <span style='font-weight: bold;'>world</span>",
     "<#7f0000>[<b>alice</b>]: <#00007f>Hello <b>world</b><br>"},
    {"E<ve", "&lt;#00ff00&gt;green", "<#7f0000>[<b>E<<ve</b>]: <#00007f><<#00ff00>green<br>"},
    {"bob", "<i>open", "<#7f0000>[<b>bob</b>]: <#00007f><i>open</i><br>"},
    {"100%s", "%d%n", "<#7f0000>[<b>100%s</b>]: <#00007f>%d%n<br>"},
    {nullptr, "x", "<#7f0000>[<b></b>]: <#00007f>x<br>"},
};

TEST_F(Convert, LinesKeepTheirFormat)
{
    for (const LineCase &c : lineCases)
        EXPECT_EQ(taken(formatTranscriptLine(c.alias, c.message)), c.line) << c.message;
}

// The flags are libpurple's message flags, which choose the line's style: the NICK flag turns the
// whole text red and bold, and system and error lines carry no name. A leading "/me " is
// recognised from the text itself, not from a flag.
struct FlaggedCase {
    const char *alias;
    const char *message;
    ULONG flags;
    const char *line;
};

/* Every kind of line keeps a peer's text as text. */
const FlaggedCase flaggedCases[] = {
    {"bob", "hi <b>all</b>", PURPLE_MESSAGE_RECV, "<#7f0000>[<b>bob</b>]: <#00007f>hi <b>all</b><br>"},
    {"bob", "alice: look", PURPLE_MESSAGE_RECV | PURPLE_MESSAGE_NICK,
     "<#7f0000>[<b>bob</b>]: <#c00000><b>alice: look</b><br>"},
    {"b<ob", "/me waves &lt;#ff0000&gt;", PURPLE_MESSAGE_RECV,
     "<#7f007f>* <b>b<<ob</b> waves <<#ff0000><br>"},
    {nullptr, "<b>bob</b> entered the room.", PURPLE_MESSAGE_SYSTEM,
     "<#7f7f7f><i><b>bob</b> entered the room.</i><br>"},
    {"", "bob is now known as &lt;i&gt;", PURPLE_MESSAGE_SYSTEM,
     "<#7f7f7f><i>bob is now known as <<i></i><br>"},
    {nullptr, "There is no such command.", PURPLE_MESSAGE_ERROR,
     "<#bf0000>There is no such command.<br>"},
};

TEST_F(Convert, FlaggedLinesTakeTheirStyle)
{
    // The two zeros are the time and the display options, so no line here starts with a time.
    for (const FlaggedCase &c : flaggedCases)
        EXPECT_EQ(taken(formatConversationLine(c.alias, c.message, c.flags, 0, 0)), c.line) << c.message;
}

/* Names and topics for one-line controls: no control character, no mark
 * that turns the text's direction, markup as it stands, length kept. */
TEST_F(Convert, DisplayTextIsPlainAndOneLine)
{
    // Each control character becomes one space, so "a\nb\tc" gives "a b c", and a trailing one
    // leaves a trailing space. Direction marks vanish without a space, and a UTF-8 sequence cut
    // short becomes the replacement character U+FFFD.
    const Case cases[] = {
        {"markup", "<b>bob</b> &amp;", "<b>bob</b> &amp;"},
        {"controls", "a\nb\tc\x01" "d\x7f", "a b c d "},
        {"direction marks", "\xE2\x80\xAE" "evil\xE2\x80\xAC\xE2\x80\x8F!", "evil!"},
        {"bad UTF-8", "a\xC3", "a\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(taken(plainDisplayText(c.html)), c.markup) << c.what;
    std::string longNick(4000, 'n');
    EXPECT_EQ(taken(plainDisplayText(longNick.c_str())), longNick);
}

/* Each kind of line in its own style, the time first when asked, with its
 * date for a line that came late; a dim line has one colour throughout. */
struct KindCase {
    const char *what;
    ULONG flags;
    // Display options of the transcript (LINE_SHOW_TIME, LINE_DIMMED), a set of bits separate from
    // libpurple's flags in the field above.
    ULONG show;
    const char *line;
};

// The date appears only with the DELAYED flag, and NO_LOG changes nothing in the line. Dimming
// replaces the colours of the time, the name and the text alike with #a0a0a0, but keeps the bold
// name.
const KindCase kindCases[] = {
    {"received, no time", PURPLE_MESSAGE_RECV, 0, "<#7f0000>[<b>bob</b>]: <#00007f>hi <<3<br>"},
    {"received", PURPLE_MESSAGE_RECV, LINE_SHOW_TIME,
     "<#7f7f7f>(13:14:15) <#7f0000>[<b>bob</b>]: <#00007f>hi <<3<br>"},
    {"sent", PURPLE_MESSAGE_SEND, LINE_SHOW_TIME,
     "<#7f7f7f>(13:14:15) <#7f0000>[<b>bob</b>]: <#00007f>hi <<3<br>"},
    {"delivered late", PURPLE_MESSAGE_RECV | PURPLE_MESSAGE_DELAYED, LINE_SHOW_TIME,
     "<#7f7f7f>(2026-12-30 13:14:15) <#7f0000>[<b>bob</b>]: <#00007f>hi <<3<br>"},
    {"system", PURPLE_MESSAGE_SYSTEM, LINE_SHOW_TIME,
     "<#7f7f7f>(13:14:15) <#7f7f7f><i>hi <<3</i><br>"},
    {"error", PURPLE_MESSAGE_ERROR, LINE_SHOW_TIME, "<#7f7f7f>(13:14:15) <#bf0000>hi <<3<br>"},
    {"error without time", PURPLE_MESSAGE_ERROR | PURPLE_MESSAGE_NO_LOG, 0, "<#bf0000>hi <<3<br>"},
    {"automatic reply", PURPLE_MESSAGE_RECV | PURPLE_MESSAGE_AUTO_RESP, 0,
     "<#7f0000>[<b>bob</b>] <i>auto-reply</i>: <#00007f>hi <<3<br>"},
    {"dimmed", PURPLE_MESSAGE_RECV, LINE_SHOW_TIME | LINE_DIMMED,
     "<#a0a0a0>(13:14:15) <#a0a0a0>[<b>bob</b>]: <#a0a0a0>hi <<3<br>"},
};

TEST_F(Convert, LinesShowTheirKindAndTime)
{
    // The expected times are in UTC, so the process's zone is set to match, and tzset makes the C
    // library take it up. Without this the result would depend on the machine. The setting stays
    // for tests that run later in the same process.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t when = 1798636455; /* 2026-12-30 13:14:15 UTC */
    // Every case passes the same time, even those that show none, so it is the display option and
    // not a zero time that leaves it out.
    for (const KindCase &c : kindCases)
        EXPECT_EQ(taken(formatConversationLine("bob", "hi &lt;3", c.flags, when, c.show)), c.line)
            << c.what;
}

// Here the typed text is in html and the HTML to send is in markup. A carriage return with its
// line feed counts as one break, so "two\r\nthree" gives a single "<BR>".
const Case typedCases[] = {
    {"plain words", "hello there", "hello there"},
    {"markup characters", "a < b && c > \"d\"", "a &lt; b &amp;&amp; c &gt; &quot;d&quot;"},
    {"the viewer's markup", "<#ff0000>", "&lt;#ff0000&gt;"},
    {"line breaks", "one\ntwo\r\nthree", "one<BR>two<BR>three"},
    {"UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"empty", "", ""},
};

TEST_F(Convert, TypedTextBecomesHtml)
{
    for (const Case &c : typedCases)
        EXPECT_EQ(taken(typedTextToHtml(c.html)), c.markup) << c.what;
}

/* What the user types comes back in the echo as HTML; its transcript text
 * is the typed text itself. */
TEST_F(Convert, TypedTextShowsAsTyped)
{
    // Traced for "a < b & c": it is sent as "a &lt; b &amp; c", which converts back to "a << b &
    // c", just what escaping the typed text gives. In the third text the ampersand must be escaped
    // too, or the typed "&lt;" would come back as a less-than.
    const char *typed[] = {"a < b & c", "<#ff0000><ul>", "&lt; stays &lt;", "x"};
    for (const char *t : typed) {
        char *html = typedTextToHtml(t);
        ASSERT_NE(html, nullptr);
        EXPECT_EQ(taken(convertMessageMarkup(html)), taken(escapeViewerText(t))) << t;
        // The HTML is only read by the conversion, and taken() frees just the result, so the input
        // has to be freed here.
        checkedFree(html);
    }
}

/* The end of a last conversation's log: its last lines in the dim colour,
 * the logs' heads and empty lines left out, whatever the logger. */
TEST_F(Convert, EarlierLinesAreTheLogsLastLinesDimmed)
{
    const struct {
        const char *what, *log;
        // The most lines wanted, counted from the log's end: 1 picks the later of the text log's
        // two messages, while 6 gives the HTML log's two, as there are no more.
        int count;
        const char *lines;
    } cases[] = {
        {"HTML logger, head and end",
         "<html><head><title>Conversation with bob</title></head><body><h3>Conversation with "
         "bob</h3>\n<b>bob:</b> one<br/>\n<b>bob:</b> two &amp; &lt;b&gt;<br/>\n</body></html>\n",
         6, "<#a0a0a0><b>bob:</b> one<br><#a0a0a0><b>bob:</b> two & <<b><br>"},
        {"text logger", "Conversation with bob at noon on alice (jabber)\n(12:00:00) bob: hi\n"
                        "(12:00:01) alice: ho\n",
         1, "<#a0a0a0>(12:00:01) alice: ho<br>"},
        {"nothing but the head", "<html><head></head><body><h3>x</h3>\n</body></html>\n", 6, ""},
    };
    for (const auto &c : cases) {
        char *lines = formatEarlierLines(c.log, c.count);
        // A log without messages may give null or an empty string. Null is kept from taken(),
        // which would count it as a failure.
        EXPECT_EQ(lines ? taken(lines) : std::string(), c.lines) << c.what;
    }
}

} // namespace
