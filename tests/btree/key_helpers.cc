// Keys for the tree tests.

#include "btree/key_helpers.hpp"

#include <stdio.h>

#include <algorithm>

namespace btree_test {

// Takes the length from the size field, so zero bytes inside a key are kept.
std::string key_string(const btree_key_t *key) {
  return std::string(reinterpret_cast<const char *>(key->contents), key->size);
}

std::optional<std::string> key_string_or_none(const btree_key_t *key) {
  return key == nullptr ? std::nullopt : std::optional<std::string>(key_string(key));
}

// Zero padding makes byte order follow numeric order for i from 0 to 999999. A key_size below 7
// still gives seven bytes; key_name(42, 10) gives "k000042---".
std::string key_name(int i, int key_size) {
  char buf[16];
  snprintf(buf, sizeof(buf), "k%06d", i);
  std::string key = buf;
  key.resize(std::max(key_size, 7), '-');
  return key;
}

// An empty right string still counts as a bound; only nullopt leaves the range open-ended.
key_range_t make_range(const std::string &left, const std::optional<std::string> &right) {
  return right.has_value() ? key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(*right))
                           : key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t());
}

}  // namespace btree_test
