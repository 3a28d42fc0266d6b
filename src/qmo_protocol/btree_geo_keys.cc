// Grid keys of geospatial index values. The grid cells come with the geospatial subsystem; until then a geometry
// value has no keys this build can compute, which leaves its row out of the index with the logged reason, as for
// any geometry whose cells can't be computed. Values that are not geometries are simply not indexed.

#include "logger.hpp"
#include "qmo_protocol/btree_index_keys.hpp"
#include "qmo_protocol/error.hpp"
#include "qmo_protocol/pseudo_geometry.hpp"

std::vector<std::string> compute_geo_index_keys(const ql::datum_t &key, quql_version_t, const store_key_t &,
                                                std::optional<uint64_t>) {
  if (key.get_type() != ql::datum_t::R_OBJECT || !key.is_ptype(pseudo::geometry_string))
    return {};
  const std::string reason = "grid cells of geometries are not available in this build";
  logWRN("Failed to compute grid keys for an index: %s", reason.c_str());
  rfail_datum(ql::base_exc_t::QUERY_LOGIC, "Failed to compute grid keys: %s", reason.c_str());
}
