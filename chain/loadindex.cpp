/*
 * Rebuilds the in-memory block index from its database, restores the tip of the best chain and
 * checks the most recent blocks against the block files. LoadBlockIndex drives this under cs_main:
 * the cursor walk fills mapBlockIndex, a pass by height adds up the work, and the tip is set
 * before CBlockVerifier is led down the parent links from it. The order matters, since each stage
 * reads what the one before has set. A failed check doesn't end the verification; it is noted in
 * the verifier, and the chain is moved back once at the end. The reason for a failed load goes
 * through FailLoad into two shared strings, which the getters return.
 */
#include "chain/loadindex.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/params.h"
#include "chain/txcheck.h"
#include "chain/txdb.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/streams.h"
#include "core/uint256.h"

namespace {

// Every "-checkblocks" of 0 means the whole chain.
constexpr int nCheckAllBlocks = 1000000000;

// Out-of-range values stick at the nearest int instead of being cut to 32 bits: 3000000000 becomes
// 2147483647, where a plain cast would give -1294967296 and turn a huge depth into a negative one.
int GetIntOptionClamped(const std::string& strName, int nDefault) {
    const int64_t nValue = GetIntOption(strName, nDefault);
    return static_cast<int>(
        std::clamp<int64_t>(nValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Closes the walk's cursor on every way out of it.
class CCursorCloser {
public:
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    // Closing may throw, and an exception that leaves a destructor ends the program, so it is
    // swallowed here.
    ~CCursorCloser() {
        try {
            pcursor->close();
        } catch (const std::exception&) {
        }
    }
    // A copy would close the same cursor a second time.
    CCursorCloser(const CCursorCloser&) = delete;
    CCursorCloser& operator=(const CCursorCloser&) = delete;

private:
    // Must not be null, since the destructor uses it unchecked; LoadBlockIndexGuts returns on a
    // null cursor before it builds the closer.
    Dbc* pcursor;
};

// Both strings are reset at the start of each CTxDB::LoadBlockIndex, so the reason of an earlier
// load doesn't outlast it.
std::string strLoadFailedFile = "blkindex.dat";
std::string strLoadFailedReason;
std::atomic<BlockIndexRecordHook> pfnRecordHook{nullptr};

// Records why the load failed; false, for the caller to return.
bool FailLoad(const std::string& strFile, const std::string& strReason) {
    strLoadFailedFile = strFile;
    strLoadFailedReason = strReason;
    DebugPrintf("LoadBlockIndex() : %s %s\n", strFile.c_str(), strReason.c_str());
    return false;
}

// Names the file at fault for a block that can't be read: the block file when it is missing,
// ends before the block or holds an entry that starts where the record says (the entry itself is
// damaged); else the index, whose record points inside the file where no entry starts.
void FailUnreadableBlock(const CBlockIndexEntry* pindex) {
    const std::string strBlockFile = FormatString("blk%04u.dat", pindex->nFile);
    std::FILE* file = OpenBlockFile(pindex->nFile, 0, "rb");
    if (!file) {
        // Block files are numbered without gaps: a number beyond the one after the last is the
        // record's fault.
        std::FILE* fileBefore = pindex->nFile > 1 ? OpenBlockFile(pindex->nFile - 1, 0, "rb") : nullptr;
        if (fileBefore) std::fclose(fileBefore);
        // If file 5 won't open but file 4 does, file 5 is taken to be lost and is blamed; if
        // neither opens, the index record is. File 1 has no file before it to try, so its absence
        // counts against the block file.
        if (pindex->nFile == 1 || fileBefore) {
            FailLoad(strBlockFile, FormatString("the file of block %d cannot be opened", pindex->nChainHeight));
        } else {
            FailLoad("blkindex.dat", FormatString("the record of block %d names a block file that was never written (%s)",
                                                  pindex->nChainHeight, strBlockFile.c_str()));
        }
        return;
    }
    // These starting values stand when the seek to the end fails: the block file is then reported
    // as too short.
    bool fAtEntry = false;
    bool fPastEnd = true;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long nSize = std::ftell(file);
        unsigned char pchEntry[8];  // the start bytes, then the block's length
        // nBlockPos points at the block itself, 8 bytes after the start of its entry. The test for
        // at least 8 comes first, so the subtraction can't go below zero.
        fAtEntry = pindex->nBlockPos >= 8 && std::fseek(file, pindex->nBlockPos - 8, SEEK_SET) == 0 &&
                   std::fread(pchEntry, 1, sizeof(pchEntry), file) == sizeof(pchEntry) &&
                   std::memcmp(pchEntry, pchMessageStart, 4) == 0;
        // The length is stored low byte first: the bytes 2c 01 00 00 give 44 + 1 * 256 = 300.
        const uint64_t nLength = uint64_t{pchEntry[4]} | (uint64_t{pchEntry[5]} << 8) |
                                 (uint64_t{pchEntry[6]} << 16) | (uint64_t{pchEntry[7]} << 24);
        const uint64_t nFileSize = nSize >= 0 ? static_cast<uint64_t>(nSize) : 0;
        // With an entry found, the whole block must fit: position 1008 and length 300 end at 1308,
        // past the end of a file of 1200 bytes. Without one the length means nothing, so just the
        // position is compared; 1008 lies inside the 1200 bytes, and the index is blamed instead.
        // The sum is made in 64 bits and can't wrap.
        fPastEnd = nSize >= 0 && (fAtEntry ? pindex->nBlockPos + nLength > nFileSize : pindex->nBlockPos >= nFileSize);
    }
    std::fclose(file);
    if (fPastEnd) {
        FailLoad(strBlockFile, FormatString("the file ends before the end of block %d", pindex->nChainHeight));
    } else if (fAtEntry) {
        FailLoad(strBlockFile, FormatString("block %d stored there is damaged", pindex->nChainHeight));
    } else {
        FailLoad("blkindex.dat", FormatString("the record of block %d names no stored block (%s, position %u)",
                                              pindex->nChainHeight, strBlockFile.c_str(), pindex->nBlockPos));
    }
}

// The checks of one entry of the verification walk. Records each failure in pindexFork.
class CBlockVerifier {
public:
    // Verify must be called from the tip downwards, parent after child. Both the meaning of
    // pindexFork and the lookups in mapBlockPos depend on that order, and the map grows with each
    // call, so one verifier serves a single walk.
    CBlockVerifier(CTxDB& txdbIn, int nCheckLevelIn) : txdb(txdbIn), nCheckLevel(nCheckLevelIn) {}

    // Null as long as no check has failed; LoadBlockIndex tests this to decide whether the chain
    // has to move.
    CBlockIndexEntry* pindexFork = nullptr;
    // The lowest block that failed a check: pindexFork is its parent.
    const CBlockIndexEntry* pindexBad = nullptr;

    // False only when the block can't be read.
    bool Verify(CBlockIndexEntry* pindex) {
        CBlock block;
        if (!block.ReadFromDisk(pindex)) {
            FailUnreadableBlock(pindex);
            return LogError("LoadBlockIndex() : block.ReadFromDisk failed");
        }

        // A bad block is noted and the checks go on, with its transactions and then with the
        // blocks below it, so that a lower fault can still be found.
        if (nCheckLevel > 0 && !block.CheckBlock()) {
            DebugPrintf("LoadBlockIndex() : *** found bad block at %d, hash=%s\n", pindex->nChainHeight,
                        pindex->GetBlockHash().ToHex().c_str());
            Fork(pindex);
        }
        if (nCheckLevel > 1) {
            // Entered before the block's own transactions are checked, because an output may be
            // spent by a later transaction of the same block.
            mapBlockPos[{pindex->nFile, pindex->nBlockPos}] = pindex;
            for (const CTransaction& tx : block.vtx) VerifyTransaction(pindex, tx);
        }
        return true;
    }

private:
    CTxDB& txdb;
    const int nCheckLevel;
    // The blocks verified so far in this pass (this one and those above it), by position.
    std::map<std::pair<uint32_t, uint32_t>, CBlockIndexEntry*> mapBlockPos;

    // A later failure overwrites an earlier one, and the walk runs downwards, so the lowest stays:
    // bad blocks at 40 and 35 set the fork to 39, then to 34. The caller passes in no block
    // without a parent, so pindexFork is non-null after a failure.
    void Fork(const CBlockIndexEntry* pindex) {
        pindexFork = pindex->pprev;
        pindexBad = pindex;
    }

    void VerifyTransaction(const CBlockIndexEntry* pindex, const CTransaction& tx) {
        const uint256 hashTx = tx.GetId();
        const std::string strTx = hashTx.ToHex();
        CTxIndexEntry txindex;
        // A transaction without an index record is no fault here: the checks of its position and
        // spenders are skipped, while those of its inputs below still run.
        if (txdb.ReadTxIndex(hashTx, txindex)) {
            // At levels 2 and 3 and above the same test applies, but level 2 reads the transaction
            // just when its record names another block. A different position alone is no fault; it
            // becomes one when the transaction there can't be read or has another id. A wrong
            // offset within the right block passes level 2 and is caught at level 3.
            if (nCheckLevel > 2 || pindex->nFile != txindex.pos.nFile ||
                pindex->nBlockPos != txindex.pos.nBlockPos) {
                CTransaction txFound;
                if (!ReadTransactionFromDisk(txFound, txindex.pos)) {
                    DebugPrintf("LoadBlockIndex() : *** cannot read mislocated transaction %s\n",
                                strTx.c_str());
                    Fork(pindex);
                } else if (txFound.GetId() != hashTx) {
                    DebugPrintf("LoadBlockIndex(): *** invalid tx position for %s\n", strTx.c_str());
                    Fork(pindex);
                }
            }
            if (nCheckLevel > 3) {
                for (unsigned int nOutput = 0; nOutput < txindex.vSpent.size(); nOutput++) {
                    const CDiskTxPos& posSpent = txindex.vSpent[nOutput];
                    // A null position marks an output that isn't spent, so there is nothing to
                    // look up.
                    if (posSpent.IsNull()) continue;
                    // A spender sits in the same block or a higher one, and those are already in
                    // the map. With the tip at 45, the map holds blocks 45 to 20 when block 20 is
                    // checked, so a spend in block 31 is found.
                    if (!mapBlockPos.count({posSpent.nFile, posSpent.nBlockPos})) {
                        DebugPrintf("LoadBlockIndex(): *** found bad spend at %d, hashBlock=%s, hashTx=%s\n",
                                    pindex->nChainHeight, pindex->GetBlockHash().ToHex().c_str(),
                                    strTx.c_str());
                        Fork(pindex);
                    }
                    if (nCheckLevel > 5) VerifySpender(pindex, hashTx, nOutput, posSpent);
                }
            }
        }
        if (nCheckLevel > 4) {
            for (const CTxIn& txin : tx.vin) {
                CTxIndexEntry txindexPrev;
                if (!txdb.ReadTxIndex(txin.prevout.hash, txindexPrev)) continue;
                // The size is tested first because it guards the indexing: output number 2 of a
                // transaction with two slots is out of range and counts as unspent.
                if (txin.prevout.n >= txindexPrev.vSpent.size() ||
                    txindexPrev.vSpent[txin.prevout.n].IsNull()) {
                    DebugPrintf("LoadBlockIndex(): *** found unspent prevout %s:%i in %s\n",
                                txin.prevout.hash.ToHex().c_str(), static_cast<int>(txin.prevout.n),
                                strTx.c_str());
                    Fork(pindex);
                }
            }
        }
    }

    // The fault is charged to the block that holds the spent output, not to the spender's block,
    // so the chain moves back below the former: a wrong spender recorded for a coinbase of block
    // 12 leads back to block 11.
    void VerifySpender(const CBlockIndexEntry* pindex, const uint256& hashTx, unsigned int nOutput,
                       const CDiskTxPos& posSpent) {
        // Each message must take a string and then an integer, since one DebugPrintf call below
        // supplies the arguments for whichever is chosen.
        const char* pszFault = nullptr;
        CTransaction txSpend;
        if (!ReadTransactionFromDisk(txSpend, posSpent)) {
            pszFault = "LoadBlockIndex(): *** cannot read spending transaction of %s:%i from disk\n";
        } else if (!CheckTransaction(txSpend)) {
            pszFault = "LoadBlockIndex(): *** spending transaction of %s:%i is invalid\n";
        } else {
            // Hash and output number must both match: spending another output of the same
            // transaction doesn't count.
            const COutPoint prevout(hashTx, nOutput);
            const bool fSpends = std::any_of(txSpend.vin.begin(), txSpend.vin.end(),
                                             [&](const CTxIn& txin) { return txin.prevout == prevout; });
            if (!fSpends)
                pszFault = "LoadBlockIndex(): *** spending transaction of %s:%i does not spend it\n";
        }
        if (pszFault) {
            DebugPrintf(pszFault, hashTx.ToHex().c_str(), static_cast<int>(nOutput));
            Fork(pindex);
        }
    }
};

}  // namespace

CBlockIndexEntry* FindOrInsertBlockIndex(const uint256& hash) {
    // The zero hash stands for "no such block", so a record without a parent or successor gets a
    // null link instead of an empty entry.
    if (hash == uint256()) return nullptr;
    const auto it = mapBlockIndex.find(hash);
    if (it != mapBlockIndex.end()) return it->second;
    // Entries live for the whole run: mapBlockIndex owns them.
    CBlockIndexEntry* pindexNew = new CBlockIndexEntry();
    // Points at the map's own key rather than at the argument, which may belong to a record that
    // is soon gone. Erasing the element would leave the pointer dangling.
    pindexNew->pBlockHash = &mapBlockIndex.emplace(hash, pindexNew).first->first;
    return pindexNew;
}

// Records come in the order of their keys, not by height, so a child may be read before its
// parent. FindOrInsertBlockIndex then makes the parent's entry early, and the parent's own record
// fills in that same entry later; links set in between stay valid.
bool CTxDB::LoadBlockIndexGuts() {
    Dbc* pcursor = OpenCursor();
    if (!pcursor) return FailLoad("blkindex.dat", "no cursor opens on it");
    // Built before the loop, so that each return and break below closes the cursor.
    const CCursorCloser closer(pcursor);

    int nRecords = 0;
    // DB_SET_RANGE goes to the first key not below the one given. The reads after it use DB_NEXT,
    // which needs no key, so ssKey is filled for the first read alone.
    unsigned int nFlags = DB_SET_RANGE;
    for (;;) {
        // Loaded once into a local, so the null test and the call use the same pointer even if the
        // hook is replaced in between.
        if (const BlockIndexRecordHook pfnHook = pfnRecordHook.load()) pfnHook(nRecords, false);
        // Checked before each read: a walk that ends here has not read the whole index.
        if (fStopRequested) return FailLoad("blkindex.dat", "a stop was requested while it was read");
        CDataStream ssKey(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        if (nFlags == DB_SET_RANGE) ssKey << std::make_pair(std::string("blockindex"), uint256());
        CDataStream ssValue(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        const int nRet = ReadCursorRecord(pcursor, ssKey, ssValue, nFlags);
        nFlags = DB_NEXT;
        // The end of the database is a normal end of the walk, also when it comes at the first
        // read.
        if (nRet == DB_NOTFOUND) break;
        if (nRet != 0) return FailLoad("blkindex.dat", FormatString("database error %d while it was read", nRet));

        try {
            std::string strType;
            ssKey >> strType;
            if (strType != "blockindex") break;
            CBlockIndexRecord record;
            ssValue >> record;

            const uint256 hash = record.GetBlockHash();
            CBlockIndexEntry* pindexNew = FindOrInsertBlockIndex(hash);
            pindexNew->pprev = FindOrInsertBlockIndex(record.hashPrev);
            pindexNew->pnextMain = FindOrInsertBlockIndex(record.hashNext);
            pindexNew->nFile = record.nFile;
            pindexNew->nBlockPos = record.nBlockPos;
            pindexNew->nChainHeight = record.nChainHeight;
            pindexNew->nVersion = record.nVersion;
            pindexNew->hashMerkleRoot = record.hashMerkleRoot;
            pindexNew->nTime = record.nTime;
            pindexNew->nBits = record.nBits;
            pindexNew->nNonce = record.nNonce;
            nRecords++;

            // Set once; a pointer that is already there is kept.
            if (pindexGenesis == nullptr && hash == hashGenesisBlock) pindexGenesis = pindexNew;
        } catch (const std::exception&) {
            // nRecords is raised after a record has been taken over, so the failing one is the
            // next: after two good records the message names record 3.
            FailLoad("blkindex.dat", FormatString("record %d does not decode", nRecords + 1));
            return LogError("%s() : deserialize error", "bool CTxDB::LoadBlockIndexGuts()");
        }
    }
    if (const BlockIndexRecordHook pfnHook = pfnRecordHook.load()) pfnHook(nRecords, true);
    // The breaks above leave the loop without another look at the flag, so a stop that came during
    // the last read, or from the hook just called, is caught here.
    if (fStopRequested) return FailLoad("blkindex.dat", "a stop was requested while it was read");

    // A record that is missing or was read wrong leaves its block's children linked to an empty
    // entry (no record has block file 0), or at a height that doesn't follow their parent's.
    for (const auto& [hash, pindex] : mapBlockIndex) {
        const CBlockIndexEntry* pindexPrev = pindex->pprev;
        // Passes over blocks without a parent link and entries that had no record of their own. An
        // empty entry made for a successor hash is therefore accepted; it is a fault just when
        // some block names it as parent.
        if (!pindexPrev || pindex->nFile == 0) continue;
        if (pindexPrev->nFile == 0)
            return FailLoad("blkindex.dat", "the record of block " + pindexPrev->GetBlockHash().ToHex() + " is missing");
        // A parent at height 2 requires 3 here; a stored 7 fails. The pass by height in
        // LoadBlockIndex relies on this, as it needs each parent sorted before its children.
        if (pindex->nChainHeight != pindexPrev->nChainHeight + 1)
            return FailLoad("blkindex.dat", "the record of block " + hash.ToHex() +
                                                " has a height its parent's doesn't lead to");
    }
    return true;
}

std::string GetBlockIndexLoadFailedFile() { return strLoadFailedFile; }

std::string GetBlockIndexLoadFailedReason() { return strLoadFailedReason; }

bool FailBlockIndexLoad(const std::string& strFile, const std::string& strReason) {
    return FailLoad(strFile, strReason);
}

void SetBlockIndexRecordHook(BlockIndexRecordHook pfnHook) { pfnRecordHook = pfnHook; }

bool CTxDB::LoadBlockIndex() {
    LOCK(cs_main);
    strLoadFailedFile = "blkindex.dat";
    strLoadFailedReason.clear();
    if (!LoadBlockIndexGuts()) return false;

    // Parents before children: one pass by height instead of a recursion as deep as the chain.
    std::vector<std::pair<int, CBlockIndexEntry*>> vSortedByHeight;
    vSortedByHeight.reserve(mapBlockIndex.size());
    for (const auto& [hash, pindex] : mapBlockIndex)
        vSortedByHeight.emplace_back(pindex->nChainHeight, pindex);
    // Equal heights, as on side branches, are ordered by address. std::less is used because the
    // built-in comparison promises no order for pointers to unrelated objects.
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return std::less<const CBlockIndexEntry*>()(a.second, b.second);
    });
    // A parent's sum must be final before it is added to: a parent total of 10 and own work of 2
    // give 12.
    for (const auto& [nHeight, pindex] : vSortedByHeight)
        pindex->bnTotalWork = (pindex->pprev ? pindex->pprev->bnTotalWork : CBigNum(0)) + pindex->GetWork();

    if (!ReadHashBestChain(hashBestChain)) {
        // Only an index without a record may lack one (a walk reads into the map nothing else).
        if (mapBlockIndex.empty()) return true;
        FailLoad("blkindex.dat", "it holds blocks but no best chain");
        return LogError("CTxDB::LoadBlockIndex() : hashBestChain not loaded");
    }
    const auto itBest = mapBlockIndex.find(hashBestChain);
    if (itBest == mapBlockIndex.end()) {
        FailLoad("blkindex.dat", "its best block has no record");
        return LogError("CTxDB::LoadBlockIndex() : hashBestChain not found in the block index");
    }
    // The tip, height and work come from the same entry and must stay in step; the work is valid
    // because the pass above has finished.
    pindexTip = itBest->second;
    nBestHeight = pindexTip->nChainHeight;
    bnBestValidWork = pindexTip->bnTotalWork;
    DebugPrintf("LoadBlockIndex(): hashBestChain=%s  height=%d  date=%s\n",
                HashPrefix(hashBestChain, 20).c_str(), nBestHeight,
                FormatUtcTime("%x %H:%M:%S", pindexTip->nTime).c_str());

    CBigNum bnStoredInvalidWork;
    // Read into a local first, so a missing record leaves bnBestInvalidWork as it was and doesn't
    // fail the load.
    if (ReadBestInvalidWork(bnStoredInvalidWork)) bnBestInvalidWork = bnStoredInvalidWork;

    const int nCheckLevel = GetIntOptionClamped("-checklevel", 1);
    int nCheckDepth = GetIntOptionClamped("-checkblocks", 2500);
    if (nCheckDepth == 0) nCheckDepth = nCheckAllBlocks;
    // With the tip at 45 the default of 2500 becomes 45, the lower bound 0, and the walk ends at
    // the genesis block for want of a parent. A negative depth passes through: -5 puts the bound
    // at 50, above the tip, and no block is verified.
    if (nCheckDepth > nBestHeight) nCheckDepth = nBestHeight;
    DebugPrintf("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    CBlockVerifier verifier(*this, nCheckLevel);
    // Compared in 64 bits: a negative depth must not wrap the lower bound.
    const int64_t nLowestHeight = static_cast<int64_t>(nBestHeight) - nCheckDepth;
    for (CBlockIndexEntry* pindex = pindexTip; pindex && pindex->pprev; pindex = pindex->pprev) {
        if (fStopRequested) return FailLoad("blkindex.dat", "a stop was requested while its blocks were verified");
        if (pindex->nChainHeight < nLowestHeight) break;
        if (!verifier.Verify(pindex)) return false;
    }

    CBlockIndexEntry* pindexFork = verifier.pindexFork;
    if (pindexFork && !fStopRequested) {
        DebugPrintf("LoadBlockIndex() : *** moving best chain pointer back to block %d\n",
                    pindexFork->nChainHeight);
        CBlock block;
        // The fork block may lie just below the verified range and not have been read yet, so this
        // read can fail even though the walk succeeded.
        if (!block.ReadFromDisk(pindexFork)) {
            FailUnreadableBlock(pindexFork);
            return LogError("LoadBlockIndex() : block.ReadFromDisk failed");
        }
        CTxDB txdbWrite("r+");
        if (!block.SetBestChain(txdbWrite, pindexFork)) {
            // The failed checks were of a block's content, which its block file holds.
            const CBlockIndexEntry* pindexBad = verifier.pindexBad;
            FailLoad(FormatString("blk%04u.dat", pindexBad->nFile),
                     FormatString("block %d stored there is damaged, and the best chain could not be moved back below it",
                                  pindexBad->nChainHeight));
            return LogError("LoadBlockIndex() : moving best chain pointer back failed");
        }
    }
    return true;
}
