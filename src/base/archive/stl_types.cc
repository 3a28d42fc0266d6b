// Strings and counts of the container encodings.

#include "base/archive/stl_types.hpp"

namespace archive_internal {

void serialize_string(write_message_t *wm, const std::string &s) {
  serialize_varint_uint64(wm, s.size());
  wm->append(s.data(), s.size());
}

archive_result_t deserialize_count(read_stream_t *s, uint64_t *count) {
  uint64_t value;
  const archive_result_t res = deserialize_varint_uint64(s, &value);
  if (res != archive_result_t::SUCCESS) return res;
  if (value > UINT32_MAX) return archive_result_t::RANGE_ERROR;
  *count = value;
  return archive_result_t::SUCCESS;
}

archive_result_t deserialize_string(read_stream_t *s, std::string *out) {
  out->clear();
  uint64_t length;
  const archive_result_t res = deserialize_count(s, &length);
  if (res != archive_result_t::SUCCESS) return res;
  // The buffer grows piece by piece as the bytes arrive, so that a hostile length on a short stream costs memory in
  // proportion to what actually came, not to what was announced.
  std::string buf;
  while (buf.size() < length) {
    const size_t done = buf.size();
    const size_t piece = std::min<uint64_t>(length - done, read_ahead_bytes);
    buf.resize(done + piece);
    const int64_t got = force_read(s, buf.data() + done, piece);
    if (got == -1) return archive_result_t::SOCK_ERROR;
    if (got < static_cast<int64_t>(piece)) return archive_result_t::SOCK_EOF;
  }
  *out = std::move(buf);
  return archive_result_t::SUCCESS;
}

}  // namespace archive_internal
