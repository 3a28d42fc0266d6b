#pragma once
// What the tests of the shard protocol's byte forms share: the bytes a value writes, reading bytes back, and the
// pieces the expected bytes are spelled out with (little-endian integers, varints, keys, strings, regions).

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "base/archive/archive.hpp"
#include "base/archive/string_stream.hpp"
#include "base/archive/test_streams.hpp"
#include "support/little_endian.hpp"

namespace shard_wire_test {

template <class T>
std::string bytes_of(const T &x) {
  write_message_t wm;
  serialize<cluster_version_t::CLUSTER>(&wm, x);
  string_stream_t stream;
  EXPECT_EQ(0, send_write_message(&stream, &wm));
  return stream.str();
}

// Reads the value from the bytes; *left gets the count of bytes the read did not take.
template <class T>
archive_result_t read_back(const std::string &bytes, T *out, size_t *left = nullptr) {
  string_read_stream_t stream(std::string(bytes), 0);
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(&stream, out);
  if (left != nullptr) {
    char rest[64];
    size_t n = 0;
    int64_t got;
    while ((got = stream.read(rest, sizeof(rest))) > 0) n += got;
    *left = n;
  }
  return res;
}

using archive_test::bytes;

template <class T>
std::string image(T value) {
  std::string out(sizeof(T), '\0');
  memcpy(&out[0], &value, sizeof(T));
  return out;
}

using test_support::le32;
using test_support::le64;

inline std::string varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// A string: its varint length and its bytes.
inline std::string str(const std::string &s) { return varint(s.size()) + s; }

// A store key: its size byte and its bytes.
inline std::string key(const std::string &s) { return std::string(1, static_cast<char>(s.size())) + s; }

// A region: the hash range, the left key, then the right end as its unbounded flag and its key.
inline std::string region(uint64_t beg, uint64_t end, const std::string &left, const std::string &right) {
  return le64(beg) + le64(end) + key(left) + bytes({0}) + key(right);
}

}  // namespace shard_wire_test
