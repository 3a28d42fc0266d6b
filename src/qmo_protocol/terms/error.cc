// The error term: the query fails with the user's own message, or, without one, with an error that a default's
// fallback raises again as the error it fell back from.

#include "qmo_protocol/eval_scope.hpp"
#include "qmo_protocol/op.hpp"
#include "qmo_protocol/terms/terms.hpp"
#include "qmo_protocol/val.hpp"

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

}  // namespace

counted_t<const term_t> make_error_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const error_term_t>(scope, term);
}

}  // namespace ql
