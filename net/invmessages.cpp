// The "inv", "getdata", "getblocks", "getheaders", "tx", "block" and "alert" handlers, and the
// passing of an alert to one peer.

#include "net/invmessages.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "chain/accept.h"
#include "chain/alert.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/orphans.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/serialize.h"
#include "core/uint256.h"
#include "core/version.h"
#include "net/blocksync.h"
#include "net/localaddr.h"
#include "net/messages.h"
#include "net/p2phandlers.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/relay.h"

namespace {

constexpr int nOversizedInvPenalty = 20;
// The serialized size of a CInv: its type and hash.
constexpr size_t nInvItemSize = 36;

// The first entry after the locator's best-chain block (the genesis block's successor when none
// of its blocks is on the best chain); null when that block is the tip. Requires cs_main.
CBlockIndexEntry* FindStartAfter(const CChainLocator& locator) {
    CBlockIndexEntry* pindex = locator.FindEntry();
    return pindex ? pindex->pnextMain : nullptr;
}

// A vector of items as "inv" and "getdata" carry it, refused above MAX_INV_PER_MESSAGE.
bool ReadInventory(CPeer* pfrom, CDataStream& vRecv, std::vector<CInv>& vInv, const char* pszCommand) {
    vRecv >> vInv;
    if (vInv.size() <= MAX_INV_PER_MESSAGE) return true;
    pfrom->AddMisbehavior(nOversizedInvPenalty);
    return LogError("message %s size() = %d", pszCommand, static_cast<int>(vInv.size()));
}

// Offers a transaction from a peer to the memory pool; accepted, it goes to the wallets and the
// peers, and its request is done.
bool AcceptRelayedTx(CTransaction& tx, const CInv& inv, const CDataStream& vMsg, CTxDB& txdb,
                     bool& fMissingInputs) {
    fMissingInputs = false;
    if (!AcceptToPool(tx, txdb, true, &fMissingInputs)) return false;
    OfferTxToWallets(tx, nullptr, true);
    RelayInventory(inv, vMsg);
    mapInvRequested.erase(inv);
    return true;
}

// After hashAccepted entered the pool: every orphan spending it, and in turn every orphan those
// free, is offered again; the accepted ones and those refused for good are forgotten.
void AcceptOrphansOf(const uint256& hashAccepted, CTxDB& txdb) {
    std::vector<uint256> vWorkQueue{hashAccepted};
    std::vector<uint256> vEraseQueue{hashAccepted};
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const auto [itBegin, itEnd] = setOrphanTxByPrevTx.equal_range(vWorkQueue[i]);
        // Nothing below changes the orphan store: it is cut only after the walk.
        for (auto itByPrev = itBegin; itByPrev != itEnd; ++itByPrev) {
            const CDataStream* pvMsg = itByPrev->pentry->second.get();
            CDataStream vMsgCopy(*pvMsg);
            CTransaction txOrphan;
            vMsgCopy >> txOrphan;
            const CInv invOrphan(INV_TX, txOrphan.GetId());
            bool fMissingInputs = false;
            if (AcceptRelayedTx(txOrphan, invOrphan, *pvMsg, txdb, fMissingInputs)) {
                DebugPrintf("   accepted orphan tx %s\n", HashPrefix(invOrphan.hash, 10).c_str());
                vWorkQueue.push_back(invOrphan.hash);
                vEraseQueue.push_back(invOrphan.hash);
            } else if (!fMissingInputs) {
                vEraseQueue.push_back(invOrphan.hash);
                DebugPrintf("   removed invalid orphan tx %s\n", HashPrefix(invOrphan.hash, 10).c_str());
            }
        }
    }
    for (const uint256& hash : vEraseQueue) RemoveOrphanTx(hash);
}

// Handles pfrom's pending "inv" items from nInvPendingNext on, at most INV_ITEMS_PER_PASS of
// them, releasing the message after its last. False when the shutdown stopped it. Requires cs_main.
bool HandleInvItems(CPeer* pfrom) {
    const std::vector<CInv>& vInv = pfrom->vInvPending;
    const size_t nEnd = std::min(vInv.size(), pfrom->nInvPendingNext + INV_ITEMS_PER_PASS);
    CTxDB txdb("r");
    for (size_t& i = pfrom->nInvPendingNext; i < nEnd; i++) {
        const CInv& inv = vInv[i];
        if (fShuttingDown) return false;
        // Nothing we could ask for; its log line would throw, making the peer's item a warning
        // of the whole node.
        if (!inv.IsKnownType()) continue;
        pfrom->MarkInventoryKnown(inv);
        const bool fAlreadyHave = HaveInventory(txdb, inv);
        if (fDebug) DebugPrintf("  got inventory: %s  %s\n", inv.ToString().c_str(), fAlreadyHave ? "have" : "new");

        if (!fAlreadyHave) {
            pfrom->AskFor(inv);
        } else if (inv.type == INV_BLOCK) {
            const auto itOrphan = mapOrphanBlocksByHash.find(inv.hash);
            if (itOrphan != mapOrphanBlocksByHash.end()) {
                SendGetBlocks(pfrom, pindexTip, FindOrphanRoot(itOrphan->second.get()));
            } else if (i == pfrom->nInvLastBlock) {
                const auto itIndex = mapBlockIndex.find(inv.hash);
                if (itIndex != mapBlockIndex.end()) SendGetBlocks(pfrom, itIndex->second, uint256());
                if (fDebug) DebugPrintf("force request: %s\n", inv.ToString().c_str());
            }
        }
        CountRequestInWallets(inv.hash);
    }
    // Given back, not cleared: a peer's next small "inv" shouldn't keep a large one's storage.
    if (pfrom->nInvPendingNext == vInv.size()) pfrom->vInvPending = std::vector<CInv>();
    return true;
}

}  // namespace

bool ProcessInvMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool& fSkipTail) {
    std::vector<CInv> vInv;
    if (!ReadInventory(pfrom, vRecv, vInv, "inv")) return false;

    size_t nLastBlock = vInv.size();
    for (size_t i = vInv.size(); i-- > 0;)
        if (vInv[i].type == INV_BLOCK) {
            nLastBlock = i;
            break;
        }
    // The first slice now, the rest by ProcessInv on later passes, each under a hold of its own.
    pfrom->vInvPending = std::move(vInv);
    pfrom->nInvPendingNext = 0;
    pfrom->nInvLastBlock = nLastBlock;
    bool fHandled = false;
    try {
        fHandled = HandleInvItems(pfrom);
    } catch (...) {
        // The message failed: the rest of it must not be handled on later passes.
        pfrom->vInvPending = std::vector<CInv>();
        throw;
    }
    // Left pending, the items mark the address connected once the last is handled.
    if (!fHandled || !pfrom->vInvPending.empty()) fSkipTail = true;
    return true;
}

void ProcessInv(CPeer* pfrom) {
    if (pfrom->vInvPending.empty()) return;
    LOCK(cs_main);
    const size_t nItems = pfrom->vInvPending.size();
    // As an exception out of the handler: reported, and the rest of the message dropped.
    const auto fnFailed = [&](const std::exception* pex) {
        ReportException(pex, "ProcessMessages()");
        pfrom->vInvPending = std::vector<CInv>();
        DebugPrintf("ProcessMessage(inv, %u bytes) FAILED\n",
                    static_cast<unsigned int>(GetSizeOfCompactSize(nItems) + nItems * nInvItemSize));
    };
    try {
        if (!HandleInvItems(pfrom)) return;
    } catch (const std::exception& e) {
        fnFailed(&e);
        return;
    } catch (...) {
        fnFailed(nullptr);
        return;
    }
    if (pfrom->vInvPending.empty() && pfrom->fOutbound) MarkAddressConnected(pfrom->addr);
}

bool ProcessGetDataMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    std::vector<CInv> vInv;
    if (!ReadInventory(pfrom, vRecv, vInv, "getdata")) return false;
    if (fDebugNet || vInv.size() != 1) DebugPrintf("received getdata (%d invsz)\n", static_cast<int>(vInv.size()));
    // Answered by ProcessGetData as the peer reads, not here under one long hold of cs_main.
    pfrom->vGetDataPending.insert(pfrom->vGetDataPending.end(), vInv.begin(), vInv.end());
    return true;
}

void ProcessGetData(CPeer* pfrom) {
    std::deque<CInv>& vPending = pfrom->vGetDataPending;
    const bool fLone = vPending.size() == 1;
    for (size_t nItems = 0; nItems < GETDATA_ITEMS_PER_PASS && !vPending.empty() && pfrom->nSendSize < SendBufferLimit();
         nItems++) {
        if (fShuttingDown) return;
        const CInv inv = vPending.front();
        vPending.pop_front();
        // Not the peer's to make a warning of the whole node: an unknown type is dropped here,
        // before anything (the log line included) asks for its command name.
        if (!inv.IsKnownType()) {
            if (fDebugNet) DebugPrintf("getdata: unknown type %d\n", inv.type);
            continue;
        }
        LOCK(cs_main);
        if (fDebugNet || fLone) DebugPrintf("received getdata for: %s\n", inv.ToString().c_str());

        if (inv.type == INV_BLOCK) {
            const auto it = mapBlockIndex.find(inv.hash);
            if (it != mapBlockIndex.end()) {
                CBlock block;
                // Sending what a failed read left would hand the peer a broken block.
                if (!block.ReadFromDisk(it->second)) {
                    DebugPrintf("getdata: can't read block %s\n", HashPrefix(inv.hash, 20).c_str());
                } else {
                    pfrom->QueueMessage("block", block);
                    if (inv.hash == pfrom->hashContinue) {
                        // The end of a "getblocks" batch: our tip makes the peer ask for more.
                        pfrom->QueueMessage("inv", std::vector<CInv>{CInv(INV_BLOCK, hashBestChain)});
                        pfrom->hashContinue = uint256();
                    }
                }
            }
        } else {
            LOCK(cs_mapRelay);
            const auto it = mapRelay.find(inv);
            if (it != mapRelay.end()) {
                pfrom->StartMessage(inv.GetCommand());
                pfrom->vSend.write(it->second.data(), it->second.size());
                pfrom->FinishMessage();
            }
        }
        CountRequestInWallets(inv.hash);
    }
}

bool ProcessGetBlocksMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    CChainLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CBlockIndexEntry* pindex = FindStartAfter(locator);
    DebugPrintf("getblocks %d to %s limit %d\n", pindex ? pindex->nChainHeight : -1,
                HashPrefix(hashStop, 20).c_str(), GETBLOCKS_LIMIT);
    int nLimit = GETBLOCKS_LIMIT;
    for (; pindex; pindex = pindex->pnextMain) {
        const uint256& hash = pindex->GetBlockHash();
        if (hash == hashStop) {
            DebugPrintf("  getblocks stopping at %d %s\n", pindex->nChainHeight, HashPrefix(hash, 20).c_str());
            break;
        }
        pfrom->QueueInventory(CInv(INV_BLOCK, hash));
        if (--nLimit <= 0) {
            // The peer's request of this block makes us announce our tip, so it asks again.
            DebugPrintf("  getblocks stopping at limit %d %s\n", pindex->nChainHeight, HashPrefix(hash, 20).c_str());
            pfrom->hashContinue = hash;
            break;
        }
    }
    return true;
}

bool ProcessGetHeadersMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    CChainLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CBlockIndexEntry* pindex = nullptr;
    if (locator.IsNull()) {
        const auto it = mapBlockIndex.find(hashStop);
        if (it == mapBlockIndex.end()) return true;
        pindex = it->second;
    } else {
        pindex = FindStartAfter(locator);
    }

    DebugPrintf("getheaders %d to %s\n", pindex ? pindex->nChainHeight : -1, HashPrefix(hashStop, 20).c_str());
    std::vector<CBlock> vHeaders;
    int nLimit = GETHEADERS_LIMIT;
    for (; pindex; pindex = pindex->pnextMain) {
        CBlock& header = vHeaders.emplace_back();
        header.ReadFromDisk(pindex, false);
        if (--nLimit <= 0 || pindex->GetBlockHash() == hashStop) break;
    }
    pfrom->QueueMessage("headers", vHeaders);
    return true;
}

bool ProcessTxMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    // Relayed and kept as orphans as it came.
    const CDataStream vMsg(vRecv);
    CTxDB txdb("r");
    CTransaction tx;
    vRecv >> tx;
    const CInv inv(INV_TX, tx.GetId());
    pfrom->MarkInventoryKnown(inv);

    bool fMissingInputs = false;
    if (AcceptRelayedTx(tx, inv, vMsg, txdb, fMissingInputs)) {
        AcceptOrphansOf(inv.hash, txdb);
    } else if (fMissingInputs) {
        StoreOrphanTx(vMsg);
        const unsigned int nEvicted = TrimOrphanTxs(MAX_ORPHAN_TRANSACTIONS, nOrphanTxMemoryLimit);
        if (nEvicted > 0) DebugPrintf("mapOrphan overflow, removed %u tx\n", nEvicted);
    }
    if (tx.nPenalty != 0) pfrom->AddMisbehavior(tx.nPenalty);
    return true;
}

bool ProcessBlockMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    CBlock block;
    vRecv >> block;
    const CInv inv(INV_BLOCK, block.GetHash());
    DebugPrintf("received block %s\n", HashPrefix(inv.hash, 20).c_str());
    pfrom->MarkInventoryKnown(inv);

    if (ProcessBlock(pfrom, &block)) mapInvRequested.erase(inv);
    if (block.nPenalty != 0) pfrom->AddMisbehavior(block.nPenalty);
    return true;
}

bool ProcessAlertMessage(CPeer* pfrom, const std::string&, CDataStream& vRecv, bool&) {
    CAlert alert;
    vRecv >> alert;
    if (alert.Accept()) {
        pfrom->setKnownHashes.insert(alert.GetId());
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes) RelayAlertToPeer(alert, pnode);
    }
    return true;
}

bool RelayAlertToPeer(const CAlert& alert, CPeer* pnode) {
    if (!alert.IsCurrent()) return false;
    if (!pnode->setKnownHashes.insert(alert.GetId()).second) return false;
    if (alert.AppliesToVersion(pnode->nVersion, pnode->strSubVer) || alert.AppliesToMe() ||
        GetNetworkTime() < alert.nRelayDeadline) {
        pnode->QueueMessage("alert", alert);
        return true;
    }
    return false;
}
