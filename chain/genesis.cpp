/*
 * Rebuilds the genesis block from fixed parameters, coinbase first and header after; its hash
 * depends on these exact bytes, so the order of the script pushes matters as much as the values.
 */
#include "chain/genesis.h"

#include "chain/params.h"
#include "core/bignum.h"
#include "core/globals.h"
#include "core/encoding.h"
#include "keys/script.h"

CBlock CreateGenesisBlock(bool fTest) {
    CTransaction txCoinbase;
    txCoinbase.nVersion = 1;
    txCoinbase.nLockTime = 0;
    CTxIn& txin = txCoinbase.vin.emplace_back();
    // sizeof counts the text's closing zero byte, which must stay out of the script.
    const std::vector<unsigned char> vchText(pszGenesisCoinbaseText,
                                             pszGenesisCoinbaseText + sizeof(pszGenesisCoinbaseText) - 1);
    txin.scriptSig << CBigNum(nGenesisScriptNumber).ToByteVector() << CBigNum(nGenesisScriptExtra).ToByteVector()
                   << vchText;
    CTxOut& txout = txCoinbase.vout.emplace_back();
    txout.nValue = nGenesisReward;
    txout.scriptPubKey << HexDecode(pszGenesisOutputKey) << OP_CHECKSIG;

    CBlock block;
    block.nVersion = 1;
    block.vtx.push_back(txCoinbase);
    // The root is computed from vtx, so the finished coinbase has to be in place first.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    block.nBits = nGenesisBits;
    block.nTime = fTest ? nGenesisTimeTest : nGenesisTimeMain;
    block.nNonce = fTest ? nGenesisNonceTest : nGenesisNonceMain;
    return block;
}

CBlock CreateGenesisBlock() { return CreateGenesisBlock(fTestNet); }
