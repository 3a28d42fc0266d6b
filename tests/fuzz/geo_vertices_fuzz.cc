// Vertex lists of every kind, as the GeoJSON reader would hand them to the geometry kernel: the sequence check, loop
// construction, turning a loop to at most half the sphere, and its measures and relations. Nothing may crash, stop
// on a kernel check or hang.

#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qmo_protocol/geo/s2/s2latlng.hpp"
#include "qmo_protocol/geo/s2/s2loop.hpp"
#include "support/fuzz_support.hpp"

namespace {

// Either raw doubles (24 bytes a point, normalised) or latitudes and longitudes of 16 bits each (4 bytes a point).
std::vector<geo::S2Point> vertices_of(const uint8_t *data, size_t size) {
  std::vector<geo::S2Point> vertices;
  if (size == 0) {
    return vertices;
  }
  const bool raw = (data[0] & 1) != 0;
  ++data;
  --size;
  if (raw) {
    for (; size >= 24; data += 24, size -= 24) {
      double c[3];
      memcpy(c, data, sizeof(c));
      vertices.push_back(geo::S2Point(c[0], c[1], c[2]).Normalized());
    }
  } else {
    for (; size >= 4; data += 4, size -= 4) {
      const int lat = static_cast<int16_t>(data[0] | data[1] << 8);
      const int lng = static_cast<int16_t>(data[2] | data[3] << 8);
      vertices.push_back(geo::S2LatLngPoint::FromDegrees(lat * (90.0 / 32768), lng * (180.0 / 32768)).ToUnitPoint());
    }
  }
  return vertices;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const std::string square("\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x10\x00\x10\x00\x00\x00\x10\x00", 17);
  fuzz::plant_seeds(*argc, *argv, {square});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::vector<geo::S2Point> vertices = vertices_of(data, size);
  if (!geo::S2Loop::CheckVertexSequence(vertices)) {
    return 0;
  }
  geo::S2Loop loop(vertices);
  loop.MakeAtMostHalf();
  if (!loop.CheckValid()) {
    fuzz::fail("a valid vertex sequence makes an invalid loop", input);
  }
  const double area = loop.EnclosedArea();
  if (!(area >= 0 && area <= 4 * M_PI)) {
    fuzz::fail("a loop's area lies outside [0, 4 pi]", input);
  }
  for (int i = 0; i < loop.num_vertices(); ++i) {
    if (!loop.rect_bound().HoldsPoint(loop.vertex(i))) {
      fuzz::fail("a loop's bound misses one of its vertices", input);
    }
  }
  geo::S2Loop same(vertices);
  same.MakeAtMostHalf();
  if (!loop.ContainsLoop(same) || !loop.IntersectsLoop(same) || !loop.SameBoundary(same)) {
    fuzz::fail("a loop does not contain, meet or equal its own copy", input);
  }
  (void)loop.HoldsPoint(loop.AreaCentroid().Normalized());
  (void)loop.CoversAtMostHalf();
  return 0;
}
