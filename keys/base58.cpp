/*
 * Converts bytes to base58 text and back by treating them as one big number, and builds the
 * address and private-key texts on top. Encoding goes from a typed value through SetPayload and
 * ToString to the check form and then to plain base58; SetString takes the same path backwards.
 * Decoding settles only that the text is well formed, while IsValid in each derived class judges
 * version and length against the current fTestNet. Temporary buffers that may hold a private key
 * are wiped before they are released.
 */
#include "keys/base58.h"

#include "core/bignum.h"
#include "core/cleanse.h"
#include "core/globals.h"
#include "core/hash.h"

#include <openssl/bn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char pszBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The value of an alphabet character, -1 for any other byte (NUL and bytes above 0x7f too).
int Base58Value(char c) {
    // strchr also finds the terminating NUL of the alphabet, which would make '\0' a digit of
    // value 58, so it is sorted out first.
    const char* p = c == '\0' ? nullptr : std::strchr(pszBase58, c);
    return p == nullptr ? -1 : static_cast<int>(p - pszBase58);
}

// A fixed list of characters, so the answer does not depend on the locale as isspace does.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string EncodeBase58(std::span<const unsigned char> vch) {
    CAutoBN_CTX pctx;
    const CBigNum bn58 = 58;
    CBigNum bn;
    if (!vch.empty() && BN_bin2bn(vch.data(), static_cast<int>(vch.size()), bn.get()) == nullptr)
        throw bignum_error("EncodeBase58 : BN_bin2bn failed");

    // About 138% of the byte count: log(256) / log(58).
    std::string str;
    // For 25 bytes this gives 25 * 138 / 100 + 1 = 35 characters.
    str.reserve(vch.size() * 138 / 100 + 1);
    CBigNum dv;
    CBigNum rem;
    // Each division yields the lowest digit first. For the byte 3a (58) the first remainder is 0,
    // "1", and the quotient 1 then gives "2"; the reversal below turns "12" into "21".
    while (bn > 0) {
        if (!BN_div(dv.get(), rem.get(), bn.get(), bn58.get(), pctx)) throw bignum_error("EncodeBase58 : BN_div failed");
        bn = dv;
        str += pszBase58[rem.ToWord()];
    }
    // Leading zero bytes do not change the number, so they are added separately. They go on before
    // the reversal to end up in front: 000001 gives "2", then "211", then "112".
    for (size_t i = 0; i < vch.size() && vch[i] == 0; i++) str += pszBase58[0];
    std::reverse(str.begin(), str.end());
    return str;
}

bool DecodeBase58(std::string_view str, std::vector<unsigned char>& vchRet) {
    vchRet.clear();
    if (str.size() > MAX_BASE58_TEXT_SIZE) return false;
    CAutoBN_CTX pctx;
    const CBigNum bn58 = 58;
    CBigNum bn = 0;

    size_t i = 0;
    while (i < str.size() && IsWhiteSpace(str[i])) i++;
    // Leading zeros are counted from here later, since white space in front would end that count
    // at once.
    const size_t nDigitsBegin = i;
    for (; i < str.size(); i++) {
        const int nValue = Base58Value(str[i]);
        if (nValue < 0) {
            // Only white space may follow the digits, up to the very end.
            while (i < str.size() && IsWhiteSpace(str[i])) i++;
            if (i != str.size()) return false;
            break;
        }
        // Each digit shifts the number by one place in base 58: "21" gives 1, then 1 * 58 + 0 =
        // 58, the byte 3a.
        if (!BN_mul(bn.get(), bn.get(), bn58.get(), pctx)) throw bignum_error("DecodeBase58 : BN_mul failed");
        bn += nValue;
    }

    // The number zero takes 0 bytes, so a text such as "11" leaves this empty and both of its zero
    // bytes come from the count below.
    std::vector<unsigned char> vchTmp(static_cast<size_t>(BN_num_bytes(bn.get())));
    if (!vchTmp.empty()) BN_bn2bin(bn.get(), vchTmp.data());

    size_t nLeadingZeros = 0;
    for (size_t j = nDigitsBegin; j < str.size() && str[j] == pszBase58[0]; j++) nLeadingZeros++;
    vchRet.assign(nLeadingZeros, 0);
    vchRet.insert(vchRet.end(), vchTmp.begin(), vchTmp.end());
    MemoryCleanse(vchTmp.data(), vchTmp.size());
    return true;
}

std::string EncodeBase58WithCheck(std::span<const unsigned char> vch) {
    std::vector<unsigned char> vchTmp(vch.begin(), vch.end());
    const uint256 hash = Hash256(vch);
    vchTmp.insert(vchTmp.end(), hash.begin(), hash.begin() + 4);
    std::string str = EncodeBase58(vchTmp);
    MemoryCleanse(vchTmp.data(), vchTmp.size());
    return str;
}

bool DecodeBase58WithCheck(std::string_view str, std::vector<unsigned char>& vchRet) {
    if (!DecodeBase58(str, vchRet)) return false;
    // Must come before the subtraction below, which would wrap around to a huge size for fewer
    // than 4 bytes.
    if (vchRet.size() < 4) {
        vchRet.clear();
        return false;
    }
    const size_t nData = vchRet.size() - 4;
    const uint256 hash = Hash256(std::span<const unsigned char>(vchRet.data(), nData));
    if (std::memcmp(hash.begin(), vchRet.data() + nData, 4) != 0) {
        // clear() only resets the size and leaves the bytes in memory, so they are wiped first.
        MemoryCleanse(vchRet.data(), vchRet.size());
        vchRet.clear();
        return false;
    }
    vchRet.resize(nData);
    return true;
}

//
// CBase58Payload
//

void CBase58Payload::SetPayload(unsigned char nVersionIn, std::span<const unsigned char> vch) {
    nVersionByte = nVersionIn;
    vchPayload.assign(vch.begin(), vch.end());
}

bool CBase58Payload::SetString(std::string_view str) {
    std::vector<unsigned char> vchTemp;
    // The check form of no data decodes successfully to nothing, and then there is no version byte
    // to read at index 0.
    const bool fOk = DecodeBase58WithCheck(str, vchTemp) && !vchTemp.empty();
    if (fOk)
        SetPayload(vchTemp[0], std::span<const unsigned char>(vchTemp).subspan(1));
    else
        SetPayload(0, {});
    MemoryCleanse(vchTemp.data(), vchTemp.size());
    return fOk;
}

std::string CBase58Payload::ToString() const {
    std::vector<unsigned char> vch(1, nVersionByte);
    vch.insert(vch.end(), vchPayload.begin(), vchPayload.end());
    std::string str = EncodeBase58WithCheck(vch);
    MemoryCleanse(vch.data(), vch.size());
    return str;
}

int CBase58Payload::CompareTo(const CBase58Payload& b) const {
    if (nVersionByte != b.nVersionByte) return nVersionByte < b.nVersionByte ? -1 : 1;
    if (vchPayload < b.vchPayload) return -1;
    if (b.vchPayload < vchPayload) return 1;
    return 0;
}

//
// CPaymentAddress
//

void CPaymentAddress::Set(const CDestination& dest) {
    // The visitor does nothing for a CNoDestination, so without this reset the object would keep
    // its former address. For the other kinds it calls back into the matching Set overload below.
    SetPayload(0, {});
    std::visit(CAddressVersionVisitor(this), dest);
}

void CPaymentAddress::Set(const CKeyID& id) {
    SetPayload(fTestNet ? PUBKEY_ADDRESS_TEST : PUBKEY_ADDRESS, std::span<const unsigned char>(id.begin(), id.size()));
}

void CPaymentAddress::Set(const CScriptID& id) {
    SetPayload(fTestNet ? SCRIPT_ADDRESS_TEST : SCRIPT_ADDRESS, std::span<const unsigned char>(id.begin(), id.size()));
}

bool CPaymentAddress::IsValid() const {
    const bool fKnownVersion = fTestNet ? nVersionByte == PUBKEY_ADDRESS_TEST || nVersionByte == SCRIPT_ADDRESS_TEST
                                        : nVersionByte == PUBKEY_ADDRESS || nVersionByte == SCRIPT_ADDRESS;
    return fKnownVersion && vchPayload.size() == uint160::size();
}

CDestination CPaymentAddress::GetDestination() const {
    if (!IsValid()) return CNoDestination();
    const uint160 id(std::span<const unsigned char>(vchPayload.data(), vchPayload.size()));
    // IsValid has already refused versions of the other network, so accepting both key versions
    // here lets none of them through.
    if (nVersionByte == PUBKEY_ADDRESS || nVersionByte == PUBKEY_ADDRESS_TEST) return CKeyID(id);
    return CScriptID(id);
}

//
// CExportedSecret
//

void CExportedSecret::SetSecret(const CKeySecret& vchSecret, bool fCompressed) {
    if (vchSecret.size() != 32) throw std::logic_error("CExportedSecret::SetSecret() : secret must be 32 bytes");
    SetPayload(fTestNet ? SECRET_VERSION_TEST : SECRET_VERSION, vchSecret);
    // Raises the payload from 32 to 33 bytes; GetSecret recognises the compressed form by that
    // length.
    if (fCompressed) vchPayload.push_back(1);
}

CKeySecret CExportedSecret::GetSecret(bool& fCompressedOut) const {
    // A payload shorter than 32 bytes gives a shorter secret instead of a read past its end. The
    // version and the marker's value are not looked at here but in IsValid.
    const size_t nSecret = std::min<size_t>(vchPayload.size(), 32);
    CKeySecret vchSecret(vchPayload.begin(), vchPayload.begin() + static_cast<std::ptrdiff_t>(nSecret));
    fCompressedOut = vchPayload.size() == 33;
    return vchSecret;
}

bool CExportedSecret::IsValid() const {
    const bool fVersionOk = nVersionByte == (fTestNet ? SECRET_VERSION_TEST : SECRET_VERSION);
    // The length is tested first, so index 32 is read only when it exists.
    const bool fSizeOk = vchPayload.size() == 32 || (vchPayload.size() == 33 && vchPayload[32] == 1);
    return fVersionOk && fSizeOk;
}
