#pragma once
// Digests and keyed digests computed by OpenSSL: SHA-256 and HMAC-SHA-256 for logins and password records, SHA-1 for
// name-based uuids. A failure of the library throws crypto::openssl_error_t.

#include <stddef.h>

#include <array>

namespace crypto {

constexpr size_t sha256_size = 32;
constexpr size_t sha1_size = 20;

std::array<unsigned char, sha256_size> sha256(const unsigned char *data, size_t size);

std::array<unsigned char, sha256_size> hmac_sha256(const unsigned char *key, size_t key_size, const unsigned char *data,
                                                   size_t data_size);

std::array<unsigned char, sha1_size> sha1(const unsigned char *data, size_t size);

}  // namespace crypto
