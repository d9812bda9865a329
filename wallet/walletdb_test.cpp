// The wallet file's records: exact keys and values (read back with the library's own dump
// tool), the refusal to replace keys, erasures that go with encrypted keys, the update counter,
// and accounting entries with their numbers and listing order.

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"
#include "tests/support/testutil.h"
#include "tests/support/wallet/testwallet.h"

namespace {

using testutil::ThrownText;

// Checks records at two levels: through a CWalletDB handle, and as raw bytes from an outside dump
// of the closed file. DumpRecords and Ser both yield byte strings, which Hex turns into text that
// compares and prints well. The base class supplies the wallet file, its directory and one key
// that is already stored.
class WalletRecords : public testwallet::CWalletTest {
protected:
    // Every record of the wallet file, as the dump tool prints them: key bytes -> value bytes.
    // Closes the environment first so the file is complete on disk.
    std::map<std::string, std::string> DumpRecords() {
        dbEnvironment.Close();
        // The single quotes keep a path with spaces as one shell argument. With -p printable bytes
        // appear as they are, which is the form Unescape reads.
        const std::string strCommand = "db5.3_dump -p '" + (dir.Path() / "wallet.dat").string() + "' 2>/dev/null";
        std::FILE* pipe = popen(strCommand.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (!pipe) return {};
        std::string strOut;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) strOut.append(buf, n);
        // popen starts a shell, so a missing dump tool shows only in the exit status checked here.
        EXPECT_EQ(pclose(pipe), 0) << "db5.3_dump (package db5.3-util) failed";

        std::map<std::string, std::string> mapRecords;
        std::vector<std::string> vLines;
        // True between HEADER=END and DATA=END, so the header's own lines aren't taken for
        // records.
        bool fData = false;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = strOut.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1) {
            const std::string strLine = strOut.substr(nStart, nEnd - nStart);
            if (strLine == "HEADER=END") {
                fData = true;
            } else if (strLine == "DATA=END") {
                fData = false;
            } else if (fData && !strLine.empty() && strLine[0] == ' ') {
                vLines.push_back(Unescape(strLine.substr(1)));
            }
        }
        EXPECT_EQ(vLines.size() % 2, 0u);
        // Keys and values alternate, so elements 0 and 1 make the first record. The bound keeps an
        // odd last element from being paired with one past the end.
        for (size_t i = 0; i + 1 < vLines.size(); i += 2) mapRecords[vLines[i]] = vLines[i + 1];
        return mapRecords;
    }
    // The dump's printable form: "\\" for a backslash, "\xx" in hex for other unprintables.
    static std::string Unescape(const std::string& str) {
        std::string strOut;
        for (size_t i = 0; i < str.size(); i++) {
            if (str[i] != '\\') {
                strOut += str[i];
            } else if (str[i + 1] == '\\') {
                strOut += '\\';
                i++;
            } else {
                strOut += static_cast<char>(std::stoi(str.substr(i + 1, 2), nullptr, 16));
                // Skips the two hex digits, and the loop's own step passes the backslash: in
                // "\04pool" the index goes from 0 to 2 and then to 3, the p.
                i += 2;
            }
        }
        return strOut;
    }
    static std::string Hex(const std::string& str) { return HexEncode(str); }
    template <typename T>
    static std::string Ser(const T& value) {
        // Uses the same stream type and version as the accounting scan in walletdb.cpp, so the
        // bytes can be compared with those in the file.
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ss << value;
        return ss.str();
    }
    static CAccountEntry Entry(const std::string& strAccount, int64_t nCreditDebit, const std::string& strComment = "") {
        CAccountEntry entry;
        entry.strAccount = strAccount;
        entry.nCreditDebit = nCreditDebit;
        // A fixed time keeps the expected bytes constant: 1300000000 is 0x4d7c6d00, stored as 00
        // 6d 7c 4d and four zero bytes.
        entry.nTime = 1300000000;
        entry.strComment = strComment;
        return entry;
    }
};

// Compares the whole file with the expected map, so an extra or missing record fails just as a
// wrong byte does. Numbers are little-endian: the stream version 70000 (0x11170) shows as
// 70110100.
TEST_F(WalletRecords, DumpShowsEachRecordLaidOutByKind) {
    CKey keyPool;
    keyPool.MakeNewKey(true);
    const CPublicKey pubkey = keyPool.GetPubKey();
    CKeyPoolEntry pool(pubkey);
    pool.nTime = 0x0102030405060708;
    CAccountRecord account;
    account.vchPubKey = pubkey;
    const CScript script = CScript() << OP_1;
    {
        // The inner scope ends this handle before DumpRecords closes the environment.
        CWalletDB walletdb("wallet.dat");
        ASSERT_TRUE(walletdb.WritePool(1, pool));
        ASSERT_TRUE(walletdb.WriteName("mwAddress", "savings"));
        ASSERT_TRUE(walletdb.WriteDefaultKey(pubkey));
        ASSERT_TRUE(walletdb.WriteMinVersion(60000));
        ASSERT_TRUE(walletdb.WriteAccountRecord("savings", account));
        ASSERT_TRUE(walletdb.WriteCScript(CScriptID(script), script));
        nAccountEntryNumber = 0;
        ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("savings", -3, "rent")));
        ASSERT_TRUE(walletdb.WriteSetting("addrIncoming", CAddrIncomingSetting()));
    }
    const std::map<std::string, std::string> mapRecords = DumpRecords();
    const std::string strPub = Hex(std::string(pubkey.Raw().begin(), pubkey.Raw().end()));
    const std::string strScriptId = Hex(Ser(CScriptID(script)));
    // Each key opens with the length and letters of its kind, such as 04706f6f6c for "pool". A
    // compressed public key has 33 bytes, hence the 21 before strPub. The amount -3 is stored in
    // two's complement as fdffffffffffffff, and 60000 as 60ea0000.
    const std::map<std::string, std::string> mapExpected = {
        {"04706f6f6c" "0100000000000000", "70110100" "0807060504030201" "21" + strPub},
        {"046e616d65" "096d7741646472657373", "07736176696e6773"},
        {"0a64656661756c746b6579", "21" + strPub},
        {"0a6d696e76657273696f6e", "60ea0000"},
        {"03616363" "07736176696e6773", "70110100" "21" + strPub},
        {"0763736372697074" + strScriptId, "0151"},
        {"076163656e747279" "07736176696e6773" "0100000000000000",
         "70110100" "fdffffffffffffff" "006d7c4d00000000" "00" "0472656e74"},
        {"0773657474696e67" "0c61646472496e636f6d696e67", "70110100"},
        {"0776657273696f6e", "70110100"},  // written by the file's creation
        // the fixture's own key, written as it was added
        {"036b6579" + Hex(Ser(key.GetPubKey())), Hex(Ser(key.GetPrivKey()))},
    };
    std::map<std::string, std::string> mapGot;
    for (const auto& [strKey, strValue] : mapRecords) mapGot[Hex(strKey)] = Hex(strValue);
    EXPECT_EQ(mapGot, mapExpected);
    // The length 13 is given because the key holds zero bytes, at which a plain literal would end.
    // The value's 46 bytes are 4 for the version, 8 for the time, 1 for the key's length and 33
    // for the key.
    EXPECT_EQ(mapRecords.at(std::string("\x04pool\x01\0\0\0\0\0\0\0", 13)).size(), 46u);
}

// Two private keys offered under one public key show which write survived. The reads and existence
// checks go through the base class with keys built by KeyOf, so they don't depend on the typed
// operations under test.
TEST_F(WalletRecords, KeysAreNeverReplacedAndEncryptedKeysEraseThePlainOnes) {
    CKey key1, key2;
    key1.MakeNewKey(false);
    key2.MakeNewKey(false);
    const CPublicKey pubkey = key1.GetPubKey();
    const auto KeyOf = [](const char* pszKind, const CPublicKey& pub) { return std::make_pair(std::string(pszKind), pub); };
    CWalletDB walletdb("wallet.dat");
    ASSERT_TRUE(walletdb.WriteKey(pubkey, key1.GetPrivKey()));
    EXPECT_FALSE(walletdb.WriteKey(pubkey, key2.GetPrivKey()));
    CPrivKey vchStored;
    ASSERT_TRUE(walletdb.Read(KeyOf("key", pubkey), vchStored));
    EXPECT_TRUE(vchStored == key1.GetPrivKey());

    // A "wkey" record of an older program goes as well.
    ASSERT_TRUE(walletdb.Write(KeyOf("wkey", pubkey), std::string("old")));
    const std::vector<unsigned char> vchCrypted(48, 0xc5);
    // The erase flag is left at its default, true, so both plain records go with this write.
    EXPECT_TRUE(walletdb.WriteCryptedKey(pubkey, vchCrypted));
    EXPECT_FALSE(walletdb.Exists(KeyOf("key", pubkey)));
    EXPECT_FALSE(walletdb.Exists(KeyOf("wkey", pubkey)));

    // A second "ckey" fails before anything is erased.
    ASSERT_TRUE(walletdb.WriteKey(pubkey, key1.GetPrivKey()));
    EXPECT_FALSE(walletdb.WriteCryptedKey(pubkey, std::vector<unsigned char>(48, 0x11)));
    EXPECT_TRUE(walletdb.Exists(KeyOf("key", pubkey)));
    std::vector<unsigned char> vchRead;
    ASSERT_TRUE(walletdb.Read(KeyOf("ckey", pubkey), vchRead));
    EXPECT_EQ(vchRead, vchCrypted);

    const CScript script = CScript() << OP_2;
    EXPECT_TRUE(walletdb.WriteCScript(CScriptID(script), script));
    EXPECT_FALSE(walletdb.WriteCScript(CScriptID(script), CScript() << OP_3));
}

// Measures how far the counter moves for each operation, so counts left by the fixture and earlier
// rows don't matter. The rows depend on their order: "key again" fails only while the plain key is
// stored, and the "ckey" row erases it.
TEST_F(WalletRecords, UpdateCountRisesForFlushWorthyChangesEvenWhenTheyFail) {
    CKey keyNew;
    keyNew.MakeNewKey(true);
    const CPublicKey pubkey = keyNew.GetPubKey();
    CWalletDB walletdb("wallet.dat");
    ASSERT_TRUE(walletdb.WriteKey(pubkey, keyNew.GetPrivKey()));
    CWalletTx wtx(pwallet.get(), Payment({COIN}));
    CChainLocator locator;
    locator.vBlockHashes = {uint256(1)};
    struct CCase {
        const char* pszName;
        std::function<bool()> f;
        bool fResult;
        // The expected growth of nWalletUpdateCount: 1 for flush-worthy kinds and 0 for the
        // others, whatever fResult is.
        uint32_t nRaise;
    };
    const std::vector<CCase> vCases = {
        {"name", [&] { return walletdb.WriteName("a", "b"); }, true, 1},
        {"erase name", [&] { return walletdb.EraseName("a"); }, true, 1},
        {"erase missing name", [&] { return walletdb.EraseName("zz"); }, true, 1},
        {"tx", [&] { return walletdb.WriteTx(wtx.GetId(), wtx); }, true, 1},
        {"erase tx", [&] { return walletdb.EraseTx(wtx.GetId()); }, true, 1},
        {"key again", [&] { return walletdb.WriteKey(pubkey, keyNew.GetPrivKey()); }, false, 1},
        {"mkey", [&] { return walletdb.WriteMasterKey(1, CMasterKey()); }, true, 1},
        {"ckey", [&] { return walletdb.WriteCryptedKey(pubkey, {1, 2, 3}); }, true, 1},
        {"defaultkey", [&] { return walletdb.WriteDefaultKey(pubkey); }, true, 1},
        {"pool", [&] { return walletdb.WritePool(5, CKeyPoolEntry(pubkey)); }, true, 1},
        {"erase pool", [&] { return walletdb.ErasePool(5); }, true, 1},
        {"cscript", [&] { return walletdb.WriteCScript(uint160(3), CScript()); }, true, 1},
        {"bestblock", [&] { return walletdb.WriteBestBlock(locator); }, true, 1},
        {"setting", [&] { return walletdb.WriteSetting("addrIncoming", CAddrIncomingSetting()); }, true, 1},
        {"minversion", [&] { return walletdb.WriteMinVersion(60000); }, true, 0},
        {"acc", [&] { return walletdb.WriteAccountRecord("x", CAccountRecord()); }, true, 0},
        {"acentry", [&] { return walletdb.WriteAccountEntry(Entry("x", 1)); }, true, 0},
        {"version", [&] { return walletdb.WriteVersion(70000); }, true, 0},
    };
    for (const CCase& c : vCases) {
        const uint32_t nBefore = nWalletUpdateCount;
        EXPECT_EQ(c.f(), c.fResult) << c.pszName;
        EXPECT_EQ(nWalletUpdateCount - nBefore, c.nRaise) << c.pszName;
    }
    CChainLocator locatorRead;
    EXPECT_TRUE(walletdb.ReadBestBlock(locatorRead));
    EXPECT_EQ(locatorRead.vBlockHashes, locator.vBlockHashes);
}

// Sets the counter by hand to reach numbers whose byte order differs from their numeric order. In
// the file an account name sorts by its length byte and then its letters, and an entry number by
// its lowest byte first.
TEST_F(WalletRecords, AccountEntriesListInKeyOrderWithNumbersNeverReused) {
    CWalletDB walletdb("wallet.dat");
    nAccountEntryNumber = 0;
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("b", 5 * COIN, "1")));
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("b", -3 * COIN, "2")));
    // The next number is 256, stored as 00 01 and six zero bytes, which sorts ahead of 1, stored
    // as 01 and seven zero bytes.
    nAccountEntryNumber = 255;
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("b", 0, "256")));
    EXPECT_EQ(nAccountEntryNumber, 256u);
    nAccountEntryNumber = 41;
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("", 7, "42")));
    EXPECT_EQ(nAccountEntryNumber, 42u);
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("bb", 1, "43")));
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("a", 2, "44")));
    // Records of other kinds around the entries end each listing.
    ASSERT_TRUE(walletdb.WriteAccountRecord("b", CAccountRecord()));
    ASSERT_TRUE(walletdb.WriteName("b", "b"));

    const auto List = [&](const std::string& strAccount) {
        std::list<CAccountEntry> entries;
        walletdb.ListAccountCreditDebit(strAccount, entries);
        std::vector<std::string> vComments;
        for (const CAccountEntry& entry : entries) vComments.push_back(entry.strAccount + ":" + entry.strComment);
        return vComments;
    };
    EXPECT_EQ(List("b"), (std::vector<std::string>{"b:256", "b:1", "b:2"}));
    EXPECT_EQ(List(""), (std::vector<std::string>{":42"}));
    // The seek for "c" (01 63) lands on "bb" (02 62 62), and the account check ends the scan.
    EXPECT_EQ(List("c"), (std::vector<std::string>{}));
    // The seek goes past the last entry to the "version" record, and the kind check ends the scan.
    EXPECT_EQ(List("zzz"), (std::vector<std::string>{}));
    EXPECT_EQ(List("*"), (std::vector<std::string>{":42", "a:44", "b:256", "b:1", "b:2", "bb:43"}));
    EXPECT_EQ(walletdb.GetAccountCreditDebit("b"), 2 * COIN);
    // The extra 10 is 7, 1 and 2 from the accounts "", "bb" and "a".
    EXPECT_EQ(walletdb.GetAccountCreditDebit("*"), 2 * COIN + 10);

    // Sums wrap as 64-bit sums do.
    nAccountEntryNumber = 1000;
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("w", INT64_MAX)));
    ASSERT_TRUE(walletdb.WriteAccountEntry(Entry("w", 2)));
    // INT64_MAX + 1 wraps to INT64_MIN, and the second unit makes it INT64_MIN + 1.
    EXPECT_EQ(walletdb.GetAccountCreditDebit("w"), INT64_MIN + 1);
}

TEST_F(WalletRecords, MissingAccountRecordReadsAsEmpty) {
    CWalletDB walletdb("wallet.dat");
    CAccountRecord account;
    // A valid key is put in first, so the check after the failed read shows that the record was
    // emptied.
    account.vchPubKey = key.GetPubKey();
    EXPECT_FALSE(walletdb.ReadAccountRecord("nobody", account));
    EXPECT_FALSE(account.vchPubKey.IsValid());
    CAccountRecord accountWritten;
    accountWritten.vchPubKey = key.GetPubKey();
    ASSERT_TRUE(walletdb.WriteAccountRecord("somebody", accountWritten));
    EXPECT_TRUE(walletdb.ReadAccountRecord("somebody", account));
    EXPECT_EQ(account.vchPubKey, key.GetPubKey());
}

}  // namespace
