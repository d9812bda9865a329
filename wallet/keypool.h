#pragma once
// One entry of the wallet's key pool: a key generated ahead of use, waiting to be handed out.
// The entry is the value of a "pool" record; the key's secret lives in the wallet's key store.

#include <cstdint>

#include "core/clock.h"
#include "core/serialize.h"
#include "keys/key.h"
#include "wallet/recordversion.h"

// A plain value.
class CKeyPoolEntry {
public:
    // When the entry was made, seconds since 1970.
    int64_t nTime;
    CPublicKey vchPubKey;

    CKeyPoolEntry() : nTime(GetUnixTime()) {}
    CKeyPoolEntry(const CPublicKey& vchPubKeyIn) : nTime(GetUnixTime()), vchPubKey(vchPubKeyIn) {}

    // The stream version in front (written as the stream's, ignored when read), except in hashes.
    SERIALIZE_METHODS(CKeyPoolEntry, obj, ser) {
        SerializeRecordVersion(ser);
        ser(obj.nTime, obj.vchPubKey);
    }
};
