#pragma once
// Where a payment goes: nowhere known, to a key (by the Hash160 of its encoded public key) or
// to a script (by the Hash160 of the redeem script's bytes). Destinations order by kind first
// (no destination, key ids, script ids), then as 160-bit numbers; two empty destinations are
// equivalent. Ordered maps and sets keyed by CDestination (the address book) rely on it.

#include "core/hash.h"
#include "core/uint256.h"
#include "keys/key.h"
#include "keys/script.h"

#include <compare>
#include <variant>

// No destination could be determined.
class CNoDestination {
public:
    friend constexpr bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend constexpr std::strong_ordering operator<=>(const CNoDestination&, const CNoDestination&) {
        return std::strong_ordering::equal;
    }
};

// Hash160 of a redeem script's bytes.
class CScriptID : public uint160 {
public:
    CScriptID() = default;
    explicit CScriptID(const uint160& in) : uint160(in) {}
    explicit CScriptID(const CScript& script) : uint160(Hash160(script)) {}
};

// Default-constructed as CNoDestination. The alternatives keep this order: it is the order of
// destinations of different kinds.
using CDestination = std::variant<CNoDestination, CKeyID, CScriptID>;

// The order of destinations: by kind, then by value.
struct CDestinationLess {
    bool operator()(const CDestination& a, const CDestination& b) const { return a < b; }
};
