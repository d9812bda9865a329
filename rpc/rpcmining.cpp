/*
 * Reports mining state, estimates the network's hash rate and switches block generation on or off.
 * The estimate walks back from pindexTip and divides the expected work by the mean block time.
 * setgenerate records its choice in the options, where getgenerate and getmininginfo read it back,
 * and then hands it to SetGeneration. getmininginfo reuses the handlers of the two rate commands,
 * so its figures follow the same rules as theirs.
 */
#include "rpc/rpcmining.h"

#include <cmath>
#include <stdexcept>

#include "chain/blockindex.h"
#include "chain/blocktemplate.h"
#include "chain/mempool.h"
#include "chain/miner.h"
#include "chain/warnings.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"

namespace {

// d truncated toward zero; 0 for NaN, an infinity or a value outside int64_t, whose conversion
// would be undefined.
int64_t TruncateOrZero(double d) {
    // The bounds are -2^63, which still converts, and 2^63, which is one too large. The maximum of
    // int64_t itself has no exact double and would round up to 2^63, hence the exclusive
    // comparison.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
}

}  // namespace

int64_t GetNetworkHashPS(int nLookup) {
    const CBlockIndexEntry* pindexBest = pindexTip;
    if (!pindexBest) return 0;

    // At height 5000 this gives 968 + 1 = 969 blocks. At height 300 it gives 301, which the next
    // line cuts to 300; on the genesis block alone the cut leaves 0.
    if (nLookup <= 0) nLookup = pindexBest->nChainHeight % 2016 + 1;
    if (nLookup > pindexBest->nChainHeight) nLookup = pindexBest->nChainHeight;

    const CBlockIndexEntry* pindexStart = pindexBest;
    int nSteps = 0;
    // nSteps counts the links really followed, and the mean below divides by it rather than by
    // nLookup.
    for (; nSteps < nLookup && pindexStart->pprev; nSteps++) pindexStart = pindexStart->pprev;

    // Widened to signed 64 bits before subtracting, so a tip dated before the start gives a
    // negative difference instead of wrapping.
    const int64_t nTimeDiff = static_cast<int64_t>(pindexBest->nTime) - static_cast<int64_t>(pindexStart->nTime);
    // A chain of the genesis block alone, or a window of one second, has no rate to speak of.
    if (nSteps == 0 || nTimeDiff == 0) return 0;
    const double dTimePerBlock = static_cast<double>(nTimeDiff) / nSteps;
    // Difficulty 1 stands for about 2^32 hashes per block: at 600 seconds per block the result is
    // 4294967296 / 600, truncated to 7158278.
    return TruncateOrZero(GetDifficulty(pindexBest) * 4294967296.0 / dTimePerBlock);
}

CJsonValue getgenerate(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty()) throw std::runtime_error("getgenerate\nReturns true or false.");
    return GetBoolOption("-gen", false);
}

CJsonValue setgenerate(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "setgenerate <generate> [genproclimit]\n"
            "<generate> is true or false to turn generation on or off.\n"
            "Generation is limited to [genproclimit] processors, -1 is unlimited.");

    // Both parameters and the wallet are fetched before the first SetOption, since each of them
    // can throw and a refused call must leave the options untouched.
    bool fGenerateIn = params[0].GetBool();
    int nLimit = 0;
    if (params.size() > 1) {
        nLimit = params[1].GetInt();
        if (nLimit == 0) fGenerateIn = false;
    }
    CWallet& wallet = GetMainWallet();

    // Written only when given: "setgenerate true" after "setgenerate true 4" keeps the limit of 4.
    if (params.size() > 1) SetOption("-genproclimit", FormatString("%d", nLimit));
    SetOption("-gen", fGenerateIn ? "1" : "0");
    SetGeneration(fGenerateIn, &wallet);
    return CJsonValue();
}

CJsonValue gethashespersec(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error(
            "gethashespersec\nReturns a recent hashes per second performance measurement while generating.");
    // A measurement counts for 8 seconds from the start of its window; a start of 0 is long past
    // and so reads as no measurement.
    if (GetUnixTimeMillis() - nHashMeterStart > 8000) return static_cast<int64_t>(0);
    return TruncateOrZero(dHashesPerSec);
}

CJsonValue getmininginfo(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error("getmininginfo\nReturns an object containing mining-related information.");

    CJsonObject result;
    result.push_back("blocks", nBestHeight);
    result.push_back("currentblocksize", nCurrentBlockSize);
    result.push_back("currentblocktx", nCurrentBlockTx);
    result.push_back("difficulty", GetDifficulty());
    result.push_back("errors", GetWarnings("statusbar"));
    result.push_back("generate", GetBoolOption("-gen", false));
    result.push_back("genproclimit", static_cast<int32_t>(GetIntOption("-genproclimit", -1)));
    // params is known to be empty here, so both handlers accept it and getnetworkhashps uses its
    // default of 120 blocks.
    result.push_back("hashespersec", gethashespersec(params, false));
    result.push_back("networkhashps", getnetworkhashps(params, false));
    result.push_back("pooledtx", static_cast<uint64_t>(mempool.size()));
    result.push_back("testnet", fTestNet);
    return result;
}

CJsonValue getnetworkhashps(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnetworkhashps [blocks]\n"
            "Returns the estimated network hashes per second based on the last 120 blocks.\n"
            "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.");
    return GetNetworkHashPS(params.empty() ? 120 : params[0].GetInt());
}

CJsonValue getdifficulty(const CJsonArray& params, bool fHelp) {
    if (fHelp || !params.empty())
        throw std::runtime_error(
            "getdifficulty\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.");
    return GetDifficulty();
}
