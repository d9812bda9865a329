/*
 * Tests the data directory lookup, the paths built on it and the small file helpers against real
 * temporary folders. The fixture redirects the environment variables behind the default folder;
 * its tests then set options, which also drops the cached directories, before asking for a path.
 * Options, environment, working directory, directory cache and log belong to the whole process, so
 * the fixture resets or restores them around each test. Several tests write a log line on purpose,
 * because opening the log asks for the network directory and so enters the lookup again.
 */
#include "core/datadir.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <optional>

#include "core/log.h"
#include "core/options.h"
#include "tests/support/testutil.h"

namespace fs = boost::filesystem;

namespace {

// The first entry takes the place of argv[0], so {"-testnet"} is passed with a count of 2. The
// pointers borrow the strings of vArgs.
void ParseArgs(const std::vector<std::string>& vArgs) {
    std::vector<const char*> vArgv{"tarmelond"};
    for (const std::string& str : vArgs) vArgv.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
}

// Compares the whole permission set, so 0700 passes while 0750 and 0500 both fail.
bool IsOwnerOnlyFolder(const fs::path& path) {
    const fs::file_status status = fs::status(path);
    return fs::is_directory(status) && (status.permissions() & fs::perms_mask) == fs::owner_all;
}

// Copies the value, since a later setenv may invalidate getenv's pointer, and keeps an unset
// variable apart from an empty one.
std::optional<std::string> GetEnv(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz ? std::optional<std::string>(psz) : std::nullopt;
}

void RestoreEnv(const char* pszName, const std::optional<std::string>& value) {
    if (value)
        setenv(pszName, value->c_str(), 1);
    else
        unsetenv(pszName);
}

}  // namespace

// Points the application-data folder into a temporary directory (never the real home) and starts
// from empty options, an empty directory cache and a closed log.
class DataFolderTest : public ::testing::Test {
protected:
    // Destroyed with the fixture, after TearDown has closed the log and moved the working
    // directory back.
    testutil::CTempDir dir;
    // SetUp only names this folder; the lookup under test has to create it.
    fs::path pathAppData;

    void SetUp() override {
        pathAppData = dir.Path() / "xdg";
        setenv("XDG_DATA_HOME", pathAppData.c_str(), 1);
        setenv("HOME", (dir.Path() / "home").c_str(), 1);
        ParseArgs({});
        ClearDataFolderCache();
        CloseDebugLog();
    }

    void TearDown() override {
        CloseDebugLog();
        ClearDataFolderCache();
        fs::current_path(pathWorkingBefore);
        RestoreEnv("XDG_DATA_HOME", xdgBefore);
        RestoreEnv("HOME", homeBefore);
    }

    // Starts over with these options.
    void Options(const std::vector<std::string>& vArgs) {
        ParseArgs(vArgs);
        // Without this, a directory cached under the previous options would be returned. The log
        // is left as it is.
        ClearDataFolderCache();
    }

private:
    // These initialisers run when the fixture is constructed, before SetUp changes the
    // environment.
    fs::path pathWorkingBefore = fs::current_path();
    std::optional<std::string> xdgBefore = GetEnv("XDG_DATA_HOME");
    std::optional<std::string> homeBefore = GetEnv("HOME");
};

TEST_F(DataFolderTest, DefaultFolderIsCreatedOwnerOnlyInTheApplicationDataFolder) {
    const fs::path pathBase = pathAppData / "Tarmelon";
    Options({"-testnet"});
    EXPECT_EQ(GetDataFolder(true), pathBase / "testnet3");  // base and subfolder made in one go
    EXPECT_EQ(GetDataFolder(false), pathBase);
    EXPECT_TRUE(IsOwnerOnlyFolder(pathBase));
    EXPECT_TRUE(IsOwnerOnlyFolder(pathBase / "testnet3"));

    Options({});
    // Without "-testnet" both cache slots hold the same path.
    EXPECT_EQ(GetDataFolder(true), pathBase);
    EXPECT_EQ(GetDataFolder(), pathBase);

    // Without XDG_DATA_HOME the folder is under HOME.
    unsetenv("XDG_DATA_HOME");
    // The options are the same as before, but the cached path has to go, or it would hide the
    // changed environment.
    Options({});
    EXPECT_EQ(GetDataFolder(false), dir.Path() / "home" / ".local" / "share" / "Tarmelon");
}

TEST_F(DataFolderTest, DatadirMustExistAndGetsTheTestnetSubfolder) {
    const fs::path pathData = dir.Path() / "data";
    fs::create_directory(pathData);

    Options({"-datadir=" + pathData.string(), "-testnet"});
    EXPECT_EQ(GetDataFolder(false), pathData);
    EXPECT_EQ(GetDataFolder(true), pathData / "testnet3");
    EXPECT_TRUE(IsOwnerOnlyFolder(pathData / "testnet3"));
    // The default folder is created only when no "-datadir" is given.
    EXPECT_FALSE(fs::exists(pathAppData / "Tarmelon"));

    // A missing directory gives the empty path and is not remembered.
    const fs::path pathLater = dir.Path() / "later";
    Options({"-datadir=" + pathLater.string(), "-testnet"});
    EXPECT_TRUE(GetDataFolder(false).empty());
    EXPECT_TRUE(GetDataFolder(true).empty());
    EXPECT_FALSE(fs::exists(pathLater));
    // The options are not set again: the folder is found now only because the failed calls left
    // both slots unfilled.
    fs::create_directory(pathLater);
    EXPECT_EQ(GetDataFolder(false), pathLater);
    EXPECT_EQ(GetDataFolder(true), pathLater / "testnet3");
}

TEST_F(DataFolderTest, RelativeDatadirIsTakenFromTheWorkingDirectoryOfTheFirstCall) {
    fs::create_directories(dir.Path() / "work" / "rel");
    fs::current_path(dir.Path() / "work");
    Options({"-datadir=rel"});
    const fs::path pathFirst = GetDataFolder(false);
    // Compares file identity rather than spelling, as the system may report the working directory
    // with symbolic links resolved.
    EXPECT_TRUE(fs::equivalent(pathFirst, dir.Path() / "work" / "rel"));
    EXPECT_TRUE(pathFirst.is_absolute());

    // Resolving "rel" again from here would find no directory, so the cached absolute path must
    // answer.
    fs::current_path(dir.Path());
    EXPECT_EQ(GetDataFolder(false), pathFirst);
}

TEST_F(DataFolderTest, UncreatableFolderRaisesButLoggingGoesOn) {
    const fs::path pathData = dir.Path() / "data";
    fs::create_directory(pathData);
    testutil::WriteFile(pathData / "testnet3", "a file in the way");
    Options({"-datadir=" + pathData.string(), "-testnet"});
    // The base directory exists, so the exception comes from creating the subfolder, where a
    // regular file already has the name.
    EXPECT_THROW(GetDataFolder(true), fs::filesystem_error);
    // The log's own request for the folder fails the same way; the line is dropped and the caller
    // sees 0, not an exception.
    EXPECT_EQ(DebugPrintf("lost\n"), 0);
}

TEST_F(DataFolderTest, LogNeverFallsBackToTheWorkingDirectory) {
    // An empty directory joined with "debug.log" would name a file in the working directory, so
    // that is moved to where the test can look.
    fs::current_path(dir.Path());
    Options({"-datadir=" + (dir.Path() / "missing").string()});
    EXPECT_EQ(DebugPrintf("lost\n"), 0);
    EXPECT_FALSE(fs::exists(dir.Path() / "debug.log"));
}

TEST_F(DataFolderTest, MissingApplicationDataFolderFallsBackWithoutRecursion) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // The fallback path is relative, so the working directory decides where "Tarmelon" is made.
    fs::current_path(dir.Path());
    Options({});

    EXPECT_EQ(GetDefaultDataFolder(), fs::path("Tarmelon"));
    // The first line opens the log, which looks for the data directory, which logs its failure.
    EXPECT_GT(DebugPrintf("hello\n"), 0);
    const fs::path pathFolder = GetDataFolder(true);
    EXPECT_TRUE(fs::equivalent(pathFolder, dir.Path() / "Tarmelon"));
    const std::string strLog = testutil::ReadFile(pathFolder / "debug.log");
    EXPECT_NE(strLog.find("SHGetSpecialFolderPathA() failed, could not obtain requested path.\n"), std::string::npos);
    EXPECT_NE(strLog.find("hello\n"), std::string::npos);

    // Asking for the folder first: its failure line opens the log, which asks again.
    CloseDebugLog();
    // Removed so that the line found below can come only from the calls that follow.
    fs::remove(pathFolder / "debug.log");
    Options({});
    // The outer call holds the cache lock for the base folder while the log asks for the network
    // folder on the same thread, so it returns only because the mutex is recursive.
    EXPECT_TRUE(fs::equivalent(GetDataFolder(false), dir.Path() / "Tarmelon"));
    EXPECT_NE(testutil::ReadFile(pathFolder / "debug.log").find("SHGetSpecialFolderPathA() failed"), std::string::npos);
}

TEST_F(DataFolderTest, DatadirFromTheConfigFileTakesEffectAfterTheCheck) {
    const fs::path pathDefault = pathAppData / "Tarmelon";
    const fs::path pathConfigured = dir.Path() / "configured";
    fs::create_directory(pathConfigured);

    Options({});
    // Also creates the default folder, which the configuration file is then written into.
    ASSERT_TRUE(CheckDataFolderExists());
    testutil::WriteFile(pathDefault / "tarmelon.conf", "datadir=" + pathConfigured.string() + "\n");
    DebugPrintf("before\n");  // opens the log in the directory known so far
    LoadConfigFile(mapOptions, mapOptionLists);
    ASSERT_TRUE(CheckDataFolderExists());
    EXPECT_EQ(GetDataFolder(true), pathConfigured);
    DebugPrintf("after\n");
    // Compares the whole file, so a later line landing in the old log would fail here.
    EXPECT_EQ(testutil::ReadFile(pathDefault / "debug.log"), "before\n");
    EXPECT_EQ(testutil::ReadFile(pathConfigured / "debug.log"), "after\n");

    // A configured directory that does not exist stops start-up.
    Options({});
    testutil::WriteFile(pathDefault / "tarmelon.conf", "datadir=" + (dir.Path() / "missing").string() + "\n");
    // Still true: the options are empty again, and the new "datadir=" line counts only once
    // LoadConfigFile has read it.
    ASSERT_TRUE(CheckDataFolderExists());
    LoadConfigFile(mapOptions, mapOptionLists);
    EXPECT_FALSE(CheckDataFolderExists());
}

TEST_F(DataFolderTest, ConfigAndPidFilePaths) {
    const fs::path pathData = dir.Path() / "data";
    fs::create_directory(pathData);
    const std::string strDatadir = "-datadir=" + pathData.string();
    struct Case {
        std::vector<std::string> vArgs;
        fs::path pathConfig;
        fs::path pathPid;
    };
    const Case cases[] = {
        {{strDatadir}, pathData / "tarmelon.conf", pathData / "tarmelond.pid"},
        // The configuration file stays in the base directory on the test network.
        {{strDatadir, "-testnet"}, pathData / "tarmelon.conf", pathData / "testnet3" / "tarmelond.pid"},
        {{strDatadir, "-testnet", "-conf=my.conf", "-pid=my.pid"},
         pathData / "my.conf",
         pathData / "testnet3" / "my.pid"},
        {{strDatadir, "-testnet", "-conf=/etc/other/x.conf", "-pid=/run/x.pid"}, "/etc/other/x.conf", "/run/x.pid"},
    };
    for (const Case& c : cases) {
        Options(c.vArgs);
        // Neither file has to exist. Asking for a relative pid path does create the network
        // directory, though.
        EXPECT_EQ(GetConfigFilePath(), c.pathConfig);
        EXPECT_EQ(GetPidFilePath(), c.pathPid);
    }
}

TEST(FileUtilities, FileLengthKeepsThePosition) {
    testutil::CTempDir dir;
    const fs::path path = dir.Path() / "f";
    testutil::WriteFile(path, std::string(1000, 'x'));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The start, one byte in, the last byte and the end: each position must survive the seek that
    // measures the length.
    for (long nPos : {0L, 1L, 999L, 1000L}) {
        std::fseek(file, nPos, SEEK_SET);
        EXPECT_EQ(GetFileLength(file), 1000);
        EXPECT_EQ(std::ftell(file), nPos);
    }
    std::fclose(file);
}

TEST(FileUtilities, FlushReportsWhetherTheDataReachedTheDisk) {
    testutil::CTempDir dir;
    std::FILE* fileGood = std::fopen((dir.Path() / "f").c_str(), "wb");
    ASSERT_NE(fileGood, nullptr);
    std::fputs("data", fileGood);
    EXPECT_TRUE(FlushFileToDisk(fileGood));
    std::fclose(fileGood);
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "f"), "data");

    std::FILE* fileFull = std::fopen("/dev/full", "wb");
    ASSERT_NE(fileFull, nullptr);
    // Writes to /dev/full fail for lack of space, but these four bytes only reach the C library's
    // buffer here; the error appears when FlushFileToDisk flushes it.
    std::fputs("data", fileFull);
    EXPECT_FALSE(FlushFileToDisk(fileFull));
    std::fclose(fileFull);
}

TEST(FileUtilities, MoveReplacesTheDestination) {
    testutil::CTempDir dir;
    testutil::WriteFile(dir.Path() / "new", "new");
    testutil::WriteFile(dir.Path() / "old", "old");
    EXPECT_TRUE(MoveFileReplacing(dir.Path() / "new", dir.Path() / "old"));
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "old"), "new");
    EXPECT_FALSE(fs::exists(dir.Path() / "new"));
    // The first move used up the source, so this one fails and must leave the destination
    // untouched.
    EXPECT_FALSE(MoveFileReplacing(dir.Path() / "new", dir.Path() / "old"));
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "old"), "new");
}

TEST(FileUtilities, RunCommandLogsAFailedCommand) {
    testutil::CTempDir dir;
    // There is no fixture here, so the test itself points the options, cache and log at its own
    // folder.
    ParseArgs({"-datadir=" + dir.Str()});
    ClearDataFolderCache();
    CloseDebugLog();
    const fs::path pathOut = dir.Path() / "out";
    runCommand("echo hi > '" + pathOut.string() + "'");
    EXPECT_EQ(testutil::ReadFile(pathOut), "hi\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "debug.log"));  // success logs nothing

    runCommand("exit 3");
    // On Linux, system() returns a wait status with the exit code in its second byte: 3 * 256 =
    // 768.
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "debug.log"), "runCommand error: system(exit 3) returned 768\n");
}
