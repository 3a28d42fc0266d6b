// The cube-face projection.

#include "geo/kernel/s2faceuv.hpp"

#include <cmath>

namespace geo {

int PointFaceOf(const S2Point &p) {
  // For (0.1, 0.2, -0.9) the axis is 2 and the component negative, which gives face 5.
  const int axis = p.LargestAbsComponent();
  return p[axis] < 0 ? axis + 3 : axis;
}

S2Point FaceUVToPoint(int face, double u, double v) {
  switch (face) {
    case 0:
      return S2Point(1, u, v);
    case 1:
      return S2Point(-u, 1, v);
    case 2:
      return S2Point(-u, -v, 1);
    case 3:
      return S2Point(-1, -v, -u);
    case 4:
      return S2Point(v, -1, -u);
    default:
      return S2Point(v, u, -1);
  }
}

// Undoes FaceUVToPoint for a vector of any length: on face 3, (0.5, 0.25) becomes (-1, -0.25,
// -0.5), and dividing by x restores both. The divisor isn't checked, so the face's own component
// must not be 0.
void FaceUVOfPoint(int face, const S2Point &p, double *u, double *v) {
  switch (face) {
    case 0:
      *u = p.y() / p.x();
      *v = p.z() / p.x();
      break;
    case 1:
      *u = -p.x() / p.y();
      *v = p.z() / p.y();
      break;
    case 2:
      *u = -p.x() / p.z();
      *v = -p.y() / p.z();
      break;
    case 3:
      *u = p.z() / p.x();
      *v = p.y() / p.x();
      break;
    case 4:
      *u = p.z() / p.y();
      *v = -p.x() / p.y();
      break;
    default:
      *u = -p.y() / p.z();
      *v = -p.x() / p.z();
      break;
  }
}

bool PointToFaceUV(int face, const S2Point &p, double *u, double *v) {
  // Written as negated comparisons so that a zero or NaN component is refused as well. On false, u
  // and v are left untouched.
  if (face < 3 ? !(p[face] > 0) : !(p[face - 3] < 0)) {
    return false;
  }
  FaceUVOfPoint(face, p, u, v);
  return true;
}

// The inverse of SToU, with the two halves mirrored about u = 0: s = 0.75 gives u = 0.4167, and
// 0.5 * sqrt(2.25) leads back to 0.75.
double UToS(double u) { return u >= 0 ? 0.5 * std::sqrt(1 + 3 * u) : 1 - 0.5 * std::sqrt(1 - 3 * u); }

double SToU(double s) {
  if (s >= 0.5) {
    return (4 * s * s - 1) * 0.3333333333333333;
  }
  return (1 - 4 * (1 - s) * (1 - s)) * 0.3333333333333333;
}

int LeafIndexOfS(double s) {
  const double x = kLeafsPerFaceAxis * s - 0.5;
  // Moves half a unit away from zero so that the truncating cast below rounds to nearest. For s =
  // 0.5 the result is 2^29, the first leaf of the upper half.
  const double rounded = x < 0 ? x - 0.5 : x + 0.5;
  // Clamped before the conversion, which NaN and large values would make undefined.
  if (!(rounded >= 1)) {
    return 0;
  }
  if (rounded >= kLeafsPerFaceAxis - 1) {
    return kLeafsPerFaceAxis - 1;
  }
  return static_cast<int>(rounded);
}

// Each vector is perpendicular to FaceUVToPoint(face, u, v) for every v: on face 0, (u, -1, 0) and
// (1, u, v) give u - u = 0. A change to the face axes there must be repeated here and in
// VEdgeNormal.
S2Point UEdgeNormal(int face, double u) {
  switch (face) {
    case 0:
      return S2Point(u, -1, 0);
    case 1:
      return S2Point(1, u, 0);
    case 2:
      return S2Point(1, 0, u);
    case 3:
      return S2Point(-u, 0, 1);
    case 4:
      return S2Point(0, -u, 1);
    default:
      return S2Point(0, -1, -u);
  }
}

S2Point VEdgeNormal(int face, double v) {
  switch (face) {
    case 0:
      return S2Point(-v, 0, 1);
    case 1:
      return S2Point(0, -v, 1);
    case 2:
      return S2Point(0, -1, -v);
    case 3:
      return S2Point(v, -1, 0);
    case 4:
      return S2Point(1, v, 0);
    default:
      return S2Point(1, 0, v);
  }
}

}  // namespace geo
