#pragma once
// What a signature in a script commits to, and the signature test of the script language.
//
// A signature does not sign the transaction as it stands but the double SHA-256 of a modified
// copy of it, chosen by the hash type: the last byte of every signature in a script. Verified
// (hash, signature, key) triples are remembered in one process-wide cache, so that a signature
// checked once (memory pool) is not verified again (block).

#include "core/sync.h"
#include "core/uint256.h"
#include "keys/script.h"
#include "keys/transaction.h"

#include <set>
#include <tuple>
#include <vector>

// The hash type: the low 5 bits are the base type, 0x80 a flag. A base type other than NONE and
// SINGLE (0, 1, 4 to 31) hashes like ALL; the bits 0x20 to 0x40 change nothing in the copy. The
// full value is hashed in either case.
enum SigHashType : int {
    SIGHASH_ALL = 1,     // every output signed
    SIGHASH_NONE = 2,    // no output signed; the other inputs' sequence numbers free
    SIGHASH_SINGLE = 3,  // only the output at the input's own index signed; sequence numbers free
    SIGHASH_ANYONECANPAY = 0x80,  // only the input being signed is kept
};

// The digest that a signature of input nIn of txTo with hash type nHashType commits to, with
// scriptCode (OP_CODESEPARATOR opcodes removed) standing in that input's place and every other
// input's script empty.
//
// Two out-of-range cases do not fail but give the number 1 (byte 0 is 01, the rest 00), which a
// signature can then be checked against like any digest: nIn not below the number of inputs
// (logs "ERROR: SignatureHash() : nIn=%d out of range\n"), and SIGHASH_SINGLE with nIn not below
// the number of outputs (logs "ERROR: SignatureHash() : nOut=%d out of range\n").
uint256 SignatureHash(CScript scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

// The signature test of OP_CHECKSIG and OP_CHECKMULTISIG: vchSig is a DER signature followed by
// its hash-type byte. nHashType 0 takes the type from that byte; any other value must equal it.
// False for an empty signature, a differing type, a public key that does not load or a
// signature that does not verify; nothing is logged. Answers from the signature cache when it
// holds the triple, and adds the triple after a successful verification. Throws nothing of its
// own; a key_error or allocation failure passes to the caller.
bool CheckSig(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
              const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

// The set of verified (signature hash, signature without its hash-type byte, encoded public key)
// triples. Ordered by the hash as a 256-bit number, then the signature bytes, then the key bytes.
// Guarded by cs_sigcache, which is held only for a lookup or for one evict-and-insert and is
// taken after cs_main and cs_wallet where those are held.
class CSigCache {
public:
    CSigCache() = default;
    CSigCache(const CSigCache&) = delete;
    CSigCache& operator=(const CSigCache&) = delete;

    bool Contains(const uint256& hash, const std::vector<unsigned char>& vchSig,
                  const std::vector<unsigned char>& vchPubKey);

    // Inserts the triple. The limit is "-maxsigcachesize" (default 50000), read on every call:
    // 0 or less inserts nothing; otherwise entries at random positions of the order are evicted
    // while more than that many are held, so at most limit + 1 remain.
    void Add(const uint256& hash, const std::vector<unsigned char>& vchSig,
             const std::vector<unsigned char>& vchPubKey);

    size_t Size();

private:
    using Entry = std::tuple<uint256, std::vector<unsigned char>, std::vector<unsigned char>>;

    CRecursiveMutex cs_sigcache;
    std::set<Entry> setValid;
};

// The one cache of the process, created on first use (concurrent first callers create it once)
// and kept until the process has ended, since validating threads are never joined.
CSigCache& GetSignatureCache();
