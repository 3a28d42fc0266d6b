// Distances, units and circles, against GeographicLib's own command-line solver (values computed once with
// GeodSolve 2.1.2 and carried here) and the exact identities of the unit sphere.

#include "geo/geodesic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/archive/string_stream.hpp"
#include "geo/distances.hpp"
#include "geo/geojson.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace geodesic_test {

using test_support::parse_json;

// The equatorial radius in metres and the flattening, so lengths measured with it are in metres.
const ellipsoid_spec_t wgs84(6378137, 1 / 298.257223563);
// With radius 1 and no flattening a distance equals the angle in radians, so a quarter turn must
// measure pi/2 and a half turn pi.
const ellipsoid_spec_t unit_sphere(1, 0);

// Takes longitude first, like the positions in these tests, and swaps the two because FromDegrees
// wants latitude first.
geo::S2Point unit_point(double lng, double lat) {
  return geo::S2LatLngPoint::FromDegrees(lat, lng).ToUnitPoint();
}

// Same argument order as unit_point, so one pair of numbers can be given to either side of a
// measurement.
ql::datum_t point_datum(double lng, double lat) {
  return make_geo_point({lng, lat}, ql::configured_limits_t());
}

TEST(GeodesicTest, DistancesMatchTheReferenceSolver) {
  const struct {
    geo_position_t a, b;
    double s12;
  } cases[] = {
      {{0, 0}, {0, 1}, 110574.388557799},
      {{20, 10}, {100.25, -30.5}, 9653192.294296740},
      {{170, -45}, {-170, 50}, 10702548.099716228},
      {{0, -89.5}, {179, 89.5}, 20002959.342686530},
  };
  // Each pair is measured twice, once between two positions and once from a unit vector to a point
  // datum, so both routes must agree with the solver. The tolerance is relative: for the 9653192 m
  // case it allows about a hundredth of a millimetre.
  for (const auto &c : cases) {
    EXPECT_NEAR(c.s12, geodesic_distance(c.a, c.b, wgs84), c.s12 * 1e-12);
    const double through_datum = geodesic_distance(unit_point(c.a.first, c.a.second),
                                                   point_datum(c.b.first, c.b.second), wgs84);
    EXPECT_NEAR(c.s12, through_datum, c.s12 * 1e-12);
  }
}

// Each thread keeps the geodesic of the ellipsoid it measured on last: measuring on one and then another must not
// measure on the first one again.
TEST(GeodesicTest, AlternatingEllipsoidsMeasureOnTheirOwn) {
  // Shares its radius with wgs84 and differs only in flattening, so reusing a geodesic because the
  // radius matches would show: one degree of latitude is about 111319.5 m here and 110574.4 m on
  // wgs84.
  const ellipsoid_spec_t flat_sphere(6378137, 0);
  // The second round begins with wgs84 just after the unit sphere was used, which covers the
  // switch back as well.
  for (int round = 0; round < 2; ++round) {
    EXPECT_NEAR(110574.388557799, geodesic_distance({0, 0}, {0, 1}, wgs84), 1e-6) << round;
    EXPECT_DOUBLE_EQ(M_PI / 2, geodesic_distance({0, 0}, {90, 0}, unit_sphere)) << round;
    EXPECT_NEAR(6378137 * M_PI / 180, geodesic_distance({0, 0}, {0, 1}, flat_sphere), 1e-6) << round;
    // Finding a point from a distance and an azimuth must also use the right ellipsoid: a quarter
    // turn due east from the origin ends at longitude 90.
    const geo_position_t reached = geodesic_point_at_distance({0, 0}, M_PI / 2, 90, unit_sphere);
    EXPECT_NEAR(90, reached.first, 1e-9) << round;
  }
}

TEST(GeodesicTest, UnitSphereIdentities) {
  EXPECT_DOUBLE_EQ(M_PI / 2, geodesic_distance(unit_point(0, 0), point_datum(90, 0), unit_sphere));
  EXPECT_DOUBLE_EQ(M_PI, geodesic_distance(unit_point(0, 0), point_datum(180, 0), unit_sphere));
  EXPECT_DOUBLE_EQ(M_PI / 2, geodesic_distance(unit_point(0, 0), point_datum(0, 90), unit_sphere));
  // A point measured against itself must give exactly zero, not merely a tiny number, although one
  // side is already converted and the other is still a datum.
  EXPECT_EQ(0, geodesic_distance(*point_from_geojson(point_datum(12, 34)), point_datum(12, 34), wgs84));
}

TEST(GeodesicTest, DistanceToLinesAndPolygons) {
  // The corners are listed without repeating the first one at the end.
  const ql::datum_t square = make_geo_polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, ql::configured_limits_t());
  // A point inside a polygon is at distance zero, not at its distance to the nearest edge.
  EXPECT_EQ(0, geodesic_distance(unit_point(1, 1), square, wgs84));
  // Outside the square the distance is to the nearest edge: along the meridian lng 2 the closest point is at the
  // same latitude, about a degree of longitude away at latitude 1.
  const double outside = geodesic_distance(unit_point(3, 1), square, wgs84);
  // The 50 m tolerance, on a distance of about 111 km, leaves room for a nearest point that is not
  // exactly at latitude 1.
  EXPECT_NEAR(geodesic_distance({3, 1}, {2, 1}, wgs84), outside, 50);
  const ql::datum_t line = make_geo_line({{0, 0}, {0, 2}}, ql::configured_limits_t());
  EXPECT_EQ(0, geodesic_distance(unit_point(0, 2), line, wgs84));
  // At latitude 1 a degree of longitude is shorter than pi/180 by about 0.000003, well within the
  // tolerance.
  EXPECT_NEAR(M_PI / 180, geodesic_distance(unit_point(1, 1), line, unit_sphere), 1e-4);
  try {
    // FAIL returns from the test instead of throwing, so the handler below sees only what the
    // distance call throws.
    geodesic_distance(unit_point(0, 0), parse_json(R"({"type":"$quql_LatLngRect$","coordinates":[0,0.1,0,0.1]})"),
                      wgs84);
    FAIL();
  } catch (const geo_exception_t &e) {
    EXPECT_STREQ("Distance calculation not implemented on LatLngRect.", e.what());
  }
}

TEST(GeodesicTest, Units) {
  EXPECT_NEAR(5280, convert_distance_unit(1, distance_unit_t::INTERNATIONAL_MILE, distance_unit_t::INTERNATIONAL_FOOT),
              1e-9);
  // A nautical mile is 1852 metres by definition, so the result is exactly one.
  EXPECT_DOUBLE_EQ(1, convert_distance_unit(1852, distance_unit_t::METER, distance_unit_t::NAUTICAL_MILE));
  EXPECT_EQ(distance_unit_t::KILOMETER, parse_distance_unit("km"));
  EXPECT_EQ(distance_unit_t::INTERNATIONAL_FOOT, parse_distance_unit("ft"));
  // Unit names are case-sensitive and abbreviated, and an empty name is refused like any other
  // unknown one. The message quotes the name as it was given.
  for (const char *bad : {"M", "meters", ""}) {
    try {
      parse_distance_unit(bad);
      FAIL() << bad;
    } catch (const geo_exception_t &e) {
      EXPECT_EQ(std::string("Unrecognized distance unit `") + bad + "`.", e.what());
    }
  }
}

TEST(GeodesicTest, PointAtDistanceMatchesTheReferenceSolver) {
  // Azimuths are degrees clockwise from north, so azimuth 0 changes the latitude and leaves the
  // longitude at 10.
  const geo_position_t north = geodesic_point_at_distance({10, 50}, 1000, 0, wgs84);
  EXPECT_NEAR(50.008990448945980, north.second, 1e-12);
  EXPECT_NEAR(10, north.first, 1e-12);
  // The longitude moves further than the latitude, by 0.00986 against 0.00636 degrees, because
  // degrees of longitude are shorter at latitude 50.
  const geo_position_t north_east = geodesic_point_at_distance({10, 50}, 1000, 45, wgs84);
  EXPECT_NEAR(50.006356789657573, north_east.second, 1e-12);
  EXPECT_NEAR(10.009863904036425, north_east.first, 1e-12);
}

TEST(GeodesicTest, CircleVerticesLieAtTheRadius) {
  const geo_position_list_t ring = make_circle_ring({0, 0}, 1000, 32, wgs84);
  // 32 vertices plus the first one repeated to close the ring, which the next check requires to be
  // exactly equal.
  ASSERT_EQ(33u, ring.size());
  EXPECT_EQ(ring.front(), ring.back());
  // The ring starts due south of the centre: 0.0090437 degrees of latitude at about 110574 m each
  // is 1000 m.
  EXPECT_NEAR(-0.009043694769750, ring[0].second, 1e-12);
  EXPECT_NEAR(0, ring[0].first, 1e-12);
  for (const geo_position_t &v : ring)
    EXPECT_NEAR(1000, geodesic_distance({0, 0}, v, wgs84), 1e-6);
  // Increasing azimuth from due south: the second vertex is west of the first.
  EXPECT_LT(ring[1].first, 0);
  // Zero vertices give an empty ring, without even a closing vertex.
  EXPECT_TRUE(make_circle_ring({0, 0}, 1000, 0, wgs84).empty());
  const geo_position_list_t inner = make_inner_circle_ring({5, 5}, 1000, 8, wgs84);
  const geo_position_list_t outer = make_outer_circle_ring({5, 5}, 1000, 8, wgs84);
  // The inner ring's vertices lie one percent inside the radius, at 990 m.
  EXPECT_NEAR(990, geodesic_distance({5, 5}, inner[3], wgs84), 1e-6);
  // An edge comes closest to the centre at its middle, at the vertex distance times cos(pi/8) for
  // 8 vertices. To keep whole edges beyond 1010 m, the vertices must lie further out than about
  // 1093 m.
  EXPECT_GT(geodesic_distance({5, 5}, outer[3], wgs84), 1010 / std::cos(M_PI / 8));
}

TEST(GeodesicTest, RadiusLimits) {
  // The limit is pi/2 times the polar radius, which on wgs84 is about 6356752.3 m and gives
  // 9985163.19 m. The limit itself is refused too, as the case with pi/2 on the unit sphere shows.
  // Messages are compared whole, so the way the numbers are printed counts as well.
  const struct {
    double radius;
    const ellipsoid_spec_t *e;
    const char *message;
  } cases[] = {
      {0, &wgs84, "Radius must be positive"},
      {-1, &unit_sphere, "Radius must be positive"},
      {2, &unit_sphere,
       "Radius must be smaller than a quarter of the circumference along the minor axis of the reference ellipsoid.  "
       "Got 2m, but must be smaller than 1.570796326794896558m."},
      {1.5707963267948966, &unit_sphere,
       "Radius must be smaller than a quarter of the circumference along the minor axis of the reference ellipsoid.  "
       "Got 1.570796326794896558m, but must be smaller than 1.570796326794896558m."},
      {1e7, &wgs84,
       "Radius must be smaller than a quarter of the circumference along the minor axis of the reference ellipsoid.  "
       "Got 10000000m, but must be smaller than 9985163.1855612862855m."},
  };
  for (const auto &c : cases) {
    try {
      make_circle_ring({0, 0}, c.radius, 8, *c.e);
      FAIL() << c.radius;
    } catch (const geo_range_exception_t &e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST(GeodesicTest, PositionIsSixteenBytesLongitudeFirst) {
  write_message_t wm;
  serialize_geo_position(&wm, {1.5, -2.25});
  string_stream_t out;
  ASSERT_EQ(0, send_write_message(&out, &wm));
  ASSERT_EQ(16u, out.str().size());
  double lng = 0;
  // Only the first eight of the sixteen bytes are copied, so this matches only if the longitude
  // comes first.
  memcpy(&lng, out.str().data(), 8);
  EXPECT_EQ(1.5, lng);
  string_read_stream_t in(std::string(out.str()), 0);
  geo_position_t back;
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize_geo_position(&in, &back));
  EXPECT_EQ(geo_position_t(1.5, -2.25), back);
  // Five bytes end inside the first number, so not even the longitude can be read.
  string_read_stream_t short_in(out.str().substr(0, 5), 0);
  // Starts at 7 so that the zero expected below can only have been put there by the failed read.
  geo_position_t cut(7, 7);
  EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize_geo_position(&short_in, &cut));
  EXPECT_EQ(0, cut.first);
}

}  // namespace geodesic_test
}  // namespace
