// The point predicates and measures.

#include "geo/kernel/s2.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace geo {
namespace {

using ExactVector = Vector3<ExactFloat>;

ExactVector ToExact(const S2Point &p) { return ExactVector(p.x(), p.y(), p.z()); }

int SignOf(double v) { return (v > 0) - (v < 0); }

// Two exact products' difference: the sign of a * b - c * d.
int ExactSign2(double a, double b, double c, double d) {
  return (ExactFloat(a) * ExactFloat(b) - ExactFloat(c) * ExactFloat(d)).signum();
}

// The symbolic sign of a degenerate (exactly coplanar) triple of lexicographically sorted points: as if each point
// were moved by an infinitesimal amount that depends on its order.
int SymbolicOrientation(const S2Point &a, const S2Point &b, const S2Point &c, const ExactVector &bc) {
  // The tests form a fixed sequence in which the first nonzero term decides, so reordering them
  // would change answers. For (-1, 0, 0), (0, 1, 0), (1, 0, 0) the z component of bc is -1, and
  // the result is -1 at the first test. The final 1 means that the result is never 0.
  int s;
  if ((s = bc[2].signum()) != 0 || (s = bc[1].signum()) != 0 || (s = bc[0].signum()) != 0) {
    return s;
  }
  if ((s = ExactSign2(c[0], a[1], c[1], a[0])) != 0 || (s = SignOf(c[0])) != 0 || (s = -SignOf(c[1])) != 0) {
    return s;
  }
  if ((s = ExactSign2(c[2], a[0], c[0], a[2])) != 0 || (s = SignOf(c[2])) != 0) {
    return s;
  }
  if ((s = ExactSign2(a[0], b[1], a[1], b[0])) != 0 || (s = -SignOf(b[0])) != 0 || (s = SignOf(b[1])) != 0 ||
      (s = SignOf(a[0])) != 0) {
    return s;
  }
  return 1;
}

// Clears the top and the lowest bit. In a high word the top bit is the double's sign, so 0.0 and
// -0.0, which compare equal, also hash alike; so do points that differ only in the signs of their
// coordinates.
uint32_t Masked(uint32_t w) { return w & 2147483646u; }

void JenkinsMix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

}  // namespace

bool HasUnitLength(const S2Point &p) { return std::fabs(p.Norm2() - 1) <= 1e-15; }

// Using both sine and cosine keeps the angle accurate near 0 and pi, where an arc cosine would not
// be, and makes the vectors' lengths irrelevant. The result lies in [0, pi].
double AngleBetween(const S2Point &a, const S2Point &b) { return std::atan2(a.CrossProd(b).Norm(), a.DotProd(b)); }

bool PointsNearlyEqual(const S2Point &a, const S2Point &b, double max_error) { return AngleBetween(a, b) <= max_error; }

S2Point OrthogonalUnit(const S2Point &a) {
  const int k = a.LargestAbsComponent();
  S2Point t(0.012, 0.0053, 0.00457);
  // The 1 goes to a component other than the largest one of a, so t can't be parallel to a nonzero
  // a. For (0, 0, 1), k is 2 and t becomes (0.012, 1, 0.00457).
  t[(k + 2) % 3] = 1;
  return a.CrossProd(t).Normalized();
}

// Algebraically this is twice a x b, but it keeps its accuracy when the points are close together
// or nearly opposite. Use only its direction: the length is doubled, or 1 in the fallback, which
// covers equal and exactly opposite points.
S2Point StableCrossProduct(const S2Point &a, const S2Point &b) {
  const S2Point x = (b + a).CrossProd(b - a);
  if (x == S2Point(0, 0, 0)) {
    return OrthogonalUnit(a);
  }
  return x;
}

// Has no exact fallback, so near-coplanar points may get the wrong answer; OrientationOf settles
// those.
bool IsCounterClockwiseQuick(const S2Point &a, const S2Point &b, const S2Point &c) {
  return a.CrossProd(b).DotProd(c) > 0;
}

int OrientationOf(const S2Point &a, const S2Point &b, const S2Point &c) {
  // Past this bound the double determinant's sign is certain for unit vectors.
  constexpr double kMaxDetError = 8e-16;
  const double det = a.CrossProd(b).DotProd(c);
  if (det > kMaxDetError) {
    return 1;
  }
  if (det < -kMaxDetError) {
    return -1;
  }
  return ExactOrientation(a, b, c);
}

ExactFloat ExactDeterminant(const S2Point &a, const S2Point &b, const S2Point &c) {
  return ToExact(a).DotProd(ToExact(b).CrossProd(ToExact(c)));
}

// Returns 0 only if two of the points are equal. Sorting first gives the symbolic step the same
// input for the same three points, and each swap flips the sign, so exchanging two arguments
// negates the result and rotating them keeps it.
int ExactOrientation(const S2Point &a, const S2Point &b, const S2Point &c) {
  if (a == b || b == c || c == a) {
    return 0;
  }
  const S2Point *pa = &a;
  const S2Point *pb = &b;
  const S2Point *pc = &c;
  int permutation = 1;
  if (*pa > *pb) {
    std::swap(pa, pb);
    permutation = -permutation;
  }
  if (*pb > *pc) {
    std::swap(pb, pc);
    permutation = -permutation;
  }
  if (*pa > *pb) {
    std::swap(pa, pb);
    permutation = -permutation;
  }
  const ExactVector bc = ToExact(*pb).CrossProd(ToExact(*pc));
  const int det_sign = ToExact(*pa).DotProd(bc).signum();
  if (det_sign != 0) {
    return permutation * det_sign;
  }
  return permutation * SymbolicOrientation(*pa, *pb, *pc, bc);
}

// Tells whether b is met between a and c when turning counter-clockwise about o. The mix of >= and
// > settles ties: b equal to a or to c counts as ordered, but a equal to c with b elsewhere does
// not, as the first two tests then cancel and the sum stays at 1.
bool IsOrderedAround(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &o) {
  int sum = 0;
  sum += OrientationOf(b, o, a) >= 0;
  sum += OrientationOf(c, o, b) >= 0;
  sum += OrientationOf(a, o, c) > 0;
  return sum >= 2;
}

double VertexAngle(const S2Point &a, const S2Point &b, const S2Point &c) {
  return AngleBetween(StableCrossProduct(a, b), StableCrossProduct(c, b));
}

// Zero for going straight on, positive for a left turn and negative for a right one. Doubling
// back, with a equal to c, has orientation 0 and so gives -pi.
double TurningAngle(const S2Point &a, const S2Point &b, const S2Point &c) {
  const double angle = AngleBetween(StableCrossProduct(c, b), StableCrossProduct(b, a));
  return OrientationOf(a, b, c) > 0 ? angle : -angle;
}

double GirardTriangleArea(const S2Point &a, const S2Point &b, const S2Point &c) {
  const S2Point ab = StableCrossProduct(a, b);
  const S2Point bc = StableCrossProduct(b, c);
  const S2Point ac = StableCrossProduct(a, c);
  // The middle term is pi minus the angle at b, so the sum is the three angles less pi. Rounding
  // can push a tiny area below zero, hence the clamp.
  return std::max(0.0, AngleBetween(ab, ac) - AngleBetween(ab, bc) + AngleBetween(bc, ac));
}

double TriangleArea(const S2Point &a, const S2Point &b, const S2Point &c) {
  const double sa = AngleBetween(b, c);
  const double sb = AngleBetween(c, a);
  const double sc = AngleBetween(a, b);
  const double s = 0.5 * (sa + sb + sc);
  if (s >= 3e-4) {
    // Thin triangles lose l'Huilier's accuracy: Girard's formula is better there. A triangle whose longest side is
    // the sum of the other two within the sides' rounding lies on one great circle as far as l'Huilier can tell, and
    // that formula would give it the square root of the rounding (up to about 1e-6) for an area Girard finds ~0.
    constexpr double kSideRounding = 8 * std::numeric_limits<double>::epsilon();
    const double s2 = s * s;
    // How far the two shorter sides together exceed the longest, halved; near 0 for a thin
    // triangle. For an octant of the sphere it is pi/4, about 0.785, above the limit of about
    // 0.73, so l'Huilier's formula is used and gives pi/2.
    const double dmin = s - std::max(sa, std::max(sb, sc));
    if (dmin < 1e-2 * s * s2 * s2) {
      const double area = GirardTriangleArea(a, b, c);
      if (dmin < s * (0.1 * area) || dmin <= s * kSideRounding) {
        return area;
      }
    }
  }
  return 4 * std::atan(std::sqrt(std::max(0.0, std::tan(0.5 * s) * std::tan(0.5 * (s - sa)) * std::tan(0.5 * (s - sb)) *
                                                   std::tan(0.5 * (s - sc)))));
}

double SignedTriangleArea(const S2Point &a, const S2Point &b, const S2Point &c) {
  return TriangleArea(a, b, c) * OrientationOf(a, b, c);
}

S2Point FlatCentroid(const S2Point &a, const S2Point &b, const S2Point &c) {
  return (c + (b + a)) * 0.3333333333333333;
}

// Solves for the centroid by Cramer's rule without dividing by the determinant, so the result
// isn't a unit vector, and it flips with the orientation. For the octant of the three positive
// axes it is pi/4 in each coordinate.
S2Point TriangleCentroid(const S2Point &a, const S2Point &b, const S2Point &c) {
  const auto ratio = [](double angle) { return angle == 0 ? 1.0 : angle / std::sin(angle); };
  const double ra = ratio(AngleBetween(b, c));
  const double rb = ratio(AngleBetween(c, a));
  const double rc = ratio(AngleBetween(a, b));
  const S2Point x(a.x(), b.x() - a.x(), c.x() - a.x());
  const S2Point y(a.y(), b.y() - a.y(), c.y() - a.y());
  const S2Point z(a.z(), b.z() - a.z(), c.z() - a.z());
  const S2Point r(ra, rb - ra, rc - ra);
  return S2Point(y.CrossProd(z).DotProd(r), z.CrossProd(x).DotProd(r), x.CrossProd(y).DotProd(r)) * 0.5;
}

S2FrameMatrix FrameFor(const S2Point &z) {
  const S2Point y = OrthogonalUnit(z);
  // With z of unit length the columns x, y, z form a right-handed orthonormal frame, stored row by
  // row.
  const S2Point x = y.CrossProd(z);
  S2FrameMatrix m;
  for (int row = 0; row < 3; ++row) {
    m.m[3 * row + 0] = x[row];
    m.m[3 * row + 1] = y[row];
    m.m[3 * row + 2] = z[row];
  }
  return m;
}

S2Point FrameColumn(const S2FrameMatrix &m, int k) { return S2Point(m.m[k], m.m[3 + k], m.m[6 + k]); }

// Multiplies by the transpose, which is the inverse for an orthonormal matrix, so OutOfFrame
// undoes it. The z that FrameFor was given maps to (0, 0, 1), up to rounding.
S2Point IntoFrame(const S2FrameMatrix &m, const S2Point &p) {
  return S2Point(m.m[0] * p[0] + m.m[3] * p[1] + m.m[6] * p[2], m.m[1] * p[0] + m.m[4] * p[1] + m.m[7] * p[2],
                 m.m[2] * p[0] + m.m[5] * p[1] + m.m[8] * p[2]);
}

S2Point OutOfFrame(const S2FrameMatrix &m, const S2Point &q) {
  return S2Point(m.m[0] * q[0] + m.m[1] * q[1] + m.m[2] * q[2], m.m[3] * q[0] + m.m[4] * q[1] + m.m[5] * q[2],
                 m.m[6] * q[0] + m.m[7] * q[1] + m.m[8] * q[2]);
}

uint32_t PointHash(const S2Point &p) {
  // The six 32-bit halves of the coordinates, low word first, read through memcpy.
  uint32_t w[6];
  for (int i = 0; i < 3; ++i) {
    uint64_t bits;
    const double v = p[i];
    memcpy(&bits, &v, sizeof(bits));
    w[2 * i] = Masked(static_cast<uint32_t>(bits));
    w[2 * i + 1] = Masked(static_cast<uint32_t>(bits >> 32));
  }
  uint32_t a = w[0];
  uint32_t b = w[1];
  uint32_t c = w[2] + 314159265u;
  JenkinsMix(a, b, c);
  // The last three words enter a state that is already mixed, so swapping the two halves of the
  // input changes the hash in general.
  a += w[3];
  b += w[4];
  c += w[5];
  JenkinsMix(a, b, c);
  return c;
}

}  // namespace geo
