#include "core/streams.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/hex.h"
#include "platform/files.h"
#include "tests/support/testutil.h"

namespace {

// Stream and file failures carry their exact texts.
constexpr auto* ThrownText = &testutil::ThrownText<std::ios_base::failure>;

CDataStream Counting(size_t n) {
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    for (size_t i = 0; i < n; i++) ss << static_cast<unsigned char>(i);
    return ss;
}

TEST(DataStream, ReadsUpToTheEndThenFails) {
    CDataStream ss = Counting(10);
    char buf[8];
    ss.read(buf, 4);
    EXPECT_EQ(ss.size(), 6u);
    EXPECT_EQ(buf[3], 3);
    ss.read(buf, 6);  // exactly the rest
    EXPECT_EQ(buf[5], 9);
    EXPECT_TRUE(ss.empty());
    EXPECT_TRUE(ss.good());
    EXPECT_EQ(ThrownText([&] { ss.read(buf, 1); }), "CDataStream::read() : end of data");
    EXPECT_EQ(ss.GetStateBits(), STREAM_FAIL);
    // The exception is an ios_base::failure whose text is exactly the message.
    CDataStream ss2 = Counting(1);
    uint16_t n;
    EXPECT_THROW(ss2 >> n, std::ios_base::failure);
    // A length that would wrap the read position around is past the end, not a wild copy.
    volatile size_t nHuge = SIZE_MAX - 1;
    CDataStream ss4 = Counting(10);
    ss4.ignore(2);
    EXPECT_EQ(ThrownText([&] { ss4.read(buf, nHuge); }), "CDataStream::read() : end of data");
    CDataStream ss5 = Counting(10);
    ss5.ignore(2);
    EXPECT_EQ(ThrownText([&] { ss5.ignore(nHuge); }), "CDataStream::ignore() : end of data");
    // A zero-byte read of an empty stream is fine.
    CDataStream ss3(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ss3.read(buf, 0);
    EXPECT_TRUE(ss3.good());
}

TEST(DataStream, MaskDecidesWhetherAShortReadThrows) {
    struct Case {
        uint16_t nMask;
        bool fThrows;
    };
    const Case cases[] = {
        {STREAM_BAD | STREAM_FAIL, true},  // the default
        {STREAM_FAIL, true},
        {STREAM_BAD, false},
        {STREAM_EOF, false},
        {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nMask);
        CDataStream ss(std::string("\x01\x02\x03", 3), SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
        EXPECT_EQ(ss.GetThrowMask(), STREAM_BAD | STREAM_FAIL);
        ss.SetThrowMask(c.nMask);
        unsigned char buf[8];
        std::memset(buf, 0xee, sizeof(buf));
        if (c.fThrows) {
            EXPECT_EQ(ThrownText([&] { ss.read(reinterpret_cast<char*>(buf), 8); }),
                      "CDataStream::read() : end of data");
        } else {
            ss.read(reinterpret_cast<char*>(buf), 8);
            // The remaining bytes, then zeros; the stream is emptied.
            EXPECT_EQ(HexEncode(std::span<const unsigned char>(buf, 8)), "0102030000000000");
            EXPECT_TRUE(ss.empty());
        }
        EXPECT_TRUE(ss.fail());
        EXPECT_FALSE(ss.bad());
        ss.ClearStateBits();
        EXPECT_TRUE(ss.good());
    }
}

TEST(DataStream, IgnoreSkipsAndEmptiesAtTheEnd) {
    CDataStream ss = Counting(10);
    ss.ignore(3);
    EXPECT_EQ(ss.size(), 7u);
    EXPECT_EQ(ss[0], 3);
    ss.ignore(7);
    EXPECT_TRUE(ss.empty());
    CDataStream ss2 = Counting(10);
    EXPECT_EQ(ThrownText([&] { ss2.ignore(11); }), "CDataStream::ignore() : end of data");
    CDataStream ss3 = Counting(10);
    ss3.SetThrowMask(0);
    ss3.ignore(11);
    EXPECT_TRUE(ss3.empty());
    EXPECT_TRUE(ss3.fail());
}

TEST(DataStream, InsertInFrontReusesTheConsumedRoom) {
    CDataStream ss = Counting(100);
    std::vector<char> vHeader(24);
    ss.read(vHeader.data(), 24);
    const char* pBuffer = &*ss.begin() - 24;
    ss.insert(ss.begin(), vHeader.begin(), vHeader.end());
    EXPECT_EQ(ss.size(), 100u);
    EXPECT_EQ(&*ss.begin(), pBuffer);  // read position back to 0, nothing moved
    EXPECT_EQ(HexEncode(ss), HexEncode(Counting(100)));

    // More than the consumed room: inserted at the read position.
    CDataStream ss2 = Counting(5);
    ss2.ignore(1);
    const std::string strInsert = "\xaa\xbb";
    ss2.insert(ss2.begin(), strInsert.begin(), strInsert.end());
    EXPECT_EQ(HexEncode(ss2), "aabb01020304");
    // Empty insert changes nothing.
    ss2.insert(ss2.begin(), strInsert.begin(), strInsert.begin());
    EXPECT_EQ(HexEncode(ss2), "aabb01020304");
}

TEST(DataStream, EraseFromTheFrontAndDropConsumed) {
    CDataStream ss = Counting(10);
    ss.erase(ss.begin(), ss.begin() + 4);
    EXPECT_EQ(HexEncode(ss), "040506070809");
    ss.DropConsumed();
    EXPECT_EQ(HexEncode(ss), "040506070809");
    EXPECT_EQ(ss.size(), 6u);
    ss.ignore(2);
    ss.DropConsumed();
    // After compaction the next insert in front has no room and really inserts.
    const std::string strInsert = "\x11";
    ss.insert(ss.begin(), strInsert.begin(), strInsert.end());
    EXPECT_EQ(HexEncode(ss), "1106070809");
    ss.erase(ss.begin(), ss.end());
    EXPECT_TRUE(ss.empty());
    // Erasing in the middle removes those bytes.
    CDataStream ss2 = Counting(5);
    ss2.erase(ss2.begin() + 1, ss2.begin() + 3);
    EXPECT_EQ(HexEncode(ss2), "000304");
}

// A send queue that is read while it never empties (a peer that reads slowly and keeps asking):
// the storage stays near the unread bytes instead of everything that ever passed through.
TEST(DataStream, QueueThatNeverEmptiesKeepsItsStorageBounded) {
    CDataStream ss(SERIAL_NETWORK, 0);
    const std::string strChunk(10'000, 'x');
    size_t nWritten = 0;
    size_t nRead = 0;
    for (int i = 0; i < 1000; i++) {
        ss.write(strChunk.data(), strChunk.size());
        nWritten += strChunk.size();
        // Always a few bytes less than is queued: the buffer never drains.
        const size_t nTake = ss.size() - 100;
        EXPECT_EQ(static_cast<unsigned char>(ss[0]), 'x');
        ss.erase(ss.begin(), ss.begin() + static_cast<std::ptrdiff_t>(nTake));
        nRead += nTake;
        ASSERT_EQ(ss.size(), nWritten - nRead);
        ASSERT_LE(ss.capacity(), 4 * (CDataStream::COMPACT_MIN_CONSUMED + strChunk.size())) << "pass " << i;
    }
}

TEST(DataStream, ResizeClearAndTypeFlags) {
    CDataStream ss = Counting(10);
    ss.ignore(2);
    ss.resize(3);
    EXPECT_EQ(HexEncode(ss), "020304");
    ss.clear();
    EXPECT_TRUE(ss.empty());
    ss << uint8_t{9};
    EXPECT_EQ(HexEncode(ss), "09");
    EXPECT_EQ(ss.str(), "\x09");
    EXPECT_EQ(ss.GetSerialType(), SERIAL_NETWORK);
    EXPECT_EQ(ss.GetSerialVersion(), NETWORK_PROTOCOL_VERSION);
    ss.SetSerialType(SERIAL_DISK | SERIAL_HEADER_ONLY);
    ss.SetSerialVersion(CLIENT_VERSION_NUMBER);
    EXPECT_EQ(ss.GetSerialType(), SERIAL_DISK | SERIAL_HEADER_ONLY);
    EXPECT_EQ(ss.GetSerialVersion(), CLIENT_VERSION_NUMBER);
    // Copies are independent.
    CDataStream ssCopy = ss;
    ssCopy << uint8_t{1};
    EXPECT_EQ(ss.size(), 1u);
    EXPECT_EQ(ssCopy.size(), 2u);
}

// Bytes are only wiped, never changed: a stream used as a queue keeps its content exact across
// growth and self-emptying.
TEST(DataStream, QueueUseKeepsDataAcrossGrowth) {
    CDataStream ss(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    uint32_t nNextWrite = 0, nNextRead = 0;
    for (int nRound = 0; nRound < 200; nRound++) {
        for (int i = 0; i < nRound % 17 + 1; i++) ss << nNextWrite++;
        for (int i = 0; i < nRound % 13 + 1 && !ss.empty(); i++) {
            uint32_t n;
            ss >> n;
            ASSERT_EQ(n, nNextRead++);
        }
    }
    while (!ss.empty()) {
        uint32_t n;
        ss >> n;
        ASSERT_EQ(n, nNextRead++);
    }
    EXPECT_EQ(nNextRead, nNextWrite);
}

// Records, for every block handed back, whether it was all zeros by then.
template <typename T>
struct CCheckingAllocator {
    using value_type = T;
    static inline int nReleased = 0, nReleasedDirty = 0;
    CCheckingAllocator() = default;
    template <typename U>
    CCheckingAllocator(const CCheckingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        const unsigned char* pch = reinterpret_cast<const unsigned char*>(p);
        nReleased++;
        if (std::any_of(pch, pch + n * sizeof(T), [](unsigned char c) { return c != 0; })) nReleasedDirty++;
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const CCheckingAllocator&) const { return true; }
};

TEST(DataStream, BufferBlocksAreWipedBeforeRelease) {
    using Alloc = zero_after_free_allocator<char, CCheckingAllocator<char>>;
    static_assert(std::is_same_v<CDataStream::vector_type, std::vector<char, zero_after_free_allocator<char>>>);
    {
        std::vector<char, Alloc> v;
        for (int i = 0; i < 5000; i++) v.insert(v.end(), 7, static_cast<char>(0x5a));  // grows many times
        v.shrink_to_fit();
    }
    EXPECT_GT(CCheckingAllocator<char>::nReleased, 5);
    EXPECT_EQ(CCheckingAllocator<char>::nReleasedDirty, 0);
}

class AutoFileTest : public ::testing::Test {
protected:
    testutil::CTempDir dir;
    std::string Path(const char* pszName) const { return (dir.Path() / pszName).string(); }
};

TEST_F(AutoFileTest, WritesAndReadsARealFile) {
    const std::string strPath = Path("data.bin");
    {
        CAutoFile file(platform::OpenFileOwnerOnly(strPath, "wb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ASSERT_FALSE(file.IsNull());
        file << uint32_t{0xdeadbeef} << std::string("abc") << std::vector<uint16_t>{1, 2};
    }
    EXPECT_EQ(HexEncode(testutil::ReadFile(strPath)), "efbeadde" "03616263" "0201000200");
    {
        CAutoFile file(platform::OpenFileOwnerOnly(strPath, "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        uint32_t n;
        std::string str;
        std::vector<uint16_t> v;
        file >> n >> str >> v;
        EXPECT_EQ(n, 0xdeadbeef);
        EXPECT_EQ(str, "abc");
        EXPECT_EQ(v, (std::vector<uint16_t>{1, 2}));
        EXPECT_EQ(ThrownText([&] { file >> n; }), "CAutoFile::read : end of file");
        EXPECT_TRUE(file.fail());
    }
    {
        // A mask that lets the short read pass keeps what was read.
        CAutoFile file(platform::OpenFileOwnerOnly(strPath, "rb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        file.SetThrowMask(0);
        char buf[16];
        std::memset(buf, 'x', sizeof(buf));
        file.read(buf, sizeof(buf));
        EXPECT_TRUE(file.fail());
        EXPECT_EQ(std::string(buf, 13), testutil::ReadFile(strPath));
        EXPECT_EQ(std::string(buf + 13, 3), "xxx");
    }
}

TEST_F(AutoFileTest, ReadAndWriteFailures) {
    const std::string strPath = Path("w.bin");
    {
        // A handle open for writing only: fread fails without reaching the end of the file.
        CAutoFile file(platform::OpenFileOwnerOnly(strPath, "wb"), SERIAL_DISK, CLIENT_VERSION_NUMBER);
        char c;
        EXPECT_EQ(ThrownText([&] { file.read(&c, 1); }), "CAutoFile::read : fread failed");
    }
    {
        std::FILE* f = platform::OpenFileOwnerOnly("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        CAutoFile file(f, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        EXPECT_EQ(ThrownText([&] { file << uint32_t{1}; }), "CAutoFile::write : write failed");
    }
}

TEST_F(AutoFileTest, NullHandleAlwaysThrows) {
    CAutoFile file(nullptr, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    file.SetThrowMask(0);  // a null handle throws whatever the mask
    char c = 0;
    uint32_t n = 0;
    EXPECT_EQ(ThrownText([&] { file.read(&c, 1); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(ThrownText([&] { file.write(&c, 1); }), "CAutoFile::write : file handle is NULL");
    EXPECT_EQ(ThrownText([&] { file >> n; }), "CAutoFile::operator>> : file handle is NULL");
    EXPECT_EQ(ThrownText([&] { file << n; }), "CAutoFile::operator<< : file handle is NULL");
}

TEST_F(AutoFileTest, StandardStreamsStayOpen) {
    { CAutoFile file(stderr, SERIAL_DISK, CLIENT_VERSION_NUMBER); }
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    EXPECT_GE(std::fputs("", stderr), 0);

    // Other handles are closed, unless released first.
    std::FILE* f = platform::OpenFileOwnerOnly(Path("r.bin"), "wb");
    ASSERT_NE(f, nullptr);
    {
        CAutoFile file(f, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        EXPECT_EQ(file.release(), f);
        EXPECT_TRUE(file.IsNull());
    }
    EXPECT_EQ(std::fputc('a', f), 'a');
    std::fclose(f);
}

}  // namespace
