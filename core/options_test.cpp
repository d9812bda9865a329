/*
 * Drives the option parser, getters and setters on the real process-wide maps. There is no
 * teardown: each test starts by calling ParseArgs, directly or through the fixture's Load, and the
 * parser empties both maps before it fills them. Most rules are table rows of input and expected
 * entries, checked through Value, which tells an absent name from an empty value. The
 * configuration tests add a file in a temporary data directory, and one test lets a writer thread
 * compete with three readers.
 */
#include "core/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/program_options/errors.hpp>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "core/datadir.h"
#include "tests/support/testutil.h"

namespace {

// Slot 0 holds a program name because the parser starts at argv[1]; without it the first option
// would be skipped. The pointers borrow from vArgs, which outlives the call. An empty list just
// empties the maps.
void ParseArgs(const std::vector<std::string>& vArgs) {
    std::vector<const char*> vArgv{"tarmelond"};
    for (const std::string& str : vArgs) vArgv.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
}

// Takes no lock, so call it only while no other thread touches the maps; the threaded test reads
// through GetOption instead.
std::optional<std::string> Value(const std::string& strName) {
    const auto it = mapOptions.find(strName);
    if (it == mapOptions.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> List(const std::string& strName) { return GetOptionList(strName); }

using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct CommandLineCase {
    const char* pszLabel;
    std::vector<std::string> vArgs;
    Expected expected;  // std::nullopt: must be absent
};

}  // namespace

TEST(Options, CommandLineRules) {
    // The argument is 3 + 20000 characters long; cut to 9999 it keeps "-k=" and 9996 of the
    // letters, the length its row expects.
    const std::string strLong = "-k=" + std::string(20000, 'v');
    const CommandLineCase cases[] = {
        {"slash becomes dash", {"/datadir=C:\\Node"}, {{"-datadir", "C:\\Node"}, {"/datadir", std::nullopt}}},
        {"names lower-cased, values not", {"-DataDir=X", "-A=MiXed"}, {{"-datadir", "X"}, {"-a", "MiXed"}}},
        {"value after the first equals sign", {"-a=b=c"}, {{"-a", "b=c"}}},
        {"no equals sign gives the empty value", {"-server"}, {{"-server", ""}}},
        {"first non-option stops parsing", {"-server", "node1", "-gen"}, {{"-server", ""}, {"-gen", std::nullopt}}},
        {"empty argument stops parsing", {"", "-gen"}, {{"-gen", std::nullopt}}},
        {"later occurrence wins", {"-x=1", "-x=2"}, {{"-x", "2"}}},
        {"two dashes also stored with one", {"--rpcport=9000"}, {{"--rpcport", "9000"}, {"-rpcport", "9000"}}},
        {"one dash beats two, given after", {"--rpcport=9000", "-rpcport=8000"}, {{"-rpcport", "8000"}}},
        {"one dash beats two, given before", {"-rpcport=8000", "--rpcport=9000"}, {{"-rpcport", "8000"}}},
        {"negation sets 0", {"-noirc"}, {{"-irc", "0"}, {"-noirc", ""}}},
        {"false negation sets 1", {"-noirc=0"}, {{"-irc", "1"}}},
        {"given option beats negation, after", {"-noirc", "-irc=1"}, {{"-irc", "1"}}},
        {"given option beats negation, before", {"-irc=1", "-noirc"}, {{"-irc", "1"}}},
        {"negation with two dashes", {"--noirc"}, {{"-noirc", ""}, {"-irc", "0"}}},
        {"long argument cut to 9999 characters", {strLong}, {{"-k", std::string(9996, 'v')}}},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        ParseArgs(c.vArgs);
        // Only the listed names are compared, so an unexpected extra entry goes unnoticed unless a
        // row lists it with std::nullopt.
        for (const auto& [strName, value] : c.expected) EXPECT_EQ(Value(strName), value) << strName;
    }

    // The list map keeps every value, and no one-dash copy of a two-dash option.
    ParseArgs({"-x=1", "--rpcport=9000", "-x=2"});
    EXPECT_EQ(List("-x"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(List("--rpcport"), (std::vector<std::string>{"9000"}));
    EXPECT_TRUE(List("-rpcport").empty());

    // Parsing starts from empty maps.
    ParseArgs({"-y"});
    // One entry in each map shows that "-x" and both spellings of rpcport from the previous parse
    // are gone.
    EXPECT_EQ(mapOptions.size(), 1u);
    EXPECT_EQ(mapOptionLists.size(), 1u);
}

TEST(Options, GettersReadValuesLikeTheCLibrary) {
    struct Case {
        const char* pszValue;
        bool fBool;
        int64_t nInt;
    };
    // The empty value is the odd row: true as a flag although its integer is 0. "true" has no
    // digits, reads as 0 and is therefore false.
    const Case cases[] = {
        {"", true, 0},
        {"true", false, 0},
        {"abc", false, 0},
        {"0", false, 0},
        {"2", true, 2},
        {"12abc", true, 12},
        {"  -7", true, -7},
        {"+5", true, 5},
        {"99999999999999999999", true, std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", true, std::numeric_limits<int64_t>::min()},
        {"4294967296", true, 4294967296LL},  // must not wrap around to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszValue);
        ParseArgs({std::string("-v=") + c.pszValue});
        // The default passed is the opposite of the expected result, so a getter that wrongly fell
        // back to it would fail in every row. The 77 below does the same for integers, as no row
        // expects it.
        EXPECT_EQ(GetBoolOption("-v", !c.fBool), c.fBool);
        EXPECT_EQ(GetIntOption("-v", 77), c.nInt);
        EXPECT_EQ(GetOption("-v", "default"), c.pszValue);
    }

    ParseArgs({});
    EXPECT_TRUE(GetBoolOption("-absent", true));
    EXPECT_FALSE(GetBoolOption("-absent", false));
    EXPECT_EQ(GetIntOption("-absent", -3), -3);
    EXPECT_EQ(GetOption("-absent", "d"), "d");
    EXPECT_FALSE(HasOption("-absent"));
}

TEST(Options, DefaultSettersNeverOverrideTheUser) {
    ParseArgs({"-listen=0"});
    EXPECT_FALSE(SetBoolOptionDefault("-listen", true));
    EXPECT_EQ(GetOption("-listen", ""), "0");

    // False must be stored as the text "0": an empty value would read back as true.
    EXPECT_TRUE(SetBoolOptionDefault("-upnp", false));
    EXPECT_EQ(GetOption("-upnp", ""), "0");
    EXPECT_TRUE(SetOptionDefault("-irc", "1"));
    EXPECT_FALSE(SetOptionDefault("-irc", "0"));
    EXPECT_EQ(GetOption("-irc", ""), "1");

    // The run-time writer replaces, and leaves the list map alone.
    SetOption("-listen", "1");
    EXPECT_EQ(GetOption("-listen", ""), "1");
    EXPECT_EQ(List("-listen"), (std::vector<std::string>{"0"}));
}

namespace {

// The value the writer stores in its round i: the round's number, then a filler whose letter and
// length follow from it (long enough from time to time to leave the string's inline buffer).
std::string RoundValue(int i) {
    // Round 27 gives "27:" and 27 times 'b' (27 % 26 = 1); round 64 gives just "64:", since 64 %
    // 64 = 0.
    return std::to_string(i) + ":" + std::string(static_cast<size_t>(i % 64), static_cast<char>('a' + i % 26));
}

// The round whose value strValue is, or -1 when it is none of them.
int RoundOf(const std::string& strValue) {
    const size_t nColon = strValue.find(':');
    // Also catches the empty text that GetOption returns here when the option is absent.
    if (nColon == std::string::npos || nColon == 0) return -1;
    const int i = std::atoi(strValue.substr(0, nColon).c_str());
    // Rebuilding the whole value exposes a mixture, such as the number of one round with the
    // filler of another.
    return RoundValue(i) == strValue ? i : -1;
}

}  // namespace

TEST(Options, RunTimeWriterAndReadersDoNotRace) {
    constexpr int nRounds = 20000;
    // Round 0 is stored before any thread starts; otherwise an early reader could get the empty
    // default, which counts as bad.
    ParseArgs({"-genproclimit=" + RoundValue(0)});
    std::thread writer([] {
        for (int i = 1; i < nRounds; i++) SetOption("-genproclimit", RoundValue(i));
    });
    // Every value read is one that was written whole, and no reader sees the rounds go back.
    std::atomic<int> nBad{0};
    std::vector<std::thread> vReaders;
    for (int r = 0; r < 3; r++)
        vReaders.emplace_back([&] {
            // Kept per reader, because the order of rounds is checked only within one thread's own
            // reads.
            int nLast = 0;
            for (int i = 0; i < nRounds; i++) {
                const int nRound = RoundOf(GetOption("-genproclimit", ""));
                // One comparison catches both failures: a damaged value gives -1, below any nLast,
                // and an older round is below the last one seen. Reading the same round twice is
                // fine.
                if (nRound < nLast) nBad++;
                // The maximum keeps a bad read from lowering the mark for the reads after it.
                nLast = std::max(nLast, nRound);
            }
        });
    writer.join();
    for (std::thread& reader : vReaders) reader.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(GetOption("-genproclimit", ""), RoundValue(nRounds - 1));
}

// The framework builds a new fixture object for each test, so each has its own directory, while
// repeated Loads within a test write to the same path.
class ConfigFileTest : public ::testing::Test {
protected:
    testutil::CTempDir dir;

    // Parses the command line (always naming the temporary data directory), writes the
    // configuration file and reads it.
    void Load(std::vector<std::string> vArgs, const std::string& strConfig) {
        // Placed first so that no argument of a case can stop parsing before it. vArgs is a copy,
        // which leaves the caller's table unchanged.
        vArgs.insert(vArgs.begin(), "-datadir=" + dir.Str());
        ParseArgs(vArgs);
        // Comes after parsing, when the new "-datadir" is in place, and before loading, so that
        // the file is not sought in a folder remembered from an earlier test.
        ClearDataFolderCache();
        testutil::WriteFile(dir.Path() / "tarmelon.conf", strConfig);
        LoadConfigFile(mapOptions, mapOptionLists);
    }
};

TEST_F(ConfigFileTest, PrecedenceAndNegation) {
    struct Case {
        const char* pszLabel;
        std::vector<std::string> vArgs;
        const char* pszConfig;
        Expected expected;
    };
    // Negation is applied line by line, so order matters: "noirc=1" stores "-irc" as "0" at once,
    // and a later "irc=1" finds the name taken. Unlike command-line names, those in the file are
    // not lower-cased.
    const Case cases[] = {
        {"command line beats the file", {"-rpcuser=b"}, "rpcuser=a\n", {{"-rpcuser", "b"}}},
        {"first line wins", {}, "x=1\nx=2\n", {{"-x", "1"}}},
        {"names keep their case", {}, "Testnet=1\n", {{"-Testnet", "1"}, {"-testnet", std::nullopt}}},
        {"negation in the file", {}, "noirc=1\n", {{"-irc", "0"}}},
        {"false negation in the file", {}, "noirc=0\n", {{"-irc", "1"}}},
        {"command line beats negation in the file", {"-irc=1"}, "noirc=1\n", {{"-irc", "1"}}},
        {"earlier line beats negation", {}, "irc=1\nnoirc=1\n", {{"-irc", "1"}}},
        {"negation beats later line", {}, "noirc=1\nirc=1\n", {{"-irc", "0"}}},
        {"negation given on the command line is not applied again",
         {"-noirc"}, "noirc=0\n", {{"-irc", "0"}, {"-noirc", ""}}},
        {"comments, blank lines and blanks around names and values",
         {}, "# a comment\n\n  rpcport =  9000  \n", {{"-rpcport", "9000"}}},
        {"sections prefix their names", {}, "[test]\nfoo=1\n", {{"-test.foo", "1"}}},
        {"empty value", {}, "gen=\n", {{"-gen", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        Load(c.vArgs, c.pszConfig);
        for (const auto& [strName, value] : c.expected) EXPECT_EQ(Value(strName), value) << strName;
    }
}

TEST_F(ConfigFileTest, ListMapKeepsEveryValueCommandLineFirst) {
    Load({"-addnode=b", "-rpcuser=b"}, "addnode=a1\naddnode=a2\nrpcuser=a\n");
    // The file's values are appended even where the command line won the single value, as
    // "-rpcuser" shows next.
    EXPECT_EQ(List("-addnode"), (std::vector<std::string>{"b", "a1", "a2"}));
    EXPECT_EQ(List("-rpcuser"), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ConfigFileTest, MissingFileIsNoError) {
    ParseArgs({"-datadir=" + dir.Str(), "-x=1"});
    ClearDataFolderCache();
    EXPECT_NO_THROW(LoadConfigFile(mapOptions, mapOptionLists));
    // The two entries are "-datadir" and "-x", so loading added nothing.
    EXPECT_EQ(mapOptions.size(), 2u);
}

TEST_F(ConfigFileTest, ConfNamesAnotherFile) {
    testutil::CTempDir other;
    testutil::WriteFile(other.Path() / "alt.conf", "rpcport=7000\n");
    // Load still writes the default file with port 1, so reading 7000 shows that "-conf" decided
    // which file counts.
    Load({"-conf=" + (other.Path() / "alt.conf").string()}, "rpcport=1\n");
    EXPECT_EQ(Value("-rpcport"), "7000");
}

TEST_F(ConfigFileTest, RejectedLineRaisesAndKeepsEarlierLines) {
    // The exception leaves Load from its last step, after the command line was parsed. Entries are
    // stored as lines are read and not rolled back, so "a" stays and "b" is never reached.
    EXPECT_THROW(Load({}, "a=1\nthis line has no equals sign\nb=2\n"), boost::program_options::error);
    EXPECT_EQ(Value("-a"), "1");
    EXPECT_EQ(Value("-b"), std::nullopt);
}

TEST_F(ConfigFileTest, FillsTheMapsItIsGiven) {
    // The process-wide map still needs "-datadir", because the file is located through it even
    // when the results go elsewhere.
    ParseArgs({"-datadir=" + dir.Str()});
    ClearDataFolderCache();
    testutil::WriteFile(dir.Path() / "tarmelon.conf", "noirc=1\nx=1\n");
    OptionMap mapSettings{{"-x", "cmd"}};
    OptionListMap mapLists;
    LoadConfigFile(mapSettings, mapLists);
    EXPECT_EQ(mapSettings["-x"], "cmd");
    EXPECT_EQ(mapSettings["-irc"], "0");
    // The list gets the file's "1" although the single value stayed "cmd".
    EXPECT_EQ(mapLists["-x"], (std::vector<std::string>{"1"}));
    EXPECT_FALSE(HasOption("-x"));
    // Shows that negation, too, worked on the map passed in and not on mapOptions.
    EXPECT_FALSE(HasOption("-irc"));
}
