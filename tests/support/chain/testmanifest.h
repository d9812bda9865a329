#pragma once
// Used by the chain, net, rpc and wallet tests, the benchmarks and the fuzz targets: the manifests
// of the committed test chains (tests/data/chains, written by tools/mkchain and tools/mkswitch:
// manifest.txt, switch-manifest.txt and mature-manifest.txt). Each line is one of
//     block FILE POS HEIGHT HASH PREVHASH KIND [NAME]
//     key NAME SECRET PUBKEY
//     tx NAME ID BLOCKHASH
// NAME of a block is the reason an invalid block is invalid, or the name of a switch block.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/uint256.h"

namespace testmanifest {

// tests/data/chains, found from this header's own place in tests/support/chain.
inline const boost::filesystem::path pathChains =
    boost::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "chains";

struct CBlockLine {
    std::string strFile;
    uint32_t nPos = 0;
    int nHeight = 0;
    uint256 hash;
    uint256 hashPrev;
    std::string strKind;  // main, branch, invalid, switch, mainnet, bench, mature
    std::string strName;
};

struct CKeyLine {
    std::string strName;
    std::string strSecret;
    std::string strPubKey;
};

struct CManifest {
    std::vector<CBlockLine> vBlocks;
    std::vector<CKeyLine> vKeys;
    std::map<std::string, std::pair<uint256, uint256>> mapTx;  // name -> (id, block hash)

    // Adds the lines of one manifest file; false when it can't be read.
    bool Load(const std::string& strManifest) {
        std::ifstream in((pathChains / strManifest).string());
        if (!in) return false;
        std::string strLine;
        while (std::getline(in, strLine)) {
            std::istringstream ss(strLine);
            std::string strType;
            ss >> strType;
            if (strType == "block") {
                CBlockLine line;
                std::string strHash, strPrev;
                ss >> line.strFile >> line.nPos >> line.nHeight >> strHash >> strPrev >> line.strKind >> line.strName;
                line.hash = uint256::FromHex(strHash);
                line.hashPrev = uint256::FromHex(strPrev);
                vBlocks.push_back(std::move(line));
            } else if (strType == "key") {
                CKeyLine line;
                ss >> line.strName >> line.strSecret >> line.strPubKey;
                vKeys.push_back(std::move(line));
            } else if (strType == "tx") {
                std::string strName, strId, strBlock;
                ss >> strName >> strId >> strBlock;
                mapTx[strName] = {uint256::FromHex(strId), uint256::FromHex(strBlock)};
            }
        }
        return true;
    }
    bool LoadAll() { return Load("manifest.txt") && Load("switch-manifest.txt") && Load("mature-manifest.txt"); }
};

}  // namespace testmanifest
