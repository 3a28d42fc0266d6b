#pragma once
// Cryptographically strong random bytes from OpenSSL's generator.

#include <stddef.h>

namespace crypto {

// Fills buffer[0, n); throws crypto::openssl_error_t when the generator fails.
void random_bytes(unsigned char *buffer, size_t n);

}  // namespace crypto
