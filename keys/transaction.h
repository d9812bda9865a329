#pragma once
// The transaction record and its parts. One binary form serves the network, the block files and
// the transaction id (all integers little-endian):
//
//     nVersion            4 bytes, signed
//     input count         CompactSize
//       prevout.hash      32 bytes
//       prevout.n         4 bytes
//       scriptSig         CompactSize + bytes
//       nSequence         4 bytes
//     output count        CompactSize
//       nValue            8 bytes, signed
//       scriptPubKey      CompactSize + bytes
//     nLockTime           4 bytes
//
// The records live here rather than with the chain because the signature hash reads them; the
// chain's checks and input handling are built on top of them. Plain values: a transaction
// belongs to whoever holds it, and one must not be changed while another thread reads it.

#include "core/serialize.h"
#include "core/uint256.h"
#include "keys/script.h"

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

// The largest valid amount, in base units (10^18).
inline constexpr int64_t MONEY_LIMIT = 1000000000000000000LL;
// A lock time below this is a block height; from it on, a time in seconds since 1970.
inline constexpr uint32_t LOCKTIME_HEIGHT_LIMIT = 500000000;

// 0 <= nValue <= MONEY_LIMIT.
constexpr bool IsMoneyInRange(int64_t nValue) { return nValue >= 0 && nValue <= MONEY_LIMIT; }

// A reference to output n of the transaction with id hash. New outpoints are null (hash zero,
// n 0xFFFFFFFF), the form a coinbase input refers to.
class COutPoint {
public:
    uint256 hash;
    uint32_t n = 0xFFFFFFFF;

    COutPoint() = default;
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    void SetNull() {
        hash = 0;
        n = 0xFFFFFFFF;
    }
    bool IsNull() const { return hash == 0 && n == 0xFFFFFFFF; }

    // By hash as a 256-bit number, then by n (the memory pool's map order).
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend std::strong_ordering operator<=>(const COutPoint& a, const COutPoint& b) {
        if (auto c = a.hash <=> b.hash; c != 0) return c;
        return a.n <=> b.n;
    }

    // "COutPoint(<first 10 hex digits of hash>, <n as %d>)".
    std::string ToString() const;

    SERIALIZE_METHODS(COutPoint, obj, ser) { ser(obj.hash, obj.n); }
};

// An input: the output it spends and the script that satisfies that output's script. A new
// input has a null prevout, an empty scriptSig and the final sequence number.
class CTxIn {
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence = 0xFFFFFFFF;

    CTxIn() = default;
    explicit CTxIn(const COutPoint& prevoutIn, const CScript& scriptSigIn = CScript(),
                   uint32_t nSequenceIn = 0xFFFFFFFF)
        : prevout(prevoutIn), scriptSig(scriptSigIn), nSequence(nSequenceIn) {}

    bool IsFinal() const { return nSequence == 0xFFFFFFFF; }

    friend bool operator==(const CTxIn& a, const CTxIn& b) {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }

    // "CTxIn(" + the outpoint text + ", coinbase <hex of scriptSig>" for a null prevout, else
    // ", scriptSig=<first 24 characters of its text>"; then ", nSequence=%u" unless final; ")".
    std::string ToString() const;

    SERIALIZE_METHODS(CTxIn, obj, ser) { ser(obj.prevout, obj.scriptSig, obj.nSequence); }
};

// An output: an amount and the script that must be satisfied to spend it. A new output is the
// null output (nValue -1, empty script), which the signature hash also writes in place of
// outputs it leaves unsigned.
class CTxOut {
public:
    int64_t nValue = -1;
    CScript scriptPubKey;

    CTxOut() = default;
    CTxOut(int64_t nValueIn, const CScript& scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(scriptPubKeyIn) {}

    void SetNull() {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b) {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }

    // "CTxOut(error)" for a scriptPubKey under 6 bytes; otherwise
    // "CTxOut(nValue=<coins>.<8 digits>, scriptPubKey=<first 30 characters of its text>)".
    std::string ToString() const;

    SERIALIZE_METHODS(CTxOut, obj, ser) { ser(obj.nValue, obj.scriptPubKey); }
};

// A transaction. nPenalty is the in-memory misbehaviour score that the checks raise together
// with a refusal; it is copied with the rest but is no part of the binary form, the id or
// equality.
class CTransaction {
public:
    int32_t nVersion = 1;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t nLockTime = 0;
    int32_t nPenalty = 0;

    CTransaction() = default;

    // nVersion 1, no inputs or outputs, nLockTime 0, nPenalty 0.
    void SetEmpty();

    // Exactly one input, and its prevout is null.
    bool IsCoinbase() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }
    bool IsCoinbaseTx() const { return IsCoinbase(); }

    // Double SHA-256 of the binary form (hash stream, protocol version).
    uint256 GetId() const;

    // The sum of the output values; 0 without outputs. Throws std::runtime_error
    // "CTransaction::GetValueOut() : value out of range" when a value or the running sum leaves
    // the money range.
    int64_t GetValueOut() const;

    // For the debug log: "CTransaction(hash=<10 hex digits>, ver=.., vin.size=.., vout.size=..,
    // nLockTime=..)\n", then each input and each output on a line of its own, indented by four
    // blanks.
    std::string ToString() const;

    friend bool operator==(const CTransaction& a, const CTransaction& b) {
        return a.nVersion == b.nVersion && a.vin == b.vin && a.vout == b.vout && a.nLockTime == b.nLockTime;
    }

    // The stream's version for the fields after nVersion is the transaction's own nVersion.
    SERIALIZE_METHODS(CTransaction, obj, ser) {
        ser(obj.nVersion);
        ser.nSerialVersion = obj.nVersion;
        ser(obj.vin, obj.vout, obj.nLockTime);
    }
};
