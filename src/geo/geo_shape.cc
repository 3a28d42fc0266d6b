// Converting a GeoJSON value into its kind's shape, once.

#include "geo/geo_shape.hpp"

#include <string>

#include "geo/geojson.hpp"

// Picks the converter by the exact text of "type"; the variant alternative it fills is the index
// that visit switches on. The internal rectangle kind converts here too, since only
// validate_geojson refuses it.
geo_shape_t::shape_variant_t geo_shape_t::shape_of(const ql::datum_t &geojson) {
  const std::string type = geojson.get_field("type").as_str().to_std();
  const ql::datum_t coords = geojson.get_field("coordinates");
  if (type == "Point")
    return *geojson_to_point(coords);
  if (type == "LineString")
    return geojson_to_polyline(coords);
  if (type == "Polygon")
    return geojson_to_polygon(coords);
  if (type == "$quql_LatLngRect$")
    return geojson_to_lat_lng_rect(coords);
  // Known GeoJSON kinds without a converter get their own message, apart from misspelled types.
  if (type == "MultiPoint" || type == "MultiLineString" || type == "MultiPolygon" || type == "GeometryCollection" ||
      type == "Feature" || type == "FeatureCollection")
    throw geo_exception_t("GeoJSON type `" + type + "` is not supported.");
  throw geo_exception_t("Unrecognized GeoJSON type `" + type + "`.");
}

geo_shape_t::geo_shape_t(const ql::datum_t &geojson) : shape_(shape_of(geojson)) {}
