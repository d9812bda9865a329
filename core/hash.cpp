#include "core/hash.h"

#include <openssl/ripemd.h>

// The low-level SHA-256 and RIPEMD-160 calls are deprecated in OpenSSL 3, but the EVP
// interface costs a fetch and an allocation per digest, which dominates 80-byte block headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The library's one-call SHA256() goes through EVP in OpenSSL 3; the context calls don't.
void Sha256(const unsigned char* pch, size_t n, unsigned char* pchOut) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pch, n);
    SHA256_Final(pchOut, &ctx);
}

// Finishes the first pass in ctx and hashes its digest again.
void Sha256Twice(SHA256_CTX& ctx, unsigned char* pchOut) {
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256_Final(hash1, &ctx);
    Sha256(hash1, sizeof(hash1), pchOut);
}

}  // namespace

uint256 Hash256(std::span<const unsigned char> vch) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, vch.data(), vch.size());
    uint256 hash;
    Sha256Twice(ctx, hash.begin());
    return hash;
}

uint256 Hash256(std::span<const unsigned char> vch1, std::span<const unsigned char> vch2) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, vch1.data(), vch1.size());
    SHA256_Update(&ctx, vch2.data(), vch2.size());
    uint256 hash;
    Sha256Twice(ctx, hash.begin());
    return hash;
}

uint160 Hash160(std::span<const unsigned char> vch) {
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    Sha256(vch.data(), vch.size(), hash1);
    uint160 hash;
    RIPEMD160_CTX ctx;
    RIPEMD160_Init(&ctx);
    RIPEMD160_Update(&ctx, hash1, sizeof(hash1));
    RIPEMD160_Final(hash.begin(), &ctx);
    return hash;
}

CHashingStream::CHashingStream(int nSerialTypeIn, int nSerialVersionIn)
    : nSerialType(nSerialTypeIn), nSerialVersion(nSerialVersionIn) {
    SHA256_Init(&ctx);
}

void CHashingStream::write(const char* pch, size_t n) {
    SHA256_Update(&ctx, pch, n);
}

uint256 CHashingStream::GetDigest() {
    uint256 hash;
    Sha256Twice(ctx, hash.begin());
    return hash;
}

#pragma GCC diagnostic pop
