// Collecting the first rows of an ordered range for a limit changefeed.
#include "query/limit_append.hpp"

#include <utility>

#include "query/apply_ops.hpp"
#include "query/val.hpp"

namespace ql {

// The operations are held by pointer and not copied, so the vector must outlive this collector.
limit_append_t::limit_append_t(is_primary_t _is_primary, uint32_t _limit, region_t region, store_key_t last_key,
                               sorting_t sorting, const std::vector<std::unique_ptr<op_t>> *_ops)
    : append_t(std::move(region), std::move(last_key), sorting, batchspec_t::all(), require_sindex_val_t::NO),
      is_primary(_is_primary),
      seen_distinct(false),
      seen(0),
      limit(_limit),
      ops(_ops) {}

limit_append_t::limit_append_t(const limit_read_t &spec)
    : limit_append_t(spec.is_primary, spec.limit, spec.region, spec.last_key, spec.sorting, spec.ops) {}

// The base class first appends to a scratch stream, and the rows that pass the operations are then
// moved to the real one. This way seen counts the rows that pass, not the rows read. Both streams
// are reached through begin(), hence the demand for exactly one substream.
bool limit_append_t::accumulate_row(env_t *env, const datum_t &row, stream_t *stream, const store_key_t &key,
                                    const sindex_val_t &get_sindex_val) {
  guarantee(stream->substreams.size() == 1);
  stream_t scratch;
  scratch.substreams.emplace(stream->substreams.begin()->first, keyed_stream_t());
  const bool kept = append_t::accumulate_row(env, row, &scratch, key, get_sindex_val);
  size_t added = 0;
  for (rget_item_t &item : scratch.substreams.begin()->second.stream) {
    std::optional<datum_t> transformed = apply_ops(item.data, *ops, env, item.sindex_key);
    if (!transformed)
      continue;
    item.data = std::move(*transformed);
    guarantee(stream->substreams.size() == 1);
    stream->substreams.begin()->second.stream.push_back(std::move(item));
    ++added;
  }
  // note_kept judges the last row of the stream, so it must not run when nothing was added: the
  // stream may still be empty. The base class's answer is returned even if the operations dropped
  // the row.
  if (added == 0)
    return kept;
  seen += added;
  note_kept(stream->substreams.begin()->second.stream);
  return kept;
}

void limit_append_t::note_kept(const raw_stream_t &raw_stream_ref) {
  // Primary keys are unique, so reaching the limit is enough to stop.
  if (is_primary == is_primary_t::YES) {
    if (seen >= limit)
      seen_distinct = true;
    return;
  }
  const raw_stream_t *raw_stream = &raw_stream_ref;
  guarantee(raw_stream->size() > 0);
  const std::string s = datum_t::index_key_secondary(raw_stream->back().key.as_string());
  const size_t trunc = datum_t::max_trunc_size();
  // Suppose the cut size were 4 and the limit was reached at "abcd". Further "abcd" rows are kept
  // and reading goes on; "abce" or the shorter "ab" ends it. That last row is already in the
  // stream by then.
  if (start_sindex) {
    if (s.size() < trunc || s.compare(0, trunc, *start_sindex, 0, trunc) != 0)
      seen_distinct = true;
  } else if (seen >= limit) {
    // A value shorter than the cut size was stored whole, so no later row can tie with it through
    // cutting.
    if (s.size() < trunc)
      seen_distinct = true;
    else
      start_sindex = s;
  }
}

bool limit_append_t::batch_is_full() const { return seen >= limit && seen_distinct; }

void limit_append_t::accumulate_batch(env_t *, group_map_t *) { guarantee(false); }

void limit_append_t::add_shard_result(env_t *, shard_result_t *, sorting_t) { guarantee(false); }

std::unique_ptr<val_t> limit_append_t::finish_value(backtrace_id_t, bool, const configured_limits_t &) {
  guarantee(false);
}

}  // namespace ql
