#pragma once
// The one binary serialization of the node: peer messages, database records, data files and
// hash inputs all go through SerializeTo / DeserializeFrom / GetSerializedSize.
//
// Encodings: integers little-endian at their full width (bool as one byte 0/1); uint256/uint160
// and byte arrays (unsigned char[N], std::array<unsigned char, N>) as their raw bytes; byte
// vectors and strings as CompactSize length + bytes; other vectors as CompactSize count +
// elements; a pair as first then second; a map or set as CompactSize count + entries in
// ascending order. Readers empty containers first and never allocate more than MAX_READ_AHEAD
// bytes ahead of the data that actually arrived, whatever length a hostile stream announces.
//
// A stream is any object with write(const char*, size_t) (and read(char*, size_t) to read);
// every serializer also receives the stream type flags and the version, unchanged down to the
// innermost field; only record types look at them.
//
// A record type lists its fields once; that one list writes, reads and counts its size:
//
//     class CDiskTxPos {
//     public:
//         uint32_t nFile = 0, nBlockPos = 0, nTxPos = 0;
//
//         SERIALIZE_METHODS(CDiskTxPos, obj, ser) { ser(obj.nFile, obj.nBlockPos, obj.nTxPos); }
//     };
//
// Inside the body `obj` is the object (const when writing or counting), `ser` takes fields in
// order and carries ser.nSerialType and ser.nSerialVersion (assignable: later fields see a new
// version). `SerAction::fRead` is a constant for steps that only make sense one way:
//
//     SERIALIZE_METHODS(CBlock, obj, ser) {
//         ser(obj.nVersion, obj.hashPrevBlock, ...);
//         if (!(ser.nSerialType & (SERIAL_HASH | SERIAL_HEADER_ONLY))) ser(obj.vtx);
//         else if constexpr (SerAction::fRead) obj.vtx.clear();
//     }
//
// A value that is written from and read into a local works both ways:
// `int nVersion = ser.nSerialVersion; ser(nVersion);`. Base-class fields: ser(AsBase<CBase>(obj)).
// Types with irregular layouts may instead define the member pair
// `template <typename Stream> void Serialize(Stream&, int nSerialType, int nSerialVersion) const`
// and `... void Unserialize(Stream&, int nSerialType, int nSerialVersion)`.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "integers are copied as raw bytes, which needs a little-endian host");

// Stream type flags (combinable).
enum : int {
    SERIAL_NETWORK = 1,            // peer messages
    SERIAL_DISK = 2,               // files and database records
    SERIAL_HASH = 4,               // input of a hash
    SERIAL_HEADER_ONLY = 0x20000,  // a block without its transactions
};

// Version of disk streams (database records, block files, "peers.dat").
inline constexpr int CLIENT_VERSION_NUMBER = 70000;
// Version of hashing streams and relayed transactions.
inline constexpr int NETWORK_PROTOCOL_VERSION = 60003;
// The largest CompactSize a reader accepts.
inline constexpr uint64_t MAX_SIZE = 0x02000000;
// Containers are read in steps of at most this many bytes of memory.
inline constexpr size_t MAX_READ_AHEAD = 5000000;

// Every stream and decoding failure. A std::ios_base::failure whose what() is exactly the text
// it was made with (the library's own appends ": iostream error").
class stream_failure : public std::ios_base::failure {
public:
    explicit stream_failure(const std::string& strMessage)
        : std::ios_base::failure(strMessage), strText(strMessage) {}
    const char* what() const noexcept override { return strText.c_str(); }

private:
    std::string strText;
};

[[noreturn]] void ThrowStreamFailure(const char* pszMessage);

// Counts the bytes written to it; GetSerializedSize walks an object through it.
class CSizeCounter {
public:
    void write(const char*, size_t n) { nSize += n; }
    size_t size() const { return nSize; }

private:
    size_t nSize = 0;
};

//
// CompactSize
//

constexpr unsigned int GetSizeOfCompactSize(uint64_t n) {
    return n < 253 ? 1 : n <= 0xffff ? 3 : n <= 0xffffffff ? 5 : 9;
}

template <typename Stream>
void WriteCompactSize(Stream& s, uint64_t n) {
    unsigned char buf[9];
    size_t nLen;
    if (n < 253) {
        buf[0] = static_cast<unsigned char>(n);
        nLen = 1;
    } else if (n <= 0xffff) {
        buf[0] = 253;
        const uint16_t x = static_cast<uint16_t>(n);
        std::memcpy(buf + 1, &x, 2);
        nLen = 3;
    } else if (n <= 0xffffffff) {
        buf[0] = 254;
        const uint32_t x = static_cast<uint32_t>(n);
        std::memcpy(buf + 1, &x, 4);
        nLen = 5;
    } else {
        buf[0] = 255;
        std::memcpy(buf + 1, &n, 8);
        nLen = 9;
    }
    s.write(reinterpret_cast<const char*>(buf), nLen);
}

// Accepts non-shortest forms; a value above MAX_SIZE throws "ReadCompactSize() : size too large".
template <typename Stream>
uint64_t ReadCompactSize(Stream& s) {
    unsigned char chSize;
    s.read(reinterpret_cast<char*>(&chSize), 1);
    if (chSize < 253) return chSize;
    uint64_t n;
    if (chSize == 253) {
        uint16_t x;
        s.read(reinterpret_cast<char*>(&x), 2);
        return x;
    } else if (chSize == 254) {
        uint32_t x;
        s.read(reinterpret_cast<char*>(&x), 4);
        n = x;
    } else {
        s.read(reinterpret_cast<char*>(&n), 8);
    }
    if (n > MAX_SIZE) ThrowStreamFailure("ReadCompactSize() : size too large");
    return n;
}

//
// Kinds of values
//

// Integers copied as raw bytes (bool is not one: it is read through a byte).
template <typename T>
concept SerialInteger = std::is_integral_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>;

template <typename T>
concept SerialByte = SerialInteger<T> && sizeof(T) == 1;

template <typename T, typename Stream>
concept SerialWritableMember = requires(const T& v, Stream& s) { v.Serialize(s, 0, 0); };

template <typename T, typename Stream>
concept SerialReadableMember = requires(T& v, Stream& s) { v.Unserialize(s, 0, 0); };

// Declarations first, so that nested containers find every overload.
template <typename Stream, SerialInteger T>
void SerializeTo(Stream& s, T v, int, int);
template <typename Stream, SerialInteger T>
void DeserializeFrom(Stream& s, T& v, int, int);

template <typename Stream, std::same_as<bool> B>
void SerializeTo(Stream& s, B f, int, int);
template <typename Stream>
void DeserializeFrom(Stream& s, bool& f, int, int);

template <typename Stream, size_t N>
void SerializeTo(Stream& s, const unsigned char (&a)[N], int, int);
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, unsigned char (&a)[N], int, int);
template <typename Stream, size_t N>
void SerializeTo(Stream& s, const std::array<unsigned char, N>& a, int, int);
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, std::array<unsigned char, N>& a, int, int);

template <typename Stream, SerialByte C, typename Tr, typename A>
void SerializeTo(Stream& s, const std::basic_string<C, Tr, A>& str, int, int);
template <typename Stream, SerialByte C, typename Tr, typename A>
void DeserializeFrom(Stream& s, std::basic_string<C, Tr, A>& str, int, int);

template <typename Stream, typename T, typename A>
void SerializeTo(Stream& s, const std::vector<T, A>& v, int nSerialType, int nSerialVersion);
template <typename Stream, typename T, typename A>
void DeserializeFrom(Stream& s, std::vector<T, A>& v, int nSerialType, int nSerialVersion);

template <typename Stream, typename K, typename V>
void SerializeTo(Stream& s, const std::pair<K, V>& p, int nSerialType, int nSerialVersion);
template <typename Stream, typename K, typename V>
void DeserializeFrom(Stream& s, std::pair<K, V>& p, int nSerialType, int nSerialVersion);

template <typename Stream, typename K, typename V, typename C, typename A>
void SerializeTo(Stream& s, const std::map<K, V, C, A>& m, int nSerialType, int nSerialVersion);
template <typename Stream, typename K, typename V, typename C, typename A>
void DeserializeFrom(Stream& s, std::map<K, V, C, A>& m, int nSerialType, int nSerialVersion);

template <typename Stream, typename K, typename C, typename A>
void SerializeTo(Stream& s, const std::set<K, C, A>& m, int nSerialType, int nSerialVersion);
template <typename Stream, typename K, typename C, typename A>
void DeserializeFrom(Stream& s, std::set<K, C, A>& m, int nSerialType, int nSerialVersion);

template <typename Stream, typename T>
    requires SerialWritableMember<T, Stream>
void SerializeTo(Stream& s, const T& v, int nSerialType, int nSerialVersion) {
    v.Serialize(s, nSerialType, nSerialVersion);
}
template <typename Stream, typename T>
    requires SerialReadableMember<T, Stream>
void DeserializeFrom(Stream& s, T& v, int nSerialType, int nSerialVersion) {
    v.Unserialize(s, nSerialType, nSerialVersion);
}

// The byte count SerializeTo would write, computed without building a buffer.
template <typename T>
size_t GetSerializedSize(const T& v, int nSerialType, int nSerialVersion) {
    CSizeCounter counter;
    SerializeTo(counter, v, nSerialType, nSerialVersion);
    return counter.size();
}

//
// Record field lists
//

template <typename Stream>
class CSerWriter {
public:
    static constexpr bool fRead = false;
    Stream& s;
    int nSerialType;
    int nSerialVersion;

    CSerWriter(Stream& sIn, int nType, int nVersion)
        : s(sIn), nSerialType(nType), nSerialVersion(nVersion) {}
    template <typename... Fields>
    void operator()(const Fields&... fields) {
        (SerializeTo(s, fields, nSerialType, nSerialVersion), ...);
    }
};

template <typename Stream>
class CSerReader {
public:
    static constexpr bool fRead = true;
    Stream& s;
    int nSerialType;
    int nSerialVersion;

    CSerReader(Stream& sIn, int nType, int nVersion)
        : s(sIn), nSerialType(nType), nSerialVersion(nVersion) {}
    template <typename... Fields>
    void operator()(Fields&... fields) {
        (DeserializeFrom(s, fields, nSerialType, nSerialVersion), ...);
    }
};

// The base-class part of obj, const when obj is.
template <typename Base, typename T>
auto& AsBase(T& obj) {
    if constexpr (std::is_const_v<T>)
        return static_cast<const Base&>(obj);
    else
        return static_cast<Base&>(obj);
}

#define SERIALIZE_METHODS(cls, obj, ser)                                                \
    template <typename Stream>                                                          \
    void Serialize(Stream& s, int nSerialType, int nSerialVersion) const {              \
        CSerWriter<Stream> action(s, nSerialType, nSerialVersion);                      \
        SerializationOp(*this, action);                                                 \
    }                                                                                   \
    template <typename Stream>                                                          \
    void Unserialize(Stream& s, int nSerialType, int nSerialVersion) {                  \
        CSerReader<Stream> action(s, nSerialType, nSerialVersion);                      \
        SerializationOp(*this, action);                                                 \
    }                                                                                   \
    template <typename TSelf, typename SerAction>                                       \
        requires std::is_same_v<std::remove_const_t<TSelf>, cls>                        \
    static void SerializationOp(TSelf& obj, SerAction& ser)

//
// Definitions
//

template <typename Stream, SerialInteger T>
inline void SerializeTo(Stream& s, T v, int, int) {
    s.write(reinterpret_cast<const char*>(&v), sizeof(v));
}
template <typename Stream, SerialInteger T>
inline void DeserializeFrom(Stream& s, T& v, int, int) {
    s.read(reinterpret_cast<char*>(&v), sizeof(v));
}

template <typename Stream, std::same_as<bool> B>
inline void SerializeTo(Stream& s, B f, int, int) {
    const char c = f ? 1 : 0;
    s.write(&c, 1);
}
template <typename Stream>
inline void DeserializeFrom(Stream& s, bool& f, int, int) {
    char c;
    s.read(&c, 1);
    f = c != 0;
}

template <typename Stream, size_t N>
inline void SerializeTo(Stream& s, const unsigned char (&a)[N], int, int) {
    s.write(reinterpret_cast<const char*>(a), N);
}
template <typename Stream, size_t N>
inline void DeserializeFrom(Stream& s, unsigned char (&a)[N], int, int) {
    s.read(reinterpret_cast<char*>(a), N);
}
template <typename Stream, size_t N>
inline void SerializeTo(Stream& s, const std::array<unsigned char, N>& a, int, int) {
    s.write(reinterpret_cast<const char*>(a.data()), N);
}
template <typename Stream, size_t N>
inline void DeserializeFrom(Stream& s, std::array<unsigned char, N>& a, int, int) {
    s.read(reinterpret_cast<char*>(a.data()), N);
}

namespace serialize_detail {

// Raw elements are read in bulk; other elements one by one in place. Either way the container
// grows in steps of MAX_READ_AHEAD bytes of memory, each step reserved exactly, so a forged
// count costs at most one step before the stream runs dry.
template <typename Stream, typename Container>
void ReadRawElements(Stream& s, Container& c, uint64_t n) {
    using T = typename Container::value_type;
    constexpr size_t nStep = std::max<size_t>(1, MAX_READ_AHEAD / sizeof(T));
    size_t nRead = 0;
    while (nRead < n) {
        const size_t nChunk = static_cast<size_t>(std::min<uint64_t>(n - nRead, nStep));
        c.reserve(nRead + nChunk);
        c.resize(nRead + nChunk);
        s.read(reinterpret_cast<char*>(c.data() + nRead), nChunk * sizeof(T));
        nRead += nChunk;
    }
}

}  // namespace serialize_detail

template <typename Stream, SerialByte C, typename Tr, typename A>
void SerializeTo(Stream& s, const std::basic_string<C, Tr, A>& str, int, int) {
    WriteCompactSize(s, str.size());
    if (!str.empty()) s.write(reinterpret_cast<const char*>(str.data()), str.size());
}
template <typename Stream, SerialByte C, typename Tr, typename A>
void DeserializeFrom(Stream& s, std::basic_string<C, Tr, A>& str, int, int) {
    str.clear();
    serialize_detail::ReadRawElements(s, str, ReadCompactSize(s));
}

template <typename Stream, typename T, typename A>
void SerializeTo(Stream& s, const std::vector<T, A>& v, int nSerialType, int nSerialVersion) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no serialization");
    WriteCompactSize(s, v.size());
    if constexpr (SerialInteger<T>) {
        if (!v.empty()) s.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    } else {
        for (const T& item : v) SerializeTo(s, item, nSerialType, nSerialVersion);
    }
}
template <typename Stream, typename T, typename A>
void DeserializeFrom(Stream& s, std::vector<T, A>& v, int nSerialType, int nSerialVersion) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no serialization");
    v.clear();
    const uint64_t n = ReadCompactSize(s);
    if constexpr (SerialInteger<T>) {
        serialize_detail::ReadRawElements(s, v, n);
    } else {
        constexpr size_t nStep = std::max<size_t>(1, MAX_READ_AHEAD / sizeof(T));
        size_t nRead = 0;
        while (nRead < n) {
            const size_t nTarget = static_cast<size_t>(std::min<uint64_t>(n, nRead + nStep));
            v.reserve(nTarget);
            v.resize(nTarget);
            for (; nRead < nTarget; nRead++) DeserializeFrom(s, v[nRead], nSerialType, nSerialVersion);
        }
    }
}

template <typename Stream, typename K, typename V>
void SerializeTo(Stream& s, const std::pair<K, V>& p, int nSerialType, int nSerialVersion) {
    SerializeTo(s, p.first, nSerialType, nSerialVersion);
    SerializeTo(s, p.second, nSerialType, nSerialVersion);
}
template <typename Stream, typename K, typename V>
void DeserializeFrom(Stream& s, std::pair<K, V>& p, int nSerialType, int nSerialVersion) {
    DeserializeFrom(s, p.first, nSerialType, nSerialVersion);
    DeserializeFrom(s, p.second, nSerialType, nSerialVersion);
}

template <typename Stream, typename K, typename V, typename C, typename A>
void SerializeTo(Stream& s, const std::map<K, V, C, A>& m, int nSerialType, int nSerialVersion) {
    WriteCompactSize(s, m.size());
    for (const auto& entry : m) {
        SerializeTo(s, entry.first, nSerialType, nSerialVersion);
        SerializeTo(s, entry.second, nSerialType, nSerialVersion);
    }
}
// Of two entries with equal keys the first one read stays.
template <typename Stream, typename K, typename V, typename C, typename A>
void DeserializeFrom(Stream& s, std::map<K, V, C, A>& m, int nSerialType, int nSerialVersion) {
    m.clear();
    const uint64_t n = ReadCompactSize(s);
    for (uint64_t i = 0; i < n; i++) {
        std::pair<K, V> entry;
        DeserializeFrom(s, entry, nSerialType, nSerialVersion);
        m.insert(m.end(), std::move(entry));
    }
}

template <typename Stream, typename K, typename C, typename A>
void SerializeTo(Stream& s, const std::set<K, C, A>& m, int nSerialType, int nSerialVersion) {
    WriteCompactSize(s, m.size());
    for (const K& key : m) SerializeTo(s, key, nSerialType, nSerialVersion);
}
template <typename Stream, typename K, typename C, typename A>
void DeserializeFrom(Stream& s, std::set<K, C, A>& m, int nSerialType, int nSerialVersion) {
    m.clear();
    const uint64_t n = ReadCompactSize(s);
    for (uint64_t i = 0; i < n; i++) {
        K key;
        DeserializeFrom(s, key, nSerialType, nSerialVersion);
        m.insert(m.end(), std::move(key));
    }
}
