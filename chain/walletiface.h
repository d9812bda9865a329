#pragma once
// The chain's view of a wallet, and the registry of the wallets it reports to.
//
// The chain sits below the wallet, so it never sees CWallet: the wallet derives from
// CWalletInterface and registers itself with AttachWallet after loading (start-up) and leaves
// with DetachWallet before it is deleted (shutdown). The chain then calls every registered wallet,
// in the set's pointer order, when a wallet must see something: a transaction in a connected
// block or accepted into the memory pool, a new best chain, a changed transaction, a peer's
// request for an item.
//
// The registry changes only at start-up before the network starts and at shutdown after it has
// stopped, so the hooks walk the set with cs_main held but without cs_setpwalletRegistered.

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "core/sync.h"
#include "core/uint256.h"

class CBlock;
class CChainLocator;
class CTransaction;
class CTxIn;

// What the chain, the memory pool and the network's send duties call on a wallet. Owned by
// whoever created the wallet; the chain only keeps a pointer while it is registered.
//
// AddToWalletIfMine for the transactions of a block being connected runs inside the open write
// transaction of "blkindex.dat": the records it changed are locked until that transaction ends,
// so a second handle on that file (a CTxDB of its own, or CMerkleBranchTx::SetMerkleBranch
// without a block, which opens one) would wait for good. The hook gets what it needs instead:
// the block at hand (pblock, never null there) for the merkle branch, and mapBlockIndex (under
// cs_main) for depths. The other hooks run with no transaction open.
//
// cs_wallet and mapPeerRequests live here because the chain touches them directly: it counts
// peer requests for tracked hashes, and the miner starts tracking the blocks it finds. The
// wallet guards the rest of its state with the same cs_wallet. Lock order: cs_main, the memory
// pool's lock, then cs_wallet.
class CWalletInterface {
public:
    CWalletInterface() = default;
    virtual ~CWalletInterface() = default;
    CWalletInterface(const CWalletInterface&) = delete;
    CWalletInterface& operator=(const CWalletInterface&) = delete;

    // The wallet's lock: guards mapPeerRequests here and the derived wallet's own state.
    mutable CRecursiveMutex cs_wallet;
    // Hash of a transaction or block -> how often peers asked for it, for the hashes the wallet
    // tracks (its own transactions, the blocks the node mined). Guarded by cs_wallet.
    std::map<uint256, int32_t> mapPeerRequests;

    // Under cs_wallet: adds 1 to the count of hash when it is tracked; otherwise nothing (no entry
    // is made).
    void CountPeerRequest(const uint256& hash);
    // Under cs_wallet: sets the count of hash to 0, making the entry, so later requests count.
    void StartTrackingPeerRequests(const uint256& hash);

    // Under cs_wallet: the value of the wallet's own output that txin spends; 0 when the wallet
    // doesn't hold the previous transaction, the index is out of range or the output isn't the
    // wallet's.
    virtual int64_t GetDebit(const CTxIn& txin) const = 0;

    // Records tx when it concerns the wallet (already held and fUpdate, pays the wallet, or spends
    // its coins), with its merkle branch in pblock (null: not in a block); otherwise only marks
    // the wallet's coins that tx spends as spent. True when the transaction was added or updated.
    // With a block, opens no handle on "blkindex.dat" (see above): the branch comes from pblock.
    virtual bool AddToWalletIfMine(const CTransaction& tx, CBlock* pblock, bool fUpdate, bool fFindBlock) = 0;

    // Stores the locator as the wallet's best-block record.
    virtual void SaveBestChain(const CChainLocator& locator) = 0;

    // Under cs_wallet: when the wallet holds the transaction, tells its listeners it changed.
    virtual void NotifyTransactionUpdated(const uint256& hashTx) = 0;

    // Logs the wallet's view of the block's transactions.
    virtual void PrintForBlock(const CBlock& block) = 0;

    // Re-announces the wallet's transactions that should have been confirmed by now; the wallet
    // decides itself when that is due. Called by the network's send duties on every pass.
    virtual void ResendWalletTransactions() = 0;

    // Takes cs_wallet: nullopt when the wallet doesn't hold the transaction, otherwise whether the
    // wallet created it itself (a payment made here, not one received). The network holds the
    // announcements of such transactions back for the trickle pass. Every wallet answers: a
    // default would silently treat its own payments as relayed ones.
    virtual std::optional<bool> IsTxCreatedHere(const uint256& hashTx) const = 0;
};

// The registered wallets, ordered by pointer value; owned elsewhere. Changed only under
// cs_setpwalletRegistered.
extern std::set<CWalletInterface*> setpwalletRegistered;
extern CRecursiveMutex cs_setpwalletRegistered;

// Inserts (a second insertion changes nothing) or erases a wallet, under cs_setpwalletRegistered.
void AttachWallet(CWalletInterface* pwallet);
void DetachWallet(CWalletInterface* pwallet);

// The hooks below call every registered wallet; with none registered they do nothing. Callers
// hold cs_main (the block-tree printout excepted, which runs before the network threads exist).

// AddToWalletIfMine (tx, pblock, fUpdate, no block search); results are ignored.
void OfferTxToWallets(const CTransaction& tx, CBlock* pblock, bool fUpdate);
// SaveBestChain (locator).
void NotifyWalletsBestChain(const CChainLocator& locator);
// NotifyTransactionUpdated (hashTx).
void NotifyWalletsTxUpdated(const uint256& hashTx);
// PrintForBlock (block).
void PrintWalletsForBlock(const CBlock& block);
// CountPeerRequest (hash), taking each wallet's cs_wallet in turn.
void CountRequestInWallets(const uint256& hash);

// IsTxCreatedHere of the first registered wallet that holds hashTx; false when none does.
bool IsCreatedByRegisteredWallet(const uint256& hashTx);

// Whether some registered wallet spends its own coins in tx: the sum of GetDebit over the inputs
// is above 0. Throws std::runtime_error "CWallet::GetDebit() : value out of range" when a running
// sum leaves the money range.
bool IsFromRegisteredWallet(const CTransaction& tx);
