#include "keys/scrypt_romix.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SCRYPT_X86_SIMD 1
// The AVX2 and AVX-512 cores are compiled under GCC's target pragmas; other compilers get the
// SSE2 core, which every x86-64 CPU runs.
#if defined(__GNUC__) && !defined(__clang__)
#define SCRYPT_X86_TARGETS 1
#endif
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

// The 128-byte block in and out of the diagonal order that the SIMD cores keep it in (see
// scrypt_romix_simd.inc): in each 64-byte half, group k of four words holds the words
// (4k + 5l) mod 16, l = 0..3.
void ToDiagonal(const unsigned char* pB, uint32_t D[32])
{
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 4; k++)
            for (int l = 0; l < 4; l++)
                D[16 * h + 4 * k + l] = ReadLE32(pB + 4 * (16 * h + (4 * k + 5 * l) % 16));
}

void FromDiagonal(const uint32_t D[32], unsigned char* pB)
{
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 4; k++)
            for (int l = 0; l < 4; l++)
                WriteLE32(pB + 4 * (16 * h + (4 * k + 5 * l) % 16), D[16 * h + 4 * k + l]);
}

#define SCRYPT_INLINE inline __attribute__((always_inline))

namespace sse2 {
SCRYPT_INLINE __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
SCRYPT_INLINE __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int imm>
SCRYPT_INLINE __m128i Shuffle(__m128i x) { return _mm_shuffle_epi32(x, imm); }
template <int n>
SCRYPT_INLINE __m128i AddRotXor(__m128i x, __m128i a, __m128i b)
{
    __m128i t = _mm_add_epi32(a, b);
    return _mm_xor_si128(x, _mm_or_si128(_mm_slli_epi32(t, n), _mm_srli_epi32(t, 32 - n)));
}
#include "keys/scrypt_romix_simd.inc"

typedef uint32_t Lanes4 __attribute__((vector_size(16)));
#include "keys/scrypt_romix_lanes.inc"
void ROMix4(unsigned char* pB, void* pV) { ROMixLanes<Lanes4, 4, CLaneLoopIo<Lanes4, 4>>(pB, pV); }
}  // namespace sse2

#if defined(SCRYPT_X86_TARGETS)

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
SCRYPT_INLINE __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
SCRYPT_INLINE __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int imm>
SCRYPT_INLINE __m128i Shuffle(__m128i x) { return _mm_shuffle_epi32(x, imm); }
template <int n>
SCRYPT_INLINE __m128i AddRotXor(__m128i x, __m128i a, __m128i b)
{
    __m128i t = _mm_add_epi32(a, b);
    return _mm_xor_si128(x, _mm_or_si128(_mm_slli_epi32(t, n), _mm_srli_epi32(t, 32 - n)));
}
SCRYPT_INLINE __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
SCRYPT_INLINE __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int imm>
SCRYPT_INLINE __m256i Shuffle(__m256i x) { return _mm256_shuffle_epi32(x, imm); }
template <int n>
SCRYPT_INLINE __m256i AddRotXor(__m256i x, __m256i a, __m256i b)
{
    __m256i t = _mm256_add_epi32(a, b);
    return _mm256_xor_si256(x, _mm256_or_si256(_mm256_slli_epi32(t, n), _mm256_srli_epi32(t, 32 - n)));
}
#define SCRYPT_SIMD_256
#include "keys/scrypt_romix_simd.inc"
#undef SCRYPT_SIMD_256

typedef uint32_t Lanes8 __attribute__((vector_size(32)));
#include "keys/scrypt_romix_lanes.inc"
// Stores go lane by lane (AVX2 has no scatter); the random reads are gathers.
struct CGatherIo8 {
    static inline __attribute__((always_inline)) void Store(uint32_t* pV, uint32_t i, const Lanes8 X[32])
    {
        CLaneLoopIo<Lanes8, 8>::Store(pV, i, X);
    }
    static inline __attribute__((always_inline)) void Xor(const uint32_t* pV, Lanes8 X[32])
    {
        const Lanes8 laneBase = {0, nLaneWords, 2 * nLaneWords, 3 * nLaneWords,
                                 4 * nLaneWords, 5 * nLaneWords, 6 * nLaneWords, 7 * nLaneWords};
        const Lanes8 idx = laneBase + ((X[16] & 1023) << 5);
        for (uint32_t w = 0; w < 32; w++)
            X[w] ^= (Lanes8)_mm256_i32gather_epi32(reinterpret_cast<const int*>(pV), (__m256i)(idx + w), 4);
    }
};
void ROMix8(unsigned char* pB, void* pV) { ROMixLanes<Lanes8, 8, CGatherIo8>(pB, pV); }
}  // namespace avx2
#pragma GCC pop_options

// Every salsa step is a chain add, rotate, xor, and the chains are what bound the speed. AVX-512's
// three-input logic folds both halves of the rotate and the xor into one instruction, a chain of
// three one-cycle instructions instead of four (its rotate instruction is slower than that on some
// CPUs). Only the 128- and 256-bit forms are used.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
namespace avx512 {
SCRYPT_INLINE __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
SCRYPT_INLINE __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
template <int imm>
SCRYPT_INLINE __m128i Shuffle(__m128i x) { return _mm_shuffle_epi32(x, imm); }
template <int n>
SCRYPT_INLINE __m128i AddRotXor(__m128i x, __m128i a, __m128i b)
{
    __m128i t = _mm_add_epi32(a, b);
    return _mm_ternarylogic_epi32(x, _mm_slli_epi32(t, n), _mm_srli_epi32(t, 32 - n), 0x96);
}
SCRYPT_INLINE __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
SCRYPT_INLINE __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
template <int imm>
SCRYPT_INLINE __m256i Shuffle(__m256i x) { return _mm256_shuffle_epi32(x, imm); }
template <int n>
SCRYPT_INLINE __m256i AddRotXor(__m256i x, __m256i a, __m256i b)
{
    __m256i t = _mm256_add_epi32(a, b);
    return _mm256_ternarylogic_epi32(x, _mm256_slli_epi32(t, n), _mm256_srli_epi32(t, 32 - n), 0x96);
}
#define SCRYPT_SIMD_256
#include "keys/scrypt_romix_simd.inc"
#undef SCRYPT_SIMD_256

typedef uint32_t Lanes8 __attribute__((vector_size(32)));
typedef uint32_t Lanes16 __attribute__((vector_size(64)));
#include "keys/scrypt_romix_lanes.inc"
// The first loop's stores go lane by lane (AVX-512's scatters are slower than that where measured);
// the random reads go lane by lane or by gathers, whichever measures faster.
struct CGatherIo16 {
    static inline __attribute__((always_inline)) void Store(uint32_t* pV, uint32_t i, const Lanes16 X[32])
    {
        CLaneLoopIo<Lanes16, 16>::Store(pV, i, X);
    }
    static inline __attribute__((always_inline)) void Xor(const uint32_t* pV, Lanes16 X[32])
    {
        const Lanes16 laneBase = {0,  nLaneWords,  2 * nLaneWords,  3 * nLaneWords,
                                  4 * nLaneWords,  5 * nLaneWords,  6 * nLaneWords,  7 * nLaneWords,
                                  8 * nLaneWords,  9 * nLaneWords,  10 * nLaneWords, 11 * nLaneWords,
                                  12 * nLaneWords, 13 * nLaneWords, 14 * nLaneWords, 15 * nLaneWords};
        const Lanes16 idx = laneBase + ((X[16] & 1023) << 5);
        for (uint32_t w = 0; w < 32; w++)
            X[w] ^= (Lanes16)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, (__m512i)(idx + w), pV, 4);
    }
};
void ROMix8(unsigned char* pB, void* pV) { ROMixLanes<Lanes8, 8, CLaneLoopIo<Lanes8, 8>>(pB, pV); }
void ROMix16(unsigned char* pB, void* pV) { ROMixLanes<Lanes16, 16, CLaneLoopIo<Lanes16, 16>>(pB, pV); }
void ROMix16Gather(unsigned char* pB, void* pV) { ROMixLanes<Lanes16, 16, CGatherIo16>(pB, pV); }
}  // namespace avx512
#pragma GCC pop_options

#endif  // SCRYPT_X86_TARGETS

#undef SCRYPT_INLINE

#endif  // SCRYPT_X86_SIMD

// Two hashes with whichever one-hash core is fastest here, one after the other, each in its own
// half of the scratchpad; for CPUs without a two-lane core.
void ROMix2Sequential(unsigned char* pB0, unsigned char* pB1, void* pV)
{
    ScryptROMixFn pfn = ScryptSelectedROMix();
    pfn(pB0, pV);
    pfn(pB1, static_cast<unsigned char*>(pV) + SCRYPT_ROMIX_V_SIZE);
}

struct CImplTable {
    CScryptROMixImpl impls[4];
    size_t nImpls = 0;
    CScryptROMix2Impl impls2[3];
    size_t nImpls2 = 0;
    CScryptROMixManyImpl implsMany[12];
    size_t nImplsMany = 0;

    CImplTable()
    {
        impls[nImpls++] = {"portable", ScryptROMixPortable};
        impls2[nImpls2++] = {"sequential", ROMix2Sequential};
#if defined(SCRYPT_X86_SIMD)
        impls[nImpls++] = {"sse2", sse2::ROMix};
        implsMany[nImplsMany++] = {"sse2", 4, sse2::ROMix4};
#if defined(SCRYPT_X86_TARGETS)
        // These also require the operating system to save the wider registers.
        __builtin_cpu_init();
        const bool fAvx2 = __builtin_cpu_supports("avx2");
        const bool fAvx512 = fAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
        if (fAvx2) {
            impls[nImpls++] = {"avx2", avx2::ROMix};
            impls2[nImpls2++] = {"avx2", avx2::ROMix2};
            implsMany[nImplsMany++] = {"avx2", 8, avx2::ROMix8};
        }
        if (fAvx512) {
            impls[nImpls++] = {"avx512", avx512::ROMix};
            impls2[nImpls2++] = {"avx512", avx512::ROMix2};
            implsMany[nImplsMany++] = {"avx512", 8, avx512::ROMix8};
            implsMany[nImplsMany++] = {"avx512", 16, avx512::ROMix16};
            implsMany[nImplsMany++] = {"avx512-gather", 16, avx512::ROMix16Gather};
        }
#endif
#endif
    }
};

const CImplTable& ImplTable()
{
    static const CImplTable table;
    return table;
}

// Scratchpad and blocks for timing calls of any lane count.
struct CTimingBuffers {
    std::unique_ptr<unsigned char[]> pchV{new unsigned char[SCRYPT_ROMIX_MAX_LANES * SCRYPT_ROMIX_V_SIZE + 63]};
    unsigned char vchB[SCRYPT_ROMIX_MAX_LANES * 128] = {};
    void* V() { return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(pchV.get()) + 63) & ~uintptr_t{63}); }
};

// Hashes per second of run, which mixes blocks and returns how many: the best of five timed calls
// after one that warms the caches.
template <class Fn>
double MeasureRate(Fn run)
{
    using Clock = std::chrono::steady_clock;
    run();
    double dBest = 0;
    int nHashes = 0;
    for (int k = 0; k < 5; k++) {
        const Clock::time_point t0 = Clock::now();
        nHashes = run();
        const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (k == 0 || dSeconds < dBest) dBest = dSeconds;
    }
    return dBest > 0 ? nHashes / dBest : 0;
}

// Times every implementation of a table (run(impl, buffers) mixes with one and returns how many
// hashes it made) and takes the one with the most hashes per second. Two sweeps, each rate the
// better of its two, so a moment of interference can't decide alone. Some milliseconds per
// implementation.
template <class Impl, class Run>
CScryptChoice ChooseFastest(const Impl* pImpls, size_t nImpls, Run run)
{
    CTimingBuffers buf;
    CScryptChoice choice;
    choice.vRates.assign(nImpls, 0);
    for (int nSweep = 0; nSweep < 2; nSweep++)
        for (size_t k = 0; k < nImpls; k++)
            choice.vRates[k] = std::max(choice.vRates[k], MeasureRate([&] { return run(pImpls[k], buf); }));
    for (size_t k = 1; k < nImpls; k++)
        if (choice.vRates[k] > choice.vRates[choice.nChosen]) choice.nChosen = k;
    return choice;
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
    nImpls = ImplTable().nImpls;
    return ImplTable().impls;
}

const CScryptROMix2Impl* ScryptROMix2Impls(size_t& nImpls)
{
    nImpls = ImplTable().nImpls2;
    return ImplTable().impls2;
}

const CScryptROMixManyImpl* ScryptROMixManyImpls(size_t& nImpls)
{
    nImpls = ImplTable().nImplsMany;
    return ImplTable().implsMany;
}

const CScryptChoice& ScryptROMixChoice()
{
    static const CScryptChoice choice =
        ChooseFastest(ImplTable().impls, ImplTable().nImpls, [](const CScryptROMixImpl& impl, CTimingBuffers& buf) {
            impl.pfnROMix(buf.vchB, buf.V());
            return 1;
        });
    return choice;
}

const CScryptChoice& ScryptROMix2Choice()
{
    static const CScryptChoice choice =
        ChooseFastest(ImplTable().impls2, ImplTable().nImpls2, [](const CScryptROMix2Impl& impl, CTimingBuffers& buf) {
            impl.pfnROMix2(buf.vchB, buf.vchB + 128, buf.V());
            return 2;
        });
    return choice;
}

const CScryptChoice& ScryptROMixManyChoice()
{
    static const CScryptChoice choice = ChooseFastest(
        ImplTable().implsMany, ImplTable().nImplsMany, [](const CScryptROMixManyImpl& impl, CTimingBuffers& buf) {
            impl.pfnROMixMany(buf.vchB, buf.V());
            return impl.nLanes;
        });
    return choice;
}

ScryptROMixFn ScryptSelectedROMix()
{
    return ImplTable().impls[ScryptROMixChoice().nChosen].pfnROMix;
}

ScryptROMix2Fn ScryptSelectedROMix2()
{
    return ImplTable().impls2[ScryptROMix2Choice().nChosen].pfnROMix2;
}

const CScryptROMixManyImpl& ScryptSelectedROMixMany()
{
    return ImplTable().implsMany[ScryptROMixManyChoice().nChosen];
}

void LogScryptChoices()
{
    const CImplTable& table = ImplTable();
    const CScryptChoice& one = ScryptROMixChoice();
    const CScryptChoice& two = ScryptROMix2Choice();
    const CScryptChoice& many = ScryptROMixManyChoice();
    DebugPrintf("scrypt cores: one header %s (%.0f hashes/s), two headers %s (%.0f hashes/s), miner %s x%d (%.0f hashes/s)\n",
                table.impls[one.nChosen].pszName, one.vRates[one.nChosen], table.impls2[two.nChosen].pszName,
                two.vRates[two.nChosen], table.implsMany[many.nChosen].pszName, table.implsMany[many.nChosen].nLanes,
                many.vRates[many.nChosen]);
}
