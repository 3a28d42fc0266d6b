// Latitude-longitude rectangles: tests, set operations, distances, the exact cell test, bounds and the byte record.

#include "geo/kernel/s2latlngrect.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/s2cap.hpp"
#include "geo/kernel/s2cell.hpp"
#include "geo/kernel/s2edgeutil.hpp"
#include "geo/kernel/util/coding/coder.hpp"

namespace geo {
namespace {

// Widened clips to this range so that a margin can't carry a latitude past a pole.
const S2RealInterval kFullLat(-M_PI_2, M_PI_2);

S2Point UnitPoint(double lat, double lng) { return S2LatLngPoint(lat, lng).ToUnitPoint(); }

// The normal of the meridian plane at the longitude, pointing east.
S2Point MeridianNormal(double lng) { return S2LatLngPoint(0, lng - M_PI_2).Canonical().ToUnitPoint(); }

bool CrossesMeridianArc(const S2Point &a, const S2Point &b, const S2RealInterval &lat, double lng) {
  // Touching an end of the arc doesn't count as a crossing. MeetsCellExactly tests vertices and
  // corners for containment before it comes here.
  return EdgesCrossStrictly(a, b, UnitPoint(lat.lo(), lng), UnitPoint(lat.hi(), lng));
}

// Whether edge AB crosses the arc of constant latitude over the longitudes.
bool CrossesLatitudeArc(const S2Point &a, const S2Point &b, double lat, const S2ArcInterval &lng) {
  // The normal is turned to the northern side so that x below has a height of at least 0, which
  // the comparison with sin_lat relies on.
  S2Point z = StableCrossProduct(a, b).Normalized();
  if (z.z() < 0) {
    z = -z;
  }
  // x is where the edge's great circle reaches its highest latitude.
  const S2Point y = StableCrossProduct(z, S2Point(0, 0, 1)).Normalized();
  const S2Point x = y.CrossProd(z);
  const double sin_lat = std::sin(lat);
  // The great circle doesn't rise above this parallel, or merely touches it. Leaving here also
  // keeps the divisor x.z() from being 0 and cos_theta strictly between -1 and 1.
  if (std::fabs(sin_lat) >= x.z()) {
    return false;
  }
  // y is horizontal, so a point at angle theta from x has height x.z() * cos(theta). A circle that
  // peaks at 60 degrees meets the 30 degree parallel where the cosine is 0.5 / 0.866 = 0.577,
  // about 54.7 degrees to either side of x.
  const double cos_theta = sin_lat / x.z();
  const double sin_theta = std::sqrt(1 - cos_theta * cos_theta);
  const double theta = std::atan2(sin_theta, cos_theta);
  const S2ArcInterval edge_range =
      S2ArcInterval::SpanOfPair(std::atan2(a.DotProd(y), a.DotProd(x)), std::atan2(b.DotProd(y), b.DotProd(x)));
  // The circle meets the parallel at theta and at -theta. Either point counts only if it lies on
  // the edge and its longitude is within the arc, so both have to be tried.
  if (edge_range.ContainsAngle(theta)) {
    const S2Point i = x * cos_theta + y * sin_theta;
    if (lng.ContainsAngle(std::atan2(i.y(), i.x()))) {
      return true;
    }
  }
  if (edge_range.ContainsAngle(-theta)) {
    const S2Point i = x * cos_theta - y * sin_theta;
    if (lng.ContainsAngle(std::atan2(i.y(), i.x()))) {
      return true;
    }
  }
  return false;
}

// A point of the plane that bisects the meridian arc b at the longitude (the plane of points equally far from the
// arc's two ends).
S2Point MeridianBisectorPoint(const S2RealInterval &b, double lng) {
  lng = std::fabs(lng);
  const double center = b.Center();
  // This is the arc's centre moved 90 degrees south, the normal of the bisecting plane. A centre
  // at 30 gives latitude -60 on the same meridian; one at -30 passes the pole and gives -60 on the
  // opposite meridian. Because the latitude is never positive, the cross product below comes out
  // on the side of longitude 0.
  const S2Point ortho =
      center >= 0 ? UnitPoint(std::fabs(center) - M_PI_2, lng) : UnitPoint(std::fabs(center) - M_PI_2, lng - M_PI);
  return StableCrossProduct(S2Point(0, -1, 0), ortho);
}

// The largest distance from b to an interior point of the meridian arc at longitude 0 over a_lat, or -1.
double FarthestInteriorDistance(const S2RealInterval &a_lat, const S2Point &b) {
  // The farthest point of the meridian circle is the projection of -b on its plane. With b.x() >=
  // 0 that point isn't on the half at longitude 0, so no interior maximum exists.
  if (a_lat.IsEmpty() || b.x() >= 0) {
    return -1;
  }
  const S2Point q = S2Point(-b.x(), 0, -b.z()).Normalized();
  return a_lat.InteriorContains(S2LatLngPoint::LatitudeOf(q)) ? AngleBetween(b, q) : -1;
}

// The directed Hausdorff distance from the meridian arc a at longitude 0 to b at longitude lng_diff.
double HausdorffForLatitudes(double lng_diff, const S2RealInterval &a, const S2RealInterval &b) {
  if (lng_diff == 0) {
    if (a.IsEmpty()) {
      return 0;
    }
    if (b.IsEmpty()) {
      return HUGE_VAL;
    }
    // On one meridian the distance is a difference of latitudes: for a = [0, 40] and b = [20, 30]
    // degrees the overhangs are 10 and 20, so the result is 20.
    return std::max(0.0, std::max(a.hi() - b.hi(), b.lo() - a.lo()));
  }
  const S2Point b_lo = UnitPoint(b.lo(), lng_diff);
  const S2Point b_hi = UnitPoint(b.hi(), lng_diff);
  const S2Point b_normal = UnitPoint(0, lng_diff - M_PI_2);
  const S2Point a_lo = UnitPoint(a.lo(), 0);
  const S2Point a_hi = UnitPoint(a.hi(), 0);
  double best = std::max(DistanceToEdgeWithNormal(a_lo, b_lo, b_hi, b_normal).radians(),
                         DistanceToEdgeWithNormal(a_hi, b_lo, b_hi, b_normal).radians());
  if (lng_diff <= M_PI_2) {
    // Along the equator the arcs are lng_diff apart, which can exceed the distance from both ends
    // of a.
    if (a.Contains(0) && b.Contains(0)) {
      best = std::max(best, lng_diff);
    }
    return best;
  }
  // Past 90 degrees the maximum can lie inside a. The bisector point splits a into a southern part
  // nearer to b_lo and a northern part nearer to b_hi, and each part is measured against its own
  // end.
  const S2Point q = MeridianBisectorPoint(b, lng_diff);
  const double q_lat = S2LatLngPoint::LatitudeOf(q);
  if (a.Contains(q_lat)) {
    best = std::max(best, AngleBetween(q, b_lo));
  }
  if (q_lat > a.lo()) {
    best = std::max(best, FarthestInteriorDistance(S2RealInterval(a.lo(), std::min(q_lat, a.hi())), b_lo));
  }
  if (q_lat < a.hi()) {
    best = std::max(best, FarthestInteriorDistance(S2RealInterval(std::max(a.lo(), q_lat), a.hi()), b_hi));
  }
  return best;
}

}  // namespace

S2LatLngRect S2LatLngRect::FullLatLngRect() { return S2LatLngRect(kFullLat, S2ArcInterval::FullArc()); }

S2LatLngRect S2LatLngRect::RectOfPoint(const S2LatLngPoint &p) {
  return S2LatLngRect(S2RealInterval(p.lat(), p.lat()), S2ArcInterval::FromEnds(p.lng(), p.lng()));
}

S2LatLngRect S2LatLngRect::RectOfTwoPoints(const S2LatLngPoint &p1, const S2LatLngPoint &p2) {
  return S2LatLngRect(S2RealInterval(std::min(p1.lat(), p2.lat()), std::max(p1.lat(), p2.lat())),
                      S2ArcInterval::SpanOfPair(p1.lng(), p2.lng()));
}

S2LatLngRect S2LatLngRect::RectAroundCenter(const S2LatLngPoint &center, const S2LatLngPoint &size) {
  // size is the full extent, half to each side: centre (20, 50) with size (10, 20) spans latitudes
  // 15 to 25 and longitudes 40 to 60.
  return RectOfPoint(center).Widened(size.Scaled(0.5));
}

bool S2LatLngRect::IsFullRect() const { return lat_.lo() == -M_PI_2 && lat_.hi() == M_PI_2 && lng_.IsFullArc(); }

bool S2LatLngRect::IsValidRect() const {
  // A longitude end of -pi is accepted only in the full arc [-pi, pi] and the empty arc [pi, -pi];
  // elsewhere that meridian must be written as pi. Latitude and longitude must also be empty
  // together.
  return std::fabs(lat_.lo()) <= M_PI_2 && std::fabs(lat_.hi()) <= M_PI_2 && std::fabs(lng_.lo()) <= M_PI &&
         std::fabs(lng_.hi()) <= M_PI && (lng_.lo() != -M_PI || lng_.hi() == M_PI) &&
         (lng_.hi() != -M_PI || lng_.lo() == M_PI) && lng_.IsEmptyArc() == lat_.IsEmpty();
}

S2LatLngPoint S2LatLngRect::Corner(int k) const {
  const double lat = (k >> 1) == 0 ? lat_.lo() : lat_.hi();
  // The exclusive or makes k = 0 to 3 walk round the rectangle: low-low, low-high, high-high,
  // high-low in latitude and longitude. Neighbouring k thus share a side.
  const double lng = ((k & 1) ^ (k >> 1)) == 0 ? lng_.lo() : lng_.hi();
  return S2LatLngPoint(lat, lng);
}

double S2LatLngRect::SurfaceArea() const {
  if (IsEmptyRect()) {
    return 0;
  }
  // The area between two parallels on the unit sphere grows with the difference of their sines:
  // the northern hemisphere gives 2 pi * (1 - 0).
  return lng_.ArcLength() * std::fabs(std::sin(lat_.hi()) - std::sin(lat_.lo()));
}

bool S2LatLngRect::ContainsLatLngPoint(const S2LatLngPoint &p) const {
  return lat_.Contains(p.lat()) && lng_.ContainsAngle(p.lng());
}

bool S2LatLngRect::InteriorContainsLatLngPoint(const S2LatLngPoint &p) const {
  return lat_.InteriorContains(p.lat()) && lng_.InteriorContainsAngle(p.lng());
}

bool S2LatLngRect::InteriorContainsUnitPoint(const S2Point &p) const {
  return InteriorContainsLatLngPoint(S2LatLngPoint::FromUnitVector(p));
}

bool S2LatLngRect::ContainsRect(const S2LatLngRect &o) const {
  return lat_.ContainsInterval(o.lat_) && lng_.ContainsArc(o.lng_);
}

bool S2LatLngRect::InteriorContainsRect(const S2LatLngRect &o) const {
  return lat_.InteriorContainsInterval(o.lat_) && lng_.InteriorContainsArc(o.lng_);
}

bool S2LatLngRect::IntersectsRect(const S2LatLngRect &o) const {
  return lat_.Intersects(o.lat_) && lng_.IntersectsArc(o.lng_);
}

bool S2LatLngRect::InteriorIntersectsRect(const S2LatLngRect &o) const {
  return lat_.InteriorIntersects(o.lat_) && lng_.InteriorIntersectsArc(o.lng_);
}

bool S2LatLngRect::MeetsCellExactly(const S2Cell &cell) const {
  if (IsEmptyRect()) {
    return false;
  }
  // Cheap acceptance and rejection first.
  if (HoldsPoint(cell.CenterUnnormalised()) || cell.ContainsUnitPoint(CenterLatLng().ToUnitPoint())) {
    return true;
  }
  // Bounding rectangles that don't meet rule out a meeting, but ones that do prove nothing, so the
  // tests below follow.
  if (!IntersectsRect(cell.CoveringRect())) {
    return false;
  }
  S2Point vertices[4];
  S2LatLngPoint vertex_lls[4];
  for (int k = 0; k < 4; ++k) {
    vertices[k] = cell.Vertex(k);
    vertex_lls[k] = S2LatLngPoint::FromUnitVector(vertices[k]);
    if (ContainsLatLngPoint(vertex_lls[k]) || cell.ContainsUnitPoint(Corner(k).ToUnitPoint())) {
      return true;
    }
  }
  // No vertex of either inside the other: they meet only if their edges cross.
  for (int k = 0; k < 4; ++k) {
    // The mask wraps vertex 3 back to vertex 0, closing the cell's outline.
    const int next = (k + 1) & 3;
    const S2ArcInterval edge_lng = S2ArcInterval::SpanOfPair(vertex_lls[k].lng(), vertex_lls[next].lng());
    if (!lng_.IntersectsArc(edge_lng)) {
      continue;
    }
    const S2Point &a = vertices[k];
    const S2Point &b = vertices[next];
    // The longitude check is a cheap filter before the cross products of the meridian test.
    if (edge_lng.ContainsAngle(lng_.lo()) && CrossesMeridianArc(a, b, lat_, lng_.lo())) {
      return true;
    }
    if (edge_lng.ContainsAngle(lng_.hi()) && CrossesMeridianArc(a, b, lat_, lng_.hi())) {
      return true;
    }
    // Parallels other than the equator aren't great circles, so the edge-to-edge test used for the
    // meridian sides can't serve here.
    if (CrossesLatitudeArc(a, b, lat_.lo(), lng_) || CrossesLatitudeArc(a, b, lat_.hi(), lng_)) {
      return true;
    }
  }
  return false;
}

S2LatLngRect S2LatLngRect::UnionWith(const S2LatLngRect &o) const {
  return S2LatLngRect(lat_.Union(o.lat_), lng_.UnionWith(o.lng_));
}

S2LatLngRect S2LatLngRect::IntersectionWith(const S2LatLngRect &o) const {
  const S2RealInterval lat = lat_.Intersection(o.lat_);
  const S2ArcInterval lng = lng_.IntersectionWith(o.lng_);
  // Both parts must be empty together. Overlap in latitude alone would otherwise leave a rectangle
  // that IsValidRect rejects.
  if (lat.IsEmpty() || lng.IsEmptyArc()) {
    return EmptyLatLngRect();
  }
  return S2LatLngRect(lat, lng);
}

S2LatLngRect S2LatLngRect::Widened(const S2LatLngPoint &margin) const {
  const S2RealInterval lat = lat_.Widened(margin.lat()).Intersection(kFullLat);
  // An empty latitude range is passed through as it is, so a margin can't make it hold points.
  return S2LatLngRect(lat_.IsEmpty() ? lat_ : lat, lng_.Widened(margin.lng()));
}

S2LatLngRect S2LatLngRect::WidenedByCap(S2Angle angle) const {
  // Height depends only on the angle, so any unit centre will do, and one value serves all four
  // corner caps.
  const double height = S2Cap::CapWithAngle(S2Point(1, 0, 0), angle.radians()).HeightOf();
  S2LatLngRect r = *this;
  for (int k = 0; k < 4; ++k) {
    r = r.UnionWith(S2Cap::CapWithHeight(Corner(k).ToUnitPoint(), height).CoveringRect());
  }
  return r;
}

void S2LatLngRect::ExtendToLatLng(const S2LatLngPoint &p) {
  lat_.AddPoint(p.lat());
  lng_.ExtendToAngle(p.lng());
}

bool S2LatLngRect::NearlyEquals(const S2LatLngRect &o, double max_error) const {
  return lat_.NearlyEquals(o.lat_, max_error) && lng_.NearlyEquals(o.lng_, max_error);
}

S2Angle S2LatLngRect::DistanceToLatLng(const S2LatLngPoint &p) const {
  if (lng_.ContainsAngle(p.lng())) {
    // Within the longitude range the shortest way runs along the meridian: latitude 25 against the
    // range [10, 20] gives 5 degrees, and a latitude inside gives 0.
    return S2Angle(std::max(0.0, std::max(lat_.lo() - p.lat(), p.lat() - lat_.hi())));
  }
  // The nearer meridian side.
  const S2ArcInterval half = S2ArcInterval::FromEnds(lng_.hi(), lng_.OppositeMidpoint());
  // The half arc runs from the high side to the middle of the gap outside the rectangle, so a
  // longitude in it is nearer to the high side, and one beyond it nearer to the low side.
  const double side = half.ContainsAngle(p.lng()) ? lng_.hi() : lng_.lo();
  return DistanceToEdgeWithNormal(p.ToUnitPoint(), UnitPoint(lat_.lo(), side), UnitPoint(lat_.hi(), side),
                                  MeridianNormal(side));
}

S2Angle S2LatLngRect::DistanceToRect(const S2LatLngRect &o) const {
  if (lng_.IntersectsArc(o.lng_)) {
    if (lat_.Intersects(o.lat_)) {
      return S2Angle(0);
    }
    // With shared longitudes the gap in latitude is the distance, and the order of the two ranges
    // decides which ends face each other.
    return S2Angle(o.lat_.hi() < lat_.lo() ? lat_.lo() - o.lat_.hi() : o.lat_.lo() - lat_.hi());
  }
  // The facing meridian sides.
  const S2ArcInterval span1 = S2ArcInterval::SpanOfPair(lng_.lo(), o.lng_.hi());
  const S2ArcInterval span2 = S2ArcInterval::SpanOfPair(lng_.hi(), o.lng_.lo());
  double side_a, side_b;
  // The rectangles have two gaps in longitude between them; the narrower one tells which sides
  // face each other.
  if (span2.ArcLength() > span1.ArcLength()) {
    side_a = lng_.lo();
    side_b = o.lng_.hi();
  } else {
    side_a = lng_.hi();
    side_b = o.lng_.lo();
  }
  const S2Point a_lo = UnitPoint(lat_.lo(), side_a), a_hi = UnitPoint(lat_.hi(), side_a);
  const S2Point a_normal = MeridianNormal(side_a);
  const S2Point b_lo = UnitPoint(o.lat_.lo(), side_b), b_hi = UnitPoint(o.lat_.hi(), side_b);
  const S2Point b_normal = MeridianNormal(side_b);
  // Two meridian arcs that don't cross are closest at an end of one of them, so the four distances
  // from an end to the other arc are enough.
  return S2Angle(std::min(std::min(DistanceToEdgeWithNormal(b_hi, a_lo, a_hi, a_normal).radians(),
                                   DistanceToEdgeWithNormal(b_lo, a_lo, a_hi, a_normal).radians()),
                          std::min(DistanceToEdgeWithNormal(a_hi, b_lo, b_hi, b_normal).radians(),
                                   DistanceToEdgeWithNormal(a_lo, b_lo, b_hi, b_normal).radians())));
}

S2Angle S2LatLngRect::DirectedHausdorffTo(const S2LatLngRect &o) const {
  if (IsEmptyRect()) {
    return S2Angle(0);
  }
  // Tested after this rectangle's own emptiness, so two empty rectangles are 0 apart, while a
  // non-empty one is pi, the largest distance on the sphere, from an empty one.
  if (o.IsEmptyRect()) {
    return S2Angle(M_PI);
  }
  // Each rectangle has the same latitude range at all its longitudes, so the problem shrinks to
  // two meridian arcs separated by the directed distance of the longitude arcs.
  return S2Angle(HausdorffForLatitudes(lng_.DirectedHausdorffTo(o.lng_), lat_, o.lat_));
}

S2Angle S2LatLngRect::HausdorffDistanceTo(const S2LatLngRect &o) const {
  return S2Angle(std::max(o.DirectedHausdorffTo(*this).radians(), DirectedHausdorffTo(o).radians()));
}

S2Cap S2LatLngRect::CoveringCap() const {
  if (IsEmptyRect()) {
    return S2Cap::Empty();
  }
  // The cap around the nearer pole, and the cap around the centre through the corners; the smaller wins.
  double pole_z, pole_angle;
  // The sign of the middle latitude picks the pole, and the cap must reach the far parallel:
  // latitudes 60 to 80 need 30 degrees around the north pole.
  if (lat_.lo() + lat_.hi() < 0) {
    pole_z = -1;
    pole_angle = M_PI_2 + lat_.hi();
  } else {
    pole_z = 1;
    pole_angle = M_PI_2 - lat_.lo();
  }
  const S2Cap polar_cap = S2Cap::CapWithAngle(S2Point(0, 0, pole_z), pole_angle);
  const double span = lng_.hi() - lng_.lo();
  // The corners bound the rectangle only up to a width of 180 degrees. From 170 to -170 the span
  // is -340 and its remainder 20, which passes; a width of 200 leaves -160 and fails. The second
  // condition excludes the full circle, whose remainder is 0.
  if (std::remainder(span, 2 * M_PI) >= 0 && span < 2 * M_PI) {
    S2Cap corner_cap = S2Cap::CapWithAngle(CenterLatLng().ToUnitPoint(), 0);
    for (int k = 0; k < 4; ++k) {
      corner_cap.ExtendToPoint(Corner(k).ToUnitPoint());
    }
    if (corner_cap.HeightOf() < polar_cap.HeightOf()) {
      return corner_cap;
    }
  }
  return polar_cap;
}

// The cell's bounding rectangle stands in for the cell, so false may also come back for a cell
// that does fit.
bool S2LatLngRect::HoldsWholeCell(const S2Cell &cell) const { return ContainsRect(cell.CoveringRect()); }

// May be true for a cell that only comes close; MeetsCellExactly gives the precise answer at a
// higher cost.
bool S2LatLngRect::CouldIntersectCell(const S2Cell &cell) const { return IntersectsRect(cell.CoveringRect()); }

void S2LatLngRect::EncodeTo(Encoder *encoder) const {
  // One leading byte and four doubles take 33 bytes, which fit in the 40 reserved. DecodeFrom
  // reads the fields in this same order, so the two must change together.
  encoder->Ensure(40);
  encoder->put8(1);
  encoder->putdouble(lat_.lo());
  encoder->putdouble(lat_.hi());
  encoder->putdouble(lng_.lo());
  encoder->putdouble(lng_.hi());
}

bool S2LatLngRect::DecodeFrom(Decoder *decoder) {
  // The length is checked before anything is read, so a short record leaves both the decoder and
  // the rectangle unchanged.
  if (decoder->avail() < kEncodedSize) {
    return false;
  }
  if (decoder->get8() > 1) {
    return false;
  }
  // Each value is read in a statement of its own because C++ doesn't fix the order in which
  // function arguments are evaluated; reading inside the constructor call could swap the ends.
  const double lat_lo = decoder->getdouble();
  const double lat_hi = decoder->getdouble();
  lat_ = S2RealInterval(lat_lo, lat_hi);
  const double lng_lo = decoder->getdouble();
  const double lng_hi = decoder->getdouble();
  lng_ = S2ArcInterval::FromEnds(lng_lo, lng_hi);
  return true;
}

std::ostream &operator<<(std::ostream &out, const S2LatLngRect &rect) {
  return out << "[Lo" << S2LatLngPoint(rect.lat().lo(), rect.lng().lo()) << ", Hi"
             << S2LatLngPoint(rect.lat().hi(), rect.lng().hi()) << "]";
}

void S2RectAccumulator::AddVertex(const S2Point &b) {
  const S2LatLngPoint b_ll = S2LatLngPoint::FromUnitVector(b);
  // An empty bound marks the first vertex, which has no edge yet. Later calls add the edge from
  // the previous vertex, so a closed loop needs its first vertex passed again at the end.
  if (bound_.IsEmptyRect()) {
    bound_.ExtendToLatLng(b_ll);
  } else {
    bound_ = bound_.UnionWith(S2LatLngRect::RectOfTwoPoints(prev_ll_, b_ll));
    // The edge's extreme latitude, when it lies inside the edge.
    const S2Point n = StableCrossProduct(prev_, b);
    // m is perpendicular to the circle's highest and lowest points, so its dot product changes
    // sign there. Opposite signs at the two ends mean that the edge passes one of these points and
    // rises or dips beyond both vertices.
    const S2Point m = n.CrossProd(S2Point(0, 0, 1));
    const double m_a = m.DotProd(prev_);
    const double m_b = m.DotProd(b);
    if (m_a * m_b < 0) {
      // The circle's highest latitude equals the tilt of its normal from the polar axis: a normal
      // leaning by 30 degrees gives 30. The absolute value makes the direction of the edge
      // irrelevant.
      const double max_lat = std::acos(std::fabs(n[2] / n.Norm()));
      S2RealInterval lat = bound_.lat();
      // A negative m_a means that the edge goes through the northern extreme, otherwise through
      // the southern one, so only one end of the range moves.
      if (m_a < 0) {
        lat.set_hi(std::max(lat.hi(), max_lat));
      } else {
        lat.set_lo(std::min(lat.lo(), -max_lat));
      }
      // Over a pole: every longitude.
      const S2ArcInterval lng = max_lat >= 1.5707963267948954 ? S2ArcInterval::FullArc() : bound_.lng();
      bound_ = S2LatLngRect(lat, lng);
    }
  }
  // Updated last, since the edge above still needs the old vertex. Vector and angles are stored
  // together and must describe the same point.
  prev_ = b;
  prev_ll_ = b_ll;
}

}  // namespace geo
