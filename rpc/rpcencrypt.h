#pragma once
// The timed unlock of the main wallet behind walletpassphrase and walletlock, and the two threads
// walletpassphrase starts: the key-pool top-up and the relock. The six encryption commands
// themselves (encryptwallet, walletpassphrase, walletpassphrasechange, walletlock, keypoolrefill,
// backupwallet) are in rpc/rpchandlers.h.
//
// nUnlockedUntil (rpc/rpchelpers.h) is 0 exactly when no timed unlock is pending; while it is
// not, one waiting relock thread looks at it at least every RELOCK_SLICE_MILLIS and locks the
// wallet once the time has passed. Every path that leaves the wallet locked sets it to 0.
//
// Lock order: a CMainWalletHold, cs_main, cs_wallet, cs_UnlockedUntil, cs_KeyStore.

#include <atomic>
#include <cstdint>

class CWallet;

// The longest sleep of the waiting relock thread before it looks at nUnlockedUntil again.
inline constexpr int64_t RELOCK_SLICE_MILLIS = 100;

// The clock of the timed unlock, milliseconds since 1970: GetUnixTimeMicros / 1000, so the
// override time steps it in tests.
int64_t GetRelockClockMillis();

// nNowMillis + nSeconds x 1000, saturated to the 64-bit range and never below 1 (0 would read as
// "no timed unlock"; any time not after now locks at the relock thread's first look). Pure.
int64_t RelockTime(int64_t nNowMillis, int64_t nSeconds);

// Under cs_UnlockedUntil: makes nWakeMillis the relock time when none is pending (true: the
// caller must start a ThreadRelockWallet), otherwise moves the pending one to nWakeMillis when
// that is later (false: the waiting thread will see it).
bool ScheduleRelock(int64_t nWakeMillis);

// Under cs_UnlockedUntil: locks wallet and clears nUnlockedUntil, so a waiting relock thread
// ends without locking. The caller holds cs_wallet (or wallet is not shared yet).
void LockWalletNow(CWallet& wallet);

// Under cs_UnlockedUntil, after an operation that may have locked or unlocked wallet behind the
// timed unlock's back: a locked wallet gets nUnlockedUntil 0; an unlocked one whose timed unlock
// is no longer pending (it ran out meanwhile) is locked.
void SettleUnlockTime(CWallet& wallet);

// The waiting relock thread's work on the calling thread: until nUnlockedUntil is 0 (walletlock
// cleared it) or has passed (then clears it and locks the main wallet, if one is registered,
// under a CMainWalletHold), sleeping through pfnRelockSleep between looks (at most
// RELOCK_SLICE_MILLIS, holding no lock). Ends without locking when shutdown begins. True when it
// locked.
bool WaitAndRelock();

// The sleep of WaitAndRelock: platform::SleepMillis. Tests replace it to step the override time.
extern std::atomic<void (*)(int64_t nMillis)> pfnRelockSleep;

// Thread routine "halvane-lock-wa": WaitAndRelock. pArg is ignored. Started by walletpassphrase
// once ScheduleRelock answered true.
void ThreadRelockWallet(void* pArg);
// The ThreadRelockWallet threads that have not ended yet.
extern std::atomic<int> nRelockThreads;

// How walletpassphrase starts its two threads: CreateDetachedThread (core/threads.h). Tests
// replace it to see a refused thread.
extern std::atomic<bool (*)(void (*pfnEntry)(void*), void* pArg)> pfnStartUnlockThread;

// Thread routine "halvane-key-top": tops the main wallet's key pool up once under a
// CMainWalletHold (nothing without a wallet, or while it is locked); a failure is logged. pArg
// is ignored.
void ThreadTopUpKeyPool(void* pArg);
