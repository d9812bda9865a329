#pragma once
// Nonce search for the fixture tools: every core, two nonces per scrypt call.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "core/bignum.h"
#include "keys/scrypt.h"

namespace tools {

// Searches nonces until the block's scrypt hash meets its bits, then sets the smallest nonce
// found before every thread stopped. False when no 32-bit nonce meets them.
inline bool MineBlock(CBlock& block) {
    const uint256 hashTarget = CBigNum().SetCompactBits(block.nBits).ToUint256();
    const auto header = block.GetHeaderBytes();
    const unsigned int nThreads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> fFound{false};
    std::atomic<uint64_t> nFoundNonce{~0ull};
    std::vector<std::thread> vThreads;
    for (unsigned int t = 0; t < nThreads; t++) {
        vThreads.emplace_back([&, t] {
            std::vector<unsigned char> vScratch(SCRYPT_SCRATCHPAD_2WAY_SIZE);
            auto header0 = header;
            auto header1 = header;
            // Threads interleaved by pairs of nonces.
            for (uint64_t n = 2ull * t; n + 1 <= 0xFFFFFFFFull && !fFound.load(std::memory_order_relaxed);
                 n += 2ull * nThreads) {
                const uint32_t n0 = static_cast<uint32_t>(n), n1 = static_cast<uint32_t>(n + 1);
                std::memcpy(header0.data() + 76, &n0, 4);
                std::memcpy(header1.data() + 76, &n1, 4);
                uint256 hash0, hash1;
                ScryptHashScratch2Way(header0.data(), header1.data(), hash0, hash1, vScratch.data());
                uint64_t nHit = ~0ull;
                if (hash0 <= hashTarget)
                    nHit = n0;
                else if (hash1 <= hashTarget)
                    nHit = n1;
                if (nHit != ~0ull) {
                    uint64_t nPrev = nFoundNonce.load();
                    while (nHit < nPrev && !nFoundNonce.compare_exchange_weak(nPrev, nHit)) {
                    }
                    fFound = true;
                }
            }
        });
    }
    for (std::thread& thread : vThreads) thread.join();
    if (!fFound) return false;
    block.nNonce = static_cast<uint32_t>(nFoundNonce.load());
    return true;
}

}  // namespace tools
