/*
 * Keeps three components of type T in one array and computes on them with T's own operators, so
 * rounding or exactness is whatever T provides. The compound assignments loop over the array in
 * place, and the binary operators apply them to a by-value copy, leaving the caller's operands
 * alone. Lengths build on one another: DotProd of a vector with itself gives Norm2, its root gives
 * Norm, and Normalized divides by that. Nothing is cached between calls, so components may be
 * changed through the mutable index operator at any time.
 */
#pragma once
// `Vector3`: three components with plain componentwise arithmetic, no rounding guards. Points of the unit sphere
// are Vector3<double>.

#include <cmath>
#include <ostream>

namespace geo {

template <typename T>
class Vector3 {
 public:
  // T() makes the components zero for built-in types instead of leaving them uninitialized.
  Vector3() : c_{T(), T(), T()} {}
  Vector3(const T &x, const T &y, const T &z) : c_{x, y, z} {}

  const T &x() const { return c_[0]; }
  const T &y() const { return c_[1]; }
  const T &z() const { return c_[2]; }
  // The index is not checked; it must be 0, 1 or 2.
  const T &operator[](int i) const { return c_[i]; }
  T &operator[](int i) { return c_[i]; }

  Vector3 &operator+=(const Vector3 &b) {
    for (int i = 0; i < 3; ++i) {
      c_[i] += b.c_[i];
    }
    return *this;
  }
  Vector3 &operator-=(const Vector3 &b) {
    for (int i = 0; i < 3; ++i) {
      c_[i] -= b.c_[i];
    }
    return *this;
  }
  Vector3 &operator*=(const T &k) {
    for (int i = 0; i < 3; ++i) {
      c_[i] *= k;
    }
    return *this;
  }
  Vector3 &operator/=(const T &k) {
    for (int i = 0; i < 3; ++i) {
      c_[i] /= k;
    }
    return *this;
  }
  friend Vector3 operator+(Vector3 a, const Vector3 &b) { return a += b; }
  friend Vector3 operator-(Vector3 a, const Vector3 &b) { return a -= b; }
  friend Vector3 operator*(Vector3 a, const T &k) { return a *= k; }
  friend Vector3 operator*(const T &k, Vector3 a) { return a *= k; }
  friend Vector3 operator/(Vector3 a, const T &k) { return a /= k; }
  // Flips each sign: 0 becomes -0.
  Vector3 operator-() const { return Vector3(-c_[0], -c_[1], -c_[2]); }

  T DotProd(const Vector3 &b) const { return c_[0] * b.c_[0] + c_[1] * b.c_[1] + c_[2] * b.c_[2]; }
  // Perpendicular to both operands, by the right-hand rule: (1, 0, 0) x (0, 1, 0) is (0, 0, 1).
  // Swapping the operands flips the sign.
  Vector3 CrossProd(const Vector3 &b) const {
    return Vector3(c_[1] * b.c_[2] - c_[2] * b.c_[1], c_[2] * b.c_[0] - c_[0] * b.c_[2],
                   c_[0] * b.c_[1] - c_[1] * b.c_[0]);
  }
  T Norm2() const { return DotProd(*this); }
  // std::sqrt limits Norm and Normalized to types it accepts; Norm2 and the products need only T's
  // arithmetic. Template members are compiled when used, so other types can still use the rest.
  T Norm() const { return std::sqrt(Norm2()); }
  // Divided by its norm; the zero vector stays zero.
  Vector3 Normalized() const {
    const T n = Norm();
    return n == T() ? *this : Vector3(c_[0] / n, c_[1] / n, c_[2] / n);
  }
  Vector3 Abs() const { return Vector3(std::fabs(c_[0]), std::fabs(c_[1]), std::fabs(c_[2])); }
  // The index of the component of largest magnitude; ties go to the later component.
  int LargestAbsComponent() const {
    const Vector3 t = Abs();
    // Each comparison is strict, so an equal pair moves on to the later index: (3, -5, 5) gives 2,
    // and so does the zero vector.
    return t[0] > t[1] ? (t[0] > t[2] ? 0 : 2) : (t[1] > t[2] ? 1 : 2);
  }

  // Exact componentwise equality, and the lexicographic order.
  friend bool operator==(const Vector3 &a, const Vector3 &b) {
    // For floating-point T, 0 equals -0, and a vector with a NaN component is unequal even to
    // itself.
    return a.c_[0] == b.c_[0] && a.c_[1] == b.c_[1] && a.c_[2] == b.c_[2];
  }
  friend bool operator!=(const Vector3 &a, const Vector3 &b) { return !(a == b); }
  friend bool operator<(const Vector3 &a, const Vector3 &b) {
    // The first differing component decides: (1, 5, 0) comes before (2, 0, 0). A NaN differs from
    // everything yet is less than nothing, so vectors holding one must stay out of sorted
    // containers.
    if (a.c_[0] != b.c_[0]) {
      return a.c_[0] < b.c_[0];
    }
    if (a.c_[1] != b.c_[1]) {
      return a.c_[1] < b.c_[1];
    }
    return a.c_[2] < b.c_[2];
  }
  friend bool operator>(const Vector3 &a, const Vector3 &b) { return b < a; }

  friend std::ostream &operator<<(std::ostream &out, const Vector3 &v) {
    return out << "[" << v.c_[0] << ", " << v.c_[1] << ", " << v.c_[2] << "]";
  }

 private:
  T c_[3];
};

}  // namespace geo
