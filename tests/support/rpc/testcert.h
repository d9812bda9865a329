#pragma once
// Used by the rpc tests and the benchmarks: a self-signed TLS certificate and its private key, made
// when the test runs and written as PEM files.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

namespace testcert {

// Writes a fresh P-256 key to strKeyFile and a certificate for "127.0.0.1", valid for a day, to
// strCertFile. False when OpenSSL or a file refused.
inline bool WriteSelfSigned(const std::string& strCertFile, const std::string& strKeyFile) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!pkey || !cert) return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
    X509_set_pubkey(cert.get(), pkey.get());
    X509_NAME* pName = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), pName);
    if (X509_sign(cert.get(), pkey.get(), EVP_sha256()) == 0) return false;

    std::unique_ptr<std::FILE, decltype(&std::fclose)> fileCert(std::fopen(strCertFile.c_str(), "w"), std::fclose);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> fileKey(std::fopen(strKeyFile.c_str(), "w"), std::fclose);
    return fileCert && fileKey && PEM_write_X509(fileCert.get(), cert.get()) == 1 &&
           PEM_write_PrivateKey(fileKey.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace testcert
