#pragma once
// Key derivation for password records: PBKDF2 with HMAC-SHA-256 through OpenSSL.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>

#include "crypto/hash.hpp"

namespace crypto {

// The 32-byte key derived from the password's bytes over the salt; throws crypto::openssl_error_t when OpenSSL
// refuses, as it does for an iteration count below 1.
std::array<unsigned char, sha256_size> pbkdf2_hmac_sha256(const std::string &password, const unsigned char *salt,
                                                          size_t salt_size, int32_t iteration_count);

}  // namespace crypto
