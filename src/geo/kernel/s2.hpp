#pragma once
// Points of the unit sphere and the predicates on them: orientation of three points (a double determinant, then
// exact arithmetic, then a symbolic tie-break, so that every triple of distinct points gets a consistent nonzero
// sign), angles, triangle areas and centroids, local frames, and the hash of a point.

#include <stdint.h>

#include "geo/kernel/util/math/exactfloat/exactfloat.hpp"
#include "geo/kernel/util/math/vector3.hpp"

namespace geo {

using S2Point = Vector3<double>;

// |x^2 + y^2 + z^2 - 1| <= 1e-15.
bool HasUnitLength(const S2Point &p);
// atan2(|a x b|, a . b), in [0, pi], for vectors of any length.
double AngleBetween(const S2Point &a, const S2Point &b);
bool PointsNearlyEqual(const S2Point &a, const S2Point &b, double max_error);

// A unit vector orthogonal to a.
S2Point OrthogonalUnit(const S2Point &a);
// (b + a) x (b - a), twice a x b but accurate for nearby points; OrthogonalUnit(a) when a == b.
S2Point StableCrossProduct(const S2Point &a, const S2Point &b);

// (a x b) . c > 0, no tolerance.
bool IsCounterClockwiseQuick(const S2Point &a, const S2Point &b, const S2Point &c);
// +1 when a, b, c turn counter-clockwise, -1 when clockwise, 0 only when two of them are equal. Cyclic
// permutations keep the sign and swaps negate it.
int OrientationOf(const S2Point &a, const S2Point &b, const S2Point &c);
int ExactOrientation(const S2Point &a, const S2Point &b, const S2Point &c);
// The exact determinant (a x b) . c of the points as given.
ExactFloat ExactDeterminant(const S2Point &a, const S2Point &b, const S2Point &c);
// Whether a, b, c are met in this order going counter-clockwise around o.
bool IsOrderedAround(const S2Point &a, const S2Point &b, const S2Point &c, const S2Point &o);

// The interior angle at b, and the turning angle at b (positive for a left turn).
double VertexAngle(const S2Point &a, const S2Point &b, const S2Point &c);
double TurningAngle(const S2Point &a, const S2Point &b, const S2Point &c);

double TriangleArea(const S2Point &a, const S2Point &b, const S2Point &c);
double GirardTriangleArea(const S2Point &a, const S2Point &b, const S2Point &c);
double SignedTriangleArea(const S2Point &a, const S2Point &b, const S2Point &c);
S2Point FlatCentroid(const S2Point &a, const S2Point &b, const S2Point &c);
// The true centroid of the spherical triangle scaled by its area; not normalised.
S2Point TriangleCentroid(const S2Point &a, const S2Point &b, const S2Point &c);

// Nine doubles, row-major; the columns are a right-handed orthonormal frame.
struct S2FrameMatrix {
  double m[9];
};
S2FrameMatrix FrameFor(const S2Point &z);
S2Point FrameColumn(const S2FrameMatrix &m, int k);
S2Point IntoFrame(const S2FrameMatrix &m, const S2Point &p);
S2Point OutOfFrame(const S2FrameMatrix &m, const S2Point &q);

// Equal points hash equally; for hash tables keyed by points.
uint32_t PointHash(const S2Point &p);
struct S2PointHasher {
  size_t operator()(const S2Point &p) const { return PointHash(p); }
};

}  // namespace geo
