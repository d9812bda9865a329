/*
 * Maps each wallet operation to a database read, write or erasure under a key made of the kind
 * text and the record's own part. A flush-worthy change raises nWalletUpdateCount first, may then
 * be stopped by FaultForTest, and otherwise reaches CDB with its result passed on through Checked.
 * Failures noted that way are kept in fTxnWriteFailed, which TxnBegin clears and TxnCommit reads.
 * Accounting entries take their numbers from nAccountEntryNumber and are found again by a cursor
 * walk over neighbouring keys.
 */
#include "wallet/walletdb.h"

#include <cstring>
#include <stdexcept>

#include "wallet/wallettx.h"

std::atomic<uint32_t> nWalletUpdateCount{0};
uint64_t nAccountEntryNumber = 0;
std::set<std::string> setWalletFaultsForTest;
int nWalletWritesBeforeFaultForTest = -1;

namespace {

// Decides whether the step named pszWhat must fail, by the countdown first and then by the set of
// names. With the countdown at 2, two calls see 2 and 1 and pass, and the third sees 0 and fails.
// The two transaction names are ruled out before the decrement, so they use up no count.
bool FaultForTest(const char* pszWhat) {
    if (nWalletWritesBeforeFaultForTest >= 0 && std::strcmp(pszWhat, "txnbegin") != 0 &&
        std::strcmp(pszWhat, "txncommit") != 0 && nWalletWritesBeforeFaultForTest-- == 0) {
        // The test above has already lowered the value to -1, which would look like a countdown
        // that was never set.
        nWalletWritesBeforeFaultForTest = -2;
        return true;
    }
    return !setWalletFaultsForTest.empty() && setWalletFaultsForTest.count(pszWhat);
}

template <typename K>
std::pair<std::string, K> Key(const char* pszKind, const K& key) {
    return {std::string(pszKind), key};
}

}  // namespace

bool CWalletDB::Failed() {
    if (pActiveTxn) fTxnWriteFailed = true;
    return false;
}

bool CWalletDB::TxnBegin() {
    // A failure noted in an aborted transaction must not block the commit of the next one.
    fTxnWriteFailed = false;
    return !FaultForTest("txnbegin") && CDB::TxnBegin();
}

// After a noted failure CDB::TxnCommit isn't reached, so the transaction stays open for the caller
// to abort.
bool CWalletDB::TxnCommit() { return !fTxnWriteFailed && !FaultForTest("txncommit") && CDB::TxnCommit(); }

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName) {
    nWalletUpdateCount++;
    if (FaultForTest("name")) return Failed();
    return Checked(Write(Key("name", strAddress), strName));
}

bool CWalletDB::EraseName(const std::string& strAddress) {
    nWalletUpdateCount++;
    if (FaultForTest("name")) return Failed();
    return Checked(Erase(Key("name", strAddress)));
}

bool CWalletDB::WriteTx(const uint256& hash, const CWalletTx& wtx) {
    nWalletUpdateCount++;
    if (FaultForTest("tx")) return Failed();
    return Checked(Write(Key("tx", hash), wtx));
}

bool CWalletDB::EraseTx(const uint256& hash) {
    nWalletUpdateCount++;
    if (FaultForTest("tx")) return Failed();
    return Checked(Erase(Key("tx", hash)));
}

bool CWalletDB::WriteKey(const CPublicKey& vchPubKey, const CPrivKey& vchPrivKey) {
    nWalletUpdateCount++;
    if (FaultForTest("key")) return Failed();
    return Checked(Write(Key("key", vchPubKey), vchPrivKey, false));
}

bool CWalletDB::WriteCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                                bool fEraseUnencryptedKey) {
    nWalletUpdateCount++;
    if (FaultForTest("ckey")) return Failed();
    // The encrypted record is stored before the plain ones go; in the other order a refused write
    // could leave the key in neither form.
    if (!Write(Key("ckey", vchPubKey), vchCryptedSecret, false)) return Failed();
    if (fEraseUnencryptedKey) {
        // Inside the encryption's transaction a plain record left here would be committed with
        // the encrypted one.
        if (FaultForTest("key") || !Erase(Key("key", vchPubKey))) return Failed();
        // Erasing a missing record succeeds, so a key without a "wkey" record passes here.
        if (FaultForTest("wkey") || !Erase(Key("wkey", vchPubKey))) return Failed();
    }
    return true;
}

bool CWalletDB::WriteMasterKey(uint32_t nID, const CMasterKey& kMasterKey) {
    nWalletUpdateCount++;
    if (FaultForTest("mkey")) return Failed();
    return Checked(Write(Key("mkey", nID), kMasterKey));
}

bool CWalletDB::WriteCScript(const uint160& hash, const CScript& redeemScript) {
    nWalletUpdateCount++;
    return Checked(Write(Key("cscript", hash), redeemScript, false));
}

bool CWalletDB::WriteBestBlock(const CChainLocator& locator) {
    nWalletUpdateCount++;
    return Checked(Write(std::string("bestblock"), locator));
}

bool CWalletDB::ReadBestBlock(CChainLocator& locator) { return Read(std::string("bestblock"), locator); }

bool CWalletDB::WriteRewriteMark() { return Checked(Write(std::string("cryptrewrite"), int32_t(1))); }

bool CWalletDB::HasRewriteMark() { return Exists(std::string("cryptrewrite")); }

bool CWalletDB::EraseRewriteMark() { return Erase(std::string("cryptrewrite")); }

bool CWalletDB::WriteDefaultKey(const CPublicKey& vchPubKey) {
    nWalletUpdateCount++;
    if (FaultForTest("defaultkey")) return Failed();
    return Checked(Write(std::string("defaultkey"), vchPubKey));
}

bool CWalletDB::ReadPool(int64_t nPool, CKeyPoolEntry& keypool) { return Read(Key("pool", nPool), keypool); }

bool CWalletDB::WritePool(int64_t nPool, const CKeyPoolEntry& keypool) {
    nWalletUpdateCount++;
    if (FaultForTest("pool")) return Failed();
    return Checked(Write(Key("pool", nPool), keypool));
}

bool CWalletDB::ErasePool(int64_t nPool) {
    nWalletUpdateCount++;
    if (FaultForTest("pool")) return Failed();
    return Checked(Erase(Key("pool", nPool)));
}

bool CWalletDB::WriteMinVersion(int32_t nVersion) { return Write(std::string("minversion"), nVersion); }

bool CWalletDB::ReadAccountRecord(const std::string& strAccount, CAccountRecord& account) {
    // Without this a missing record would leave the caller's old contents in place.
    account.SetNull();
    return Read(Key("acc", strAccount), account);
}

bool CWalletDB::WriteAccountRecord(const std::string& strAccount, const CAccountRecord& account) {
    return Write(Key("acc", strAccount), account);
}

bool CWalletDB::WriteAccountEntry(const CAccountEntry& acentry) {
    const uint64_t nNumber = ++nAccountEntryNumber;
    return Write(Key("acentry", std::make_pair(acentry.strAccount, nNumber)), acentry);
}

void CWalletDB::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountEntry>& entries) {
    const bool fAllAccounts = strAccount == "*";
    Dbc* pcursor = OpenCursor();
    if (!pcursor) throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");

    unsigned int nFlags = DB_SET_RANGE;
    for (;;) {
        CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        // Only the first read needs a start key. Number 0 is eight zero bytes and the empty name
        // sorts lowest, so "*" begins at the first entry of the file.
        if (nFlags == DB_SET_RANGE)
            ssKey << Key("acentry", std::make_pair(fAllAccounts ? std::string() : strAccount, uint64_t(0)));
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        const int nRet = ReadCursorRecord(pcursor, ssKey, ssValue, nFlags);
        nFlags = DB_NEXT;
        if (nRet == DB_NOTFOUND) break;
        if (nRet != 0) {
            pcursor->close();
            throw std::runtime_error("CWalletDB::ListAccountCreditDebit() : error scanning DB");
        }

        try {
            std::string strType;
            ssKey >> strType;
            // Keys are sorted, so the first one of another kind or account ends the run.
            if (strType != "acentry") break;
            CAccountEntry acentry;
            // The value doesn't hold the account name, so it is taken from the key.
            ssKey >> acentry.strAccount;
            if (!fAllAccounts && acentry.strAccount != strAccount) break;
            ssValue >> acentry;
            entries.push_back(acentry);
        } catch (...) {
            // A record that doesn't decode must not leave the cursor open.
            pcursor->close();
            throw;
        }
    }
    pcursor->close();
}

int64_t CWalletDB::GetAccountCreditDebit(const std::string& strAccount) {
    std::list<CAccountEntry> entries;
    ListAccountCreditDebit(strAccount, entries);
    // Unsigned addition wraps where signed overflow would be undefined. For 5 and -3 it adds 5 and
    // 2^64 - 3, which wraps to 2.
    uint64_t nSum = 0;
    for (const CAccountEntry& entry : entries) nSum += static_cast<uint64_t>(entry.nCreditDebit);
    return static_cast<int64_t>(nSum);
}
