/*
 * Wraps the system's TCP calls so that callers see plain handles, errno values and family-neutral
 * addresses. An outgoing connection runs from MakeSockAddr and CreateTcpSocket to StartConnect; a
 * listener goes through BindSocket and ListenSocket to AcceptSocket. Waiting comes together in
 * PollUntil, which WaitForSocket and PollSockets share, and MoveAll builds SendAll and RecvAll on
 * top of WaitForSocket. The layer keeps no state of its own: the reason for a failure stays in
 * errno, so GetLastSocketError must be read before another call on the same thread overwrites it.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

// Callers compile against the header's own numbers, so a platform with other errno values must
// fail the build here; otherwise error comparisons would go wrong silently.
static_assert(SOCKET_EINTR == EINTR);
static_assert(SOCKET_EINVAL == EINVAL);
static_assert(SOCKET_EWOULDBLOCK == EWOULDBLOCK && EWOULDBLOCK == EAGAIN);
static_assert(SOCKET_EMSGSIZE == EMSGSIZE);
static_assert(SOCKET_EADDRINUSE == EADDRINUSE);
static_assert(SOCKET_EISCONN == EISCONN);
static_assert(SOCKET_EINPROGRESS == EINPROGRESS);
static_assert(SOCKET_EALREADY == EALREADY);
// accept4 and getsockname write into data, so it must hold the largest address the system can
// return.
static_assert(sizeof(CSockAddr::data) >= sizeof(struct sockaddr_storage));

namespace {

const struct sockaddr* AsSockAddr(const CSockAddr& addr) {
    return reinterpret_cast<const struct sockaddr*>(addr.data);
}

int FamilyNumber(SocketFamily family) {
    switch (family) {
        case SocketFamily::IPv4:
            return AF_INET;
        case SocketFamily::IPv6:
            return AF_INET6;
        case SocketFamily::Unknown:
            break;
    }
    return AF_UNSPEC;
}

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll: -1 without a limit, 0 once it passed.
int MillisLeft(bool fLimited, SteadyClock::time_point deadline) {
    if (!fLimited) return -1;
    const auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (nLeft <= 0) return 0;
    // poll takes an int, so a 64-bit remainder is capped before the cast: 3000000000 ms would not
    // fit and becomes 1000000000.
    return nLeft > 1000000000 ? 1000000000 : static_cast<int>(nLeft);
}

SteadyClock::time_point DeadlineAfter(int64_t nTimeoutMillis) {
    // A negative timeout means no limit; it becomes 0 here only to give a valid time point, which
    // MillisLeft then ignores.
    return SteadyClock::now() + std::chrono::milliseconds(nTimeoutMillis < 0 ? 0 : nTimeoutMillis);
}

// poll, resumed after interruptions with the time that is left.
int PollUntil(struct pollfd* pfds, nfds_t nCount, int64_t nTimeoutMillis) {
    const bool fLimited = nTimeoutMillis >= 0;
    // Fixed once before the loop, so interruptions can't stretch the wait: 1000 ms interrupted
    // after 300 resumes with about 700.
    const auto deadline = DeadlineAfter(nTimeoutMillis);
    for (;;) {
        const int nResult = poll(pfds, nCount, MillisLeft(fLimited, deadline));
        if (nResult >= 0 || errno != EINTR) return nResult;
    }
}

}  // namespace

int GetLastSocketError() {
    return errno;
}

std::string SocketErrorText(int nError) {
    char pszBuffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return std::string(strerror_r(nError, pszBuffer, sizeof(pszBuffer)));
}

bool IsTransientSocketError(int nError) {
    return nError == SOCKET_EWOULDBLOCK || nError == SOCKET_EMSGSIZE || nError == SOCKET_EINTR ||
           nError == SOCKET_EINPROGRESS;
}

SocketFamily CSockAddr::Family() const {
    sa_family_t family;
    std::memcpy(&family, data + offsetof(struct sockaddr, sa_family), sizeof(family));
    // The length must cover the whole structure as well, or Port would read bytes the system never
    // filled in. AF_INET with only 8 valid bytes therefore gives Unknown.
    if (family == AF_INET && nLength >= sizeof(struct sockaddr_in)) return SocketFamily::IPv4;
    if (family == AF_INET6 && nLength >= sizeof(struct sockaddr_in6)) return SocketFamily::IPv6;
    return SocketFamily::Unknown;
}

uint16_t CSockAddr::Port() const {
    switch (Family()) {
        case SocketFamily::IPv4:
            return ntohs(reinterpret_cast<const struct sockaddr_in*>(data)->sin_port);
        case SocketFamily::IPv6:
            return ntohs(reinterpret_cast<const struct sockaddr_in6*>(data)->sin6_port);
        case SocketFamily::Unknown:
            break;
    }
    return 0;
}

CSockAddr MakeSockAddr(SocketFamily family, const unsigned char* pchAddr, uint16_t nPort) {
    CSockAddr addr;
    if (family == SocketFamily::IPv4) {
        struct sockaddr_in* pin = reinterpret_cast<struct sockaddr_in*>(addr.data);
        pin->sin_family = AF_INET;
        // The system wants the port in network order: port 80 is stored as the bytes 0 and 80,
        // whatever the machine's own byte order.
        pin->sin_port = htons(nPort);
        std::memcpy(&pin->sin_addr, pchAddr, 4);
        addr.nLength = sizeof(struct sockaddr_in);
    } else if (family == SocketFamily::IPv6) {
        struct sockaddr_in6* pin6 = reinterpret_cast<struct sockaddr_in6*>(addr.data);
        pin6->sin6_family = AF_INET6;
        pin6->sin6_port = htons(nPort);
        std::memcpy(&pin6->sin6_addr, pchAddr, 16);
        addr.nLength = sizeof(struct sockaddr_in6);
    } else {
        addr.nLength = 0;
    }
    return addr;
}

SOCKET CreateTcpSocket(SocketFamily family) {
    const int nFamily = FamilyNumber(family);
    if (nFamily == AF_UNSPEC) {
        // No system call ran, so errno is set by hand to keep GetLastSocketError meaningful.
        errno = EAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    return socket(nFamily, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool CloseSocket(SOCKET& hSocket) {
    if (hSocket == INVALID_SOCKET) return false;
    const int nResult = close(hSocket);
    // Cleared even when close reports an error: Linux has released the descriptor by then, and a
    // second close could hit a new socket with the same number.
    hSocket = INVALID_SOCKET;
    return nResult == 0;
}

bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking) {
    const int nFlags = fcntl(hSocket, F_GETFL, 0);
    if (nFlags == -1) return false;
    const int nNewFlags = fNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    return nNewFlags == nFlags || fcntl(hSocket, F_SETFL, nNewFlags) != -1;
}

bool SetSocketReuseAddress(SOCKET hSocket) {
    const int nOne = 1;
    return setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne)) == 0;
}

bool SetSocketIPv6Only(SOCKET hSocket) {
    const int nOne = 1;
    return setsockopt(hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(nOne)) == 0;
}

bool BindSocket(SOCKET hSocket, const CSockAddr& addr) {
    return bind(hSocket, AsSockAddr(addr), addr.nLength) == 0;
}

int MaxListenBacklog() {
    return SOMAXCONN;
}

bool ListenSocket(SOCKET hSocket, int nBacklog) {
    return listen(hSocket, nBacklog) == 0;
}

SOCKET AcceptSocket(SOCKET hListenSocket, CSockAddr* pAddr) {
    CSockAddr addrDiscard;
    CSockAddr& addr = pAddr ? *pAddr : addrDiscard;
    socklen_t nLength = sizeof(addr.data);
    // Setting both flags in the accept itself leaves no gap in which another thread's fork and
    // exec could inherit the descriptor.
    const SOCKET hSocket = accept4(hListenSocket, reinterpret_cast<struct sockaddr*>(addr.data), &nLength,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
    addr.nLength = hSocket == INVALID_SOCKET ? 0 : nLength;
    return hSocket;
}

bool GetSocketLocalAddress(SOCKET hSocket, CSockAddr& addr) {
    socklen_t nLength = sizeof(addr.data);
    if (getsockname(hSocket, reinterpret_cast<struct sockaddr*>(addr.data), &nLength) != 0) return false;
    addr.nLength = nLength;
    return true;
}

// For a non-blocking connect that is under way the outcome comes later: wait until the socket is
// writable, then TakeSocketError gives 0 for success or the reason it failed.
int StartConnect(SOCKET hSocket, const CSockAddr& addr) {
    if (connect(hSocket, AsSockAddr(addr), addr.nLength) == 0) return 0;
    return errno;
}

bool TakeSocketError(SOCKET hSocket, int* pnError) {
    socklen_t nLength = sizeof(*pnError);
    return getsockopt(hSocket, SOL_SOCKET, SO_ERROR, pnError, &nLength) == 0;
}

SocketWait WaitForSocket(SOCKET hSocket, bool fWrite, int64_t nTimeoutMillis) {
    struct pollfd pfd = {hSocket, static_cast<short>(fWrite ? POLLOUT : POLLIN), 0};
    const int nResult = PollUntil(&pfd, 1, nTimeoutMillis);
    if (nResult < 0) return SocketWait::Failed;
    if (nResult == 0) return SocketWait::Timeout;
    return SocketWait::Ready;
}

int PollSockets(std::vector<CPollEntry>& vEntries, int64_t nTimeoutMillis) {
    std::vector<struct pollfd> vfds(vEntries.size());
    for (size_t i = 0; i < vEntries.size(); i++) {
        // poll skips negative descriptors, so an entry holding INVALID_SOCKET simply gets no
        // result.
        vfds[i].fd = vEntries[i].hSocket;
        vfds[i].events =
            static_cast<short>((vEntries[i].fWantRead ? POLLIN : 0) | (vEntries[i].fWantWrite ? POLLOUT : 0));
        vfds[i].revents = 0;
    }
    const int nResult = PollUntil(vfds.data(), vfds.size(), nTimeoutMillis);
    int nReady = 0;
    for (size_t i = 0; i < vEntries.size(); i++) {
        // After a time-out or failure the result fields are still written, as false, so entries
        // reused from an earlier call carry nothing over.
        const short nEvents = nResult > 0 ? vfds[i].revents : 0;
        CPollEntry& entry = vEntries[i];
        // A hang-up counts as readable so that the caller's next receive meets the end of stream,
        // but only where reading was wanted.
        entry.fReadable = (nEvents & (POLLIN | POLLHUP)) && entry.fWantRead;
        entry.fWritable = (nEvents & POLLOUT) != 0;
        // poll reports these three unasked, so an entry that wants neither reading nor writing can
        // still show an error. A hang-up with fWantRead sets both fReadable and fError, yet the
        // entry counts once.
        entry.fError = (nEvents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (entry.fReadable || entry.fWritable || entry.fError) nReady++;
    }
    return nResult < 0 ? -1 : nReady;
}

long SendSocket(SOCKET hSocket, const void* pData, std::size_t nLength) {
    return send(hSocket, pData, nLength, MSG_NOSIGNAL);
}

long RecvSocket(SOCKET hSocket, void* pBuffer, std::size_t nLength) {
    return recv(hSocket, pBuffer, nLength, 0);
}

namespace {

// The loop of SendAll and RecvAll: one call at a time, waiting for the socket in between, until
// all bytes moved, an error, the peer's end of stream or the deadline.
template <typename Step>
bool MoveAll(SOCKET hSocket, bool fWrite, std::size_t nLength, int64_t nTimeoutMillis, Step step) {
    const bool fLimited = nTimeoutMillis >= 0;
    // One deadline serves every wait of the transfer, so a peer that delivers a byte at a time
    // doesn't renew the limit.
    const auto deadline = DeadlineAfter(nTimeoutMillis);
    std::size_t nDone = 0;
    while (nDone < nLength) {
        const int nWait = MillisLeft(fLimited, deadline);
        const SocketWait wait = WaitForSocket(hSocket, fWrite, nWait);
        if (wait == SocketWait::Failed) return false;
        if (wait == SocketWait::Timeout) {
            // A poll that times out sets no errno, so the reason is supplied here.
            errno = EWOULDBLOCK;
            return false;
        }
        // The step never blocks (MSG_DONTWAIT): a socket that was only falsely ready must not
        // hold the caller past the limit.
        const long n = step(nDone);
        if (n > 0) {
            // Partial transfers add up: if 4 of 10 bytes went, the next step starts at offset 4
            // with 6 left.
            nDone += static_cast<std::size_t>(n);
        } else if (n == 0 && !fWrite) {
            errno = ECONNRESET;  // end of stream before all bytes came
            return false;
        } else if (n < 0 && errno != EINTR && errno != EWOULDBLOCK) {
            // An interrupted call, or a socket that wasn't ready after all, goes round to another
            // wait with the time left; other errors end the transfer with errno intact.
            return false;
        }
    }
    return true;
}

}  // namespace

bool SendAll(SOCKET hSocket, const void* pData, std::size_t nLength, int64_t nTimeoutMillis) {
    const unsigned char* pch = static_cast<const unsigned char*>(pData);
    return MoveAll(hSocket, true, nLength, nTimeoutMillis, [&](std::size_t nDone) {
        return static_cast<long>(send(hSocket, pch + nDone, nLength - nDone, MSG_NOSIGNAL | MSG_DONTWAIT));
    });
}

bool RecvAll(SOCKET hSocket, void* pBuffer, std::size_t nLength, int64_t nTimeoutMillis) {
    unsigned char* pch = static_cast<unsigned char*>(pBuffer);
    return MoveAll(hSocket, false, nLength, nTimeoutMillis, [&](std::size_t nDone) {
        return static_cast<long>(recv(hSocket, pch + nDone, nLength - nDone, MSG_DONTWAIT));
    });
}

bool ResolveHostAddresses(const std::string& strHost, bool fAllowLookup, unsigned int nMaxSolutions,
                          std::vector<CResolvedAddress>& vAddresses) {
    vAddresses.clear();
    struct addrinfo aiHint = {};
    // Without a socket type the resolver may list the same address once for each type, and the
    // duplicates would use up nMaxSolutions.
    aiHint.ai_socktype = SOCK_STREAM;
    aiHint.ai_protocol = IPPROTO_TCP;
    aiHint.ai_family = AF_UNSPEC;
    aiHint.ai_flags = fAllowLookup ? 0 : AI_NUMERICHOST;
    struct addrinfo* aiRes = nullptr;
    // A failure here leaves no list to free. After success the loop is left by break, not return,
    // so that freeaddrinfo is still reached.
    if (getaddrinfo(strHost.c_str(), nullptr, &aiHint, &aiRes) != 0) return false;

    for (struct addrinfo* aiTrav = aiRes; aiTrav != nullptr; aiTrav = aiTrav->ai_next) {
        if (nMaxSolutions > 0 && vAddresses.size() >= nMaxSolutions) break;
        CResolvedAddress resolved;
        if (aiTrav->ai_family == AF_INET) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in));
            resolved.family = SocketFamily::IPv4;
            std::memcpy(resolved.vch, &reinterpret_cast<const struct sockaddr_in*>(aiTrav->ai_addr)->sin_addr,
                        4);
        } else if (aiTrav->ai_family == AF_INET6) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in6));
            resolved.family = SocketFamily::IPv6;
            std::memcpy(resolved.vch,
                        &reinterpret_cast<const struct sockaddr_in6*>(aiTrav->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        vAddresses.push_back(resolved);
    }
    freeaddrinfo(aiRes);
    return !vAddresses.empty();
}

std::optional<std::string> GetLocalHostName() {
    char pszName[1000] = {};
    // The zero fill and the byte held back keep the text terminated even if the system cuts a long
    // name short.
    if (gethostname(pszName, sizeof(pszName) - 1) != 0) return std::nullopt;
    return std::string(pszName);
}

std::optional<std::string> FormatNumericHost(const void* pSockAddr, size_t nLength) {
    // NI_MAXHOST, the largest host text the system writes.
    char pszHost[1025];
    if (getnameinfo(static_cast<const struct sockaddr*>(pSockAddr), static_cast<socklen_t>(nLength), pszHost,
                    sizeof(pszHost), nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(pszHost);
}

}  // namespace platform
