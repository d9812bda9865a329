#pragma once
// For the keys' unit tests only.

#include "keys/key.h"

namespace testkeys {

inline CKey NewKey(bool fCompressed) {
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

}  // namespace testkeys
