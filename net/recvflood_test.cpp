// The receive-flood bound at its edge: a peer may hold exactly 1000 x "-maxreceivebuffer"
// unprocessed bytes; the socket thread closes it once it holds more.

#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "core/options.h"
#include "net/netbase.h"
#include "net/netstart.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "platform/socket.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testmessage.h"
#include "tests/support/net/testnetwork.h"

namespace {

using testnetwork::WaitFor;

class ReceiveFloodTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    platform::SOCKET hClient = platform::INVALID_SOCKET;
    CPeer* pnode = nullptr;
    bool fStarted = false;

    void SetUp() override {
        SetOption("-maxreceivebuffer", "1");
        std::string strError;
        const unsigned short nPort = testnetwork::StartLoopbackNode(strError);
        ASSERT_NE(nPort, 0) << strError;
        fStarted = true;

        ASSERT_TRUE(ConnectDirect(CService(testaddr::IPv4(127, 0, 0, 1), nPort), hClient, 5000));
        platform::CSockAddr addrClient;
        ASSERT_TRUE(platform::GetSocketLocalAddress(hClient, addrClient));
        ASSERT_TRUE(WaitFor([&] {
            LOCK(cs_vNodes);
            for (CPeer* pnodeListed : vNodes)
                if (pnodeListed->addr.GetPort() == addrClient.Port()) pnode = pnodeListed;
            return pnode != nullptr;
        })) << dir.Log();
    }
    void TearDown() override {
        platform::CloseSocket(hClient);
        if (fStarted) {
            EXPECT_TRUE(testnetwork::StopLoopbackNode(dir)) << dir.Log();
        }
    }

    void Send(const std::string& str) {
        ASSERT_TRUE(platform::SendAll(hClient, str.data(), str.size(), testnetwork::nWaitLimitMillis));
    }
    bool Buffered(size_t nBytes) {
        return WaitFor([&] {
            LOCK(pnode->cs_vRecv);
            return pnode->vRecv.size() == nBytes;
        });
    }
};

TEST_F(ReceiveFloodTest, ExactlyTheBoundStaysOneByteMoreCloses) {
    // A message whose payload has not fully come stays unprocessed: 1,000 bytes of it.
    const std::string strPartial = testmessage::Frame("block", std::string(5000, 'f'));
    Send(strPartial.substr(0, 1000));
    ASSERT_TRUE(Buffered(1000));
    // At the bound the next byte is still taken in.
    Send("f");
    ASSERT_TRUE(Buffered(1001)) << dir.Log();
    EXPECT_FALSE(pnode->fDisconnect);
    EXPECT_EQ(dir.Log().find("flood control"), std::string::npos);
    // Past it, the next pass closes the peer.
    Send("f");
    EXPECT_TRUE(testnetwork::ClosedByNode(hClient));
    EXPECT_TRUE(testnetwork::Logged(dir, {"socket recv flood control disconnect (1001 bytes)\n"})) << dir.Log();
}

}  // namespace
