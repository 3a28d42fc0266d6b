// The point region: its bounds, exact point test, cell tests and the byte record with every truncation.

#include "geo/kernel/s2pointregion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {
namespace s2pointregion_test {

TEST(S2PointRegionTest, BoundsAndTests) {
  const S2PointRegion west(S2Point(-1, 0, 0));
  const S2LatLngRect rect = west.CoveringRect();
  // The longitude of (-1, 0, 0) is atan2(0, -1), which is +pi, so both ends of the interval are
  // expected at +pi and neither at -pi.
  EXPECT_EQ(M_PI, rect.lng().lo());
  EXPECT_EQ(M_PI, rect.lng().hi());
  EXPECT_EQ(0, rect.lat().lo());
  EXPECT_TRUE(west.CoveringCap().HoldsPoint(S2Point(-1, 0, 0)));
  EXPECT_EQ(0, west.CoveringCap().HeightOf());

  const S2Point p = S2Point(1, 2, 3).Normalized();
  const S2PointRegion region(p);
  S2Point off = p;
  // z is 3/sqrt(14), about 0.80, so stepping towards 1.0 raises it by one last bit. That is enough
  // to fail the test, which therefore allows no tolerance.
  off[2] = std::nextafter(off[2], 1.0);
  EXPECT_TRUE(region.HoldsPoint(p));
  EXPECT_FALSE(region.HoldsPoint(off));
  const S2Cell cell(S2CellId::FromUnitPoint(p).ParentAt(10));
  EXPECT_TRUE(region.CouldIntersectCell(cell));
  // Even the cell around p is not held, since a cell has more points than the region's one.
  EXPECT_FALSE(region.HoldsWholeCell(cell));
  EXPECT_FALSE(region.CouldIntersectCell(S2Cell(S2CellId::FromUnitPoint(-p).ParentAt(10))));
  std::unique_ptr<S2PointRegion> copy(region.NewCopy());
  EXPECT_EQ(p, copy->point());
}

TEST(S2PointRegionTest, Record) {
  Encoder encoder;
  S2PointRegion(S2Point(0, 0, 1)).EncodeTo(&encoder);
  const std::string bytes(encoder.base(), encoder.length());
  // One version byte and three 8-byte doubles: 1 + 3 * 8 = 25.
  ASSERT_EQ(25u, bytes.size());
  std::string expected("\x01", 1);
  for (const double v : {0.0, 0.0, 1.0}) {
    char raw[8];
    memcpy(raw, &v, 8);
    expected.append(raw, 8);
  }
  EXPECT_EQ(expected, bytes);
  struct case_t {
    char version;
    bool accepted;
  };
  for (const case_t c : {case_t{0, true}, case_t{1, true}, case_t{2, false}}) {
    std::string record = bytes;
    record[0] = c.version;
    // Starts at a point other than the recorded one, so the comparison below passes only if
    // decoding replaced it.
    S2PointRegion back(S2Point(1, 0, 0));
    Decoder decoder(record.data(), record.size());
    EXPECT_EQ(c.accepted, back.DecodeFrom(&decoder)) << int{c.version};
    if (c.accepted) {
      EXPECT_EQ(S2Point(0, 0, 1), back.point());
    }
  }
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Copying each prefix of 0 to 24 bytes into its own buffer lets a memory checker notice reads
    // past its end, which would otherwise land in the rest of bytes.
    std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(k));
    Decoder decoder(prefix.data(), prefix.size());
    S2PointRegion back(S2Point(1, 0, 0));
    EXPECT_FALSE(back.DecodeFromInScope(&decoder)) << k;
  }
}

}  // namespace s2pointregion_test
}  // namespace
}  // namespace geo
