/*
 * Searches for block solutions on detached threads that are steered through atomics alone.
 * SetGeneration sets the flags and starts the missing threads; each runs HalvaneMiner, which takes
 * a template and alternates ScanNonceRound with UpdateHashMeter. A round ends after at most 256
 * nonces, and only between rounds does a miner look at the flags, the limit, the peers and the
 * tip, so the round's length sets how quickly it reacts. The meter is shared: miners add to one
 * counter, and whichever first finds the window old enough evaluates it.
 */
#include "chain/miner.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/download.h"
#include "chain/netiface.h"
#include "chain/reservekey.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/sync.h"
#include "core/threads.h"
#include "core/uint256.h"
#include "keys/scrypt.h"
#include "platform/thread.h"

std::atomic<bool> fGenerate{false};
std::atomic<int> nGenProcLimit{-1};
std::atomic<bool> fGenProcLimit{false};
std::atomic<double> dHashesPerSec{0.0};
std::atomic<int64_t> nHashMeterStart{0};

namespace {

// Hashes counted in the current meter window, and when the hashmeter line was last written.
std::atomic<int64_t> nHashCounter{0};
// Zero at first, so the first window evaluated writes its line at once.
std::atomic<int64_t> nHashMeterLogTime{0};
// Guards the evaluation of a window.
CRecursiveMutex cs_hashMeter;

// A rebuild is forced before the nonce could wrap.
constexpr uint32_t nNonceRebuildLimit = 0xFFFF0000;
// A memory-pool change rebuilds a template only once it is this old.
constexpr int64_t nTemplateRefreshSeconds = 60;
constexpr int64_t nMeterWindowMillis = 4000;
constexpr int64_t nMeterLogSeconds = 30 * 60;

std::atomic<int>& MinerThreads() { return GetChainNetwork().MinerThreadCount(); }

// The nonce is the last 4 of the header's 80 bytes, low byte first: 0x01020304 is stored as 04 03
// 02 01. Writing it in place leaves the other 76 bytes of the lane untouched.
void WriteNonce(unsigned char* pHeader, uint32_t nNonce) {
    pHeader[76] = static_cast<unsigned char>(nNonce);
    pHeader[77] = static_cast<unsigned char>(nNonce >> 8);
    pHeader[78] = static_cast<unsigned char>(nNonce >> 16);
    pHeader[79] = static_cast<unsigned char>(nNonce >> 24);
}

uint256 TargetOf(const CBlock& block) { return CBigNum().SetCompactBits(block.nBits).ToUint256(); }

}  // namespace

bool ScanNonceRound(CBlock& block, const uint256& hashTarget, void* pScratchpad, int64_t& nHashesDone) {
    const int nLanes = ScryptManyLanes();
    const auto header = block.GetHeaderBytes();
    unsigned char vchHeaders[SCRYPT_MAX_LANES * 80];
    unsigned char vchHashes[SCRYPT_MAX_LANES * 32];
    // Each lane gets its own full header; from here on only bytes 76 to 79 change.
    for (int l = 0; l < nLanes; l++) memcpy(vchHeaders + 80 * l, header.data(), 80);
    uint32_t nNonce = block.nNonce;
    do {
        // The lanes take the round's next nonces; lanes beyond its end repeat its last nonce and
        // are not looked at, so the round ends where a one-at-a-time search would.
        const int nInRound = std::min<int>(nLanes, 256 - static_cast<int>(nNonce & 0xff));
        // With 4 lanes and a nonce ending in 254, nInRound is 2 and the lanes hash 254, 255, 255,
        // 255; only the first two results are read.
        for (int l = 0; l < nLanes; l++) WriteNonce(vchHeaders + 80 * l, nNonce + std::min(l, nInRound - 1));
        ScryptHashBytesMany(vchHeaders, vchHashes, pScratchpad);
        for (int l = 0; l < nInRound; l++) {
            uint256 hash;
            memcpy(hash.begin(), vchHashes + 32 * l, 32);
            // Lanes are read in nonce order, so the lowest solving nonce wins even when a later
            // lane solves too. The solving nonce isn't added to nHashesDone.
            if (hash <= hashTarget) {
                block.nNonce = nNonce;
                return true;
            }
            // Unsigned, so 0xffffffff wraps to 0, whose low byte ends the round like any other
            // multiple of 256.
            ++nNonce;
            ++nHashesDone;
        }
    } while ((nNonce & 0xff) != 0);
    block.nNonce = nNonce;
    return false;
}

void UpdateHashMeter(int64_t nHashesDone) {
    int64_t nStart = nHashMeterStart.load();
    if (nStart == 0) {
        // When several miners find no window open, the exchange lets one of them set the start,
        // and only that one clears the counter.
        if (nHashMeterStart.compare_exchange_strong(nStart, GetUnixTimeMillis())) nHashCounter = 0;
    } else {
        nHashCounter += nHashesDone;
    }

    if (GetUnixTimeMillis() - nHashMeterStart.load() <= nMeterWindowMillis) return;
    // Several miners can pass the unlocked check together. The times are read again under the
    // lock, so the first one evaluates the window and the rest see its new start and leave.
    LOCK(cs_hashMeter);
    const int64_t nNowMillis = GetUnixTimeMillis();
    nStart = nHashMeterStart.load();
    // A miner that ended meanwhile closed the window; the next round opens a new one.
    if (nStart == 0 || nNowMillis - nStart <= nMeterWindowMillis) return;
    // The exchange reads and clears in one step, so hashes added at that moment go to the next
    // window instead of being lost. 8000 hashes in 5000 ms give 1600 per second.
    dHashesPerSec = 1000.0 * static_cast<double>(nHashCounter.exchange(0)) / static_cast<double>(nNowMillis - nStart);
    nHashMeterStart = nNowMillis;
    const int64_t nNow = GetUnixTime();
    if (nNow - nHashMeterLogTime.load() > nMeterLogSeconds) {
        nHashMeterLogTime = nNow;
        DebugPrintf("%s ", FormatUtcTime("%x %H:%M", nNow).c_str());
        DebugPrintf("hashmeter %3d CPUs %6.0f khash/s\n", MinerThreads().load(), dHashesPerSec.load() / 1000.0);
    }
}

void HalvaneMiner(CKeyPoolWallet* pwallet) {
    DebugPrintf("HalvaneMiner started\n");
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    SetThreadName("halvane-miner");

    CReserveKey reservekey(pwallet);
    unsigned int nExtraNonce = 0;
    // One scratchpad for every hash of the run: a lane's 128 KiB times the lanes.
    const std::unique_ptr<unsigned char[]> pScratchpad(new unsigned char[ScryptManyScratchpadSize()]);

    while (fGenerate) {
        if (fShuttingDown) return;
        while (!GetChainNetwork().HasPeers() || IsDownloadingBlocks()) {
            platform::SleepMillis(1000);
            if (fShuttingDown || !fGenerate) return;
        }

        // Counter and tip are noted before the template is built. A change during the build then
        // differs from these values and triggers a rebuild; noted afterwards, it would be missed.
        const unsigned int nUpdateCounterLast = nUpdateCounter;
        const CBlockIndexEntry* pindexPrev = pindexTip;

        std::unique_ptr<CBlock> pblock = CreateNewBlock(reservekey);
        AdvanceExtraNonce(*pblock, pindexPrev, nExtraNonce);
        DebugPrintf("Running HalvaneMiner with %d transactions in block\n", static_cast<int>(pblock->vtx.size()));

        const int64_t nStart = GetUnixTime();
        uint256 hashTarget = TargetOf(*pblock);
        for (;;) {
            int64_t nHashesDone = 0;
            if (ScanNonceRound(*pblock, hashTarget, pScratchpad.get(), nHashesDone)) {
                // Raising the priority again is best effort: an unprivileged thread on Linux may
                // lower its priority but not raise it.
                platform::SetCurrentThreadPriority(platform::ThreadPriority::Normal);
                // If the solved block becomes the tip, the comparison with pindexPrev below ends
                // work on this template.
                CheckMinedBlock(*pblock, *pwallet, reservekey);
                platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
            }
            // Comes before the exit checks so that a miner's last round is counted too.
            UpdateHashMeter(nHashesDone);

            if (fShuttingDown || !fGenerate) return;
            if (fGenProcLimit && MinerThreads().load() > nGenProcLimit.load()) return;

            if (!GetChainNetwork().HasPeers()) break;
            // The limit leaves 65536 nonces before the wrap and a round uses at most 256, so
            // checking once per round is enough.
            if (pblock->nNonce >= nNonceRebuildLimit) break;
            if (nUpdateCounter != nUpdateCounterLast && GetUnixTime() - nStart > nTemplateRefreshSeconds) break;
            if (pindexTip != pindexPrev) break;

            RefreshBlockTime(*pblock, pindexPrev);
            // On the test network the required bits can depend on the block's time, so the target
            // is worked out again after the time has moved.
            if (fTestNet) hashTarget = TargetOf(*pblock);
        }
    }
}

void ThreadHalvaneMiner(void* parg) {
    auto* pwallet = static_cast<CKeyPoolWallet*>(parg);
    std::atomic<int>& nThreads = MinerThreads();
    try {
        HalvaneMiner(pwallet);
        --nThreads;
    } catch (const std::exception& e) {
        // Must precede the rethrow, which leaves the function: a count never given back would keep
        // the shutdown waiting for this miner.
        --nThreads;
        ReportExceptionAndRethrow(&e, "ThreadHalvaneMiner()");
    } catch (...) {
        --nThreads;
        ReportExceptionAndRethrow(nullptr, "ThreadHalvaneMiner()");
    }
    // Closes the window because its hashes came from one miner more than remain; the next round of
    // another miner opens a fresh one.
    nHashMeterStart = 0;
    const int nRemaining = nThreads.load();
    if (nRemaining == 0) dHashesPerSec = 0;
    DebugPrintf("ThreadHalvaneMiner exiting, %d threads remaining\n", nRemaining);
}

void SetGeneration(bool fGenerateIn, CKeyPoolWallet* pwallet) {
    fGenerate = fGenerateIn;
    const int64_t nLimit = GetIntOption("-genproclimit", -1);
    // Clamped before narrowing: 4294967296 would otherwise turn into 0 and switch mining off,
    // whereas now it becomes INT_MAX.
    nGenProcLimit = static_cast<int>(std::clamp<int64_t>(nLimit, INT_MIN, INT_MAX));
    if (nGenProcLimit == 0) fGenerate = false;
    fGenProcLimit = nGenProcLimit != -1;

    // Tests the argument, not fGenerate: with a limit of 0 the code goes on, logs its figures and
    // starts nothing.
    if (!fGenerateIn) return;
    int nProcessors = static_cast<int>(boost::thread::hardware_concurrency());
    DebugPrintf("%d processors\n", nProcessors);
    // hardware_concurrency returns 0 when the count can't be determined.
    if (nProcessors < 1) nProcessors = 1;
    if (fGenProcLimit && nGenProcLimit < nProcessors) nProcessors = nGenProcLimit;

    std::atomic<int>& nThreads = MinerThreads();
    // 8 processors with 2 miners running give 6. A limit of 1 with 2 running gives -1, so the loop
    // below doesn't run and the surplus miner ends by itself.
    const int nAddThreads = nProcessors - nThreads.load();
    DebugPrintf("Starting %d HalvaneMiner threads\n", nAddThreads);
    // Without a wallet there is no key to pay a coinbase to.
    if (!pwallet) return;
    for (int i = 0; i < nAddThreads; i++) {
        // Counted before creation: a thread that ended at once could otherwise lower the count
        // before it was raised. A failed creation takes the slot back.
        ++nThreads;
        if (!CreateDetachedThread(ThreadHalvaneMiner, pwallet)) {
            --nThreads;
            DebugPrintf("Error: CreateThread(ThreadHalvaneMiner) failed\n");
        }
        platform::SleepMillis(10);
    }
}
