// Reading, writing, deleting and replacing one row of a shard's primary tree.

#include "store/btree_point_ops.hpp"

#include "base/errors.hpp"
#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "runtime/work_counts.hpp"
#include "store/btree_row_values.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/lazy_btree_val.hpp"

// Carries out the row operations as one descent to the key's leaf followed by work at that spot.
// The changing operations share find_row_for_write, which fills a leaf location and loads the old
// document, and then pass that same location to write_document or remove_document. In replace_row
// the replacer, the validation, the statistics and the caller's hook run between those two steps,
// so an error or interruption there comes before the tree's row is altered.
btree_info_t::btree_info_t(btree_handle_t *_slice, repli_timestamp_t _timestamp, datum_string_t _primary_key)
    : slice(_slice), timestamp(_timestamp), primary_key(std::move(_primary_key)) {
  guarantee(slice != nullptr, "slice != 0");
}

// Holds bare pointers and copies nothing, so the tree information, the superblock and the key must
// outlive this object.
btree_loc_info_t::btree_loc_info_t(const btree_info_t *_btree, superblock_t *_superblock, const store_key_t *_key)
    : btree(_btree), superblock(_superblock), key(_key) {
  guarantee(btree != nullptr);
  guarantee(superblock != nullptr);
  guarantee(key != nullptr);
}

namespace {

// Descends to the key's leaf for write, counts one key set and returns the stored document, or the empty datum.
ql::datum_t find_row_for_write(const store_key_t &key, btree_handle_t *slice, repli_timestamp_t timestamp,
                               superblock_t *superblock, const deletion_context_t *deletion_context,
                               leaf_location_t *location, profile::trace_t *trace,
                               promise_t<superblock_t *> *pass_back_superblock) {
  const qmo_value_sizer_t sizer(slice->cache->max_block_size());
  btree_find_leaf_for_write(&sizer, superblock, key.btree_key(), timestamp, deletion_context->balancing_detacher(),
                            location, trace, pass_back_superblock);
  // Counted before the lookup's outcome is examined, so a delete that finds nothing and a set that
  // declines to overwrite count as well.
  slice->stats.record_key_set();
  if (location->value == nullptr)
    return ql::datum_t();
  // The document is loaded with the leaf lock as its parent, so the location must still hold the
  // leaf here.
  return load_row_datum(buf_parent_t(&location->leaf_lock), location->value.get());
}

// Raises the query error of a document that could not be serialized.
void check_serialization_result(datum_serialize_result_t res, const ql::datum_t &data) {
  // The result is a set of flags: a document with both faults is reported for its array size
  // alone.
  if (has_flag(res, datum_serialize_result_t::ARRAY_TOO_LARGE)) {
    rfail_datum(ql::exc_type_for_datum(data), "Array too large for disk writes (limit 100,000 elements).");
  } else if (has_flag(res, datum_serialize_result_t::HAS_EXTREMA)) {
    rfail_datum(ql::exc_type_for_datum(data), "`r.minval` and `r.maxval` cannot be written to disk.");
  }
  r_sanity_check(res == datum_serialize_result_t::SUCCESS);
}

// Stores the document at the location; the report's documents are set only once the value is written.
void write_document(leaf_location_t *location, const store_key_t &key, const ql::datum_t &old_val,
                    const ql::datum_t &data, repli_timestamp_t timestamp, const deletion_context_t *deletion_context,
                    row_change_info_t *mod_info) {
  const datum_serialize_result_t res =
      write_row_value(location, key.btree_key(), data, timestamp, deletion_context, mod_info);
  // Raises on a bad document, so it has to come before the report's documents are filled in.
  check_serialization_result(res, data);
  if (mod_info != nullptr) {
    // For a new row old_val is the empty datum, which leaves the deleted side without a document.
    mod_info->deleted.first = old_val;
    mod_info->added.first = data;
  }
}

void remove_document(leaf_location_t *location, const store_key_t &key, const ql::datum_t &old_val,
                     repli_timestamp_t timestamp, const deletion_context_t *deletion_context,
                     delete_mode_t delete_mode, row_change_info_t *mod_info) {
  remove_row_value(location, key.btree_key(), timestamp, deletion_context, delete_mode, mod_info);
  // The added side isn't touched, so the caller must pass a report whose added document is still
  // empty.
  if (mod_info != nullptr)
    mod_info->deleted.first = old_val;
}

}  // namespace

void get_row(const store_key_t &key, btree_handle_t *slice, superblock_t *superblock,
             point_read_response_t *response, profile::trace_t *trace) {
  const qmo_value_sizer_t sizer(slice->cache->max_block_size());
  leaf_location_t location;
  btree_find_leaf_for_read(&sizer, superblock, key.btree_key(), &location, &slice->stats, trace);
  // An absent key is answered with the null datum, not the empty one, and isn't counted as a
  // visited row.
  if (location.value == nullptr) {
    response->data = ql::datum_t::null();
  } else {
    work_counts::add(work_counts::count_t::rows_visited);
    response->data = load_row_datum(buf_parent_t(&location.leaf_lock), location.value.get());
  }
}

void set_row(const store_key_t &key, const ql::datum_t &data, bool overwrite, btree_handle_t *slice,
             repli_timestamp_t timestamp, superblock_t *superblock, const deletion_context_t *deletion_context,
             point_write_response_t *response, row_change_info_t *mod_info, profile::trace_t *trace,
             promise_t<superblock_t *> *pass_back_superblock) {
  leaf_location_t location;
  const ql::datum_t old_val = find_row_for_write(key, slice, timestamp, superblock, deletion_context, &location,
                                                 trace, pass_back_superblock);
  // When the key exists and overwrite is off, mod_info stays exactly as the caller passed it.
  if (overwrite || !old_val.has())
    write_document(&location, key, old_val, data, timestamp, deletion_context, mod_info);
  // Judged by the old document, not by whether a write took place: ROW_EXISTED covers both a
  // replaced row and one left alone.
  response->result = old_val.has() ? point_write_outcome_t::ROW_EXISTED : point_write_outcome_t::NEW_ROW;
}

void delete_row(const store_key_t &key, btree_handle_t *slice, repli_timestamp_t timestamp,
                superblock_t *superblock, const deletion_context_t *deletion_context, delete_mode_t delete_mode,
                point_delete_response_t *response, row_change_info_t *mod_info, profile::trace_t *trace,
                promise_t<superblock_t *> *pass_back_superblock) {
  leaf_location_t location;
  const ql::datum_t old_val = find_row_for_write(key, slice, timestamp, superblock, deletion_context, &location,
                                                 trace, pass_back_superblock);
  // For an absent key neither the leaf's row nor mod_info is changed.
  if (old_val.has())
    remove_document(&location, key, old_val, timestamp, deletion_context, delete_mode, mod_info);
  response->result = old_val.has() ? point_delete_outcome_t::REMOVED : point_delete_outcome_t::NOT_FOUND;
}

ql::datum_t replace_row(const btree_loc_info_t &info, const btree_point_replacer_t *replacer,
                        const deletion_context_t *deletion_context, promise_t<superblock_t *> *pass_back_superblock,
                        row_change_info_t *mod_info, profile::trace_t *trace,
                        const before_row_change_t &before_change) {
  const return_changes_t return_changes = replacer->return_changes_mode();
  const datum_string_t &primary_key = info.btree->primary_key;
  const store_key_t &key = *info.key;
  btree_handle_t *slice = info.btree->slice;
  try {
    // Declared outside the inner try, so the location lives on while the replacer runs and while
    // error statistics are built.
    leaf_location_t location;
    ql::datum_t old_val = find_row_for_write(key, slice, info.btree->timestamp, info.superblock, deletion_context,
                                             &location, trace, pass_back_superblock);
    if (old_val.has()) {
      guarantee(old_val.get_field(primary_key, ql::NOTHROW).has(), "a stored row without its primary key");
    } else {
      // The lookup gives the empty datum for an absent key, but replacers expect the null datum.
      old_val = ql::datum_t::null();
    }

    // Lives outside the inner try so that its handler can read it; it is still the empty datum
    // there if the replacer itself raised the error.
    ql::datum_t new_val;
    try {
      new_val = replacer->replace(old_val);
      validate_replacement_row(primary_key, key, old_val, new_val);
      bool was_changed;
      ql::datum_t stats = replacement_stats(primary_key, old_val, new_val, return_changes, &was_changed);
      // An unchanged row returns before the hook and the write, so no index keys are computed for
      // it and mod_info stays untouched.
      if (!was_changed)
        return stats;
      // Back from the null datum to the empty one, the form that the hook and the row change
      // information use for a missing side. An insert thus passes an empty old_doc and a delete an
      // empty new document.
      const ql::datum_t old_doc = old_val.get_type() == ql::datum_t::R_NULL ? ql::datum_t() : old_val;
      // Must stay ahead of the branch below: the hook may throw an interruption, which the outer
      // handler catches while the row is still as it was.
      if (before_change)
        before_change(old_doc, new_val.get_type() == ql::datum_t::R_NULL ? ql::datum_t() : new_val);
      // From here on the change is made whole: nothing below waits on the interruptor.
      if (new_val.get_type() == ql::datum_t::R_NULL) {
        remove_document(&location, key, old_doc, info.btree->timestamp, deletion_context, delete_mode_t::regular,
                        mod_info);
      } else {
        write_document(&location, key, old_doc, new_val, info.btree->timestamp, deletion_context, mod_info);
      }
      // Computed before the write but returned only after it: if write_document raises a
      // serialization error, these statistics are dropped and the handler below returns error
      // statistics instead.
      return stats;
    } catch (const ql::base_exc_t &e) {
      return replacement_error_stats(old_val, new_val, return_changes, e.what());
    }
  } catch (const interrupted_exc_t &) {
    // Interruptions of the descent, the replacer or the hook end here as an error datum, so the
    // caller gets a result and no exception.
    ql::object_builder_t builder;
    builder.add_error(strprintf("interrupted (%s:%d)", __FILE__, __LINE__).c_str());
    return std::move(builder).to_datum();
  }
}
