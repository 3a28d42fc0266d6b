#pragma once
// value_sizer_t: what a B-tree needs to know about the values it stores without knowing their format: their sizes,
// the magic of the leaves that hold them and the block size of the store under the tree.

#include "serializer_types/types.hpp"

class value_sizer_t {
 public:
  virtual ~value_sizer_t() {}

  // The number of bytes of the value whose first byte is at value.
  virtual int size(const void *value) const = 0;
  // Whether the value at value lies entirely within the first length_available bytes.
  virtual bool fits(const void *value, int length_available) const = 0;
  // The largest size that size() can return.
  virtual int max_possible_size() const = 0;
  // The magic written into every leaf of the tree.
  virtual block_magic_t btree_leaf_magic() const = 0;
  // The block store's block size; a node buffer has block_size().value() usable bytes.
  virtual block_size_t block_size() const = 0;
};
