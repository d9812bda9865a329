/*
 * Checks the proof-of-work scrypt hash, its ROMix cores and the HMAC-SHA256 and PBKDF2 beneath it
 * against OpenSSL and published vectors. The chain of trust has two links: the portable core,
 * wrapped in PBKDF2, must reproduce OpenSSL's scrypt, and the other one-block, two-block and
 * many-lane cores must then reproduce the portable one byte for byte. Inputs come from generators
 * with fixed seeds, so a failing case comes back on the next run. Scratchpads come from
 * COffsetBuffer, which sets both their alignment and their exact end. The tests share no objects
 * of their own and can run in any order.
 */
#include "keys/scrypt.h"

#include "core/uint256.h"
#include "keys/hmac_sha256.h"
#include "keys/scrypt_romix.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits at a time, so "0b0c" gives the bytes 11 and 12. A trailing odd digit is
// dropped, and a pair that starts with no hex digit makes std::stoi throw, which fails the test.
Bytes FromHex(const std::string& strHex)
{
    Bytes vch;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        vch.push_back((unsigned char)std::stoi(strHex.substr(i, 2), nullptr, 16));
    return vch;
}

Bytes FromText(const std::string& str) { return Bytes(str.begin(), str.end()); }

// Keeps the low 8 bits of each draw. The output of mt19937 is fixed by the C++ standard, so a seed
// gives the same bytes on each platform, but adding or reordering calls in a test changes all
// later inputs.
Bytes RandomBytes(std::mt19937& rng, size_t nLen)
{
    Bytes vch(nLen);
    for (auto& ch : vch)
        ch = (unsigned char)rng();
    return vch;
}

// An independent scrypt: OpenSSL's own, with the proof-of-work parameters.
Bytes OpenSslScrypt(const unsigned char* pHeader)
{
    Bytes vch(32);
    // The 80 header bytes serve as both password and salt; then follow N = 1024, r = 1, p = 1, and
    // 0 for OpenSSL's default memory limit. EXPECT is used since ASSERT can't stand in a function
    // that returns a value.
    EXPECT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char*>(pHeader), 80, pHeader, 80, 1024, 1, 1, 0,
                             vch.data(), vch.size()),
              1);
    return vch;
}

// Bytes in the order uint256 stores them, so hashes compare directly with OpenSSL's raw output and
// a mismatch is printed byte by byte.
Bytes HashBytes(const uint256& hash) { return Bytes(hash.begin(), hash.end()); }

// A heap block of exactly nSize bytes whose start is nOffset bytes past a 64-byte boundary, so the
// sanitizer build catches any access beyond what the scratchpad contract allows.
class COffsetBuffer {
public:
    // The alignment applies to pBase, not to the pointer handed out: with nOffset = 5, Get() is 5
    // past a 64-byte boundary. The usable nSize bytes end exactly where the allocation ends, so
    // one byte too many is already out of bounds.
    COffsetBuffer(size_t nOffset, size_t nSize)
        : pBase(static_cast<unsigned char*>(::operator new(nOffset + nSize, std::align_val_t{64}))),
          nOffset(nOffset)
    {
        // A non-zero fill, so that code relying on a zeroed scratchpad gives a wrong hash here
        // instead of passing by luck.
        memset(pBase, 0xa5, nOffset + nSize);
    }
    // Memory from the aligned operator new has to go back through the aligned delete with the same
    // alignment.
    ~COffsetBuffer() { ::operator delete(pBase, std::align_val_t{64}); }
    // The object owns its block; a copy would free it a second time.
    COffsetBuffer(const COffsetBuffer&) = delete;
    COffsetBuffer& operator=(const COffsetBuffer&) = delete;

    // The pointer is valid only as long as this object lives.
    unsigned char* Get() const { return pBase + nOffset; }

private:
    unsigned char* pBase;
    size_t nOffset;
};

// Holds three ways in to the same answer: the result by reference, the result by value, and the
// caller's own scratchpad. That scratchpad serves all 300 headers, so from the second on it holds
// leftovers of the one before.
TEST(Scrypt, MatchesOpenSslOnRandomHeaders)
{
    std::mt19937 rng(20240611);
    COffsetBuffer scratchpad(0, SCRYPT_SCRATCHPAD_SIZE);
    for (int i = 0; i < 300; i++) {
        Bytes header = RandomBytes(rng, 80);
        Bytes expected = OpenSslScrypt(header.data());

        uint256 hash;
        ScryptHash(header.data(), hash);
        ASSERT_EQ(HashBytes(hash), expected) << "header " << i;
        ASSERT_EQ(HashBytes(ScryptHash(header.data())), expected) << "header " << i;
        uint256 hashScratch;
        ScryptHashScratch(header.data(), hashScratch, scratchpad.Get());
        ASSERT_EQ(HashBytes(hashScratch), expected) << "header " << i;
    }
}

// The ROMix cores require a 64-byte boundary, while ScryptHashScratch is given any start address.
// At offset 1 the next boundary is 63 bytes in, so SCRYPT_SCRATCHPAD_SIZE must cover that loss as
// well as the working area; offsets 0 to 63 try each possible case.
TEST(Scrypt, EveryScratchpadAlignmentGivesTheSameHash)
{
    std::mt19937 rng(7);
    Bytes header = RandomBytes(rng, 80);
    Bytes expected = OpenSslScrypt(header.data());
    for (size_t nOffset = 0; nOffset < 64; nOffset++) {
        COffsetBuffer scratchpad(nOffset, SCRYPT_SCRATCHPAD_SIZE);
        uint256 hash;
        ScryptHashScratch(header.data(), hash, scratchpad.Get());
        EXPECT_EQ(HashBytes(hash), expected) << "offset " << nOffset;
    }
}

TEST(Scrypt, ReusedScratchpadKeepsNoState)
{
    // The miner reuses one scratchpad; what an earlier hash left in it must not matter.
    std::mt19937 rng(11);
    Bytes headerA = RandomBytes(rng, 80);
    Bytes headerB = RandomBytes(rng, 80);
    COffsetBuffer scratchpad(5, SCRYPT_SCRATCHPAD_SIZE);
    uint256 hashA1, hashB, hashA2;
    ScryptHashScratch(headerA.data(), hashA1, scratchpad.Get());
    ScryptHashScratch(headerB.data(), hashB, scratchpad.Get());
    // Header A again, now over what B left behind; the result has to equal the one from the fresh
    // buffer.
    ScryptHashScratch(headerA.data(), hashA2, scratchpad.Get());
    EXPECT_EQ(HashBytes(hashA1), HashBytes(hashA2));
    // Without this, a function that returned a constant would pass the comparison above.
    EXPECT_NE(HashBytes(hashA1), HashBytes(hashB));
}

TEST(Scrypt, OnlyTheFirst80BytesCount)
{
    std::mt19937 rng(3);
    Bytes buffer = RandomBytes(rng, 120);
    const uint256 hash = ScryptHash(buffer.data());

    // Flips the 40 bytes past the header; the hash must not notice.
    for (size_t i = 80; i < buffer.size(); i++)
        buffer[i] ^= 0xff;
    EXPECT_EQ(HashBytes(ScryptHash(buffer.data())), HashBytes(hash));

    COffsetBuffer scratchpad(0, SCRYPT_SCRATCHPAD_SIZE);
    for (size_t i = 0; i < 80; i++) {
        // The copy carries the flipped tail, yet comparing with the first hash is still fair,
        // because the check above showed the tail has no effect. One changed bit in each header
        // byte in turn must then change the hash.
        Bytes changed = buffer;
        changed[i] ^= 0x01;
        uint256 hashChanged;
        ScryptHashScratch(changed.data(), hashChanged, scratchpad.Get());
        EXPECT_NE(HashBytes(hashChanged), HashBytes(hash)) << "byte " << i;
    }
}

// Every implementation was timed and the one with the most hashes per second was taken.
void ExpectFastestChosen(const CScryptChoice& choice, size_t nImpls)
{
    // A failed ASSERT leaves only this helper, not the test that called it. These two checks come
    // first because they keep the indexing of vRates below in range.
    ASSERT_EQ(choice.vRates.size(), nImpls);
    ASSERT_LT(choice.nChosen, nImpls);
    for (size_t k = 0; k < nImpls; k++) {
        EXPECT_GT(choice.vRates[k], 0) << "implementation " << k;
        // Not strictly greater, since the loop also compares the chosen entry with itself and two
        // implementations may tie.
        EXPECT_GE(choice.vRates[choice.nChosen], choice.vRates[k]) << "implementation " << k;
    }
}

TEST(Scrypt, AllROMixImplementationsAgree)
{
    size_t nImpls = 0;
    const CScryptROMixImpl* pImpls = ScryptROMixImpls(nImpls);
    ASSERT_GE(nImpls, 1u);
    EXPECT_STREQ(pImpls[0].pszName, "portable");
    EXPECT_EQ(pImpls[0].pfnROMix, &ScryptROMixPortable);
    ExpectFastestChosen(ScryptROMixChoice(), nImpls);
    // nChosen is an index into the table ScryptROMixImpls returns, so the order of the measured
    // rates and of the table must stay the same.
    EXPECT_EQ(ScryptSelectedROMix(), pImpls[ScryptROMixChoice().nChosen].pfnROMix);
#if defined(__x86_64__)
    EXPECT_GE(nImpls, 2u) << "SSE2 is always there on x86-64";
#endif

    std::mt19937 rng(99);
    // Offset 0, as the cores are called directly here and take the aligned pointer as it is;
    // nothing in between looks for a boundary.
    COffsetBuffer scratchpad(0, SCRYPT_ROMIX_V_SIZE);
    for (int i = 0; i < 20; i++) {
        Bytes block = RandomBytes(rng, 128);
        Bytes expected = block;
        ScryptROMixPortable(expected.data(), scratchpad.Get());
        // Proves the reference did change the block; if it did nothing, other cores that did
        // nothing would agree with it.
        EXPECT_NE(expected, block);
        // Entry 0 is the portable core that produced the expected value, so the comparison starts
        // at 1.
        for (size_t k = 1; k < nImpls; k++) {
            Bytes mixed = block;
            pImpls[k].pfnROMix(mixed.data(), scratchpad.Get());
            EXPECT_EQ(mixed, expected) << pImpls[k].pszName << ", block " << i;
        }
    }
}

TEST(Scrypt, AllTwoBlockImplementationsAgree)
{
    size_t nImpls = 0;
    const CScryptROMix2Impl* pImpls = ScryptROMix2Impls(nImpls);
    ASSERT_GE(nImpls, 1u);
    ExpectFastestChosen(ScryptROMix2Choice(), nImpls);
    EXPECT_EQ(ScryptSelectedROMix2(), pImpls[ScryptROMix2Choice().nChosen].pfnROMix2);

    std::mt19937 rng(98);
    COffsetBuffer scratchpadOne(0, SCRYPT_ROMIX_V_SIZE);
    COffsetBuffer scratchpad(0, 2 * SCRYPT_ROMIX_V_SIZE);
    for (int i = 0; i < 10; i++) {
        Bytes block0 = RandomBytes(rng, 128);
        // The last round gives both lanes the same block: lanes must not be mixed up or shared.
        Bytes block1 = i == 9 ? block0 : RandomBytes(rng, 128);
        Bytes expected0 = block0, expected1 = block1;
        ScryptROMixPortable(expected0.data(), scratchpadOne.Get());
        ScryptROMixPortable(expected1.data(), scratchpadOne.Get());
        // Starts at 0, unlike the one-block test: even the first entry here is a two-block wrapper
        // and not the reference function itself.
        for (size_t k = 0; k < nImpls; k++) {
            Bytes mixed0 = block0, mixed1 = block1;
            pImpls[k].pfnROMix2(mixed0.data(), mixed1.data(), scratchpad.Get());
            EXPECT_EQ(mixed0, expected0) << pImpls[k].pszName << ", block " << i;
            EXPECT_EQ(mixed1, expected1) << pImpls[k].pszName << ", block " << i;
        }
    }
}

TEST(Scrypt, AllManyLaneImplementationsAgree)
{
    size_t nImpls = 0;
    const CScryptROMixManyImpl* pImpls = ScryptROMixManyImpls(nImpls);
    ASSERT_GE(nImpls, 1u);
    ExpectFastestChosen(ScryptROMixManyChoice(), nImpls);
    // Compares addresses: the selected implementation has to be the table's own element, not an
    // equal copy.
    EXPECT_EQ(&ScryptSelectedROMixMany(), &pImpls[ScryptROMixManyChoice().nChosen]);
    EXPECT_EQ(ScryptManyLanes(), ScryptSelectedROMixMany().nLanes);

    std::mt19937 rng(97);
    COffsetBuffer scratchpadOne(0, SCRYPT_ROMIX_V_SIZE);
    // Sized for the widest implementation allowed, so one buffer serves the whole table. The
    // ASSERT_LE on nLanes below is what keeps each call within it.
    COffsetBuffer scratchpad(0, SCRYPT_MAX_LANES * SCRYPT_ROMIX_V_SIZE);
    for (size_t k = 0; k < nImpls; k++) {
        const int nLanes = pImpls[k].nLanes;
        ASSERT_GE(nLanes, 1);
        ASSERT_LE(nLanes, SCRYPT_MAX_LANES);
        for (int i = 0; i < 2; i++) {
            Bytes blocks = RandomBytes(rng, 128 * nLanes);
            // The second round gives the first two lanes the same block: lanes must not share.
            if (i == 1 && nLanes > 1) std::copy(blocks.begin(), blocks.begin() + 128, blocks.begin() + 128);
            Bytes expected = blocks;
            // The reference mixes the lanes one by one: lane l is the 128 bytes from 128 * l, so
            // lane 3 covers bytes 384 to 511.
            for (int l = 0; l < nLanes; l++)
                ScryptROMixPortable(expected.data() + 128 * l, scratchpadOne.Get());
            pImpls[k].pfnROMixMany(blocks.data(), scratchpad.Get());
            EXPECT_EQ(blocks, expected) << pImpls[k].pszName << " x" << nLanes << ", round " << i;
        }
    }
}

TEST(Scrypt, ManyHeadersAtOnceMatchOpenSsl)
{
    std::mt19937 rng(13);
    const int nLanes = ScryptManyLanes();
    for (size_t nOffset : {0, 1, 63}) {
        COffsetBuffer scratchpad(nOffset, ScryptManyScratchpadSize());
        Bytes header = RandomBytes(rng, 80);
        Bytes headers;
        for (int l = 0; l < nLanes; l++) {
            // Bytes 76 to 79 of the header hold the nonce, lowest byte first. The other bytes stay
            // equal, so the lanes differ in this byte alone and a swapped lane shows up as a wrong
            // hash.
            header[76] = (unsigned char)l;  // consecutive nonces, as the miner tries them
            headers.insert(headers.end(), header.begin(), header.end());
        }
        Bytes hashes(32 * nLanes);
        // Headers and hashes are packed without gaps: lane 2 reads bytes 160 to 239 and writes
        // bytes 64 to 95.
        ScryptHashBytesMany(headers.data(), hashes.data(), scratchpad.Get());
        for (int l = 0; l < nLanes; l++)
            EXPECT_EQ(Bytes(hashes.begin() + 32 * l, hashes.begin() + 32 * (l + 1)),
                      OpenSslScrypt(headers.data() + 80 * l))
                << "lane " << l << ", offset " << nOffset;
    }
}

TEST(Scrypt, TwoHeadersAtOnceMatchOpenSsl)
{
    std::mt19937 rng(12);
    for (size_t nOffset : {0, 1, 17, 32, 63}) {
        // Allocated anew for each offset, so that the end of the buffer is exact for that
        // alignment too.
        COffsetBuffer scratchpad(nOffset, SCRYPT_SCRATCHPAD_2WAY_SIZE);
        for (int i = 0; i < 4; i++) {
            Bytes header0 = RandomBytes(rng, 80);
            Bytes header1 = header0;
            header1[76] ^= 1;  // the next nonce, as a miner would try it
            uint256 hash0, hash1;
            ScryptHashScratch2Way(header0.data(), header1.data(), hash0, hash1, scratchpad.Get());
            EXPECT_EQ(HashBytes(hash0), OpenSslScrypt(header0.data())) << "offset " << nOffset;
            EXPECT_EQ(HashBytes(hash1), OpenSslScrypt(header1.data())) << "offset " << nOffset;
        }
    }
}

TEST(Scrypt, PortableCoreGivesTheOpenSslHash)
{
    // The full hash around the portable core, so the reference is itself held to the oracle.
    std::mt19937 rng(5);
    COffsetBuffer scratchpad(0, SCRYPT_ROMIX_V_SIZE);
    for (int i = 0; i < 5; i++) {
        Bytes header = RandomBytes(rng, 80);
        Bytes block(128);
        // Scrypt's three steps by hand: PBKDF2 stretches the header to the 128-byte block, ROMix
        // mixes it in place, and a second PBKDF2 with the mixed block as salt shrinks it to 32
        // bytes. Both PBKDF2 calls use the header as password and a single iteration.
        Pbkdf2Sha256(header.data(), 80, header.data(), 80, 1, block.data(), block.size());
        ScryptROMixPortable(block.data(), scratchpad.Get());
        Bytes hash(32);
        Pbkdf2Sha256(header.data(), 80, block.data(), block.size(), 1, hash.data(), hash.size());
        EXPECT_EQ(hash, OpenSslScrypt(header.data())) << "header " << i;
    }
}

// One-shot form of the context calls, which must run in the order Init, Update, Final. The tests
// below use it both as the subject and, for split updates, as the reference.
Bytes Hmac(const Bytes& key, const Bytes& data)
{
    CHmacSha256Context ctx;
    HmacSha256Init(&ctx, key.data(), key.size());
    HmacSha256Update(&ctx, data.data(), data.size());
    Bytes mac(32);
    HmacSha256Final(mac.data(), &ctx);
    return mac;
}

TEST(HmacSha256, Rfc4231Vectors)
{
    const struct {
        Bytes key;
        Bytes data;
        const char* pszMac;  // test case 5 is given truncated to 128 bits
    } cases[] = {
        {Bytes(20, 0x0b), FromText("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(20, 0x0c), FromText("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         FromText("This is a test using a larger than block-size key and a larger than block-size data. "
                  "The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        Bytes expected = FromHex(cases[i].pszMac);
        Bytes mac = Hmac(cases[i].key, cases[i].data);
        // Cuts the MAC to the length of the vector: 32 hex digits leave 16 bytes for case 5, while
        // for the others the size stays 32.
        mac.resize(expected.size());
        EXPECT_EQ(mac, expected) << "test case " << i + 1;
    }
}

TEST(HmacSha256, KeyLengthsAroundTheBlockSizeMatchOpenSsl)
{
    // 64 bytes is the longest key used as it stands; from 65 on the key's SHA-256 stands in.
    std::mt19937 rng(1);
    for (size_t nKeyLen : {0, 1, 32, 63, 64, 65, 80, 200}) {
        Bytes key = RandomBytes(rng, nKeyLen);
        // SHA-256 padding needs 9 bytes, so 55 is the longest tail that still fits a 64-byte block
        // (55 + 9 = 64) and 56 spills into another. 84 and 132 are the 80-byte and 128-byte salts
        // of the proof-of-work hash plus PBKDF2's 4-byte block index.
        for (size_t nDataLen : {0, 1, 55, 56, 64, 84, 132}) {
            Bytes data = RandomBytes(rng, nDataLen);
            Bytes expected(32);
            unsigned int nMacLen = 0;
            static const unsigned char chNone = 0;  // OpenSSL refuses a null key even of length 0
            HMAC(EVP_sha256(), key.empty() ? &chNone : key.data(), (int)key.size(), data.data(), data.size(),
                 expected.data(), &nMacLen);
            ASSERT_EQ(nMacLen, 32u);
            EXPECT_EQ(Hmac(key, data), expected) << "key " << nKeyLen << ", data " << nDataLen;
        }
    }

    // The empty key leaves the pads as plain 0x36 and 0x5c bytes: HMAC is then SHA-256 over them.
    Bytes inner(65, 0x36);
    // The message follows the 64 pad bytes, which makes the inner input 65 bytes long.
    inner[64] = 'x';
    Bytes outer(96, 0x5c);
    // The inner digest lands behind the 64 outer pad bytes, filling the 96-byte buffer that is
    // hashed next.
    EVP_Digest(inner.data(), inner.size(), outer.data() + 64, nullptr, EVP_sha256(), nullptr);
    Bytes expected(32);
    EVP_Digest(outer.data(), outer.size(), expected.data(), nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(Hmac(Bytes(), FromText("x")), expected);
}

TEST(HmacSha256, UpdatesInPiecesEqualOneUpdate)
{
    std::mt19937 rng(2);
    Bytes key = RandomBytes(rng, 80);
    Bytes data = RandomBytes(rng, 300);
    CHmacSha256Context ctx;
    HmacSha256Init(&ctx, key.data(), key.size());
    // The pieces are 1, 3, 7, 15, 31, 63 and 127 bytes, which reaches position 247; the next step
    // would be 255, so std::min cuts it to the 53 left. They start at odd places and cross 64-byte
    // boundaries, which tests the buffering of partial blocks.
    for (size_t nPos = 0, nStep = 1; nPos < data.size(); nPos += nStep, nStep = nStep * 2 + 1)
        HmacSha256Update(&ctx, data.data() + nPos, std::min(nStep, data.size() - nPos));
    Bytes mac(32);
    HmacSha256Final(mac.data(), &ctx);
    EXPECT_EQ(mac, Hmac(key, data));
}

TEST(Pbkdf2Sha256, Rfc7914Vectors)
{
    const struct {
        const char* pszPassword;
        const char* pszSalt;
        uint64_t nIterations;
        const char* pszKey;
    } cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // 64 bytes are two SHA-256 outputs, so the block index has to advance from 1 to 2 for the
        // second half to match.
        Bytes key(64);
        Pbkdf2Sha256(c.pszPassword, strlen(c.pszPassword), c.pszSalt, strlen(c.pszSalt), c.nIterations,
                     key.data(), key.size());
        EXPECT_EQ(key, FromHex(c.pszKey)) << c.pszPassword;
    }
}

TEST(Pbkdf2Sha256, LengthsAndIterationsMatchOpenSsl)
{
    std::mt19937 rng(4);
    // The cases cover outputs that end inside a block (33 = 32 + 1, 100 = 3 * 32 + 4), an empty
    // password, an empty salt and passwords longer than the 64-byte HMAC block.
    const struct {
        size_t nPasswordLen, nSaltLen;
        uint64_t nIterations;
        size_t nOutputLen;
    } cases[] = {
        {80, 80, 1, 128},  // the first step of the proof-of-work hash: blocks 1 to 4
        {80, 132, 1, 32},  // the last step
        {80, 80, 1, 33},   // one byte of a second block
        {80, 80, 1, 50},
        {10, 0, 2, 1},
        {0, 16, 3, 64},
        {65, 5, 7, 100},
    };
    for (const auto& c : cases) {
        Bytes password = RandomBytes(rng, c.nPasswordLen);
        Bytes salt = RandomBytes(rng, c.nSaltLen);
        Bytes expected(c.nOutputLen);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), (int)password.size(),
                                    salt.data(), (int)salt.size(), (int)c.nIterations, EVP_sha256(),
                                    (int)expected.size(), expected.data()),
                  1);
        // A guard byte past the requested length must stay untouched.
        Bytes key(c.nOutputLen + 1, 0xee);
        Pbkdf2Sha256(password.data(), password.size(), salt.data(), salt.size(), c.nIterations, key.data(),
                     c.nOutputLen);
        EXPECT_EQ(key.back(), 0xee) << c.nOutputLen;
        // Drops the guard byte so that the sizes match before the comparison.
        key.pop_back();
        EXPECT_EQ(key, expected) << c.nPasswordLen << "/" << c.nSaltLen << "/" << c.nIterations << "/"
                                 << c.nOutputLen;
    }

    // Nothing asked, nothing written.
    unsigned char guard = 0xee;
    Pbkdf2Sha256("p", 1, "s", 1, 1, &guard, 0);
    EXPECT_EQ(guard, 0xee);
}

}  // namespace
