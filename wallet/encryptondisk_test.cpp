// After encryption no key is left in the clear anywhere under the data directory: not in free
// pages of the wallet file, not in the database logs, also when the process ends between the
// steps of the encryption and a later load has to finish them.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "core/cleanse.h"
#include "core/datadir.h"
#include "platform/process.h"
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
