// The output buffer of the archive, forced reads, sending messages, and the texts of read results.

#include "base/archive/archive.hpp"

#include <algorithm>

#include "base/containers/printf_buffer.hpp"

// Moves bytes between values and streams and reports how reading went. Writers append to a
// write_message_t, whose chunks send_write_message later passes to a stream. Readers go through
// force_read, whose byte count read_image turns into a result code; this file's functions put that
// code into words or throw it as an exception.
const char *archive_result_as_str(archive_result_t res) {
  switch (res) {
    case archive_result_t::SUCCESS:
      return "archive_result_t::SUCCESS";
    case archive_result_t::SOCK_ERROR:
      return "archive_result_t::SOCK_ERROR";
    case archive_result_t::SOCK_EOF:
      return "archive_result_t::SOCK_EOF";
    case archive_result_t::RANGE_ERROR:
      return "archive_result_t::RANGE_ERROR";
    default:
      unreachable();
  }
}

void throw_if_bad_deserialization(archive_result_t res, const char *name) {
  if (res != archive_result_t::SUCCESS) {
    throw archive_exc_t(strprintf("Deserialization of %s failed with error %s.", name, archive_result_as_str(res)));
  }
}

write_message_t::~write_message_t() {
  while (write_message_chunk_t *chunk = chunks_.head()) {
    // The list links are part of the chunk itself, so it must be unlinked before it is deleted.
    chunks_.remove(chunk);
    delete chunk;
  }
}

void write_message_t::append(const void *p, int64_t n) {
  const char *src = static_cast<const char *>(p);
  while (n > 0) {
    write_message_chunk_t *last = chunks_.tail();
    if (last == nullptr || last->size == write_message_chunk_t::capacity) {
      last = new write_message_chunk_t;
      chunks_.push_back(last);
    }
    // Takes what still fits into the last chunk. Appending 5000 bytes to an empty message puts
    // 4096 into the first chunk and 904 into a second.
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, write_message_chunk_t::capacity - last->size));
    memcpy(last->data + last->size, src, k);
    last->size += k;
    src += k;
    n -= k;
  }
}

size_t write_message_t::size() const {
  size_t total = 0;
  for (write_message_chunk_t *chunk = chunks_.head(); chunk != nullptr; chunk = chunks_.next(chunk)) {
    total += chunk->size;
  }
  return total;
}

int send_write_message(write_stream_t *s, const write_message_t *wm) {
  for (write_message_chunk_t *chunk = wm->chunks_.head(); chunk != nullptr; chunk = wm->chunks_.next(chunk)) {
    if (s->write(chunk->data, chunk->size) == -1) return -1;
  }
  return 0;
}

int64_t force_read(read_stream_t *s, void *p, int64_t n) {
  if (n <= 0) return 0;
  char *pos = static_cast<char *>(p);
  int64_t total = 0;
  while (total < n) {
    const int64_t res = s->read(pos, n - total);
    // A short count means the stream ended: 3 bytes of an 8-byte value return 3, which read_image
    // reports as SOCK_EOF.
    if (res == 0) return total;
    if (res == -1) return -1;
    // Checked before advancing, since too large a count would move pos beyond the caller's buffer.
    guarantee(res > 0 && res <= n - total, "a stream reported an impossible read count");
    pos += res;
    total += res;
  }
  return total;
}

void serialize_universal(write_message_t *wm, bool x) {
  const uint8_t byte = x ? 1 : 0;
  wm->append(&byte, 1);
}

archive_result_t deserialize_universal(read_stream_t *s, bool *x) {
  uint8_t byte;
  const archive_result_t res = archive_internal::read_image(s, &byte);
  if (res != archive_result_t::SUCCESS) return res;
  // Only the two bytes the writer produces are accepted, so a 2 is an error, not true.
  if (byte > 1) return archive_result_t::RANGE_ERROR;
  *x = (byte == 1);
  return archive_result_t::SUCCESS;
}

archive_result_t deserialize_uint32(read_stream_t *s, uint32_t *x) { return deserialize_universal(s, x); }

archive_result_t deserialize_uint64(read_stream_t *s, uint64_t *x) { return deserialize_universal(s, x); }
