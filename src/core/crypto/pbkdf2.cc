// PBKDF2-HMAC-SHA-256 through OpenSSL: the whole derivation in one call, or its chain of keyed digests a piece at a
// time over a keyed-digest context that keeps the password's key schedule.
#include "core/crypto/pbkdf2.hpp"

#include <limits.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/errors.hpp"
#include "core/crypto/error.hpp"

namespace crypto {

namespace {

struct mac_deleter_t {
  void operator()(EVP_MAC *mac) const { EVP_MAC_free(mac); }
};

// Looked up once: a look-up costs more than many iterations.
EVP_MAC *hmac_algorithm() {
  static const std::unique_ptr<EVP_MAC, mac_deleter_t> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (mac == nullptr) {
    throw_openssl_error();
  }
  return mac.get();
}

void check(int result) {
  if (result != 1) {
    throw_openssl_error();
  }
}

}  // namespace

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

void pbkdf2_hmac_sha256_steps_t::context_deleter_t::operator()(evp_mac_ctx_st *context) const {
  EVP_MAC_CTX_free(context);
}

pbkdf2_hmac_sha256_steps_t::pbkdf2_hmac_sha256_steps_t(const std::string &password, const unsigned char *salt,
                                                       size_t salt_size, int32_t iteration_count)
    : context_(EVP_MAC_CTX_new(hmac_algorithm())), left_(iteration_count - 1) {
  guarantee(iteration_count >= 1);
  if (context_ == nullptr) {
    throw_openssl_error();
  }
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // The derived key is one block: the first link of the chain is keyed over the salt and the block number 1.
  const unsigned char block_number[4] = {0, 0, 0, 1};
  size_t length;
  check(
      EVP_MAC_init(context_.get(), reinterpret_cast<const unsigned char *>(password.data()), password.size(), params));
  check(EVP_MAC_update(context_.get(), salt, salt_size));
  check(EVP_MAC_update(context_.get(), block_number, sizeof(block_number)));
  check(EVP_MAC_final(context_.get(), block_.data(), &length, block_.size()));
  key_ = block_;
}

pbkdf2_hmac_sha256_steps_t::~pbkdf2_hmac_sha256_steps_t() = default;

bool pbkdf2_hmac_sha256_steps_t::run(int32_t iterations) {
  guarantee(iterations >= 1);
  for (; iterations > 0 && left_ > 0; --iterations, --left_) {
    size_t length;
    // Started again with the key already set up.
    check(EVP_MAC_init(context_.get(), nullptr, 0, nullptr));
    check(EVP_MAC_update(context_.get(), block_.data(), block_.size()));
    check(EVP_MAC_final(context_.get(), block_.data(), &length, block_.size()));
    for (size_t i = 0; i < key_.size(); ++i) key_[i] ^= block_[i];
  }
  return left_ == 0;
}

const std::array<unsigned char, sha256_size> &pbkdf2_hmac_sha256_steps_t::key() const {
  guarantee(left_ == 0);
  return key_;
}

}  // namespace crypto
