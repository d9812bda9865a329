/*
 * Lists socketless peers with chosen field values in vNodes and checks what the two peer commands
 * and SnapshotPeerStats report about them. The fixture owns the peers while vNodes holds plain
 * pointers to them, so they are unlisted before they are freed. Commands run through rpcTable; the
 * snapshot is also called directly, to look at its records after the peers are gone.
 */
#include "rpc/rpcnet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/peerlist.h"
#include "rpc/jsontext.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testchain.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::PeerAddress;

// Peers without sockets listed in vNodes for the test, unlisted and freed after it.
class PeerCommandsTest : public testchain::CChainTest {
protected:
    // Held through pointers so that a peer stays at its address when the vector grows; both vNodes
    // and the references returned by List depend on that.
    std::vector<std::unique_ptr<CPeer>> vPeers;

    CPeer& List(const CNetAddr& addr, unsigned short nPort, bool fInbound) {
        vPeers.push_back(std::make_unique<CPeer>(platform::INVALID_SOCKET, PeerAddress(addr, nPort), "", fInbound));
        LOCK(cs_vNodes);
        vNodes.push_back(vPeers.back().get());
        return *vPeers.back();
    }
    void TearDown() override {
        {
            // Unlisted first: freeing the peers before this would leave vNodes with dangling
            // pointers.
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        vPeers.clear();
        CChainTest::TearDown();
    }
    static CJsonValue Call(const std::string& strMethod) { return rpcTable.Execute(strMethod, CJsonArray()); }
};

TEST_F(PeerCommandsTest, NoPeers) {
    EXPECT_EQ(Call("getconnectioncount"), CJsonValue(0));
    // Without peers the reply is an empty array, not null.
    EXPECT_EQ(Call("getpeerinfo"), CJsonValue(CJsonArray()));
}

TEST_F(PeerCommandsTest, OneObjectPerPeerInListOrder) {
    CPeer& peerIn = List(IPv4(127, 0, 0, 1), 40001, true);
    peerIn.nServices = 1;
    peerIn.nLastSend = 1300000100;
    peerIn.nLastRecv = 1300000200;
    peerIn.nConnTime = 1300000000;
    peerIn.nVersion = 60003;
    peerIn.strSubVer = "/Tarmelon:0.7.0/";
    peerIn.nReleaseTime = 1300000900;
    peerIn.nStartingHeight = 45;
    peerIn.nBanScore = 10;

    // Fresh: no "version" yet, nothing sent or received; service bits beyond 32 bits keep all digits.
    CPeer& peerOut = List(IPv4(127, 0, 0, 2), 32112, false);
    // Needs nine hex digits, one more than the padding width, so a cut to 32 bits would show as
    // 00000003.
    peerOut.nServices = 0x100000003ULL;
    peerOut.nLastSend = 0;
    peerOut.nLastRecv = 0;
    peerOut.nConnTime = 1300000050;

    EXPECT_EQ(Call("getconnectioncount"), CJsonValue(2));
    const CJsonArray expected{
        CJsonObject{{"addr", "127.0.0.1:40001"}, {"services", "00000001"}, {"lastsend", 1300000100},
                    {"lastrecv", 1300000200}, {"conntime", 1300000000}, {"version", 60003},
                    {"subver", "/Tarmelon:0.7.0/"}, {"inbound", true}, {"releasetime", 1300000900},
                    {"startingheight", 45}, {"banscore", 10}},
        CJsonObject{{"addr", "127.0.0.2:32112"}, {"services", "100000003"}, {"lastsend", 0}, {"lastrecv", 0},
                    {"conntime", 1300000050}, {"version", 0}, {"subver", ""}, {"inbound", false},
                    {"releasetime", 0}, {"startingheight", -1}, {"banscore", 0}},
    };
    // Compared as JSON text, so the order of the members counts as well as their values.
    EXPECT_EQ(WriteJson(Call("getpeerinfo")), WriteJson(expected));
}

// The records are copies: they outlive their peers.
TEST_F(PeerCommandsTest, SnapshotOutlivesThePeers) {
    // The height is set on the listed peer before the snapshot, to be found again in its copy.
    List(IPv4(127, 0, 0, 3), 1, true).nStartingHeight = 7;
    List(IPv4(127, 0, 0, 4), 2, false);
    // If the five default records weren't dropped, the two peers would make the size 7 instead of
    // 2.
    std::vector<CPeerStats> vStats(5);  // emptied first
    {
        // This direct call has to take cs_main itself; the function takes cs_vNodes on its own.
        LOCK(cs_main);
        SnapshotPeerStats(vStats);
    }
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    // Destroys the peers before the records are read, so a record that still referred to its peer
    // would read freed memory.
    vPeers.clear();
    ASSERT_EQ(vStats.size(), 2u);
    EXPECT_EQ(vStats[0].strAddrName, "127.0.0.3:1");
    EXPECT_EQ(vStats[0].nStartingHeight, 7);
    EXPECT_TRUE(vStats[0].fInbound);
    EXPECT_EQ(vStats[1].strAddrName, "127.0.0.4:2");
    EXPECT_FALSE(vStats[1].fInbound);
}

}  // namespace
