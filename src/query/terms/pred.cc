// The comparison terms, which chain a predicate over adjacent pairs of their arguments in the total order of datums,
// and NOT.

#include <utility>

#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Evaluates the six comparisons with one class that walks neighbouring arguments and stops at the
// first pair that fails its predicate. The predicate is a plain function pointer, which
// make_predicate_term picks from the term's type together with the name and the inversion flag.
// Negation is a separate term that turns one argument into a boolean and flips it. Both terms keep
// nothing from one evaluation to the next.
typedef bool (*pair_predicate_t)(const datum_t &, const datum_t &);

class predicate_term_t : public op_term_t {
 public:
  // NE is the negation of a chain of EQ: true unless every adjacent pair is equal.
  predicate_term_t(compile_scope_t *scope, const raw_term_t &term, const char *name, pair_predicate_t pred, bool invert)
      : op_term_t(scope, term, argspec_t(2, -1), optargspec_t({})), name_(name), pred_(pred), invert_(invert) {}

  const char *name() const override { return name_; }

 private:
  // Arguments are evaluated only until the first pair that fails.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    datum_t left = args->arg(scope, 0, NO_FLAGS)->as_datum();
    for (size_t i = 1; i < args->num_args(); ++i) {
      datum_t right = args->arg(scope, i, NO_FLAGS)->as_datum();
      // LT on (1, 3, 2) passes 1 < 3, fails 3 < 2 and returns false. NE on (1, 1, 2) passes the
      // first pair, fails the second and returns true.
      if (!pred_(left, right)) {
        return datum_val(datum_t::boolean(invert_));
      }
      // The right value becomes the next left one, so no argument is evaluated twice.
      left = std::move(right);
    }
    // All pairs passed: NE on (1, 1) therefore gives false, and EQ gives true.
    return datum_val(datum_t::boolean(!invert_));
  }

  // Not owned. The factory passes string literals, which outlive every term.
  const char *const name_;
  const pair_predicate_t pred_;
  const bool invert_;
};

class not_term_t : public op_term_t {
 public:
  not_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "not"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    return datum_val(datum_t::boolean(!args->arg(scope, 0, NO_FLAGS)->as_bool()));
  }
};

}  // namespace

counted_t<const term_t> make_predicate_term(compile_scope_t *scope, const raw_term_t &term) {
  switch (term.type()) {
    case Term::EQ:
      // A lambda without captures converts to pair_predicate_t; one that captured anything would
      // not compile here.
      return make_counted<const predicate_term_t>(
          scope, term, "EQ", [](const datum_t &a, const datum_t &b) { return a == b; }, false);
    case Term::NE:
      // Uses the same equality test as EQ; the `true` at the end is what makes it NE.
      return make_counted<const predicate_term_t>(
          scope, term, "NE", [](const datum_t &a, const datum_t &b) { return a == b; }, true);
    case Term::LT:
      return make_counted<const predicate_term_t>(
          scope, term, "LT", [](const datum_t &a, const datum_t &b) { return a.cmp(b) < 0; }, false);
    case Term::LE:
      return make_counted<const predicate_term_t>(
          scope, term, "LE", [](const datum_t &a, const datum_t &b) { return a.cmp(b) <= 0; }, false);
    case Term::GT:
      return make_counted<const predicate_term_t>(
          scope, term, "GT", [](const datum_t &a, const datum_t &b) { return a.cmp(b) > 0; }, false);
    case Term::GE:
      return make_counted<const predicate_term_t>(
          scope, term, "GE", [](const datum_t &a, const datum_t &b) { return a.cmp(b) >= 0; }, false);
    default:
      // Callers must pass one of the six types above.
      unreachable();
  }
}

counted_t<const term_t> make_not_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const not_term_t>(scope, term);
}

}  // namespace ql
