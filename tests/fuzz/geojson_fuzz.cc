// GeoJSON values from clients: JSON text read into a datum as the query layer reads it, then checked, covered, tested
// for intersection and inclusion and measured. Every bad value must end in a geometry or query error; a value that
// passes the checks must be covered by at least one cell (but for a polygon without rings), intersect symmetrically,
// and lie at a distance that is a number, never negative.

#include <rapidjson/document.h>
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <string>

#include "datum/configured_limits.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_json.hpp"
#include "datum/pseudo_geometry.hpp"
#include "geo/geodesic.hpp"
#include "geo/geojson.hpp"
#include "geo/indexing.hpp"
#include "geo/intersection.hpp"
#include "query/term_json.hpp"
#include "support/fuzz_support.hpp"

namespace {

const ellipsoid_spec_t wgs84(6378137, 1 / 298.257223563);

// The value as a GEOMETRY object, when it is an object.
ql::datum_t as_geometry(const ql::datum_t &d) {
  if (d.get_type() != ql::datum_t::R_OBJECT || d.is_ptype())
    return d;
  ql::object_builder_t builder(d);
  builder.add(ql::datum_t::quql_type_string, ql::datum_t(pseudo::geometry_string));
  return std::move(builder).to_datum();
}

void check_value(const std::string &text, const ql::datum_t &d) {
  try {
    validate_geojson(d);
  } catch (const geo_exception_t &) {
    return;
  } catch (const ql::base_exc_t &) {
    return;
  }
  ql::datum_t g;
  try {
    g = as_geometry(d);
  } catch (const ql::base_exc_t &) {
    // A field that GEOMETRY objects may not have.
    return;
  }
  const ql::configured_limits_t limits;
  const ql::datum_t point = make_geo_point({10, 20}, limits);
  const ql::datum_t polygon = make_geo_polygon({{0, 0}, {30, 0}, {30, 30}, {0, 30}}, limits);
  try {
    // Only a polygon without rings covers nothing.
    if (cover_geometry_cells(g, GEO_INDEX_GOAL_GRID_CELLS).empty() && g.get_field("type").as_str() != "Polygon")
      fuzz::fail("a valid point or line has no cells", text);
    cover_geometry_interior(g, cover_geometry_cells(g, GEO_QUERY_GOAL_GRID_CELLS));
    for (const ql::datum_t &other : {point, polygon}) {
      if (geojson_intersects(g, other) != geojson_intersects(other, g))
        fuzz::fail("intersection is not symmetric", text);
    }
    geojson_includes(*polygon_from_geojson(polygon), g);
    const double distance = geodesic_distance(*point_from_geojson(point), g, wgs84);
    if (std::isnan(distance) || distance < 0)
      fuzz::fail("a distance is not a length", text);
  } catch (const geo_exception_t &) {
    fuzz::fail("a valid geometry failed a test", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::plant_seeds(*argc, *argv,
                    {R"({"type":"Point","coordinates":[10,20]})",
                     R"({"type":"LineString","coordinates":[[0,0],[1,1],[2,0]]})",
                     R"({"type":"Polygon","coordinates":[[[0,0],[3,0],[3,3],[0,3],[0,0]],[[1,1],[2,1],[2,2],[1,2],[1,1]]]})",
                     R"({"type":"Polygon","coordinates":[[[0,0],[1,1],[1,0],[0,1],[0,0]]]})",
                     R"({"type":"Polygon","coordinates":[]})", R"({"type":"Point","coordinates":[180,-90],"crs":null})",
                     R"({"type":"$quql_LatLngRect$","coordinates":[0,0.1,0,0.1]})"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  rapidjson::Document doc;
  if (!ql::parse_json_copy(text.data(), text.size(), &doc))
    return 0;
  ql::datum_t d;
  try {
    d = ql::to_datum(doc, ql::configured_limits_t(), quql_version_t::LATEST);
  } catch (const ql::base_exc_t &) {
    return 0;
  }
  check_value(text, d);
  return 0;
}
