#pragma once
// Whether two geometry values intersect, and whether a polygon includes a geometry value.

#include "datum/datum.hpp"
#include "geo/geo_shape.hpp"
#include "geo/kernel/s2polygon.hpp"

// Conversion errors of the first value come before those of the second.
bool geojson_intersects(const ql::datum_t &a, const ql::datum_t &b);
// The same with values converted already.
bool geojson_intersects(const geo_shape_t &a, const ql::datum_t &b);
bool geojson_intersects(const geo_shape_t &a, const geo_shape_t &b);
bool geojson_includes(const geo::S2Polygon &polygon, const ql::datum_t &g);
bool geojson_includes(const geo::S2Polygon &polygon, const geo_shape_t &g);
