// The evaluation environment: its two forms, the context's services, the JavaScript runner, yielding and the profile
// switch.
#include "query/env.hpp"

#include <algorithm>
#include <utility>

#include "datum/error.hpp"
#include "query/context.hpp"
#include "query/val.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

// A coroutine yields on the evaluation after this many.
constexpr uint32_t evals_between_yields = 256;

}  // namespace

// Members are initialized in the order the class declares them, so global_optargs must stay
// declared before limits: from_optargs evaluates the options out of the member, because
// portable_env's copy has already been moved from.
env_t::env_t(query_context_t *qmo_ctx, return_empty_normal_batches_t _return_empty_normal_batches,
             const signal_t *_interruptor, portable_env_t portable_env, profile::trace_t *_trace)
    : global_optargs(std::move(portable_env.global_optargs)),
      user_context(std::move(portable_env.user_context)),
      limits(configured_limits_t::from_optargs(qmo_ctx, _interruptor, &global_optargs)),
      quql_version(quql_version_t::LATEST),
      return_empty_normal_batches(_return_empty_normal_batches),
      interruptor(_interruptor),
      trace(_trace),
      eval_count(0),
      qmo_ctx_(qmo_ctx),
      eval_callback(nullptr) {}

// The null context makes the getters that need one fail their sanity checks, and the null trace
// makes profile() answer DONT_PROFILE.
env_t::env_t(const signal_t *_interruptor, return_empty_normal_batches_t _return_empty_normal_batches,
             quql_version_t _quql_version)
    : user_context(user_context_without_rights()),
      limits(),
      quql_version(_quql_version),
      return_empty_normal_batches(_return_empty_normal_batches),
      interruptor(_interruptor),
      trace(nullptr),
      eval_count(0),
      qmo_ctx_(nullptr),
      eval_callback(nullptr) {}

js_job_source_t *env_t::get_extproc_pool() {
  r_sanity_check(qmo_ctx_ != 0);
  r_sanity_check(qmo_ctx_->extproc_pool != 0);
  return qmo_ctx_->extproc_pool;
}

js_runner_t *env_t::connected_js_runner() {
  js_job_source_t *pool = get_extproc_pool();
  if (!js_runner.connected()) {
    // The pool shares its workers between users; the server's own evaluations share the empty name.
    const auth::username_t *user = user_context.get_username();
    js_runner.begin(pool, interruptor, limits, user != nullptr ? user->to_string() : std::string());
  }
  return &js_runner;
}

extproc_pool_t *env_t::get_http_pool() {
  extproc_pool_t *pool = get_extproc_pool()->http_pool();
  r_sanity_check(pool != nullptr);
  return pool;
}

quql_cluster_interface_t *env_t::cluster_interface() {
  r_sanity_check(qmo_ctx_ != 0);
  // Only the context is checked; the interface itself may be null until it has been set there.
  return qmo_ctx_->cluster_interface;
}

std::string env_t::http_proxy_text() {
  r_sanity_check(qmo_ctx_ != 0);
  return qmo_ctx_->http_proxy;
}

void env_t::count_eval_and_yield() {
  ++eval_count;
  // The count is raised before the test, so calls 1 to 256 pass and call 257 sets it back to 0 and
  // yields.
  if (eval_count > evals_between_yields) {
    eval_count = 0;
    coro_t::yield();
  }
}

std::unique_ptr<val_t> env_t::get_global_optarg(std::string_view name) {
  if (!global_optargs.contains(name)) {
    return nullptr;
  }
  // If option `a` asks for `b` and `b` asks for `a`, the list holds a, b when `a` is looked up
  // again, and the error is raised here instead of recursing.
  if (std::find(optargs_in_evaluation_.begin(), optargs_in_evaluation_.end(), name) != optargs_in_evaluation_.end()) {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
              strprintf("Global optional argument `%s` depends on itself.", std::string(name).c_str()),
              backtrace_id_t::empty());
  }
  optargs_in_evaluation_.emplace_back(name);
  // Takes the name off the list on return and also when the evaluation throws; a name left behind
  // would make the next request for that option look like a cycle. Nested evaluations finish
  // innermost first, so the last name is the one added here.
  struct evaluated_t {
    std::vector<std::string> *names;
    ~evaluated_t() { names->pop_back(); }
  } evaluated{&optargs_in_evaluation_};
  return global_optargs.get_optarg(this, name);
}

auth::user_context_t user_context_without_rights() {
  return auth::user_context_t(auth::permissions_t(false, false, false, false));
}

std::unique_ptr<profile::trace_t> new_trace_if_profiling(profile_flag_t profile) {
  // env_t keeps just a raw trace pointer, so the caller must hold this result for as long as the
  // environment uses it.
  return profile == profile_flag_t::PROFILE ? std::make_unique<profile::trace_t>() : nullptr;
}

}  // namespace ql
