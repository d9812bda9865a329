#pragma once
// The node's randomness, all of it from OpenSSL's generator: keys and salts, nonces, temporary
// names, the address manager's choices, the random-depth prologue of the network threads.
//
// A static CCryptoInit prepares the library before the program proper runs. OpenSSL 3 locks its
// own internals and seeds itself from the operating system; the lock slots and the callback are
// kept (the library asks for one slot and ignores the callback), so nothing relies on them.
// Every function here may be called from any thread.

#include <cstdint>

class uint256;

// Locks (mode with CRYPTO_LOCK) or unlocks the recursive mutex of lock slot nSlot. The library's
// locking callback; file and line are not used.
void CryptoLockCallback(int nMode, int nSlot, const char* pszFile, int nLine);

// Adds the 8 bytes of the platform's performance counter to the generator (1.5 bytes credited).
void RandAddCounterSeed();

// RandAddCounterSeed, and at most once per 600 seconds of GetUnixTime also a snapshot of the
// platform's performance data (about 1 byte credited per 100), wiped afterwards and logged as
// "RandAddSeed() %d bytes\n". The first call of the run always takes the snapshot.
void RandAddSeed();

// GetUnixTime of the last performance-data snapshot (taken or attempted); 0 before the first.
int64_t GetLastPerformanceDataSeedTime();

// Uniform in [0, nBound); 0 for nBound 0, without touching the generator. Draws that would bias
// the result (at or above the largest multiple of nBound) are drawn again.
// Throws std::runtime_error when the generator fails: a predictable number is never returned.
uint64_t GetRandomBelow(uint64_t nBound);

// Uniform in [0, nBound) by GetRandomBelow; 0 for a bound of 0 or below.
int GetRandomIntBelow(int nBound);

// 256 random bits. Throws std::runtime_error when the generator fails.
uint256 GetRandomHash();
