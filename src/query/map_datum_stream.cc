/*
 * Draws one element from each source in step and calls the function on them. next_raw_batch fills
 * args_ in source order from the queues in cache_, reading a source when its queue is empty, and
 * clears args_ after each call. Both outlast a batch, so elements read but not yet used are kept
 * for the next one, and is_exhausted has to take both into account.
 */
#include "query/map_datum_stream.hpp"

#include <utility>

#include "query/batcher.hpp"
#include "query/val.hpp"

namespace ql {

map_datum_stream_t::map_datum_stream_t(std::vector<counted_t<datum_stream_t>> &&streams, counted_t<const func_t> &&func,
                                       backtrace_id_t bt)
    : eager_datum_stream_t(bt), streams_(std::move(streams)), func_(std::move(func)) {
  for (const counted_t<datum_stream_t> &stream : streams_) {
    is_array_map_ = is_array_map_ && stream->is_array();
    union_type_ = union_of(union_type_, stream->cfeed_type());
    is_infinite_map_ = is_infinite_map_ && stream->is_infinite();
    cache_.emplace_back();
  }
  args_.reserve(streams_.size());
}

bool map_datum_stream_t::is_exhausted() const {
  for (size_t i = 0; i < streams_.size(); ++i) {
    // An element already taken from the source into the arguments still makes a call.
    if (streams_[i]->is_exhausted() && cache_[i].empty() && args_.size() <= i)
      return batch_cache_exhausted();
  }
  return false;
}

std::vector<datum_t> map_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  check_client_batch_if_infinite(batchspec);
  batcher_t batcher = batchspec.make_batcher();
  // No source is read whole: an infinite one would never end.
  const batchspec_t source_spec =
      batchspec.get_batch_type() == batch_type_t::TERMINAL ? batchspec_t::default_for(batch_type_t::NORMAL) : batchspec;
  std::vector<datum_t> batch;
  while (!is_exhausted()) {
    while (args_.size() < streams_.size()) {
      // The number of arguments gathered is also the index of the next source, so a call left half
      // gathered resumes where it stopped.
      const size_t i = args_.size();
      if (cache_[i].empty()) {
        for (datum_t &d : streams_[i]->next_batch(env, source_spec)) cache_[i].push_back(std::move(d));
      }
      if (cache_[i].empty()) {
        // A changefeed may have nothing for now, and a source may turn out to be at its end only
        // when read. Either way the results so far are returned, possibly none.
        if (union_type_ != feed_type_t::not_feed || is_exhausted())
          return batch;
        // Reached when a source that is no feed gives nothing and yet is not exhausted, which
        // breaks what streams promise; the check then fails.
        r_sanity_check(is_exhausted());
      }
      args_.push_back(std::move(cache_[i].front()));
      cache_[i].pop_front();
    }
    datum_t d = func_->call(env, args_, NO_FLAGS)->as_datum();
    r_sanity_check(d.has());
    args_.clear();
    batcher.note_el(d);
    batch.push_back(std::move(d));
    if (batcher.batch_is_full(false))
      break;
  }
  return batch;
}

}  // namespace ql
