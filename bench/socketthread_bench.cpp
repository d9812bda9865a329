// The socket thread moving bytes over loopback connections: received bytes into the peers'
// receive buffers from one peer and from 100 peers at once, beside the design cap of 65,536
// bytes per peer and pass (a pass waits at least 10 ms, so at most about 6.5 MB/s per peer), and
// a 1 MB send buffer drained to one peer. The real thread runs for each benchmark and is stopped
// after it.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/benchdatadir.h"
#include "core/globals.h"
#include "core/threads.h"
#include "net/netbase.h"
#include "net/outbound.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "net/socketthread.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr double dCapBytesPerPeerPerPass = 65536;
constexpr double dMinPassSeconds = 0.010;

// Connected pairs: the client end stays here, the node's end becomes a listed inbound peer, and
// the socket thread runs over them until the object goes away.
class CLoopbackPeers {
public:
    std::vector<platform::SOCKET> vClients;
    std::vector<CPeer*> vPeers;

    explicit CLoopbackPeers(int nPeers) {
        platform::SOCKET hListen = platform::CreateTcpSocket(platform::SocketFamily::IPv4);
        const unsigned char pchLoopback[4] = {127, 0, 0, 1};
        platform::SetSocketReuseAddress(hListen);
        platform::BindSocket(hListen, platform::MakeSockAddr(platform::SocketFamily::IPv4, pchLoopback, 0));
        platform::ListenSocket(hListen, platform::MaxListenBacklog());
        platform::CSockAddr sockaddr;
        platform::GetSocketLocalAddress(hListen, sockaddr);
        const CService addrListen("127.0.0.1", sockaddr.Port());
        for (int i = 0; i < nPeers; i++) {
            platform::SOCKET hClient = platform::INVALID_SOCKET;
            ConnectDirect(addrListen, hClient, 5000);
            platform::WaitForSocket(hListen, false, 5000);
            const platform::SOCKET hServer = platform::AcceptSocket(hListen, nullptr);
            vClients.push_back(hClient);
            auto* pnode = new CPeer(hServer, CPeerAddress(addrListen, 1), "", true);
            LOCK(cs_vNodes);
            pnode->AddReference();
            vNodes.push_back(pnode);
            vPeers.push_back(pnode);
        }
        platform::CloseSocket(hListen);
        fShuttingDown = false;
        CreateDetachedThread(ThreadSocketHandler, nullptr);
    }
    ~CLoopbackPeers() {
        // A pass notices within its 50 ms wait; the peers stay allocated, as a removed peer does.
        fShuttingDown = true;
        platform::SleepMillis(200);
        LOCK(cs_vNodes);
        vNodes.clear();
        for (platform::SOCKET& hClient : vClients) platform::CloseSocket(hClient);
        fShuttingDown = false;
    }
};

void ReportCap(benchmark::State& state, int nPeers) {
    state.counters["cap_MB/s"] = nPeers * dCapBytesPerPeerPerPass / dMinPassSeconds / 1e6;
}

// Each client sends nChunk bytes; the round ends when every peer's buffer holds them.
void BenchReceive(benchmark::State& state) {
    benchutil::CBenchDataDir dir;
    const int nPeers = static_cast<int>(state.range(0));
    const size_t nChunk = static_cast<size_t>(state.range(1));
    CLoopbackPeers peers(nPeers);
    const std::vector<char> vch(nChunk, 'r');
    for (auto _ : state) {
        for (platform::SOCKET hClient : peers.vClients)
            platform::SendAll(hClient, vch.data(), vch.size(), 30'000);
        for (CPeer* pnode : peers.vPeers) {
            for (;;) {
                {
                    LOCK(pnode->cs_vRecv);
                    if (pnode->vRecv.size() >= nChunk) {
                        pnode->vRecv.clear();
                        break;
                    }
                }
                platform::SleepMillis(1);
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nPeers * static_cast<int64_t>(nChunk));
    ReportCap(state, nPeers);
}
BENCHMARK(BenchReceive)
    ->Name("SocketThread/receive")
    ->ArgNames({"peers", "bytes_each"})
    ->Args({1, 4 << 20})
    ->Args({100, 256 << 10})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 1 MB send buffer goes out to one client, which reads it all.
void BenchDrainSendBuffer(benchmark::State& state) {
    benchutil::CBenchDataDir dir;
    CLoopbackPeers peers(1);
    CPeer* pnode = peers.vPeers[0];
    constexpr size_t nBytes = 1'000'000;
    const std::vector<char> vch(nBytes, 's');
    std::vector<char> vchReceived(nBytes);
    for (auto _ : state) {
        {
            LOCK(pnode->cs_vSend);
            pnode->vSend.write(vch.data(), vch.size());
            pnode->nSendSize = pnode->vSend.size();
        }
        platform::RecvAll(peers.vClients[0], vchReceived.data(), vchReceived.size(), 30'000);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nBytes));
}
BENCHMARK(BenchDrainSendBuffer)
    ->Name("SocketThread/drain_1MB_vSend")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
