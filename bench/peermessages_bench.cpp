// The answers a node builds for peers that catch up from it ("getheaders" of 2,000 headers,
// "getblocks" of 500 announcements) and a large block arriving in a "block" message.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "bench/benchdatadir.h"
#include "chain/accept.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/params.h"
#include "chain/startup.h"
#include "core/globals.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "net/messages.h"
#include "net/p2phandlers.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "storage/dbenv.h"
#include "tests/support/chain/teststate.h"

namespace {

// A best chain of nBlocks entries above a genesis entry, in memory only, installed as the chain
// state while the object lives.
class CBenchChain {
public:
    explicit CBenchChain(int nBlocks) {
        vEntries.resize(static_cast<size_t>(nBlocks) + 1);
        for (int i = 0; i <= nBlocks; i++) {
            CBlockIndexEntry& entry = vEntries[i];
            entry.pprev = i > 0 ? &vEntries[i - 1] : nullptr;
            entry.nChainHeight = i;
            entry.nTime = 1'350'000'000 + 60 * static_cast<uint32_t>(i);
            entry.nBits = nPowLimitCompact;
            entry.pBlockHash = &mapBlockIndex.emplace(uint256(static_cast<uint64_t>(i) + 1) << 128, &entry).first->first;
            if (i > 0) vEntries[i - 1].pnextMain = &entry;
        }
        pindexGenesis = &vEntries.front();
        hashGenesisBlock = pindexGenesis->GetBlockHash();
        pindexTip = &vEntries.back();
        hashBestChain = pindexTip->GetBlockHash();
        nBestHeight = nBlocks;
    }
    // The entries are this object's: the index only forgets them.
    ~CBenchChain() {
        mapBlockIndex.clear();
        pindexGenesis = nullptr;
        pindexTip = nullptr;
        hashBestChain = uint256();
        nBestHeight = -1;
    }
    CBenchChain(const CBenchChain&) = delete;
    CBenchChain& operator=(const CBenchChain&) = delete;

private:
    std::deque<CBlockIndexEntry> vEntries;
};

// A peer at the genesis block asks a node 2,500 blocks ahead; fnCountAndClear tells how many
// items the answer holds and takes them away.
template <typename F>
void RunChainWalkReply(benchmark::State& state, MessageHandler fnHandler, const char* pszCommand, size_t nItems,
                       F fnCountAndClear) {
    CBenchChain chain(2500);
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "", true);
    peer.nVersion = NETWORK_PROTOCOL_VERSION;
    CDataStream vRequest(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CChainLocator locator;
    locator.vBlockHashes.push_back(hashGenesisBlock);
    vRequest << locator << uint256();
    LOCK(cs_main);
    for (auto _ : state) {
        CDataStream vRecv(vRequest);
        bool fSkipTail = false;
        fnHandler(&peer, pszCommand, vRecv, fSkipTail);
        if (fnCountAndClear(peer) != nItems) state.SkipWithError("an answer of the wrong size");
    }
    state.SetItemsProcessed(static_cast<int64_t>(nItems) * static_cast<int64_t>(state.iterations()));
}

// The "headers" answer: 2,000 headers of 81 bytes queued.
void BM_GetHeadersReply2000(benchmark::State& state) {
    RunChainWalkReply(state, ProcessGetHeadersMessage, "getheaders", 2000, [](CPeer& peer) {
        const size_t nHeaders = (peer.vSend.size() - 24 - 3) / 81;
        peer.vSend.clear();
        return nHeaders;
    });
}
BENCHMARK(BM_GetHeadersReply2000)->Unit(benchmark::kMicrosecond);

// The "getblocks" answer: 500 announcements queued.
void BM_GetBlocksReply500(benchmark::State& state) {
    RunChainWalkReply(state, ProcessGetBlocksMessage, "getblocks", 500, [](CPeer& peer) {
        const size_t nItems = peer.vInvToSend.size();
        peer.vInvToSend.clear();
        return nItems;
    });
}
BENCHMARK(BM_GetBlocksReply500)->Unit(benchmark::kMicrosecond);

// The block of 1,000 transactions that tools/mkchain mined on the main genesis block, as the
// payload of a "block" message.
bool ReadBenchBlockPayload(CDataStream& vPayload) {
    const boost::filesystem::path path =
        boost::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/chains/bench-1000tx.dat";
    CAutoFile file(std::fopen(path.string().c_str(), "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    if (file.IsNull()) return false;
    CBlock block;
    try {
        unsigned char vchPrefix[8];
        file >> vchPrefix >> block;
    } catch (const std::exception&) {
        return false;
    }
    if (block.vtx.size() != 1000) return false;
    vPayload << block;
    return true;
}

// A "block" message of 1,000 transactions from a peer, handled by a node holding the genesis
// block: read from the wire, checked, stored and indexed. Its transactions spend outputs that
// exist nowhere, so the connection that follows refuses it (as it would a peer's bad block after
// the same work).
void BM_BlockMessage1000Tx(benchmark::State& state) {
    CDataStream vPayload(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    if (!ReadBenchBlockPayload(vPayload)) {
        state.SkipWithError("tests/data/chains/bench-1000tx.dat missing or damaged");
        return;
    }
    SelectNetworkParams(false);
    CPeer peer(platform::INVALID_SOCKET, CPeerAddress(), "", true);
    peer.nVersion = NETWORK_PROTOCOL_VERSION;
    for (auto _ : state) {
        state.PauseTiming();
        {
            benchutil::CBenchDataDir dir;
            if (!LoadBlockIndex(true)) {
                state.SkipWithError("start-up failed");
                break;
            }
            CDataStream vRecv(vPayload);
            state.ResumeTiming();
            {
                LOCK(cs_main);
                bool fSkipTail = false;
                ProcessBlockMessage(&peer, "block", vRecv, fSkipTail);
            }
            state.PauseTiming();
            if (mapBlockIndex.size() != 2) state.SkipWithError("the block was not indexed");
            state.counters["tip_height"] = nBestHeight;
            teststate::ForgetChainState();
            dbEnvironment.Close();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(1000 * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockMessage1000Tx)->Unit(benchmark::kMillisecond);

}  // namespace
