// Writing, removing and copying row values at a leaf location.

#include "store/btree_row_values.hpp"

#include <string.h>

#include "base/errors.hpp"
#include "buffer_cache/blob.hpp"
#include "buffer_cache/serialize_onto_blob.hpp"
#include "store/btree_value_sizer.hpp"

namespace {

// Changes one leaf entry in three ways: storing a serialized document, storing a ready-made
// reference, or removing the value. Each lets go of the value the location holds, then sets or
// clears location->value, and last has apply_change bring the leaf into line with it. The order
// matters, because replacing location->value frees the old reference bytes that the report and the
// deleter still need.
block_size_t leaf_block_size(leaf_location_t *location) { return location->leaf_lock.cache()->max_block_size(); }

// The value is not a parameter: the btree call gets it through the location, so location->value
// must already hold the new bytes, or null for a removal.
void apply_change(leaf_location_t *location, const btree_key_t *key, repli_timestamp_t timestamp,
                  const deletion_context_t *deletion_context, delete_mode_t delete_mode) {
  const qmo_value_sizer_t sizer(leaf_block_size(location));
  null_key_modification_callback_t null_cb;
  btree_apply_change_at_leaf(&sizer, location, key, timestamp, deletion_context->balancing_detacher(), &null_cb,
                             delete_mode);
}

// Copies the old value's reference into the report and hands the value to the in-tree deleter.
void let_old_value_go(leaf_location_t *location, const deletion_context_t *deletion_context,
                      row_change_info_t *mod_info) {
  if (mod_info != nullptr) {
    // A report takes one change only, so its slot must still be empty. The copy is made before the
    // deleter gets the value.
    guarantee(mod_info->deleted.second.empty());
    mod_info->deleted.second = copy_value_ref(leaf_block_size(location), location->value.get());
  }
  deletion_context->in_tree_deleter()->delete_value(buf_parent_t(&location->leaf_lock), location->value.get());
}

}  // namespace

std::vector<char> copy_value_ref(block_size_t block_size, const void *value_ref) {
  const char *ref = static_cast<const char *>(value_ref);
  // The length is worked out from the reference itself, so padding behind it in a
  // QMO_BLOB_MAXREFLEN buffer is left out.
  return std::vector<char>(ref, ref + blob::ref_size(block_size, ref, QMO_BLOB_MAXREFLEN));
}

datum_serialize_result_t write_row_value(leaf_location_t *location, const btree_key_t *key, const ql::datum_t &data,
                                         repli_timestamp_t timestamp, const deletion_context_t *deletion_context,
                                         row_change_info_t *mod_info) {
  write_message_t wm;
  const datum_serialize_result_t res = datum_serialize(&wm, data, datum_serialization_check_t::CHECK_NESTED);
  // The document has only been serialized into memory so far, so a failure here leaves the tree,
  // the location and the report untouched.
  if (res != datum_serialize_result_t::SUCCESS)
    return res;

  const block_size_t block_size = leaf_block_size(location);
  std::unique_ptr<char[]> new_value(new char[QMO_BLOB_MAXREFLEN]);
  memset(new_value.get(), 0, QMO_BLOB_MAXREFLEN);
  blob_t blob(block_size, new_value.get(), QMO_BLOB_MAXREFLEN);
  // Writes the document through the blob, which fills new_value; the reference can be copied into
  // the report only after this.
  serialize_onto_blob(buf_parent_t(&location->leaf_lock), &blob, wm);

  if (mod_info != nullptr) {
    guarantee(mod_info->added.second.empty());
    mod_info->added.second = copy_value_ref(block_size, new_value.get());
  }
  if (location->value != nullptr)
    let_old_value_go(location, deletion_context, mod_info);
  location->value = std::move(new_value);
  apply_change(location, key, timestamp, deletion_context, delete_mode_t::regular);
  return res;
}

void remove_row_value(leaf_location_t *location, const btree_key_t *key, repli_timestamp_t timestamp,
                      const deletion_context_t *deletion_context, delete_mode_t delete_mode,
                      row_change_info_t *mod_info) {
  guarantee(location->value != nullptr, "kv_location.value.has()");
  let_old_value_go(location, deletion_context, mod_info);
  location->value.reset();
  apply_change(location, key, timestamp, deletion_context, delete_mode);
}

void write_index_value(leaf_location_t *location, const btree_key_t *key, repli_timestamp_t timestamp,
                       const std::vector<char> &value_ref, const deletion_context_t *deletion_context) {
  // The upper bound keeps the memcpy below inside the new buffer; a shorter reference is followed
  // by zeros.
  guarantee(!value_ref.empty() && value_ref.size() <= static_cast<size_t>(QMO_BLOB_MAXREFLEN));
  if (location->value != nullptr)
    let_old_value_go(location, deletion_context, nullptr);
  std::unique_ptr<char[]> new_value(new char[QMO_BLOB_MAXREFLEN]);
  memset(new_value.get(), 0, QMO_BLOB_MAXREFLEN);
  memcpy(new_value.get(), value_ref.data(), value_ref.size());
  location->value = std::move(new_value);
  apply_change(location, key, timestamp, deletion_context, delete_mode_t::regular);
}
