// The arithmetic terms: ADD, SUB, MUL and DIV folded over their arguments (ADD also joins strings and arrays, MUL
// repeats arrays, both with times where it makes sense), MOD of integers, and the rounding terms.

#include <math.h>
#include <stdint.h>

#include <string>

#include "datum/datum_builder.hpp"
#include "datum/pseudo_time.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The operations on one pair raise datum errors, which the evaluation raises again at the term's position.
typedef datum_t (*pair_op_t)(const datum_t &a, const datum_t &b, const configured_limits_t &limits);

bool is_time(const datum_t &d) { return d.is_ptype(pseudo::time_string); }

datum_t add(const datum_t &a, const datum_t &b, const configured_limits_t &limits) {
  // Times are looked for on both sides before the type of `a` is considered; otherwise a number
  // plus a time would enter the number branch and fail on `b`.
  if (is_time(a) || is_time(b)) {
    return pseudo::add_to_time(a, b);
  }
  // From here the type of `a` chooses the operation and `b` has to match it; nothing is converted.
  if (a.get_type() == datum_t::R_NUM) {
    return datum_t(a.as_num() + b.as_num());
  }
  if (a.get_type() == datum_t::R_STR) {
    b.check_type(datum_t::R_STR);
    // Straight into the result's buffer: a long string is copied once.
    return datum_t(datum_string_t::concat(a.as_str(), b.as_str()));
  }
  if (a.get_type() == datum_t::R_ARRAY) {
    b.check_type(datum_t::R_ARRAY);
    // Starts from the elements of `a` and appends those of `b`: [1, 2] + [3] gives [1, 2, 3].
    array_builder_t out(a, limits);
    for (size_t i = 0; i < b.arr_size(); ++i) {
      out.add(b.get(i));
    }
    return std::move(out).to_datum();
  }
  // `a` is known not to be a number here, so this check always throws. It is used for its error,
  // which reports a number as the expected type.
  a.check_type(datum_t::R_NUM);
  unreachable();
}

datum_t sub(const datum_t &a, const datum_t &b, const configured_limits_t &) {
  // Only the left side is tested: a time on the right of a number is a type error.
  if (is_time(a)) {
    return pseudo::subtract_from_time(a, b);
  }
  // Read on its own line to fix the order of the checks. C++ does not specify which operand of `-`
  // is evaluated first, so with two operands of the wrong type the error reported could otherwise
  // vary.
  const double left = a.as_num();
  return datum_t(left - b.as_num());
}

datum_t mul(const datum_t &a, const datum_t &b, const configured_limits_t &limits) {
  // The array may stand on either side. If both are arrays, `b` is taken as the count and `as_int`
  // raises the type error.
  if (a.get_type() == datum_t::R_ARRAY || b.get_type() == datum_t::R_ARRAY) {
    const datum_t &array = a.get_type() == datum_t::R_ARRAY ? a : b;
    const int64_t times = (a.get_type() == datum_t::R_ARRAY ? b : a).as_int();
    // Zero is allowed and gives an empty array. [1, 2] times 2 gives [1, 2, 1, 2].
    rcheck_datum(times >= 0, base_exc_t::QUERY_LOGIC, "Cannot multiply an ARRAY by a negative number.");
    array_builder_t out(limits);
    // An empty array stays empty however many times it is repeated.
    for (int64_t n = 0; n < times && array.arr_size() != 0; ++n) {
      for (size_t i = 0; i < array.arr_size(); ++i) {
        out.add(array.get(i));
      }
    }
    return std::move(out).to_datum();
  }
  // The left operand is read first, as in `sub`, so that its type error is the one reported.
  const double left = a.as_num();
  return datum_t(left * b.as_num());
}

datum_t div(const datum_t &a, const datum_t &b, const configured_limits_t &) {
  const double left = a.as_num();
  const double right = b.as_num();
  // Negative zero compares equal to 0 and is refused too.
  rcheck_datum(right != 0, base_exc_t::QUERY_LOGIC, "Cannot divide by zero.");
  return datum_t(left / right);
}

// One class serves four terms; they differ only in the name and in the function applied to each
// pair.
class arith_term_t : public op_term_t {
 public:
  // At least one argument, with no upper limit.
  arith_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name, pair_op_t op)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({})), name_(name), op_(op) {}

  const char *name() const override { return name_; }

 private:
  // A single argument is returned as it is, whatever its type.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The fold runs from the left: SUB of 10, 3, 2 is (10 - 3) - 2 = 5. A pair that fails ends the
    // loop before later arguments are asked for.
    datum_t acc = args->arg(scope, 0, NO_FLAGS)->as_datum();
    for (size_t i = 1; i < args->num_args(); ++i) {
      acc = op_(acc, args->arg(scope, i, NO_FLAGS)->as_datum(), scope->env->limits);
    }
    return datum_val(std::move(acc));
  }

  // The pointer is kept, not the text, so the name must outlive the term; the factory passes
  // string literals.
  const char *const name_;
  const pair_op_t op_;
};

class mod_term_t : public op_term_t {
 public:
  mod_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  const char *name() const override { return "mod"; }

 private:
  // The remainder takes the dividend's sign. Both operands are within 2^53, so the division cannot overflow.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const int64_t dividend = args->arg(scope, 0, NO_FLAGS)->as_int();
    const int64_t divisor = args->arg(scope, 1, NO_FLAGS)->as_int();
    // Must precede the `%` below, because integer division by zero is undefined behaviour in C++.
    // Both operands have been converted by now, so one that is no integer is reported first.
    rcheck_target(this, divisor != 0, base_exc_t::QUERY_LOGIC, "Cannot take a number modulo 0.");
    // For example, -7 mod 3 is -1 and 7 mod -3 is 1.
    return datum_val(datum_t(static_cast<double>(dividend % divisor)));
  }
};

// FLOOR, CEIL and ROUND: the argument's number rounded by the class's rule.
class rounding_term_t : public op_term_t {
 public:
  rounding_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

 protected:
  // The hook for subclasses; `eval_impl` does the argument reading and the wrapping of the result
  // for all of them.
  virtual double round(double x) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return datum_val(datum_t(round(args->arg(scope, 0, NO_FLAGS)->as_num())));
  }
};

class floor_term_t final : public rounding_term_t {
 public:
  using rounding_term_t::rounding_term_t;
  const char *name() const override { return "floor"; }

 private:
  // Rounds toward negative infinity: -1.5 becomes -2.
  double round(double x) const override { return ::floor(x); }
};

class ceil_term_t final : public rounding_term_t {
 public:
  using rounding_term_t::rounding_term_t;
  const char *name() const override { return "ceil"; }

 private:
  // Rounds toward positive infinity: -1.5 becomes -1.
  double round(double x) const override { return ::ceil(x); }
};

// Halves away from zero.
class round_term_t final : public rounding_term_t {
 public:
  using rounding_term_t::rounding_term_t;
  const char *name() const override { return "round"; }

 private:
  // The `::` is essential: a plain `round` would find this member function and recurse without
  // end. 2.5 becomes 3 and -2.5 becomes -3.
  double round(double x) const override { return ::round(x); }
};

}  // namespace

// The four functions share one signature, so a new pairwise operation needs a `pair_op_t` and a
// case here.
counted_t<const term_t> make_arith_term(compile_scope_t *scope, const raw_term_t &term) {
  switch (term.type()) {
    case Term::ADD:
      return make_counted<const arith_term_t>(scope, term, "ADD", add);
    case Term::SUB:
      return make_counted<const arith_term_t>(scope, term, "SUB", sub);
    case Term::MUL:
      return make_counted<const arith_term_t>(scope, term, "MUL", mul);
    case Term::DIV:
      return make_counted<const arith_term_t>(scope, term, "DIV", div);
    default:
      // Callers must pass only the four types above; any other is a programming error, not a query
      // error.
      unreachable();
  }
}

counted_t<const term_t> make_mod_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const mod_term_t>(scope, term);
}

counted_t<const term_t> make_floor_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const floor_term_t>(scope, term);
}

counted_t<const term_t> make_ceil_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const ceil_term_t>(scope, term);
}

counted_t<const term_t> make_round_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const round_term_t>(scope, term);
}

}  // namespace ql
