#pragma once
// `S2LatLngRect`: a closed latitude interval crossed with a longitude interval that may wrap across the
// antimeridian; the bound of every region. Its byte record: version 1, then lat.lo, lat.hi, lng.lo, lng.hi as
// little-endian doubles (33 bytes). `S2RectAccumulator` bounds a chain of edges.

#include <ostream>

#include "geo/kernel/r1interval.hpp"
#include "geo/kernel/s1angle.hpp"
#include "geo/kernel/s1interval.hpp"
#include "geo/kernel/s2latlng.hpp"
#include "geo/kernel/s2region.hpp"

namespace geo {

class S2Cap;
class S2Cell;

class S2LatLngRect : public S2Region {
 public:
  static constexpr int kEncodedSize = 33;

  // The empty rectangle.
  S2LatLngRect() : lat_(S2RealInterval::Empty()), lng_(S2ArcInterval::EmptyArc()) {}
  S2LatLngRect(const S2RealInterval &lat, const S2ArcInterval &lng) : lat_(lat), lng_(lng) {}
  static S2LatLngRect EmptyLatLngRect() { return S2LatLngRect(); }
  static S2LatLngRect FullLatLngRect();
  static S2LatLngRect RectOfPoint(const S2LatLngPoint &p);
  static S2LatLngRect RectOfTwoPoints(const S2LatLngPoint &p1, const S2LatLngPoint &p2);
  static S2LatLngRect RectAroundCenter(const S2LatLngPoint &center, const S2LatLngPoint &size);

  const S2RealInterval &lat() const { return lat_; }
  const S2ArcInterval &lng() const { return lng_; }
  bool IsEmptyRect() const { return lat_.IsEmpty(); }
  bool IsFullRect() const;
  bool IsValidRect() const;
  // Counter-clockwise from (lat.lo, lng.lo).
  S2LatLngPoint Corner(int k) const;
  S2LatLngPoint CenterLatLng() const { return S2LatLngPoint(lat_.Center(), lng_.Midpoint()); }
  S2LatLngPoint Extent() const { return S2LatLngPoint(lat_.Length(), lng_.ArcLength()); }
  double SurfaceArea() const;

  bool ContainsLatLngPoint(const S2LatLngPoint &p) const;
  bool InteriorContainsLatLngPoint(const S2LatLngPoint &p) const;
  bool InteriorContainsUnitPoint(const S2Point &p) const;
  bool ContainsRect(const S2LatLngRect &o) const;
  bool InteriorContainsRect(const S2LatLngRect &o) const;
  bool IntersectsRect(const S2LatLngRect &o) const;
  bool InteriorIntersectsRect(const S2LatLngRect &o) const;
  // The exact test against a cell, edge by edge.
  bool MeetsCellExactly(const S2Cell &cell) const;

  S2LatLngRect UnionWith(const S2LatLngRect &o) const;
  S2LatLngRect IntersectionWith(const S2LatLngRect &o) const;
  // By non-negative amounts of latitude and longitude; latitudes are clipped to the poles.
  S2LatLngRect Widened(const S2LatLngPoint &margin) const;
  // Every point within the angle of the rectangle.
  S2LatLngRect WidenedByCap(S2Angle angle) const;
  void ExtendToLatLng(const S2LatLngPoint &p);
  void ExtendToPoint(const S2Point &p) { ExtendToLatLng(S2LatLngPoint::FromUnitVector(p)); }
  bool NearlyEquals(const S2LatLngRect &o, double max_error) const;

  S2Angle DistanceToLatLng(const S2LatLngPoint &p) const;
  S2Angle DistanceToRect(const S2LatLngRect &o) const;
  S2Angle DirectedHausdorffTo(const S2LatLngRect &o) const;
  S2Angle HausdorffDistanceTo(const S2LatLngRect &o) const;

  S2LatLngRect *NewCopy() const override { return new S2LatLngRect(*this); }
  S2Cap CoveringCap() const override;
  S2LatLngRect CoveringRect() const override { return *this; }
  bool HoldsWholeCell(const S2Cell &cell) const override;
  bool CouldIntersectCell(const S2Cell &cell) const override;
  bool HoldsPoint(const S2Point &p) const override { return ContainsLatLngPoint(S2LatLngPoint::FromUnitVector(p)); }
  void EncodeTo(Encoder *encoder) const override;
  // False for a version above 1 or fewer than 33 bytes; nothing past the decoder's limit is read.
  bool DecodeFrom(Decoder *decoder) override;

  friend bool operator==(const S2LatLngRect &a, const S2LatLngRect &b) { return a.lat_ == b.lat_ && a.lng_ == b.lng_; }

 private:
  S2RealInterval lat_;
  S2ArcInterval lng_;
};

std::ostream &operator<<(std::ostream &out, const S2LatLngRect &rect);

// The bound of a chain of edges: the vertices are added in order (a loop adds its first vertex again at the end).
class S2RectAccumulator {
 public:
  void AddVertex(const S2Point &b);
  const S2LatLngRect &CurrentBound() const { return bound_; }

 private:
  S2Point prev_;
  S2LatLngPoint prev_ll_;
  S2LatLngRect bound_;
};

}  // namespace geo
