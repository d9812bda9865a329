#pragma once
// Accounts: names that group the wallet's addresses. The wallet file keeps, besides the labels
// of the address book, one "acc" record per account with its current receiving key, and
// accounting entries ("acentry") that move amounts between accounts off the chain. The
// operations on these records are CWalletDB's (wallet/walletdb.h).

#include <cstdint>
#include <string>

#include "core/serialize.h"
#include "keys/key.h"
#include "wallet/recordversion.h"

// Value of an "acc" record. A plain value.
class CAccountRecord {
public:
    // The account's current receiving key; empty when none.
    CPublicKey vchPubKey;

    void SetNull() { vchPubKey = CPublicKey(); }

    SERIALIZE_METHODS(CAccountRecord, obj, ser) {
        SerializeRecordVersion(ser);
        ser(obj.vchPubKey);
    }
};

// One accounting entry. The account travels in the record's key, not in its value. A plain value.
class CAccountEntry {
public:
    std::string strAccount;
    // Base units moved into (positive) or out of (negative) the account.
    int64_t nCreditDebit = 0;
    // Seconds since 1970.
    int64_t nTime = 0;
    std::string strOtherAccount;
    std::string strComment;

    SERIALIZE_METHODS(CAccountEntry, obj, ser) {
        SerializeRecordVersion(ser);
        ser(obj.nCreditDebit, obj.nTime, obj.strOtherAccount, obj.strComment);
    }
};
