// Reading announced message bodies in bounded pieces.

#include "rpc/connectivity/message_body.hpp"

#include <algorithm>

namespace {
// The most that is allocated ahead of bytes actually received.
constexpr uint64_t body_piece_size = uint64_t(64) << 10;
}  // namespace

archive_result_t read_cluster_message_body(read_stream_t *s, uint64_t length, std::vector<char> *out) {
  out->clear();
  if (length > max_cluster_message_body_size)
    return archive_result_t::RANGE_ERROR;
  while (out->size() < length) {
    const uint64_t have = out->size();
    const uint64_t piece = std::min(body_piece_size, length - have);
    out->resize(have + piece);
    const int64_t res = force_read(s, out->data() + have, static_cast<int64_t>(piece));
    if (res == -1)
      return archive_result_t::SOCK_ERROR;
    if (res < static_cast<int64_t>(piece)) {
      out->resize(have + res);
      return archive_result_t::SOCK_EOF;
    }
  }
  return archive_result_t::SUCCESS;
}
