#pragma once
// The reads of a geospatial index on one shard: the documents whose geometry intersects a query geometry, and the
// documents nearest to a point.

#include <stdint.h>

#include <optional>
#include <utility>
#include <vector>

#include "btree/nodes/key_range.hpp"
#include "btree/superblock.hpp"
#include "datum/datum.hpp"
#include "geo/ellipsoid.hpp"
#include "query/batchspec.hpp"
#include "query/env.hpp"
#include "query/read_responses.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"
#include "region/hash_region.hpp"
#include "store/btree_rget.hpp"
#include "store/btree_sindex_description.hpp"

// The index must be a geospatial one and the query geometry set.
void geo_intersection_scan(btree_slice_t *slice, const region_t &shard, const ql::datum_t &query_geometry,
                           const key_range_t &index_range, superblock_t *superblock, ql::env_t *env,
                           const ql::batchspec_t &batchspec, const std::vector<ql::transform_spec_t> &transforms,
                           const std::optional<ql::terminal_spec_t> &terminal, const key_range_t &primary_range,
                           const sindex_description_t &sindex_info, bool stamped, rget_read_response_t *response);

// The index must be a geospatial one. center is longitude, then latitude, in degrees; max_dist is in the
// ellipsoid's unit.
void geo_nearest_scan(btree_slice_t *slice, std::pair<double, double> center, double max_dist, uint64_t max_results,
                      const ellipsoid_spec_t &geo_system, superblock_t *superblock, ql::env_t *env,
                      const key_range_t &primary_range, const sindex_description_t &sindex_info,
                      nearest_geo_read_response_t *response);
