// Edge crossings, measures and wedges.

#include "geo/kernel/s2edgeutil.hpp"

#include <algorithm>
#include <cmath>

#include "geo/kernel/base/logging.hpp"

namespace geo {
namespace {

// OrientationOf(p, q, r) with the normal p x q already at hand.
int OrientationWithNormal(const S2Point &p, const S2Point &q, const S2Point &r, const S2Point &normal) {
  // A determinant whose size is at most this bound could owe its sign to rounding, so it goes to
  // ExactOrientation: 1e-12 gives 1 at once, while 3e-16 is decided the slower way.
  constexpr double kMaxDetError = 8e-16;
  const double det = normal.DotProd(r);
  if (det > kMaxDetError) {
    return 1;
  }
  if (det < -kMaxDetError) {
    return -1;
  }
  return ExactOrientation(p, q, r);
}

}  // namespace

// The normal of AB is computed once here, so placing a further vertex costs one dot product unless
// the result is too close to zero. The 0 in c_turn_ is replaced at once by MoveTo.
S2ChainCrossingTester::S2ChainCrossingTester(const S2Point &a, const S2Point &b, const S2Point &c)
    : a_(&a), b_(&b), ab_normal_(a.CrossProd(b)), c_(&c), c_turn_(0) {
  MoveTo(c);
}

void S2ChainCrossingTester::MoveTo(const S2Point &c) {
  c_ = &c;
  // Holds the orientation of (A, C, B), the negative of (A, B, C). With this sign a crossing shows
  // as equal turns all round, and d_turn == -c_turn_ means that C and D share a side.
  c_turn_ = -OrientationWithNormal(*a_, *b_, c, ab_normal_);
}

int S2ChainCrossingTester::ClassifyCrossing(const S2Point &d) {
  const int d_turn = OrientationWithNormal(*a_, *b_, d, ab_normal_);
  int result;
  // With C and D both left of AB, c_turn_ is -1 and d_turn is 1, so the answer needs no second
  // cross product. The test for non-zero matters because 0 == -0 would otherwise turn two
  // collinear vertices into -1 instead of 0.
  if (d_turn == -c_turn_ && d_turn != 0) {
    result = -1;  // C and D on the same side of AB
  } else if (d_turn == 0 || c_turn_ == 0) {
    result = 0;
  } else {
    // C and D on opposite sides: the crossing is inside AB when A and B lie on opposite sides of CD.
    const S2Point &c = *c_;
    const S2Point cd_normal = c.CrossProd(d);
    const int s = OrientationWithNormal(c, d, *b_, cd_normal);
    // Here d_turn already equals c_turn_. The edges cross only if the triangles (C, B, D) and (D,
    // A, C) turn the same way too; -s is the first of these and t the second.
    if (-s != c_turn_) {
      result = -1;
    } else {
      const int t = OrientationWithNormal(c, d, *a_, cd_normal);
      result = t == c_turn_ ? 1 : -1;
    }
  }
  // The chain advances whatever the result was, and D's turn is kept negated so that the next call
  // need not compute it again. Only the address of d is stored, so the point must still exist at
  // that call.
  c_ = &d;
  c_turn_ = -d_turn;
  return result;
}

bool S2ChainCrossingTester::CrossesIncludingVertices(const S2Point &d) {
  // Bound before ClassifyCrossing moves c_ on to d. Reading c_ afterwards would hand
  // VertexCrossing the edge DD, which it answers with false.
  const S2Point &c = *c_;
  const int result = ClassifyCrossing(d);
  if (result != 0) {
    return result > 0;
  }
  return VertexCrossing(*a_, *b_, c, d);
}

int ClassifyEdgeCrossing(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d) {
  S2ChainCrossingTester tester(a, b, c);
  return tester.ClassifyCrossing(d);
}

bool EdgesCrossIncludingVertices(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d) {
  S2ChainCrossingTester tester(a, b, c);
  return tester.CrossesIncludingVertices(d);
}

bool EdgesCrossStrictly(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d) {
  const S2Point ab = a.CrossProd(b);
  const double c_turn = -ab.DotProd(c);
  const double d_turn = ab.DotProd(d);
  // C and D must lie strictly on opposite sides of AB. A zero turn makes the product 0 and ends
  // the test here, before the normal of CD is needed.
  if (c_turn * d_turn <= 0) {
    return false;
  }
  const S2Point cd = c.CrossProd(d);
  const double b_turn = -cd.DotProd(b);
  const double a_turn = cd.DotProd(a);
  return c_turn * b_turn > 0 && c_turn * a_turn > 0;
}

bool VertexCrossing(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &d) {
  if (a == b || c == d) {
    return false;
  }
  // All four cases pass a reference direction fixed by the shared vertex, then the other end of
  // CD, then the other end of AB. The answer therefore doesn't depend on the direction in which
  // either edge is given. When the edges share both vertices, the first matching case decides.
  if (a == d) {
    return IsOrderedAround(OrthogonalUnit(a), c, b, a);
  }
  if (b == c) {
    return IsOrderedAround(OrthogonalUnit(b), d, a, b);
  }
  if (a == c) {
    return IsOrderedAround(OrthogonalUnit(a), d, b, a);
  }
  if (b == d) {
    return IsOrderedAround(OrthogonalUnit(b), c, a, b);
  }
  S2_WARNING() << "VertexCrossing called with 4 distinct vertices";
  return false;
}

S2Point EdgeCrossingPoint(const S2Point &a0, const S2Point &a1, const S2Point &b0, const S2Point &b1) {
  const S2Point an = StableCrossProduct(a0, a1).Normalized();
  const S2Point bn = StableCrossProduct(b0, b1).Normalized();
  // The planes of the two edges meet in a line through the origin, and the cross product of their
  // normals points along it, towards one of two antipodal points.
  S2Point x = StableCrossProduct(an, bn).Normalized();
  // Of the two antipodal candidates, the one nearer the edges.
  if (x.DotProd(a0 + a1 + (b0 + b1)) < 0) {
    x = -x;
  }
  if (IsOrderedAround(a0, x, a1, an) && IsOrderedAround(b0, x, b1, bn)) {
    return x;
  }
  // Rounding put x just outside an edge: the nearest endpoint that lies within the other edge.
  S2Point best = x;
  // Squared distances between unit points are at most 4, so the first endpoint considered always
  // replaces x. If none is considered, x itself is returned.
  double best_sq = 10;
  const auto consider = [&](const S2Point &p) {
    const double sq = (x - p).Norm2();
    // Equal distances are settled by the smaller point, which makes the choice independent of the
    // order in which the endpoints are tried.
    if (sq < best_sq || (sq == best_sq && p < best)) {
      best = p;
      best_sq = sq;
    }
  };
  if (IsOrderedAround(b0, a0, b1, bn)) {
    consider(a0);
  }
  if (IsOrderedAround(b0, a1, b1, bn)) {
    consider(a1);
  }
  if (IsOrderedAround(a0, b0, a1, an)) {
    consider(b0);
  }
  if (IsOrderedAround(a0, b1, a1, an)) {
    consider(b1);
  }
  return best;
}

S2Angle DistanceToEdge(const S2Point &x, const S2Point &a, const S2Point &b) {
  return DistanceToEdgeWithNormal(x, a, b, StableCrossProduct(a, b));
}

S2Angle DistanceToEdgeWithNormal(const S2Point &x, const S2Point &a, const S2Point &b, const S2Point &n) {
  // Both tests hold when x projects inside the arc; then the distance is that to the great circle.
  // The direction of n matters here, so it must point the way of a x b, but its length is divided
  // out below.
  if (IsCounterClockwiseQuick(n, a, x) && IsCounterClockwiseQuick(x, b, n)) {
    return S2Angle(std::asin(std::min(1.0, std::fabs(x.DotProd(n)) / n.Norm())));
  }
  const double sq = std::min((x - a).Norm2(), (x - b).Norm2());
  // Turns a chord back into an angle: at 90 degrees the squared chord is 2, half its root is
  // 0.7071, and twice the arcsine is pi / 2. The min keeps rounding from pushing the argument
  // above 1.
  return S2Angle(2 * std::asin(std::min(1.0, 0.5 * std::sqrt(sq))));
}

S2Point NearestPointOnEdge(const S2Point &x, const S2Point &a, const S2Point &b) {
  return NearestPointOnEdgeWithNormal(x, a, b, StableCrossProduct(a, b));
}

S2Point NearestPointOnEdgeWithNormal(const S2Point &x, const S2Point &a, const S2Point &b, const S2Point &n) {
  // Removes the part of x along n, leaving its projection on the plane of the edge. Dividing by
  // the squared norm makes the length of n irrelevant.
  const S2Point p = x - (x.DotProd(n) / n.Norm2()) * n;
  if (IsCounterClockwiseQuick(n, a, p) && IsCounterClockwiseQuick(p, b, n)) {
    const double norm = p.Norm();
    return norm == 0 ? p : p * (1 / norm);
  }
  // The projection falls outside the arc, so an endpoint is nearest; a wins a tie.
  return (x - b).Norm2() >= (x - a).Norm2() ? a : b;
}

double EdgePositionFraction(const S2Point &x, const S2Point &a0, const S2Point &a1) {
  const double da = AngleBetween(x, a0);
  const double db = AngleBetween(x, a1);
  // An x at 10 degrees from a0 and 30 from a1 gives 0.25. The endpoints must differ, or both
  // angles can be 0 and the quotient NaN.
  return da / (da + db);
}

S2Point PointAlongEdge(double t, const S2Point &a, const S2Point &b) {
  if (t == 0) {
    return a;
  }
  if (t == 1) {
    return b;
  }
  const S2Angle ab(AngleBetween(a, b));
  return PointAtAngleAlongEdgeKnown(S2Angle(t * ab.radians()), a, b, ab);
}

S2Point PointAtAngleAlongEdge(S2Angle ax, const S2Point &a, const S2Point &b) {
  return PointAtAngleAlongEdgeKnown(ax, a, b, S2Angle(AngleBetween(a, b)));
}

S2Point PointAtAngleAlongEdgeKnown(S2Angle ax, const S2Point &a, const S2Point &b, S2Angle ab) {
  const double sin_ab = std::sin(ab.radians());
  // Coinciding endpoints span no great circle: the edge is the point a.
  if (sin_ab == 0) {
    return a;
  }
  // The weights solve for a unit vector at angle ax from a in the plane of a and b. For ab = 90
  // and ax = 30 degrees, s is 0.5 and f is 0.866.
  const double s = std::sin(ax.radians()) / sin_ab;
  const double f = std::cos(ax.radians()) - std::cos(ab.radians()) * s;
  return (f * a + s * b).Normalized();
}

bool EdgeWithinToleranceOfEdge(const S2Point &a0, const S2Point &a1, const S2Point &b0, const S2Point &b1,
                               S2Angle tolerance) {
  S2Point na = StableCrossProduct(a0, a1).Normalized();
  const S2Point near0 = NearestPointOnEdgeWithNormal(b0, a0, a1, na);
  const S2Point near1 = NearestPointOnEdgeWithNormal(b1, a0, a1, na);
  // If B runs against A, the normal is flipped to follow B's direction, so that reversed but close
  // edges still get a small tilt.
  if (OrientationOf(na, near0, near1) < 0) {
    na = na * -1.0;
  }
  const double limit = tolerance.radians();
  if (AngleBetween(b0, near0) > limit || AngleBetween(b1, near1) > limit) {
    return false;
  }
  const S2Point nb = StableCrossProduct(b0, b1).Normalized();
  const double tilt = AngleBetween(na, nb);
  // Two great circles are nowhere farther apart than the angle between their normals, so with the
  // ends already near, a small tilt settles it.
  if (tilt <= limit) {
    return true;
  }
  // Nearly the same great circle in the opposite direction: near when both ends of B are nearer the same end of A.
  if (tilt >= 3.1315926535897933) {
    return (AngleBetween(b0, a0) < AngleBetween(b0, a1)) == (AngleBetween(b1, a0) < AngleBetween(b1, a1));
  }
  // The point of B's great circle farthest from A's: B is near unless that point (or its antipode) lies on B.
  const S2Point far_point = (na - na.DotProd(nb) * nb).Normalized();
  const S2Point far_opposite = -far_point;
  // Asks whether the extreme point lies strictly between b0 and b1. Both ends of B can be near A
  // while its middle swings away, which the endpoint tests above can't notice.
  if (OrientationOf(nb, b0, far_point) > 0 && OrientationOf(far_point, b1, nb) > 0) {
    return false;
  }
  if (OrientationOf(nb, b0, far_opposite) > 0 && OrientationOf(far_opposite, b1, nb) > 0) {
    return false;
  }
  return true;
}

bool WedgeContainsWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                        const S2Point &b2) {
  // Together the tests demand the counter-clockwise order a2, b2, b0, a0. The first alone leaves
  // the place of a0 open.
  return IsOrderedAround(a2, b2, b0, ab1) && IsOrderedAround(b0, a0, a2, ab1);
}

bool WedgeMeetsWedge(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0, const S2Point &b2) {
  // The wedges are apart when B fits in the gap left by A, that is in the order a0, b2, b0, a2.
  return !(IsOrderedAround(a0, b2, b0, ab1) && IsOrderedAround(b0, a2, a0, ab1));
}

S2WedgeComparison CompareWedges(const S2Point &a0, const S2Point &ab1, const S2Point &a2, const S2Point &b0,
                                const S2Point &b2) {
  if (a0 == b0 && a2 == b2) {
    return WEDGES_EQUAL;
  }
  // With A from a2 = 0 to a0 = 90 degrees, B from 20 to 60 passes this test and the next, so A
  // contains B. B from 120 to 200 fails this one and reaches the last line as disjoint, and B from
  // 300 to 45 ends there as an overlap.
  if (IsOrderedAround(a0, a2, b2, ab1)) {
    if (IsOrderedAround(b2, b0, a0, ab1)) {
      return WEDGE_A_CONTAINS_B;
    }
    return a2 == b2 ? WEDGE_B_CONTAINS_A : WEDGES_OVERLAP;
  }
  if (IsOrderedAround(a0, b0, b2, ab1)) {
    return WEDGE_B_CONTAINS_A;
  }
  return IsOrderedAround(a0, b0, a2, ab1) ? WEDGES_DISJOINT : WEDGES_OVERLAP;
}

}  // namespace geo
