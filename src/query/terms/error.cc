// The error term, which fails the query with the user's own message, and the default term, which gives a fallback
// for a value that is missing: null, or an error of the NON_EXISTENCE type. Inside the fallback an error term
// without a message raises again the error the default fell back from.

#include <optional>
#include <utility>

#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

class error_term_t : public op_term_t {
 public:
  error_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, 1), optargspec_t({})) {}

  const char *name() const override { return "error"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    if (args->num_args() == 0) {
      rfail_target(this, base_exc_t::USER_NO_MESSAGE, "Empty ERROR term outside a default block.");
    }
    throw_exc(base_exc_t::USER, "", __FILE__, __LINE__, args->arg(scope, 0, NO_FLAGS)->as_str().to_std());
  }
};

class default_term_t : public op_term_t {
 public:
  default_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(2), optargspec_t({})) {}

  // Profiles show the default under the error term's name.
  const char *name() const override { return "error"; }

 private:
  // Grouped data is a value, not a missing one: it is returned whole.
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // What the fallback function is called with: null, or the message of the error fallen back from.
    datum_t func_arg;
    std::optional<exc_t> saved;
    std::unique_ptr<val_t> value;
    try {
      value = args->arg(scope, 0, NO_FLAGS);
      if (!value->get_type().converts_to(val_t::type_t::DATUM)) {
        return value;
      }
      if (value->as_datum().get_type() != datum_t::R_NULL) {
        return value;
      }
      func_arg = datum_t::null();
    } catch (const exc_t &e) {
      if (e.get_type() != base_exc_t::NON_EXISTENCE) {
        throw;
      }
      saved.emplace(e);
      func_arg = datum_t(e.what());
    } catch (const datum_exc_t &e) {
      if (e.get_type() != base_exc_t::NON_EXISTENCE) {
        throw;
      }
      saved.emplace(e, backtrace());
      func_arg = datum_t(e.what());
    }
    r_sanity_check(func_arg.has());
    r_sanity_check(func_arg.get_type() == datum_t::R_NULL || func_arg.get_type() == datum_t::R_STR);

    try {
      std::unique_ptr<val_t> fallback = args->arg(scope, 1, NO_FLAGS);
      if (fallback->get_type().converts_to(val_t::type_t::FUNCTION)) {
        return fallback->as_func()->call(scope->env, func_arg, NO_FLAGS);
      }
      return fallback;
    } catch (const exc_t &e) {
      if (e.get_type() != base_exc_t::USER_NO_MESSAGE) {
        throw;
      }
      if (saved.has_value()) {
        throw *saved;
      }
      r_sanity_check(func_arg.get_type() == datum_t::R_NULL);
      return value;
    }
  }
};

}  // namespace

counted_t<const term_t> make_error_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const error_term_t>(scope, term);
}

counted_t<const term_t> make_default_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const default_term_t>(scope, term);
}

}  // namespace ql
