// The BETWEEN, MINVAL, MAXVAL and RANGE terms.
#include "query/terms/range.hpp"

#include <memory>
#include <string>

#include "datum/datumspec.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/range_datum_stream.hpp"
#include "query/table.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Evaluates the terms that describe ranges. BETWEEN turns its bounds and index choice into a datum
// range and returns the table slice narrowed to it. The sentinels produce fixed datums that can
// serve as its bounds, and BETWEEN falls back on the same datums when a null bound is allowed.
// RANGE needs no table and wraps an integer stream in a value. The factories at the end fix what
// differs between variants: the treatment of null, and which sentinel is returned.
class between_term_t : public bounded_op_term_t {
 public:
  between_term_t(compile_scope_t *scope, const raw_term_t &term, between_null_t null_behavior)
      : bounded_op_term_t(scope, term, argspec_t(3), optargspec_t({"index"})), null_behavior_(null_behavior) {}

  const char *name() const override { return "between"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    counted_t<table_slice_t> slice = args->arg(scope, 0)->as_table_slice();
    // Whether a bound is open is settled apart from its value, so the flags also accompany a bound
    // that was replaced by a sentinel.
    const key_range_t::bound_t left_type = left_bound_is_open(scope, args) ? key_range_t::open : key_range_t::closed;
    const key_range_t::bound_t right_type = right_bound_is_open(scope, args) ? key_range_t::open : key_range_t::closed;
    // Each side has its own fallback, the lowest value below and the highest above, so a missing
    // bound cuts nothing off on its side.
    const datum_t lower = bound_arg(scope, args, 1, datum_t::minval());
    const datum_t upper = bound_arg(scope, args, 2, datum_t::maxval());

    std::string index_name;
    // An explicit `index` wins. Otherwise the slice keeps the index it already has, and a slice
    // without one uses the table's primary key.
    if (const std::unique_ptr<val_t> index = args->optarg(scope, "index")) {
      index_name = index->as_str().to_std();
    } else {
      index_name = slice->get_idx() ? *slice->get_idx() : slice->get_tbl()->get_pkey();
    }
    return std::make_unique<val_t>(
        slice->with_bounds(std::move(index_name), datum_range_t(lower, left_type, upper, right_type)), backtrace());
  }

  // Argument i as a bound: a null one is refused or stands for no bound (`unbounded`), as the term's kind says.
  datum_t bound_arg(eval_scope_t *scope, eval_args_t *args, size_t i, datum_t unbounded) const {
    const datum_t bound = args->arg(scope, i)->as_datum();
    // The sentinels are not null, so r.minval and r.maxval pass through here like ordinary values
    // in both forms of the term.
    if (bound.get_type() != datum_t::R_NULL) {
      return bound;
    }
    // With UNBOUNDED, between(null, 5) goes on with minval as its lower bound; with ERROR the same
    // query stops here.
    rcheck_target(this, null_behavior_ == between_null_t::UNBOUNDED, base_exc_t::QUERY_LOGIC,
                  "Cannot use `null` in BETWEEN, use `r.minval` or `r.maxval` to denote unboundedness.");
    return unbounded;
  }

  // Set by the factory: UNBOUNDED for the older form, ERROR for the current one.
  const between_null_t null_behavior_;
};

// r.minval or r.maxval.
class sentinel_term_t : public op_term_t {
 public:
  sentinel_term_t(compile_scope_t *scope, const raw_term_t &term, datum_t sentinel, const char *name)
      : op_term_t(scope, term, argspec_t(0), optargspec_t({})), sentinel_(std::move(sentinel)), name_(name) {}

  const char *name() const override { return name_; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *, eval_args_t *, eval_flags_t) const override {
    // The term takes no arguments, so each evaluation gives the same datum.
    return datum_val(sentinel_);
  }

  const datum_t sentinel_;
  // Not owned; the factories pass string literals.
  const char *const name_;
};

class range_term_t : public op_term_t {
 public:
  range_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, 2), optargspec_t({})) {}

  const char *name() const override { return "range"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // When `infinite` is set, `end` stays 0 as a mere placeholder and does not mean an empty
    // range.
    bool infinite = false;
    int64_t start = 0;
    int64_t end = 0;
    switch (args->num_args()) {
      case 0:
        infinite = true;
        break;
      case 1:
        // A single argument is the end, not the start: range(3) leaves start at 0 and gives 0, 1,
        // 2.
        end = args->arg(scope, 0)->as_int();
        break;
      case 2:
        start = args->arg(scope, 0)->as_int();
        end = args->arg(scope, 1)->as_int();
        break;
      default:
        // The argument spec admits zero to two arguments, so another count means a bug in the
        // server and not in the query.
        r_sanity_check(false);
    }
    // The numbers are handed to a stream instead of being collected into an array, which is what
    // makes the endless form possible.
    return std::make_unique<val_t>(scope->env, make_counted<range_datum_stream_t>(infinite, start, end, backtrace()),
                                   backtrace());
  }
};

}  // namespace

counted_t<const term_t> make_between_deprecated_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const between_term_t>(scope, term, between_null_t::UNBOUNDED);
}

counted_t<const term_t> make_between_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const between_term_t>(scope, term, between_null_t::ERROR);
}

counted_t<const term_t> make_minval_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sentinel_term_t>(scope, term, datum_t::minval(), "minval");
}

counted_t<const term_t> make_maxval_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const sentinel_term_t>(scope, term, datum_t::maxval(), "maxval");
}

counted_t<const term_t> make_range_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const range_term_t>(scope, term);
}

}  // namespace ql
