#pragma once
// `S2Region`: the interface of every region of the kernel (caps, cells, cell unions, rectangles, loops, polygons,
// polylines, point regions and their combinations): bounds, cell and point tests, and the byte records.

#include "geo/kernel/s2.hpp"

namespace geo {

class Decoder;
class Encoder;
class S2Cap;
class S2Cell;
class S2LatLngRect;

class S2Region {
 public:
  virtual ~S2Region();

  // A new heap object equal to this one, owned by the caller.
  virtual S2Region *NewCopy() const = 0;
  // A cap and a rectangle that contain the region.
  virtual S2Cap CoveringCap() const = 0;
  virtual S2LatLngRect CoveringRect() const = 0;
  // True only if the region contains the whole cell; false only if the two surely do not meet.
  virtual bool HoldsWholeCell(const S2Cell &cell) const = 0;
  virtual bool CouldIntersectCell(const S2Cell &cell) const = 0;
  virtual bool HoldsPoint(const S2Point &p) const = 0;
  virtual void EncodeTo(Encoder *encoder) const = 0;
  // False on a bad record; the region is then unspecified but safe to destroy.
  virtual bool DecodeFrom(Decoder *decoder) = 0;
  // A decode whose result may keep pointing into the decoder's bytes, which then outlive it.
  virtual bool DecodeFromInScope(Decoder *decoder);
};

}  // namespace geo
