// The geospatial index reads: their checks, their profile tasks and the error they answer while the server has no
// geometry kernel.

#include "qmo_protocol/btree_geo_reads.hpp"

#include "errors.hpp"
#include "qmo_protocol/error.hpp"
#include "qmo_protocol/profile.hpp"

const char *const GEO_READS_UNAVAILABLE = "Geospatial indexes can't be read: this server has no geometry support.";

namespace {

// Returned as a value and not thrown, so that each scan can store it in its response. The
// backtrace is empty because the scans are given none.
ql::exc_t unavailable() {
  return ql::exc_t(ql::base_exc_t::OP_FAILED, GEO_READS_UNAVAILABLE, ql::backtrace_id_t::empty());
}

}  // namespace

// A wrong call and a missing feature end differently: the first fails a guarantee, the second
// comes back as an error in the response while the function returns normally.
void geo_intersection_scan(btree_slice_t *, const region_t &, const ql::datum_t &query_geometry, const key_range_t &,
                           superblock_t *, ql::env_t *env, const ql::batchspec_t &,
                           const std::vector<ql::transform_spec_t> &, const std::optional<ql::terminal_spec_t> &,
                           const key_range_t &, const sindex_description_t &sindex_info, bool,
                           rget_read_response_t *response) {
  guarantee(query_geometry.has());
  guarantee(sindex_info.geo == sindex_geo_bool_t::GEO);
  // Opened before the refusal, so the profile names the scan although no index is read.
  profile::task_scope_t task("Do intersection scan on geospatial index.", env->trace);
  response->result = unavailable();
}

void geo_nearest_scan(btree_slice_t *, std::pair<double, double>, double, uint64_t, const ellipsoid_spec_t &,
                      superblock_t *, ql::env_t *env, const key_range_t &, const sindex_description_t &sindex_info,
                      nearest_geo_read_response_t *response) {
  guarantee(sindex_info.geo == sindex_geo_bool_t::GEO);
  profile::task_scope_t task("Do nearest traversal on geospatial index.", env->trace);
  // The same error as for an intersection scan, but this response type keeps it in outcome.
  response->outcome = unavailable();
}
