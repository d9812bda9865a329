/*
 * Runs the file and thread services against the real operating system: device nodes, permission
 * bits, symbolic links and environment variables. Cases that need files of their own work in a
 * testutil::CTempDir and check contents and modes through testutil or stat. The permission and
 * environment cases change state of the whole process, the umask and the variables, so they must
 * not run beside other threads that depend on it.
 */
#include "platform/files.h"
#include "platform/thread.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(stat(strPath.c_str(), &st), 0) << strPath;
    // The mask drops the file type bits that st_mode also holds: a regular file's 0100600 becomes
    // 0600.
    return st.st_mode & 0777;
}

TEST(PlatformFiles, SyncReportsFailureOnFullDevice) {
    // /dev/full fails writes with ENOSPC. The short text first sits in the stdio buffer, so the
    // failure shows only when SyncFileToDisk flushes it.
    std::FILE* file = std::fopen("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    std::fputs("data that cannot be written", file);
    EXPECT_FALSE(platform::SyncFileToDisk(file));
    std::fclose(file);
}

TEST(PlatformFiles, SyncSucceedsOnRegularFile) {
    testutil::CTempDir dir;
    std::FILE* file = platform::OpenFileOwnerOnly((dir.Path() / "f").string(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("abc", file);
    EXPECT_TRUE(platform::SyncFileToDisk(file));
    std::fclose(file);
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "f"), "abc");
}

TEST(PlatformFiles, CreatedFilesAndFoldersAreOwnerOnly) {
    testutil::CTempDir dir;
    const mode_t oldMask = umask(0);  // modes must not depend on the caller's umask being strict
    const std::string strFile = (dir.Path() / "secret").string();
    std::FILE* file = platform::OpenFileOwnerOnly(strFile, "a");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const std::string strFolder = (dir.Path() / "folder").string();
    EXPECT_TRUE(platform::CreateFolderOwnerOnly(strFolder));
    EXPECT_TRUE(platform::CreateFolderOwnerOnly(strFolder));  // existing is no error
    umask(oldMask);
    EXPECT_EQ(ModeOf(strFile), 0600u);
    EXPECT_EQ(ModeOf(strFolder), 0700u);
    EXPECT_FALSE(platform::CreateFolderOwnerOnly(strFile));  // a file is not a folder
}

TEST(PlatformFiles, OpenModes) {
    testutil::CTempDir dir;
    const std::string strFile = (dir.Path() / "f").string();
    EXPECT_EQ(platform::OpenFileOwnerOnly(strFile, "rb"), nullptr);  // reading never creates
    testutil::WriteFile(strFile, "12345");
    std::FILE* file = platform::OpenFileOwnerOnly(strFile, "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("6", file);
    std::fclose(file);
    EXPECT_EQ(testutil::ReadFile(strFile), "123456");
    // The file exists by now, so "w" must truncate it: six bytes become none.
    file = platform::OpenFileOwnerOnly(strFile, "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(testutil::ReadFile(strFile), "");
}

TEST(PlatformFiles, RenameReplacesExistingFile) {
    testutil::CTempDir dir;
    testutil::WriteFile(dir.Path() / "a", "new");
    testutil::WriteFile(dir.Path() / "b", "old");
    EXPECT_TRUE(platform::RenameReplacing((dir.Path() / "a").string(), (dir.Path() / "b").string()));
    EXPECT_EQ(testutil::ReadFile(dir.Path() / "b"), "new");
    EXPECT_FALSE(boost::filesystem::exists(dir.Path() / "a"));
    EXPECT_FALSE(platform::RenameReplacing((dir.Path() / "missing").string(), (dir.Path() / "b").string()));
}

TEST(PlatformFiles, FileAccessProblemsAreNamed) {
    testutil::CTempDir dir;
    const boost::filesystem::path& path = dir.Path();
    testutil::WriteFile(path / "file", "data");
    testutil::WriteFile(path / "closed", "data");
    ASSERT_EQ(chmod((path / "closed").c_str(), 0), 0);
    testutil::WriteFile(path / "readonly", "data");
    ASSERT_EQ(chmod((path / "readonly").c_str(), 0400), 0);
    boost::filesystem::create_directory(path / "folder");
    // A link that names itself: following it never reaches a file, and the system gives up with
    // ELOOP.
    boost::filesystem::create_symlink("loop", path / "loop");
    // Opening a FIFO can block until its other end is opened, so the path has to be recognised by
    // its type first.
    ASSERT_EQ(mkfifo((path / "fifo").c_str(), 0600), 0);
    // Root opens files whatever their mode.
    const bool fRoot = geteuid() == 0;
    struct CCase {
        const char* pszName;
        std::string strProblem;
    };
    const CCase vCases[] = {
        {"file", ""},
        {"missing", ""},
        {"folder", "cannot be read: Is a directory"},
        {"loop", "cannot be read: Too many levels of symbolic links"},
        {"fifo", "is not a regular file"},
        {"closed", fRoot ? "" : "cannot be read: Permission denied"},
        {"readonly", fRoot ? "" : "cannot be written: Permission denied"},
    };
    for (const CCase& c : vCases)
        EXPECT_EQ(platform::DescribeFileAccessProblem((path / c.pszName).string()), c.strProblem) << c.pszName;
}

TEST(PlatformFiles, ApplicationDataFolderFromEnvironment) {
    testutil::CTempDir dir;
    const std::string strXdg = (dir.Path() / "xdg" / "data").string();
    setenv("XDG_DATA_HOME", strXdg.c_str(), 1);
    // HOME is set as well, which shows that XDG_DATA_HOME wins. Neither xdg nor data exists yet,
    // so the creating call has to make two levels.
    setenv("HOME", dir.Str().c_str(), 1);
    EXPECT_EQ(platform::GetApplicationDataFolder(false), strXdg);
    EXPECT_FALSE(boost::filesystem::exists(strXdg));
    EXPECT_EQ(platform::GetApplicationDataFolder(true), strXdg);
    EXPECT_TRUE(boost::filesystem::is_directory(strXdg));

    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::GetApplicationDataFolder(false), dir.Str() + "/.local/share");
    unsetenv("HOME");
    EXPECT_EQ(platform::GetApplicationDataFolder(true), "");
}

TEST(PlatformFiles, ExecutablePathNamesThisTest) {
    EXPECT_NE(platform::GetExecutablePath().find("platform_tests"), std::string::npos);
}

TEST(PlatformThread, DetachedThreadRunsWithLargeStack) {
    // Static, so the lambda can reach it without a capture; a captureless lambda converts to a
    // plain function pointer.
    static std::atomic<int> nRan{0};
    auto entry = [](void* p) {
        volatile char scratch[256 * 1024];  // more than a default-sized guard would allow
        // Writing both ends makes the stack hold the full span of 262144 bytes. The last byte
        // carries the argument, so the count reaches 1 only if the pointer passed in came through.
        scratch[0] = 1;
        scratch[sizeof(scratch) - 1] = static_cast<char>(reinterpret_cast<intptr_t>(p));
        nRan.fetch_add(scratch[sizeof(scratch) - 1]);
    };
    ASSERT_EQ(platform::StartDetachedThread(entry, reinterpret_cast<void*>(intptr_t{1})), 0);
    // A detached thread can't be joined, so the test polls, up to 5000 sleeps of 1 ms or about 5
    // seconds, and stops early once the count moves.
    for (int i = 0; i < 5000 && nRan.load() == 0; ++i) platform::SleepMillis(1);
    EXPECT_EQ(nRan.load(), 1);
}

}  // namespace
