/*
 * Joins run in cycles: a left batch is read, its rows are filed by key, one reader is opened over
 * the distinct keys, and each document that comes back is paired with the left rows filed under
 * its key. A further cycle starts only when the reader is done and the fetched items are used up,
 * since it replaces the filed rows. All this state is in members, so a full batch can stop in
 * mid-cycle and the next call goes on from there.
 */
#include "query/eq_join_datum_stream.hpp"

#include <utility>

#include "datum/datum_builder.hpp"
#include "datum/datumspec.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"
#include "query/row_pacer.hpp"
#include "query/val.hpp"

namespace ql {

// The left_ values are read from the member stream_, which is declared first and so already set;
// the parameter has been moved from by then.
eq_join_datum_stream_t::eq_join_datum_stream_t(counted_t<datum_stream_t> &&stream, counted_t<table_t> &&table,
                                               datum_string_t &&index, counted_t<const func_t> &&func, bool ordered,
                                               backtrace_id_t bt)
    : eager_datum_stream_t(bt),
      stream_(std::move(stream)),
      table_(std::move(table)),
      index_(std::move(index)),
      func_(std::move(func)),
      ordered_(ordered),
      left_is_array_(stream_->is_array()),
      left_is_infinite_(stream_->is_infinite()),
      left_cfeed_type_(stream_->cfeed_type()) {}

bool eq_join_datum_stream_t::is_exhausted() const {
  return stream_->is_exhausted() && pending_items_.empty() &&
         (lookup_reader_ == nullptr || lookup_reader_->is_done()) && batch_cache_exhausted();
}

bool eq_join_datum_stream_t::start_lookup_cycle(env_t *env, const batchspec_t &left_spec) {
  const std::vector<datum_t> left_rows = stream_->next_batch(env, left_spec);
  if (left_rows.empty())
    return false;
  left_rows_by_key_.clear();
  datumspec_t::values_t keys;
  for (const datum_t &row : left_rows) {
    datum_t key;
    try {
      key = func_->call(env, row, NO_FLAGS)->as_datum();
    } catch (const base_exc_t &e) {
      if (e.get_type() == base_exc_t::NON_EXISTENCE)
        continue;
      throw;
    }
    if (key.get_type() == datum_t::R_NULL)
      continue;
    left_rows_by_key_.emplace(key, row);
    // Rows sharing a key ask for it once: two rows with key 5 give one entry here and two in the
    // map, so one document with 5 yields two pairs.
    keys[key] = 1;
  }
  lookup_reader_ = table_->get_reader(env, datumspec_t(std::move(keys)), index_.to_std(), backtrace());
  return true;
}

std::vector<datum_t> eq_join_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  batcher_t batcher = batchspec.make_batcher();
  const batchspec_t left_spec = ordered_ ? batchspec_t::all().capped_at(1) : batchspec;
  row_pacer_t pacer(env->interruptor);
  std::vector<datum_t> rows;
  // Fullness is tested between items only: a popped item is gone from pending_items_, so all its
  // pairs must go into this batch.
  while (!is_exhausted() && !batcher.batch_is_full(false)) {
    pacer.note_rows();
    if (lookup_reader_ == nullptr || (lookup_reader_->is_done() && pending_items_.empty())) {
      if (!start_lookup_cycle(env, left_spec))
        break;
    }
    if (pending_items_.empty())
      pending_items_ = lookup_reader_->next_item_batch(env, batchspec);
    if (pending_items_.empty())
      continue;
    const rget_item_t item = std::move(pending_items_.back());
    pending_items_.pop_back();
    // An item that carries no index key has the key in the document itself, in the field named by
    // index_.
    const datum_t probe = item.sindex_key.has() ? item.sindex_key : item.data.get_field(index_);
    const auto [begin, end] = left_rows_by_key_.equal_range(probe);
    for (auto it = begin; it != end; ++it) {
      pacer.note_rows();
      object_builder_t pair;
      pair.add("left", it->second);
      pair.add("right", item.data);
      datum_t joined = std::move(pair).to_datum();
      batcher.note_el(joined);
      rows.push_back(std::move(joined));
    }
  }
  return rows;
}

}  // namespace ql
