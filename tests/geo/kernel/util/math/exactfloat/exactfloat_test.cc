// Exact floating point: the edge cases of its arithmetic and conversions, and its results on random doubles against
// rational arithmetic of another library.

#include "geo/kernel/util/math/exactfloat/exactfloat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "geo/kernel/rational_oracle.hpp"

namespace geo {
namespace {
namespace exactfloat_test {

using testing_oracle::cpp_int;
using testing_oracle::cpp_rational;
using testing_oracle::pow2;
using testing_oracle::rational_of;
using testing_oracle::sign_of;

// Tests ExactFloat in two ways: tables of chosen edge cases, and pseudo-random doubles whose
// results are compared with the same computation in rational numbers. For the second,
// random_doubles_t supplies the operands, and an exact result crosses over through its full
// decimal text, which therefore has to be right as well. The helpers rounded and decimal_digits
// work out rounding separately, by integer division. Infinities and NaN have no rational value, so
// the random tests sort them out before converting.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

#ifdef QM_SANITIZED
constexpr int kSamples = 100;
#else
constexpr int kSamples = 3000;
#endif

// Exact for both signs of e: for -3 the result is the fraction 1/1000, not a rounded value.
cpp_rational pow10(int e) {
  cpp_int p = 1;
  for (int i = 0; i < (e < 0 ? -e : e); ++i) {
    p *= 10;
  }
  return e < 0 ? cpp_rational(cpp_int(1), p) : cpp_rational(p);
}

// The value of a decimal text: digits with an optional point and an optional exponent.
cpp_rational rational_of_text(const std::string &text) {
  // Expects the text of a finite number. "-1.25e+3" gives digits 125 and scale -2, the exponent
  // raises the scale to 1, and 125 * 10 with the sign restored is -1250.
  size_t i = 0;
  const bool negative = text[0] == '-';
  i += negative ? 1 : 0;
  cpp_int digits = 0;
  int scale = 0;
  bool after_point = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      after_point = true;
      continue;
    }
    digits = digits * 10 + (text[i] - '0');
    scale -= after_point ? 1 : 0;
  }
  if (i < text.size()) {
    scale += std::stoi(text.substr(i + 1));
  }
  cpp_rational r = cpp_rational(digits) * pow10(scale);
  return negative ? -r : r;
}

// Enough digits that the text of any value met here is exact.
cpp_rational exact_value(const ExactFloat &x) { return rational_of_text(x.ToDecimalString(5000)); }

// Random doubles of every kind: any bit pattern (subnormals, both zeros, infinities and NaN among them), and values
// of nearby magnitudes so that sums cancel.
class random_doubles_t {
 public:
  explicit random_doubles_t(uint64_t seed) : random_(seed) {}
  double next() {
    // Of eight equally likely draws, one picks a special value, two take raw bits and five fall to
    // the default.
    switch (random_() % 8) {
      case 0: {
        const double specials[] = {0.0, -0.0, kInf, -kInf, kNaN, 5e-324, -5e-324, 1.0, -1.0};
        return specials[random_() % (sizeof(specials) / sizeof(specials[0]))];
      }
      case 1:
      case 2: {
        uint64_t bits = random_();
        double v;
        // Copies the bit pattern; a conversion would turn the integer into a double of the same
        // value instead.
        memcpy(&v, &bits, sizeof(v));
        return v;
      }
      default:
        // Exponents run from -20 to 19, so the bits of two operands often overlap. The cast
        // precedes the subtraction because the engine's result is unsigned.
        return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_),
                          static_cast<int>(random_() % 40) - 20);
    }
  }
  // Shares its state with next(): drawing here also changes the doubles that follow.
  std::mt19937_64 &engine() { return random_; }

 private:
  std::mt19937_64 random_;
};

TEST(ExactFloatTest, EdgeCases) {
  // Zeros, NaN.
  EXPECT_EQ(1, ExactFloat(0.0).sign());
  // sign() tells the two zeros apart, while signum() and equality do not.
  EXPECT_EQ(-1, ExactFloat(-0.0).sign());
  EXPECT_TRUE(ExactFloat(0.0) == ExactFloat(-0.0));
  EXPECT_EQ(0, ExactFloat(-0.0).signum());
  const ExactFloat nan(kNaN);
  EXPECT_EQ(1, nan.sign());
  EXPECT_EQ(0, nan.signum());
  // NaN is unordered, even against itself.
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < nan);
  EXPECT_FALSE(nan < ExactFloat(1.0));
  EXPECT_FALSE(ExactFloat(1.0) < nan);
  EXPECT_EQ(1, ExactFloat(-kNaN).sign());

  // Mantissa and exponent: precision is the mantissa's bits, binary_exponent its bits plus the lowest bit's exponent.
  struct representation_case_t {
    double value;
    int precision;
    int binary_exponent;
  };
  // The mantissa drops its trailing zero bits, so 1024 is 1 * 2^10 with precision 1, not 11, and
  // its binary exponent is 1 + 10 = 11.
  const representation_case_t representations[] = {
      {5e-324, 1, -1073},  // mantissa 1, lowest bit 2^-1074
      {3.0, 2, 2},         // mantissa 3, exponent 0
      {0.75, 2, 0},        // mantissa 3, exponent -2
      {1024.0, 1, 11},     // mantissa 1, exponent 10
  };
  for (const representation_case_t &c : representations) {
    SCOPED_TRACE(c.value);
    const ExactFloat x(c.value);
    EXPECT_EQ(c.precision, x.precision());
    EXPECT_EQ(c.binary_exponent, x.binary_exponent());
    EXPECT_EQ(c.value, x.AsDouble());
  }
  EXPECT_EQ(0, ExactFloat(kInf).precision());

  // Signed zeros of sums.
  struct zero_case_t {
    ExactFloat value;
    int sign;
  };
  // Equal numbers cancel to +0. A sum of zeros is negative when both addends are, counting the
  // negated operand of a subtraction, and a product takes the product of the signs.
  const zero_case_t zeros[] = {
      {ExactFloat(2.5) - ExactFloat(2.5), 1},   {ExactFloat(-0.0) + ExactFloat(-0.0), -1},
      {ExactFloat(0.0) + ExactFloat(-0.0), 1},  {ExactFloat(-0.0) - ExactFloat(0.0), -1},
      {ExactFloat(-3.0) * ExactFloat(0.0), -1},
  };
  for (const zero_case_t &c : zeros) {
    EXPECT_TRUE(c.value.is_zero());
    EXPECT_EQ(c.sign, c.value.sign());
  }

  // Infinities.
  EXPECT_TRUE((ExactFloat(kInf) * ExactFloat(0.0)).is_nan());
  EXPECT_TRUE((ExactFloat(kInf) - ExactFloat(kInf)).is_nan());
  EXPECT_EQ(kInf, (ExactFloat(kInf) + ExactFloat(5.0)).AsDouble());
  EXPECT_EQ(kInf, (ExactFloat(-kInf) * ExactFloat(-2.0)).AsDouble());

  // The exponent limits, and the precision cap.
  const ExactFloat big = ldexp(ExactFloat(1.0), 150000000);
  EXPECT_TRUE((big * big).is_infinity());
  EXPECT_EQ(-1, (big * -big).sign());
  const ExactFloat tiny = ldexp(ExactFloat(1.0), -150000000);
  EXPECT_TRUE((tiny * -tiny).is_zero());
  EXPECT_EQ(-1, (tiny * -tiny).sign());
  // Both terms are within the exponent limits, but their exact sum would need 399999999 mantissa
  // bits. The result is NaN, not a rounded sum.
  EXPECT_TRUE((ldexp(ExactFloat(1.0), 199999999) + ldexp(ExactFloat(1.0), -199999999)).is_nan());

  // Rounding to integers.
  struct rounding_case_t {
    ExactFloat (*function)(const ExactFloat &);
    double in;
    double out;
  };
  // On ties rint goes to the even neighbor and round goes away from zero: 2.5 becomes 2 with the
  // first and 3 with the second.
  const rounding_case_t roundings[] = {
      {rint, 2.5, 2.0},    {rint, 3.5, 4.0},     {round, 2.5, 3.0},  {round, -2.5, -3.0},
      {floor, -0.5, -1.0}, {ceil, -0.5, -0.0},   {trunc, -1.75, -1}, {ceil, 0.25, 1.0},
      {round, 0.25, 0.0},  {rint, 1e300, 1e300}, {floor, 5e-324, 0},
  };
  for (const rounding_case_t &c : roundings) {
    SCOPED_TRACE(c.in);
    const double out = c.function(ExactFloat(c.in)).AsDouble();
    EXPECT_EQ(c.out, out);
    // Equality takes -0.0 and 0.0 as the same, so the sign needs its own check, as for ceil(-0.5).
    EXPECT_EQ(std::signbit(c.out), std::signbit(out));
  }

  // Values out of range stop at the nearest limit, and NaN gives the maximum.
  EXPECT_EQ(2147483647, ExactFloat(3e9).AsInt32(ExactFloat::nearest_even));
  EXPECT_EQ(-2147483647 - 1, ExactFloat(-3e9).AsInt32(ExactFloat::nearest_even));
  EXPECT_EQ(2147483647, nan.AsInt32(ExactFloat::nearest_even));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), ExactFloat(-kInf).AsInt64(ExactFloat::toward_zero));
  // This is exactly the int64 minimum, so it is in range and converts without being clamped.
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), ExactFloat(-0x1p63).AsInt64(ExactFloat::toward_zero));
  EXPECT_EQ(-3, lround(ExactFloat(-2.5)));
  EXPECT_EQ(2, llrint(ExactFloat(2.5)));

  // Conversions to double round to nearest even.
  EXPECT_EQ(1.0, (ExactFloat(1.0) + ExactFloat(0x1p-60)).AsDouble());
  // 1 + 2^-53 alone is a tie and would go to the even 1.0. The extra 2^-100 lifts it above half,
  // which shows that the sum is kept exact and rounded once, at the conversion.
  EXPECT_EQ(1.0 + 0x1p-52, (ExactFloat(1.0) + ExactFloat(0x1p-53) + ExactFloat(0x1p-100)).AsDouble());

  // Decimal text.
  struct text_case_t {
    double value;
    int max_digits;
    const char *text;
  };
  // Digits round half to even: 12.5 gives 12 and 13.5 gives 14. At three digits 999.5 ties and
  // goes to 1000, which has more places than max_digits and so prints as 1e+3, while -100 still
  // fits and stays plain.
  const text_case_t texts[] = {
      {0.125, 3, "0.125"}, {123456, 3, "1.23e+5"}, {0x1p-17, 3, "7.63e-6"}, {-100, 3, "-100"},  {1, -1, "1"},
      {0.0, 3, "0"},       {-0.0, 3, "-0"},        {kInf, 3, "inf"},        {-kInf, 3, "-inf"}, {kNaN, 3, "nan"},
      {999.5, 3, "1e+3"},  {0.001, 2, "0.001"},    {1e-4, 2, "0.0001"},     {1e-5, 2, "1e-5"},  {12.5, 2, "12"},
      {13.5, 2, "14"},     {1234.5, 10, "1234.5"},
  };
  for (const text_case_t &c : texts) {
    SCOPED_TRACE(c.value);
    // A negative max_digits selects the call without a limit.
    EXPECT_EQ(c.text, c.max_digits < 0 ? ExactFloat(c.value).ToDecimalString()
                                       : ExactFloat(c.value).ToDecimalString(c.max_digits));
  }
  EXPECT_EQ("1<1>", ExactFloat(1.0).ToDebugString());
  // The magnitude 2147483648 does not fit in an int, so the constructor cannot simply negate its
  // argument.
  EXPECT_EQ("-2147483648", ExactFloat(std::numeric_limits<int>::min()).ToDecimalString());
  EXPECT_EQ("0", ExactFloat(0).ToDecimalString());

  // Order, and the functions after the standard ones.
  EXPECT_TRUE(ExactFloat(-0.0) < ExactFloat(5.0));
  EXPECT_FALSE(ExactFloat(0.0) < ExactFloat(-5.0));
  EXPECT_TRUE(ExactFloat(-kInf) < ExactFloat(-1e300));
  // Zero and NaN have no logarithm and yield the two ends of the int range.
  EXPECT_EQ(-2147483647 - 1, ilogb(ExactFloat(0.0)));
  EXPECT_EQ(2147483647, ilogb(ExactFloat(kNaN)));
  EXPECT_EQ(3, ilogb(ExactFloat(8.0)));
  int exp = 0;
  // frexp keeps the fraction in [0.5, 1), so 8 is 0.5 * 2^4 and its exponent is one more than
  // ilogb gives.
  EXPECT_EQ(0.5, frexp(ExactFloat(8.0), &exp).AsDouble());
  EXPECT_EQ(4, exp);
  EXPECT_EQ(-kInf, logb(ExactFloat(0.0)).AsDouble());
  // The sign is ignored: 9 lies between 2^3 and 2^4.
  EXPECT_EQ(3.0, logb(ExactFloat(-9.0)).AsDouble());
  EXPECT_EQ(2.0, fmax(ExactFloat(kNaN), ExactFloat(2.0)).AsDouble());
  EXPECT_EQ(0.0, fmax(ExactFloat(-0.0), ExactFloat(0.0)).AsDouble());
  // The comparison above passes for either zero, so the sign bit is checked too: fmax prefers +0
  // and fmin -0.
  EXPECT_FALSE(std::signbit(fmax(ExactFloat(-0.0), ExactFloat(0.0)).AsDouble()));
  EXPECT_TRUE(std::signbit(fmin(ExactFloat(0.0), ExactFloat(-0.0)).AsDouble()));
  EXPECT_EQ(3.0, fdim(ExactFloat(5.0), ExactFloat(2.0)).AsDouble());
  EXPECT_EQ(0.0, fdim(ExactFloat(2.0), ExactFloat(5.0)).AsDouble());
  EXPECT_EQ(-2.0, copysign(ExactFloat(2.0), ExactFloat(-0.0)).AsDouble());
}

TEST(ExactFloatTest, ArithmeticAgainstRationals) {
  random_doubles_t doubles(4601);
  for (int i = 0; i < kSamples; ++i) {
    const double a = doubles.next();
    const double b = doubles.next();
    SCOPED_TRACE(testing::Message() << std::hexfloat << a << " " << b);
    const ExactFloat x(a);
    const ExactFloat y(b);
    const ExactFloat product = x * y;
    const ExactFloat sum = x + y;
    const ExactFloat difference = x - y;
    // These operands must leave the loop body before rational_of; native double arithmetic serves
    // as the reference for them.
    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b)) {
      // The IEEE rules for the special values, and the sign of infinities and zeros.
      EXPECT_EQ(std::isnan(a * b), product.is_nan());
      EXPECT_EQ(std::isnan(a + b), sum.is_nan());
      EXPECT_EQ(std::isnan(a - b), difference.is_nan());
      if (!std::isnan(a * b)) {
        EXPECT_EQ(a * b, product.AsDouble());
      }
      if (!std::isnan(a + b)) {
        EXPECT_EQ(a + b, sum.AsDouble());
      }
      continue;
    }
    const cpp_rational ra = rational_of(a);
    const cpp_rational rb = rational_of(b);
    // Strict equality, with no tolerance: products, sums and differences of doubles are held
    // without rounding.
    EXPECT_EQ(ra * rb, exact_value(product));
    EXPECT_EQ(ra + rb, exact_value(sum));
    EXPECT_EQ(ra - rb, exact_value(difference));
    EXPECT_EQ(sign_of(ra * rb), product.signum());
    EXPECT_EQ(sign_of(ra - rb), difference.signum());
    EXPECT_EQ(ra < rb, x < y);
    EXPECT_EQ(ra == rb, x == y);
    // Correctly rounded double operations are the nearest double of the exact results, except where a subnormal
    // result is rounded twice.
    if (std::fabs(a * b) > 0x1p-1021 || a * b == 0) {
      EXPECT_EQ(a * b, product.AsDouble());
    }
    // Sums need no exception for subnormals: both operands are multiples of 2^-1074, so a sum that
    // small is already exact.
    EXPECT_EQ(a + b, sum.AsDouble());
    EXPECT_EQ(a - b, difference.AsDouble());
    // Zeros carry the IEEE signs of round-to-nearest.
    if (a + b == 0) {
      EXPECT_EQ(std::signbit(a + b), sum.sign() < 0);
    }
    // a * b can underflow to zero as a double while the exact product is not zero; signs are
    // compared when both are zero.
    if (a * b == 0 && product.is_zero()) {
      EXPECT_EQ(std::signbit(a * b), product.sign() < 0);
    }
  }
}

// The value rounded to a multiple of 2^bit_exp in each mode, by rational arithmetic.
cpp_rational rounded(const cpp_rational &r, int bit_exp, ExactFloat::rounding_mode mode) {
  // After this division, rounding to a multiple of 2^bit_exp is rounding to an integer.
  const cpp_rational q = r / pow2(bit_exp);
  const cpp_int num = numerator(q);
  const cpp_int den = denominator(q);
  // Works on the magnitude and restores the sign at the end, so up means away from zero. For -2.5
  // at bit 0, down is 2 and the fraction 1/2: nearest_even stays at -2, while nearest_away and
  // toward_minus_infinity give -3.
  const cpp_int down = (num >= 0 ? num : -num) / den;  // truncated magnitude
  const cpp_rational fraction = cpp_rational(num >= 0 ? num : -num, den) - cpp_rational(down);
  const bool negative = num < 0;
  bool up = false;
  switch (mode) {
    case ExactFloat::nearest_even:
      up = fraction > cpp_rational(1, 2) || (fraction == cpp_rational(1, 2) && (down & 1) != 0);
      break;
    case ExactFloat::nearest_away:
      up = fraction >= cpp_rational(1, 2);
      break;
    case ExactFloat::toward_zero:
      break;
    case ExactFloat::away_from_zero:
      up = fraction > 0;
      break;
    case ExactFloat::toward_plus_infinity:
      // Moving toward plus infinity enlarges the magnitude of positive values and just truncates
      // negative ones.
      up = !negative && fraction > 0;
      break;
    case ExactFloat::toward_minus_infinity:
      up = negative && fraction > 0;
      break;
  }
  const cpp_rational magnitude = cpp_rational(down + (up ? 1 : 0)) * pow2(bit_exp);
  return negative ? -magnitude : magnitude;
}

TEST(ExactFloatTest, RoundingModesAgainstRationals) {
  random_doubles_t doubles(4602);
  for (int i = 0; i < kSamples; ++i) {
    double a = doubles.next();
    double b = doubles.next();
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0) {
      continue;
    }
    // A sum of two doubles has up to a few thousand bits: every bit position of it is a rounding point.
    const ExactFloat x = ExactFloat(a) + ExactFloat(b);
    // A zero has no leading bit from which to choose a rounding position.
    if (x.is_zero()) {
      continue;
    }
    const cpp_rational r = rational_of(a) + rational_of(b);
    // Picks a bit from two above the highest set bit down to one below the lowest. For x = 3 that
    // is 3 down to -1, so some positions round all of x away and others leave it unchanged.
    const int bit_exp = x.binary_exponent() - 1 - static_cast<int>(doubles.engine()() % (x.precision() + 3)) + 2;
    // Relies on the six rounding modes having the values 0 to 5.
    for (int m = 0; m <= 5; ++m) {
      const auto mode = static_cast<ExactFloat::rounding_mode>(m);
      SCOPED_TRACE(testing::Message() << std::hexfloat << a << " + " << b << " at bit " << bit_exp << " mode " << m);
      const ExactFloat y = x.RoundToBit(bit_exp, mode);
      EXPECT_EQ(rounded(r, bit_exp, mode), exact_value(y));
      const cpp_rational to_int = rounded(r, 0, mode);
      // Larger values could be clamped by AsInt64 and would then differ from the exact integer.
      if (abs(to_int) < pow2(62)) {
        EXPECT_EQ(to_int, cpp_rational(x.AsInt64(mode)));
      }
    }
  }
}

// The digits and decimal exponent of a positive rational, rounded half to even to max_digits digits.
// The search for the decimal exponent starts at the estimate d.
int decimal_digits(const cpp_rational &r, int d, int max_digits, std::string *digits) {
  // Keeps r = scaled * 10^d throughout, so a poor estimate costs extra steps but not correctness.
  // For 1234.5 and d = 3, scaled goes from 1.2345 to 0.12345 and d to 4. r must be above zero, or
  // the second loop would not end.
  cpp_rational scaled = r / pow10(d);
  while (scaled >= 1) {
    scaled /= 10;
    ++d;
  }
  while (scaled < cpp_rational(1, 10)) {
    scaled *= 10;
    --d;
  }
  // 0.1 <= scaled < 1: the first max_digits digits, rounded.
  const cpp_rational shifted = scaled * pow10(max_digits);
  cpp_int whole = numerator(shifted) / denominator(shifted);
  const cpp_rational fraction = shifted - cpp_rational(whole);
  if (fraction > cpp_rational(1, 2) || (fraction == cpp_rational(1, 2) && (whole & 1) != 0)) {
    whole += 1;
  }
  std::string text = whole.str();
  // Rounding 999.5 to three digits gives 1000, one digit too long. The exponent goes from 3 to 4,
  // and the loop below cuts the text to "1", meaning 0.1 * 10^4.
  if (static_cast<int>(text.size()) > max_digits) {
    ++d;  // every digit was 9
  }
  while (text.size() > 1 && text.back() == '0') {
    text.pop_back();
  }
  *digits = text;
  return d;
}

TEST(ExactFloatTest, DecimalDigitsAgainstRationals) {
  random_doubles_t doubles(4603);
  for (int i = 0; i < kSamples / 3; ++i) {
    const double a = doubles.next();
    const double b = doubles.next();
    if (!std::isfinite(a) || !std::isfinite(b)) {
      continue;
    }
    // An exact product has up to 106 significant bits, more than one double, which gives the
    // longer digit counts something to round.
    const ExactFloat x = ExactFloat(a) * ExactFloat(b);
    // Must come before decimal_digits, which cannot scale a zero, and before the logarithms below.
    if (x.is_zero()) {
      continue;
    }
    // The digits carry no sign, so the reference is computed from the magnitude.
    const cpp_rational r = abs(rational_of(a) * rational_of(b));
    for (int max_digits : {1, 3, 10, 17, 40}) {
      SCOPED_TRACE(testing::Message() << std::hexfloat << a << " * " << b << " to " << max_digits);
      std::string digits;
      std::string expected_digits;
      const int d = x.DecimalDigits(max_digits, &digits);
      // Adds the logarithms of the factors because a * b itself may overflow or underflow: for
      // 1e-300 twice the sum is -600, while the double product is 0.
      const int estimate = static_cast<int>(std::log10(std::fabs(a)) + std::log10(std::fabs(b)));
      EXPECT_EQ(decimal_digits(r, estimate, max_digits, &expected_digits), d);
      EXPECT_EQ(expected_digits, digits);
    }
  }
}

}  // namespace exactfloat_test
}  // namespace
}  // namespace geo
