#pragma once
// Test helper for the driver protocol's frames: the bytes of a frame's header and of a whole frame, built byte by
// byte so that they do not depend on the code under test.

#include <stdint.h>

#include <string>

#include "support/little_endian.hpp"

namespace test_support {

// The 8-byte token and the 4-byte length, little-endian.
inline std::string frame_header(int64_t token, uint32_t size) {
  return le64(static_cast<uint64_t>(token)) + le32(size);
}

inline std::string frame(int64_t token, const std::string &text) {
  return frame_header(token, static_cast<uint32_t>(text.size())) + text;
}

}  // namespace test_support
