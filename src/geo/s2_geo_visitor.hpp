#pragma once
// The visitor over the four kinds of geometry that a GeoJSON value converts to: a unit-vector point, a polyline, a
// polygon and the internal latitude-longitude rectangle. Each operation answers with the visitor's result type.

#include "geo/kernel/s2.hpp"

namespace geo {
class S2LatLngRect;
class S2Polygon;
class S2Polyline;
}  // namespace geo

template <class T>
class s2_geo_visitor_t {
 public:
  virtual ~s2_geo_visitor_t() = default;
  virtual T on_point(const geo::S2Point &point) = 0;
  virtual T on_line(const geo::S2Polyline &line) = 0;
  virtual T on_polygon(const geo::S2Polygon &polygon) = 0;
  virtual T on_lat_lng_rect(const geo::S2LatLngRect &rect) = 0;
};
