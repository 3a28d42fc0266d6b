#pragma once
// The bounding latitude-longitude rectangle of a geometry, as a visitor over its kinds: what a stamped
// intersection read asks the shards for, filtering by the geometry itself on the query side.

#include "geo/kernel/s2latlngrect.hpp"
#include "geo/s2_geo_visitor.hpp"

namespace ql {

class bounding_box_visitor_t : public s2_geo_visitor_t<geo::S2LatLngRect> {
 public:
  geo::S2LatLngRect on_point(const geo::S2Point &point) override;
  geo::S2LatLngRect on_line(const geo::S2Polyline &line) override;
  geo::S2LatLngRect on_polygon(const geo::S2Polygon &polygon) override;
  geo::S2LatLngRect on_lat_lng_rect(const geo::S2LatLngRect &rect) override;
};

}  // namespace ql
