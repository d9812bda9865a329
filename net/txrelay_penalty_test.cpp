// The misbehaviour a relayed transaction costs its sender: exactly the penalty its checks left,
// nothing for one that is good or only waits for its inputs.

#include <gtest/gtest.h>

#include <string>

#include "net/invmessages.h"
#include "tests/support/chain/testtx.h"
#include "tests/support/net/testpeer.h"

namespace {

using testpeer::Handle;
using testpeer::Payload;

class TxRelayPenaltyTest : public testpeer::CWithTestPeers<testtx::CChainWithBlocksTest> {};

TEST_F(TxRelayPenaltyTest, RefusedTransactionAddsItsPenaltyToTheSender) {
    const CTransaction txFunding = MakeFunding({10 * COIN, 10 * COIN, 10 * COIN, 10 * COIN});
    AddBlock({MakeCoinbase(50 * COIN, 1), txFunding});
    const CTransaction txUnknownParent = MakeFunding({5 * COIN}, 1);

    CTransaction txNullPrevout = MakeSpend({{&txFunding, 2}}, {COIN});
    txNullPrevout.vin.emplace_back(COutPoint(), CScript() << OP_1);
    CTransaction txNegative = MakeSpend({{&txFunding, 3}}, {COIN});
    txNegative.vout[0].nValue = -1;

    struct Case {
        const char* pszName;
        CTransaction tx;
        int nPenalty;
    };
    const Case vCases[] = {
        {"valid", MakeSpend({{&txFunding, 0}}, {9 * COIN}), 0},
        {"missing inputs", MakeSpend({{&txUnknownParent, 0}}, {4 * COIN}), 0},
        {"null prevout", txNullPrevout, 10},
        {"negative output", txNegative, 100},
    };
    unsigned char nHost = 1;
    for (const Case& c : vCases) {
        // A score from before, so the test sees an addition and not a plain assignment.
        CPeer* pfrom = NewInboundPeer(nHost++);
        pfrom->nBanScore = 3;
        EXPECT_TRUE(Handle(ProcessTxMessage, pfrom, "tx", Payload(NETWORK_PROTOCOL_VERSION, c.tx))) << c.pszName;
        EXPECT_EQ(pfrom->nBanScore, 3 + c.nPenalty) << c.pszName;
        EXPECT_EQ(pfrom->fDisconnect, 3 + c.nPenalty >= 100) << c.pszName;
    }
    LOCK(mempool.cs);
    EXPECT_TRUE(mempool.HasTx(vCases[0].tx.GetId()));
    EXPECT_EQ(mapOrphanTxByHash.count(vCases[1].tx.GetId()), 1u);
}

}  // namespace
