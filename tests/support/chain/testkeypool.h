#pragma once
// Used by the chain and net tests and the benchmarks: a wallet whose key pool lives in memory and
// which records what the block producer asks of it, and a network that claims to have peers.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chain/netiface.h"
#include "chain/reservekey.h"
#include "core/sync.h"
#include "keys/key.h"

namespace testkeypool {

// Pool indexes 1 ... nKeys, each with a fresh compressed key, and a default key of its own. Safe
// for several miner threads at once: every member takes cs_wallet.
class CTestKeyPoolWallet : public CKeyPoolWallet {
public:
    explicit CTestKeyPoolWallet(int nKeys) {
        for (int i = 1; i <= nKeys; i++) mapPool[i] = NewPubKey();
        pubkeyDefault = NewPubKey();
    }

    void ReservePoolKey(int64_t& nIndexRet, CPublicKey& pubkeyRet) override {
        LOCK(cs_wallet);
        nIndexRet = -1;
        pubkeyRet = CPublicKey();
        if (mapPool.empty()) return;
        nIndexRet = mapPool.begin()->first;
        pubkeyRet = mapPool.begin()->second;
        mapReserved.insert(*mapPool.begin());
        mapPool.erase(mapPool.begin());
        vCalls.push_back("reserve " + std::to_string(nIndexRet));
    }
    void KeepPoolKey(int64_t nIndex) override {
        LOCK(cs_wallet);
        const auto it = mapReserved.find(nIndex);
        if (it != mapReserved.end()) {
            mapKept.insert(*it);
            mapReserved.erase(it);
        }
        vCalls.push_back("keep " + std::to_string(nIndex));
    }
    void ReturnPoolKey(int64_t nIndex) override {
        LOCK(cs_wallet);
        const auto it = mapReserved.find(nIndex);
        if (it != mapReserved.end()) {
            mapPool.insert(*it);
            mapReserved.erase(it);
        }
        vCalls.push_back("return " + std::to_string(nIndex));
    }
    CPublicKey GetDefaultPubKey() const override {
        LOCK(cs_wallet);
        return pubkeyDefault;
    }

    int64_t GetDebit(const CTxIn&) const override { return 0; }
    bool AddToWalletIfMine(const CTransaction&, CBlock*, bool, bool) override { return false; }
    void SaveBestChain(const CChainLocator&) override {}
    void NotifyTransactionUpdated(const uint256&) override {}
    void PrintForBlock(const CBlock&) override {}
    void ResendWalletTransactions() override {}
    std::optional<bool> IsTxCreatedHere(const uint256&) const override { return std::nullopt; }
    // A node without a wallet answers so.
    bool TakeKeyFromPool(CPublicKey&, bool) override { return false; }
    bool IsWalletLocked() const override { return false; }

    // Copies under the lock.
    std::vector<std::string> Calls() const {
        LOCK(cs_wallet);
        return vCalls;
    }
    // The key of a pool index, whether in the pool, reserved or kept.
    CPublicKey PoolKey(int64_t nIndex) const {
        LOCK(cs_wallet);
        for (const auto* pmap : {&mapPool, &mapReserved, &mapKept}) {
            const auto it = pmap->find(nIndex);
            if (it != pmap->end()) return it->second;
        }
        return CPublicKey();
    }
    size_t PoolSize() const {
        LOCK(cs_wallet);
        return mapPool.size();
    }

    CPublicKey pubkeyDefault;

private:
    static CPublicKey NewPubKey() {
        CKey key;
        key.MakeNewKey(true);
        return key.GetPubKey();
    }

    std::map<int64_t, CPublicKey> mapPool;
    std::map<int64_t, CPublicKey> mapReserved;
    std::map<int64_t, CPublicKey> mapKept;
    std::vector<std::string> vCalls;
};

// A network with peers (while fPeers is set), so that miners build templates.
class CPeersNetwork : public CChainNetwork {
public:
    std::atomic<bool> fPeers{true};
    bool HasPeers() override { return fPeers; }
};

// The process's one such network, never destroyed: a miner thread may touch its counter while
// the process ends.
inline CPeersNetwork& PeersNetwork() {
    static CPeersNetwork* pnetwork = new CPeersNetwork();
    return *pnetwork;
}

}  // namespace testkeypool
