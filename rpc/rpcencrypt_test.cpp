// The encryption commands through the dispatcher on a real wallet file, and the timed unlock: the
// relock thread stepped by the override clock, its wait loop run on the test's own thread with a
// sleep that steps the clock, and the hold that keeps the wallet from being deleted under it.

#include "rpc/rpcencrypt.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/options.h"
#include "core/shutdownhook.h"
#include "core/sync.h"
#include "core/threads.h"
#include "platform/diskspace.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "tests/support/net/testnetwork.h"
#include "tests/support/rpc/testhandlers.h"

namespace {

using testhandlers::Call;
using testhandlers::ErrorCodeOf;
using testhandlers::ErrorOf;
using testnetwork::WaitFor;

constexpr int64_t nNow = 1400000000;
constexpr int64_t nMax = std::numeric_limits<int64_t>::max();

// Every derivation measures 0 ms, so the minimum round count keeps the tests quick.
int64_t StoppedMillis() { return 1300000000000; }
void IgnoreExit(int) {}
int nShutdowns = 0;
bool CountShutdown() {
    nShutdowns++;
    return true;
}
bool RefuseThread(void (*)(void*), void*) { return false; }

const std::string strPassphraseHelp =
    "walletpassphrase <passphrase> <timeout>\nStores the wallet decryption key in memory for <timeout> seconds.";
const std::string strChangeHelp =
    "walletpassphrasechange <oldpassphrase> <newpassphrase>\nChanges the wallet passphrase from <oldpassphrase> "
    "to <newpassphrase>.";
const std::string strLockHelp =
    "walletlock\nRemoves the wallet encryption key from memory, locking the wallet.\nAfter calling this method, you "
    "will need to call walletpassphrase again\nbefore being able to call any methods which require the wallet to be "
    "unlocked.";
const std::string strEncryptHelp = "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>.";

class EncryptionCommands : public testhandlers::CEncryptableWalletTest {
protected:
    void SetUp() override {
        SetOverrideTime(nNow);
        CEncryptableWalletTest::SetUp();
        pfnWalletMillis = StoppedMillis;
        pfnWalletExitProcess = IgnoreExit;
        nShutdowns = 0;
        SetShutdownStarter(CountShutdown);
    }
    void TearDown() override {
        if (pwallet->IsEncrypted()) {
            LOCK(pwallet->cs_wallet);
            LockWalletNow(*pwallet);
        }
        // Relock threads see the cleared time at their next look; top-up threads hold the wallet.
        EXPECT_TRUE(WaitFor([] { return nRelockThreads == 0; }));
        UnregisterMainWallet();
        SetShutdownStarter(nullptr);
        pfnStartUnlockThread = CreateDetachedThread;
        CEncryptableWalletTest::TearDown();
    }

    static int64_t UnlockedUntil() {
        LOCK(cs_UnlockedUntil);
        return nUnlockedUntil;
    }
    void EncryptByCommand() {
        ASSERT_EQ(Call("encryptwallet", {"pw"}),
                  CJsonValue("wallet encrypted; Tarmelon server stopping, restart to run with encrypted wallet"));
    }
    size_t PoolSize() const {
        LOCK(pwallet->cs_wallet);
        return pwallet->setKeyPool.size();
    }
    static size_t HelpLines() {
        const std::string strHelp = rpcTable.Help("");
        return static_cast<size_t>(std::count(strHelp.begin(), strHelp.end(), '\n')) + 1;
    }
};

// Three commands exist for help only while the wallet is encrypted, encryptwallet only while it
// is not; keypoolrefill gains the passphrase note. In the other state each refuses to run.
TEST_F(EncryptionCommands, HelpAndRefusalsFollowTheEncryptionState) {
    EXPECT_EQ(HelpLines(), 53u);
    EXPECT_EQ(rpcTable.Help("encryptwallet"), strEncryptHelp);
    EXPECT_EQ(rpcTable.Help("keypoolrefill"), "keypoolrefill\nFills the keypool.");
    for (const char* pszName : {"walletpassphrase", "walletpassphrasechange", "walletlock"}) {
        EXPECT_EQ(rpcTable.Help(pszName), std::string("help: unknown command: ") + pszName);
        const CJsonArray params(std::string(pszName) == "walletlock" ? 0 : 2, CJsonValue("pw"));
        EXPECT_EQ(ErrorOf(pszName, params),
                  MakeRPCError(RPCERR_ENCRYPTION_STATE, std::string("Error: running with an unencrypted wallet, but ") +
                                                            pszName + " was called."));
    }
    // An empty passphrase is no passphrase, and nothing stops.
    EXPECT_EQ(ErrorOf("encryptwallet", {""}), MakeRPCError(RPCERR_MISC, strEncryptHelp));
    EXPECT_FALSE(pwallet->IsEncrypted());
    EXPECT_EQ(nShutdowns, 0);

    EncryptByCommand();
    EXPECT_EQ(nShutdowns, 1);
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
    EXPECT_EQ(HelpLines(), 55u);
    EXPECT_EQ(rpcTable.Help("encryptwallet"), "help: unknown command: encryptwallet");
    EXPECT_EQ(ErrorOf("encryptwallet", {"again"}),
              MakeRPCError(RPCERR_ENCRYPTION_STATE,
                           "Error: running with an encrypted wallet, but encryptwallet was called."));
    EXPECT_EQ(rpcTable.Help("keypoolrefill"),
              "keypoolrefill\nFills the keypool.\nrequires wallet passphrase to be set with walletpassphrase first");

    // Now the three give their help for a wrong count (nulls: the count is looked at first).
    const std::vector<std::tuple<std::string, std::string, std::vector<size_t>>> vCases{
        {"walletpassphrase", strPassphraseHelp, {0, 1, 3}},
        {"walletpassphrasechange", strChangeHelp, {0, 1, 3}},
        {"walletlock", strLockHelp, {1, 2}},
    };
    for (const auto& [strName, strHelp, vCounts] : vCases) {
        EXPECT_EQ(rpcTable.Help(strName), strHelp);
        for (size_t nCount : vCounts)
            EXPECT_EQ(ErrorOf(strName, CJsonArray(nCount)), MakeRPCError(RPCERR_MISC, strHelp)) << strName << nCount;
    }
    EXPECT_TRUE(pwallet->IsLocked());
}

// A disk without the room refuses with the figures, changing and stopping nothing. A rewrite
// that fails after the commit is no success: the reply says the keys are still in the clear and
// the stop is a fault (exit code 1).
TEST_F(EncryptionCommands, NoRoomRefusesAndAFailedRewriteStopsTheNodeAsAFault) {
    platform::SetFreeDiskSpaceOverride(1000);
    const CJsonValue error = ErrorOf("encryptwallet", {"pw"});
    platform::SetFreeDiskSpaceOverride(std::nullopt);
    ASSERT_FALSE(error.IsNull());
    EXPECT_EQ(error.GetObj()["code"].GetInt(), RPCERR_ENCRYPTION_FAILED);
    const std::string strMessage = error.GetObj()["message"].GetStr();
    EXPECT_EQ(strMessage.rfind("Error: Not enough free disk space to encrypt the wallet: ", 0), 0u) << strMessage;
    EXPECT_NE(strMessage.find(" bytes needed, 1000 available. The wallet is unchanged."), std::string::npos)
        << strMessage;
    EXPECT_FALSE(pwallet->IsEncrypted());
    EXPECT_EQ(nShutdowns, 0);

    const boost::filesystem::path pathObstacle = GetDataFolder(true) / "wallet.dat.rewrite";
    { std::ofstream(pathObstacle.string()) << "in the way"; }
    EXPECT_EQ(ErrorOf("encryptwallet", {"pw"}),
              MakeRPCError(RPCERR_WALLET,
                           "Error: The wallet is encrypted, but wallet.dat could not be rewritten: the file and the "
                           "database logs still hold the keys in the clear. They are cleared at the next start with "
                           "enough free disk space. Tarmelon server stopping."));
    boost::filesystem::remove(pathObstacle);
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_EQ(nShutdowns, 1);
    EXPECT_TRUE(IsShutdownForFault());
    ClearShutdownFaultForTest();
}

TEST_F(EncryptionCommands, UnlockForAWhileThenLock) {
    EncryptByCommand();
    const size_t nPoolLocked = PoolSize();

    // Refusals that leave the wallet locked: wrong passphrase, empty one, a timeout of another
    // type (read before the unlock), the passphrase alone.
    EXPECT_EQ(ErrorOf("walletpassphrase", {"wrong", 60}),
              MakeRPCError(RPCERR_PASSPHRASE, "Error: The wallet passphrase entered was incorrect."));
    EXPECT_EQ(ErrorOf("walletpassphrase", {"", 60}), MakeRPCError(RPCERR_MISC, strPassphraseHelp));
    for (const CJsonValue& timeout : {CJsonValue("60"), CJsonValue(1.5), CJsonValue(true), CJsonValue()})
        EXPECT_EQ(ErrorCodeOf("walletpassphrase", {"pw", timeout}), RPCERR_MISC) << timeout.Type();
    EXPECT_EQ(ErrorOf("walletpassphrase", {"pw"}), MakeRPCError(RPCERR_MISC, strPassphraseHelp));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
    EXPECT_EQ(ErrorCodeOf("keypoolrefill", {}), RPCERR_UNLOCK_NEEDED);

    EXPECT_EQ(Call("walletpassphrase", {"pw", 60}), CJsonValue());
    EXPECT_FALSE(pwallet->IsLocked());
    // The time is in force when the command answers.
    EXPECT_EQ(UnlockedUntil(), (nNow + 60) * 1000);
    EXPECT_EQ(Call("getinfo").GetObj()["unlocked_until"], CJsonValue(nNow + 60));
    EXPECT_EQ(ErrorOf("walletpassphrase", {"pw", 60}),
              MakeRPCError(RPCERR_ALREADY_UNLOCKED, "Error: Wallet is already unlocked."));
    // The top-up thread fills the pool once the command has let go of the wallet.
    EXPECT_TRUE(WaitFor([&] { return PoolSize() == 4; })) << nPoolLocked << " " << PoolSize();
    EXPECT_EQ(Call("keypoolrefill"), CJsonValue());

    // Once the clock has passed the time, the relock thread locks.
    EXPECT_EQ(nRelockThreads, 1);
    EXPECT_FALSE(pwallet->IsLocked());
    SetOverrideTime(nNow + 61);
    EXPECT_TRUE(WaitFor([&] { return pwallet->IsLocked(); }));
    EXPECT_EQ(UnlockedUntil(), 0);
    EXPECT_TRUE(WaitFor([] { return nRelockThreads == 0; }));

    // walletlock locks at once and the waiting thread ends without a second lock.
    EXPECT_EQ(Call("walletpassphrase", {"pw", 3600}), CJsonValue());
    EXPECT_EQ(Call("walletlock"), CJsonValue());
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
    EXPECT_TRUE(WaitFor([] { return nRelockThreads == 0; }));

    // A timeout of 0 locks again at once; a huge one saturates instead of wrapping into the past.
    EXPECT_EQ(Call("walletpassphrase", {"pw", 0}), CJsonValue());
    EXPECT_TRUE(WaitFor([&] { return pwallet->IsLocked(); }));
    EXPECT_EQ(Call("walletpassphrase", {"pw", nMax}), CJsonValue());
    EXPECT_EQ(UnlockedUntil(), nMax);
    EXPECT_EQ(Call("getinfo").GetObj()["unlocked_until"], CJsonValue(nMax / 1000));
    EXPECT_FALSE(pwallet->IsLocked());
}

// A relock thread that cannot start must not leave the wallet unlocked for good.
TEST_F(EncryptionCommands, UnlockWithoutARelockThreadLocksAgain) {
    EncryptByCommand();
    pfnStartUnlockThread = RefuseThread;
    EXPECT_EQ(ErrorOf("walletpassphrase", {"pw", 60}),
              MakeRPCError(RPCERR_WALLET, "Error: the relock thread could not be started; the wallet stays locked."));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
    EXPECT_EQ(nRelockThreads, 0);
}

TEST_F(EncryptionCommands, ChangePassphrase) {
    EncryptByCommand();
    EXPECT_EQ(ErrorOf("walletpassphrasechange", {"pw", ""}), MakeRPCError(RPCERR_MISC, strChangeHelp));
    EXPECT_EQ(ErrorOf("walletpassphrasechange", {"", "new"}), MakeRPCError(RPCERR_MISC, strChangeHelp));

    // A wrong old passphrase while unlocked: refused, and the wallet ends locked with no timed
    // unlock left pending.
    ASSERT_EQ(Call("walletpassphrase", {"pw", 3600}), CJsonValue());
    EXPECT_EQ(ErrorOf("walletpassphrasechange", {"wrong", "new"}),
              MakeRPCError(RPCERR_PASSPHRASE, "Error: The wallet passphrase entered was incorrect."));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);

    // Changed while locked: only the new passphrase opens it.
    EXPECT_EQ(Call("walletpassphrasechange", {"pw", "new"}), CJsonValue());
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(ErrorCodeOf("walletpassphrase", {"pw", 60}), RPCERR_PASSPHRASE);
    EXPECT_EQ(Call("walletpassphrase", {"new", 60}), CJsonValue());

    // Changed while unlocked: stays unlocked under its pending time.
    EXPECT_EQ(Call("walletpassphrasechange", {"new", "newer"}), CJsonValue());
    EXPECT_FALSE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), (nNow + 60) * 1000);
}

// An unlocked wallet whose timed unlock ran out while something else held it is locked.
TEST_F(EncryptionCommands, SettleLocksAWalletWhoseTimeRanOut) {
    EncryptByCommand();
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->Unlock(CLockedString("pw")));
    SettleUnlockTime(*pwallet);
    EXPECT_TRUE(pwallet->IsLocked());

    ASSERT_TRUE(pwallet->Unlock(CLockedString("pw")));
    ASSERT_TRUE(ScheduleRelock(nMax));
    SettleUnlockTime(*pwallet);
    EXPECT_FALSE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), nMax);
    LockWalletNow(*pwallet);
}

TEST_F(EncryptionCommands, KeyPoolRefillFillsToTheSetting) {
    SetOption("-keypool", "5");
    {
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->TopUpKeyPool());  // 6 entries
        for (int i = 0; i < 3; i++) pwallet->setKeyPool.erase(pwallet->setKeyPool.begin());
    }
    EXPECT_EQ(Call("keypoolrefill"), CJsonValue());
    EXPECT_EQ(PoolSize(), 6u);
    SetOption("-keypool", "2");
    EXPECT_EQ(Call("keypoolrefill"), CJsonValue());
    EXPECT_EQ(PoolSize(), 6u);  // more than the setting: all kept
}

TEST_F(EncryptionCommands, BackupIntoADirectoryButNotOverAFile) {
    namespace fs = boost::filesystem;
    const fs::path pathDir = dir.Path() / "backups";
    fs::create_directory(pathDir);
    EXPECT_EQ(Call("backupwallet", {pathDir.string()}), CJsonValue());
    EXPECT_TRUE(fs::exists(pathDir / "wallet.dat"));

    const fs::path pathExisting = dir.Path() / "existing";
    std::ofstream(pathExisting.string()) << "keep";
    EXPECT_EQ(ErrorOf("backupwallet", {pathExisting.string()}),
              MakeRPCError(RPCERR_WALLET, "Error: Wallet backup failed: File exists"));
    EXPECT_EQ(fs::file_size(pathExisting), 4u);
    EXPECT_EQ(ErrorCodeOf("backupwallet", {(pathDir / "wallet.dat").string()}), RPCERR_WALLET);
}

TEST(RelockTime, SaturatesAndNeverReadsAsNone) {
    constexpr int64_t nMin = std::numeric_limits<int64_t>::min();
    const struct {
        int64_t nNowMillis, nSeconds, nExpected;
    } vCases[] = {
        {1000, 2, 3000},
        {1000, 0, 1000},
        {5000, -5, 1},  // exactly 0 would mean "no timed unlock"
        {1000, -5, 1},
        {1000, nMax, nMax},
        {1000, nMax / 1000, nMax},
        {1000, nMin, 1},
        {nMax - 500, 1, nMax},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(RelockTime(c.nNowMillis, c.nSeconds), c.nExpected) << c.nNowMillis << " " << c.nSeconds;
}

// The wait loop on the test's own thread: each sleep steps the override clock by a second and
// may act on the unlock, so every look the loop takes is seen.
class RelockWait : public EncryptionCommands {
protected:
    static inline std::vector<int64_t> vSlices;
    static inline std::function<void(size_t)> fnDuringSleep;
    static inline std::atomic<std::thread::id> idTest;

    // Other threads (a relock thread of an earlier test) sleep for real.
    static void SteppingSleep(int64_t nMillis) {
        if (std::this_thread::get_id() != idTest) return platform::SleepMillis(nMillis);
        vSlices.push_back(nMillis);
        SetOverrideTime(GetUnixTime() + 1);
        if (fnDuringSleep) fnDuringSleep(vSlices.size());
    }
    void SetUp() override {
        EncryptionCommands::SetUp();
        EncryptByCommand();
        vSlices.clear();
        fnDuringSleep = nullptr;
        idTest = std::this_thread::get_id();
        pfnRelockSleep = SteppingSleep;
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->Unlock(CLockedString("pw")));
    }
    void TearDown() override {
        pfnRelockSleep = platform::SleepMillis;
        fnDuringSleep = nullptr;
        EncryptionCommands::TearDown();
    }
};

TEST_F(RelockWait, LocksOnceTheTimeHasPassed) {
    ASSERT_TRUE(ScheduleRelock(nNow * 1000 + 2500));
    fnDuringSleep = [&](size_t) { EXPECT_FALSE(pwallet->IsLocked()); };
    EXPECT_TRUE(WaitAndRelock());
    EXPECT_EQ(vSlices, (std::vector<int64_t>{100, 100, 100}));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
}

TEST_F(RelockWait, AMovedTimeIsReadAfterEverySleep) {
    ASSERT_TRUE(ScheduleRelock(nNow * 1000 + 1000));
    // A later unlock moves the time; an earlier one does not.
    fnDuringSleep = [&](size_t n) {
        if (n == 1) {
            EXPECT_FALSE(ScheduleRelock(nNow * 1000 + 3000));
        } else if (n == 2) {
            EXPECT_FALSE(ScheduleRelock(nNow * 1000 + 1500));
        }
    };
    EXPECT_TRUE(WaitAndRelock());
    EXPECT_EQ(vSlices.size(), 3u);
    EXPECT_TRUE(pwallet->IsLocked());
}

TEST_F(RelockWait, WalletLockEndsTheWaitWithoutLockingAgain) {
    ASSERT_TRUE(ScheduleRelock(nNow * 1000 + 60000));
    fnDuringSleep = [&](size_t) {
        LOCK(pwallet->cs_wallet);
        LockWalletNow(*pwallet);
        ASSERT_TRUE(pwallet->Unlock(CLockedString("pw")));  // unlocked again, but not by a timed unlock
    };
    EXPECT_FALSE(WaitAndRelock());
    EXPECT_EQ(vSlices.size(), 1u);
    EXPECT_FALSE(pwallet->IsLocked());
}

// A wallet the shutdown has unregistered is not touched; unregistering waits for the holds.
TEST_F(RelockWait, NoWalletAfterTheShutdownUnregisteredIt) {
    std::thread threadUnregister;
    {
        CMainWalletHold hold;
        ASSERT_EQ(hold.Get(), pwallet.get());
        threadUnregister = std::thread(UnregisterMainWallet);
        platform::SleepMillis(10);  // time enough for an unregistration that would not wait
        EXPECT_EQ(GetRPCWallet(), pwallet.get());
    }
    threadUnregister.join();
    EXPECT_EQ(GetRPCWallet(), nullptr);
    EXPECT_EQ(CMainWalletHold().Get(), nullptr);

    ASSERT_TRUE(ScheduleRelock(nNow * 1000));
    EXPECT_TRUE(WaitAndRelock());
    EXPECT_FALSE(pwallet->IsLocked());
    EXPECT_EQ(UnlockedUntil(), 0);
}

}  // namespace
