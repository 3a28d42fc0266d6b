#pragma once
// Exact rational values of doubles, from their bits, for tests that check the kernel's exact arithmetic against
// another library's.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <cstring>

namespace geo::testing_oracle {

using boost::multiprecision::cpp_int;
using boost::multiprecision::cpp_rational;

inline cpp_rational pow2(int e) {
  cpp_int p = 1;
  p <<= (e < 0 ? -e : e);
  return e < 0 ? cpp_rational(cpp_int(1), p) : cpp_rational(p);
}

// The exact value of a finite double.
inline cpp_rational rational_of(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof(bits));
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exp = -1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    exp = biased - 1075;
  }
  cpp_rational r = cpp_rational(cpp_int(mantissa)) * pow2(exp);
  return (bits >> 63) != 0 ? -r : r;
}

inline int sign_of(const cpp_rational &r) { return r > 0 ? 1 : (r < 0 ? -1 : 0); }

}  // namespace geo::testing_oracle
