// The metadata tree's value hooks over 251-byte blob references.

#include "persist/metadata_value.hpp"

#include <string.h>

#include "base/errors.hpp"

// Connects the metadata tree to values that are blob references. The sizer measures a reference
// with the blob code's own functions, while the deleter and the detacher each build a temporary
// blob over a zero-padded copy of it. The deleter then clears that blob, and the detacher detaches
// its children from the parent's lock.
const block_magic_t metadata_leaf_magic = {{'Q', 'M', 'l', 'n'}};

namespace {

block_size_t parent_block_size(buf_parent_t parent) { return parent.txn()->cache()->max_block_size(); }

char *copy_ref(block_size_t block_size, const void *value, char *ref_out) {
  memset(ref_out, 0, METADATA_BLOB_MAXREFLEN);
  // Only the reference's own length is read from the value, so bytes that follow it in the leaf
  // are never taken in; the rest of the 251 stays zero.
  memcpy(ref_out, value, blob::ref_size(block_size, static_cast<const char *>(value), METADATA_BLOB_MAXREFLEN));
  return ref_out;
}

}  // namespace

// copy_ref fills ref_ and returns it before the constructor of blob_ runs, so the blob starts on a
// complete copy.
metadata_value_blob_t::metadata_value_blob_t(buf_parent_t parent, const void *value)
    : blob_(parent_block_size(parent), copy_ref(parent_block_size(parent), value, ref_), METADATA_BLOB_MAXREFLEN) {}

int metadata_value_sizer_t::size(const void *value) const {
  return blob::ref_size(block_size_, static_cast<const char *>(value), METADATA_BLOB_MAXREFLEN);
}

bool metadata_value_sizer_t::fits(const void *value, int length_available) const {
  return blob::ref_fits(block_size_, length_available, static_cast<const char *>(value), METADATA_BLOB_MAXREFLEN);
}

int metadata_value_sizer_t::max_possible_size() const { return METADATA_BLOB_MAXREFLEN; }

block_magic_t metadata_value_sizer_t::btree_leaf_magic() const { return metadata_leaf_magic; }

block_size_t metadata_value_sizer_t::block_size() const { return block_size_; }

void metadata_value_deleter_t::delete_value(buf_parent_t parent, const void *value) const {
  metadata_value_blob_t(parent, value).get()->clear(parent);
}

void metadata_value_detacher_t::delete_value(buf_parent_t parent, const void *value) const {
  guarantee(parent.lock_or_null() != nullptr, "a value's blob hangs below a leaf");
  metadata_value_blob_t(parent, value).get()->detach_children(parent.lock_or_null());
}
