#pragma once
// The frame of the fuzz targets (libFuzzer): each source registers its targets by name with
// FUZZ_TARGET, and each executable runs the one target it was built for (fuzzmain.cpp). A target
// meets any input without crashing; a broken invariant is reported by FUZZ_CHECK, which aborts
// so that libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "core/serialize.h"
#include "core/streams.h"

using FuzzBytes = std::span<const uint8_t>;

struct CFuzzTarget {
    void (*fnInit)();  // once, before the first input; may be null
    void (*fnTest)(FuzzBytes vData);
};

// Adds a target under pszName (called from static initialisers). Always true.
bool RegisterFuzzTarget(const char* pszName, CFuzzTarget target);
// The target registered under pszName; null when there is none.
const CFuzzTarget* FindFuzzTarget(const std::string& strName);

#define FUZZ_TARGET_INIT(name, init)                                                             \
    static void FuzzTest_##name(FuzzBytes vData);                                                \
    [[maybe_unused]] static const bool fRegistered_##name = RegisterFuzzTarget(#name, {init, FuzzTest_##name}); \
    static void FuzzTest_##name([[maybe_unused]] FuzzBytes vData)
#define FUZZ_TARGET(name) FUZZ_TARGET_INIT(name, nullptr)

[[noreturn]] void FuzzFailure(const char* pszExpr, const char* pszFile, int nLine);
#define FUZZ_CHECK(expr) ((expr) ? static_cast<void>(0) : FuzzFailure(#expr, __FILE__, __LINE__))

// The input as text (bytes kept, zero bytes included).
inline std::string FuzzText(FuzzBytes vData) { return std::string(vData.begin(), vData.end()); }

// Points "-datadir" at a fresh temporary folder, removed when the process exits normally, on the
// test network when fTestNetwork; the debug log of its network folder goes to /dev/null, so a
// long run doesn't fill the disk. Done on the main network before every target's own set-up,
// so nothing a target logs reaches a real data directory.
void UseFuzzDataDir(bool fTestNetwork);

// Unserializes a T from the input. Where that succeeds, serializing it again must give a form
// that reads back completely to a value that serializes to the same bytes, and with fNoLonger
// a form no longer than what was read (longer compact sizes are accepted, the shortest
// written). The value read back is returned through pRet, if given. False when the input
// doesn't decode (a stream failure).
template <typename T>
bool CheckReserialize(FuzzBytes vData, int nSerialType, int nSerialVersion, T* pRet = nullptr,
                      bool fNoLonger = true) {
    CDataStream ss(vData, nSerialType, nSerialVersion);
    T value;
    try {
        ss >> value;
    } catch (const stream_failure&) {
        return false;
    }
    const size_t nRead = vData.size() - ss.size();
    CDataStream ssOut(nSerialType, nSerialVersion);
    ssOut << value;
    FUZZ_CHECK(!fNoLonger || ssOut.size() <= nRead);
    const std::string strOut = ssOut.str();
    CDataStream ssBack(strOut, nSerialType, nSerialVersion);
    T valueBack;
    ssBack >> valueBack;
    FUZZ_CHECK(ssBack.empty());
    CDataStream ssAgain(nSerialType, nSerialVersion);
    ssAgain << valueBack;
    FUZZ_CHECK(ssAgain.str() == strOut);
    if (pRet) *pRet = std::move(valueBack);
    return true;
}
