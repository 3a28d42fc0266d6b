#pragma once
// The values of the metadata tree: every value is a blob reference of at most 251 bytes whose blob holds a record's
// serialization. The sizer tells the tree how large a reference is, the deleter frees a value's blob and the
// detacher only detaches the blob's blocks from the leaf that no longer holds the value.

#include "btree/nodes/value_sizer.hpp"
#include "btree/value_deleter.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/blob.hpp"
#include "serializer_types/types.hpp"

// The reference area of every value, the blob's maximum reference length.
constexpr int METADATA_BLOB_MAXREFLEN = 251;

// The blob of a stored value, over a copy of its reference (the meaningful bytes, then zeros), so that blob operations
// leave the leaf alone.
class metadata_value_blob_t {
 public:
  // The value lies in a leaf below parent.
  metadata_value_blob_t(buf_parent_t parent, const void *value);
  metadata_value_blob_t(const metadata_value_blob_t &) = delete;
  metadata_value_blob_t &operator=(const metadata_value_blob_t &) = delete;

  blob_t *get() { return &blob_; }

 private:
  char ref_[METADATA_BLOB_MAXREFLEN];
  blob_t blob_;
};

// "QMln", the magic of the metadata tree's leaves.
extern const block_magic_t metadata_leaf_magic;

class metadata_value_sizer_t : public value_sizer_t {
 public:
  explicit metadata_value_sizer_t(block_size_t block_size) : block_size_(block_size) {}

  int size(const void *value) const override;
  bool fits(const void *value, int length_available) const override;
  int max_possible_size() const override;
  block_magic_t btree_leaf_magic() const override;
  block_size_t block_size() const override;

 private:
  block_size_t block_size_;
};

// Frees every block of the value's blob below the parent.
class metadata_value_deleter_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t parent, const void *value) const override;
};

// Detaches the value's top-level blob blocks from the parent lock without freeing them.
class metadata_value_detacher_t : public value_deleter_t {
 public:
  void delete_value(buf_parent_t parent, const void *value) const override;
};
