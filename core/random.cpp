#include "core/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/cleanse.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/sync.h"
#include "core/uint256.h"
#include "platform/entropy.h"

namespace {

// Bounds the work of one snapshot; the performance data of a busy machine fills it easily.
constexpr size_t PERFORMANCE_DATA_BYTES = 250000;
constexpr int64_t PERFORMANCE_DATA_INTERVAL = 600;

std::atomic<int64_t> nLastPerformanceDataSeed{0};

// One recursive mutex per lock slot of the library, in an array from the library's allocator.
CRecursiveMutex** ppmutexOpenSSL = nullptr;

void GetStrongRandBytes(unsigned char* pch, int n) {
    if (RAND_bytes(pch, n) != 1) {
        MemoryCleanse(pch, static_cast<size_t>(n));
        throw std::runtime_error("GetStrongRandBytes() : RAND_bytes failed");
    }
}

// Prepares the library before main() and undoes it at process exit.
class CCryptoInit {
public:
    CCryptoInit() {
        ppmutexOpenSSL = static_cast<CRecursiveMutex**>(
            OPENSSL_malloc(CRYPTO_num_locks() * sizeof(CRecursiveMutex*)));
        for (int i = 0; i < CRYPTO_num_locks(); i++) ppmutexOpenSSL[i] = new CRecursiveMutex;
        CRYPTO_set_locking_callback(CryptoLockCallback);
        // In place of a screen snapshot: the library's own seeding from the operating system.
        RAND_poll();
        RandAddCounterSeed();
    }

    ~CCryptoInit() {
        CRYPTO_set_locking_callback(nullptr);
        for (int i = 0; i < CRYPTO_num_locks(); i++) delete ppmutexOpenSSL[i];
        OPENSSL_free(ppmutexOpenSSL);
        ppmutexOpenSSL = nullptr;
    }

    CCryptoInit(const CCryptoInit&) = delete;
    CCryptoInit& operator=(const CCryptoInit&) = delete;
};

CCryptoInit cryptoInit;

}  // namespace

void CryptoLockCallback(int nMode, int nSlot, const char* pszFile, int nLine) {
    if (nMode & CRYPTO_LOCK)
        ppmutexOpenSSL[nSlot]->lock();
    else
        ppmutexOpenSSL[nSlot]->unlock();
}

void RandAddCounterSeed() {
    const int64_t nCounter = platform::GetPerformanceCounter();
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
}

void RandAddSeed() {
    RandAddCounterSeed();

    const int64_t nNow = GetUnixTime();
    if (nNow < nLastPerformanceDataSeed.load() + PERFORMANCE_DATA_INTERVAL) return;
    // Set before reading, so that a failed read also waits for the next interval.
    nLastPerformanceDataSeed.store(nNow);

    std::vector<unsigned char> vchData(PERFORMANCE_DATA_BYTES, 0);
    const size_t nFilled = platform::ReadPerformanceData(vchData);
    if (nFilled == 0) return;
    RAND_add(vchData.data(), static_cast<int>(nFilled), nFilled / 100.0);
    MemoryCleanse(vchData.data(), nFilled);
    DebugPrintf("RandAddSeed() %d bytes\n", static_cast<int>(nFilled));
}

int64_t GetLastPerformanceDataSeedTime() { return nLastPerformanceDataSeed.load(); }

uint64_t GetRandomBelow(uint64_t nBound) {
    if (nBound == 0) return 0;
    const uint64_t nLimit = (UINT64_MAX / nBound) * nBound;
    uint64_t nRand;
    do {
        unsigned char pch[8];
        GetStrongRandBytes(pch, sizeof(pch));
        nRand = 0;
        for (int i = 7; i >= 0; i--) nRand = (nRand << 8) | pch[i];  // little-endian
    } while (nRand >= nLimit);
    return nRand % nBound;
}

int GetRandomIntBelow(int nBound) {
    if (nBound <= 0) return 0;
    return static_cast<int>(GetRandomBelow(static_cast<uint64_t>(nBound)));
}

uint256 GetRandomHash() {
    uint256 hash;
    GetStrongRandBytes(hash.begin(), 32);
    return hash;
}
