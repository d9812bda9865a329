/*
 * Keeps the wallet's keys, key pool, address book and transactions in memory and in step with the
 * wallet file. Transactions come in through AddToWalletIfMine, which hands those that concern the
 * wallet to AddToWallet; there they are merged, written and used to flag spent coins, and the
 * balances are later summed from the same map. New keys go through GenerateNewKey to AddKey and
 * are handed out from the pool by reserving an index, then keeping or returning it. EncryptWallet
 * puts its key changes in one database transaction, which WalletDB passes to the other methods
 * through pdbInTxn while cs_wallet is held.
 */
#include "wallet/wallet.h"

#include <openssl/rand.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/txcheck.h"
#include "chain/txinputs.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/ui_signals.h"
#include "core/uint256.h"
#include "keys/base58.h"
#include "keys/ismine.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "platform/diskspace.h"
#include "platform/process.h"
#include "storage/dbenv.h"
#include "wallet/walletdb.h"

// The IsMine that takes a transaction passes over an output worth less than this, even one that
// pays the wallet; an output worth exactly this much counts. GetCredit does not look at it.
int64_t nMinInput = DEFAULT_MIN_INPUT;
int64_t nPayTxFee = 0;
// Called when encryption fails after the keys in memory may already have been converted. A
// replacement that returns lets EncryptWallet go on to fnForget and report failure.
void (*pfnWalletExitProcess)(int nCode) = platform::ExitProcessNow;
int64_t (*pfnWalletMillis)() = GetUnixTimeMillis;
// While set, it is called by EncryptWallet with "committed", "keypool" and "rewritten" as those
// points are passed; a wallet without a file reaches none of them.
void (*pfnEncryptionStepForTest)(const char* pszStep) = nullptr;

namespace {

// Adds a value that lies in the money range to a sum that does, so nothing can overflow.
void AddInRange(int64_t& nSum, int64_t nValue, const char* pszError) {
    nSum += nValue;
    if (!IsMoneyInRange(nSum)) throw std::runtime_error(pszError);
}

// The balances wrap as plain 64-bit sums do, never through signed overflow.
template <typename F>
int64_t SumOverWallet(const std::map<uint256, CWalletTx>& mapWallet, F fnAmount) {
    uint64_t nTotal = 0;
    for (const auto& [hash, wtx] : mapWallet) nTotal += static_cast<uint64_t>(fnAmount(wtx));
    return static_cast<int64_t>(nTotal);
}

// max(-keypool, 0).
int64_t KeyPoolTarget() { return std::max<int64_t>(GetIntOption("-keypool", DEFAULT_KEYPOOL_SIZE), 0); }

// Random bytes for key material; false when the generator fails, so no predictable key is used.
bool FillRandom(unsigned char* pch, size_t nSize) {
    RandAddSeed();
    return RAND_bytes(pch, static_cast<int>(nSize)) == 1;
}

void EncryptionStep(const char* pszStep) {
    if (pfnEncryptionStepForTest) pfnEncryptionStepForTest(pszStep);
}

constexpr int STYLE_ENCRYPTION_ERROR = 0x40004;

// Sticks at the largest value on overflow. A wrapped sum would come out small and make
// HasRoomToEncrypt accept a disk that is too full.
uint64_t SaturatingAdd(uint64_t nA, uint64_t nB) {
    uint64_t nSum;
    return __builtin_add_overflow(nA, nB, &nSum) ? std::numeric_limits<uint64_t>::max() : nSum;
}

// False, with the figures in report, when the data directory's disk lacks the room an encryption
// of strFile needs. A disk whose free space can't be read passes: the writes then report.
bool HasRoomToEncrypt(const std::string& strFile, CEncryptionReport& report) {
    const boost::filesystem::path pathData = GetDataFolder(true);
    const std::optional<uint64_t> nFree = platform::GetFreeDiskSpace(pathData.string());
    if (!nFree) return true;
    boost::system::error_code ec;
    uintmax_t nFileBytes = boost::filesystem::file_size(pathData / strFile, ec);
    // A size that can't be read counts as zero, so the check then covers only the margin and the
    // logs.
    if (ec) nFileBytes = 0;
    report.nRoomNeeded = EncryptionRoomNeeded(nFileBytes, GetDatabaseLogBytes(pathData.string()));
    report.nRoomFree = *nFree;
    if (report.nRoomFree >= report.nRoomNeeded) return true;
    report.fNoRoom = true;
    DebugPrintf("EncryptWallet() : %llu bytes available on the disk, encrypting %s needs %llu: refused\n",
                static_cast<unsigned long long>(report.nRoomFree), strFile.c_str(),
                static_cast<unsigned long long>(report.nRoomNeeded));
    return false;
}

// Milliseconds one derivation takes; its result is not looked at.
int64_t TimeDerivation(const CLockedString& strPassphrase, const std::vector<unsigned char>& vchSalt,
                       unsigned int nRounds, unsigned int nDeriveMethod, int64_t (*fnMillis)()) {
    CSecretCipher crypter;
    const int64_t nStart = fnMillis();
    crypter.DeriveKeyFromPassphrase(strPassphrase, vchSalt, nRounds, nDeriveMethod);
    return fnMillis() - nStart;
}

}  // namespace

// Assumes that time grows in proportion to rounds: 25000 rounds in 40 ms with a target of 100 ms
// give 25000 * 100 / 40 = 62500. An elapsed time of zero, or a negative one after the clock was
// set back, gives no usable rate and falls back to the minimum. The clamp comes before the cast
// because converting a double that doesn't fit an unsigned int is undefined.
unsigned int ScaleDeriveIterations(double fRounds, int64_t nElapsedMillis, int64_t nTargetMillis) {
    if (nElapsedMillis <= 0) return MIN_DERIVE_ITERATIONS;
    const double fScaled = fRounds * static_cast<double>(nTargetMillis) / static_cast<double>(nElapsedMillis);
    const double fMax = std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(std::clamp(std::trunc(fScaled), 0.0, fMax));
}

// Times the derivation twice, the second time with the rounds the first one suggests, and averages
// both estimates to even out a disturbed measurement. With a target of 100 ms, 25000 rounds in 40
// ms suggest 62500; if those take 125 ms, the second estimate is 50000 and the mean 56250. The
// result is never below MIN_DERIVE_ITERATIONS, however slow the machine.
unsigned int CalibrateDeriveIterations(const CLockedString& strPassphrase, const std::vector<unsigned char>& vchSalt,
                                       unsigned int nDeriveMethod, unsigned int nStartRounds,
                                       int64_t (*fnMillis)()) {
    const int64_t nFirst = TimeDerivation(strPassphrase, vchSalt, nStartRounds, nDeriveMethod, fnMillis);
    if (nFirst <= 0) return MIN_DERIVE_ITERATIONS;
    const unsigned int nRounds = ScaleDeriveIterations(nStartRounds, nFirst, TARGET_DERIVE_MILLIS);
    const int64_t nSecond = TimeDerivation(strPassphrase, vchSalt, nRounds, nDeriveMethod, fnMillis);
    if (nSecond <= 0) return MIN_DERIVE_ITERATIONS;
    // The mean of the two estimates of the rounds that take the target time.
    const double fMean = (nRounds + ScaleDeriveIterations(nRounds, nSecond, TARGET_DERIVE_MILLIS)) * 0.5;
    return std::max(static_cast<unsigned int>(std::trunc(fMean)), MIN_DERIVE_ITERATIONS);
}

CWallet::CWallet(const std::string& strWalletFileIn) : strFileName(strWalletFileIn) {}

// A ceiling below the format already in use is refused, which keeps nFormatVersion <=
// nMaxFormatVersion.
bool CWallet::SetMaxFileVersion(int32_t nVersion) {
    if (nVersion < nFormatVersion) return false;
    nMaxFormatVersion = nVersion;
    return true;
}

// Only ever raises the format; a request at or below the current one succeeds without a write. An
// explicit request above the ceiling is replaced by WALLET_FORMAT_COMPRESSED_KEYS, and the ceiling
// is then lifted if needed. A caller inside a transaction passes its own pdb, so that the version
// is committed or aborted together with the data that needs it.
bool CWallet::RaiseFileVersion(int32_t nVersion, CWalletDB* pdb, bool fExplicit) {
    if (nFormatVersion >= nVersion) return true;
    if (fExplicit && nVersion > nMaxFormatVersion) nVersion = WALLET_FORMAT_COMPRESSED_KEYS;
    nFormatVersion = nVersion;
    if (nMaxFormatVersion < nVersion) nMaxFormatVersion = nVersion;
    if (fHasFile) {
        std::optional<CWalletDB> walletdbOwn;
        if (!pdb) pdb = &WalletDB(walletdbOwn);
        if (nFormatVersion >= WALLET_FORMAT_CRYPT) pdb->WriteSetting("addrIncoming", CAddrIncomingSetting());
        // At exactly WALLET_FORMAT_CRYPT only the setting above is written; the minimum version
        // record starts with the formats after it.
        if (nFormatVersion > WALLET_FORMAT_CRYPT) pdb->WriteMinVersion(nFormatVersion);
    }
    return true;
}

// The key store takes the key before the file does, so false can mean either that the store
// refused it or that the write failed with the key already in memory.
bool CWallet::AddKey(const CKey& key) {
    if (!CCryptoKeyStore::AddKey(key)) return false;
    // An encrypted key was written by AddCryptedKey.
    if (!fHasFile || IsEncrypted()) return true;
    const CPrivKey vchPrivKey = key.GetPrivKey();
    std::optional<CWalletDB> walletdbOwn;
    return WalletDB(walletdbOwn).WriteKey(key.GetPubKey(), vchPrivKey);
}

bool CWallet::AddCScript(const CScript& redeemScript) {
    if (!CCryptoKeyStore::AddCScript(redeemScript)) return false;
    if (!fHasFile) return true;
    std::optional<CWalletDB> walletdbOwn;
    return WalletDB(walletdbOwn).WriteCScript(CScriptID(redeemScript), redeemScript);
}

// While EncryptWallet has its transaction open, WalletDB returns that transaction's database, so a
// key written here is committed or aborted with the others. A handle opened separately would put
// it outside the transaction.
bool CWallet::AddCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) {
    // Entered with cs_KeyStore held; taking cs_wallet below keeps the lock order only because
    // the caller holds it already.
    assert(cs_wallet.IsHeldByCurrentThread());
    if (!CCryptoKeyStore::AddCryptedKey(vchPubKey, vchCryptedSecret)) return false;
    if (!fHasFile) return true;
    LOCK(cs_wallet);
    std::optional<CWalletDB> walletdbOwn;
    return WalletDB(walletdbOwn).WriteCryptedKey(vchPubKey, vchCryptedSecret);
}

// The passphrase doesn't open the keys directly: it yields a key that decrypts a stored master
// key, and the key store then accepts or rejects that master key. A rejected one moves the search
// to the next entry, while a failed derivation or decryption ends it. Calling this on a wallet
// that is not locked returns false, so callers that want a fresh check lock first.
bool CWallet::Unlock(const CLockedString& strPassphrase) {
    if (!IsLocked()) return false;
    LOCK(cs_wallet);
    for (const auto& [nId, kMasterKey] : mapMasterKeyById) {
        CSecretCipher crypter;
        CLockedBytes vMasterKey;
        if (!crypter.DeriveKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                             kMasterKey.nDeriveMethod))
            return false;
        if (!crypter.Decrypt(kMasterKey.vchEncryptedKey, vMasterKey)) return false;
        if (CCryptoKeyStore::Unlock(vMasterKey)) return true;
    }
    return false;
}

// The margin, three times the wallet file and once the logs: a file of 10 MB with 5 MB of logs
// needs the margin plus 35 MB.
uint64_t EncryptionRoomNeeded(uint64_t nWalletFileBytes, uint64_t nLogBytes) {
    uint64_t nRoom = ENCRYPTION_ROOM_MARGIN;
    for (int i = 0; i < 3; i++) nRoom = SaturatingAdd(nRoom, nWalletFileBytes);
    return SaturatingAdd(nRoom, nLogBytes);
}

// The keys are encrypted with a random master key, and only that master key is encrypted with a
// key derived from the passphrase. ChangePassphrase can therefore replace one small record and
// leave the wallet's keys as they are. True means the encryption was committed, even when the
// later rewrite of the file failed; the report tells the two apart.
bool CWallet::EncryptWallet(const CLockedString& strPassphrase, CEncryptionReport* pReport) {
    if (IsEncrypted()) return false;
    CEncryptionReport reportOwn;
    CEncryptionReport& report = pReport ? *pReport : reportOwn;
    report = CEncryptionReport();
    // A rewrite or log purge that runs out of room after the commit leaves the plain keys on disk.
    if (fHasFile && !HasRoomToEncrypt(strFileName, report)) return false;

    CLockedBytes vMasterKey(WALLET_CRYPTO_KEY_SIZE);
    CMasterKey kMasterKey;
    kMasterKey.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    if (!FillRandom(vMasterKey.data(), vMasterKey.size()) ||
        !FillRandom(kMasterKey.vchSalt.data(), kMasterKey.vchSalt.size()))
        return false;
    kMasterKey.nDeriveIterations = CalibrateDeriveIterations(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveMethod,
                                                             MIN_DERIVE_ITERATIONS, pfnWalletMillis);
    DebugPrintf("Encrypting Wallet with an nDeriveIterations of %u\n", kMasterKey.nDeriveIterations);

    {
        // The scope ends the cipher's life as soon as the master key is encrypted, before the long
        // part that follows.
        CSecretCipher crypter;
        if (!crypter.DeriveKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                             kMasterKey.nDeriveMethod) ||
            !crypter.Encrypt(vMasterKey, kMasterKey.vchEncryptedKey))
            return false;
    }

    {
        LOCK(cs_wallet);
        // Kept so that a failure can give the id back: with a last id of 4 the new entry gets 5,
        // and fnForget restores 4.
        const uint32_t nPreviousId = nLastMasterKeyId;
        const uint32_t nId = ++nLastMasterKeyId;
        mapMasterKeyById[nId] = kMasterKey;
        std::unique_ptr<CWalletDB> pwalletdb;
        // Leaves memory as it was before the master key was added; the file's transaction is
        // already aborted (or never began).
        auto fnForget = [&] {
            mapMasterKeyById.erase(nId);
            nLastMasterKeyId = nPreviousId;
            pdbInTxn = nullptr;
            if (pwalletdb) pwalletdb->Close();
            return false;
        };
        if (fHasFile) {
            pwalletdb = std::make_unique<CWalletDB>(strFileName);
            // From here until it is set back to null, methods that ask WalletDB for a database on
            // this thread write into this transaction. fnForget clears the pointer before it
            // closes the database, so nobody is handed a closed one.
            pdbInTxn = pwalletdb.get();
            if (!pdbInTxn->TxnBegin()) return fnForget();
            if (!pdbInTxn->WriteMasterKey(nId, kMasterKey)) {
                pdbInTxn->TxnAbort();
                return fnForget();
            }
        }

        if (!EncryptAllKeys(vMasterKey)) {
            // The file keeps the plain keys; the half-converted store must not be used again.
            if (pdbInTxn) pdbInTxn->TxnAbort();
            pfnWalletExitProcess(1);
            return fnForget();
        }
        // Given the transaction's database, so that the file can't hold encrypted keys under the
        // old format version or the reverse.
        RaiseFileVersion(WALLET_FORMAT_CRYPT, pdbInTxn, true);
        if (fHasFile) {
            // Until the file is rewritten and the logs are gone, both still hold the plain keys.
            pdbInTxn->WriteRewriteMark();
            // After a failed commit memory holds encrypted keys while the file doesn't, so the
            // process ends here as it does when the conversion itself fails.
            if (!pdbInTxn->TxnCommit()) {
                pfnWalletExitProcess(1);
                return fnForget();
            }
            // Cleared before the database is destroyed, because NewKeyPool and GenerateNewKey
            // below call WalletDB and would otherwise get a dangling pointer.
            pdbInTxn = nullptr;
            pwalletdb.reset();
            EncryptionStep("committed");
        }

        // The old pool's keys were stored in the clear, so the pool is replaced by keys created
        // after the encryption. That needs an unlocked wallet, since NewKeyPool stops at a locked
        // one. Unlock refuses a wallet that isn't locked, hence the Lock before it; the last Lock
        // leaves the wallet closed until the user enters the passphrase.
        Lock();
        Unlock(strPassphrase);
        NewKeyPool();
        Lock();
        if (fHasFile) {
            EncryptionStep("keypool");
            // Must follow the commit and the new pool, so that the rewritten file contains both. A
            // failure is reported but not undone: the mark committed above stays in the file, and
            // CompleteEncryptionRewrite finds it and tries again.
            if (!CDB::Rewrite(strFileName)) {
                report.fRewriteFailed = true;
                uiSignals.ShowMessage(
                    FormatString("Error: the wallet is encrypted, but %s could not be rewritten: it and the database "
                                 "logs still hold the keys in the clear until the next start with enough free disk "
                                 "space",
                                 strFileName.c_str()),
                    "Tarmelon", STYLE_ENCRYPTION_ERROR);
            }
            EncryptionStep("rewritten");
            // Every file is closed only at shutdown (which "encryptwallet" begins); waiting here
            // for the block index to go idle could wait on this very thread's locks.
            dbEnvironment.fRemoveLogsAtShutdown = true;
        }
    }
    // Sent after the block above has released its cs_wallet lock, so listeners are not called
    // under that lock.
    NotifyLockStateChanged(this);
    return true;
}

// Encrypts the same master key again under the new passphrase; the wallet's keys are not touched.
// The wallet is locked first, so that the old passphrase has to prove itself even if the wallet
// was open. After success it is as locked or unlocked as before, but after a failure it stays
// locked.
bool CWallet::ChangePassphrase(const CLockedString& strOldPassphrase, const CLockedString& strNewPassphrase) {
    // Locking a plain store without keys would switch it to encrypted mode with no master key.
    if (!IsEncrypted()) return false;
    const bool fWasLocked = IsLocked();
    LOCK(cs_wallet);
    Lock();
    for (auto& [nId, kMasterKey] : mapMasterKeyById) {
        CSecretCipher crypter;
        CLockedBytes vMasterKey;
        if (!crypter.DeriveKeyFromPassphrase(strOldPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                             kMasterKey.nDeriveMethod) ||
            !crypter.Decrypt(kMasterKey.vchEncryptedKey, vMasterKey))
            return false;
        if (!CCryptoKeyStore::Unlock(vMasterKey)) continue;

        // On failure the entry stays what the file holds, so the old passphrase keeps working.
        const CMasterKey kPrevious = kMasterKey;
        // Calibration starts from the rounds in use now, not from the minimum, so the first timing
        // is likely to be closer to the target.
        kMasterKey.nDeriveIterations = CalibrateDeriveIterations(strNewPassphrase, kMasterKey.vchSalt,
                                                                 kMasterKey.nDeriveMethod, kMasterKey.nDeriveIterations,
                                                                 pfnWalletMillis);
        DebugPrintf("Wallet passphrase changed to an nDeriveIterations of %u\n", kMasterKey.nDeriveIterations);
        if (!crypter.DeriveKeyFromPassphrase(strNewPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                             kMasterKey.nDeriveMethod) ||
            !crypter.Encrypt(vMasterKey, kMasterKey.vchEncryptedKey) ||
            (fHasFile && !CWalletDB(strFileName).WriteMasterKey(nId, kMasterKey))) {
            kMasterKey = kPrevious;
            Lock();
            return false;
        }
        if (fWasLocked) Lock();
        return true;
    }
    return false;
}

// Finishes what EncryptWallet began if the file still carries its mark; without a mark there is
// nothing to do and the answer is true. The steps run in a fixed order: rewrite the file, remove
// the logs, erase the mark. An interruption at any point before the end leaves the mark in place,
// and the next call repeats the work.
bool CWallet::CompleteEncryptionRewrite() {
    if (!fHasFile) return true;
    {
        // Scoped so that this handle is closed before the file is rewritten.
        CWalletDB walletdb(strFileName, "r");
        if (!walletdb.HasRewriteMark()) return true;
    }
    DebugPrintf("Completing the rewrite of %s after its encryption\n", strFileName.c_str());
    bool fInUse = false;
    // The logs are removed only after a successful rewrite. If either step fails, the removal is
    // left to shutdown and the mark stays.
    if (!CDB::Rewrite(strFileName) || !dbEnvironment.RemoveAllLogs(fInUse)) {
        if (fInUse) DebugPrintf("CompleteEncryptionRewrite() : a database file is in use, the logs go at shutdown\n");
        dbEnvironment.fRemoveLogsAtShutdown = true;
        return false;
    }
    return CWalletDB(strFileName).EraseRewriteMark();
}

bool CWallet::GetWalletFileName(std::string& strOut) const {
    if (!fHasFile) return false;
    strOut = strFileName;
    return true;
}

bool CWallet::IsMine(const CTxOut& txout) const { return ::IsMine(*this, txout.scriptPubKey); }

// An input is ours if the output it spends is in a held transaction and pays the wallet. An
// unknown previous transaction or an output number past its end gives false, so a malformed input
// can't index outside vout.
bool CWallet::IsMine(const CTxIn& txin) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end()) return false;
    const CWalletTx& prev = it->second;
    return txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]);
}

// One output that is ours and large enough decides it. With nMinInput at 1000, a transaction
// paying the wallet 999 and 999 in two outputs is not recognized here, since outputs are not added
// up.
bool CWallet::IsMine(const CTransaction& tx) const {
    for (const CTxOut& txout : tx.vout)
        if (IsMine(txout) && txout.nValue >= nMinInput) return true;
    return false;
}

// Zero stands both for an input that isn't ours and for one whose previous transaction the wallet
// doesn't hold.
int64_t CWallet::GetDebit(const CTxIn& txin) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end()) return 0;
    const CWalletTx& prev = it->second;
    if (txin.prevout.n >= prev.vout.size() || !IsMine(prev.vout[txin.prevout.n])) return 0;
    return prev.vout[txin.prevout.n].nValue;
}

int64_t CWallet::GetDebit(const CTransaction& tx) const {
    int64_t nDebit = 0;
    for (const CTxIn& txin : tx.vin) {
        const int64_t nValue = GetDebit(txin);
        // A stored output outside the range must not overflow the sum before the check.
        if (!IsMoneyInRange(nValue)) throw std::runtime_error("CWallet::GetDebit() : value out of range");
        AddInRange(nDebit, nValue, "CWallet::GetDebit() : value out of range");
    }
    return nDebit;
}

// The range is checked before ownership, so an invalid amount throws even when the output belongs
// to someone else.
int64_t CWallet::GetCredit(const CTxOut& txout) const {
    if (!IsMoneyInRange(txout.nValue)) throw std::runtime_error("CWallet::GetCredit() : value out of range");
    return IsMine(txout) ? txout.nValue : 0;
}

// Each value passed to AddInRange was range-checked by the GetCredit above, which is what keeps
// the addition from overflowing.
int64_t CWallet::GetCredit(const CTransaction& tx) const {
    int64_t nCredit = 0;
    for (const CTxOut& txout : tx.vout) AddInRange(nCredit, GetCredit(txout), "CWallet::GetCredit() : value out of range");
    return nCredit;
}

// Guesses change by the address book: an output to one of our own addresses that has no entry
// there counts as change. An entry with an empty label is still an entry, which is why AddToWallet
// gives each new default key one.
bool CWallet::IsChangeOutput(const CTxOut& txout) const {
    CDestination dest;
    if (!DestinationFromScript(txout.scriptPubKey, dest)) return false;
    if (!::IsMine(*this, dest)) return false;
    LOCK(cs_wallet);
    return !mapAddressBook.count(dest);
}

int64_t CWallet::GetBalance() const {
    LOCK(cs_wallet);
    // IsConfirmed answers false for a transaction that is not final.
    return SumOverWallet(mapWallet, [](const CWalletTx& wtx) { return wtx.IsConfirmed() ? wtx.GetAvailableCredit() : 0; });
}

// The counterpart of GetBalance: IsConfirmed sends each transaction into exactly one of the two
// sums, so their total counts none twice.
int64_t CWallet::GetUnconfirmedBalance() const {
    LOCK(cs_wallet);
    return SumOverWallet(mapWallet, [](const CWalletTx& wtx) { return wtx.IsConfirmed() ? 0 : wtx.GetAvailableCredit(); });
}

// Coinbase credit that still has blocks to wait for. A coinbase with fewer than two confirmations
// is left out and adds 0.
int64_t CWallet::GetImmatureBalance() const {
    LOCK(cs_wallet);
    return SumOverWallet(mapWallet, [this](const CWalletTx& wtx) {
        return wtx.IsCoinbase() && wtx.GetBlocksUntilMature() > 0 && wtx.GetConfirmations() >= 2 ? GetCredit(wtx) : 0;
    });
}

void CWallet::ClearCachedAmounts() {
    LOCK(cs_wallet);
    for (auto& [hash, wtx] : mapWallet) wtx.ClearCaches();
}

void CWallet::NotifyTransactionUpdated(const uint256& hashTx) {
    LOCK(cs_wallet);
    if (mapWallet.count(hashTx)) TransactionChangedSignal(this, hashTx, CHANGE_UPDATED);
}

// Copies the transaction out, so the caller can go on using it after the lock is released. wtxOut
// is unchanged when the answer is false.
bool CWallet::GetWalletTx(const uint256& hashTx, CWalletTx& wtxOut) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(hashTx);
    if (it == mapWallet.end()) return false;
    wtxOut = it->second;
    return true;
}

// Looks up only the block's first transaction. The line end is printed in every case, also for an
// empty block or one that isn't ours.
void CWallet::PrintForBlock(const CBlock& block) {
    {
        LOCK(cs_wallet);
        const auto it = block.vtx.empty() ? mapWallet.end() : mapWallet.find(block.vtx[0].GetId());
        if (it != mapWallet.end()) {
            const CWalletTx& wtx = it->second;
            DebugPrintf("    mine:  %d  %d  %lld", wtx.GetConfirmations(), wtx.GetBlocksUntilMature(),
                        static_cast<long long>(wtx.GetCachedCredit()));
        }
    }
    DebugPrintf("\n");
}

// Takes a transaction that pays the wallet, spends from it or is already held; a held one is
// processed again only with fUpdate. Given a block, it records the transaction's place in it
// before merging. Any other transaction still passes through WalletUpdateSpent, but the answer is
// then false. The unnamed last parameter has no effect.
bool CWallet::AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool) {
    const uint256 hashTx = tx.GetId();
    LOCK(cs_wallet);
    const bool fExisted = mapWallet.count(hashTx) != 0;
    if (fExisted && !fUpdate) return false;
    if (fExisted || IsMine(tx) || SpendsWalletCoins(tx)) {
        CWalletTx wtx(this, tx);
        if (pblock) wtx.SetMerkleBranch(pblock);
        return AddToWallet(wtx);
    }
    WalletUpdateSpent(tx);
    return false;
}

// Adds a transaction or merges it into the held copy. Merging only adds knowledge: an incoming
// copy without a block hash, a block position or the created-by-wallet flag leaves those fields as
// they are, so an unconfirmed copy can't wipe out a known block. False means the write failed; the
// entry is then in memory, but the default key, the spent flags and the signal have not been
// handled.
bool CWallet::AddToWallet(const CWalletTx& wtxIn) {
    const uint256 hashTx = wtxIn.GetId();
    LOCK(cs_wallet);
    const auto [it, fInsertedNew] = mapWallet.try_emplace(hashTx, wtxIn);
    CWalletTx& wtx = it->second;
    // Set on the copy in the map, whose owner may otherwise be missing or another wallet.
    wtx.SetOwnerWallet(this);
    bool fUpdated = false;
    if (fInsertedNew) {
        wtx.nReceivedTime = static_cast<uint32_t>(GetNetworkTime());
    } else {
        if (wtxIn.hashContainingBlock != 0 && wtxIn.hashContainingBlock != wtx.hashContainingBlock) {
            wtx.hashContainingBlock = wtxIn.hashContainingBlock;
            fUpdated = true;
        }
        if (wtxIn.nPosInBlock != -1 && (wtxIn.vBranch != wtx.vBranch || wtxIn.nPosInBlock != wtx.nPosInBlock)) {
            wtx.vBranch = wtxIn.vBranch;
            wtx.nPosInBlock = wtxIn.nPosInBlock;
            fUpdated = true;
        }
        if (wtxIn.fCreatedByWallet && wtxIn.fCreatedByWallet != wtx.fCreatedByWallet) {
            wtx.fCreatedByWallet = wtxIn.fCreatedByWallet;
            fUpdated = true;
        }
        // Uses |= and not ||, so the spent flags are merged even when an earlier field has already
        // changed.
        fUpdated |= wtx.MergeSpentFlags(wtxIn.vfSpent);
    }

    DebugPrintf("AddToWallet %s  %s%s\n", HashPrefix(hashTx, 10).c_str(), fInsertedNew ? "new" : "",
                fUpdated ? "update" : "");

    if ((fInsertedNew || fUpdated) && !wtx.WriteToDisk()) return false;

    // Every output to the old default key uses it up: each takes its own replacement.
    CScript scriptDefaultKey;
    // Built once, before the loop changes vchDefaultKey. Two outputs to the old key thus both
    // match and take two keys; the second becomes the default and both are in the address book.
    AssignDestination(scriptDefaultKey, vchDefaultKey.ComputeKeyID());
    for (const CTxOut& txout : wtx.vout) {
        if (txout.scriptPubKey != scriptDefaultKey) continue;
        CPublicKey vchNewDefaultKey;
        // Reuse is off, since the fallback would return the very key being replaced. With an empty
        // pool and a locked wallet no key is found, and the old default stays.
        if (TakeKeyFromPool(vchNewDefaultKey, false)) {
            SetDefaultKey(vchNewDefaultKey);
            SetAddressBookLabel(vchNewDefaultKey.ComputeKeyID(), "");
        }
    }

    WalletUpdateSpent(wtx);
    TransactionChangedSignal(this, hashTx, fInsertedNew ? CHANGE_NEW : CHANGE_UPDATED);
    return true;
}

// Flags the wallet's own outputs that tx spends. An output already flagged is skipped, so
// processing the same transaction again causes no further write or signal.
void CWallet::WalletUpdateSpent(const CTransaction& tx) {
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it == mapWallet.end()) continue;
        CWalletTx& prev = it->second;
        if (prev.IsSpent(txin.prevout.n) || !IsMine(prev.vout[txin.prevout.n])) continue;
        DebugPrintf("WalletUpdateSpent found spent coin %shv %s\n", FormatAmount(prev.GetCachedCredit()).c_str(),
                    prev.GetId().ToHex().c_str());
        prev.MarkSpent(txin.prevout.n);
        prev.WriteToDisk();
        TransactionChangedSignal(this, prev.GetId(), CHANGE_UPDATED);
    }
}

bool CWallet::RescanTransaction(const uint256& hashTx) {
    CTransaction tx;
    ReadTransactionFromDisk(tx, COutPoint(hashTx, 0));
    return AddToWalletIfMine(tx, nullptr, true);
}

// True means only that the wallet has a file, not that the transaction was held. The record is
// erased from the file only if memory held it.
bool CWallet::EraseWalletTransaction(const uint256& hashTx) {
    if (!fHasFile) return false;
    LOCK(cs_wallet);
    if (mapWallet.erase(hashTx)) CWalletDB(strFileName).EraseTx(hashTx);
    return true;
}

void CWallet::SaveBestChain(const CChainLocator& locator) { CWalletDB(strFileName).WriteBestBlock(locator); }

// The format version is raised before the compressed key is stored, so that the file is marked
// before it contains one. Throws if the key can't be added, so a returned key is one AddKey
// accepted.
CPublicKey CWallet::GenerateNewKey() {
    const bool fCompressed = nMaxFormatVersion >= WALLET_FORMAT_COMPRESSED_KEYS;
    RandAddSeed();
    CKey key;
    key.MakeNewKey(fCompressed);
    if (fCompressed) RaiseFileVersion(WALLET_FORMAT_COMPRESSED_KEYS);
    if (!AddKey(key)) throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return key.GetPubKey();
}

// Fills the pool to one more than -keypool: with 100 it holds 101, so reserving one still leaves
// 100. False means the wallet is locked, as new keys can't be stored then.
bool CWallet::TopUpKeyPool() {
    LOCK(cs_wallet);
    if (IsLocked()) return false;
    std::optional<CWalletDB> walletdbOwn;
    CWalletDB& walletdb = WalletDB(walletdbOwn);
    const uint64_t nTargetSize = static_cast<uint64_t>(KeyPoolTarget()) + 1;
    while (setKeyPool.size() < nTargetSize) {
        // One past the highest index, so gaps are not filled: a pool of 3, 4 and 7 gets 8.
        const int64_t nIndex = setKeyPool.empty() ? 1 : *setKeyPool.rbegin() + 1;
        // The record is written before the index enters the set, because a reservation reads the
        // record by its index.
        if (!walletdb.WritePool(nIndex, CKeyPoolEntry(GenerateNewKey())))
            throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
        setKeyPool.insert(nIndex);
        DebugPrintf("keypool added key %lld, size=%d\n", static_cast<long long>(nIndex), static_cast<int>(setKeyPool.size()));
    }
    return true;
}

// Empties the pool before it checks the lock, so a locked wallet ends up with an empty pool and
// false. The keys of the dropped entries are not removed here. Numbering starts again at 1, and a
// -keypool of 0 or less creates no keys.
bool CWallet::NewKeyPool() {
    LOCK(cs_wallet);
    CWalletDB walletdb(strFileName);
    for (int64_t nIndex : setKeyPool)
        if (!walletdb.ErasePool(nIndex)) LogError("NewKeyPool() : erasing pool entry %lld failed", static_cast<long long>(nIndex));
    setKeyPool.clear();
    if (IsLocked()) return false;
    const int64_t nKeys = KeyPoolTarget();
    for (int64_t i = 1; i <= nKeys; i++) {
        // An index without its record would break the reservation that reaches it.
        if (walletdb.WritePool(i, CKeyPoolEntry(GenerateNewKey())))
            setKeyPool.insert(i);
        else
            LogError("NewKeyPool() : writing pool entry %lld failed", static_cast<long long>(i));
    }
    DebugPrintf("CWallet::NewKeyPool wrote %lld new keys\n", static_cast<long long>(nKeys));
    return true;
}

// Takes the lowest index, the entry that has waited longest in the usual order. Only the set loses
// it; the record stays in the file until KeepKey erases it, or ReturnKey makes it available again.
// An index of -1 with an empty key means the pool had nothing to give, which is not an error; a
// missing record or a key the store doesn't know throws.
void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool) {
    nIndex = -1;
    keypool.vchPubKey = CPublicKey();
    LOCK(cs_wallet);
    if (!IsLocked()) TopUpKeyPool();
    if (setKeyPool.empty()) return;
    std::optional<CWalletDB> walletdbOwn;
    CWalletDB& walletdb = WalletDB(walletdbOwn);
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPool(nIndex, keypool)) throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    if (!HaveKey(keypool.vchPubKey.ComputeKeyID()))
        throw std::runtime_error("ReserveKeyFromKeyPool() : unknown key in key pool");
    assert(keypool.vchPubKey.IsValid());
    DebugPrintf("keypool reserve %lld\n", static_cast<long long>(nIndex));
}

void CWallet::KeepKey(int64_t nIndex) {
    std::optional<CWalletDB> walletdbOwn;
    if (fHasFile && !WalletDB(walletdbOwn).ErasePool(nIndex))
        LogError("KeepKey() : erasing pool entry %lld failed", static_cast<long long>(nIndex));
    DebugPrintf("keypool keep %lld\n", static_cast<long long>(nIndex));
}

// Needs no write, since reserving left the record in the file. Must not be called after KeepKey
// for the same index, whose record is then gone.
void CWallet::ReturnKey(int64_t nIndex) {
    {
        LOCK(cs_wallet);
        setKeyPool.insert(nIndex);
    }
    DebugPrintf("keypool return %lld\n", static_cast<long long>(nIndex));
}

// Tries the pool first, then the default key if reuse is allowed, and last a newly generated key.
// A pool key is kept at once, so the caller can't return it. With false, vchPubKeyOut is left as
// it was.
bool CWallet::TakeKeyFromPool(CPublicKey& vchPubKeyOut, bool fAllowReuse) {
    LOCK(cs_wallet);
    int64_t nIndex = -1;
    CKeyPoolEntry keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex != -1) {
        KeepKey(nIndex);
        vchPubKeyOut = keypool.vchPubKey;
        return true;
    }
    if (fAllowReuse && vchDefaultKey.IsValid()) {
        vchPubKeyOut = vchDefaultKey;
        return true;
    }
    if (IsLocked()) return false;
    vchPubKeyOut = GenerateNewKey();
    return true;
}

// Remembers the time read for the lowest index and reads the file again only when that index or
// nWalletUpdateCount has changed. An empty pool answers with the current time.
int64_t CWallet::GetKeyPoolOldestTime() {
    LOCK(cs_wallet);
    if (setKeyPool.empty()) return GetUnixTime();
    const int64_t nIndex = *setKeyPool.begin();
    // Taken before the read, so an update made meanwhile leaves an older count in the cache and
    // the next call reads again.
    const uint32_t nUpdateCount = nWalletUpdateCount;
    if (nIndex != nOldestPoolIndex || nUpdateCount != nOldestPoolUpdateCount) {
        CKeyPoolEntry keypool;
        if (!CWalletDB(strFileName).ReadPool(nIndex, keypool))
            throw std::runtime_error("GetKeyPoolOldestTime() : read failed");
        nOldestPoolIndex = nIndex;
        nOldestPoolTime = keypool.nTime;
        nOldestPoolUpdateCount = nUpdateCount;
    }
    return nOldestPoolTime;
}

int64_t CWallet::AddReserveKey(const CKeyPoolEntry& keypool) {
    // cs_main comes before cs_wallet; taking them in the opposite order elsewhere could deadlock.
    LOCK2(cs_main, cs_wallet);
    CWalletDB walletdb(strFileName);
    const int64_t nIndex = setKeyPool.empty() ? 1 : *setKeyPool.rbegin() + 1;
    if (!walletdb.WritePool(nIndex, keypool)) throw std::runtime_error("AddReserveKey() : writing added key failed");
    setKeyPool.insert(nIndex);
    return nIndex;
}

void CWallet::GetAllReserveKeyHashes(std::set<CKeyID>& setAddress) {
    setAddress.clear();
    CWalletDB walletdb(strFileName);
    LOCK2(cs_main, cs_wallet);
    for (int64_t nIndex : setKeyPool) {
        CKeyPoolEntry keypool;
        if (!walletdb.ReadPool(nIndex, keypool)) throw std::runtime_error("GetAllReserveKeyHashes() : read failed");
        assert(keypool.vchPubKey.IsValid());
        const CKeyID keyID = keypool.vchPubKey.ComputeKeyID();
        if (!HaveKey(keyID)) throw std::runtime_error("GetAllReserveKeyHashes() : unknown key in key pool");
        setAddress.insert(keyID);
    }
}

bool CWallet::SetAddressBookLabel(const CDestination& dest, const std::string& strName) {
    // Must be looked up before the assignment below, which creates a missing entry and would make
    // every change look like an update.
    const bool fUpdated = mapAddressBook.count(dest) != 0;
    mapAddressBook[dest] = strName;
    AddressBookChangedSignal(this, dest, strName, ::IsMine(*this, dest), fUpdated ? CHANGE_UPDATED : CHANGE_NEW);
    // Memory is changed and listeners are told by now, so false for a wallet without a file
    // doesn't mean the label was refused.
    if (!fHasFile) return false;
    std::optional<CWalletDB> walletdbOwn;
    return WalletDB(walletdbOwn).WriteName(CPaymentAddress(dest).ToString(), strName);
}

bool CWallet::EraseAddressBookLabel(const CDestination& dest) {
    mapAddressBook.erase(dest);
    AddressBookChangedSignal(this, dest, "", ::IsMine(*this, dest), CHANGE_DELETED);
    if (!fHasFile) return false;
    std::optional<CWalletDB> walletdbOwn;
    return WalletDB(walletdbOwn).EraseName(CPaymentAddress(dest).ToString());
}

// Writes the file first and changes memory only if that worked, so a failure leaves the old
// default key in both.
bool CWallet::SetDefaultKey(const CPublicKey& vchPubKey) {
    std::optional<CWalletDB> walletdbOwn;
    if (fHasFile && !WalletDB(walletdbOwn).WriteDefaultKey(vchPubKey)) return false;
    vchDefaultKey = vchPubKey;
    return true;
}

void CWallet::ReservePoolKey(int64_t& nIndexRet, CPublicKey& pubkeyRet) {
    CKeyPoolEntry keypool;
    ReserveKeyFromKeyPool(nIndexRet, keypool);
    pubkeyRet = keypool.vchPubKey;
}

// Returns the open transaction's database when this thread holds cs_wallet, otherwise a new one
// built inside the caller's walletdbOwn. The reference is thus valid only as long as that optional
// lives and is not refilled. In a transaction pszMode is ignored and walletdbOwn stays empty.
CWalletDB& CWallet::WalletDB(std::optional<CWalletDB>& walletdbOwn, const char* pszMode) const {
    // The lock first: the pointer is read only by the thread that may have set it.
    if (cs_wallet.IsHeldByCurrentThread() && pdbInTxn) return *pdbInTxn;
    return walletdbOwn.emplace(strFileName, pszMode);
}

// Has three answers: no value for a transaction the wallet doesn't hold, false for a held one
// without the flag, true for one with it. Test for a value before using it as a bool.
std::optional<bool> CWallet::IsTxCreatedHere(const uint256& hashTx) const {
    LOCK(cs_wallet);
    const auto it = mapWallet.find(hashTx);
    if (it == mapWallet.end()) return std::nullopt;
    return it->second.fCreatedByWallet;
}

CPublicKey CWallet::GetDefaultPubKey() const {
    LOCK(cs_wallet);
    return vchDefaultKey;
}
