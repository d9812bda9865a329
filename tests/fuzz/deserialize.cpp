// The wire and disk forms of the values peers send: each unserialized from arbitrary bytes and,
// where that succeeds, serialized again (CheckReserialize).

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/merkletx.h"
#include "chain/txcheck.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "keys/transaction.h"
#include "net/p2pprotocol.h"
#include "tests/fuzz/fuzz.h"

namespace {

// The stream versions a peer's streams can have: the oldest accepted, the one before address
// times, and the current one.
int PeerVersion(uint8_t nSelector) {
    static constexpr int vnVersions[] = {PEER_VERSION_MIN, PEER_VERSION_ADDR_TIME - 1, PEER_VERSION_ADDR_TIME,
                                         NETWORK_PROTOCOL_VERSION};
    return vnVersions[nSelector % std::size(vnVersions)];
}

}  // namespace

FUZZ_TARGET(transaction) {
    CTransaction tx;
    if (!CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &tx)) return;
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << tx;
    FUZZ_CHECK(GetSerializedSize(tx, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION) == ss.size());
    // The checks every received transaction meets before it is looked at further.
    CheckTransaction(tx);
    IsStandardType(tx);
    CountSigOps(tx);
    IsFinalAt(tx, 1000, 1400000000);
}

FUZZ_TARGET(block) {
    CBlock block;
    if (!CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &block)) return;
    FUZZ_CHECK(GetSerializedSize(block, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION) >= CBlock::HEADER_SIZE + 1);
    block.ComputeMerkleTree();
    for (int n = -1; n <= static_cast<int>(block.vtx.size()); n++) block.MerkleBranchOf(n);
}

FUZZ_TARGET(header) {
    CBlock header;
    if (!CheckReserialize(vData, SERIAL_NETWORK | SERIAL_HEADER_ONLY, NETWORK_PROTOCOL_VERSION, &header)) return;
    FUZZ_CHECK(header.vtx.empty());
    const auto vchHeader = header.GetHeaderBytes();
    FUZZ_CHECK(std::equal(vchHeader.begin(), vchHeader.end(), vData.begin()));
}

// First byte: the stream (network at one of the peer versions, or disk); the rest the address.
FUZZ_TARGET(peeraddress) {
    if (vData.empty()) return;
    const int nType = (vData[0] & 0x80) ? SERIAL_DISK : SERIAL_NETWORK;
    const int nVersion = nType == SERIAL_DISK ? CLIENT_VERSION_NUMBER : PeerVersion(vData[0]);
    CPeerAddress addr;
    if (!CheckReserialize(vData.subspan(1), nType, nVersion, &addr)) return;
    addr.ToString();
    addr.IsRoutable();
    CheckReserialize<std::vector<CPeerAddress>>(vData.subspan(1), nType, nVersion);
}

FUZZ_TARGET(inv) {
    CInv inv;
    if (CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &inv) && inv.IsKnownType()) inv.ToString();
    CheckReserialize<std::vector<CInv>>(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
}

// The relayed form, then the signed body it carries (which the signature check would read).
FUZZ_TARGET(alert) {
    CAlert alert;
    if (!CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &alert)) return;
    alert.GetId();
    CAlertBody body;
    if (!CheckReserialize(alert.vchBody, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &body)) return;
    body.AppliesToVersion(NETWORK_PROTOCOL_VERSION, "/Vintaro:0.7.0/");
}

FUZZ_TARGET(messageheader) {
    CMessageHeader hdr;
    if (!CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &hdr)) return;
    const std::string strCommand = hdr.GetCommand();
    FUZZ_CHECK(strCommand.size() <= CMessageHeader::COMMAND_SIZE);
    if (hdr.IsValid()) {
        for (char c : strCommand) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    }
}

// "getblocks" and "getheaders": a locator and the stop hash.
FUZZ_TARGET(locator) {
    CChainLocator locator;
    if (!CheckReserialize(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION, &locator)) return;
    const size_t nLocator = GetSerializedSize(locator, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CheckReserialize<uint256>(vData.subspan(std::min(nLocator, vData.size())), SERIAL_NETWORK,
                              NETWORK_PROTOCOL_VERSION);
}

// The transaction of a "checkorder" and of a wallet's record.
FUZZ_TARGET(merkletx) {
    CheckReserialize<CMerkleBranchTx>(vData, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CheckReserialize<std::vector<CMerkleBranchTx>>(vData, SERIAL_DISK, CLIENT_VERSION_NUMBER);
}
