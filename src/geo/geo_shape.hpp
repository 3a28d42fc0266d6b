#pragma once
// A geometry value converted once into the kernel's shape, so that a value tested or measured many times (a query's
// geometry against every candidate row) pays for the conversion, and for a polygon's assembly, only once.

#include <memory>
#include <variant>

#include "datum/datum.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"
#include "geo/s2_geo_visitor.hpp"

class geo_shape_t {
 public:
  // Converts the value by its "type", with every error of its kind's rules.
  explicit geo_shape_t(const ql::datum_t &geojson);

  template <class T>
  T visit(s2_geo_visitor_t<T> *visitor) const {
    switch (shape_.index()) {
      case 0:
        return visitor->on_point(std::get<0>(shape_));
      case 1:
        return visitor->on_line(*std::get<1>(shape_));
      case 2:
        return visitor->on_polygon(*std::get<2>(shape_));
      default:
        return visitor->on_lat_lng_rect(*std::get<3>(shape_));
    }
  }

 private:
  using shape_variant_t = std::variant<geo::S2Point, std::unique_ptr<geo::S2Polyline>,
                                       std::unique_ptr<geo::S2Polygon>, std::unique_ptr<geo::S2LatLngRect>>;
  static shape_variant_t shape_of(const ql::datum_t &geojson);

  shape_variant_t shape_;
};
