// Latitude-longitude points, and the kernel's formatting that their text goes through.

#include "geo/kernel/s2latlng.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "geo/kernel/strings/stringprintf.hpp"

namespace geo {
namespace {
namespace s2latlng_test {

// Checks latitude-longitude points in radians against unit vectors, their normalising and
// distances, and their text in degrees, then the printf helper at lengths from empty to 70000
// characters.
TEST(S2LatLngPointTest, Conversions) {
  struct from_case_t {
    S2Point p;
    double lat;
    double lng;
  };
  // The third vector has length 2: only the direction counts.
  const from_case_t from[] = {
      {S2Point(0, 0, 1), M_PI_2, 0},
      {S2Point(-1, 0, 0), 0, M_PI},
      {S2Point(0, -2, 0), 0, -M_PI_2},
      {S2Point(1, 1, 0), 0, M_PI / 4},
  };
  for (const from_case_t &c : from) {
    SCOPED_TRACE(testing::Message() << c.p);
    const S2LatLngPoint ll = S2LatLngPoint::FromUnitVector(c.p);
    EXPECT_DOUBLE_EQ(c.lat, ll.lat());
    EXPECT_DOUBLE_EQ(c.lng, ll.lng());
  }
  // The double nearest pi/2 has a cosine of about 6.1e-17, so x is not quite 0.
  const S2Point up = S2LatLngPoint(0, M_PI_2).ToUnitPoint();
  EXPECT_NEAR(6.123233995736766e-17, up.x(), 1e-30);
  EXPECT_EQ(1, up.y());
  EXPECT_EQ(0, up.z());

  // Latitude 2 is clamped to pi/2, while longitude 4 wraps round to 4 - 2 pi, about -2.28.
  const S2LatLngPoint canonical = S2LatLngPoint(2, 4).Canonical();
  EXPECT_EQ(M_PI_2, canonical.lat());
  EXPECT_DOUBLE_EQ(4 - 2 * M_PI, canonical.lng());
  EXPECT_TRUE(canonical.IsValid());
  EXPECT_FALSE(S2LatLngPoint(2, 4).IsValid());
  EXPECT_EQ(S2LatLngPoint(1, 2), S2LatLngPoint(0.5, 1).Scaled(2));
}

TEST(S2LatLngPointTest, DistancesAndTexts) {
  EXPECT_DOUBLE_EQ(M_PI, S2LatLngPoint(0, 0).HaversineDistance(S2LatLngPoint(0, M_PI)).radians());
  EXPECT_EQ(0, S2LatLngPoint(0.3, -2).HaversineDistance(S2LatLngPoint(0.3, -2)).radians());
  // At the pole the longitude of 1 makes no difference: the distance stays a quarter circle.
  EXPECT_DOUBLE_EQ(M_PI_2, S2LatLngPoint(0, 0).HaversineDistance(S2LatLngPoint(M_PI_2, 1)).radians());
  EXPECT_EQ("28.647890,57.295780", S2LatLngPoint(0.5, 1).DegreesText());
  // The old content must be replaced, not appended to.
  std::string text = "old";
  S2LatLngPoint(0.5, 1).DegreesTextInto(&text);
  EXPECT_EQ("28.647890,57.295780", text);
  std::ostringstream out;
  out << S2LatLngPoint(M_PI_2, -M_PI);
  EXPECT_EQ("[90.0000000, -180.0000000]", out.str());
}

TEST(StringPrintfTest, LongTextsAreWhole) {
  for (size_t length : {0, 1, 1023, 1024, 1025, 70000}) {
    const std::string filler(length, 'x');
    EXPECT_EQ(filler, StringPrintf("%s", filler.c_str()));
    // Three characters longer than the filler, so 1023 here gives a text of 1026.
    EXPECT_EQ("<" + filler + ">7", StringPrintf("<%s>%d", filler.c_str(), 7));
  }
}

}  // namespace s2latlng_test
}  // namespace
}  // namespace geo
