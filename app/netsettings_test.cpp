/*
 * Runs ApplyNetworkSettings on made-up command lines and checks the process-wide state it leaves:
 * proxies, limits, listening sockets, own addresses and the error texts shown. Each test goes
 * through the fixture: Reset puts the globals back, Apply parses the arguments and runs the
 * settings, and a receiver on ShowMessage collects the messages. An Apply builds on what the one
 * before it left, so tests call Reset between runs that must not affect each other.
 */
#include "app/netsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/options.h"
#include "core/ui_signals.h"
#include "net/listen.h"
#include "net/localaddr.h"
#include "net/netaddr.h"
#include "net/netbase.h"
#include "platform/socket.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testserver.h"

namespace {

// The connection is declared last, so it is destroyed first and the lambda that holds this can't
// run once vMessages is gone.
class NetworkSettingsTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dataDir;
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection connection;

    void SetUp() override {
        connection = uiSignals.ShowMessage.connect(
            [this](const std::string& strMessage, const std::string&, int) { vMessages.push_back(strMessage); });
        Reset();
    }
    void TearDown() override { Reset(); }

    // Runs before and after each test, because limits, proxies, addresses and sockets outlive the
    // fixture. The sockets are closed before the vector is cleared, since clearing only drops the
    // handles and would leave their ports taken.
    static void Reset() {
        for (int n = 0; n < NET_MAX; n++) {
            SetNetLimited(static_cast<Network>(n), false);
            SetNetworkProxy(static_cast<Network>(n), CService(), 0);
        }
        SetHostNameProxy(CService(), 0);
        ClearLocalAddresses();
        for (platform::SOCKET& hSocket : vhListenSocket) platform::CloseSocket(hSocket);
        vhListenSocket.clear();
        fNoListen = false;
        fDiscover = true;
        fNameLookup = false;
    }

    bool Apply(std::vector<std::string> vArgs) {
        // No name ever reaches the resolver.
        vArgs.insert(vArgs.begin(), {"tarmelond", "-datadir=" + dataDir.Str(), "-testnet", "-dns=0"});
        // The pointers are taken after the insert above, which may move the strings, and hold only
        // while vArgs lives.
        std::vector<const char*> vpsz;
        for (const std::string& str : vArgs) vpsz.push_back(str.c_str());
        ParseCommandLine(static_cast<int>(vpsz.size()), vpsz.data());
        // Set by hand, because this calls ApplyNetworkSettings alone, without
        // ApplyStartupSettings, which AppInitMain runs first.
        fTestNet = true;
        vMessages.clear();
        return ApplyNetworkSettings();
    }

    static std::string Proxy(Network net) {
        CService addr;
        return GetNetworkProxy(net, addr) ? addr.ToStringIPPort() : "-";
    }
};

// With -socks=4 only IPv4 and Tor get the proxy. Under -onlynet=tor the IPv4 and IPv6 steps are
// skipped as limited, yet the host-name proxy is still set, as it depends on the version alone.
// The -notor row expects the same as -tor=0.
TEST_F(NetworkSettingsTest, ProxiesByNetworkAndSocksVersion) {
    const struct {
        std::vector<std::string> vArgs;
        // Proxies of IPv4, IPv6 and Tor, whether a host-name proxy is set, Tor reachable.
        std::string strIPv4, strIPv6, strTor;
        bool fHostName, fTorReachable;
    } vCases[] = {
        {{"-proxy=127.0.0.1"}, "127.0.0.1:9050", "127.0.0.1:9050", "127.0.0.1:9050", true, true},
        {{"-proxy=127.0.0.1:1080", "-socks=4"}, "127.0.0.1:1080", "-", "127.0.0.1:1080", false, true},
        {{"-proxy=127.0.0.1:1080", "-tor=0"}, "127.0.0.1:1080", "127.0.0.1:1080", "-", true, false},
        {{"-proxy=127.0.0.1:1080", "-notor"}, "127.0.0.1:1080", "127.0.0.1:1080", "-", true, false},
        {{"-tor=127.0.0.2:9150"}, "-", "-", "127.0.0.2:9150", false, true},
        {{"-proxy=127.0.0.1:1080", "-tor=127.0.0.2"}, "127.0.0.1:1080", "127.0.0.1:1080", "127.0.0.2:9050", true, true},
        {{"-onlynet=tor", "-proxy=127.0.0.1:1080"}, "-", "-", "127.0.0.1:1080", true, true},
        {{}, "-", "-", "-", false, false},
    };
    for (const auto& c : vCases) {
        Reset();
        std::vector<std::string> vArgs = c.vArgs;
        // Keeps the proxy rows free of sockets; strCase is built from c.vArgs, so this addition
        // stays out of the failure text.
        vArgs.push_back("-listen=0");
        ASSERT_TRUE(Apply(vArgs)) << c.vArgs.size() << (vMessages.empty() ? "" : vMessages[0]);
        const std::string strCase = c.vArgs.empty() ? "nothing" : c.vArgs[0] + " " + c.vArgs.back();
        EXPECT_EQ(Proxy(NET_IPV4), c.strIPv4) << strCase;
        EXPECT_EQ(Proxy(NET_IPV6), c.strIPv6) << strCase;
        EXPECT_EQ(Proxy(NET_TOR), c.strTor) << strCase;
        EXPECT_EQ(HasHostNameProxy(), c.fHostName) << strCase;
        // Guards vfNetReachable and is released at the end of each round, before the next Reset.
        LOCK(cs_mapLocalAddrs);
        EXPECT_EQ(vfNetReachable[NET_TOR], c.fTorReachable) << strCase;
    }
}

TEST_F(NetworkSettingsTest, FailuresAndTheirMessages) {
    const struct {
        std::vector<std::string> vArgs;
        std::string strMessage;
    } vCases[] = {
        {{"-socks=6"}, "Unknown -socks proxy version requested: 6"},
        {{"-onlynet=ipv4", "-onlynet=venus"}, "Unknown network specified in -onlynet: 'venus'"},
        {{"-proxy=not an address"}, "Invalid -proxy address: 'not an address'"},
        {{"-tor=example.invalid"}, "Invalid -tor address: 'example.invalid'"},
        {{"-bind=no.such.host.invalid"}, "Cannot resolve -bind address: 'no.such.host.invalid'"},
        {{"-listen=0", "-externalip=256.1.1.1"}, "Cannot resolve -externalip address: '256.1.1.1'"},
    };
    for (const auto& c : vCases) {
        Reset();
        EXPECT_FALSE(Apply(c.vArgs)) << c.strMessage;
        // An ASSERT, because the next line reads the first element. One message also shows that
        // the run stopped at its first failure.
        ASSERT_EQ(vMessages.size(), 1u) << c.strMessage;
        EXPECT_EQ(vMessages[0], c.strMessage);
    }
    // The unknown name came before any network was limited.
    EXPECT_FALSE(IsNetLimited(NET_IPV6));
}

TEST_F(NetworkSettingsTest, OnlynetLimitsEveryOtherNetwork) {
    ASSERT_TRUE(Apply({"-onlynet=IPv6", "-onlynet=tor", "-listen=0"}));
    EXPECT_TRUE(IsNetLimited(NET_IPV4));
    EXPECT_FALSE(IsNetLimited(NET_IPV6));
    EXPECT_FALSE(IsNetLimited(NET_TOR));
    EXPECT_TRUE(IsNetLimited(NET_I2P));
}

TEST_F(NetworkSettingsTest, ListeningSocketsAndTheirErrors) {
    // No listening: nothing is bound and a -bind value is not even resolved.
    ASSERT_TRUE(Apply({"-listen=0", "-bind=no.such.host.invalid"}));
    EXPECT_TRUE(fNoListen);
    EXPECT_TRUE(vhListenSocket.empty());

    // Two addresses, one of them taken: its error is shown and start-up goes on with the other.
    testserver::CListener taken;
    const std::string strTaken = "127.0.0.1:" + std::to_string(taken.Port());
    // Port 0 lets the system pick a free port, so the second bind can't collide with the taken
    // one.
    ASSERT_TRUE(Apply({"-bind=" + strTaken, "-bind=127.0.0.1:0"}));
    EXPECT_EQ(vhListenSocket.size(), 1u);
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0], "Unable to bind to " + strTaken + " on this computer. Tarmelon is probably already running.");

    // Nothing bound at all.
    Reset();
    EXPECT_FALSE(Apply({"-bind=" + strTaken}));
    // The bind's own error comes first, then the general one from Listen.
    ASSERT_EQ(vMessages.size(), 2u);
    EXPECT_EQ(vMessages[1], "Failed to listen on any port. Use -listen=0 if you want this.");

    // A limited network is never tried (a routable address: loopback belongs to no network).
    Reset();
    EXPECT_FALSE(Apply({"-onlynet=ipv6", "-bind=203.0.113.1"}));
    // A single message, because BindAddress returns false for a limited network without a text of
    // its own.
    EXPECT_EQ(vMessages, std::vector<std::string>{"Failed to listen on any port. Use -listen=0 if you want this."});
}

TEST_F(NetworkSettingsTest, ExternalAddressesAreOwnAddresses) {
    ASSERT_TRUE(Apply({"-listen=0", "-externalip=203.0.113.7", "-externalip=203.0.113.8:4000"}));
    EXPECT_TRUE(IsOwnAddress(CService("203.0.113.7", 32112)));
    LOCK(cs_mapLocalAddrs);
    // Checked first, because operator[] below would insert an empty entry for a missing address.
    ASSERT_EQ(mapLocalAddrs.count(CNetAddr("203.0.113.8")), 1u);
    EXPECT_EQ(mapLocalAddrs[CNetAddr("203.0.113.8")].nScore, LOCAL_SCORE_MANUAL);
    EXPECT_EQ(mapLocalAddrs[CNetAddr("203.0.113.8")].nPort, 4000);
}

}  // namespace
