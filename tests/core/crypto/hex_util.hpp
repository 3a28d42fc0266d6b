#pragma once
// Lower-case hexadecimal text of bytes, for comparing digests with published test vectors.

#include <stddef.h>

#include <string>

namespace crypto_test {

inline std::string to_hex(const unsigned char *bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

template <class container_t>
std::string to_hex(const container_t &bytes) {
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace crypto_test
