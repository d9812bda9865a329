/*
 * Keeps a process-wide list of the live client connections and lets other threads end chosen ones.
 * The constructor and destructor add and remove an object, MarkServed gives it a place in the
 * hand-off order, and MakeRoomForRPCConnection uses that order to pick the oldest one not yet
 * authorized. One mutex covers the list and these marks, so MarkAuthorized and that choice cannot
 * both win on the same connection. Ending is indirect: a socket shutdown is posted to the
 * connection's own I/O context, for the serving thread to run.
 */
#include "rpc/connection.h"

#include <boost/asio/post.hpp>

#include <mutex>
#include <set>

#include "core/clock.h"

namespace {

// Never destroyed: connection threads may still end while the process exits.
struct CConnectionList {
    std::mutex mutex;  // guards the members and the connections' marks
    // Not owned; a pointer found here under the mutex is valid, because the destructor needs the
    // same mutex to remove it.
    std::set<AcceptedConnectionImpl*> setConnections;
    uint64_t nLastServedSequence = 0;
    int nChosenToEnd = 0;  // chosen to make room and not yet destroyed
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
    // The members are destroyed after this body, so a thread walking the list under the mutex can
    // still post to ioContext.
    list.setConnections.erase(this);
    if (fChosenToEnd) list.nChosenToEnd--;
}

void AcceptedConnectionImpl::MarkServed() {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    nServedSequence = ++list.nLastServedSequence;
}

bool AcceptedConnectionImpl::MarkAuthorized() {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (fChosenToEnd) return false;
    fAuthorized = true;
    return true;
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
    // The deadline is absolute, in milliseconds: at 5000000 microseconds, 300 gives 5300. Zero is
    // passed on as it is, since adding the clock would turn no deadline into one already due.
    stream->SetDeadlineMillis(nMillis == 0 ? 0 : GetUnixTimeMicros() / 1000 + nMillis);
}

// Posting is allowed from another thread, while the socket is not made for shared use. The callers
// hold the list's mutex, which keeps the object alive while the handler is queued.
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

bool MakeRoomForRPCConnection(int nMaxEnding) {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (list.nChosenToEnd >= nMaxEnding) return false;
    AcceptedConnectionImpl* pOldest = nullptr;
    for (AcceptedConnectionImpl* pConnection : list.setConnections) {
        if (pConnection->nServedSequence == 0 || pConnection->fAuthorized || pConnection->fChosenToEnd) continue;
        // The lowest sequence was handed over first: with 3 authorized and 4 and 7 not, 4 is
        // chosen.
        if (!pOldest || pConnection->nServedSequence < pOldest->nServedSequence) pOldest = pConnection;
    }
    if (!pOldest) return false;
    pOldest->fChosenToEnd = true;
    list.nChosenToEnd++;
    pOldest->EndWaitSoon();
    return true;
}

int CountRPCConnectionsEnding() {
    CConnectionList& list = Connections();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.nChosenToEnd;
}
