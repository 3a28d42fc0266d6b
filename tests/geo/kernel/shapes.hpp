// Small shapes for the polygon, polyline and builder tests: points by degrees, lat-lng boxes as loops, and the
// vertices of a loop.
#pragma once

#include <vector>

#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2loop.hpp"

namespace geo {

inline S2Point LL(double lat_degrees, double lng_degrees) {
  return S2LatLngPoint::FromDegrees(lat_degrees, lng_degrees).ToUnitPoint();
}

// The counter-clockwise corners of the box [lat0, lat1] x [lng0, lng1], in degrees.
inline std::vector<S2Point> Box(double lat0, double lng0, double lat1, double lng1) {
  return {LL(lat0, lng0), LL(lat0, lng1), LL(lat1, lng1), LL(lat1, lng0)};
}

inline S2Loop *NewBox(double lat0, double lng0, double lat1, double lng1) {
  return new S2Loop(Box(lat0, lng0, lat1, lng1));
}

inline std::vector<S2Point> VerticesOf(const S2Loop &loop) {
  std::vector<S2Point> vertices;
  for (int k = 0; k < loop.num_vertices(); ++k) {
    vertices.push_back(loop.vertex(k));
  }
  return vertices;
}

}  // namespace geo
