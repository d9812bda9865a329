#pragma once
// Helpers shared by the command handlers: the difficulty of a block, the compact target as text,
// the wallet's lock state in help texts and checks, account names and amounts taken from
// parameters, and the main wallet as the handlers reach it.
//
// Every handler runs under cs_main and the main wallet's cs_wallet, taken by the dispatcher
// (rpc/rpctable.h); the helpers take no lock of their own unless said.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sync.h"
#include "keys/script.h"
#include "rpc/json.h"

class CBlockIndexEntry;
class CWallet;

// The node's wallet: the one start-up registered for the dispatcher (SetRPCWallet). Throws
// std::runtime_error "Wallet is not loaded" when none is registered (start-up registers it before
// the RPC server starts, so only a server run without a wallet sees it).
CWallet& GetMainWallet();

// Whether the registered wallet keeps its keys encrypted; false with none registered.
bool IsMainWalletEncrypted();

// Keeps the main wallet alive for a thread that a handler started and that outlives it (the
// key-pool top-up, the relock): the shutdown unregisters the wallet (ReleaseMainWallet) only when
// no hold exists, and deletes it after that, so a hold's wallet is never a deleted one. Take it
// before any other lock and never while holding cs_wallet or cs_UnlockedUntil: the shutdown waits
// for every hold. Holds share; keep one only while working with the wallet, never across a sleep.
class CMainWalletHold {
public:
    CMainWalletHold();
    ~CMainWalletHold();
    CMainWalletHold(const CMainWalletHold&) = delete;
    CMainWalletHold& operator=(const CMainWalletHold&) = delete;

    // The registered wallet at the time of the hold; null when none was (or it was released).
    CWallet* Get() const { return pwallet; }

private:
    CWallet* pwallet;
};

// The shutdown's first wallet step: waits until no CMainWalletHold exists, then unregisters the
// wallet (SetRPCWallet(nullptr)), so that no later hold finds it. Takes no other lock.
void UnregisterMainWallet();

// The difficulty of pindex's bits as a multiple of the minimum difficulty (bits 0x1d00ffff give
// 1.0, each step of the exponent byte a factor of 256); pindex null means the tip, and without a
// tip the result is 1.0. A mantissa of 0 gives infinity. Requires cs_main when pindex is null.
double GetDifficulty(const CBlockIndexEntry* pindex = nullptr);

// nBits as 8 lower-case hex digits, most significant first ("00000001" for 1).
std::string BitsToHex(uint32_t nBits);

// "\nrequires wallet passphrase to be set with walletpassphrase first" while the main wallet is
// encrypted, else empty: appended to the help texts of the commands that need its keys. With no
// wallet registered, empty.
std::string PassphraseHelpNote();

// Throws MakeRPCError(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with
// walletpassphrase first.") while the main wallet is encrypted and locked. Takes cs_KeyStore.
void RequireUnlockedWallet();

// The string of value (the accessor's type error for another type); "*" throws
// MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name"). The empty name is the default
// account.
std::string AccountNameFromValue(const CJsonValue& value);

// A JSON amount of coins (a real, or an integer; the accessor's type error for another type) in
// base units, rounded half away from zero. Throws MakeRPCError(RPCERR_TYPE, "Invalid amount")
// for an amount not above 0 or above 500,000,000 coins.
int64_t ValueToAmount(const CJsonValue& value);

// The payments of an {address: amount} object as (output script, amount), in its order, each
// entry checked before the next: an invalid address throws MakeRPCError(RPCERR_ADDRESS_OR_KEY,
// strInvalidText + address), a repeated one MakeRPCError(RPCERR_PARAMETER, "Invalid parameter,
// duplicated address: " + address), an amount as ValueToAmount.
std::vector<std::pair<CScript, int64_t>> PaymentsFromObject(const CJsonObject& payments,
                                                            const std::string& strInvalidText);

// When the timed unlock of the main wallet ends, milliseconds since 1970; 0 when none is pending.
// Guarded by cs_UnlockedUntil, which is taken after cs_wallet and held only for one read or write.
extern int64_t nUnlockedUntil;
extern CRecursiveMutex cs_UnlockedUntil;
