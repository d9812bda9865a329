/*
 * Takes a wallet's pool key on first demand and settles it through KeepKey or ReturnKey, with
 * nPoolIndex as the only record of an open reservation.
 */
#include "chain/reservekey.h"

#include <cstdio>
#include <cstdlib>

#include "core/globals.h"
#include "core/log.h"

CReserveKey::~CReserveKey() {
    if (!fShuttingDown) ReturnKey();
}

CPublicKey CReserveKey::GetReservedKey() {
    if (nPoolIndex == -1) {
        CPublicKey pubkey;
        pwallet->ReservePoolKey(nPoolIndex, pubkey);
        if (nPoolIndex != -1) {
            vchPubKey = pubkey;
        } else {
            DebugPrintf("CReserveKey::GetReservedKey(): Warning: using default key instead of a new key, top up your keypool.");
            // nPoolIndex stays -1 here, so a later KeepKey or ReturnKey makes no wallet call for
            // the default key.
            vchPubKey = pwallet->GetDefaultPubKey();
        }
    }
    // Stays on in release builds: a coinbase or change output to a broken key loses the coins.
    if (!vchPubKey.IsValid()) {
        DebugPrintf("CReserveKey::GetReservedKey() : assertion \"vchPubKey.IsValid()\" failed\n");
        std::fprintf(stderr, "Assertion failed: vchPubKey.IsValid()\n");
        std::abort();
    }
    return vchPubKey;
}

void CReserveKey::KeepKey() {
    if (nPoolIndex != -1) pwallet->KeepPoolKey(nPoolIndex);
    // With the index cleared, the destructor's ReturnKey can't put a kept key back into the pool.
    nPoolIndex = -1;
    vchPubKey = CPublicKey();
}

void CReserveKey::ReturnKey() {
    if (nPoolIndex != -1) pwallet->ReturnPoolKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPublicKey();
}
