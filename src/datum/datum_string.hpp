#pragma once
// The immutable byte string of string datums, binary datums and object keys: a reference into a shared buffer that
// holds the string in its wire form, a varint length followed by the bytes. Strings read from a stored document
// share its buffer and cost no copy.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "base/containers/shared_buffer.hpp"

class printf_buffer_t;

class datum_string_t {
 public:
  datum_string_t();
  explicit datum_string_t(const std::string &str);
  datum_string_t(size_t size, const char *data);
  explicit datum_string_t(const char *nul_terminated);
  // Takes over a reference to a string stored in a shared buffer.
  explicit datum_string_t(shared_buffer_ref_t &&ref);
  explicit datum_string_t(const shared_buffer_ref_t &ref);
  datum_string_t(const datum_string_t &) = default;
  datum_string_t(datum_string_t &&) noexcept = default;
  datum_string_t &operator=(const datum_string_t &) = default;
  datum_string_t &operator=(datum_string_t &&) noexcept = default;

  size_t size() const;
  const char *data() const;
  // The bytes, their length field read once.
  std::string_view view() const;
  bool empty() const { return size() == 0; }
  std::string to_std() const;

  int compare(const datum_string_t &other) const;
  int compare(size_t other_size, const char *other_data) const;

  bool operator==(const datum_string_t &other) const;
  bool operator!=(const datum_string_t &other) const { return !(*this == other); }
  bool operator==(const char *other) const;
  bool operator!=(const char *other) const { return !(*this == other); }
  bool operator<(const datum_string_t &other) const { return compare(other) < 0; }
  bool operator<=(const datum_string_t &other) const { return compare(other) <= 0; }
  bool operator>(const datum_string_t &other) const { return compare(other) > 0; }
  bool operator>=(const datum_string_t &other) const { return compare(other) >= 0; }

  static datum_string_t concat(const datum_string_t &a, const datum_string_t &b);

  // The wire form's size: the varint size of the length plus the length.
  size_t serialized_size() const;
  const shared_buffer_ref_t &buf_ref() const { return data_; }

 private:
  void init(size_t size, const char *data);
  // The length and the address of the first byte: a length below 128 takes one byte, which needs no stream.
  std::string_view read_header() const {
    const size_t avail = data_.get_safety_boundary();
    const char *start = data_.buffer()->data(data_.offset());
    const size_t first = avail > 0 ? static_cast<uint8_t>(start[0]) : 0x80;
    if ((first & 0x80) == 0 && 1 + first <= avail) [[likely]]
      return std::string_view(start + 1, first);
    return read_long_header();
  }
  // read_header for the lengths of more than one byte, and for a buffer that does not hold the string.
  std::string_view read_long_header() const;

  shared_buffer_ref_t data_;
};

void debug_print(printf_buffer_t *buf, const datum_string_t &s);

// Datum strings written one after another into one shared buffer, for the many short strings and keys of one
// document: each costs a counted reference to the buffer instead of an allocation of its own, and the buffer lives
// as long as any string in it. The room is set aside up front; a longer string, or one the room cannot take, gets a
// buffer of its own as the constructors give it.
class datum_string_pool_t {
 public:
  // Whether a string of `size` bytes goes into the pool, and the room it takes there.
  static bool pooled(size_t size) { return size <= max_pooled_size; }
  static size_t room_for(size_t size);
  // The room a string of `size` bytes takes in the pool: none for one that does not go into it.
  static size_t room_if_pooled(size_t size) { return pooled(size) ? room_for(size) : 0; }

  // Room for pooled strings whose room_for adds up to `bytes`.
  explicit datum_string_pool_t(size_t bytes);
  ~datum_string_pool_t();
  datum_string_pool_t(const datum_string_pool_t &) = delete;
  datum_string_pool_t &operator=(const datum_string_pool_t &) = delete;

  datum_string_t make(const char *data, size_t size);

 private:
  // A string no longer than this shares the pool's buffer.
  static constexpr size_t max_pooled_size = 255;
  // The largest pool: a document with more short strings than this puts the rest in buffers of their own.
  static constexpr size_t max_pool_bytes = size_t{1} << 26;

  shared_buffer_t *buf_;
  // The buffer's bytes, and how many of them hold strings.
  char *bytes_;
  size_t used_;
};
