/*
 * Checks that a page stays locked for as long as a secret on it is alive and is released with the
 * last one. The first two tests call the page manager directly on freshly allocated pages, where
 * the exact count of each page is known. The last two go through the secret containers and
 * strings, whose memory may share pages, so they ask for a count of at least one. The manager is a
 * shared instance, so a total of locked pages is compared with one taken beforehand.
 */
#include "keys/allocators.h"

#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};

// Two pages of our own, so no other secret of the process shares them.
std::unique_ptr<unsigned char, AlignedFree> AllocatePages(std::size_t nPages) {
    // aligned_alloc wants a size that is a multiple of the alignment, which whole pages give. The
    // alignment also puts offset 0 of the result at the start of a page, which the offsets in the
    // tests rely on.
    const std::size_t nPage = platform::PageSize();
    return std::unique_ptr<unsigned char, AlignedFree>(
        static_cast<unsigned char*>(std::aligned_alloc(nPage, nPages * nPage)));
}

TEST(LockedPages, TwoSecretsOnOnePageKeepItLockedUntilBothAreGone) {
    CLockedPageManager& manager = CLockedPageManager::Instance();
    auto pages = AllocatePages(2);
    unsigned char* p = pages.get();
    const std::size_t nBefore = manager.GetLockedPageCount();

    manager.LockRange(p, 32);
    // Bytes 0 to 31 and 64 to 95 fall on the same page, so its own count reaches 2 while the total
    // of locked pages grows by just 1.
    manager.LockRange(p + 64, 32);
    EXPECT_EQ(manager.GetPageLockCount(p), 2);
    EXPECT_EQ(manager.GetLockedPageCount(), nBefore + 1);

    manager.UnlockRange(p, 32);  // the other secret still needs the page
    EXPECT_EQ(manager.GetPageLockCount(p + 64), 1);
    EXPECT_EQ(manager.GetLockedPageCount(), nBefore + 1);

    manager.UnlockRange(p + 64, 32);
    EXPECT_EQ(manager.GetPageLockCount(p), 0);
    EXPECT_EQ(manager.GetLockedPageCount(), nBefore);
}

TEST(LockedPages, RangeAcrossAPageBoundaryCountsBothPages) {
    CLockedPageManager& manager = CLockedPageManager::Instance();
    auto pages = AllocatePages(2);
    unsigned char* pBoundary = pages.get() + platform::PageSize();

    // Eight bytes lie on each side of the boundary, so this counts once for either page. The next
    // range, bytes 100 to 103 of the second page, brings that page alone to 2.
    manager.LockRange(pBoundary - 8, 16);
    manager.LockRange(pBoundary + 100, 4);
    EXPECT_EQ(manager.GetPageLockCount(pBoundary - 1), 1);
    EXPECT_EQ(manager.GetPageLockCount(pBoundary), 2);

    manager.UnlockRange(pBoundary - 8, 16);
    EXPECT_EQ(manager.GetPageLockCount(pBoundary - 1), 0);
    EXPECT_EQ(manager.GetPageLockCount(pBoundary), 1);
    manager.UnlockRange(pBoundary + 100, 4);
    EXPECT_EQ(manager.GetPageLockCount(pBoundary), 0);

    manager.LockRange(pBoundary, 0);  // an empty range locks nothing
    EXPECT_EQ(manager.GetPageLockCount(pBoundary), 0);
}

TEST(LockedPages, ContainersLockWhileAliveAndReleaseWhenGone) {
    CLockedPageManager& manager = CLockedPageManager::Instance();
    const std::size_t nBefore = manager.GetLockedPageCount();
    {
        CKeySecret secret(32, 0x5a);
        CLockedBytes masterKey(32, 0x11);
        CPrivKey privKey(279, 0x22);
        EXPECT_GE(manager.GetPageLockCount(secret.data()), 1);
        EXPECT_GE(manager.GetPageLockCount(masterKey.data()), 1);
        EXPECT_GE(manager.GetPageLockCount(privKey.data()), 1);
        EXPECT_GT(manager.GetLockedPageCount(), nBefore);

        // Freeing one secret keeps the page of another locked, even when they share it.
        const unsigned char* pMaster = masterKey.data();
        secret = CKeySecret();
        EXPECT_GE(manager.GetPageLockCount(pMaster), 1);
    }
    EXPECT_EQ(manager.GetLockedPageCount(), nBefore);
}

TEST(LockedPages, ShortPassphraseLivesInLockedMemory) {
    CLockedPageManager& manager = CLockedPageManager::Instance();
    // Short texts would sit in the string object's own buffer if the type allowed it.
    const CLockedString cases[] = {CLockedString(), CLockedString("pw"), CLockedString("a fifteen chars"),
                                   CLockedString(std::string_view("a much longer passphrase than that"))};
    // The lengths are 0, 2, 15 and 34, and each text is checked as constructed, as copied and as
    // assigned.
    for (const CLockedString& str : cases) {
        EXPECT_GE(manager.GetPageLockCount(str.data()), 1) << str.c_str();
        const CLockedString copy(str);
        EXPECT_EQ(copy, str);
        EXPECT_GE(manager.GetPageLockCount(copy.data()), 1) << str.c_str();
        CLockedString assigned;
        assigned = copy;
        EXPECT_GE(manager.GetPageLockCount(assigned.data()), 1) << str.c_str();
    }
    CLockedString moved("secret");
    CLockedString target(std::move(moved));
    // A moved-from string must take locked memory again when it is reused, and must leave the
    // target's text alone.
    moved = "again";
    EXPECT_EQ(target, "secret");
    EXPECT_GE(manager.GetPageLockCount(target.data()), 1);
    EXPECT_GE(manager.GetPageLockCount(moved.data()), 1);
}

}  // namespace
