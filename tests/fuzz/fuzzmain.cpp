// The entry points libFuzzer calls, for the one target named by TARMELON_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz.h"

namespace {
const CFuzzTarget* ptarget = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ptarget = FindFuzzTarget(TARMELON_FUZZ_TARGET);
    if (!ptarget) {
        std::fprintf(stderr, "no fuzz target %s\n", TARMELON_FUZZ_TARGET);
        std::abort();
    }
    UseFuzzDataDir(false);
    if (ptarget->fnInit) ptarget->fnInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    ptarget->fnTest(FuzzBytes(pData, nSize));
    return 0;
}
