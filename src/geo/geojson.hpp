#pragma once
// The bridge between GEOMETRY datums in GeoJSON form and the kernel's shapes: reading and checking every rule,
// building the matching shape and handing it to a visitor, and building GEOMETRY datums from positions.

#include <memory>
#include <utility>
#include <vector>

#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "geo/geo_exception.hpp"
#include "geo/geo_position.hpp"
#include "geo/geo_shape.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"
#include "geo/s2_geo_visitor.hpp"

// Reading positions: the count checks alone, or with the range checks and the conversion to radians.
geo_position_t read_position_degrees(const ql::datum_t &position);
geo::S2LatLngPoint read_position_latlng(const ql::datum_t &position);

// The conversions of a kind's "coordinates".
std::unique_ptr<geo::S2Point> geojson_to_point(const ql::datum_t &coords);
std::unique_ptr<geo::S2Polyline> geojson_to_polyline(const ql::datum_t &coords);
std::unique_ptr<geo::S2Loop> geojson_to_loop(const ql::datum_t &ring);
std::unique_ptr<geo::S2Polygon> geojson_to_polygon(const ql::datum_t &coords);
std::unique_ptr<geo::S2LatLngRect> geojson_to_lat_lng_rect(const ql::datum_t &coords);

// The conversions of a whole GeoJSON value that must be of one kind.
std::unique_ptr<geo::S2Point> point_from_geojson(const ql::datum_t &geojson);
std::unique_ptr<geo::S2Polygon> polygon_from_geojson(const ql::datum_t &geojson);
// The raw positions of a Point or a LineString, with no range or validity checks.
geo_position_t geo_position_from_geojson(const ql::datum_t &geojson);
geo_position_list_t geo_position_list_from_geojson(const ql::datum_t &geojson);

// Converts the value by its "type" and hands the shape to the visitor; the shape is freed afterwards.
template <class T>
T dispatch_geojson(s2_geo_visitor_t<T> *visitor, const ql::datum_t &geojson);

// Refuses a "crs" field that is present and not null.
void check_geojson_crs(const ql::datum_t &geojson);
// Every rule of the value, as a user may write it: the internal rectangle kind is refused.
void validate_geojson(const ql::datum_t &geojson);

ql::datum_t make_geo_point(const geo_position_t &center, const ql::configured_limits_t &limits);
ql::datum_t make_geo_line(const geo_position_list_t &points, const ql::configured_limits_t &limits);
ql::datum_t make_geo_polygon(const geo_position_list_t &shell, const ql::configured_limits_t &limits);
ql::datum_t make_geo_polygon(const geo_position_list_t &shell, const std::vector<geo_position_list_t> &holes,
                             const ql::configured_limits_t &limits);
ql::datum_t make_geo_lat_lng_rect(const geo::S2LatLngRect &rect, const ql::configured_limits_t &limits);

template <class T>
T dispatch_geojson(s2_geo_visitor_t<T> *visitor, const ql::datum_t &geojson) {
  return geo_shape_t(geojson).visit(visitor);
}
