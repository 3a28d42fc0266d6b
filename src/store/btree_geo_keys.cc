// Keys of geospatial index values: the grid keys of a covering of each geometry value (a point's leaf cell alone),
// each composed with the primary key in key format 1.
// A geometry whose cells can't be computed leaves its row out of the index with the logged reason; values that are
// not geometries are simply not indexed.

#include "base/logger.hpp"
#include "datum/error.hpp"
#include "datum/pseudo_geometry.hpp"
#include "geo/geo_exception.hpp"
#include "geo/indexing.hpp"
#include "store/btree_index_keys.hpp"

std::vector<std::string> compute_geo_index_keys(const ql::datum_t &key, quql_version_t, const store_key_t &primary_key,
                                                std::optional<uint64_t> tag) {
  if (key.get_type() != ql::datum_t::R_OBJECT || !key.is_ptype(pseudo::geometry_string))
    return {};
  try {
    std::vector<std::string> keys;
    for (std::string &grid_key : geometry_index_keys(key, GEO_INDEX_GOAL_GRID_CELLS))
      keys.push_back(ql::datum_t::build_secondary_key(1, std::move(grid_key), primary_key, tag).as_string());
    return keys;
  } catch (const geo_exception_t &e) {
    logWRN("Failed to compute grid keys for an index: %s", e.what());
    rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Failed to compute grid keys: %s", e.what());
  }
}
