#pragma once
// A script: the small program that locks a transaction output or unlocks it. A script is a
// byte string and nothing more: contiguous bytes, copyable, compared byte by byte, serialized
// like every byte vector (CompactSize length, then the bytes). Its contents need not be well
// formed.

#include "core/serialize.h"

#include <vector>

class CScript : public std::vector<unsigned char> {
public:
    CScript() = default;
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend) {}

    SERIALIZE_METHODS(CScript, obj, ser) { ser(AsBase<std::vector<unsigned char>>(obj)); }
};
