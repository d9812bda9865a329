/*
 * Answers four queries about the chain and the memory pool from the node's globals: nBestHeight,
 * hashBestChain, mapBlockIndex and mempool. Every handler first throws its usage text when help is
 * asked for or the parameter count is wrong, then builds a JSON value; other failures leave as
 * exceptions too. A block query goes from hash text to index entry to the block on disk, and
 * BlockToJSON then joins entry and block into one object.
 */
#include "rpc/rpcchain.h"

#include <stdexcept>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/merkletx.h"
#include "core/serialize.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"

CJsonObject BlockToJSON(CBlock& block, const CBlockIndexEntry& entry) {
    // Depth is worked out through the coinbase: once linked to this block, its confirmations are
    // those of the block. at() throws for a block without transactions.
    CMerkleBranchTx txGen(block.vtx.at(0));
    txGen.SetMerkleBranch(&block);

    CJsonObject result;
    result.push_back("hash", block.GetHash().ToHex());
    result.push_back("confirmations", txGen.GetConfirmations());
    result.push_back("size", CBlock::HEADER_SIZE + GetSerializedSize(block.vtx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION));
    result.push_back("height", entry.nChainHeight);
    result.push_back("version", block.nVersion);
    result.push_back("merkleroot", block.hashMerkleRoot.ToHex());
    CJsonArray txs;
    txs.reserve(block.vtx.size());
    for (const CTransaction& tx : block.vtx) txs.push_back(tx.GetId().ToHex());
    result.push_back("tx", std::move(txs));
    result.push_back("time", block.nTime);
    result.push_back("nonce", block.nNonce);
    result.push_back("bits", BitsToHex(block.nBits));
    result.push_back("difficulty", GetDifficulty(&entry));
    if (entry.pprev) result.push_back("previousblockhash", entry.pprev->GetBlockHash().ToHex());
    if (entry.pnextMain) result.push_back("nextblockhash", entry.pnextMain->GetBlockHash().ToHex());
    return result;
}

CJsonValue getblockcount(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error("getblockcount\nReturns the number of blocks in the longest block chain.");
    return nBestHeight;
}

CJsonValue getblockhash(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("getblockhash <index>\nReturns hash of block in best-block-chain at <index>.");
    const int nHeight = params[0].GetInt();
    if (nHeight < 0 || nHeight > nBestHeight) throw std::runtime_error("Block number out of range.");

    // Walks back from the tip, so low heights take the most steps: with the tip at 45, height 43
    // takes two. The range check above ensures that the walk stops at an entry and doesn't run
    // past genesis, whose pprev is null.
    const CBlockIndexEntry* pindex = mapBlockIndex.at(hashBestChain);
    while (pindex->nChainHeight > nHeight) pindex = pindex->pprev;
    return pindex->GetBlockHash().ToHex();
}

CJsonValue getblock(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("getblock <hash>\nReturns details of a block with given block-hash.");
    const uint256 hash = uint256::FromHex(params[0].GetStr());
    // Malformed hash text has no error of its own: it reads as some value that the index lacks and
    // ends here.
    const auto it = mapBlockIndex.find(hash);
    if (it == mapBlockIndex.end()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Block not found");

    // A stored block that can't be read back (file gone or damaged) is reported as such rather
    // than described from an empty or half-read block.
    CBlock block;
    if (!block.ReadFromDisk(it->second) || block.vtx.empty()) throw std::runtime_error("Can't read block from disk");
    return BlockToJSON(block, *it->second);
}

CJsonValue getrawmempool(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error("getrawmempool\nReturns all transaction ids in memory pool.");
    std::vector<uint256> vtxid;
    mempool.ListTxHashes(vtxid);
    CJsonArray result;
    result.reserve(vtxid.size());
    for (const uint256& hash : vtxid) result.push_back(hash.ToHex());
    return result;
}
