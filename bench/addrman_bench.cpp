// The address manager: filing a full "addr" message of 1,000 addresses, choosing a peer from full
// tables, the "getaddr" sample of 2,500, and the "peers.dat" body of a full manager (20,480
// entries) written and read back.

#include "net/addrman.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/log.h"
#include "core/options.h"
#include "tests/support/net/testaddr.h"

namespace {

// Public IPv4 addresses 20.0.0.0 upwards, each /16 its own group.
CNetAddr Routable(uint32_t n) {
    // Distinct n give distinct addresses up to 60 * 2^24, where the first byte wraps from 79 back
    // to 20; the callers here stay far below that. For example, n = 40503 is 158 * 256 + 55 and
    // gives 20.0.158.55.
    return testaddr::IPv4(static_cast<unsigned char>(20 + (n >> 24) % 60), static_cast<unsigned char>(n >> 16),
                          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n));
}

// The log of Add goes to a data directory of its own, removed when the run ends.
class CBenchDataDir {
public:
    CBenchDataDir() {
        pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tarmelon-bench-%%%%%%%%");
        boost::filesystem::create_directories(pathDir);
        // The option is set before the cached folder is dropped and the log closed, so that the
        // next lookup and the next log line go to pathDir.
        SetOption("-datadir", pathDir.string());
        ClearDataFolderCache();
        CloseDebugLog();
    }
    ~CBenchDataDir() {
        // The log is closed before its directory goes, and the error_code overload keeps a failed
        // removal from throwing out of the destructor.
        CloseDebugLog();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDir, ec);
    }

private:
    boost::filesystem::path pathDir;
};

// The body of a manager whose every bucket is full: 64 x 64 tried and 256 x 64 new entries, all
// seen within the last day, the tried ones placed where their key puts them.
std::string FullBody() {
    // Only the key of this manager is used. It is written into the body as well, so the reader
    // computes the same tried buckets as the loop below.
    CAddrman addrmanKey;
    const std::vector<unsigned char> vchKey = addrmanKey.GetKey();
    const int64_t nNow = GetUnixTime();
    const CNetAddr addrSource = testaddr::IPv4(198, 51, 100, 1);
    auto Entry = [&](uint32_t n) {
        CPeerAddress addr(CService(Routable(n), 33112), SERVICE_FULL_NODE);
        addr.nTime = static_cast<uint32_t>(nNow - n % 86400);
        CAddrmanEntry entry(addr, addrSource);
        entry.nLastSuccess = nNow - n % 3600;
        return entry;
    };

    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    const int32_t nNew = ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_NEW_BUCKET_SIZE;
    const int32_t nTried = ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_TRIED_BUCKET_SIZE;
    // The fields must stand in the order Unserialize reads them: this header, the new entries, the
    // tried entries, then the index lists of the new buckets.
    ss << static_cast<unsigned char>(0) << vchKey << nNew << nTried << static_cast<int32_t>(ADDRMAN_NEW_BUCKET_COUNT);
    uint32_t n = 0;
    // n runs on into the tried loop, so no address appears in both tables. The step of 97 spreads
    // the 16,384 new entries over 25 groups, 20.0 to 20.24.
    for (; n < static_cast<uint32_t>(nNew); n++) SerializeTo(ss, Entry(n * 97), SERIAL_DISK, 0);
    std::vector<int> vnTriedFill(ADDRMAN_TRIED_BUCKET_COUNT);
    // n advances on each draw, nWritten only when the entry fits. Draws whose bucket is already
    // full are dropped, so the loop goes on until the 64 buckets hold 64 entries each, 4,096 in
    // all.
    for (int nWritten = 0; nWritten < nTried; n++) {
        const CAddrmanEntry entry = Entry(n * 97);
        int& nFill = vnTriedFill[entry.ChooseTriedBucket(vchKey)];
        if (nFill == ADDRMAN_TRIED_BUCKET_SIZE) continue;
        nFill++;
        nWritten++;
        SerializeTo(ss, entry, SERIAL_DISK, 0);
    }
    // New entries are dealt out in sequence, not by key: bucket 2 lists indexes 128 to 191, and
    // the last bucket ends at 16,383, the last new entry.
    for (int32_t b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; b++) {
        ss << static_cast<int32_t>(ADDRMAN_NEW_BUCKET_SIZE);
        for (int32_t i = 0; i < ADDRMAN_NEW_BUCKET_SIZE; i++) ss << b * ADDRMAN_NEW_BUCKET_SIZE + i;
    }
    return ss.str();
}

const std::string& FullBodyBytes() {
    // Built once, on first use, so the benchmarks that need it share the same bytes and key.
    static const std::string strBody = FullBody();
    return strBody;
}

CAddrman& FullManager() {
    static CAddrman addrmanFull;
    static bool fRead = false;
    // The flag is set only after the read, so a read that throws is tried again on the next call.
    if (!fRead) {
        CDataStream ss(FullBodyBytes(), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        addrmanFull.Unserialize(ss, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        fRead = true;
    }
    return addrmanFull;
}

void BenchAddrmanAddMessage(benchmark::State& state) {
    CBenchDataDir dir;
    std::vector<CPeerAddress> vAddr;
    for (uint32_t n = 0; n < 1000; n++) {
        // The step of 40503 is smaller than a /16, so the 1,000 addresses touch each of the 618
        // groups from 20.0 to 22.105.
        CPeerAddress addr(CService(Routable(n * 40503), 33112), SERVICE_FULL_NODE);
        addr.nTime = static_cast<uint32_t>(GetUnixTime() - 600);
        vAddr.push_back(addr);
    }
    const CNetAddr addrSource = testaddr::IPv4(198, 51, 100, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs an empty manager, or the second would only meet addresses already filed.
        // Its construction is not timed; its destruction at the end of the pass is.
        CAddrman a;
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.Add(vAddr, addrSource));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BenchAddrmanAddMessage);

void BenchAddrmanSelect(benchmark::State& state) {
    // Fetched before the loop, so filling the manager on the first call is not timed.
    CAddrman& a = FullManager();
    for (auto _ : state) benchmark::DoNotOptimize(a.Select(50));
}
BENCHMARK(BenchAddrmanSelect);

void BenchAddrmanSampleAddresses(benchmark::State& state) {
    CAddrman& a = FullManager();
    for (auto _ : state) {
        const std::vector<CPeerAddress> vAddr = a.SampleAddresses();
        benchmark::DoNotOptimize(vAddr.data());
    }
    // The rate assumes 2,500 addresses per call; the size of the sample is not measured.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2500);
}
BENCHMARK(BenchAddrmanSampleAddresses);

void BenchAddrmanSerialize(benchmark::State& state) {
    CAddrman& a = FullManager();
    for (auto _ : state) {
        // A new stream for each pass keeps the output from piling up, and its growth is part of
        // the time.
        CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        a.Serialize(ss, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        benchmark::DoNotOptimize(ss.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * a.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FullBodyBytes().size());
}
BENCHMARK(BenchAddrmanSerialize)->Unit(benchmark::kMillisecond);

void BenchAddrmanUnserialize(benchmark::State& state) {
    const std::string& strBody = FullBodyBytes();
    CAddrman a;
    for (auto _ : state) {
        // Reading uses up the stream, so each pass builds its own, within the timing. The manager
        // is kept, so from the second pass on the read meets one that is already full.
        CDataStream ss(strBody, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        a.Unserialize(ss, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * a.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * strBody.size());
}
BENCHMARK(BenchAddrmanUnserialize)->Unit(benchmark::kMillisecond);

}  // namespace
