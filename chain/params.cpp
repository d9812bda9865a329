/*
 * Defines the chain's non-inline globals; a switch overwrites the live message start and genesis
 * hash together, without a lock.
 */
#include "chain/params.h"

#include <cstring>

unsigned char pchMessageStart[4] = {pchMessageStartMain[0], pchMessageStartMain[1],
                                    pchMessageStartMain[2], pchMessageStartMain[3]};

uint256 hashGenesisBlock = uint256::FromHex(pszGenesisHashMain);

// Complementing zero sets all 256 bits; the shift leaves 236, giving 2^236 - 1.
const CBigNum bnPowLimit = CBigNum::FromUint256(~uint256() >> 20);

const std::string strSignedMessagePrefix = "Tarmelon Signed Message:\n";

void SelectNetworkParams(bool fTest) {
    // The size comes from the destination array, so exactly four bytes are copied.
    std::memcpy(pchMessageStart, fTest ? pchMessageStartTest : pchMessageStartMain,
                sizeof(pchMessageStart));
    hashGenesisBlock = uint256::FromHex(fTest ? pszGenesisHashTest : pszGenesisHashMain);
}
