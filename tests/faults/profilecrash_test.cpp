// A process killed with SIGKILL while it writes its settings profile, again
// and again: the profile always reads back as one of the states it was
// written in, and no temporary file of a killed write outlives the next
// open. The writer is the program's own settings store on
// "PARLOVI.INI" in its current folder; each run goes on from what it finds.
#include "ini.h"
#include "localserver.h"
#include "pmlog.h"
#include "pmprofile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

/* The keys of one round, written in this order: the buddy filter through
 * setIniInt, then a window's geometry and a presentation parameter as the
 * window stacks store them. A round's values all come from its number. */
struct RoundKey {
    const char *app;
    const char *key;
};
const RoundKey geometryKeys[] = {
    {"Session Manager", "Window X position"},
    {"Session Manager", "Window Y position"},
    {"Session Manager", "Window width"},
    {"Session Manager", "Window height"},
    {"Session Manager - PP group 1", "Presentation parameter 15"},
};
constexpr int keysPerRound = 1 + sizeof geometryKeys / sizeof geometryKeys[0];

/* Varies in length from round to round, so that a torn file would show. */
std::string valueOf(int key, LONG round)
{
    if (key == 0)
        return std::string((const char *)&round, sizeof round);
    if (key < keysPerRound - 1) {
        LONG v = round * 10 + key;
        return std::string((const char *)&v, sizeof v);
    }
    return std::to_string(round) + "." + std::string(size_t(round % 200), char('a' + round % 26));
}

[[noreturn]] void writeForever()
{
    initializeIni(0);
    if (!iniFile)
        _exit(3);
    for (LONG round = queryIniInt(0, 0) + 1;; round++) {
        setIniInt(0, round);
        for (int k = 1; k < keysPerRound; k++) {
            std::string v = valueOf(k, round);
            PrfWriteProfileData(iniFile, geometryKeys[k - 1].app, geometryKeys[k - 1].key, v.data(),
                                ULONG(v.size()));
        }
    }
}

std::string logged;

void captureLog(const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    logged += line;
}

/* The stored value, or "<none>". */
std::string stored(HINI hini, const char *app, const char *key)
{
    ULONG size = 0;
    if (!PrfQueryProfileSize(hini, app, key, &size))
        return "<none>";
    std::string v(size, '\0');
    if (!PrfQueryProfileData(hini, app, key, v.data(), &size))
        return "<unreadable>";
    v.resize(size);
    return v;
}

/* Every value of a round, "<none>" for a key never written. */
using State = std::vector<std::string>;

State readState(const std::string &path)
{
    HINI hini = PrfOpenProfile(0, path.c_str());
    State values{stored(hini, "Buddy List", "Buddy Filter")};
    for (const RoundKey &k : geometryKeys)
        values.push_back(stored(hini, k.app, k.key));
    PrfCloseProfile(hini);
    return values;
}

LONG roundOf(const State &state)
{
    LONG round = 0;
    if (state[0].size() == sizeof round)
        memcpy(&round, state[0].data(), sizeof round);
    return round;
}

/* Whether a writer that started from before can have left now: it writes
 * whole rounds from roundOf(before) + 1 on, and now is inside one of them
 * with its first *written keys done. */
bool reachable(const State &before, const State &now, int *written)
{
    LONG first = roundOf(before) + 1, round = roundOf(now);
    if (now == before) {
        *written = 0;
        return true;
    }
    if (round < first)
        return false;
    int k = 0;
    while (k < keysPerRound && now[k] == valueOf(k, round))
        k++;
    *written = k;
    for (; k < keysPerRound; k++)
        if (now[k] != (round > first ? valueOf(k, round - 1) : before[k]))
            return false;
    return true;
}

class ProfileCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("parlovi-profile-crash");
        ASSERT_NE(dir, "");
        logged.clear();
        pmSetLogFunction(captureLog);
    }
    void TearDown() override
    {
        pmSetLogFunction(nullptr);
        removeTree(dir);
    }
    std::string dir;
};

TEST_F(ProfileCrash, KilledWriterLeavesAWrittenStateEveryTime)
{
    std::string path = dir + "/PARLOVI.INI";
    std::mt19937 random(20261218);
    State state = readState(path);
    int midRound = 0;
    const int runs = 150;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(2);
            writeForever();
        }
        /* Once it has written something, at a random moment of what follows. */
        bool wrote = false;
        for (int waited = 0; waited < 10000 && !wrote; waited++) {
            wrote = readState(path) != state;
            if (!wrote)
                usleep(1000);
        }
        usleep(useconds_t(random() % 10000));
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        ASSERT_TRUE(wrote) << "the writer wrote nothing";
        State now = readState(path);
        int written = 0;
        ASSERT_TRUE(reachable(state, now, &written)) << "torn profile:\n" << readWholeFile(path);
        midRound += written > 0 && written < keysPerRound;
        state = now;
    }
    LONG last = roundOf(state);
    EXPECT_EQ(logged.find("is corrupt"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("cannot"), std::string::npos) << logged;
    /* Each run starts a round with its first write. */
    EXPECT_GE(last, runs);
    EXPECT_GT(midRound, 0) << "no kill landed inside a round";
    /* A kill between a temporary file's creation and its rename leaves it;
     * the next open, the reader's after each kill, removes it. */
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"PARLOVI.INI"});
    EXPECT_NE(logged.find("left by a write that never ended"), std::string::npos)
        << "no kill landed inside a write";
}

} // namespace
