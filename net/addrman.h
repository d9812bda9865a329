#pragma once
// CAddrman: every peer address the node has heard of, and the choice of whom to connect to.
//
// Two tables. The new table holds addresses that were only announced to us: 256 buckets of at
// most 64 ids, the bucket chosen by a keyed hash of the address's group and of the announcing
// source's group, so one source group reaches at most 32 buckets and an address sits in at most
// 4 of them. The tried table holds addresses we once connected to: 64 buckets of at most 64 ids,
// chosen by a keyed hash of the address and its group, so one group reaches at most 4 buckets.
// The key is 32 random bytes drawn at construction; an attacker who does not know it cannot aim
// addresses at chosen buckets. A full bucket makes room by evicting: a useless or the oldest
// of four sampled entries from the new table, the least recently successful of four sampled
// entries from the tried table (which goes back to the new table).
//
// Invariants after every public operation: an entry is either tried (its id in exactly one tried
// bucket, nRefCount 0) or new (its id in nRefCount new buckets, 1..4); vRandom holds every id
// once and the entry at vRandom[i] has nRandomPos i; nNew and nTried count the two kinds; no
// bucket holds more than 64 ids.
//
// Locking: cs guards every field and every public operation takes it for its whole run; callers
// may hold it around a batch (it is recursive). cs comes after cs_main in the lock order, and
// while holding cs the manager takes no other lock of the node's own. Times default to the
// adjusted time (GetNetworkTime); random choices come from GetRandomIntBelow.
//
// The file body ("peers.dat" without its frame, see storage/peersfile.h), all integers
// little-endian:
//   u8 format version 0; the key as a byte vector; int32 nNew; int32 nTried; int32 bucket count
//   256; nNew new entry records and nTried tried entry records, each in ascending id order (a new
//   entry's place in that list is its file index); then per new bucket an int32 count and the
//   int32 file indexes of its ids in ascending id order.
// An entry record is 62 bytes: the disk form of CPeerAddress written with serialization version 0
// (int32 version, u32 nTime, u64 nServices, 16 address bytes, big-endian port), the 16 bytes of
// addrSource, int64 nLastSuccess and int32 nAttempts.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "core/sync.h"
#include "net/netaddr.h"
#include "net/p2pprotocol.h"

// Table geometry and the rules of uselessness; fixed by the file format and by what peers rely on.
inline constexpr int ADDRMAN_TRIED_BUCKET_COUNT = 64;
inline constexpr int ADDRMAN_TRIED_BUCKET_SIZE = 64;
inline constexpr int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 4;
inline constexpr int ADDRMAN_NEW_BUCKET_COUNT = 256;
inline constexpr int ADDRMAN_NEW_BUCKET_SIZE = 64;
inline constexpr int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 32;
inline constexpr int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 4;
inline constexpr int ADDRMAN_TRIED_ENTRIES_INSPECT_ON_EVICT = 4;
inline constexpr int ADDRMAN_RETRIES = 3;
inline constexpr int64_t ADDRMAN_HORIZON = 30 * 24 * 60 * 60;
inline constexpr int ADDRMAN_MAX_FAILURES = 10;
inline constexpr int64_t ADDRMAN_MIN_FAIL = 7 * 24 * 60 * 60;
inline constexpr int64_t ADDRMAN_FUTURE_TOLERANCE = 600;
inline constexpr int64_t ADDRMAN_RECENT_TRY = 60;
inline constexpr int ADDRMAN_GETADDR_PERCENT = 23;
inline constexpr int ADDRMAN_GETADDR_MAX = 2500;

// One known address with what the manager keeps about it. addrSource, nLastSuccess and nAttempts
// go to the file; nRefCount, fInTried and nRandomPos are the manager's placement, rebuilt when a
// file is read.
class CAddrmanEntry : public CPeerAddress {
public:
    CNetAddr addrSource;
    int64_t nLastSuccess = 0;
    int32_t nAttempts = 0;
    int32_t nRefCount = 0;
    bool fInTried = false;
    int32_t nRandomPos = -1;

    CAddrmanEntry() = default;
    CAddrmanEntry(const CPeerAddress& addr, const CNetAddr& addrSourceIn)
        : CPeerAddress(addr), addrSource(addrSourceIn) {}

    // The record's serialization version is the stream's; the manager writes 0.
    SERIALIZE_METHODS(CAddrmanEntry, obj, ser) {
        ser(AsBase<CPeerAddress>(obj), obj.addrSource, obj.nLastSuccess, obj.nAttempts);
    }

    // The tried bucket of this address (0..63) under the key.
    int ChooseTriedBucket(const std::vector<unsigned char>& nKey) const;
    // The new bucket (0..255) of this address announced by addrSourceIn under the key.
    int ChooseNewBucket(const std::vector<unsigned char>& nKey, const CNetAddr& addrSourceIn) const;

    // Worth evicting: too far in the future, unseen for a month, never reached in three tries, or
    // failing for a week; never when tried within the last minute.
    bool IsUseless(int64_t nNow) const;
    // Chance of being taken when drawn, 1.0 at best: falls with age, by 100 while tried in the
    // last 10 minutes and by 1.5 per failed attempt.
    double GetSelectionWeight(int64_t nNow) const;
};

class CAddrman {
public:
    // Empty tables and a fresh key (throws std::runtime_error when the random generator fails).
    CAddrman();
    CAddrman(const CAddrman&) = delete;
    CAddrman& operator=(const CAddrman&) = delete;
    // Takes over other's whole state (key included) under both locks; other is left empty with
    // its old key. Start-up installs a manager read from "peers.dat" this way.
    CAddrman& operator=(CAddrman&& other);

    // Number of entries.
    int size() const;

    // Files addr as announced by addrSource, its time lowered by nTimePenalty seconds. Unroutable
    // addresses and our own (IsOwnAddress; takes cs_mapLocalAddrs) are refused. A known address (port ignored) gets the newer time and the services
    // and may win a further new bucket for this source (each one twice as hard to win); its port
    // and first source stay. True when a new entry was created; then logs
    // "Added <address:port> from <source>: <n> tried, <n> new".
    bool Add(const CPeerAddress& addr, const CNetAddr& addrSource, int64_t nTimePenalty = 0);
    // The same for a batch under one lock; logs "Added <n> addresses from <source>: ..." when n > 0
    // were new. True when at least one was.
    bool Add(const std::vector<CPeerAddress>& vAddr, const CNetAddr& addrSource, int64_t nTimePenalty = 0);

    // A connection to addr succeeded: the entry's success, try and seen times become nTime, its
    // attempts 0, and a new entry moves to the tried table (logged "Moving <address:port> to tried").
    // Nothing for an unknown address or one known with another port.
    void MarkGood(const CService& addr, int64_t nTime = GetNetworkTime());
    // We are trying addr: its last try becomes nTime and its attempts rise by one. Same address
    // and port only.
    void Attempt(const CService& addr, int64_t nTime = GetNetworkTime());
    // addr is connected: its seen time becomes nTime when that is more than 20 minutes newer.
    // Same address and port only.
    void MarkConnected(const CService& addr, int64_t nTime = GetNetworkTime());

    // An address to connect to: from the tried table with a chance weighted by sqrt(nTried) x
    // (100 - nBias), else the new table (sqrt(nNew) x nBias); within the table a random entry,
    // accepted by its selection weight, the chance rising by 20 percent per refusal. nBias is
    // clamped to 0..100; when the chosen table is empty the other is used, so it always returns.
    // The default CPeerAddress (not valid) when there are no entries.
    CPeerAddress Select(int nBias = 50);

    // 23 percent of the entries, at most 2500, distinct, in random order (for "getaddr").
    std::vector<CPeerAddress> SampleAddresses();

    // The file body, under cs; writes records with serialization version 0 whatever the stream's.
    void Serialize(CDataStream& s, int nSerialType, int nSerialVersion) const;
    // Replaces the whole state by a body. Throws stream_failure when the body ends early or does
    // not agree with itself (counts out of range, a bucket longer than 64 or naming no new entry,
    // an index twice in one bucket, a new entry in no bucket, one address twice); the manager is
    // then unchanged. Tried records whose bucket is already full are dropped.
    void Unserialize(CDataStream& s, int nSerialType, int nSerialVersion);

    // For tests: "" when every invariant above holds, else the first one broken.
    std::string CheckInvariants() const;
    // For tests: the key, the counts, a copy of the entry of an address (port ignored; false when
    // unknown) and the endpoints of a bucket's entries in the bucket's order.
    std::vector<unsigned char> GetKey() const;
    int GetNewCount() const;
    int GetTriedCount() const;
    bool GetEntry(const CNetAddr& addr, CAddrmanEntry& entry) const;
    std::vector<CService> GetNewBucket(int nBucket) const;
    std::vector<CService> GetTriedBucket(int nBucket) const;

private:
    // The entry of a network address, or nullptr (pnId gets its id).
    CAddrmanEntry* FindEntry(const CNetAddr& addr, int* pnId = nullptr);
    // A new entry placed at the end of vRandom; the counters are the caller's.
    CAddrmanEntry* CreateEntry(const CPeerAddress& addr, const CNetAddr& addrSource, int* pnId);
    void SwapRandomPositions(int nPos1, int nPos2);
    // Removes an entry that no bucket holds any more; it counted as new.
    void DeleteEntry(int nId);
    void MakeRoomInNewBucket(int nBucket);
    int ChooseTriedVictim(int nBucket);
    void MoveToTried(CAddrmanEntry& entry, int nId, int nOrigin);

    bool AddUnlocked(const CPeerAddress& addr, const CNetAddr& addrSource, int64_t nTimePenalty);
    // Fills this fresh manager from a body; throws on the first fault.
    void ReadBody(CDataStream& s, int nSerialType);

    mutable CRecursiveMutex cs;
    std::vector<unsigned char> nKey;
    int nIdCount = 0;
    std::map<int, CAddrmanEntry> mapInfo;
    std::map<CNetAddr, int> mapAddr;
    std::vector<int> vRandom;
    int nTried = 0;
    std::vector<std::vector<int>> vvTried;
    int nNew = 0;
    std::vector<std::set<int>> vvNew;
};

// The node's one address manager, constructed before main with a fresh key.
extern CAddrman addrman;
