// Makes the alert key pair and signs alerts with it.
//
//   signalert genkey KEYFILE
//       Creates a new secp256k1 key pair, writes its 32-byte secret as hex into KEYFILE (a new
//       file, owner-only) and prints the uncompressed public key as 130 hex digits.
//   signalert sign KEYFILE OUTFILE [FIELD=VALUE ...]
//       Writes the wire form of an alert signed with the key in KEYFILE to OUTFILE and prints its
//       id. Fields: format, relaydeadline, expiry, alertid, cancelupto, cancelid (repeatable),
//       minprotocol, maxprotocol, useragent (repeatable), urgency, remark, statustext, spare;
//       truncate=N cuts the serialized body to N bytes before signing (for test alerts).
//
// The key file never belongs in the repository: keep it on removable or offline storage.

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chain/alert.h"
#include "core/cleanse.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/streams.h"
#include "keys/key.h"
#include "platform/files.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: signalert genkey KEYFILE\n"
                 "       signalert sign KEYFILE OUTFILE [FIELD=VALUE ...]\n");
    return 2;
}

int GenerateKey(const std::string& strKeyFile) {
    if (boost::filesystem::exists(strKeyFile)) {
        std::fprintf(stderr, "signalert: %s exists; not overwritten\n", strKeyFile.c_str());
        return 1;
    }
    CKey key;
    key.MakeNewKey(false);
    bool fCompressed = false;
    const CKeySecret vchSecret = key.GetSecret(fCompressed);
    std::string strHex = HexEncode(vchSecret) + "\n";

    std::FILE* file = platform::OpenFileOwnerOnly(strKeyFile, "wb");
    const bool fWritten = file && std::fwrite(strHex.data(), 1, strHex.size(), file) == strHex.size() &&
                          platform::SyncFileToDisk(file);
    if (file) std::fclose(file);
    MemoryCleanse(strHex.data(), strHex.size());
    if (!fWritten) {
        std::fprintf(stderr, "signalert: cannot write %s\n", strKeyFile.c_str());
        return 1;
    }
    std::printf("%s\n", HexEncode(key.GetPubKey().Raw()).c_str());
    return 0;
}

bool LoadKey(const std::string& strKeyFile, CKey& key) {
    std::FILE* file = platform::OpenFileOwnerOnly(strKeyFile, "rb");
    if (!file) return false;
    char buf[130] = {};
    const size_t nRead = std::fread(buf, 1, sizeof(buf) - 1, file);
    std::fclose(file);
    size_t nLen = nRead;
    while (nLen > 0 && std::strchr(" \t\r\n", buf[nLen - 1])) --nLen;
    buf[nLen] = '\0';
    bool fOk = false;
    if (nLen == 64 && IsHexString(std::string(buf, nLen))) {
        std::vector<unsigned char> vch = HexDecode(buf);
        CKeySecret vchSecret(vch.begin(), vch.end());
        MemoryCleanse(vch.data(), vch.size());
        try {
            fOk = key.SetSecret(vchSecret, false);
        } catch (const key_error&) {
            fOk = false;
        }
    }
    MemoryCleanse(buf, sizeof(buf));
    return fOk;
}

// Applies one FIELD=VALUE; false for an unknown field.
bool SetField(CAlertBody& body, long& nTruncate, const std::string& strArg) {
    const size_t nEq = strArg.find('=');
    if (nEq == std::string::npos) return false;
    const std::string strName = strArg.substr(0, nEq);
    const std::string strValue = strArg.substr(nEq + 1);
    const long long n = std::strtoll(strValue.c_str(), nullptr, 10);
    if (strName == "format") body.nAlertFormat = static_cast<int32_t>(n);
    else if (strName == "relaydeadline") body.nRelayDeadline = n;
    else if (strName == "expiry") body.nExpiry = n;
    else if (strName == "alertid") body.nAlertId = static_cast<int32_t>(n);
    else if (strName == "cancelupto") body.nCancelUpTo = static_cast<int32_t>(n);
    else if (strName == "cancelid") body.setCancelIds.insert(static_cast<int32_t>(n));
    else if (strName == "minprotocol") body.nMinProtocol = static_cast<int32_t>(n);
    else if (strName == "maxprotocol") body.nMaxProtocol = static_cast<int32_t>(n);
    else if (strName == "useragent") body.setUserAgents.insert(strValue);
    else if (strName == "urgency") body.nUrgency = static_cast<int32_t>(n);
    else if (strName == "remark") body.strRemark = strValue;
    else if (strName == "statustext") body.strStatusText = strValue;
    else if (strName == "spare") body.strSpare = strValue;
    else if (strName == "truncate") nTruncate = static_cast<long>(n);
    else return false;
    return true;
}

int SignAlert(const std::string& strKeyFile, const std::string& strOutFile, int argc, char* argv[]) {
    CAlertBody body;
    long nTruncate = -1;
    for (int i = 0; i < argc; i++) {
        if (!SetField(body, nTruncate, argv[i])) {
            std::fprintf(stderr, "signalert: unknown field in %s\n", argv[i]);
            return 2;
        }
    }
    CKey key;
    if (!LoadKey(strKeyFile, key)) {
        std::fprintf(stderr, "signalert: %s holds no key secret\n", strKeyFile.c_str());
        return 1;
    }

    CDataStream ssBody(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ssBody << body;
    CAlert alert;
    alert.vchBody.assign(ssBody.begin(), ssBody.end());
    if (nTruncate >= 0 && static_cast<size_t>(nTruncate) < alert.vchBody.size()) alert.vchBody.resize(nTruncate);
    if (!key.Sign(Hash256(alert.vchBody), alert.vchSignature)) {
        std::fprintf(stderr, "signalert: signing failed\n");
        return 1;
    }

    CDataStream ssAlert(SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    ssAlert << alert;
    std::FILE* file = platform::OpenFileOwnerOnly(strOutFile, "wb");
    const bool fWritten = file && std::fwrite(ssAlert.data(), 1, ssAlert.size(), file) == ssAlert.size();
    if (file && std::fclose(file) != 0) return 1;
    if (!fWritten) {
        std::fprintf(stderr, "signalert: cannot write %s\n", strOutFile.c_str());
        return 1;
    }
    std::printf("%s\n", alert.GetId().ToHex().c_str());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "genkey") == 0) return GenerateKey(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "sign") == 0) return SignAlert(argv[2], argv[3], argc - 4, argv + 4);
    return Usage();
}
