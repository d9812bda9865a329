/*
 * Calls the two receivers directly, with no signal in between, and checks their return values, the
 * captured standard error and the log of a test data directory.
 */
#include "app/console.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/ui_signals.h"
#include "tests/support/datadir.h"

namespace {

TEST(ConsoleTest, MessagesGoToTheLogAndStderrAndFeesAreAccepted) {
    testutil::CTestDataDir dataDir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConsoleMessageBox("Disk space is low", "Tarmelon", 0x40104), 4);
    // The suggested password stays out of the log.
    EXPECT_EQ(ConsoleMessageBox("set it:\nrpcuser=tarmelonrpc\nrpcpassword=Secret123\n", "Error", 0x40004), 4);
    // The second message ends in its own line feed and the receiver adds one more, hence the two
    // at the end.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tarmelon: Disk space is low\nError: set it:\nrpcuser=tarmelonrpc\nrpcpassword=Secret123\n\n");
    const std::string strLog = dataDir.Log();
    EXPECT_NE(strLog.find("Tarmelon: Disk space is low\n"), std::string::npos);
    EXPECT_EQ(strLog.find("Secret123"), std::string::npos);
    EXPECT_TRUE(ConsoleAskFee(123456789, "Sending..."));
}

}  // namespace
