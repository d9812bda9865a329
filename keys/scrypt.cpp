/*
 * Computes scrypt hashes of 80-byte headers in three stages: expand the header to a 128-byte
 * block, mix that block in place with a selected core, and condense it to 32 bytes. CScryptState
 * carries the block and the keyed HMAC context from the first stage to the last, so Start, mixing
 * and Finish must run in that order. The single, paired and many-lane forms differ in how many
 * states they feed to one mixing call.
 */
#include "keys/scrypt.h"

#include "core/uint256.h"
#include "keys/hmac_sha256.h"
#include "keys/scrypt_romix.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

namespace {

// Rounds up to the next multiple of 64 and leaves an aligned address alone: 0x1001 becomes 0x1040.
// It can skip up to 63 bytes, which is why the scratchpad sizes include 63 extra.
void* AlignScratchpad(void* pScratchpad)
{
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(pScratchpad) + 63) & ~uintptr_t{63});
}

// Both PBKDF2 runs of the hash use the header as password, so one keyed context serves them, and
// the first run's four blocks share the header as salt. Same bytes as two calls of Pbkdf2Sha256,
// with the pads and the first salt block hashed once instead of seven times.
struct CScryptState {
    CHmacSha256Context ctxKeyed;
    unsigned char B[128];

    // Leaves the members unset so that arrays can be declared; Start must run before Finish.
    CScryptState() = default;
    explicit CScryptState(const void* pInput) { Start(pInput); }

    void Start(const void* pInput)
    {
        HmacSha256Init(&ctxKeyed, pInput, 80);
        // The salt goes into a copy, because Finish needs ctxKeyed as it is right after keying.
        CHmacSha256Context ctxSalted = ctxKeyed;
        HmacSha256Update(&ctxSalted, pInput, 80);
        for (unsigned char nBlock = 1; nBlock <= 4; nBlock++) {
            // PBKDF2 numbers its blocks from 1 as a four-byte big-endian integer; block 3 fills B
            // from offset 64.
            const unsigned char ivec[4] = {0, 0, 0, nBlock};
            CHmacSha256Context ctx = ctxSalted;
            HmacSha256Update(&ctx, ivec, sizeof(ivec));
            HmacSha256Final(B + 32 * (nBlock - 1), &ctx);
        }
        OPENSSL_cleanse(&ctxSalted, sizeof(ctxSalted));
    }

    // After the mixing: the 32-byte result from the mixed B.
    void Finish(unsigned char* pOutput)
    {
        // One HMAC output is already the 32 bytes wanted, so only block 1 is computed. This uses
        // up ctxKeyed, so another Finish needs a new Start.
        const unsigned char ivec[4] = {0, 0, 0, 1};
        HmacSha256Update(&ctxKeyed, B, sizeof(B));
        HmacSha256Update(&ctxKeyed, ivec, sizeof(ivec));
        HmacSha256Final(pOutput, &ctxKeyed);
    }

    ~CScryptState() { OPENSSL_cleanse(&ctxKeyed, sizeof(ctxKeyed)); }
    CScryptState(const CScryptState&) = delete;
    CScryptState& operator=(const CScryptState&) = delete;
};

}  // namespace

void ScryptHashBytes(const void* pInput, unsigned char* pOutput, void* pScratchpad)
{
    CScryptState state(pInput);
    // The first call in the process may take some milliseconds while the cores are timed.
    ScryptSelectedROMix()(state.B, AlignScratchpad(pScratchpad));
    state.Finish(pOutput);
}

void ScryptHashBytes2Way(const void* pInput0, const void* pInput1, unsigned char* pOutput0,
                         unsigned char* pOutput1, void* pScratchpad)
{
    CScryptState state0(pInput0);
    CScryptState state1(pInput1);
    ScryptSelectedROMix2()(state0.B, state1.B, AlignScratchpad(pScratchpad));
    state0.Finish(pOutput0);
    state1.Finish(pOutput1);
}

// The arrays below are sized by the public limit, while the lane count comes from the core table,
// so the two limits must agree.
static_assert(SCRYPT_MAX_LANES == SCRYPT_ROMIX_MAX_LANES);

int ScryptManyLanes()
{
    return ScryptSelectedROMixMany().nLanes;
}

size_t ScryptManyScratchpadSize()
{
    return ScryptManyLanes() * SCRYPT_ROMIX_V_SIZE + 63;
}

void ScryptHashBytesMany(const unsigned char* pInputs, unsigned char* pOutputs, void* pScratchpad)
{
    const CScryptROMixManyImpl& impl = ScryptSelectedROMixMany();
    CScryptState states[SCRYPT_MAX_LANES];
    // The core takes its blocks side by side, so they are copied out of the separate states and
    // back. Lane 3 reads its header at offset 240, mixes at 384 and writes its hash at 96.
    alignas(64) unsigned char vchB[SCRYPT_MAX_LANES * 128];
    for (int l = 0; l < impl.nLanes; l++) {
        states[l].Start(pInputs + 80 * l);
        memcpy(vchB + 128 * l, states[l].B, 128);
    }
    impl.pfnROMixMany(vchB, AlignScratchpad(pScratchpad));
    for (int l = 0; l < impl.nLanes; l++) {
        memcpy(states[l].B, vchB + 128 * l, 128);
        states[l].Finish(pOutputs + 32 * l);
    }
    OPENSSL_cleanse(vchB, sizeof(vchB));
}

void ScryptHashScratch(const void* pInput, uint256& hashOutput, void* pScratchpad)
{
    ScryptHashBytes(pInput, hashOutput.begin(), pScratchpad);
}

void ScryptHashScratch2Way(const void* pInput0, const void* pInput1, uint256& hashOutput0, uint256& hashOutput1,
                           void* pScratchpad)
{
    ScryptHashBytes2Way(pInput0, pInput1, hashOutput0.begin(), hashOutput1.begin(), pScratchpad);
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
