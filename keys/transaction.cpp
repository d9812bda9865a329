/*
 * Computes a transaction's id and output sum, and renders it as text for the debug log. The text
 * forms nest: the transaction's text calls each input's and output's, and an input's begins with
 * its outpoint's. Nothing is cached, so the id and the sum follow the current fields at every
 * call.
 */
#include "keys/transaction.h"

#include "core/encoding.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/uint256.h"

#include <cinttypes>
#include <stdexcept>

std::string COutPoint::ToString() const {
    // The signed cast shows the null index 0xFFFFFFFF as -1.
    return FormatString("COutPoint(%s, %d)", HashPrefix(hash, 10).c_str(), static_cast<int>(n));
}

std::string CTxIn::ToString() const {
    std::string str = "CTxIn(" + prevout.ToString();
    if (prevout.IsNull())
        str += FormatString(", coinbase %s", HexEncode(scriptSig).c_str());
    else
        str += FormatString(", scriptSig=%s", scriptSig.ToString().substr(0, 24).c_str());
    if (nSequence != 0xFFFFFFFF) str += FormatString(", nSequence=%u", nSequence);
    str += ")";
    return str;
}

std::string CTxOut::ToString() const {
    if (scriptPubKey.size() < 6) return "CTxOut(error)";
    // The remainder is padded to eight digits: with COIN at 100000000, 200000007 gives 2 and 7,
    // shown as 2.00000007.
    return FormatString("CTxOut(nValue=%" PRId64 ".%08" PRId64 ", scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                        scriptPubKey.ToString().substr(0, 30).c_str());
}

void CTransaction::SetEmpty() {
    nVersion = 1;
    vin.clear();
    vout.clear();
    nLockTime = 0;
    nPenalty = 0;
}

uint256 CTransaction::GetId() const { return HashSerialized(*this, SERIAL_HASH, NETWORK_PROTOCOL_VERSION); }

int64_t CTransaction::GetValueOut() const {
    int64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        // Each value is tested before it is added, so the sum never overflows.
        if (!IsMoneyInRange(txout.nValue)) throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
        nValueOut += txout.nValue;
        // Both operands are at most 10^18, so the sum stays at or below 2 * 10^18, which int64_t
        // holds; this test restores the bound for the next round.
        if (!IsMoneyInRange(nValueOut)) throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
    }
    return nValueOut;
}

std::string CTransaction::ToString() const {
    std::string str = FormatString("CTransaction(hash=%s, ver=%d, vin.size=%d, vout.size=%d, nLockTime=%d)\n",
                                   HashPrefix(GetId(), 10).c_str(), nVersion, static_cast<int>(vin.size()),
                                   static_cast<int>(vout.size()), static_cast<int>(nLockTime));
    for (const CTxIn& txin : vin) str += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout) str += "    " + txout.ToString() + "\n";
    return str;
}
