#pragma once
// The first block of each network, built from the genesis parameters of chain/params.h. The two
// networks' blocks hold the same transaction and differ in time and nonce, so each hashes to its
// own network's genesis hash.

#include "chain/block.h"

// The genesis block of the test network (fTest) or the main network, with its merkle root set.
CBlock CreateGenesisBlock(bool fTest);

// The genesis block of the network fTestNet selects.
CBlock CreateGenesisBlock();
