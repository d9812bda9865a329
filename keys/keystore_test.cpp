/*
 * Exercises the two key stores through their public calls: the basic one, and the encrypting one
 * in its plain, locked and unlocked states. The fixture is built anew for each test and makes
 * three keys and one master key. Fill then brings an encrypting store to the wanted state, or the
 * test feeds it ciphertext built with EncryptKeySecret. The checks cover which calls succeed, what
 * a refused call leaves behind and when NotifyLockStateChanged fires. Order matters: converting a
 * filled store leaves it locked, so Unlock has to come before secrets are read.
 */
#include "keys/keystore.h"

#include "core/hash.h"
#include "keys/cipher.h"
#include "tests/support/keys/testkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

using testkeys::NewKey;

// Returns 32 consecutive byte values: 0x10 gives 0x10 to 0x2f, 0x11 gives 0x11 to 0x30. Keys made
// from different first bytes differ in every position, so one can serve as the wrong key for
// another.
CLockedBytes MasterKey(unsigned char chFirst) {
    CLockedBytes vch(32);
    std::iota(vch.begin(), vch.end(), chFirst);
    return vch;
}

// Three keys, the last one compressed, and a store in each of the three states holding them.
class KeyStoreFixture : public ::testing::Test {
protected:
    enum class State { Plain, Locked, Unlocked };

    KeyStoreFixture() : vKeys{NewKey(false), NewKey(false), NewKey(true)}, vMasterKey(MasterKey(0x10)) {}

    // Takes the store by reference and returns nothing because ASSERT_TRUE ends a function with a
    // plain return, which compiles only in a void one. The states build on each other: Plain stops
    // after the keys, Locked after the conversion, which itself locks the store, and Unlocked goes
    // one step further.
    void Fill(CCryptoKeyStore& store, State state) {
        for (const CKey& key : vKeys) ASSERT_TRUE(store.AddKey(key));
        if (state == State::Plain) return;
        ASSERT_TRUE(store.EncryptAllKeys(vMasterKey));
        if (state == State::Unlocked) {
            ASSERT_TRUE(store.Unlock(vMasterKey));
        }
    }

    CKeyID Id(size_t i) const { return vKeys[i].GetPubKey().ComputeKeyID(); }

    std::vector<CKey> vKeys;
    CLockedBytes vMasterKey;
};

using CryptoKeyStoreTest = KeyStoreFixture;

TEST_F(KeyStoreFixture, BasicStoreKeepsKeysAndScripts) {
    CBasicKeyStore store;
    for (const CKey& key : vKeys) ASSERT_TRUE(store.AddKey(key));
    ASSERT_TRUE(store.AddKey(vKeys[0]));  // the same key again replaces its entry

    std::set<CKeyID> setIds;
    store.GetKeys(setIds);
    EXPECT_EQ(setIds, (std::set<CKeyID>{Id(0), Id(1), Id(2)}));

    for (size_t i = 0; i < vKeys.size(); i++) {
        EXPECT_TRUE(store.HaveKey(Id(i)));
        CKey key;
        ASSERT_TRUE(store.GetKey(Id(i), key));
        EXPECT_EQ(key.GetPubKey(), vKeys[i].GetPubKey());
        EXPECT_EQ(key.IsCompressed(), vKeys[i].IsCompressed());
        CPublicKey pub;
        ASSERT_TRUE(store.GetPubKey(Id(i), pub));
        EXPECT_EQ(pub, vKeys[i].GetPubKey());
        CKeySecret secret;
        // Starts as the opposite of the right answer, so a GetSecret that left the flag unwritten
        // would fail the comparison below.
        bool fCompressed = !vKeys[i].IsCompressed();
        ASSERT_TRUE(store.GetSecret(Id(i), secret, fCompressed));
        bool fExpected = false;
        EXPECT_EQ(secret, vKeys[i].GetSecret(fExpected));
        EXPECT_EQ(fCompressed, fExpected);
    }

    // Unknown ids: false, and the output stays as it was.
    const CKeyID unknown = NewKey(false).GetPubKey().ComputeKeyID();
    EXPECT_FALSE(store.HaveKey(unknown));
    // Holds a known key before the failing call, which makes an unwanted write visible.
    CKey keyOut = vKeys[2];
    EXPECT_FALSE(store.GetKey(unknown, keyOut));
    EXPECT_EQ(keyOut.GetPubKey(), vKeys[2].GetPubKey());
    CPublicKey pub;
    EXPECT_FALSE(store.GetPubKey(unknown, pub));

    // Scripts by the Hash160 of their bytes; the same script twice is one entry.
    const unsigned char raw[] = {0x51, 0x52, 0x93};
    const CScript script(raw, raw + sizeof(raw));
    ASSERT_TRUE(store.AddCScript(script));
    ASSERT_TRUE(store.AddCScript(script));
    const CScriptID id(Hash160(script));
    EXPECT_TRUE(store.HaveCScript(id));
    CScript out;
    ASSERT_TRUE(store.GetCScript(id, out));
    EXPECT_EQ(out, script);
    EXPECT_FALSE(store.HaveCScript(CScriptID(Hash160(CScript()))));
    EXPECT_FALSE(store.GetCScript(CScriptID(Hash160(CScript())), out));
    EXPECT_EQ(out, script);
}

TEST_F(CryptoKeyStoreTest, StateTable) {
    // fEncrypted and fLocked are separate columns because an unlocked store is still an encrypted
    // one. Only the Locked row denies access to secrets.
    const struct Row {
        State state;
        bool fEncrypted, fLocked;
        bool fSecrets;  // GetKey, GetSecret and AddKey succeed
    } rows[] = {
        {State::Plain, false, false, true},
        {State::Locked, true, true, false},
        {State::Unlocked, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        CCryptoKeyStore store;
        Fill(store, row.state);
        EXPECT_EQ(store.IsEncrypted(), row.fEncrypted);
        EXPECT_EQ(store.IsKeyLocked(), row.fLocked);

        // What keys are held, and their public keys, is known in every state.
        std::set<CKeyID> setIds{CKeyID()};
        // The set goes in holding a default id, so equality with the three real ids also proves
        // that GetKeys drops earlier contents.
        store.GetKeys(setIds);
        EXPECT_EQ(setIds, (std::set<CKeyID>{Id(0), Id(1), Id(2)}));
        for (size_t i = 0; i < vKeys.size(); i++) {
            EXPECT_TRUE(store.HaveKey(Id(i)));
            CPublicKey pub;
            ASSERT_TRUE(store.GetPubKey(Id(i), pub));
            EXPECT_EQ(pub, vKeys[i].GetPubKey());

            CKey key;
            EXPECT_EQ(store.GetKey(Id(i), key), row.fSecrets);
            if (row.fSecrets) {
                EXPECT_EQ(key.GetPubKey(), vKeys[i].GetPubKey());
                EXPECT_EQ(key.IsCompressed(), vKeys[i].IsCompressed());
            }
            CKeySecret secret;
            bool fCompressed = false;
            EXPECT_EQ(store.GetSecret(Id(i), secret, fCompressed), row.fSecrets);
            if (row.fSecrets) {
                EXPECT_EQ(fCompressed, vKeys[i].IsCompressed());
            }
        }

        // A key the store has not seen. A refusal in the locked state must leave no trace, so
        // HaveKey and GetKey are expected to agree with AddKey. In the unlocked state the key must
        // come back readable from a store that is already encrypted.
        const CKey added = NewKey(true);
        const CKeyID idAdded = added.GetPubKey().ComputeKeyID();
        EXPECT_EQ(store.AddKey(added), row.fSecrets);
        EXPECT_EQ(store.HaveKey(idAdded), row.fSecrets);
        CKey key;
        EXPECT_EQ(store.GetKey(idAdded, key), row.fSecrets);
        if (row.fSecrets) {
            EXPECT_EQ(key.GetPubKey(), added.GetPubKey());
        }

        // Scripts are never encrypted.
        const unsigned char raw[] = {0xac};
        const CScript script(raw, raw + 1);
        EXPECT_TRUE(store.AddCScript(script));
        EXPECT_TRUE(store.HaveCScript(CScriptID(script)));
    }
}

TEST_F(CryptoKeyStoreTest, EncryptAllKeysConvertsOnceAndLocks) {
    CCryptoKeyStore store;
    Fill(store, State::Plain);
    // A master key of the wrong size is refused before anything changes.
    EXPECT_FALSE(store.EncryptAllKeys(CLockedBytes(31, 1)));
    EXPECT_FALSE(store.IsEncrypted());

    ASSERT_TRUE(store.EncryptAllKeys(vMasterKey));
    EXPECT_TRUE(store.IsEncrypted());
    EXPECT_TRUE(store.IsKeyLocked());
    std::set<CKeyID> setIds;
    store.GetKeys(setIds);
    EXPECT_EQ(setIds.size(), 3u);

    // A second conversion is refused and changes nothing.
    EXPECT_FALSE(store.EncryptAllKeys(vMasterKey));
    // Unlocking with the first master key and reading a key back shows that the refused call did
    // not encrypt the stored secrets again.
    ASSERT_TRUE(store.Unlock(vMasterKey));
    CKey key;
    EXPECT_TRUE(store.GetKey(Id(0), key));

    // So is the conversion of a store that already holds an encrypted key.
    CCryptoKeyStore other;
    // The 48 bytes are a plain fill, not output of EncryptKeySecret. AddCryptedKey takes them
    // without a master key to test them against, and one such entry is enough to block the
    // conversion.
    ASSERT_TRUE(other.AddCryptedKey(vKeys[0].GetPubKey(), std::vector<unsigned char>(48, 1)));
    EXPECT_FALSE(other.EncryptAllKeys(vMasterKey));
}

TEST_F(CryptoKeyStoreTest, AddCryptedKeySwitchesOnlyAStoreWithoutPlainKeys) {
    CCryptoKeyStore fresh;
    std::vector<unsigned char> vchCrypted;
    bool fCompressed = false;
    // Builds the ciphertext outside a store, from the master key, the secret and the hash of the
    // public key. That GetKey returns the key below shows the store decrypts with matching inputs.
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vKeys[2].GetSecret(fCompressed), vKeys[2].GetPubKey().GetHash(),
                                 vchCrypted));
    ASSERT_TRUE(fresh.AddCryptedKey(vKeys[2].GetPubKey(), vchCrypted));
    EXPECT_TRUE(fresh.IsEncrypted());
    EXPECT_TRUE(fresh.IsKeyLocked());
    EXPECT_TRUE(fresh.HaveKey(Id(2)));
    ASSERT_TRUE(fresh.Unlock(vMasterKey));
    CKey key;
    ASSERT_TRUE(fresh.GetKey(Id(2), key));
    EXPECT_EQ(key.GetPubKey(), vKeys[2].GetPubKey());

    CCryptoKeyStore plain;
    ASSERT_TRUE(plain.AddKey(vKeys[0]));
    // One plain key is enough to refuse the entry, which keeps plain and encrypted keys from
    // mixing. The two checks after it confirm that neither the mode nor the key set changed.
    EXPECT_FALSE(plain.AddCryptedKey(vKeys[2].GetPubKey(), vchCrypted));
    EXPECT_FALSE(plain.IsEncrypted());
    EXPECT_FALSE(plain.HaveKey(Id(2)));
}

TEST_F(CryptoKeyStoreTest, UnlockAndLockSignalOnlyOnSuccess) {
    CCryptoKeyStore store;
    Fill(store, State::Locked);
    int nSignals = 0;
    CCryptoKeyStore* pSignalled = nullptr;
    bool fLockFreeInReceiver = false;
    store.NotifyLockStateChanged.connect([&](CCryptoKeyStore* p) {
        nSignals++;
        pSignalled = p;
        // The receiver runs with cs_KeyStore released: another thread can take it.
        std::thread other([&] {
            // try_lock has to run on a second thread: the thread that called Unlock could take a
            // recursive mutex again even while holding it, and for a plain std::mutex the same
            // attempt is undefined.
            fLockFreeInReceiver = p->cs_KeyStore.try_lock();
            if (fLockFreeInReceiver) p->cs_KeyStore.unlock();
        });
        other.join();
    });

    EXPECT_FALSE(store.Unlock(MasterKey(0x11)));
    EXPECT_FALSE(store.Unlock(CLockedBytes()));
    EXPECT_EQ(nSignals, 0);
    EXPECT_TRUE(store.IsKeyLocked());

    ASSERT_TRUE(store.Unlock(vMasterKey));
    EXPECT_EQ(nSignals, 1);
    EXPECT_EQ(pSignalled, &store);
    EXPECT_TRUE(fLockFreeInReceiver);
    EXPECT_FALSE(store.IsKeyLocked());
    // A wrong key on an unlocked store is refused and the store stays unlocked.
    EXPECT_FALSE(store.Unlock(MasterKey(0x11)));
    EXPECT_FALSE(store.IsKeyLocked());
    EXPECT_EQ(nSignals, 1);

    ASSERT_TRUE(store.Lock());
    EXPECT_EQ(nSignals, 2);
    EXPECT_TRUE(store.IsKeyLocked());
    CKey key;
    EXPECT_FALSE(store.GetKey(Id(0), key));

    // A plain store with keys can be neither locked nor unlocked.
    CCryptoKeyStore plain;
    ASSERT_TRUE(plain.AddKey(vKeys[0]));
    int nPlainSignals = 0;
    plain.NotifyLockStateChanged.connect([&](CCryptoKeyStore*) { nPlainSignals++; });
    EXPECT_FALSE(plain.Lock());
    EXPECT_FALSE(plain.Unlock(vMasterKey));
    EXPECT_EQ(nPlainSignals, 0);
    EXPECT_FALSE(plain.IsEncrypted());

    // An empty store switches to encrypted mode and accepts any master key.
    CCryptoKeyStore empty;
    // With no key held there is nothing to test a master key against, so one not used before is
    // taken.
    ASSERT_TRUE(empty.Unlock(MasterKey(0x99)));
    EXPECT_TRUE(empty.IsEncrypted());
    EXPECT_FALSE(empty.IsKeyLocked());
}

TEST_F(CryptoKeyStoreTest, UnlockChecksOnlyTheLowestId) {
    std::vector<size_t> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Id(a) < Id(b); });
    const size_t nLowest = order.front(), nHighest = order.back();

    CCryptoKeyStore store;
    const CLockedBytes vOtherKey = MasterKey(0x55);
    for (size_t i = 0; i < vKeys.size(); i++) {
        std::vector<unsigned char> vchCrypted;
        bool fCompressed = false;
        // Only the key with the highest id is encrypted under the other master key; the two others
        // share vMasterKey.
        const CLockedBytes& vKey = i == nHighest ? vOtherKey : vMasterKey;
        ASSERT_TRUE(EncryptKeySecret(vKey, vKeys[i].GetSecret(fCompressed), vKeys[i].GetPubKey().GetHash(),
                                     vchCrypted));
        ASSERT_TRUE(store.AddCryptedKey(vKeys[i].GetPubKey(), vchCrypted));
    }
    // Succeeds despite the odd key, so a successful Unlock does not prove that the whole store can
    // be read. The mismatch shows only later, when GetKey fails for that id.
    ASSERT_TRUE(store.Unlock(vMasterKey));
    CKey key;
    EXPECT_TRUE(store.GetKey(Id(nLowest), key));
    EXPECT_FALSE(store.GetKey(Id(nHighest), key));
}

TEST_F(CryptoKeyStoreTest, GetKeyGivesTheStoredFormWhateverTheOutputHeldBefore) {
    CCryptoKeyStore store;
    Fill(store, State::Unlocked);
    CKey keyOut = NewKey(true);  // compressed from an earlier use
    ASSERT_TRUE(store.GetKey(Id(0), keyOut));
    EXPECT_FALSE(keyOut.IsCompressed());
    EXPECT_EQ(keyOut.GetPubKey(), vKeys[0].GetPubKey());
    // The reverse direction: keyOut is uncompressed after the call above and has to become
    // compressed again.
    ASSERT_TRUE(store.GetKey(Id(2), keyOut));
    EXPECT_TRUE(keyOut.IsCompressed());
    EXPECT_EQ(keyOut.GetPubKey(), vKeys[2].GetPubKey());
}

}  // namespace
