// The range scans of the primary tree and of regular secondary-index trees, each one or more concurrent traversals
// driving one row handler.

#include "store/btree_range_scans.hpp"

#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "datum/profile.hpp"

namespace {

// Both scans call this before they open a traversal, so a response whose result already holds a
// query error is caught before rows are gathered into it.
void check_no_error_yet(const rget_read_response_t *response) {
  if (std::holds_alternative<ql::exc_t>(response->result.as_variant()))
    ql::sanity_check_failed(__FILE__, __LINE__, "boost::get<ql::exc_t>(&response->result) == nullptr");
}

// Where the streams of a scan begin in its direction: the left key, or descending the right end (the greatest key
// when the range is unbounded).
store_key_t start_key_of(const key_range_t &range, sorting_t sorting) {
  // An unordered scan starts at the left key too, which matches direction_of sending it forward;
  // the two functions must agree on this.
  if (sorting != sorting_t::DESCENDING)
    return range.left;
  // The right bound is exclusive, so a bounded descending scan starts from a key just past its
  // last possible row.
  return range.right.unbounded ? store_key_t::max() : range.right.key();
}

traversal_direction_t direction_of(sorting_t sorting) {
  return sorting == sorting_t::DESCENDING ? traversal_direction_t::backward : traversal_direction_t::forward;
}

// The handler's last word: a scan that the query's interruptor cut short has no answer.
void finish_scan(rget_row_handler_t *handler, continue_bool_t last_cb) {
  // Tested before finish, because finish would turn the rows gathered so far into an answer.
  if (handler->interrupted())
    throw interrupted_exc_t();
  handler->finish(last_cb);
}

}  // namespace

void primary_range_scan(btree_slice_t *slice, const region_t &shard, const key_range_t &range,
                        const std::optional<std::map<store_key_t, uint64_t>> &primary_keys, superblock_t *superblock,
                        ql::env_t *env, const ql::batchspec_t &batchspec,
                        const std::vector<ql::transform_spec_t> &transforms,
                        const std::optional<ql::terminal_spec_t> &terminal, sorting_t sorting,
                        rget_read_response_t *response, release_superblock_t release_superblock) {
  check_no_error_yet(response);
  profile::task_scope_t task("Do range scan on primary index.", env->trace);

  // One handler serves the whole scan while each traversal gets its own wrapper, so the batch or
  // terminal carries over from one key of primary_keys to the next. With primary_keys, range
  // supplies only the start key and does not filter the keys.
  rget_row_handler_t handler(response, slice,
                             rget_job_t(env, batchspec, transforms, terminal, shard, start_key_of(range, sorting),
                                        sorting, require_sindex_val_t::NO),
                             std::nullopt);
  const traversal_direction_t direction = direction_of(sorting);
  continue_bool_t last_cb = continue_bool_t::CONTINUE;
  if (!primary_keys.has_value()) {
    rget_cb_wrapper_t wrapper(&handler, 1, std::nullopt);
    last_cb = btree_concurrent_traversal(superblock, range, &wrapper, direction, release_superblock);
  } else {
    // Reads one key as a closed range from the key to itself. The superblock is kept until the
    // last key because the next traversal starts from it again. Ascending over a with count 2 and
    // c with count 1, a is read with KEEP and c with the caller's choice.
    const auto read_key = [&](const std::pair<const store_key_t, uint64_t> &entry, bool is_last) {
      rget_cb_wrapper_t wrapper(&handler, entry.second, std::nullopt);
      return btree_concurrent_traversal(superblock,
                                        key_range_t(key_range_t::closed, entry.first, key_range_t::closed, entry.first),
                                        &wrapper, direction, is_last ? release_superblock : release_superblock_t::KEEP);
    };
    // The map is sorted by key, so walking it in the scan's direction yields rows in order. An
    // ABORT ends the loop through last_cb, and an empty map leaves last_cb at CONTINUE.
    if (sorting == sorting_t::DESCENDING) {
      for (auto it = primary_keys->rbegin(); it != primary_keys->rend() && last_cb == continue_bool_t::CONTINUE; ++it)
        last_cb = read_key(*it, std::next(it) == primary_keys->rend());
    } else {
      for (auto it = primary_keys->begin(); it != primary_keys->end() && last_cb == continue_bool_t::CONTINUE; ++it)
        last_cb = read_key(*it, std::next(it) == primary_keys->end());
    }
  }
  finish_scan(&handler, last_cb);
}

void secondary_range_scan(btree_slice_t *slice, const region_t &shard, const ql::datumspec_t &datumspec,
                          const key_range_t &index_range, bool index_range_encloses, superblock_t *superblock,
                          ql::env_t *env, const ql::batchspec_t &batchspec,
                          const std::vector<ql::transform_spec_t> &transforms,
                          const std::optional<ql::terminal_spec_t> &terminal, const key_range_t &primary_range,
                          sorting_t sorting, require_sindex_val_t keep_sindex_values,
                          const sindex_description_t &sindex_info, rget_read_response_t *response,
                          release_superblock_t release_superblock) {
  check_no_error_yet(response);
  // Checked before the mapping is used, since the steps below turn datum ranges into ordinary
  // index key ranges.
  guarantee(sindex_info.geo == sindex_geo_bool_t::REGULAR);
  profile::task_scope_t task("Do range scan on secondary index.", env->trace);

  // A local copy whose address goes into the index data. Each step reads it afresh, so a change
  // made through that pointer takes effect in the next step, and the caller's range stays
  // untouched. It is declared before the handler and so outlives it.
  key_range_t active_range = index_range;
  // The same version goes to the index data and to the key ranges of the steps, so both work with
  // one key encoding.
  const quql_version_t func_version = sindex_info.latest_compatible_quql_version;
  rget_sindex_data_t sindex_data(&primary_range, &datumspec, &active_range, func_version,
                                 sindex_info.mapping.get_func(), sindex_info.multi == sindex_multi_bool_t::MULTI);
  rget_row_handler_t handler(response, slice,
                             rget_job_t(env, batchspec, transforms, terminal, shard,
                                        start_key_of(active_range, sorting), sorting, keep_sindex_values),
                             std::move(sindex_data));
  const traversal_direction_t direction = direction_of(sorting);
  // A set with a single distinct value counts as one range however large its count is; an empty
  // set does not.
  const bool one_range = datumspec.visit([](const ql::datum_range_t &) { return true; },
                                         [](const ql::datumspec_t::values_t &values) { return values.size() == 1; });

  const auto step = [&](const ql::datum_range_t &range, uint64_t count, bool is_last) {
    // With several values the enclosing range is too wide for a step: for values 3 and 7 it spans
    // 3 to 7, and both steps would traverse all of it. Each value then computes its own key range.
    const key_range_t key_range =
        index_range_encloses && one_range ? index_range : range.to_index_key_range(func_version);
    const key_range_t step_range = active_range.intersection(key_range);
    // An empty intersection has its exclusive right bound equal to its left. Answering CONTINUE
    // lets the remaining values still be read. An unbounded right end has no key to compare, hence
    // the test before it.
    if (!step_range.right.unbounded && step_range.right.key() == step_range.left)
      return continue_bool_t::CONTINUE;
    // The view points into key_range, which lives until the traversal below has returned. It uses
    // the value's own left key and not that of step_range, so a narrowed active_range does not
    // change these bytes.
    rget_cb_wrapper_t wrapper(
        &handler, count,
        std::string_view(reinterpret_cast<const char *>(key_range.left.contents()), key_range.left.size()));
    return btree_concurrent_traversal(superblock, step_range, &wrapper, direction,
                                      is_last ? release_superblock : release_superblock_t::KEEP);
  };
  // Handed by reference, so that the callback holds no copy of the step's captures on the heap.
  const continue_bool_t last_cb = ql::iterate_datumspec(datumspec, sorting, std::ref(step));
  finish_scan(&handler, last_cb);
}

namespace ql {

::continue_bool_t iterate_datumspec(
    const datumspec_t &datumspec, sorting_t sorting,
    const std::function<::continue_bool_t(const datum_range_t &range, uint64_t count, bool is_last)> &cb) {
  // A plain range is both the first and the last call, so its step passes on the caller's
  // superblock choice.
  return datumspec.visit(
      [&](const datum_range_t &range) { return cb(range, 1, true); },
      [&](const datumspec_t::values_t &values) {
        // Generic over the iterator type, so forward and reverse walks share the loop and the last
        // element is recognised in either direction. An empty set answers CONTINUE without calling
        // cb.
        const auto yield = [&](auto begin, auto end) {
          for (auto it = begin; it != end; ++it) {
            if (cb(datum_range_t(it->first), it->second, std::next(it) == end) == ::continue_bool_t::ABORT)
              return ::continue_bool_t::ABORT;
          }
          return ::continue_bool_t::CONTINUE;
        };
        // For value 3 with count 2 and value 7 with count 1, a descending sorting calls cb for 7
        // with count 1, then for 3 with count 2 and is_last true.
        return sorting == sorting_t::DESCENDING ? yield(values.rbegin(), values.rend())
                                                : yield(values.begin(), values.end());
      });
}

}  // namespace ql
