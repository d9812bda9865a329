// The RPC server end to end over loopback: requests per second and the p50/p99 latency of one
// request on keep-alive connections, plain and TLS, with one client and with 8 at once. Each
// request is shaped like a getinfo call (no parameters, an id) and runs through the whole path:
// HTTP, the credentials check, the JSON reader, the dispatcher's locks, the writer. The call is
// "help getinfo", which runs one handler and answers a short string, so the figures are the
// server's own; getinfo's handler is timed in rpccommands_bench.cpp. With several clients the
// latency counters are the threads' own percentiles averaged.

#include "rpc/server.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/datadir.h"
#include "core/globals.h"
#include "core/options.h"
#include "net/peerlist.h"
#include "platform/thread.h"
#include "tests/support/rpc/testcert.h"
#include "tests/support/rpc/testclient.h"

namespace {

constexpr const char* REQUEST = R"({"method":"help","params":["getinfo"],"id":1})";

// The one server of the process (the server's state is process-wide), restarted when a
// benchmark needs the other transport.
class CBenchServer {
public:
    uint16_t Ensure(bool fUseSSL) {
        std::lock_guard<std::mutex> lock(mutex);
        if (listener.joinable() && fRunningSSL == fUseSSL) return GetRPCListenPort();
        Stop();
        if (pathDir.empty()) {
            pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rpcbench-%%%%%%%%");
            boost::filesystem::create_directories(pathDir);
            testcert::WriteSelfSigned((pathDir / "server.cert").string(), (pathDir / "server.pem").string());
        }
        const std::string strDataDir = "-datadir=" + pathDir.string();
        const char* argv[] = {"tarmelond", strDataDir.c_str(), "-rpcuser=bench", "-rpcpassword=a long enough password",
                              "-rpcport=0", fUseSSL ? "-rpcssl=1" : "-rpcssl=0"};
        ParseCommandLine(6, argv);
        ClearDataFolderCache();
        fRunningSSL = fUseSSL;
        listener = std::thread([] { ThreadRPCServer(nullptr); });
        for (int n = 0; n < 2000 && GetRPCListenPort() == 0; n++) platform::SleepMillis(5);
        return GetRPCListenPort();
    }

    ~CBenchServer() {
        Stop();
        if (!pathDir.empty()) boost::filesystem::remove_all(pathDir);
    }

private:
    void Stop() {
        if (!listener.joinable()) return;
        fShuttingDown = true;
        InterruptRPCServer();
        listener.join();
        for (int n = 0; n < 2000 && vnThreadsRunning[THREAD_RPCHANDLER] > 0; n++) platform::SleepMillis(5);
        fShuttingDown = false;
    }

    std::mutex mutex;
    std::thread listener;
    bool fRunningSSL = false;
    boost::filesystem::path pathDir;
};

CBenchServer& Server() {
    static CBenchServer server;
    return server;
}

double Percentile(std::vector<double>& vMicros, double dFraction) {
    if (vMicros.empty()) return 0;
    const size_t n = std::min(vMicros.size() - 1, static_cast<size_t>(dFraction * vMicros.size()));
    std::nth_element(vMicros.begin(), vMicros.begin() + n, vMicros.end());
    return vMicros[n];
}

void BenchKeepAliveRequests(benchmark::State& state, bool fUseSSL) {
    const uint16_t nPort = Server().Ensure(fUseSSL);
    testclient::CTestClient client(fUseSSL);
    if (nPort == 0 || !client.Connect(nPort)) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<double> vMicros;
    vMicros.reserve(100000);
    for (auto _ : state) {
        const auto tStart = std::chrono::steady_clock::now();
        client.Post(REQUEST, "bench:a long enough password");
        const testclient::CReply reply = client.Read();
        vMicros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tStart).count());
        if (reply.nStatus != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["p50_us"] = benchmark::Counter(Percentile(vMicros, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(Percentile(vMicros, 0.99), benchmark::Counter::kAvgThreads);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A batch of the most requests the server takes, and one of a million tiny elements that it
// refuses unparsed: the time per batch, and how far the process's peak memory rose over the
// body's size (the peak only rises, so the first iteration shows it).
void BenchLargeBatch(benchmark::State& state, size_t nElements, const char* pszElement) {
    const uint16_t nPort = Server().Ensure(false);
    std::string strBatch = "[";
    for (size_t i = 0; i < nElements; i++) (strBatch += i ? "," : "") += pszElement;
    strBatch += "]";
    const long nPeakBefore = PeakRssKiB();
    for (auto _ : state) {
        testclient::CTestClient client(false);
        if (nPort == 0 || !client.Connect(nPort)) {
            state.SkipWithError("no server");
            return;
        }
        client.Post(strBatch, "bench:a long enough password");
        if (client.Read().nStatus == 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["body_KiB"] = static_cast<double>(strBatch.size()) / 1024;
    state.counters["peak_rise_KiB"] = static_cast<double>(PeakRssKiB() - nPeakBefore);
}

}  // namespace

BENCHMARK_CAPTURE(BenchLargeBatch, bound, MAX_RPC_BATCH, R"({"method":"help","params":["getinfo"],"id":1})")
    ->Name("RPCServer/batch_at_bound")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchLargeBatch, million_tiny, 1000000, "1")
    ->Name("RPCServer/batch_million_tiny")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BenchKeepAliveRequests, plain, false)->Name("RPCServer/plain")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BenchKeepAliveRequests, tls, true)->Name("RPCServer/tls")->Threads(1)->Threads(8)->UseRealTime();
