// Bounded reads of peer-declared lengths.

#include "rpc/connectivity/message_limits.hpp"

#include <algorithm>

// Fills a vector with a peer-declared number of bytes, growing it by one chunk before each read,
// so a false size costs at most one chunk beyond what arrived.
archive_result_t read_bounded_bytes(read_stream_t *stream, uint64_t size, std::vector<char> *out) {
  if (size > max_cluster_message_body_size) {
    return archive_result_t::RANGE_ERROR;
  }
  out->clear();
  while (out->size() < size) {
    const size_t offset = out->size();
    // A size of 150000 is read as 65536, 65536 and 18928 bytes.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - offset, cluster_read_chunk_size));
    out->resize(offset + chunk);
    const int64_t res = force_read(stream, out->data() + offset, static_cast<int64_t>(chunk));
    if (res == -1) {
      return archive_result_t::SOCK_ERROR;
    }
    if (res < static_cast<int64_t>(chunk)) {
      return archive_result_t::SOCK_EOF;
    }
  }
  return archive_result_t::SUCCESS;
}
