// The JAVASCRIPT term: a source text run in a worker process under a time limit (at most the server's ceiling), whose
// value becomes a datum or a function that other terms can call.

#include <algorithm>
#include <string>

#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/js_func.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

constexpr uint64_t default_js_timeout_ms = 5000;

class javascript_term_t : public op_term_t {
 public:
  javascript_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({"timeout"})) {}

  const char *name() const override { return "javascript"; }
  deterministic_t is_deterministic() const override { return deterministic_t::no; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    uint64_t timeout_ms = default_js_timeout_ms;
    if (const std::unique_ptr<val_t> timeout = args->optarg(scope, "timeout")) {
      const double seconds = timeout->as_num();
      rcheck_target(this, seconds >= 0, base_exc_t::QUERY_LOGIC, "`timeout` may not be negative.");
      // A longer limit than the server's ceiling is held to it.
      timeout_ms = static_cast<uint64_t>(std::min(seconds * 1000, static_cast<double>(js_timeout_ceiling_ms)));
    }
    const std::string source = args->arg(scope, 0, NO_FLAGS)->as_str().to_std();
    try {
      js_runner_t *runner = scope->env->connected_js_runner();
      js_result_t result;
      try {
        result = runner->eval(source, js_runner_t::req_config_t{timeout_ms});
      } catch (const extproc_worker_exc_t &) {
        rfail_target(this, base_exc_t::INTERNAL, "Javascript query `%s` caused a crash in a worker process.",
                     source.c_str());
      }
      return js_result_converter_t(source, timeout_ms, this).convert(result);
    } catch (const datum_exc_t &e) {
      throw exc_t(e, backtrace());
    }
  }
};

}  // namespace

counted_t<const term_t> make_javascript_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<javascript_term_t>(scope, term);
}

}  // namespace ql
