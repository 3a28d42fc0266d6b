// Collecting the rows of a range read per region, and uniting the regions of several shards.
#include "query/append.hpp"

#include <utility>

namespace ql {

namespace {

// The rows a shard's stream makes room for at its first row: most reads of an index or of a few keys find fewer,
// so that their stream grows by one allocation where it would double from one row on and copy its keys each time.
constexpr size_t first_rows_room = 8;

}  // namespace

append_t::append_t(region_t region, store_key_t last_key, sorting_t _sorting, const batchspec_t &batchspec,
                   require_sindex_val_t _require_sindex_val)
    : grouped_acc_t<stream_t>(stream_t()),
      sorting(_sorting),
      batcher(std::in_place, batchspec),
      require_sindex_val(_require_sindex_val),
      first_substream(std::in_place, std::move(region), std::move(last_key)) {}

append_t::append_t()
    : grouped_acc_t<stream_t>(stream_t()),
      sorting(sorting_t::UNORDERED),
      require_sindex_val(require_sindex_val_t::NO) {}

void append_t::start_group(stream_t *stream) {
  if (first_substream.has_value())
    stream->substreams.emplace(first_substream->first, keyed_stream_t{raw_stream_t(), first_substream->second});
}

bool append_t::accumulate_row(env_t *, const datum_t &row, stream_t *stream, const store_key_t &key,
                              const sindex_val_t &get_sindex_val) {
  if (batcher.has_value())
    batcher->note_el(row);
  const datum_t sv =
      require_sindex_val == require_sindex_val_t::YES || sorting != sorting_t::UNORDERED ? get_sindex_val() : datum_t();
  guarantee(stream->substreams.size() == 1);
  keyed_stream_t &keyed = stream->substreams.begin()->second;
  if (keyed.stream.capacity() == 0)
    keyed.stream.reserve(first_rows_room);
  keyed.stream.emplace_back(key, sv, row);
  if (sorting != sorting_t::DESCENDING ? keyed.last_key < key : key < keyed.last_key)
    keyed.last_key = key;
  return true;
}

bool append_t::batch_is_full() const { return batcher.has_value() && batcher->should_send_batch(); }

void append_t::stop_at_key(const store_key_t &key) { set_last_keys(key); }

void append_t::finish_result(continue_bool_t last_cb, shard_result_t *out) {
  if (last_cb == continue_bool_t::CONTINUE)
    set_last_keys(sorting == sorting_t::DESCENDING ? store_key_t::min() : store_key_t::max());
  grouped_acc_t<stream_t>::finish_result(last_cb, out);
}

void append_t::set_last_keys(const store_key_t &key) {
  for (auto &[group_key, stream] : acc.m) {
    for (auto &[region, keyed] : stream.substreams) keyed.last_key = key;
  }
}

void append_t::merge_shard_values(env_t *, stream_t *out, const std::vector<stream_t *> &streams) {
  r_sanity_check(streams.size() > 0);
  for (stream_t *stream : streams) {
    r_sanity_check(stream->substreams.size() > 0);
    // The substreams' nodes move over whole, rows and keys with them; a region that two shards answered for stays
    // behind.
    out->substreams.merge(stream->substreams);
    guarantee(stream->substreams.empty());
  }
}

std::unique_ptr<accumulator_t> new_append_acc(region_t region, store_key_t last_key, sorting_t sorting,
                                              const batchspec_t &batchspec, require_sindex_val_t require_sindex_val) {
  return std::make_unique<append_t>(std::move(region), std::move(last_key), sorting, batchspec, require_sindex_val);
}

std::unique_ptr<accumulator_t> new_unsharding_append_acc() { return std::make_unique<append_t>(); }

}  // namespace ql
