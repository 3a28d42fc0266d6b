// SHA-256, SHA-1 and HMAC-SHA-256 through OpenSSL's digest interface.
#include "crypto/hash.hpp"

#include <limits.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "crypto/error.hpp"
#include "errors.hpp"

namespace crypto {

namespace {

struct digest_context_deleter_t {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

template <size_t size>
std::array<unsigned char, size> digest(const EVP_MD *type, const unsigned char *data, size_t data_size) {
  std::unique_ptr<EVP_MD_CTX, digest_context_deleter_t> context(EVP_MD_CTX_new());
  if (context == nullptr) {
    throw_openssl_error();
  }
  std::array<unsigned char, size> result;
  if (EVP_DigestInit_ex(context.get(), type, nullptr) != 1 || EVP_DigestUpdate(context.get(), data, data_size) != 1 ||
      EVP_DigestFinal_ex(context.get(), result.data(), nullptr) != 1) {
    throw_openssl_error();
  }
  return result;
}

}  // namespace

std::array<unsigned char, sha256_size> sha256(const unsigned char *data, size_t size) {
  return digest<sha256_size>(EVP_sha256(), data, size);
}

std::array<unsigned char, sha1_size> sha1(const unsigned char *data, size_t size) {
  return digest<sha1_size>(EVP_sha1(), data, size);
}

std::array<unsigned char, sha256_size> hmac_sha256(const unsigned char *key, size_t key_size, const unsigned char *data,
                                                   size_t data_size) {
  guarantee(key_size <= INT_MAX, "HMAC key of %zu bytes", key_size);
  // OpenSSL refuses a missing key even when it is empty.
  static const unsigned char empty_key = 0;
  if (key_size == 0) {
    key = &empty_key;
  }
  std::array<unsigned char, sha256_size> result;
  if (HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, data_size, result.data(), nullptr) == nullptr) {
    throw_openssl_error();
  }
  return result;
}

}  // namespace crypto
