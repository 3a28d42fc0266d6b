#pragma once
// The FUNC term: a function written in the query, compiled once with its parameters visible to the body. Each
// evaluation makes a function value holding the body and the values of only those enclosing variables that the
// body uses.

#include <memory>
#include <vector>

#include "base/containers/counted.hpp"
#include "query/compile_scope.hpp"
#include "query/func.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"
#include "query/var_types.hpp"

namespace ql {

class func_term_t : public term_t {
 public:
  // `t` is a FUNC term: [parameter numbers as a literal array, body], no optional arguments.
  func_term_t(compile_scope_t *scope, const raw_term_t &t);

  // The function of the body in that scope.
  counted_t<const quql_func_t> make_func(const var_scope_t &scope) const;

  deterministic_t is_deterministic() const override { return body_->is_deterministic(); }
  const char *name() const override { return "func"; }
  void collect_captured_vars(var_captures_t *captures) const override;
  bool is_simple_selector() const override { return false; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const override;

  std::vector<var_id_t> arg_names_;
  counted_t<const term_t> body_;
  // What the body takes from outside the function.
  var_captures_t outer_captures_;
};

// A function of no parameters and nothing captured built from a term tree of the server's own (a built term or a
// stored one), compiled with nothing visible.
counted_t<const quql_func_t> compile_builtin_func(const raw_term_t &func_term);

}  // namespace ql
