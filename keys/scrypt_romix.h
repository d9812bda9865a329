#pragma once
// The memory-hard core of the proof-of-work hash: scrypt's ROMix with salsa20/8 BlockMix for
// N = 1024, r = 1. Several implementations of the same function exist (a portable one and SIMD
// ones chosen by what the CPU offers); scrypt.h is the interface the rest of the node uses, this
// header is for it and for the tests that hold the implementations against each other.

#include <cstddef>
#include <vector>

// Entries of 128 bytes, 1024 of them: the scratchpad the core works in.
inline constexpr size_t SCRYPT_ROMIX_V_SIZE = 1024 * 128;

// Runs ROMix on the 128-byte block pB (32 little-endian words), in place. pV is the scratchpad:
// SCRYPT_ROMIX_V_SIZE bytes starting on a 64-byte boundary; its contents on entry don't matter
// and are left as the mixing wrote them.
using ScryptROMixFn = void (*)(unsigned char* pB, void* pV);

struct CScryptROMixImpl {
    const char* pszName;
    ScryptROMixFn pfnROMix;
};

// The plain C++ implementation; runs anywhere and is the reference for the others.
void ScryptROMixPortable(unsigned char* pB, void* pV);

// The implementations this CPU can run, the portable one first and the fastest last; nImpls
// receives their count. The table lives for the run.
const CScryptROMixImpl* ScryptROMixImpls(size_t& nImpls);

// The fastest implementation for this CPU: every one is timed once at first use (a few
// milliseconds on the calling thread).
ScryptROMixFn ScryptSelectedROMix();

// Two independent blocks at once, pV being 2 * SCRYPT_ROMIX_V_SIZE bytes on a 64-byte boundary.
// Where the CPU has 256-bit registers the two share every instruction, for nearly twice the
// hashes per second of the one-block core on the same thread.
using ScryptROMix2Fn = void (*)(unsigned char* pB0, unsigned char* pB1, void* pV);

struct CScryptROMix2Impl {
    const char* pszName;
    ScryptROMix2Fn pfnROMix2;
};

// As ScryptROMixImpls for the two-block form; the first entry runs the one-block core twice.
const CScryptROMix2Impl* ScryptROMix2Impls(size_t& nImpls);

// The fastest two-block implementation for this CPU, chosen by timing as ScryptSelectedROMix.
ScryptROMix2Fn ScryptSelectedROMix2();

// Many independent blocks at once, for the miner's nonce search: pB holds nLanes blocks of 128
// bytes one after the other, each mixed in place; pV is nLanes * SCRYPT_ROMIX_V_SIZE bytes on a
// 64-byte boundary. Word by word across the lanes, so a thread keeps nLanes hashes in flight.
using ScryptROMixManyFn = void (*)(unsigned char* pB, void* pV);
inline constexpr int SCRYPT_ROMIX_MAX_LANES = 16;

struct CScryptROMixManyImpl {
    const char* pszName;
    int nLanes;
    ScryptROMixManyFn pfnROMixMany;
};

// The many-lane implementations this CPU can run (several lane counts per instruction set).
const CScryptROMixManyImpl* ScryptROMixManyImpls(size_t& nImpls);

// The many-lane implementation with the most hashes per second here, chosen by timing at first
// use (some tens of milliseconds).
const CScryptROMixManyImpl& ScryptSelectedROMixMany();

// What a choice measured: hashes per second of every implementation in table order, and the
// index of the one chosen.
struct CScryptChoice {
    std::vector<double> vRates;
    size_t nChosen = 0;
};
const CScryptChoice& ScryptROMixChoice();
const CScryptChoice& ScryptROMix2Choice();
const CScryptChoice& ScryptROMixManyChoice();

// Makes all three choices if they aren't made yet and logs them in one line; start-up calls it
// once, so the choice is in the log before the first block is checked.
void LogScryptChoices();
