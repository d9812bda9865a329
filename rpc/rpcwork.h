#pragma once
// Work for outside mining programs: getwork hands out block headers in the layout of a SHA-256
// computation and takes them back solved; getworkex adds the coinbase and its merkle branch and
// takes a coinbase of the caller's. Each command keeps its own CWorkSource for the life of the
// process; getblocktemplate (rpc/rpctemplate.h) shares their readiness test.
//
// Everything here runs under cs_main and the main wallet's cs_wallet, held by the dispatcher.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/reservekey.h"
#include "core/uint256.h"
#include "keys/script.h"

class CBlockIndexEntry;

// Throws MakeRPCError(RPCERR_NOT_CONNECTED, strNotConnected) while no peer is connected (takes
// cs_vNodes for the test), then MakeRPCError(RPCERR_DOWNLOADING, "Tarmelon is downloading
// blocks...") during the initial block download.
void RequireWorkReady(const std::string& strNotConnected = "Tarmelon is not connected!");

// The blocks one work command hands out since the tip last changed, each handed-out header's
// merkle root mapped to its block and the coinbase input script that gave that root. Every
// block pays to one key reservation on the wallet it was made for. Not copyable; guarded by the
// locks the dispatcher holds.
class CWorkSource {
public:
    explicit CWorkSource(CKeyPoolWallet* pwallet) : reserveKey(pwallet) {}
    CWorkSource(const CWorkSource&) = delete;
    CWorkSource& operator=(const CWorkSource&) = delete;

    // The block of the next unit of work. A new block is made when the tip moved (every earlier
    // block and entry is dropped first), when nUpdateCounter moved and the current block is more
    // than 60 seconds old (earlier blocks stay submittable), or when there is no current block.
    // Then its time is refreshed (RefreshBlockTime with fRefreshBits, which on the test network
    // also recomputes the bits; otherwise the time alone), its nonce set to 0, its extra nonce
    // advanced, and the new merkle root recorded with a copy of the coinbase input script.
    // Throws MakeRPCError(RPCERR_OUT_OF_MEMORY, "Out of memory") when no block could be made;
    // the next call tries again. Requires a tip.
    CBlock& NextWork(bool fRefreshBits);

    // A unit of work handed out: the block and the coinbase input script that gave its root.
    struct CHandedOut {
        CBlock* pblock;
        CScript scriptSig;
    };
    // The work whose merkle root the 80 serialized header bytes carry (bytes 36 to 67); null for
    // a root not handed out since the tip last changed.
    const CHandedOut* FindHandedOut(std::span<const unsigned char, CBlock::HEADER_SIZE> header) const;

    // The reservation that every block made here pays to.
    CReserveKey& ReserveKey() { return reserveKey; }
    // Handed-out roots and blocks made since the tip last changed.
    size_t WorkCount() const { return mapBlocksByRoot.size(); }
    size_t BlockCount() const { return vBlocks.size(); }

private:
    std::map<uint256, CHandedOut> mapBlocksByRoot;
    std::vector<std::unique_ptr<CBlock>> vBlocks;
    CReserveKey reserveKey;
    unsigned int nUpdateCounterSeen = 0;
    const CBlockIndexEntry* pindexBase = nullptr;
    int64_t nCreated = 0;
    CBlock* pblockCurrent = nullptr;
    unsigned int nCoinbaseNonce = 0;
};

// The work buffers of a block as the work commands write them: "midstate", "data" and "hash1"
// (PrepareWorkBuffers) and the target, all as hex of their bytes.
struct CWorkBuffers {
    std::string strMidstate;
    std::string strData;
    std::string strHash1;
    std::string strTarget;  // the 32 bytes of the target, least significant first
};
CWorkBuffers MakeWorkBuffers(const CBlock& block);

// Takes the time (bytes 68 to 71) and the nonce (bytes 76 to 79) of the serialized header into
// the block; nothing else of it.
void TakeTimeAndNonce(CBlock& block, std::span<const unsigned char, CBlock::HEADER_SIZE> header);

// Reverses the bytes of every four-byte group of "data" in place: the header in serialized
// order again.
void ReverseWordBytes(std::span<unsigned char> vch);

// Drops the sources of getwork and getworkex (their blocks go, their reservations return to the
// wallet); the next call makes them again on the wallet registered then. For tests, whose chain
// and wallet end with each case: call while the wallet is alive.
void ResetWorkSources();
