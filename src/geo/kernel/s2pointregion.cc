// The region of one point: its bounds, cell test and byte record.

#include "geo/kernel/s2pointregion.hpp"

#include <cmath>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2latlngrect.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {

// Height 0 shrinks the cap to the stored point alone.
S2Cap S2PointRegion::CoveringCap() const { return S2Cap::CapWithHeight(point_, 0); }

S2LatLngRect S2PointRegion::CoveringRect() const {
  const S2LatLngPoint ll = S2LatLngPoint::FromUnitVector(point_);
  // The antimeridian is stored at +pi on both ends.
  const double lng = ll.lng() == -M_PI ? M_PI : ll.lng();
  return S2LatLngRect(S2RealInterval(ll.lat(), ll.lat()), S2ArcInterval::FromEnds(lng, lng));
}

bool S2PointRegion::CouldIntersectCell(const S2Cell &cell) const { return cell.ContainsUnitPoint(point_); }

void S2PointRegion::EncodeTo(Encoder *encoder) const {
  // The record takes 1 + 3 x 8 = 25 bytes, so 30 covers all four writes below.
  if (encoder->avail() < 30) {
    encoder->Ensure(30);
  }
  encoder->put8(1);
  for (int k = 0; k < 3; ++k) {
    encoder->putdouble(point_[k]);
  }
}

bool S2PointRegion::DecodeFrom(Decoder *decoder) {
  // The size test comes first, so the version byte is read only when a whole record is there. A
  // refused record leaves the point unchanged.
  if (decoder->avail() < kEncodedSize || decoder->get8() > 1) {
    return false;
  }
  // x and y get statements of their own because C++ does not fix the order in which arguments are
  // evaluated.
  const double x = decoder->getdouble();
  const double y = decoder->getdouble();
  point_ = S2Point(x, y, decoder->getdouble());
  return true;
}

}  // namespace geo
