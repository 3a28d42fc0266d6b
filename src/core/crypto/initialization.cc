// OpenSSL's start-up.
#include "core/crypto/initialization.hpp"

#include <openssl/ssl.h>

#include "base/errors.hpp"

namespace crypto {

initialise_openssl::initialise_openssl() {
  int res = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  guarantee(res == 1, "could not initialise OpenSSL");
}

}  // namespace crypto
