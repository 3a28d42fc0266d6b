// The arc interval's tests, growth and set operations.

#include "geo/kernel/s1interval.hpp"

#include <algorithm>

namespace geo {

S2ArcInterval S2ArcInterval::FromEnds(double lo, double hi) {
  // Both tests read the values passed in: (-pi, -pi) becomes the single angle pi.
  const double new_lo = (lo == -M_PI && hi != M_PI) ? M_PI : lo;
  const double new_hi = (hi == -M_PI && lo != M_PI) ? M_PI : hi;
  return Raw(new_lo, new_hi);
}

S2ArcInterval S2ArcInterval::SingleAngle(double p) {
  if (p == -M_PI) {
    p = M_PI;
  }
  return Raw(p, p);
}

// Goes from p1 to p2 if that is at most half a turn, otherwise from p2 to p1. Both 3, -3 and -3, 3
// give [3, -3], which wraps through pi and is about 0.28 long.
S2ArcInterval S2ArcInterval::SpanOfPair(double p1, double p2) {
  if (p1 == -M_PI) {
    p1 = M_PI;
  }
  if (p2 == -M_PI) {
    p2 = M_PI;
  }
  return CcwDistance(p1, p2) <= M_PI ? Raw(p1, p2) : Raw(p2, p1);
}

double S2ArcInterval::CcwDistance(double a, double b) {
  const double d = b - a;
  // Each end is shifted by pi before subtracting, instead of adding 2 pi to d: for a just below pi
  // and b just above -pi both brackets are tiny, and a small distance isn't lost in rounding.
  return d >= 0 ? d : (b + M_PI) - (a - M_PI);
}

double S2ArcInterval::Midpoint() const {
  const double c = 0.5 * (lo_ + hi_);
  if (!IsWrapped()) {
    return c;
  }
  // For a wrapped interval the plain average falls on the opposite side of the circle, so it is
  // moved by half a turn: [3, -3] averages 0 and its midpoint is pi.
  return c <= 0 ? c + M_PI : c - M_PI;
}

double S2ArcInterval::ArcLength() const {
  double length = hi_ - lo_;
  if (length >= 0) {
    return length;
  }
  length += 2 * M_PI;
  // The empty interval comes to exactly 0 here and gets -1, which keeps it apart from a single
  // angle, whose length 0 was returned above.
  return length > 0 ? length : -1;
}

// The complement with both ends kept. Swapping the ends also turns full into empty and back; a
// single angle needs its own case, since swapping would return the same angle.
S2ArcInterval S2ArcInterval::Opposite() const { return lo_ == hi_ ? FullArc() : Raw(hi_, lo_); }

double S2ArcInterval::OppositeMidpoint() const {
  if (lo_ == hi_) {
    return hi_ <= 0 ? hi_ + M_PI : hi_ - M_PI;
  }
  return Raw(hi_, lo_).Midpoint();
}

bool S2ArcInterval::ContainsAngle(double p) const { return ContainsAngleNoFold(p == -M_PI ? M_PI : p); }

// The caller must have turned -pi into pi already. The empty interval is stored as wrapped [pi,
// -pi], so without the last test it would claim to hold pi.
bool S2ArcInterval::ContainsAngleNoFold(double p) const {
  if (IsWrapped()) {
    return (p >= lo_ || p <= hi_) && !IsEmptyArc();
  }
  return p >= lo_ && p <= hi_;
}

bool S2ArcInterval::InteriorContainsAngle(double p) const {
  if (p == -M_PI) {
    p = M_PI;
  }
  if (IsWrapped()) {
    return p > lo_ || p < hi_;
  }
  return (p > lo_ && p < hi_) || IsFullArc();
}

bool S2ArcInterval::ContainsArc(const S2ArcInterval &y) const {
  if (IsWrapped()) {
    if (y.IsWrapped()) {
      return y.lo_ >= lo_ && y.hi_ <= hi_;
    }
    // An unwrapped y can't cross pi, so it has to fit wholly on one side: [2, -2] holds [2.5, 3]
    // through its lo, but not [1, 2.5].
    return (y.lo_ >= lo_ || y.hi_ <= hi_) && !IsEmptyArc();
  }
  if (y.IsWrapped()) {
    return IsFullArc() || y.IsEmptyArc();
  }
  return y.lo_ >= lo_ && y.hi_ <= hi_;
}

bool S2ArcInterval::InteriorContainsArc(const S2ArcInterval &y) const {
  if (IsWrapped()) {
    if (!y.IsWrapped()) {
      return y.lo_ > lo_ || y.hi_ < hi_;
    }
    return (y.lo_ > lo_ && y.hi_ < hi_) || y.IsEmptyArc();
  }
  if (y.IsWrapped()) {
    return IsFullArc() || y.IsEmptyArc();
  }
  return (y.lo_ > lo_ && y.hi_ < hi_) || IsFullArc();
}

bool S2ArcInterval::IntersectsArc(const S2ArcInterval &y) const {
  if (IsEmptyArc() || y.IsEmptyArc()) {
    return false;
  }
  if (IsWrapped()) {
    // Two wrapped intervals both hold pi, so they meet without further tests.
    return y.IsWrapped() || y.lo_ <= hi_ || y.hi_ >= lo_;
  }
  if (y.IsWrapped()) {
    return y.lo_ <= hi_ || y.hi_ >= lo_;
  }
  return y.lo_ <= hi_ && y.hi_ >= lo_;
}

bool S2ArcInterval::InteriorIntersectsArc(const S2ArcInterval &y) const {
  // A single angle has no interior.
  if (IsEmptyArc() || y.IsEmptyArc() || lo_ == hi_) {
    return false;
  }
  if (IsWrapped()) {
    return y.IsWrapped() || y.lo_ < hi_ || y.hi_ > lo_;
  }
  if (y.IsWrapped()) {
    return y.lo_ < hi_ || y.hi_ > lo_;
  }
  return (y.lo_ < hi_ && y.hi_ > lo_) || IsFullArc();
}

void S2ArcInterval::ExtendToAngle(double p) {
  if (p == -M_PI) {
    p = M_PI;
  }
  if (ContainsAngleNoFold(p)) {
    return;
  }
  if (IsEmptyArc()) {
    lo_ = hi_ = p;
    return;
  }
  // Towards the nearer end; a tie moves hi.
  const double dlo = CcwDistance(p, lo_);
  const double dhi = CcwDistance(hi_, p);
  if (dlo < dhi) {
    lo_ = p;
  } else {
    hi_ = p;
  }
}

S2ArcInterval S2ArcInterval::Widened(double radius) const {
  if (IsEmptyArc()) {
    return *this;
  }
  // The largest double below 2 pi: an interval that long is full.
  if (ArcLength() + 2 * radius >= 6.283185307179585) {
    return FullArc();
  }
  // The remainder brings ends that passed pi back into range: [3, 3] widened by 0.5 becomes about
  // [2.5, -2.78], a wrapped interval.
  S2ArcInterval result = FromEnds(std::remainder(lo_ - radius, 2 * M_PI), std::remainder(hi_ + radius, 2 * M_PI));
  if (result.lo_ <= -M_PI) {
    result.lo_ = M_PI;
  }
  return result;
}

// The tests run on which ends of y lie in this interval. Two overlapping arcs can close the
// circle: [-2, 2] and [1, -1] give the full one, although neither holds the other. An empty y has
// to leave first, because its stored lo of pi could pass for a real end.
S2ArcInterval S2ArcInterval::UnionWith(const S2ArcInterval &y) const {
  if (y.IsEmptyArc()) {
    return *this;
  }
  if (ContainsAngleNoFold(y.lo_)) {
    if (ContainsAngleNoFold(y.hi_)) {
      // Either this holds y, or the two together go all the way round.
      return ContainsArc(y) ? *this : FullArc();
    }
    return Raw(lo_, y.hi_);
  }
  if (ContainsAngleNoFold(y.hi_)) {
    return Raw(y.lo_, hi_);
  }
  if (IsEmptyArc() || y.ContainsAngleNoFold(lo_)) {
    return y;
  }
  // Disjoint: join across the shorter gap.
  const double dlo = CcwDistance(y.hi_, lo_);
  const double dhi = CcwDistance(hi_, y.lo_);
  return dlo < dhi ? Raw(y.lo_, hi_) : Raw(lo_, y.hi_);
}

// The result may be larger than the true intersection, as one interval can't describe two pieces.
// [-2, 2] and [1, -1] share [1, 2] and [-2, -1], yet the result is [-2, 2], which also holds 0.
S2ArcInterval S2ArcInterval::IntersectionWith(const S2ArcInterval &y) const {
  if (y.IsEmptyArc()) {
    return EmptyArc();
  }
  if (ContainsAngleNoFold(y.lo_)) {
    if (ContainsAngleNoFold(y.hi_)) {
      // This holds y, or they overlap in two pieces: the shorter interval covers the intersection.
      return y.ArcLength() < ArcLength() ? y : *this;
    }
    return Raw(y.lo_, hi_);
  }
  if (ContainsAngleNoFold(y.hi_)) {
    return Raw(lo_, y.hi_);
  }
  return y.ContainsAngleNoFold(lo_) ? *this : EmptyArc();
}

bool S2ArcInterval::NearlyEquals(const S2ArcInterval &y, double max_error) const {
  if (IsEmptyArc()) {
    return y.ArcLength() <= max_error;
  }
  if (y.IsEmptyArc()) {
    return ArcLength() <= max_error;
  }
  return std::fabs(std::remainder(y.lo_ - lo_, 2 * M_PI)) + std::fabs(std::remainder(y.hi_ - hi_, 2 * M_PI)) <=
         max_error;
}

double S2ArcInterval::DirectedHausdorffTo(const S2ArcInterval &y) const {
  if (y.ContainsArc(*this)) {
    return 0;
  }
  if (y.IsEmptyArc()) {
    return M_PI;
  }
  // The middle of the gap left by y is the point farthest from y. If this interval misses it, each
  // end counts only on its own half of the gap: from [1, 2] to the single angle 0 the answer is 2,
  // given by hi.
  const double c = y.OppositeMidpoint();
  if (ContainsAngle(c)) {
    return CcwDistance(y.hi_, c);
  }
  // The farthest point is an end of this interval.
  const double hi_hi = FromEnds(y.hi_, c).ContainsAngle(hi_) ? CcwDistance(y.hi_, hi_) : 0;
  const double lo_lo = FromEnds(c, y.lo_).ContainsAngle(lo_) ? CcwDistance(lo_, y.lo_) : 0;
  return std::max(hi_hi, lo_lo);
}

std::ostream &operator<<(std::ostream &out, const S2ArcInterval &i) {
  return out << "[" << i.lo() << ", " << i.hi() << "]";
}

}  // namespace geo
