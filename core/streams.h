#pragma once
// The two serialization streams: CDataStream, a growable byte buffer with a read position, and
// CAutoFile, the same interface over an owned C file handle. Failures are stream_failure
// (a std::ios_base::failure) through a state word and a throw mask modelled on the standard
// streams: under the default mask (bad and fail) every short read throws. No locking inside;
// a stream belongs to one thread at a time (a peer's queues are guarded by that peer's locks).

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "core/cleanse.h"
#include "core/serialize.h"

// Allocator whose blocks are overwritten with zeros before they are released, also when a
// vector moves to a larger block. No page locking: that is only for secrets. Base does the
// actual allocation.
template <typename T, typename Base = std::allocator<T>>
class zero_after_free_allocator : private Base {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = zero_after_free_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };

    zero_after_free_allocator() noexcept = default;
    template <typename U, typename B>
    zero_after_free_allocator(const zero_after_free_allocator<U, B>&) noexcept {}

    T* allocate(size_t n) { return std::allocator_traits<Base>::allocate(*this, n); }
    void deallocate(T* p, size_t n) noexcept {
        MemoryCleanse(p, n * sizeof(T));
        std::allocator_traits<Base>::deallocate(*this, p, n);
    }
    template <typename U, typename B>
    bool operator==(const zero_after_free_allocator<U, B>&) const noexcept {
        return true;
    }
};

// Stream-state bits, the values of the standard streams.
enum : uint16_t {
    STREAM_BAD = 1,
    STREAM_EOF = 2,
    STREAM_FAIL = 4,
};

// State word and throw mask shared by both streams.
class CStreamState {
public:
    uint16_t GetStateBits() const { return nStateBits; }
    void ClearStateBits() { nStateBits = 0; }
    bool good() const { return nStateBits == 0; }
    bool eof() const { return (nStateBits & STREAM_EOF) != 0; }
    bool fail() const { return (nStateBits & (STREAM_FAIL | STREAM_BAD)) != 0; }
    bool bad() const { return (nStateBits & STREAM_BAD) != 0; }

    uint16_t GetThrowMask() const { return nThrowMask; }
    // Only the bits set afterwards throw; returns the previous mask.
    uint16_t SetThrowMask(uint16_t nMask) {
        const uint16_t nOld = nThrowMask;
        nThrowMask = nMask & (STREAM_BAD | STREAM_EOF | STREAM_FAIL);
        return nOld;
    }

protected:
    // Adds the bits; throws pszMessage when a bit of the mask is now set.
    void SetStateBits(uint16_t nBits, const char* pszMessage) {
        nStateBits |= nBits;
        if (nStateBits & nThrowMask) ThrowStreamFailure(pszMessage);
    }

    uint16_t nStateBits = 0;
    uint16_t nThrowMask = STREAM_BAD | STREAM_FAIL;
};

// In-memory serialization stream. The unread data is the buffer from the read position to its
// end; size(), empty(), begin(), end(), data() and operator[] speak of that part only. The
// buffer empties itself (keeping its capacity) whenever a read or skip reaches its end exactly,
// so a queue read as fast as it is filled never grows.
class CDataStream : public CStreamState {
public:
    using vector_type = std::vector<char, zero_after_free_allocator<char>>;
    using iterator = vector_type::iterator;
    using const_iterator = vector_type::const_iterator;
    using value_type = char;
    using size_type = size_t;

    // The consumed bytes erase() lets stand before it drops them: moving the unread rest costs
    // at most as much as the bytes consumed since the last drop.
    static constexpr size_t COMPACT_MIN_CONSUMED = 64 * 1024;

    CDataStream(int nSerialTypeIn, int nSerialVersionIn)
        : nSerialType(nSerialTypeIn), nSerialVersion(nSerialVersionIn) {}
    // A copy of the bytes of any contiguous range of byte-sized elements.
    template <typename R>
        requires std::ranges::contiguous_range<R> && (sizeof(std::ranges::range_value_t<R>) == 1)
    CDataStream(const R& range, int nSerialTypeIn, int nSerialVersionIn)
        : CDataStream(reinterpret_cast<const char*>(std::ranges::data(range)),
                      reinterpret_cast<const char*>(std::ranges::data(range)) + std::ranges::size(range),
                      nSerialTypeIn, nSerialVersionIn) {}
    CDataStream(const char* pbegin, const char* pend, int nSerialTypeIn, int nSerialVersionIn)
        : vchBuffer(pbegin, pend), nSerialType(nSerialTypeIn), nSerialVersion(nSerialVersionIn) {}

    int GetSerialType() const { return nSerialType; }
    void SetSerialType(int n) { nSerialType = n; }
    int GetSerialVersion() const { return nSerialVersion; }
    void SetSerialVersion(int n) { nSerialVersion = n; }

    size_t size() const { return vchBuffer.size() - nReadOffset; }
    bool empty() const { return vchBuffer.size() == nReadOffset; }
    iterator begin() { return vchBuffer.begin() + static_cast<std::ptrdiff_t>(nReadOffset); }
    iterator end() { return vchBuffer.end(); }
    const_iterator begin() const { return vchBuffer.begin() + static_cast<std::ptrdiff_t>(nReadOffset); }
    const_iterator end() const { return vchBuffer.end(); }
    char* data() { return vchBuffer.data() + nReadOffset; }
    const char* data() const { return vchBuffer.data() + nReadOffset; }
    char& operator[](size_t i) { return vchBuffer[nReadOffset + i]; }
    const char& operator[](size_t i) const { return vchBuffer[nReadOffset + i]; }
    // The unread bytes as a text.
    std::string str() const { return std::string(data(), size()); }

    void reserve(size_t n) { vchBuffer.reserve(nReadOffset + n); }
    // The bytes of storage the buffer holds, consumed ones included.
    size_t capacity() const { return vchBuffer.capacity(); }
    // Cuts the unread data back to (or pads it with zeros up to) n bytes.
    void resize(size_t n, char c = 0) { vchBuffer.resize(nReadOffset + n, c); }
    // Drops everything, read or not.
    void clear() {
        vchBuffer.clear();
        nReadOffset = 0;
    }

    // Appends n bytes.
    void write(const char* pch, size_t n) {
        if (n == 0) return;
        const size_t nOld = vchBuffer.size();
        vchBuffer.resize(nOld + n);
        std::memcpy(vchBuffer.data() + nOld, pch, n);
    }

    // Takes n bytes from the read position. Past the end: the fail bit with
    // "CDataStream::read() : end of data" (throws under the default mask); when the mask lets
    // it pass, pch gets the remaining bytes followed by zeros and the stream is emptied.
    void read(char* pch, size_t n) {
        const size_t nLeft = vchBuffer.size() - nReadOffset;
        if (n < nLeft) {
            if (n != 0) std::memcpy(pch, vchBuffer.data() + nReadOffset, n);
            nReadOffset += n;
        } else if (n == nLeft) {
            if (n != 0) std::memcpy(pch, vchBuffer.data() + nReadOffset, n);
            clear();
        } else {
            ReadPastEnd(pch, n);
        }
    }

    // Skips n bytes; past the end: the fail bit with "CDataStream::ignore() : end of data".
    void ignore(size_t n) {
        const size_t nLeft = vchBuffer.size() - nReadOffset;
        if (n < nLeft) {
            nReadOffset += n;
            return;
        }
        if (n > nLeft) SetStateBits(STREAM_FAIL, "CDataStream::ignore() : end of data");
        clear();
    }

    // Inserts bytes before it. In front of the unread data they go into the already-read room
    // when it is large enough (no data moves).
    template <typename InputIt>
    void insert(iterator it, InputIt first, InputIt last) {
        const auto nDiff = std::distance(first, last);
        assert(nDiff >= 0 && "last - first >= 0");
        const size_t n = static_cast<size_t>(nDiff);
        if (it == begin() && n <= nReadOffset) {
            nReadOffset -= n;
            std::copy(first, last, vchBuffer.begin() + static_cast<std::ptrdiff_t>(nReadOffset));
            return;
        }
        vchBuffer.insert(it, first, last);
    }

    // Erasing from begin() moves the read position (or empties the buffer at its end). Once the
    // bytes before it are more than half the buffer and more than COMPACT_MIN_CONSUMED they are
    // dropped, so a queue that is read while it never empties holds about what is unread rather
    // than everything that ever passed through it.
    iterator erase(iterator first, iterator last) {
        if (first == begin()) {
            if (last == vchBuffer.end()) {
                clear();
                return vchBuffer.end();
            }
            nReadOffset = static_cast<size_t>(last - vchBuffer.begin());
            if (nReadOffset > COMPACT_MIN_CONSUMED && nReadOffset > vchBuffer.size() / 2) {
                DropConsumed();
                return vchBuffer.begin();
            }
            return last;
        }
        return vchBuffer.erase(first, last);
    }
    iterator erase(iterator it) { return erase(it, it + 1); }

    // Removes the bytes before the read position; the read position becomes 0.
    void DropConsumed() {
        vchBuffer.erase(vchBuffer.begin(), vchBuffer.begin() + static_cast<std::ptrdiff_t>(nReadOffset));
        nReadOffset = 0;
    }

    template <typename T>
    CDataStream& operator<<(const T& v) {
        SerializeTo(*this, v, nSerialType, nSerialVersion);
        return *this;
    }
    template <typename T>
    CDataStream& operator>>(T& v) {
        DeserializeFrom(*this, v, nSerialType, nSerialVersion);
        return *this;
    }

private:
    void ReadPastEnd(char* pch, size_t n);

    vector_type vchBuffer;
    size_t nReadOffset = 0;
    int nSerialType;
    int nSerialVersion;
};

// The stream interface over a C file handle that it owns and closes on destruction, unless the
// handle is null or one of the standard streams. Not copyable.
class CAutoFile : public CStreamState {
public:
    CAutoFile(FILE* fileIn, int nSerialTypeIn, int nSerialVersionIn)
        : file(fileIn), nSerialType(nSerialTypeIn), nSerialVersion(nSerialVersionIn) {}
    ~CAutoFile() { fclose(); }
    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    // Closes the handle now (unless it is a standard stream) and forgets it.
    void fclose();
    // Gives the handle up without closing it.
    FILE* release() {
        FILE* f = file;
        file = nullptr;
        return f;
    }
    FILE* Get() const { return file; }
    bool IsNull() const { return file == nullptr; }

    int GetSerialType() const { return nSerialType; }
    void SetSerialType(int n) { nSerialType = n; }
    int GetSerialVersion() const { return nSerialVersion; }
    void SetSerialVersion(int n) { nSerialVersion = n; }

    // A null handle always throws. A short read sets the fail bit with
    // "CAutoFile::read : end of file" or "CAutoFile::read : fread failed"; when the mask lets
    // it pass, pch keeps what was read and the rest of it is untouched.
    void read(char* pch, size_t n);
    // A null handle always throws; a short write sets the fail bit ("CAutoFile::write : write failed").
    void write(const char* pch, size_t n);

    template <typename T>
    CAutoFile& operator<<(const T& v) {
        if (file == nullptr) ThrowStreamFailure("CAutoFile::operator<< : file handle is NULL");
        SerializeTo(*this, v, nSerialType, nSerialVersion);
        return *this;
    }
    template <typename T>
    CAutoFile& operator>>(T& v) {
        if (file == nullptr) ThrowStreamFailure("CAutoFile::operator>> : file handle is NULL");
        DeserializeFrom(*this, v, nSerialType, nSerialVersion);
        return *this;
    }

private:
    FILE* file;
    int nSerialType;
    int nSerialVersion;
};
