/*
 * Compiles a function term once and makes a function value from it each time it is evaluated. The
 * constructor reads the parameter numbers, compiles the body with them visible, and works out
 * which outer variables the body uses. make_func then joins the shared compiled body to the
 * current values of just those variables. An enclosing function collects the same set through
 * collect_captured_vars, so captures pass outward level by level.
 */
#include "query/func_term.hpp"

#include <utility>

#include "query/eval_scope.hpp"
#include "query/ql2.pb.h"
#include "query/term_registry.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The parameter numbers of a FUNC term: a literal array of numbers, each truncated toward zero.
std::vector<var_id_t> read_arg_names(const term_t &func, const raw_term_t &vars) {
  std::vector<var_id_t> arg_names;
  const auto add = [&](const datum_t &number) {
    rcheck_target(&func, number.get_type() == datum_t::R_NUM, base_exc_t::QUERY_LOGIC,
                  "CLIENT ERROR: FUNC variables must be a literal array of *numbers*.");
    // Numbers are finite; beyond the range of variable ids they are cut to its ends.
    const double n = number.as_num();
    // Casting a double that the id type cannot hold is undefined, hence the cuts first. The upper
    // literal rounds to 2^63, one past INT64_MAX, so >= catches exactly the values too large;
    // within range 2.9 becomes 2 and -2.9 becomes -2.
    arg_names.push_back(n >= 9223372036854775807.0    ? INT64_MAX
                        : n <= -9223372036854775808.0 ? INT64_MIN
                                                      : static_cast<var_id_t>(n));
  };
  // The list may come as one array datum or as an array term whose elements are datums, so [1, 2]
  // is accepted in both shapes; an element that would need evaluating is refused.
  if (vars.type() == Term::DATUM) {
    const datum_t array = vars.datum();
    rcheck_target(&func, array.get_type() == datum_t::R_ARRAY, base_exc_t::QUERY_LOGIC,
                  "CLIENT ERROR: FUNC variables must be a literal *array* of numbers.");
    for (size_t i = 0; i < array.arr_size(); ++i) {
      add(array.get(i));
    }
  } else if (vars.type() == Term::MAKE_ARRAY) {
    for (size_t i = 0; i < vars.num_args(); ++i) {
      const raw_term_t element = vars.arg(i);
      rcheck_target(&func, element.type() == Term::DATUM, base_exc_t::QUERY_LOGIC,
                    "CLIENT ERROR: FUNC variables must be a *literal* array of numbers.");
      add(element.datum());
    }
  } else {
    rfail_target(&func, base_exc_t::QUERY_LOGIC,
                 "CLIENT ERROR: FUNC variables must be a *literal array of numbers*.");
  }
  return arg_names;
}

}  // namespace

func_term_t::func_term_t(compile_scope_t *scope, const raw_term_t &t) : term_t(t) {
  r_sanity_check(t.type() == Term::FUNC);
  rcheck_target(this, t.num_optargs() == 0, base_exc_t::QUERY_LOGIC, "FUNC takes no optional arguments.");
  rcheck_target(this, t.num_args() == 2, base_exc_t::QUERY_LOGIC, "FUNC takes exactly two arguments (got %zu)",
                t.num_args());
  arg_names_ = read_arg_names(*this, t.arg(0));

  compile_scope_t body_scope(scope->visibility.with_func_arg_name_list(arg_names_));
  counted_t<const term_t> compiled_body = compile_term_tree(&body_scope, t.arg(1));
  r_sanity_check(compiled_body.has());
  body_ = std::move(compiled_body);

  // What the body uses, less what this function binds: if a function of variable 1 holds a
  // function of variable 2 whose body uses both, the inner one captures 1 and the outer one
  // nothing.
  body_->collect_captured_vars(&outer_captures_);
  for (const var_id_t id : arg_names_) {
    outer_captures_.captured_vars.erase(id);
  }
  // Here the body's implicit variable is this function's own argument, so it is not needed from
  // outside.
  if (function_emits_implicit_variable(arg_names_)) {
    outer_captures_.captures_implicit = false;
  }
}

counted_t<const quql_func_t> func_term_t::make_func(const var_scope_t &scope) const {
  // The function takes the body's position, not that of the FUNC term, for the errors raised
  // through it.
  return make_counted<const quql_func_t>(body_->backtrace(), scope.filtered_by_captures(outer_captures_),
                                         arg_names_, body_);
}

void func_term_t::collect_captured_vars(var_captures_t *captures) const {
  captures->captured_vars.insert(outer_captures_.captured_vars.begin(), outer_captures_.captured_vars.end());
  // Merged with |=, so that a capture already recorded by the caller survives a function that has
  // none.
  captures->captures_implicit |= outer_captures_.captures_implicit;
}

std::unique_ptr<val_t> func_term_t::eval_impl(eval_scope_t *scope, eval_flags_t) const {
  return std::make_unique<val_t>(counted_t<const func_t>(make_func(scope->scope)), backtrace());
}

counted_t<const quql_func_t> compile_builtin_func(const raw_term_t &func_term) {
  compile_scope_t empty;
  // The term object is temporary; the function keeps the compiled body alive through its own
  // reference. Both scopes are empty, so nothing is captured.
  return make_counted<const func_term_t>(&empty, func_term)->make_func(var_scope_t());
}

}  // namespace ql
