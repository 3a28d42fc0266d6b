// The geospatial index reads of one shard: the intersection read in one traversal of the index range, and the
// nearest read as rings around its centre, each ring a traversal of the whole index.

#include "store/btree_geo_reads.hpp"

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/error.hpp"
#include "datum/profile.hpp"
#include "geo/geo_exception.hpp"
#include "store/geo_traversal.hpp"

namespace {

geo_sindex_data_t sindex_data_of(const key_range_t &primary_range, const sindex_description_t &sindex_info) {
  return geo_sindex_data_t{primary_range, sindex_info.mapping.get_func(), sindex_info.latest_compatible_quql_version,
                           sindex_info.multi == sindex_multi_bool_t::MULTI};
}

// The error carries an empty backtrace, so it points at no term of the query. Both scans put it in
// their response instead of throwing it.
ql::exc_t geo_error(const geo_exception_t &e) {
  return ql::exc_t(ql::base_exc_t::QUERY_LOGIC, e.what(), ql::backtrace_id_t::empty());
}

}  // namespace

void geo_intersection_scan(btree_slice_t *slice, const region_t &shard, const ql::datum_t &query_geometry,
                           const key_range_t &index_range, superblock_t *superblock, ql::env_t *env,
                           const ql::batchspec_t &batchspec, const std::vector<ql::transform_spec_t> &transforms,
                           const std::optional<ql::terminal_spec_t> &terminal, const key_range_t &primary_range,
                           const sindex_description_t &sindex_info, bool stamped, rget_read_response_t *response) {
  guarantee(query_geometry.has());
  guarantee(sindex_info.geo == sindex_geo_bool_t::GEO);
  profile::task_scope_t task("Do intersection scan on geospatial index.", env->trace);
  // Declared outside the try because the traversal and complete() need the object after the block
  // ends, while its construction can throw geo_exception_t.
  std::unique_ptr<collect_all_geo_intersecting_cb_t> callback;
  try {
    callback = std::make_unique<collect_all_geo_intersecting_cb_t>(
        slice,
        // A stamped read's rows carry their index values, by which the query side filters them exactly.
        rget_job_t(env, batchspec, transforms, terminal, shard, index_range.left,
                   stamped ? sorting_t::ASCENDING : sorting_t::UNORDERED, require_sindex_val_t::NO),
        sindex_data_of(primary_range, sindex_info), query_geometry, response);
  } catch (const geo_exception_t &e) {
    response->result = geo_error(e);
    return;
  }
  // This is the scan's one pass over the index, so the traversal may let go of the superblock
  // itself; the nearest read below has to keep it.
  const continue_bool_t last_cb = btree_concurrent_traversal(superblock, index_range, callback.get(),
                                                             traversal_direction_t::forward,
                                                             release_superblock_t::RELEASE);
  // Checked before complete(), so that a scan cut short by the interruptor throws instead of
  // passing for a finished one.
  if (env->interruptor != nullptr && env->interruptor->is_pulsed())
    throw interrupted_exc_t();
  callback->complete(last_cb);
}

void geo_nearest_scan(btree_slice_t *slice, std::pair<double, double> center, double max_dist, uint64_t max_results,
                      const ellipsoid_spec_t &geo_system, superblock_t *superblock, ql::env_t *env,
                      const key_range_t &primary_range, const sindex_description_t &sindex_info,
                      nearest_geo_read_response_t *response) {
  guarantee(sindex_info.geo == sindex_geo_bool_t::GEO);
  profile::task_scope_t task("Do nearest traversal on geospatial index.", env->trace);
  // Lives across the rings: each pass builds a new callback around this one state, and
  // advance_radius() moves it on to the next ring.
  nearest_search_state_t state(center, max_results, max_dist, geo_system);
  nearest_geo_read_response_t::result_t results;
  bool done = false;
  while (!done) {
    nearest_geo_read_response_t partial;
    try {
      nearest_traversal_cb_t callback(slice, sindex_data_of(primary_range, sindex_info), env, &state);
      // KEEP, because the next ring starts again from the same superblock. The range is the whole
      // index; the callback, not the key range, does the selecting.
      btree_concurrent_traversal(superblock, key_range_t::universe(), &callback, traversal_direction_t::forward,
                                 release_superblock_t::KEEP);
      if (env->interruptor != nullptr && env->interruptor->is_pulsed())
        throw interrupted_exc_t();
      callback.take_results(&partial);
    } catch (const geo_exception_t &e) {
      partial.outcome = geo_error(e);
    }
    // One failing ring fails the whole read: the rows that earlier rings gathered in results are
    // dropped, and the response holds the error alone.
    if (const ql::exc_t *error = std::get_if<ql::exc_t>(&partial.outcome.as_variant())) {
      response->outcome = *error;
      return;
    }
    // Rows are appended ring by ring, so those of an earlier ring stay ahead of those of a later
    // one.
    auto &batch = std::get<nearest_geo_read_response_t::result_t>(partial.outcome.as_variant());
    for (auto &entry : batch)
      results.push_back(std::move(entry));
    done = state.advance_radius();
  }
  // The last ring may overshoot. With max_results 10, rings of 7 and 6 rows give 13, and the last
  // three, all from the second ring, are cut.
  if (results.size() > max_results)
    results.resize(max_results);
  response->outcome = std::move(results);
}
