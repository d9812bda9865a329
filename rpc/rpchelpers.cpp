/*
 * Gives the handlers the registered wallet, its lock state, block difficulty and checked parameter
 * values. The wallet functions look it up afresh through FindMainWallet, so they follow each
 * change of registration; CMainWalletHold and UnregisterMainWallet share one lock that keeps it
 * registered while a hold lasts. The parameter helpers report bad values by throwing error
 * objects.
 */
#include "rpc/rpchelpers.h"

#include <set>
#include <shared_mutex>
#include <stdexcept>

#include "chain/blockindex.h"
#include "core/encoding.h"
#include "core/log.h"
#include "keys/base58.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpctable.h"
#include "wallet/wallet.h"

int64_t nUnlockedUntil = 0;
CRecursiveMutex cs_UnlockedUntil;

namespace {

// Shared by the holds, exclusive while the wallet is unregistered. Never destroyed: detached
// threads may still take it while the process ends.
std::shared_mutex& csMainWalletHolds = *new std::shared_mutex;

// The registered wallet, or null.
CWallet* FindMainWallet() { return dynamic_cast<CWallet*>(GetRPCWallet()); }

}  // namespace

CWallet& GetMainWallet() {
    CWallet* pwallet = FindMainWallet();
    if (!pwallet) throw std::runtime_error("Wallet is not loaded");
    return *pwallet;
}

bool IsMainWalletEncrypted() {
    const CWallet* pwallet = FindMainWallet();
    return pwallet && pwallet->IsEncrypted();
}

CMainWalletHold::CMainWalletHold() {
    // Locked before the lookup: the other way round, the shutdown could unregister and delete the
    // wallet between the two steps and leave the hold with a dangling pointer.
    csMainWalletHolds.lock_shared();
    pwallet = FindMainWallet();
}

CMainWalletHold::~CMainWalletHold() { csMainWalletHolds.unlock_shared(); }

void UnregisterMainWallet() {
    // Blocks until the last shared hold is gone.
    std::unique_lock lock(csMainWalletHolds);
    SetRPCWallet(nullptr);
}

double GetDifficulty(const CBlockIndexEntry* pindex) {
    if (!pindex) pindex = pindexTip;
    if (!pindex) return 1.0;

    int nShift = static_cast<int>(pindex->nBits >> 24);
    double dDiff = 65535.0 / static_cast<double>(pindex->nBits & 0x00ffffff);
    // For bits 0x1c007fff the exponent is 28 and the quotient 65535 / 32767, about 2.00003; one
    // pass makes it about 512.008.
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    while (nShift > 29) {
        dDiff /= 256.0;
        nShift--;
    }
    return dDiff;
}

std::string BitsToHex(uint32_t nBits) { return FormatString("%08x", nBits); }

std::string PassphraseHelpNote() {
    if (IsMainWalletEncrypted()) return "\nrequires wallet passphrase to be set with walletpassphrase first";
    return "";
}

void RequireUnlockedWallet() {
    if (GetMainWallet().IsKeyLocked())
        throw MakeRPCError(RPCERR_UNLOCK_NEEDED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

std::string AccountNameFromValue(const CJsonValue& value) {
    std::string strAccount = value.GetStr();
    if (strAccount == "*") throw MakeRPCError(RPCERR_ACCOUNT_NAME, "Invalid account name");
    return strAccount;
}

int64_t ValueToAmount(const CJsonValue& value) {
    const double dAmount = value.GetReal();
    // The negated test also refuses NaN, which the reader never produces but a caller might.
    if (!(dAmount > 0.0 && dAmount <= 500000000.0)) throw MakeRPCError(RPCERR_TYPE, "Invalid amount");
    const double dUnits = dAmount * static_cast<double>(COIN);
    // The cast drops the fraction, hence the half: 0.29 coins come to 28999999.999999996 units,
    // which alone would become 28999999. The limit above keeps the product within 5e16, so the
    // cast can't overflow. An amount below half a unit becomes 0 and is returned as such.
    const int64_t nAmount = static_cast<int64_t>(dUnits > 0.0 ? dUnits + 0.5 : dUnits - 0.5);
    if (!IsMoneyInRange(nAmount)) throw MakeRPCError(RPCERR_TYPE, "Invalid amount");
    return nAmount;
}

std::vector<std::pair<CScript, int64_t>> PaymentsFromObject(const CJsonObject& payments,
                                                            const std::string& strInvalidText) {
    std::set<CPaymentAddress> setAddresses;
    std::vector<std::pair<CScript, int64_t>> vecPayments;
    for (const auto& [strAddress, value] : payments) {
        const CPaymentAddress address(strAddress);
        if (!address.IsValid()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, strInvalidText + strAddress);
        // Compares address objects, not their texts.
        if (!setAddresses.insert(address).second)
            throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter, duplicated address: " + strAddress);
        CScript scriptPubKey;
        AssignDestination(scriptPubKey, address.GetDestination());
        // Any throw discards the payments gathered so far, so the caller gets the full list or
        // none.
        vecPayments.emplace_back(std::move(scriptPubKey), ValueToAmount(value));
    }
    return vecPayments;
}
