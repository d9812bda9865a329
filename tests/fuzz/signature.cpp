// Signature checks on arbitrary bytes, held against the OpenSSL code the node checked them with
// before: both must give the same verdict for every (public key, hash, signature), and recover
// the same key from every 65-byte compact signature. Input: a length byte n, n public-key bytes
// (fewer where the input ends), 32 hash bytes (zero-padded), and the signature as the rest.

#include <algorithm>
#include <cstring>
#include <vector>

#include "keys/key.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/opensslkey.h"

FUZZ_TARGET(signature) {
    size_t nPos = 0;
    const size_t nPubLen = vData.empty() ? 0 : std::min<size_t>(vData[0], vData.size() - 1);
    nPos = vData.empty() ? 0 : 1;
    const std::vector<unsigned char> vchPubKey(vData.begin() + nPos, vData.begin() + nPos + nPubLen);
    nPos += nPubLen;
    uint256 hash;
    const size_t nHashLen = std::min<size_t>(32, vData.size() - nPos);
    if (nHashLen > 0) std::memcpy(hash.begin(), vData.data() + nPos, nHashLen);
    nPos += nHashLen;
    const std::vector<unsigned char> vchSig(vData.begin() + nPos, vData.end());

    CKey key;
    const bool fNew = key.SetPubKey(CPublicKey(vchPubKey)) && key.Verify(hash, vchSig);
    FUZZ_CHECK(fNew == OpenSSLVerify(vchPubKey, hash, vchSig));

    if (vchSig.size() == 65) {
        CKey recovered;
        COpenSSLKey recoveredOld;
        const bool fRecovered = recovered.SetFromCompactSignature(hash, vchSig);
        FUZZ_CHECK(fRecovered == recoveredOld.SetFromCompactSignature(hash, vchSig));
        if (fRecovered) FUZZ_CHECK(recovered.GetPubKey().Raw() == recoveredOld.GetPubKey());
    }
}
