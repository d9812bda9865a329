/*
 * Pins the byte form, validity rules, ordering and error texts of message headers, peer addresses
 * and inventory items. Objects are serialized and compared with hex strings, and hand-written
 * bytes are read back into objects, so a mistake made alike in writing and reading still shows.
 * The selected network is global state, so the tests that depend on its start bytes or on the log
 * share a fixture that selects the main network again after each test.
 */
#include "net/p2pprotocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/params.h"
#include "core/encoding.h"
#include "core/hex.h"
#include "core/streams.h"
#include "tests/support/datadir.h"

namespace {

// Writes the object to a fresh stream and returns two hex digits for each byte, so the tests
// double byte offsets when they cut the result. The default arguments give the current network
// form.
template <typename T>
std::string SerializedHex(const T& obj, int nType = SERIAL_NETWORK, int nVersion = NETWORK_PROTOCOL_VERSION) {
    CDataStream ss(nType, nVersion);
    ss << obj;
    return HexEncode(ss);
}

// A header on the current network whose 12 command bytes are given exactly.
CMessageHeader HeaderWithCommand(const std::string& strCommand12, uint32_t nSize = 0) {
    // The empty name only supplies the start bytes and the size. The command is then overwritten
    // as raw bytes, because the constructor stops at the first zero and couldn't produce text
    // after it.
    CMessageHeader hdr("", nSize);
    // Catches a miscounted literal. It can't be an ASSERT, which needs a function returning void.
    EXPECT_EQ(strCommand12.size(), CMessageHeader::COMMAND_SIZE);
    std::memcpy(hdr.pchCommand, strCommand12.data(), CMessageHeader::COMMAND_SIZE);
    return hdr;
}

// Gives the tests the log text through dir and restores the main network in TearDown.
// HeaderBytesOnBothNetworks ends with the other network selected, and without the reset later
// tests in the same process would build headers with its start bytes.
class ProtocolTest : public ::testing::Test {
protected:
    testutil::CTestDataDir dir;
    void TearDown() override { SelectNetworkParams(false); }
};

TEST_F(ProtocolTest, HeaderBytesOnBothNetworks) {
    CMessageHeader hdr("version", 0);
    // 4 + 12 + 4 + 4 = 24, so the struct has no padding between or after its fields.
    EXPECT_EQ(sizeof(CMessageHeader), CMessageHeader::HEADER_SIZE);
    EXPECT_EQ(SerializedHex(hdr),
              "c0c0c0c0"
              "76657273696f6e0000000000"
              "00000000"
              "00000000");
    hdr.nMessageSize = 0x01020304;
    hdr.nChecksum = 0xa1b2c3d4;
    // The start bytes and the command take 16 bytes, which are 32 hex digits; the rest is the size
    // and the checksum.
    EXPECT_EQ(SerializedHex(hdr).substr(32), "04030201d4c3b2a1");  // both little-endian

    // The header's form ignores the stream's type and version.
    EXPECT_EQ(SerializedHex(hdr, SERIAL_DISK, CLIENT_VERSION_NUMBER), SerializedHex(hdr));

    // Uses the lowest version because a new peer's streams start with it, so headers must be
    // readable before the versions are agreed.
    CDataStream ss(SERIAL_NETWORK, PEER_VERSION_MIN);
    ss << hdr;
    // Starts out invalid, so the IsValid check below passes only if the read replaced the command
    // and the size.
    CMessageHeader hdrRead;
    ss >> hdrRead;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(hdrRead.GetCommand(), "version");
    EXPECT_EQ(hdrRead.nMessageSize, 0x01020304u);
    EXPECT_EQ(hdrRead.nChecksum, 0xa1b2c3d4u);
    EXPECT_TRUE(hdrRead.IsValid());

    SelectNetworkParams(true);
    // The object itself hasn't changed: it keeps the start bytes it read, while the global they
    // are compared with is now another network's.
    EXPECT_FALSE(hdrRead.IsValid());  // the main network's start bytes
    EXPECT_EQ(SerializedHex(CMessageHeader("ping", 0)).substr(0, 8), "fcc1b7dc");
    EXPECT_TRUE(CMessageHeader("ping", 0).IsValid());
}

TEST_F(ProtocolTest, HeaderCommandAndValidity) {
    // The explicit length 12 is needed wherever a literal contains zeros, since a string built
    // from a bare literal would end at the first one. GetCommand is checked for refused commands
    // too, because it returns the bytes before the first zero without judging them.
    const struct {
        std::string strCommand12;
        std::string strGetCommand;
        bool fValid;
    } cases[] = {
        {"abcdefghijkl", "abcdefghijkl", true},  // fills the field, no terminator
        {std::string("ab\0\0\0\0\0\0\0\0\0\0", 12), "ab", true},
        {std::string("ab\0c\0\0\0\0\0\0\0\0", 12), "ab", false},  // text after the first zero
        {std::string("a\x7f\0\0\0\0\0\0\0\0\0\0", 12), "a\x7f", false},
        {std::string("a\x1f\0\0\0\0\0\0\0\0\0\0", 12), "a\x1f", false},
        {std::string("a\x80\0\0\0\0\0\0\0\0\0\0", 12), "a\x80", false},  // unsigned: above 0x7E
        {std::string(" ~\0\0\0\0\0\0\0\0\0\0", 12), " ~", true},        // the range's ends
        {std::string(12, '\0'), "", true},
    };
    for (const auto& c : cases) {
        const CMessageHeader hdr = HeaderWithCommand(c.strCommand12);
        EXPECT_EQ(hdr.GetCommand(), c.strGetCommand);
        EXPECT_EQ(hdr.IsValid(), c.fValid) << c.strGetCommand;
    }
    EXPECT_EQ(dir.Log(), "");  // command faults are not logged

    // A longer name is cut at 12 bytes.
    EXPECT_EQ(CMessageHeader("abcdefghijklmn", 0).GetCommand(), "abcdefghijkl");

    // Never valid: a zero byte followed by 1.
    const CMessageHeader hdrDefault;
    EXPECT_EQ(hdrDefault.nMessageSize, 0xFFFFFFFFu);
    EXPECT_FALSE(hdrDefault.IsValid());
}

// The limit is inclusive: 0x02000000 (33554432) passes and one more is refused. The log is
// compared before the refusal as well, which shows that an accepted header logs nothing.
TEST_F(ProtocolTest, HeaderSizeLimit) {
    EXPECT_TRUE(CMessageHeader("block", 0x02000000).IsValid());
    EXPECT_EQ(dir.Log(), "");
    EXPECT_FALSE(CMessageHeader("block", 0x02000001).IsValid());
    EXPECT_EQ(dir.Log(), "CMessageHeader::IsValid() : (block, 33554433 bytes) nMessageSize > MAX_SIZE\n");
}

// Needs no fixture, since the checksum depends on the payload bytes alone and not on the selected
// network.
TEST(Protocol, PayloadChecksum) {
    // The checksum bytes on the wire are the first four bytes of the double SHA-256.
    const struct {
        std::string strPayloadHex;
        uint32_t nChecksum;
    } cases[] = {
        {"", 0xe2e0f65d},  // hash 5df6e0e2...
        {"0102030405060708", 0x94fa0225},
        {"616263", 0xc2428b4f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageChecksum(HexDecode(c.strPayloadHex)), c.nChecksum) << c.strPayloadHex;
}

TEST_F(ProtocolTest, HeadersReadFromWireBytes) {
    // Whole frames as a peer sends them: start bytes, command, size, checksum, payload.
    const std::string strVerack = "c0c0c0c0" "76657261636b000000000000" "00000000" "5df6e0e2";
    // Size bytes 08000000 read as 8, and checksum bytes 2502fa94 read as 0x94fa0225, the value
    // PayloadChecksum expects for the same payload.
    const std::string strPing = "c0c0c0c0" "70696e670000000000000000" "08000000" "2502fa94" "0102030405060708";
    const struct {
        std::string strFrameHex;
        std::string strCommand;
        uint32_t nSize;
    } cases[] = {
        {strVerack, "verack", 0},
        {strPing, "ping", 8},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> vchFrame = HexDecode(c.strFrameHex);
        CDataStream ss(vchFrame, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        CMessageHeader hdr;
        ss >> hdr;
        EXPECT_EQ(ss.size(), c.nSize);  // the header took exactly 24 bytes
        EXPECT_TRUE(hdr.IsValid());
        EXPECT_EQ(hdr.GetCommand(), c.strCommand);
        EXPECT_EQ(hdr.nMessageSize, c.nSize);
        // The payload starts at byte 24. For "verack" the span is empty, and the checksum is that
        // of the empty string, not 0.
        EXPECT_EQ(hdr.nChecksum, MessageChecksum(std::span(vchFrame).subspan(CMessageHeader::HEADER_SIZE)));
        // Offset 20 is 4 + 12 + 4. In hex that is digit 40, and the four checksum bytes are 8
        // digits.
        EXPECT_EQ(HexEncode(std::span(vchFrame).subspan(CHECKSUM_OFFSET, 4)),
                  c.strFrameHex.substr(2 * CHECKSUM_OFFSET, 8));

        // And the header we build for the same payload is the same 24 bytes.
        CMessageHeader hdrBuilt(c.strCommand.c_str(), c.nSize);
        // Has to be set before serializing, because the constructor leaves it at 0.
        hdrBuilt.nChecksum = MessageChecksum(std::span(vchFrame).subspan(CMessageHeader::HEADER_SIZE));
        EXPECT_EQ(SerializedHex(hdrBuilt), c.strFrameHex.substr(0, 2 * CMessageHeader::HEADER_SIZE));
    }
}

// The address sizes build on each other: 16 address bytes, 18 with the port, 26 with the services,
// 30 with the time and 34 with the disk version. An inventory item is 4 + 32 = 36 in either form.
// The casts to the base classes make the template pick the base's own serialization.
TEST(Protocol, SerializedSizes) {
    CPeerAddress addr;
    const struct {
        std::string strHex;
        size_t nSize;
    } cases[] = {
        {SerializedHex(CMessageHeader("version", 0)), 24},
        {SerializedHex(addr, SERIAL_NETWORK, PEER_VERSION_MIN), 26},
        {SerializedHex(addr, SERIAL_NETWORK, PEER_VERSION_ADDR_TIME), 30},
        {SerializedHex(addr, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION), 30},
        {SerializedHex(addr, SERIAL_DISK, CLIENT_VERSION_NUMBER), 34},
        {SerializedHex(CInv(INV_TX, uint256())), 36},
        {SerializedHex(CInv(INV_TX, uint256()), SERIAL_DISK, CLIENT_VERSION_NUMBER), 36},
        {SerializedHex(static_cast<const CNetAddr&>(addr)), 16},
        {SerializedHex(static_cast<const CService&>(addr)), 18},
    };
    for (const auto& c : cases) EXPECT_EQ(c.strHex.size(), 2 * c.nSize) << c.strHex;
}

TEST(PeerAddress, ReadFromWireBytes) {
    // An "addr" payload of two entries as a current peer sends them, then two bytes that belong
    // to whatever follows.
    const std::string strPayload =
        "02"
        "44332211" "0100000000000000" "00000000000000000000ffffcb007105" "8158"
        "00e1f505" "0000000000000000" "20010db8000000000000000000000001" "0001"
        "abcd";
    // The leading 02 is the entry count. Port bytes 8158 are big-endian, 0x8158 = 33112, while the
    // time 44332211 is little-endian, 0x11223344.
    CDataStream ss(HexDecode(strPayload), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    std::vector<CPeerAddress> vAddr;
    ss >> vAddr;
    EXPECT_EQ(HexEncode(ss), "abcd");
    // Fatal on purpose: the lines below index both entries and would read outside a shorter
    // vector.
    ASSERT_EQ(vAddr.size(), 2u);
    EXPECT_EQ(vAddr[0].nTime, 0x11223344u);
    EXPECT_EQ(vAddr[0].nServices, SERVICE_FULL_NODE);
    EXPECT_EQ(vAddr[0].ToString(), "203.0.113.5:33112");
    // Bytes 00e1f505 are 0x05f5e100 = 100000000, the same as the default time, so it is the first
    // entry that proves the time is really read.
    EXPECT_EQ(vAddr[1].nTime, 100000000u);
    EXPECT_EQ(vAddr[1].nServices, 0u);
    EXPECT_EQ(vAddr[1].ToString(), "[2001:db8::1]:1");

    // An old peer's entry has no time: 26 bytes, the time stays at its default.
    CDataStream ssOld(HexDecode("0100000000000000" "00000000000000000000ffffcb007105" "8158" "ff"), SERIAL_NETWORK,
                      PEER_VERSION_MIN);
    CPeerAddress addrOld;
    // A value other than the default shows that reading resets the object first; otherwise 5 would
    // survive, as this form carries no time.
    addrOld.nTime = 5;
    ssOld >> addrOld;
    EXPECT_EQ(ssOld.size(), 1u);
    EXPECT_EQ(addrOld.nTime, 100000000u);
    EXPECT_EQ(addrOld.ToString(), "203.0.113.5:33112");

    // On disk: a version that is read and dropped, then the time; 34 bytes.
    CDataStream ssDisk(HexDecode("ffffffff" "44332211" "0100000000000000" "00000000000000000000ffffcb007105" "8158"),
                       SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CPeerAddress addrDisk;
    ssDisk >> addrDisk;
    // 4 + 4 + 8 + 16 + 2 = 34 bytes are used up. The version ffffffff differs from the stream's
    // and has no effect on how the rest is read.
    EXPECT_TRUE(ssDisk.empty());
    EXPECT_EQ(addrDisk.nTime, 0x11223344u);
    EXPECT_EQ(addrDisk.ToString(), "203.0.113.5:33112");
}

TEST(Inv, BytesAndNames) {
    // The hex text has the most significant digit first, while serialization writes the least
    // significant byte first, so strHashBytes is the same hash with its bytes reversed.
    const uint256 hash = uint256::FromHex("0x00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const std::string strHashBytes = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
    EXPECT_EQ(SerializedHex(CInv(INV_BLOCK, hash)), "02000000" + strHashBytes);
    EXPECT_EQ(SerializedHex(CInv(INV_BLOCK, hash), SERIAL_DISK, CLIENT_VERSION_NUMBER),
              "02000000" + strHashBytes);
    // A vector is a count followed by its items with nothing between them, here 02 and then twice
    // 36 bytes.
    EXPECT_EQ(SerializedHex(std::vector<CInv>{CInv(INV_TX, hash), CInv(INV_BLOCK, uint256())}),
              "02"
              "01000000" + strHashBytes + "02000000" + std::string(64, '0'));

    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    // Reading doesn't check the type: an unknown, even negative, one survives the round trip and
    // is refused only when its name is asked for.
    ss << CInv(-5, hash);
    CInv invRead;
    ss >> invRead;
    EXPECT_EQ(invRead, CInv(-5, hash));

    EXPECT_EQ(CInv("tx", hash), CInv(INV_TX, hash));
    EXPECT_EQ(CInv("block", hash), CInv(INV_BLOCK, hash));
    // "ERROR" is in the name table at index 0 and must still be refused; "txx" shows that a
    // matching start isn't enough.
    for (const char* pszName : {"TX", "Block", "", "ERROR", "txx"}) {
        try {
            CInv inv(pszName, hash);
            // Reached only if the constructor didn't throw. The try block replaces EXPECT_THROW
            // because the message text is compared too.
            ADD_FAILURE() << pszName;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), std::string("CInv::CInv(string, uint256) : unknown type '") + pszName + "'");
        }
    }

    EXPECT_STREQ(CInv(INV_TX, hash).GetCommand(), "tx");
    EXPECT_EQ(CInv(INV_BLOCK, hash).ToString(), "block 00112233445566778899");
    // The values just outside the known types: 0 has a table entry that must not be returned, 3
    // lies past the table's end and -1 before its start.
    for (int32_t type : {0, 3, -1}) {
        const CInv inv(type, hash);
        EXPECT_FALSE(inv.IsKnownType());
        try {
            inv.GetCommand();
            ADD_FAILURE() << type;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "CInv::GetCommand() : type=" + std::to_string(type) + " unknown type");
        }
        EXPECT_THROW(inv.ToString(), std::out_of_range);
    }
    EXPECT_TRUE(CInv(INV_TX, hash).IsKnownType());
    EXPECT_EQ(CInv().type, 0);
    EXPECT_EQ(CInv().hash, uint256());
}

TEST(Inv, Order) {
    // Ascending: by type (signed), then by hash as a 256-bit number, so a larger top word wins
    // over smaller low words.
    const CInv vInv[] = {
        CInv(-1, uint256(5)),
        CInv(INV_TX, uint256(0)),
        CInv(INV_TX, uint256(0xffffffffffffffffULL)),
        CInv(INV_TX, uint256(1) << 255),
        CInv(INV_BLOCK, uint256(0)),
        CInv(INV_BLOCK, uint256(7) << 64),
    };
    // Compares all 36 pairs, in both directions and each item with itself. The position in vInv is
    // the expected rank, so a new item must be inserted at its sorted place. An unsigned
    // comparison of types would put the -1 item last and fail here.
    for (size_t i = 0; i < std::size(vInv); i++)
        for (size_t j = 0; j < std::size(vInv); j++) {
            EXPECT_EQ(vInv[i] < vInv[j], i < j) << i << " " << j;
            EXPECT_EQ(vInv[i] == vInv[j], i == j) << i << " " << j;
        }
}

TEST(PeerAddress, FormByStreamTypeAndVersion) {
    struct in_addr ipv4;
    const unsigned char pchIPv4[4] = {203, 0, 113, 5};
    std::memcpy(&ipv4, pchIPv4, 4);
    // Eight different service bytes make any change of byte order visible. The value also shows
    // that the constructor stores it after Init, which would otherwise leave SERVICE_FULL_NODE.
    CPeerAddress addr(CService(ipv4, 33112), 0x0102030405060708ULL);
    addr.nTime = 0x11223344;
    // Must appear in none of the expected byte strings below.
    addr.nLastTry = 99;
    EXPECT_EQ(addr.nServices, 0x0102030405060708ULL);

    const std::string strBody = "0807060504030201" "00000000000000000000ffffcb007105" "8158";  // port 33112 big-endian
    // Disk form outranks both other conditions: the last row keeps the time although its version
    // 209 is below 31402 and the hash flag is set. The version prefixes are little-endian, so
    // 70110100 is 70000 and d1000000 is 209.
    const struct {
        int nType;
        int nVersion;
        std::string strHex;
    } cases[] = {
        {SERIAL_NETWORK, PEER_VERSION_MIN, strBody},                                   // 26 bytes
        {SERIAL_NETWORK, PEER_VERSION_ADDR_TIME - 1, strBody},                         //
        {SERIAL_NETWORK, PEER_VERSION_ADDR_TIME, "44332211" + strBody},                // 30 bytes
        {SERIAL_HASH, NETWORK_PROTOCOL_VERSION, strBody},                              // never hashed
        {SERIAL_NETWORK | SERIAL_HASH, NETWORK_PROTOCOL_VERSION, strBody},             //
        {SERIAL_DISK, CLIENT_VERSION_NUMBER, "70110100" "44332211" + strBody},         // 34 bytes
        {SERIAL_DISK | SERIAL_HASH, PEER_VERSION_MIN, "d1000000" "44332211" + strBody},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerializedHex(addr, c.nType, c.nVersion), c.strHex) << c.nType << " " << c.nVersion;

        CDataStream ss(c.nType, c.nVersion);
        ss << addr;
        CPeerAddress addrRead;
        // Never serialized, so only the reset at the start of a read can turn this 5 into the 0
        // expected below.
        addrRead.nLastTry = 5;
        ss >> addrRead;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(static_cast<const CService&>(addrRead), static_cast<const CService&>(addr));
        EXPECT_EQ(addrRead.GetPort(), 33112);
        EXPECT_EQ(addrRead.nServices, addr.nServices);
        // A row as long as strBody carries no time, so the default is expected; the longer rows
        // carry 0x11223344.
        EXPECT_EQ(addrRead.nTime, c.strHex.size() == strBody.size() ? 100000000u : 0x11223344u);
        EXPECT_EQ(addrRead.nLastTry, 0);
    }

    const CPeerAddress addrDefault;
    EXPECT_EQ(addrDefault.nServices, SERVICE_FULL_NODE);
    EXPECT_EQ(addrDefault.nTime, 100000000u);
    EXPECT_EQ(addrDefault.GetPort(), 0);
    EXPECT_EQ(static_cast<const CNetAddr&>(addrDefault), CNetAddr());
}

}  // namespace
