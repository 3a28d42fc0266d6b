#pragma once
// Test helper: little-endian integers as the bytes the driver protocol and the archive put on the wire, built and
// read byte by byte so that the tests do not depend on the code under test.

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace test_support {

inline std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

inline std::string le64(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// The size bytes from offset on, least significant first; throws std::out_of_range past the end of bytes.
inline uint64_t read_little_endian(const std::string &bytes, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  return value;
}

}  // namespace test_support
