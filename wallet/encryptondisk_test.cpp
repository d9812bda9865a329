// After encryption no key is left in the clear anywhere under the data directory: not in free
// pages of the wallet file, not in the database logs, also when the process ends between the
// steps of the encryption and a later load has to finish them.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "core/cleanse.h"
#include "core/datadir.h"
#include "core/ui_signals.h"
#include "platform/diskspace.h"
#include "platform/process.h"
#include "storage/dbenv.h"
#include "tests/support/testutil.h"
#include "tests/support/wallet/testwallet.h"

namespace {

namespace fs = boost::filesystem;

int64_t StoppedMillis() { return 1300000000000; }

std::string strKillAt;
void KillAt(const char* pszStep) {
    if (strKillAt == pszStep) platform::ExitProcessNow(7);
}

class EncryptionOnDisk : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        pfnWalletMillis = StoppedMillis;
        // The block index shares the environment and its logs.
        CTxDB txdb("cr+");
    }
    void TearDown() override {
        pfnEncryptionStepForTest = nullptr;
        pfnWalletMillis = GetUnixTimeMillis;
        platform::SetFreeDiskSpaceOverride(std::nullopt);
        dbEnvironment.fRemoveLogsAtShutdown = false;
        CWalletTest::TearDown();
    }

    // Two fresh keys (one as if imported) and a full key pool in wallet; the secrets of all.
    static std::vector<CKeySecret> AddSecrets(CWallet& wallet) {
        LOCK(wallet.cs_wallet);
        for (int i = 0; i < 2; i++) {
            CKey keyNew;
            keyNew.MakeNewKey(i == 0);
            EXPECT_TRUE(wallet.AddKey(keyNew));
            if (i == 0) {
                EXPECT_TRUE(wallet.SetDefaultKey(keyNew.GetPubKey()));
            }
        }
        EXPECT_TRUE(wallet.TopUpKeyPool());
        std::set<CKeyID> setKeys;
        wallet.GetKeys(setKeys);
        std::vector<CKeySecret> vSecrets;
        for (const CKeyID& keyID : setKeys) {
            CKey keyHeld;
            EXPECT_TRUE(wallet.GetKey(keyID, keyHeld));
            bool fCompressed = false;
            vSecrets.push_back(keyHeld.GetSecret(fCompressed));
            EXPECT_EQ(vSecrets.back().size(), 32u);
        }
        return vSecrets;
    }
    // Every file under the data directory that holds one of the secrets, with the secret's number.
    static std::vector<std::string> FilesHolding(const std::vector<CKeySecret>& vSecrets) {
        std::vector<std::string> vFound;
        for (fs::recursive_directory_iterator it(GetDataFolder(true)), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path())) continue;
            // Read in one piece and wiped: the bytes read must not reach pages written later.
            std::vector<unsigned char> vchFile(fs::file_size(it->path()));
            std::ifstream file(it->path().string(), std::ios::binary);
            file.read(reinterpret_cast<char*>(vchFile.data()), static_cast<std::streamsize>(vchFile.size()));
            for (size_t n = 0; n < vSecrets.size(); n++)
                if (std::search(vchFile.begin(), vchFile.end(), vSecrets[n].begin(), vSecrets[n].end()) != vchFile.end())
                    vFound.push_back(it->path().filename().string() + " #" + std::to_string(n));
            MemoryCleanse(vchFile.data(), vchFile.size());
        }
        return vFound;
    }
    // The closing flushes of a shutdown.
    static void Shutdown() {
        dbEnvironment.Flush(false);
        dbEnvironment.Flush(true);
        dbEnvironment.Close();
    }
    // Loads strFile as start-up does and unlocks it; the keys of the secrets are there, and the
    // new pool's.
    static void LoadAndUnlock(const std::string& strFile, size_t nKeys) {
        CWallet wallet(strFile);
        bool fFirstRun = false;
        ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_TRUE(wallet.IsLocked());
        EXPECT_TRUE(wallet.Unlock("pass"));
        std::set<CKeyID> setKeys;
        wallet.GetKeys(setKeys);
        EXPECT_GE(setKeys.size(), nKeys);
    }
};

TEST_F(EncryptionOnDisk, NoSecretSurvivesEncryptionAndTheShutdownThatFollows) {
    const auto vSecrets = AddSecrets(*pwallet);
    // The probe finds what it looks for: once flushed, the plain wallet file holds every key.
    dbEnvironment.Flush(false);
    EXPECT_EQ(FilesHolding(vSecrets).size(), vSecrets.size() * 2) << "the file and the log";

    ASSERT_TRUE(pwallet->EncryptWallet("pass"));
    pwallet.reset();
    Shutdown();
    EXPECT_EQ(FilesHolding(vSecrets), std::vector<std::string>());

    // The fixture's own key is in the file too.
    LoadAndUnlock("wallet.dat", vSecrets.size());
    Shutdown();
    EXPECT_EQ(FilesHolding(vSecrets), std::vector<std::string>());
    EXPECT_EQ(testwallet::CFileRecords().Count("cryptrewrite"), 0u);
}

TEST(EncryptionRoom, ThreeTimesTheWalletPlusTheLogsAndTheMarginWithoutWrapping) {
    constexpr uint64_t nMax = std::numeric_limits<uint64_t>::max();
    struct CCase {
        uint64_t nWallet, nLogs, nRoom;
    };
    for (const CCase& c : {CCase{0, 0, ENCRYPTION_ROOM_MARGIN}, CCase{1000, 500, ENCRYPTION_ROOM_MARGIN + 3500},
                           CCase{nMax / 3, 0, nMax}, CCase{0, nMax, nMax}, CCase{nMax, nMax, nMax}})
        EXPECT_EQ(EncryptionRoomNeeded(c.nWallet, c.nLogs), c.nRoom) << c.nWallet << " " << c.nLogs;
}

TEST_F(EncryptionOnDisk, RefusedWithoutRoomWithTheWalletUnchanged) {
    const auto vSecrets = AddSecrets(*pwallet);
    dbEnvironment.Flush(false);
    const fs::path pathData = GetDataFolder(true);
    const uint64_t nNeeded =
        EncryptionRoomNeeded(fs::file_size(pathData / "wallet.dat"), GetDatabaseLogBytes(pathData.string()));
    EXPECT_GT(GetDatabaseLogBytes(pathData.string()), 0u);

    platform::SetFreeDiskSpaceOverride(nNeeded - 1);
    CEncryptionReport report;
    EXPECT_FALSE(pwallet->EncryptWallet("pass", &report));
    EXPECT_TRUE(report.fNoRoom);
    EXPECT_EQ(report.nRoomNeeded, nNeeded);
    EXPECT_EQ(report.nRoomFree, nNeeded - 1);
    EXPECT_FALSE(report.fRewriteFailed);
    EXPECT_FALSE(pwallet->IsEncrypted());
    EXPECT_TRUE(pwallet->mapMasterKeyById.empty());
    {
        const testwallet::CFileRecords records;
        EXPECT_EQ(records.Count("mkey") + records.Count("ckey") + records.Count("cryptrewrite"), 0u);
        EXPECT_EQ(records.Count("key"), vSecrets.size());
    }

    // Exactly the room needed is enough.
    platform::SetFreeDiskSpaceOverride(nNeeded);
    EXPECT_TRUE(pwallet->EncryptWallet("pass", &report));
    EXPECT_FALSE(report.fNoRoom);
    EXPECT_FALSE(report.fRewriteFailed);
    EXPECT_TRUE(pwallet->IsEncrypted());
}

TEST_F(EncryptionOnDisk, ARewriteFailingAfterTheCommitIsReportedAndTheNextLoadFinishesIt) {
    const auto vSecrets = AddSecrets(*pwallet);
    // Something at the rewrite's name (never overwritten) makes the rewrite fail once the
    // encrypted keys are committed.
    const fs::path pathObstacle = GetDataFolder(true) / "wallet.dat.rewrite";
    testutil::WriteFile(pathObstacle, "in the way");
    std::vector<std::string> vShown;
    boost::signals2::scoped_connection connection = uiSignals.ShowMessage.connect(
        [&](const std::string& strMessage, const std::string&, int) { vShown.push_back(strMessage); });

    CEncryptionReport report;
    ASSERT_TRUE(pwallet->EncryptWallet("pass", &report));
    EXPECT_TRUE(report.fRewriteFailed);
    EXPECT_FALSE(report.fNoRoom);
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(vShown, std::vector<std::string>{"Error: the wallet is encrypted, but wallet.dat could not be "
                                               "rewritten: it and the database logs still hold the keys in the "
                                               "clear until the next start with enough free disk space"});
    connection.disconnect();
    pwallet.reset();
    Shutdown();
    EXPECT_EQ(testwallet::CFileRecords().Count("cryptrewrite"), 1u);
    EXPECT_EQ(testwallet::CFileRecords().Count("key"), 0u);

    fs::remove(pathObstacle);
    LoadAndUnlock("wallet.dat", vSecrets.size());
    Shutdown();
    EXPECT_EQ(FilesHolding(vSecrets), std::vector<std::string>());
    EXPECT_EQ(testwallet::CFileRecords().Count("cryptrewrite"), 0u);
}

TEST_F(EncryptionOnDisk, ALoadFinishesAnEncryptionWhoseProcessEndedBetweenItsSteps) {
    // The child is a fork: it shares this test's data directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const char* pszStep : {"committed", "keypool", "rewritten"}) {
        SCOPED_TRACE(pszStep);
        const std::string strFile = std::string("wallet-") + pszStep + ".dat";
        std::vector<CKeySecret> vSecrets;
        {
            { CWalletDB walletdb(strFile, "cr+"); }
            CWallet wallet(strFile);
            vSecrets = AddSecrets(wallet);
        }
        // The process that encrypts shares nothing with this one but the files.
        dbEnvironment.Close();
        strKillAt = pszStep;
        EXPECT_EXIT(
            {
                pfnEncryptionStepForTest = KillAt;
                CWallet wallet(strFile);
                bool fFirstRun = false;
                if (wallet.LoadWallet(fFirstRun) != LOAD_OK) platform::ExitProcessNow(1);
                wallet.EncryptWallet("pass");
                platform::ExitProcessNow(0);
            },
            ::testing::ExitedWithCode(7), "");

        LoadAndUnlock(strFile, vSecrets.size());
        Shutdown();
        EXPECT_EQ(FilesHolding(vSecrets), std::vector<std::string>());
        EXPECT_EQ(testwallet::CFileRecords(strFile).Count("cryptrewrite"), 0u);
        dbEnvironment.Close();
    }
}

}  // namespace
