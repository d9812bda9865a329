/*
 * Carries start-up from a loaded wallet to a running node: it reads the peer addresses, checks the
 * disk, starts the network and RPC threads, and only then reports the load errors it was handed.
 * How far it got is kept in two flags, which the shutdown step reads to decide whether StopNode is
 * called.
 */
#include "app/startnode.h"

#include <atomic>

#include "app/loading.h"
#include "app/settings.h"
#include "chain/blockindex.h"
#include "chain/params.h"
#include "chain/warnings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/threads.h"
#include "core/ui_signals.h"
#include "net/addrman.h"
#include "net/chainnet.h"
#include "net/netstart.h"
#include "rpc/server.h"
#include "storage/peersfile.h"
#include "wallet/wallet.h"

namespace {

std::atomic<bool> fPeersFileRead{false};
std::atomic<bool> fNetworkStarted{false};

void LoadAddresses() {
    AnnounceInitStep("Loading addresses...");
    const int64_t nStart = GetUnixTimeMillis();
    if (CPeersFile(pchMessageStart).Read(addrman)) {
        fPeersFileRead = true;
    } else {
        // A failed read is not fatal, but it leaves fPeersFileRead false, so StopNode is skipped
        // unless the network starts later.
        DebugPrintf("Invalid or missing peers.dat; recreating\n");
    }
    DebugPrintf("Loaded %i addresses from peers.dat  %lldms\n", addrman.size(),
                static_cast<long long>(GetUnixTimeMillis() - nStart));
}

// The network start thread; the chain learns where to announce tips and ask for blocks first.
bool StartNetwork() {
    RegisterNetworkWithChain();
    // Set before the thread is created, so StartNode already finds it.
    pwalletForMining = pwalletMain;
    return CreateDetachedThread(StartNode, nullptr);
}

}  // namespace

bool StartNodeThreads(const std::string& strErrors) {
    LoadAddresses();
    if (!EnsureDiskSpace(0)) return false;
    RandAddSeed();

    DebugPrintf("mapBlockIndex.size() = %d\n", static_cast<int>(mapBlockIndex.size()));
    DebugPrintf("nBestHeight = %d\n", nBestHeight);
    {
        // The braces release cs_wallet before cs_main is taken below, so this function never waits
        // for cs_main while holding the wallet lock.
        LOCK(pwalletMain->cs_wallet);
        DebugPrintf("setKeyPool.size() = %d\n", static_cast<int>(pwalletMain->setKeyPool.size()));
        DebugPrintf("mapWallet.size() = %d\n", static_cast<int>(pwalletMain->mapWallet.size()));
        DebugPrintf("mapAddressBook.size() = %d\n", static_cast<int>(pwalletMain->mapAddressBook.size()));
    }

    if (StartNetwork()) {
        fNetworkStarted = true;
    } else {
        ShowInitError(Translate("Error: could not start node"));
    }
    if (fServer) CreateDetachedThread(ThreadRPCServer, nullptr);

    AnnounceInitStep("Done loading");
    if (!strErrors.empty()) return ShowInitError(strErrors);
    LOCK(cs_main);
    pwalletMain->ReacceptWalletTransactions();
    return true;
}

void StopNodeIfStarted() {
    if (fPeersFileRead || fNetworkStarted) StopNode();
}
