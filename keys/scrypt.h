#pragma once
// The proof-of-work hash: scrypt (RFC 7914) with N = 1024, r = 1, p = 1 over an 80-byte block
// header, giving 32 bytes. Block and transaction identities stay double SHA-256; this hash is only
// compared with the proof-of-work target. Safe to call from any number of threads at once.

#include <cstddef>

class uint256;

// Bytes of scratchpad a caller hands to the scratchpad forms: 1024 entries of 128 bytes plus room
// to round the start up to a 64-byte boundary, so any alignment will do.
inline constexpr size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

// Scratchpad of the two-header forms.
inline constexpr size_t SCRYPT_SCRATCHPAD_2WAY_SIZE = 2 * 131072 + 63;

// The hash itself: reads exactly 80 bytes at pInput, writes 32 bytes to pOutput. pScratchpad is
// at least SCRYPT_SCRATCHPAD_SIZE bytes of any alignment; its contents don't matter and are left
// overwritten. No heap use; cannot fail.
void ScryptHashBytes(const void* pInput, unsigned char* pOutput, void* pScratchpad);

// Two headers at once, each with the result ScryptHashBytes gives it: on CPUs with 256-bit
// registers both share the mixing, for nearly twice the hashes per second of a thread (a miner
// trying two nonces per call). pScratchpad: at least SCRYPT_SCRATCHPAD_2WAY_SIZE bytes, any
// alignment. The inputs may be the same bytes; the outputs must not overlap.
void ScryptHashBytes2Way(const void* pInput0, const void* pInput1, unsigned char* pOutput0,
                         unsigned char* pOutput1, void* pScratchpad);

// The miner's form: ScryptManyLanes() headers per call, chosen by timing at first use as the
// count and implementation with the most hashes per second on this CPU (1 to SCRYPT_MAX_LANES).
// pInputs holds that many 80-byte headers one after the other, pOutputs receives their 32-byte
// hashes in the same order, each exactly as ScryptHashBytes gives it. pScratchpad: at least
// ScryptManyScratchpadSize() bytes (lanes x 128 KiB), any alignment.
inline constexpr int SCRYPT_MAX_LANES = 16;
int ScryptManyLanes();
size_t ScryptManyScratchpadSize();
void ScryptHashBytesMany(const unsigned char* pInputs, unsigned char* pOutputs, void* pScratchpad);

// The forms the node calls. The 32 bytes land in the uint256 in memory order, so the first output
// byte is its least significant byte when it is compared with the target.
// ScryptHash takes its scratchpad from the calling thread's stack (about 128 KiB), so it needs a
// thread with a stack well beyond that; ScryptHashScratch is for a caller (the miner) that keeps
// one scratchpad of SCRYPT_SCRATCHPAD_SIZE bytes for many hashes.
void ScryptHash(const void* pInput, uint256& hashOutput);
uint256 ScryptHash(const void* pInput);
void ScryptHashScratch(const void* pInput, uint256& hashOutput, void* pScratchpad);
void ScryptHashScratch2Way(const void* pInput0, const void* pInput1, uint256& hashOutput0, uint256& hashOutput1,
                           void* pScratchpad);
