#pragma once
// The traversals of a geospatial index on one shard: the subtree pruning by the query's cells shared by every
// traversal, the candidate check that loads each document at most once per traversal and tests its indexed geometry
// exactly, the intersection read that feeds every match through the read's transforms into its accumulator, and the
// nearest read that runs ring after widening ring around its centre.

#include <stdint.h>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "btree/concurrent_traversal.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/stats.hpp"
#include "datum/datum.hpp"
#include "datum/profile.hpp"
#include "geo/ellipsoid.hpp"
#include "geo/geo_position.hpp"
#include "geo/geo_shape.hpp"
#include "geo/kernel/s2cellid.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/read_responses.hpp"
#include "store/btree_rget.hpp"

// Skips the subtrees whose keys can't meet the query's cells and hands on each entry whose cell meets them.
class geo_index_traversal_helper_t : public concurrent_traversal_callback_t {
 public:
  geo_index_traversal_helper_t(int key_version, const signal_t *interruptor);

  void filter_child_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl, bool *skip) override;
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override;

 protected:
  void set_query_coverings(std::vector<geo::S2CellId> exterior, std::vector<geo::S2CellId> interior);
  // inside: the entry's cell lies wholly inside the query region, so a point stored there needs no exact test.
  virtual continue_bool_t handle_candidate_entry(scoped_key_value_t &&keyvalue,
                                                 concurrent_traversal_turn_signal_t turn, bool inside) = 0;

 private:
  std::vector<geo::S2CellId> query_covering_;
  std::vector<geo::S2CellId> query_interior_covering_;
  bool is_initialized_;
  int key_version_;
  const signal_t *interruptor_;
};

// The index as a traversal sees it.
struct geo_sindex_data_t {
  key_range_t pkey_range;
  counted_t<const ql::func_t> func;
  quql_version_t func_version;
  bool multi;
};

// A document of the index: its primary key and, in a multi index, the element's tag.
using geo_doc_ref_t = std::pair<store_key_t, std::optional<uint64_t>>;

class geo_intersecting_cb_t : public geo_index_traversal_helper_t {
 public:
  // Documents delivered are recorded in distinct_emitted, which outlives the callback.
  geo_intersecting_cb_t(btree_slice_t *slice, geo_sindex_data_t sindex, ql::env_t *env,
                        std::set<geo_doc_ref_t> *distinct_emitted);

  // Non-point documents tested without being delivered are remembered up to this many.
  static constexpr size_t MAX_REJECTED_DOCS = 10000;

 protected:
  // Throws geo_exception_t for a value that is not a geometry.
  void set_query_geometry(ql::datum_t geometry);
  virtual bool accept_match(const ql::datum_t &sindex_val, const ql::datum_t &row) = 0;
  virtual continue_bool_t deliver_match(const ql::datum_t &sindex_val, const store_key_t &key,
                                        const ql::datum_t &row) = 0;
  virtual void deliver_error(const ql::exc_t &error) = 0;

  ql::env_t *env() const { return env_; }

 private:
  continue_bool_t handle_candidate_entry(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn,
                                         bool inside) final;
  // The part after the turn, under the error capture.
  continue_bool_t test_and_deliver(const geo_doc_ref_t &ref, const store_key_t &key, const ql::datum_t &row,
                                   bool inside);

  btree_slice_t *slice_;
  geo_sindex_data_t sindex_;
  ql::datum_t query_geometry_;
  // The query geometry converted once, for the exact test of every candidate.
  std::optional<geo_shape_t> query_shape_;
  ql::env_t *env_;
  std::unique_ptr<ql::env_t> sindex_env_;
  std::set<geo_doc_ref_t> rejected_docs_;
  std::set<geo_doc_ref_t> *distinct_emitted_;
  profile::suspend_scope_t disabler_;
  profile::sampler_t sampler_;
};

// The intersection read: every document whose indexed geometry intersects the query geometry.
class collect_all_geo_intersecting_cb_t : public geo_intersecting_cb_t {
 public:
  collect_all_geo_intersecting_cb_t(btree_slice_t *slice, rget_job_t &&job, geo_sindex_data_t sindex,
                                    const ql::datum_t &query_geometry, rget_read_response_t *response);

  void complete(continue_bool_t last_cb);

 private:
  bool accept_match(const ql::datum_t &, const ql::datum_t &) override { return true; }
  continue_bool_t deliver_match(const ql::datum_t &sindex_val, const store_key_t &key,
                                const ql::datum_t &row) override;
  void deliver_error(const ql::exc_t &error) override;

  std::set<geo_doc_ref_t> emitted_;
  rget_job_t job_;
  rget_read_response_t *response_;
};

// The state of one nearest read on a shard across its rings.
class nearest_search_state_t {
 public:
  nearest_search_state_t(geo_position_t center, uint64_t max_results, double max_dist, ellipsoid_spec_t ellipsoid);

  // Widens the ring after a batch; true when the search is finished.
  bool advance_radius();

  std::set<geo_doc_ref_t> emitted;
  uint64_t previous_count;
  double previous_radius;
  double current_radius;
  const geo_position_t center;
  const uint64_t max_results;
  const double max_dist;
  const ellipsoid_spec_t ellipsoid;
};

// One ring of a nearest read: the documents between the previous and the current radius.
class nearest_traversal_cb_t : public geo_intersecting_cb_t {
 public:
  // Throws geo_range_exception_t when the ring has grown too large to build.
  nearest_traversal_cb_t(btree_slice_t *slice, geo_sindex_data_t sindex, ql::env_t *env,
                         nearest_search_state_t *state);

  // The batch's documents nearest first, or its error.
  void take_results(nearest_geo_read_response_t *resp_out);

 private:
  bool accept_match(const ql::datum_t &sindex_val, const ql::datum_t &row) override;
  continue_bool_t deliver_match(const ql::datum_t &sindex_val, const store_key_t &key,
                                const ql::datum_t &row) override;
  void deliver_error(const ql::exc_t &error) override;
  double distance_to(const ql::datum_t &sindex_val) const;

  nearest_geo_read_response_t::result_t results_;
  std::optional<ql::exc_t> error_;
  nearest_search_state_t *state_;
  geo::S2Point center_point_;
  // The distance of the document accept_match took last, which deliver_match hands on.
  double accepted_distance_;
};
