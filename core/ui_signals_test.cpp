/*
 * Checks what raising a signal does with no receiver, with two receivers and with one that throws.
 * The tests share the global uiSignals, so receivers are held by scoped connections that
 * disconnect when a test ends.
 */
#include "core/ui_signals.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <string>
#include <vector>

// Relies on no receiver being left connected by another test; a leftover TranslateText receiver
// would change the first result.
TEST(UserInterfaceSignals, WithoutReceiversNothingHappens) {
    EXPECT_EQ(Translate("Loading wallet..."), "Loading wallet...");
    EXPECT_NO_THROW(uiSignals.ShowMessage("text", "caption", 0x40104));
    EXPECT_NO_THROW(uiSignals.ShowInitMessage("Done loading"));
    EXPECT_NO_THROW(uiSignals.NotifyChainChanged());
    EXPECT_NO_THROW(uiSignals.NotifyConnectionCount(8));
    // NotifyAlertUpdated is raised by alert processing, which knows uint256.
    EXPECT_TRUE(uiSignals.NotifyAlertUpdated.empty());
}

TEST(UserInterfaceSignals, TranslateUsesTheLastReceiversAnswer) {
    // Dropping the returned connection object instead would leave the lambda connected for the
    // tests that follow.
    boost::signals2::scoped_connection first =
        uiSignals.TranslateText.connect([](const char* psz) { return std::string("first:") + psz; });
    boost::signals2::scoped_connection second =
        uiSignals.TranslateText.connect([](const char* psz) { return std::string("second:") + psz; });
    EXPECT_EQ(Translate("Error"), "second:Error");
}

TEST(UserInterfaceSignals, ConfirmFeeCallsEveryReceiverAndTakesTheLastAnswer) {
    std::vector<std::string> vCalls;
    // Answers false so that the final true can only come from the second receiver; the call list
    // then proves that this one ran too, and ran first.
    boost::signals2::scoped_connection first = uiSignals.ConfirmFee.connect([&](int64_t nFee, const std::string& str) {
        vCalls.push_back("first " + std::to_string(nFee) + " " + str);
        return false;
    });
    boost::signals2::scoped_connection second = uiSignals.ConfirmFee.connect([&](int64_t nFee, const std::string& str) {
        vCalls.push_back("second " + std::to_string(nFee) + " " + str);
        return true;
    });
    EXPECT_TRUE(uiSignals.ConfirmFee(50000, "Sending..."));
    EXPECT_EQ(vCalls, (std::vector<std::string>{"first 50000 Sending...", "second 50000 Sending..."}));
}

TEST(UserInterfaceSignals, ConfirmFeeWithoutReceiverIsAnError) {
    // With no receiver there is no last value to return as a bool, so the combiner throws rather
    // than inventing an answer about a fee.
    EXPECT_THROW(uiSignals.ConfirmFee(1, "Sending..."), boost::signals2::no_slots_error);
}

namespace {
void ThrowingReceiver(const std::string&, const std::string&, int) { throw std::runtime_error("x"); }
}  // namespace

TEST(UserInterfaceSignals, ReceiverExceptionsReachTheRaiser) {
    // The throw leaves the test body unharmed, and the connection still ends with the scope.
    boost::signals2::scoped_connection connection = uiSignals.ShowMessage.connect(&ThrowingReceiver);
    EXPECT_THROW(uiSignals.ShowMessage("m", "c", 0x104), std::runtime_error);
}
