#pragma once
// The row value format of a table shard's trees: every value in the primary tree and in every secondary-index tree
// is a blob reference of at most 251 bytes (inline up to 250 bytes of serialized document, out of line beyond), in
// leaves whose magic is "qmol". The sizer tells the tree code how long such a reference is.

#include <stdint.h>

#include "btree/nodes/value_sizer.hpp"
#include "serializer_types/types.hpp"

// The longest row value reference, and so the longest value inside a leaf.
constexpr int QMO_BLOB_MAXREFLEN = 251;

// "qmol", first byte first.
block_magic_t qmo_btree_leaf_magic();

// Whether the reference at value lies within length_available bytes (false for 0 or less; an out-of-line
// reference needs at least its size field, 9 bytes, before its length can be known).
bool qmo_value_fits(block_size_t block_size, const void *value, int length_available);

class qmo_value_sizer_t : public value_sizer_t {
 public:
  explicit qmo_value_sizer_t(block_size_t bs);

  int size(const void *value) const override;
  bool fits(const void *value, int length_available) const override;
  int max_possible_size() const override;
  block_magic_t btree_leaf_magic() const override;
  block_size_t block_size() const override;

 private:
  block_size_t block_size_;
};
