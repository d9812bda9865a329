#include "keys/scrypt.h"

#include "core/uint256.h"
#include "keys/hmac_sha256.h"
#include "keys/scrypt_romix.h"

#include <openssl/crypto.h>

#include <cstdint>

void ScryptHashBytes(const void* pInput, unsigned char* pOutput, void* pScratchpad)
{
    void* pV = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(pScratchpad) + 63) & ~uintptr_t{63});

    // Both PBKDF2 runs use the header as password, so one keyed context serves them, and the
    // first run's four blocks share the header as salt. Same bytes as two calls of Pbkdf2Sha256,
    // with the pads and the first salt block hashed once instead of seven times.
    CHmacSha256Context ctxKeyed;
    HmacSha256Init(&ctxKeyed, pInput, 80);
    CHmacSha256Context ctxSalted = ctxKeyed;
    HmacSha256Update(&ctxSalted, pInput, 80);

    unsigned char B[128];
    CHmacSha256Context ctx;
    for (unsigned char nBlock = 1; nBlock <= 4; nBlock++) {
        const unsigned char ivec[4] = {0, 0, 0, nBlock};
        ctx = ctxSalted;
        HmacSha256Update(&ctx, ivec, sizeof(ivec));
        HmacSha256Final(B + 32 * (nBlock - 1), &ctx);
    }

    ScryptSelectedROMix()(B, pV);

    const unsigned char ivec[4] = {0, 0, 0, 1};
    ctx = ctxKeyed;
    HmacSha256Update(&ctx, B, sizeof(B));
    HmacSha256Update(&ctx, ivec, sizeof(ivec));
    HmacSha256Final(pOutput, &ctx);

    OPENSSL_cleanse(&ctxKeyed, sizeof(ctxKeyed));
    OPENSSL_cleanse(&ctxSalted, sizeof(ctxSalted));
    OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void ScryptHashScratch(const void* pInput, uint256& hashOutput, void* pScratchpad)
{
    ScryptHashBytes(pInput, hashOutput.begin(), pScratchpad);
}

void ScryptHash(const void* pInput, uint256& hashOutput)
{
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    ScryptHashBytes(pInput, hashOutput.begin(), scratchpad);
}

uint256 ScryptHash(const void* pInput)
{
    uint256 hash;
    ScryptHash(pInput, hash);
    return hash;
}
