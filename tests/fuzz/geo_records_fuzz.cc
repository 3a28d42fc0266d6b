// The geometry kernel's byte records: rectangles, loops, polygons, polylines and point regions, decoded from any
// bytes. A decoder refuses what is short or of a later version without reading past its input or reserving more
// than the input can hold; a record it accepts writes back in a form that reads the same, and the decoded shape
// answers its queries.

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2loop.hpp"
#include "geo/kernel/s2pointregion.hpp"
#include "geo/kernel/s2polygon.hpp"
#include "geo/kernel/s2polyline.hpp"
#include "geo/kernel/util/coding/coder.hpp"
#include "support/fuzz_support.hpp"

namespace {

std::string encoded(const geo::S2Region &region) {
  geo::Encoder encoder;
  region.EncodeTo(&encoder);
  return std::string(encoder.base(), encoder.length());
}

// The bytes, copied to a buffer of their own size, so that a read past the end is a sanitizer report.
void check_rect(const std::string &input) {
  std::vector<char> bytes(input.begin(), input.end());
  geo::Decoder decoder(bytes.data(), bytes.size());
  geo::S2LatLngRect rect;
  if (!rect.DecodeFrom(&decoder)) {
    return;
  }
  const std::string again = encoded(rect);
  geo::Decoder second(again.data(), again.size());
  geo::S2LatLngRect back;
  if (!back.DecodeFrom(&second) || encoded(back) != again) {
    fuzz::fail("a rectangle does not read back as written", input);
  }
}

void check_loop(const std::string &input, bool in_scope) {
  std::vector<char> bytes(input.begin(), input.end());
  geo::Decoder decoder(bytes.data(), bytes.size());
  geo::S2Loop loop;
  if (!(in_scope ? loop.DecodeFromInScope(&decoder) : loop.DecodeFrom(&decoder))) {
    return;
  }
  const std::string again = encoded(loop);
  geo::Decoder second(again.data(), again.size());
  geo::S2Loop back;
  // Compared as bytes: a NaN coordinate is unequal to itself.
  if (!back.DecodeFrom(&second) || encoded(back) != again || back.num_vertices() != loop.num_vertices()) {
    fuzz::fail("a loop does not read back as written", input);
  }
  // Whatever the vertices, the queries answer.
  if (loop.CheckValid()) {
    const double area = loop.EnclosedArea();
    if (!(area >= 0 && area <= 4 * M_PI)) {
      fuzz::fail("a valid loop has an area outside [0, 4 pi]", input);
    }
  }
  (void)loop.HoldsPoint(geo::S2Point(0, 0, 1));
  (void)loop.IntersectsLoop(back);
  (void)loop.ClassifyLoopRelation(back);
}

// Decodes the input as the shape, and when it is accepted, checks that it reads back as written and that the
// queries answer.
template <typename Shape, typename Queries>
void check_shape(const std::string &input, bool in_scope, Shape *shape, Shape *back, const char *what,
                 Queries queries) {
  std::vector<char> bytes(input.begin(), input.end());
  geo::Decoder decoder(bytes.data(), bytes.size());
  if (!(in_scope ? shape->DecodeFromInScope(&decoder) : shape->DecodeFrom(&decoder))) {
    return;
  }
  const std::string again = encoded(*shape);
  geo::Decoder second(again.data(), again.size());
  if (!back->DecodeFrom(&second) || encoded(*back) != again) {
    fuzz::fail(what, input);
  }
  queries(*shape, *back);
}

void check_polygon(const std::string &input, bool in_scope) {
  geo::S2Polygon polygon;
  geo::S2Polygon back;
  check_shape(input, in_scope, &polygon, &back, "a polygon does not read back as written",
              [](const geo::S2Polygon &p, const geo::S2Polygon &b) {
                const geo::S2Point probe(0, 0, 1);
                (void)p.HoldsPoint(probe);
                (void)p.ClosestPoint(probe);
                (void)p.CouldIntersectCell(geo::S2Cell::FromFace(2));
                (void)p.HolesAreNormalized();
                (void)p.BoundariesEqual(b);
                std::vector<geo::S2Polyline *> pieces;
                p.ClipPolylineOutside(geo::S2Polyline({geo::S2Point(1, 0, 0), probe}), &pieces);
                for (geo::S2Polyline *piece : pieces) {
                  delete piece;
                }
              });
}

void check_polyline(const std::string &input) {
  geo::S2Polyline line;
  geo::S2Polyline back;
  check_shape(input, false, &line, &back, "a polyline does not read back as written",
              [](const geo::S2Polyline &l, const geo::S2Polyline &b) {
                int next;
                (void)l.ClosestPoint(geo::S2Point(0, 1, 0), &next);
                (void)l.IntersectsPolyline(b);
                (void)l.CouldIntersectCell(geo::S2Cell::FromFace(0));
                (void)l.CoveringRect();
              });
}

void check_point(const std::string &input) {
  geo::S2PointRegion point(geo::S2Point(1, 0, 0));
  geo::S2PointRegion back(geo::S2Point(1, 0, 0));
  check_shape(input, false, &point, &back, "a point region does not read back as written",
              [](const geo::S2PointRegion &p, const geo::S2PointRegion &) { (void)p.CoveringRect(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const geo::S2LatLngRect rect(geo::S2RealInterval(-0.5, 0.25), geo::S2ArcInterval::FromEnds(3, -3));
  const geo::S2Loop triangle({geo::S2Point(1, 0, 0), geo::S2Point(0, 1, 0), geo::S2Point(0, 0, 1)});
  std::vector<geo::S2Loop *> loops{
      new geo::S2Loop({geo::S2Point(1, 0, 0), geo::S2Point(0, 1, 0), geo::S2Point(0, 0, 1)}),
      new geo::S2Loop({geo::S2Point(1, 1, 0.9).Normalized(), geo::S2Point(1, 0.9, 1).Normalized(),
                       geo::S2Point(0.9, 1, 1).Normalized()})};
  const geo::S2Polygon polygon(&loops);
  const geo::S2Polyline line({geo::S2Point(1, 0, 0), geo::S2Point(0, 1, 0)});
  fuzz::plant_seeds(*argc, *argv,
                    {encoded(rect), encoded(triangle), encoded(geo::S2Loop()), encoded(polygon), encoded(line),
                     encoded(geo::S2PointRegion(geo::S2Point(0, 0, 1)))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  check_rect(input);
  check_loop(input, false);
  check_loop(input, true);
  check_polygon(input, false);
  check_polygon(input, true);
  check_polyline(input);
  check_point(input);
  return 0;
}
