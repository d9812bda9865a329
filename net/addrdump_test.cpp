/*
 * Drives the address-dump thread with a stepped clock and counts its log lines to see when it
 * writes. The fixture puts three addresses into the global addrman and points the output at a test
 * data directory. The loop runs on a real thread, so the tests poll the log for a flush instead of
 * expecting it at once. fShuttingDown must be set before the join, or the loop would not end.
 */
#include "net/addrdump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "chain/params.h"
#include "core/clock.h"
#include "core/globals.h"
#include "net/addrman.h"
#include "net/peerlist.h"
#include "storage/peersfile.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"

namespace {

constexpr int64_t nStart = 1'700'000'000;

// The 3 in the pattern is part of the check: a flush of another number of addresses isn't counted.
int CountFlushes(const std::string& strLog) {
    const std::regex re("Flushed 3 addresses to peers\\.dat  [0-9]+ms\n");
    return static_cast<int>(std::distance(std::sregex_iterator(strLog.begin(), strLog.end(), re), std::sregex_iterator()));
}

class DumpThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOverrideTime(nStart);
        addrman = CAddrman();
        for (unsigned char i = 1; i <= 3; i++) {
            CPeerAddress addr(CService(testaddr::IPv4(203, 0, 113, i), 33112), SERVICE_FULL_NODE);
            addr.nTime = nStart - 100;
            ASSERT_TRUE(addrman.Add(addr, testaddr::IPv4(198, 51, 100, 1)));
        }
        // Adding addresses logs lines of its own; without them EntryLogsItsExit can compare the
        // whole log.
        dir.ClearLog();
    }
    void TearDown() override {
        // Left set, it would make the next test's loop end without a write.
        fShuttingDown = false;
        addrman = CAddrman();
        SetOverrideTime(0);
    }
    // Waits (bounded) until the log shows n flushes.
    bool WaitForFlushes(int n) {
        // 1000 rounds of 10 ms: gives up after about ten seconds of sleeping.
        for (int i = 0; i < 1000; i++) {
            if (CountFlushes(dir.Log()) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    testutil::CTestDataDir dir;
};

// The body writes at once and again each time the stepped clock passes 100 seconds; it is counted
// only while it writes and leaves at the shutdown.
TEST_F(DumpThreadTest, WritesAtStartAndEveryHundredSeconds) {
    std::thread thread(ThreadDumpAddressBody);
    ASSERT_TRUE(WaitForFlushes(1));
    CAddrman addrmanRead;
    EXPECT_TRUE(CPeersFile(pchMessageStart).Read(addrmanRead));
    EXPECT_EQ(addrmanRead.size(), 3);

    SetOverrideTime(nStart + 99);
    // Nothing signals the absence of a write, so the thread gets some real time to make a wrong
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CountFlushes(dir.Log()), 1) << "not before 100 seconds";
    EXPECT_EQ(vnThreadsRunning[THREAD_DUMPADDRESS].load(), 0) << "not counted while waiting";
    // The bound is inclusive: the write is due at exactly 100 seconds.
    SetOverrideTime(nStart + 100);
    EXPECT_TRUE(WaitForFlushes(2));
    SetOverrideTime(nStart + 200);
    EXPECT_TRUE(WaitForFlushes(3));

    // The loop tests the flag before it writes, so the shutdown brings no fourth flush.
    fShuttingDown = true;
    thread.join();
    EXPECT_EQ(CountFlushes(dir.Log()), 3);
    EXPECT_EQ(vnThreadsRunning[THREAD_DUMPADDRESS].load(), 0);
}

TEST_F(DumpThreadTest, EntryLogsItsExit) {
    fShuttingDown = true;
    ThreadDumpAddress(nullptr);
    EXPECT_EQ(dir.Log(), "ThreadDumpAddress exited\n");
}

}  // namespace
