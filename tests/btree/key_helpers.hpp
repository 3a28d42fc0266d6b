#pragma once
// Keys for the tree tests: a node key's bytes as a string (or nothing for a null key), numbered keys of a chosen size,
// and a half-open key range from two strings.

#include <optional>
#include <string>

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"

namespace btree_test {

// The key's bytes.
std::string key_string(const btree_key_t *key);
// The key's bytes, or nothing for a null key (an unbounded side of a node's bounds).
std::optional<std::string> key_string_or_none(const btree_key_t *key);

// Key i: "k" and six digits, padded with '-' to key_size bytes.
std::string key_name(int i, int key_size = 7);

// [left, right), or [left, +inf) without a right key.
key_range_t make_range(const std::string &left, const std::optional<std::string> &right);

}  // namespace btree_test
