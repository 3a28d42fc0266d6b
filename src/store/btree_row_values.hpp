#pragma once
// Changing one entry of a shard's tree at a location found by a descent for write: writing a document as a new row
// value, removing a row value, and storing a copy of a row's reference as an index entry. The value leaving the
// tree goes to the deletion context's in-tree deleter; references are copied into the change's report.

#include <vector>

#include "base/repli_timestamp.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/operations.hpp"
#include "datum/serialize_datum.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"

// Serializes the document into a new reference below the leaf and stores it; on a result other than SUCCESS
// nothing is changed. mod_info may be null.
datum_serialize_result_t write_row_value(leaf_location_t *location, const btree_key_t *key, const ql::datum_t &data,
                                         repli_timestamp_t timestamp, const deletion_context_t *deletion_context,
                                         row_change_info_t *mod_info);

// The location must hold a value. mod_info may be null.
void remove_row_value(leaf_location_t *location, const btree_key_t *key, repli_timestamp_t timestamp,
                      const deletion_context_t *deletion_context, delete_mode_t delete_mode,
                      row_change_info_t *mod_info);

// Stores the reference bytes (a copy of a row's reference) as the entry's value.
void write_index_value(leaf_location_t *location, const btree_key_t *key, repli_timestamp_t timestamp,
                       const std::vector<char> &value_ref, const deletion_context_t *deletion_context);

// The meaningful bytes of the reference at value_ref.
std::vector<char> copy_value_ref(block_size_t block_size, const void *value_ref);
