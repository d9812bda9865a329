// The key pool and wallet encryption on a real wallet file: top-up, reservation order, keeping and
// returning, encryption with the records it leaves, unlocking and passphrase changes (also on the
// file read back), the fallbacks of a locked wallet with an empty pool, the failures that must
// leave the file as it was, and the round-count calibration.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/testutil.h"
#include "tests/support/wallet/testwallet.h"

namespace {

using testutil::ThrownText;
using testwallet::CFileRecords;

// A clock that stands still: every timed derivation measures 0 ms, so encryption uses the
// minimum count and the tests stay quick.
int64_t StoppedMillis() { return 1300000000000; }

int nExitCode = -1;
void RecordExit(int nCode) { nExitCode = nCode; }

class KeyPool : public testwallet::CWalletTest {
protected:
    void SetUp() override {
        CWalletTest::SetUp();
        pfnWalletMillis = StoppedMillis;
        pfnWalletExitProcess = RecordExit;
        nExitCode = -1;
    }
    void TearDown() override {
        setWalletFaultsForTest.clear();
        pfnWalletMillis = GetUnixTimeMillis;
        pfnWalletExitProcess = platform::ExitProcessNow;
        CWalletTest::TearDown();
    }

    // A second wallet object on the same file holding what a load needs for unlocking: the master
    // keys and the encrypted keys of the file.
    std::unique_ptr<CWallet> Reopen() const {
        auto pwalletNew = std::make_unique<CWallet>("wallet.dat");
        const CFileRecords records;
        for (const auto& [nId, kMasterKey] : records.All<uint32_t, CMasterKey>("mkey")) {
            pwalletNew->mapMasterKeyById[nId] = kMasterKey;
            pwalletNew->nLastMasterKeyId = std::max(pwalletNew->nLastMasterKeyId, nId);
        }
        for (const auto& [vchPubKey, vchSecret] : records.All<CPublicKey, std::vector<unsigned char>>("ckey"))
            EXPECT_TRUE(pwalletNew->CCryptoKeyStore::AddCryptedKey(vchPubKey, vchSecret));
        return pwalletNew;
    }
    static std::set<int64_t> PoolIndexes(const CFileRecords& records) {
        std::set<int64_t> setIndexes;
        for (const auto& [nIndex, entry] : records.All<int64_t, CKeyPoolEntry>("pool")) setIndexes.insert(nIndex);
        return setIndexes;
    }
    static std::set<int64_t> Range(int64_t nFirst, int64_t nLast) {
        std::set<int64_t> set;
        for (int64_t i = nFirst; i <= nLast; i++) set.insert(i);
        return set;
    }
};

TEST_F(KeyPool, ScriptedLifeOfAFileBackedWallet) {
    SetOption("-keypool", "100");
    LOCK(pwallet->cs_wallet);

    // Reserving tops the pool up to 101 entries, then hands out the lowest index.
    {
        CReserveKey reservekey(pwallet.get());
        const CPublicKey vchKey = reservekey.GetReservedKey();
        EXPECT_EQ(reservekey.GetPoolIndex(), 1);
        EXPECT_EQ(pwallet->setKeyPool, Range(2, 101));
        EXPECT_EQ(PoolIndexes(CFileRecords()), Range(1, 101));  // a reserved entry keeps its record
        EXPECT_TRUE(pwallet->HaveKey(vchKey.ComputeKeyID()));
        EXPECT_EQ(vchKey.Raw().size(), 65u);  // the format does not allow compressed keys yet
        reservekey.KeepKey();
    }
    EXPECT_EQ(PoolIndexes(CFileRecords()).count(1), 0u);
    CPublicKey vchReturned;
    {
        CReserveKey reservekey(pwallet.get());
        vchReturned = reservekey.GetReservedKey();
        EXPECT_EQ(reservekey.GetPoolIndex(), 2);
        reservekey.ReturnKey();
        CReserveKey reservekeyAgain(pwallet.get());
        EXPECT_EQ(reservekeyAgain.GetReservedKey(), vchReturned);
        EXPECT_EQ(reservekeyAgain.GetPoolIndex(), 2);
    }  // returned by the destructor
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 102));

    const size_t nKeysBefore = CFileRecords().Count("key");
    ASSERT_TRUE(pwallet->EncryptWallet("first"));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_FALSE(pwallet->EncryptWallet("again"));
    {
        const CFileRecords records;
        EXPECT_EQ(records.Count("key"), 0u);
        EXPECT_EQ(records.Count("ckey"), nKeysBefore + 100);  // the old keys and the new pool
        const auto mapMasterKeys = records.All<uint32_t, CMasterKey>("mkey");
        ASSERT_EQ(mapMasterKeys.size(), 1u);
        EXPECT_EQ(mapMasterKeys.begin()->first, 1u);
        EXPECT_EQ(mapMasterKeys.begin()->second.nDeriveIterations, MIN_DERIVE_ITERATIONS);
        EXPECT_EQ(mapMasterKeys.begin()->second.vchSalt.size(), 8u);
        EXPECT_EQ(records.Single<int32_t>("minversion"), WALLET_FORMAT_COMPRESSED_KEYS);
        EXPECT_EQ(records.Count("setting"), 1u);
        EXPECT_EQ(PoolIndexes(records), Range(1, 100));
    }
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 100));
    EXPECT_EQ(pwallet->nFormatVersion, WALLET_FORMAT_COMPRESSED_KEYS);

    EXPECT_FALSE(pwallet->Unlock("wrong"));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_TRUE(pwallet->Unlock("first"));
    EXPECT_FALSE(pwallet->IsLocked());
    EXPECT_FALSE(pwallet->Unlock("first"));  // already unlocked
    CKey keyCheck;
    EXPECT_TRUE(pwallet->GetKey(key.GetPubKey().ComputeKeyID(), keyCheck));
    EXPECT_EQ(keyCheck.GetPubKey(), key.GetPubKey());
    ASSERT_TRUE(pwallet->Lock());

    const std::vector<unsigned char> vchSalt = pwallet->mapMasterKeyById.at(1).vchSalt;
    EXPECT_FALSE(pwallet->ChangePassphrase("wrong", "second"));
    EXPECT_TRUE(pwallet->IsLocked());
    ASSERT_TRUE(pwallet->ChangePassphrase("first", "second"));
    EXPECT_TRUE(pwallet->IsLocked());  // it was locked before
    EXPECT_FALSE(pwallet->Unlock("first"));
    EXPECT_TRUE(pwallet->Unlock("second"));
    ASSERT_TRUE(pwallet->ChangePassphrase("second", "third"));
    EXPECT_FALSE(pwallet->IsLocked());  // it was unlocked before
    {
        const auto mapMasterKeys = CFileRecords().All<uint32_t, CMasterKey>("mkey");
        ASSERT_EQ(mapMasterKeys.size(), 1u);
        EXPECT_EQ(mapMasterKeys.at(1).vchSalt, vchSalt);
        EXPECT_GE(mapMasterKeys.at(1).nDeriveIterations, MIN_DERIVE_ITERATIONS);
    }

    // The file read back opens with the last passphrase only.
    std::unique_ptr<CWallet> pwalletFile = Reopen();
    LOCK(pwalletFile->cs_wallet);
    ASSERT_TRUE(pwalletFile->IsLocked());
    for (const char* pszOld : {"first", "second"}) EXPECT_FALSE(pwalletFile->Unlock(pszOld)) << pszOld;
    EXPECT_TRUE(pwalletFile->Unlock("third"));
    ASSERT_TRUE(pwalletFile->Lock());

    // Locked with an empty pool: only the default key can be handed out.
    pwalletFile->vchDefaultKey = key.GetPubKey();
    CPublicKey vchTaken;
    EXPECT_FALSE(pwalletFile->TakeKeyFromPool(vchTaken, false));
    ASSERT_TRUE(pwalletFile->TakeKeyFromPool(vchTaken, true));
    EXPECT_EQ(vchTaken, key.GetPubKey());
    EXPECT_EQ(pwalletFile->GetKeyPoolOldestTime(), GetUnixTime());
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwalletFile->GenerateNewKey(); }),
              "CWallet::GenerateNewKey() : AddKey failed");
    ClearLog();
    CReserveKey reservekey(pwalletFile.get());
    EXPECT_EQ(reservekey.GetReservedKey(), key.GetPubKey());
    EXPECT_EQ(reservekey.GetPoolIndex(), -1);
    EXPECT_EQ(Log(), "CReserveKey::GetReservedKey(): Warning: using default key instead of a new key, top up your keypool.");
    EXPECT_TRUE(pwalletFile->setKeyPool.empty());
}

TEST_F(KeyPool, ALockedWalletHandsOutWhatIsLeftWithoutWriting) {
    SetOption("-keypool", "1");
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->EncryptWallet("pass"));
    ASSERT_EQ(pwallet->setKeyPool, Range(1, 1));
    EXPECT_FALSE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->Unlock("pass"));
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    ASSERT_TRUE(pwallet->Lock());
    ASSERT_EQ(pwallet->setKeyPool, Range(1, 2));

    const uint32_t nWritesBefore = nWalletUpdateCount;
    CPublicKey vchKey;
    for (int i = 0; i < 2; i++) EXPECT_TRUE(pwallet->TakeKeyFromPool(vchKey, false)) << i;
    EXPECT_FALSE(pwallet->TakeKeyFromPool(vchKey, false));
    EXPECT_EQ(nWalletUpdateCount - nWritesBefore, 2u);  // the two kept records' erasures only
    EXPECT_EQ(CFileRecords().Count("pool"), 0u);
    EXPECT_FALSE(pwallet->NewKeyPool());
}

TEST_F(KeyPool, PoolSizeFollowsTheOptionAndNumberingRestartsWhenEmpty) {
    struct CCase {
        const char* pszKeypool;
        size_t nTopUp;
        size_t nNew;
    };
    for (const CCase& c : {CCase{"0", 1, 0}, CCase{"-4", 1, 0}, CCase{"2", 3, 2}}) {
        SetOption("-keypool", c.pszKeypool);
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->NewKeyPool());
        EXPECT_EQ(pwallet->setKeyPool.size(), c.nNew) << c.pszKeypool;
        ASSERT_TRUE(pwallet->TopUpKeyPool());
        EXPECT_EQ(pwallet->setKeyPool, Range(1, c.nTopUp)) << c.pszKeypool;
        EXPECT_EQ(PoolIndexes(CFileRecords()), pwallet->setKeyPool) << c.pszKeypool;
    }
    ClearLog();
    LOCK(pwallet->cs_wallet);
    SetOption("-keypool", "0");
    ASSERT_TRUE(pwallet->NewKeyPool());
    EXPECT_EQ(Log(), "CWallet::NewKeyPool wrote 0 new keys\n");

    // Once every entry is kept, the pool starts again at 1.
    CPublicKey vchKey;
    ASSERT_TRUE(pwallet->TakeKeyFromPool(vchKey, false));
    EXPECT_TRUE(pwallet->setKeyPool.empty());
    ClearLog();
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 1));
    EXPECT_EQ(Log(), "keypool added key 1, size=1\n");
}

// Asked for on every status call: the oldest entry's time without reserving, topping up, writing
// or logging, and the answer follows the pool as it changes.
TEST_F(KeyPool, OldestTimeReadsThePoolAsItIs) {
    SetOption("-keypool", "2");
    LOCK(pwallet->cs_wallet);
    SetOverrideTime(1400000000);
    EXPECT_EQ(pwallet->GetKeyPoolOldestTime(), 1400000000);
    EXPECT_TRUE(pwallet->setKeyPool.empty());  // not topped up
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    SetOverrideTime(1400000500);
    ASSERT_TRUE(CWalletDB("wallet.dat").WritePool(4, CKeyPoolEntry(key.GetPubKey())));
    pwallet->setKeyPool.insert(4);

    const uint32_t nUpdatesBefore = nWalletUpdateCount;
    ClearLog();
    for (int i = 0; i < 1000; i++) ASSERT_EQ(pwallet->GetKeyPoolOldestTime(), 1400000000);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(pwallet->setKeyPool, (std::set<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(nWalletUpdateCount, nUpdatesBefore);

    // Once the older entries are kept, the newer one is the oldest.
    SetOption("-keypool", "0");
    for (int i = 0; i < 3; i++) {
        CPublicKey vchKey;
        ASSERT_TRUE(pwallet->TakeKeyFromPool(vchKey, false));
    }
    EXPECT_EQ(pwallet->setKeyPool, (std::set<int64_t>{4}));
    EXPECT_EQ(pwallet->GetKeyPoolOldestTime(), 1400000500);

    // An entry that can't be read is an error, not a reserved key.
    ASSERT_TRUE(CWalletDB("wallet.dat").ErasePool(4));
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->GetKeyPoolOldestTime(); }),
              "GetKeyPoolOldestTime() : read failed");
    SetOverrideTime(0);
}

TEST_F(KeyPool, BrokenPoolEntriesThrowAndLeaveTheirIndexOut) {
    SetOption("-keypool", "2");
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    ASSERT_TRUE(CWalletDB("wallet.dat").WritePool(1, CKeyPoolEntry(keyForeign.GetPubKey())));
    std::set<CKeyID> setIds;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->GetAllReserveKeyHashes(setIds); }),
              "GetAllReserveKeyHashes() : unknown key in key pool");
    int64_t nIndex = 0;
    CKeyPoolEntry entry;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->ReserveKeyFromKeyPool(nIndex, entry); }),
              "ReserveKeyFromKeyPool() : unknown key in key pool");
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 3));
    ASSERT_TRUE(CWalletDB("wallet.dat").ErasePool(2));
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->ReserveKeyFromKeyPool(nIndex, entry); }),
              "ReserveKeyFromKeyPool() : read failed");
    pwallet->ReserveKeyFromKeyPool(nIndex, entry);
    EXPECT_EQ(nIndex, 3);

    // Entries added from outside take the next index; failed writes throw.
    EXPECT_EQ(pwallet->setKeyPool, Range(4, 5));  // each reservation topped up first
    EXPECT_EQ(pwallet->AddReserveKey(CKeyPoolEntry(key.GetPubKey())), 6);
    pwallet->GetAllReserveKeyHashes(setIds);
    EXPECT_EQ(setIds.size(), pwallet->setKeyPool.size());
    EXPECT_EQ(setIds.count(key.GetPubKey().ComputeKeyID()), 1u);
    setWalletFaultsForTest = {"pool"};
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->AddReserveKey(CKeyPoolEntry(key.GetPubKey())); }),
              "AddReserveKey() : writing added key failed");
    pwallet->setKeyPool.clear();
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { pwallet->TopUpKeyPool(); }),
              "TopUpKeyPool() : writing generated key failed");
    ClearLog();
    pwallet->KeepKey(3);
    EXPECT_EQ(Log(), "ERROR: KeepKey() : erasing pool entry 3 failed\nkeypool keep 3\n");
}

TEST_F(KeyPool, KeysAndScriptsAreWrittenAsTheyAreAdded) {
    LOCK(pwallet->cs_wallet);
    const CScript script = CScript() << OP_1;
    ASSERT_TRUE(pwallet->AddCScript(script));
    EXPECT_EQ((CFileRecords().All<uint160, CScript>("cscript")), (std::map<uint160, CScript>{{CScriptID(script), script}}));
    // A record that exists already is not replaced: the key is held, the write refused.
    EXPECT_FALSE(pwallet->AddKey(key));
    EXPECT_TRUE(pwallet->HaveKey(key.GetPubKey().ComputeKeyID()));
    EXPECT_EQ(CFileRecords().Count("key"), 1u);

    // The format allows compressed keys from 60000 on; the first such key raises the format.
    ASSERT_TRUE(pwallet->SetMaxFileVersion(WALLET_FORMAT_COMPRESSED_KEYS));
    EXPECT_EQ(pwallet->GenerateNewKey().Raw().size(), 33u);
    EXPECT_EQ(pwallet->nFormatVersion, WALLET_FORMAT_COMPRESSED_KEYS);
    EXPECT_EQ(CFileRecords().Single<int32_t>("minversion"), WALLET_FORMAT_COMPRESSED_KEYS);

    // An encrypted wallet writes "ckey" records, none in the clear.
    ASSERT_TRUE(pwallet->EncryptWallet("pass"));
    ASSERT_TRUE(pwallet->Unlock("pass"));
    const size_t nCryptedBefore = CFileRecords().Count("ckey");
    CKey keyNew;
    keyNew.MakeNewKey(true);
    ASSERT_TRUE(pwallet->AddKey(keyNew));
    const CFileRecords records;
    EXPECT_EQ(records.Count("ckey"), nCryptedBefore + 1);
    EXPECT_EQ(records.Count("key"), 0u);
}

TEST_F(KeyPool, FormatRaisesWriteTheGuardAndMinimumVersion) {
    struct CCase {
        int32_t nFormat, nMax, nRaise;
        bool fExplicit;
        int32_t nFormatAfter;
        size_t nSettings, nMinVersions;
    };
    const std::vector<CCase> vCases = {
        {10500, 10500, 40000, true, 60000, 1, 1},   // past the maximum: the latest format
        {10500, 60000, 40000, true, 40000, 1, 0},
        {10500, 10500, 40000, false, 40000, 1, 0},
        {10500, 10500, 60000, false, 60000, 1, 1},
        {60000, 60000, 40000, true, 60000, 0, 0},   // never lowered, nothing written
        {10500, 10500, 20000, false, 20000, 0, 0},
    };
    for (const CCase& c : vCases) {
        { CWalletDB("wallet.dat").Erase(std::string("minversion")); }
        { CWalletDB("wallet.dat").Erase(std::make_pair(std::string("setting"), std::string("addrIncoming"))); }
        pwallet->nFormatVersion = c.nFormat;
        pwallet->nMaxFormatVersion = c.nMax;
        EXPECT_TRUE(pwallet->RaiseFileVersion(c.nRaise, nullptr, c.fExplicit));
        EXPECT_EQ(pwallet->nFormatVersion, c.nFormatAfter) << c.nFormat << " " << c.nRaise;
        EXPECT_EQ(pwallet->nMaxFormatVersion, std::max(c.nMax, c.nFormatAfter));
        const CFileRecords records;
        EXPECT_EQ(records.Count("setting"), c.nSettings) << c.nFormat << " " << c.nRaise;
        EXPECT_EQ(records.Count("minversion"), c.nMinVersions) << c.nFormat << " " << c.nRaise;
    }
}

TEST_F(KeyPool, FailedEncryptionLeavesTheFileAndTheMasterKeysAsTheyWere) {
    struct CCase {
        const char* pszFault;
        int nExitCode;  // -1: refused without ending the process
    };
    // "key" and "wkey": an erase of a plain record that fails inside the transaction.
    for (const CCase& c : {CCase{"txnbegin", -1}, CCase{"mkey", -1}, CCase{"ckey", 1}, CCase{"key", 1},
                           CCase{"wkey", 1}, CCase{"txncommit", 1}}) {
        // Each case on a fresh wallet object over the same plain file.
        auto pwalletCase = std::make_unique<CWallet>("wallet.dat");
        ASSERT_TRUE(pwalletCase->CCryptoKeyStore::AddKey(key));
        nExitCode = -1;
        setWalletFaultsForTest = {c.pszFault};
        LOCK(pwalletCase->cs_wallet);
        EXPECT_FALSE(pwalletCase->EncryptWallet("pass")) << c.pszFault;
        setWalletFaultsForTest.clear();
        EXPECT_EQ(nExitCode, c.nExitCode) << c.pszFault;
        EXPECT_TRUE(pwalletCase->mapMasterKeyById.empty()) << c.pszFault;
        EXPECT_EQ(pwalletCase->nLastMasterKeyId, 0u) << c.pszFault;
        EXPECT_EQ(pwalletCase->pdbInTxn, nullptr) << c.pszFault;
        const CFileRecords records;
        EXPECT_EQ(records.Count("mkey") + records.Count("ckey") + records.Count("minversion"), 0u) << c.pszFault;
        const auto mapKeys = records.All<CPublicKey, CPrivKey>("key");
        ASSERT_EQ(mapKeys.size(), 1u) << c.pszFault;
        EXPECT_EQ(mapKeys.begin()->first, key.GetPubKey());
        EXPECT_EQ(mapKeys.begin()->second, key.GetPrivKey());
        // A refusal before any key changed leaves the wallet able to encrypt.
        if (c.nExitCode == -1) {
            EXPECT_FALSE(pwalletCase->IsEncrypted()) << c.pszFault;
        }
    }
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->EncryptWallet("pass"));
    EXPECT_EQ(pwallet->nLastMasterKeyId, 1u);
}

TEST_F(KeyPool, AFailedPassphraseWriteKeepsTheOldPassphrase) {
    LOCK(pwallet->cs_wallet);
    // A plain wallet has no passphrase to change, and asking leaves it plain.
    auto pwalletEmpty = std::make_unique<CWallet>("wallet.dat");
    EXPECT_FALSE(pwalletEmpty->ChangePassphrase("a", "b"));
    EXPECT_FALSE(pwalletEmpty->IsEncrypted());

    ASSERT_TRUE(pwallet->EncryptWallet("old"));
    ASSERT_TRUE(pwallet->Unlock("old"));
    const auto mapOnFile = CFileRecords().All<uint32_t, CMasterKey>("mkey");
    setWalletFaultsForTest = {"mkey"};
    EXPECT_FALSE(pwallet->ChangePassphrase("old", "new"));
    setWalletFaultsForTest.clear();
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(pwallet->mapMasterKeyById.at(1).vchEncryptedKey, mapOnFile.at(1).vchEncryptedKey);
    EXPECT_EQ(pwallet->mapMasterKeyById.at(1).nDeriveIterations, mapOnFile.at(1).nDeriveIterations);
    EXPECT_FALSE(pwallet->Unlock("new"));
    EXPECT_TRUE(pwallet->Unlock("old"));
    std::unique_ptr<CWallet> pwalletFile = Reopen();
    LOCK(pwalletFile->cs_wallet);
    EXPECT_TRUE(pwalletFile->Unlock("old"));
}

// A clock that answers from a script of readings.
std::vector<int64_t> vClockReadings;
size_t nClockReading = 0;
int64_t ScriptedMillis() { return nClockReading < vClockReadings.size() ? vClockReadings[nClockReading++] : 0; }

TEST(DeriveIterations, CalibrationScalesToTheTargetAndClampsEveryCount) {
    constexpr unsigned int nMax = std::numeric_limits<unsigned int>::max();
    struct CScale {
        double fRounds;
        int64_t nElapsed;
        unsigned int nExpected;
    };
    for (const CScale& c : {CScale{25000, 10, 250000}, CScale{25000, 3, 833333}, CScale{25000, 0, 25000},
                            CScale{25000, -7, 25000}, CScale{4e9, 1, nMax}, CScale{10, 1000000, 0}})
        EXPECT_EQ(ScaleDeriveIterations(c.fRounds, c.nElapsed, 100), c.nExpected) << c.fRounds << " " << c.nElapsed;

    struct CCalibrate {
        std::vector<int64_t> vReadings;
        unsigned int nExpected;
    };
    const std::vector<CCalibrate> vCases = {
        {{0, 10, 0, 200}, 187500},       // 250,000 rounds, then 125,000 estimated: the mean
        {{0, 10, 0, 50}, 375000},        // faster the second time
        {{0, 0}, 25000},                 // 0 ms: no quotient, the minimum
        {{5, 2}, 25000},                 // a clock stepped back
        {{0, 10, 0, 0}, 25000},          // the second timing measures nothing
        {{0, 100000, 0, 100000}, 25000}, // far slower than the target: the minimum
    };
    const std::vector<unsigned char> vchSalt(8, 0x5a);
    for (const CCalibrate& c : vCases) {
        vClockReadings = c.vReadings;
        nClockReading = 0;
        EXPECT_EQ(CalibrateDeriveIterations("pass", vchSalt, 0, 25000, ScriptedMillis), c.nExpected)
            << testing::PrintToString(c.vReadings);
    }
}

}  // namespace
