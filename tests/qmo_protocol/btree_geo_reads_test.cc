// The geospatial index reads of a server without a geometry kernel: both answer an error and read nothing.

#include "qmo_protocol/btree_geo_reads.hpp"

#include <gtest/gtest.h>

#include "qmo_protocol/btree_read_fixture.hpp"
#include "qmo_protocol/transform_test_util.hpp"

namespace {

// Both scans get the same index description and environment but answer through different response
// types, so the error is taken out of each in its own way.
TEST(BtreeGeoReads, AnswerThatGeometryIsNotSupported) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    env->put_json({"{\"id\":1,\"loc\":[1,2]}"});
    sindex_description_t info;
    info.mapping = ql::wire_func_t(test_support::field_of("loc"));
    info.geo = sindex_geo_bool_t::GEO;
    cond_t never;
    ql::env_t ql_env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);

    rget_read_response_t intersecting;
    // The query geometry is a Point without coordinates, which is not complete GeoJSON. The
    // expected answer is still the unavailable message, so no complaint about the shape may come
    // first.
    geo_intersection_scan(env->index_slice(), region_t::universe(), test_support::parse_json("{\"type\":\"Point\"}"),
                          key_range_t::universe(), nullptr, &ql_env, ql::batchspec_t::all(), {}, std::nullopt,
                          key_range_t::universe(), info, false, &intersecting);
    EXPECT_EQ(GEO_READS_UNAVAILABLE, read_test::error_of(intersecting));

    nearest_geo_read_response_t nearest;
    geo_nearest_scan(env->index_slice(), {0, 0}, 1000, 10, ellipsoid_spec_t(), nullptr, &ql_env,
                     key_range_t::universe(), info, &nearest);
    // `get_if` gives null when the outcome holds another alternative. The ASSERT then returns from
    // the lambda before `e` is dereferenced.
    const auto *e = std::get_if<ql::exc_t>(&nearest.outcome.as_variant());
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ(GEO_READS_UNAVAILABLE, e->what());
  });
}

}  // namespace
