#include "rpc/connection.h"

#include <boost/asio/post.hpp>

#include <mutex>
#include <set>

#include "core/clock.h"

namespace {

// Never destroyed: connection threads may still end while the process exits.
struct CConnectionList {
    std::mutex mutex;  // guards setConnections
    std::set<AcceptedConnectionImpl*> setConnections;
};

CConnectionList& Connections() {
    static CConnectionList* pList = new CConnectionList;
    return *pList;
}

}  // namespace

AcceptedConnectionImpl::AcceptedConnectionImpl(boost::asio::ssl::context& context, bool fUseSSL,
                                               int64_t nTimeoutMillis)
    : sslStream(ioContext, context), device(ioContext, sslStream, fUseSSL, nTimeoutMillis), stream(device) {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.setConnections.insert(this);
}

AcceptedConnectionImpl::~AcceptedConnectionImpl() {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.setConnections.erase(this);
}

std::string AcceptedConnectionImpl::GetPeerAddress() { return peer.address().to_string(); }

void AcceptedConnectionImpl::Close() {
    try {
        stream.flush();
        if (stream.is_open()) stream.close();
    } catch (const std::exception&) {
        // A connection that is gone has nothing left to flush.
    }
}

void AcceptedConnectionImpl::SetDeadlineIn(int64_t nMillis) {
    stream->SetDeadlineMillis(nMillis == 0 ? 0 : GetUnixTimeMicros() / 1000 + nMillis);
}

void AcceptedConnectionImpl::EndWaitSoon() {
    // Runs inside the serving thread's next read: shutting the socket down ends that read.
    boost::asio::post(ioContext, [this] {
        boost::system::error_code ecIgnored;
        GetSocket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ecIgnored);
    });
}

void CloseIdleRPCConnections() {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (AcceptedConnectionImpl* pConnection : list.setConnections) {
        if (pConnection->fWaitingForRequest) pConnection->EndWaitSoon();
    }
}
