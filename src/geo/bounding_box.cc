// The bounding rectangles of the four geometry kinds.

#include "geo/bounding_box.hpp"

#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"

namespace ql {

// The point arrives as a unit vector and is converted to latitude and longitude first; the
// rectangle holds that single point.
geo::S2LatLngRect bounding_box_visitor_t::on_point(const geo::S2Point &point) {
  return geo::S2LatLngRect::RectOfPoint(geo::S2LatLngPoint::FromUnitVector(point));
}

geo::S2LatLngRect bounding_box_visitor_t::on_line(const geo::S2Polyline &line) { return line.CoveringRect(); }

geo::S2LatLngRect bounding_box_visitor_t::on_polygon(const geo::S2Polygon &polygon) { return polygon.CoveringRect(); }

// A rectangle is its own bound, so it is returned unchanged.
geo::S2LatLngRect bounding_box_visitor_t::on_lat_lng_rect(const geo::S2LatLngRect &rect) { return rect; }

}  // namespace ql
