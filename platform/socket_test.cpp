#include "platform/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::CSockAddr;
using platform::INVALID_SOCKET;
using platform::SOCKET;
using platform::SocketFamily;

const unsigned char pchLoopback4[4] = {127, 0, 0, 1};

CSockAddr Loopback4(uint16_t nPort) {
    return platform::MakeSockAddr(SocketFamily::IPv4, pchLoopback4, nPort);
}

// An owned socket, closed at the end of the test.
struct CSocketHolder {
    SOCKET h = INVALID_SOCKET;
    explicit CSocketHolder(SOCKET hIn = INVALID_SOCKET) : h(hIn) {}
    ~CSocketHolder() { platform::CloseSocket(h); }
    CSocketHolder(const CSocketHolder&) = delete;
    CSocketHolder& operator=(const CSocketHolder&) = delete;
};

// A listener on 127.0.0.1 at a free port.
struct CListener : CSocketHolder {
    uint16_t nPort = 0;
    explicit CListener(int nBacklog = 8) {
        h = platform::CreateTcpSocket(SocketFamily::IPv4);
        EXPECT_NE(h, INVALID_SOCKET);
        EXPECT_TRUE(platform::SetSocketReuseAddress(h));
        EXPECT_TRUE(platform::BindSocket(h, Loopback4(0)));
        EXPECT_TRUE(platform::ListenSocket(h, nBacklog));
        CSockAddr addr;
        EXPECT_TRUE(platform::GetSocketLocalAddress(h, addr));
        nPort = addr.Port();
    }
};

// A client socket whose connect to 127.0.0.1:nPort was started without blocking; the result of
// StartConnect in nConnect.
struct CClient : CSocketHolder {
    int nConnect = -1;
    explicit CClient(uint16_t nPort) {
        h = platform::CreateTcpSocket(SocketFamily::IPv4);
        EXPECT_NE(h, INVALID_SOCKET);
        EXPECT_TRUE(platform::SetSocketNonBlocking(h, true));
        nConnect = platform::StartConnect(h, Loopback4(nPort));
    }
    bool Connected(int64_t nTimeoutMillis = 5000) const {
        if (nConnect != 0 && nConnect != platform::SOCKET_EINPROGRESS) return false;
        if (platform::WaitForSocket(h, true, nTimeoutMillis) != platform::SocketWait::Ready) return false;
        int nError = -1;
        return platform::TakeSocketError(h, &nError) && nError == 0;
    }
};

// Accepts one connection, waiting for it at most 5 seconds.
SOCKET AcceptWithin(SOCKET hListen, CSockAddr* pAddr = nullptr) {
    if (platform::WaitForSocket(hListen, false, 5000) != platform::SocketWait::Ready) return INVALID_SOCKET;
    return platform::AcceptSocket(hListen, pAddr);
}

// A client connected to a listener on 127.0.0.1, and the accepted end of that connection.
class PlatformSocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.nPort, 0);
        client = std::make_unique<CClient>(listener.nPort);
        ASSERT_TRUE(client->Connected());
        accepted.h = AcceptWithin(listener.h, &addrRemote);
        ASSERT_NE(accepted.h, INVALID_SOCKET);
    }

    CListener listener;
    std::unique_ptr<CClient> client;
    CSocketHolder accepted;
    CSockAddr addrRemote;
};

TEST_F(PlatformSocketPair, ConnectAcceptAndMoveBytesAcrossSegments) {
    // The accepted side reports the client's own address and is non-blocking from the start.
    CSockAddr addrClient;
    ASSERT_TRUE(platform::GetSocketLocalAddress(client->h, addrClient));
    EXPECT_EQ(addrRemote.Family(), SocketFamily::IPv4);
    EXPECT_EQ(addrRemote.Port(), addrClient.Port());
    char ch;
    EXPECT_EQ(platform::RecvSocket(accepted.h, &ch, 1), -1);
    EXPECT_EQ(platform::GetLastSocketError(), platform::SOCKET_EWOULDBLOCK);
    EXPECT_TRUE(platform::IsTransientSocketError(platform::GetLastSocketError()));

    // Two separate sends make up one exact read, on a blocking socket too.
    ASSERT_TRUE(platform::SetSocketNonBlocking(client->h, false));
    EXPECT_TRUE(platform::SendAll(client->h, "abc", 3, 1000));
    EXPECT_TRUE(platform::SendAll(client->h, "defg", 4, 1000));
    char pch[7];
    ASSERT_TRUE(platform::RecvAll(accepted.h, pch, sizeof(pch), 5000));
    EXPECT_EQ(std::string(pch, sizeof(pch)), "abcdefg");

    // A short delivery runs into the time limit; the end of stream fails at once.
    EXPECT_EQ(platform::SendSocket(client->h, "xy", 2), 2);
    char pchMore[3];
    EXPECT_FALSE(platform::RecvAll(accepted.h, pchMore, sizeof(pchMore), 50));
    EXPECT_EQ(platform::GetLastSocketError(), platform::SOCKET_EWOULDBLOCK);
    platform::CloseSocket(client->h);
    EXPECT_FALSE(platform::RecvAll(accepted.h, pchMore, sizeof(pchMore), 5000));
}

TEST_F(PlatformSocketPair, SendAllOutlastsFullSocketBuffers) {
    // Far more than the socket buffers hold: single sends come back short, and the rest must
    // follow as the reader makes room.
    std::string strData(8 << 20, '\0');
    for (size_t i = 0; i < strData.size(); i++) strData[i] = static_cast<char>(i * 7 + i / 4096);
    std::string strRead(strData.size(), '\0');
    bool fRead = false;
    std::thread reader([&] { fRead = platform::RecvAll(accepted.h, strRead.data(), strRead.size(), 20000); });
    EXPECT_TRUE(platform::SendAll(client->h, strData.data(), strData.size(), 20000));
    reader.join();
    EXPECT_TRUE(fRead);
    EXPECT_TRUE(strRead == strData);

    // A peer that reads nothing lets the time limit end the send, once the buffers (which the
    // system may have grown meanwhile) are full.
    bool fSent = true;
    for (int i = 0; i < 100 && fSent; i++)
        fSent = platform::SendAll(client->h, strData.data(), strData.size(), 50);
    EXPECT_FALSE(fSent);
    EXPECT_EQ(platform::GetLastSocketError(), platform::SOCKET_EWOULDBLOCK);
}

TEST_F(PlatformSocketPair, SendToClosedPeerFailsWithoutSignal) {
    platform::CloseSocket(accepted.h);
    // The first send may still be taken; the reset that answers it makes a later one fail with
    // EPIPE, which would raise SIGPIPE and end the test process without MSG_NOSIGNAL.
    const std::string strData(1000, 'x');
    long nResult = 0;
    for (int i = 0; i < 100 && nResult >= 0; i++) {
        platform::WaitForSocket(client->h, true, 100);
        nResult = platform::SendSocket(client->h, strData.data(), strData.size());
    }
    EXPECT_EQ(nResult, -1);
    const int nError = platform::GetLastSocketError();
    EXPECT_TRUE(nError == EPIPE || nError == ECONNRESET) << nError;
    EXPECT_FALSE(platform::SendAll(client->h, strData.data(), strData.size(), 1000));
}

TEST_F(PlatformSocketPair, PollWatchesDescriptorsBeyondSelectLimit) {
    // select can't take descriptors from 1024 on.
    CSocketHolder high(dup2(accepted.h, 1500));
    ASSERT_EQ(high.h, 1500) << std::strerror(errno);

    std::vector<platform::CPollEntry> vEntries(2);
    vEntries[0].hSocket = high.h;
    vEntries[0].fWantRead = true;
    vEntries[1].hSocket = listener.h;
    vEntries[1].fWantRead = true;
    EXPECT_EQ(platform::PollSockets(vEntries, 0), 0);
    EXPECT_FALSE(vEntries[0].fReadable);

    ASSERT_EQ(platform::SendSocket(client->h, "z", 1), 1);
    vEntries[0].fWantWrite = true;
    EXPECT_EQ(platform::PollSockets(vEntries, 5000), 1);
    EXPECT_TRUE(vEntries[0].fReadable);
    EXPECT_TRUE(vEntries[0].fWritable);
    EXPECT_FALSE(vEntries[0].fError);
    EXPECT_FALSE(vEntries[1].fReadable);
}

TEST(PlatformSocket, ConnectToClosedPortIsRefused) {
    uint16_t nPort;
    {
        CListener listener;
        nPort = listener.nPort;
    }
    CClient client(nPort);
    int nError = client.nConnect;
    if (nError == platform::SOCKET_EINPROGRESS) {
        ASSERT_EQ(platform::WaitForSocket(client.h, true, 5000), platform::SocketWait::Ready);
        ASSERT_TRUE(platform::TakeSocketError(client.h, &nError));
    }
    EXPECT_EQ(nError, ECONNREFUSED);
    EXPECT_EQ(platform::SocketErrorText(nError), "Connection refused");
}

TEST(PlatformSocket, ConnectToFullBacklogStaysUnderWay) {
    // A listener that accepts nothing and takes one queued connection at most drops further
    // connection requests, so their connects neither finish nor fail.
    CListener listener(0);
    std::vector<std::unique_ptr<CClient>> vpFilling;
    for (int i = 0; i < 2; i++) vpFilling.push_back(std::make_unique<CClient>(listener.nPort));
    CClient client(listener.nPort);
    EXPECT_EQ(client.nConnect, platform::SOCKET_EINPROGRESS);
    EXPECT_EQ(platform::WaitForSocket(client.h, true, 200), platform::SocketWait::Timeout);
}

TEST(PlatformSocket, BindingATakenPortFails) {
    CListener listener;
    CSocketHolder second(platform::CreateTcpSocket(SocketFamily::IPv4));
    ASSERT_TRUE(platform::SetSocketReuseAddress(second.h));
    EXPECT_FALSE(platform::BindSocket(second.h, Loopback4(listener.nPort)));
    EXPECT_EQ(platform::GetLastSocketError(), platform::SOCKET_EADDRINUSE);

    CSocketHolder v6(platform::CreateTcpSocket(SocketFamily::IPv6));
    ASSERT_NE(v6.h, INVALID_SOCKET);
    EXPECT_TRUE(platform::SetSocketIPv6Only(v6.h));
    EXPECT_EQ(platform::CreateTcpSocket(SocketFamily::Unknown), INVALID_SOCKET);
}

TEST(PlatformSocket, ResolverParsesLiteralsWithoutLookups) {
    std::vector<platform::CResolvedAddress> vAddresses;
    ASSERT_TRUE(platform::ResolveHostAddresses("127.0.0.1", false, 0, vAddresses));
    ASSERT_EQ(vAddresses.size(), 1u);
    EXPECT_EQ(vAddresses[0].family, SocketFamily::IPv4);
    EXPECT_EQ(std::memcmp(vAddresses[0].vch, pchLoopback4, 4), 0);

    ASSERT_TRUE(platform::ResolveHostAddresses("::1", false, 0, vAddresses));
    ASSERT_EQ(vAddresses.size(), 1u);
    EXPECT_EQ(vAddresses[0].family, SocketFamily::IPv6);
    const unsigned char pchLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(vAddresses[0].vch, pchLoopback6, 16), 0);

    EXPECT_FALSE(platform::ResolveHostAddresses("localhost", false, 0, vAddresses));
    EXPECT_TRUE(vAddresses.empty());
    ASSERT_TRUE(platform::ResolveHostAddresses("localhost", true, 1, vAddresses));
    EXPECT_EQ(vAddresses.size(), 1u);
}

TEST(PlatformSocket, SocketAddressesRoundTrip) {
    const CSockAddr addr4 = Loopback4(33112);
    EXPECT_EQ(addr4.Family(), SocketFamily::IPv4);
    EXPECT_EQ(addr4.Port(), 33112);
    EXPECT_EQ(platform::FormatNumericHost(addr4.data, addr4.nLength), "127.0.0.1");

    const unsigned char pch6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const CSockAddr addr6 = platform::MakeSockAddr(SocketFamily::IPv6, pch6, 1);
    EXPECT_EQ(addr6.Family(), SocketFamily::IPv6);
    EXPECT_EQ(addr6.Port(), 1);
    EXPECT_EQ(platform::FormatNumericHost(addr6.data, addr6.nLength), "2001:db8::1");

    const CSockAddr none = platform::MakeSockAddr(SocketFamily::Unknown, pch6, 1);
    EXPECT_EQ(none.Family(), SocketFamily::Unknown);
    EXPECT_EQ(none.Port(), 0);
}

TEST(PlatformSocket, HostNameIsTheSystems) {
    char pszName[256] = {};
    ASSERT_EQ(gethostname(pszName, sizeof(pszName) - 1), 0);
    EXPECT_EQ(platform::GetLocalHostName(), std::string(pszName));
}

}  // namespace
