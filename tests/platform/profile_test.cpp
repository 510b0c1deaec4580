// Private profiles: values, name lists, order, persistence, damaged files and
// handle checks.

#include "pmlog.h"
#include "pmprofile.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Drives the Prf functions against a file in a fresh temporary directory and checks both what they
// return and what they leave on disk. Each test opens TEST.INI or a name of its own, writes
// through put and reads back through get, often after closing and reopening so that the file and
// not memory is what answers. Log output is collected in this string, which lets a test tell a
// clean open from one that found damage. Later tests write broken files by hand and expect an
// empty but usable profile.
std::string logged;

// Appends without a separator, so tests search the text with find. A message longer than 1023
// characters is cut to fit the buffer.
void captureLog(const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    logged += line;
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "profile_test.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = (dir / "TEST.INI").string();
        logged.clear();
        // Installed after the string is emptied, so each test starts with no messages from the one
        // before.
        pmSetLogFunction(captureLog);
    }

    void TearDown() override
    {
        // The log function is taken out before the directory goes, so nothing is captured beyond
        // the test.
        pmSetLogFunction(nullptr);
        fs::remove_all(dir);
    }

    // Binary mode keeps zeros and carriage returns as given. The stream closes on return, so the
    // bytes are in the file before a test opens the profile.
    void writeFile(const std::string &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string readFile()
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // An empty string still passes a non-null pointer with length 0, which stores an empty value;
    // a null pointer would delete the key instead.
    static BOOL put(HINI hini, const char *app, const char *key, const std::string &value)
    {
        return PrfWriteProfileData(hini, app, key, value.data(), ULONG(value.size()));
    }

    /* The stored value, or "<none>". */
    static std::string get(HINI hini, const char *app, const char *key)
    {
        ULONG size = 0;
        if (!PrfQueryProfileSize(hini, app, key, &size))
            return "<none>";
        std::string value(size, '\0');
        // The size goes in as the buffer's capacity and comes back as the bytes copied; the two
        // must agree here.
        ULONG got = size;
        if (!PrfQueryProfileData(hini, app, key, value.data(), &got) || got != size)
            return "<read failed>";
        return value;
    }

    fs::path dir;
    std::string path;
};

// Builds the form in which name lists are returned: each name with its zero, then one more zero.
// {"k2"} gives k, 2, 0, 0, and an empty list a single zero.
std::string keyList(std::initializer_list<const char *> names)
{
    std::string list;
    for (const char *name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    return list;
}

TEST_F(ProfileTest, MissingFileIsCreated)
{
    ASSERT_FALSE(fs::exists(path));
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    // The file exists as soon as the profile is open, before anything is written.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(get(hini, "Buddy List", "Buddy Filter"), "<none>");
    EXPECT_TRUE(PrfCloseProfile(hini));
    EXPECT_TRUE(logged.empty()) << logged;
}

TEST_F(ProfileTest, RelativeNameLivesInCurrentDirectory)
{
    fs::path before = fs::current_path();
    fs::current_path(dir);
    HINI hini = PrfOpenProfile(0, "PARLOVI.INI");
    // The old directory is restored before any assertion can leave the test, and before the write,
    // which must still go to the file found at open.
    fs::current_path(before);
    ASSERT_NE(hini, 0u);
    EXPECT_TRUE(fs::exists(dir / "PARLOVI.INI"));
    ULONG filter = 5;
    EXPECT_TRUE(PrfWriteProfileData(hini, "Buddy List", "Buddy Filter", &filter, 4));
    EXPECT_TRUE(PrfCloseProfile(hini));

    hini = PrfOpenProfile(0, (dir / "PARLOVI.INI").c_str());
    ASSERT_NE(hini, 0u);
    // Set to another value, so that 5 can only come from the file reopened by its full path.
    filter = 0x1F;
    ULONG size = 4;
    EXPECT_TRUE(PrfQueryProfileData(hini, "Buddy List", "Buddy Filter", &filter, &size));
    EXPECT_EQ(filter, 5u);
    EXPECT_TRUE(PrfCloseProfile(hini));
}

TEST_F(ProfileTest, MissingDirectoryGivesNoHandle)
{
    EXPECT_EQ(PrfOpenProfile(0, (dir / "no such dir" / "X.INI").c_str()), 0u);
    // A failed open of a named file is logged; a null or empty name must give 0 too.
    EXPECT_NE(logged.find("Profile:  "), std::string::npos);
    EXPECT_EQ(PrfOpenProfile(0, nullptr), 0u);
    EXPECT_EQ(PrfOpenProfile(0, ""), 0u);
}

TEST_F(ProfileTest, ShortValueLeavesRestOfBuffer)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    // The length is given because the value ends in a zero byte that a plain string literal would
    // lose.
    ASSERT_TRUE(put(hini, "Buddy List", "Buddy Filter", std::string("\x05\x00", 2)));

    ULONG value = 0xAABBCCDD;
    ULONG size = sizeof value;
    EXPECT_TRUE(PrfQueryProfileData(hini, "Buddy List", "Buddy Filter", &value, &size));
    EXPECT_EQ(size, 2u);
    // Only the two low bytes are overwritten on a little-endian machine: DD CC BB AA becomes 05 00
    // BB AA, which reads as 0xAABB0005.
    EXPECT_EQ(value, 0xAABB0005u);

    unsigned char buffer[8];
    memset(buffer, 0xEE, sizeof buffer);
    size = sizeof buffer;
    EXPECT_TRUE(PrfQueryProfileData(hini, "Buddy List", "Buddy Filter", buffer, &size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 0x05);
    EXPECT_EQ(buffer[1], 0x00);
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(buffer[i], 0xEE) << i;
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, SmallBufferTakesTheFirstBytes)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "App", "Key", "abcdefgh"));
    char buffer[6];
    memset(buffer, '#', sizeof buffer);
    ULONG size = 4;
    // A buffer that is too small is no error: 4 of the 8 bytes are copied, the call succeeds, and
    // the two '#' behind them stay.
    EXPECT_TRUE(PrfQueryProfileData(hini, "App", "Key", buffer, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buffer, 6), "abcd##");

    // A capacity of 0 also succeeds and copies nothing.
    size = 0;
    EXPECT_TRUE(PrfQueryProfileData(hini, "App", "Key", buffer, &size));
    EXPECT_EQ(size, 0u);
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, MissingApplicationOrKeyFails)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "App", "Key", "v"));
    ULONG value = 7, size = 4;
    EXPECT_FALSE(PrfQueryProfileData(hini, "App", "Other", &value, &size));
    EXPECT_EQ(value, 7u);
    // On failure the buffer is untouched but the size is set to 0, which is why it is set to 4
    // again before the next call.
    EXPECT_EQ(size, 0u);
    size = 4;
    EXPECT_FALSE(PrfQueryProfileData(hini, "Other", "Key", &value, &size));
    EXPECT_FALSE(PrfQueryProfileSize(hini, "Other", nullptr, &size));
    EXPECT_FALSE(PrfQueryProfileSize(hini, "App", "Other", &size));
    // A null size pointer fails even though the key exists.
    EXPECT_FALSE(PrfQueryProfileSize(hini, "App", "Key", nullptr));
    EXPECT_FALSE(PrfQueryProfileData(hini, "App", "Key", &value, nullptr));
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, NamesAreCaseSensitive)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "App", "Key", "lower"));
    ASSERT_TRUE(put(hini, "App", "KEY", "upper"));
    ASSERT_TRUE(put(hini, "APP", "Key", "other app"));
    EXPECT_EQ(get(hini, "App", "Key"), "lower");
    EXPECT_EQ(get(hini, "App", "KEY"), "upper");
    EXPECT_EQ(get(hini, "APP", "Key"), "other app");
    EXPECT_EQ(get(hini, "app", "key"), "<none>");
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, KeyListInStoredOrder)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    // Written in an order that sorting would turn round, so the list shows whether the order of
    // writing is kept.
    ASSERT_TRUE(put(hini, "Win - PP group 2", "Presentation parameter 15", "9.Helv"));
    ASSERT_TRUE(put(hini, "Win - PP group 2", "Presentation parameter 1", "\x01\x02\x03"));
    ASSERT_TRUE(put(hini, "Win - PP group 2", "Alpha", "x"));

    std::string expected = keyList({"Presentation parameter 15", "Presentation parameter 1", "Alpha"});
    ULONG size = 0;
    EXPECT_TRUE(PrfQueryProfileSize(hini, "Win - PP group 2", nullptr, &size));
    EXPECT_EQ(size, expected.size());
    // The names have 25, 24 and 5 characters, each with its zero, plus the closing zero: 58 bytes.
    EXPECT_EQ(size, 26u + 25u + 6u + 1u);

    // Four bytes more than needed, to see that nothing is written past the list.
    std::vector<char> buffer(size + 4, '#');
    ULONG got = ULONG(buffer.size());
    EXPECT_TRUE(PrfQueryProfileData(hini, "Win - PP group 2", nullptr, buffer.data(), &got));
    EXPECT_EQ(got, size);
    EXPECT_EQ(std::string(buffer.data(), got), expected);
    EXPECT_EQ(buffer[size], '#');

    // A list is cut like any value: the first 10 bytes, with no zero added at the cut.
    got = 10;
    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_TRUE(PrfQueryProfileData(hini, "Win - PP group 2", nullptr, buffer.data(), &got));
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer.data(), 11), "Presentati#");
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, ApplicationListInStoredOrder)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "Session Manager", "Window width", "1234"));
    ASSERT_TRUE(put(hini, "Buddy List", "Buddy Filter", "1234"));
    // A second key for the first application must neither move it nor list it twice.
    ASSERT_TRUE(put(hini, "Session Manager", "Window height", "1234"));
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"Session Manager", "Buddy List"}));
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, RewriteKeepsPosition)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "Frame", "Window X position", "1111"));
    ASSERT_TRUE(put(hini, "Frame", "Window Y position", "2222"));
    ASSERT_TRUE(put(hini, "Frame", "Window width", "3333"));
    ASSERT_TRUE(put(hini, "Other", "Key", "o"));
    // A longer value and then an empty one replace old values in place. The key order has to hold
    // both in memory and after the file is read again.
    ASSERT_TRUE(put(hini, "Frame", "Window X position", "a much longer value than before"));
    ASSERT_TRUE(put(hini, "Frame", "Window width", ""));

    std::string order = keyList({"Window X position", "Window Y position", "Window width"});
    EXPECT_EQ(get(hini, "Frame", nullptr), order);
    EXPECT_EQ(get(hini, "Frame", "Window X position"), "a much longer value than before");
    EXPECT_EQ(get(hini, "Frame", "Window width"), "");
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"Frame", "Other"}));
    PrfCloseProfile(hini);

    hini = PrfOpenProfile(0, path.c_str());
    EXPECT_EQ(get(hini, "Frame", nullptr), order);
    EXPECT_EQ(get(hini, "Frame", "Window width"), "");
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, SurvivesCloseAndReopen)
{
    // Every byte value from 0 to 255, so the stored form may not depend on text or on a
    // terminating zero.
    std::string allBytes;
    for (int i = 0; i < 256; i++)
        allBytes += char(i);
    // Names with line breaks, percent signs, outer spaces and non-ASCII text would upset a
    // line-based file if they were written unescaped.
    const char *oddNames[] = {"IM Chat Window - alice@example.org", "100% sure", "tab\there",
                              "line\nbreak", "  spaces  ", "Ünïcödé ☺", "[brackets] = x"};

    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    ASSERT_TRUE(put(hini, "Binary", "All bytes", allBytes));
    ASSERT_TRUE(put(hini, "Binary", "Empty", ""));
    for (const char *name : oddNames)
        ASSERT_TRUE(put(hini, name, name, name)) << name;
    ASSERT_TRUE(PrfCloseProfile(hini));

    hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    EXPECT_EQ(get(hini, "Binary", "All bytes"), allBytes);
    EXPECT_EQ(get(hini, "Binary", "Empty"), "");
    for (const char *name : oddNames)
        EXPECT_EQ(get(hini, name, name), name);
    std::string apps = keyList({"Binary"});
    // The closing zero is taken off so that more names can follow, and is put back after the loop.
    apps.pop_back();
    for (const char *name : oddNames)
        apps += std::string(name) + '\0';
    apps += '\0';
    EXPECT_EQ(get(hini, nullptr, nullptr), apps);
    EXPECT_TRUE(PrfCloseProfile(hini));
    EXPECT_TRUE(logged.empty()) << logged;
}

TEST_F(ProfileTest, FileIsTextWrittenWithoutLeftovers)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ULONG filter = 0x1F;
    ASSERT_TRUE(PrfWriteProfileData(hini, "Buddy List", "Buddy Filter", &filter, 4));
    ASSERT_TRUE(put(hini, "Debug Window", "Window width", "\x80\x02\0\0"s));
    // Read while the profile is still open. Values are hex in memory order, so 0x1F as four
    // little-endian bytes is 1f000000.
    EXPECT_EQ(readFile(), "PARLOVI-PROFILE 1\n"
                          "app Buddy List\n"
                          "key Buddy Filter\n"
                          "val 1f000000\n"
                          "app Debug Window\n"
                          "key Window width\n"
                          "val 80020000\n"
                          "end\n");
    // The directory must hold the profile alone, with no temporary file left from either write.
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"TEST.INI"});
    PrfCloseProfile(hini);
}

// A temporary file of a write that died before its rename goes at the next
// open; one whose writer still holds it, and other files, stay.
TEST_F(ProfileTest, OpenRemovesTemporariesOfDeadWritesOnly)
{
    // The first two names differ only in whether a writer holds them. The third has a
    // seven-character ending where those have six, and the last belongs to another profile.
    const std::string dead = path + ".new.Dead01", live = path + ".new.Live01",
                      other = path + ".new.notours", foreign = (dir / "OTHER.INI.new.Dead02").string();
    for (const std::string &name : {dead, live, other, foreign})
        std::ofstream(name) << "PARLOVI-PROFILE 1\napp A\n";
    int writer = open(live.c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    // The lock plays the part of a running writer. flock locks belong to the open file and not to
    // the process, so they also keep out another open of the file in this same process.
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_NE(logged.find("removing " + dead), std::string::npos) << logged;
    PrfCloseProfile(hini);
    // Closing the descriptor releases the lock, so it stays open until the checks are done.
    close(writer);
}

TEST_F(ProfileTest, WritesReachTheFileAtOnce)
{
    HINI writer = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(writer, "App", "Key", "stored"));
    // The letters of "stored" in hex: 73 74 6f 72 65 64. The check comes before the close, so the
    // write itself must have reached the file.
    EXPECT_NE(readFile().find("val 73746f726564\n"), std::string::npos);
    PrfCloseProfile(writer);
}

TEST_F(ProfileTest, NullDataDeletes)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "A", "k1", "1"));
    ASSERT_TRUE(put(hini, "A", "k2", "2"));
    ASSERT_TRUE(put(hini, "B", "k1", "1"));
    ASSERT_TRUE(put(hini, "C", "k1", "1"));

    EXPECT_TRUE(PrfWriteProfileData(hini, "A", "k1", nullptr, 0));
    EXPECT_EQ(get(hini, "A", "k1"), "<none>");
    EXPECT_EQ(get(hini, "A", nullptr), keyList({"k2"}));
    // Deleting what is no longer there reports failure.
    EXPECT_FALSE(PrfWriteProfileData(hini, "A", "k1", nullptr, 0));

    // Removing the last key removes the application as well, so its key list is then missing and
    // not empty.
    EXPECT_TRUE(PrfWriteProfileData(hini, "A", "k2", nullptr, 0));
    EXPECT_EQ(get(hini, "A", nullptr), "<none>");

    // A null key with null data deletes the whole application.
    EXPECT_TRUE(PrfWriteProfileData(hini, "B", nullptr, nullptr, 0));
    EXPECT_EQ(get(hini, "B", "k1"), "<none>");
    EXPECT_FALSE(PrfWriteProfileData(hini, "B", nullptr, nullptr, 0));
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"C"}));

    // A deleted application loses its place: A was first, and comes back after C.
    ASSERT_TRUE(put(hini, "A", "k1", "again"));
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"C", "A"}));
    PrfCloseProfile(hini);

    hini = PrfOpenProfile(0, path.c_str());
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"C", "A"}));
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, InvalidWritesAreRefused)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    EXPECT_FALSE(PrfWriteProfileData(hini, nullptr, "k", "v", 1));
    EXPECT_FALSE(PrfWriteProfileData(hini, "", "k", "v", 1));
    EXPECT_FALSE(PrfWriteProfileData(hini, "A", "", "v", 1));
    // A null key is accepted only together with null data, as a deletion; with data it is refused.
    EXPECT_FALSE(PrfWriteProfileData(hini, "A", nullptr, "v", 1));
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({}));
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, SameFileSharesItsHandle)
{
    HINI first = PrfOpenProfile(0, path.c_str());
    // The same file spelled differently must still be recognised.
    HINI second = PrfOpenProfile(0, (dir / "." / "TEST.INI").c_str());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(put(first, "A", "k", "v"));
    // Each open needs its own close: the first leaves the profile usable, the second ends it, and
    // a third fails.
    EXPECT_TRUE(PrfCloseProfile(first));
    EXPECT_EQ(get(second, "A", "k"), "v");
    EXPECT_TRUE(PrfCloseProfile(second));
    EXPECT_FALSE(PrfCloseProfile(second));
}

TEST_F(ProfileTest, StaleAndGarbageHandlesFail)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(put(hini, "A", "k", "v"));
    ASSERT_TRUE(PrfCloseProfile(hini));

    HINI reopened = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(reopened, 0u);
    // The new handle differs from the closed one, so a stale copy cannot reach the reopened
    // profile.
    EXPECT_NE(reopened, hini);
    EXPECT_LT(reopened, HINI(1) << 31);

    // Besides the closed handle and plain garbage, the list has the live handle's neighbour and
    // the live handle with bit 40 flipped. The last one matches in its low 32 bits, so it fails
    // only if the full width is compared.
    const HINI bad[] = {hini, 0, 1, 0x12345678, ~HINI(0), reopened + 1, reopened ^ (HINI(1) << 40)};
    for (HINI h : bad) {
        ULONG size = 4;
        char buffer[4];
        EXPECT_FALSE(PrfQueryProfileSize(h, "A", "k", &size)) << h;
        EXPECT_FALSE(PrfQueryProfileData(h, "A", "k", buffer, &size)) << h;
        EXPECT_FALSE(PrfWriteProfileData(h, "A", "k", "w", 1)) << h;
        EXPECT_FALSE(PrfCloseProfile(h)) << h;
    }
    // The live profile is unchanged by the refused writes and closes.
    EXPECT_EQ(get(reopened, "A", "k"), "v");
    EXPECT_TRUE(PrfCloseProfile(reopened));
}

// One broken file. The name becomes part of the test's name, and the bytes are a std::string so
// that they can hold zeros.
struct Damage {
    const char *name;
    std::string bytes;
};

class DamagedProfileTest : public ProfileTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedProfileTest, IsLoggedTakenAsEmptyAndWritable)
{
    writeFile(GetParam().bytes);
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    // The log names the resolved path, which can differ from path if the temporary directory is
    // reached through a link. canonical needs the file to exist, as it does here.
    EXPECT_NE(logged.find("Profile:  " + fs::canonical(path).string() + " is corrupt"),
              std::string::npos)
        << logged;
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({}));
    EXPECT_EQ(get(hini, "Buddy List", "Buddy Filter"), "<none>");

    // The first write replaces the damaged content, so the second open logs nothing and finds this
    // application alone.
    ASSERT_TRUE(put(hini, "Buddy List", "Buddy Filter", "\x05\0\0\0"s));
    ASSERT_TRUE(PrfCloseProfile(hini));

    logged.clear();
    hini = PrfOpenProfile(0, path.c_str());
    EXPECT_TRUE(logged.empty()) << logged;
    EXPECT_EQ(get(hini, "Buddy List", "Buddy Filter"), "\x05\0\0\0"s);
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({"Buddy List"}));
    PrfCloseProfile(hini);
}

// A complete profile of 43 bytes, with one key holding the bytes 01 and 02; it is cut short and
// added to below.
const std::string good = "PARLOVI-PROFILE 1\napp A\nkey k\nval 0102\nend\n";

// Most entries are a valid file with one thing wrong, such as three hex digits in OddHex or a name
// that unescapes to a zero byte in EscapedZero. In Garbage, "\x7f" is a literal of its own because
// the E after it would otherwise be read as another hex digit. The names have to be unique and
// free of spaces, as gtest uses them in test names.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedProfileTest,
    ::testing::Values(
        Damage{"Garbage", "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe garbage \n\n\x01"s},
        Damage{"OtherTextFile", "[Buddy List]\nBuddy Filter=31\n"},
        Damage{"TruncatedLine", "PARLOVI-PROFILE 1\napp A\nkey k\nval 01"},
        Damage{"MissingEnd", "PARLOVI-PROFILE 1\napp A\nkey k\nval 0102\n"},
        Damage{"OddHex", "PARLOVI-PROFILE 1\napp A\nkey k\nval 010\nend\n"},
        Damage{"NonHexDigit", "PARLOVI-PROFILE 1\napp A\nkey k\nval 01zz\nend\n"},
        Damage{"KeyWithoutValue", "PARLOVI-PROFILE 1\napp A\nkey k\nkey l\nval 00\nend\n"},
        Damage{"KeyOutsideApplication", "PARLOVI-PROFILE 1\nkey k\nval 00\nend\n"},
        Damage{"ApplicationWithoutKeys", "PARLOVI-PROFILE 1\napp A\napp B\nkey k\nval 00\nend\n"},
        Damage{"DuplicateKey", "PARLOVI-PROFILE 1\napp A\nkey k\nval 00\nkey k\nval 01\nend\n"},
        Damage{"DuplicateApplication",
               "PARLOVI-PROFILE 1\napp A\nkey k\nval 00\napp A\nkey l\nval 01\nend\n"},
        Damage{"BadEscape", "PARLOVI-PROFILE 1\napp A%zz\nkey k\nval 00\nend\n"},
        Damage{"EscapedZero", "PARLOVI-PROFILE 1\napp A%00\nkey k\nval 00\nend\n"},
        Damage{"EmptyName", "PARLOVI-PROFILE 1\napp \nkey k\nval 00\nend\n"},
        Damage{"TextAfterEnd", good + "app B\n"},
        Damage{"UnknownLine", "PARLOVI-PROFILE 1\napp A\nkey k\nval 00\nfoo bar\nend\n"},
        Damage{"FutureFormat", "PARLOVI-PROFILE 2\napp A\nkey k\nval 00\nend\n"}),
    [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

TEST_F(ProfileTest, EveryCutOfAGoodFileIsCorrupt)
{
    writeFile(good);
    HINI hini = PrfOpenProfile(0, path.c_str());
    EXPECT_EQ(get(hini, "A", "k"), "\x01\x02");
    PrfCloseProfile(hini);
    ASSERT_TRUE(logged.empty()) << logged;

    // Starts at 1 because an empty file is a valid profile. The longest cut, 42 bytes, lacks only
    // the last line feed and must still count as corrupt.
    for (size_t n = 1; n < good.size(); n++) {
        writeFile(good.substr(0, n));
        logged.clear();
        hini = PrfOpenProfile(0, path.c_str());
        ASSERT_NE(hini, 0u);
        EXPECT_NE(logged.find("is corrupt"), std::string::npos) << n;
        EXPECT_EQ(get(hini, "A", "k"), "<none>") << n;
        PrfCloseProfile(hini);
    }
}

TEST_F(ProfileTest, EmptyFileIsAnEmptyProfile)
{
    // Nothing at all in the file is not damage: no message is logged, and the profile can be
    // written to.
    writeFile("");
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    EXPECT_TRUE(logged.empty()) << logged;
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({}));
    EXPECT_TRUE(put(hini, "A", "k", "v"));
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, CarriageReturnsAreTolerated)
{
    writeFile("PARLOVI-PROFILE 1\r\napp A\r\nkey k\r\nval 41\r\nend\r\n");
    HINI hini = PrfOpenProfile(0, path.c_str());
    EXPECT_TRUE(logged.empty()) << logged;
    // The value line holds hex 41, the letter A, so a carriage return before the line feed is not
    // taken as part of the value or the names.
    EXPECT_EQ(get(hini, "A", "k"), "A");
    PrfCloseProfile(hini);
}

TEST_F(ProfileTest, UnreadableFileIsLoggedAndTakenAsEmpty)
{
    // A directory in the file's place cannot be read or replaced as a file, whatever rights the
    // test runs with.
    fs::create_directory(path);
    HINI hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u);
    EXPECT_NE(logged.find("cannot read"), std::string::npos) << logged;
    EXPECT_EQ(get(hini, nullptr, nullptr), keyList({}));

    logged.clear();
    EXPECT_FALSE(put(hini, "A", "k", "v"));
    EXPECT_NE(logged.find("cannot write"), std::string::npos) << logged;
    // A write that could not be stored must not stay in memory either, or the profile would answer
    // with a value the file does not have.
    EXPECT_EQ(get(hini, "A", "k"), "<none>");
    PrfCloseProfile(hini);
}

} // namespace
