// Vertex lists of every kind, as the GeoJSON reader would hand them to the geometry kernel: the sequence check, loop
// construction, turning a loop to at most half the sphere, its measures and relations; the polygon builder with the
// reader's settings and the loop-set check; coverings of 8 and 16 cells; lines and their clipping by the polygon,
// and the polygon's booleans. Nothing may crash, stop on a kernel check, hang or grow without bound.

#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geo/kernel/s2cellcoverer.hpp"
#include "geo/kernel/s2cellunion.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polygonbuilder.hpp"
#include "geo/kernel/s2polyline.hpp"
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

void check_coverings(const geo::S2Region &region, const std::string &input) {
  for (const int goal : {8, 16}) {
    geo::S2CellCoverer coverer;
    coverer.SetCellGoal(goal);
    geo::S2CellUnion covering;
    coverer.CoverRegion(region, &covering);
    if (covering.size() > static_cast<size_t>(goal)) {
      fuzz::fail("a covering has more cells than its goal", input);
    }
  }
}

void check_pieces(const geo::S2Polygon &polygon, const geo::S2Polyline &line, const std::string &input) {
  std::vector<geo::S2Polyline *> inside;
  std::vector<geo::S2Polyline *> outside;
  polygon.ClipPolylineInside(line, &inside);
  polygon.ClipPolylineOutside(line, &outside);
  double length = 0;
  for (std::vector<geo::S2Polyline *> *side : {&inside, &outside}) {
    for (geo::S2Polyline *piece : *side) {
      length += piece->ArcLength();
      delete piece;
    }
  }
  if (!(std::fabs(length - line.ArcLength()) <= 1e-9)) {
    fuzz::fail("the pieces of a line inside and outside a polygon do not add up to the line", input);
  }
}

// The vertices as one ring of a polygon, assembled as the GeoJSON reader does it.
void check_polygon(const std::vector<geo::S2Point> &vertices, const std::string &input) {
  geo::S2Loop ring(vertices);
  geo::S2PolygonBuilder builder(geo::S2PolygonBuilder::Options(false, true, false, 0, 0.866));
  builder.AddLoopEdges(ring);
  geo::S2Polygon polygon;
  geo::S2PolygonBuilder::EdgePairList leftover;
  builder.AssemblePolygon(&polygon, &leftover);
  if (!leftover.empty() || !polygon.CheckLoopSet(true)) {
    return;
  }
  check_coverings(polygon, input);
  const geo::S2Polyline line(vertices);
  check_pieces(polygon, line, input);
  // The booleans promise their identities for valid loops only: a ring folded back on itself along one great
  // circle has no inside to keep.
  if (!polygon.CheckLoopSet(false)) {
    return;
  }
  geo::S2Polygon both;
  both.InitToIntersection(polygon, polygon);
  geo::S2Polygon either;
  either.InitToUnion(polygon, polygon);
  // The area of a loop with almost no inside (a ring folded along one great circle) is only good to about 1e-8, and a
  // ring that runs along one great circle through a pole has none at all: whether its area is 0 or the whole sphere
  // is a guess of its rounding, which the booleans need not share.
  const auto same_area = [&](const geo::S2Polygon &result) {
    const double apart = std::fabs(result.Area() - polygon.Area());
    return apart <= 1e-7 || std::fabs(apart - 4 * M_PI) <= 1e-7;
  };
  if (!same_area(both) || !same_area(either)) {
    fuzz::fail("a polygon united with or cut by itself changes its area", input);
  }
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
  if (geo::S2Polyline::CheckVertices(vertices) && !vertices.empty()) {
    check_coverings(geo::S2Polyline(vertices), input);
  }
  if (!geo::S2Loop::CheckVertexSequence(vertices)) {
    return 0;
  }
  check_polygon(vertices, input);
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
  check_coverings(loop, input);
  return 0;
}
