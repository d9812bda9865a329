// Loading the wallet file: every record kind back into memory, the version rules, the repair of
// old transaction records, the rewrite of an old encrypted file and the refusals.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>

#include "core/hash.h"
#include "keys/base58.h"
#include "tests/support/wallet/testwallet.h"

namespace {

namespace fs = boost::filesystem;

// Writes records through the database layer, loads them into a second wallet object and compares
// the two, or looks into the file directly to see what the load left there.
class WalletLoad : public testwallet::CWalletTest {
protected:
    // A fresh wallet object on the same file, loaded the way start-up loads it.
    int Reload(std::unique_ptr<CWallet>& pwalletOut, bool& fFirstRun) {
        pwalletOut = std::make_unique<CWallet>("wallet.dat");
        // The number is global and was moved by writing entries; without the reset, a check after
        // the load could pass on the old value.
        nAccountEntryNumber = 0;
        return pwalletOut->LoadWallet(fFirstRun);
    }
    // The number of records whose key starts with the type text strType.
    static int CountRecords(const std::string& strType) {
        CWalletDB walletdb("wallet.dat", "r");
        Dbc* pcursor = walletdb.OpenCursor();
        int nCount = 0;
        for (;;) {
            CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER), ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
            // Stops at the end of the file and equally at a read error, so an error shows as a
            // count that is too low.
            if (walletdb.ReadCursorRecord(pcursor, ssKey, ssValue) != 0) break;
            std::string strKeyType;
            ssKey >> strKeyType;
            if (strKeyType == strType) nCount++;
        }
        pcursor->close();
        return nCount;
    }
    // Gives 0 when the file has no version record.
    static int32_t ReadVersion() {
        CWalletDB walletdb("wallet.dat", "r");
        int32_t nVersion = 0;
        walletdb.Read(std::string("version"), nVersion);
        return nVersion;
    }
    // Comparing the stored form of two transactions covers every field that goes to disk without
    // naming them one by one.
    static std::string Serialized(const CWalletTx& wtx) {
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << wtx;
        return ss.str();
    }
};

// Fills the file with the common record kinds and expects a fresh wallet to end up with the same
// contents. The keys come from both forms of MakeNewKey, so both public key forms pass through the
// load.
TEST_F(WalletLoad, RoundTripRestoresEveryMapTheKeyStoreThePoolAndTheEntryNumber) {
    CKey keyPool;
    keyPool.MakeNewKey(true);
    CKey keyOld;
    keyOld.MakeNewKey(false);
    const CScript scriptRedeem = CScript() << OP_1 << keyPool.GetPubKey().Raw() << OP_1 << OP_CHECKMULTISIG;
    const CTransaction txIn = Payment({5 * COIN, 2 * COIN}, 7);
    {
        CWalletTx& wtx = Add(txIn);
        wtx.mapFields["comment"] = "paid";
        wtx.strFromAccount = "savings";
        wtx.MarkSpent(1);
        // The fields above were changed after Add, so the record has to be written again for the
        // file to carry them.
        ASSERT_TRUE(wtx.WriteToDisk());
    }
    // Spends the first output, worth 5 coins, and pays 4 to a foreign script, so the wallet also
    // holds a transaction that depends on another.
    Add(Spend(txIn, {0}, {CTxOut(4 * COIN, ForeignScript())}));
    {
        CWalletDB walletdb("wallet.dat");
        // The fixture's key may have its record already (a key store that writes as it adds).
        walletdb.WriteKey(key.GetPubKey(), key.GetPrivKey());
        ASSERT_TRUE(walletdb.WriteKey(keyPool.GetPubKey(), keyPool.GetPrivKey()));
        ASSERT_TRUE(walletdb.WriteKey(keyOld.GetPubKey(), keyOld.GetPrivKey()));
        ASSERT_TRUE(walletdb.WriteCScript(CScriptID(Hash160(scriptRedeem)), scriptRedeem));
        ASSERT_TRUE(walletdb.WritePool(3, CKeyPoolEntry(keyPool.GetPubKey())));
        ASSERT_TRUE(walletdb.WritePool(5, CKeyPoolEntry(keyPool.GetPubKey())));
        ASSERT_TRUE(walletdb.WriteDefaultKey(key.GetPubKey()));
        ASSERT_TRUE(walletdb.WriteName(CPaymentAddress(key.GetPubKey().ComputeKeyID()).ToString(), "mine"));
        ASSERT_TRUE(walletdb.WriteName(CPaymentAddress(CScriptID(Hash160(scriptRedeem))).ToString(), "script"));
        CAccountEntry entry;
        entry.strAccount = "savings";
        entry.nCreditDebit = 3;
        // Writing an entry raises the number first, so this one is stored under 42 and the next,
        // set from 6, under 7. The load must come out at 42, the highest number and not the one
        // written last.
        nAccountEntryNumber = 41;
        ASSERT_TRUE(walletdb.WriteAccountEntry(entry));
        nAccountEntryNumber = 6;
        ASSERT_TRUE(walletdb.WriteAccountEntry(entry));
    }

    std::unique_ptr<CWallet> pwalletLoaded;
    // Starts as true so that the false expected below must come from the load, which finds a valid
    // default key.
    bool fFirstRun = true;
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
    EXPECT_FALSE(fFirstRun);
    CWallet& loaded = *pwalletLoaded;
    ASSERT_EQ(loaded.mapWallet.size(), pwallet->mapWallet.size());
    for (const auto& [hash, wtx] : pwallet->mapWallet) {
        ASSERT_EQ(loaded.mapWallet.count(hash), 1u);
        EXPECT_EQ(Serialized(loaded.mapWallet.at(hash)), Serialized(wtx));
        // The owner must be the wallet that was loaded, not the one that wrote the records.
        EXPECT_EQ(loaded.mapWallet.at(hash).pwallet, &loaded);
    }
    EXPECT_EQ(loaded.mapWallet.at(txIn.GetId()).strFromAccount, "savings");
    std::set<CKeyID> setKeys;
    loaded.GetKeys(setKeys);
    EXPECT_EQ(setKeys, (std::set<CKeyID>{key.GetPubKey().ComputeKeyID(), keyPool.GetPubKey().ComputeKeyID(),
                                         keyOld.GetPubKey().ComputeKeyID()}));
    for (const CKey* pkey : {&key, &keyPool, &keyOld}) {
        CKey keyLoaded;
        ASSERT_TRUE(loaded.GetKey(pkey->GetPubKey().ComputeKeyID(), keyLoaded));
        EXPECT_TRUE(keyLoaded.GetPubKey() == pkey->GetPubKey());
    }
    EXPECT_TRUE(loaded.HaveCScript(CScriptID(Hash160(scriptRedeem))));
    EXPECT_EQ(loaded.setKeyPool, (std::set<int64_t>{3, 5}));
    EXPECT_TRUE(loaded.vchDefaultKey == key.GetPubKey());
    EXPECT_EQ(loaded.mapAddressBook.size(), 2u);
    EXPECT_EQ(loaded.mapAddressBook.at(CDestination(key.GetPubKey().ComputeKeyID())), "mine");
    EXPECT_EQ(loaded.mapAddressBook.at(CDestination(CScriptID(Hash160(scriptRedeem)))), "script");
    EXPECT_EQ(nAccountEntryNumber, 42u);
    EXPECT_EQ(ReadVersion(), 70000);
}

// A file without a default key counts as a first run. The second half checks the limit for the
// minimum version from both sides.
TEST_F(WalletLoad, NewFileIsAFirstRunAndTooNewFileLeavesEverythingEmpty) {
    std::unique_ptr<CWallet> pwalletLoaded;
    bool fFirstRun = false;
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
    EXPECT_TRUE(fFirstRun);
    EXPECT_NE(Log().find("nFileVersion = 70000\n"), std::string::npos);

    Add(Payment({COIN}));
    {
        CWalletDB walletdb("wallet.dat");
        walletdb.WriteName(CPaymentAddress(key.GetPubKey().ComputeKeyID()).ToString(), "mine");
        // Equal to the client's own version and therefore still accepted.
        walletdb.WriteMinVersion(70000);
    }
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
    EXPECT_EQ(pwalletLoaded->nFormatVersion, 70000);
    // One above the client's version is enough for a refusal.
    CWalletDB("wallet.dat").WriteMinVersion(70001);
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_TOO_NEW);
    // The file does hold a transaction and a name by now; they are missing here because the
    // refusal comes before the walk over the records.
    EXPECT_TRUE(pwalletLoaded->mapWallet.empty());
    EXPECT_TRUE(pwalletLoaded->mapAddressBook.empty());
}

// The three transactions sit on the edges of the repaired range: 31404 and 31703 are its first and
// last values, 31704 is the first one outside it.
TEST_F(WalletLoad, OldVersionIsReadAs300AndRaisedAndOldTransactionRecordsAreRepaired) {
    const CTransaction txRepaired = Payment({COIN}, 1), txUpgraded = Payment({COIN}, 2), txKept = Payment({COIN}, 3);
    {
        CWalletDB walletdb("wallet.dat");
        walletdb.WriteVersion(10300);
        CWalletTx wtx(pwallet.get(), txRepaired);
        // WriteTx puts nothing behind the transaction, so this record takes the repair path and
        // its flag becomes 0.
        wtx.fReceivedTimeIsTxTime = 31404;
        walletdb.WriteTx(txRepaired.GetId(), wtx);
        // The old layout's flag, a dropped byte and the sending account after the transaction.
        wtx = CWalletTx(pwallet.get(), txUpgraded);
        wtx.fReceivedTimeIsTxTime = 31703;
        // Nested pairs are stored back to back, which gives the transaction followed by the byte
        // 1, the byte 'x' and the text "acct".
        walletdb.Write(std::make_pair(std::string("tx"), txUpgraded.GetId()),
                       std::make_pair(wtx, std::make_pair(std::make_pair('\x01', 'x'), std::string("acct"))));
        wtx = CWalletTx(pwallet.get(), txKept);
        wtx.fReceivedTimeIsTxTime = 31704;
        walletdb.WriteTx(txKept.GetId(), wtx);
    }
    std::unique_ptr<CWallet> pwalletLoaded;
    bool fFirstRun = false;
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
    EXPECT_NE(Log().find("nFileVersion = 300\n"), std::string::npos);
    EXPECT_EQ(ReadVersion(), 70000);
    EXPECT_NE(Log().find("LoadWallet() repairing tx ver=31404 " + txRepaired.GetId().ToHex() + "\n"), std::string::npos);
    EXPECT_NE(Log().find("LoadWallet() upgrading tx ver=31703 1 'acct' " + txUpgraded.GetId().ToHex() + "\n"),
              std::string::npos);
    EXPECT_EQ(pwalletLoaded->mapWallet.at(txRepaired.GetId()).fReceivedTimeIsTxTime, 0u);
    EXPECT_EQ(pwalletLoaded->mapWallet.at(txUpgraded.GetId()).fReceivedTimeIsTxTime, 1u);
    EXPECT_EQ(pwalletLoaded->mapWallet.at(txUpgraded.GetId()).strFromAccount, "acct");
    EXPECT_EQ(pwalletLoaded->mapWallet.at(txKept.GetId()).fReceivedTimeIsTxTime, 31704u);

    // Written back: the next load repairs nothing.
    ClearLog();
    // The stored values are now 0 and 1, outside the old range, so neither message appears. The
    // account is still there because the rewritten record carries it within the transaction.
    ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
    EXPECT_EQ(Log().find("LoadWallet() "), std::string::npos);
    EXPECT_EQ(pwalletLoaded->mapWallet.at(txUpgraded.GetId()).strFromAccount, "acct");
}

// Both versions run on the same file, so the second round starts from what the first one rewrote
// and sets the old version again.
TEST_F(WalletLoad, EncryptedFileAtAnOldVersionIsRewrittenWithoutItsPool) {
    for (int32_t nVersion : {40000, 50000}) {
        SCOPED_TRACE(nVersion);
        ClearLog();
        {
            CWalletDB walletdb("wallet.dat");
            walletdb.WriteVersion(nVersion);
            CMasterKey kMasterKey;
            // Filler bytes will do, here and for the key below, because the load stores encrypted
            // values without decrypting them.
            kMasterKey.vchEncryptedKey.assign(48, 0x11);
            walletdb.WriteMasterKey(1, kMasterKey);
            walletdb.WriteCryptedKey(key.GetPubKey(), std::vector<unsigned char>(48, 0x22));
            walletdb.WritePool(1, CKeyPoolEntry(key.GetPubKey()));
            walletdb.WritePool(2, CKeyPoolEntry(key.GetPubKey()));
        }
        std::unique_ptr<CWallet> pwalletLoaded;
        bool fFirstRun = false;
        ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_NEED_REWRITE);
        // The pool must be gone from memory and, as counted below, from the file, while the
        // encrypted key remains.
        EXPECT_TRUE(pwalletLoaded->setKeyPool.empty());
        EXPECT_TRUE(pwalletLoaded->IsEncrypted());
        EXPECT_EQ(pwalletLoaded->nFormatVersion, 40000);
        EXPECT_EQ(CountRecords("pool"), 0);
        EXPECT_EQ(CountRecords("ckey"), 1);
        // This is the "addrIncoming" setting, written when the encrypted key raised the wallet's
        // format to 40000.
        EXPECT_EQ(CountRecords("setting"), 1);
        EXPECT_EQ(ReadVersion(), 70000);

        // The rewrite left version 70000 in the file, so the same encrypted key no longer calls
        // for a rewrite and the load succeeds.
        ASSERT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_OK);
        EXPECT_TRUE(pwalletLoaded->setKeyPool.empty());
        EXPECT_EQ(pwalletLoaded->mapMasterKeyById.size(), 1u);
        // The keys were loaded encrypted and no passphrase was given.
        EXPECT_TRUE(pwalletLoaded->IsKeyLocked());
    }
}

TEST_F(WalletLoad, InconsistentKeyAndTruncatedFileAreCorrupt) {
    CKey keyPublic, keyOther;
    keyPublic.MakeNewKey(true);
    keyOther.MakeNewKey(true);
    // Each half is valid by itself but they come from different keys, so only the comparison in
    // LoadPlainKey can notice.
    ASSERT_TRUE(CWalletDB("wallet.dat").WriteKey(keyPublic.GetPubKey(), keyOther.GetPrivKey()));
    std::unique_ptr<CWallet> pwalletLoaded;
    bool fFirstRun = false;
    EXPECT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_CORRUPT);
    EXPECT_NE(Log().find("Error reading wallet database: CPrivKey pubkey inconsistency\n"), std::string::npos);

    // A file cut short, detached from the environment: refused and left as it is.
    for (int n = 0; n < 100; n++) Add(Payment({COIN}, 100 + n));
    // Both wallets go first, then the environment is flushed and closed, so that nothing has the
    // file open or holds pages of it while it is cut.
    pwalletLoaded.reset();
    pwallet.reset();
    dbEnvironment.Flush(true);
    dbEnvironment.Close();
    const fs::path pathWallet = dir.Path() / "wallet.dat";
    fs::resize_file(pathWallet, fs::file_size(pathWallet) / 2);
    // Opens the file anew on each call, so the second call sees what is on disk at that time.
    const auto ReadAll = [&] {
        std::ifstream in(pathWallet.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string strBefore = ReadAll();
    EXPECT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_CORRUPT);
    pwalletLoaded.reset();
    // Closed before the comparison, so that a late write by the environment would show up as a
    // difference.
    dbEnvironment.Close();
    EXPECT_EQ(ReadAll(), strBefore);
}

// Keys that don't decode fail the load as damage, never as an exception out of it.
TEST_F(WalletLoad, KeyRecordsThatDoNotDecodeAreCorrupt) {
    // Hides the fixture's key of the same name.
    CKey key;
    key.MakeNewKey(true);
    const std::vector<unsigned char> vchGarbage = {0x30, 0x03, 0x02, 0x01, 0x00};
    // Each case gives the two halves and the log line expected. The first two have no usable
    // public key to compare and fail as inconsistent; the third has a good public key, passes that
    // comparison and fails the validity check.
    const struct {
        const char* pszName;
        CPublicKey vchPubKey;
        CPrivKey vchPrivKey;
        const char* pszLine;
    } vCases[] = {
        {"both empty", CPublicKey(), CPrivKey(), "Error reading wallet database: CPrivKey pubkey inconsistency\n"},
        {"both garbage", CPublicKey(vchGarbage), CPrivKey(vchGarbage.begin(), vchGarbage.end()),
         "Error reading wallet database: CPrivKey pubkey inconsistency\n"},
        {"private key garbage", key.GetPubKey(), CPrivKey(vchGarbage.begin(), vchGarbage.end()),
         "Error reading wallet database: invalid CPrivKey\n"},
    };
    for (const auto& c : vCases) {
        ClearLog();
        // The temporary handle closes at the end of the statement, before the load opens the file.
        ASSERT_TRUE(CWalletDB("wallet.dat").WriteKey(c.vchPubKey, c.vchPrivKey)) << c.pszName;
        std::unique_ptr<CWallet> pwalletLoaded;
        bool fFirstRun = false;
        EXPECT_EQ(Reload(pwalletLoaded, fFirstRun), LOAD_CORRUPT) << c.pszName;
        EXPECT_NE(Log().find(c.pszLine), std::string::npos) << c.pszName;
        pwalletLoaded.reset();
        // Records are keyed by public key, so the next case would not overwrite this one. Left in
        // place, it could fail the next load with the wrong message.
        ASSERT_TRUE(CWalletDB("wallet.dat").Erase(std::make_pair(std::string("key"), c.vchPubKey))) << c.pszName;
    }
}

}  // namespace
