// ProcessMessages over a socketless peer: the framing, then every handler. The node runs on the
// test network with the committed main fixture chain (heights 1 to 45) connected, so the
// requests for blocks and transactions find something.
//
// Input: one flag byte, then records of a kind byte, a 2-byte little-endian length and that many
// bytes. A record of kind 0x80 and above is appended to the peer's receive buffer as it is; any
// other is the payload of a message whose command is kind % the table below, framed with the
// right start bytes, size and checksum. ProcessMessages runs after each record; at the end the
// peer's periodic sending runs once. Flag byte: bit 0 an inbound peer, bits 1-2 the version the
// peer starts with (before its "version", old, current), bit 3 a listed peer.

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "chain/accept.h"
#include "chain/netiface.h"
#include "core/clock.h"
#include "net/chainnet.h"
#include "net/messages.h"
#include "platform/files.h"
#include "storage/dbenv.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/teststate.h"
#include "tests/support/net/testpeer.h"

namespace {

// Every command a handler takes, one that none takes, and the empty command.
const char* const vpszCommands[] = {"version", "verack", "addr",    "inv",        "getdata", "getblocks",
                                    "getheaders", "tx",  "block",   "getaddr",    "checkorder", "reply",
                                    "ping",    "alert",  "headers", "unknowncmd", ""};

[[noreturn]] void SetUpFailed(const char* pszWhat) {
    std::fprintf(stderr, "processmessages set-up: %s\n", pszWhat);
    std::abort();
}

void StartChain() {
    UseFuzzDataDir(true);
    if (!LoadBlockIndex(true)) SetUpFailed("no block index");
    testnode::CFixtures fixtures;
    // The fixtures' path is as the compiler named it, which may be relative to where this target
    // was compiled: the folder of its executable.
    const boost::filesystem::path pathWorking = boost::filesystem::current_path();
    boost::filesystem::current_path(boost::filesystem::path(platform::GetExecutablePath()).parent_path());
    const bool fLoaded = fixtures.Load();
    boost::filesystem::current_path(pathWorking);
    if (!fLoaded) SetUpFailed("no fixtures");
    RegisterNetworkWithChain();
    int nTop = 0;
    for (const testnode::CFixtureBlock& line : fixtures.vBlocks) {
        if (line.strKind != "main") continue;
        CBlock block = line.block;
        LOCK(cs_main);
        if (!ProcessBlock(nullptr, &block)) SetUpFailed("a fixture block was refused");
        nTop = std::max(nTop, line.nHeight);
    }
    // What a node's shutdown frees, so that the leak check at exit sees only real leaks.
    std::atexit([] {
        teststate::ForgetChainState();
        dbEnvironment.Close();
    });
    // Outside the initial download, at a fixed time so that runs repeat.
    SetOverrideTime(fixtures.Main(nTop).nTime + 3600);
}

void AppendMessage(CDataStream& vRecv, const char* pszCommand, std::span<const uint8_t> vPayload) {
    CMessageHeader hdr(pszCommand, static_cast<uint32_t>(vPayload.size()));
    hdr.nChecksum = MessageChecksum(vPayload);
    vRecv << hdr;
    vRecv.write(reinterpret_cast<const char*>(vPayload.data()), vPayload.size());
}

}  // namespace

FUZZ_TARGET_INIT(processmessages, StartChain) {
    if (vData.empty()) return;
    const uint8_t nFlags = vData[0];
    static constexpr int vnVersions[] = {0, PEER_VERSION_MIN, NETWORK_PROTOCOL_VERSION, NETWORK_PROTOCOL_VERSION};
    testpeer::CTestPeers peers;
    const unsigned char pchAddr[4] = {198, 51, 100, 7};
    struct in_addr inaddr;
    std::memcpy(&inaddr, pchAddr, sizeof(pchAddr));
    CPeer* pnode = peers.New(CPeerAddress(CService(inaddr, 18333), SERVICE_FULL_NODE), (nFlags & 1) != 0,
                             vnVersions[(nFlags >> 1) & 3], (nFlags & 8) != 0);
    if (pnode->nVersion != 0) {
        pnode->vRecv.SetSerialVersion(pnode->nVersion);
        pnode->vSend.SetSerialVersion(pnode->nVersion);
    }

    FuzzBytes vRest = vData.subspan(1);
    while (vRest.size() >= 3) {
        const uint8_t nKind = vRest[0];
        const size_t nLen = std::min<size_t>(vRest[1] | (vRest[2] << 8), vRest.size() - 3);
        const FuzzBytes vRecord = vRest.subspan(3, nLen);
        vRest = vRest.subspan(3 + nLen);
        LOCK(pnode->cs_vRecv);
        if (nKind >= 0x80)
            pnode->vRecv.write(reinterpret_cast<const char*>(vRecord.data()), vRecord.size());
        else
            AppendMessage(pnode->vRecv, vpszCommands[nKind % std::size(vpszCommands)], vRecord);
        ProcessMessages(pnode);
    }
    {
        LOCK(pnode->cs_vSend);
        SendMessages(pnode, true);
    }
    testpeer::TakeMessages(*pnode);
    // Orphan blocks would outlive the run (the peers' state goes with them).
    LOCK(cs_main);
    mapOrphanBlocksByHash.clear();
    mapOrphanBlocksByParent.clear();
    nOrphanBlockBytes = 0;
}
