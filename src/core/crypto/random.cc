// Random bytes from OpenSSL's generator.
#include "core/crypto/random.hpp"

#include <limits.h>
#include <openssl/rand.h>

#include <algorithm>

#include "core/crypto/error.hpp"

namespace crypto {

void random_bytes(unsigned char *buffer, size_t n) {
  // The generator takes its count as an int.
  while (n > 0) {
    const size_t chunk = std::min<size_t>(n, INT_MAX);
    if (RAND_bytes(buffer, static_cast<int>(chunk)) != 1) {
      throw_openssl_error();
    }
    buffer += chunk;
    n -= chunk;
  }
}

}  // namespace crypto
