#pragma once
// Reading back the block files the fixture tools wrote, for the tools that build on them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chain/block.h"
#include "core/streams.h"

namespace tools {

// Every entry of a block file in the node's entry format (start bytes, length, block), in order,
// into vBlocks; false when the file can't be opened.
inline bool ReadBlockFile(const std::string& strPath, std::vector<CBlock>& vBlocks) {
    vBlocks.clear();
    CAutoFile in(std::fopen(strPath.c_str(), "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    if (in.IsNull()) return false;
    for (;;) {
        unsigned char pchStart[4];
        if (std::fread(pchStart, 1, 4, in.Get()) != 4) break;
        uint32_t nSize = 0;
        in >> nSize;
        CBlock& block = vBlocks.emplace_back();
        in >> block;
    }
    return true;
}

}  // namespace tools
