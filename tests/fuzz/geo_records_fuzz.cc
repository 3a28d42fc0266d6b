// The geometry kernel's byte records: rectangles and loops, decoded from any bytes. A decoder refuses what is short
// or of a later version without reading past its input; a record it accepts writes back in a form that reads the
// same, and the decoded loop answers its queries.

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "qmo_protocol/geo/s2/s2latlngrect.hpp"
#include "qmo_protocol/geo/s2/s2loop.hpp"
#include "qmo_protocol/geo/s2/util/coding/coder.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const geo::S2LatLngRect rect(geo::S2RealInterval(-0.5, 0.25), geo::S2ArcInterval::FromEnds(3, -3));
  const geo::S2Loop triangle({geo::S2Point(1, 0, 0), geo::S2Point(0, 1, 0), geo::S2Point(0, 0, 1)});
  fuzz::plant_seeds(*argc, *argv, {encoded(rect), encoded(triangle), encoded(geo::S2Loop())});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  check_rect(input);
  check_loop(input, false);
  check_loop(input, true);
  return 0;
}
