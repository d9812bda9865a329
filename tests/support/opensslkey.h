#pragma once
// The OpenSSL ECDSA code the node verified, signed and recovered keys with before its curve
// arithmetic moved to libsecp256k1. Kept for tests and benchmarks only, never linked into the
// node: it is the anchor that the differential test, the signature fuzz target and the key
// benchmarks hold CKey against. One object belongs to one thread at a time.

#include "core/uint256.h"
#include "keys/allocators.h"

#include <vector>

struct ec_key_st;

class COpenSSLKey {
public:
    COpenSSLKey();
    ~COpenSSLKey();
    COpenSSLKey(const COpenSSLKey&) = delete;
    COpenSSLKey& operator=(const COpenSSLKey&) = delete;

    // The secret as a 32-byte scalar in [1, n - 1] and the public point from it; false otherwise.
    bool SetSecret(const CKeySecret& vchSecret, bool fCompressed);
    // Any encoding OpenSSL reads: 02/03 (33 bytes), 04/06/07 (65 bytes), 00 (infinity). Only
    // the public point changes; after false the key must not be used to verify.
    bool SetPubKey(const std::vector<unsigned char>& vchPubKey);
    // In the form of the last SetSecret, SetPubKey (33 bytes: compressed) or recovery; empty
    // without a public key.
    std::vector<unsigned char> GetPubKey() const;

    // The DER private key as the wallet always wrote it: explicit curve parameters, the public
    // key in the key's form. Empty without a secret.
    CPrivKey GetPrivKey() const;

    // DER signature with OpenSSL's random nonce.
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    // ECDSA_verify over the 32 hash bytes; true only when it reports 1.
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;
    // The public key recovered from a 65-byte compact signature (SEC 1, 4.1.6).
    bool SetFromCompactSignature(const uint256& hash, const std::vector<unsigned char>& vchSig);

private:
    void Reset(bool fCompressed);

    ec_key_st* pECKey = nullptr;
    bool fCompressed = false;
};

// COpenSSLKey::SetPubKey then COpenSSLKey::Verify, on a key of the calling thread: what a
// signature check answered before.
bool OpenSSLVerify(const std::vector<unsigned char>& vchPubKey, const uint256& hash,
                   const std::vector<unsigned char>& vchSig);
