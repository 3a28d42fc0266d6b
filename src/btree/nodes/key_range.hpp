#pragma once
// Half-open ranges of keys, [left, right): what every shard, CPU shard, traversal, backfill and range read covers.
// Serialized, the same in every version, as the left key and then the right end: its unbounded flag byte and its key
// (written also when unbounded).

#include <stdint.h>

#include <compare>
#include <string>

#include "base/archive/archive.hpp"
#include "btree/nodes/keys.hpp"

class printf_buffer_t;

class key_range_t {
 public:
  // How a constructor argument bounds the range.
  enum bound_t { open = 0, closed = 1, none = 2 };

  // The exclusive right end of a range, or past every key when unbounded.
  class right_bound_t {
   public:
    // Unbounded, with an empty key.
    right_bound_t() : unbounded(true) {}
    // Bounded at the key.
    explicit right_bound_t(const store_key_t &key) : unbounded(false), key_(key) {}

    // Meaningful only while the bound is bounded.
    store_key_t &key() { return key_; }
    const store_key_t &key() const { return key_; }

    // Two unbounded bounds are equal whatever their keys; an unbounded one is above every bounded one.
    bool operator==(const right_bound_t &other) const;
    std::strong_ordering operator<=>(const right_bound_t &other) const;

    bool unbounded;

   private:
    store_key_t key_;
  };

  // The empty range: an empty left key and a right end bounded at the empty key.
  key_range_t() : right(store_key_t()) {}
  // The key of a kind `none` is not looked at; as a btree_key_t it may then be null.
  key_range_t(bound_t left_type, const store_key_t &left_key, bound_t right_type, const store_key_t &right_key);
  key_range_t(bound_t left_type, const btree_key_t *left_key, bound_t right_type, const btree_key_t *right_key);

  // From the empty key to past every key.
  static key_range_t universe();

  bool is_empty() const;
  bool contains_key(const store_key_t &key) const;
  bool contains_key(const uint8_t *key, int size) const;

  // Overlapping needs both ranges to be non-empty.
  bool overlaps(const key_range_t &other) const;
  // The empty range when the two do not overlap.
  key_range_t intersection(const key_range_t &other) const;
  // Every range contains the empty range.
  bool contains_range(const key_range_t &other) const;

  // The text of debug_print_key_range.
  std::string print_to_string() const;

  bool operator==(const key_range_t &other) const = default;
  // By left key, then by right end: the order of ranges in sorted containers.
  bool operator<(const key_range_t &other) const;

  store_key_t left;
  right_bound_t right;
};

// "[", the left key, ", ", the right end ("+inf" when unbounded), ")", the keys as debug_print_store_key writes them.
void debug_print_key_range(printf_buffer_t *buf, const key_range_t &range);
void debug_print(printf_buffer_t *buf, const key_range_t &range);
// "+inf", or the key as debug_print_store_key writes it.
void debug_print(printf_buffer_t *buf, const key_range_t::right_bound_t &bound);

// For messages: "[", the left key, ", ", the right key or "+inf", ")", the keys through to_quoted_string.
std::string key_range_to_string(const key_range_t &range);

template <cluster_version_t W>
void serialize(write_message_t *wm, const key_range_t::right_bound_t &bound) {
  serialize<W>(wm, bound.unbounded);
  serialize<W>(wm, bound.key());
}

// An unbounded flag byte above 1 is RANGE_ERROR.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, key_range_t::right_bound_t *bound) {
  const archive_result_t res = deserialize<W>(s, &bound->unbounded);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  return deserialize<W>(s, &bound->key());
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const key_range_t &range) {
  serialize<W>(wm, range.left);
  serialize<W>(wm, range.right);
}

// A bounded right end below the left key is RANGE_ERROR: no range is written so (the empty range ends at its left
// key), and the range maps that such a range would reach cannot split on it.
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, key_range_t *range) {
  archive_result_t res = deserialize<W>(s, &range->left);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  res = deserialize<W>(s, &range->right);
  if (res != archive_result_t::SUCCESS) {
    return res;
  }
  if (!range->right.unbounded && range->right.key() < range->left) {
    return archive_result_t::RANGE_ERROR;
  }
  return archive_result_t::SUCCESS;
}
