#pragma once
// The hashes of the system: double SHA-256 (transaction, block and alert ids, merkle nodes,
// message and file check sums) and RIPEMD-160 of SHA-256 (key and script ids). A digest is
// stored in the order the hash function produced its bytes (see core/uint256.h).

#include <cstddef>
#include <openssl/sha.h>
#include <ranges>
#include <span>

#include "core/serialize.h"
#include "core/uint256.h"

// SHA-256 of the SHA-256 of the bytes; an empty range hashes zero bytes.
uint256 Hash256(std::span<const unsigned char> vch);
// The same over the concatenation of two ranges (merkle nodes from two child hashes).
uint256 Hash256(std::span<const unsigned char> vch1, std::span<const unsigned char> vch2);
// RIPEMD-160 of the 32-byte SHA-256 of the bytes.
uint160 Hash160(std::span<const unsigned char> vch);

namespace hash_detail {
template <typename R>
concept ByteRange = std::ranges::contiguous_range<R> && (sizeof(std::ranges::range_value_t<R>) == 1);

template <ByteRange R>
std::span<const unsigned char> AsBytes(const R& range) {
    return {reinterpret_cast<const unsigned char*>(std::ranges::data(range)), std::ranges::size(range)};
}
}  // namespace hash_detail

// Any contiguous range of byte-sized elements: std::string, byte vectors, data streams, uint256.
template <hash_detail::ByteRange R>
uint256 Hash256(const R& range) {
    return Hash256(hash_detail::AsBytes(range));
}
template <hash_detail::ByteRange R1, hash_detail::ByteRange R2>
uint256 Hash256(const R1& range1, const R2& range2) {
    return Hash256(hash_detail::AsBytes(range1), hash_detail::AsBytes(range2));
}
template <hash_detail::ByteRange R>
uint160 Hash160(const R& range) {
    return Hash160(hash_detail::AsBytes(range));
}

// Write-only serialization stream into SHA-256: hashes an object's serialization without
// building a buffer. GetDigest yields the double SHA-256 of everything written.
class CHashingStream {
public:
    CHashingStream(int nSerialTypeIn, int nSerialVersionIn);
    CHashingStream(const CHashingStream&) = delete;
    CHashingStream& operator=(const CHashingStream&) = delete;

    int GetSerialType() const { return nSerialType; }
    int GetSerialVersion() const { return nSerialVersion; }

    void write(const char* pch, size_t n);

    template <typename T>
    CHashingStream& operator<<(const T& v) {
        SerializeTo(*this, v, nSerialType, nSerialVersion);
        return *this;
    }

    // Finishes the context: call once.
    uint256 GetDigest();

private:
    SHA256_CTX ctx;
    int nSerialType;
    int nSerialVersion;
};

// Double SHA-256 of an object's serialization; the transaction and alert ids.
template <typename T>
uint256 HashSerialized(const T& obj, int nSerialType = SERIAL_HASH,
                       int nSerialVersion = NETWORK_PROTOCOL_VERSION) {
    CHashingStream hasher(nSerialType, nSerialVersion);
    hasher << obj;
    return hasher.GetDigest();
}
