/*
 * Describes the next block to mining programs and takes finished blocks back. The request object
 * picks the path: a template request asks the long-lived source for its block and writes it out as
 * JSON, while a submission is decoded and handed to the chain. The source keeps its block between
 * requests, but each transaction's inputs are looked up anew every time, so two replies about the
 * same block can differ in detail.
 */
#include "rpc/rpctemplate.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "core/bignum.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpcwork.h"
#include "wallet/wallet.h"

namespace {

// A memory-pool change reaches the template at most this often.
constexpr int64_t nTemplateRefreshSeconds = 5;

// Null until the first template request; submissions never create it.
std::unique_ptr<CTemplateSource> pTemplateSource;

std::string TransactionHex(const CTransaction& tx) {
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << tx;
    return HexEncode(ss);
}

// One entry of "transactions"; "fee", "depends" and "sigops" only when the inputs were found.
// mapPositions holds the block positions of the transactions before tx.
CJsonObject TemplateEntry(CTransaction& tx, CTxDB& txdb, const std::map<uint256, int64_t>& mapPositions) {
    CJsonObject entry;
    entry.push_back("data", TransactionHex(tx));
    entry.push_back("hash", tx.GetId().ToHex());

    FetchedInputs inputs;
    bool fInvalid = false;
    // The lookup happens at request time, not when the block was made. If a parent has left the
    // pool since, it fails, and the entry goes out with "data" and "hash" alone.
    if (!FetchInputs(tx, txdb, TxTestPool(), false, false, inputs, fInvalid)) return entry;

    // Inputs worth 5 coins and outputs worth 4 give a fee of 1 coin, expressed in the smallest
    // unit.
    entry.push_back("fee", ComputeValueIn(tx, inputs) - tx.GetValueOut());
    CJsonArray depends;
    for (const auto& [hashPrev, prev] : inputs) {
        const auto it = mapPositions.find(hashPrev);
        // A parent already in the chain has no position in this block, so it is not listed as a
        // dependency.
        if (it != mapPositions.end()) depends.emplace_back(it->second);
    }
    entry.push_back("depends", std::move(depends));
    // The second count looks at the outputs being spent, so the total can't be given without the
    // inputs.
    entry.push_back("sigops", static_cast<int64_t>(CountSigOps(tx)) + CountP2SHSigOps(tx, inputs));
    return entry;
}

CJsonValue TemplateOf(CTemplateSource& source) {
    CBlock& block = source.NextTemplate();
    // Read after NextTemplate, which may have moved the base to a new tip. Read earlier, it could
    // be null or belong to the previous block, and "mintime" and "height" would be wrong.
    const CBlockIndexEntry* pindexPrev = source.Base();

    CTxDB txdb("r");
    std::map<uint256, int64_t> mapPositions;
    CJsonArray transactions;
    int64_t nPosition = 0;
    for (CTransaction& tx : block.vtx) {
        const uint256 hashTx = tx.GetId();
        // The coinbase takes position 0 although it is not listed, so the first entry of
        // "transactions" is number 1, and a "depends" of [1] points to it.
        mapPositions[hashTx] = nPosition++;
        if (tx.IsCoinbase()) continue;
        transactions.push_back(TemplateEntry(tx, txdb, mapPositions));
    }

    CJsonObject aux;
    aux.push_back("flags", HexEncode(scriptCoinbaseFlags));
    CJsonObject result;
    result.push_back("version", block.nVersion);
    result.push_back("previousblockhash", block.hashPrevBlock.ToHex());
    result.push_back("transactions", std::move(transactions));
    result.push_back("coinbaseaux", std::move(aux));
    // The coinbase's first output as set when the block was made, so it matches the transactions
    // listed here even if the pool has changed since.
    result.push_back("coinbasevalue", block.vtx[0].vout[0].nValue);
    result.push_back("target", CBigNum().SetCompactBits(block.nBits).ToUint256().ToHex());
    // A block's time must be later than the median time of the blocks before it, hence one second
    // more.
    result.push_back("mintime", pindexPrev->GetMedianTimePast() + 1);
    result.push_back("mutable", CJsonArray{"time", "transactions", "prevblock"});
    result.push_back("noncerange", "00000000ffffffff");
    result.push_back("sigoplimit", 20000);
    result.push_back("sizelimit", 1000000);
    result.push_back("curtime", block.nTime);
    result.push_back("bits", BitsToHex(block.nBits));
    result.push_back("height", pindexPrev->nChainHeight + 1);
    return result;
}

CJsonValue SubmitBlock(const std::string& strData) {
    const std::vector<unsigned char> vchBlock = HexDecode(strData);
    CDataStream ssBlock(vchBlock, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CBlock block;
    // Data that ends too early throws here and becomes an RPCERR_MISC error, not "rejected". Bytes
    // left over after the block are ignored.
    ssBlock >> block;
    // The null peer marks a block that did not come from the network. Null as the result means the
    // block was taken, not that it is the new tip: an orphan waiting for its parent gets it too.
    if (ProcessBlock(nullptr, &block)) return CJsonValue();
    return "rejected";
}

}  // namespace

CBlock& CTemplateSource::NextTemplate() {
    const CBlockIndexEntry* pindexPrev = pindexTip;
    // A moved tip forces a new block at once, since the old one builds on the wrong parent. A
    // moved counter must wait: at an age of 5 seconds the block is kept, at 6 it is replaced.
    if (pindexPrev != pindexBase || !pblockCurrent ||
        (nUpdateCounter != nUpdateCounterSeen && GetUnixTime() - nCreated > nTemplateRefreshSeconds)) {
        nUpdateCounterSeen = nUpdateCounter;
        pindexBase = pindexPrev;
        nCreated = GetUnixTime();
        // Emptied before the new block is made. The counter and base already look current by now,
        // so if making the block fails, only the empty pointer tells the next call to try again.
        pblockCurrent.reset();
        pblockCurrent = CreateNewBlock(reserveKey);
        if (!pblockCurrent) throw MakeRPCError(RPCERR_OUT_OF_MEMORY, "Out of memory");
    }
    // Done for a kept block too, so "curtime" moves on between rebuilds.
    RefreshBlockTime(*pblockCurrent, pindexBase);
    pblockCurrent->nNonce = 0;
    return *pblockCurrent;
}

void ResetTemplateSource() { pTemplateSource.reset(); }

CJsonValue getblocktemplate(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getblocktemplate [params]\n"
            "If [params] does not contain a \"data\" key, returns data needed to construct a block to work on:\n"
            "  \"version\" : block version\n"
            "  \"previousblockhash\" : hash of current highest block\n"
            "  \"transactions\" : contents of non-coinbase transactions that should be included in the next block\n"
            "  \"coinbaseaux\" : data that should be included in coinbase\n"
            "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation award and "
            "transaction fees\n"
            "  \"target\" : hash target\n"
            "  \"mintime\" : minimum timestamp appropriate for next block\n"
            "  \"curtime\" : current timestamp\n"
            "  \"mutable\" : list of ways the block template may be changed\n"
            "  \"noncerange\" : range of valid nonces\n"
            "  \"sigoplimit\" : limit of sigops in blocks\n"
            "  \"sizelimit\" : limit of block size\n"
            "  \"bits\" : compressed target of next block\n"
            "  \"height\" : height of the next block\n"
            "If [params] does contain a \"data\" key, tries to solve the block and returns null if it was successful "
            "(and \"rejected\" if not)\n"
            "See BIP 22, the published block-template protocol, for the full description.");
    const CJsonObject& request = params[0].GetObj();

    const CJsonValue& mode = request["mode"];
    std::string strMode;
    // A mode that is not a string counts as absent, and "data" decides: {"mode":7} asks for a
    // template, and the same with a block in "data" submits it.
    if (mode.Type() == JSON_STR)
        strMode = mode.GetStr();
    else
        strMode = request["data"].IsNull() ? "template" : "submit";

    if (strMode == "template") {
        // Asked of templates only, so a node without peers can still hand in a block.
        RequireWorkReady();
        if (!pTemplateSource) pTemplateSource = std::make_unique<CTemplateSource>(&GetMainWallet());
        return TemplateOf(*pTemplateSource);
    }
    // With an explicit "submit", missing or non-string data makes GetStr throw.
    if (strMode == "submit") return SubmitBlock(request["data"].GetStr());
    // Modes are case-sensitive, so "Template" ends up here.
    throw MakeRPCError(RPCERR_PARAMETER, "Invalid mode");
}
