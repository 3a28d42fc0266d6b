// Block images that carry their id and version, and reading them back.

#include "serializer/log/versioned_blocks.hpp"

#include <string.h>

#include "base/errors.hpp"

namespace serializer_test {

namespace {

// The low byte of i * 7 repeats every 256 bytes, and i >> 8 breaks that repetition. For id 1 and
// version 2, byte 16 is 305 cut to 49, while byte 272 is 48.
uint8_t pattern_byte(block_id_t id, uint64_t version, size_t i) {
  return static_cast<uint8_t>((id * 131 + version * 31 + i * 7) ^ (i >> 8));
}

}  // namespace

buf_ptr_t make_block(block_id_t id, uint64_t version, uint32_t ser_size) {
  guarantee(ser_size >= 24, "a versioned block of %u bytes cannot hold its id and version", ser_size);
  buf_ptr_t buf = buf_ptr_t::allocate_zeroed(block_size_t::make_from_ser(ser_size));
  uint8_t *data = static_cast<uint8_t *>(buf.cache_data());
  memcpy(data, &id, 8);
  memcpy(data + 8, &version, 8);
  // Stops at the block's size; tail_is_zero checks the bytes behind it.
  for (size_t i = 16; i < buf.block_size().value(); ++i) data[i] = pattern_byte(id, version, i);
  return buf;
}

std::optional<uint64_t> block_version(const buf_ptr_t &buf, block_id_t id, uint32_t ser_size) {
  // These checks come before any read of the contents, because a smaller block would not hold the
  // 16 bytes copied below.
  if (!buf.has() || buf.block_size().ser_value() != ser_size || ser_size < 24 || buf.ser_buffer()->block_id != id)
    return std::nullopt;
  const uint8_t *data = static_cast<const uint8_t *>(buf.cache_data());
  block_id_t stored_id;
  uint64_t version;
  memcpy(&stored_id, data, 8);
  memcpy(&version, data + 8, 8);
  if (stored_id != id)
    return std::nullopt;
  // An image mixed from two versions fails here, where the pattern stops matching the stored
  // version.
  for (size_t i = 16; i < buf.block_size().value(); ++i) {
    if (data[i] != pattern_byte(id, version, i))
      return std::nullopt;
  }
  return version;
}

bool tail_is_zero(const buf_ptr_t &buf) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf.ser_buffer());
  // Counts from the header's first byte, as the stored size includes the header.
  for (size_t i = buf.block_size().ser_value(); i < buf.aligned_block_size(); ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

}  // namespace serializer_test
