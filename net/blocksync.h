#pragma once
// The network's side of moving blocks between the chain and the peers: asking one peer for the
// blocks after a given one, and telling the peers about a new best block. The chain reaches both
// through its network interface (chain/netiface.h); the message handlers call them directly.

#include <cstdint>

#include "core/uint256.h"

class CBlockIndexEntry;
class CPeer;

// Queues a "getblocks" for pfrom: a chain locator from pindexBegin back to the genesis block (only
// the genesis hash when pindexBegin is null; its version field carries the version of the peer's
// send stream) and hashStop (zero: as far as the peer's limit). Nothing is sent when pindexBegin
// and hashStop equal those of the last "getblocks" sent to that peer; otherwise they are
// remembered. Requires cs_main (the locator reads the index); takes the peer's cs_vSend.
void SendGetBlocks(CPeer* pfrom, const CBlockIndexEntry* pindexBegin, const uint256& hashStop);

// Queues the block item (INV_BLOCK, hashBlock) for every listed peer that should hear of a new
// best block at nNewHeight: one whose announced starting height less 2,000 is below nNewHeight,
// or, for a peer that announced none (-1), when the checkpoints' height estimate (0 on the test
// network) is below it. A peer already known to have the block is skipped; the message thread
// sends the queues later. Requires cs_main; takes cs_vNodes and then each peer's cs_inventory.
void AnnounceNewTip(const uint256& hashBlock, int nNewHeight);
