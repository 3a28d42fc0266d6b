// The intersection and inclusion tests over every pair of kinds, in both orders.

#include "geo/intersection.hpp"

#include <gtest/gtest.h>

#include "geo/geodesic.hpp"
#include "geo/geojson.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace intersection_test {

using test_support::parse_json;

// Builds plain GeoJSON without a type marker; the intersection and inclusion functions are given
// the values in this form.
ql::datum_t geometry(const std::string &type, const std::string &coords) {
  return parse_json(R"({"type":")" + type + R"(","coordinates":)" + coords + "}");
}

// Two degrees on each side, with the first corner repeated to close the ring as GeoJSON requires.
const char *const square = "[[[0,0],[2,0],[2,2],[0,2],[0,0]]]";

// The label is printed when a check fails, since the values themselves would be hard to tell
// apart.
struct pair_case_t {
  const char *what;
  ql::datum_t a;
  ql::datum_t b;
  bool expected;
};

TEST(IntersectionTest, PairsInBothOrders) {
  // Rectangle bounds are in radians: 0.1 is about 5.73 degrees, so (1,1) lies inside and (10,1)
  // outside. Polygons are tested by their real edges but rectangles against the other shape's
  // bounding rectangle, which is why the same line meets the rectangle and misses a polygon of
  // nearly the same extent. An empty polygon meets nothing.
  const pair_case_t cases[] = {
      {"same position", geometry("Point", "[10,20]"), geometry("Point", "[10,20]"), true},
      {"antimeridian", geometry("Point", "[180,0]"), geometry("Point", "[-180,0]"), true},
      {"different points", geometry("Point", "[10,20]"), geometry("Point", "[10,20.0000001]"), false},
      {"line vertex", geometry("Point", "[1,1]"), geometry("LineString", "[[0,0],[1,1]]"), true},
      {"near a line", geometry("Point", "[0.5,0.5000001]"), geometry("LineString", "[[0,0],[1,1]]"), false},
      {"point inside", geometry("Point", "[1,1]"), geometry("Polygon", square), true},
      {"point outside", geometry("Point", "[3,1]"), geometry("Polygon", square), false},
      {"empty polygon", geometry("Point", "[1,1]"), geometry("Polygon", "[]"), false},
      {"point in rect", geometry("Point", "[1,1]"), geometry("$quql_LatLngRect$", "[0,0.1,0,0.1]"), true},
      {"point off rect", geometry("Point", "[10,1]"), geometry("$quql_LatLngRect$", "[0,0.1,0,0.1]"), false},
      {"crossing lines", geometry("LineString", "[[0,0],[1,1]]"), geometry("LineString", "[[0,1],[1,0]]"), true},
      {"apart lines", geometry("LineString", "[[0,0],[1,0]]"), geometry("LineString", "[[0,1],[1,1]]"), false},
      {"line through", geometry("LineString", "[[-1,1],[3,1]]"), geometry("Polygon", square), true},
      {"line outside", geometry("LineString", "[[3,0],[3,2]]"), geometry("Polygon", square), false},
      {"line, empty polygon", geometry("LineString", "[[0,0],[1,1]]"), geometry("Polygon", "[]"), false},
      {"overlapping polygons", geometry("Polygon", square), geometry("Polygon", "[[[1,1],[3,1],[3,3],[1,3],[1,1]]]"),
       true},
      {"apart polygons", geometry("Polygon", square), geometry("Polygon", "[[[5,5],[6,5],[6,6],[5,5]]]"), false},
      {"polygon, empty", geometry("Polygon", square), geometry("Polygon", "[]"), false},
      // The line passes the rectangle's corner, but its bounding rectangle overlaps it.
      {"rect by bound", geometry("$quql_LatLngRect$", "[0,0.1,0,0.1]"),
       geometry("LineString", "[[5,6.5],[6.5,5]]"), true},
      {"line by the corner", geometry("Polygon", "[[[0,0],[5.7,0],[5.7,5.7],[0,5.7],[0,0]]]"),
       geometry("LineString", "[[5,6.5],[6.5,5]]"), false},
      {"rect, polygon", geometry("$quql_LatLngRect$", "[0,0.01,0,0.01]"), geometry("Polygon", square), true},
      {"rects", geometry("$quql_LatLngRect$", "[0,0.1,0,0.1]"), geometry("$quql_LatLngRect$", "[0.2,0.3,0,0.1]"),
       false},
  };
  // Swapping the arguments presents the two kinds in the other order, and the answer must not
  // depend on it.
  for (const pair_case_t &c : cases) {
    EXPECT_EQ(c.expected, geojson_intersects(c.a, c.b)) << c.what;
    EXPECT_EQ(c.expected, geojson_intersects(c.b, c.a)) << c.what << " (swapped)";
  }
}

// A shape converted once answers every later test as a fresh conversion would, also after the many tests that make a
// large loop build its edge index.
TEST(IntersectionTest, AConvertedShapeAnswersAsFreshConversions) {
  const ellipsoid_spec_t wgs84(6378137, 1 / 298.257223563);
  const ql::configured_limits_t limits;
  // 2500 vertices make this the large loop, while the hole, with 7, stays small.
  const geo_position_list_t shell = make_circle_ring({10, 50}, 20000, 2500, wgs84);
  const geo_position_list_t hole = make_circle_ring({10, 50}, 8000, 7, wgs84);
  const ql::datum_t polygon = make_geo_polygon(shell, {hole}, limits);
  // Converted once, before the loop, and used for all 120 points, so anything it builds along the
  // way is carried into the later tests.
  const geo_shape_t shape(polygon);
  int inside = 0;
  for (int i = 0; i < 120; ++i) {
    // Points on a spiral from the centre out past the shell, through the hole and both boundaries.
    const double r = 200.0 * (i + 1) * (i % 2 == 0 ? 1.0 : 1.003);
    // The distance grows from 200 m to about 24 km while the azimuth turns by 37 degrees a step,
    // running past 360, so the points spread over all directions.
    const geo_position_t p = geodesic_point_at_distance({10, 50}, r, i * 37.0, wgs84);
    const ql::datum_t point = make_geo_point(p, limits);
    // Converts both values anew on every call and so gives the answer the reused shape is compared
    // with.
    const bool fresh = geojson_intersects(polygon, point);
    EXPECT_EQ(fresh, geojson_intersects(shape, point)) << i;
    // Covers the overload that takes two converted shapes, next to the one above that takes a
    // shape and a datum.
    EXPECT_EQ(fresh, geojson_intersects(shape, geo_shape_t(point))) << i;
    inside += fresh ? 1 : 0;
  }
  // Roughly the points between 8 and 20 km count, about 60 of the 120. The loose limits only make
  // sure that both answers occur often, as agreement on a single constant answer would prove
  // little.
  EXPECT_GT(inside, 10);
  EXPECT_LT(inside, 110);
}

TEST(IntersectionTest, FirstValueErrorsComeFirst) {
  try {
    // Both values are out of range, longitude 200 in the first and latitude 100 in the second, so
    // the message shows which one was looked at first.
    geojson_intersects(geometry("Point", "[200,0]"), geometry("Point", "[0,100]"));
    FAIL();
  } catch (const geo_range_exception_t &e) {
    EXPECT_STREQ("Longitude must be between -180 and 180.  Got 200.", e.what());
  }
}

TEST(IntersectionTest, Inclusion) {
  // The second ring is a hole, which leaves a band one degree wide between the two squares.
  auto polygon = polygon_from_geojson(geometry("Polygon", "[[[0,0],[4,0],[4,4],[0,4],[0,0]],"
                                                          "[[1,1],[3,1],[3,3],[1,3],[1,1]]]"));
  // Having every vertex in the band is not enough: the last triangle's corners all lie in it, but
  // its diagonal runs from (0.5,0.5) to (3.5,3.5) straight through the hole. The smaller triangle
  // fits into a corner of the band and is included.
  const struct {
    ql::datum_t g;
    bool expected;
  } cases[] = {
      {geometry("Point", "[0.5,0.5]"), true},
      {geometry("Point", "[2,2]"), false},
      {geometry("LineString", "[[0.5,0.5],[0.5,3.5]]"), true},
      // Leaves through the hole and comes back.
      {geometry("LineString", "[[0.5,2],[3.5,2]]"), false},
      {geometry("Polygon", "[[[0.2,0.2],[0.8,0.2],[0.8,0.8],[0.2,0.2]]]"), true},
      {geometry("Polygon", "[[[0.5,0.5],[3.5,0.5],[3.5,3.5],[0.5,0.5]]]"), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, geojson_includes(*polygon, c.g)) << test_support::to_json(c.g);
  // A default-constructed polygon is empty and includes nothing, not even a point.
  geo::S2Polygon empty;
  EXPECT_FALSE(geojson_includes(empty, geometry("Point", "[0.5,0.5]")));
  try {
    // Intersection accepts rectangles but inclusion refuses them with an error, instead of
    // answering false.
    geojson_includes(*polygon, geometry("$quql_LatLngRect$", "[0,0.1,0,0.1]"));
    FAIL();
  } catch (const geo_exception_t &e) {
    EXPECT_STREQ("Inclusion test not implemented on LatLngRect.", e.what());
  }
}

}  // namespace intersection_test
}  // namespace
