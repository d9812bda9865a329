#pragma once
// The chain query commands (getblockcount, getblockhash, getblock, getrawmempool) and the JSON form
// of a block they share with later commands.

#include "rpc/json.h"

class CBlock;
class CBlockIndexEntry;

// The block as a JSON object: "hash", "confirmations" (its depth in the best chain, 0 off it),
// "size" (network form), "height", "version", "merkleroot", "tx" (the ids in block order), "time",
// "nonce", "bits", "difficulty", then "previousblockhash" and "nextblockhash" when the entry has
// them. The header and transaction fields come from block, the place in the tree from entry.
// Requires cs_main and a block read with its transactions (at least the coinbase); builds the
// block's merkle tree cache (vMerkleTree) when it is empty.
CJsonObject BlockToJSON(CBlock& block, const CBlockIndexEntry& entry);
