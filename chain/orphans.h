#pragma once
// Orphan transactions: transactions whose previous transactions are not known yet, held until
// their parents arrive. The network stores one after the memory pool refused it for missing
// inputs, trims the store after each insertion, and after every accepted transaction retries the
// orphans that spend it, removing each one it has dealt with.
//
// An orphan is kept as the message it came in (its unread bytes are the transaction), at most
// 5,000 bytes each. The network bounds the store twice: by the number of orphans and by the heap
// bytes the store takes, payloads and index together, as the store counts them. The index costs
// one tree node for every distinct transaction an orphan spends, so an orphan of many inputs
// costs up to three times its wire size; the count alone would not bound the memory.
// Memory only: nothing expires and nothing is saved.
//
// No lock of its own: every caller holds cs_main, which guards both maps and the count of bytes.

#include <cstddef>
#include <map>
#include <memory>
#include <set>

#include "core/streams.h"
#include "core/uint256.h"

// The largest orphan stored, in serialized bytes.
inline constexpr size_t nOrphanTxSizeLimit = 5000;
// The heap bytes the store may take, by OrphanTxMemoryUsage: 50 MiB (52.4 MB), about what the two
// other bounds promise. 10,000 orphans of the largest size spending one transaction each take
// 52.3 MB, so for them the count bound still binds first; orphans of 120 inputs, whose index
// nodes cost twice their bytes, are held to about 3,500, where counting orphans alone let 10,000
// of them take 300 MB.
inline constexpr size_t nOrphanTxMemoryLimit = 50 * 1024 * 1024;

// Orphan id -> its message, owned here; read it through a copy. Guarded by cs_main.
extern std::map<uint256, std::unique_ptr<const CDataStream>> mapOrphanTxByHash;
using COrphanTxEntry = std::map<uint256, std::unique_ptr<const CDataStream>>::value_type;
// One listing of an orphan under a transaction it spends: that transaction's id and the orphan's
// entry in mapOrphanTxByHash.
struct COrphanTxLink {
    uint256 hashPrev;
    const COrphanTxEntry* pentry;
};
// By spent id, then by orphan id; a spent id alone finds all the listings under it.
struct COrphanTxLinkOrder {
    using is_transparent = void;
    bool operator()(const COrphanTxLink& a, const COrphanTxLink& b) const {
        return a.hashPrev < b.hashPrev || (a.hashPrev == b.hashPrev && a.pentry->first < b.pentry->first);
    }
    bool operator()(const COrphanTxLink& a, const uint256& hashPrev) const { return a.hashPrev < hashPrev; }
    bool operator()(const uint256& hashPrev, const COrphanTxLink& b) const { return hashPrev < b.hashPrev; }
};
// Every orphan is listed once under each distinct transaction its inputs spend, and nowhere else:
// one small node a listing, where a map for each spent transaction cost two. Guarded by cs_main.
extern std::set<COrphanTxLink, COrphanTxLinkOrder> setOrphanTxByPrevTx;

// Stores a copy of the message's unread bytes as an orphan; the message itself is not consumed.
// False for an orphan already stored (silently) and for one over nOrphanTxSizeLimit bytes
// (logged). A message that doesn't decode throws the stream's failure.
bool StoreOrphanTx(const CDataStream& vMsg);

// Forgets the orphan; nothing when it is not stored.
void RemoveOrphanTx(const uint256& hash);

// Evicts random orphans until at most nMaxOrphans remain and they take at most nMaxMemory
// bytes by OrphanTxMemoryUsage; the number evicted.
unsigned int TrimOrphanTxs(unsigned int nMaxOrphans, size_t nMaxMemory);

// The heap bytes of the stored orphans, their index listings included: every allocation the
// store makes for them (map nodes, stream objects, payloads), each counted as glibc's malloc
// holds it on a 64-bit system, its size word added and rounded up to 16 bytes.
size_t OrphanTxMemoryUsage();
// What one orphan of nBytes serialized bytes spending nParents distinct transactions adds to it.
size_t OrphanTxMemoryUsage(size_t nBytes, size_t nParents);
