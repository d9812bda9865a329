/*
 * Tests the device over real loopback connections, plain and with TLS, with CTestClient on one end
 * and AcceptedConnectionImpl on the other. A client can connect before the test accepts it,
 * because the system completes connections to a listening socket by itself. Short plain messages
 * wait in the socket buffers, so those tests need one thread, while a TLS handshake needs both
 * ends running at once.
 */
#include "rpc/sslstream.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/iostreams/stream.hpp>

#include <memory>
#include <string>
#include <thread>

#include "rpc/connection.h"
#include "tests/support/rpc/testcert.h"
#include "tests/support/rpc/testclient.h"
#include "tests/support/testutil.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using testclient::CTestClient;

// Gives an empty string both for an empty line and for a failed read; only the stream's fail()
// tells them apart.
std::string ReadLine(std::istream& stream) {
    std::string strLine;
    std::getline(stream, strLine);
    return strLine;
}

}  // namespace

// A listening socket on 127.0.0.1 and a server TLS context with a certificate made for the test.
class ConnectionStreamTest : public ::testing::Test {
protected:
    testutil::CTempDir dir;
    asio::io_context ioListener;
    // Port 0 lets the system pick a free port, which Port() reads back. The acceptor uses
    // ioListener, so it is declared after it.
    tcp::acceptor acceptor{ioListener, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    asio::ssl::context serverContext{asio::ssl::context::tls_server};

    void SetUp() override {
        const std::string strCert = (dir.Path() / "server.cert").string();
        const std::string strKey = (dir.Path() / "server.pem").string();
        ASSERT_TRUE(testcert::WriteSelfSigned(strCert, strKey));
        serverContext.use_certificate_chain_file(strCert);
        serverContext.use_private_key_file(strKey, asio::ssl::context::pem);
    }

    std::string Port() const { return std::to_string(acceptor.local_endpoint().port()); }

    // Blocks until a client has connected, so tests call Connect first. The TLS handshake waits
    // for the first read.
    std::unique_ptr<AcceptedConnectionImpl> Accept(bool fUseSSL) {
        auto pConnection = std::make_unique<AcceptedConnectionImpl>(serverContext, fUseSSL, 0);
        acceptor.accept(pConnection->GetSocket(), pConnection->peer);
        return pConnection;
    }
};

TEST_F(ConnectionStreamTest, PlainAndTlsCarryTextBothWaysUntilTheServerDeletesTheConnection) {
    for (const bool fUseSSL : {false, true}) {
        SCOPED_TRACE(fUseSSL ? "TLS" : "plain");
        CTestClient client(fUseSSL);
        ASSERT_TRUE(client.device.Connect("127.0.0.1", Port()));
        std::unique_ptr<AcceptedConnectionImpl> pConnection = Accept(fUseSSL);
        EXPECT_EQ(pConnection->GetPeerAddress(), "127.0.0.1");

        // The client writes first, so it is the TLS client; the server reads first.
        std::thread clientThread([&] {
            // The flush starts the client's handshake, which needs the server's read on the main
            // thread to answer it.
            client.stream << "ping\n" << std::flush;
            EXPECT_EQ(ReadLine(client.stream), "pong");
            EXPECT_EQ(ReadLine(client.stream), "");
            EXPECT_TRUE(client.stream.fail());  // the end of the connection
        });
        EXPECT_EQ(ReadLine(pConnection->GetStream()), "ping");
        pConnection->GetStream() << "pong\n";
        pConnection->Close();  // flushes
        // Has to come before the join, as the client thread finishes only after it has seen the
        // end of the connection.
        pConnection.reset();
        clientThread.join();
    }
}

TEST_F(ConnectionStreamTest, PlainClientFailsInTheTlsServersHandshake) {
    CTestClient client(false);
    ASSERT_TRUE(client.device.Connect("127.0.0.1", Port()));
    std::unique_ptr<AcceptedConnectionImpl> pConnection = Accept(true);
    // Succeeds although nobody reads yet: a plain write only hands the bytes to the system.
    client.stream << "POST / HTTP/1.1\r\n\r\n" << std::flush;
    // The first read runs the handshake, which fails on bytes that are no TLS record; the stream
    // shows this as empty input.
    EXPECT_EQ(ReadLine(pConnection->GetStream()), "");
    EXPECT_TRUE(pConnection->GetStream().fail());
    pConnection.reset();
    // The server's failed handshake leaves the client nothing readable but an alert or the end.
    std::string strAll;
    // With a zero byte as the delimiter, line ends do not cut the input short.
    std::getline(client.stream, strAll, '\0');
    EXPECT_EQ(strAll.find("HTTP"), std::string::npos);
}

TEST_F(ConnectionStreamTest, ConnectTriesTheResolvedAddressAndReportsRefusal) {
    CTestClient client(false);
    // The name may also resolve to an IPv6 address, where this listener does not answer; Connect
    // then goes on to the next one.
    EXPECT_TRUE(client.device.Connect("localhost", Port()));

    asio::io_context ioContext;
    // Binding and closing a listener yields a port number on which nothing listens any more.
    tcp::acceptor closed(ioContext, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string strClosedPort = std::to_string(closed.local_endpoint().port());
    closed.close();
    CTestClient refused(false);
    EXPECT_FALSE(refused.device.Connect("127.0.0.1", strClosedPort));
}

TEST_F(ConnectionStreamTest, ShutdownEndsOnlyConnectionsWaitingForARequest) {
    CTestClient clientIdle(false);
    ASSERT_TRUE(clientIdle.device.Connect("127.0.0.1", Port()));
    // Each accept directly follows its client's connect, which pairs pIdle with clientIdle and
    // pBusy with clientBusy.
    std::unique_ptr<AcceptedConnectionImpl> pIdle = Accept(false);
    CTestClient clientBusy(false);
    ASSERT_TRUE(clientBusy.device.Connect("127.0.0.1", Port()));
    std::unique_ptr<AcceptedConnectionImpl> pBusy = Accept(false);

    // Only pIdle is marked, so the call below has to tell the two connections apart by this flag.
    pIdle->SetWaitingForRequest(true);
    CloseIdleRPCConnections();
    // The idle connection's read ends at once (before or while it waits); the busy one still
    // reads what its client sends.
    EXPECT_EQ(ReadLine(pIdle->GetStream()), "");
    EXPECT_TRUE(pIdle->GetStream().fail());
    clientBusy.stream << "request\n" << std::flush;
    EXPECT_EQ(ReadLine(pBusy->GetStream()), "request");
}
