#pragma once
// `S2ArcInterval`: a closed interval of angles on the circle, the set met going counter-clockwise from lo to hi,
// both in [-pi, pi]. Full is [-pi, pi], empty [pi, -pi]; lo > hi wraps through +-pi. -pi stands as lo only in the
// full interval and as hi only in the empty one.

#include <cmath>
#include <ostream>

namespace geo {

class S2ArcInterval {
 public:
  // The empty interval.
  S2ArcInterval() : lo_(M_PI), hi_(-M_PI) {}

  static S2ArcInterval EmptyArc() { return S2ArcInterval(); }
  static S2ArcInterval FullArc() { return Raw(-M_PI, M_PI); }
  // [lo, hi] with -pi replaced by pi where it cannot stand.
  static S2ArcInterval FromEnds(double lo, double hi);
  static S2ArcInterval SingleAngle(double p);
  // The shorter interval holding both angles.
  static S2ArcInterval SpanOfPair(double p1, double p2);

  double lo() const { return lo_; }
  double hi() const { return hi_; }
  bool IsEmptyArc() const { return lo_ - hi_ == 2 * M_PI; }
  bool IsFullArc() const { return hi_ - lo_ == 2 * M_PI; }
  bool IsWrapped() const { return lo_ > hi_; }

  double Midpoint() const;
  // The length, -1 for the empty interval.
  double ArcLength() const;
  S2ArcInterval Opposite() const;
  double OppositeMidpoint() const;

  bool ContainsAngle(double p) const;
  bool ContainsAngleNoFold(double p) const;
  bool InteriorContainsAngle(double p) const;
  bool ContainsArc(const S2ArcInterval &y) const;
  bool InteriorContainsArc(const S2ArcInterval &y) const;
  bool IntersectsArc(const S2ArcInterval &y) const;
  bool InteriorIntersectsArc(const S2ArcInterval &y) const;

  void ExtendToAngle(double p);
  S2ArcInterval Widened(double radius) const;
  S2ArcInterval UnionWith(const S2ArcInterval &y) const;
  S2ArcInterval IntersectionWith(const S2ArcInterval &y) const;
  bool NearlyEquals(const S2ArcInterval &y, double max_error) const;
  // The largest distance from a point of this interval to y.
  double DirectedHausdorffTo(const S2ArcInterval &y) const;

  // The counter-clockwise distance from a to b, in [0, 2 pi).
  static double CcwDistance(double a, double b);

  friend bool operator==(const S2ArcInterval &a, const S2ArcInterval &b) { return a.lo_ == b.lo_ && a.hi_ == b.hi_; }

 private:
  static S2ArcInterval Raw(double lo, double hi) {
    S2ArcInterval i;
    i.lo_ = lo;
    i.hi_ = hi;
    return i;
  }

  double lo_;
  double hi_;
};

std::ostream &operator<<(std::ostream &out, const S2ArcInterval &i);

}  // namespace geo
