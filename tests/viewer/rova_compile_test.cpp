// The viewer's compilers: markup and plain text into display lists, tag
// names, over-long words and blank runs, lead bytes and the storage bound.

#include "rova_displaylist.h"

#include "pmmsgbox.h"
#include "pmsem.h"
#include "pmwin.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// [SECTION] Building expected display lists

void append(Bytes &) {}

// Takes the pieces one at a time: copies the first to the end of out, then calls itself with the
// rest until the overload without pieces ends the recursion. That overload has to stay declared
// above.
template <class... Rest>
void append(Bytes &out, const Bytes &first, const Rest &...rest)
{
    out.insert(out.end(), first.begin(), first.end());
    append(out, rest...);
}

// Joins the pieces in argument order, so an expected list reads like the records it holds. An
// empty piece adds nothing.
template <class... Pieces>
Bytes list(const Pieces &...pieces)
{
    Bytes out;
    append(out, pieces...);
    return out;
}

// Low byte first, the order of every 16-bit field in a list. A negative value comes out in two's
// complement: an indent of -45 gives D3 FF. Bits above the sixteenth are dropped.
Bytes le16(int v)
{
    return {(unsigned char)(v & 0xFF), (unsigned char)((v >> 8) & 0xFF)};
}

// The first paragraph header, which has no code.
Bytes head(int indent = 0, int flags = 0)
{
    // Five bytes: the indent, two bytes that are 0 in a freshly compiled list, and the flags.
    // Stepping over records starts behind them, at PARA_HEADER_SIZE.
    return list(le16(indent), le16(0), Bytes{(unsigned char)flags});
}

// A later paragraph is the same header with its code in front, six bytes in all.
Bytes para(int indent = 0, int flags = 0)
{
    return list(Bytes{REC_PARAGRAPH}, head(indent, flags));
}

// Nine bytes before the text: the code, the blanks before the word, two zero bytes, the text's
// length in bytes, and two more zero bytes. Blanks and length are 16-bit fields, so neither can
// pass 65535 in one record.
Bytes word(int spaces, const std::string &text)
{
    return list(Bytes{REC_WORD}, le16(spaces), le16(0), le16(int(text.size())), le16(0),
                Bytes(text.begin(), text.end()));
}

// The index is the whole set of formats in force, not the change: bold 1, italic 2, underline 4,
// heading 8. Bold and italic together give 3, and the end of the last format gives 0.
Bytes fmt(int index)
{
    return {REC_FORMAT, (unsigned char)index};
}

// Three bytes of colour, lowest first, so 0x7F0000 is stored as 00 00 7F.
Bytes color(int rgb)
{
    return {REC_COLOR, (unsigned char)rgb, (unsigned char)(rgb >> 8), (unsigned char)(rgb >> 16)};
}

// Going back to the default colour is a bare code with no colour bytes, unlike a colour record.
Bytes defColor()
{
    return {REC_DEFCOLOR};
}

// The style is a signed byte: -1, expected for an item outside ordered and bulleted lists, is
// stored as FF.
Bytes bullet(int style)
{
    return {REC_BULLET, (unsigned char)(signed char)style};
}

// The label is stored as text, its dot included, behind a 16-bit length. The high byte is fixed at
// 0, so a label here must stay under 256 bytes: "1." gives the code, 2, 0, '1', '.'.
Bytes number(const std::string &text)
{
    return list(Bytes{REC_NUMBER, (unsigned char)text.size(), 0}, Bytes(text.begin(), text.end()));
}

// A count of 0 or less gives an empty string.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// [SECTION] Compiling

// The storage the viewer allocates for a window text of n bytes.
ULONG viewerCapacity(size_t n)
{
    // Texts under 16 bytes count as 16: 5 bytes get 134, 20 bytes get 166. That is two bytes less
    // than displayListCapacity gives for the same length.
    return ULONG(8 * (n < 16 ? 16 : n) + 6);
}

// Compiles a whole window text as the viewer does, into a block of
// capacity bytes (the viewer's own size when 0), and checks that the list
// is terminated and that stepping over its records ends at its end.
Bytes compile(const std::string &text, ULONG capacity = 0)
{
    // The length counts the magic too, although the markup compiler never sees it.
    if (capacity == 0)
        capacity = displayListCapacity(ULONG(text.size()));
    // The block has to come from the malloc family, because the compiler takes it over and may
    // return another one after growing or shrinking it. From here on only the returned pointer may
    // be used or freed.
    UCHAR *block = (UCHAR *)calloc(capacity, 1);
    EXPECT_NE(block, nullptr);
    // Starts at a value that no list here reaches, so a compiler that failed to set it could not
    // pass for one that made an empty list.
    ULONG length = 0xFFFFFFFF;
    // The magic picks the compiler, and markup is handed over without it. A text shorter than four
    // bytes never matches and is plain. Neither compiler is given a length, so the 0 that c_str()
    // guarantees is what ends the text.
    UCHAR *dl = text.compare(0, 4, "STF!") == 0
                    ? parseSTFtext(block, capacity, text.c_str() + 4, &length)
                    : parseText(block, capacity, text.c_str(), &length);
    EXPECT_NE(dl, nullptr);
    // EXPECT_NE records a failure but carries on, so the null case must leave here before the list
    // is read.
    if (!dl)
        return {};
    EXPECT_EQ(dl[length], REC_END);
    ULONG at = PARA_HEADER_SIZE;
    while (at < length) {
        // A size of 0 belongs to the end code. Inside the list it would keep the loop at the same
        // place for ever, hence the break below.
        ULONG size = recordSize(dl + at);
        EXPECT_GT(size, 0u) << "record at " << at;
        if (size == 0)
            break;
        at += size;
    }
    // Fails when the last record claims more bytes than the list has, since the loop then stops
    // beyond length.
    EXPECT_EQ(at, length);
    // The copy leaves out the closing REC_END, so callers add 1 when they compare a size with a
    // capacity.
    Bytes out(dl, dl + length);
    free(dl);
    return out;
}

// One compilation and its result. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its table. A text that begins with
// "STF!" is compiled as markup. The expected list has no closing REC_END.
struct Case {
    const char *name;
    std::string text;
    Bytes expected;
};

// GoogleTest finds this overload through the type's namespace and prints the short name in its
// messages; otherwise it would dump the bytes of the case, which run to many thousands in the
// split table.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The tests on this fixture run for every entry of the markup, plain and split tables, so a new
// entry is checked for its list, for growth and for storage at once.
class Compile : public ::testing::TestWithParam<Case> {};

TEST_P(Compile, GivesTheList)
{
    const Case &c = GetParam();
    EXPECT_EQ(compile(c.text), c.expected);
}

// One byte cannot hold even the first header, so the compiler must enlarge the block while it
// writes. Anything lost or misplaced when the block moves shows up as a different list.
TEST_P(Compile, SameListInABlockThatMustGrow)
{
    const Case &c = GetParam();
    EXPECT_EQ(compile(c.text, 1), c.expected);
}

// compile() works in the larger displayListCapacity block, so what is measured is the list's own
// need, with 1 added for REC_END. A long run of one-character lines ending in a one-character word
// needs two bytes more than this bound and does not belong in the tables; the Storage tests cover
// it.
TEST_P(Compile, FitsTheViewersStorage)
{
    const Case &c = GetParam();
    EXPECT_LE(compile(c.text).size() + 1, viewerCapacity(c.text.size()));
}

// [SECTION] Markup

const Case markupCases[] = {
    {"MagicAlone", "STF!", head()},
    {"TrailingBlank", "STF!word ", list(head(), word(0, "word"), word(1, ""))},
    {"LeadingBlanks", "STF!  word", list(head(), word(2, "word"))},
    {"BlanksCountedNotCollapsed", "STF!a  b", list(head(), word(0, "a"), word(2, "b"))},
    {"CrLfCountsOnce", "STF!a\r\nb", list(head(), word(0, "a"), word(1, "b"))},
    {"CrCrCountsTwice", "STF!a\r\rb", list(head(), word(0, "a"), word(2, "b"))},
    {"ControlBytesAreBlanks", "STF!a\t\x01" "b", list(head(), word(0, "a"), word(2, "b"))},
    {"DoubledLessThan", "STF!a<<b", list(head(), word(0, "a<b"))},
    {"DoubledLessThanStartsWord", "STF!<<b>", list(head(), word(0, "<b>"))},
    {"GreaterThanIsText", "STF!a>b", list(head(), word(0, "a>b"))},
    {"LessThanEndsWord", "STF!a<b", list(head(), word(0, "a"), fmt(1), word(0, ""))},
    {"LoneLessThanAtEnd", "STF!a<", list(head(), word(0, "a"), word(0, ""))},
    {"Bold", "STF!<b>x</b>y", list(head(), fmt(1), word(0, "x"), fmt(0), word(0, "y"))},
    {"BoldInCapitals", "STF!<B>x</B>y", list(head(), fmt(1), word(0, "x"), fmt(0), word(0, "y"))},
    {"MixedCaseBreak", "STF!a<Br>b", list(head(), word(0, "a"), para(), word(0, "b"))},
    {"FormatsCombine", "STF!<b><i><u>x",
     list(head(), fmt(1), fmt(3), fmt(7), word(0, "x"))},
    {"FormatsAreFlags", "STF!<b><b>x</b>y", list(head(), fmt(1), word(0, "x"), fmt(0), word(0, "y"))},
    {"H3IsBold", "STF!<h3>x</h3>y", list(head(), fmt(1), word(0, "x"), fmt(0), word(0, "y"))},
    {"TagAttributesIgnored", "STF!<b class=\"x\">x", list(head(), fmt(1), word(0, "x"))},
    {"UnknownTagsDropped", "STF!a<font face=x>b<bee>c",
     list(head(), word(0, "a"), word(0, "b"), word(0, "c"))},
    {"UnterminatedTag", "STF!<b x", list(head(), fmt(1), word(0, ""))},
    {"EmptyTag", "STF!a<>b", list(head(), word(0, "a"), word(0, "b"))},
    {"BlanksAroundFormatTagAdd", "STF!a <b> c", list(head(), word(0, "a"), fmt(1), word(2, "c"))},
    {"ColourAndDefault", "STF!<#00007f>blue</#> plain",
     list(head(), color(0x00007F), word(0, "blue"), defColor(), word(1, "plain"))},
    {"ColourRed", "STF!<#7f0000>x", list(head(), color(0x7F0000), word(0, "x"))},
    {"ColourUpperCaseHex", "STF!<#7F00AB>x", list(head(), color(0x7F00AB), word(0, "x"))},
    {"ColourWithPrefix", "STF!<#0x7f>x", list(head(), color(0x7F), word(0, "x"))},
    {"ColourWithSign", "STF!<#+ff>x", list(head(), color(0xFF), word(0, "x"))},
    {"ColourNotHex", "STF!<#00007g>x", list(head(), word(0, "x"))},
    {"ColourPrefixOnly", "STF!<#0x>x", list(head(), word(0, "x"))},
    {"ColourSignOnly", "STF!<#->x", list(head(), word(0, "x"))},
    {"ColourAloneIsBlack", "STF!<#>x", list(head(), color(0), word(0, "x"))},
    {"ColourUnchangedWritesNothing", "STF!<#ff><#ff>x", list(head(), color(0xFF), word(0, "x"))},
    {"ColoursDoNotNest", "STF!<#ff>a<#ff00>b</#>c",
     list(head(), color(0xFF), word(0, "a"), color(0xFF00), word(0, "b"), defColor(), word(0, "c"))},
    {"EndColourWithDigitsIgnored", "STF!<#ff>a</#ff>b", list(head(), color(0xFF), word(0, "a"), word(0, "b"))},
    {"TwoBreaksThreeParagraphs", "STF!a<br><br>b",
     list(head(), word(0, "a"), para(), para(), word(0, "b"))},
    {"BreakAtStart", "STF!<br>a", list(head(), para(), word(0, "a"))},
    {"OneParagraphTagThreeParagraphs", "STF!a<p>b",
     list(head(), word(0, "a"), para(), para(), word(0, "b"))},
    {"LineEndBetweenWordsCounts", "STF!a <br>x\n  b",
     list(head(), word(0, "a"), para(), word(0, "x"), word(3, "b"))},
    {"NewlineAfterBreakResetsCount", "STF!a<br> \n  b", list(head(), word(0, "a"), para(), word(2, "b"))},
    {"BlankBeforeBreakDropped", "STF!a <br> b", list(head(), word(0, "a"), para(), word(1, "b"))},
    {"EndTagsWithoutMeaning", "STF!a</p></br></li>b", list(head(), word(0, "a"), word(0, "b"))},
    {"OrderedList", "STF!<ol><li>one<li>two</ol>end",
     list(head(45), number("1."), word(0, "one"), para(45), number("2."), word(0, "two"), para(0),
          word(0, "end"))},
    {"StarIsItem", "STF!<ol><*>one", list(head(45), number("1."), word(0, "one"))},
    {"ListAfterTextBreaksOnce", "STF!a<ul><li>b",
     list(head(), word(0, "a"), para(45), bullet(0), word(0, "b"))},
    {"NestedLists", "STF!<ol><li>a<ul><li>b<ul><li>c</ul></ul></ol>",
     list(head(45), number("1."), word(0, "a"), para(90), bullet(0), word(0, "b"), para(135), bullet(1),
          word(0, "c"), para(0), word(0, ""))},
    {"BulletStylesRepeat", "STF!<ul><li>a<ul><li>b<ul><li>c<ul><li>d<ul><li>e",
     list(head(45), bullet(0), word(0, "a"), para(90), bullet(1), word(0, "b"), para(135), bullet(2),
          word(0, "c"), para(180), bullet(3), word(0, "d"), para(225), bullet(0), word(0, "e"))},
    {"OrderedInsideBulleted", "STF!<ul><li>a<ol><li>b<li>c</ol><li>d",
     list(head(45), bullet(0), word(0, "a"), para(90), number("1."), word(0, "b"), para(90), number("2."),
          word(0, "c"), para(45), bullet(0), word(0, "d"))},
    {"ItemOutsideLists", "STF!<li>x", list(head(), bullet(-1), word(0, "x"))},
    {"ItemInDefinitionList", "STF!<dl><li>x", list(head(45), bullet(-1), word(0, "x"))},
    {"NumbersPastNine", "STF!<ol>" + repeat("<li>", 10) + "x",
     list(head(45), number("1."), para(45), number("2."), para(45), number("3."), para(45), number("4."),
          para(45), number("5."), para(45), number("6."), para(45), number("7."), para(45), number("8."),
          para(45), number("9."), para(45), number("10."), word(0, "x"))},
    {"DefinitionList", "STF!<dl><dt>term<dd>desc</dl>",
     list(head(0), word(0, "term"), para(45), word(0, "desc"), para(0), word(0, ""))},
    {"DefinitionListTwoTerms", "STF!<dl><dt>t1<dd>d1<dt>t2<dd>d2</dl>",
     list(head(0), word(0, "t1"), para(45), word(0, "d1"), para(0), word(0, "t2"), para(45), word(0, "d2"),
          para(0), word(0, ""))},
    {"TermOutsideDefinitionList", "STF!<ol><dt>x", list(head(45), word(0, "x"))},
    {"UnmatchedEndTag", "STF!</ul>x", list(head(-45), word(0, "x"))},
    {"UnmatchedEndTagAfterText", "STF!a</ol>b", list(head(), word(0, "a"), para(-45), word(0, "b"))},
    {"ThirtyThreeNestedLists", "STF!" + repeat("<ol>", 33) + "x", list(head(33 * 45), word(0, "x"))},
    {"ThirtyThirdListNotOpened", "STF!" + repeat("<ol>", 33) + repeat("</ol>", 32) + "<li>x",
     list(head(45), bullet(-1), word(0, "x"))},
    {"ThirtySecondListOpened", "STF!" + repeat("<ol>", 32) + repeat("</ol>", 31) + "<li>x",
     list(head(45), number("1."), word(0, "x"))},
    {"Centre", "STF!<center>mid</center>x",
     list(head(0, PHF_CENTERED), word(0, "mid"), para(0, 0), word(0, "x"))},
    {"CentreCarriesToNewParagraphs", "STF!<center>a<br>b",
     list(head(0, PHF_CENTERED), word(0, "a"), para(0, PHF_CENTERED), word(0, "b"))},
    {"HeadingAfterText", "STF!a<h>head</h>b",
     list(head(), word(0, "a"), fmt(8), para(), word(0, "head"), fmt(0), para(), word(0, "b"))},
    {"HeadingAtStart", "STF!<h1>head</h1>b",
     list(head(), fmt(8), word(0, "head"), fmt(0), para(), word(0, "b"))},
    {"ConversationLine", "STF!<#7f0000>[<b>me</b>]: <#00007f>hi<br>",
     list(head(), color(0x7F0000), word(0, "["), fmt(1), word(0, "me"), fmt(0), word(0, "]:"),
          color(0x00007F), word(1, "hi"), para(), word(0, ""))},
    {"Utf8BytesAreCharacters", "STF!\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
     list(head(), word(0, "\xC3\xA9t\xC3\xA9"), word(1, "\xE2\x82\xAC"))},
    {"HighBytesAreNotBlanks", "STF!\xA0x\x85", list(head(), word(0, "\xA0x\x85"))},
};

// The generator turns each entry's name into the test's name, so a failing entry can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(Markup, Compile, ::testing::ValuesIn(markupCases),
                         [](const auto &info) { return std::string(info.param.name); });

// [SECTION] Plain text

const Case plainCases[] = {
    {"Empty", "", head()},
    {"OneWord", "hello", list(head(), word(0, "hello"))},
    {"TabAfterOne", "a\tb", list(head(), word(0, "a"), word(7, "b"))},
    {"TabAfterTwo", "ab\tc", list(head(), word(0, "ab"), word(6, "c"))},
    {"TabAtStart", "\tx", list(head(), word(8, "x"))},
    {"TwoTabs", "a\t\tb", list(head(), word(0, "a"), word(15, "b"))},
    {"TabAfterBlanks", "a  \tb", list(head(), word(0, "a"), word(7, "b"))},
    {"TabColumnRestartsOnLine", "abc\nx\ty", list(head(), word(0, "abc"), para(), word(0, "x"), word(7, "y"))},
    // Columns are characters of UTF-8: "€" is one wide.
    {"TabAfterThreeByteCharacter", "\xE2\x82\xAC\tx", list(head(), word(0, "\xE2\x82\xAC"), word(7, "x"))},
    {"BlanksKept", "a  b", list(head(), word(0, "a"), word(2, "b"))},
    {"TrailingBlanksDropped", "a  ", list(head(), word(0, "a"))},
    {"LineEnds", "a\r\nb\nc\rd",
     list(head(), word(0, "a"), para(), word(0, "b"), para(), word(0, "c"), para(), word(0, "d"))},
    {"EmptyLines", "a\n\nb", list(head(), word(0, "a"), para(), para(), word(0, "b"))},
    {"BlanksBeforeLineEndDropped", "a \n b", list(head(), word(0, "a"), para(), word(1, "b"))},
    {"NoTagsInPlainText", "<b>x</b> <<", list(head(), word(0, "<b>x</b>"), word(1, "<<"))},
    {"ControlBytesAreCharacters", "a\x01\x0b" "b", list(head(), word(0, "a\x01\x0b" "b"))},
    {"MagicWithoutBang", "STF x", list(head(), word(0, "STF"), word(1, "x"))},
    {"Utf8", "gr\xC3\xBC\xC3\x9F\tdich", list(head(), word(0, "gr\xC3\xBC\xC3\x9F"), word(4, "dich"))},
    {"LongLineOneParagraph", repeat("word ", 2000),
     [] {
         // The list is built by a lambda called on the spot: 2000 word records, the first without
         // blanks and the others with one each. The blank after the last word leaves no record,
         // because plain text drops trailing blanks where markup would add an empty word.
         Bytes out = head();
         for (int i = 0; i < 2000; i++)
             append(out, word(i ? 1 : 0, "word"));
         return out;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Plain, Compile, ::testing::ValuesIn(plainCases),
                         [](const auto &info) { return std::string(info.param.name); });

// [SECTION] Over-long words and blank runs

const std::string x65535(65535, 'x');

// Both 16-bit fields of a word record are driven past 65535 here. A longer word continues in a
// record with no blanks, and a UTF-8 character is not cut: after 65534 letters a two-byte
// character would end at byte 65536, so it moves whole to the next record. Surplus blanks go into
// empty words: 8192 tabs make 65536 columns, hence 65535 and then 1. Blanks on both sides of a
// format tag add up first: 80000 gives 65535 and 14465.
const Case splitCases[] = {
    {"PlainWordAtLimit", x65535, list(head(), word(0, x65535))},
    {"PlainWordOverLimit", x65535 + "yz", list(head(), word(0, x65535), word(0, "yz"))},
    {"PlainWordTwiceOver", x65535 + x65535 + "y",
     list(head(), word(0, x65535), word(0, x65535), word(0, "y"))},
    {"PlainTwoByteCharacterKeptWhole", std::string(65534, 'x') + "\xC3\xA9",
     list(head(), word(0, std::string(65534, 'x')), word(0, "\xC3\xA9"))},
    {"PlainThreeByteCharacterKeptWhole", std::string(65533, 'x') + "\xE2\x82\xAC",
     list(head(), word(0, std::string(65533, 'x')), word(0, "\xE2\x82\xAC"))},
    {"PlainFourByteCharacterKeptWhole", std::string(65532, 'x') + "\xF0\x9F\x98\x80" "a",
     list(head(), word(0, std::string(65532, 'x')), word(0, "\xF0\x9F\x98\x80" "a"))},
    {"PlainCharacterEndingAtLimit", std::string(65533, 'x') + "\xC3\xA9" "a",
     list(head(), word(0, std::string(65533, 'x') + "\xC3\xA9"), word(0, "a"))},
    {"PlainStrayContinuationBytesSplitAtLimit", std::string(65536, '\x80'),
     list(head(), word(0, std::string(65535, '\x80')), word(0, "\x80"))},
    {"PlainBlanksAtLimit", std::string(65535, ' ') + "a", list(head(), word(65535, "a"))},
    {"PlainBlanksOverLimit", std::string(65536, ' ') + "a", list(head(), word(65535, ""), word(1, "a"))},
    {"PlainTabsOverLimit", std::string(8192, '\t') + "a", list(head(), word(65535, ""), word(1, "a"))},
    {"PlainBlanksTwiceOver", std::string(131071, ' ') + "a",
     list(head(), word(65535, ""), word(65535, ""), word(1, "a"))},
    {"MarkupWordOverLimit", "STF!" + x65535 + "yz", list(head(), word(0, x65535), word(0, "yz"))},
    {"MarkupEscapesCountAsOneByte", "STF!" + repeat("<<", 65535) + "y",
     list(head(), word(0, std::string(65535, '<')), word(0, "y"))},
    {"MarkupCharacterKeptWhole", "STF!" + std::string(65534, 'x') + "\xC3\xA9",
     list(head(), word(0, std::string(65534, 'x')), word(0, "\xC3\xA9"))},
    {"MarkupBlanksOverLimit", "STF!a" + std::string(65536, ' ') + "b",
     list(head(), word(0, "a"), word(65535, ""), word(1, "b"))},
    {"MarkupTrailingBlanksOverLimit", "STF!a" + std::string(65537, ' '),
     list(head(), word(0, "a"), word(65535, ""), word(2, ""))},
    {"MarkupBlanksAroundTagOverLimit", "STF!a" + std::string(40000, ' ') + "<b>" + std::string(40000, ' ') + "b",
     list(head(), word(0, "a"), fmt(1), word(65535, ""), word(80000 - 65535, "b"))},
};

// These entries also run from a block of one byte, so lists of more than 65535 bytes are grown
// from almost nothing.
INSTANTIATE_TEST_SUITE_P(Split, Compile, ::testing::ValuesIn(splitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// [SECTION] Storage

TEST(Storage, OneCharacterLinesNeedTwoBytesMore)
{
    // Every pair of a one-character word and a line break costs exactly
    // eight bytes; a last word without its line break costs ten.
    std::string text = repeat("a\n", 9) + "a";
    // Nineteen bytes of text. The list takes 5 for the first header, 10 times 10 for the words and
    // 9 times 6 for the paragraphs, 159 in all and 160 with REC_END. The viewer's size is 8 * 19 +
    // 6 = 158, and displayListCapacity gives 8 * 19 + 8 = 160, an exact fit.
    Bytes dl = compile(text);
    EXPECT_EQ(dl.size() + 1, viewerCapacity(text.size()) + 2);
    EXPECT_EQ(dl.size() + 1, displayListCapacity(ULONG(text.size())));
}

// The block has 158 bytes and the list needs 160, so the compiler has to grow it for the last two
// bytes and still give the same list.
TEST(Storage, OneCharacterLinesInTheViewersOwnSize)
{
    std::string text = repeat("a\n", 9) + "a";
    Bytes expected = head();
    // The tenth word has no line break after it; the empty piece stands in its place and adds
    // nothing.
    for (int i = 0; i < 10; i++)
        append(expected, word(0, "a"), i < 9 ? para() : Bytes{});
    EXPECT_EQ(compile(text, viewerCapacity(text.size())), expected);
}

TEST(Storage, CapacityCountsAtLeastSixteenCharacters)
{
    // Lengths 0 and 16 both give 136, and 17 is the first to give more, 144. The 8 on top covers
    // the first header's five bytes, the closing REC_END and the two extra bytes of a last
    // one-character word.
    EXPECT_EQ(displayListCapacity(0), 8u * 16 + 8);
    EXPECT_EQ(displayListCapacity(16), 8u * 16 + 8);
    EXPECT_EQ(displayListCapacity(17), 8u * 17 + 8);
}

TEST(Storage, ShrunkToTheList)
{
    // 168 bytes for a list that needs 30, which leaves the compiler plenty to give back.
    ULONG capacity = displayListCapacity(20);
    UCHAR *block = (UCHAR *)malloc(capacity);
    ASSERT_NE(block, nullptr);
    ULONG length = 0;
    UCHAR *dl = parseText(block, capacity, "one two", &length);
    ASSERT_NE(dl, nullptr);
    // 5 + 2 * 9 + 6 = 29: the six letters are stored, while the blank between the words exists
    // only as a count in the second record.
    EXPECT_EQ(length, ULONG(PARA_HEADER_SIZE + 2 * (1 + WORD_HEADER_SIZE) + 6));
    // The allocator may round a request up, so the block's exact size cannot be tested. The lower
    // limit shows that the list and its REC_END fit, the upper one that the block is smaller than
    // the one handed in.
    EXPECT_EQ(malloc_usable_size(dl) >= length + 1, true);
    EXPECT_LT(malloc_usable_size(dl), size_t(capacity));
    free(dl);
}

TEST(Storage, TextIsNotChanged)
{
    char text[] = "STF!<b>a<<b</b> c<br>";
    std::string before = text;
    compile(text);
    EXPECT_EQ(before, text);
}

// [SECTION] Record sizes

TEST(RecordSize, EveryCode)
{
    // The size is the three bytes before the label plus the length stored in the second and third
    // byte: 3 + 3 = 6.
    const UCHAR number[] = {REC_NUMBER, 3, 0, '1', '2', '.'};
    // The length sits in the sixth and seventh byte, low byte first: 02 01 is 0x102. The text
    // itself is not in the array, so recordSize must work from the header alone.
    const UCHAR word[] = {REC_WORD, 0, 0, 0, 0, 0x02, 0x01, 0, 0};
    // Laid out like a word, with the length 4 in the sixth byte, so 9 + 4 = 13. The 5 and the 9s
    // fill the other fields and would give a wrong size if one of them were read as the length.
    const UCHAR lineWord[] = {REC_LINEWORD, 5, 0, 9, 9, 4, 0, 9, 9};
    // The end code has size 0, which is what loops over a list use to notice it.
    EXPECT_EQ(recordSize((const UCHAR *)"\x00"), 0u);
    EXPECT_EQ(recordSize((const UCHAR *)"\x07\xFF"), 2u);
    EXPECT_EQ(recordSize(number), 6u);
    // Only the code is given here, so a paragraph's size must follow from the code without reading
    // its header.
    EXPECT_EQ(recordSize((const UCHAR *)"\x0A"), 6u);
    EXPECT_EQ(recordSize(lineWord), 13u);
    EXPECT_EQ(recordSize((const UCHAR *)"\x1D"), 2u);
    EXPECT_EQ(recordSize((const UCHAR *)"\x1E"), 4u);
    EXPECT_EQ(recordSize((const UCHAR *)"\x1F"), 1u);
    EXPECT_EQ(recordSize(word), 9u + 0x102);
    // A byte that is none of the codes above counts as one, so stepping still moves forward.
    EXPECT_EQ(recordSize((const UCHAR *)"\x41"), 1u);
}

// [SECTION] Tag names

// The colour an end tag starts from, so that only "#" changes it.
const LONG KEPT = 0x123;

// One call of a tag parser with the state it must leave behind. The name length is how far the
// returned pointer has moved: it excludes the closing ">" and any attributes, so "UL type=disc>"
// gives 2.
struct TagCase {
    const char *tag; // what follows "<" (or "</" when end is set)
    bool end;
    LONG color;
    int format;
    int blockCode;
    size_t nameLength;
};

class Tag : public ::testing::TestWithParam<TagCase> {};

TEST_P(Tag, UpdatesTheState)
{
    const TagCase &c = GetParam();
    ParseFormat state;
    initParseFormat(&state);
    // An end tag can only clear something that is set. All four format bits are therefore on
    // beforehand, and "</b>" must leave 0x0E, "</i>" 0x0D. Start tags begin from the plain initial
    // state.
    if (c.end) {
        state.format = 0x0F;
        state.color = KEPT;
    }
    PCSZ end = c.end ? parseTagEnd(c.tag, &state) : parseTagStart(c.tag, &state);
    EXPECT_EQ(state.color, c.color);
    EXPECT_EQ(state.format, c.format);
    EXPECT_EQ(state.blockCode, c.blockCode);
    // The pointer must come back at the end of the name even when the name means nothing, because
    // the caller goes on from there.
    EXPECT_EQ(size_t(end - c.tag), c.nameLength);
}

// Names are compared whole and without regard to case, so "bold", "centre" and "BR/" do nothing. A
// name ends at a blank, a control byte, ">" or the end of the text, while the bytes C2 A0 belong
// to it. A colour that is not hexadecimal, such as "#7g", leaves the colour alone, and one too
// large for 32 bits stops at INT32_MAX or INT32_MIN.
const TagCase tagCases[] = {
    {"#7f0000>", false, 0x7F0000, 0, 0, 7},
    {"#>", false, 0, 0, 0, 1},
    {"#12 34>", false, 0x12, 0, 0, 3},
    {"#7g>", false, COLOR_DEFAULT, 0, 0, 3},
    {"#ffffffffff>", false, INT32_MAX, 0, 0, 11},
    {"#-ffffffffff>", false, INT32_MIN, 0, 0, 12},
    {"#-1>", false, -1, 0, 0, 3},
    {"b>", false, COLOR_DEFAULT, FMT_BOLD, 0, 1},
    {"B>", false, COLOR_DEFAULT, FMT_BOLD, 0, 1},
    {"i>", false, COLOR_DEFAULT, FMT_ITALIC, 0, 1},
    {"u>", false, COLOR_DEFAULT, FMT_UNDERLINE, 0, 1},
    {"h>", false, COLOR_DEFAULT, FMT_HEADING, 0, 1},
    {"H1>", false, COLOR_DEFAULT, FMT_HEADING, 0, 2},
    {"h2>", false, COLOR_DEFAULT, FMT_HEADING, 0, 2},
    {"h3>", false, COLOR_DEFAULT, FMT_BOLD, 0, 2},
    {"h4>", false, COLOR_DEFAULT, 0, 0, 2},
    {"p>", false, COLOR_DEFAULT, 0, BLK_P, 1},
    {"br>", false, COLOR_DEFAULT, 0, BLK_BR, 2},
    {"BR/>", false, COLOR_DEFAULT, 0, 0, 3},
    {"li>", false, COLOR_DEFAULT, 0, BLK_ITEM, 2},
    {"*>", false, COLOR_DEFAULT, 0, BLK_ITEM, 1},
    {"dl>", false, COLOR_DEFAULT, 0, BLK_DL, 2},
    {"ol>", false, COLOR_DEFAULT, 0, BLK_OL, 2},
    {"UL type=disc>", false, COLOR_DEFAULT, 0, BLK_UL, 2},
    {"dt>", false, COLOR_DEFAULT, 0, BLK_DT, 2},
    {"dd>", false, COLOR_DEFAULT, 0, BLK_DD, 2},
    {"Center>", false, COLOR_DEFAULT, 0, BLK_CENTER, 6},
    {"centre>", false, COLOR_DEFAULT, 0, 0, 6},
    {"bold>", false, COLOR_DEFAULT, 0, 0, 4},
    {"b", false, COLOR_DEFAULT, FMT_BOLD, 0, 1},
    {"b\x01x>", false, COLOR_DEFAULT, FMT_BOLD, 0, 1},
    {"\xC2\xA0>", false, COLOR_DEFAULT, 0, 0, 2},
    {"#>", true, COLOR_DEFAULT, 0x0F, 0, 1},
    {"b>", true, KEPT, 0x0E, 0, 1},
    {"I>", true, KEPT, 0x0D, 0, 1},
    {"u>", true, KEPT, 0x0B, 0, 1},
    {"h>", true, KEPT, 0x07, 0, 1},
    {"h1>", true, KEPT, 0x07, 0, 2},
    {"h2>", true, KEPT, 0x07, 0, 2},
    {"h3>", true, KEPT, 0x0E, 0, 2},
    {"dl>", true, KEPT, 0x0F, BLK_ENDDL, 2},
    {"ol>", true, KEPT, 0x0F, BLK_ENDOL, 2},
    {"ul>", true, KEPT, 0x0F, BLK_ENDUL, 2},
    {"CENTER>", true, KEPT, 0x0F, BLK_ENDCENTER, 6},
    {"p>", true, KEPT, 0x0F, 0, 1},
    {"br>", true, KEPT, 0x0F, 0, 2},
    {"li>", true, KEPT, 0x0F, 0, 2},
    {"*>", true, KEPT, 0x0F, 0, 1},
    {"dt>", true, KEPT, 0x0F, 0, 2},
    {"dd>", true, KEPT, 0x0F, 0, 2},
};

// Without a name generator the tests are numbered by position, so an entry inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Names, Tag, ::testing::ValuesIn(tagCases));

// A heading asks for a line break only when the current paragraph already has text, which PF_TEXT
// tells. The table above runs without that flag and so expects no block code for headings.
TEST(TagHeading, BreaksOnlyAfterText)
{
    ParseFormat state;
    initParseFormat(&state);
    state.paraFlags = PF_TEXT;
    parseTagStart("h>", &state);
    EXPECT_EQ(state.blockCode, BLK_BR);
    // Cleared between the two calls, or the BLK_BR left by the start tag would satisfy the second
    // check by itself.
    state.blockCode = 0;
    parseTagEnd("h2>", &state);
    EXPECT_EQ(state.blockCode, BLK_BR);
}

// Only a bare "#" ends a colour. With digits behind it the name matches nothing, and 0xFF stays
// instead of turning into COLOR_DEFAULT.
TEST(TagColour, EndColourWithDigitsIsNotTheEndColour)
{
    ParseFormat state;
    initParseFormat(&state);
    state.color = 0xFF;
    parseTagEnd("#ff>", &state);
    EXPECT_EQ(state.color, 0xFF);
}

// [SECTION] Lead bytes

int boxes;
// The message box callback has no argument for test data, so it leaves what it was given in these
// globals. SetUp resets only the count and the two strings; the other values mean something only
// once boxes shows that a call was made.
HWND boxParent, boxOwner;
std::string boxText, boxTitle;
ULONG boxStyle;

// Stands in for WinMessageBox with the same parameters and returns at once, so no test waits for a
// user. The strings are copied because the pointers need not outlive the call.
ULONG recordBox(HWND parent, HWND owner, PCSZ text, PCSZ title, ULONG, ULONG style)
{
    boxes++;
    boxParent = parent;
    boxOwner = owner;
    boxText = text;
    boxTitle = title;
    boxStyle = style;
    return MBID_OK;
}

// Two pairs of inclusive bounds, 81 to 9F and E0 to FC, then a pair of zeros that ends the table.
// No more than the caller's cb bytes are written.
APIRET shiftJisRanges(ULONG cb, void *, PCHAR buf)
{
    const unsigned char ranges[12] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    memcpy(buf, ranges, cb < 12 ? cb : 12);
    return NO_ERROR;
}

// Writes a plausible range, 81 to FF, before it reports the error. Code that used the buffer
// without checking the result would take 0x81 for a lead byte and be caught.
APIRET failingQuery(ULONG, void *, PCHAR buf)
{
    buf[0] = (CHAR)0x81;
    buf[1] = (CHAR)0xFF;
    return ERROR_INVALID_PARAMETER;
}

// The lead byte source is shared by the whole process, so each test has to put it back. Otherwise
// markup compiled by a later test would still be split by the ranges set here.
class LeadBytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = 0;
        boxText.clear();
        boxTitle.clear();
    }
    void TearDown() override { setLeadByteSource(nullptr, nullptr); }
};

TEST_F(LeadBytes, NoneWithoutASource)
{
    // The counter is an int because a UCHAR could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; c++)
        EXPECT_FALSE(isDBCSLeadChar(UCHAR(c))) << c;
}

TEST_F(LeadBytes, NoneFromTheSystem)
{
    setLeadByteSource(DosQueryDBCSEnv, WinMessageBox);
    UCHAR ranges[12];
    // An empty table is a success, not a failure: the query returns true and the first pair is
    // already the closing 0, 0.
    EXPECT_TRUE(queryLeadByteRanges(ranges));
    EXPECT_EQ(ranges[0], 0);
    EXPECT_EQ(ranges[1], 0);
    for (int c = 0; c < 256; c++)
        EXPECT_FALSE(isDBCSLeadChar(UCHAR(c))) << c;
    // E6, 97 and 9C would all be lead bytes under the Shift-JIS ranges. With the system's empty
    // table the two three-byte characters stay together in one word.
    EXPECT_EQ(compile("STF!\xE6\x97\xA5\xE6\x9C\xAC <b>\xC3\xA9"),
              list(head(), word(0, "\xE6\x97\xA5\xE6\x9C\xAC"), fmt(1), word(1, "\xC3\xA9")));
}

// Both ends of each range count as lead bytes, so the values just outside, 80, A0 and FD, are
// tested next to them. A successful query shows no message box.
TEST_F(LeadBytes, RangesIncludeTheirBounds)
{
    setLeadByteSource(shiftJisRanges, recordBox);
    EXPECT_FALSE(isDBCSLeadChar(0x80));
    EXPECT_TRUE(isDBCSLeadChar(0x81));
    EXPECT_TRUE(isDBCSLeadChar(0x9F));
    EXPECT_FALSE(isDBCSLeadChar(0xA0));
    EXPECT_TRUE(isDBCSLeadChar(0xE0));
    EXPECT_TRUE(isDBCSLeadChar(0xFC));
    EXPECT_FALSE(isDBCSLeadChar(0xFD));
    EXPECT_EQ(boxes, 0);
}

TEST_F(LeadBytes, MarkupWordOfOneDoubleByteCharacter)
{
    setLeadByteSource(shiftJisRanges, recordBox);
    // A lead byte at the start of a word makes a word of that one character, so 81 40 and 82 41
    // separate without blanks between them. The 88 has no second byte before the text ends and is
    // kept as a single byte, without reading past the 0.
    EXPECT_EQ(compile("STF!\x81\x40\x82\x41 \x88"),
              list(head(), word(0, "\x81\x40"), word(0, "\x82\x41"), word(1, "\x88")));
    // Inside a word that has already begun, a double-byte character does not start a new one.
    EXPECT_EQ(compile("STF!a\x81\x40"), list(head(), word(0, "a\x81\x40")));
}

// The same four bytes that markup splits into two words stay one word here, since plain text is
// divided only at blanks and line ends.
TEST_F(LeadBytes, PlainTextIgnoresThem)
{
    setLeadByteSource(shiftJisRanges, recordBox);
    EXPECT_EQ(compile("\x81\x40\x82\x41"), list(head(), word(0, "\x81\x40\x82\x41")));
}

TEST_F(LeadBytes, FailedQueryShowsBoxAndTreatsByteAsOrdinary)
{
    setLeadByteSource(failingQuery, recordBox);
    EXPECT_FALSE(isDBCSLeadChar(0x81));
    // Counted right after the single call, before the queries further down can show boxes of their
    // own.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(boxParent, HWND_DESKTOP);
    EXPECT_EQ(boxOwner, HWND_DESKTOP);
    EXPECT_EQ(boxText, "DosQueryDBCSEnv failed");
    EXPECT_EQ(boxTitle, "Debugging information");
    // The low four bits hold the choice of buttons; the mask leaves the other style flags, such as
    // an icon, open.
    EXPECT_EQ(boxStyle & 0x000F, ULONG(MB_OK));
    UCHAR ranges[12];
    EXPECT_FALSE(queryLeadByteRanges(ranges));
    // All twelve bytes must be 0 after a failure, although failingQuery wrote 81 FF into its
    // buffer.
    for (UCHAR r : ranges)
        EXPECT_EQ(r, 0);
    // With no lead bytes the text is one word. Under the Shift-JIS ranges 81 40 would have stood
    // alone and the x would have followed as a second word.
    EXPECT_EQ(compile("STF!\x81\x40x"), list(head(), word(0, "\x81\x40x")));
}

} // namespace
