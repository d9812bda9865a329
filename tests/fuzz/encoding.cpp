// The text decoders of outside input: base58 and its check form (addresses, exported keys),
// hex, base64, base32 and amounts. Each decoded value encodes back to a text that decodes to it.

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/hex.h"
#include "keys/base58.h"
#include "tests/fuzz/fuzz.h"

namespace {

// A decoder fails with an emptied output, or gives bytes that encode to a text decoding to them.
void CheckBase58Decoder(const std::string& str, bool (*fnDecode)(std::string_view, std::vector<unsigned char>&),
                        std::string (*fnEncode)(std::span<const unsigned char>)) {
    std::vector<unsigned char> vch;
    if (!fnDecode(str, vch)) {
        FUZZ_CHECK(vch.empty());
        return;
    }
    std::vector<unsigned char> vchBack;
    FUZZ_CHECK(fnDecode(fnEncode(vch), vchBack));
    FUZZ_CHECK(vchBack == vch);
}

}  // namespace

FUZZ_TARGET(base58) { CheckBase58Decoder(FuzzText(vData), DecodeBase58, EncodeBase58); }

FUZZ_TARGET(base58check) {
    const std::string str = FuzzText(vData);
    CheckBase58Decoder(str, DecodeBase58WithCheck, EncodeBase58WithCheck);
    CPaymentAddress address(str);
    if (address.IsValid()) {
        FUZZ_CHECK(CPaymentAddress(address.ToString()).IsValid());
        address.GetDestination();
    }
    CExportedSecret secret;
    if (secret.SetString(str) && secret.IsValid()) {
        bool fCompressed = false;
        secret.GetSecret(fCompressed);
    }
}

FUZZ_TARGET(hex) {
    const std::string str = FuzzText(vData);
    const std::vector<unsigned char> vch = HexDecode(str);
    FUZZ_CHECK(vch.size() <= str.size() / 2);
    FUZZ_CHECK(HexDecode(HexEncode(vch)) == vch);
    FUZZ_CHECK(HexDecode(HexEncode(vch, true)) == vch);
    if (IsHexString(str)) FUZZ_CHECK(vch.size() * 2 == str.size());
    ParseHexWord(str);
}

FUZZ_TARGET(base64) {
    const std::string str = FuzzText(vData);
    bool fInvalid = false;
    const std::string strDecoded = Base64Decode(str, &fInvalid);
    bool fInvalidBack = true;
    FUZZ_CHECK(Base64Decode(Base64Encode(strDecoded), &fInvalidBack) == strDecoded);
    FUZZ_CHECK(!fInvalidBack);
    if (!fInvalid) FUZZ_CHECK(Base64Encode(strDecoded).size() <= str.size());
    const std::string strDecoded32 = Base32Decode(str, &fInvalid);
    FUZZ_CHECK(Base32Decode(Base32Encode(strDecoded32), &fInvalidBack) == strDecoded32);
    FUZZ_CHECK(!fInvalidBack);
}

FUZZ_TARGET(amount) {
    const std::string str = FuzzText(vData);
    int64_t nAmount = -1;
    if (!ParseAmount(str, nAmount)) {
        FUZZ_CHECK(nAmount == -1);
        return;
    }
    FUZZ_CHECK(nAmount >= 0);
    int64_t nBack = -1;
    FUZZ_CHECK(ParseAmount(FormatAmount(nAmount), nBack));
    FUZZ_CHECK(nBack == nAmount);
    FormatAmount(nAmount, true);
}
