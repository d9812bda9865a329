/*
 * Runs the transaction rules over tables of small cases: a builder makes a simple transaction, the
 * case shapes it, and a loop compares the verdict and, for CheckTransaction, the penalty and log
 * text. CSpendFixture ties a transaction to the previous transactions it spends, for the rules
 * that look up outputs. Runs of filler bytes stand in for signatures and public keys in the input
 * scripts, because these rules count and measure items without verifying them. The finality test
 * also sets the global best height and overrides the clock to reach the default arguments.
 */
#include "chain/txcheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockindex.h"
#include "chain/params.h"
#include "core/clock.h"
#include "core/hash.h"
#include "keys/key.h"
#include "keys/standard.h"
#include "tests/support/chain/testchain.h"

namespace {

using testchain::CChainTest;

// One input spending output 0 of transaction 1, one output of one coin.
CTransaction MakeSpend() {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(1), 0));
    // CheckTransaction does not look at output scripts, so a bare OP_1 will do. It is not a
    // standard script, so the standardness test replaces it.
    tx.vout.emplace_back(COIN, CScript() << OP_1);
    return tx;
}

// A default COutPoint is null, and as the only input it makes the transaction a coinbase.
// CheckTransaction looks only at the script's length, so the filler byte does not matter.
CTransaction MakeCoinbase(size_t nScriptSize) {
    CTransaction tx;
    tx.vin.emplace_back(COutPoint());
    tx.vin[0].scriptSig = CScript(std::vector<unsigned char>(nScriptSize, 0x51));
    tx.vout.emplace_back(COIN, CScript() << OP_1);
    return tx;
}

// Pads the first output's script so that the transaction serializes to exactly nSize bytes.
CTransaction MakeSpendOfSize(size_t nSize) {
    CTransaction tx = MakeSpend();
    tx.vout[0].scriptPubKey = CScript(std::vector<unsigned char>(100000, 0x61));
    // nBase is the 100,000 script bytes plus the overhead of everything else. With an overhead of
    // 64 bytes, say, a wanted size of 1,000,000 gives a script of 100,000 + 1,000,000 - 100,064 =
    // 999,936 bytes.
    const size_t nBase = GetSerializedSize(tx, SERIAL_NETWORK, tx.nVersion);
    // The script stays above 65,535 bytes, so its length prefix keeps its 5 bytes.
    tx.vout[0].scriptPubKey.resize(100000 + nSize - nBase, 0x61);
    // Checks the helper itself, so that a change in serialization shows up here and not as a
    // puzzling result in the size cases.
    EXPECT_EQ(GetSerializedSize(tx, SERIAL_NETWORK, tx.nVersion), nSize);
    return tx;
}

class TxCheck : public CChainTest {};

TEST_F(TxCheck, EveryRuleWithItsMessageAndPenalty) {
    struct Case {
        const char* pszName;
        // A function and not a finished transaction, so the two cases of about a million bytes are
        // built only when the loop reaches them.
        std::function<CTransaction()> make;
        bool fValid;
        const char* pszMessage;  // null: refused without a log line
        int nPenalty;
    };
    // The "vin empty" case clears the outputs too, which shows that inputs are tested first. The
    // size, value and coinbase cases sit on both sides of their limits to catch a comparison that
    // is off by one.
    const Case vCases[] = {
        {"valid", [] { return MakeSpend(); }, true, nullptr, 0},
        {"vin empty", [] { CTransaction tx = MakeSpend(); tx.vin.clear(); tx.vout.clear(); return tx; }, false,
         "vin empty", 10},
        {"vout empty", [] { CTransaction tx = MakeSpend(); tx.vout.clear(); return tx; }, false, "vout empty", 10},
        {"size 1,000,000", [] { return MakeSpendOfSize(1000000); }, true, nullptr, 0},
        {"size 1,000,001", [] { return MakeSpendOfSize(1000001); }, false, "size limits failed", 100},
        {"negative", [] { CTransaction tx = MakeSpend(); tx.vout[0].nValue = -1; return tx; }, false,
         "txout.nValue negative", 100},
        {"zero", [] { CTransaction tx = MakeSpend(); tx.vout[0].nValue = 0; return tx; }, true, nullptr, 0},
        {"MONEY_LIMIT", [] { CTransaction tx = MakeSpend(); tx.vout[0].nValue = MONEY_LIMIT; return tx; }, true,
         nullptr, 0},
        {"above MONEY_LIMIT", [] { CTransaction tx = MakeSpend(); tx.vout[0].nValue = MONEY_LIMIT + 1; return tx; },
         false, "txout.nValue too high", 100},
        {"sum above MONEY_LIMIT",
         [] {
             CTransaction tx = MakeSpend();
             tx.vout[0].nValue = MONEY_LIMIT;
             // Each output is allowed by itself; only the total of twice MONEY_LIMIT breaks a
             // rule.
             tx.vout.push_back(tx.vout[0]);
             return tx;
         },
         false, "txout total out of range", 100},
        {"first bad output decides",
         [] {
             CTransaction tx = MakeSpend();
             tx.vout[0].nValue = MONEY_LIMIT;
             tx.vout.emplace_back(1, CScript());  // the sum fails here, before the next output
             // If the loop got this far, the message would be the one for a negative value, so the
             // expected text proves where it stopped.
             tx.vout.emplace_back(-5, CScript());
             return tx;
         },
         false, "txout total out of range", 100},
        {"same outpoint twice",
         [] {
             CTransaction tx = MakeSpend();
             tx.vin.push_back(tx.vin[0]);
             return tx;
         },
         false, nullptr, 0},
        {"coinbase script 1", [] { return MakeCoinbase(1); }, false, "coinbase script size", 100},
        {"coinbase script 2", [] { return MakeCoinbase(2); }, true, nullptr, 0},
        {"coinbase script 100", [] { return MakeCoinbase(100); }, true, nullptr, 0},
        {"coinbase script 101", [] { return MakeCoinbase(101); }, false, "coinbase script size", 100},
        {"null prevout beside another input",
         [] {
             CTransaction tx = MakeSpend();
             // With two inputs this is no coinbase, so the null prevout costs 10 and the coinbase
             // script rule, worth 100, does not apply.
             tx.vin.emplace_back(COutPoint());
             return tx;
         },
         false, "prevout is null", 10},
    };
    for (const Case& c : vCases) {
        // The log is compared as a whole below, so text left from an earlier case would make this
        // one fail.
        ClearLog();
        CTransaction tx = c.make();
        tx.nPenalty = 1;  // penalties add up
        EXPECT_EQ(CheckTransaction(tx), c.fValid) << c.pszName;
        // Starting from 1 tells adding from assigning: a rule worth 10 must leave 11, where an
        // assignment would leave 10.
        EXPECT_EQ(tx.nPenalty, 1 + c.nPenalty) << c.pszName;
        // A refusal with a message must produce exactly one log line. The other cases need only be
        // free of error lines, so unrelated output does not fail them.
        if (c.pszMessage)
            EXPECT_EQ(Log(), std::string("ERROR: CTransaction::CheckTransaction() : ") + c.pszMessage + "\n") << c.pszName;
        else
            EXPECT_EQ(Log().find("ERROR"), std::string::npos) << c.pszName;
    }
}

// The key hash is 20 copies of c and belongs to no key made here; different values of c give
// different scripts.
CScript KeyHashScript(unsigned char c) {
    CScript script;
    AssignDestination(script, CKeyID(uint160(std::vector<unsigned char>(20, c))));
    return script;
}

// Filler for signatures, keys and hashes, where only the length counts.
std::vector<unsigned char> Bytes(size_t n, unsigned char c = 0x30) { return std::vector<unsigned char>(n, c); }

TEST_F(TxCheck, StandardTypeRules) {
    struct Case {
        const char* pszName;
        std::function<void(CTransaction&)> change;
        bool fStandard;
    };
    // The first case changes nothing and so proves the starting transaction standard; a refusal
    // further down then comes from that case's own change.
    const Case vCases[] = {
        {"version 1", [](CTransaction&) {}, true},
        {"version 0", [](CTransaction& tx) { tx.nVersion = 0; }, true},
        {"version -1", [](CTransaction& tx) { tx.nVersion = -1; }, true},
        {"version 2", [](CTransaction& tx) { tx.nVersion = 2; }, false},
        // A push of 497 bytes takes 500 with its OP_PUSHDATA2 prefix.
        {"scriptSig of 500", [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(497); }, true},
        {"scriptSig of 501", [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(498); }, false},
        {"scriptSig with OP_DUP", [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << Bytes(2) << OP_DUP; },
         false},
        {"scriptSig with OP_16", [](CTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_16; }, true},
        {"nonstandard output", [](CTransaction& tx) { tx.vout.emplace_back(1, CScript() << OP_1); }, false},
        {"script-hash output",
         [](CTransaction& tx) { tx.vout.emplace_back(1, CScript() << OP_HASH160 << Bytes(20) << OP_EQUAL); }, true},
    };
    for (const Case& c : vCases) {
        CTransaction tx = MakeSpend();
        // The standard starting point is set before the change runs, so a case can replace any
        // part of it. 71 and 33 bytes are usual lengths of a signature and a compressed public
        // key.
        tx.vin[0].scriptSig = CScript() << Bytes(71) << Bytes(33);
        tx.vout[0].scriptPubKey = KeyHashScript(7);
        c.change(tx);
        EXPECT_EQ(IsStandardType(tx), c.fStandard) << c.pszName;
    }
}

// Previous transactions with one output each of the given scripts, and a spend of each.
struct CSpendFixture {
    FetchedInputs inputs;
    CTransaction tx;

    void AddInput(const CScript& scriptPubKey, const CScript& scriptSig) {
        CTransaction txPrev;
        // The map grows with each call, so these made-up prevouts are 100, 101, 102 and so on.
        // Without that, two inputs with the same scriptPubKey would have previous transactions
        // with the same id and share one map entry.
        txPrev.vin.emplace_back(COutPoint(uint256(inputs.size() + 100), 0));
        txPrev.vout.emplace_back(COIN, scriptPubKey);
        // The id depends on the contents, so it is taken after both lists are filled; a later
        // change to txPrev would break the link from the new input.
        const uint256 hash = txPrev.GetId();
        // The index record is filler, as GetOutputFor reads only the transaction in the pair.
        inputs[hash] = {CTxIndexEntry(CDiskTxPos(1, 8, 90), 1), txPrev};
        tx.vin.emplace_back(COutPoint(hash, 0), scriptSig);
    }
};

// The keys are new on each call, so two calls with the same numbers give different scripts. A test
// that needs both a redeem script and its hash must derive them from one result.
CScript MultisigScript(int nRequired, int nKeys) {
    std::vector<CKey> vKeys(nKeys);
    for (CKey& key : vKeys) key.MakeNewKey(true);
    CScript script;
    AssignMultisig(script, nRequired, vKeys);
    return script;
}

// The hash covers the exact script bytes, so a spend has to push those same bytes as its last
// item.
CScript ScriptHashOf(const CScript& scriptRedeem) {
    CScript script;
    AssignDestination(script, CScriptID(Hash160(scriptRedeem)));
    return script;
}

TEST_F(TxCheck, StandardInputsCountWhatTheSpentScriptsExpect) {
    const CScript scriptMultisig = MultisigScript(1, 2);
    // As a byte vector the script is appended to a scriptSig as one push of data, which is how a
    // redeem script is handed over.
    const std::vector<unsigned char> vchRedeem(scriptMultisig.begin(), scriptMultisig.end());
    // A script-hash script that serves as the redeem script of another, to reach the refusal of
    // nesting.
    const CScript scriptInner = ScriptHashOf(scriptMultisig);
    const std::vector<unsigned char> vchInner(scriptInner.begin(), scriptInner.end());
    const CScript scriptTrue = CScript() << OP_1;
    const std::vector<unsigned char> vchTrue(scriptTrue.begin(), scriptTrue.end());

    struct Case {
        const char* pszName;
        CScript scriptPubKey;
        CScript scriptSig;
        bool fStandard;
    };
    // A key hash expects 2 items, the 1-of-2 multisig also 2 (OP_0 and one signature), and a
    // script hash 1 more for the redeem script. The match must be exact: three items for a key
    // hash fail although the last two alone would pass.
    const Case vCases[] = {
        {"key hash, two items", KeyHashScript(1), CScript() << Bytes(71) << Bytes(33), true},
        {"key hash, one item", KeyHashScript(1), CScript() << Bytes(71), false},
        {"key hash, three items", KeyHashScript(1), CScript() << Bytes(1) << Bytes(71) << Bytes(33), false},
        {"nonstandard output", scriptTrue, CScript() << Bytes(1), false},
        {"multisig 1 of 2", scriptMultisig, CScript() << OP_0 << Bytes(71), true},
        {"multisig short", scriptMultisig, CScript() << OP_0, false},
        {"script hash of multisig", ScriptHashOf(scriptMultisig), CScript() << OP_0 << Bytes(71) << vchRedeem, true},
        {"script hash, one item short", ScriptHashOf(scriptMultisig), CScript() << Bytes(71) << vchRedeem, false},
        {"script hash of script hash", ScriptHashOf(scriptInner), CScript() << vchInner, false},
        {"script hash of nonstandard", ScriptHashOf(scriptTrue), CScript() << vchTrue, false},
        {"script hash, empty stack", ScriptHashOf(scriptMultisig), CScript(), false},
        {"scriptSig fails to run", KeyHashScript(1), CScript() << OP_VERIFY, false},
    };
    for (const Case& c : vCases) {
        CSpendFixture fixture;
        fixture.AddInput(KeyHashScript(9), CScript() << Bytes(71) << Bytes(33));  // a good first input
        // The case under test is the second input, so a check that stopped after the first would
        // wrongly accept the bad ones.
        fixture.AddInput(c.scriptPubKey, c.scriptSig);
        fixture.tx.vout.emplace_back(COIN, KeyHashScript(2));
        EXPECT_EQ(HasStandardInputs(fixture.tx, fixture.inputs), c.fStandard) << c.pszName;
    }

    // A lookup in the empty map would throw, so the true result shows that a coinbase returns
    // before any lookup.
    EXPECT_TRUE(HasStandardInputs(MakeCoinbase(2), FetchedInputs()));
}

TEST_F(TxCheck, SignatureOperationCounts) {
    CSpendFixture fixture;
    const CScript scriptMultisig = MultisigScript(2, 3);
    const std::vector<unsigned char> vchRedeem(scriptMultisig.begin(), scriptMultisig.end());
    // The hash and the pushed bytes come from the same scriptMultisig, so the redeem script fits
    // the output it spends.
    fixture.AddInput(ScriptHashOf(scriptMultisig), CScript() << OP_0 << Bytes(71) << Bytes(71) << vchRedeem);
    fixture.AddInput(KeyHashScript(1), CScript() << Bytes(71) << Bytes(33));
    fixture.AddInput(scriptMultisig, CScript() << OP_0 << Bytes(71) << Bytes(71));  // bare: not counted here
    // CountSigOps sees this operation in the scriptSig. CountP2SHSigOps does not, because this
    // input spends a key hash.
    fixture.tx.vin[1].scriptSig << OP_CHECKSIG;
    fixture.tx.vout.emplace_back(COIN, KeyHashScript(2));                 // 1
    fixture.tx.vout.emplace_back(COIN, CScript() << OP_CHECKMULTISIG);  // 20 without context

    // Redeem scripts are only pushes here, so only the extra OP_CHECKSIG and the outputs count.
    EXPECT_EQ(CountSigOps(fixture.tx), 1u + 1u + 20u);
    // Only the first input counts, with one for each of the 3 keys in its redeem script.
    EXPECT_EQ(CountP2SHSigOps(fixture.tx, fixture.inputs), 3u);
    EXPECT_EQ(CountP2SHSigOps(MakeCoinbase(2), FetchedInputs()), 0u);

    // A spent transaction that was not fetched, and an output it does not have.
    CTransaction txMissing = fixture.tx;
    // The id is not in the map. Both callers must let the exception through and not turn it into a
    // count or a refusal.
    txMissing.vin[0].prevout.hash = uint256(12345);
    EXPECT_THROW(CountP2SHSigOps(txMissing, fixture.inputs), std::runtime_error);
    EXPECT_THROW(HasStandardInputs(txMissing, fixture.inputs), std::runtime_error);
    CTransaction txBadIndex = fixture.tx;
    // AddInput gives a previous transaction a single output, so index 1 is the first one out of
    // range.
    txBadIndex.vin[1].prevout.n = 1;
    // EXPECT_THROW would check only the type. Catching by hand lets the text be compared, and
    // ADD_FAILURE covers a call that returns normally.
    try {
        GetOutputFor(txBadIndex.vin[1], fixture.inputs);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CTransaction::GetOutputFor() : prevout.n out of range");
    }
    try {
        GetOutputFor(txMissing.vin[0], fixture.inputs);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CTransaction::GetOutputFor() : prevout.hash not found");
    }
}

TEST_F(TxCheck, FinalityByHeightOrTime) {
    struct Case {
        uint32_t nLockTime;
        uint32_t nSequence;
        int nHeight;
        int64_t nTime;
        bool fFinal;
    };
    // A lock of 100 is read as a height and one of 500000000 as a time. In several cases the value
    // that should be ignored is already past the lock, so using the wrong one would change the
    // result.
    const Case vCases[] = {
        {0, 0, 1, 1, true},
        {100, 0, 101, 1, true},
        {100, 0, 100, 1, false},
        {100, 0xFFFFFFFF, 100, 1, true},
        {100, 0, 99, 2000000000, false},  // a height lock ignores the time
        {500000000, 0, 500000001, 500000001, true},
        {500000000, 0, 600000000, 500000000, false},  // a time lock ignores the height
        {500000000, 0xFFFFFFFF, 1, 500000000, true},
        {0xFFFFFFFF, 0, 1, 0x7FFFFFFFFFFFLL, true},  // compared at 64 bits, unsigned
    };
    for (const Case& c : vCases) {
        CTransaction tx = MakeSpend();
        tx.vin.emplace_back(COutPoint(uint256(2), 0));
        tx.nLockTime = c.nLockTime;
        // Only the second input varies. The first keeps its default sequence, which is final, so
        // the refused cases show that one input that is not final is enough.
        tx.vin[1].nSequence = c.nSequence;
        EXPECT_EQ(IsFinalAt(tx, c.nHeight, c.nTime), c.fFinal) << c.nLockTime << " " << c.nHeight << " " << c.nTime;
    }

    // The defaults: the best height and the network-adjusted time.
    CTransaction tx = MakeSpend();
    // With a final input the answer would be true at any height or time, and the defaults would
    // not be tested.
    tx.vin[0].nSequence = 0;
    tx.nLockTime = 100;
    nBestHeight = 100;
    EXPECT_FALSE(IsFinalAt(tx));
    nBestHeight = 101;
    EXPECT_TRUE(IsFinalAt(tx));
    EXPECT_TRUE(IsFinalNow(tx));
    // The same transaction now carries a time lock, so the best height of 101 no longer matters.
    tx.nLockTime = 1500000000;
    // At exactly the lock time the strict comparison still fails, and one second later it passes.
    // This relies on the network-adjusted time being equal to the override, with no offset added.
    SetOverrideTime(1500000000);
    EXPECT_FALSE(IsFinalAt(tx));
    EXPECT_FALSE(IsFinalNow(tx));
    SetOverrideTime(1500000001);
    EXPECT_TRUE(IsFinalAt(tx));
}

}  // namespace
