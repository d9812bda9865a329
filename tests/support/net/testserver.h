#pragma once
// Used by the app, net and rpc tests: a scripted TCP server on 127.0.0.1 at a free port, standing
// in for a proxy or any other remote end. It takes one connection and plays its script on a thread
// of its own: read exactly n bytes, write bytes, pause, close. Every wait is bounded (5 s), so a
// client that misbehaves makes the script stop, never hang the test.

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/netaddr.h"
#include "platform/socket.h"

namespace testserver {

struct CStep {
    enum class Kind { Read, Write, Pause, Close } kind;
    size_t nRead = 0;
    std::string strWrite;
};

inline CStep Read(size_t n) {
    return {CStep::Kind::Read, n, {}};
}
inline CStep Write(std::string str) {
    return {CStep::Kind::Write, 0, std::move(str)};
}
// Lets the client take what was written so far before the next bytes arrive, so that they come
// as a later segment.
inline CStep Pause() {
    return {CStep::Kind::Pause, 0, {}};
}
// Closes the connection early; the end of the script closes it too.
inline CStep Close() {
    return {CStep::Kind::Close, 0, {}};
}

// What CListener and CClosedPort share: a socket bound to 127.0.0.1 at a free port, listening
// only when fListen. Port() stays 0 when any step failed.
class CLoopbackPort {
public:
    ~CLoopbackPort() { platform::CloseSocket(hListen); }
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    unsigned short Port() const { return nPort; }
    CService Address() const {
        struct in_addr loopback;
        const unsigned char pch[4] = {127, 0, 0, 1};
        std::memcpy(&loopback, pch, 4);
        return CService(loopback, nPort);
    }

protected:
    CLoopbackPort(bool fListen, int nBacklog) {
        hListen = platform::CreateTcpSocket(platform::SocketFamily::IPv4);
        const unsigned char pchLoopback[4] = {127, 0, 0, 1};
        platform::CSockAddr addr = platform::MakeSockAddr(platform::SocketFamily::IPv4, pchLoopback, 0);
        if (platform::BindSocket(hListen, addr) && (!fListen || platform::ListenSocket(hListen, nBacklog)) &&
            platform::GetSocketLocalAddress(hListen, addr))
            nPort = addr.Port();
    }

    platform::SOCKET hListen = platform::INVALID_SOCKET;
    unsigned short nPort = 0;
};

// A socket listening on 127.0.0.1 at a free port that accepts nothing by itself.
class CListener : public CLoopbackPort {
public:
    explicit CListener(int nBacklog = 1) : CLoopbackPort(true, nBacklog) {}

    platform::SOCKET Socket() const { return hListen; }
};

// A port on 127.0.0.1 that refuses every connection: bound at a free port but not listening. While
// the object lives no other socket can take the port, unlike one whose listener has been closed.
class CClosedPort : public CLoopbackPort {
public:
    CClosedPort() : CLoopbackPort(false, 0) {}
};

class CScriptedServer : public CListener {
public:
    explicit CScriptedServer(std::vector<CStep> vScriptIn) : vScript(std::move(vScriptIn)) {
        thread = std::thread([this] { Run(); });
    }
    ~CScriptedServer() { Join(); }

    // Waits for the script to end.
    void Join() {
        if (thread.joinable()) thread.join();
    }
    // Whether a connection came, and every byte the script read (after Join).
    bool Connected() const { return fConnected; }
    const std::string& Received() const { return strReceived; }
    // Whether every step ran; false when a read came up short.
    bool Completed() const { return fCompleted; }

private:
    static constexpr int64_t nWaitMillis = 5000;

    void Run() {
        if (platform::WaitForSocket(hListen, false, nWaitMillis) != platform::SocketWait::Ready) return;
        platform::SOCKET hSocket = platform::AcceptSocket(hListen, nullptr);
        if (hSocket == platform::INVALID_SOCKET) return;
        fConnected = true;
        fCompleted = true;
        for (const CStep& step : vScript) {
            if (step.kind == CStep::Kind::Close) break;
            if (step.kind == CStep::Kind::Pause) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else if (step.kind == CStep::Kind::Write) {
                platform::SendAll(hSocket, step.strWrite.data(), step.strWrite.size(), nWaitMillis);
            } else {
                std::string strChunk(step.nRead, '\0');
                if (!platform::RecvAll(hSocket, strChunk.data(), strChunk.size(), nWaitMillis)) {
                    fCompleted = false;
                    break;
                }
                strReceived += strChunk;
            }
        }
        platform::CloseSocket(hSocket);
    }

    std::vector<CStep> vScript;
    std::thread thread;
    bool fConnected = false;
    bool fCompleted = false;
    std::string strReceived;
};

}  // namespace testserver
