#pragma once
// Memory for secret material: page-locked while in use (kept out of swap and core dumps) and
// overwritten with zeros before it is released. Every container holding a private key, a
// master key, a decrypted secret or a passphrase is one of the types below.

#include "keys/lockedpages.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Allocator whose blocks are locked on allocation and wiped, unlocked and freed on release.
// Stateless: all instances are interchangeable.
template <typename T>
struct locked_allocator {
    using value_type = T;

    locked_allocator() noexcept = default;
    template <typename U>
    locked_allocator(const locked_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        CLockedPageManager::Instance().LockRange(p, n * sizeof(T));
        return p;
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (p == nullptr) return;
        MemoryCleanse(p, n * sizeof(T));
        CLockedPageManager::Instance().UnlockRange(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const locked_allocator<U>&) const noexcept { return true; }
};

// The master key in use, and plaintext secrets being encrypted or just decrypted.
using CLockedBytes = std::vector<unsigned char, locked_allocator<unsigned char>>;
// A 32-byte private scalar, big-endian.
using CKeySecret = std::vector<unsigned char, locked_allocator<unsigned char>>;
// A DER-encoded private key.
using CPrivKey = std::vector<unsigned char, locked_allocator<unsigned char>>;

// A passphrase. Unlike a plain string on locked_allocator, its characters never sit in the
// string object's own short-string buffer (which would be neither locked nor wiped): every
// constructor reserves heap storage first, and moves are copies, so no instance falls back to
// the short buffer.
class CLockedString : public std::basic_string<char, std::char_traits<char>, locked_allocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, locked_allocator<char>>;

    CLockedString() { reserve(MIN_CAPACITY); }
    CLockedString(const char* psz) : CLockedString() { append(psz); }
    CLockedString(const char* p, std::size_t n) : CLockedString() { append(p, n); }
    explicit CLockedString(std::string_view sv) : CLockedString() { append(sv.data(), sv.size()); }
    CLockedString(const Base& str) : CLockedString() { append(str); }
    CLockedString(const CLockedString& str) : CLockedString() { append(str); }

    CLockedString& operator=(const CLockedString& str) {
        if (this != &str) {
            clear();
            append(str);
        }
        return *this;
    }
    CLockedString& operator=(const char* psz) {
        clear();
        append(psz);
        return *this;
    }

private:
    // Above the 15 characters of the library's short-string buffer.
    static constexpr std::size_t MIN_CAPACITY = 32;
};
