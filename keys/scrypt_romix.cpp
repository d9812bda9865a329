#include "keys/scrypt_romix.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define SCRYPT_X86_SIMD 1
#endif

namespace {

inline uint32_t ReadLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void WriteLE32(unsigned char* p, uint32_t x)
{
    p[0] = (unsigned char)x;
    p[1] = (unsigned char)(x >> 8);
    p[2] = (unsigned char)(x >> 16);
    p[3] = (unsigned char)(x >> 24);
}

inline uint32_t Rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// B = B + Salsa20/8(B), words in natural order.
void Salsa208Portable(uint32_t B[16])
{
    uint32_t x[16];
    memcpy(x, B, sizeof(x));
    for (int i = 0; i < 8; i += 2) {
        // Column round.
        x[4] ^= Rotl32(x[0] + x[12], 7);   x[8] ^= Rotl32(x[4] + x[0], 9);
        x[12] ^= Rotl32(x[8] + x[4], 13);  x[0] ^= Rotl32(x[12] + x[8], 18);
        x[9] ^= Rotl32(x[5] + x[1], 7);    x[13] ^= Rotl32(x[9] + x[5], 9);
        x[1] ^= Rotl32(x[13] + x[9], 13);  x[5] ^= Rotl32(x[1] + x[13], 18);
        x[14] ^= Rotl32(x[10] + x[6], 7);  x[2] ^= Rotl32(x[14] + x[10], 9);
        x[6] ^= Rotl32(x[2] + x[14], 13);  x[10] ^= Rotl32(x[6] + x[2], 18);
        x[3] ^= Rotl32(x[15] + x[11], 7);  x[7] ^= Rotl32(x[3] + x[15], 9);
        x[11] ^= Rotl32(x[7] + x[3], 13);  x[15] ^= Rotl32(x[11] + x[7], 18);
        // Row round.
        x[1] ^= Rotl32(x[0] + x[3], 7);    x[2] ^= Rotl32(x[1] + x[0], 9);
        x[3] ^= Rotl32(x[2] + x[1], 13);   x[0] ^= Rotl32(x[3] + x[2], 18);
        x[6] ^= Rotl32(x[5] + x[4], 7);    x[7] ^= Rotl32(x[6] + x[5], 9);
        x[4] ^= Rotl32(x[7] + x[6], 13);   x[5] ^= Rotl32(x[4] + x[7], 18);
        x[11] ^= Rotl32(x[10] + x[9], 7);  x[8] ^= Rotl32(x[11] + x[10], 9);
        x[9] ^= Rotl32(x[8] + x[11], 13);  x[10] ^= Rotl32(x[9] + x[8], 18);
        x[12] ^= Rotl32(x[15] + x[14], 7); x[13] ^= Rotl32(x[12] + x[15], 9);
        x[14] ^= Rotl32(x[13] + x[12], 13); x[15] ^= Rotl32(x[14] + x[13], 18);
    }
    for (int i = 0; i < 16; i++)
        B[i] += x[i];
}

void BlockMixPortable(uint32_t X[32])
{
    for (int i = 0; i < 16; i++)
        X[i] ^= X[16 + i];
    Salsa208Portable(X);
    for (int i = 0; i < 16; i++)
        X[16 + i] ^= X[i];
    Salsa208Portable(X + 16);
}

#if defined(SCRYPT_X86_SIMD)

namespace sse2 {
template <int n>
inline __attribute__((always_inline)) __m128i AddRotXor(__m128i x, __m128i a, __m128i b)
{
    __m128i t = _mm_add_epi32(a, b);
    return _mm_xor_si128(x, _mm_or_si128(_mm_slli_epi32(t, n), _mm_srli_epi32(t, 32 - n)));
}
#include "keys/scrypt_romix_simd.inc"
}  // namespace sse2

// Every salsa step is a chain add, rotate, xor, and the chains are what bound the speed. AVX-512's
// three-input logic folds both halves of the rotate and the xor into one instruction, a chain of
// three one-cycle instructions instead of four (its rotate instruction is slower than that on some
// CPUs). Only the 128-bit forms are used.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
namespace avx512 {
template <int n>
inline __attribute__((always_inline)) __m128i AddRotXor(__m128i x, __m128i a, __m128i b)
{
    __m128i t = _mm_add_epi32(a, b);
    return _mm_ternarylogic_epi32(x, _mm_slli_epi32(t, n), _mm_srli_epi32(t, 32 - n), 0x96);
}
#include "keys/scrypt_romix_simd.inc"
}  // namespace avx512
#pragma GCC pop_options

bool CpuHasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

#endif  // SCRYPT_X86_SIMD

struct CImplTable {
    CScryptROMixImpl impls[3];
    size_t nImpls = 0;

    CImplTable()
    {
        impls[nImpls++] = {"portable", ScryptROMixPortable};
#if defined(SCRYPT_X86_SIMD)
        impls[nImpls++] = {"sse2", sse2::ROMix};
        if (CpuHasAvx512())
            impls[nImpls++] = {"avx512", avx512::ROMix};
#endif
    }
};

const CImplTable& ImplTable()
{
    static const CImplTable table;
    return table;
}

}  // namespace

void ScryptROMixPortable(unsigned char* pB, void* pV)
{
    uint32_t X[32];
    for (int i = 0; i < 32; i++)
        X[i] = ReadLE32(pB + 4 * i);

    uint32_t* V = static_cast<uint32_t*>(pV);
    for (int i = 0; i < 1024; i++) {
        memcpy(V + 32 * i, X, sizeof(X));
        BlockMixPortable(X);
    }
    for (int i = 0; i < 1024; i++) {
        const uint32_t* Vj = V + 32 * (X[16] & 1023);
        for (int k = 0; k < 32; k++)
            X[k] ^= Vj[k];
        BlockMixPortable(X);
    }

    for (int i = 0; i < 32; i++)
        WriteLE32(pB + 4 * i, X[i]);
}

const CScryptROMixImpl* ScryptROMixImpls(size_t& nImpls)
{
    const CImplTable& table = ImplTable();
    nImpls = table.nImpls;
    return table.impls;
}

ScryptROMixFn ScryptSelectedROMix()
{
    static const ScryptROMixFn pfn = ImplTable().impls[ImplTable().nImpls - 1].pfnROMix;
    return pfn;
}
