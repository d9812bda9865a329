/*
 * Computes keyed SHA-256 MACs and stretches a password into any number of output bytes.
 * HmacSha256Init absorbs the two key pads, HmacSha256Update feeds the message to the inner hash,
 * and HmacSha256Final passes the inner digest through the outer one, so the calls must come in
 * that order. Pbkdf2Sha256 builds on these three and saves work by copying contexts that are
 * already keyed.
 */
#include "keys/hmac_sha256.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

// The low-level SHA-256 calls are deprecated in OpenSSL 3 but are the fastest way in (no EVP
// dispatch, and a context can be copied by value); they still run the SHA-NI code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void HmacSha256Init(CHmacSha256Context* ctx, const void* pKey, size_t nKeyLen)
{
    unsigned char hashKey[32];
    const unsigned char* pchKey = static_cast<const unsigned char*>(pKey);
    // A key of exactly 64 bytes is used as it is; one of 65 is replaced by its 32-byte digest.
    if (nKeyLen > 64) {
        SHA256_CTX ctxKey;
        SHA256_Init(&ctxKey);
        SHA256_Update(&ctxKey, pKey, nKeyLen);
        SHA256_Final(hashKey, &ctxKey);
        OPENSSL_cleanse(&ctxKey, sizeof(ctxKey));
        pchKey = hashKey;
        nKeyLen = sizeof(hashKey);
    }

    unsigned char pad[64];
    memset(pad, 0x36, sizeof(pad));
    for (size_t i = 0; i < nKeyLen; i++)
        pad[i] ^= pchKey[i];
    SHA256_Init(&ctx->ctxInner);
    SHA256_Update(&ctx->ctxInner, pad, sizeof(pad));

    // Refilled because pad still holds the key mixed with 0x36. Bytes past the end of the key keep
    // the bare pad value, the same as if the key were padded with zeros.
    memset(pad, 0x5c, sizeof(pad));
    for (size_t i = 0; i < nKeyLen; i++)
        pad[i] ^= pchKey[i];
    SHA256_Init(&ctx->ctxOuter);
    SHA256_Update(&ctx->ctxOuter, pad, sizeof(pad));

    OPENSSL_cleanse(hashKey, sizeof(hashKey));
    OPENSSL_cleanse(pad, sizeof(pad));
}

void HmacSha256Update(CHmacSha256Context* ctx, const void* pData, size_t nLen)
{
    SHA256_Update(&ctx->ctxInner, pData, nLen);
}

void HmacSha256Final(unsigned char pDigest[32], CHmacSha256Context* ctx)
{
    unsigned char hashInner[32];
    SHA256_Final(hashInner, &ctx->ctxInner);
    SHA256_Update(&ctx->ctxOuter, hashInner, sizeof(hashInner));
    SHA256_Final(pDigest, &ctx->ctxOuter);
    OPENSSL_cleanse(hashInner, sizeof(hashInner));
}

#pragma GCC diagnostic pop

void Pbkdf2Sha256(const void* pPassword, size_t nPasswordLen, const void* pSalt, size_t nSaltLen,
                  uint64_t nIterations, unsigned char* pOutput, size_t nOutputLen)
{
    // Keyed once; every HMAC below starts from a copy, so the password is hashed into the pads
    // only once however many blocks and iterations there are.
    CHmacSha256Context ctxKeyed;
    HmacSha256Init(&ctxKeyed, pPassword, nPasswordLen);
    CHmacSha256Context ctxSalted = ctxKeyed;
    HmacSha256Update(&ctxSalted, pSalt, nSaltLen);

    unsigned char U[32];
    unsigned char T[32];
    for (uint32_t nBlock = 1; nOutputLen > 0; nBlock++) {
        // The block number goes in big-endian, so block 1 is 00 00 00 01.
        const unsigned char ivec[4] = {(unsigned char)(nBlock >> 24), (unsigned char)(nBlock >> 16),
                                       (unsigned char)(nBlock >> 8), (unsigned char)nBlock};
        CHmacSha256Context ctx = ctxSalted;
        HmacSha256Update(&ctx, ivec, sizeof(ivec));
        HmacSha256Final(U, &ctx);
        memcpy(T, U, sizeof(T));

        // U already holds the first iteration, so counting starts at 2, and counts of 0 and 1 both
        // skip the loop.
        for (uint64_t j = 2; j <= nIterations; j++) {
            ctx = ctxKeyed;
            HmacSha256Update(&ctx, U, sizeof(U));
            HmacSha256Final(U, &ctx);
            for (size_t k = 0; k < sizeof(T); k++)
                T[k] ^= U[k];
        }
        OPENSSL_cleanse(&ctx, sizeof(ctx));

        // An output of 80 bytes takes 32, 32 and then 16.
        size_t nTake = std::min(nOutputLen, sizeof(T));
        memcpy(pOutput, T, nTake);
        pOutput += nTake;
        nOutputLen -= nTake;
    }

    OPENSSL_cleanse(U, sizeof(U));
    OPENSSL_cleanse(T, sizeof(T));
    OPENSSL_cleanse(&ctxKeyed, sizeof(ctxKeyed));
    OPENSSL_cleanse(&ctxSalted, sizeof(ctxSalted));
}
