// Geospatial index traversals: pruning by the query's cells, the candidate check with its two sets of documents
// (delivered, and tested without a match), and the intersection and nearest reads built on it.

#include "store/geo_traversal.hpp"

#include <algorithm>
#include <cmath>

#include "core/concurrency/interruptor.hpp"
#include "geo/geodesic.hpp"
#include "geo/geojson.hpp"
#include "geo/indexing.hpp"
#include "geo/intersection.hpp"
#include "query/op.hpp"
#include "query/val.hpp"
#include "runtime/work_counts.hpp"
#include "store/lazy_btree_val.hpp"

namespace {

// Pi divided by 180: the nearest search keeps its centre in degrees, while the S2 point is built
// from radians.
constexpr double degrees_to_radians = 0.017453292519943295;
// The first ring's radius per unit of the equatorial radius: 10 m on WGS84.
constexpr double first_radius_factor = 1.567855942887398e-6;
// Nearest rings have this many vertices.
constexpr unsigned int ring_vertices = 8;

// A value without a string "type" field counts as no point instead of raising an error, so it goes
// on to the exact test.
bool is_point(const ql::datum_t &sindex_val) {
  const ql::datum_t type = sindex_val.get_field("type", ql::NOTHROW);
  return type.has() && type.get_type() == ql::datum_t::R_STR && type.as_str() == "Point";
}

}  // namespace

// The coverings are not known yet at this stage. Derived classes compute them from their geometry
// and must set them before the traversal starts, which the guarantees in the callbacks enforce.
geo_index_traversal_helper_t::geo_index_traversal_helper_t(int key_version, const signal_t *interruptor)
    : is_initialized_(false), key_version_(key_version), interruptor_(interruptor) {}

void geo_index_traversal_helper_t::set_query_coverings(std::vector<geo::S2CellId> exterior,
                                                       std::vector<geo::S2CellId> interior) {
  // The coverings can be set once only, so a helper serves a single query region; each nearest
  // ring needs a callback of its own.
  guarantee(!is_initialized_);
  query_covering_ = std::move(exterior);
  query_interior_covering_ = std::move(interior);
  is_initialized_ = true;
}

// Pruning uses the exterior covering, as a subtree outside the interior one may still hold
// matches. The left key is excluded from the range and may be null, the right key is included.
void geo_index_traversal_helper_t::filter_child_range(const btree_key_t *left_excl_or_null,
                                                      const btree_key_t *right_incl, bool *skip) {
  guarantee(is_initialized_);
  *skip = !key_range_meets_covering(reinterpret_cast<const uint8_t *>(left_excl_or_null),
                                    reinterpret_cast<const uint8_t *>(right_incl), key_version_, query_covering_);
}

continue_bool_t geo_index_traversal_helper_t::visit_pair(scoped_key_value_t &&keyvalue,
                                                        concurrent_traversal_turn_signal_t turn) {
  guarantee(is_initialized_);
  // The interruptor is optional here, and a pulse leaves the traversal as an exception, not as an
  // ABORT.
  if (interruptor_ != nullptr && interruptor_->is_pulsed())
    throw interrupted_exc_t();
  const std::string key = store_key_t(keyvalue.key()).as_string();
  // The secondary part of the index key encodes the entry's grid cell, so entries can be turned
  // down before their row is read.
  const geo::S2CellId cell = grid_key_to_cell_id(ql::datum_t::index_key_secondary(key));
  if (!covering_meets_cell(query_covering_, cell))
    return continue_bool_t::CONTINUE;
  // Computed here from the interior covering and used later to spare points the exact geometry
  // test.
  const bool inside = covering_contains_cell(query_interior_covering_, cell);
  return handle_candidate_entry(std::move(keyvalue), turn, inside);
}

// The index function gets an environment of its own, set to the version the index was built with,
// so that it yields the values the index holds whatever the query's own settings. The set of
// delivered documents belongs to the derived class or its state, and only its address is kept.
geo_intersecting_cb_t::geo_intersecting_cb_t(btree_slice_t *slice, geo_sindex_data_t sindex, ql::env_t *env,
                                             std::set<geo_doc_ref_t> *distinct_emitted)
    : geo_index_traversal_helper_t(1, env->interruptor),
      slice_(slice),
      sindex_(std::move(sindex)),
      env_(env),
      sindex_env_(std::make_unique<ql::env_t>(env->interruptor, ql::return_empty_normal_batches_t::NO,
                                              sindex_.func_version)),
      distinct_emitted_(distinct_emitted),
      disabler_(env->trace),
      sampler_("Geospatial intersection traversal.", env->trace) {
  guarantee(distinct_emitted != nullptr);
}

// The order matters: the shape comes from the stored geometry, the exterior cells from the shape,
// and the interior cells from the shape and the exterior ones, which may be moved away only after
// that.
void geo_intersecting_cb_t::set_query_geometry(ql::datum_t geometry) {
  query_geometry_ = std::move(geometry);
  query_shape_.emplace(geometry_shape_of(query_geometry_));
  std::vector<geo::S2CellId> exterior = cover_geometry_cells(*query_shape_, GEO_QUERY_GOAL_GRID_CELLS);
  std::vector<geo::S2CellId> interior = cover_geometry_interior(*query_shape_, exterior);
  set_query_coverings(std::move(exterior), std::move(interior));
}

// The work before the turn may overlap with that of other entries; everything after it, which
// touches the shared sets and the output, runs in traversal order.
continue_bool_t geo_intersecting_cb_t::handle_candidate_entry(scoped_key_value_t &&keyvalue,
                                                             concurrent_traversal_turn_signal_t turn, bool inside) {
  guarantee(query_geometry_.has());
  sampler_.end_sample();
  const store_key_t key(keyvalue.key());
  const store_key_t primary(ql::datum_t::index_key_primary(key));
  // The index can hold entries for primary keys outside the range this read covers; they are
  // dropped before any row is loaded.
  if (!sindex_.pkey_range.contains_key(primary))
    return continue_bool_t::CONTINUE;
  // The tag is part of the identity, so two elements of one document in a multi index are tested
  // and delivered separately.
  const geo_doc_ref_t ref(primary, ql::datum_t::index_key_tag(key));
  // A geometry can be indexed under several cells and so turn up several times. This check saves
  // the repeated load and test.
  if (rejected_docs_.count(ref) != 0 || distinct_emitted_->count(ref) != 0)
    return continue_bool_t::CONTINUE;

  ql::datum_t row;
  {
    // The lazy row refers to the leaf held by keyvalue, so it is loaded and destroyed in this
    // block, before the leaf is let go.
    lazy_row_value_t lazy_row(keyvalue.expose_buf(), keyvalue.value());
    slice_->stats.record_key_read();
    work_counts::add(work_counts::count_t::rows_visited);
    row = lazy_row.get();
  }
  // The leaf is released before the wait, so that an entry queuing for its turn does not keep it
  // locked.
  keyvalue.reset();

  // The wait stands outside the try block, so an exception from it passes through and is not
  // recorded as a query error.
  turn.wait_interruptible(env_->interruptor);
  // Another entry of the same document may have been delivered while this one waited for its turn.
  if (distinct_emitted_->count(ref) != 0)
    return continue_bool_t::CONTINUE;

  // Failures of the index function, the geometry test or the transforms become an error of the
  // read, and the traversal stops. A ql::exc_t is passed on as it is; the other two kinds are
  // wrapped with an empty backtrace.
  try {
    return test_and_deliver(ref, key, row, inside);
  } catch (const ql::exc_t &e) {
    deliver_error(e);
  } catch (const geo_exception_t &e) {
    deliver_error(ql::exc_t(ql::base_exc_t::QUERY_LOGIC, e.what(), ql::backtrace_id_t::empty()));
  } catch (const ql::base_exc_t &e) {
    deliver_error(ql::exc_t(e.get_type(), e.what(), ql::backtrace_id_t::empty()));
  }
  return continue_bool_t::ABORT;
}

continue_bool_t geo_intersecting_cb_t::test_and_deliver(const geo_doc_ref_t &ref, const store_key_t &key,
                                                        const ql::datum_t &row, bool inside) {
  // The entry carries only a cell, so the exact geometry is found by running the index function on
  // the row again.
  ql::datum_t sindex_val = sindex_.func->call(sindex_env_.get(), row, ql::NO_FLAGS)->as_datum();
  // In a multi index the tag selects the array element this entry stands for: tag 2 takes the
  // third element. A value that is not an array is used whole.
  if (sindex_.multi && sindex_val.get_type() == ql::datum_t::R_ARRAY) {
    guarantee(ref.second.has_value());
    sindex_val = sindex_val.get(*ref.second, ql::NOTHROW);
    guarantee(sindex_val.has());
  }
  // A point in a cell wholly inside the query region must match. Other shapes get the exact test
  // even then, because their cells only approximate them.
  const bool matches = (inside && is_point(sindex_val)) || geojson_intersects(*query_shape_, sindex_val);
  if (matches && accept_match(sindex_val, row)) {
    // The size is compared before the insert, so with a limit of 3 the third document is delivered
    // and the fourth match raises the error. For a nearest read the set spans all rings, and so
    // does the limit.
    if (distinct_emitted_->size() >= env_->limits.array_size_limit()) {
      deliver_error(ql::exc_t(ql::base_exc_t::RESOURCE_LIMIT,
                              "Array size limit exceeded during geospatial index traversal.",
                              ql::backtrace_id_t::empty()));
      return continue_bool_t::ABORT;
    }
    // Recorded before delivery, so that a later entry of the same document is skipped.
    distinct_emitted_->insert(ref);
    return deliver_match(sindex_val, key, row);
  }
  // This also takes documents that intersect but were refused by accept_match. Once the set is
  // full nothing breaks: further documents are just loaded and tested again at their next entry.
  if (rejected_docs_.size() < MAX_REJECTED_DOCS && !is_point(sindex_val))
    rejected_docs_.insert(ref);
  return continue_bool_t::CONTINUE;
}

// The base is built first, so job.env is read before job is moved into job_. At that moment
// emitted_ is not constructed yet, which is fine only as long as the base constructor does no more
// than keep its address.
collect_all_geo_intersecting_cb_t::collect_all_geo_intersecting_cb_t(btree_slice_t *slice, rget_job_t &&job,
                                                                     geo_sindex_data_t sindex,
                                                                     const ql::datum_t &query_geometry,
                                                                     rget_read_response_t *response)
    : geo_intersecting_cb_t(slice, std::move(sindex), job.env, &emitted_), job_(std::move(job)), response_(response) {
  guarantee(response != nullptr);
  set_query_geometry(query_geometry);
}

continue_bool_t collect_all_geo_intersecting_cb_t::deliver_match(const ql::datum_t &sindex_val,
                                                                const store_key_t &key, const ql::datum_t &row) {
  // The row travels as a group map with one unnamed group holding one row, the form the transforms
  // and the accumulator work on. The transforms run in order and change the map in place.
  ql::group_map_t groups{{ql::datum_t(), std::vector<ql::datum_t>{row}}};
  // The lambda refers to the caller's value, so it must not be kept beyond this call.
  const ql::sindex_val_t get_sindex_val = [&sindex_val]() { return sindex_val; };
  for (const std::unique_ptr<ql::op_t> &op : job_.transformers)
    op->apply(job_.env, &groups, get_sindex_val);
  return job_.accumulator->accumulate(job_.env, &groups, key, get_sindex_val) == ql::continue_bool_t::ABORT
             ? continue_bool_t::ABORT
             : continue_bool_t::CONTINUE;
}

void collect_all_geo_intersecting_cb_t::deliver_error(const ql::exc_t &error) { response_->result = error; }

// To be called once the traversal has ended. The accumulator receives the same result field that
// deliver_error writes, along with whether the traversal was aborted.
void collect_all_geo_intersecting_cb_t::complete(continue_bool_t last_cb) {
  job_.accumulator->finish(
      last_cb == continue_bool_t::ABORT ? ql::continue_bool_t::ABORT : ql::continue_bool_t::CONTINUE,
      &response_->result);
}

// With a max_dist of 4 m the first ring already has a radius of 4 m and not 10 m, and is also the
// last. The previous radius of 0 marks the first ring, which has no hole.
nearest_search_state_t::nearest_search_state_t(geo_position_t _center, uint64_t _max_results, double _max_dist,
                                               ellipsoid_spec_t _ellipsoid)
    : previous_count(0),
      previous_radius(0),
      current_radius(std::min(_max_dist, _ellipsoid.equator_radius() * first_radius_factor)),
      center(_center),
      max_results(_max_results),
      max_dist(_max_dist),
      ellipsoid(_ellipsoid) {}

bool nearest_search_state_t::advance_radius() {
  // Only the documents of the ring just finished count towards its density, which is their number
  // per unit of the ring's area.
  const uint64_t found = emitted.size() - previous_count;
  const double density = static_cast<double>(found) / (M_PI * (current_radius * current_radius -
                                                                previous_radius * previous_radius));
  previous_radius = current_radius;
  previous_count = static_cast<uint64_t>(emitted.size());
  // An empty ring doubles the radius. Otherwise the next ring is sized to hold about 100 documents
  // at the same density, since pi times the constant is 100. With 50 documents within 10 m the
  // density is about 0.159, the constant divided by it is 200, and the next radius is sqrt(100 +
  // 200), about 17.3 m.
  const double next = density == 0 ? 2 * current_radius
                                   : std::sqrt(current_radius * current_radius + 31.830988618379067 / density);
  current_radius = std::min(next, max_dist);
  // The test is on the ring just finished, so a ring capped at max_dist is still searched. With a
  // max_dist of 15 m, 10 m is followed by 15 m and false, and only the next call returns true.
  // After that the ring would have no area, so the search must not go on.
  return previous_radius >= max_dist || static_cast<uint64_t>(emitted.size()) >= max_results;
}

// Sharing the state's emitted set with the base keeps documents of earlier rings from being
// delivered again. The centre stores longitude first, whereas the S2 point takes latitude first,
// hence the swapped members.
nearest_traversal_cb_t::nearest_traversal_cb_t(btree_slice_t *slice, geo_sindex_data_t sindex, ql::env_t *env,
                                               nearest_search_state_t *state)
    : geo_intersecting_cb_t(slice, std::move(sindex), env, &state->emitted),
      state_(state),
      center_point_(geo::S2LatLngPoint(state->center.second * degrees_to_radians,
                                       state->center.first * degrees_to_radians)
                        .ToUnitPoint()),
      accepted_distance_(0) {
  ql::datum_t ring;
  try {
    std::vector<geo_position_list_t> holes;
    // From the second ring on, the area already searched is cut out, so that its cells are pruned.
    if (state_->previous_radius != 0)
      holes.push_back(make_inner_circle_ring(state_->center, state_->previous_radius, ring_vertices,
                                             state_->ellipsoid));
    const geo_position_list_t shell =
        make_outer_circle_ring(state_->center, state_->current_radius, ring_vertices, state_->ellipsoid);
    ring = make_geo_polygon(shell, holes, ql::configured_limits_t::unlimited);
  } catch (const geo_range_exception_t &e) {
    // The same exception type is thrown again, with advice the user can act on in front of the
    // original message.
    throw geo_range_exception_t(
        std::string("The distance has become too large for continuing the indexed nearest traversal.  Consider "
                    "specifying a smaller `max_dist` parameter.  (") +
        e.what() + ")");
  }
  set_query_geometry(ring);
}

double nearest_traversal_cb_t::distance_to(const ql::datum_t &sindex_val) const {
  return geodesic_distance(center_point_, sindex_val, state_->ellipsoid);
}

// The ring polygon only preselects; the geodesic distance decides. A document beyond the current
// radius stays out of the emitted set, so a later ring can still take it.
bool nearest_traversal_cb_t::accept_match(const ql::datum_t &sindex_val, const ql::datum_t &) {
  accepted_distance_ = distance_to(sindex_val);
  return accepted_distance_ <= state_->current_radius;
}

// Called right after accept_match within the same turn, so the stored distance belongs to this
// row. It does not stop early, as entries come in index order and not by distance.
continue_bool_t nearest_traversal_cb_t::deliver_match(const ql::datum_t &, const store_key_t &,
                                                     const ql::datum_t &row) {
  results_.emplace_back(accepted_distance_, row);
  return continue_bool_t::CONTINUE;
}

void nearest_traversal_cb_t::deliver_error(const ql::exc_t &error) { error_ = error; }

void nearest_traversal_cb_t::take_results(nearest_geo_read_response_t *resp_out) {
  guarantee(resp_out != nullptr);
  // An error replaces the results gathered before it.
  if (error_.has_value()) {
    resp_out->outcome = *error_;
    return;
  }
  // Only distances are compared, so documents at equal distance come in no particular order. The
  // results are moved out below, so this can be called once per ring.
  std::sort(results_.begin(), results_.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  resp_out->outcome = std::move(results_);
}
