#include "app/loading.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/settings.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/import.h"
#include "chain/loadindex.h"
#include "chain/startup.h"
#include "chain/txdb.h"
#include "chain/txinputs.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/ui_signals.h"
#include "core/version.h"
#include "platform/files.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "storage/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

CWallet* pwalletMain = nullptr;

namespace {

void AddError(std::string& strErrors, const char* pszText) { strErrors += Translate(pszText) + "\n"; }

enum class WalletLoad { Loaded, Failed, Stop };

// Loads the wallet file. A load that fails leaves the file as it is and the wallet unattached;
// a wallet that needs a rewrite (done by the load) ends start-up. A file this process can't open
// (no permission, a directory) fails before any load with "Error loading wallet.dat: the file "
// and what keeps it closed (platform::DescribeFileAccessProblem).
WalletLoad LoadWalletFile(CWallet& wallet, bool& fFirstRun, std::string& strErrors) {
    // A file the node can't open is not a damaged one: told it is corrupt, a user may delete a
    // sound wallet.
    const std::string strProblem =
        platform::DescribeFileAccessProblem((GetDataFolder(true) / wallet.strFileName).string());
    if (!strProblem.empty()) {
        strErrors += Translate("Error loading wallet.dat") + ": the file " + strProblem + "\n";
        return WalletLoad::Failed;
    }
    switch (wallet.LoadWallet(fFirstRun)) {
    case LOAD_OK: return WalletLoad::Loaded;
    case LOAD_CORRUPT: AddError(strErrors, "Error loading wallet.dat: Wallet corrupted"); break;
    case LOAD_TOO_NEW:
        AddError(strErrors, "Error loading wallet.dat: Wallet requires newer version of Tarmelon");
        break;
    case LOAD_NEED_REWRITE:
        AddError(strErrors, "Wallet needed to be rewritten: restart Tarmelon to complete");
        DebugPrintf("%s", strErrors.c_str());
        ShowInitError(strErrors);
        return WalletLoad::Stop;
    default: AddError(strErrors, "Error loading wallet.dat"); break;
    }
    return WalletLoad::Failed;
}

// -upgradewallet, on by default for a new wallet: without a number the file goes to the format
// of compressed keys at once and may rise up to this version later.
void UpgradeWallet(CWallet& wallet, bool fFirstRun, std::string& strErrors) {
    if (!GetBoolOption("-upgradewallet", fFirstRun)) return;
    int nMaxVersion = static_cast<int32_t>(GetIntOption("-upgradewallet", 0));
    if (nMaxVersion == 0) {
        DebugPrintf("Performing wallet upgrade to %i\n", WALLET_FORMAT_COMPRESSED_KEYS);
        wallet.RaiseFileVersion(WALLET_FORMAT_COMPRESSED_KEYS);
        nMaxVersion = CLIENT_VERSION_NUMBER;
    } else {
        DebugPrintf("Allowing wallet upgrade up to %i\n", nMaxVersion);
    }
    if (nMaxVersion < wallet.nFormatVersion) AddError(strErrors, "Cannot downgrade wallet");
    wallet.SetMaxFileVersion(nMaxVersion);
}

// A new wallet's default key, labelled with the empty name. When the pool can't give one nothing
// is stored: no empty default key and no label for it.
void InitialiseNewWallet(CWallet& wallet, std::string& strErrors) {
    RandAddSeed();
    CPublicKey vchNewDefaultKey;
    if (!wallet.TakeKeyFromPool(vchNewDefaultKey, false)) {
        AddError(strErrors, "Cannot initialize keypool");
        return;
    }
    wallet.SetDefaultKey(vchNewDefaultKey);
    if (!wallet.SetAddressBookLabel(CDestination(vchNewDefaultKey.ComputeKeyID()), ""))
        AddError(strErrors, "Cannot write default address");
}

// The block the rescan starts from: the genesis block with -rescan, else the first best-chain
// block of the wallet's "bestblock" locator (genesis when none is known). A wallet without the
// record (made or backed up while the chain was still downloading, when none is written) may
// miss anything the chain holds: it is rescanned from the genesis block.
CBlockIndexEntry* FindRescanStart(CWallet& wallet) {
    if (GetBoolOption("-rescan", false)) return pindexGenesis;
    CChainLocator locator;
    CWalletDB walletdb(wallet.strFileName, "r+");
    if (walletdb.ReadBestBlock(locator)) return locator.FindEntry();
    return pindexGenesis;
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
    {
        LOCK(cs_main);
        wallet.RescanBlockChain(pindexStart, true);
        // The wallet is complete up to the tip now; while the chain downloads no other record is
        // written, and without one every start would scan from the genesis block again.
        wallet.SaveBestChain(CChainLocator(pindexBest));
    }
    DebugPrintf(" rescan      %15lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));
}

// "Error loading <file>", with the reason when there is one.
std::string LoadErrorText(const std::string& strFile, const std::string& strReason) {
    std::string strText = FormatString(Translate("Error loading %s").c_str(), strFile.c_str());
    if (!strReason.empty()) strText += ": " + strReason;
    return strText;
}

// Loads the block index, naming the file that failed and why. False when start-up must stop at
// once: a database that can't even be opened or walked (it throws) leaves nothing a later step
// could use. A load that ended on a stop request is no error: the caller stops.
bool LoadBlockIndexOrReport(std::string& strErrors) {
    try {
        if (!LoadBlockIndex(true) && !fStopRequested)
            strErrors += LoadErrorText(GetBlockIndexLoadFailedFile(), GetBlockIndexLoadFailedReason()) + "\n";
        return true;
    } catch (const std::exception& e) {
        DebugPrintf("LoadBlockIndex() : %s\n", e.what());
        if (fStopRequested) return true;
        strErrors += LoadErrorText("blkindex.dat", FormatString("the database cannot open or read it (%s)", e.what())) + "\n";
        return ShowInitError(strErrors);
    }
}

// Whether start-up must end now because a stop was requested; logs it.
bool StopRequestedDuringLoading() {
    if (!fStopRequested) return false;
    DebugPrintf("Shutdown requested. Exiting.\n");
    return true;
}

// The test seam "-stoploadtest": raises the stop signal at one moment of the loading, so a test
// can stop the node there without racing a timer. "index:N" before the index walk reads its
// record N + 1 (0: before the first), "index:end" after its last record, "wallet" while the
// wallet loads.
int nStopAtRecord = -1;
bool fStopAfterRecords = false;
bool fStopAtWallet = false;

void RaiseStopForTest() { std::raise(SIGTERM); }

void StopAtRecordForTest(int nRecordsRead, bool fDone) {
    if (fDone ? fStopAfterRecords : nRecordsRead == nStopAtRecord) RaiseStopForTest();
}

void InstallLoadStopSeam() {
    const std::string strMoment = GetOption("-stoploadtest", "");
    if (strMoment == "wallet") {
        fStopAtWallet = true;
        return;
    }
    if (strMoment == "index:end") {
        fStopAfterRecords = true;
    } else if (strMoment.rfind("index:", 0) == 0) {
        nStopAtRecord = std::atoi(strMoment.c_str() + 6);
    } else {
        return;
    }
    SetBlockIndexRecordHook(StopAtRecordForTest);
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
        // A file the library's open could crash on is reported instead.
        const std::string strReason = CDB::CheckFileStructure("blkindex.dat");
        if (!strReason.empty()) {
            DebugPrintf("%s\n", LoadErrorText("blkindex.dat", "the file " + strReason).c_str());
            return false;
        }
        CTxDB txdb("r");
        txdb.LoadBlockIndex();
        LogBlockTree();
        return false;
    }

    StartScriptCheckThreads();
    if (StopRequestedDuringLoading()) return false;
    InstallLoadStopSeam();
    AnnounceInitStep("Loading block index...");
    int64_t nStart = GetUnixTimeMillis();
    const bool fIndexLoaded = LoadBlockIndexOrReport(strErrors);
    SetBlockIndexRecordHook(nullptr);
    if (StopRequestedDuringLoading() || !fIndexLoaded) return false;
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
    bool fFirstRun = false;
    if (fStopAtWallet) RaiseStopForTest();
    const WalletLoad load = LoadWalletFile(*pwalletMain, fFirstRun, strErrors);
    if (load == WalletLoad::Stop) return false;
    if (load == WalletLoad::Loaded) {
        UpgradeWallet(*pwalletMain, fFirstRun, strErrors);
        if (fFirstRun) InitialiseNewWallet(*pwalletMain, strErrors);
    }
    DebugPrintf("%s", strErrors.c_str());
    DebugPrintf(" wallet      %15lldms\n", static_cast<long long>(GetUnixTimeMillis() - nStart));

    if (load == WalletLoad::Loaded) {
        AttachWallet(pwalletMain);
        SetRPCWallet(pwalletMain);
        if (StopRequestedDuringLoading()) return false;
        RescanIfBehind(*pwalletMain);
    }
    if (StopRequestedDuringLoading()) return false;
    ImportBlockFiles();
    return !StopRequestedDuringLoading();
}

void ReleaseMainWallet() {
    if (!pwalletMain) return;
    UnregisterMainWallet();
    DetachWallet(pwalletMain);
    delete pwalletMain;
    pwalletMain = nullptr;
}
