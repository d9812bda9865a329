#include "net/messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ios>
#include <optional>
#include <utility>
#include <vector>

#include "chain/accept.h"
#include "chain/blockindex.h"
#include "chain/download.h"
#include "chain/mempool.h"
#include "chain/orphans.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/clock.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "core/random.h"
#include "net/invmessages.h"
#include "net/localaddr.h"
#include "net/p2phandlers.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"

namespace {

constexpr size_t nHeaderSize = CMessageHeader::HEADER_SIZE;
constexpr int64_t nKeepAliveSeconds = 30 * 60;
constexpr int64_t nAddrRefreshSeconds = 24 * 60 * 60;

// Message thread only.
int64_t nLastAddrRebroadcast = 0;
uint256 hashInvTrickleSalt;

// "version" first (before the gate), then the rest in the order they are compared.
struct {
    const char* pszCommand;
    MessageHandler pfnHandler;
} vHandlers[] = {
    {"version", ProcessVersionMessage},
    {"verack", ProcessVerackMessage},
    {"addr", ProcessAddrMessage},
    {"inv", ProcessInvMessage},
    {"getdata", ProcessGetDataMessage},
    {"getblocks", ProcessGetBlocksMessage},
    {"getheaders", ProcessGetHeadersMessage},
    {"tx", ProcessTxMessage},
    {"block", ProcessBlockMessage},
    {"getaddr", ProcessGetAddrMessage},
    {"checkorder", ProcessCheckOrderMessage},
    {"reply", ProcessReplyMessage},
    {"ping", ProcessPingMessage},
    {"alert", ProcessAlertMessage},
};

// The commands after which an outbound peer's address counts as connected.
bool MarksAddressConnected(const std::string& strCommand) {
    return strCommand == "version" || strCommand == "addr" || strCommand == "inv" ||
           strCommand == "getdata" || strCommand == "ping";
}

// "-dropmessagestest" N: true with probability 1/N; always for 0 or a text that is no number.
bool DropForTest() {
    if (!HasOption("-dropmessagestest")) return false;
    const int64_t nOdds = std::atoi(GetOption("-dropmessagestest", "").c_str());
    return GetRandomBelow(static_cast<uint64_t>(nOdds)) == 0;
}

// A non-trickle pass holds a transaction announcement back unless its salted hash has the two
// low bits of its first byte clear (about one in four goes), and always when a wallet here made it.
bool HoldsBackOffTrickle(const CInv& inv) {
    if (hashInvTrickleSalt == 0) hashInvTrickleSalt = GetRandomHash();
    const uint256 hashSalted = inv.hash ^ hashInvTrickleSalt;
    const uint256 hashRand = Hash256(std::span<const unsigned char>(hashSalted.begin(), hashSalted.end()));
    if ((hashRand.begin()[0] & 3) != 0) return true;
    return IsCreatedByRegisteredWallet(inv.hash);
}

// Handles one cut message under cs_main. False when it failed or threw.
bool HandleMessage(CPeer* pfrom, const std::string& strCommand, uint32_t nMessageSize, CDataStream& vMsg,
                   bool& fStop) {
    try {
        bool fRet;
        {
            LOCK(cs_main);
            fRet = ProcessMessage(pfrom, strCommand, vMsg);
        }
        if (fShuttingDown) {
            fStop = true;
            return true;
        }
        return fRet;
    } catch (const std::ios_base::failure& e) {
        if (std::strstr(e.what(), "end of data")) {
            DebugPrintf(
                "ProcessMessages(%s, %u bytes) : Exception '%s' caught, normally caused by a message being "
                "shorter than its stated length\n",
                strCommand.c_str(), nMessageSize, e.what());
        } else if (std::strstr(e.what(), "size too large")) {
            DebugPrintf("ProcessMessages(%s, %u bytes) : Exception '%s' caught\n", strCommand.c_str(),
                        nMessageSize, e.what());
        } else {
            ReportException(&e, "ProcessMessages()");
        }
    } catch (const std::exception& e) {
        ReportException(&e, "ProcessMessages()");
    } catch (...) {
        ReportException(nullptr, "ProcessMessages()");
    }
    return false;
}

void SendAddresses(CPeer* pto) {
    const std::vector<CPeerAddress> vAddrNew = pto->TakeAddressesToSend();
    for (size_t nFirst = 0; nFirst < vAddrNew.size(); nFirst += SEND_BATCH_MAX) {
        const size_t nEnd = std::min(vAddrNew.size(), nFirst + SEND_BATCH_MAX);
        pto->QueueMessage("addr",
                          std::vector<CPeerAddress>(vAddrNew.begin() + nFirst, vAddrNew.begin() + nEnd));
    }
}

void RefreshOwnAddress() {
    {
        LOCK(cs_vNodes);
        for (CPeer* pnode : vNodes) {
            // Forgetting what each peer knows makes the addresses go out to it again.
            if (nLastAddrRebroadcast != 0) pnode->ForgetKnownAddresses();
            if (!fNoListen) {
                const CPeerAddress addr = GetLocalPeerAddress(&pnode->addr);
                if (addr.IsRoutable()) pnode->QueueAddress(addr);
            }
        }
    }
    nLastAddrRebroadcast = GetUnixTime();
}

void SendInventory(CPeer* pto, bool fSendTrickle) {
    std::vector<CInv> vInv;
    {
        LOCK(pto->cs_inventory);
        std::vector<CInv> vInvWait;
        vInv.reserve(std::min(pto->vInvToSend.size(), SEND_BATCH_MAX));
        for (const CInv& inv : pto->vInvToSend) {
            if (pto->setInvKnown.contains(inv)) continue;
            if (inv.type == INV_TX && !fSendTrickle && HoldsBackOffTrickle(inv)) {
                vInvWait.push_back(inv);
                continue;
            }
            if (!pto->setInvKnown.insert(inv)) continue;
            vInv.push_back(inv);
            if (vInv.size() >= SEND_BATCH_MAX) {
                pto->QueueMessage("inv", vInv);
                vInv.clear();
            }
        }
        pto->vInvToSend = std::move(vInvWait);
    }
    if (!vInv.empty()) pto->QueueMessage("inv", vInv);
}

void SendDataRequests(CPeer* pto) {
    const int64_t nNow = GetUnixTime() * 1'000'000;
    // Opened only when a request is due: most passes have none.
    std::optional<CTxDB> txdb;
    std::vector<CInv> vGetData;
    while (!pto->mapAskFor.empty() && pto->mapAskFor.begin()->first <= nNow) {
        const CInv inv = pto->TakeFirstRequest();
        if (!txdb) txdb.emplace("r");
        if (!HaveInventory(*txdb, inv)) {
            if (fDebugNet) DebugPrintf("sending getdata: %s\n", inv.ToString().c_str());
            vGetData.push_back(inv);
            if (vGetData.size() >= SEND_BATCH_MAX) {
                pto->QueueMessage("getdata", vGetData);
                vGetData.clear();
            }
            mapInvRequested[inv] = nNow;
        }
    }
    if (!vGetData.empty()) pto->QueueMessage("getdata", vGetData);
}

}  // namespace

uint32_t SendBufferLimit() {
    return 1000u * static_cast<uint32_t>(GetIntOption("-maxsendbuffer", 1000));
}

bool ProcessMessages(CPeer* pfrom) {
    CDataStream& vRecv = pfrom->vRecv;
    pfrom->fMoreWork = false;
    if (vRecv.empty() && pfrom->vGetDataPending.empty() && pfrom->vInvPending.empty()) return true;
    CLogSourceScope logscope(&pfrom->logSource);

    size_t nMessages = 0;
    size_t nBytes = 0;
    for (;;) {
        // The peer's earlier requests are answered before anything else of it is read, so its
        // pending items never exceed one message's.
        if (!pfrom->vGetDataPending.empty()) {
            ProcessGetData(pfrom);
            if (fShuttingDown) return true;
            if (!pfrom->vGetDataPending.empty()) break;
        }
        // Likewise the rest of its last "inv", a slice a pass, so no pass holds cs_main for long.
        if (!pfrom->vInvPending.empty()) {
            ProcessInv(pfrom);
            if (fShuttingDown) return true;
            if (!pfrom->vInvPending.empty()) break;
        }
        // A peer that doesn't read our answers gets no more of them built.
        if (pfrom->nSendSize >= SendBufferLimit()) break;
        if (vRecv.empty()) break;
        // The rest waits for the next pass, after every other peer had its share.
        if (nMessages >= MESSAGES_PER_PASS || nBytes >= MESSAGE_BYTES_PER_PASS) {
            pfrom->fMoreWork = true;
            break;
        }

        const auto itStart =
            std::search(vRecv.begin(), vRecv.end(), std::begin(pchMessageStart), std::end(pchMessageStart),
                        [](char c, unsigned char uch) { return static_cast<unsigned char>(c) == uch; });
        if (static_cast<size_t>(vRecv.end() - itStart) < nHeaderSize) {
            if (vRecv.size() > nHeaderSize) {
                DebugPrintf("\n\nPROCESSMESSAGE MESSAGESTART NOT FOUND\n\n");
                // The last bytes may hold the beginning of a start sequence.
                vRecv.erase(vRecv.begin(), vRecv.end() - nHeaderSize);
            }
            break;
        }
        if (itStart != vRecv.begin()) {
            DebugPrintf("\n\nPROCESSMESSAGE SKIPPED %d BYTES\n\n", static_cast<int>(itStart - vRecv.begin()));
            vRecv.erase(vRecv.begin(), itStart);
        }

        char pchHeaderSaved[nHeaderSize];
        std::memcpy(pchHeaderSaved, vRecv.data(), nHeaderSize);
        CMessageHeader hdr;
        vRecv >> hdr;
        nMessages++;
        if (!hdr.IsValid()) {
            DebugPrintf("\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", hdr.GetCommand().c_str());
            continue;
        }
        const std::string strCommand = hdr.GetCommand();
        const uint32_t nMessageSize = hdr.nMessageSize;
        if (nMessageSize > vRecv.size()) {
            vRecv.insert(vRecv.begin(), std::begin(pchHeaderSaved), std::end(pchHeaderSaved));
            break;
        }

        nBytes += nHeaderSize + nMessageSize;
        const uint32_t nChecksum = MessageChecksum(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(vRecv.data()), nMessageSize));
        if (nChecksum != hdr.nChecksum) {
            DebugPrintf("ProcessMessages(%s, %u bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n",
                        strCommand.c_str(), nMessageSize, nChecksum, hdr.nChecksum);
            // The payload goes too: searching it again would let a buffer of headers, each
            // claiming the rest, cost one hash of the rest per header.
            vRecv.ignore(nMessageSize);
            continue;
        }

        CDataStream vMsg(vRecv.data(), vRecv.data() + nMessageSize, vRecv.GetSerialType(),
                         vRecv.GetSerialVersion());
        vRecv.ignore(nMessageSize);

        bool fStop = false;
        const bool fRet = HandleMessage(pfrom, strCommand, nMessageSize, vMsg, fStop);
        if (fStop) return true;
        if (!fRet) DebugPrintf("ProcessMessage(%s, %u bytes) FAILED\n", strCommand.c_str(), nMessageSize);
        // The rest of a large "inv" waits for the next pass.
        if (!pfrom->vInvPending.empty()) break;
    }

    // A slice of "getdata" or "inv" left over is work for the next pass too, unless the peer
    // isn't reading what it asked for.
    if (!pfrom->vGetDataPending.empty() || !pfrom->vInvPending.empty()) pfrom->fMoreWork = true;
    if (pfrom->nSendSize >= SendBufferLimit()) pfrom->fMoreWork = false;
    vRecv.DropConsumed();
    return true;
}

bool ProcessMessage(CPeer* pfrom, std::string strCommand, CDataStream& vRecv) {
    RandAddSeed();
    if (fDebug) DebugPrintf("received: %s (%d bytes)\n", strCommand.c_str(), static_cast<int>(vRecv.size()));
    if (DropForTest()) {
        DebugPrintf("dropmessagestest DROPPING RECV MESSAGE\n");
        return true;
    }

    if (strCommand != "version" && pfrom->nVersion == 0) {
        // Nothing but "version" before the peer's version is known.
        pfrom->AddMisbehavior(1);
        return false;
    }
    bool fSkipTail = false;
    const auto it = std::find_if(std::begin(vHandlers), std::end(vHandlers),
                                 [&](const auto& handler) { return strCommand == handler.pszCommand; });
    // An unknown command is ignored.
    if (it != std::end(vHandlers) && !it->pfnHandler(pfrom, strCommand, vRecv, fSkipTail)) return false;

    if (!fSkipTail && pfrom->fOutbound && MarksAddressConnected(strCommand))
        MarkAddressConnected(pfrom->addr);
    return true;
}

bool SendMessages(CPeer* pto, bool fSendTrickle) {
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return true;
    if (pto->nVersion == 0) return true;

    if (pto->nLastSend != 0 && GetUnixTime() - pto->nLastSend > nKeepAliveSeconds && pto->vSend.empty()) {
        if (pto->nVersion > PEER_VERSION_PING_NONCE)
            pto->QueueMessage("ping", uint64_t(0));
        else
            pto->QueueMessage("ping");
    }

    for (CWalletInterface* pwallet : setpwalletRegistered) pwallet->ResendWalletTransactions();

    if (!IsDownloadingBlocks() && GetUnixTime() - nLastAddrRebroadcast > nAddrRefreshSeconds)
        RefreshOwnAddress();

    // What the peer announced makes the lines from here; the wallets' and the refresh's above
    // are the node's own.
    CLogSourceScope logscope(&pto->logSource);
    if (fSendTrickle) SendAddresses(pto);

    SendInventory(pto, fSendTrickle);
    SendDataRequests(pto);
    return true;
}

bool HaveInventory(CTxDB& txdb, const CInv& inv) {
    switch (inv.type) {
        case INV_TX: {
            {
                LOCK(mempool.cs);
                if (mempool.HasTx(inv.hash)) return true;
            }
            return mapOrphanTxByHash.contains(inv.hash) || txdb.HasTxIndex(inv.hash);
        }
        case INV_BLOCK:
            return mapBlockIndex.contains(inv.hash) || mapOrphanBlocksByHash.contains(inv.hash);
        default:
            return true;
    }
}

MessageHandler SetMessageHandlerForTests(const std::string& strCommand, MessageHandler pfnHandler) {
    for (auto& handler : vHandlers)
        if (strCommand == handler.pszCommand) return std::exchange(handler.pfnHandler, pfnHandler);
    return nullptr;
}
