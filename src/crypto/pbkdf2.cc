// PBKDF2-HMAC-SHA-256 through OpenSSL.
#include "crypto/pbkdf2.hpp"

#include <limits.h>
#include <openssl/evp.h>

#include "crypto/error.hpp"
#include "errors.hpp"

namespace crypto {

std::array<unsigned char, sha256_size> pbkdf2_hmac_sha256(const std::string &password, const unsigned char *salt,
                                                          size_t salt_size, int32_t iteration_count) {
  guarantee(password.size() <= INT_MAX && salt_size <= INT_MAX, "PBKDF2 password of %zu bytes, salt of %zu bytes",
            password.size(), salt_size);
  std::array<unsigned char, sha256_size> key;
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_size),
                        iteration_count, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    throw_openssl_error();
  }
  return key;
}

}  // namespace crypto
