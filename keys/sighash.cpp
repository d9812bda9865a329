#include "keys/sighash.h"

#include "core/hash.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "keys/key.h"

namespace {

// The value 1 that stands in for a digest in the two out-of-range cases.
const uint256 hashOne = 1;

// Writes the modified copy of txTo straight into the hash, field by field, instead of building
// the copy: the bytes are exactly those of the copy's binary form.
void WriteModifiedTransaction(CHashingStream& ss, const CScript& scriptCode, const CTransaction& txTo,
                              unsigned int nIn, int nHashType) {
    const int nSerialType = ss.GetSerialType();
    const int nSerialVersion = ss.GetSerialVersion();
    const int nBaseType = nHashType & 0x1f;
    const bool fAnyoneCanPay = (nHashType & SIGHASH_ANYONECANPAY) != 0;
    const bool fOtherSequencesFree = nBaseType == SIGHASH_NONE || nBaseType == SIGHASH_SINGLE;
    static const CScript scriptEmpty;

    SerializeTo(ss, txTo.nVersion, nSerialType, nSerialVersion);

    const size_t nInputs = fAnyoneCanPay ? 1 : txTo.vin.size();
    WriteCompactSize(ss, nInputs);
    for (size_t i = 0; i < nInputs; i++) {
        const size_t nInput = fAnyoneCanPay ? nIn : i;
        const CTxIn& txin = txTo.vin[nInput];
        SerializeTo(ss, txin.prevout, nSerialType, nSerialVersion);
        SerializeTo(ss, nInput == nIn ? scriptCode : scriptEmpty, nSerialType, nSerialVersion);
        const uint32_t nSequence = (nInput != nIn && fOtherSequencesFree) ? 0 : txin.nSequence;
        SerializeTo(ss, nSequence, nSerialType, nSerialVersion);
    }

    const size_t nOutputs = nBaseType == SIGHASH_NONE     ? 0
                            : nBaseType == SIGHASH_SINGLE ? size_t{nIn} + 1
                                                          : txTo.vout.size();
    WriteCompactSize(ss, nOutputs);
    static const CTxOut txoutNull;
    for (size_t i = 0; i < nOutputs; i++) {
        const bool fBlanked = nBaseType == SIGHASH_SINGLE && i < nIn;
        SerializeTo(ss, fBlanked ? txoutNull : txTo.vout[i], nSerialType, nSerialVersion);
    }

    SerializeTo(ss, txTo.nLockTime, nSerialType, nSerialVersion);
}

}  // namespace

uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType) {
    if (nIn >= txTo.vin.size()) {
        LogError("SignatureHash() : nIn=%d out of range", static_cast<int>(nIn));
        return hashOne;
    }
    if ((nHashType & 0x1f) == SIGHASH_SINGLE && nIn >= txTo.vout.size()) {
        LogError("SignatureHash() : nOut=%d out of range", static_cast<int>(nIn));
        return hashOne;
    }

    scriptCode.RemoveOccurrences(CScript() << OP_CODESEPARATOR);

    // The hash stream of version 0; the transaction's own version takes over after nVersion.
    CHashingStream ss(SERIAL_HASH, 0);
    WriteModifiedTransaction(ss, scriptCode, txTo, nIn, nHashType);
    SerializeTo(ss, static_cast<int32_t>(nHashType), SERIAL_HASH, 0);
    return ss.GetDigest();
}

bool CheckSig(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
              const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType) {
    if (vchSig.empty()) return false;
    if (nHashType == 0)
        nHashType = vchSig.back();
    else if (nHashType != vchSig.back())
        return false;
    vchSig.pop_back();

    const uint256 hash = SignatureHash(scriptCode, txTo, nIn, nHashType);

    CSigCache& cache = GetSignatureCache();
    if (cache.Contains(hash, vchSig, vchPubKey)) return true;

    CKey key;
    if (!key.SetPubKey(CPublicKey(vchPubKey))) return false;
    if (!key.Verify(hash, vchSig)) return false;

    cache.Add(hash, vchSig, vchPubKey);
    return true;
}

bool CSigCache::Contains(const uint256& hash, const std::vector<unsigned char>& vchSig,
                         const std::vector<unsigned char>& vchPubKey) {
    LOCK(cs_sigcache);
    return setValid.count(Entry(hash, vchSig, vchPubKey)) != 0;
}

void CSigCache::Add(const uint256& hash, const std::vector<unsigned char>& vchSig,
                    const std::vector<unsigned char>& vchPubKey) {
    // Read before the cache lock: the option lock is never taken inside it.
    const int64_t nMaxCacheSize = GetIntOption("-maxsigcachesize", 50000);
    if (nMaxCacheSize <= 0) return;

    LOCK(cs_sigcache);
    while (static_cast<uint64_t>(setValid.size()) > static_cast<uint64_t>(nMaxCacheSize)) {
        // Evict at a random position of the hash order.
        const Entry entryRandom(GetRandomHash(), {}, {});
        auto it = setValid.lower_bound(entryRandom);
        if (it == setValid.end()) it = setValid.begin();
        setValid.erase(it);
    }
    setValid.insert(Entry(hash, vchSig, vchPubKey));
}

size_t CSigCache::Size() {
    LOCK(cs_sigcache);
    return setValid.size();
}

CSigCache& GetSignatureCache() {
    // Never destroyed: detached threads may still check signatures while the process exits.
    static CSigCache* const pcache = new CSigCache();
    return *pcache;
}
