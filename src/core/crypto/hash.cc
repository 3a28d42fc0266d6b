// SHA-256, SHA-1 and HMAC-SHA-256 through OpenSSL's digest interface.
#include "core/crypto/hash.hpp"

#include <limits.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "base/errors.hpp"
#include "core/crypto/error.hpp"

namespace crypto {

namespace {

struct digest_context_deleter_t {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

struct digest_type_deleter_t {
  void operator()(EVP_MD *type) const { EVP_MD_free(type); }
};

using digest_type_t = std::unique_ptr<EVP_MD, digest_type_deleter_t>;

// The algorithm looked up once: a digest started from the library's named constants looks its implementation up
// again on every start, which costs more than hashing a few bytes (identifiers are made that way per request).
digest_type_t fetch_digest_type(const char *name) {
  digest_type_t type(EVP_MD_fetch(nullptr, name, nullptr));
  if (type == nullptr) {
    throw_openssl_error();
  }
  return type;
}

// One context a thread, started again for every digest.
EVP_MD_CTX *thread_digest_context() {
  thread_local std::unique_ptr<EVP_MD_CTX, digest_context_deleter_t> context(EVP_MD_CTX_new());
  if (context == nullptr) {
    throw_openssl_error();
  }
  return context.get();
}

template <size_t size>
std::array<unsigned char, size> digest(const EVP_MD *type, const unsigned char *data, size_t data_size) {
  EVP_MD_CTX *context = thread_digest_context();
  std::array<unsigned char, size> result;
  if (EVP_DigestInit_ex(context, type, nullptr) != 1 || EVP_DigestUpdate(context, data, data_size) != 1 ||
      EVP_DigestFinal_ex(context, result.data(), nullptr) != 1) {
    throw_openssl_error();
  }
  return result;
}

}  // namespace

std::array<unsigned char, sha256_size> sha256(const unsigned char *data, size_t size) {
  static const digest_type_t type = fetch_digest_type("SHA256");
  return digest<sha256_size>(type.get(), data, size);
}

std::array<unsigned char, sha1_size> sha1(const unsigned char *data, size_t size) {
  static const digest_type_t type = fetch_digest_type("SHA1");
  return digest<sha1_size>(type.get(), data, size);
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
