#pragma once
// getblocktemplate: block templates for mining programs that assemble their blocks themselves,
// and the submission of such a block. Template mode keeps one CTemplateSource for the life of
// the process; submit mode keeps nothing.
//
// Everything here runs under cs_main and the main wallet's cs_wallet, held by the dispatcher.

#include <cstdint>
#include <memory>

#include "chain/block.h"
#include "chain/reservekey.h"

class CBlockIndexEntry;

// The one block that template mode describes, paying to one key reservation on the wallet it
// was made for. Not copyable; guarded by the locks the dispatcher holds.
class CTemplateSource {
public:
    explicit CTemplateSource(CKeyPoolWallet* pwallet) : reserveKey(pwallet) {}
    CTemplateSource(const CTemplateSource&) = delete;
    CTemplateSource& operator=(const CTemplateSource&) = delete;

    // The block of the next template. A new one replaces the current block when the tip moved,
    // when nUpdateCounter moved and the block is more than 5 seconds old, or when there is none.
    // Its time is refreshed (RefreshBlockTime) and its nonce set to 0; the coinbase stays as
    // made. Throws MakeRPCError(RPCERR_OUT_OF_MEMORY, "Out of memory") when no block could be
    // made; the next call tries again. Requires a tip.
    CBlock& NextTemplate();
    // The tip the current block was made on.
    const CBlockIndexEntry* Base() const { return pindexBase; }

private:
    CReserveKey reserveKey;
    unsigned int nUpdateCounterSeen = 0;
    const CBlockIndexEntry* pindexBase = nullptr;
    int64_t nCreated = 0;
    std::unique_ptr<CBlock> pblockCurrent;
};

// Drops getblocktemplate's source (its block goes, its reservation returns to the wallet); the
// next template request makes it again. For tests: call while the wallet is alive.
void ResetTemplateSource();
