/*
 * Checks the listening port and the opening of listening sockets, using real sockets of this
 * computer. The port test only changes options, while the ListenTest cases bind addresses and
 * compare the error text and the log word for word. Bound sockets pile up in the global
 * vhListenSocket, which the fixture empties after each test.
 */
#include "net/listen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/localaddr.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

using testaddr::IPv4;
using testaddr::IPv6;

TEST(ListenPort, DefaultsAndSixteenBits) {
    struct Case {
        bool fTest;
        const char* pszPort;
        unsigned short nExpected;
    };
    for (const Case& c : {Case{false, nullptr, 33112}, Case{true, nullptr, 32112}, Case{false, "70000", 4464},
                          Case{true, "8333", 8333}}) {
        fTestNet = c.fTest;
        // A null pszPort stands for the option being absent, which is what selects the network's
        // default. 70000 is above 65535 and wraps to 4464.
        if (c.pszPort)
            SetOption("-port", c.pszPort);
        else
            mapOptions.erase("-port");
        EXPECT_EQ(GetListenPort(), c.nExpected) << c.fTest << " " << (c.pszPort ? c.pszPort : "-");
    }
    // Both are process-wide and would change the port seen by later tests.
    fTestNet = false;
    mapOptions.erase("-port");
}

class ListenTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLocalAddresses(); }
    void TearDown() override {
        // BindListenSocket leaves its sockets open for the life of the process, so they are closed
        // here to free their ports.
        for (platform::SOCKET& hSocket : vhListenSocket) platform::CloseSocket(hSocket);
        vhListenSocket.clear();
        ClearLocalAddresses();
    }
    testutil::CTestDataDir dir;
};

// IPv4 and IPv6 loopback share a port; a second listener on a taken port gets the running text.
TEST_F(ListenTest, BothLoopbacksOnOnePortThenTheRunningText) {
    // Filled beforehand to show that success clears it.
    std::string strError = "stale";
    // Port 0 lets the system choose a free port, so the test cannot collide with a running
    // program; the chosen number is then read back from the socket.
    ASSERT_TRUE(BindListenSocket(CService(IPv4(127, 0, 0, 1), 0), strError)) << strError;
    EXPECT_EQ(strError, "");
    ASSERT_EQ(vhListenSocket.size(), 1u);
    platform::CSockAddr sockaddr;
    ASSERT_TRUE(platform::GetSocketLocalAddress(vhListenSocket[0], sockaddr));
    const unsigned short port = sockaddr.Port();
    ASSERT_NE(port, 0);

    const CService addr6(IPv6("00000000000000000000000000000001"), port);
    ASSERT_TRUE(BindListenSocket(addr6, strError)) << strError;
    ASSERT_EQ(vhListenSocket.size(), 2u);
    // The log shows port 0 for the first socket because its text is made from the address asked
    // for, not the one received.
    EXPECT_EQ(dir.Log(), "Bound to 127.0.0.1:0\nBound to " + addr6.ToString() + "\n");

    // Listening and non-blocking: no connection is waiting, and accept says so at once.
    EXPECT_EQ(platform::AcceptSocket(vhListenSocket[1], nullptr), platform::INVALID_SOCKET);
    EXPECT_EQ(platform::GetLastSocketError(), platform::SOCKET_EWOULDBLOCK);

    dir.ClearLog();
    // Address reuse is on for both sockets, yet the bind still fails because the first one is
    // listening on this very address and port.
    const CService addrTaken(IPv4(127, 0, 0, 1), port);
    EXPECT_FALSE(BindListenSocket(addrTaken, strError));
    const std::string strExpected =
        "Unable to bind to 127.0.0.1:" + std::to_string(port) + " on this computer. Tarmelon is probably already running.";
    EXPECT_EQ(strError, strExpected);
    EXPECT_EQ(dir.Log(), strExpected + "\n");
    // The refused socket was closed and not added.
    EXPECT_EQ(vhListenSocket.size(), 2u);
    LOCK(cs_mapLocalAddrs);
    EXPECT_TRUE(mapLocalAddrs.empty()) << "loopback is not advertised";
}

TEST_F(ListenTest, FailuresNameTheirCause) {
    // A Tor address has no socket address.
    const CNetAddr addrTor = IPv6("fd87d87eeb430102030405060708090a");
    const CService addrOnion(addrTor, 33112);
    std::string strError;
    // Fails at the address conversion, before a socket is created.
    EXPECT_FALSE(BindListenSocket(addrOnion, strError));
    EXPECT_EQ(strError, "Error: bind address family for " + addrOnion.ToString() + " not supported");

    // An address that is not this computer's: the system's reason with its number, through the
    // translation hook before the values are filled in.
    boost::signals2::scoped_connection connection = uiSignals.TranslateText.connect([](const char* psz) {
        // Matches the raw pattern only; text already filled in would pass through unchanged and
        // miss the expected short form.
        return std::string(psz) == "Unable to bind to %s on this computer (bind returned error %d, %s)"
                   ? std::string("bind %s: %d (%s)")
                   : std::string(psz);
    });
    // The address is from a range reserved for documentation, and port 0 rules out a taken port as
    // the cause.
    EXPECT_FALSE(BindListenSocket(CService(IPv4(203, 0, 113, 5), 0), strError));
    // 99 is the Linux number for an address that is not available, so the expected text is tied to
    // that platform.
    EXPECT_EQ(strError, "bind 203.0.113.5:0: 99 (Cannot assign requested address)");
    EXPECT_TRUE(vhListenSocket.empty());
    EXPECT_EQ(dir.Log(), "Error: bind address family for " + addrOnion.ToString() + " not supported\n" + strError + "\n");
}

}  // namespace
