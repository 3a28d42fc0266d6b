#pragma once
// Streams for tests of serialized values: a read stream that delivers scripted pieces and then ends or fails, a
// write stream that records every write and can fail at a chosen one, and the bytes of a written value.

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "base/archive/vector_stream.hpp"
#include "core/uuid.hpp"
#include "support/little_endian.hpp"

namespace archive_test {

enum class stream_end_t { eof, error };

// Each read delivers bytes from the current piece only, so a piece boundary is a short read.
class scripted_read_stream_t : public read_stream_t {
 public:
  explicit scripted_read_stream_t(std::vector<std::string> pieces, stream_end_t end = stream_end_t::eof)
      : pieces_(std::move(pieces)), end_(end) {}

  int64_t read(void *p, int64_t n) override {
    ++reads_;
    while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
    }
    if (piece_ == pieces_.size())
      return end_ == stream_end_t::eof ? 0 : -1;
    const size_t k = std::min<size_t>(n, pieces_[piece_].size() - offset_);
    memcpy(p, pieces_[piece_].data() + offset_, k);
    offset_ += k;
    consumed_ += k;
    return k;
  }

  int reads() const { return reads_; }
  size_t consumed() const { return consumed_; }

 private:
  std::vector<std::string> pieces_;
  stream_end_t end_;
  size_t piece_ = 0;
  size_t offset_ = 0;
  int reads_ = 0;
  size_t consumed_ = 0;
};

// Records the bytes of each write; the write numbered fail_at (from 0) and all after it return -1.
class recording_write_stream_t : public write_stream_t {
 public:
  explicit recording_write_stream_t(int fail_at = -1) : fail_at_(fail_at) {}

  int64_t write(const void *p, int64_t n) override {
    if (fail_at_ >= 0 && attempts_++ >= fail_at_)
      return -1;
    writes_.emplace_back(static_cast<const char *>(p), n);
    return n;
  }

  const std::vector<std::string> &writes() const { return writes_; }

 private:
  int fail_at_;
  int attempts_ = 0;
  std::vector<std::string> writes_;
};

// The bytes of a message.
inline std::string message_bytes(const write_message_t &wm) {
  vector_stream_t out;
  if (send_write_message(&out, &wm) != 0)
    return "<send failed>";
  return std::string(out.vector().begin(), out.vector().end());
}

// Hands out its bytes, then fails.
class failing_read_stream_t : public scripted_read_stream_t {
 public:
  explicit failing_read_stream_t(std::string bytes) : scripted_read_stream_t({std::move(bytes)}, stream_end_t::error) {}
};

// The bytes of a value written in the current version.
template <class T>
std::string serialized(const T &value) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, value);
  return message_bytes(wm);
}

// The 8 little-endian bytes of an unsigned 64-bit value, as the archive writes fixed-width integers.
using test_support::le64;

// The bytes of the values, each 0 to 255, in order.
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The 16 bytes of a uuid in order.
inline std::string uuid_bytes(const uuid_u &u) {
  return std::string(reinterpret_cast<const char *>(u.data()), uuid_u::static_size);
}

// Reads a value of version W from the bytes, after which the stream ends (or fails).
template <cluster_version_t W, class T>
archive_result_t read_as(const std::string &bytes, T *out, stream_end_t end = stream_end_t::eof) {
  scripted_read_stream_t s({bytes}, end);
  return deserialize<W>(&s, out);
}

}  // namespace archive_test
