/*
 * Hands out block headers to outside miners and takes back solved ones. A request goes through
 * NextWork, which picks or builds a block, gives it a new merkle root and records that root;
 * MakeWorkBuffers then writes it as hex. A submission is turned back into serialized order,
 * matched by its merkle root, and put together again on the recorded block before CheckMinedBlock
 * judges it. Since one block serves many units of work, the coinbase script saved with each root
 * is what makes an older unit submittable.
 */
#include "rpc/rpcwork.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/download.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/streams.h"
#include "core/sync.h"
#include "net/peerlist.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

namespace {

// A memory-pool change reaches handed-out work at most this often.
constexpr int64_t nWorkRefreshSeconds = 60;
// Two 64-byte SHA-256 input blocks: the 80-byte header and 48 bytes after it, which DecodeWorkData
// cuts off again.
constexpr size_t nWorkDataSize = 128;

// Two separate sources, so a root handed out by one command is not found by the other. Both stay
// null until the first use.
std::unique_ptr<CWorkSource> pWorkSource;    // getwork's
std::unique_ptr<CWorkSource> pWorkSourceEx;  // getworkex's

// The wallet is looked up only when the source is made; later calls keep using that one until
// ResetWorkSources.
CWorkSource& SourceOf(std::unique_ptr<CWorkSource>& psource) {
    if (!psource) psource = std::make_unique<CWorkSource>(&GetMainWallet());
    return *psource;
}

// The submitted "data" as the serialized header; -8 unless it is exactly 128 bytes.
std::vector<unsigned char> DecodeWorkData(const std::vector<unsigned char>& vchData) {
    // Checked before the resize below, which would otherwise fill a short input up with zeros and
    // pass it on as a header.
    if (vchData.size() != nWorkDataSize) throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter");
    std::vector<unsigned char> vchHeader = vchData;
    ReverseWordBytes(vchHeader);
    vchHeader.resize(CBlock::HEADER_SIZE);
    return vchHeader;
}

// The fixed-size span does not check the length itself: the vector must hold at least 80 bytes, as
// DecodeWorkData's result does, and must outlive the span.
std::span<const unsigned char, CBlock::HEADER_SIZE> HeaderSpan(const std::vector<unsigned char>& vchHeader) {
    return std::span<const unsigned char, CBlock::HEADER_SIZE>(vchHeader.data(), CBlock::HEADER_SIZE);
}

}  // namespace

void RequireWorkReady(const std::string& strNotConnected) {
    {
        // Held for the peer test only and released before the download test.
        LOCK(cs_vNodes);
        if (vNodes.empty()) throw MakeRPCError(RPCERR_NOT_CONNECTED, strNotConnected);
    }
    if (IsDownloadingBlocks()) throw MakeRPCError(RPCERR_DOWNLOADING, "Tarmelon is downloading blocks...");
}

CBlock& CWorkSource::NextWork(bool fRefreshBits) {
    const CBlockIndexEntry* pindexPrev = pindexTip;
    // Compares entry pointers, so a switch to another block at the same height counts as a move
    // too. On the first call pindexBase is null, which also counts.
    const bool fTipMoved = pindexPrev != pindexBase;
    // A memory-pool change alone waits for the age limit: at 60 seconds the current block is still
    // reused, at 61 a new one is made.
    if (fTipMoved || !pblockCurrent ||
        (nUpdateCounter != nUpdateCounterSeen && GetUnixTime() - nCreated > nWorkRefreshSeconds)) {
        if (fTipMoved) {
            // The entries point into the blocks, so both containers are emptied together. After a
            // mere pool change neither is, and work on the earlier blocks can still be submitted.
            mapBlocksByRoot.clear();
            vBlocks.clear();
        }
        nUpdateCounterSeen = nUpdateCounter;
        pindexBase = pindexPrev;
        nCreated = GetUnixTime();
        // Cleared before the attempt: if no block can be made, the throw leaves null here, and the
        // next call tries again instead of using an old or freed block.
        pblockCurrent = nullptr;
        std::unique_ptr<CBlock> pblock = CreateNewBlock(reserveKey);
        if (!pblock) throw MakeRPCError(RPCERR_OUT_OF_MEMORY, "Out of memory");
        pblockCurrent = pblock.get();
        // Moving the owner does not move the block, so pblockCurrent and the pointers in the map
        // stay valid as the vector grows.
        vBlocks.push_back(std::move(pblock));
    }

    CBlock& block = *pblockCurrent;
    if (fRefreshBits)
        RefreshBlockTime(block, pindexBase);
    else
        block.nTime = static_cast<uint32_t>(std::max(pindexBase->GetMedianTimePast() + 1, GetNetworkTime()));
    block.nNonce = 0;
    // Changes the coinbase script and so the merkle root, which gives each request its own search
    // space even when the block is reused.
    AdvanceExtraNonce(block, pindexBase, nCoinbaseNonce);
    // The script is stored as a copy because the next call overwrites the one in the block.
    mapBlocksByRoot[block.hashMerkleRoot] = {&block, block.vtx[0].vin[0].scriptSig};
    return block;
}

const CWorkSource::CHandedOut* CWorkSource::FindHandedOut(
    std::span<const unsigned char, CBlock::HEADER_SIZE> header) const {
    uint256 hashMerkleRoot;
    // The root follows the 4-byte version and the 32-byte previous block hash, hence offset 36.
    std::memcpy(hashMerkleRoot.begin(), header.data() + 36, 32);
    const auto it = mapBlocksByRoot.find(hashMerkleRoot);
    return it == mapBlocksByRoot.end() ? nullptr : &it->second;
}

void TakeTimeAndNonce(CBlock& block, std::span<const unsigned char, CBlock::HEADER_SIZE> header) {
    // Bytes 72 to 75, the bits, are skipped, so the block keeps its own target whatever the
    // submission says.
    CDataStream ssTime(reinterpret_cast<const char*>(header.data()) + 68, reinterpret_cast<const char*>(header.data()) + 72,
                       SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CDataStream ssNonce(reinterpret_cast<const char*>(header.data()) + 76, reinterpret_cast<const char*>(header.data()) + 80,
                        SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ssTime >> block.nTime;
    ssNonce >> block.nNonce;
}

CWorkBuffers MakeWorkBuffers(const CBlock& block) {
    unsigned char midstate[32], data[nWorkDataSize], hash1[64];
    PrepareWorkBuffers(block, midstate, data, hash1);
    const uint256 hashTarget = CBigNum().SetCompactBits(block.nBits).ToUint256();
    return {HexEncode(midstate), HexEncode(data), HexEncode(hash1), HexEncode(hashTarget)};
}

void ReverseWordBytes(std::span<unsigned char> vch) {
    // Applying it twice restores the input, so the same step serves to undo the layout: 01 02 03
    // 04 becomes 04 03 02 01. A tail shorter than four bytes is left alone.
    for (size_t i = 0; i + 4 <= vch.size(); i += 4) std::reverse(vch.begin() + i, vch.begin() + i + 4);
}

void ResetWorkSources() {
    pWorkSource.reset();
    pWorkSourceEx.reset();
}

CJsonValue getwork(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getwork [data]\n"
            "If [data] is not specified, returns formatted hash data to work on:\n"
            "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
            "  \"data\" : block data\n"
            "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
            "  \"target\" : little endian hash target\n"
            "If [data] is specified, tries to solve the block and returns true if it was successful.");
    // Applies to submissions as well as requests: a solved header is refused with an error while
    // there is no peer or blocks are downloading.
    RequireWorkReady();
    CWorkSource& source = SourceOf(pWorkSource);

    if (params.empty()) {
        const CWorkBuffers work = MakeWorkBuffers(source.NextWork(true));
        CJsonObject result;
        result.push_back("midstate", work.strMidstate);
        result.push_back("data", work.strData);
        result.push_back("hash1", work.strHash1);
        result.push_back("target", work.strTarget);
        result.push_back("algorithm", "scrypt:1024,1,1");
        return result;
    }

    const std::vector<unsigned char> vchHeader = DecodeWorkData(HexDecode(params[0].GetStr()));
    const CWorkSource::CHandedOut* pwork = source.FindHandedOut(HeaderSpan(vchHeader));
    // An unknown root, such as one from before the tip changed, is answered with false, not an
    // error.
    if (!pwork) return false;
    CBlock& block = *pwork->pblock;
    TakeTimeAndNonce(block, HeaderSpan(vchHeader));
    // Later requests may have advanced the script in the shared block. If roots A and B were
    // handed out in turn, the block holds B's script; a solution for A needs A's script back
    // before the root is recomputed.
    block.vtx[0].vin[0].scriptSig = pwork->scriptSig;
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return CheckMinedBlock(block, GetMainWallet(), source.ReserveKey());
}

CJsonValue getworkex(const CJsonArray& params, bool fHelp) {
    DebugPrintf(">>> In getworkex ....\n");
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getworkex [data, coinbase]\n"
            "If [data, coinbase] is not specified, returns extended work data.\n");
    RequireWorkReady("Tarmelon is not connected!!!");
    CWorkSource& source = SourceOf(pWorkSourceEx);

    if (params.empty()) {
        // Only the time is refreshed here, not the bits. The buffers, the coinbase and the branch
        // below are all taken from this one state of the block, so they agree with each other.
        CBlock& block = source.NextWork(false);
        const CWorkBuffers work = MakeWorkBuffers(block);
        CDataStream ssCoinbase(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        ssCoinbase << block.vtx[0];
        // The hashes that lead from the coinbase up to the root, letting a miner change the
        // coinbase and work out the new root alone. For a block with no other transaction the list
        // is empty.
        const std::vector<uint256> vBranch = block.MerkleBranchOf(0);

        DebugPrintf("DEBUG: merkle size %i\n", static_cast<int>(vBranch.size()));
        CJsonArray merkle;
        for (const uint256& hash : vBranch) {
            DebugPrintf("%s\n", hash.ToHex().c_str());
            merkle.push_back(HexEncode(hash));
        }
        CJsonObject result;
        result.push_back("data", work.strData);
        result.push_back("target", work.strTarget);
        result.push_back("coinbase", HexEncode(ssCoinbase));
        result.push_back("merkle", std::move(merkle));
        return result;
    }

    const std::vector<unsigned char> vchData = HexDecode(params[0].GetStr());
    const std::vector<unsigned char> vchCoinbase =
        params.size() > 1 ? HexDecode(params[1].GetStr()) : std::vector<unsigned char>();
    const std::vector<unsigned char> vchHeader = DecodeWorkData(vchData);

    // Looked up by the root inside "data", even when a coinbase is given, so that root must be one
    // handed out by getworkex.
    const CWorkSource::CHandedOut* pwork = source.FindHandedOut(HeaderSpan(vchHeader));
    if (!pwork) return false;
    // A caller's coinbase is decoded on its own first: one that ends early or has no input must
    // not reach the block, whose first input script every later request rewrites.
    CTransaction txCoinbase;
    if (!vchCoinbase.empty()) {
        CDataStream ssCoinbase(vchCoinbase, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        ssCoinbase >> txCoinbase;
        if (txCoinbase.vin.empty()) return false;
    }
    CBlock& block = *pwork->pblock;
    TakeTimeAndNonce(block, HeaderSpan(vchHeader));
    if (vchCoinbase.empty())
        block.vtx[0].vin[0].scriptSig = pwork->scriptSig;
    else
        block.vtx[0] = std::move(txCoinbase);
    // Needed on both paths, since the coinbase has just been replaced or given its saved script,
    // and the header must commit to it.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    return CheckMinedBlock(block, GetMainWallet(), source.ReserveKey());
}
