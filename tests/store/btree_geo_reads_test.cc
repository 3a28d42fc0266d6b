// The geospatial index reads of one shard against brute force over the same rows: intersections with random query
// polygons and circles, nearest rows around random centres, multi indexes, rows whose index value is not a
// geometry, and the nearest read's ring growth.

#include "store/btree_geo_reads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "datum/datum_builder.hpp"
#include "geo/geodesic.hpp"
#include "geo/geojson.hpp"
#include "geo/indexing.hpp"
#include "geo/intersection.hpp"
#include "query/transform_test_util.hpp"
#include "store/btree_read_fixture.hpp"
#include "store/geo_traversal.hpp"

namespace {
namespace btree_geo_reads_test {

// Rows go into a read environment under a geospatial index, an intersecting or nearest scan runs,
// and the answer is checked against one worked out from the same rows or against fixed ids. The
// scan tests set the index before they put their rows, and unpack the response before they compare
// anything. Positions hold the longitude first, and distances are in metres, the unit of the
// ellipsoid's radius. The last test needs no store: it steps the state of a nearest search by hand
// and checks the radius after each step.
const ellipsoid_spec_t wgs84(6378137, 1 / 298.257223563);
const ql::configured_limits_t limits;

// Rows in a box of about 100 km around (10, 50): points, short lines and small triangles, and a few rows whose
// "loc" is not a geometry.
std::vector<ql::datum_t> random_rows(std::mt19937 *rng, int n) {
  std::uniform_real_distribution<double> lng(9.5, 10.5), lat(49.5, 50.5), step(0.001, 0.02);
  std::vector<ql::datum_t> rows;
  for (int i = 0; i < n; ++i) {
    const geo_position_t p(lng(*rng), lat(*rng));
    ql::datum_t loc;
    // Of every seven rows four are points, one a line, one a triangle and one a string, so 700
    // rows give 100 that the index has to pass over.
    switch (i % 7) {
      case 0:
      case 1:
      case 2:
      case 3:
        loc = make_geo_point(p, limits);
        break;
      case 4:
        loc = make_geo_line({p, {p.first + step(*rng), p.second + step(*rng)}}, limits);
        break;
      case 5:
        loc = make_geo_polygon({p, {p.first + step(*rng), p.second}, {p.first, p.second + step(*rng)}}, limits);
        break;
      default:
        loc = ql::datum_t("not a geometry");
    }
    ql::object_builder_t row;
    row.add("id", ql::datum_t(static_cast<double>(i)));
    row.add("loc", loc);
    rows.push_back(std::move(row).to_datum());
  }
  return rows;
}

// The set drops duplicates, so a caller that cares about double delivery has to compare its size
// with the number of items as well.
std::set<std::string> ids_of(const read_test::rows_t &rows) {
  const std::vector<std::string> ids = rows.ids();
  return std::set<std::string>(ids.begin(), ids.end());
}

// The type test comes first, so that a row with a string never reaches the geometry code. A pair
// the geometry code throws on counts as no match.
bool intersects_or_false(const ql::datum_t &a, const ql::datum_t &b) {
  try {
    return b.is_ptype("GEOMETRY") && geojson_intersects(a, b);
  } catch (const geo_exception_t &) {
    return false;
  }
}

TEST(BtreeGeoReads, IntersectingAndNearestMatchBruteForce) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    // The seed is fixed, and the number of the query is printed with a failure, so that a failing
    // query can be found again.
    std::mt19937 rng(47);
    env->set_geo_index(test_support::field_of("loc"), false);
    const std::vector<ql::datum_t> rows = random_rows(&rng, 700);
    env->put_rows(rows);
    // The centres stay 0.1 degrees inside the box of the rows, about 11 km in latitude, so the
    // larger circles still reach past its edge.
    std::uniform_real_distribution<double> lng(9.6, 10.4), lat(49.6, 50.4), radius(500, 20000);
    for (int q = 0; q < 24; ++q) {
      const geo_position_t center(lng(rng), lat(rng));
      const double r = radius(rng);
      const geo_position_list_t ring = make_circle_ring(center, r, 32, wgs84);
      // Even queries use the whole 32-step circle, odd ones a wedge with its tip at the centre,
      // which gives the index both round and pointed shapes to cover.
      const ql::datum_t query = q % 2 == 0 ? make_geo_polygon(ring, limits)
                                           : make_geo_polygon({center, ring[3], ring[9]}, limits);
      std::set<std::string> expected;
      for (const ql::datum_t &row : rows) {
        if (intersects_or_false(query, row.get_field("loc")))
          expected.insert(test_support::to_json(row.get_field("id")));
      }
      const rget_read_response_t response = env->intersecting_scan(query, read_test::scan_t());
      ASSERT_EQ("", read_test::error_of(response));
      const read_test::rows_t found = read_test::rows_of(response);
      // This has to be checked apart from the ids, because the comparison of sets below would hide
      // a row that came twice.
      EXPECT_EQ(found.items.size(), ids_of(found).size()) << "a row delivered twice";
      EXPECT_EQ(expected, ids_of(found)) << q;

      // Nearest: the rows by distance, cut by the distance and the count; ties may come in any order.
      const uint64_t max_results = 1 + q * 3;
      std::vector<double> distances;
      // FromDegrees takes the latitude first, hence the swap of the pair.
      const geo::S2Point c = geo::S2LatLngPoint::FromDegrees(center.second, center.first).ToUnitPoint();
      for (const ql::datum_t &row : rows) {
        const ql::datum_t loc = row.get_field("loc");
        if (!loc.is_ptype("GEOMETRY"))
          continue;
        const double d = geodesic_distance(c, loc, wgs84);
        if (d <= r)
          distances.push_back(d);
      }
      // Sorting has to come before the cut, or the resize would drop arbitrary rows instead of the
      // farthest.
      std::sort(distances.begin(), distances.end());
      if (distances.size() > max_results)
        distances.resize(max_results);
      const nearest_geo_read_response_t nearest = env->nearest_scan(center, r, max_results, wgs84);
      // get_if gives null when the outcome holds something else, such as an error, so the
      // assertion below must stand before the first use of result.
      const auto *result = std::get_if<nearest_geo_read_response_t::result_t>(&nearest.outcome.as_variant());
      ASSERT_NE(nullptr, result);
      ASSERT_EQ(distances.size(), result->size()) << q;
      // Only distances are compared, since rows at equal distances may swap places. The tolerance
      // grows with the distance: at 10 km it is about 1 cm.
      for (size_t i = 0; i < distances.size(); ++i)
        EXPECT_NEAR(distances[i], (*result)[i].first, 1e-6 * (1 + distances[i])) << q << " " << i;
    }
  });
}

TEST(BtreeGeoReads, NearestCentreIsLongitudeFirst) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    env->set_geo_index(test_support::field_of("loc"), false);
    // The two points mirror each other. Row 1 lies about 111 m north of the centre (10, 50); row 2
    // would be the near one only if the centre were read latitude first, and otherwise lies far
    // beyond the 100 km limit.
    env->put_json({R"({"id":1,"loc":{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[10,50.001]}})",
                   R"({"id":2,"loc":{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[50.001,10]}})"});
    const nearest_geo_read_response_t nearest = env->nearest_scan({10, 50}, 100000, 10, wgs84);
    const auto *result = std::get_if<nearest_geo_read_response_t::result_t>(&nearest.outcome.as_variant());
    ASSERT_NE(nullptr, result);
    ASSERT_EQ(1u, result->size());
    EXPECT_EQ("1", test_support::to_json((*result)[0].second.get_field("id")));
    EXPECT_NEAR(geodesic_distance({10, 50}, {10, 50.001}, wgs84), (*result)[0].first, 1e-6);
  });
}

TEST(BtreeGeoReads, MultiIndexTestsTheTaggedElementOnly) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    env->set_geo_index(test_support::field_of("locs"), true);
    env->put_json({R"({"id":1,"locs":[{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[1,1]},)"
                   R"({"$quql_type$":"GEOMETRY","type":"Point","coordinates":[1.001,1]}]})",
                   R"({"id":2,"locs":[{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[30,30]}]})"});
    // The square holds both points of row 1 and is far from the single point of row 2, so an id of
    // 2 in the answer would mean an entry was let through untested.
    const ql::datum_t query = make_geo_polygon({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}}, limits);
    const read_test::rows_t found = read_test::rows_of(env->intersecting_scan(query, read_test::scan_t()));
    // Both elements match; the reader of the index merges a row's elements, the shard delivers each element once.
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), found.ids());
  });
}

TEST(BtreeGeoReads, ARingTooLargeToBuildIsAQueryError) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    env->set_geo_index(test_support::field_of("loc"), false);
    env->put_json({R"({"id":1,"loc":{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[10,50]}})"});
    // The row is a quarter of the globe away, about 10,000 km, and so just beyond the 9,900 km
    // limit. Nothing is found to end the search early, and the radius grows until the ring can't
    // be built.
    const nearest_geo_read_response_t nearest = env->nearest_scan({100, 0}, 9.9e6, 10, wgs84);
    const auto *e = std::get_if<ql::exc_t>(&nearest.outcome.as_variant());
    ASSERT_NE(nullptr, e);
    // Position 0 means the message must begin with this text; what follows the last words quoted
    // is left open.
    EXPECT_EQ(0u, std::string(e->what())
                      .find("The distance has become too large for continuing the indexed nearest traversal.  "
                            "Consider specifying a smaller `max_dist` parameter.  (Radius must be smaller than"))
        << e->what();
  });
}

TEST(BtreeGeoReads, EachDocumentIsTestedOnceAndDeliveredOnce) {
  read_test::with_read_env([&](read_test::read_env_t *env) {
    env->set_geo_index(test_support::field_of("loc"), false);
    // A line along the square's east side, just outside it: several of its cells meet the square's.
    const ql::datum_t line = make_geo_line({{1.00001, -0.5}, {1.00001, 1.5}}, limits);
    const ql::datum_t square = make_geo_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, limits);
    ql::object_builder_t row;
    row.add("id", ql::datum_t(1.0));
    row.add("loc", line);
    env->put_rows({std::move(row).to_datum()});
    // The coverings are built here with the goals for queries and for index entries, to count how
    // many of the line's cells meet the query's.
    const std::vector<geo::S2CellId> query_cells = cover_geometry_cells(square, GEO_QUERY_GOAL_GRID_CELLS);
    int candidates = 0;
    for (geo::S2CellId cell : cover_geometry_cells(line, GEO_INDEX_GOAL_GRID_CELLS))
      candidates += covering_meets_cell(query_cells, cell) ? 1 : 0;
    // With fewer than two such cells the read count below would be 1 even if the scan tested a
    // document once per cell, and would prove nothing.
    ASSERT_GE(candidates, 2);
    // The counter is a running total, so only the difference across the scan says what this scan
    // read.
    const int64_t before = read_test::read_env_t::total_keys_read(env->index_slice());
    const read_test::rows_t found = read_test::rows_of(env->intersecting_scan(square, read_test::scan_t()));
    EXPECT_TRUE(found.items.empty());
    EXPECT_EQ(1, read_test::read_env_t::total_keys_read(env->index_slice()) - before);
    // A line through the square, met at several cells (entries visited concurrently), is delivered once.
    const ql::datum_t through = make_geo_line({{0.99999, -0.5}, {0.99999, 1.5}}, limits);
    ql::object_builder_t second;
    second.add("id", ql::datum_t(2.0));
    second.add("loc", through);
    env->put_rows({std::move(second).to_datum()});
    // Row 1 is still stored, so this also shows that it is turned down again while row 2 is
    // delivered.
    EXPECT_EQ((std::vector<std::string>{"2"}),
              read_test::rows_of(env->intersecting_scan(square, read_test::scan_t())).ids());
  });
}

TEST(NearestSearchState, RingsGrowByTheDensitySeen) {
  // The arguments after the centre are the number of rows wanted and the greatest distance. The
  // first radius here is 10, and the next check shows it cut to a greatest distance of 5.
  nearest_search_state_t state({0, 0}, 100, 1e6, wgs84);
  EXPECT_DOUBLE_EQ(10, state.current_radius);
  EXPECT_DOUBLE_EQ(5, nearest_search_state_t({0, 0}, 100, 5, wgs84).current_radius);
  // Nothing found: the radius doubles.
  EXPECT_FALSE(state.advance_radius());
  EXPECT_DOUBLE_EQ(10, state.previous_radius);
  EXPECT_DOUBLE_EQ(20, state.current_radius);
  // Ten found in the ring from 10 to 20: the next ring would hold about a hundred at that density.
  for (int i = 0; i < 10; ++i)
    state.emitted.insert(geo_doc_ref_t(store_key_t(std::to_string(i)), std::nullopt));
  EXPECT_FALSE(state.advance_radius());
  // The ring's area is pi * (20² - 10²), so the density is 10 / (300 * pi). A hundred rows need
  // ten times that area, which adds 3000 to the squared radius: sqrt(400 + 3000) is about 58.3.
  const double density = 10 / (M_PI * (400 - 100));
  EXPECT_DOUBLE_EQ(std::sqrt(400 + 100 / M_PI / density), state.current_radius);
  EXPECT_EQ(10u, state.previous_count);
  // Finished at max_results, and once max_dist has been searched.
  nearest_search_state_t full({0, 0}, 1, 1e6, wgs84);
  full.emitted.insert(geo_doc_ref_t(store_key_t("a"), std::nullopt));
  EXPECT_TRUE(full.advance_radius());
  // The greatest distance equals the first radius, so one ring covers it all and the search ends
  // though nothing was found.
  nearest_search_state_t near({0, 0}, 100, 10, wgs84);
  EXPECT_TRUE(near.advance_radius());
}

}  // namespace btree_geo_reads_test
}  // namespace
