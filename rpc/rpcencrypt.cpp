// Wallet encryption and unlocking: encryptwallet, walletpassphrase, walletpassphrasechange,
// walletlock, keypoolrefill, backupwallet, and the timed unlock behind them.

#include "rpc/rpcencrypt.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/sync.h"
#include "core/threads.h"
#include "keys/allocators.h"
#include "platform/thread.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"
#include "wallet/walletflush.h"

// Held as pointers, the sleep and the thread start can be replaced by another function; each use
// loads the pointer anew.
std::atomic<void (*)(int64_t nMillis)> pfnRelockSleep{platform::SleepMillis};
std::atomic<bool (*)(void (*pfnEntry)(void*), void* pArg)> pfnStartUnlockThread{CreateDetachedThread};
// Counts relock threads: walletpassphrase raises it before the start, and the thread lowers it as
// its last act.
std::atomic<int> nRelockThreads{0};

namespace {

// The parameter's text up to its first NUL, in locked memory that is wiped when released.
CLockedString PassphraseFromValue(const CJsonValue& value) {
    CLockedString strPassphrase;
    strPassphrase.reserve(100);
    // Going through c_str() makes the cut: "ab\0cd" becomes "ab", and a text that starts with a
    // NUL becomes empty, which the callers refuse.
    strPassphrase = value.GetStr().c_str();
    return strPassphrase;
}

[[noreturn]] void ThrowEncryptionState(bool fEncrypted, const char* pszCommand) {
    throw MakeRPCError(RPCERR_ENCRYPTION_STATE,
                       FormatString("Error: running with an %s wallet, but %s was called.",
                                    fEncrypted ? "encrypted" : "unencrypted", pszCommand));
}

[[noreturn]] void ThrowWrongPassphrase() {
    throw MakeRPCError(RPCERR_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
}

}  // namespace

int64_t GetRelockClockMillis() { return GetUnixTimeMicros() / 1000; }

// Turns a timeout in seconds into an absolute wake time in milliseconds: now 5000 and 60 s give
// 65000. Results too large stop at the end of the range instead of wrapping, so a huge timeout
// means practically forever and not the past.
int64_t RelockTime(int64_t nNowMillis, int64_t nSeconds) {
    constexpr int64_t nMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t nMin = std::numeric_limits<int64_t>::min();
    int64_t nMillis;
    if (__builtin_mul_overflow(nSeconds, int64_t{1000}, &nMillis)) nMillis = nSeconds > 0 ? nMax : nMin;
    int64_t nWake;
    if (__builtin_add_overflow(nNowMillis, nMillis, &nWake)) nWake = nMillis > 0 ? nMax : nMin;
    // 0 means that no unlock is timed, so a zero or negative result becomes 1, which is long past
    // and locks at the next check: now 5000 with -60 s gives -55000, then 1.
    return std::max<int64_t>(nWake, 1);
}

// True tells the caller to start a relock thread, since no time was in force. Otherwise a thread
// is taken to be waiting already and only the time moves, never earlier: 65000 against a new 35000
// stays 65000.
bool ScheduleRelock(int64_t nWakeMillis) {
    LOCK(cs_UnlockedUntil);
    if (nUnlockedUntil == 0) {
        nUnlockedUntil = nWakeMillis;
        return true;
    }
    nUnlockedUntil = std::max(nUnlockedUntil, nWakeMillis);
    return false;
}

// Locks and clears under one hold of cs_UnlockedUntil, so the relock thread can't act on the time
// between the two steps. A waiting thread finds 0 when it next wakes and ends.
void LockWalletNow(CWallet& wallet) {
    LOCK(cs_UnlockedUntil);
    wallet.Lock();
    nUnlockedUntil = 0;
}

// Brings the wallet and the time back into agreement: a locked wallet drops its time, an unlocked
// one without a time is locked, and an unlocked one with a time is left to its thread.
void SettleUnlockTime(CWallet& wallet) {
    LOCK(cs_UnlockedUntil);
    if (wallet.IsLocked())
        nUnlockedUntil = 0;
    else if (nUnlockedUntil == 0)
        wallet.Lock();
}

// Returns true when the time came and was cleared here; false means it was cancelled or the node
// is shutting down. The time is read afresh on each turn, so an extension takes effect in a
// running wait. Should two threads overlap, the first to reach the time sets 0 and the other ends
// on it.
bool WaitAndRelock() {
    while (!fShuttingDown) {
        int64_t nLeft;
        {
            // The hold and the lock both end with this block, so neither is kept through the sleep
            // and walletlock can cancel the time meanwhile.
            CMainWalletHold hold;
            LOCK(cs_UnlockedUntil);
            if (nUnlockedUntil == 0) return false;
            nLeft = nUnlockedUntil - GetRelockClockMillis();
            if (nLeft <= 0) {
                nUnlockedUntil = 0;
                if (CWallet* pwallet = hold.Get()) pwallet->Lock();
                return true;
            }
        }
        // Sleeping in slices bounds how late a shutdown, a cancellation or a change of the time is
        // noticed.
        pfnRelockSleep.load()(std::min(nLeft, RELOCK_SLICE_MILLIS));
    }
    return false;
}

void ThreadRelockWallet(void*) {
    SetThreadName("halvane-lock-wa");
    WaitAndRelock();
    nRelockThreads--;
}

void ThreadTopUpKeyPool(void*) {
    SetThreadName("halvane-key-top");
    // An exception that left the thread's entry function would end the whole process.
    try {
        CMainWalletHold hold;
        if (CWallet* pwallet = hold.Get()) pwallet->TopUpKeyPool();
    } catch (const std::exception& e) {
        ReportException(&e, "ThreadTopUpKeyPool()");
    }
}

CJsonValue encryptwallet(const CJsonArray& params, bool fHelp) {
    const bool fEncrypted = IsMainWalletEncrypted();
    const char* pszHelp = "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>.";
    // Help depends on the wallet's state: unencrypted, it throws the usage text; encrypted, it
    // answers true without one. The commands that need an encrypted wallet do the same with the
    // states swapped.
    if (!fEncrypted && (fHelp || params.size() != 1)) throw std::runtime_error(pszHelp);
    if (fHelp) return true;
    if (fEncrypted) ThrowEncryptionState(true, "encryptwallet");

    const CLockedString strPassphrase = PassphraseFromValue(params[0]);
    if (strPassphrase.empty()) throw std::runtime_error(pszHelp);
    CEncryptionReport report;
    if (!GetMainWallet().EncryptWallet(strPassphrase, &report)) {
        if (report.fNoRoom)
            throw MakeRPCError(RPCERR_ENCRYPTION_FAILED,
                               FormatString("Error: Not enough free disk space to encrypt the wallet: %llu bytes "
                                            "needed, %llu available. The wallet is unchanged.",
                                            static_cast<unsigned long long>(report.nRoomNeeded),
                                            static_cast<unsigned long long>(report.nRoomFree)));
        throw MakeRPCError(RPCERR_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");
    }
    if (report.fRewriteFailed) {
        // Encrypted, but not yet safe: the run ends as a failure, so nobody takes it for done.
        RequestShutdown(ShutdownCause::Fault);
        throw MakeRPCError(RPCERR_WALLET,
                           "Error: The wallet is encrypted, but wallet.dat could not be rewritten: the file and the "
                           "database logs still hold the keys in the clear. They are cleared at the next start with "
                           "enough free disk space. Tarmelon server stopping.");
    }
    RequestShutdown();
    return "wallet encrypted; Tarmelon server stopping, restart to run with encrypted wallet";
}

CJsonValue walletpassphrase(const CJsonArray& params, bool fHelp) {
    const bool fEncrypted = IsMainWalletEncrypted();
    const char* pszHelp =
        "walletpassphrase <passphrase> <timeout>\nStores the wallet decryption key in memory for <timeout> seconds.";
    if (fEncrypted && (fHelp || params.size() != 2)) throw std::runtime_error(pszHelp);
    if (fHelp) return true;
    if (!fEncrypted) ThrowEncryptionState(false, "walletpassphrase");

    CWallet& wallet = GetMainWallet();
    // Refused before the passphrase is looked at, so repeating this command can't extend the time
    // of an unlocked wallet.
    if (!wallet.IsLocked()) throw MakeRPCError(RPCERR_ALREADY_UNLOCKED, "Error: Wallet is already unlocked.");
    const CLockedString strPassphrase = PassphraseFromValue(params[0]);
    if (strPassphrase.empty()) throw std::runtime_error(pszHelp);
    // Read before unlocking: a timeout of the wrong type must leave the wallet locked.
    const int64_t nSeconds = params[1].GetInt64();
    if (!wallet.Unlock(strPassphrase)) ThrowWrongPassphrase();

    // The time is in force before the reply, so getinfo shows it and walletlock cancels it.
    if (ScheduleRelock(RelockTime(GetRelockClockMillis(), nSeconds))) {
        // Counted before the start: a quick thread could otherwise lower the count before it was
        // raised.
        nRelockThreads++;
        if (!pfnStartUnlockThread.load()(ThreadRelockWallet, nullptr)) {
            nRelockThreads--;
            // Without a thread nothing would end the unlock on time, so the unlocking and the
            // scheduled time are both undone.
            LockWalletNow(wallet);
            throw MakeRPCError(RPCERR_WALLET, "Error: the relock thread could not be started; the wallet stays locked.");
        }
    }
    // Runs once this handler has released cs_wallet.
    pfnStartUnlockThread.load()(ThreadTopUpKeyPool, nullptr);
    return CJsonValue();
}

CJsonValue walletpassphrasechange(const CJsonArray& params, bool fHelp) {
    const bool fEncrypted = IsMainWalletEncrypted();
    const char* pszHelp =
        "walletpassphrasechange <oldpassphrase> <newpassphrase>\nChanges the wallet passphrase from "
        "<oldpassphrase> to <newpassphrase>.";
    if (fEncrypted && (fHelp || params.size() != 2)) throw std::runtime_error(pszHelp);
    if (fHelp) return true;
    if (!fEncrypted) ThrowEncryptionState(false, "walletpassphrasechange");

    const CLockedString strOldPassphrase = PassphraseFromValue(params[0]);
    const CLockedString strNewPassphrase = PassphraseFromValue(params[1]);
    if (strOldPassphrase.empty() || strNewPassphrase.empty()) throw std::runtime_error(pszHelp);
    CWallet& wallet = GetMainWallet();
    // The result is only kept at first: the wallet and its time must be settled after success and
    // failure alike, before the error is thrown.
    const bool fChanged = wallet.ChangePassphrase(strOldPassphrase, strNewPassphrase);
    // A failed change locks the wallet; a change that outlasted the timed unlock must not leave
    // it unlocked for good.
    SettleUnlockTime(wallet);
    if (!fChanged) ThrowWrongPassphrase();
    return CJsonValue();
}

CJsonValue walletlock(const CJsonArray& params, bool fHelp) {
    const bool fEncrypted = IsMainWalletEncrypted();
    if (!fEncrypted) {
        if (fHelp) return true;
        ThrowEncryptionState(false, "walletlock");
    }
    if (fHelp || !params.empty())
        throw std::runtime_error(
            "walletlock\nRemoves the wallet encryption key from memory, locking the wallet.\nAfter calling this "
            "method, you will need to call walletpassphrase again\nbefore being able to call any methods which "
            "require the wallet to be unlocked.");
    LockWalletNow(GetMainWallet());
    return CJsonValue();
}

CJsonValue keypoolrefill(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty()) throw std::runtime_error("keypoolrefill\nFills the keypool." + PassphraseHelpNote());
    RequireUnlockedWallet();
    CWallet& wallet = GetMainWallet();
    wallet.TopUpKeyPool();
    // Success is judged by the pool's size: 99 keys against an option of 100 is an error. The cast
    // makes the comparison signed, so a negative option isn't turned into a huge unsigned number.
    if (static_cast<int64_t>(wallet.setKeyPool.size()) < GetIntOption("-keypool", DEFAULT_KEYPOOL_SIZE))
        throw MakeRPCError(RPCERR_WALLET, "Error refreshing keypool.");
    return CJsonValue();
}

CJsonValue backupwallet(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "backupwallet <destination>\nSafely copies wallet.dat to destination, which can be a directory or a path "
            "with filename.");
    const std::string strDest = params[0].GetStr();
    std::string strError;
    if (!BackupWallet(GetMainWallet(), strDest, &strError))
        throw MakeRPCError(RPCERR_WALLET, "Error: Wallet backup failed: " + strError);
    return CJsonValue();
}
