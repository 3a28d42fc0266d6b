// What the readers of lazy table reads share, and the reader of primary and secondary-index ranges.

#include "shard/rget_reader.hpp"

#include <utility>

#include "base/errors.hpp"
#include "datum/error.hpp"
#include "query/accumulator.hpp"
#include "query/env.hpp"
#include "shard/shard_merge.hpp"

namespace ql {

// Nothing is read here; the first read happens when a batch or an accumulation is asked for. The
// reader shares the table and alone owns the generator.
rget_response_reader_t::rget_response_reader_t(counted_t<real_table_t> _table, std::unique_ptr<readgen_t> _readgen)
    : table(std::move(_table)), readgen(std::move(_readgen)) {}

void rget_response_reader_t::add_transformation(const transform_spec_t &transform) {
  // Transformations travel inside the reads, so one added after the first read would apply to the
  // later rows and not to the earlier ones.
  r_sanity_check(!started);
  transforms.push_back(transform);
}

bool rget_response_reader_t::add_stamp(const changefeed_stamp_t &new_stamp) {
  // A later stamp replaces an earlier one. The stamp is put into the range reads built after this
  // call, and their answers must then carry stamp information.
  stamp = new_stamp;
  return true;
}

std::optional<active_state_t> rget_response_reader_t::get_active_state() {
  // There is no state to report until a stamped read has been answered and merged.
  if (!stamp.has_value() || !active_ranges.has_value() || shard_stamp_infos.empty())
    return std::nullopt;
  active_state_t state;
  for (const auto &[key_range, group] : active_ranges->by_key_range) {
    for (const auto &[hash_range, region] : group.by_hash_range) {
      auto stamp_it = shard_stamp_infos.find(region.changefeed_shard_id);
      r_sanity_check(stamp_it != shard_stamp_infos.end());
      const store_key_t &start = stamp_it->second.stamp_key;
      // The covered range runs from the shard's stamp key up to where the region still has to be
      // read. With stamp key c and a region that now begins at m, it is [c, m); with stamp key m
      // and a region beginning at c, it is the empty range [m, m).
      const store_key_t &end = start < region.key_range.left ? region.key_range.left : start;
      // The first region of a changefeed shard counts.
      state.covered_by_shard.emplace(
          region.changefeed_shard_id,
          std::make_pair(key_range_t(key_range_t::closed, start, key_range_t::open, end), stamp_it->second.stamp));
    }
  }
  state.quql_version = quql_version.value_or(quql_version_t::LATEST);
  return state;
}

bool rget_response_reader_t::shards_exhausted() const { return ql::shards_exhausted(active_ranges); }

// Both halves are needed: the last read can exhaust the regions and still leave rows in items.
// Before the first read this is false even for an empty table, because there is no bookkeeping
// yet.
bool rget_response_reader_t::is_done() const { return shards_exhausted() && items_index >= items.size(); }

changefeed::keyspec_t rget_response_reader_t::changefeed_keyspec() const {
  return changefeed::keyspec_t(readgen->changefeed_range_spec(transforms), table, readgen->get_table_name());
}

rget_read_response_t rget_response_reader_t::read_next_batch(env_t *env, const read_t &read) {
  read_response_t res;
  table->send_read(env, read, &res);
  rget_read_response_t *rget_res = std::get_if<rget_read_response_t>(&res.response.as_variant());
  r_sanity_check(rget_res != 0);
  if (const exc_t *error = std::get_if<exc_t>(&rget_res->result.as_variant()))
    throw *error;
  // The answer is moved out of the local response, which is dropped here. Errors were thrown
  // above, so callers can go straight to the rows.
  return std::move(*rget_res);
}

void rget_response_reader_t::record_start_stamps(const rget_read_response_t &res) {
  // An unstamped reader ignores this part of the answer. For a stamped one, absent or empty stamps
  // end the query, since a changefeed could not tell which changes the rows already include.
  if (!stamp.has_value())
    return;
  const std::optional<changefeed_stamp_response_t> &stamp_response = res.stamp_response;
  r_sanity_check(stamp_response);
  if (!stamp_response->stamp_infos.has_value())
    rfail_datum(base_exc_t::OP_FAILED, "Unable to retrieve start stamps.  (Did you just reshard?)");
  if (stamp_response->stamp_infos->empty())
    rfail_datum(base_exc_t::OP_FAILED, "Empty start stamps.  Did you just reshard?");
  for (const auto &[shard_id, info] : *stamp_response->stamp_infos) shard_stamp_infos[shard_id] = info;
}

std::vector<rget_item_t> rget_response_reader_t::merge_shard_results(
    sorting_t sorting, rget_read_response_t *res, const std::optional<std::map<region_t, store_key_t>> &resumed) {
  // Updates active_ranges and quql_version in place: the first answer creates them, later ones
  // advance the ranges and must come with the same version.
  return ql::merge_shard_results(sorting, res, *readgen, resumed, &active_ranges, &quql_version);
}

void rget_response_reader_t::set_shards_exhausted() {
  r_sanity_check(!active_ranges);
  active_ranges.emplace();
}

void rget_response_reader_t::accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) {
  // This read covers everything, so it cannot follow or be followed by another accumulation.
  // set_shards_exhausted then makes is_done true without any rows passing through items.
  r_sanity_check(!started);
  started = true;
  const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
  rget_read_response_t res = read_next_batch(env, readgen->make_terminal_read(transforms, terminal, batchspec));
  set_shards_exhausted();
  acc->add_shard_result(env, &res.result, readgen->sorting(batchspec));
}

void rget_response_reader_t::accumulate_whole_read(env_t *env, eager_acc_t *acc, const read_t &read,
                                                   const store_key_t &final_key, sorting_t sorting) {
  rget_read_response_t res = read_next_batch(env, read);
  grouped_t<stream_t> *stream = std::get_if<grouped_t<stream_t>>(&res.result.as_variant());
  r_sanity_check(stream != nullptr);
  for (const auto &[group_key, group_stream] : stream->m) {
    // No second read follows, so a shard that stopped early would silently lose rows. A last key
    // equal to final_key proves that the substream was read to its end.
    for (const auto &stream_pair : group_stream.substreams) r_sanity_check(stream_pair.second.last_key == final_key);
  }
  set_shards_exhausted();
  acc->add_shard_result(env, &res.result, sorting);
}

std::vector<datum_t> rget_response_reader_t::next_batch(env_t *env, const batchspec_t &batchspec) {
  started = true;
  // An empty batch is returned only when the regions are exhausted and no row is left.
  if (!fill_items(env, batchspec))
    return {};
  r_sanity_check(items_index < items.size());
  std::vector<datum_t> res;
  switch (batchspec.get_batch_type()) {
    case batch_type_t::NORMAL:
    case batch_type_t::NORMAL_FIRST:
    case batch_type_t::TERMINAL:
      res.reserve(items.size() - items_index);
      for (; items_index < items.size(); ++items_index) res.push_back(std::move(items[items_index].data));
      break;
    case batch_type_t::SINDEX_CONSTANT: {
      // These are copies and not references, because fill_items replaces items while the value is
      // still being compared.
      const datum_t sindex = items[items_index].sindex_key;
      const store_key_t key = items[items_index].key;
      res.push_back(std::move(items[items_index].data));
      ++items_index;
      bool different = false;
      // Suppose one read leaves index values 3, 3 and the next brings 3, 5. The inner loop uses up
      // the first two, fill_items loads the rest, the third 3 joins the batch, and 5 ends it.
      // items_index stays on 5, which opens the next batch. Rows without an index value are
      // compared by key instead.
      do {
        for (; items_index < items.size(); ++items_index) {
          if (sindex.has()) {
            r_sanity_check(items[items_index].sindex_key.has());
            different = items[items_index].sindex_key != sindex;
          } else {
            r_sanity_check(!items[items_index].sindex_key.has());
            different = items[items_index].key != key;
          }
          if (different)
            break;
          res.push_back(std::move(items[items_index].data));
          const size_t limit = env->limits.array_size_limit();
          // Tested after the row is added: with a limit of 100000, the 100001st row of one value
          // raises the error. This bounds the memory that a single value can take, however many
          // reads it spans.
          if (res.size() > limit) {
            rfail_datum(base_exc_t::RESOURCE_LIMIT, "Too many rows (> %zu) with the same value for index `%s`:\n%s",
                        limit, readgen->index_name().value_or("").c_str(), sindex.trunc_print().c_str());
          }
        }
      } while (!different && fill_items(env, batchspec));
      break;
    }
    default:
      unreachable();
  }
  if (items_index >= items.size()) {
    items_index = 0;
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    std::vector<rget_item_t>().swap(items);
  }
  if (res.empty())
    r_sanity_check(shards_exhausted());
  return res;
}

std::vector<rget_item_t> rget_response_reader_t::next_item_batch(env_t *env, const batchspec_t &batchspec) {
  r_sanity_check(batchspec.get_batch_type() != batch_type_t::SINDEX_CONSTANT);
  started = true;
  const bool loaded = fill_items(env, batchspec);
  // The whole vector is handed out, so no part of it may have been consumed before; a
  // SINDEX_CONSTANT batch that left rows behind would break this.
  r_sanity_check(items_index == 0 && (items.size() != 0) == loaded);
  std::vector<rget_item_t> out = std::move(items);
  // A moved-from vector has no guaranteed content; clearing it makes sure that the next fill_items
  // reads again.
  items.clear();
  return out;
}

std::vector<rget_item_t> rget_reader_t::read_range_batch(env_t *env, const read_t &read) {
  const rget_read_t *rr = std::get_if<rget_read_t>(&read.read.as_variant());
  r_sanity_check(rr);
  rget_read_response_t res = read_next_batch(env, read);
  r_sanity_check(static_cast<bool>(stamp) == static_cast<bool>(rr->stamp));
  record_start_stamps(res);
  // The read's hints name the regions it was sent for, so the merge does not take a region that
  // was not asked for as one that had nothing left.
  return merge_shard_results(rr->sorting, &res, rr->hints);
}

bool rget_reader_t::fill_items(env_t *env, const batchspec_t &batchspec) {
  started = true;
  // One read may yield no rows while regions remain, for instance when a filter drops them all, so
  // it repeats until a row arrives or the regions end. Old items are overwritten only once they
  // are all handed out.
  while (items_index >= items.size() && !shards_exhausted()) {
    items_index = 0;
    items = read_range_batch(env, readgen->make_next_read(active_ranges, quql_version, stamp, transforms, batchspec));
    r_sanity_check(active_ranges);
    readgen->sort_items(&items, batchspec);
  }
  return items_index < items.size();
}

void rget_reader_t::accumulate_all(env_t *env, eager_acc_t *acc) {
  r_sanity_check(!started);
  started = true;
  const batchspec_t batchspec = batchspec_t::all();
  const read_t read = readgen->make_next_read(active_ranges, quql_version, stamp, transforms, batchspec);
  const rget_read_t *rr = std::get_if<rget_read_t>(&read.read.as_variant());
  r_sanity_check(rr != nullptr);
  // The end of a read depends on its direction: a descending one finishes at the smallest key, the
  // others at the largest.
  const store_key_t &final_key = rr->sorting == sorting_t::DESCENDING ? store_key_t::min() : store_key_t::max();
  accumulate_whole_read(env, acc, read, final_key, readgen->sorting(batchspec));
}

}  // namespace ql
