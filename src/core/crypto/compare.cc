// Constant-time comparison by OpenSSL.
#include "core/crypto/compare.hpp"

#include <openssl/crypto.h>

namespace crypto {

bool equal_in_constant_time(const void *a, const void *b, size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

}  // namespace crypto
