#pragma once
// The projection of the sphere onto the six faces of a cube: the face of a point, (u, v) in [-1, 1] on a face, the
// quadratic mapping between u and the cell coordinate s in [0, 1], the leaf index of s, and the normals of the
// great circles u = const and v = const.

#include "geo/kernel/s2.hpp"

namespace geo {

constexpr int kMaxCellLevel = 30;
constexpr int kLeafsPerFaceAxis = 1 << kMaxCellLevel;

// The index of the largest absolute component (ties to the later one), plus 3 when it is negative.
int PointFaceOf(const S2Point &p);
// The point of (u, v) on the face; not normalised.
S2Point FaceUVToPoint(int face, double u, double v);
// (u, v) of p projected on the face, which p must lie on the side of.
void FaceUVOfPoint(int face, const S2Point &p, double *u, double *v);
// The same, false when p lies on the other side of the face's axis.
bool PointToFaceUV(int face, const S2Point &p, double *u, double *v);

double UToS(double u);
double SToU(double s);
// round(2^30 s - 0.5), clamped to [0, 2^30 - 1].
int LeafIndexOfS(double s);

// Normals (not unit) of the great circles u = const and v = const of the face.
S2Point UEdgeNormal(int face, double u);
S2Point VEdgeNormal(int face, double v);

}  // namespace geo
