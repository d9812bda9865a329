/*
 * Tests the byte layout of the serialization code and how its readers behave on odd or broken
 * input. Expected bytes are written as hex text, which Bytes turns into stream input and HexEncode
 * produces from stream output. RoundTrip ties writing, size counting and reading together for
 * ordinary values; long length forms, repeated keys and forged lengths are built by hand and read
 * directly. A CDataStream is used up by reading, so its hex text and size are taken before the
 * first read.
 */
#include "core/serialize.h"

#include <gtest/gtest.h>

#include "tests/support/testutil.h"

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/streams.h"
#include "core/uint256.h"

namespace {

// Stream and file failures carry their exact texts.
constexpr auto* ThrownText = &testutil::ThrownText<std::ios_base::failure>;

// Parses two hex digits per byte, so "fd01" gives 0xfd and 0x01. An empty text gives no bytes, an
// odd last digit is dropped, and std::stoi throws on a pair it can't convert.
std::vector<unsigned char> Bytes(const std::string& strHex) {
    std::vector<unsigned char> vch;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) vch.push_back(static_cast<unsigned char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    return vch;
}

template <typename T>
std::string SerializedHex(const T& v, int nType = SERIAL_NETWORK, int nVersion = NETWORK_PROTOCOL_VERSION) {
    CDataStream ss(nType, nVersion);
    ss << v;
    return HexEncode(ss);
}

// Writes v, checks the size count against the bytes, reads the bytes back and checks that the
// copy writes the same bytes and that the reader consumed exactly what was written.
template <typename T>
std::string RoundTrip(const T& v, int nType = SERIAL_NETWORK, int nVersion = NETWORK_PROTOCOL_VERSION) {
    CDataStream ss(nType, nVersion);
    ss << v;
    const std::string strHex = HexEncode(ss);
    EXPECT_EQ(GetSerializedSize(v, nType, nVersion), ss.size()) << strHex;
    T copy{};
    ss >> copy;
    EXPECT_TRUE(ss.empty()) << strHex;
    EXPECT_EQ(SerializedHex(copy, nType, nVersion), strHex);
    return strHex;
}

TEST(CompactSize, WritesEachFormAtItsBoundaries) {
    struct Case {
        uint64_t n;
        const char* pszHex;
    };
    // The forms take 1, 3, 5 and 9 bytes: 252 still fits in one byte, 253 needs the fd marker plus
    // two bytes, 0x10000 the fe marker plus four, 0x100000000 the ff marker plus eight.
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {252, "fc"},
        {253, "fdfd00"},
        {0xffff, "fdffff"},
        {0x10000, "fe00000100"},
        {0x02000000, "fe00000002"},
        {0xffffffff, "feffffffff"},
        {0x100000000, "ff0000000001000000"},
        {0xffffffffffffffff, "ffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss, c.n);
        EXPECT_EQ(HexEncode(ss), c.pszHex) << c.n;
        EXPECT_EQ(GetSizeOfCompactSize(c.n), ss.size()) << c.n;
        CSizeCounter counter;
        WriteCompactSize(counter, c.n);
        EXPECT_EQ(counter.size(), ss.size()) << c.n;
        // Writing has no such limit, but ReadCompactSize refuses counts above MAX_SIZE, so
        // 0xffffffff and the larger cases are checked as written only. 0x02000000 is the limit
        // itself and is read back.
        if (c.n <= MAX_SIZE) {
            EXPECT_EQ(ReadCompactSize(ss), c.n);
            EXPECT_TRUE(ss.empty());
        }
    }
}

TEST(CompactSize, ReadAcceptsLongFormsUpToMaxSizeOnly) {
    struct Case {
        const char* pszHex;
        uint64_t nExpected;  // ~0 when the read must fail
        const char* pszError;
    };
    const uint64_t FAILS = ~uint64_t{0};
    // The limit applies to the decoded value, not to the form: fe00000002 is 0x02000000 and
    // passes, fe01000002 is one more and fails. In fd01 the marker calls for two bytes and one is
    // left, so the stream's own error comes first.
    const Case cases[] = {
        {"fc", 252, nullptr},
        {"fd0100", 1, nullptr},  // not the shortest form, still read
        {"fd0500", 5, nullptr},
        {"fe05000000", 5, nullptr},
        {"ff0500000000000000", 5, nullptr},
        {"fe00000002", 0x02000000, nullptr},
        {"ff0000000200000000", 0x02000000, nullptr},
        {"fe01000002", FAILS, "ReadCompactSize() : size too large"},
        {"feffffffff", FAILS, "ReadCompactSize() : size too large"},
        {"ff0000000001000000", FAILS, "ReadCompactSize() : size too large"},
        {"ff0000000000000080", FAILS, "ReadCompactSize() : size too large"},
        {"fd01", FAILS, "CDataStream::read() : end of data"},
        {"", FAILS, "CDataStream::read() : end of data"},
    };
    for (const Case& c : cases) {
        CDataStream ss(Bytes(c.pszHex), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        if (c.nExpected == FAILS) {
            EXPECT_EQ(ThrownText([&] { ReadCompactSize(ss); }), c.pszError) << c.pszHex;
        } else {
            EXPECT_EQ(ReadCompactSize(ss), c.nExpected) << c.pszHex;
            EXPECT_TRUE(ss.empty()) << c.pszHex;
        }
    }
}

// Each value takes the full width of its type, lowest byte first and without a length prefix:
// 0x1234 gives 34 12. Negative numbers are written in two's complement, so int32_t -2 gives fe ff
// ff ff. bool and char take one byte.
TEST(Serialize, IntegersAreLittleEndianAtFullWidth) {
    EXPECT_EQ(RoundTrip(int8_t{-1}), "ff");
    EXPECT_EQ(RoundTrip(uint8_t{0x7f}), "7f");
    EXPECT_EQ(RoundTrip(uint16_t{0x1234}), "3412");
    EXPECT_EQ(RoundTrip(int16_t{-2}), "feff");
    EXPECT_EQ(RoundTrip(int32_t{-2}), "feffffff");
    EXPECT_EQ(RoundTrip(uint32_t{0x01020304}), "04030201");
    EXPECT_EQ(RoundTrip(int64_t{-1}), "ffffffffffffffff");
    EXPECT_EQ(RoundTrip(uint64_t{0x0102030405060708}), "0807060504030201");
    EXPECT_EQ(RoundTrip(true), "01");
    EXPECT_EQ(RoundTrip(false), "00");
    EXPECT_EQ(RoundTrip('a'), "61");
}

TEST(Serialize, ContainersAndComposites) {
    std::string str253(253, 'x');
    EXPECT_EQ(RoundTrip(std::string()), "00");
    EXPECT_EQ(RoundTrip(std::string("abc")), "03616263");
    EXPECT_EQ(RoundTrip(str253).substr(0, 8), "fdfd0078");
    EXPECT_EQ(RoundTrip(str253).size(), 2 * (3 + 253));
    EXPECT_EQ(RoundTrip(std::vector<unsigned char>()), "00");
    EXPECT_EQ(RoundTrip(std::vector<unsigned char>{0x01, 0xff}), "0201ff");
    EXPECT_EQ(RoundTrip(std::vector<char>{'a', 'b'}), "026162");
    EXPECT_EQ(RoundTrip(std::vector<int32_t>{1, -1}), "0201000000ffffffff");
    EXPECT_EQ(RoundTrip(std::vector<uint64_t>{}), "00");
    EXPECT_EQ(RoundTrip(std::vector<std::string>{"a", "", "bc"}), "0301610002" "6263");
    EXPECT_EQ(RoundTrip(std::vector<std::vector<unsigned char>>{{}, {0x05}}), "02000105");
    // The count 01, then the 32-byte number lowest byte first: 01 followed by 31 zero bytes, which
    // is 62 digits.
    EXPECT_EQ(RoundTrip(std::vector<uint256>{uint256(1)}), "01" "01" + std::string(62, '0'));
    // A pair is its two members in sequence, with no count of its own; nesting adds no bytes
    // either.
    EXPECT_EQ(RoundTrip(std::make_pair(std::string("tx"), int32_t{5})), "027478" "05000000");
    EXPECT_EQ(RoundTrip(std::make_pair(std::string("k"), int64_t{-1})), "016b" "ffffffffffffffff");
    EXPECT_EQ(RoundTrip(std::make_pair(std::string("a"), std::make_pair(std::string("b"), int64_t{2}))),
              "0161" "0162" "0200000000000000");
    EXPECT_EQ(RoundTrip(std::make_pair(std::string("h"), uint160(0x0102))), "0168" "0201" + std::string(36, '0'));
    EXPECT_EQ(RoundTrip(std::make_pair(std::string("v"), std::vector<unsigned char>{7, 8})), "0176" "020708");
    EXPECT_EQ(RoundTrip(std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1"}}),
              "02" "0162" "0132" "0161" "0131");  // vectors keep their order
    EXPECT_EQ(RoundTrip(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}),
              "02" "0161" "0131" "0162" "0132");  // maps are written in key order
    EXPECT_EQ(RoundTrip(std::map<std::string, std::string>()), "00");
    // Order follows the signed keys: -1 comes first though its bytes ffffffff would sort last.
    EXPECT_EQ(RoundTrip(std::set<int32_t>{3, -1, 1}), "03" "ffffffff" "01000000" "03000000");
    EXPECT_EQ(RoundTrip(std::set<std::string>{"zz", "a"}), "02" "0161" "027a7a");
    const unsigned char raw[4] = {1, 2, 3, 4};
    EXPECT_EQ(SerializedHex(raw), "01020304");
    EXPECT_EQ(RoundTrip(std::array<unsigned char, 3>{9, 8, 7}), "090807");
}

// A stored record with a version in front (not in hash streams), a base-class part, and a
// field only present outside header-only streams.
class CBaseRecord {
public:
    uint32_t nA = 0;
    std::string strName;
    SERIALIZE_METHODS(CBaseRecord, obj, ser) { ser(obj.nA, obj.strName); }
};

class CTestRecord : public CBaseRecord {
public:
    std::vector<unsigned char> vchBody;
    std::map<std::string, int32_t> mapValues;
    int nVersionSeen = 0;   // not serialized: what the reader saw as version
    bool fBodyRead = false;  // not serialized

    // One field list serves writing, reading and counting. nVersion starts as the stream's
    // version; writing puts it out, reading replaces it with the stored one, and under SERIAL_HASH
    // it is neither written nor read and keeps the stream's value. The order of the ser calls is
    // the byte format, so moving one changes the bytes.
    SERIALIZE_METHODS(CTestRecord, obj, ser) {
        int32_t nVersion = ser.nSerialVersion;
        if (!(ser.nSerialType & SERIAL_HASH)) ser(nVersion);
        ser(AsBase<CBaseRecord>(obj));
        if (!(ser.nSerialType & SERIAL_HEADER_ONLY)) {
            ser(obj.vchBody, obj.mapValues);
            // if constexpr, because operator<< passes the record as const and the assignment must
            // not be compiled for writing.
            if constexpr (SerAction::fRead) obj.fBodyRead = true;
        }
        if constexpr (SerAction::fRead) obj.nVersionSeen = nVersion;
    }
};

TEST(Serialize, RecordFieldListServesWritingReadingAndCounting) {
    CTestRecord rec;
    rec.nA = 0x0a0b0c0d;
    rec.strName = "n";
    rec.vchBody = {0xee};
    rec.mapValues = {{"x", 1}};
    struct Case {
        int nType;
        const char* pszHex;
        bool fBody;
    };
    // 70110100 is 0x00011170, version 70000. The first row then holds nA, the name "n" (01 6e),
    // the body (01 ee) and one map entry: key 01 78, value 1. The hash row lacks only the version;
    // the header-only row ends after the base-class part.
    const Case cases[] = {
        {SERIAL_DISK, "70110100" "0d0c0b0a" "016e" "01ee" "01" "0178" "01000000", true},
        {SERIAL_HASH, "0d0c0b0a" "016e" "01ee" "01" "0178" "01000000", true},
        {SERIAL_DISK | SERIAL_HEADER_ONLY, "70110100" "0d0c0b0a" "016e", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundTrip(rec, c.nType, CLIENT_VERSION_NUMBER), c.pszHex) << c.nType;
        // RoundTrip compares bytes alone, so a second read fills a record whose fields, including
        // the unserialized fBodyRead, can be checked one by one.
        CDataStream ss(Bytes(c.pszHex), c.nType, CLIENT_VERSION_NUMBER);
        CTestRecord copy;
        ss >> copy;
        EXPECT_EQ(copy.nA, rec.nA);
        EXPECT_EQ(copy.strName, rec.strName);
        EXPECT_EQ(copy.fBodyRead, c.fBody);
        if (c.fBody) {
            EXPECT_EQ(copy.mapValues, rec.mapValues);
        }
    }
    // A stored version is read, whatever the stream's own version.
    CDataStream ss(Bytes("63ea0000" "01000000" "00" "00" "00"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
    // Starts with nVersionSeen at 0, so 60003 can come only from the bytes 63ea0000 (0x0000ea63);
    // the stream itself says CLIENT_VERSION_NUMBER. After the version come nA = 1 and an empty
    // name, body and map.
    CTestRecord copy;
    ss >> copy;
    EXPECT_EQ(copy.nVersionSeen, 60003);
    EXPECT_TRUE(ss.empty());
    // The version argument reaches the record unchanged.
    EXPECT_EQ(SerializedHex(rec, SERIAL_DISK, 60003).substr(0, 8), "63ea0000");
}

TEST(Serialize, ReadingReplacesContainerContent) {
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss << std::vector<int32_t>{7} << std::string("b") << std::map<int32_t, int32_t>{{2, 3}}
       << std::set<int32_t>{4} << std::vector<std::string>{"c"};
    // The targets hold other values and keys than those that arrive, so a reader that appended,
    // merged or left an old tail would be caught.
    std::vector<int32_t> v{1, 2, 3};
    std::string str = "aaaa";
    std::map<int32_t, int32_t> m{{1, 1}, {5, 5}};
    std::set<int32_t> s{1, 2};
    std::vector<std::string> vs{"x", "y"};
    ss >> v >> str >> m >> s >> vs;
    EXPECT_EQ(v, std::vector<int32_t>{7});
    EXPECT_EQ(str, "b");
    EXPECT_EQ(m, (std::map<int32_t, int32_t>{{2, 3}}));
    EXPECT_EQ(s, std::set<int32_t>{4});
    EXPECT_EQ(vs, std::vector<std::string>{"c"});
}

TEST(Serialize, MapAndSetKeepTheFirstOfEqualKeys) {
    // Two entries with key k and values 1 and 2. The second is still read in full, which empties
    // the stream, but it doesn't overwrite the first.
    CDataStream ss(Bytes("02" "016b" "0131" "016b" "0132"), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    std::map<std::string, std::string> m;
    ss >> m;
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"k", "1"}}));
    EXPECT_TRUE(ss.empty());

    CDataStream ss2(Bytes("03" "05000000" "01000000" "05000000"), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    std::set<int32_t> s;
    ss2 >> s;
    EXPECT_EQ(s, (std::set<int32_t>{1, 5}));
}

TEST(Serialize, LargeValidContainersReadInStepsUnchanged) {
    // Larger than one read step, so the chunked paths run more than once.
    std::vector<unsigned char> vch(12000003);
    // i * 7 alone would repeat every 256 bytes; the added i >> 16 shifts the pattern from one
    // 65,536-byte block to the next, which makes a misplaced chunk easier to notice.
    for (size_t i = 0; i < vch.size(); i++) vch[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    const std::string str(vch.begin(), vch.end());
    std::vector<uint32_t> vn(1500001);
    for (size_t i = 0; i < vn.size(); i++) vn[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint256> vh(160000);
    for (size_t i = 0; i < vh.size(); i++) vh[i] = uint256(i) << 100;

    CDataStream ss(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ss << vch << str << vn << vh;
    EXPECT_EQ(ss.size(), GetSerializedSize(vch, SERIAL_DISK, 0) + GetSerializedSize(str, SERIAL_DISK, 0) +
                             GetSerializedSize(vn, SERIAL_DISK, 0) + GetSerializedSize(vh, SERIAL_DISK, 0));
    EXPECT_EQ(GetSerializedSize(vh, SERIAL_DISK, 0), 5 + 32 * vh.size());
    std::vector<unsigned char> vch2;
    std::string str2;
    std::vector<uint32_t> vn2;
    std::vector<uint256> vh2;
    ss >> vch2 >> str2 >> vn2 >> vh2;
    EXPECT_TRUE(vch2 == vch);
    EXPECT_TRUE(str2 == str);
    EXPECT_TRUE(vn2 == vn);
    EXPECT_TRUE(vh2 == vh);
    EXPECT_TRUE(ss.empty());
}

// A forged length must run into the end of the data before the reader has allocated much more
// than the data that actually arrived.
TEST(Serialize, ForgedLengthsEndInEndOfDataWithBoundedAllocation) {
    {
        // A byte vector announcing 10,000,000 bytes in a stream holding 6,000,000.
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss, 10000000);
        ss.resize(ss.size() + 6000000, 'z');
        std::vector<unsigned char> v;
        // The first step of 5,000,000 bytes is filled; the second asks for as many with 1,000,000
        // left, and read throws before it copies anything.
        EXPECT_EQ(ThrownText([&] { ss >> v; }), "CDataStream::read() : end of data");
        EXPECT_EQ(v.size(), 10000000u);  // grew to 5,000,000, then to 10,000,000
        EXPECT_LE(v.capacity(), 10000000u);
        EXPECT_EQ(v[4999999], 'z');
    }
    {
        // A string announcing 32 MiB in a few bytes.
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        // MAX_SIZE is the highest count ReadCompactSize lets through, so the length check passes
        // and only the missing data stops the read.
        WriteCompactSize(ss, MAX_SIZE);
        ss << uint32_t{0};
        std::string str;
        EXPECT_EQ(ThrownText([&] { ss >> str; }), "CDataStream::read() : end of data");
        EXPECT_LE(str.capacity(), MAX_READ_AHEAD);
    }
    {
        // Vectors of wider elements: one step of MAX_READ_AHEAD bytes at most.
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss, MAX_SIZE);
        ss << uint256(1);
        std::vector<uint256> v;
        EXPECT_EQ(ThrownText([&] { ss >> v; }), "CDataStream::read() : end of data");
        EXPECT_LE(v.capacity() * sizeof(uint256), MAX_READ_AHEAD);

        CDataStream ss2(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss2, MAX_SIZE);
        std::vector<std::string> vs;
        EXPECT_EQ(ThrownText([&] { ss2 >> vs; }), "CDataStream::read() : end of data");
        // Measured by the size of the string objects in memory, not by their one-byte minimum in
        // the stream. With no data after the count, the first string already fails on its length.
        EXPECT_LE(vs.capacity() * sizeof(std::string), MAX_READ_AHEAD);

        CDataStream ss3(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss3, MAX_SIZE);
        std::vector<uint64_t> vn;
        EXPECT_EQ(ThrownText([&] { ss3 >> vn; }), "CDataStream::read() : end of data");
        EXPECT_LE(vn.capacity() * sizeof(uint64_t), MAX_READ_AHEAD);
    }
    {
        // Maps and sets allocate per entry read, nothing ahead.
        CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        WriteCompactSize(ss, MAX_SIZE);
        ss << std::string("k") << std::string("v");
        std::map<std::string, std::string> m;
        EXPECT_EQ(ThrownText([&] { ss >> m; }), "CDataStream::read() : end of data");
        // The entry that arrived whole stays in the map; the second fails on its key.
        EXPECT_EQ(m.size(), 1u);
    }
}

}  // namespace
