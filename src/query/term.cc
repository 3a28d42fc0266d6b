/*
 * Wraps the evaluation of a term in the steps that every term shares, then calls the term's own
 * eval_impl. Nested terms evaluated through eval repeat these steps at each level, so interruption
 * and stack room are checked all the way down the tree.
 */
#include "query/term.hpp"

#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"
#include "datum/memory_limit.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/val.hpp"

namespace ql {

std::unique_ptr<val_t> runtime_term_t::eval(eval_scope_t *scope, eval_flags_t flags) const {
  return run_with_stack_margin(eval_stack_margin, [&]() -> std::unique_ptr<val_t> {
    env_t *env = scope->env;
    std::unique_ptr<profile::task_scope_t> task;
    // Declared outside the try block so that the profile task stays open until the evaluation has
    // returned or thrown.
    if (env->trace != nullptr) {
      task = std::make_unique<profile::task_scope_t>(strprintf("Evaluating %s.", name()), env->trace);
    }
    env->notify_eval_callback();
    if (env->interruptor != nullptr && env->interruptor->is_pulsed()) {
      throw interrupted_exc_t();
    }
    env->count_eval_and_yield();
    try {
      // Inside the try block, so a datum error from this check also gets the term's position.
      // Other exception types pass through unchanged.
      check_memory_room(0);
      return eval_impl(scope, flags);
    } catch (const datum_exc_t &e) {
      throw_exc(e.get_type(), "", __FILE__, __LINE__, e.what());
    }
  });
}

// Skips the shared steps of eval, so the delegated work gets no second profile entry or yield
// count, and its datum errors are caught by the eval of the calling term.
std::unique_ptr<val_t> runtime_term_t::eval_impl_of(const runtime_term_t &term, eval_scope_t *scope,
                                                    eval_flags_t flags) {
  return term.eval_impl(scope, flags);
}

std::unique_ptr<val_t> term_t::datum_val(datum_t datum) const {
  return std::make_unique<val_t>(std::move(datum), backtrace());
}

const std::vector<counted_t<const runtime_term_t>> &term_t::argument_terms() const {
  throw_exc(base_exc_t::INTERNAL, "", __FILE__, __LINE__,
            "This is in term_t to allow stealing args from anoptarg in union_term_t. Only call this on an "
            "op_term_t.");
}

}  // namespace ql
