#include "app/loading.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>

#include "app/settings.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/import.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "rpc/rpctable.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

CWallet* pwalletMain = nullptr;

namespace {

void AddError(std::string& strErrors, const char* pszText) { strErrors += Translate(pszText) + "\n"; }

// The wallet file's load, format upgrade and first-run key come with the wallet loader; until it
// exists the wallet starts from an empty state in memory. True when the wallet may be attached;
// false after a failed load, which leaves the file as it is.
bool LoadWalletFile(CWallet& wallet, std::string& strErrors) { return true; }

// The block the rescan starts from: the tip, the genesis block with -rescan, else the first
// best-chain block of the wallet's "bestblock" locator (genesis when none is known).
CBlockIndexEntry* FindRescanStart(CWallet& wallet) {
    if (GetBoolOption("-rescan", false)) return pindexGenesis;
    // A wallet that has no file yet has no locator either.
    if (!boost::filesystem::exists(GetDataFolder() / wallet.strFileName)) return pindexTip.get();
    CChainLocator locator;
    CWalletDB walletdb(wallet.strFileName, "r+");
    if (walletdb.ReadBestBlock(locator)) return locator.FindEntry();
    return pindexTip.get();
}

// Offers every transaction of the best chain from pindexStart on to the wallet, refreshing
// those it holds.
void RescanWallet(CWallet& wallet, CBlockIndexEntry* pindexStart) {
    LOCK(cs_main);
    for (CBlockIndexEntry* pindex = pindexStart; pindex; pindex = pindex->pnextMain) {
        CBlock block;
        if (!block.ReadFromDisk(pindex, true)) continue;
        for (const CTransaction& tx : block.vtx) wallet.AddToWalletIfMine(tx, &block, true);
    }
}

void RescanIfBehind(CWallet& wallet) {
    CBlockIndexEntry* pindexStart = FindRescanStart(wallet);
    CBlockIndexEntry* pindexBest = pindexTip.get();
    if (!pindexStart || pindexStart == pindexBest) return;
    AnnounceInitStep("Rescanning...");
    const int nBestHeight = pindexBest ? pindexBest->nChainHeight : 0;
    DebugPrintf("Rescanning last %i blocks (from block %i)...\n", nBestHeight - pindexStart->nChainHeight,
                pindexStart->nChainHeight);
    const int64_t nStart = GetUnixTimeMillis();
    RescanWallet(wallet, pindexStart);
    DebugPrintf(" rescan      %15lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));
}

void ImportBlockFiles() {
    for (const std::string& strFile : GetOptionList("-loadblock")) {
        if (std::FILE* file = std::fopen(strFile.c_str(), "rb")) LoadExternalBlockFile(file);
    }
}

}  // namespace

void PrintBlocksMatching(const std::string& strPattern) {
    int nFound = 0;
    for (const auto& [hash, pindex] : mapBlockIndex) {
        if (hash.ToHex().compare(0, strPattern.size(), strPattern) != 0) continue;
        CBlock block;
        block.ReadFromDisk(pindex, true);
        block.ComputeMerkleTree();
        block.Print();
        DebugPrintf("\n");
        nFound++;
    }
    if (nFound == 0) DebugPrintf("No blocks matching %s were found\n", strPattern.c_str());
}

bool LoadChainAndWallet(std::string& strErrors) {
    if (GetBoolOption("-loadblockindextest", false)) {
        CTxDB txdb("r");
        txdb.LoadBlockIndex();
        LogBlockTree();
        return false;
    }

    AnnounceInitStep("Loading block index...");
    int64_t nStart = GetUnixTimeMillis();
    if (!LoadBlockIndex(true)) AddError(strErrors, "Error loading blkindex.dat");
    if (fStopRequested) {
        DebugPrintf("Shutdown requested. Exiting.\n");
        return false;
    }
    DebugPrintf(" block index %15lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));

    if (GetBoolOption("-printblockindex", false) || GetBoolOption("-printblocktree", false)) {
        LogBlockTree();
        return false;
    }
    if (HasOption("-printblock")) {
        PrintBlocksMatching(GetOption("-printblock", ""));
        return false;
    }

    AnnounceInitStep("Loading wallet...");
    nStart = GetUnixTimeMillis();
    pwalletMain = new CWallet("wallet.dat");
    const bool fLoaded = LoadWalletFile(*pwalletMain, strErrors);
    DebugPrintf("%s", strErrors.c_str());
    DebugPrintf(" wallet      %15lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));

    if (fLoaded) {
        AttachWallet(pwalletMain);
        SetRPCWallet(pwalletMain);
        RescanIfBehind(*pwalletMain);
    }
    ImportBlockFiles();
    return true;
}

void ReleaseMainWallet() {
    if (!pwalletMain) return;
    SetRPCWallet(nullptr);
    DetachWallet(pwalletMain);
    delete pwalletMain;
    pwalletMain = nullptr;
}
