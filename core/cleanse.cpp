/*
 * Zeroes memory through OpenSSL's cleanse; null or zero length does nothing.
 */
#include "core/cleanse.h"

#include <openssl/crypto.h>

void MemoryCleanse(void* p, size_t n) {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}
