#pragma once
// Base58 text: a byte string written as a number in base 58 over an alphabet without 0, I, O
// and l, each leading zero byte as one "1". Addresses and exported private keys add a version
// byte in front and the first 4 bytes of the double SHA-256 behind (the "check" form).
// The version bytes depend on fTestNet, which start-up fixes before other threads run.
//
// Nothing here throws for bad input: decoding reports false, and an address or secret made of
// bad text is simply not valid. A failure inside the big-number library throws bignum_error.

#include "core/streams.h"
#include "keys/allocators.h"
#include "keys/destination.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The longest text DecodeBase58 reads, white space included. Decoding costs time in the square
// of the length, and the texts come from outside (RPC arguments, IRC nicks) while callers hold
// cs_main; the longest value the node reads is an exported compressed secret, 38 bytes in 52
// characters, so 128 leaves room for white space around it and refuses only what is no
// address, key or nick.
constexpr size_t MAX_BASE58_TEXT_SIZE = 128;

std::string EncodeBase58(std::span<const unsigned char> vch);

// Leading and trailing white space is allowed, nothing else outside the alphabet: " 21 "
// decodes to 3a, "2 1" and "z0" fail. An empty or all-white text decodes to no bytes. A text
// longer than MAX_BASE58_TEXT_SIZE fails before any of it is read. The output is emptied first.
bool DecodeBase58(std::string_view str, std::vector<unsigned char>& vchRet);

// The bytes followed by the first 4 bytes of their Hash256, encoded.
std::string EncodeBase58WithCheck(std::span<const unsigned char> vch);

// Decodes and checks; on success the output is the bytes without the check. False, with an
// emptied output, when the text does not decode, is shorter than the check, or the check fails.
bool DecodeBase58WithCheck(std::string_view str, std::vector<unsigned char>& vchRet);

// A version byte and a payload, written in the check form. The payload may be a private key:
// its bytes are wiped before their memory is released. Ordered by version, then by payload
// bytes (unsigned, a prefix before its extensions), for use as a map key.
class CBase58Payload {
public:
    // Decodes text in the check form: the first byte is the version, the rest the payload.
    // False, leaving version 0 and no payload, when it fails or yields no bytes.
    bool SetString(std::string_view str);
    std::string ToString() const;

    int CompareTo(const CBase58Payload& b) const;
    friend bool operator==(const CBase58Payload& a, const CBase58Payload& b) { return a.CompareTo(b) == 0; }
    friend bool operator<(const CBase58Payload& a, const CBase58Payload& b) { return a.CompareTo(b) < 0; }
    friend bool operator<=(const CBase58Payload& a, const CBase58Payload& b) { return a.CompareTo(b) <= 0; }
    friend bool operator>(const CBase58Payload& a, const CBase58Payload& b) { return a.CompareTo(b) > 0; }
    friend bool operator>=(const CBase58Payload& a, const CBase58Payload& b) { return a.CompareTo(b) >= 0; }

    unsigned char GetVersionByte() const { return nVersionByte; }
    size_t GetPayloadSize() const { return vchPayload.size(); }

protected:
    CBase58Payload() = default;
    void SetPayload(unsigned char nVersionIn, std::span<const unsigned char> vch);

    unsigned char nVersionByte = 0;
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vchPayload;
};

// The text form of a CDestination: the 20 bytes of a key id or script id behind a version
// byte for its kind and network.
class CPaymentAddress : public CBase58Payload {
public:
    static constexpr unsigned char PUBKEY_ADDRESS = 31;
    static constexpr unsigned char SCRIPT_ADDRESS = 22;
    static constexpr unsigned char PUBKEY_ADDRESS_TEST = 113;
    static constexpr unsigned char SCRIPT_ADDRESS_TEST = 196;

    CPaymentAddress() = default;
    // A CNoDestination gives version 0 and no payload, which is not valid.
    CPaymentAddress(const CDestination& dest) { Set(dest); }
    explicit CPaymentAddress(std::string_view str) { SetString(str); }

    void Set(const CDestination& dest);
    void Set(const CKeyID& id);
    void Set(const CScriptID& id);

    // A key-id or script-id version of the network in use and a 20-byte payload.
    bool IsValid() const;
    // CNoDestination unless valid.
    CDestination GetDestination() const;
};

// Sets a CPaymentAddress from each kind of destination.
class CAddressVersionVisitor {
public:
    explicit CAddressVersionVisitor(CPaymentAddress* pAddrIn) : pAddr(pAddrIn) {}
    void operator()(const CNoDestination&) const {}
    void operator()(const CKeyID& id) const { pAddr->Set(id); }
    void operator()(const CScriptID& id) const { pAddr->Set(id); }

private:
    CPaymentAddress* pAddr;
};

// The text form of a private key: the 32-byte secret, followed by 0x01 when the key uses the
// compressed public-key form, behind version 128 + the key-id version of the network.
class CExportedSecret : public CBase58Payload {
public:
    static constexpr unsigned char SECRET_VERSION = 128 + CPaymentAddress::PUBKEY_ADDRESS;
    static constexpr unsigned char SECRET_VERSION_TEST = 128 + CPaymentAddress::PUBKEY_ADDRESS_TEST;

    CExportedSecret() = default;
    CExportedSecret(const CKeySecret& vchSecret, bool fCompressed) { SetSecret(vchSecret, fCompressed); }

    // The secret must be exactly 32 bytes (CKey::GetSecret always is); anything else is a
    // programming error and throws std::logic_error.
    void SetSecret(const CKeySecret& vchSecret, bool fCompressed);
    // The first 32 payload bytes; fCompressedOut tells whether the compressed marker follows.
    CKeySecret GetSecret(bool& fCompressedOut) const;

    // The secret version of the network in use and 32 payload bytes, or 33 ending in 0x01.
    bool IsValid() const;
};
