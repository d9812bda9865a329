/*
 * Checks the export and import of private keys through the RPC dispatcher, judging calls by their
 * reply and by what they leave in the key store, the address book and the wallet file. Helpers
 * build addresses and secrets without the handlers, including texts with a good checksum but the
 * wrong content. One fixture covers texts, refusals and encryption; the other runs a node to
 * height 45 and compares the coins found. The handlers act on the wallet that SetRPCWallet named
 * last, so a test that puts in its own must take it out before that wallet is destroyed.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chain/txdb.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "storage/dbenv.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;
using testwallet::CFileRecords;

// An exported-secret or address text of any version and payload.
std::string CheckText(unsigned char nVersion, std::vector<unsigned char> vchPayload) {
    // The version byte goes in front of the payload and the checksum covers both, so a refusal
    // can't come from a bad checksum but only from the version, length or content.
    vchPayload.insert(vchPayload.begin(), nVersion);
    return EncodeBase58WithCheck(vchPayload);
}

std::string AddressOf(const CKey& k) { return CPaymentAddress(k.GetPubKey().ComputeKeyID()).ToString(); }

std::string SecretOf(const CKey& k) {
    bool fCompressed = false;
    const CKeySecret vchSecret = k.GetSecret(fCompressed);
    return CExportedSecret(vchSecret, fCompressed).ToString();
}

class KeyExportTest : public testhandlers::CEncryptableWalletTest {
protected:
    // The import's re-acceptance reads the transaction index, which a node always has.
    void SetUp() override {
        CEncryptableWalletTest::SetUp();
        CTxDB txdb("cr+");
    }
    // Tells a missing entry (null) from an entry with an empty label (an empty string).
    CJsonValue LabelOf(const CKey& k) const {
        const auto it = pwallet->mapAddressBook.find(k.GetPubKey().ComputeKeyID());
        return it == pwallet->mapAddressBook.end() ? CJsonValue() : CJsonValue(it->second);
    }
};

// The exported form carries the compressed flag, so the import gives back the same address.
TEST_F(KeyExportTest, DumpedKeysImportIntoAnotherWalletAsTheSameAddress) {
    CKey keyPlain;
    // An uncompressed key: its id differs from the one the same secret has in compressed form, so
    // an import that lost the flag would end at another address.
    keyPlain.MakeNewKey(false);
    ASSERT_TRUE(pwallet->AddKey(keyPlain));

    std::vector<std::string> vSecrets;
    for (const CKey* pkey : {&key, &keyPlain}) {
        const std::string strSecret = Call("dumpprivkey", {AddressOf(*pkey)}).GetStr();
        EXPECT_EQ(strSecret, SecretOf(*pkey));
        vSecrets.push_back(strSecret);
    }

    CWallet walletOther("other.dat");
    walletOther.fHasFile = false;
    // From here the handlers act on the local wallet; the fixture's is put back below, since
    // walletOther is gone when the test returns.
    SetRPCWallet(&walletOther);
    EXPECT_EQ(Call("importprivkey", {vSecrets[0], "imported"}), CJsonValue());
    EXPECT_EQ(Call("importprivkey", {vSecrets[1]}), CJsonValue());
    SetRPCWallet(pwallet.get());

    std::set<CKeyID> setKeys;
    walletOther.GetKeys(setKeys);
    EXPECT_EQ(setKeys, (std::set<CKeyID>{key.GetPubKey().ComputeKeyID(), keyPlain.GetPubKey().ComputeKeyID()}));
    EXPECT_EQ(walletOther.mapAddressBook.at(key.GetPubKey().ComputeKeyID()), "imported");
    EXPECT_EQ(walletOther.mapAddressBook.at(keyPlain.GetPubKey().ComputeKeyID()), "");  // no label: the empty one
}

TEST_F(KeyExportTest, DumpRefusals) {
    const std::string strOwn = AddressOf(key);
    std::string strChanged = strOwn;
    // Replaces one character, with 'y' where it is 'x' already, so that the text surely differs
    // and its checksum fails.
    strChanged[5] = strChanged[5] == 'x' ? 'y' : 'x';
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    const std::string strForeign = " " + AddressOf(keyForeign);  // repeated exactly as given
    const std::vector<unsigned char> vch20(20, 0x42);

    // The cases follow the handler's steps: text that isn't an address, an address without a key
    // id (script, other version, 21 bytes instead of 20), and a valid address whose key the wallet
    // lacks.
    struct {
        std::string strAddress;
        CJsonValue error;
    } const vCases[] = {
        {"not base58 0OIl", MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address")},
        {strChanged, MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address")},
        {"", MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address")},
        {CheckText(CPaymentAddress::SCRIPT_ADDRESS, vch20), MakeRPCError(RPCERR_TYPE, "Address does not refer to a key")},
        {CheckText(CPaymentAddress::PUBKEY_ADDRESS_TEST, vch20),
         MakeRPCError(RPCERR_TYPE, "Address does not refer to a key")},
        {CheckText(CPaymentAddress::PUBKEY_ADDRESS, std::vector<unsigned char>(21, 0x42)),
         MakeRPCError(RPCERR_TYPE, "Address does not refer to a key")},
        {strForeign, MakeRPCError(RPCERR_WALLET, "Private key for address " + strForeign + " is not known")},
    };
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf("dumpprivkey", {c.strAddress}), c.error) << c.strAddress;
    EXPECT_EQ(ErrorCodeOf("dumpprivkey", {1}), RPCERR_MISC);
}

TEST_F(KeyExportTest, ImportRefusalsChangeNothing) {
    CKey keyNew;
    keyNew.MakeNewKey(true);
    bool fCompressed = false;
    const CKeySecret vchSecret = keyNew.GetSecret(fCompressed);
    std::vector<unsigned char> vch(vchSecret.begin(), vchSecret.end());
    std::vector<unsigned char> vchBadMarker = vch;
    // A 33rd byte marks a compressed key only when it is 0x01.
    vchBadMarker.push_back(0x02);
    std::vector<unsigned char> vch31(vch.begin(), vch.end() - 1);

    struct {
        std::string strSecret;
        CJsonValue error;
    } const vCases[] = {
        {"junk!", MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {AddressOf(keyNew), MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {CheckText(CExportedSecret::SECRET_VERSION, vchBadMarker), MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {CheckText(CExportedSecret::SECRET_VERSION, vch31), MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        {CheckText(CExportedSecret::SECRET_VERSION_TEST, vch), MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid private key")},
        // A well-formed secret of zero is no key of the curve: the key library's error.
        {CheckText(CExportedSecret::SECRET_VERSION, std::vector<unsigned char>(32, 0)),
         MakeRPCError(RPCERR_MISC, "CKey::SetSecret() : EC_KEY_regenerate_key failed")},
    };
    // Each call brings a label, so the empty address book checked below proves that a refusal
    // comes before the label is written.
    for (const auto& c : vCases) EXPECT_EQ(ErrorOf("importprivkey", {c.strSecret, "label"}), c.error) << c.strSecret;
    EXPECT_EQ(ErrorCodeOf("importprivkey", {1}), RPCERR_MISC);
    EXPECT_EQ(ErrorCodeOf("importprivkey", {SecretOf(keyNew), 1}), RPCERR_MISC);

    EXPECT_TRUE(pwallet->mapAddressBook.empty());
    EXPECT_FALSE(pwallet->HaveKey(keyNew.GetPubKey().ComputeKeyID()));
    EXPECT_EQ(CFileRecords().Count("key"), 1u);  // the fixture's own key
}

// A second import of a key already in the file is refused by the file, after the label has
// been set anew.
TEST_F(KeyExportTest, ImportWritesTheKeyOnceAndTheLabelEachTime) {
    CKey keyNew;
    keyNew.MakeNewKey(true);
    EXPECT_EQ(Call("importprivkey", {SecretOf(keyNew), "first"}), CJsonValue());
    EXPECT_EQ(CFileRecords().Count("key"), 2u);
    EXPECT_EQ(LabelOf(keyNew), CJsonValue("first"));

    // The handler sets the label before it adds the key, so a failing AddKey leaves "second"
    // behind, in memory and in the file.
    EXPECT_EQ(ErrorOf("importprivkey", {SecretOf(keyNew), "second"}),
              MakeRPCError(RPCERR_WALLET, "Error adding key to wallet"));
    EXPECT_EQ(LabelOf(keyNew), CJsonValue("second"));
    const std::map<std::string, std::string> mapNames{{AddressOf(keyNew), "second"}};
    EXPECT_EQ((CFileRecords().All<std::string, std::string>("name")), mapNames);
}

// Encrypted and locked: no secret comes out and none goes in (the label still does); unlocked,
// the key is stored encrypted.
TEST_F(KeyExportTest, LockedWalletRefusesBothWays) {
    Encrypt("pass");
    const std::string strOwn = AddressOf(key);
    EXPECT_EQ(ErrorOf("dumpprivkey", {strOwn}),
              MakeRPCError(RPCERR_WALLET, "Private key for address " + strOwn + " is not known"));

    CKey keyNew;
    keyNew.MakeNewKey(true);
    EXPECT_EQ(ErrorOf("importprivkey", {SecretOf(keyNew), "locked"}),
              MakeRPCError(RPCERR_WALLET, "Error adding key to wallet"));
    EXPECT_EQ(LabelOf(keyNew), CJsonValue("locked"));
    EXPECT_FALSE(pwallet->HaveKey(keyNew.GetPubKey().ComputeKeyID()));

    ASSERT_TRUE(pwallet->Unlock("pass"));
    EXPECT_EQ(Call("dumpprivkey", {strOwn}), CJsonValue(SecretOf(key)));
    // Taken before the import, so the check below counts only what the import adds, whatever the
    // encryption itself wrote.
    const size_t nCrypted = CFileRecords().Count("ckey");
    EXPECT_EQ(Call("importprivkey", {SecretOf(keyNew), "unlocked"}), CJsonValue());
    const CFileRecords records;
    EXPECT_EQ(records.Count("ckey"), nCrypted + 1);
    // No plain record is left: neither the fixture's key, stored in the clear before Encrypt, nor
    // the new one.
    EXPECT_EQ(records.Count("key"), 0u);
    EXPECT_EQ(Call("dumpprivkey", {AddressOf(keyNew)}), CJsonValue(SecretOf(keyNew)));
    // The encrypted record, like the plain one, is written once.
    EXPECT_EQ(ErrorOf("importprivkey", {SecretOf(key)}), MakeRPCError(RPCERR_WALLET, "Error adding key to wallet"));
}

// On the fixture chain: the import finds the coins of the imported key by rescanning from the
// genesis block, exactly those a wallet that held the key from the start collects.
class KeyImportRescanTest : public testwallet::CFixtureWalletTest {
protected:
    // Also covers a test that ends early: the handlers must not keep a pointer to a wallet that is
    // gone.
    void TearDown() override {
        SetRPCWallet(nullptr);
        CFixtureWalletTest::TearDown();
    }
};

TEST_F(KeyImportRescanTest, ImportFindsTheKeysCoins) {
    StartNode();
    ProcessMain(1, 45);
    testmanifest::CManifest manifest;
    ASSERT_TRUE(manifest.Load("manifest.txt"));
    const testmanifest::CKeyLine& line = manifest.vKeys.at(1);

    // The reference holds the key before its rescan; the other wallet starts without it and gets
    // it through the import below. Both scan the same blocks, so a difference can only come from
    // the import.
    auto pwalletReference = MakeWallet({line.strName}, "reference.dat");
    std::unique_ptr<CWallet> pwallet = MakeWallet({"no such key"});
    {
        LOCK(cs_main);
        pwalletReference->RescanBlockChain(pindexGenesis, true);
    }
    // An empty reference would let the comparison below pass without proving anything.
    ASSERT_FALSE(pwalletReference->mapWallet.empty());

    SetRPCWallet(pwallet.get());
    EXPECT_EQ(Call("importprivkey", {line.strSecret, "miner"}), CJsonValue());
    // Ids are compared before balances: equal sums alone could hide a missing and a surplus
    // transaction that cancel out.
    std::set<uint256> setReference, setImported;
    for (const auto& [hash, wtx] : pwalletReference->mapWallet) setReference.insert(hash);
    for (const auto& [hash, wtx] : pwallet->mapWallet) setImported.insert(hash);
    EXPECT_EQ(setImported, setReference);
    // Both locks are taken for the balances only after the import has returned, since the handler
    // takes the same two itself.
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_GT(pwallet->GetBalance(), 0);
    EXPECT_EQ(pwallet->GetBalance(), pwalletReference->GetBalance());
    // The local wallet is destroyed on return, before TearDown runs, so the pointer is cleared
    // here.
    SetRPCWallet(nullptr);
}

}  // namespace
