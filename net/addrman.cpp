/*
 * Keeps a bounded, randomized collection of peer addresses and draws from it. Add puts an address
 * into buckets of the new table, and MarkGood moves it to one bucket of the tried table, which may
 * push another entry back. mapInfo holds the entries by id; mapAddr, vRandom and the buckets refer
 * to them by that id, so they must change together. Public calls take cs, and the helpers that
 * change the tables rely on it being held. Bucket choices depend on the random nKey, which is
 * therefore stored in the file with the entries.
 */
#include "net/addrman.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/uint256.h"
#include "net/localaddr.h"

CAddrman addrman;

namespace {

// A broken invariant is a bug of the manager itself; the file reader never gets here. The _AS
// form names the invariant in the words of the manager's design where the code's differ.
#define ADDRMAN_ASSERT_AS(cond, pszText)                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            DebugPrintf("addrman: assertion failed: %s\n", pszText);                          \
            std::fprintf(stderr, "addrman: assertion failed: %s\n", pszText);                  \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
// #cond gives the condition as it is written in the source, without expanding macros in it.
#define ADDRMAN_ASSERT(cond) ADDRMAN_ASSERT_AS(cond, #cond)

// The first 8 bytes, little-endian, of the double SHA-256 of the items serialized for hashing.
template <typename... Items>
uint64_t HashLow64(const Items&... items) {
    // The items enter one stream in order, so changing their order or types would change the
    // buckets and no longer fit the layout in stored files.
    CHashingStream hasher(SERIAL_HASH, 0);
    (hasher << ... << items);
    return hasher.GetDigest().Low64Bits();
}

// A body's counts are bounded by the tables they must fit in.
constexpr int32_t nMaxNewEntries = ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_NEW_BUCKET_SIZE;
constexpr int32_t nMaxTriedEntries = ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_TRIED_BUCKET_SIZE;

}  // namespace

//
// CAddrmanEntry
//

int CAddrmanEntry::ChooseTriedBucket(const std::vector<unsigned char>& nKey) const {
    // The first hash reduces the entry's own key bytes to one of ADDRMAN_TRIED_BUCKETS_PER_GROUP
    // numbers, and the second maps address group and number to a bucket. One address group can
    // thus reach at most that many tried buckets, however many addresses it has.
    const uint64_t nHash1 = HashLow64(nKey, GetKeyBytes());
    const uint64_t nHash2 = HashLow64(nKey, GetAddressGroup(), nHash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP);
    return static_cast<int>(nHash2 % ADDRMAN_TRIED_BUCKET_COUNT);
}

// Here the limit is per source group: whatever one group of sources tells lands in at most
// ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP buckets. The source is a parameter because an address heard
// from several sources can stand in several buckets, while the entry stores just one source.
int CAddrmanEntry::ChooseNewBucket(const std::vector<unsigned char>& nKey, const CNetAddr& addrSourceIn) const {
    const std::vector<unsigned char> vchSourceGroup = addrSourceIn.GetAddressGroup();
    const uint64_t nHash1 = HashLow64(nKey, GetAddressGroup(), vchSourceGroup);
    const uint64_t nHash2 = HashLow64(nKey, vchSourceGroup, nHash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP);
    return static_cast<int>(nHash2 % ADDRMAN_NEW_BUCKET_COUNT);
}

// The order of the tests matters: a recent try protects the entry from all the reasons below it,
// so an address isn't dropped while a connection to it may be under way.
bool CAddrmanEntry::IsUseless(int64_t nNow) const {
    if (nLastTry != 0 && nLastTry >= nNow - ADDRMAN_RECENT_TRY) return false;
    if (nTime > nNow + ADDRMAN_FUTURE_TOLERANCE) return true;
    if (nTime == 0 || nNow - nTime > ADDRMAN_HORIZON) return true;
    if (nLastSuccess == 0 && nAttempts >= ADDRMAN_RETRIES) return true;
    // MarkGood sets nAttempts to 0, so for an entry that once worked these are the attempts since
    // its last success.
    if (nNow - nLastSuccess > ADDRMAN_MIN_FAIL && nAttempts >= ADDRMAN_MAX_FAILURES) return true;
    return false;
}

// Seen 600 seconds ago gives 600 / 1200 = 0.5; two attempts divide that by 2.25 to about 0.22, and
// a try within the last ten minutes would cut it further to about 0.0022. An nTime in the future
// counts as just seen, so the weight does not exceed 1.
double CAddrmanEntry::GetSelectionWeight(int64_t nNow) const {
    const int64_t nSinceSeen = std::max<int64_t>(0, nNow - nTime);
    double dWeight = 600.0 / (600.0 + static_cast<double>(nSinceSeen));
    if (nNow - nLastTry < 600) dWeight *= 0.01;
    return dWeight / std::pow(1.5, nAttempts);
}

//
// CAddrman
//

CAddrman::CAddrman()
    : vvTried(ADDRMAN_TRIED_BUCKET_COUNT), vvNew(ADDRMAN_NEW_BUCKET_COUNT) {
    // A random key for each manager keeps outsiders from working out which bucket an address falls
    // into. Reading a file replaces it with the stored key.
    const uint256 hashKey = GetRandomHash();
    nKey.assign(hashKey.begin(), hashKey.end());
}

CAddrman& CAddrman::operator=(CAddrman&& other) {
    if (this == &other) return *this;
    // std::scoped_lock takes both mutexes without a deadlock, even if two threads assign in
    // opposite directions.
    std::scoped_lock lock(cs, other.cs);
    // The key is copied, and the tables below are exchanged for empty ones with the full number of
    // buckets. The source thus stays a usable empty manager, as the bucket choices index these
    // vectors without a size check.
    nKey = other.nKey;
    nIdCount = std::exchange(other.nIdCount, 0);
    mapInfo = std::exchange(other.mapInfo, {});
    mapAddr = std::exchange(other.mapAddr, {});
    vRandom = std::exchange(other.vRandom, {});
    nTried = std::exchange(other.nTried, 0);
    vvTried = std::exchange(other.vvTried, std::vector<std::vector<int>>(ADDRMAN_TRIED_BUCKET_COUNT));
    nNew = std::exchange(other.nNew, 0);
    vvNew = std::exchange(other.vvNew, std::vector<std::set<int>>(ADDRMAN_NEW_BUCKET_COUNT));
    return *this;
}

int CAddrman::size() const {
    LOCK(cs);
    // vRandom holds each id once, so an address in several new buckets counts once.
    return static_cast<int>(vRandom.size());
}

// The lookup ignores the port, so callers to whom the port matters compare the whole CService
// afterwards. The pointer stays valid until the entry itself is erased, since a map doesn't move
// its elements.
CAddrmanEntry* CAddrman::FindEntry(const CNetAddr& addr, int* pnId) {
    const auto it = mapAddr.find(addr);
    if (it == mapAddr.end()) return nullptr;
    if (pnId != nullptr) *pnId = it->second;
    const auto itInfo = mapInfo.find(it->second);
    ADDRMAN_ASSERT(itInfo != mapInfo.end());
    return &itInfo->second;
}

// The address must not be known yet, or its old entry would lose its mapAddr link. Counting it in
// nNew and giving it a bucket is left to AddUnlocked.
CAddrmanEntry* CAddrman::CreateEntry(const CPeerAddress& addr, const CNetAddr& addrSource, int* pnId) {
    const int nId = nIdCount++;
    CAddrmanEntry& entry = mapInfo[nId] = CAddrmanEntry(addr, addrSource);
    mapAddr[addr] = nId;
    // The size before the push is the index the id is about to get.
    entry.nRandomPos = static_cast<int32_t>(vRandom.size());
    vRandom.push_back(nId);
    if (pnId != nullptr) *pnId = nId;
    return &entry;
}

// Keeps the link between entry and position intact in both directions. With id 7 at position 0 and
// id 9 at position 2, a swap of 0 and 2 leaves 7 with nRandomPos 2 and 9 with 0.
void CAddrman::SwapRandomPositions(int nPos1, int nPos2) {
    if (nPos1 == nPos2) return;
    ADDRMAN_ASSERT(nPos1 >= 0 && nPos2 >= 0 && static_cast<size_t>(nPos1) < vRandom.size() &&
                   static_cast<size_t>(nPos2) < vRandom.size());
    const auto it1 = mapInfo.find(vRandom[nPos1]);
    const auto it2 = mapInfo.find(vRandom[nPos2]);
    ADDRMAN_ASSERT(it1 != mapInfo.end());
    ADDRMAN_ASSERT(it2 != mapInfo.end());
    it1->second.nRandomPos = nPos2;
    it2->second.nRandomPos = nPos1;
    std::swap(vRandom[nPos1], vRandom[nPos2]);
}

// Works for entries of the new table whose last bucket reference is gone: it lowers nNew and
// touches no bucket. Swapping the entry to the end of vRandom first means that no other position
// shifts when it is removed.
void CAddrman::DeleteEntry(int nId) {
    const auto it = mapInfo.find(nId);
    ADDRMAN_ASSERT(it != mapInfo.end());
    CAddrmanEntry& entry = it->second;
    SwapRandomPositions(entry.nRandomPos, static_cast<int>(vRandom.size()) - 1);
    vRandom.pop_back();
    // This must precede the erase from mapInfo, because the key is read from the entry that dies
    // there.
    mapAddr.erase(entry);
    mapInfo.erase(it);
    nNew--;
}

// Frees one slot of a full bucket. The first useless entry goes at once; only if there is none do
// random picks decide.
void CAddrman::MakeRoomInNewBucket(int nBucket) {
    ADDRMAN_ASSERT(nBucket >= 0 && nBucket < ADDRMAN_NEW_BUCKET_COUNT);
    std::set<int>& bucket = vvNew[nBucket];
    const int64_t nNow = GetNetworkTime();

    auto itEvict = bucket.end();
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        ADDRMAN_ASSERT(mapInfo.count(*it) == 1);
        if (mapInfo[*it].IsUseless(nNow)) {
            itEvict = it;
            break;
        }
    }
    if (itEvict == bucket.end()) {
        // The oldest of four random picks; among equals the first in the bucket's order.
        const int nSize = static_cast<int>(bucket.size());
        ADDRMAN_ASSERT(nSize <= ADDRMAN_NEW_BUCKET_SIZE);
        bool vfPicked[ADDRMAN_NEW_BUCKET_SIZE] = {};
        // The picks may coincide, so one to four positions get marked. They are flags by position
        // because a set can't be indexed; the walk below counts along.
        for (int i = 0; i < 4; i++) vfPicked[GetRandomIntBelow(nSize)] = true;
        int nPos = 0;
        for (auto it = bucket.begin(); it != bucket.end(); ++it, nPos++)
            if (vfPicked[nPos] && (itEvict == bucket.end() || mapInfo[*it].nTime < mapInfo[*itEvict].nTime))
                itEvict = it;
    }
    if (itEvict == bucket.end()) return;
    const int nId = *itEvict;
    bucket.erase(itEvict);
    CAddrmanEntry& entry = mapInfo[nId];
    // Losing this slot doesn't forget the address while other buckets still hold it.
    if (--entry.nRefCount == 0) DeleteEntry(nId);
}

// Step i swaps a random entry from positions i to nSize - 1 into place i, so the inspected entries
// are distinct. Later swaps leave lower positions alone, which keeps nVictim on the same entry.
// The result is a position in the reordered bucket, or -1 if it is empty.
int CAddrman::ChooseTriedVictim(int nBucket) {
    std::vector<int>& bucket = vvTried[nBucket];
    const int nSize = static_cast<int>(bucket.size());
    int nVictim = -1;
    for (int i = 0; i < ADDRMAN_TRIED_ENTRIES_INSPECT_ON_EVICT && i < nSize; i++) {
        const int j = i + GetRandomIntBelow(nSize - i);
        std::swap(bucket[i], bucket[j]);
        ADDRMAN_ASSERT(mapInfo.count(bucket[i]) == 1);
        if (nVictim < 0 || mapInfo[bucket[i]].nLastSuccess < mapInfo[bucket[nVictim]].nLastSuccess) nVictim = i;
    }
    return nVictim;
}

// nOrigin must be a new bucket that holds the id. The id leaves all new buckets, so nRefCount has
// to reach 0, the value a tried entry carries.
void CAddrman::MoveToTried(CAddrmanEntry& entry, int nId, int nOrigin) {
    ADDRMAN_ASSERT(vvNew[nOrigin].count(nId) == 1);
    for (std::set<int>& bucket : vvNew)
        if (bucket.erase(nId) == 1) entry.nRefCount--;
    nNew--;
    ADDRMAN_ASSERT_AS(entry.nRefCount == 0, "info.nRefCount == 0");

    const int nBucket = entry.ChooseTriedBucket(nKey);
    std::vector<int>& bucket = vvTried[nBucket];
    if (bucket.size() < ADDRMAN_TRIED_BUCKET_SIZE) {
        bucket.push_back(nId);
        nTried++;
        entry.fInTried = true;
        return;
    }

    // The bucket is full: the least recently successful of a few goes back to the new table.
    const int nPos = ChooseTriedVictim(nBucket);
    ADDRMAN_ASSERT(nPos >= 0);
    const int nIdVictim = bucket[nPos];
    CAddrmanEntry& victim = mapInfo[nIdVictim];
    victim.fInTried = false;
    victim.nRefCount = 1;
    // The victim's own bucket may be full. nOrigin has just lost the moved entry and so has a free
    // slot, which spares a second eviction.
    const int nNewBucket = victim.ChooseNewBucket(nKey, victim.addrSource);
    if (vvNew[nNewBucket].size() < ADDRMAN_NEW_BUCKET_SIZE)
        vvNew[nNewBucket].insert(nIdVictim);
    else
        vvNew[nOrigin].insert(nIdVictim);
    // One entry went up and one came down, so nNew returns to its value before the move and nTried
    // doesn't change.
    nNew++;
    bucket[nPos] = nId;
    entry.fInTried = true;
}

// True only for an address that was not known. A known one may get a newer nTime, more services or
// another bucket, but still gives false. The caller holds cs.
bool CAddrman::AddUnlocked(const CPeerAddress& addr, const CNetAddr& addrSource, int64_t nTimePenalty) {
    // Our own address would only ever be drawn to be passed over.
    if (!addr.IsRoutable() || IsOwnAddress(addr)) return false;
    const int64_t nNow = GetNetworkTime();
    const int64_t nAddrTime = addr.nTime;

    bool fNew = false;
    int nId = -1;
    CAddrmanEntry* pentry = FindEntry(addr, &nId);
    if (pentry != nullptr) {
        // The stored time is refreshed in steps of an hour for addresses seen within the last day,
        // and of a day for older ones. With nAddrTime two hours ago and no penalty, nTime changes
        // only if it is more than three hours old.
        const int64_t nInterval = nNow - nAddrTime < 24 * 60 * 60 ? 60 * 60 : 24 * 60 * 60;
        if (nAddrTime != 0 && (pentry->nTime == 0 || pentry->nTime < nAddrTime - nInterval - nTimePenalty))
            pentry->nTime = static_cast<uint32_t>(std::max<int64_t>(0, nAddrTime - nTimePenalty));
        pentry->nServices |= addr.nServices;

        if (nAddrTime == 0) return false;
        // nTime may just have been raised above; without a penalty it then equals nAddrTime and
        // the call ends here.
        if (pentry->nTime != 0 && nAddrTime <= pentry->nTime) return false;
        if (pentry->fInTried) return false;
        if (pentry->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return false;
        // Each further bucket is harder to get: the chance is 1/2 with one reference and 1/8 with
        // three, so repeating an address soon gains little.
        const int nFactor = 1 << pentry->nRefCount;
        if (nFactor > 1 && GetRandomIntBelow(nFactor) != 0) return false;
    } else {
        pentry = CreateEntry(addr, addrSource, &nId);
        // A penalty larger than the time itself gives 0; a negative value would wrap in the cast
        // to a time far in the future.
        pentry->nTime = static_cast<uint32_t>(std::max<int64_t>(0, nAddrTime - nTimePenalty));
        nNew++;
        fNew = true;
    }

    // This uses the source of the present call, not the stored one, so that news from another
    // source group can reach another bucket.
    const int nBucket = pentry->ChooseNewBucket(nKey, addrSource);
    std::set<int>& bucket = vvNew[nBucket];
    if (bucket.count(nId) == 0) {
        pentry->nRefCount++;
        // The id isn't in this bucket yet, so making room can't evict the entry being added.
        if (bucket.size() == ADDRMAN_NEW_BUCKET_SIZE) MakeRoomInNewBucket(nBucket);
        bucket.insert(nId);
    }
    return fNew;
}

bool CAddrman::Add(const CPeerAddress& addr, const CNetAddr& addrSource, int64_t nTimePenalty) {
    LOCK(cs);
    const bool fNew = AddUnlocked(addr, addrSource, nTimePenalty);
    if (fNew)
        DebugPrintf("Added %s from %s: %i tried, %i new\n", addr.ToStringIPPort().c_str(),
                    addrSource.ToString().c_str(), nTried, nNew);
    return fNew;
}

// The whole batch runs under one lock and logs one line. Addresses that merely refresh known
// entries don't count towards the result.
bool CAddrman::Add(const std::vector<CPeerAddress>& vAddr, const CNetAddr& addrSource, int64_t nTimePenalty) {
    LOCK(cs);
    int nAdded = 0;
    for (const CPeerAddress& addr : vAddr)
        if (AddUnlocked(addr, addrSource, nTimePenalty)) nAdded++;
    if (nAdded > 0)
        DebugPrintf("Added %i addresses from %s: %i tried, %i new\n", nAdded, addrSource.ToString().c_str(),
                    nTried, nNew);
    return nAdded > 0;
}

void CAddrman::MarkGood(const CService& addr, int64_t nTime) {
    LOCK(cs);
    int nId = -1;
    CAddrmanEntry* pentry = FindEntry(addr, &nId);
    // There is one entry per address, so success on another port says nothing about the one
    // stored.
    if (pentry == nullptr || static_cast<const CService&>(*pentry) != addr) return;

    pentry->nLastSuccess = nTime;
    pentry->nLastTry = nTime;
    pentry->nTime = static_cast<uint32_t>(nTime);
    pentry->nAttempts = 0;
    if (pentry->fInTried) return;

    // The search passes each bucket at most once, wrapping at the end. The random start keeps it
    // from favouring low bucket numbers when the entry stands in several; the bucket found may
    // have to take the victim in MoveToTried.
    const int nStart = GetRandomIntBelow(ADDRMAN_NEW_BUCKET_COUNT);
    int nOrigin = -1;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        const int nBucket = (n + nStart) % ADDRMAN_NEW_BUCKET_COUNT;
        if (vvNew[nBucket].count(nId) == 1) {
            nOrigin = nBucket;
            break;
        }
    }
    if (nOrigin < 0) return;

    DebugPrintf("Moving %s to tried\n", addr.ToStringIPPort().c_str());
    MoveToTried(*pentry, nId, nOrigin);
}

// Counts every try, whatever its outcome; MarkGood resets the count. Both values lower the entry's
// weight in Select.
void CAddrman::Attempt(const CService& addr, int64_t nTime) {
    LOCK(cs);
    CAddrmanEntry* pentry = FindEntry(addr);
    if (pentry == nullptr || static_cast<const CService&>(*pentry) != addr) return;
    pentry->nLastTry = nTime;
    pentry->nAttempts++;
}

void CAddrman::MarkConnected(const CService& addr, int64_t nTime) {
    LOCK(cs);
    CAddrmanEntry* pentry = FindEntry(addr);
    if (pentry == nullptr || static_cast<const CService&>(*pentry) != addr) return;
    // Repeated calls during a connection change nTime only after more than 20 minutes, and an
    // earlier nTime argument never moves it back.
    if (nTime - pentry->nTime > 20 * 60) pentry->nTime = static_cast<uint32_t>(nTime);
}

// nBias is the percentage leaning towards the new table: 0 draws from tried and 100 from new, as
// long as the chosen table has entries. An empty manager gives a default CPeerAddress.
CPeerAddress CAddrman::Select(int nBias) {
    LOCK(cs);
    if (vRandom.empty()) return CPeerAddress();
    nBias = std::clamp(nBias, 0, 100);

    constexpr int nRandomRange = 1 << 30;
    // The square roots soften the difference in size. With 100 tried, 400 new and nBias 50 the
    // shares are 10 * 50 = 500 and 20 * 50 = 1000, so tried is chosen one time in three.
    const double dTried = std::sqrt(static_cast<double>(nTried)) * (100 - nBias);
    const double dNew = std::sqrt(static_cast<double>(nNew)) * nBias;
    bool fTried = (dTried + dNew) * GetRandomIntBelow(nRandomRange) / nRandomRange < dTried;
    // A table without entries would be drawn from for ever.
    if (fTried && nTried == 0) fTried = false;
    if (!fTried && nNew == 0) fTried = true;

    const int64_t nNow = GetNetworkTime();
    // A candidate is accepted with probability dFactor times its weight, and each refusal raises
    // dFactor by a fifth, so the loop ends even if all weights are low. At weight 0.01 the factor
    // is about 114 after 26 refusals, and acceptance is certain.
    double dFactor = 1.0;
    while (true) {
        int nId;
        if (fTried) {
            // A bucket is drawn first and then an entry in it, so an entry in a sparse bucket
            // comes up more often than one in a full bucket.
            const std::vector<int>* pbucket;
            do {
                pbucket = &vvTried[GetRandomIntBelow(ADDRMAN_TRIED_BUCKET_COUNT)];
            } while (pbucket->empty());
            nId = (*pbucket)[GetRandomIntBelow(static_cast<int>(pbucket->size()))];
        } else {
            const std::set<int>* pbucket;
            do {
                pbucket = &vvNew[GetRandomIntBelow(ADDRMAN_NEW_BUCKET_COUNT)];
            } while (pbucket->empty());
            auto it = pbucket->begin();
            std::advance(it, GetRandomIntBelow(static_cast<int>(pbucket->size())));
            nId = *it;
        }
        ADDRMAN_ASSERT(mapInfo.count(nId) == 1);
        const CAddrmanEntry& entry = mapInfo[nId];
        // A weight of 0 (thousands of attempts) would never be accepted, however large the factor.
        const double dWeight = std::max(entry.GetSelectionWeight(nNow), DBL_MIN);
        if (GetRandomIntBelow(nRandomRange) < dFactor * dWeight * nRandomRange) return entry;
        dFactor *= 1.2;
    }
}

std::vector<CPeerAddress> CAddrman::SampleAddresses() {
    LOCK(cs);
    const int nSize = static_cast<int>(vRandom.size());
    // The division rounds down, so a small manager can yield an empty list.
    const int nCount = std::min(nSize * ADDRMAN_GETADDR_PERCENT / 100, ADDRMAN_GETADDR_MAX);
    std::vector<CPeerAddress> vAddr;
    vAddr.reserve(nCount);
    for (int n = 0; n < nCount; n++) {
        // Step n draws from positions n to nSize - 1, so no address is returned twice. The swap
        // also updates nRandomPos, and vRandom keeps the new order afterwards.
        SwapRandomPositions(n, n + GetRandomIntBelow(nSize - n));
        const auto it = mapInfo.find(vRandom[n]);
        ADDRMAN_ASSERT_AS(it != mapInfo.end(), "mapInfo.count(vRandom[n]) == 1");
        vAddr.push_back(it->second);
    }
    return vAddr;
}

//
// File body
//

void CAddrman::Serialize(CDataStream& s, int nSerialType, int nSerialVersion) const {
    LOCK(cs);
    constexpr int nRecordVersion = 0;
    // The reader takes this byte as the version of the records, so it must equal nRecordVersion.
    const unsigned char nFormat = 0;
    SerializeTo(s, nFormat, nSerialType, nSerialVersion);
    SerializeTo(s, nKey, nSerialType, nSerialVersion);
    SerializeTo(s, static_cast<int32_t>(nNew), nSerialType, nSerialVersion);
    SerializeTo(s, static_cast<int32_t>(nTried), nSerialType, nSerialVersion);
    SerializeTo(s, static_cast<int32_t>(ADDRMAN_NEW_BUCKET_COUNT), nSerialType, nSerialVersion);

    // Ids have gaps after deletions, so the file numbers the new entries in id order: ids 4, 9 and
    // 12 become 0, 1 and 2. The bucket lists at the end name these numbers.
    std::map<int, int32_t> mapFileIndex;
    for (const auto& [nId, entry] : mapInfo) {
        if (static_cast<int>(mapFileIndex.size()) == nNew) break;
        if (entry.nRefCount == 0) continue;
        mapFileIndex.emplace_hint(mapFileIndex.end(), nId, static_cast<int32_t>(mapFileIndex.size()));
        SerializeTo(s, entry, nSerialType, nRecordVersion);
    }
    // Tried entries get no number and no bucket list, because the reader computes their bucket
    // from the stored key.
    int nTriedWritten = 0;
    for (const auto& [nId, entry] : mapInfo) {
        if (nTriedWritten == nTried) break;
        if (!entry.fInTried) continue;
        nTriedWritten++;
        SerializeTo(s, entry, nSerialType, nRecordVersion);
    }
    // Empty buckets are written too, as a size of 0, since a list is known by its place alone.
    for (const std::set<int>& bucket : vvNew) {
        SerializeTo(s, static_cast<int32_t>(bucket.size()), nSerialType, nSerialVersion);
        for (const int nId : bucket) {
            const auto it = mapFileIndex.find(nId);
            ADDRMAN_ASSERT(it != mapFileIndex.end());
            SerializeTo(s, it->second, nSerialType, nSerialVersion);
        }
    }
}

void CAddrman::Unserialize(CDataStream& s, int nSerialType, int nSerialVersion) {
    // Read aside, so that a body that fails half-way leaves this manager as it was.
    CAddrman addrmanRead;
    addrmanRead.ReadBody(s, nSerialType);
    *this = std::move(addrmanRead);
}

// Expects a freshly constructed manager: ids start at 0 and nothing is cleared. A contradiction in
// the data throws and leaves this object half filled, which is why Unserialize calls it on a
// temporary.
void CAddrman::ReadBody(CDataStream& s, int nSerialType) {
    LOCK(cs);
    unsigned char nFormat;
    std::vector<unsigned char> vchKeyRead;
    int32_t nNewRead, nTriedRead, nBuckets;
    DeserializeFrom(s, nFormat, nSerialType, 0);
    DeserializeFrom(s, vchKeyRead, nSerialType, 0);
    DeserializeFrom(s, nNewRead, nSerialType, 0);
    DeserializeFrom(s, nTriedRead, nSerialType, 0);
    DeserializeFrom(s, nBuckets, nSerialType, 0);
    // The entry counts bound the loops below, so they are checked before a record is read.
    if (nNewRead < 0 || nNewRead > nMaxNewEntries || nTriedRead < 0 || nTriedRead > nMaxTriedEntries || nBuckets < 0)
        ThrowStreamFailure("CAddrman::Unserialize() : counts out of range");
    nKey = std::move(vchKeyRead);
    // The records follow the format version, as the writer's records carry it.
    const int nRecordVersion = nFormat;
    const bool fStoredBuckets = nBuckets == ADDRMAN_NEW_BUCKET_COUNT;

    int nLost = 0;
    // The file number n becomes the id, so that the bucket lists can be used without translation.
    for (int n = 0; n < nNewRead; n++) {
        CAddrmanEntry entry;
        DeserializeFrom(s, entry, nSerialType, nRecordVersion);
        if (mapAddr.count(entry) != 0) ThrowStreamFailure("CAddrman::Unserialize() : address stored twice");
        int nBucket = -1;
        if (!fStoredBuckets) {
            // Another geometry: each entry goes to the one bucket of its stored source.
            nBucket = entry.ChooseNewBucket(nKey, entry.addrSource);
            if (vvNew[nBucket].size() >= ADDRMAN_NEW_BUCKET_SIZE) {
                nLost++;
                continue;
            }
            vvNew[nBucket].insert(n);
            entry.nRefCount = 1;
        }
        entry.nRandomPos = static_cast<int32_t>(vRandom.size());
        mapAddr[entry] = n;
        vRandom.push_back(n);
        // The entry is copied into the map here, so its position and nRefCount must be set before.
        mapInfo.emplace_hint(mapInfo.end(), n, entry);
    }
    // Dropped entries keep their numbers. With 10 read and 2 lost, nNew is 8 and the first tried
    // entry gets id 10.
    nIdCount = nNewRead;
    nNew = nNewRead - nLost;

    nLost = 0;
    for (int n = 0; n < nTriedRead; n++) {
        CAddrmanEntry entry;
        DeserializeFrom(s, entry, nSerialType, nRecordVersion);
        std::vector<int>& bucket = vvTried[entry.ChooseTriedBucket(nKey)];
        // A full bucket drops the record instead of evicting another, so the entries first in the
        // file stay.
        if (bucket.size() >= ADDRMAN_TRIED_BUCKET_SIZE) {
            nLost++;
            continue;
        }
        if (mapAddr.count(entry) != 0) ThrowStreamFailure("CAddrman::Unserialize() : address stored twice");
        const int nId = nIdCount++;
        entry.fInTried = true;
        entry.nRandomPos = static_cast<int32_t>(vRandom.size());
        vRandom.push_back(nId);
        bucket.push_back(nId);
        mapAddr[entry] = nId;
        mapInfo.emplace_hint(mapInfo.end(), nId, entry);
    }
    nTried = nTriedRead - nLost;

    for (int nBucket = 0; nBucket < nBuckets; nBucket++) {
        int32_t nSize;
        DeserializeFrom(s, nSize, nSerialType, 0);
        if (nSize < 0 || nSize > ADDRMAN_NEW_BUCKET_SIZE)
            ThrowStreamFailure("CAddrman::Unserialize() : bucket size out of range");
        for (int i = 0; i < nSize; i++) {
            int32_t nIndex;
            DeserializeFrom(s, nIndex, nSerialType, 0);
            // With another geometry the numbers are still read, to bring the stream to the end of
            // the body, but they have no use.
            if (!fStoredBuckets) continue;
            if (nIndex < 0 || nIndex >= nNewRead)
                ThrowStreamFailure("CAddrman::Unserialize() : bucket names no new entry");
            if (vvNew[nBucket].count(nIndex) != 0)
                ThrowStreamFailure("CAddrman::Unserialize() : entry twice in one bucket");
            // No new entry was dropped in this case, so every index below nNewRead exists and
            // operator[] creates nothing.
            CAddrmanEntry& entry = mapInfo[nIndex];
            // References beyond the limit are passed over; the entry keeps those it already has.
            if (entry.nRefCount >= ADDRMAN_NEW_BUCKETS_PER_ADDRESS) continue;
            entry.nRefCount++;
            vvNew[nBucket].insert(nIndex);
        }
    }
    // Select could not draw an entry without a bucket, and no eviction would ever remove it.
    if (fStoredBuckets)
        for (int n = 0; n < nNewRead; n++)
            if (mapInfo[n].nRefCount == 0) ThrowStreamFailure("CAddrman::Unserialize() : new entry in no bucket");
}

//
// For tests
//

std::string CAddrman::CheckInvariants() const {
    // Returns the first broken rule, or an empty string if all hold. The early checks of sizes and
    // id range come first because vpEntry is then filled by id without a bounds check.
    LOCK(cs);
    if (vvTried.size() != ADDRMAN_TRIED_BUCKET_COUNT || vvNew.size() != ADDRMAN_NEW_BUCKET_COUNT)
        return "table geometry";
    if (vRandom.size() != mapInfo.size()) return "vRandom and mapInfo differ in size";
    if (mapAddr.size() != mapInfo.size()) return "mapAddr and mapInfo differ in size";
    if (!mapInfo.empty() && (mapInfo.begin()->first < 0 || mapInfo.rbegin()->first >= nIdCount))
        return "id outside the ids handed out";
    // The entries by id, so that the walks below need no tree lookups.
    std::vector<const CAddrmanEntry*> vpEntry(nIdCount, nullptr);
    for (const auto& [nId, entry] : mapInfo) vpEntry[nId] = &entry;
    auto Known = [&](int nId) { return nId >= 0 && nId < nIdCount && vpEntry[nId] != nullptr; };

    // An entry has one nRandomPos, so this comparison also rules out an id standing twice in
    // vRandom.
    for (size_t i = 0; i < vRandom.size(); i++) {
        if (!Known(vRandom[i])) return "an id in vRandom without entry";
        if (vpEntry[vRandom[i]]->nRandomPos != static_cast<int32_t>(i)) return "nRandomPos differs from the position";
    }
    for (const auto& [addr, nId] : mapAddr)
        if (!Known(nId) || !(static_cast<const CNetAddr&>(*vpEntry[nId]) == addr)) return "mapAddr does not name the entry";
    // The references are counted from the buckets, starting at 0, and then compared with what the
    // entries say about themselves.
    std::vector<int> vnNewRefs(nIdCount), vnTriedRefs(nIdCount);
    for (const std::set<int>& bucket : vvNew) {
        if (bucket.size() > ADDRMAN_NEW_BUCKET_SIZE) return "new bucket overfull";
        for (const int nId : bucket) {
            if (!Known(nId)) return "a new bucket holds an id without entry";
            vnNewRefs[nId]++;
        }
    }
    for (const std::vector<int>& bucket : vvTried) {
        if (bucket.size() > ADDRMAN_TRIED_BUCKET_SIZE) return "tried bucket overfull";
        for (const int nId : bucket) {
            if (!Known(nId)) return "a tried bucket holds an id without entry";
            vnTriedRefs[nId]++;
        }
    }
    int nNewCounted = 0, nTriedCounted = 0;
    for (const auto& [nId, entry] : mapInfo) {
        if (entry.fInTried) {
            nTriedCounted++;
            // A tried entry stands in exactly one tried bucket and in no new one.
            if (entry.nRefCount != 0 || vnNewRefs[nId] != 0 || vnTriedRefs[nId] != 1) return "tried entry misplaced";
        } else {
            nNewCounted++;
            if (entry.nRefCount < 1 || entry.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return "nRefCount out of range";
            if (vnNewRefs[nId] != entry.nRefCount || vnTriedRefs[nId] != 0) return "new entry misplaced";
        }
    }
    if (nNewCounted != nNew) return "nNew differs from the new entries";
    if (nTriedCounted != nTried) return "nTried differs from the tried entries";
    return "";
}

std::vector<unsigned char> CAddrman::GetKey() const {
    LOCK(cs);
    return nKey;
}

int CAddrman::GetNewCount() const {
    LOCK(cs);
    return nNew;
}

int CAddrman::GetTriedCount() const {
    LOCK(cs);
    return nTried;
}

// Copies the entry under the lock, so the caller's copy doesn't follow later changes. An unknown
// address leaves it untouched.
bool CAddrman::GetEntry(const CNetAddr& addr, CAddrmanEntry& entry) const {
    LOCK(cs);
    const auto it = mapAddr.find(addr);
    if (it == mapAddr.end()) return false;
    entry = mapInfo.at(it->second);
    return true;
}

// The copies keep only the CService part of the entries, in id order. A bucket number out of range
// makes at() throw std::out_of_range.
std::vector<CService> CAddrman::GetNewBucket(int nBucket) const {
    LOCK(cs);
    std::vector<CService> v;
    for (const int nId : vvNew.at(nBucket)) v.push_back(mapInfo.at(nId));
    return v;
}

// The order is that of the bucket, which ChooseTriedVictim may have shuffled, so tests can't rely
// on insertion order.
std::vector<CService> CAddrman::GetTriedBucket(int nBucket) const {
    LOCK(cs);
    std::vector<CService> v;
    for (const int nId : vvTried.at(nBucket)) v.push_back(mapInfo.at(nId));
    return v;
}
