/*
 * Does endpoint arithmetic on one line of numbers, with no wrapping. The constructor and setters
 * store the ends as given, without ordering them, so the operations themselves deal with lo > hi.
 * Emptiness has many representations, from the default [1, 0] to the crossed ends that
 * Intersection leaves, and equality treats them all as one value.
 */
#pragma once
// `S2RealInterval`: a closed interval of doubles, empty whenever lo > hi (the latitudes of rectangles).

#include <algorithm>
#include <cmath>

namespace geo {

class S2RealInterval {
 public:
  S2RealInterval() : lo_(1), hi_(0) {}
  S2RealInterval(double lo, double hi) : lo_(lo), hi_(hi) {}
  static S2RealInterval Empty() { return S2RealInterval(); }

  double lo() const { return lo_; }
  double hi() const { return hi_; }
  void set_lo(double lo) { lo_ = lo; }
  void set_hi(double hi) { hi_ = hi; }
  bool IsEmpty() const { return lo_ > hi_; }
  double Length() const { return hi_ - lo_; }
  double Center() const { return 0.5 * (lo_ + hi_); }

  bool Contains(double p) const { return p >= lo_ && p <= hi_; }
  bool InteriorContains(double p) const { return p > lo_ && p < hi_; }
  bool ContainsInterval(const S2RealInterval &y) const { return y.IsEmpty() || (y.lo_ >= lo_ && y.hi_ <= hi_); }
  bool InteriorContainsInterval(const S2RealInterval &y) const { return y.IsEmpty() || (y.lo_ > lo_ && y.hi_ < hi_); }
  // The larger lo must lie in both intervals, which also rejects empty ones. Ends that touch
  // count: [0, 2] and [2, 3] intersect, though InteriorIntersects says no.
  bool Intersects(const S2RealInterval &y) const {
    if (lo_ <= y.lo_) {
      return y.lo_ <= hi_ && y.lo_ <= y.hi_;
    }
    return lo_ <= y.hi_ && lo_ <= hi_;
  }
  bool InteriorIntersects(const S2RealInterval &y) const {
    return y.lo_ < hi_ && lo_ < y.hi_ && lo_ < hi_ && y.lo_ <= y.hi_;
  }
  // The gap is covered too: [0, 1] and [3, 4] give [0, 4]. Empty operands return early because
  // their ends mean nothing; [1, 0] would otherwise drag the result down to 1.
  S2RealInterval Union(const S2RealInterval &y) const {
    if (IsEmpty()) {
      return y;
    }
    if (y.IsEmpty()) {
      return *this;
    }
    return S2RealInterval(std::min(lo_, y.lo_), std::max(hi_, y.hi_));
  }
  S2RealInterval Intersection(const S2RealInterval &y) const {
    return S2RealInterval(std::max(lo_, y.lo_), std::min(hi_, y.hi_));
  }
  // An empty interval stays unchanged.
  S2RealInterval Widened(double radius) const { return IsEmpty() ? *this : S2RealInterval(lo_ - radius, hi_ + radius); }
  void AddPoint(double p) {
    if (IsEmpty()) {
      lo_ = hi_ = p;
    } else if (p < lo_) {
      lo_ = p;
    } else if (p > hi_) {
      hi_ = p;
    }
  }
  bool NearlyEquals(const S2RealInterval &y, double max_error) const;

  friend bool operator==(const S2RealInterval &a, const S2RealInterval &b) {
    return (a.lo_ == b.lo_ && a.hi_ == b.hi_) || (a.IsEmpty() && b.IsEmpty());
  }

 private:
  double lo_;
  double hi_;
};

// An empty interval is near one that is short enough, wherever that lies. Otherwise the shifts of
// both ends add up: [0, 1] against [0.5, 1.5] needs max_error of at least 1.
inline bool S2RealInterval::NearlyEquals(const S2RealInterval &y, double max_error) const {
  if (IsEmpty()) {
    return y.Length() <= max_error;
  }
  if (y.IsEmpty()) {
    return Length() <= max_error;
  }
  return std::fabs(y.lo_ - lo_) + std::fabs(y.hi_ - hi_) <= max_error;
}

}  // namespace geo
