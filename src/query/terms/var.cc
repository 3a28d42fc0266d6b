// The variable terms: a parameter of an enclosing function, and the implicit variable of the one enclosing function
// that makes its argument implicit.

#include "query/eval_scope.hpp"
#include "query/ql2.pb.h"
#include "query/terms/terms.hpp"
#include "query/val.hpp"
#include "query/var_types.hpp"

namespace ql {

namespace {

// Resolves variable references in two stages. At compile time the constructors check the shape of
// the term and that the variable is visible in the compile scope, so a bad reference fails before
// anything runs. At run time evaluation looks the value up in the evaluation scope and wraps it.
// In between, the terms report what they capture, either a variable number or the implicit
// variable.
class var_term_t : public term_t {
 public:
  var_term_t(compile_scope_t *scope, const raw_term_t &term) : term_t(term) {
    // The count is checked first because the code below reads argument 0.
    rcheck_target(this, term.num_args() == 1, base_exc_t::QUERY_LOGIC,
                  "A variable term has the wrong number of arguments.");
    const raw_term_t arg = term.arg(0);
    rcheck_target(this, arg.type() == Term::DATUM, base_exc_t::QUERY_LOGIC,
                  "A variable term has a non-datum argument.");
    const datum_t number = arg.datum();
    rcheck_target(this, number.get_type() == datum_t::R_NUM, base_exc_t::QUERY_LOGIC,
                  "A variable term has a non-numeric name datum.");
    // The datum error carries no position in the query, so it is rethrown with this term's
    // backtrace.
    try {
      id_ = number.as_int();
    } catch (const datum_exc_t &e) {
      throw exc_t(e, backtrace());
    }
    // This makes sure an enclosing function declares the variable, which the unchecked lookup in
    // eval_impl relies on.
    rcheck_target(this, scope->visibility.contains_var(id_), base_exc_t::QUERY_LOGIC, "Variable name not found.");
  }

  deterministic_t is_deterministic() const override { return deterministic_t::always; }
  const char *name() const override { return "var"; }
  // An enclosing function learns from this set which variables its body needs; a number missing
  // here would go unreported as captured.
  void collect_captured_vars(var_captures_t *captures) const override { captures->captured_vars.insert(id_); }
  bool is_simple_selector() const override { return true; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t) const override {
    return datum_val(scope->scope.lookup_var(id_));
  }

  var_id_t id_;
};

class implicit_var_term_t : public term_t {
 public:
  implicit_var_term_t(compile_scope_t *scope, const raw_term_t &term) : term_t(term) {
    rcheck_target(this, term.num_args() == 0 && term.num_optargs() == 0, base_exc_t::QUERY_LOGIC,
                  "Expected no arguments or optional arguments on implicit variable term.");
    // Both cases are errors and the depth only picks the message: above 0 there are enclosing
    // functions with an implicit variable, but which one is meant is ambiguous, while at 0 there
    // is none.
    if (!scope->visibility.implicit_is_accessible()) {
      rfail_target(this, base_exc_t::QUERY_LOGIC, "%s",
                   scope->visibility.implicit_depth() > 0
                       ? "Cannot use r.row in nested queries.  Use functions instead."
                       : "r.row is not defined in this context.");
    }
  }

  deterministic_t is_deterministic() const override { return deterministic_t::always; }
  const char *name() const override { return "implicit_var"; }
  // The implicit variable has no number, so a flag records it in place of a set entry.
  void collect_captured_vars(var_captures_t *captures) const override { captures->captures_implicit = true; }
  bool is_simple_selector() const override { return true; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t) const override {
    return datum_val(scope->scope.lookup_implicit());
  }
};

}  // namespace

counted_t<const term_t> make_var_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const var_term_t>(scope, term);
}

counted_t<const term_t> make_implicit_var_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const implicit_var_term_t>(scope, term);
}

}  // namespace ql
