#pragma once
// Orphan transactions: transactions whose previous transactions are not known yet, held until
// their parents arrive. The network stores one after the memory pool refused it for missing
// inputs, trims the store after each insertion, and after every accepted transaction retries the
// orphans that spend it, removing each one it has dealt with.
//
// An orphan is kept as the message it came in (its unread bytes are the transaction), so it
// costs its wire size; at most 5,000 bytes each, and the network keeps at most 10,000 of them.
// Memory only: nothing expires and nothing is saved.
//
// No lock of its own: every caller holds cs_main, which guards both maps.

#include <cstddef>
#include <map>
#include <memory>

#include "core/streams.h"
#include "core/uint256.h"

// The largest orphan stored, in serialized bytes.
inline constexpr size_t nOrphanTxSizeLimit = 5000;

// Orphan id -> its message, owned here; read it through a copy. Guarded by cs_main.
extern std::map<uint256, std::unique_ptr<const CDataStream>> mapOrphanTxByHash;
// Id of a transaction an orphan spends -> (orphan id -> the orphan's message in
// mapOrphanTxByHash). Every orphan is listed under each distinct transaction its inputs spend;
// no inner map is ever left empty. Guarded by cs_main.
extern std::map<uint256, std::map<uint256, const CDataStream*>> mapOrphanTxByPrevTx;

// Stores a copy of the message's unread bytes as an orphan; the message itself is not consumed.
// False for an orphan already stored (silently) and for one over nOrphanTxSizeLimit bytes
// (logged). A message that doesn't decode throws the stream's failure.
bool StoreOrphanTx(const CDataStream& vMsg);

// Forgets the orphan; nothing when it is not stored.
void RemoveOrphanTx(const uint256& hash);

// Evicts random orphans until at most nMaxOrphans remain; the number evicted.
unsigned int TrimOrphanTxs(unsigned int nMaxOrphans);
