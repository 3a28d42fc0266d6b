// Reading GeoJSON values into the kernel's shapes, in the order of their rules, and writing shapes and positions
// back as GEOMETRY datums.

#include "geo/geojson.hpp"

#include <cmath>
#include <numbers>

#include "base/containers/printf_buffer.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"
#include "datum/pseudo_geometry.hpp"
#include "geo/kernel/s2polygonbuilder.hpp"

namespace {

// Converts between GEOMETRY datums and kernel shapes in both directions. On the way in, points,
// lines and rings read their positions through read_position_latlng, which checks count and range
// and yields radians for unit points; each converter then applies its kind's own rules, and a
// broken one ends the conversion with a geo_exception_t. On the way out, the make functions write
// degrees without checking ranges or ring validity, so a datum built here can still be refused
// when it is read back.
constexpr double degrees_to_radians = 0.017453292519943295;

std::vector<geo::S2Point> unit_points_of(const ql::datum_t &positions) {
  const size_t n = positions.arr_size();
  std::vector<geo::S2Point> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i)
    points.push_back(read_position_latlng(positions.get(i)).ToUnitPoint());
  return points;
}

std::string type_of(const ql::datum_t &geojson) { return geojson.get_field("type").as_str().to_std(); }

void check_kind(const std::string &type, const char *expected) {
  if (type != expected)
    throw geo_exception_t(strprintf("Expected geometry of type `%s` but found `%s`.", expected, type.c_str()));
}

ql::datum_t position_datum(const geo_position_t &p, const ql::configured_limits_t &limits) {
  return ql::datum_t(std::vector<ql::datum_t>{ql::datum_t(p.first), ql::datum_t(p.second)}, limits);
}

ql::datum_t positions_datum(const geo_position_list_t &points, bool close, const ql::configured_limits_t &limits) {
  std::vector<ql::datum_t> pairs;
  pairs.reserve(points.size() + 1);
  for (const geo_position_t &p : points)
    pairs.push_back(position_datum(p, limits));
  // Three distinct positions give four pairs, while a ring that already ends on its first position
  // is not closed twice.
  if (close && !points.empty() && points.front() != points.back())
    pairs.push_back(position_datum(points.front(), limits));
  return ql::datum_t(std::move(pairs), limits);
}

ql::datum_t geometry_datum(const char *type, ql::datum_t coords) {
  ql::object_builder_t builder;
  // The chain goes on only while each add returns false; a true result skips the remaining fields
  // and fails the check below.
  const bool dup = builder.add(ql::datum_t::quql_type_string, ql::datum_t(pseudo::geometry_string)) ||
                   builder.add("type", ql::datum_t(type)) || builder.add("coordinates", std::move(coords));
  r_sanity_check(!dup);
  return std::move(builder).to_datum();
}

}  // namespace

geo_position_t read_position_degrees(const ql::datum_t &position) {
  const size_t n = position.arr_size();
  // The count is checked before any entry is read as a number, so a position of the wrong length
  // gets a count error whatever its entries are.
  if (n < 2)
    throw geo_exception_t("Too few coordinates.  Need at least longitude and latitude.");
  if (n == 3)
    throw geo_exception_t("A third altitude coordinate in GeoJSON positions was found, but is not supported.");
  if (n > 3)
    throw geo_exception_t(strprintf(
        "Too many coordinates.  GeoJSON position should have no more than three coordinates, but got %zu.", n));
  const double lon = position.get(0).as_num();
  const double lat = position.get(1).as_num();
  return geo_position_t(lon, lat);
}

geo::S2LatLngPoint read_position_latlng(const ql::datum_t &position) {
  geo_position_t p = read_position_degrees(position);
  if (p.first < -180 || p.first > 180)
    throw geo_range_exception_t(strprintf("Longitude must be between -180 and 180.  Got %.20g.", p.first));
  if (p.second < -90 || p.second > 90)
    throw geo_range_exception_t(strprintf("Latitude must be between -90 and 90.  Got %.20g.", p.second));
  // Both longitudes name the same meridian, but the computed sine of pi is a tiny nonzero number
  // whose sign differs between them. Without this step the two spellings would give unequal unit
  // points.
  if (p.first == 180)
    p.first = -180;
  // The kernel's constructor takes latitude first, the reverse of a GeoJSON position.
  return geo::S2LatLngPoint(p.second * degrees_to_radians, p.first * degrees_to_radians);
}

std::unique_ptr<geo::S2Point> geojson_to_point(const ql::datum_t &coords) {
  return std::make_unique<geo::S2Point>(read_position_latlng(coords).ToUnitPoint());
}

std::unique_ptr<geo::S2Polyline> geojson_to_polyline(const ql::datum_t &coords) {
  if (coords.arr_size() < 2)
    throw geo_exception_t("GeoJSON LineString must have at least two positions.");
  std::vector<geo::S2Point> points = unit_points_of(coords);
  // The vertices are checked before construction, so a bad list ends in an error for the caller
  // and never reaches the shape.
  if (!geo::S2Polyline::CheckVertices(points))
    throw geo_exception_t("Invalid LineString.  Are there antipodal or duplicate vertices?");
  return std::make_unique<geo::S2Polyline>(points);
}

std::unique_ptr<geo::S2Loop> geojson_to_loop(const ql::datum_t &ring) {
  // Four positions make the smallest ring: a triangle's three corners and the first one again.
  if (ring.arr_size() < 4)
    throw geo_exception_t("GeoJSON LinearRing must have at least four positions.");
  std::vector<geo::S2Point> points = unit_points_of(ring);
  // Unit points are compared, not the written numbers, so a ring that starts at [180, 0] and ends
  // at [-180, 0] counts as closed.
  if (points.front() != points.back())
    throw geo_exception_t("First and last vertex of GeoJSON LinearRing must be identical.");
  // A kernel loop closes itself from its last vertex to its first, so the repeated position must
  // go before the check, which would see it as a duplicate.
  points.pop_back();
  if (!geo::S2Loop::CheckVertexSequence(points))
    throw geo_exception_t("Invalid LinearRing.  Are there antipodal or duplicate vertices? Is it self-intersecting?");
  auto loop = std::make_unique<geo::S2Loop>(points);
  // The ring's winding is not relied on: of the two regions it bounds, the one covering at most
  // half the sphere is taken. A ring therefore can't stand for more than a hemisphere.
  loop->MakeAtMostHalf();
  return loop;
}

std::unique_ptr<geo::S2Polygon> geojson_to_polygon(const ql::datum_t &coords) {
  const size_t n = coords.arr_size();
  std::vector<std::unique_ptr<geo::S2Loop>> loops;
  loops.reserve(n);
  for (size_t i = 0; i < n; ++i)
    loops.push_back(geojson_to_loop(coords.get(i)));
  if (loops.size() >= 2) {
    // Ring 0 is the shell and the others are holes. Each loop arrives with its smaller side as
    // interior, so turning the holes inside out puts the polygon's interior on the same side of
    // every edge given to the builder.
    for (size_t i = 1; i < loops.size(); ++i)
      loops[i]->Complement();
  }
  geo::S2PolygonBuilder builder(geo::S2PolygonBuilder::Options(false, true, false, 0, 0.866));
  for (const auto &loop : loops)
    builder.AddLoopEdges(*loop);
  auto polygon = std::make_unique<geo::S2Polygon>();
  geo::S2PolygonBuilder::EdgePairList unused;
  const bool assembled = builder.AssemblePolygon(polygon.get(), &unused);
  // Assembly alone is not enough: an edge left over, or loops that fail their check as a set,
  // refuse the polygon too.
  if (!assembled || !unused.empty() || !polygon->CheckLoopSet(true))
    throw geo_exception_t("Some edges in GeoJSON polygon could not be used.  Are they intersecting?");
  return polygon;
}

std::unique_ptr<geo::S2LatLngRect> geojson_to_lat_lng_rect(const ql::datum_t &coords) {
  // The angles are radians in the order low latitude, high latitude, low longitude, high
  // longitude, unlike the degrees of positions. make_geo_lat_lng_rect writes the same order.
  if (coords.arr_size() != 4)
    throw geo_exception_t("LatLngRect must have four angles in its coordinates field.");
  const double lat_lo = coords.get(0).as_num();
  const double lat_hi = coords.get(1).as_num();
  if (std::fabs(lat_lo) > std::numbers::pi / 2 || std::fabs(lat_hi) > std::numbers::pi / 2)
    throw geo_exception_t("Latitude out of range for LatLngRect.");
  const double lng_lo = coords.get(2).as_num();
  const double lng_hi = coords.get(3).as_num();
  if (std::fabs(lng_lo) > M_PI || std::fabs(lng_hi) > M_PI)
    throw geo_exception_t("Longitude out of range for LatLngRect.");
  // -pi and pi are the same meridian, so this pair could also be read as a single point; here it
  // means the whole circle.
  const geo::S2ArcInterval lng = lng_lo == -M_PI && lng_hi == M_PI ? geo::S2ArcInterval::FullArc()
                                                                   : geo::S2ArcInterval::FromEnds(lng_lo, lng_hi);
  auto rect = std::make_unique<geo::S2LatLngRect>(geo::S2RealInterval(lat_lo, lat_hi), lng);
  if (!rect->IsValidRect())
    throw geo_exception_t("Invalid LatLngRect.");
  return rect;
}

std::unique_ptr<geo::S2Point> point_from_geojson(const ql::datum_t &geojson) {
  const std::string type = type_of(geojson);
  // The field is fetched before the kind is checked, so a value of the wrong kind that also lacks
  // coordinates is reported for the missing field.
  const ql::datum_t coords = geojson.get_field("coordinates");
  check_kind(type, "Point");
  return geojson_to_point(coords);
}

std::unique_ptr<geo::S2Polygon> polygon_from_geojson(const ql::datum_t &geojson) {
  const std::string type = type_of(geojson);
  const ql::datum_t coords = geojson.get_field("coordinates");
  check_kind(type, "Polygon");
  return geojson_to_polygon(coords);
}

// A longitude of 200 passes here, while point_from_geojson refuses it.
geo_position_t geo_position_from_geojson(const ql::datum_t &geojson) {
  check_kind(type_of(geojson), "Point");
  return read_position_degrees(geojson.get_field("coordinates"));
}

// Lists of no or one position pass too, although geojson_to_polyline needs two.
geo_position_list_t geo_position_list_from_geojson(const ql::datum_t &geojson) {
  check_kind(type_of(geojson), "LineString");
  const ql::datum_t coords = geojson.get_field("coordinates");
  geo_position_list_t result;
  const size_t n = coords.arr_size();
  result.reserve(n);
  for (size_t i = 0; i < n; ++i)
    result.push_back(read_position_degrees(coords.get(i)));
  return result;
}

void check_geojson_crs(const ql::datum_t &geojson) {
  // NOTHROW lets the field be absent, so has() must be asked before the type is looked at.
  const ql::datum_t crs = geojson.get_field("crs", ql::NOTHROW);
  if (crs.has() && crs.get_type() != ql::datum_t::R_NULL)
    throw geo_exception_t(
        "Non-default coordinate reference systems are not supported in GeoJSON objects.  Make sure the `crs` field "
        "of the geometry is null or non-existent.");
}

void validate_geojson(const ql::datum_t &geojson) {
  // Empty handlers are enough, because dispatch_geojson converts the value before calling the
  // visitor and any broken rule has thrown by then. A well-formed rectangle does convert, so its
  // handler has to refuse it.
  class validator_t : public s2_geo_visitor_t<void> {
   public:
    void on_point(const geo::S2Point &) override {}
    void on_line(const geo::S2Polyline &) override {}
    void on_polygon(const geo::S2Polygon &) override {}
    void on_lat_lng_rect(const geo::S2LatLngRect &) override {
      throw geo_exception_t(
          "LatLngRect cannot be generated by a user query.  The `$quql_LatLngRect$` type is reserved for internal "
          "use.");
    }
  };
  // The conversion doesn't read "crs", so without this call the field would be silently ignored.
  check_geojson_crs(geojson);
  validator_t validator;
  dispatch_geojson(&validator, geojson);
}

ql::datum_t make_geo_point(const geo_position_t &center, const ql::configured_limits_t &limits) {
  return geometry_datum("Point", position_datum(center, limits));
}

ql::datum_t make_geo_line(const geo_position_list_t &points, const ql::configured_limits_t &limits) {
  return geometry_datum("LineString", positions_datum(points, false, limits));
}

ql::datum_t make_geo_polygon(const geo_position_list_t &shell, const ql::configured_limits_t &limits) {
  return make_geo_polygon(shell, {}, limits);
}

ql::datum_t make_geo_polygon(const geo_position_list_t &shell, const std::vector<geo_position_list_t> &holes,
                             const ql::configured_limits_t &limits) {
  std::vector<ql::datum_t> rings;
  rings.reserve(holes.size() + 1);
  // The shell must come first, because geojson_to_polygon tells it from the holes by position
  // alone. Rings may be passed open or closed.
  rings.push_back(positions_datum(shell, true, limits));
  for (const geo_position_list_t &hole : holes)
    rings.push_back(positions_datum(hole, true, limits));
  return geometry_datum("Polygon", ql::datum_t(std::move(rings), limits));
}

ql::datum_t make_geo_lat_lng_rect(const geo::S2LatLngRect &rect, const ql::configured_limits_t &limits) {
  std::vector<ql::datum_t> angles{ql::datum_t(rect.lat().lo()), ql::datum_t(rect.lat().hi()),
                                  ql::datum_t(rect.lng().lo()), ql::datum_t(rect.lng().hi())};
  return geometry_datum("$quql_LatLngRect$", ql::datum_t(std::move(angles), limits));
}
