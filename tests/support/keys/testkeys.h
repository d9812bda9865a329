#pragma once
// Used by the keys tests: a freshly made key.

#include "keys/key.h"

namespace testkeys {

inline CKey NewKey(bool fCompressed) {
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

}  // namespace testkeys
