#pragma once
// Used by the rpc tests of the raw-transaction commands: a node on the committed test-network
// fixture chain, the fixture's keys by name, and calls through the dispatcher. Everything a test
// registers or relays is undone after it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain/walletiface.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "core/sync.h"
#include "keys/base58.h"
#include "keys/key.h"
#include "keys/script.h"
#include "keys/standard.h"
#include "keys/transaction.h"
#include "net/relay.h"
#include "rpc/json.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpctable.h"
#include "tests/support/chain/testmanifest.h"
#include "tests/support/rpc/testhandlers.h"
#include "tests/support/wallet/testwallet.h"

namespace testrawtx {

class CRawTxTest : public testwallet::CFixtureWalletTest {
protected:
    // The manifest's keys: name -> exported secret (test network).
    std::map<std::string, std::string> mapSecret;
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override {
        CFixtureWalletTest::SetUp();
        StartNode();
        testmanifest::CManifest manifest;
        ASSERT_TRUE(manifest.Load("manifest.txt"));
        for (const testmanifest::CKeyLine& line : manifest.vKeys) mapSecret[line.strName] = line.strSecret;
    }
    void TearDown() override {
        SetRPCWallet(nullptr);
        if (pwallet) DetachWallet(pwallet.get());
        pwallet.reset();
        {
            LOCK(cs_mapRelay);
            mapRelay.clear();
            vRelayExpiry.clear();
        }
        CFixtureWalletTest::TearDown();
    }

    // Registers a wallet holding the named fixture keys as the node's wallet.
    CWallet& UseWallet(const std::vector<std::string>& vNames) {
        pwallet = MakeWallet(vNames);
        SetRPCWallet(pwallet.get());
        return *pwallet;
    }

    CKey Key(const std::string& strName) const {
        CExportedSecret secret;
        EXPECT_TRUE(secret.SetString(mapSecret.at(strName)));
        bool fCompressed = false;
        const CKeySecret vchSecret = secret.GetSecret(fCompressed);
        CKey key;
        EXPECT_TRUE(key.SetSecret(vchSecret, fCompressed));
        return key;
    }
    std::string Address(const std::string& strName) const {
        return CPaymentAddress(Key(strName).GetPubKey().ComputeKeyID()).ToString();
    }
    CScript PayTo(const std::string& strName) const {
        CScript script;
        AssignDestination(script, Key(strName).GetPubKey().ComputeKeyID());
        return script;
    }

    // The transaction with the id among the fixture blocks.
    const CTransaction& FixtureTx(const std::string& strName) const {
        const uint256 hash = fixtures.mapTx.at(strName);
        for (const testnode::CFixtureBlock& line : fixtures.vBlocks)
            for (const CTransaction& tx : line.block.vtx)
                if (tx.GetId() == hash) return tx;
        ADD_FAILURE() << "no fixture transaction " << strName;
        return fixtures.Main(1).vtx[0];
    }

    static CJsonValue Error(int nCode, const std::string& strMessage) { return MakeRPCError(nCode, strMessage); }
    static std::string Hex(const CTransaction& tx) {
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        ss << tx;
        return HexEncode(ss);
    }
    static CTransaction FromHex(const std::string& strHex) {
        const std::vector<unsigned char> vch = HexDecode(strHex);
        CDataStream ss(vch, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        CTransaction tx;
        ss >> tx;
        return tx;
    }
};

}  // namespace testrawtx
