#pragma once
// secp256k1 key pairs and ECDSA signatures. CKey holds its secret and public point for
// libsecp256k1, which does all curve arithmetic; OpenSSL only reads and writes the DER private
// key. CPublicKey is the encoded public point that the rest of the node stores and hashes;
// CKeyID names a key by the Hash160 of that encoding. Construction and export failures throw
// key_error; imports, signing and verification report false.

#include "core/serialize.h"
#include "core/uint256.h"
#include "keys/allocators.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

class key_error : public std::runtime_error {
public:
    explicit key_error(const std::string& str) : std::runtime_error(str) {}
};

// Hash160 of an encoded public key, exactly as encoded (33 or 65 bytes): the compressed and
// uncompressed forms of one key have different ids.
class CKeyID : public uint160 {
public:
    CKeyID() = default;
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

// An encoded public key: 65 bytes (04, X, Y) or 33 bytes (02/03 by the parity of Y, then X);
// scripts may also hold the 65-byte hybrid form (06/07 by the parity of Y, X, Y). Serializes as a
// byte vector.
class CPublicKey {
public:
    CPublicKey() = default;
    explicit CPublicKey(const std::vector<unsigned char>& vchEncodedIn) : vchEncoded(vchEncodedIn) {}

    // The size is 33 or 65; the point itself is not checked.
    bool IsValid() const { return vchEncoded.size() == 33 || vchEncoded.size() == 65; }
    CKeyID ComputeKeyID() const;
    // Double SHA-256 of the encoding; the IV material of the key's encrypted secret.
    uint256 GetHash() const;
    const std::vector<unsigned char>& Raw() const { return vchEncoded; }

    friend bool operator==(const CPublicKey& a, const CPublicKey& b) { return a.vchEncoded == b.vchEncoded; }
    friend bool operator<(const CPublicKey& a, const CPublicKey& b) { return a.vchEncoded < b.vchEncoded; }

    SERIALIZE_METHODS(CPublicKey, obj, ser) { ser(obj.vchEncoded); }

private:
    std::vector<unsigned char> vchEncoded;
};

// An ECDSA key on secp256k1 with a compressed-public-key flag. Belongs to one thread at a
// time; key stores hand out copies. After a false result or an exception from an import the
// key must be cleared or discarded: part of it may already have been replaced. Any number of
// threads may verify, sign and recover at once (on distinct keys, or const calls on one key):
// the library context they share is made once and only read after that.
class CKey {
public:
    CKey() = default;

    // Forgets everything: no secret, no public key, uncompressed, not set.
    void Clear();
    bool IsNull() const { return !fKeySet; }
    bool IsCompressed() const { return fPubKeyCompressed; }
    void SetPubKeyCompressed();

    // Generates a fresh key pair; with fCompressed the public key takes the 33-byte form.
    void MakeNewKey(bool fCompressed);

    // DER private key (SEC 1 ECPrivateKey). Writing spells the curve parameters out and
    // includes the public key in the key's current form. Reading accepts every form the
    // library reads (named or explicit curve) of a secp256k1 key, false for any other curve or
    // for bytes without a private key; the compressed flag stays as it was.
    bool SetPrivKey(const CPrivKey& vchPrivKey);
    CPrivKey GetPrivKey() const;

    // The 32-byte big-endian secret. SetSecret throws key_error for a secret that is not 32
    // bytes or not a scalar in [1, n - 1]; the key becomes compressed when fCompressed is set
    // or it already was.
    bool SetSecret(const CKeySecret& vchSecret, bool fCompressed = false);
    CKeySecret GetSecret(bool& fCompressed) const;

    // The encoded public key; a 33-byte input makes the key compressed. A hybrid input (06 or
    // 07) is written back hybrid, as read, until a compressed form is set or a new point is made
    // (MakeNewKey, SetSecret, recovery; SetPrivKey keeps the form): a key's id and the scripts it
    // goes into are those of the bytes given. False for bytes that are no point on the curve,
    // and for a hybrid prefix that is not the parity of Y.
    bool SetPubKey(const CPublicKey& vchPubKey);
    CPublicKey GetPubKey() const;

    // DER signature of the 32 bytes of hash: nonce by RFC 6979 with fresh randomness as its
    // additional input, low S. False for a key without a secret.
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    // True only for a valid signature of hash by this key, in strict DER: a padded or negative
    // number, a long-form length or bytes after the sequence are refused. That is what OpenSSL 3
    // accepted when it verified, and the verdicts stay exactly its verdicts: S above half the
    // order is accepted, r or s of zero or not below the order is refused, and the one-byte key
    // 00 (the point at infinity, which OpenSSL reads) verifies as OpenSSL's arithmetic did.
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    // 65 bytes: header 27 + recovery id (+ 4 for a compressed key), r and s big-endian, low S.
    // Throws key_error when the signature does not recover this key's public key (a public key
    // that does not belong to the secret).
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    // Recovers the public key (only) from a compact signature of hash. r and s are read as
    // OpenSSL's recovery read them: modulo the order where they are not below it.
    bool SetFromCompactSignature(const uint256& hash, const std::vector<unsigned char>& vchSig);
    // The key recovered from the compact signature has exactly this key's encoded public key.
    bool VerifyCompact(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    // Set, holds a secret, and the secret gives this key's public key.
    bool IsValid() const;

private:
    enum class PubKind : uint8_t { NONE, POINT, INFINITY_POINT };

    // The 32-byte big-endian scalar; empty when the key holds only a public key.
    CKeySecret vchSecret;
    // The library's parsed form of the public point (secp256k1_pubkey) when nPubKind is POINT.
    unsigned char vchPubKeyData[64] = {};
    PubKind nPubKind = PubKind::NONE;
    bool fKeySet = false;
    bool fPubKeyCompressed = false;
    bool fPubKeyHybrid = false;  // read as 06/07; written so whatever fPubKeyCompressed says
};
