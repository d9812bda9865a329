#pragma once
// HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA-256 (RFC 8018) over OpenSSL's SHA-256. These are the
// key-derivation steps around the scrypt core; they keep nothing between calls.

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>

// A keyed HMAC-SHA-256 computation in progress: the inner hash (key XOR 0x36 pad, then the data)
// and the outer hash (key XOR 0x5c pad). Plain data, so a keyed context may be copied by value to
// start several messages under the same key. Owned by its caller; not shared between threads.
struct CHmacSha256Context {
    SHA256_CTX ctxInner;
    SHA256_CTX ctxOuter;
};

// Keys ctx. A key longer than the 64-byte block is replaced by its SHA-256 first (that digest is
// wiped afterwards); an empty key gives plain 0x36 and 0x5c pads.
void HmacSha256Init(CHmacSha256Context* ctx, const void* pKey, size_t nKeyLen);

// Feeds data to the inner hash.
void HmacSha256Update(CHmacSha256Context* ctx, const void* pData, size_t nLen);

// Writes the 32-byte MAC to pDigest and wipes the intermediate inner digest. ctx is spent.
void HmacSha256Final(unsigned char pDigest[32], CHmacSha256Context* ctx);

// PBKDF2 with HMAC-SHA-256: nOutputLen bytes (any count) to pOutput, produced in 32-byte blocks
// numbered from 1, the last cut to what remains. An iteration count of 0 acts as 1. The keyed
// contexts are wiped before returning.
void Pbkdf2Sha256(const void* pPassword, size_t nPasswordLen, const void* pSalt, size_t nSaltLen,
                  uint64_t nIterations, unsigned char* pOutput, size_t nOutputLen);
