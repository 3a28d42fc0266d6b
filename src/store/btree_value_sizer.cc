// The row value sizer of a shard's trees.

#include "store/btree_value_sizer.hpp"

#include "buffer_cache/blob.hpp"

// Answers the tree code's questions about row values by handing them to the blob functions, each
// time with QMO_BLOB_MAXREFLEN as the longest reference, so that size, fits and max_possible_size
// agree on one format.
block_magic_t qmo_btree_leaf_magic() { return block_magic_t{{'q', 'm', 'o', 'l'}}; }

bool qmo_value_fits(block_size_t block_size, const void *value, int length_available) {
  return blob::ref_fits(block_size, length_available, static_cast<const char *>(value), QMO_BLOB_MAXREFLEN);
}

qmo_value_sizer_t::qmo_value_sizer_t(block_size_t bs) : block_size_(bs) {}

// Takes no length, so the reference must be complete; with a bounded buffer, ask fits first.
int qmo_value_sizer_t::size(const void *value) const {
  return blob::ref_size(block_size_, static_cast<const char *>(value), QMO_BLOB_MAXREFLEN);
}

bool qmo_value_sizer_t::fits(const void *value, int length_available) const {
  return qmo_value_fits(block_size_, value, length_available);
}

int qmo_value_sizer_t::max_possible_size() const { return QMO_BLOB_MAXREFLEN; }

block_magic_t qmo_value_sizer_t::btree_leaf_magic() const { return qmo_btree_leaf_magic(); }

block_size_t qmo_value_sizer_t::block_size() const { return block_size_; }
