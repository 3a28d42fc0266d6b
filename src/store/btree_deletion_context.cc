// The row value deleters: freeing a blob's blocks, or detaching them from the leaf that no longer holds the value.

#include "store/btree_deletion_context.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "buffer_cache/blob.hpp"
#include "store/btree_value_sizer.hpp"

void qmo_value_deleter_t::delete_value(buf_parent_t parent, const void *value) const {
  guarantee(!parent.empty());
  const block_size_t block_size = parent.txn()->cache()->max_block_size();
  // The blob code rewrites the reference as it shrinks; the leaf's own bytes stay as they are.
  char scratch[QMO_BLOB_MAXREFLEN];
  memset(scratch, 0, sizeof(scratch));
  const int ref_size = blob::ref_size(block_size, static_cast<const char *>(value), QMO_BLOB_MAXREFLEN);
  memcpy(scratch, value, ref_size);
  blob_t blob(block_size, scratch, QMO_BLOB_MAXREFLEN);
  blob.clear(parent);
}

void qmo_value_detacher_t::delete_value(buf_parent_t parent, const void *value) const {
  guarantee(!parent.empty());
  const block_size_t block_size = parent.txn()->cache()->max_block_size();
  // An inline reference (size byte 0 to 250) owns no blocks.
  if (*static_cast<const uint8_t *>(value) < QMO_BLOB_MAXREFLEN) {
    return;
  }
  blob_t blob(block_size, static_cast<char *>(const_cast<void *>(value)), QMO_BLOB_MAXREFLEN);
  guarantee(parent.lock_or_null() != nullptr, "an out-of-line value is detached from the lock of its leaf");
  blob.detach_children(parent.lock_or_null());
}
