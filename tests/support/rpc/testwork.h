#pragma once
// Used by the rpc tests of the work commands: a node on the committed test-network chain (heights 1
// to 45, whose coinbases of heights 3 to 9 and 11 to 15 are mature and unspent for block 46), a
// registered wallet holding every fixture key, one listed peer without a socket, the clock an hour
// past the chain and the start-up coinbase flags.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/blocktemplate.h"
#include "chain/mempool.h"
#include "core/clock.h"
#include "core/options.h"
#include "keys/sign.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchelpers.h"
#include "rpc/rpctable.h"
#include "rpc/rpctemplate.h"
#include "rpc/rpcwork.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"

namespace testwork {

class CWorkTest : public testwallet::CFixtureWalletTest {
protected:
    std::unique_ptr<CWallet> pwallet;
    std::unique_ptr<CPeer> ppeer;

    void SetUp() override {
        CFixtureWalletTest::SetUp();
        SetOption("-keypool", "2");
        SetOption("-flushwallet", "0");
        scriptCoinbaseFlags << std::vector<unsigned char>{'/', 'P', '2', 'S', 'H', '/'};
        StartNode();
        pwallet = MakeWallet({});
        SetRPCWallet(pwallet.get());
        ListPeer();
    }
    void TearDown() override {
        {
            LOCK2(cs_main, pwallet->cs_wallet);
            ResetWorkSources();
            ResetTemplateSource();
        }
        SetRPCWallet(nullptr);
        UnlistPeer();
        ClearPool();
        scriptCoinbaseFlags.clear();
        CFixtureWalletTest::TearDown();
        pwallet.reset();
    }

    void ListPeer() {
        ppeer = std::make_unique<CPeer>(platform::INVALID_SOCKET,
                                        testaddr::PeerAddress(testaddr::IPv4(127, 0, 0, 1), 32112), "", false);
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
    }
    void UnlistPeer() {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        ppeer.reset();
    }
    // The main chain to height nTo, with the clock an hour past its block 45.
    void ChainTo(int nTo) {
        ProcessMain(1, nTo);
        LeaveInitialDownload();
    }

    static CJsonValue Call(const std::string& strMethod, const CJsonArray& params = {}) {
        return testhandlers::Call(strMethod, params);
    }
    static CJsonValue ErrorOf(const std::string& strMethod, const CJsonArray& params = {}) {
        CJsonValue error = testhandlers::ErrorOf(strMethod, params);
        if (error.IsNull()) ADD_FAILURE() << strMethod << " did not fail";
        return error;
    }

    // A spend of output n of txPrev paying its value less nFee to the wallet's first key, signed.
    CTransaction Spend(const CTransaction& txPrev, uint32_t n, int64_t nFee) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txPrev.GetId(), n));
        tx.vout.emplace_back(txPrev.vout[n].nValue - nFee, txPrev.vout[n].scriptPubKey);
        EXPECT_TRUE(SignInput(*pwallet, txPrev, tx, 0));
        return tx;
    }
    CTransaction SpendCoinbase(int nHeight, int64_t nFee) { return Spend(fixtures.Main(nHeight).vtx[0], 0, nFee); }

    static void Pool(const CTransaction& tx) {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(tx.GetId(), tx);
        nUpdateCounter++;
    }
    static void ClearPool() {
        LOCK(mempool.cs);
        mempool.mapPoolTx.clear();
        mempool.mapSpenders.clear();
        nUpdateCounter++;
    }
};

}  // namespace testwork
