#pragma once
// The key that orders every B-tree: store_key_t, the fixed-size value that callers pass around, and btree_key_t, its
// compact form inside node blocks. Keys are byte strings of at most MAX_KEY_SIZE bytes ordered by compare_sized_bytes.
// The serialized form, the same in every version, is the size byte followed by the bytes.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <compare>
#include <string>

#include "base/archive/archive.hpp"

class printf_buffer_t;

constexpr int MAX_KEY_SIZE = 250;

// Negative, zero or positive as a sorts before, equal to or after b: the bytes of the common length compared as
// unsigned numbers, then the shorter first.
int compare_sized_bytes(const uint8_t *a, int a_len, const uint8_t *b, int b_len);

// A key as laid out in a node block: the size byte, then exactly that many bytes. It only ever lives inside a block.
struct btree_key_t {
  uint8_t size;
  uint8_t contents[];
};
static_assert(sizeof(btree_key_t) == 1);

class store_key_t {
 public:
  // The empty key, the least of all.
  store_key_t() : size_(0) {}
  // A copy of the bytes of a string of at most MAX_KEY_SIZE bytes.
  explicit store_key_t(const std::string &key);
  explicit store_key_t(const btree_key_t *key);

  store_key_t(const store_key_t &other) { copy_of(other); }
  store_key_t &operator=(const store_key_t &other) {
    if (this != &other)
      copy_of(other);
    return *this;
  }

  int size() const { return size_; }
  // The key in node layout (the size byte, then the bytes), as the tree operations take it.
  const btree_key_t *btree_key() const { return reinterpret_cast<const btree_key_t *>(&size_); }
  uint8_t *contents() { return contents_; }
  const uint8_t *contents() const { return contents_; }

  static const store_key_t &min();
  // MAX_KEY_SIZE bytes of 0xFF, the greatest key.
  static const store_key_t &max();

  // False, with the key unchanged, when the length is above MAX_KEY_SIZE.
  bool assign(size_t size, const uint8_t *bytes);

  // The next key in order; false only for the greatest key, which stays as it is.
  bool increment();
  // The previous key in order; false only for the empty key, which stays as it is.
  bool decrement();

  std::string as_string() const;
  // For messages: in double quotes, letters, digits and '_' as they are and every other byte as \xHH.
  std::string to_quoted_string() const;

  bool operator==(const store_key_t &other) const;
  std::strong_ordering operator<=>(const store_key_t &other) const;

 private:
  // Sets every content byte, so that min() and max() are constants built before anything runs.
  constexpr store_key_t(uint8_t size, uint8_t fill) : size_(size) {
    for (int i = 0; i < MAX_KEY_SIZE; ++i) {
      contents_[i] = fill;
    }
  }

  // The size byte and the key's bytes moved as one block of a fixed length: 32, 64 or 128 bytes for a key that fits
  // in them, else the whole key. Each compiles to plain vector moves, where a copy of the key's own length compiled
  // to a string instruction whose start-up cost more than most keys' bytes; the blocks leave the lines past a short
  // key untouched.
  void copy_of(const store_key_t &other) {
    if (other.size_ < 32) {
      memcpy(static_cast<void *>(this), &other, 32);
    } else if (other.size_ < 64) {
      memcpy(static_cast<void *>(this), &other, 64);
    } else if (other.size_ < 128) {
      memcpy(static_cast<void *>(this), &other, 128);
    } else {
      memcpy(static_cast<void *>(this), &other, sizeof(store_key_t));
    }
  }

  uint8_t size_;
  uint8_t contents_[MAX_KEY_SIZE];
};
static_assert(sizeof(store_key_t) == 1 + MAX_KEY_SIZE);

// "MAX_KEY" for the greatest key, "NULL" for a null pointer, else the key's bytes as debug_print_quoted_string writes
// them.
void debug_print_store_key(printf_buffer_t *buf, const store_key_t *key);
void debug_print(printf_buffer_t *buf, const store_key_t &key);

void serialize_store_key(write_message_t *wm, const store_key_t &key);
// SOCK_ERROR or SOCK_EOF from the stream; RANGE_ERROR for a size byte above MAX_KEY_SIZE. A failed read leaves the
// key as it was.
archive_result_t deserialize_store_key(read_stream_t *s, store_key_t *key);

ARCHIVE_SAME_IN_EVERY_VERSION(store_key_t, serialize_store_key, deserialize_store_key)
