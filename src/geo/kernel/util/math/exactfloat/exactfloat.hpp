#pragma once
// `ExactFloat`: an arbitrary-precision base-2 floating-point number for the kernel's exact predicates. Products,
// sums and differences are exact (within the exponent limits of +-200,000,000 and a mantissa of at most 2^26 bits,
// past which results become signed zeros, infinities or NaN); rounding happens only in the conversions to double,
// to integers and to decimal text. The mantissa is an OpenSSL big number that each value owns.

#include <stdint.h>

#include <string>

typedef struct bignum_st BIGNUM;

namespace geo {

class ExactFloat {
 public:
  static constexpr int min_exponent = -200000000;
  static constexpr int max_exponent = 200000000;
  static constexpr int max_precision_bits = 1 << 26;

  enum rounding_mode {
    nearest_even = 0,
    nearest_away = 1,
    toward_zero = 2,
    away_from_zero = 3,
    toward_plus_infinity = 4,
    toward_minus_infinity = 5,
  };

  ExactFloat();          // +0
  ExactFloat(double v);  // NOLINT: the exact value
  ExactFloat(int v);     // NOLINT: the exact value
  ExactFloat(const ExactFloat &b);
  ExactFloat &operator=(const ExactFloat &b);
  ~ExactFloat();

  bool is_zero() const { return bn_exp_ == zero_exponent; }
  bool is_infinity() const { return bn_exp_ == infinity_exponent; }
  bool is_nan() const { return bn_exp_ == nan_exponent; }
  bool is_normal() const { return bn_exp_ < zero_exponent; }
  int sign() const { return sign_; }
  // -1, 0 or +1; 0 for zeros and NaN.
  int signum() const { return (is_nan() || is_zero()) ? 0 : sign_; }

  // Bits of the mantissa (0 for the special values), and the base-2 exponent e with the magnitude in
  // [2^(e-1), 2^e).
  int precision() const;
  int binary_exponent() const;

  // Rounded to a multiple of 2^bit_exp, or to at most max_bits significant bits.
  ExactFloat RoundToBit(int bit_exp, rounding_mode mode) const;
  ExactFloat RoundToPrecision(int max_bits, rounding_mode mode) const;

  double AsDouble() const;
  int32_t AsInt32(rounding_mode mode) const;
  int64_t AsInt64(rounding_mode mode) const;

  // Returns D such that the magnitude is 0.digits x 10^D, with at most max_digits significant digits (rounded half
  // to even) and no trailing zeros. For normal values only.
  int DecimalDigits(int max_digits, std::string *digits) const;
  std::string ToDecimalString(int max_digits) const;
  std::string ToDecimalString() const;  // enough digits for the precision
  std::string ToDebugString() const;    // ToDecimalString() followed by "<precision>"

  ExactFloat operator-() const { return WithSign(-sign_); }
  friend ExactFloat operator*(const ExactFloat &a, const ExactFloat &b);
  friend ExactFloat operator+(const ExactFloat &a, const ExactFloat &b) { return SignedSum(a.sign_, a, b.sign_, b); }
  friend ExactFloat operator-(const ExactFloat &a, const ExactFloat &b) { return SignedSum(a.sign_, a, -b.sign_, b); }
  ExactFloat &operator+=(const ExactFloat &b) { return *this = *this + b; }
  ExactFloat &operator-=(const ExactFloat &b) { return *this = *this - b; }
  ExactFloat &operator*=(const ExactFloat &b) { return *this = *this * b; }

  // NaN is unordered and unequal to everything; the zeros are equal.
  friend bool operator==(const ExactFloat &a, const ExactFloat &b);
  friend bool operator<(const ExactFloat &a, const ExactFloat &b);
  friend bool operator!=(const ExactFloat &a, const ExactFloat &b) { return !(a == b); }
  friend bool operator>(const ExactFloat &a, const ExactFloat &b) { return b < a; }
  friend bool operator<=(const ExactFloat &a, const ExactFloat &b) { return a < b || a == b; }
  friend bool operator>=(const ExactFloat &a, const ExactFloat &b) { return b <= a; }

  friend ExactFloat fabs(const ExactFloat &a) { return a.WithSign(+1); }
  friend ExactFloat copysign(const ExactFloat &a, const ExactFloat &b) { return a.WithSign(b.sign_); }
  friend ExactFloat ldexp(const ExactFloat &a, int n);

 private:
  // bn_exp_ of the special values, above every exponent of a normal value.
  static constexpr int zero_exponent = 2147483645;
  static constexpr int infinity_exponent = 2147483646;
  static constexpr int nan_exponent = 2147483647;

  ExactFloat WithSign(int sign) const;
  // Moves trailing zeros into the exponent and applies the limits; every result passes through it.
  void Normalize();
  void MakeSignedZero(int sign);
  void MakeInfinity(int sign);
  void MakeNaN();
  static ExactFloat SignedSum(int a_sign, const ExactFloat &a, int b_sign, const ExactFloat &b);
  // |a| < |b|, and the comparison of two normal mantissas once aligned.
  static bool MagnitudeLess(const ExactFloat &a, const ExactFloat &b);
  int ScaledCompare(const ExactFloat &b) const;

  int32_t sign_;
  int32_t bn_exp_;
  BIGNUM *bn_;
};

// The standard maths functions' rules over exact values.
ExactFloat fdim(const ExactFloat &a, const ExactFloat &b);
ExactFloat fmax(const ExactFloat &a, const ExactFloat &b);
ExactFloat fmin(const ExactFloat &a, const ExactFloat &b);
ExactFloat frexp(const ExactFloat &a, int *exp);
int ilogb(const ExactFloat &a);
ExactFloat logb(const ExactFloat &a);
ExactFloat ceil(const ExactFloat &a);
ExactFloat floor(const ExactFloat &a);
ExactFloat trunc(const ExactFloat &a);
ExactFloat rint(const ExactFloat &a);
ExactFloat round(const ExactFloat &a);
int32_t lrint(const ExactFloat &a);
int32_t lround(const ExactFloat &a);
int64_t llrint(const ExactFloat &a);
int64_t llround(const ExactFloat &a);

}  // namespace geo
