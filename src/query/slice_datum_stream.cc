// Slices of a stream, and the ordered-limit changefeed of a slice from the start.
#include "query/slice_datum_stream.hpp"

#include <stdint.h>

#include <limits>
#include <utility>
#include <variant>

#include "datum/profile.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"

namespace ql {

namespace {

// The most rows a client's first batch of a slice reads from its source in one go, unscaled.
constexpr uint64_t whole_first_need_rows = 1000;

}  // namespace

slice_datum_stream_t::slice_datum_stream_t(uint64_t left, uint64_t right, counted_t<datum_stream_t> _source)
    : wrapper_datum_stream_t(std::move(_source)), left_(left), right_(right) {}

bool slice_datum_stream_t::is_exhausted() const {
  return (left_ >= right_ || index_ >= right_ || source->is_exhausted()) && batch_cache_exhausted();
}

bool slice_datum_stream_t::is_infinite() const {
  return source->is_infinite() && right_ == std::numeric_limits<size_t>::max();
}

// A client's first batch scales its limits down, and a table read spread over shards scales down each shard's
// share with them: a slice that needs only a few rows would get a fraction of them from every shard and have to
// read every shard again for the rest. When the rows still needed fit in what the first batch may hold, the
// source is read as a later batch, so that one round over the shards brings them all. A feed keeps its first
// batch, which may come back empty.
bool slice_datum_stream_t::reads_first_need_whole(const batchspec_t &batchspec) const {
  if (batchspec.get_batch_type() != batch_type_t::NORMAL_FIRST || source->cfeed_type() != feed_type_t::not_feed)
    return false;
  const uint64_t need = right_ - index_;
  const uint64_t first_rows = static_cast<uint64_t>(batchspec.get_max_els() / batchspec.get_first_scaledown());
  return need <= whole_first_need_rows && need <= first_rows;
}

std::vector<datum_t> slice_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  std::vector<datum_t> result;
  if (left_ >= right_ || index_ >= right_)
    return result;
  batcher_t batcher = batchspec.make_batcher();
  profile::sampler_t sampler("Slicing eagerly.", env->trace);
  // A slice with an end is finite even over an endless source, so it may be read whole; the source then gives it
  // client batches, which it accepts, and never more than the slice needs.
  const batchspec_t source_spec =
      source->is_infinite() && !batchspec.is_client_batch() ? batchspec_t::default_for(batch_type_t::NORMAL)
      : reads_first_need_whole(batchspec)                   ? batchspec.with_batch_type(batch_type_t::NORMAL)
                                                            : batchspec;
  // The next source batch, never more than the slice still needs, cut at its right end; empty at the source's end.
  const auto read_source = [&]() {
    std::vector<datum_t> batch = source->next_batch(env, source_spec.capped_at(right_ - index_));
    index_ += batch.size();
    if (index_ > right_) {
      batch.resize(batch.size() - (index_ - right_));
      index_ = right_;
    }
    sampler.end_sample();
    return batch;
  };
  const auto take = [&](std::vector<datum_t> *batch, size_t from) {
    for (size_t i = from; i < batch->size(); ++i) {
      batcher.note_el((*batch)[i]);
      result.push_back(std::move((*batch)[i]));
    }
  };
  while (index_ < left_) {
    std::vector<datum_t> batch = read_source();
    if (batch.empty())
      return result;
    if (index_ > left_)
      take(&batch, batch.size() - (index_ - left_));
  }
  while (index_ < right_) {
    if (batcher.batch_is_full(false) || (source->cfeed_type() != feed_type_t::not_feed && !result.empty()))
      break;
    std::vector<datum_t> batch = read_source();
    if (batch.empty())
      return result;
    take(&batch, 0);
  }
  r_sanity_check(index_ >= left_);
  r_sanity_check(index_ <= right_);
  return result;
}

std::vector<changefeed::changespec_t> slice_datum_stream_t::changespecs() {
  for (const transform_spec_t &transform : transformations()) {
    rcheck_target(this, std::holds_alternative<filter_wire_func_t>(transform), base_exc_t::QUERY_LOGIC,
                  "Changefeeds are not supported on queries that have a transformation following a `limit` term.  "
                  "Transformations include terms such as `filter`, `map`, `pluck`, etc.  Consider moving the "
                  "transformation before the `limit` term.");
  }
  if (left_ != 0)
    return eager_datum_stream_t::changespecs();
  std::vector<changefeed::changespec_t> subspecs = source->changespecs();
  rcheck_target(this, subspecs.size() == 1, base_exc_t::QUERY_LOGIC, "Cannot call `changes` on a slice of a union.");
  const changefeed::keyspec_t &keyspec = subspecs[0].keyspec;
  const auto *range = std::get_if<changefeed::keyspec_t::range_t>(&keyspec.spec);
  if (range == nullptr)
    return eager_datum_stream_t::changespecs();
  changefeed::keyspec_t::range_t limited_range = *range;
  for (const transform_spec_t &transform : transformations()) limited_range.transforms.push_back(transform);
  // The largest limit a limit changefeed holds.
  constexpr uint64_t max_limit = std::numeric_limits<decltype(changefeed::keyspec_t::limit_t::limit)>::max();
  rcheck_target(this, right_ <= max_limit, base_exc_t::QUERY_LOGIC,
                "Cannot call `changes` on a slice with size > %zu (got %llu).", static_cast<size_t>(max_limit),
                static_cast<unsigned long long>(right_));  // NOLINT(runtime/int)
  changefeed::keyspec_t limited(changefeed::keyspec_t::limit_t{std::move(limited_range), static_cast<uint32_t>(right_)},
                                keyspec.table, keyspec.table_name);
  return {changefeed::changespec_t{std::move(limited), counted_t<datum_stream_t>(this)}};
}

}  // namespace ql
