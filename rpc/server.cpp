#include "rpc/server.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "core/datadir.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/threads.h"
#include "core/ui_signals.h"
#include "keys/base58.h"
#include "net/peerlist.h"
#include "platform/thread.h"
#include "rpc/connection.h"
#include "rpc/http.h"
#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"
#include "rpc/rpctable.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

CRecursiveMutex cs_rpcHandlerCount;

namespace {

constexpr int STYLE_ERROR = 0x40004;
constexpr const char* DEFAULT_RPC_SSL_CIPHERS = "TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH";
// Below this length a wrong password costs the caller a pause, so guessing takes longer.
constexpr size_t SHORT_PASSWORD_LENGTH = 20;
constexpr int64_t WRONG_PASSWORD_DELAY_MILLIS = 250;

std::atomic<uint16_t> nListenPort{0};
// Connections handed to a connection thread and not yet ended; at most MAX_RPC_CONNECTIONS.
std::atomic<int> nServedConnections{0};
// The listener's current pause before the next accept after a failure; 0 while accepts work.
// Listener thread only.
int64_t nAcceptBackoffMillis = 0;
bool fRefusingForCap = false;  // listener thread only: the cap was logged and still holds

// The listener's I/O context while it runs, so the shutdown can wake it. Never destroyed.
struct CListenerWake {
    std::mutex mutex;  // guards pContext
    asio::io_context* pContext = nullptr;
};
CListenerWake& ListenerWake() {
    static CListenerWake* pWake = new CListenerWake;
    return *pWake;
}

void SetListenerContext(asio::io_context* pContext) {
    CListenerWake& wake = ListenerWake();
    std::lock_guard<std::mutex> lock(wake.mutex);
    wake.pContext = pContext;
}

void ChangeHandlerCount(int nChange) {
    LOCK(cs_rpcHandlerCount);
    vnThreadsRunning[THREAD_RPCHANDLER] += nChange;
}

// A path without a root is taken relative to the network's data directory.
boost::filesystem::path DataFilePath(const std::string& strOption, const std::string& strDefault) {
    boost::filesystem::path path(GetOption(strOption, strDefault));
    if (!path.is_absolute()) path = GetDataFolder() / path;
    return path;
}

void ConfigureTls(asio::ssl::context& context) {
    context.set_options(asio::ssl::context::no_sslv2);
    // Nothing older than TLS 1.2 is spoken, whatever the cipher list allows.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);

    const boost::filesystem::path pathCert = DataFilePath("-rpcsslcertificatechainfile", "server.cert");
    if (boost::filesystem::exists(pathCert)) {
        context.use_certificate_chain_file(pathCert.string());
    } else {
        DebugPrintf("ThreadRPCServer ERROR: missing server certificate file %s\n", pathCert.string().c_str());
    }
    const boost::filesystem::path pathKey = DataFilePath("-rpcsslprivatekeyfile", "server.pem");
    if (boost::filesystem::exists(pathKey)) {
        context.use_private_key_file(pathKey.string(), asio::ssl::context::pem);
    } else {
        DebugPrintf("ThreadRPCServer ERROR: missing server private key file %s\n", pathKey.string().c_str());
    }
    // The usual default text names only the old CBC suites for TLS 1.2, so while it is in force
    // the library's own default list (the AEAD suites first, nothing unauthenticated) is kept.
    const std::string strCiphers = GetOption("-rpcsslciphers", DEFAULT_RPC_SSL_CIPHERS);
    if (strCiphers != DEFAULT_RPC_SSL_CIPHERS)
        SSL_CTX_set_cipher_list(context.native_handle(), strCiphers.c_str());
}

// Tells the user to configure a password, suggesting a fresh random one that is kept nowhere.
void ShowMissingPasswordMessage() {
    unsigned char vchRandom[32];
    RAND_bytes(vchRandom, sizeof(vchRandom));
    std::string strPassword = EncodeBase58(vchRandom);
    std::string strWhatAmI = "To use tarmelond";
    if (HasOption("-server")) {
        strWhatAmI = FormatString(Translate("To use the %s option").c_str(), "\"-server\"");
    } else if (HasOption("-daemon")) {
        strWhatAmI = FormatString(Translate("To use the %s option").c_str(), "\"-daemon\"");
    }
    const std::string strMessage = FormatString(
        Translate("%s, you must set a rpcpassword in the configuration file:\n %s\n"
                  "It is recommended you use the following random password:\n"
                  "rpcuser=tarmelonrpc\n"
                  "rpcpassword=%s\n"
                  "(you do not need to remember this password)\n"
                  "If the file does not exist, create it with owner-readable-only file permissions.\n")
            .c_str(),
        strWhatAmI.c_str(), GetConfigFilePath().string().c_str(), strPassword.c_str());
    uiSignals.ShowMessage(strMessage, Translate("Error"), STYLE_ERROR);
    OPENSSL_cleanse(vchRandom, sizeof(vchRandom));
    OPENSSL_cleanse(strPassword.data(), strPassword.size());
}

void StartRPCAccept(tcp::acceptor& acceptor, asio::ssl::context& context, bool fUseSSL);

// After a failed accept or a connection that couldn't be set up (no descriptor, no memory), tries
// again after a pause instead of at once, which would spin as long as the shortage lasts.
void RetryRPCAcceptLater(tcp::acceptor& acceptor, asio::ssl::context& context, bool fUseSSL,
                         const char* pszWhat) {
    nAcceptBackoffMillis = nAcceptBackoffMillis == 0
                               ? RPC_ACCEPT_BACKOFF_MIN_MILLIS
                               : std::min(2 * nAcceptBackoffMillis, RPC_ACCEPT_BACKOFF_MAX_MILLIS);
    DebugPrintf("ThreadRPCServer accept failed: %s; trying again in %d ms\n", pszWhat,
                static_cast<int>(nAcceptBackoffMillis));
    auto pTimer = std::make_shared<asio::steady_timer>(acceptor.get_executor(),
                                                       std::chrono::milliseconds(nAcceptBackoffMillis));
    pTimer->async_wait([&acceptor, &context, fUseSSL, pTimer](const error_code& ec) {
        if (!ec && acceptor.is_open()) StartRPCAccept(acceptor, context, fUseSSL);
    });
}

void HandleRPCAccept(tcp::acceptor& acceptor, asio::ssl::context& context, bool fUseSSL,
                     std::unique_ptr<AcceptedConnectionImpl> pConnection, const error_code& ec) {
    vnThreadsRunning[THREAD_RPCLISTENER]++;
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        // The acceptor was closed: nothing more to accept.
    } else if (ec) {
        RetryRPCAcceptLater(acceptor, context, fUseSSL, ec.message().c_str());
    } else {
        nAcceptBackoffMillis = 0;
        // The next client can connect while this one is looked at.
        StartRPCAccept(acceptor, context, fUseSSL);
    }

    if (!ec) {
        // Connections that have not yet sent a whole authorized request make room for a new
        // client, the longest waiting first: whoever holds idle sockets can't keep out a client
        // who sends its request at once.
        const bool fAllowed = IsRPCClientAllowed(pConnection->peer.address());
        const bool fRoom = nServedConnections - CountRPCConnectionsEnding() < MAX_RPC_CONNECTIONS ||
                           (fAllowed && MakeRoomForRPCConnection(MAX_RPC_CONNECTIONS_ENDING));
        if (!fRoom) {
            // Closed unanswered: anything written could wait on a client that doesn't read.
            if (!fRefusingForCap)
                DebugPrintf("ThreadRPCServer refusing connections beyond %d\n", MAX_RPC_CONNECTIONS);
            fRefusingForCap = true;
        } else if (!fAllowed) {
            // A TLS client gets nothing: no handshake is started for a refused client.
            if (!fUseSSL) pConnection->GetStream() << MakeHTTPReply(403, "", false) << std::flush;
        } else {
            fRefusingForCap = false;
            // The first request's time runs from the accept.
            pConnection->SetDeadlineIn(RPC_IO_TIMEOUT_MILLIS);
            pConnection->MarkServed();
            nServedConnections++;
            if (CreateDetachedThread(ThreadRPCConnection, pConnection.get())) {
                pConnection.release();  // the connection thread owns it now
            } else {
                nServedConnections--;
                DebugPrintf("Failed to create RPC server client thread\n");
            }
        }
    }
    vnThreadsRunning[THREAD_RPCLISTENER]--;
}

void StartRPCAccept(tcp::acceptor& acceptor, asio::ssl::context& context, bool fUseSSL) {
    std::unique_ptr<AcceptedConnectionImpl> pConnection;
    try {
        // A connection's own I/O context takes descriptors too, so this fails when they run out.
        pConnection = std::make_unique<AcceptedConnectionImpl>(context, fUseSSL, RPC_IO_TIMEOUT_MILLIS);
    } catch (const std::exception& e) {
        RetryRPCAcceptLater(acceptor, context, fUseSSL, e.what());
        return;
    }
    AcceptedConnectionImpl& connection = *pConnection;
    acceptor.async_accept(connection.GetSocket(), connection.peer,
                          [&acceptor, &context, fUseSSL, pConnection = std::move(pConnection)](const error_code& ec) mutable {
                              HandleRPCAccept(acceptor, context, fUseSSL, std::move(pConnection), ec);
                          });
}

// Opens, binds and starts accepting on one listening socket. fV6Only: set the IPv6-only option
// (a failure of that option alone lands in ecV6Only). Throws boost::system::system_error.
void OpenAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, const bool* pfV6Only, error_code& ecV6Only,
                  asio::ssl::context& context, bool fUseSSL) {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (pfV6Only) acceptor.set_option(asio::ip::v6_only(*pfV6Only), ecV6Only);
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    StartRPCAccept(acceptor, context, fUseSSL);
}

// Whether strBody is a JSON array of more than nMax elements, judged from its commas outside
// strings at the array's own level, so a huge batch is refused before it is parsed.
bool IsBatchLargerThan(const std::string& strBody, size_t nMax) {
    size_t i = strBody.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || strBody[i] != '[') return false;
    size_t nCommas = 0;
    int nDepth = 0;
    bool fInString = false;
    for (; i < strBody.size(); i++) {
        const char c = strBody[i];
        if (fInString) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                fInString = false;
            }
        } else if (c == '"') {
            fInString = true;
        } else if (c == '[' || c == '{') {
            nDepth++;
        } else if (c == ']' || c == '}') {
            if (--nDepth == 0) break;
        } else if (c == ',' && nDepth == 1 && ++nCommas >= nMax) {
            return true;
        }
    }
    return false;
}

// The log budgets of the clients not yet authenticated, by address; never destroyed, as
// connection threads are detached.
CLogSources& UnauthenticatedLogSources() {
    static CLogSources* psources = new CLogSources("RPC client");
    return *psources;
}

// One request of a connection after its headers are read. Returns false when the connection
// must end after it.
bool ServeRequest(AcceptedConnectionImpl& connection, const CHTTPHead& head, HTTPHeaderMap& mapHeaders) {
    std::iostream& stream = connection.GetStream();
    // Until the client has shown it knows the password, the lines its requests cause are charged
    // to its address, so a flood of wrong passwords costs the log a bounded share.
    UnauthenticatedLogSources().Flush();
    const std::shared_ptr<CLogSource> psourceClient = UnauthenticatedLogSources().Get(connection.GetPeerAddress());
    std::optional<CLogSourceScope> logscope(std::in_place, psourceClient.get());
    if (head.fTooLarge) {
        stream << MakeHTTPReply(500, "", false) << std::flush;
        return false;
    }
    if (!mapHeaders.count("authorization")) {
        stream << MakeHTTPReply(401, "", false) << std::flush;
        return false;
    }
    if (!CheckHTTPAuth(mapHeaders)) {
        DebugPrintf("ThreadRPCServer incorrect password attempt from %s\n", connection.GetPeerAddress().c_str());
        if (GetOption("-rpcpassword", "").size() < SHORT_PASSWORD_LENGTH) {
            platform::SleepMillis(WRONG_PASSWORD_DELAY_MILLIS);
        }
        stream << MakeHTTPReply(401, "", false) << std::flush;
        return false;
    }
    logscope.reset();

    std::string strBody;
    connection.SetDeadlineIn(RPC_IO_TIMEOUT_MILLIS);
    bool fShort = false;
    ReadHTTPBody(stream, head, mapHeaders, strBody, &fShort);
    connection.SetDeadlineIn(0);
    // Whatever a cut-off body holds, it is not what the client meant to send, and a reply could
    // not reach it anyway: running it would only let a retry pay twice.
    if (fShort) return false;
    // Closed to make room before its request was complete: it runs nothing.
    if (!connection.MarkAuthorized()) return false;
    connection.SetWaitingForRequest(false);
    const bool fRun = mapHeaders["connection"] != "close";

    CRPCRequest request;
    try {
        if (IsBatchLargerThan(strBody, MAX_RPC_BATCH))
            throw MakeRPCError(RPCERR_INVALID_REQUEST,
                               FormatString("Batch of more than %zu requests", MAX_RPC_BATCH));
        CJsonValue valRequest;
        if (!ReadJson(strBody, valRequest)) throw MakeRPCError(RPCERR_PARSE, "Parse error");
        std::string strReply;
        if (valRequest.Type() == JSON_OBJ) {
            request.Parse(valRequest);
            const CJsonValue result = rpcTable.Execute(request.strMethod, request.params);
            strReply = MakeRPCReply(result, nullptr, request.id);
        } else if (valRequest.Type() == JSON_ARRAY) {
            strReply = ExecuteBatch(valRequest.GetArray());
        } else {
            throw MakeRPCError(RPCERR_PARSE, "Top-level object parse error");
        }
        stream << MakeHTTPReply(200, strReply, fRun) << std::flush;
    } catch (const CJsonObject& objError) {
        SendErrorReply(stream, objError, request.id);
        return false;
    } catch (const std::exception& e) {
        SendErrorReply(stream, MakeRPCError(RPCERR_PARSE, e.what()), request.id);
        return false;
    }
    return fRun;
}

void ServeConnection(AcceptedConnectionImpl& connection) {
    for (;;) {
        // Marked before the flag is tested: either this thread sees the shutdown, or the
        // shutdown sees the mark and ends the read below.
        connection.SetWaitingForRequest(true);
        if (fShuttingDown) return;
        HTTPHeaderMap mapHeaders;
        const CHTTPHead head = ReadHTTPHead(connection.GetStream(), mapHeaders);
        if (!ServeRequest(connection, head, mapHeaders)) return;
        connection.SetDeadlineIn(RPC_IO_TIMEOUT_MILLIS);
    }
}

void ThreadRPCServerBody() {
    DebugPrintf("ThreadRPCServer started\n");
    strRPCAuth = GetOption("-rpcuser", "") + ":" + GetOption("-rpcpassword", "");
    if (GetOption("-rpcpassword", "").empty()) {
        ShowMissingPasswordMessage();
        RequestShutdown();
        return;
    }

    nAcceptBackoffMillis = 0;
    fRefusingForCap = false;
    const bool fUseSSL = GetBoolOption("-rpcssl", false);
    // The context outlives the I/O context, whose pending accept still holds a connection.
    asio::ssl::context context(asio::ssl::context::sslv23);
    asio::io_context ioContext(1);
    if (fUseSSL) ConfigureTls(context);

    const bool fLoopback = !HasOption("-rpcallowip");
    const auto nPort = static_cast<uint16_t>(GetIntOption("-rpcport", RPC_DEFAULT_PORT));
    std::list<tcp::acceptor> listAcceptors;
    // With port 0 the first socket chooses the port and the second must take the same one on the
    // other family, where another program may hold it already: then both are given up and chosen
    // again, a bounded number of times.
    for (int nTry = 0;; nTry++) {
        try {
            const asio::ip::address addrFirst = fLoopback ? asio::ip::address(asio::ip::address_v6::loopback())
                                                          : asio::ip::address(asio::ip::address_v6::any());
            error_code ecV6Only;
            tcp::acceptor& acceptorFirst = listAcceptors.emplace_back(ioContext);
            OpenAcceptor(acceptorFirst, tcp::endpoint(addrFirst, nPort), &fLoopback, ecV6Only, context, fUseSSL);
            const uint16_t nBoundPort = acceptorFirst.local_endpoint().port();
            if (fLoopback || ecV6Only) {
                const asio::ip::address addrSecond = fLoopback ? asio::ip::address(asio::ip::address_v4::loopback())
                                                               : asio::ip::address(asio::ip::address_v4::any());
                OpenAcceptor(listAcceptors.emplace_back(ioContext), tcp::endpoint(addrSecond, nBoundPort), nullptr,
                             ecV6Only, context, fUseSSL);
            }
            nListenPort = nBoundPort;
            break;
        } catch (const boost::system::system_error& e) {
            // Closed, not destroyed: their aborted accepts still refer to them.
            for (tcp::acceptor& acceptor : listAcceptors) {
                error_code ecIgnored;
                acceptor.close(ecIgnored);
            }
            if (nPort == 0 && e.code() == asio::error::address_in_use && nTry < 20) continue;
            uiSignals.ShowMessage(
                FormatString(Translate("An error occured while setting up the RPC port %i for listening: %s").c_str(),
                             static_cast<int>(nPort), e.what()),
                Translate("Error"), STYLE_ERROR);
            RequestShutdown();
            return;
        }
    }

    SetListenerContext(&ioContext);
    vnThreadsRunning[THREAD_RPCLISTENER]--;
    while (!fShuttingDown) ioContext.run_one();
    vnThreadsRunning[THREAD_RPCLISTENER]++;
    SetListenerContext(nullptr);
    nListenPort = 0;
    for (tcp::acceptor& acceptor : listAcceptors) {
        error_code ecIgnored;
        acceptor.close(ecIgnored);
    }
}

// Counts a connection thread, under cs_rpcHandlerCount, and its connection for as long as it
// lives; both counts drop during unwinding, so before an exception is reported.
class CServedCount {
public:
    CServedCount() { ChangeHandlerCount(+1); }
    ~CServedCount() {
        nServedConnections--;
        ChangeHandlerCount(-1);
    }
    CServedCount(const CServedCount&) = delete;
    CServedCount& operator=(const CServedCount&) = delete;
};

}  // namespace

void ThreadRPCConnection(void* pArg) {
    std::unique_ptr<AcceptedConnectionImpl> pConnection(static_cast<AcceptedConnectionImpl*>(pArg));
    RunThreadEntry("halvane-rpchand", nullptr, "ThreadRPCConnection()", [&pConnection] {
        CServedCount count;
        ServeConnection(*pConnection);
        pConnection->Close();
        pConnection.reset();
    });
}

void ThreadRPCServer(void*) {
    RunThreadEntry("halvane-rpclist", &vnThreadsRunning[THREAD_RPCLISTENER], "ThreadRPCServer()",
                   ThreadRPCServerBody);
    DebugPrintf("ThreadRPCServer exited\n");
}

uint16_t GetRPCListenPort() { return nListenPort; }

void InterruptRPCServer() {
    {
        CListenerWake& wake = ListenerWake();
        std::lock_guard<std::mutex> lock(wake.mutex);
        if (wake.pContext) asio::post(*wake.pContext, [] {});
    }
    CloseIdleRPCConnections();
}

bool IsRPCClientAllowed(const asio::ip::address& addressIn) {
    asio::ip::address address = addressIn;
    if (address.is_v6()) {
        const asio::ip::address_v6 address6 = address.to_v6();
        const asio::ip::address_v6::bytes_type bytes = address6.to_bytes();
        const bool fZeroPrefix = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char c) { return c == 0; });
        const bool fMapped = fZeroPrefix && bytes[10] == 0xff && bytes[11] == 0xff;
        const bool fCompatible = fZeroPrefix && bytes[10] == 0 && bytes[11] == 0 && !address6.is_unspecified() &&
                                 !address6.is_loopback();
        if (fMapped || fCompatible) {
            address = asio::ip::address_v4(asio::ip::address_v4::bytes_type{bytes[12], bytes[13], bytes[14], bytes[15]});
        }
    }
    if (address.is_v6() && address.to_v6().is_loopback() && address.to_v6().scope_id() == 0) return true;
    if (address.is_v4() && address.to_v4().to_bytes()[0] == 127) return true;

    const std::string strAddress = address.to_string();
    for (const std::string& strPattern : GetOptionList("-rpcallowip")) {
        if (MatchGlob(strAddress, strPattern)) return true;
    }
    return false;
}

void SendErrorReply(std::ostream& stream, const CJsonObject& objError, const CJsonValue& id) {
    const int nCode = objError["code"].GetInt();
    int nStatus = 500;
    if (nCode == RPCERR_INVALID_REQUEST) nStatus = 400;
    if (nCode == RPCERR_METHOD_NOT_FOUND) nStatus = 404;
    stream << MakeHTTPReply(nStatus, MakeRPCReply(nullptr, objError, id), false) << std::flush;
}

CJsonObject ExecuteOneRequest(const CJsonValue& valRequest) {
    CRPCRequest request;
    try {
        request.Parse(valRequest);
        const CJsonValue result = rpcTable.Execute(request.strMethod, request.params);
        return MakeRPCReplyObject(result, nullptr, request.id);
    } catch (const CJsonObject& objError) {
        return MakeRPCReplyObject(nullptr, objError, request.id);
    } catch (const std::exception& e) {
        return MakeRPCReplyObject(nullptr, MakeRPCError(RPCERR_PARSE, e.what()), request.id);
    }
}

std::string ExecuteBatch(const CJsonArray& vRequests) {
    std::string strReply = "[";
    for (const CJsonValue& valRequest : vRequests) {
        if (strReply.size() > 1) strReply += ',';
        if (fShuttingDown) {
            const CJsonValue id = valRequest.Type() == JSON_OBJ ? valRequest.GetObj()["id"] : CJsonValue();
            strReply +=
                WriteJson(MakeRPCReplyObject(nullptr, MakeRPCError(RPCERR_MISC, "Server is stopping"), id));
        } else {
            strReply += WriteJson(ExecuteOneRequest(valRequest));
        }
    }
    return strReply + "]\n";
}
