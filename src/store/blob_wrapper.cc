// Read-only access to a row value's blob.

#include "store/blob_wrapper.hpp"

#include "base/errors.hpp"

blob_wrapper_t::blob_wrapper_t(block_size_t block_size, char *ref, int maxreflen) : blob_(block_size, ref, maxreflen) {}

void blob_wrapper_t::expose_all(buf_parent_t parent, access_t mode, buffer_group_t *buffer_group_out,
                                blob_acquisition_t *acq_group_out) {
  // A write here would change the value under each index entry that copied the reference, so the
  // check comes before any block is acquired.
  guarantee(mode == access_t::read, "Other blocks might be referencing this blob, it's invalid to modify it in place.");
  // Offset 0 and the full size as length.
  blob_.expose_region(parent, mode, 0, blob_.value_size(), buffer_group_out, acq_group_out);
}
