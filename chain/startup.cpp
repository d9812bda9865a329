#include "chain/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/genesis.h"
#include "chain/loadindex.h"
#include "chain/params.h"
#include "chain/txdb.h"
#include "chain/walletiface.h"
#include "core/datadir.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/serialize.h"
#include "core/streams.h"
#include "core/uint256.h"
#include "keys/transaction.h"
#include "storage/db.h"
#include "storage/dbfilecheck.h"

namespace {

[[noreturn]] void FailGenesisMerkleRoot() {
    const std::string strMessage = FormatString(
        "Assertion failed: block.hashMerkleRoot == uint256(\"%s\"), file main\n", pszGenesisMerkleRoot);
    DebugPrintf("%s", strMessage.c_str());
    std::fputs(strMessage.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

// A first start killed between making blkindex.dat and indexing its genesis block leaves an
// index without a record and block files holding at most (a start of) that block: no chain is
// lost by starting it again. Reports where a whole genesis block already stands, so that it is
// indexed there instead of appended a second time.
bool BlockFilesHoldNoChain(const CBlock& genesis, uint32_t& nFileRet, uint32_t& nBlockPosRet) {
    nFileRet = 0;
    nBlockPosRet = 0;
    // Anything but a plain "not there", an unreadable folder among them, counts as a chain.
    const auto absent = [](const boost::filesystem::path& path) {
        boost::system::error_code ec;
        return boost::filesystem::status(path, ec).type() == boost::filesystem::file_not_found;
    };
    const boost::filesystem::path folder = GetDataFolder();
    if (!absent(folder / "blk0002.dat")) return false;
    const boost::filesystem::path path = folder / "blk0001.dat";
    if (absent(path)) return true;

    const size_t nBlockSize = GetSerializedSize(genesis, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CDataStream record(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    record << pchMessageStart << static_cast<uint32_t>(nBlockSize) << genesis;
    std::FILE* file = OpenBlockFile(1, 0, "rb");
    if (file == nullptr) return false;
    std::vector<char> vchFile(record.size() + 1);
    const size_t nRead = std::fread(vchFile.data(), 1, vchFile.size(), file);
    const bool fError = std::ferror(file) != 0;
    std::fclose(file);
    if (fError || nRead > record.size() || !std::equal(vchFile.begin(), vchFile.begin() + nRead, record.begin()))
        return false;
    if (nRead == record.size()) {
        nFileRet = 1;
        nBlockPosRet = static_cast<uint32_t>(record.size() - nBlockSize);
        return true;
    }
    // A genesis block cut short by the kill: appending after it would leave it in the file.
    boost::system::error_code ec;
    boost::filesystem::resize_file(path, 0, ec);
    return !ec;
}

}  // namespace

bool LoadBlockIndex(bool fAllowNew) {
    LOCK(cs_main);
    if (fTestNet) SelectNetworkParams(true);

    // Only a file that wasn't there makes a new chain: one that holds nothing readable holds a
    // chain this start could not read, and a new genesis block would replace it for good.
    const bool fNewIndex = !DatabaseFileNameTaken((GetDataFolder(true) / "blkindex.dat").string());
    if (!fNewIndex) {
        const std::string strReason = CDB::CheckFileStructure("blkindex.dat");
        if (!strReason.empty()) return FailBlockIndexLoad("blkindex.dat", "the file " + strReason);
    }
    {
        // A new file holds nothing to load, and a stop requested meanwhile must not leave it
        // without the genesis block a clean first start writes. Without 'c' the library can't
        // make an empty database in a file whose own it can't find.
        CTxDB txdb(fNewIndex ? "cr" : "r+");
        if (!fNewIndex && !txdb.LoadBlockIndex()) {
            txdb.Close();
            return false;
        }
        txdb.Close();
    }

    if (!mapBlockIndex.empty()) return true;

    // Each network has a genesis block of its own, so the test network's chain starts on an
    // indexed block with the test network's genesis hash.
    CBlock block = CreateGenesisBlock(fTestNet);
    block.hashMerkleRoot = block.ComputeMerkleTree();
    uint32_t nFile = 0;
    uint32_t nBlockPos = 0;
    if (!fNewIndex && !BlockFilesHoldNoChain(block, nFile, nBlockPos))
        return FailBlockIndexLoad("blkindex.dat", "the file holds no block index");
    if (!fAllowNew) return false;

    DebugPrintf("block.GetHash() = %s\n", block.GetHash().ToHex().c_str());
    DebugPrintf("hashGenesisBlock = %s\n", hashGenesisBlock.ToHex().c_str());
    DebugPrintf("block.hashMerkleRoot = %s\n", block.hashMerkleRoot.ToHex().c_str());
    if (block.hashMerkleRoot != uint256::FromHex(pszGenesisMerkleRoot)) FailGenesisMerkleRoot();

    if (nFile == 0 && !block.WriteToDisk(nFile, nBlockPos))
        return LogError("LoadBlockIndex() : writing genesis block to disk failed");
    if (!block.AddToBlockIndex(nFile, nBlockPos))
        return LogError("LoadBlockIndex() : genesis block not accepted");
    return true;
}

void LogBlockTree() {
    // Without a genesis entry there is no tree to start from.
    if (pindexGenesis == nullptr) return;
    std::map<const CBlockIndexEntry*, std::vector<const CBlockIndexEntry*>> mapNext;
    for (const auto& [hash, pindex] : mapBlockIndex) mapNext[pindex->pprev].push_back(pindex);

    std::vector<std::pair<int, const CBlockIndexEntry*>> vStack{{0, pindexGenesis}};
    int nPrevCol = 0;
    while (!vStack.empty()) {
        const auto [nCol, pindex] = vStack.back();
        vStack.pop_back();
        // Read first, so that a read's own error line stands apart from the tree's lines.
        CBlock block;
        const bool fRead = block.ReadFromDisk(pindex);

        if (nCol > nPrevCol) {
            for (int i = 0; i < nCol - 1; i++) DebugPrintf("| ");
            DebugPrintf("|\\\n");
        } else if (nCol < nPrevCol) {
            for (int i = 0; i < nCol; i++) DebugPrintf("| ");
            DebugPrintf("|\n");
        }
        nPrevCol = nCol;

        for (int i = 0; i < nCol; i++) DebugPrintf("| ");

        if (!fRead) {
            // An empty block here would pass for a real one with no transactions.
            DebugPrintf("%d (%u,%u) %s  ERROR: block can't be read\n", pindex->nChainHeight, pindex->nFile,
                        pindex->nBlockPos, HashPrefix(pindex->GetBlockHash(), 20).c_str());
        } else {
            DebugPrintf("%d (%u,%u) %s  %s  tx %d", pindex->nChainHeight, pindex->nFile, pindex->nBlockPos,
                        HashPrefix(block.GetHash(), 20).c_str(),
                        FormatUtcTime("%x %H:%M:%S", block.nTime).c_str(), static_cast<int>(block.vtx.size()));
            if (setpwalletRegistered.empty())
                DebugPrintf("\n");
            else
                PrintWalletsForBlock(block);
        }

        // The best-chain child first, so that it is popped last and stays in this column.
        std::vector<const CBlockIndexEntry*>& vNext = mapNext[pindex];
        for (size_t i = 0; i < vNext.size(); i++) {
            if (vNext[i]->pnextMain) {
                std::swap(vNext[0], vNext[i]);
                break;
            }
        }
        for (size_t i = 0; i < vNext.size(); i++) vStack.emplace_back(nCol + static_cast<int>(i), vNext[i]);
    }
}

void CBlock::Print() const {
    DebugPrintf(
        "CBlock(hash=%s, PoW=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, "
        "nNonce=%u, "
        "vtx=%d)\n",
        HashPrefix(GetHash(), 20).c_str(), HashPrefix(GetProofHash(), 20).c_str(), nVersion,
        HashPrefix(hashPrevBlock, 20).c_str(), HashPrefix(hashMerkleRoot, 10).c_str(), nTime, nBits, nNonce,
        static_cast<int>(vtx.size()));
    for (const CTransaction& tx : vtx) {
        DebugPrintf("  ");
        DebugPrintf("%s", tx.ToString().c_str());
    }
    DebugPrintf("  vMerkleTree: ");
    for (const uint256& hash : vMerkleTree) DebugPrintf("%s ", HashPrefix(hash, 10).c_str());
    DebugPrintf("\n");
}
