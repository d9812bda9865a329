// JSON writer and reader speed over a reply of about 2 MB shaped like a long transaction listing.

#include "rpc/jsonrpc.h"
#include "rpc/jsontext.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds the reply on the first call and returns the same object afterwards, so both benchmarks
// work on identical data. Both call it before their loops, which keeps the building untimed.
const CJsonValue& Listing() {
    static const CJsonValue value = [] {
        CJsonArray vEntries;
        for (int i = 0; vEntries.size() < 5000; i++) {
            CJsonObject entry;
            entry.push_back("account", "savings \xe9t\xe9");
            entry.push_back("address", "TQ7n2cLhJbYgTk1rRfX9sPvM4wZqAeD3uH");
            entry.push_back("category", i % 3 ? "receive" : "send");
            // The cast keeps the product in 64 bits: at i = 4999 it is 6,171,600,433, too large
            // for a 32-bit int. The offset makes the first 41 amounts negative, from -50,000,000
            // at i = 0 to -617,320 at i = 40.
            entry.push_back("amount", AmountToValue(int64_t(i) * 1234567 - 50000000));
            entry.push_back("confirmations", i);
            entry.push_back("generated", i % 7 == 0);
            entry.push_back("blockhash", std::string(64, "0123456789abcdef"[i % 16]));
            entry.push_back("blockindex", i % 100);
            entry.push_back("blocktime", int64_t(1356000000) + i);
            entry.push_back("txid", std::string(64, 'a' + i % 6));
            entry.push_back("time", int64_t(1356000000) + i);
            // JSON requires the newline and the quotes to be escaped, so each entry covers more
            // than plain copying.
            entry.push_back("comment", "line one\nline \"two\"");
            vEntries.push_back(std::move(entry));
        }
        return CJsonValue(MakeRPCReplyObject(vEntries, CJsonValue(), 1));
    }();
    return value;
}

void BM_JsonWriteReply(benchmark::State& state) {
    const CJsonValue& value = Listing();
    size_t nBytes = 0;
    for (auto _ : state) {
        std::string strText = WriteJson(value);
        // The size is the same in each iteration; it is kept for the rates set after the loop.
        nBytes = strText.size();
        benchmark::DoNotOptimize(strText);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nBytes));
    state.counters["reply_bytes"] = double(nBytes);
}
BENCHMARK(BM_JsonWriteReply)->Unit(benchmark::kMillisecond);

void BM_JsonReadReply(benchmark::State& state) {
    const std::string strText = WriteJson(Listing());
    for (auto _ : state) {
        // A new value per iteration means each read starts from empty, and freeing the parsed tree
        // is part of the time.
        CJsonValue value;
        const bool fRead = ReadJson(strText, value);
        benchmark::DoNotOptimize(fRead);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strText.size()));
    state.counters["reply_bytes"] = double(strText.size());
}
BENCHMARK(BM_JsonReadReply)->Unit(benchmark::kMillisecond);

}  // namespace
