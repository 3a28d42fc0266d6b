/*
 * Sorts each batch of the source separately and hands the rows on in batches of the caller's size.
 * Nothing is compared across source batches, so the overall order rests on the order in which the
 * source delivers them.
 */
#include "query/indexed_sort_datum_stream.hpp"

#include <algorithm>
#include <utility>

#include "query/batcher.hpp"
#include "query/env.hpp"

namespace ql {

indexed_sort_datum_stream_t::indexed_sort_datum_stream_t(counted_t<datum_stream_t> &&_source, lt_cmp_fn_t &&lt_cmp)
    : wrapper_datum_stream_t(std::move(_source)), lt_cmp_(std::move(lt_cmp)) {}

bool indexed_sort_datum_stream_t::is_exhausted() const {
  // Rows already fetched may still wait in data_ after the source has ended.
  return source->is_exhausted() && index_ >= data_.size() && batch_cache_exhausted();
}

std::vector<datum_t> indexed_sort_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  batcher_t batcher = batchspec.make_batcher();
  profile::sampler_t sampler("Sorting by index.", env->trace);
  std::vector<datum_t> rows;
  while (!batcher.batch_is_full(false)) {
    if (index_ >= data_.size()) {
      // Keeps rows of two source batches out of one SINDEX_CONSTANT batch.
      if (!rows.empty() && batchspec.get_batch_type() == batch_type_t::SINDEX_CONSTANT)
        break;
      index_ = 0;
      data_ = source->next_batch(env, batchspec.with_batch_type(batch_type_t::SINDEX_CONSTANT));
      if (data_.empty())
        break;
      // Stable, so rows that compare equal keep the source's order.
      std::stable_sort(data_.begin(), data_.end(),
                       [&](const datum_t &a, const datum_t &b) { return lt_cmp_(env, &sampler, a, b); });
    }
    // When the batch fills early, index_ marks where the next call resumes; slots before it have
    // been moved from.
    for (; index_ < data_.size() && !batcher.batch_is_full(false); ++index_) {
      batcher.note_el(data_[index_]);
      rows.push_back(std::move(data_[index_]));
    }
  }
  return rows;
}

}  // namespace ql
