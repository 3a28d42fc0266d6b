// Writing and reading unsigned varints.

#include "base/archive/varint.hpp"

// Converts between 64-bit numbers and their 7-bit groups. The size function repeats the encoder's
// loop without storing, so the two must stay in step.
size_t varint_uint64_serialized_size(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

size_t encode_varint_uint64(uint64_t value, char *buf) {
  size_t n = 0;
  while (value >= 0x80) {
    // 300 becomes 0xAC (its low seven bits, 0x2C, plus the continuation bit) and then 0x02.
    buf[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  buf[n++] = static_cast<char>(value);
  return n;
}

void serialize_varint_uint64(write_message_t *wm, uint64_t value) {
  char buf[varint_uint64_max_size];
  const size_t n = encode_varint_uint64(value, buf);
  wm->append(buf, n);
}

archive_result_t deserialize_varint_uint64(read_stream_t *s, uint64_t *out) {
  uint64_t value = 0;
  // No bound is needed here, as the tenth byte either ends the number or is rejected.
  for (int shift = 0;; shift += 7) {
    uint8_t byte;
    const int64_t res = s->read(&byte, 1);
    if (res == -1) return archive_result_t::SOCK_ERROR;
    if (res == 0) return archive_result_t::SOCK_EOF;
    if (res != 1) unreachable("deserialize_varint_uint64: read: unexpected result");
    // The tenth group holds the single top bit and must end the number.
    if (shift == 63 && byte > 1) return archive_result_t::RANGE_ERROR;
    // For 0xAC 0x02 this adds 44, then 2 << 7 = 256, giving 300.
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *out = value;
      return archive_result_t::SUCCESS;
    }
  }
}
