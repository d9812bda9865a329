#pragma once
// A key reserved from a wallet's key pool, and the part of a wallet that hands such keys out.
//
// A pool key is taken in two stages: reserved (it leaves the pool, its record stays), then either
// kept (gone from the pool for good) or returned (back in the pool). CReserveKey wraps one
// reservation for code that may or may not end up using the key: the block producer pays each
// template's coinbase to it and keeps it only when a mined block is handed in.
//
// The chain sits below the wallet, so the reservation talks to the wallet through
// CKeyPoolWallet, which the wallet implements.

#include <cstdint>

#include "chain/walletiface.h"
#include "keys/key.h"

// A wallet as the block producer sees it: the chain's wallet interface plus its key pool.
// Owned by whoever created the wallet.
class CKeyPoolWallet : public CWalletInterface {
public:
    // Reserves the lowest index of the pool (topping the pool up first when the wallet can):
    // nIndexRet = the index and pubkeyRet = its key; nIndexRet -1 and pubkeyRet empty when the
    // pool is empty. Takes cs_wallet. Throws std::runtime_error for a broken pool record.
    virtual void ReservePoolKey(int64_t& nIndexRet, CPublicKey& pubkeyRet) = 0;
    // Removes the reserved index's record from the pool for good.
    virtual void KeepPoolKey(int64_t nIndex) = 0;
    // Puts the reserved index back into the pool. Takes cs_wallet.
    virtual void ReturnPoolKey(int64_t nIndex) = 0;
    // The wallet's default key, handed out when the pool is empty. Takes cs_wallet.
    virtual CPublicKey GetDefaultPubKey() const = 0;

    // Reserves and keeps a pool key in one step (pubkeyRet; with an empty pool the default key
    // when fAllowReuse). False when there is none to give. Takes cs_wallet.
    virtual bool TakeKeyFromPool(CPublicKey& pubkeyRet, bool fAllowReuse) = 0;
    // The wallet's keys are encrypted and no master key is in memory.
    virtual bool IsWalletLocked() const = 0;
};

// One reservation on one wallet; belongs to one thread. A new object reserves nothing until the
// first GetReservedKey. Destroying it returns the reservation, except during shutdown (the key's
// record stays and the next load takes it back into the pool).
class CReserveKey {
public:
    explicit CReserveKey(CKeyPoolWallet* pwalletIn) : pwallet(pwalletIn) {}
    ~CReserveKey();
    CReserveKey(const CReserveKey&) = delete;
    CReserveKey& operator=(const CReserveKey&) = delete;

    // The reserved key, reserving one on first use; the same key on later calls until it is kept
    // or returned. With an empty pool logs "CReserveKey::GetReservedKey(): Warning: using default
    // key instead of a new key, top up your keypool." and hands out the wallet's default key
    // without a reservation, so the next call tries the pool again. Ends the program when the key
    // handed out is not a valid encoding (33 or 65 bytes).
    CPublicKey GetReservedKey();
    // Ends the reservation: the key leaves the pool for good (KeepKey) or goes back (ReturnKey).
    // Either only clears the object when nothing is reserved.
    void KeepKey();
    void ReturnKey();

    // -1 while nothing is reserved.
    int64_t GetPoolIndex() const { return nPoolIndex; }

private:
    CKeyPoolWallet* pwallet;
    int64_t nPoolIndex = -1;
    CPublicKey vchPubKey;
};
