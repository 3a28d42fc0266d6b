#pragma once
// A value format for tests of the B-tree nodes: a length byte followed by that many bytes, in leaves with the
// magic "tstl".

#include <string.h>

#include <string>

#include "btree/nodes/value_sizer.hpp"

class test_value_sizer_t : public value_sizer_t {
 public:
  explicit test_value_sizer_t(uint32_t block_size = 4096) : block_size_(block_size_t::make_from_ser(block_size)) {}

  int size(const void *value) const override { return 1 + *static_cast<const uint8_t *>(value); }
  bool fits(const void *value, int length_available) const override {
    return length_available >= 1 && size(value) <= length_available;
  }
  int max_possible_size() const override { return 256; }
  block_magic_t btree_leaf_magic() const override { return block_magic_t{{'t', 's', 't', 'l'}}; }
  block_size_t block_size() const override { return block_size_; }

  // The stored form of a value of at most 255 bytes.
  static std::string make(const std::string &bytes) {
    return std::string(1, static_cast<char>(bytes.size())).append(bytes);
  }
  static std::string read(const void *value) {
    const uint8_t *p = static_cast<const uint8_t *>(value);
    return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
  }

 private:
  block_size_t block_size_;
};
