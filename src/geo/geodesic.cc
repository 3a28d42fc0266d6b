// Geodesic lengths and circles on a reference ellipsoid through GeographicLib: each thread keeps the geodesic of the
// ellipsoid it last measured on, which setting up costs about as much as a distance.

#include "geo/geodesic.hpp"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "base/containers/printf_buffer.hpp"
#include "geo/geojson.hpp"

namespace {

// Measures geodesic lengths and builds circle rings on a reference ellipsoid. For a shape, the
// kernel finds the closest point on the unit sphere, position_of_unit_point turns it into degrees,
// and GeographicLib's Inverse gives the length; rings repeat Direct once per vertex. Both solvers
// come from the per-thread cache here, so the returned reference stands for the requested
// ellipsoid only until the same thread asks for another.
const GeographicLib::Geodesic &geodesic_of(const ellipsoid_spec_t &e) {
  thread_local ellipsoid_spec_t set_up_for;
  thread_local std::optional<GeographicLib::Geodesic> geodesic;
  // If the constructor throws, the optional is left empty, so the next call sets up again.
  if (!geodesic.has_value() || !(set_up_for == e)) {
    geodesic.emplace(e.equator_radius(), e.flattening());
    set_up_for = e;
  }
  return *geodesic;
}

constexpr double radians_to_degrees = 57.29577951308232;

// The distance from the reference point to each kind of geometry: 0 where the closest point is the point itself.
class distance_estimator_t : public s2_geo_visitor_t<double> {
 public:
  distance_estimator_t(const geo::S2Point &ref, const ellipsoid_spec_t &e)
      : ref_position_(position_of_unit_point(ref)), ref_(ref), e_(e) {}

  double on_point(const geo::S2Point &q) override { return to(q); }
  double on_line(const geo::S2Polyline &line) override {
    int next = 0;
    return to(line.ClosestPoint(ref_, &next));
  }
  double on_polygon(const geo::S2Polygon &polygon) override { return to(polygon.ClosestPoint(ref_)); }
  double on_lat_lng_rect(const geo::S2LatLngRect &) override {
    throw geo_exception_t("Distance calculation not implemented on LatLngRect.");
  }

 private:
  double to(const geo::S2Point &closest) const {
    // The test is exact: a closest point that differs only by rounding still goes to the solver
    // and may give a tiny nonzero length.
    if (closest == ref_)
      return 0;
    return geodesic_distance(ref_position_, position_of_unit_point(closest), e_);
  }

  const geo_position_t ref_position_;
  // Both references belong to the caller, so the estimator must not outlive the arguments it was
  // built from.
  const geo::S2Point &ref_;
  const ellipsoid_spec_t &e_;
};

geo_position_list_t circle_ring(const geo_position_t &center, double radius, unsigned int n,
                                const ellipsoid_spec_t &e) {
  if (radius <= 0)
    throw geo_range_exception_t("Radius must be positive");
  const double minor = (1 - e.flattening()) * e.equator_radius();
  // Taking the smaller semi-axis covers negative flattening too. With semi-axes of 6378137 and
  // about 6356752 the limit is about 9985163.
  const double limit = std::min(e.equator_radius(), minor) * (std::numbers::pi / 2);
  if (radius >= limit)
    throw geo_range_exception_t(
        strprintf("Radius must be smaller than a quarter of the circumference along the minor axis of the reference "
                  "ellipsoid.  Got %.20gm, but must be smaller than %.20gm.",
                  radius, limit));
  geo_position_list_t ring;
  ring.reserve(static_cast<size_t>(n) + 1);
  const double step = 360.0 / n;
  // Azimuths start at -180: for n = 4 they are -180, -90, 0 and 90, so south, west, north, east.
  for (unsigned int i = 0; i < n; ++i)
    ring.push_back(geodesic_point_at_distance(center, radius, i * step - 180, e));
  // The first vertex is copied, not computed again, so both ends are exactly equal, as
  // geojson_to_loop demands of a ring.
  if (n != 0)
    ring.push_back(ring.front());
  return ring;
}

}  // namespace

geo_position_t position_of_unit_point(const geo::S2Point &p) {
  // atan2 needs no exact unit length and stays accurate near the poles, where an arcsine of z
  // loses digits.
  const double lat = std::atan2(p.z(), std::sqrt(p.x() * p.x() + p.y() * p.y())) * radians_to_degrees;
  const double lng = std::atan2(p.y(), p.x()) * radians_to_degrees;
  return geo_position_t(lng, lat);
}

double geodesic_distance(const geo_position_t &p1, const geo_position_t &p2, const ellipsoid_spec_t &e) {
  double s12 = 0;
  // Positions hold longitude first but GeographicLib takes latitude first, hence second before
  // first.
  geodesic_of(e).Inverse(p1.second, p1.first, p2.second, p2.first, s12);
  return s12;
}

double geodesic_distance(const geo::S2Point &p, const ql::datum_t &g, const ellipsoid_spec_t &e) {
  return geodesic_distance(p, geo_shape_t(g), e);
}

double geodesic_distance(const geo::S2Point &p, const geo_shape_t &g, const ellipsoid_spec_t &e) {
  distance_estimator_t estimator(p, e);
  return g.visit(&estimator);
}

geo_position_t geodesic_point_at_distance(const geo_position_t &start, double distance, double azimuth,
                                          const ellipsoid_spec_t &e) {
  double lat = 0;
  double lng = 0;
  geodesic_of(e).Direct(start.second, start.first, azimuth, distance, lat, lng);
  return geo_position_t(lng, lat);
}

geo_position_list_t make_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                     const ellipsoid_spec_t &e) {
  return circle_ring(center, radius, num_vertices, e);
}

geo_position_list_t make_inner_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                           const ellipsoid_spec_t &e) {
  return circle_ring(center, radius * 0.99, num_vertices, e);
}

geo_position_list_t make_outer_circle_ring(const geo_position_t &center, double radius, unsigned int num_vertices,
                                           const ellipsoid_spec_t &e) {
  const double a = e.equator_radius();
  const double b = (1 - e.flattening()) * a;
  // An edge comes closer to the center than its end vertices, by a factor of about cos(pi / n), so
  // the radius is divided by it; the axis ratio widens it further on flattened ellipsoids. On a
  // sphere, radius 1000 with n = 4 gives 1010 / 0.7071, about 1428. circle_ring checks this
  // enlarged radius, so a radius below the limit can still be refused.
  const double enlarged = radius * 1.01 / std::cos(M_PI / num_vertices) * (std::max(a, b) / std::min(a, b));
  return circle_ring(center, enlarged, num_vertices, e);
}

void serialize_geo_position(write_message_t *wm, const geo_position_t &p) {
  serialize_universal(wm, p.first);
  serialize_universal(wm, p.second);
}

archive_result_t deserialize_geo_position(read_stream_t *s, geo_position_t *p) {
  const archive_result_t res = deserialize_universal(s, &p->first);
  // The order must match serialize_geo_position. If the latitude then fails to read, the longitude
  // has already been overwritten.
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &p->second);
}
