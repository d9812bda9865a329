#include "core/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Whether another thread can take the mutex right now; its try-lock never waits.
bool FreeForOtherThread(CRecursiveMutex& cs) {
    return std::async(std::launch::async, [&cs] {
               TRY_LOCK(cs, lockTry);
               return lockTry.Owns();
           }).get();
}

}  // namespace

TEST(RecursiveMutex, NestedHoldersKeepItUntilTheOutermostEnds) {
    CRecursiveMutex cs;
    {
        LOCK(cs);
        {
            LOCK(cs);
            {
                LOCK(cs);
                EXPECT_FALSE(FreeForOtherThread(cs));
            }
            EXPECT_FALSE(FreeForOtherThread(cs));
        }
        EXPECT_FALSE(FreeForOtherThread(cs));
        // The holding thread's own try always succeeds.
        TRY_LOCK(cs, lockAgain);
        EXPECT_TRUE(lockAgain);
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(RecursiveMutex, FailedTryFromAnotherThreadReleasesNothing) {
    CRecursiveMutex cs;
    {
        LOCK(cs);
        // Each failed try ends without unlocking; if it did, the next try would succeed.
        EXPECT_FALSE(FreeForOtherThread(cs));
        EXPECT_FALSE(FreeForOtherThread(cs));
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(RecursiveMutex, ReleasedWhenAnExceptionLeavesTheScope) {
    CRecursiveMutex cs;
    try {
        LOCK(cs);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(RecursiveMutex, KnowsWhetherTheCallingThreadHoldsIt) {
    CRecursiveMutex cs;
    const auto fnHeldElsewhere = [&cs] {
        return std::async(std::launch::async, [&cs] { return cs.IsHeldByCurrentThread(); }).get();
    };
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
    {
        LOCK(cs);
        {
            TRY_LOCK(cs, lockAgain);
            EXPECT_TRUE(cs.IsHeldByCurrentThread());
        }
        // Still held after the inner release.
        EXPECT_TRUE(cs.IsHeldByCurrentThread());
        EXPECT_FALSE(fnHeldElsewhere());
    }
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
    // A failed try from another thread takes nothing over.
    {
        LOCK(cs);
        EXPECT_FALSE(FreeForOtherThread(cs));
        EXPECT_TRUE(cs.IsHeldByCurrentThread());
    }
}

TEST(CountingSemaphore, HandsOutItsUnitsThenBlocksUntilOneIsReleased) {
    CCountingSemaphore sem(8);
    std::vector<std::unique_ptr<CSemaphoreToken>> vTokens;
    for (int i = 0; i < 8; i++) {
        vTokens.push_back(std::make_unique<CSemaphoreToken>(sem));
        EXPECT_TRUE(vTokens.back()->Holds());
    }

    CSemaphoreToken tokenTry(sem, true);
    EXPECT_FALSE(tokenTry.Holds());

    std::promise<void> promiseStarted;
    auto futureGranted = std::async(std::launch::async, [&] {
        promiseStarted.set_value();
        CSemaphoreToken tokenNinth(sem);
        return tokenNinth.Holds();
        // tokenNinth gives its unit back here
    });
    promiseStarted.get_future().wait();
    // All units are out, so the waiter can't have got one; give it time to show if it did.
    EXPECT_EQ(futureGranted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    vTokens.back()->Release();
    EXPECT_TRUE(futureGranted.get());

    // The ninth token returned its unit when it ended: exactly one is free again.
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
}

TEST(CountingSemaphore, ReleasingTwicePostsOnce) {
    CCountingSemaphore sem(1);
    {
        CSemaphoreToken token(sem);
        ASSERT_TRUE(token.Holds());
        token.Release();
        EXPECT_FALSE(token.Holds());
        token.Release();
    }  // and the destructor after an explicit release posts nothing either
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
}

TEST(CountingSemaphore, HandOverReturnsTheReceiversUnitFirst) {
    CCountingSemaphore sem(2);
    {
        CSemaphoreToken tokenPeer;
        {
            CSemaphoreToken tokenConnect(sem);
            CSemaphoreToken tokenOld(sem);
            EXPECT_FALSE(sem.TryWait());

            tokenConnect.MoveTo(tokenOld);
            EXPECT_FALSE(tokenConnect.Holds());
            EXPECT_TRUE(tokenOld.Holds());
            // tokenOld's own unit went back before it took over.
            EXPECT_TRUE(sem.TryWait());
            sem.Post();

            tokenOld.MoveTo(tokenPeer);
            EXPECT_TRUE(tokenPeer.Holds());
            // Moving onto itself keeps the unit.
            tokenPeer.MoveTo(tokenPeer);
            EXPECT_TRUE(tokenPeer.Holds());
        }
        // The givers ended holding nothing: only the peer's unit is still out.
        EXPECT_TRUE(sem.TryWait());
        EXPECT_FALSE(sem.TryWait());
        sem.Post();
    }
    EXPECT_TRUE(sem.TryWait());
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
}

TEST(CountingSemaphore, TokenWithoutSemaphoreHoldsNothing) {
    CCountingSemaphore sem(1);
    CSemaphoreToken tokenNone;
    EXPECT_FALSE(tokenNone.Holds());
    tokenNone.Release();

    CSemaphoreToken tokenHolding(sem);
    // Handing over nothing still makes the receiver give its unit back.
    tokenNone.MoveTo(tokenHolding);
    EXPECT_FALSE(tokenHolding.Holds());
    EXPECT_TRUE(sem.TryWait());
}
