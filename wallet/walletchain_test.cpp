// The wallet on the committed fixture chains: rescans, payments that reach the pool, the relay
// and the wallet file, re-acceptance of coins spent elsewhere, and a payment that survives the
// process being killed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "chain/txdb.h"
#include "core/options.h"
#include "keys/sign.h"
#include "net/relay.h"
#include "tests/support/wallet/testwallet.h"

namespace {

class WalletChain : public testwallet::CFixtureWalletTest {
protected:
    void SetUp() override {
        CFixtureWalletTest::SetUp();
        // A load starts the flush thread, which must not outlive the test's wallet.
        SetOption("-flushwallet", "0");
    }
    void TearDown() override {
        {
            LOCK(cs_mapRelay);
            mapRelay.clear();
            vRelayExpiry.clear();
        }
        CFixtureWalletTest::TearDown();
    }
    static bool Relayed(const uint256& hash) {
        LOCK(cs_mapRelay);
        return mapRelay.count(CInv(INV_TX, hash)) != 0;
    }
    // The wallet of k0 on the extended chain, registered, its change going to its own key.
    std::unique_ptr<CWallet> StartPayingWallet() {
        StartNode();
        auto pwallet = MakeWallet({"k0"});
        AttachWallet(pwallet.get());
        ProcessExtendedChain();
        std::set<CKeyID> setKeys;
        pwallet->GetKeys(setKeys);
        pwallet->GetPubKey(*setKeys.begin(), pwallet->vchDefaultKey);
        return pwallet;
    }
    static const CDestination& Foreign() {
        static const CDestination dest = CKeyID(uint160(0xf0e1));
        return dest;
    }
};

TEST_F(WalletChain, RescanFromGenesisFindsWhatTheChainHandedTheWalletAndSkipsAnUnreadableBlock) {
    StartNode();
    auto pwalletLive = MakeWallet({});
    AttachWallet(pwalletLive.get());
    ProcessExtendedChain();

    auto pwalletRescan = MakeWallet({}, "rescan.dat");
    LOCK(cs_main);
    EXPECT_EQ(pwalletRescan->RescanBlockChain(nullptr), 0);
    const int nFound = pwalletRescan->RescanBlockChain(pindexGenesis);
    EXPECT_EQ(static_cast<size_t>(nFound), pwalletLive->mapWallet.size());
    ASSERT_EQ(pwalletRescan->mapWallet.size(), pwalletLive->mapWallet.size());
    for (const auto& [hash, wtx] : pwalletLive->mapWallet) {
        ASSERT_EQ(pwalletRescan->mapWallet.count(hash), 1u) << hash.ToHex();
        const CWalletTx& wtxFound = pwalletRescan->mapWallet.at(hash);
        EXPECT_EQ(wtxFound.hashContainingBlock, wtx.hashContainingBlock);
        EXPECT_EQ(wtxFound.vfSpent, wtx.vfSpent) << hash.ToHex();
    }
    EXPECT_EQ(pwalletRescan->GetBalance(), pwalletLive->GetBalance());

    // Block 31 pointing past the end of its file: logged, nothing of it offered, the scan goes on.
    CBlockIndexEntry* pindex31 = Entry(fixtures.Main(31).GetHash());
    const uint32_t nPos = pindex31->nBlockPos;
    pindex31->nBlockPos = 0x7ffffff0;
    auto pwalletGap = MakeWallet({}, "gap.dat");
    ClearLog();
    const int nFoundGap = pwalletGap->RescanBlockChain(pindexGenesis);
    pindex31->nBlockPos = nPos;
    EXPECT_NE(Log().find("RescanBlockChain() : cannot read block " + fixtures.Main(31).GetHash().ToHex() + " at height 31\n"),
              std::string::npos);
    int nIn31 = 0;
    for (const CTransaction& tx : fixtures.Main(31).vtx) {
        EXPECT_EQ(pwalletGap->mapWallet.count(tx.GetId()), 0u);
        nIn31 += pwalletLive->mapWallet.count(tx.GetId());
    }
    EXPECT_GT(nIn31, 0);
    EXPECT_EQ(nFoundGap, nFound - nIn31);
    EXPECT_TRUE(pwalletGap->mapWallet.count(fixtures.Main(45).vtx[0].GetId()));
}

TEST_F(WalletChain, PaymentToAForeignAddressReachesThePoolTheRelayAndTheWalletWithItsInputsSpent) {
    auto pwallet = StartPayingWallet();
    LOCK2(cs_main, pwallet->cs_wallet);
    const int64_t nBalance = pwallet->GetBalance();
    ASSERT_GT(nBalance, 20 * COIN);
    CWalletTx wtx;
    ASSERT_EQ(pwallet->SendToDestination(Foreign(), 20 * COIN, wtx), "");
    const uint256 hash = wtx.GetId();
    EXPECT_TRUE(InPool(hash));
    EXPECT_TRUE(Relayed(hash));
    EXPECT_NE(Log().find("Relaying wtx " + hash.ToHex().substr(0, 10) + "\n"), std::string::npos);
    ASSERT_EQ(pwallet->mapWallet.count(hash), 1u);
    EXPECT_TRUE(pwallet->mapWallet.at(hash).fCreatedByWallet);
    EXPECT_EQ(pwallet->mapPeerRequests.at(hash), 0);
    for (const CTxIn& txin : wtx.vin) EXPECT_TRUE(pwallet->mapWallet.at(txin.prevout.hash).IsSpent(txin.prevout.n));
    // Its inputs' transactions are deep in blocks: carried along, their own inputs not
    // followed, and never relayed (the index holds them).
    ASSERT_EQ(wtx.vSupportingTxs.size(), wtx.vin.size());
    for (const CMerkleBranchTx& txSupporting : wtx.vSupportingTxs) EXPECT_GE(txSupporting.GetConfirmations(), 3);
    for (const CTxIn& txin : wtx.vin) EXPECT_FALSE(Relayed(txin.prevout.hash));
    int64_t nFee = 0;
    for (const CTxIn& txin : wtx.vin) nFee += pwallet->mapWallet.at(txin.prevout.hash).vout[txin.prevout.n].nValue;
    nFee -= wtx.GetValueOut();
    // Old coins of 50 each in a small transaction: free.
    EXPECT_EQ(nFee, 0);
    EXPECT_EQ(pwallet->GetBalance() + pwallet->GetUnconfirmedBalance(), nBalance - 20 * COIN - nFee);

    // A second transaction on the same coins: the pool refuses it, the wallet keeps it, nothing is
    // relayed.
    CWalletTx wtxConflict(pwallet.get(), wtx);
    wtxConflict.vout.back().nValue -= COIN;
    for (unsigned int n = 0; n < wtxConflict.vin.size(); n++)
        ASSERT_TRUE(SignInput(*pwallet, pwallet->mapWallet.at(wtxConflict.vin[n].prevout.hash), wtxConflict, n));
    CReserveKey keyUnused(pwallet.get());
    ClearLog();
    EXPECT_FALSE(pwallet->CommitTransaction(wtxConflict, keyUnused));
    EXPECT_NE(Log().find("CommitTransaction() : Error: Transaction not valid"), std::string::npos);
    EXPECT_EQ(pwallet->mapWallet.count(wtxConflict.GetId()), 1u);
    EXPECT_FALSE(Relayed(wtxConflict.GetId()));
    EXPECT_FALSE(InPool(wtxConflict.GetId()));
}

TEST_F(WalletChain, PaymentFromUnconfirmedChangeCarriesItsParentAndReachesThePoolAfterIt) {
    auto pwallet = StartPayingWallet();
    LOCK2(cs_main, pwallet->cs_wallet);
    CWalletTx wtxFirst;
    ASSERT_EQ(pwallet->SendToDestination(Foreign(), 20 * COIN, wtxFirst), "");
    std::vector<CAvailableCoin> vCoins;
    pwallet->GetAvailableCoins(vCoins, true);
    int64_t nAvailable = 0;
    bool fChangeAvailable = false;
    for (const CAvailableCoin& coin : vCoins) {
        nAvailable += coin.pWalletTx->vout[coin.nOutIndex].nValue;
        fChangeAvailable |= coin.pWalletTx->GetId() == wtxFirst.GetId();
    }
    ASSERT_TRUE(fChangeAvailable);

    // More than the confirmed coins alone: the unconfirmed change has to pay too.
    CWalletTx wtxSecond;
    ASSERT_EQ(pwallet->SendToDestination(Foreign(), nAvailable - 5 * COIN, wtxSecond), "");
    bool fSpendsChange = false;
    for (const CTxIn& txin : wtxSecond.vin) fSpendsChange |= txin.prevout.hash == wtxFirst.GetId();
    ASSERT_TRUE(fSpendsChange);
    // The direct parents come last (in reverse input order), their ancestors before them.
    const std::vector<CMerkleBranchTx>& vSupporting = wtxSecond.vSupportingTxs;
    std::vector<uint256> vParents;
    for (const CTxIn& txin : wtxSecond.vin)
        if (std::find(vParents.begin(), vParents.end(), txin.prevout.hash) == vParents.end())
            vParents.push_back(txin.prevout.hash);
    ASSERT_GE(vSupporting.size(), vParents.size());
    for (size_t n = 0; n < vParents.size(); n++)
        EXPECT_EQ(vSupporting[vSupporting.size() - 1 - n].GetId(), vParents[n]) << n;
    EXPECT_TRUE(InPool(wtxSecond.GetId()));
    EXPECT_TRUE(Relayed(wtxSecond.GetId()));
}

TEST_F(WalletChain, PaymentWhoseRecordCannotBeWrittenIsNeitherPooledNorRelayed) {
    auto pwallet = StartPayingWallet();
    LOCK2(cs_main, pwallet->cs_wallet);
    CWalletTx wtx;
    CReserveKey keyChange(pwallet.get());
    int64_t nFee = 0;
    CScript scriptTo;
    AssignDestination(scriptTo, Foreign());
    ASSERT_TRUE(pwallet->CreateTransaction(scriptTo, 20 * COIN, wtx, keyChange, nFee));
    // The wallet's file is gone from under it.
    const std::string strFile = pwallet->strFileName;
    pwallet->strFileName = "missing/wallet.dat";
    pwallet->fHasFile = false;
    EXPECT_FALSE(pwallet->CommitTransaction(wtx, keyChange));
    pwallet->strFileName = strFile;
    pwallet->fHasFile = true;
    EXPECT_EQ(pwallet->mapWallet.count(wtx.GetId()), 0u);
    EXPECT_FALSE(InPool(wtx.GetId()));
    EXPECT_FALSE(Relayed(wtx.GetId()));
    for (const CTxIn& txin : wtx.vin) EXPECT_FALSE(pwallet->mapWallet.at(txin.prevout.hash).IsSpent(txin.prevout.n));
}

TEST_F(WalletChain, ReacceptanceMarksACoinSpentElsewhereAndRescansForTheSpend) {
    StartNode();
    ProcessMain(1, 45);
    // A copy of k1's wallet that only ever saw the coinbase of block 1; the fan-out of block 31
    // spent it.
    auto pwallet = MakeWallet({"k1"});
    CBlock block1 = fixtures.Main(1);
    const uint256 hashCoinbase = block1.vtx[0].GetId();
    LOCK(cs_main);
    ASSERT_TRUE(pwallet->AddToWalletIfMine(block1.vtx[0], &block1, true));
    ASSERT_FALSE(pwallet->mapWallet.at(hashCoinbase).IsSpent(0));
    ClearLog();
    pwallet->ReacceptWalletTransactions();
    EXPECT_TRUE(pwallet->mapWallet.at(hashCoinbase).IsSpent(0));
    EXPECT_NE(Log().find("ReacceptWalletTransactions found spent coin "), std::string::npos);
    EXPECT_NE(Log().find("hv " + hashCoinbase.ToHex() + "\n"), std::string::npos);
    EXPECT_EQ(pwallet->mapWallet.count(fixtures.mapTx.at("fanout")), 1u);
    EXPECT_EQ(pwallet->mapWallet.size(), 17u);

    // The repaired flag is in the file.
    CWallet walletLoaded("wallet.dat");
    bool fFirstRun = false;
    ASSERT_EQ(walletLoaded.LoadWallet(fFirstRun), LOAD_OK);
    EXPECT_TRUE(walletLoaded.mapWallet.at(hashCoinbase).IsSpent(0));
}

// A restored copy may hold as unconfirmed what the chain has in blocks meanwhile: the
// re-acceptance gives each its block and branch, in memory and in the file. Block 1's coinbase
// was spent in the chain (the repair's rescan finds it); block 45's can't have been yet.
TEST_F(WalletChain, ReacceptanceGivesHeldTransactionsFoundInBlocksTheirBlock) {
    StartNode();
    ProcessMain(1, 45);
    for (const int nHeight : {1, 45}) {
        SCOPED_TRACE(nHeight);
        const std::string strFile = "wallet-" + std::to_string(nHeight) + ".dat";
        auto pwallet = MakeWallet({}, strFile);
        CBlock block = fixtures.Main(nHeight);
        const uint256 hashCoinbase = block.vtx[0].GetId();
        LOCK(cs_main);
        ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), block.vtx[0])));
        ASSERT_EQ(pwallet->mapWallet.at(hashCoinbase).GetConfirmations(), 0);
        pwallet->ReacceptWalletTransactions();
        EXPECT_EQ(pwallet->mapWallet.at(hashCoinbase).GetConfirmations(), 46 - nHeight);
        EXPECT_EQ(pwallet->mapWallet.at(hashCoinbase).hashContainingBlock, block.GetHash());

        CWallet walletLoaded(strFile);
        bool fFirstRun = false;
        ASSERT_EQ(walletLoaded.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_EQ(walletLoaded.mapWallet.at(hashCoinbase).GetConfirmations(), 46 - nHeight);
    }
}

TEST_F(WalletChain, PaymentSurvivesTheProcessBeingKilledRightAfterItIsSent) {
    const std::string strHashFile = (dir.Path() / "payment.txt").string();
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        auto pwallet = StartPayingWallet();
        CWalletTx wtx;
        {
            LOCK2(cs_main, pwallet->cs_wallet);
            if (pwallet->SendToDestination(Foreign(), 20 * COIN, wtx) != "") _exit(2);
        }
        std::ofstream(strHashFile) << wtx.GetId().ToHex() << "\n";
        raise(SIGKILL);
        _exit(3);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "exit status " << nStatus;

    std::string strHash;
    std::ifstream(strHashFile) >> strHash;
    ASSERT_EQ(strHash.size(), 64u);
    CWallet wallet("wallet.dat");
    bool fFirstRun = false;
    ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
    const auto it = std::find_if(wallet.mapWallet.begin(), wallet.mapWallet.end(),
                                 [&](const auto& entry) { return entry.first.ToHex() == strHash; });
    ASSERT_NE(it, wallet.mapWallet.end());
    const CWalletTx& wtx = it->second;
    EXPECT_TRUE(wtx.fCreatedByWallet);
    ASSERT_FALSE(wtx.vin.empty());
    for (const CTxIn& txin : wtx.vin) {
        ASSERT_EQ(wallet.mapWallet.count(txin.prevout.hash), 1u);
        EXPECT_TRUE(wallet.mapWallet.at(txin.prevout.hash).IsSpent(txin.prevout.n));
    }
}

}  // namespace
