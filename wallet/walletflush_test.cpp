// The idle flush of the wallet file under a stepped clock, and backups: into a directory, never
// over an existing file or through a symbolic link, owner-only.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <fstream>

#include "core/clock.h"
#include "tests/support/wallet/testwallet.h"
#include "wallet/walletflush.h"

namespace {

namespace fs = boost::filesystem;

class WalletFlush : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        SetOverrideTime(nNow);
    }
    void Step(int64_t nSeconds) {
        nNow += nSeconds;
        SetOverrideTime(nNow);
    }
    static void Touch() { CWalletDB("wallet.dat").WriteName("1Label", "label"); }
    static bool WalletFileDetached() {
        LOCK(dbEnvironment.cs_db);
        return !dbEnvironment.mapUseCount.count("wallet.dat");
    }
    int64_t nNow = 1400000000;
};

TEST_F(WalletFlush, FlushesAfterTwoIdleSecondsAndNeverWhileAnotherFileIsOpen) {
    CWalletFlusher flusher;
    Touch();
    EXPECT_FALSE(flusher.Pass("wallet.dat"));
    Step(1);
    EXPECT_FALSE(flusher.Pass("wallet.dat"));
    // Another change a second later postpones the flush.
    Touch();
    Step(1);
    EXPECT_FALSE(flusher.Pass("wallet.dat"));
    Step(1);
    EXPECT_FALSE(flusher.Pass("wallet.dat"));
    ClearLog();
    Step(1);
    ASSERT_TRUE(flusher.Pass("wallet.dat"));
    EXPECT_NE(Log().find("Flushing wallet.dat\n"), std::string::npos);
    EXPECT_NE(Log().find("Flushed wallet.dat "), std::string::npos);
    EXPECT_TRUE(WalletFileDetached());
    // Nothing changed since: no second flush.
    Step(5);
    EXPECT_FALSE(flusher.Pass("wallet.dat"));

    Touch();
    EXPECT_FALSE(flusher.Pass("wallet.dat"));
    {
        CDB dbOther("other.dat", "cr+");
        Step(3);
        EXPECT_FALSE(flusher.Pass("wallet.dat"));
        EXPECT_FALSE(flusher.Pass("wallet.dat"));
        EXPECT_FALSE(WalletFileDetached());
    }
    EXPECT_TRUE(flusher.Pass("wallet.dat"));
    EXPECT_TRUE(WalletFileDetached());
}

TEST_F(WalletFlush, BackupCopiesIntoADirectoryAndNeverOverAFileOrThroughALink) {
    Touch();
    const fs::path pathDir = dir.Path() / "backups";
    fs::create_directory(pathDir);
    ASSERT_TRUE(BackupWallet(*pwallet, pathDir.string()));
    const fs::path pathCopy = pathDir / "wallet.dat";
    ASSERT_TRUE(fs::exists(pathCopy));
    EXPECT_EQ(fs::file_size(pathCopy), fs::file_size(dir.Path() / "wallet.dat"));
    struct stat st {};
    ASSERT_EQ(stat(pathCopy.string().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(Log().find("copied wallet.dat to " + pathCopy.string() + "\n"), std::string::npos);
    // The copy is a wallet file of its own that holds the record.
    {
        CWalletDB walletdb("backups/wallet.dat", "r");
        std::string strLabel;
        EXPECT_TRUE(walletdb.Read(std::make_pair(std::string("name"), std::string("1Label")), strLabel));
        EXPECT_EQ(strLabel, "label");
    }

    // An existing file stays as it was, and so does the target of a link.
    const fs::path pathExisting = dir.Path() / "existing";
    std::ofstream(pathExisting.string()) << "keep";
    const fs::path pathLink = dir.Path() / "link";
    fs::create_symlink(dir.Path() / "link-target", pathLink);
    for (const fs::path& path : {pathExisting, pathLink}) {
        ClearLog();
        std::string strError;
        EXPECT_FALSE(BackupWallet(*pwallet, path.string(), &strError)) << path;
        EXPECT_EQ(strError, "File exists") << path;
        EXPECT_NE(Log().find("error copying wallet.dat to " + path.string() + " - File exists\n"), std::string::npos)
            << Log();
    }
    EXPECT_EQ(fs::file_size(pathExisting), 4u);
    EXPECT_FALSE(fs::exists(dir.Path() / "link-target"));

    // A missing directory, and a wallet without a file.
    ClearLog();
    EXPECT_FALSE(BackupWallet(*pwallet, (dir.Path() / "missing" / "copy").string()));
    EXPECT_NE(Log().find(" - No such file or directory\n"), std::string::npos);
    pwallet->fHasFile = false;
    EXPECT_FALSE(BackupWallet(*pwallet, (dir.Path() / "other").string()));
}

}  // namespace
