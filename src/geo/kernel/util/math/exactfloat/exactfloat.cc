// Exact base-2 floating point over OpenSSL big numbers.

#include "geo/kernel/util/math/exactfloat/exactfloat.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "geo/kernel/base/logging.hpp"

namespace geo {
namespace {

// Starts with the value 0. An allocation failure is a fatal check, so callers need no null test.
BIGNUM *NewBignum() {
  BIGNUM *bn = BN_new();
  S2_CHECK(bn != nullptr);
  return bn;
}

// The context of one multiplication or power.
class BignumContext {
 public:
  BignumContext() : ctx_(BN_CTX_new()) { S2_CHECK(ctx_ != nullptr); }
  // Not copyable: two owners would free the same context twice.
  BignumContext(const BignumContext &) = delete;
  BignumContext &operator=(const BignumContext &) = delete;
  ~BignumContext() { BN_CTX_free(ctx_); }
  BN_CTX *get() const { return ctx_; }

 private:
  BN_CTX *ctx_;
};

// A scratch big number released at the end of its scope.
class ScratchBignum {
 public:
  ScratchBignum() : bn_(NewBignum()) {}
  ScratchBignum(const ScratchBignum &) = delete;
  ScratchBignum &operator=(const ScratchBignum &) = delete;
  ~ScratchBignum() { BN_free(bn_); }
  BIGNUM *get() const { return bn_; }

 private:
  BIGNUM *bn_;
};

// The number of zero bits below the lowest set bit (0 for zero).
int CountLowZeroBits(const BIGNUM *bn) {
  const int bits = BN_num_bits(bn);
  for (int k = 0; k < bits; ++k) {
    if (BN_is_bit_set(bn, k)) {
      return k;
    }
  }
  return 0;
}

// Built from two 32-bit halves, since OpenSSL's word type may be only 32 bits wide: 0x100000002 is
// set as 1, shifted to 2^32, then 2 is added.
void SetUint64(BIGNUM *bn, uint64_t v) {
  S2_CHECK(BN_set_word(bn, static_cast<uint32_t>(v >> 32)));
  S2_CHECK(BN_lshift(bn, bn, 32));
  S2_CHECK(BN_add_word(bn, static_cast<uint32_t>(v)));
}

// The value of a mantissa of at most 64 bits.
uint64_t GetUint64(const BIGNUM *bn) {
  S2_CHECK(BN_num_bits(bn) <= 64);
  unsigned char bytes[8];
  // Pads with zero bytes up to 8, so small mantissas leave no byte uninitialized.
  S2_CHECK(BN_bn2lebinpad(bn, bytes, sizeof(bytes)) == static_cast<int>(sizeof(bytes)));
  uint64_t v = 0;
  // The bytes are least significant first, so the loop starts from the last one.
  for (int i = 7; i >= 0; --i) {
    v = v << 8 | bytes[i];
  }
  return v;
}

}  // namespace

ExactFloat::ExactFloat() : sign_(1), bn_exp_(zero_exponent), bn_(NewBignum()) {}

// The sign comes from the sign bit, so -0.0 stays negative; its zero mantissa turns into a signed
// zero in Normalize. For 6.0, frexp gives 0.75 and 3, the mantissa is 3 x 2^51 with exponent -50,
// and Normalize reduces that to 3 x 2^1.
ExactFloat::ExactFloat(double v) : sign_(std::signbit(v) ? -1 : 1), bn_exp_(0), bn_(NewBignum()) {
  if (std::isnan(v)) {
    sign_ = 1;
    bn_exp_ = nan_exponent;
  } else if (std::isinf(v)) {
    bn_exp_ = infinity_exponent;
  } else {
    // frexp gives the fraction in [0.5, 1), which 2^53 scales to an exact integer, also for subnormal numbers.
    int exp;
    const double f = std::frexp(std::fabs(v), &exp);
    SetUint64(bn_, static_cast<uint64_t>(std::ldexp(f, 53)));
    bn_exp_ = exp - 53;
    Normalize();
  }
}

ExactFloat::ExactFloat(int v) : sign_(v < 0 ? -1 : 1), bn_exp_(0), bn_(NewBignum()) {
  // The magnitude in unsigned arithmetic: the most negative int gives 2^31.
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  S2_CHECK(BN_set_word(bn_, magnitude));
  Normalize();
}

ExactFloat::ExactFloat(const ExactFloat &b) : sign_(b.sign_), bn_exp_(b.bn_exp_), bn_(BN_dup(b.bn_)) {
  S2_CHECK(bn_ != nullptr);
}

// Copies the digits into the number already owned here, so each object keeps its own BIGNUM to
// free.
ExactFloat &ExactFloat::operator=(const ExactFloat &b) {
  if (this != &b) {
    sign_ = b.sign_;
    bn_exp_ = b.bn_exp_;
    S2_CHECK(BN_copy(bn_, b.bn_) != nullptr);
  }
  return *this;
}

ExactFloat::~ExactFloat() { BN_free(bn_); }

// Also clears the mantissa. Infinity and NaN are made through here, so they too have precision 0,
// which AsDouble and RoundToPrecision rely on to pass them by.
void ExactFloat::MakeSignedZero(int sign) {
  sign_ = sign;
  bn_exp_ = zero_exponent;
  if (!BN_is_zero(bn_)) {
    S2_CHECK(BN_set_word(bn_, 0));
  }
}

void ExactFloat::MakeInfinity(int sign) {
  // Has to come first, because it overwrites the exponent that marks the infinity.
  MakeSignedZero(sign);
  bn_exp_ = infinity_exponent;
}

void ExactFloat::MakeNaN() {
  MakeSignedZero(1);
  bn_exp_ = nan_exponent;
}

ExactFloat ExactFloat::WithSign(int sign) const {
  ExactFloat r(*this);
  r.sign_ = sign;
  return r;
}

int ExactFloat::precision() const { return BN_num_bits(bn_); }

// For a normal value, the e with 2^(e-1) <= |value| < 2^e: 6 is 3 x 2^1, so 2 + 1 = 3.
int ExactFloat::binary_exponent() const { return BN_num_bits(bn_) + bn_exp_; }

// Brings a result into the one form the comparisons expect: an odd mantissa, with the exponent in
// range. Too small becomes a zero and too large an infinity, both keeping the sign; too many bits
// become NaN.
void ExactFloat::Normalize() {
  if (!is_normal()) {
    return;
  }
  // Summed in 64 bits so that an extreme exponent cannot wrap. Removing low zero bits later leaves
  // this value unchanged, so it can be tested first.
  const int64_t e = static_cast<int64_t>(BN_num_bits(bn_)) + bn_exp_;
  if (BN_is_zero(bn_) || e < min_exponent) {
    MakeSignedZero(sign_);
  } else if (e > max_exponent) {
    MakeInfinity(sign_);
  } else if (!BN_is_odd(bn_)) {
    // 12 x 2^0 has two low zero bits and becomes 3 x 2^2.
    const int shift = CountLowZeroBits(bn_);
    S2_CHECK(BN_rshift(bn_, bn_, shift));
    bn_exp_ += shift;
  }
  // Tested after the shift, so trailing zero bits do not count against the limit.
  if (BN_num_bits(bn_) > max_precision_bits) {
    MakeNaN();
  }
}

ExactFloat operator*(const ExactFloat &a, const ExactFloat &b) {
  const int sign = a.sign_ * b.sign_;
  ExactFloat r;
  if (a.is_normal() && b.is_normal()) {
    r.sign_ = sign;
    // Both exponents are within the limits less the precision, so the sum stays within 32 bits.
    r.bn_exp_ = a.bn_exp_ + b.bn_exp_;
    BignumContext ctx;
    S2_CHECK(BN_mul(r.bn_, a.bn_, b.bn_, ctx.get()));
    r.Normalize();
  } else if (a.is_nan()) {
    r = a;
  } else if (b.is_nan()) {
    r = b;
  } else if (a.is_infinity()) {
    if (b.is_zero()) {
      // Infinity times zero has no value.
      r.MakeNaN();
    } else {
      r.MakeInfinity(sign);
    }
  } else if (!b.is_infinity()) {
    // Neither operand is NaN or infinite and they are not both normal, so at least one is zero; -2
    // times 0 gives -0.
    r.MakeSignedZero(sign);
  } else if (a.is_zero()) {
    r.MakeNaN();
  } else {
    r.MakeInfinity(sign);
  }
  return r;
}

// Adds the magnitudes of a and b under the signs passed in. The operands' own signs matter only
// when a NaN is copied through, so an operand can be negated without changing or copying it.
ExactFloat ExactFloat::SignedSum(int a_sign, const ExactFloat &a, int b_sign, const ExactFloat &b) {
  ExactFloat r;
  if (!a.is_normal() || !b.is_normal()) {
    if (a.is_nan()) {
      r = a;
    } else if (b.is_nan()) {
      r = b;
    } else if (a.is_infinity()) {
      if (b.is_infinity() && a_sign != b_sign) {
        r.MakeNaN();
      } else {
        r.MakeInfinity(a_sign);
      }
    } else if (b.is_infinity()) {
      r.MakeInfinity(b_sign);
    } else if (a.is_zero()) {
      if (b.is_zero()) {
        // Zeros of opposite sign add up to +0.
        r.MakeSignedZero(a_sign == b_sign ? a_sign : 1);
      } else {
        // The copy needs b_sign, which may differ from the sign stored in b.
        r = b.WithSign(b_sign);
      }
    } else {
      r = a.WithSign(a_sign);
    }
    return r;
  }
  // Align both mantissas to the smaller exponent: A (the larger exponent) is shifted left into the result.
  const ExactFloat *pa = &a;
  const ExactFloat *pb = &b;
  if (pa->bn_exp_ < pb->bn_exp_) {
    std::swap(pa, pb);
    // The signs move with the pointers, so a_sign still belongs to pa.
    std::swap(a_sign, b_sign);
  }
  const BIGNUM *a_bn = pa->bn_;
  if (pa->bn_exp_ > pb->bn_exp_) {
    // A left shift loses no bits, which keeps the sum exact: 3 x 2^2 + 1 x 2^0 becomes 12 + 1 = 13
    // with exponent 0.
    S2_CHECK(BN_lshift(r.bn_, pa->bn_, pa->bn_exp_ - pb->bn_exp_));
    a_bn = r.bn_;
  }
  r.bn_exp_ = pb->bn_exp_;
  if (a_sign == b_sign) {
    S2_CHECK(BN_add(r.bn_, a_bn, pb->bn_));
    r.sign_ = a_sign;
  } else {
    S2_CHECK(BN_sub(r.bn_, a_bn, pb->bn_));
    if (BN_is_zero(r.bn_)) {
      // Exact cancellation gives +0 whichever operand was negative.
      r.sign_ = 1;
    } else if (BN_is_negative(r.bn_)) {
      r.sign_ = b_sign;
      // The sign lives in sign_ alone; the mantissa must stay non-negative.
      BN_set_negative(r.bn_, 0);
    } else {
      r.sign_ = a_sign;
    }
  }
  // Sums of odd mantissas can be even: 3 - 1 leaves 2, stored as 1 x 2^1.
  r.Normalize();
  return r;
}

// Rounds to a multiple of 2^bit_exp. The mantissa is cut by a right shift, and the mode only
// decides whether 1 is added to the magnitude.
ExactFloat ExactFloat::RoundToBit(int bit_exp, rounding_mode mode) const {
  const int64_t wide_shift = static_cast<int64_t>(bit_exp) - bn_exp_;
  ExactFloat r;
  if (wide_shift <= 0) {
    r = *this;
    return r;
  }
  // Beyond the mantissa every shift drops the same bits.
  const int shift = static_cast<int>(std::min<int64_t>(wide_shift, BN_num_bits(bn_) + 2));
  if (mode == toward_plus_infinity) {
    // The directed modes reduce to magnitude modes through the sign: -2.5 toward plus infinity
    // drops its fraction and gives -2.
    mode = sign_ > 0 ? away_from_zero : toward_zero;
  } else if (mode == toward_minus_infinity) {
    mode = sign_ < 0 ? away_from_zero : toward_zero;
  }
  bool increment = false;
  switch (mode) {
    case toward_zero:
      break;
    case nearest_away:
      // The highest dropped bit is worth one half: 2.5 is 5 x 2^-1, its bit 0 is set, and the
      // result is 2 + 1 = 3.
      increment = BN_is_bit_set(bn_, shift - 1);
      break;
    case away_from_zero:
      increment = CountLowZeroBits(bn_) < shift;
      break;
    case nearest_even:
      // Up when the dropped part exceeds one half, or equals it and the kept part is odd: 2.5
      // (binary 101) gives 2, 3.5 (binary 111) gives 4.
      increment = BN_is_bit_set(bn_, shift - 1) && (BN_is_bit_set(bn_, shift) || CountLowZeroBits(bn_) < shift - 1);
      break;
    default:
      break;
  }
  S2_CHECK(BN_rshift(r.bn_, bn_, shift));
  if (increment) {
    S2_CHECK(BN_add_word(r.bn_, 1));
  }
  r.sign_ = sign_;
  r.bn_exp_ = bit_exp;
  // The mantissa may now be zero or even. A value rounded to zero keeps its sign, so -0.25 becomes
  // -0.
  r.Normalize();
  return r;
}

ExactFloat ExactFloat::RoundToPrecision(int max_bits, rounding_mode mode) const {
  const int bits = BN_num_bits(bn_);
  if (bits <= max_bits) {
    return *this;
  }
  // The lowest bit kept: 13 (4 bits, exponent 0) at 3 bits rounds to bit 1, and nearest_even gives
  // 12.
  return RoundToBit(bits + bn_exp_ - max_bits, mode);
}

double ExactFloat::AsDouble() const {
  if (BN_num_bits(bn_) > 53) {
    // Recurses once, as the rounded mantissa has at most 53 bits and so converts to double
    // exactly.
    return RoundToPrecision(53, nearest_even).AsDouble();
  }
  if (is_zero()) {
    return std::copysign(0.0, sign_);
  }
  if (is_infinity()) {
    return std::copysign(std::numeric_limits<double>::infinity(), sign_);
  }
  if (is_nan()) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign_);
  }
  return sign_ * std::ldexp(static_cast<double>(GetUint64(bn_)), bn_exp_);
}

// Rounds first, then saturates; NaN gives the largest value.
int64_t ExactFloat::AsInt64(rounding_mode mode) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const ExactFloat r = RoundToBit(0, mode);
  if (r.is_nan()) {
    return kMax;
  }
  if (r.is_zero()) {
    return 0;
  }
  if (r.is_infinity() || r.binary_exponent() > 63) {
    // The magnitude is at least 2^63 here. Exactly -2^63 also takes this path, and kMin is its
    // correct value.
    return r.sign_ < 0 ? kMin : kMax;
  }
  // Below 2^63: the mantissa shifted by its exponent (at least 0 after rounding to bit 0).
  const uint64_t magnitude = GetUint64(r.bn_) << r.bn_exp_;
  return r.sign_ < 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

int32_t ExactFloat::AsInt32(rounding_mode mode) const {
  const int64_t v = AsInt64(mode);
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Writes at most max_digits significant digits without trailing zeros and returns the d with
// |value| = 0.DIGITS x 10^d. The value must be normal and max_digits at least 1. For 2.5 = 5 x
// 2^-1 the integer is 5 x 5 = 25, and d is -1 + 2 = 1.
int ExactFloat::DecimalDigits(int max_digits, std::string *digits) const {
  ScratchBignum n;
  int d;
  if (bn_exp_ >= 0) {
    S2_CHECK(BN_lshift(n.get(), bn_, bn_exp_));
    d = 0;
  } else {
    // The magnitude is bn_ x 5^-e x 10^e.
    ScratchBignum power;
    S2_CHECK(BN_set_word(power.get(), static_cast<uint32_t>(-static_cast<int64_t>(bn_exp_))));
    S2_CHECK(BN_set_word(n.get(), 5));
    BignumContext ctx;
    S2_CHECK(BN_exp(n.get(), n.get(), power.get(), ctx.get()));
    S2_CHECK(BN_mul(n.get(), n.get(), bn_, ctx.get()));
    d = bn_exp_;
  }
  char *text = BN_bn2dec(n.get());
  S2_CHECK(text != nullptr);
  const std::string all(text);
  OPENSSL_free(text);
  const int length = static_cast<int>(all.size());
  if (length > max_digits) {
    *digits = all.substr(0, max_digits);
    const char first_dropped = all[max_digits];
    bool round_up = first_dropped > '5';
    if (first_dropped == '5') {
      // A dropped '5' is a tie only if nothing but zeros follows; a tie rounds to an even last
      // digit.
      const bool rest_nonzero = all.find_first_not_of('0', max_digits + 1) != std::string::npos;
      round_up = rest_nonzero || (((*digits)[max_digits - 1] - '0') & 1) != 0;
    }
    if (round_up) {
      int k = max_digits - 1;
      for (; k >= 0 && (*digits)[k] == '9'; --k) {
        (*digits)[k] = '0';
      }
      if (k >= 0) {
        ++(*digits)[k];
      } else {
        // All nines carried over: 996 at two digits goes from "99" to "100", is stripped to "1",
        // and d ends as 4, for 0.1 x 10^4.
        digits->insert(digits->begin(), '1');
      }
    }
    d += length - max_digits;
  } else {
    *digits = all;
  }
  const size_t last = digits->find_last_not_of('0');
  // Each stripped zero is a factor of ten that moves into d.
  d += static_cast<int>(digits->size() - (last + 1));
  digits->resize(last + 1);
  return d + static_cast<int>(digits->size());
}

std::string ExactFloat::ToDecimalString(int max_digits) const {
  if (is_nan()) {
    return "nan";
  }
  if (is_zero()) {
    return sign_ < 0 ? "-0" : "0";
  }
  if (is_infinity()) {
    return sign_ < 0 ? "-inf" : "inf";
  }
  std::string digits;
  const int d = DecimalDigits(max_digits, &digits);
  const int count = static_cast<int>(digits.size());
  std::string text = sign_ < 0 ? "-" : "";
  // d is the position of the decimal point relative to the digits; values far from it on either
  // side get the exponent form.
  if (d < -3 || d > max_digits) {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits, 1);
    }
    char exponent[16];
    // One digit stands before the point, hence d - 1.
    snprintf(exponent, sizeof(exponent), "e%+02d", d - 1);
    text += exponent;
  } else if (d <= 0) {
    text += "0.";
    // Digits "25" with d = -1 give "0.025".
    text.append(-d, '0');
    text += digits;
  } else if (d < count) {
    text.append(digits, 0, d);
    text += '.';
    text.append(digits, d);
  } else {
    text += digits;
    // Restores the zeros stripped from an integer: "1" with d = 4 gives "1000".
    text.append(d - count, '0');
  }
  return text;
}

std::string ExactFloat::ToDecimalString() const {
  // The factor is log10(2), decimal digits per bit: 53 bits give 16 + 1 = 17 digits.
  const int digits = static_cast<int>(std::ceil(precision() * 0.30102999566398114)) + 1;
  return ToDecimalString(std::max(10, digits));
}

std::string ExactFloat::ToDebugString() const {
  char bits[16];
  snprintf(bits, sizeof(bits), "<%d>", precision());
  return ToDecimalString() + bits;
}

bool operator==(const ExactFloat &a, const ExactFloat &b) {
  if (a.is_nan() || b.is_nan()) {
    return false;
  }
  if (a.is_zero() && b.is_zero()) {
    return true;
  }
  // Normalized values are equal only if all fields match, so no alignment is needed; infinities
  // compare by sign.
  return a.bn_exp_ == b.bn_exp_ && a.sign_ == b.sign_ && BN_ucmp(a.bn_, b.bn_) == 0;
}

// Compares magnitudes, ignoring signs, after shifting the mantissa with the larger exponent.
// MagnitudeLess calls it only for equal binary exponents, where the shift is just the difference
// in precision.
int ExactFloat::ScaledCompare(const ExactFloat &b) const {
  if (bn_exp_ < b.bn_exp_) {
    return -b.ScaledCompare(*this);
  }
  ScratchBignum tmp;
  S2_CHECK(BN_lshift(tmp.get(), bn_, bn_exp_ - b.bn_exp_));
  return BN_ucmp(tmp.get(), b.bn_);
}

// Callers must rule out NaN first. The order of the tests makes two infinities, or two zeros,
// compare as not less.
bool ExactFloat::MagnitudeLess(const ExactFloat &a, const ExactFloat &b) {
  if (a.is_infinity() || b.is_zero()) {
    return false;
  }
  if (a.is_zero() || b.is_infinity()) {
    return true;
  }
  const int a_exp = a.binary_exponent();
  const int b_exp = b.binary_exponent();
  if (a_exp != b_exp) {
    return a_exp < b_exp;
  }
  return a.ScaledCompare(b) < 0;
}

bool operator<(const ExactFloat &a, const ExactFloat &b) {
  if (a.is_nan() || b.is_nan() || (a.is_zero() && b.is_zero())) {
    return false;
  }
  if (a.sign_ == b.sign_) {
    // Among negative values the larger magnitude is the smaller number, so the operands swap.
    return a.sign_ > 0 ? ExactFloat::MagnitudeLess(a, b) : ExactFloat::MagnitudeLess(b, a);
  }
  return a.sign_ < b.sign_;
}

ExactFloat ldexp(const ExactFloat &a, int n) {
  ExactFloat r(a);
  if (!r.is_normal()) {
    return r;
  }
  // Any n this large leaves the exponent limits anyway; the bound keeps the sum within 32 bits.
  constexpr int kBound = 1 << 30;
  r.bn_exp_ += std::clamp(n, -kBound, kBound);
  r.Normalize();
  return r;
}

ExactFloat fdim(const ExactFloat &a, const ExactFloat &b) {
  // NaN operands go through the subtraction so that the result is NaN; otherwise a <= b gives +0.
  return (a.is_nan() || b.is_nan() || b < a) ? a - b : ExactFloat();
}

ExactFloat fmax(const ExactFloat &a, const ExactFloat &b) {
  if (a.is_nan()) {
    return b;
  }
  if (b.is_nan()) {
    return a;
  }
  // Decided by sign because operator< holds both zeros equal; this way +0 wins over -0.
  if (a.sign() != b.sign()) {
    return a.sign() > 0 ? a : b;
  }
  return a < b ? b : a;
}

ExactFloat fmin(const ExactFloat &a, const ExactFloat &b) {
  if (a.is_nan()) {
    return b;
  }
  if (b.is_nan()) {
    return a;
  }
  if (a.sign() != b.sign()) {
    return a.sign() < 0 ? a : b;
  }
  return a < b ? a : b;
}

// The fraction has magnitude in [0.5, 1) and keeps the sign: 6 gives 0.75 with exponent 3. Zero,
// infinity and NaN come back unchanged with exponent 0.
ExactFloat frexp(const ExactFloat &a, int *exp) {
  if (!a.is_normal()) {
    *exp = 0;
    return a;
  }
  *exp = a.binary_exponent();
  return ldexp(a, -a.binary_exponent());
}

int ilogb(const ExactFloat &a) {
  if (a.is_zero()) {
    return std::numeric_limits<int>::min();
  }
  if (a.is_infinity() || a.is_nan()) {
    return std::numeric_limits<int>::max();
  }
  // binary_exponent describes a fraction below 1, so the power of the leading bit is one less: 2
  // for 6.
  return a.binary_exponent() - 1;
}

ExactFloat logb(const ExactFloat &a) {
  if (a.is_zero()) {
    return ExactFloat(-std::numeric_limits<double>::infinity());
  }
  if (a.is_infinity()) {
    return ExactFloat(std::numeric_limits<double>::infinity());
  }
  if (a.is_nan()) {
    return a;
  }
  return ExactFloat(a.binary_exponent() - 1);
}

// Bit 0 is the units place, so these five drop only the fraction; ceil of -0.5 is -0.
ExactFloat ceil(const ExactFloat &a) { return a.RoundToBit(0, ExactFloat::toward_plus_infinity); }
ExactFloat floor(const ExactFloat &a) { return a.RoundToBit(0, ExactFloat::toward_minus_infinity); }
ExactFloat trunc(const ExactFloat &a) { return a.RoundToBit(0, ExactFloat::toward_zero); }
ExactFloat rint(const ExactFloat &a) { return a.RoundToBit(0, ExactFloat::nearest_even); }
// Halves go away from zero, 2.5 to 3 and -2.5 to -3, where rint gives 2 and -2.
ExactFloat round(const ExactFloat &a) { return a.RoundToBit(0, ExactFloat::nearest_away); }
int32_t lrint(const ExactFloat &a) { return a.AsInt32(ExactFloat::nearest_even); }
int32_t lround(const ExactFloat &a) { return a.AsInt32(ExactFloat::nearest_away); }
int64_t llrint(const ExactFloat &a) { return a.AsInt64(ExactFloat::nearest_even); }
int64_t llround(const ExactFloat &a) { return a.AsInt64(ExactFloat::nearest_away); }

}  // namespace geo
